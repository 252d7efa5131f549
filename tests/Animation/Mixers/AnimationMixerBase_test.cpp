// The mixer base: its records, the order of the two lists, refresh, dirty marks up the parent
// chain, removal, owned values, nesting, and hostile input (weights that are not numbers,
// priorities at the int limits, many records, deep nesting, loops, an exhausted record pool).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "GameApp/GameEngine.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"
#include "tests/Core/DrainedPool.h"

using namespace mixer_test;

namespace {

// Tests mask one bit at a time, because mFlags also carries other bits. kBlending sits both on an
// additive value and on a mixer that holds a counting blending record, which is how the state
// travels up to parents.
constexpr uint32_t kDirty = AnimationValueInterfaceBase::kFlagMixerDirty;
constexpr uint32_t kBlending = AnimationValueInterfaceBase::kFlagAdditive;
constexpr uint32_t kOwned = AnimationValueInterfaceBase::kFlagMixerOwned;

// Counts its deletions.
class CountedValue final : public AnimatedValueInterface<float> {
public:
    // The counter belongs to the test and has to outlive the value, since the destructor writes
    // through the pointer.
    explicit CountedValue(int *deleted) : mpDeleted(deleted) {}
    ~CountedValue() override { ++*mpDeleted; }
    void ComputeValue(void *p, float, float) override { WriteComputedValue(*static_cast<ComputedValue<float> *>(p), 1.0f, false); }
    int *mpDeleted;
};

// In the calls below Add takes the mixer, the value, the controller's live contribution, the
// priority, the additive mix and last the value's own contribution. It hands back the new
// controller, and a test that keeps that Ptr holds one count on it besides the record's.
class MixerBase : public MixerFixture {};

TEST_F(MixerBase, NewMixerIsEmpty) {
    AnimationMixer<float> *m = NewMixer<float>();
    EXPECT_EQ(m->GetActiveValues().GetCount(), 0);
    EXPECT_EQ(m->GetInactiveValues().GetCount(), 0);
    // 9999999 stands for "nothing blends", so any lower result means a counting blending record
    // was found.
    EXPECT_EQ(m->GetMinBlendPriority(), 9999999);
    EXPECT_EQ(m->mFlags, 0u);
    EXPECT_EQ(m->GetParentMixer(), nullptr);
    EXPECT_EQ(m->GetMixer(), m);
    // With no values the key range is inverted, the minimum above the maximum.
    EXPECT_EQ(m->GetMinKeyTime(), 10000.0f);
    EXPECT_EQ(m->GetMaxKeyTime(), 0.0f);
    EXPECT_FALSE(m->IsConstant());
    EXPECT_FALSE(m->IsEmpty());
}

TEST_F(MixerBase, PrioritiesFiveTenFiveOrderAsTenThenSecondFiveThenFirstFive) {
    AnimationMixer<float> *m = NewMixer<float>();
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f), Plain(3.0f)};
    Add(m, v[0], 1.0f, 5);
    Add(m, v[1], 1.0f, 10);
    Add(m, v[2], 1.0f, 5);
    // The numbers are indices into v. The second 5 goes in front of the first one: [0], then [1,
    // 0], then [1, 2, 0].
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(m->mFlags & kDirty, 0u) << "adding a counting record keeps the lists valid";
    // Each record is on its controller's list too, and counts it.
    for (AnimationMixerValueInfo *r = m->GetActiveValues().GetHead(); r != nullptr;
         r = AnimationMixerBase::ValueList::Next(r)) {
        EXPECT_TRUE(r->mpController->mMixerListeners.Contains(r));
        // The Ptr from Add was dropped at once, so the record alone keeps the controller alive.
        EXPECT_EQ(r->mpController->GetRefCount(), 1); // the record's count
    }
}

