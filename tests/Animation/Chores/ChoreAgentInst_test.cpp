// Chore agent instances and the playback set-up on a real scene: one child controller per enabled
// resource with its flags, the control curves that steer them ("time" as a fraction of the
// resource's length, "contribution", "additive" as 1 - curve), the default remapping, end pause,
// ending and replaying, the resource-group weights on a skinned agent's joints, shared mixers,
// mover values re-based under "absoluteNode", the walk hold, attachment and detachment, nested
// chores and a chore that names itself. Expected numbers come from the curves' keys and the
// group weights (sums of weight x membership), never from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Values/BlockingValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Movement/WalkAnimator.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Sound/MoviePlayer.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

namespace {

using namespace chore_play_test;

// A value of a type that has no mixer (Symbol).
class SymbolValue : public AnimationValueInterfaceBase {
public:
    // The leading :: is needed because the base class has a member function of the same name,
    // which would hide the global template inside this class.
    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<Symbol>(); }
    // The tests only offer this value and watch it being refused, so there is nothing to compute.
    void ComputeValue(void *, float, float) override {}
};

// The helpers look behind a value at its mixer's records. They accept a null value or one without
// a mixer and answer with an empty list or null, so a test must check the size or the pointer
// before it reads a record.
class ChoreAgentInstTest : public ChorePlayFixture {
protected:
    // The weights with which a mixer holds values, in record order (active, then inactive).
    static std::vector<float> Weights(AnimationValueInterfaceBase *value) {
        std::vector<float> out;
        AnimationMixerBase *mixer = value != nullptr ? value->GetMixer() : nullptr;
        if (mixer == nullptr)
            return out;
        // A record may sit in either list, and the callers ask only with what weight it was added,
        // so both lists are read.
        for (const auto *list : {&mixer->GetActiveValues(), &mixer->GetInactiveValues()})
            for (AnimationMixerValueInfo *r = list->GetHead(); r != nullptr;
                 r = AnimationMixerBase::ValueList::Next(r))
                out.push_back(r->mValueContribution);
        return out;
    }
    static AnimationMixerValueInfo *FirstRecord(AnimationValueInterfaceBase *value) {
        AnimationMixerBase *mixer = value != nullptr ? value->GetMixer() : nullptr;
        if (mixer == nullptr)
            return nullptr;
        if (AnimationMixerValueInfo *r = mixer->GetActiveValues().GetHead())
            return r;
        return mixer->GetInactiveValues().GetHead();
    }
    // Counts by name across the whole value list, because a lookup by name returns one hit and
    // would not reveal a second value of the same name.
    static int CountNamed(const Animation &anim, const char *name) {
        int n = 0;
        for (const Ptr<AnimationValueInterfaceBase> &v : anim.mValues)
            n += v->mName == Symbol(name) ? 1 : 0;
        return n;
    }
};

// ---- Set-up ------------------------------------------------------------------------------------

TEST_F(ChoreAgentInstTest, EachEnabledResourceGetsAChildControllerWithItsFlags) {
    // The animation has no values, yet its resources still get controllers: a controller comes
    // from an enabled resource, not from what the animation contains.
    FileAnimation("a.anm", 2.0f, {});
    ChoreResource *off = Resource("a.anm", 1.0f);
    off->mResName = "off";
    off->mbEnabled = false;
    ChoreResource *music = Resource("a.anm", 4.0f, 7);
    music->mResName = "music";
    music->mFlags.Set(ChoreResource::eMusic);
    music->mbNoPose = true;
    // This resource names no file and still gets a controller, with the length of 3 given here.
    // Its own curve steers its time.
    ChoreResource *timed = Resource("", 3.0f, 2);
    timed->mResName = "timed";
    timed->mControlAnimation.mValues.Add(Ptr<AnimationValueInterfaceBase>(Curve("time", {{0, 0}, {2, 1}})));
    // The numbers in the role are indexes into the resource list. The disabled resource at index 0
    // is listed in the role as well, so it is skipped for its flag and not because no role uses
    // it.
    Chore *chore = FileChore("setup.chore", 2.0f, {off, music, timed}, {Role("hero", {0, 1, 2})});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    ASSERT_EQ(ChildCount(c.get()), 2) << "the disabled resource has no controller";
    EXPECT_EQ(ChildNamed(c.get(), "off"), nullptr);
    PlaybackController *m = ChildNamed(c.get(), "music");
    PlaybackController *t = ChildNamed(c.get(), "timed");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(t, nullptr);
    // Two masks are kept for each controller: bits that must all be set and bits that must all be
    // clear. A flag that leaks from one resource to the other therefore fails too.
    struct Case {
        PlaybackController *c;
        uint32_t set, clear;
        float length;
        int32_t priority;
    };
    using P = PlaybackController;
    // The music resource has no time curve, so its controller follows the parent's time. The timed
    // one must not, because the parent's time would compete with the curve for the same clock.
    const Case cases[] = {
        {m, P::eNoAdvance | P::eMusic | P::eNoPose | P::eSyncToParentTime, 0, 4.0f, 7},
        {t, P::eNoAdvance, P::eMusic | P::eNoPose | P::eSyncToParentTime, 3.0f, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.length);
        EXPECT_EQ(k.c->GetFlags() & k.set, k.set);
        EXPECT_EQ(k.c->GetFlags() & k.clear, 0u);
        EXPECT_EQ(k.c->GetLength(), k.length);
        EXPECT_EQ(k.c->GetPriority(), k.priority);
        EXPECT_EQ(k.c->GetParent(), c.get());
    }
    ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    ASSERT_EQ(hero->mTimeSyncs.GetCount(), 1) << "only the resource with a time curve";
    EXPECT_EQ(hero->mTimeSyncs.GetHead()->mpController.get(), t);
    EXPECT_EQ(hero->mLength, 2.0f) << "an agent instance is as long as its chore";
    EXPECT_EQ(hero->mpCurrentResource, nullptr) << "the context is cleared after the set-up";
    EXPECT_FALSE(hero->mpCurrentResourceController);
    // The resource's animation stays held by its controller.
    EXPECT_GT(m->mHeldHandleCount, 0);
}

