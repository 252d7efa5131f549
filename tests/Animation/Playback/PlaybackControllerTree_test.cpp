// Playback controller trees and lives: contributions down the tree, activation, detaching when
// the parent ends, Play on a carried child, mixer notifications, refused cycles, deletion of
// uncounted controllers (with repeated sweeps), attachments and held resources, callback lists
// changed while they run, passes asked for from inside callbacks, copies and the description.
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace controller_test;

namespace {

using PC = PlaybackController;

class ControllerTree : public ControllerFixture {};

// ---- Contributions and activation ------------------------------------------------------------

TEST_F(ControllerTree, AChildMultipliesItsParentsContributionAndLivesOnlyWhileActive) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f), grandchild = Make(5.0f);
    parent->SetContribution(0.5f);
    child->SetContribution(0.5f);
    child->SetParent(parent);
    grandchild->SetParent(child);
    EXPECT_FLOAT_EQ(child->GetEffectiveContribution(), 0.25f);
    EXPECT_FLOAT_EQ(grandchild->GetEffectiveContribution(), 0.25f);
    EXPECT_EQ(child->GetLiveContribution(), 0.0f);
    parent->Play();
    EXPECT_TRUE(child->TestFlags(PC::eActive));
    EXPECT_FALSE(child->TestFlags(PC::ePlaying));
    EXPECT_FLOAT_EQ(child->GetLiveContribution(), 0.25f);
    EXPECT_FLOAT_EQ(grandchild->GetLiveContribution(), 0.25f);
    // A change at the top reaches the whole tree, live.
    parent->SetContribution(0.8f);
    EXPECT_FLOAT_EQ(child->GetLiveContribution(), 0.4f);
    EXPECT_FLOAT_EQ(grandchild->GetLiveContribution(), 0.4f);
    EXPECT_EQ(parent->GetRootController().get(), parent.get());
    EXPECT_EQ(grandchild->GetRootController().get(), parent.get());
    parent->Pause();
    EXPECT_TRUE(grandchild->IsRootPaused());
    parent->Stop();
    EXPECT_FALSE(grandchild->IsRootPaused());
    // A subtree that leaves takes its own top as root.
    child->SetParent(nullptr);
    EXPECT_EQ(grandchild->GetRootController().get(), child.get());
    child->Pause();
    EXPECT_TRUE(grandchild->IsRootPaused());
    child->SetParent(parent);
    EXPECT_EQ(grandchild->GetRootController().get(), parent.get());
    EXPECT_FALSE(grandchild->IsRootPaused());
    EXPECT_EQ(child->GetLiveContribution(), 0.0f);
    EXPECT_FALSE(grandchild->TestFlags(PC::eActive));
}

// A fading child takes its parent's weight each frame, also after the states moved when the
// array closed its gaps (the parent's old place then holds a stale copy of it), and a mixer
// listener added to it hears the fade's changes until it is removed. The expected weights follow
// the linear fade's rule: the next contribution is the effective one plus step x (to - from) /
// duration, clamped to [0, 1]; the effective one is the contribution times the parent's.
TEST_F(ControllerTree, AFadingChildReadsItsParentsWeightAfterTheStatesMoved) {
    std::vector<Ptr<PC>> fillers;
    for (int i = 0; i < 16; ++i)
        fillers.push_back(Make(4.0f));
    Ptr<PC> parent = Make(100.0f, PC::eLooping), child = Make(100.0f, PC::eLooping);
    child->SetParent(parent);
    parent->SetContribution(0.5f);
    child->FadeTo(8.0f, 0.25f, 1.0f, false, PC::eFadeLinear);
    child->SetPlaying(true);
    parent->SetPlaying(true);
    ASSERT_TRUE(child->TestFlags(PC::ePlaying));
    constexpr float kStep = 0.125f;
    float contribution = 0.25f, parentWeight = 0.5f;
    float effective = contribution * parentWeight;
    ASSERT_EQ(child->GetEffectiveContribution(), effective);
    auto frame = [&](const char *when) {
        PC::UpdateAll(kStep, kStep);
        const float value = effective + kStep * (1.0f - 0.25f) / 8.0f;
        contribution = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
        effective = contribution * parentWeight;
        EXPECT_EQ(child->GetContribution(), contribution) << when;
        EXPECT_EQ(child->GetEffectiveContribution(), effective) << when;
        EXPECT_EQ(child->GetLiveContribution(), effective) << when;
    };
    frame("the first frame");
    frame("before the move");
    fillers.resize(8); // half of them go in the next pass, and the array closes its gaps
    frame("in the pass that moves the states");
    parent->SetContribution(0.25f);
    parentWeight = 0.25f;
    effective = contribution * parentWeight;
    ASSERT_EQ(child->GetEffectiveContribution(), effective);
    frame("after the move");
    frame("a frame later");

    RecordingListener listener;
    child->AddMixerListener(&listener);
    const float heard = effective;
    frame("with a listener");
    ASSERT_EQ(listener.mLog.size(), 1u);
    char expected[96];
    std::snprintf(expected, sizeof expected, "live %g->%g", heard, effective);
    EXPECT_EQ(listener.mLog[0], expected);
    child->RemoveMixerListener(&listener);
    frame("without it");
    EXPECT_EQ(listener.mLog.size(), 1u);
    EXPECT_EQ(listener.GetControllerState(), nullptr);
}