TEST_F(MixerBase, InactiveControllerGoesToTheTailAndActivationDirtiesTheChainUp) {
    AnimationMixer<float> *top = NewMixer<float>();
    AnimationMixer<float> *mid = NewMixer<float>();
    AnimationMixer<float> *low = NewMixer<float>();
    Add(top, mid, 1.0f, 0);
    Add(mid, low, 1.0f, 0);
    // Both upper mixers start clean, so a dirty bit seen later can only come from what happens to
    // low.
    top->Refresh();
    mid->Refresh();
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f)};
    Add(low, v[0], 1.0f, 3);
    Ptr<PlaybackController> idle = Ctl(1.0f, 7);
    // An inactive controller has no live contribution, so the record's weight is below the
    // threshold when it is added.
    idle->SetActive(false, true);
    low->AddValue(idle.get(), Ptr<AnimationValueInterfaceBase>(v[1]), 1.0f, AnimationValueAddRange());
    EXPECT_EQ(InactiveOrder(*low, v), (std::vector<int>{1}));
    EXPECT_EQ(ActiveOrder(*low, v), (std::vector<int>{0}));
    // Neither add marks any mixer: both records are plain, so nothing a parent has to know has
    // changed.
    for (AnimationMixerBase *m : {static_cast<AnimationMixerBase *>(top), static_cast<AnimationMixerBase *>(mid),
                                  static_cast<AnimationMixerBase *>(low)})
        EXPECT_EQ(m->mFlags & kDirty, 0u);

    // Activation lifts the weight over the threshold while the record is still on the inactive
    // list. That makes low stale, and the mark climbs through mid to top so that a read from the
    // top finds it.
    idle->SetActive(true, true);
    for (AnimationMixerBase *m : {static_cast<AnimationMixerBase *>(top), static_cast<AnimationMixerBase *>(mid),
                                  static_cast<AnimationMixerBase *>(low)})
        EXPECT_NE(m->mFlags & kDirty, 0u);
    // Reading the top refreshes the dirty mixers below it on the way.
    Read(top);
    // Once it counts, the record with priority 7 sorts ahead of the one with 3.
    EXPECT_EQ(ActiveOrder(*low, v), (std::vector<int>{1, 0}));
    EXPECT_EQ(low->mFlags & kDirty, 0u);
    EXPECT_EQ(mid->mFlags & kDirty, 0u);
}

TEST_F(MixerBase, RefreshPutsARecordBeforeItsEqualsAndAPriorityChangeMovesIt) {
    AnimationMixer<float> *m = NewMixer<float>();
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f), Plain(3.0f), Plain(4.0f)};
    Ptr<PlaybackController> c0 = Add(m, v[0], 1.0f, 10);
    Ptr<PlaybackController> c1 = Add(m, v[1], 1.0f, 10);
    Ptr<PlaybackController> c2 = Add(m, v[2], 1.0f, 5);
    Ptr<PlaybackController> c3 = Add(m, v[3], 1.0f, 10);
    // Each 10 was put before the 10s already there, so equals stand in reverse order of adding:
    // [0], [1, 0], [1, 0, 2], [3, 1, 0, 2].
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{3, 1, 0, 2}));

    // 5 -> 20 heads the list after the refresh; until then the record waits inactive.
    c2->SetPriority(20);
    EXPECT_NE(m->mFlags & kDirty, 0u);
    EXPECT_EQ(InactiveOrder(*m, v), (std::vector<int>{2}));
    m->Refresh();
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{2, 3, 1, 0}));

    // A record re-inserted with priority 10 goes ahead of the 10s already there.
    c0->SetPriority(11);
    c0->SetPriority(10);
    m->Refresh();
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{2, 0, 3, 1}));

    // A priority change of a record that does not count moves nothing.
    c1->SetActive(false, true);
    // This clears the mark left by the deactivation, so the check below sees the effect of the
    // priority change alone.
    m->Refresh();
    c1->SetPriority(99);
    EXPECT_EQ(m->mFlags & kDirty, 0u);
    EXPECT_EQ(InactiveOrder(*m, v), (std::vector<int>{1}));
}

TEST_F(MixerBase, RefreshOrdersTheNewInactiveListDroppedFirstThenTheStayers) {
    AnimationMixer<float> *m = NewMixer<float>();
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f), Plain(3.0f), Plain(4.0f)};
    Ptr<PlaybackController> c0 = Add(m, v[0], 0.0f, 1);
    Ptr<PlaybackController> c1 = Add(m, v[1], 1.0f, 3);
    Ptr<PlaybackController> c2 = Add(m, v[2], 1.0f, 2);
    Ptr<PlaybackController> c3 = Add(m, v[3], 0.0f, 1);
    EXPECT_EQ(InactiveOrder(*m, v), (std::vector<int>{0, 3}));
    // The lower priority is silenced first on purpose. The dropped records still come out as 1, 2,
    // which is their order in the active list (3 before 2) and not the order of these calls.
    c2->SetContribution(0.0f);
    c1->SetContribution(0.0f);
    m->Refresh();
    EXPECT_EQ(InactiveOrder(*m, v), (std::vector<int>{1, 2, 0, 3}));
    EXPECT_EQ(m->GetActiveValues().GetCount(), 0);
}