TEST_F(ChoreAgentInstTest, TheDefaultRemapServesOnlyCallersWithoutOne) {
    FileAnimation("a.anm", 2.0f, {});
    Chore *chore = FileChore("remap.chore", 1.0f, {Resource("a.anm")}, {Role("guard", {0})});
    Map<String, String> global;
    global[String("guard")] = String("hero");
    // This default is global state shared by all chores, so the test has to take it away again at
    // its end.
    Chore::SetAgentRemap(&global);
    ASSERT_EQ(ChoreAgentRemap().GetSize(), 1);
    const Map<String, String> empty;
    // This remap is not empty but says nothing about "guard". That is enough to keep the default
    // out, so the role is not turned into "hero".
    Map<String, String> other;
    other[String("someone")] = String("sidekick");
    struct Case {
        const Map<String, String> *remap;
        bool onHero;
    };
    // A null remap and an empty one both count as having none, and the default then maps "guard"
    // to "hero". The third row supplies a remap of its own and gets no instance on the hero.
    const Case cases[] = {{nullptr, true}, {&empty, true}, {&other, false}};
    for (const Case &k : cases) {
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c, 5, k.remap);
        EXPECT_EQ(inst->FindAgentInst(mpHero) != nullptr, k.onHero);
        c->Kill();
    }
    // Passing null empties the default, so tests that run later do not inherit the mapping.
    Chore::SetAgentRemap(nullptr);
    EXPECT_TRUE(ChoreAgentRemap().IsEmpty());
}

TEST_F(ChoreAgentInstTest, EndPauseFollowsTheChoreBothWays) {
    FileAnimation("a.anm", 2.0f, {});
    Chore *chore = FileChore("pause.chore", 1.0f, {Resource("a.anm")}, {Role("hero", {0})});
    // The one chore goes through set, clear and set again, so a state kept from an earlier
    // instance would show.
    for (bool pause : {true, false, true}) {
        chore->mFlags.mFlags = pause ? Chore::eEndPause : 0u;
        Ptr<PlaybackController> c = NewController();
        // The controller starts with the opposite setting, so the check passes only if creating
        // the instance really writes the flag, in both directions.
        c->SetFlags(pause ? 0u : PlaybackController::eEndPause); // the opposite beforehand
        chore->CreateInstance(1, nullptr, c);
        EXPECT_EQ(c->TestFlags(PlaybackController::eEndPause), pause);
        c->Kill();
    }
}

TEST_F(ChoreAgentInstTest, EndingTheChoreEndsItsResourcesAndReplayingRestartsThem) {
    FileAnimation("a.anm", 2.0f, {});
    Chore *chore = FileChore("end.chore", 2.0f, {Resource("a.anm"), Resource("a.anm")}, {Role("hero", {0, 1})});
    Ptr<PlaybackController> c;
    Start(chore, c);
    // Owning pointers keep the children alive through stop, replay and end, whatever the parent
    // does with its own list in the meantime.
    std::vector<Ptr<PlaybackController>> children;
    for (PlaybackController *k = c->mpFirstChild.get(); k != nullptr; k = k->mpNextSibling.get())
        children.emplace_back(k);
    ASSERT_EQ(children.size(), 2u);
    c->Play();
    for (auto &k : children)
        EXPECT_TRUE(k->TestFlags(PlaybackController::ePlaying));
    c->Stop();
    for (auto &k : children)
        EXPECT_FALSE(k->TestFlags(PlaybackController::ePlaying));
    c->Play();
    for (auto &k : children)
        EXPECT_TRUE(k->TestFlags(PlaybackController::ePlaying)) << "playing again with the chore";
    // Reaching the end differs from a stop: the children must be marked finished, not merely be no
    // longer playing.
    c->DoPlaybackEnd();
    for (auto &k : children)
        EXPECT_TRUE(k->TestFlags(PlaybackController::eFinished));
}

// ---- Curves --------------------------------------------------------------------------------------

TEST_F(ChoreAgentInstTest, CurvesSteerTheResourceControllers) {
    FileAnimation("a.anm", 2.0f, {});
    struct Case {
        uint32_t timeFlags; // the additive bit moves the curve's value into its additive part
    };
    // The same numbers are expected in both rounds, so the steering has to read the curve's value
    // whether it arrives in the plain part or in the additive one.
    for (const Case &k : {Case{kControlKind}, Case{kControlKind | AnimationValueInterfaceBase::kFlagAdditive}}) {
        SCOPED_TRACE(k.timeFlags);
        ChoreResource *r = Resource("a.anm", 2.0f);
        r->mResName = "steered";
        Animation &control = r->mControlAnimation;
        control.mValues.Add(Ptr<AnimationValueInterfaceBase>(Curve("time", {{0, 0}, {3, 1}}, k.timeFlags)));
        // Two equal keys make a curve that is the same at every time, so the expected contribution
        // does not depend on where the clock stands.
        control.mValues.Add(Ptr<AnimationValueInterfaceBase>(Curve("contribution", {{0, 0.4f}, {3, 0.4f}})));
        // The curve is inverted on its way to the controller: a constant 0.25 must arrive as a mix
        // of 1 - 0.25 = 0.75.
        control.mValues.Add(Ptr<AnimationValueInterfaceBase>(Curve("additive", {{0, 0.25f}, {3, 0.25f}})));
        // Each round files its chore under its own name, so the second cannot pick up the chore
        // filed by the first.
        Chore *chore = FileChore(k.timeFlags == kControlKind ? "curves.chore" : "additive.chore", 3.0f, {r},
                                 {Role("hero", {0})});
        Ptr<PlaybackController> c;
        Start(chore, c);
        c->Play();
        PlaybackController *child = ChildNamed(c.get(), "steered");
        ASSERT_NE(child, nullptr);
        EXPECT_FALSE(child->TestFlags(PlaybackController::eSyncToParentTime));
        // Setting the clock comes first and the update after it, because the update is what
        // carries the curves' values at that time to the child controller.
        c->SetTime(1.5f);
        ChoreInst::UpdateAll();
        // The curve is 0.5 at 1.5 of 3: half of the resource's 2.
        EXPECT_FLOAT_EQ(child->GetTime(), 1.0f);
        EXPECT_FLOAT_EQ(child->GetContribution(), 0.4f);
        EXPECT_FLOAT_EQ(child->mAdditiveMix, 0.75f);
        c->SetTime(3.0f);
        ChoreInst::UpdateAll();
        // At time 3 the curve reaches its last key, 1, so the child stands at the full length of
        // its resource, 1 x 2 = 2.
        EXPECT_FLOAT_EQ(child->GetTime(), 2.0f);
        c->Kill();
    }
}