TEST_F(ControllerTree, AttachedToAPlayingParentAChildIsActiveAtOnce) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetContribution(0.7f);
    parent->Play();
    child->SetParent(parent);
    EXPECT_TRUE(child->TestFlags(PC::eActive));
    EXPECT_FLOAT_EQ(child->GetLiveContribution(), 0.7f);
    // Its parent's stop list holds its detach callback.
    EXPECT_EQ(parent->mStopCallbacks.GetCount(), 1);
    EXPECT_EQ(parent->mpFirstChild.get(), child.get());
}

TEST_F(ControllerTree, WhenTheParentEndsAPlayingChildGoesOnAndACarriedOneFallsSilent) {
    Ptr<PC> parent = Make(5.0f), carried = Make(5.0f), playing = Make(5.0f);
    carried->SetParent(parent);
    playing->SetParent(parent);
    parent->Play();
    playing->SetPlaying(true);
    carried->SetContribution(0.5f);
    playing->SetContribution(0.6f);
    parent->SetContribution(0.5f);
    EXPECT_FLOAT_EQ(playing->GetLiveContribution(), 0.3f);
    parent->Kill();
    EXPECT_EQ(carried->GetParent(), nullptr);
    EXPECT_EQ(playing->GetParent(), nullptr);
    EXPECT_EQ(parent->mpFirstChild.get(), nullptr);
    EXPECT_EQ(parent->mStopCallbacks.GetCount(), 0);
    EXPECT_EQ(carried->GetLiveContribution(), 0.0f);
    EXPECT_FALSE(carried->TestFlags(PC::eActive));
    EXPECT_TRUE(playing->TestFlags(PC::eActive));
    EXPECT_FLOAT_EQ(playing->GetLiveContribution(), 0.6f) << "its own contribution, without the parent's factor";
    // SetPlaying starts no first frame: it advances at once.
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_FLOAT_EQ(playing->GetTime(), 0.25f);
}

TEST_F(ControllerTree, PlayOnAChildThatIsActiveAlreadySetsNoPlayingBit) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetParent(parent);
    parent->Play();
    child->Pause();
    child->Play();
    EXPECT_EQ(FlagsOf(child), uint32_t(PC::eActive | PC::eJustStarted));
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(child->GetTime(), 0.0f) << "not playing: never advanced";
    parent->DoPlaybackEnd();
    EXPECT_EQ(child->GetLiveContribution(), 0.0f);
    // Stop on a controller that is not active keeps what it has.
    Ptr<PC> idle = Make(5.0f);
    idle->SetFlags(PC::ePlaying);
    idle->Stop();
    EXPECT_TRUE(idle->TestFlags(PC::ePlaying));
}

TEST_F(ControllerTree, SetPlayingIfChangedFollowsTheActiveBit) {
    Ptr<PC> c = Make(5.0f);
    Probe &state = P("state");
    state.On(c->mPlayStateCallbacks);
    c->SetPlayingIfChanged(true);
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::ePlaying | PC::eActive));
    c->SetPlayingIfChanged(true);
    EXPECT_EQ(state.mCalls, 1);
    c->SetPlayingIfChanged(false);
    EXPECT_EQ(FlagsOf(c), 0u);
    EXPECT_EQ(state.mCalls, 2);
}