TEST_F(MixerBase, AdditiveMixChangeDirtiesOnlyACountingRecordAndParentsSeeABlendingValue) {
    AnimationMixer<float> *parent = NewMixer<float>();
    AnimationMixer<float> *m = NewMixer<float>();
    Add(parent, m, 1.0f, 0);
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f)};
    // Only this record has weight; the other has a live contribution of 0 and so stays on the
    // inactive list.
    Ptr<PlaybackController> counting = Add(m, v[0], 1.0f, 8);
    Ptr<PlaybackController> silent = Add(m, v[1], 0.0f, 4);
    parent->Refresh();

    silent->SetAdditiveMix(0.5f);
    EXPECT_EQ(m->mFlags & kDirty, 0u) << "a record that does not count changes nothing";
    counting->SetAdditiveMix(0.5f);
    EXPECT_NE(m->mFlags & kDirty, 0u);
    EXPECT_NE(parent->mFlags & kDirty, 0u);
    // Another change that keeps it blending is no change.
    m->Refresh();
    parent->Refresh();
    // 0.5 and 0.25 are both below 1, so the record blends before and after and the lists and the
    // blend priority still hold.
    counting->SetAdditiveMix(0.25f);
    EXPECT_EQ(m->mFlags & kDirty, 0u);

    EXPECT_NE(m->mFlags & kBlending, 0u);
    // The silent record blends too by now and has the lower priority 4, but it has no weight, so
    // the minimum is 8.
    EXPECT_EQ(m->GetMinBlendPriority(), 8);
    // The parent, refreshed after it was marked, holds a blending value: its own 0x10000.
    EXPECT_NE(parent->mFlags & kBlending, 0u);
    // The parent reports the priority of its own record that holds m, which is 0, not the 8 found
    // inside m.
    EXPECT_EQ(parent->GetMinBlendPriority(), 0);

    // A mix that is not a number is not below 1: not blending.
    counting->SetAdditiveMix(std::numeric_limits<float>::quiet_NaN());
    m->Refresh();
    EXPECT_EQ(m->mFlags & kBlending, 0u);
}

TEST_F(MixerBase, AddingACountingAdditiveValueLowersTheBlendPriorityAtOnce) {
    AnimationMixer<float> *parent = NewMixer<float>();
    AnimationMixer<float> *m = NewMixer<float>();
    Add(parent, m, 1.0f, 0);
    Add(m, Plain(1.0f), 1.0f, 30, 0.5f);
    // No refresh has run here: the add itself lowered the minimum from 9999999 to 30.
    EXPECT_EQ(m->GetMinBlendPriority(), 30);
    EXPECT_NE(parent->mFlags & kDirty, 0u) << "the mixer became blending: its parent must look again";
    // Here the value carries the additive flag itself while the mix keeps its default, the second
    // way for a record to blend. The minimum becomes the lower of 30 and 12.
    Add(m, Plain(2.0f, true), 1.0f, 12);
    EXPECT_EQ(m->GetMinBlendPriority(), 12);
    EXPECT_EQ(m->mFlags & kDirty, 0u);
    // A blending record that does not count changes nothing.
    Add(m, Plain(3.0f, true), 0.0f, 2);
    EXPECT_EQ(m->GetMinBlendPriority(), 12);
}

TEST_F(MixerBase, RemovingTheOnlyBlendingRecordRestoresTheNoBlendPriority) {
    AnimationMixer<float> *m = NewMixer<float>();
    Ptr<PlaybackController> plain = Add(m, Plain(1.0f), 1.0f, 3);
    Ptr<PlaybackController> additive = Add(m, Plain(2.0f, true), 1.0f, 9);
    ASSERT_NE(m->mFlags & kBlending, 0u);
    // Taking out a blending record may leave both the flag and the minimum too strong, and only a
    // walk over the remaining records can tell. So the removal marks the mixer and the refresh
    // works them out again.
    m->RemoveValues(additive.get());
    EXPECT_NE(m->mFlags & kDirty, 0u);
    EXPECT_EQ(additive->GetRefCount(), 1) << "the record gave its count back";
    EXPECT_TRUE(additive->mMixerListeners.IsEmpty());
    m->Refresh();
    EXPECT_EQ(m->mFlags & kBlending, 0u);
    EXPECT_EQ(m->GetMinBlendPriority(), 9999999);

    // Removing a plain active record needs no refresh; a controller without records does nothing.
    m->RemoveValues(plain.get());
    EXPECT_EQ(m->mFlags & kDirty, 0u);
    Ptr<PlaybackController> stranger = Ctl(1.0f);
    m->RemoveValues(stranger.get());
    m->RemoveValues(nullptr);
    EXPECT_EQ(m->GetActiveValues().GetCount(), 0);
}