// ---- Values ------------------------------------------------------------------------------------

TEST_F(ChoreAgentInstTest, GroupWeightsWeighJointsByTheirMembership) {
    // arm {U 1.0, L 0.2}; spine {X 1.0}; "hand" is no joint (and no extra node).
    FileAnimation("body.anm", 2.0f,
                  {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0.7071068f, 0.7071068f), 2.0f),
                   BoneTrack("spine", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f),
                   BoneTrack("hand", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    struct Case {
        std::vector<std::pair<const char *, float>> include;
        float arm;  // expected weight, or -1 when not added
        float spine;
    };
    // The weight is the sum of group weight times membership. In the first row the arm gets 0.5 x
    // 1.0 + 1.0 x 0.2 = 0.7. The spine belongs only to X, which that row does not name, so it is
    // left out and not added with weight 0.
    const Case cases[] = {
        {{{"U", 0.5f}, {"L", 1.0f}}, 0.5f * 1.0f + 1.0f * 0.2f, -1.0f},
        {{{"L", 1.0f}}, 0.2f, -1.0f},
        {{{"U", 2.0f}}, 1.0f, -1.0f},          // clamped to 1
        {{{"L", 0.004f}}, -1.0f, -1.0f},       // 0.0008 is below the least weight
        {{{"X", 0.5f}, {"U", 0.25f}}, 0.25f, 0.5f},
        {{}, 1.0f, 1.0f},                      // no weights: everything at 1
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(n);
        ChoreResource *r = Resource("body.anm");
        // In the last row this loop adds nothing, which turns the filter off altogether: joints
        // then come in at 1 whatever their membership.
        for (const auto &[group, weight] : k.include)
            r->mResourceGroupInclude[String(group)] = weight;
        const std::string name = "groups" + std::to_string(n++) + ".chore";
        Chore *chore = FileChore(name.c_str(), 2.0f, {r}, {Role("hero", {0})});
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
        ASSERT_NE(hero, nullptr);
        for (const auto &[joint, expected] : {std::pair<const char *, float>{"arm", k.arm}, {"spine", k.spine}}) {
            AnimationValueInterfaceBase *mixer = hero->FindValue(Symbol(joint));
            // A negative expectation means that the joint must have no value in the agent instance
            // at all. A value held with weight 0 would fail here.
            if (expected < 0) {
                EXPECT_EQ(mixer, nullptr) << joint;
                continue;
            }
            ASSERT_NE(mixer, nullptr) << joint;
            const std::vector<float> w = Weights(mixer);
            // One resource animates the joint once, so its mixer must hold exactly one record.
            // With more, the first weight alone would prove little.
            ASSERT_EQ(w.size(), 1u) << joint;
            EXPECT_NEAR(w[0], expected, 1e-6f) << joint;
        }
        // The check on "hand" applies only while groups are named. Without weights the filter is
        // off and this rule does not hold.
        if (!k.include.empty()) {
            EXPECT_EQ(hero->FindValue(Symbol("hand")), nullptr) << "no joint, no membership";
        }
        // The chore is killed, the last reference held here is dropped and one update pass runs,
        // so that the round is over before the next chore starts on the same hero.
        c->Kill();
        c = nullptr;
        PlaybackController::UpdateAllNoTime();
    }
}

TEST_F(ChoreAgentInstTest, VertexValuesWeighByTheirVertexAnimationsMembership) {
    auto *mesh = new D3DMesh();
    // The first vertex animation belongs to both groups that the resource names, the second to
    // none. Only the first can therefore pass the filter.
    D3DMesh::VertexAnimation blink, whole;
    blink.mName = Symbol("blink");
    blink.mResourceGroupMembership[Symbol("U")] = 1.0f;
    blink.mResourceGroupMembership[Symbol("L")] = 0.2f;
    whole.mName = Symbol("whole");
    mesh->mVertexAnimations.Add(blink);
    mesh->mVertexAnimations.Add(whole);
    // The mesh goes into the cache under its name before the render object's handle asks for that
    // name.
    mpCache->AddCachedObject(String("side.d3dmesh"), mesh);
    auto *object = new RenderObject_Mesh(nullptr);
    object->mhD3DMesh = Handle<D3DMesh>(String("side.d3dmesh"));
    mpSidekick->mpNode->AddObjData<RenderObject_Mesh>(object, Symbol());
    ChoreResource resource;
    resource.mResourceGroupInclude[String("U")] = 0.5f;
    resource.mResourceGroupInclude[String("L")] = 1.0f;
    // The instance is driven by hand here, without a chore: the test sets the agent and the
    // current resource that the chore's set-up would otherwise provide while it adds values.
    ChoreAgentInst inst;
    inst.SetAgent(nullptr, mpSidekick);
    Ptr<PlaybackController> c = NewController();
    inst.mpCurrentResource = &resource;
    struct Case {
        const char *name;
        uint32_t kind;
        float weight; // -1: not added
    };
    // The kind sits in the top byte of the flags, hence the shift by 24. For "blink" the groups
    // give 0.5 x 1.0 + 1.0 x 0.2 = 0.7, while the same name under the last row's kind is not
    // looked up among the vertex animations.
    const Case cases[] = {
        {"blink", 0x41u << 24, 0.5f * 1.0f + 1.0f * 0.2f},
        {"whole", 0x41u << 24, -1.0f},   // a vertex animation in neither group
        {"missing", 0x42u << 24, -1.0f}, // no vertex animation of the name
        {"blink", 0x61u << 24, -1.0f},   // beyond the vertex kinds: the non-skeleton rule, off here
    };
    // With the preference off, the last row must be refused. Left on, it would let that value
    // through and hide which rule was applied.
    GameEngine::SetChoreFilterIncludingNonSkeleton(false);
    // The test owns the values it offers. This list is declared after the instance and so is
    // destroyed before it, which is why the instance must release its values explicitly below.
    std::vector<std::unique_ptr<AnimationValueInterfaceBase>> values;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        values.emplace_back(Constant<float>(k.name, 1.0f, k.kind));
        const bool added = inst.AddAnimatedValue(c, Ptr<AnimationValueInterfaceBase>(values.back().get()));
        EXPECT_EQ(added, k.weight >= 0.0f);
        if (added) {
            const std::vector<float> w = Weights(inst.FindValue(Symbol(k.name)));
            ASSERT_EQ(w.size(), 1u);
            EXPECT_NEAR(w[0], k.weight, 1e-6f);
        }
    }
    // The preference is global, so it is turned back on for the tests that follow.
    GameEngine::SetChoreFilterIncludingNonSkeleton(true);
    inst.mpCurrentResource = nullptr;
    // This must come before the end of the scope: the values are deleted there first, and the
    // instance would otherwise still refer to them.
    inst.ReleaseValues();
    c->Kill();
}