TEST_F(ControllerTree, MixerListenersHearEachRealChangeOnce) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetParent(parent);
    RecordingListener first, second;
    child->AddMixerListener(&first);
    child->AddMixerListener(&second);
    parent->Play();           // live 0 -> 1
    parent->SetContribution(0.5f); // live 1 -> 0.5
    parent->SetContribution(0.5f); // nothing
    child->SetContribution(1.0f);  // nothing
    child->SetPriority(7);
    child->SetPriority(7);
    child->SetAdditiveMix(0.25f);
    child->SetAdditiveMix(0.25f);
    child->SetActive(true, false); // active already
    parent->Stop();                // live 0.5 -> 0
    const std::vector<std::string> expected = {"live 0->1", "live 1->0.5", "priority 0->7", "mix 1->0.25", "live 0.5->0"};
    EXPECT_EQ(first.mLog, expected);
    EXPECT_EQ(second.mLog, expected);
    child->RemoveMixerListener(&first);
    child->RemoveMixerListener(&second);
    EXPECT_TRUE(child->mMixerListeners.IsEmpty());
}

TEST_F(ControllerTree, ACycleIsRefused) {
    Ptr<PC> a = Make(5.0f), b = Make(5.0f), c = Make(5.0f);
    b->SetParent(a);
    c->SetParent(b);
    mLog.Clear();
    a->SetParent(c);
    a->SetParent(a);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(Lines(), (std::vector<std::string>(
                           2, "0:PlaybackController: a controller cannot be placed under itself or its own child")));
    // Moving a child to another parent takes it out of the first.
    Ptr<PC> other = Make(5.0f);
    c->SetParent(other);
    EXPECT_EQ(b->mpFirstChild.get(), nullptr);
    EXPECT_EQ(b->mStopCallbacks.GetCount(), 0);
    EXPECT_EQ(other->mpFirstChild.get(), c.get());
    // A child in the middle of the sibling chain leaves it cleanly.
    Ptr<PC> s1 = Make(1.0f), s2 = Make(1.0f), s3 = Make(1.0f);
    s1->SetParent(a);
    s2->SetParent(a);
    s3->SetParent(a);
    s2->SetParent(nullptr);
    EXPECT_EQ(a->mpFirstChild.get(), s3.get());
    EXPECT_EQ(s3->mpNextSibling.get(), s1.get());
    EXPECT_EQ(s1->mpNextSibling.get(), b.get());
    EXPECT_EQ(a->mStopCallbacks.GetCount(), 3);
}

// ---- Deletion ---------------------------------------------------------------------------------

// An attachment that holds a controller, as a chore instance holds its chore's controller.
struct Holder {
    static constexpr const char kMetaTypeName[] = "class TestControllerHolder";
    Ptr<PC> mHeld;
    ~Holder() { Events().push_back("holder gone"); }
};

TEST_F(ControllerTree, AnUncountedControllerGoesInTheNextPassEvenWhilePlaying) {
    PC *raw = PC::New();
    raw->SetLength(5.0f);
    raw->Play();
    EXPECT_EQ(PC::GetCount(), 1);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 0);
    // A counted one stays, and goes once let go.
    Ptr<PC> held = Make(5.0f);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 1);
    held = nullptr;
    PC::UpdateAllNoTime();
    EXPECT_EQ(PC::GetCount(), 0);
}

TEST_F(ControllerTree, WhatADeletedControllerHeldGoesInARepeatedSweepOfTheSameFrame) {
    // The older controller is counted only by an attachment of the newer one.
    Ptr<PC> older = Make(5.0f), newer = Make(5.0f);
    newer->AddObjData(new Holder{older}, Symbol());
    older = nullptr;
    newer = nullptr;
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"holder gone"}));
    EXPECT_EQ(PC::GetCount(), 0) << "the older one went in the same frame";

    // A tree stays until its parent's playback ends, then parent and child go together.
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetParent(parent);
    parent = nullptr;
    child = nullptr;
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 2);
    PC::GetList().GetHead()->DoPlaybackEnd();
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 0);
}

// ---- Controllers made and destroyed during a frame pass -----------------------------------------

// Destroys an uncounted controller at once, as its description's Delete does.
void DestroyNow(PC *controller) { GetMetaClassDescription<PC>()->Delete(controller); }

// Held controllers of `length`, played, past their first frame (time 0 then).
std::vector<Ptr<PC>> Running(int count, float length) {
    std::vector<Ptr<PC>> made;
    for (int i = 0; i < count; ++i) {
        Ptr<PC> c(PC::New());
        c->SetLength(length);
        c->Play();
        made.push_back(c);
    }
    return made;
}