TEST_F(MixerBase, RemoveValuesTakesEveryRecordOfTheControllerFromBothLists) {
    AnimationMixer<float> *m = NewMixer<float>();
    Ptr<PlaybackController> c = Ctl(1.0f, 4);
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f), Plain(3.0f)};
    m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(v[0]), 1.0f, AnimationValueAddRange());
    // Same controller, but a value contribution of 0, so this record lands on the inactive list
    // and the removal has to search both.
    m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(v[1]), 0.0f, AnimationValueAddRange());
    // This record has a controller of its own at the same priority 4; it must survive, which shows
    // that the removal goes by controller and not by priority.
    Add(m, v[2], 1.0f, 4);
    EXPECT_EQ(c->mMixerListeners.GetCount(), 2);
    m->RemoveValues(c.get());
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{2}));
    EXPECT_EQ(m->GetInactiveValues().GetCount(), 0);
    EXPECT_EQ(c->mMixerListeners.GetCount(), 0);
    EXPECT_EQ(c->GetRefCount(), 1);
}

TEST_F(MixerBase, WeightOfExactlyTheThresholdCountsAndNotANumberNever) {
    AnimationMixer<float> *m = NewMixer<float>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float live, contribution;
        bool counts;
    };
    // Weight is live contribution times value contribution, and a record counts when it is at
    // least 0.00001. Written as "weight >= threshold" the test is false for a NaN; written as "not
    // below" it would let a NaN in.
    const Case cases[] = {
        {1.0f, 0.00001f, true},   {0.00001f, 1.0f, true}, {1.0f, 0.0000099f, false},
        {1.0f, nan, false},       {0.0f, 1.0f, false},    {1.0f, -1.0f, false},
        {1.0f, std::numeric_limits<float>::infinity(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.live << " x " << c.contribution);
        AnimationMixer<float> *one = NewMixer<float>();
        Add(one, Plain(1.0f), c.live, 0, 1.0f, c.contribution);
        EXPECT_EQ(one->GetActiveValues().GetCount(), c.counts ? 1 : 0);
        EXPECT_EQ(one->GetInactiveValues().GetCount(), c.counts ? 0 : 1);
    }
    // A contribution change that crosses the threshold dirties; one that does not, does not.
    Ptr<PlaybackController> c = Add(m, Plain(1.0f), 1.0f, 0, 1.0f, 0.5f);
    // The value contribution of 0.5 stays a factor: the weight goes from 0.5 to 0.25 and still
    // counts.
    c->SetContribution(0.5f);
    EXPECT_EQ(m->mFlags & kDirty, 0u);
    // Doubling a float is exact, so 0.00002 times 0.5 gives the very float used as the threshold.
    c->SetContribution(0.00002f); // 0.00001 exactly: still counts
    EXPECT_EQ(m->mFlags & kDirty, 0u);
    // 0.00001 times 0.5 is 0.000005, below the threshold, so the record has to change lists.
    c->SetContribution(0.00001f);
    EXPECT_NE(m->mFlags & kDirty, 0u);
}

TEST_F(MixerBase, OwnedValueDiesWithItsRecordAndAChildMixerLivesOnWithoutParent) {
    int deleted = 0;
    AnimationMixer<float> *m = NewMixer<float>();
    auto *owned = new CountedValue(&deleted);
    // The flag hands the value over to the record that holds it. The child mixer below is added
    // without the flag, so losing its record only clears its parent.
    owned->mFlags |= kOwned;
    AnimationMixer<float> *child = NewMixer<float>();
    Ptr<PlaybackController> c = Ctl(1.0f);
    m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(owned), 1.0f, AnimationValueAddRange());
    m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(child), 1.0f, AnimationValueAddRange());
    EXPECT_EQ(child->GetParentMixer(), m);
    m->RemoveValues(c.get());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(child->GetParentMixer(), nullptr);
    // Reading the child here also relies on it still being alive after its record went.
    EXPECT_EQ(child->GetActiveValues().GetCount(), 0);

    // The destructor releases what is left, owned values included.
    {
        // Made with CreateMixer because the test deletes this mixer itself.
        auto *scoped = AnimationMixer<float>::CreateMixer(0);
        auto *second = new CountedValue(&deleted);
        second->mFlags |= kOwned;
        // A live contribution of 0 puts the record on the inactive list, so the destructor has to
        // empty that list as well as the active one.
        Ptr<PlaybackController> d = Ctl(0.0f);
        scoped->AddValue(d.get(), Ptr<AnimationValueInterfaceBase>(second), 1.0f, AnimationValueAddRange());
        delete scoped;
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(d->GetRefCount(), 1);
        EXPECT_TRUE(d->mMixerListeners.IsEmpty());
    }
}