TEST_F(ChoreAgentInstTest, NonSkeletonValuesFollowThePreferenceOrTheRolesFlag) {
    FileAnimation("glow.anm", 2.0f, {Constant<float>("Glow", 1.0f, 0)});
    struct Case {
        bool preference;
        uint32_t roleFlags;
        bool added;
    };
    // The value is added when either the preference or the role's flag 0x2 allows it. Only the
    // middle row, with neither, leaves it out.
    const Case cases[] = {{true, 0, true}, {false, 0, false}, {false, 0x2, true}};
    int n = 0;
    for (const Case &k : cases) {
        GameEngine::SetChoreFilterIncludingNonSkeleton(k.preference);
        ChoreResource *r = Resource("glow.anm");
        // Naming a group is what switches the filter on. With no weights every value is added, and
        // the preference would make no difference.
        r->mResourceGroupInclude[String("U")] = 1.0f;
        ChoreAgent *role = Role("sidekick", {0});
        role->mFlags.mFlags = k.roleFlags;
        const std::string name = "glow" + std::to_string(n++) + ".chore";
        Chore *chore = FileChore(name.c_str(), 2.0f, {r}, {role});
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        EXPECT_EQ(inst->FindAgentInst(mpSidekick)->FindValue(Symbol("Glow")) != nullptr, k.added) << n;
        c->Kill();
    }
    GameEngine::SetChoreFilterIncludingNonSkeleton(true);
}