TEST_F(ControllerTree, ControllersDestroyedByAnotherControllersCallbackInAPassAreSkippedAndTheRestAdvanceOnce) {
    // In the order made: a survivor, a victim the pass already advanced, the one whose end
    // destroys, a victim not reached yet, a survivor, a victim the last of all.
    Ptr<PC> first = Running(1, 8.0f)[0], early = Running(1, 8.0f)[0], killer = Running(1, 8.0f)[0],
            late = Running(1, 8.0f)[0], survivor = Running(1, 8.0f)[0], last = Running(1, 8.0f)[0];
    PC::UpdateAll(0.125f, 0.125f); // the first frame only clears the start
    for (PC *c : {first.get(), early.get(), late.get(), survivor.get(), last.get()})
        ASSERT_EQ(c->GetTime(), 0.0f);
    Probe &end = P("end");
    end.On(killer->mEndCallbacks);
    end.mAction = [&](PC *) {
        for (Ptr<PC> *victim : {&late, &early, &last}) {
            PC *raw = victim->get();
            *victim = nullptr;
            DestroyNow(raw);
        }
        Events().push_back("destroyed");
    };
    killer->SetFlags(PC::eEndReached);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"end", "destroyed"}));
    EXPECT_EQ(PC::GetCount(), 3);
    EXPECT_EQ(first->GetTime(), 0.125f);
    EXPECT_EQ(survivor->GetTime(), 0.125f) << "reached once, after the gap";
    EXPECT_TRUE(killer->TestFlags(PC::eFinished));
    // The next passes walk the closed-up array.
    PC::UpdateAll(0.125f, 0.125f);
    PC::UpdateAll(0.25f, 0.25f);
    EXPECT_EQ(first->GetTime(), 0.5f);
    EXPECT_EQ(survivor->GetTime(), 0.5f);
    EXPECT_EQ(killer->GetTime(), 0.0f) << "its first frame cleared the start, the next took its end: it never moved";
}

TEST_F(ControllerTree, ControllersMadeByACallbackInAPassWaitForTheNextFrameWhateverTheirNumber) {
    std::vector<Ptr<PC>> old = Running(3, 4.0f);
    Ptr<PC> maker = Running(1, 4.0f)[0];
    PC::UpdateAll(0.125f, 0.125f);
    // More than a thousand at once: the array grows by blocks while the pass walks it.
    constexpr int kMade = 1500;
    std::vector<Ptr<PC>> made;
    Probe &end = P("end");
    end.On(maker->mEndCallbacks);
    end.mAction = [&](PC *) {
        for (int i = 0; i < kMade; ++i) {
            Ptr<PC> c(PC::New());
            c->SetLength(2.0f + 0.25f * float(i % 4));
            c->SetTime(0.125f * float(i % 3));
            c->Play();
            made.push_back(c);
        }
    };
    maker->SetFlags(PC::eEndReached);
    PC::UpdateAll(0.125f, 0.125f);
    ASSERT_EQ(made.size(), size_t(kMade));
    EXPECT_EQ(PC::GetCount(), 4 + kMade);
    for (const Ptr<PC> &c : old)
        EXPECT_EQ(c->GetTime(), 0.125f);
    for (int i = 0; i < kMade; ++i) {
        ASSERT_EQ(made[i]->GetTime(), 0.125f * float(i % 3)) << i << ": not advanced in the pass that made it";
        ASSERT_TRUE(made[i]->TestFlags(PC::eJustStarted)) << i;
    }
    PC::UpdateAll(0.125f, 0.125f); // their first frame
    PC::UpdateAll(0.5f, 0.5f);
    for (int i = 0; i < kMade; ++i)
        ASSERT_EQ(made[i]->GetTime(), 0.125f * float(i % 3) + 0.5f) << i;
    for (const Ptr<PC> &c : old)
        EXPECT_EQ(c->GetTime(), 0.75f);
    // Let go, they all go in one pass, and what is left goes on.
    made.clear();
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 4);
    for (const Ptr<PC> &c : old)
        EXPECT_EQ(c->GetTime(), 0.875f);
}