TEST_F(MixerBase, AChildMixerDestroyedFirstLeavesNoRecordInItsParent) {
    AnimationMixer<float> *parent = NewMixer<float>();
    auto *child = AnimationMixer<float>::CreateMixer(0);
    // The additive value makes the child blend, and through it the child's record in the parent.
    Add(child, Plain(1.0f, true), 1.0f, 0);
    Ptr<PlaybackController> c = Add(parent, child, 1.0f, 3);
    Add(parent, Plain(2.0f), 1.0f, 1);
    parent->Refresh();
    ASSERT_NE(parent->mFlags & kBlending, 0u);
    // A mixer that dies while it is a value has to take its record out of the parent; otherwise
    // the parent would keep a pointer to freed memory and the controller would keep the record's
    // count.
    delete child;
    EXPECT_EQ(parent->GetActiveValues().GetCount(), 1);
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_NE(parent->mFlags & kDirty, 0u) << "its blending record went";
    // The read refreshes the marked parent first and then finds only the plain 2.0.
    EXPECT_EQ(Read(parent).mValue, 2.0f);
}

TEST_F(MixerBase, RefreshRecursesOnlyIntoMixers) {
    AnimationMixer<float> *m = NewMixer<float>();
    // A plain value read from a file may carry 0x8000: it is not a mixer and is left alone.
    SingleValue<float> *marked = Plain(6.0f);
    marked->mFlags |= kDirty;
    Add(m, marked, 1.0f, 0);
    // Without this mark the mixer would be clean and the read would have no reason to refresh.
    m->MarkDirty();
    EXPECT_EQ(Read(m).mValue, 6.0f);
    // The bit is still set, so the refresh did not take the value for a mixer on the strength of
    // the flag alone.
    EXPECT_NE(marked->mFlags & kDirty, 0u);
}

TEST_F(MixerBase, AMixerIsRefusedAsAValueOfItselfOrOfAMixerBelowIt) {
    AnimationMixer<float> *a = NewMixer<float>();
    AnimationMixer<float> *b = NewMixer<float>();
    AnimationMixer<float> *c = NewMixer<float>();
    Add(a, b, 1.0f, 0);
    Add(b, c, 1.0f, 0);
    Ptr<PlaybackController> self = Add(a, a, 1.0f, 0);
    // a holds b and b holds c, so adding a to c would close a ring. The check therefore has to
    // look along the whole chain and not just at the two mixers involved.
    Ptr<PlaybackController> loop = Add(c, a, 1.0f, 0);
    EXPECT_EQ(a->GetActiveValues().GetCount(), 1);
    EXPECT_EQ(c->GetActiveValues().GetCount(), 0);
    // A refused add leaves no record behind, so the only count is the Ptr held here.
    EXPECT_EQ(self->GetRefCount(), 1);
    EXPECT_EQ(loop->GetRefCount(), 1);
    EXPECT_EQ(a->GetParentMixer(), nullptr);
    // Marking climbs from parent to parent, and in a ring that climb would have no end.
    c->MarkDirty(); // ends
    Read(a);
    EXPECT_FALSE(a->IsDirty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "0:AnimationMixer: a mixer cannot be added to itself or to a mixer below it",
                           "0:AnimationMixer: a mixer cannot be added to itself or to a mixer below it"}));
}

TEST_F(MixerBase, CopyStartsWithEmptyListsAndKeepsNameAndFlags) {
    AnimationMixer<float> *parent = NewMixer<float>();
    AnimationMixer<float> *m = NewMixer<float>();
    m->mName = Symbol("Joint");
    m->mFlags |= 0x40000 | 0x2000;
    Add(parent, m, 1.0f, 0);
    Add(m, Plain(1.0f, true), 1.0f, 4);
    // Together with the additive value above, this gives the source the dirty and the blending
    // bit. The copy must have neither, as both describe lists it does not take over.
    m->MarkDirty();
    MetaClassDescription *d = GetMetaClassDescription<AnimationMixer<float>>();
    // The copy is built in raw, aligned storage, so it needs an explicit Destroy, which ends the
    // object without freeing memory.
    alignas(AnimationMixer<float>) unsigned char storage[sizeof(AnimationMixer<float>)];
    d->CopyConstruct(storage, m);
    auto *copy = reinterpret_cast<AnimationMixer<float> *>(storage);
    EXPECT_EQ(copy->mName, Symbol("Joint"));
    EXPECT_EQ(copy->mFlags, 0x40000u | 0x2000u);
    EXPECT_EQ(copy->GetActiveValues().GetCount(), 0);
    EXPECT_EQ(copy->GetInactiveValues().GetCount(), 0);
    EXPECT_EQ(copy->GetParentMixer(), nullptr);
    EXPECT_EQ(copy->GetMinBlendPriority(), 9999999);
    EXPECT_EQ(m->GetActiveValues().GetCount(), 1) << "the source keeps its records";
    d->Destroy(copy);
    // The copy had no parent, so destroying it must not take the source's record out of the
    // parent.
    EXPECT_EQ(parent->GetActiveValues().GetCount(), 1);
}