TEST_F(ChoreAgentInstTest, TwoResourcesOnOneBoneShareOneMixerEachUnderItsController) {
    FileAnimation("one.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    FileAnimation("two.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    ChoreResource *a = Resource("one.anm");
    a->mResName = "one";
    ChoreResource *b = Resource("two.anm");
    b->mResName = "two";
    Chore *chore = FileChore("share.chore", 2.0f, {a, b}, {Role("hero", {0, 1})});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    // The agent instance holds a single value for the bone although two animations drive it. The
    // second resource has to find the existing mixer and add its record there.
    EXPECT_EQ(CountNamed(*hero, "arm"), 1);
    AnimationMixerBase *mixer = hero->FindValue(Symbol("arm"))->GetMixer();
    ASSERT_NE(mixer, nullptr);
    // A set makes the order of the records irrelevant, and filling it from both lists makes it
    // irrelevant which of them are active.
    std::set<PlaybackController *> controllers;
    for (const auto *list : {&mixer->GetActiveValues(), &mixer->GetInactiveValues()})
        for (AnimationMixerValueInfo *r = list->GetHead(); r != nullptr; r = AnimationMixerBase::ValueList::Next(r))
            controllers.insert(r->mpController.get());
    // The comparison is exact: one record under each resource's own controller, and none under the
    // chore's controller. This is what lets each resource be timed and weighted apart from the
    // other.
    EXPECT_EQ(controllers, (std::set<PlaybackController *>{ChildNamed(c.get(), "one"), ChildNamed(c.get(), "two")}));
}

TEST_F(ChoreAgentInstTest, MoverValuesUnderAnAbsoluteNodeCurveArriveAsBlockingValues) {
    Transform place;
    place.mTrans = Vector3(1, 0, 0);
    FileAnimation("walk.anm", 2.0f, {Constant<Transform>("absoluteNode", place, kMoverKind)});
    for (uint32_t roleFlags : {0u, 0x1u}) {
        SCOPED_TRACE(roleFlags);
        ChoreResource *r = Resource("walk.anm");
        // The control animation holds a value of the same name as the animation's mover value.
        // That pairing is what causes the mover value to be wrapped instead of being added as it
        // is.
        r->mControlAnimation.mValues.Add(
            Ptr<AnimationValueInterfaceBase>(Constant<Transform>("absoluteNode", Transform(), kControlKind)));
        ChoreAgent *role = Role("hero", {0});
        role->mFlags.mFlags = roleFlags;
        Chore *chore = FileChore(roleFlags == 0 ? "block.chore" : "still.chore", 2.0f, {r}, {role});
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
        ASSERT_NE(hero, nullptr);
        // With role flag 0x1 this lookup must find nothing. Without it, it finds the mixer, and
        // the wrapper is reached through the mixer's first record.
        AnimationValueInterfaceBase *mover = hero->FindValue(Symbol("absoluteNode"), nullptr, 4);
        if (roleFlags == 0x1) {
            EXPECT_EQ(mover, nullptr) << "a role that keeps its agent in place takes no mover values";
        } else {
            AnimationMixerValueInfo *record = FirstRecord(mover);
            ASSERT_NE(record, nullptr);
            // The record holds the wrapper and not the animation's own Transform value, so the
            // described type is the way to tell the two apart.
            EXPECT_EQ(record->mpValue->GetMetaClassDescription(), GetMetaClassDescription<BlockingValue>());
            EXPECT_NE(record->mpValue->mFlags & AnimationValueInterfaceBase::kFlagMixerOwned, 0u)
                << "the mixer owns the wrapper";
            // The wrapper refers to the very value in the resource's control animation and not to
            // a copy, so that value has to outlive the wrapper.
            EXPECT_EQ(static_cast<BlockingValue *>(record->mpValue)->GetBlockingValue(),
                      r->mControlAnimation.FindValue(Symbol("absoluteNode")));
            // The ownership flag belongs to the wrapper inside the mixer. The mixer value that the
            // agent instance holds must not carry it.
            EXPECT_EQ(mover->mFlags & AnimationValueInterfaceBase::kFlagMixerOwned, 0u);
        }
        c->Kill();
        c = nullptr;
        PlaybackController::UpdateAllNoTime();
    }
}

TEST_F(ChoreAgentInstTest, NoPoseLeavesOutConstantsAndTheResourcesFirstFlagLeavesOutMoverValues) {
    // The three values separate the rules: a constant, a curve that changes from 0 to 1, and a
    // constant that is also a mover value and so can be dropped for two reasons.
    FileAnimation("mixed.anm", 2.0f,
                  {Constant<float>("Glow", 0.5f, 0), Curve("Shine", {{0, 0}, {2, 1}}, 0),
                   Constant<Transform>("absoluteNode", Transform(), kMoverKind)});
    struct Case {
        bool noPose;
        uint32_t resourceFlags;
        bool glow, shine, mover;
    };
    // In the second row only "Shine" remains, since noPose drops constants of either kind. In the
    // third the resource's flag drops the mover value alone and the ordinary constant stays.
    const Case cases[] = {
        {false, 0, true, true, true},
        {true, 0, false, true, false}, // a constant mover value is a constant too
        {false, ChoreResource::eAnimationFlag1, true, true, false},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(n);
        ChoreResource *r = Resource("mixed.anm");
        r->mbNoPose = k.noPose;
        r->mFlags.mFlags = k.resourceFlags;
        const std::string name = "pose" + std::to_string(n++) + ".chore";
        Chore *chore = FileChore(name.c_str(), 2.0f, {r}, {Role("sidekick", {0})});
        Ptr<PlaybackController> c;
        ChoreAgentInst *side = Start(chore, c)->FindAgentInst(mpSidekick);
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->FindValue(Symbol("Glow")) != nullptr, k.glow);
        EXPECT_EQ(side->FindValue(Symbol("Shine")) != nullptr, k.shine);
        EXPECT_EQ(side->FindValue(Symbol("absoluteNode")) != nullptr, k.mover);
        c->Kill();
    }
}

TEST_F(ChoreAgentInstTest, MovieValuesBindTheAgentsMoviePlayerToTheChoresClock) {
    auto *player = new MoviePlayer();
    mpSidekick->mpNode->AddObjData<MoviePlayer>(player, Symbol());
    FileAnimation("film.anm", 2.0f, {Constant<bool>("Movie playing", true, 0)});
    FileAnimation("still.anm", 2.0f, {Constant<float>("Glow", 1.0f, 0)});
    // The chore without a movie value starts first on the same agent. Were every chore to bind the
    // player, the null check after that start would catch it.
    Chore *still = FileChore("still.chore", 2.0f, {Resource("still.anm")}, {Role("sidekick", {0})});
    Chore *film = FileChore("film.chore", 2.0f, {Resource("film.anm")}, {Role("sidekick", {0})});
    Ptr<PlaybackController> a, b;
    Start(still, a);
    EXPECT_EQ(player->GetController(), nullptr) << "no movie value, no binding";
    ChoreInst *inst = Start(film, b);
    EXPECT_EQ(player->GetController(), b.get()) << "the root of the resource's controller: the chore's";
    EXPECT_NE(inst->FindAgentInst(mpSidekick)->FindValue(Symbol("Movie playing")), nullptr)
        << "the value goes on like any other";
    // The player is unbound while the chore's controller is still held here, so it is not left
    // pointing at a controller that goes away at the end of the test.
    player->SetController(nullptr);
}