TEST_F(ControllerTree, DestroyedInAnyOrderTheOthersKeepTheirOwnClocksAndTheirOrder) {
    // 40 looping clocks of different lengths and starts, all in eighths (every sum is exact).
    constexpr int kCount = 40;
    struct Model {
        float length, time;
        int32_t loops;
    };
    std::vector<Ptr<PC>> clocks;
    std::vector<Model> model;
    Ptr<PC> killer; // made halfway: its callback destroys clocks on both sides of it
    for (int i = 0; i < kCount; ++i) {
        if (i == kCount / 2)
            killer = Running(1, 100.0f)[0];
        Ptr<PC> c(PC::New());
        const float length = 1.0f + 0.25f * float(i % 5), start = 0.125f * float(i % 8);
        c->SetLength(length);
        c->SetFlags(PC::eLooping);
        c->SetTime(start);
        c->Play();
        clocks.push_back(c);
        model.push_back({length, start, 0});
    }
    PC::UpdateAll(0.125f, 0.125f); // first frames
    PC::UpdateAll(0.125f, 0.125f);
    for (Model &m : model) {
        m.time += 0.125f;
        if (m.time > m.length) {
            m.time -= m.length;
            ++m.loops;
        }
    }
    // Scrambled order: some let go between passes, some destroyed by a callback inside one.
    std::vector<int> order;
    for (int k = 0; k < kCount; ++k)
        order.push_back(k * 7 % kCount);
    int cursor = 0;
    Probe &end = P("killer");
    end.On(killer->mEndCallbacks);
    end.mAction = [&](PC *) {
        for (int n = 0; n < 5; ++n, ++cursor) {
            PC *raw = clocks[order[cursor]].get();
            clocks[order[cursor]] = nullptr;
            DestroyNow(raw);
        }
    };
    const float steps[] = {0.375f, 0.25f, 0.625f, 0.125f, 1.5f};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int n = 0; n < 3; ++n, ++cursor)
            clocks[order[cursor]] = nullptr; // let go: the pass deletes it
        killer->ClearFlags(PC::eFinished);
        killer->Play();
        PC::UpdateAll(0.125f, 0.125f); // the killer's first frame (the others advance too)
        killer->SetFlags(PC::eEndReached);
        PC::UpdateAll(steps[round], steps[round]);
        for (int i = 0; i < kCount; ++i) {
            if (!clocks[i])
                continue;
            Model &m = model[i];
            for (float step : {0.125f, steps[round]}) {
                m.time += step;
                while (m.time > m.length) {
                    m.time -= m.length;
                    ++m.loops;
                }
            }
            EXPECT_EQ(clocks[i]->GetTime(), m.time) << "clock " << i;
            EXPECT_EQ(clocks[i]->GetLoops(), m.loops) << "clock " << i;
            EXPECT_EQ(clocks[i]->GetLength(), m.length) << "clock " << i;
        }
    }
    EXPECT_EQ(cursor, kCount);
    int left = 0;
    for (const Ptr<PC> &c : clocks)
        left += c ? 1 : 0;
    EXPECT_EQ(left, 0);
    EXPECT_EQ(PC::GetCount(), 1);

    // The order of making holds after the gaps closed: every end in one pass, oldest first.
    std::vector<Ptr<PC>> again = Running(4, 100.0f);
    again.insert(again.begin(), killer);
    PC::UpdateAll(0.125f, 0.125f);
    Events().clear();
    for (int i = 1; i < 5; ++i)
        P("again " + std::to_string(i)).On(again[i]->mEndCallbacks);
    for (int i = 4; i >= 1; --i)
        again[i]->SetFlags(PC::eEndReached);
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"again 1", "again 2", "again 3", "again 4"}));
}

using ControllerResources = WithoutControllers<resource_test::ResourceFixture>;

TEST_F(ControllerResources, HeldResourcesStayLockedAndFiledUntilTheControllerGoes) {
    Handle<resource_test::TestResource> handle;
    handle = Cache().RetrieveObject("held.tres", GetMetaClassDescription<resource_test::TestResource>());
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    const int32_t handles = record->mHandleCount;
    Ptr<PC> c(PC::New());
    for (int i = 0; i < 10000; ++i)
        c->AddHeldHandle(record);
    EXPECT_EQ(record->mLockCount, 10000);
    EXPECT_EQ(record->mHandleCount, handles + 10000);
    EXPECT_EQ(c->mHeldHandleCount, 10000);
    // The array grows by its capacity, at least 10 at a time.
    int32_t capacity = 0;
    while (capacity < 10000)
        capacity += capacity > 10 ? capacity : 10;
    EXPECT_EQ(c->mHeldHandleCapacity, capacity);
    handle = Handle<resource_test::TestResource>();
    HandleObjectInfo::FreeUnusedRecords();
    EXPECT_EQ(record->mLockCount, 10000) << "the record survives its last handle";
    c = nullptr;
    PC::UpdateAllNoTime();
    EXPECT_EQ(record->mLockCount, 0);
    EXPECT_EQ(record->mHandleCount, handles - 1);
}