TEST_F(MixerBase, PrioritiesAtTheIntLimitsOrderAndBlend) {
    AnimationMixer<float> *m = NewMixer<float>();
    // The distance between these two does not fit an int32_t, so ordering by subtracting
    // priorities would overflow.
    const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    std::vector<AnimationValueInterfaceBase *> v = {Plain(1.0f), Plain(2.0f), Plain(3.0f, true)};
    Add(m, v[0], 1.0f, lo);
    Add(m, v[1], 0.5f, hi);
    Add(m, v[2], 1.0f, lo);
    // The two records at the minimum are equals, so the later one, 2, stands before 0.
    EXPECT_EQ(ActiveOrder(*m, v), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(m->GetMinBlendPriority(), lo);
    const ComputedValue<float> out = Read(m);
    // Priority max at 0.5 over priority min: halfway; the additive at the bottom applies by R = 1.
    EXPECT_EQ(out.mValue, 1.5f);
    EXPECT_EQ(out.mAdditiveValue, 3.0f);
}

TEST_F(MixerBase, TenThousandRecordsInOneMixer) {
    AnimationMixer<float> *m = NewMixer<float>();
    Ptr<PlaybackController> c = Ctl(1.0f, 0);
    // One value and one controller serve all the records, so the same pair may be added again and
    // again, and each add makes a record of its own.
    SingleValue<float> *one = Plain(2.0f);
    for (int i = 0; i < 10000; ++i)
        m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(one), 1.0f, AnimationValueAddRange());
    EXPECT_EQ(m->GetActiveValues().GetCount(), 10000);
    const ComputedValue<float> out = Read(m);
    // The records share one priority at full weight. The contribution still comes out as 1 and not
    // 10000, and the value is their average; the tolerance below allows for rounding over so many
    // terms.
    EXPECT_EQ(out.mContribution, 1.0f);
    EXPECT_NEAR(out.mValue, 2.0f, 1e-3f);
    m->RemoveValues(c.get());
    // Every record gave back its count: 10001 before the removal, 1 after it.
    EXPECT_EQ(c->GetRefCount(), 1);
}

TEST_F(MixerBase, SixtyFourNestedMixers) {
    std::vector<AnimationMixer<float> *> chain;
    for (int i = 0; i < 64; ++i)
        chain.push_back(NewMixer<float>());
    for (int i = 0; i + 1 < 64; ++i)
        Add(chain[i], chain[i + 1], 1.0f, i);
    // The only real value sits in the deepest mixer and starts without weight, so the first read
    // yields a contribution of 0 through all the levels and leaves the chain clean.
    Ptr<PlaybackController> leaf = Add(chain[63], Plain(5.0f), 0.0f, 0);
    EXPECT_EQ(Read(chain[0]).mContribution, 0.0f);
    // One change at the bottom has to mark all 64 mixers, because a refresh from the top goes down
    // only through dirty ones.
    leaf->SetContribution(1.0f);
    for (AnimationMixer<float> *m : chain)
        EXPECT_TRUE(m->IsDirty());
    const int32_t mark = GameEngine::ScratchGetSmallUsed();
    const ComputedValue<float> out = Read(chain[0]);
    EXPECT_EQ(out.mValue, 5.0f);
    EXPECT_EQ(out.mContribution, 1.0f);
    // Each level of the nested read has to give back the scratch memory it took.
    EXPECT_EQ(GameEngine::ScratchGetSmallUsed(), mark);
    for (AnimationMixer<float> *m : chain)
        EXPECT_FALSE(m->IsDirty());
}