TEST_F(ChoreAgentInstTest, AValueTypeThatMakesNoMixerIsRefused) {
    MetaClassDescription *symbolType = GetMetaClassDescription<Symbol>();
    // The whole test rests on this type having no operation that makes a mixer. If one is ever
    // added, this stops the test with a clear reason instead of a puzzling failure below.
    ASSERT_EQ(symbolType->GetOperation(eMetaOpCreateAnimMixer), nullptr) << "the case needs a type without one";
    auto *odd = new SymbolValue();
    odd->mName = Symbol("Odd");
    // The refused value comes first in the animation, so finding "Glow" afterwards proves that a
    // refusal does not end the loop over the values.
    Animation *anim = FileAnimation("odd.anm", 2.0f, {odd, Constant<float>("Glow", 0.5f, 0)});
    Chore *chore = FileChore("odd.chore", 2.0f, {Resource("odd.anm")}, {Role("sidekick", {0})});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    ChoreAgentInst *side = inst->FindAgentInst(mpSidekick);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->FindValue(Symbol("Odd")), nullptr);
    EXPECT_NE(side->FindValue(Symbol("Glow")), nullptr) << "the rest of the animation still plays";
    Ptr<PlaybackController> direct = c;
    // The same value is offered once more directly, because the chore's set-up does not show the
    // return value. The refusal must be reported as false and must leave the list at one entry,
    // "Glow".
    EXPECT_FALSE(side->AddAnimatedValue(direct, anim->mValues[0]));
    EXPECT_EQ(side->mValues.GetSize(), 1);
}

TEST_F(ChoreAgentInstTest, AnActiveChoreThatMovesTheAgentHoldsItsWalkForOneUpdate) {
    // The movement system's installation makes the hold.
    WalkAnimator::InstallChoreHold();
    // The hook is global. A local object whose destructor removes it does so on every way out of
    // the test, so no later test runs with the hold installed.
    struct Uninstall {
        ~Uninstall() { ChoreAgentInst::SetPlacementTakenHook(nullptr); }
    } uninstall;
    auto *walker = new WalkAnimator();
    mpHero->mpNode->AddObjData<WalkAnimator>(walker, Symbol());
    FileAnimation("walk.anm", 2.0f, {Constant<Transform>("absoluteNode", Transform(), kMoverKind)});
    FileAnimation("idle.anm", 2.0f, {Constant<float>("Glow", 0.5f, 0)});
    Chore *moving = FileChore("moving.chore", 2.0f, {Resource("walk.anm")}, {Role("hero", {0})});
    Chore *idle = FileChore("idle.chore", 2.0f, {Resource("idle.anm")}, {Role("hero", {0})});
    Ptr<PlaybackController> a, b;
    Start(idle, a);
    // Merely playing a chore must not stop the walk. This one animates only an ordinary value, so
    // it serves as the counter-example to the moving chore below.
    a->Play();
    EXPECT_FALSE(walker->IsIgnoringMovement()) << "a chore that does not move the agent";
    // Set-up alone adds the mover value but does not take over the agent's placement. The hold
    // begins when the controller plays, as the checks on either side of Play show.
    Start(moving, b);
    EXPECT_FALSE(walker->IsIgnoringMovement()) << "not before it plays";
    b->Play();
    EXPECT_TRUE(walker->IsIgnoringMovement());
    // The walker gets its agent before its first update. That update uses up the hold, so a chore
    // that goes on moving the agent has to renew it.
    walker->SetAgent(mpHero);
    walker->Update(0.125f);
    EXPECT_FALSE(walker->IsIgnoringMovement()) << "one update only";
}