TEST_F(ControllerTree, KillAllLeavesEveryPoolWhereItWas) {
    {
        // Makes the pools before the census.
        Ptr<PC> warm = Make(1.0f), child = Make(1.0f);
        child->SetParent(warm);
        warm->AddObjData(new Holder{}, Symbol("x"));
        P("w").On(warm->mEndCallbacks);
        warm->Play();
        PC::KillAll();
    }
    PC::UpdateAllNoTime();
    const PoolCensus before = PoolCensus::Take();
    {
        Ptr<PC> roots[4];
        for (Ptr<PC> &root : roots) {
            root = Make(2.0f, PC::eLooping);
            root->Play();
            for (int i = 0; i < 3; ++i) {
                Ptr<PC> child = Make(1.0f);
                child->SetParent(root);
                child->AddObjData(new Holder{root}, Symbol("chore"));
                P("end").On(child->mEndCallbacks);
                P("stop").On(child->mStopCallbacks);
                child->FadeIn(0.5f, PC::eFadeEased);
            }
        }
        for (int frame = 0; frame < 10; ++frame)
            PC::UpdateAll(0.125f, 0.125f);
    }
    PC::KillAll();
    EXPECT_EQ(PC::GetCount(), 0);
    EXPECT_EQ(PoolCensus::Take().ChangedSince(before), std::vector<std::string>{});
}

// ---- Callback lists while they run ------------------------------------------------------------