TEST_F(MixerBase, AnExhaustedRecordPoolAddsNothingAndFreesAValueTheMixerWouldOwn) {
    AnimationMixer<float> *m = NewMixer<float>();
    int deleted = 0;
    auto *owned = new CountedValue(&deleted);
    owned->mFlags |= kOwned;
    SingleValue<float> *kept = Plain(1.0f);
    Ptr<PlaybackController> c = Ctl(1.0f);
    {
        // The pool stays exhausted until this scope ends, so both adds fail to get a record.
        const DrainedPool drained(AnimationMixerValueInfo::Pool());
        m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(owned), 1.0f, AnimationValueAddRange());
        m->AddValue(c.get(), Ptr<AnimationValueInterfaceBase>(kept), 1.0f, AnimationValueAddRange());
    }
    // The flag had already handed the value to the mixer, so a failed add has to delete it or
    // nobody would. The value without the flag is left to its owner.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(m->GetActiveValues().GetCount(), 0);
    EXPECT_EQ(c->GetRefCount(), 1);
    EXPECT_TRUE(c->mMixerListeners.IsEmpty());
}

TEST_F(MixerBase, RecordsAndMixersComeFromTheirPools) {
    MemoryPool *mixers = AnimationMixerBase::GetPool();
    ASSERT_NE(mixers, nullptr);
    // All mixer types share one pool, so its blocks have to be large enough for the Transform
    // mixer too.
    EXPECT_GE(size_t(mixers->GetBlockSize()), sizeof(AnimationMixer<Transform>));
    EXPECT_EQ(mixers, MemoryPool::FindPoolForSize(sizeof(AnimationMixer<bool>)));
    AnimationMixer<Transform> *t = NewMixer<Transform>();
    AnimationMixer<String> *s = NewMixer<String>();
    EXPECT_TRUE(mixers->Owns(t));
    EXPECT_TRUE(mixers->Owns(s));
    EXPECT_STREQ(AnimationMixerValueInfo::Pool().GetName(), "AnimationMixerValueInfo");
    EXPECT_EQ(AnimationMixerValueInfo::Pool().GetGrowthBlocks(), 2048);
    // Usage is compared with this starting figure, as the pool may already hold other records.
    const size_t before = AnimationMixerValueInfo::Pool().GetBytesInUse();
    Ptr<PlaybackController> c = Add(t, Plain(Transform()), 1.0f, 0);
    EXPECT_EQ(AnimationMixerValueInfo::Pool().GetBytesInUse(), before + size_t(AnimationMixerValueInfo::Pool().GetBlockSize()));
    t->RemoveValues(c.get());
    EXPECT_EQ(AnimationMixerValueInfo::Pool().GetBytesInUse(), before);
}

} // namespace