TEST_F(ChoreAgentInstTest, TheSkinnedAgentsJointFollowsTheChoreThroughItsMixer) {
    // The arm turns 90 degrees about z over the resource's 2 s; the chore's clock drives it.
    const float h = std::sqrt(0.5f);
    // The end rotation (0, 0, h, h) with h = sqrt(1/2) is a quarter turn about z, since the sine
    // and cosine of the half angle, 45 degrees, are both h.
    FileAnimation("turn.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, h, h), 2.0f)});
    Chore *chore = FileChore("turn.chore", 2.0f, {Resource("turn.anm")}, {Role("hero", {0})});
    Frame();
    Ptr<PlaybackController> c;
    Start(chore, c);
    c->Play();
    for (int k = 1; k <= 9; ++k)
        Frame(); // frame k plays chore time 0.125 (k - 1): 1.0 in frame 9
    // Everything below assumes that the clock stands at half of the 2 seconds, so the test stops
    // here if the frames did not add up to that.
    ASSERT_FLOAT_EQ(c->GetTime(), 1.0f);
    SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
    ASSERT_NE(skeleton, nullptr);
    // The skeleton is updated explicitly before the joint is read, so that its local rotation
    // reflects the mixer's present result.
    skeleton->Update();
    const Quaternion &q = skeleton->FindNode(Symbol("arm"))->mNode->mLocal.mRot;
    // The glm constructor takes w first, so (h, 0, 0, h) is the same rotation as the track's end
    // key, whose w comes last. Halfway lies a turn of 45 degrees: z is about 0.383 and w about
    // 0.924.
    const glm::quat expected = glm::slerp(glm::quat(1, 0, 0, 0), glm::quat(h, 0, 0, h), 0.5f);
    EXPECT_NEAR(q.x, expected.x, 1e-5f);
    EXPECT_NEAR(q.y, expected.y, 1e-5f);
    EXPECT_NEAR(q.z, expected.z, 1e-5f);
    EXPECT_NEAR(q.w, expected.w, 1e-5f);
}

TEST_F(ChoreAgentInstTest, AnAnimationBringsTheAgentsCompanionsExceptUnderAVoiceController) {
    FileAnimation("walk_happy.anm", 2.0f, {Constant<float>("Glow", 0.5f, 0)});
    FileAnimation("ann_happy.anm", 2.0f, {Constant<float>("Shine", 0.5f, 0)});
    Animation *walk = Handle<Animation>(String("walk_happy.anm")).GetObject();
    ASSERT_NE(walk, nullptr);
    // The prefix belongs to the agent. It leads from "walk_happy" to the companion "ann_happy",
    // which has the same ending, and nothing else in the test names that second animation to the
    // instance.
    AnimationManager::GetOrCreate(mpHero)->mAnimationSetPrefixes.Insert(String("ann"));
    for (bool voice : {false, true}) {
        SCOPED_TRACE(voice);
        ChoreAgentInst inst;
        inst.SetAgent(nullptr, mpHero);
        Ptr<PlaybackController> c = NewController();
        c->SetLength(2.0f);
        if (voice)
            c->SetFlags(PlaybackController::eVoice);
        // The operation receives only the instance, so the controller for the new values has to be
        // in the instance's context before the call.
        inst.mpCurrentResourceController = c;
        HandleObjectInfo *record = walk->GetOwnerRecord();
        ASSERT_NE(record, nullptr);
        // The count is read after the handle has loaded the animation and just before the
        // operation, so the difference below is due to the operation alone.
        const int32_t locks = record->mLockCount;
        EXPECT_EQ(PerformMetaOperation(walk, GetMetaClassDescription<Animation>(), nullptr, eMetaOpAddToChoreInstance,
                                       &inst),
                  eMetaOpSucceed);
        EXPECT_NE(inst.FindValue(Symbol("Glow")), nullptr);
        EXPECT_EQ(inst.FindValue(Symbol("Shine")) != nullptr, !voice) << "companions play, but not with a voice";
        if (voice) {
            EXPECT_EQ(record->mLockCount, locks + 1) << "the voice's controller holds its animation";
        }
        // The context is cleared before the controller is killed, so the instance does not keep a
        // dead controller as its current one.
        inst.mpCurrentResourceController = nullptr;
        c->Kill();
    }
}

TEST_F(ChoreAgentInstTest, ANestedChoreWithoutAMatchingOrDefaultRoleStillMakesItsInstance) {
    FileAnimation("wave.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    // The inner chore's only role is neither the outer agent's name nor a default, so nothing in
    // it can be matched to the hero.
    FileChore("other.chore", 2.0f, {Resource("wave.anm")}, {Role("villain", {0})});
    ChoreResource *nested = Resource("other.chore");
    nested->mResName = "other";
    Chore *outer = FileChore("host.chore", 2.0f, {nested}, {Role("hero", {0})});
    Ptr<PlaybackController> c;
    ChoreAgentInst *hero = Start(outer, c)->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    // The nested instance is stored as object data on the controller of the resource that plays
    // it, and that is where it is looked up.
    ChoreInst *inner = ChildNamed(c.get(), "other")->GetObjData<ChoreInst>(Symbol(), false);
    ASSERT_NE(inner, nullptr);
    // The instance exists but is empty. Code that walks nested instances must therefore cope with
    // one that has no agents.
    EXPECT_EQ(inner->GetAgentInsts().GetCount(), 0);
    EXPECT_EQ(hero->FindValue(Symbol("arm")), nullptr);
}

// ---- Attachment ------------------------------------------------------------------------------

TEST_F(ChoreAgentInstTest, NothingInAnyCaseDetachesKeepingTheWorldTransform) {
    FileAnimation("a.anm", 2.0f, {});
    Node *side = mpSidekick->mpNode.get();
    Node *hero = mpHero->mpNode.get();
    int n = 0;
    for (const char *target : {"nothing", "NOTHING", "Nothing"}) {
        SCOPED_TRACE(target);
        // The numbers make the two spaces distinguishable: the parent at (2, 0, 0) and the child's
        // local (0, 1, 0) give the world position (2, 1, 0). A detachment that kept the local
        // transform would end at x = 0.
        hero->mLocal.mTrans = Vector3(2, 0, 0);
        // The local transform is written directly, so the cached global one has to be invalidated
        // by hand before anything reads it.
        hero->InvalidateGlobalTransform();
        side->mLocal.mTrans = Vector3(0, 1, 0);
        side->InvalidateGlobalTransform();
        ASSERT_TRUE(side->AttachToParent(hero, false));
        const Vector3 world = side->GetGlobalPosition(); // (2, 1, 0)
        ChoreAgent *role = Role("sidekick", {0});
        // The target name counts only with this switch on. Here the attachment step runs but, with
        // the name "nothing", ends in a detachment.
        role->mAttachment.mbDoAttach = true;
        role->mAttachment.mAttachTo = target;
        const std::string name = "nothing" + std::to_string(n++) + ".chore";
        Chore *chore = FileChore(name.c_str(), 2.0f, {Resource("a.anm")}, {role});
        Ptr<PlaybackController> c;
        Start(chore, c);
        c->Play();
        EXPECT_EQ(side->mpParent, nullptr);
        EXPECT_FLOAT_EQ(side->GetGlobalPosition().x, 2.0f);
        EXPECT_FLOAT_EQ(side->GetGlobalPosition().y, 1.0f);
        // This checks the starting point rather than the result: the child really was at x = 2
        // under its parent, so the checks above compare with a true position.
        EXPECT_EQ(world.x, 2.0f);
        c->Kill();
    }
}

TEST_F(ChoreAgentInstTest, AttachedUnderAJointWithoutPreservingTheLocalTransformIsExactlyTheRoles) {
    FileAnimation("a.anm", 2.0f, {});
    Node *side = mpSidekick->mpNode.get();
    // The agent starts far from the role's offset, so none of the exact values expected below can
    // be left over from before.
    side->mLocal.mTrans = Vector3(5, 5, 5);
    side->InvalidateGlobalTransform();
    SkeletonInstance *skeleton = SkeletonInstance::Find(mpHero);
    ASSERT_NE(skeleton, nullptr);
    Node *arm = skeleton->FindNode(Symbol("arm"))->mNode.get();
    struct Case {
        bool leaveAttached;
    };
    int n = 0;
    for (const Case &k : {Case{false}, Case{true}}) {
        SCOPED_TRACE(k.leaveAttached);
        // Each round starts from an unattached node, so the parent found after Play can only come
        // from this round's role.
        side->Detach(true);
        ChoreAgent *role = Role("sidekick", {0});
        ChoreAgent::Attachment &att = role->mAttachment;
        att.mbDoAttach = true;
        att.mAttachTo = "guard"; // a role of the chore: the world agent that plays it
        att.mAttachToNode = "arm";
        att.mbAttachPreserveWorldPos = false;
        att.mAttachPos = Vector3(0.25f, -0.5f, 1.5f);
        // The rotation already has unit length, 0.36 + 0.64 = 1, so normalising it would not
        // change what it means.
        att.mAttachQuat = Quaternion(0, 0.6f, 0, 0.8f);
        att.mbLeaveAttachedWhenComplete = k.leaveAttached;
        const std::string name = "attach" + std::to_string(n++) + ".chore";
        Chore *chore = FileChore(name.c_str(), 2.0f, {Resource("a.anm")}, {Role("guard", {0}), role});
        Map<String, String> remap;
        // The role name in mAttachTo goes through the remap: "guard" is played by the hero, so the
        // joint is looked up on the hero's skeleton.
        remap[String("guard")] = String("hero");
        Ptr<PlaybackController> c;
        Start(chore, c, 100, &remap);
        c->Play();
        ASSERT_EQ(side->mpParent, arm);
        // These comparisons are exact on purpose: without preserving the world position, the
        // role's numbers are stored as the local transform and not computed through the parent.
        EXPECT_EQ(side->mLocal.mTrans.x, 0.25f);
        EXPECT_EQ(side->mLocal.mTrans.y, -0.5f);
        EXPECT_EQ(side->mLocal.mTrans.z, 1.5f);
        EXPECT_EQ(side->mLocal.mRot.y, 0.6f);
        EXPECT_EQ(side->mLocal.mRot.w, 0.8f);
        // The world position is read while still attached, because the end of playback may change
        // the parent and with it the meaning of the local transform.
        const Vector3 world = side->GetGlobalPosition();
        c->DoPlaybackEnd();
        if (k.leaveAttached) {
            EXPECT_EQ(side->mpParent, arm) << "left attached";
        } else {
            EXPECT_EQ(side->mpParent, nullptr);
            EXPECT_NEAR(side->GetGlobalPosition().x, world.x, 1e-5f) << "detached keeping the world position";
            EXPECT_NEAR(side->GetGlobalPosition().y, world.y, 1e-5f);
            EXPECT_NEAR(side->GetGlobalPosition().z, world.z, 1e-5f);
        }
    }
    // The second round leaves the node under the hero's joint, so it is taken off again before the
    // scene is torn down.
    side->Detach(true);
}

// ---- Nesting -------------------------------------------------------------------------------------

TEST_F(ChoreAgentInstTest, ANestedDefaultRolePlaysOnAnyOuterAgent) {
    FileAnimation("wave.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    // The inner role is not named after the outer agent. As the default role it is taken by
    // whichever agent plays the nested resource, here the hero.
    FileChore("inner.chore", 2.0f, {Resource("wave.anm")}, {Role("Default", {0})});
    ChoreResource *nested = Resource("inner.chore");
    nested->mResName = "inner";
    Chore *outer = FileChore("outer.chore", 2.0f, {nested}, {Role("hero", {0})});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(outer, c);
    ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    PlaybackController *resource = ChildNamed(c.get(), "inner");
    ASSERT_NE(resource, nullptr);
    // The nested chore keeps its own instance, with its own entry for the hero, apart from the
    // outer one. Only the animated values go to the outer agent instance, where they can share
    // mixers with the other resources there.
    ChoreInst *inner = resource->GetObjData<ChoreInst>(Symbol(), false);
    ASSERT_NE(inner, nullptr) << "the nested instance belongs to the resource's controller";
    EXPECT_NE(inner->FindAgentInst(mpHero), nullptr);
    EXPECT_NE(hero->FindValue(Symbol("arm")), nullptr) << "the nested values join the outer agent instance";
}

TEST_F(ChoreAgentInstTest, AChoreThatNamesItselfIsRefusedOnceAndTheRestPlays) {
    FileAnimation("wave.anm", 2.0f, {BoneTrack("arm", Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 2.0f)});
    // Directly: "self" plays "self"; through a cycle: "ping" plays "pong", which plays "ping".
    Chore *self = FileChore("self.chore", 2.0f, {Resource("self.chore"), Resource("wave.anm")}, {Role("hero", {0, 1})});
    // This chore names "ping.chore" before that is filed. The name is needed only when the outer
    // chore is set up, by which time both exist.
    FileChore("pong.chore", 2.0f, {Resource("ping.chore")}, {Role("default", {0})});
    Chore *ping = FileChore("ping.chore", 2.0f, {Resource("pong.chore"), Resource("wave.anm")}, {Role("hero", {0, 1})});
    struct Case {
        Chore *chore;
        const char *line;
    };
    // In the cycle it is the chore met for the second time that is refused: "ping" starts "pong",
    // and the line is about "ping" inside it, not about "pong".
    const Case cases[] = {
        {self, "self.chore: Chore \"self.chore\" is already being set up and cannot play inside itself."},
        {ping, "ping.chore: Chore \"ping.chore\" is already being set up and cannot play inside itself."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        // The log is cleared for each case, so the count of exactly one covers a single set-up. A
        // second line would mean that the recursion went round again before it was stopped.
        mLog.Clear();
        Chore *chore = k.chore;
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        EXPECT_EQ(CountLines(k.line, 0), 1);
        ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
        ASSERT_NE(hero, nullptr);
        EXPECT_NE(hero->FindValue(Symbol("arm")), nullptr) << "the animation beside it plays";
        // One frame is played after the refusal to show that what remains of the instance also
        // runs, not just that it was set up.
        c->Play();
        Frame();
        c->Kill();
    }
}

} // namespace