TEST_F(ControllerTree, ACallbackMayRemoveItselfAndOthersAndAddedOnesWaitForTheNextRun) {
    Ptr<PC> c = Make(5.0f);
    Probe &a = P("a"), &b = P("b"), &d = P("d"), &late = P("late");
    a.On(c->mEndCallbacks);
    b.On(c->mEndCallbacks);
    d.On(c->mEndCallbacks);
    // a removes b (not yet run) and itself, and adds "late".
    a.mAction = [&](PC *controller) {
        EXPECT_TRUE(b.RemoveFrom(controller->mEndCallbacks));
        EXPECT_TRUE(a.RemoveFrom(controller->mEndCallbacks));
        late.On(controller->mEndCallbacks);
    };
    c->Kill();
    EXPECT_EQ(Events(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(c->mEndCallbacks.GetCount(), 2);
    Events().clear();
    c->Kill();
    EXPECT_EQ(Events(), (std::vector<std::string>{"d", "late"}));
}

TEST_F(ControllerTree, EachCallbackRunsOnceEvenWhenItEndsTheControllerAgain) {
    Ptr<PC> c = Make(5.0f);
    Probe &end = P("end"), &other = P("other"), &stop = P("stop");
    end.On(c->mEndCallbacks);
    other.On(c->mEndCallbacks);
    stop.On(c->mStopCallbacks);
    end.mAction = [](PC *controller) { controller->Kill(); };
    stop.mAction = [](PC *controller) { controller->DoPlaybackEnd(); };
    c->Play();
    c->Kill();
    EXPECT_EQ(Events(), (std::vector<std::string>{"end", "stop", "other", "stop"}));
    EXPECT_EQ(end.mCalls, 1);
    EXPECT_EQ(other.mCalls, 1);
}

TEST_F(ControllerTree, PassesAskedForFromCallbacksDeleteNothingUntilTheOuterPass) {
    // An uncounted controller whose end callback asks for every kind of pass.
    PC *raw = PC::New();
    raw->SetLength(0.1f);
    Probe &end = P("end");
    end.On(raw->mEndCallbacks);
    end.mAction = [](PC *controller) {
        PC::UpdateAllNoTime();
        PC::UpdateAll(1.0f, 1.0f);
        PC::KillAll();
        // Still here, still whole.
        EXPECT_TRUE(PC::GetList().Contains(controller));
        EXPECT_EQ(controller->mEndCallbacks.GetCount() >= 1, true);
    };
    Ptr<PC> other = Make(3.0f);
    other->Play();
    raw->Kill();
    EXPECT_EQ(end.mCalls, 1);
    EXPECT_EQ(PC::GetCount(), 2);
    EXPECT_TRUE(other->TestFlags(PC::eFinished)) << "the nested KillAll killed the others";
    PC::UpdateAll(0.125f, 0.125f);
    EXPECT_EQ(PC::GetCount(), 1);
    // Inside the frame pass: a counted controller whose end callback lets it go is swept by
    // the pass that runs the callback.
    Ptr<PC> second = Make(0.1f);
    Probe &last = P("last");
    last.On(second->mEndCallbacks);
    last.mAction = [&](PC *controller) {
        second = nullptr;
        PC::UpdateAllNoTime();
        PC::KillAll();
        EXPECT_TRUE(PC::GetList().Contains(controller));
    };
    second->Play();
    PC::UpdateAll(0.125f, 0.125f); // started
    PC::UpdateAll(0.125f, 0.125f); // end reached
    EXPECT_EQ(PC::GetCount(), 2);
    PC::UpdateAll(0.125f, 0.125f); // ended, let go, swept
    EXPECT_EQ(last.mCalls, 1);
    EXPECT_EQ(PC::GetCount(), 1);
}

TEST_F(ControllerTree, AParentKilledInAChildsCallbackLeavesASoundTree) {
    Ptr<PC> parent = Make(5.0f), child = Make(5.0f);
    child->SetParent(parent);
    parent->Play();
    Probe &state = P("state");
    state.On(child->mPlayStateCallbacks);
    state.mAction = [&](PC *) { parent->Kill(); };
    child->SetPlaying(true);
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_TRUE(parent->TestFlags(PC::eFinished));
    EXPECT_TRUE(child->TestFlags(PC::eActive)) << "playing on its own";
    EXPECT_EQ(state.mCalls, 1);
}

// ---- Copies and the description --------------------------------------------------------------

TEST_F(ControllerTree, ACopyTakesTheStoredMembersStoppedAndAlone) {
    Ptr<PC> parent = Make(4.0f), original = Make(3.0f, PC::eLooping | PC::eMusic | PC::eScriptBound);
    original->SetName(Symbol("walk"));
    original->SetTime(1.5f);
    original->SetTimeScale(2.0f);
    original->SetContribution(0.75f);
    original->SetPriority(9);
    original->SetAdditiveMix(0.5f);
    original->SetLoops(4);
    original->SetParent(parent);
    parent->Play();
    P("end").On(original->mEndCallbacks);
    original->AddObjData(new Holder{}, Symbol());
    RecordingListener listener;
    original->AddMixerListener(&listener);

    MetaClassDescription *desc = GetMetaClassDescription<PC>();
    void *block = ::operator new(sizeof(PC));
    desc->mpVTable->CopyConstruct(block, original.get());
    auto *copy = static_cast<PC *>(block);
    {
        Ptr<PC> held(copy);
        EXPECT_EQ(copy->mName, Symbol("walk"));
        EXPECT_EQ(copy->GetLength(), 3.0f);
        EXPECT_EQ(copy->GetTime(), 1.5f);
        EXPECT_EQ(copy->GetCurrentTime(), 1.5f);
        EXPECT_EQ(copy->GetTimeScale(), 2.0f);
        EXPECT_EQ(copy->GetContribution(), 0.75f);
        EXPECT_EQ(copy->GetEffectiveContribution(), 0.75f);
        EXPECT_EQ(copy->GetLiveContribution(), 0.0f);
        EXPECT_EQ(copy->GetPriority(), 9);
        EXPECT_EQ(copy->mAdditiveMix, 0.5f);
        EXPECT_EQ(copy->GetLoops(), 4);
        EXPECT_EQ(FlagsOf(copy), uint32_t(PC::eLooping | PC::eMusic));
        EXPECT_EQ(copy->GetRefCount(), 1) << "only this test counts it";
        EXPECT_EQ(copy->GetParent(), nullptr);
        EXPECT_TRUE(copy->mEndCallbacks.IsEmpty());
        EXPECT_TRUE(copy->mMixerListeners.IsEmpty());
        EXPECT_EQ(copy->GetObjDataCount(), 0);
        EXPECT_TRUE(PC::GetList().Contains(copy));
        EXPECT_EQ(parent->mStopCallbacks.GetCount(), 1) << "the parent knows only the original";
    }
    desc->mpVTable->Destroy(copy);
    ::operator delete(block);
    EXPECT_EQ(PC::GetCount(), 2);
    original->RemoveMixerListener(&listener);
    original->ClearFlags(PC::eScriptBound);
}

TEST_F(ControllerTree, TheDescriptionStoresItsMembersInOrderAndAnswersItsOperations) {
    MetaClassDescription *desc = GetMetaClassDescription<PC>();
    EXPECT_EQ(desc->GetTypeName(), String("PlaybackController"));
    std::vector<std::string> members;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        members.emplace_back(m->mpName);
    EXPECT_EQ(members, (std::vector<std::string>{"mName", "mRefCount", "mLength", "mTime", "mTimeScale",
                                                 "mContribution", "mAdditiveMix", "mFlags", "mLoops", "mPriority"}));

    Ptr<PC> c = Make(1.0f);
    String name;
    EXPECT_EQ(PerformMetaOperation(c.get(), desc, nullptr, eMetaOpGetObjectName, &name), eMetaOpSucceed);
    EXPECT_EQ(name, String("Controller"));
    EXPECT_EQ(PerformMetaOperation(c.get(), desc, nullptr, eMetaOpScriptLock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(FlagsOf(c), uint32_t(PC::eScriptBound));
    EXPECT_EQ(PerformMetaOperation(c.get(), desc, nullptr, eMetaOpScriptUnlock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(FlagsOf(c), 0u);

    // Objects come from the pool "PlaybackController" (1024 blocks, then 128 at a time).
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    MemoryPool &pool = PC::Pool();
    EXPECT_STREQ(pool.GetName(), "PlaybackController");
    EXPECT_EQ(pool.GetGrowthBlocks(), 128);
    EXPECT_TRUE(pool.Owns(made));
    desc->Delete(made);
}

TEST_F(ControllerTree, TheStoredFormRoundTrips) {
    metastream_test::MemoryFileSystem fs;
    Ptr<PC> c = Make(2.5f, PC::eLooping | PC::eDrift);
    c->SetName(Symbol("idle"));
    c->SetTime(1.25f);
    c->SetTimeScale(-0.5f);
    c->SetContribution(0.375f);
    c->SetAdditiveMix(0.625f);
    c->SetLoops(77);
    c->SetPriority(-3);
    const std::string body = metastream_test::PlainBody(fs, *c);
    ASSERT_NE(body, "<failed>");
    // The values follow each other in the member order.
    const float length = 2.5f, time = 1.25f, scale = -0.5f, contribution = 0.375f, mix = 0.625f;
    const int32_t refCount = 1, loops = 77, priority = -3;
    const uint32_t flags = PC::eLooping | PC::eDrift;
    const uint64_t symbol = Symbol("idle").mCrc64;
    const std::pair<const void *, size_t> values[] = {{&symbol, 8}, {&refCount, 4},     {&length, 4},
                                                      {&time, 4},   {&scale, 4},        {&contribution, 4},
                                                      {&mix, 4},    {&flags, 4},        {&loops, 4},
                                                      {&priority, 4}};
    size_t from = 0;
    for (size_t i = 0; i < std::size(values); ++i) {
        const size_t at = body.find(std::string(static_cast<const char *>(values[i].first), values[i].second), from);
        ASSERT_NE(at, std::string::npos) << "member " << i << " missing or out of order";
        from = at + values[i].second;
    }
    // The whole file as written reads back.
    Ptr<PC> read = Make(0.0f);
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("body.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(read.get(), &stream), eMetaOpSucceed);
        EXPECT_FALSE(stream.HasFailed());
    }
    EXPECT_EQ(read->mName, Symbol("idle"));
    EXPECT_EQ(read->GetLength(), 2.5f);
    EXPECT_EQ(read->GetTime(), 1.25f);
    EXPECT_EQ(read->GetTimeScale(), -0.5f);
    EXPECT_EQ(read->GetContribution(), 0.375f);
    EXPECT_EQ(read->mAdditiveMix, 0.625f);
    EXPECT_EQ(FlagsOf(read), flags);
    EXPECT_EQ(read->GetLoops(), 77);
    EXPECT_EQ(read->GetPriority(), -3);
    EXPECT_EQ(read->GetRefCount(), 1);
}

} // namespace