namespace {

// A record reads its controller's live contribution, priority and additive mix from its own
// copies: after any sequence of changes (direct, through a parent's contribution, through
// activation) they equal what the controller holds, for records added before and after.
TEST_F(MixerBase, ARecordFollowsItsControllerThroughEveryKindOfChange) {
    // The fixed seed repeats the same sequence in every run, so a step number in a failure can be
    // reproduced.
    std::mt19937 random(88);
    AnimationMixer<float> *m = NewMixer<float>();
    Ptr<PlaybackController> parent = Ctl(1.0f);
    Ptr<PlaybackController> child = Ctl(0.5f, 3, 0.75f);
    // From here the parent's contribution scales the child's, so a change to the parent has to
    // reach the child's records as well.
    child->SetParent(parent.get());
    m->AddValue(child.get(), Ptr<AnimationValueInterfaceBase>(Plain(1.0f)), 1.0f, AnimationValueAddRange());
    // A failed ASSERT leaves only this lambda; the loop outside goes on to the next step.
    auto check = [&](int step) {
        for (const AnimationMixerBase::ValueList *list : {&m->GetActiveValues(), &m->GetInactiveValues()})
            for (const AnimationMixerValueInfo *r = list->GetHead(); r != nullptr;
                 r = AnimationMixerBase::ValueList::Next(const_cast<AnimationMixerValueInfo *>(r))) {
                const PlaybackController &c = *r->mpController;
                ASSERT_EQ(r->GetPriority(), c.GetPriority()) << step;
                // Either source is enough to blend: the flag on the value or a mix below 1 on the
                // controller.
                ASSERT_EQ(r->IsBlending(), (r->mpValue->mFlags & kBlending) != 0 || c.mAdditiveMix < 1.0f) << step;
                const float weight = c.GetLiveContribution() * r->mValueContribution;
                // A NaN does not equal itself, so two NaN weights have to be matched separately.
                ASSERT_TRUE(r->GetWeight() == weight || (std::isnan(weight) && std::isnan(r->GetWeight()))) << step;
                ASSERT_EQ(r->Counts(), weight >= 0.00001f) << step;
            }
    };
    // 0.000001 is a weight above zero that still lies under the threshold.
    const float contributions[] = {0.0f, 0.25f, 1.0f, 0.000001f, std::numeric_limits<float>::quiet_NaN()};
    for (int step = 0; step < 400; ++step) {
        PlaybackController *target = random() % 2 == 0 ? parent.get() : child.get();
        switch (random() % 5) {
        case 0:
            target->SetContribution(contributions[random() % 5]);
            break;
        case 1:
            // The cast comes before the subtraction because the random number is unsigned: 0 - 3
            // would wrap round instead of giving -3. The range is -3 to 3.
            target->SetPriority(static_cast<int32_t>(random() % 7) - 3);
            break;
        case 2:
            target->SetAdditiveMix(random() % 2 == 0 ? 1.0f : 0.5f);
            break;
        case 3:
            target->SetActive(random() % 3 != 0, random() % 2 == 0);
            break;
        default:
            // Reached in about one step in forty, so some ten records join during the run, on the
            // parent as well as on the child.
            if (random() % 8 == 0)
                m->AddValue(target, Ptr<AnimationValueInterfaceBase>(Plain(2.0f)), 0.5f, AnimationValueAddRange());
            break;
        }
        // Checked before any refresh: the records' copies must follow the controller at once, even
        // while the lists are out of date. Refreshing in only one step out of four lets several
        // changes pile up on a dirty mixer.
        check(step);
        if (random() % 4 == 0)
            m->Refresh();
    }
}

// A value is computed at its own controller's time, read through the record from the
// controllers' state array; the states move when the array closes the gaps that destroyed
// controllers leave, and every record must follow its controller's state there.
TEST_F(MixerBase, ValuesAreComputedAtTheirControllersTimesAfterTheStatesMove) {
    // These controllers are made first and destroyed later, so that the four under test have to
    // move when the gaps close.
    std::vector<Ptr<PlaybackController>> earlier;
    for (int i = 0; i < 40; ++i)
        earlier.push_back(Make(1.0f));
    AnimationMixer<float> *single = NewMixer<float>();
    FixedValue<float> *alone = Own<FixedValue<float>>(1.0f);
    Ptr<PlaybackController> aloneClock = Add(single, alone, 1.0f, 0);
    // Three levels below full weight, so that the walk calls every value.
    AnimationMixer<float> *several = NewMixer<float>();
    FixedValue<float> *values[3];
    Ptr<PlaybackController> clocks[3];
    for (int i = 0; i < 3; ++i) {
        // At 0.5 each the levels cover 0.5, 0.75 and then 0.875, so the walk does not reach full
        // weight before the last value.
        values[i] = Own<FixedValue<float>>(float(i), 0.5f);
        // Priorities 10, 5 and 0 give each value a level of its own and make clocks[0] the head of
        // the list.
        clocks[i] = Add(several, values[i], 1.0f, 10 - 5 * i);
    }

    // The earlier controllers go: 40 of 44 states are gaps, and the array closes them.
    earlier.clear();
    PlaybackController::UpdateAllNoTime();
    ASSERT_EQ(PlaybackController::GetCount(), 4);

    // These are sums of powers of two, exact in a float, so the times can be compared with
    // EXPECT_EQ.
    const float times[] = {0.125f, 0.25f, 0.5f, 0.75f};
    // The times are set after the move, so a record still pointing at its old state would not pass
    // them on.
    aloneClock->SetTime(times[0]);
    for (int i = 0; i < 3; ++i)
        clocks[i]->SetTime(times[i + 1]);
    Read(single);
    Read(several);
    EXPECT_EQ(alone->mCalls, 1);
    EXPECT_EQ(alone->mLastTime, times[0]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(values[i]->mCalls, 1) << i;
        EXPECT_EQ(values[i]->mLastTime, times[i + 1]) << i;
    }
    for (const AnimationMixerValueInfo *r = several->GetActiveValues().GetHead(); r != nullptr;
         r = AnimationMixerBase::ValueList::Next(const_cast<AnimationMixerValueInfo *>(r)))
        EXPECT_EQ(r->GetControllerState()->mCurrentTime, r->mpController->GetCurrentTime());

    // Off its controller's list a record points at no state.
    AnimationMixerValueInfo *first = several->GetActiveValues().GetHead();
    // The link to the state follows membership in the controller's list: leaving clears it, and
    // joining again sets it to the state's current place.
    clocks[0]->RemoveMixerListener(first);
    EXPECT_EQ(first->GetControllerState(), nullptr);
    clocks[0]->AddMixerListener(first);
    // The head belongs to clocks[0], whose time is times[1], as times[0] went to aloneClock.
    EXPECT_EQ(first->GetControllerState()->mCurrentTime, times[1]);
}

} // namespace
