// The animation-or-chore value and the phoneme key: descriptions, defaults, equality, and the
// locks an animation-or-chore holds while locked (copies take their own, every holder gives back
// what it took).
#include <gtest/gtest.h>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

namespace {

// Adds nothing to the base fixture: the tests built on it pass a type description with every
// retrieval, so they need no set-up step of their own.
class AnimOrChoreTest : public resource_test::ResourceFixture {};

// Every count is checked against the number read before the first Lock, so the test holds whatever
// count the records start with. The checks then follow one record through the holders: +1 for the
// value, +2 with a copy, +3 with an assigned value, and back down as each lets go.
TEST_F(AnimOrChoreTest, ALockedValueHoldsOneLockPerRecordAndCopiesTakeTheirOwn) {
    AnimOrChore value;
    value.mhAnim = Cache().RetrieveObject("idle.anm", GetMetaClassDescription<Animation>());
    value.mhChore = Cache().RetrieveObject("wave.chore", GetMetaClassDescription<Chore>());
    HandleObjectInfo *anim = value.mhAnim.GetHandleObjectInfo();
    HandleObjectInfo *chore = value.mhChore.GetHandleObjectInfo();
    ASSERT_NE(anim, nullptr);
    ASSERT_NE(chore, nullptr);
    const int32_t animLocks = anim->mLockCount, choreLocks = chore->mLockCount;
    value.Lock();
    value.Lock(); // already locked: nothing more
    EXPECT_EQ(anim->mLockCount, animLocks + 1);
    EXPECT_EQ(chore->mLockCount, choreLocks + 1);
    {
        // Copying a locked value copies the locked state too, and the copy takes its own lock on
        // both records, so each count goes from +1 to +2.
        AnimOrChore copy = value;
        EXPECT_TRUE(copy.IsLocked());
        EXPECT_EQ(anim->mLockCount, animLocks + 2);
        AnimOrChore assigned;
        // The target starts empty and unlocked. Assignment gives it the handles and the locked
        // state, which makes it the third holder.
        assigned = copy;
        EXPECT_EQ(chore->mLockCount, choreLocks + 3);
        assigned = AnimOrChore(); // gives its locks back
        EXPECT_EQ(chore->mLockCount, choreLocks + 2);
        EXPECT_FALSE(assigned.IsLocked());
    }
    // The inner scope has ended: the copy gave its lock back in its destructor, while the assigned
    // value had none left to give. Only the lock of the first value remains.
    EXPECT_EQ(anim->mLockCount, animLocks + 1);
    value.Unlock();
    EXPECT_EQ(anim->mLockCount, animLocks);
    EXPECT_EQ(chore->mLockCount, choreLocks);
    {
        // The source is unlocked by now, so this copy starts without a lock and takes one by its
        // own call. No Unlock follows, which leaves the release to the destructor.
        AnimOrChore dying = value;
        dying.Lock();
    }
    EXPECT_EQ(anim->mLockCount, animLocks);
}

TEST_F(AnimOrChoreTest, ValuesCompareByTheResourcesTheyName) {
    AnimOrChore a, b;
    EXPECT_TRUE(a == b);
    a.mhAnim = Cache().RetrieveObject("idle.anm", GetMetaClassDescription<Animation>());
    EXPECT_FALSE(a == b);
    // The second handle comes from a separate retrieval of the same name, so the two values are
    // equal because they name one resource, not because one was copied from the other.
    b.mhAnim = Cache().RetrieveObject("idle.anm", GetMetaClassDescription<Animation>());
    EXPECT_TRUE(a == b);
    b.Lock();
    EXPECT_TRUE(a == b); // the locked flag is not compared
}

TEST(AnimationValueTypes, DescriptionsNameTheirMembersInStoredOrder) {
    MetaClassDescription *choice = GetMetaClassDescription<AnimOrChore>();
    EXPECT_EQ(choice->mFlags & eMetaClassFlag4, uint32_t(eMetaClassFlag4));
    ASSERT_NE(choice->mpFirstMember, nullptr);
    EXPECT_STREQ(choice->mpFirstMember->mpName, "mhAnim");
    ASSERT_NE(choice->mpFirstMember->mpNextMember, nullptr);
    EXPECT_STREQ(choice->mpFirstMember->mpNextMember->mpName, "mhChore");
    // The null link after the second member proves that there are exactly two. A member added to
    // the type fails here until the expected list is extended.
    EXPECT_EQ(choice->mpFirstMember->mpNextMember->mpNextMember, nullptr);

    MetaClassDescription *key = GetMetaClassDescription<PhonemeKey>();
    EXPECT_EQ(key->GetTypeName(), String("PhonemeKey"));
    // The order of this array is the expected stored order. The loop moves through it and the
    // member list in step, so a swapped, missing or renamed member fails at its own place.
    const char *names[] = {"mPhoneme", "mFadeInTime", "mHoldTime", "mFadeOutTime", "mTargetContribution"};
    MetaMemberDescription *m = key->mpFirstMember;
    for (const char *name : names) {
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->mpName, name);
        m = m->mpNextMember;
    }
    EXPECT_EQ(m, nullptr);
    // The description makes the object, so the defaults checked are those that reflection gives.
    // New returns an untyped pointer, hence the cast, and the same description must delete the
    // object.
    auto *made = static_cast<PhonemeKey *>(key->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(made->mFadeInTime, 0.0f);
    EXPECT_EQ(made->mTargetContribution, 1.0f);
    key->Delete(made);
}

} // namespace

// ---- Naming, lengths and the operations ------------------------------------------------------------

namespace {

class AnimOrChoreNames : public resource_test::ResourceFixture {
protected:
    // The base set-up runs first. Both descriptions are then requested before any test body,
    // because SetByName receives only a string and no description to go with it.
    void SetUp() override {
        ResourceFixture::SetUp();
        GetMetaClassDescription<Chore>();
        GetMetaClassDescription<Animation>();
    }
};

TEST_F(AnimOrChoreNames, SetByNamePicksTheHandleByTheExactExtension) {
    struct Case {
        const char *name;
        bool chore, animation;
    };
    // Each row names the one handle that may be filled. The rows "x.ANM" and "x.Chore" differ from
    // working names by letter case alone and must fill neither handle.
    const Case cases[] = {{"x.chore", true, false}, {"x.anm", false, true}, {"x.wav", false, false},
                          {"x.ANM", false, false},  {"x.Chore", false, false}, {"noextension", false, false}};
    for (const Case &c : cases) {
        AnimOrChore value;
        value.SetByName(String(c.name));
        // Both handles are checked in every row, so a name that lands in the wrong handle fails as
        // surely as one that is not set at all.
        EXPECT_EQ(!value.mhChore.GetObjectName().empty(), c.chore) << c.name;
        EXPECT_EQ(!value.mhAnim.GetObjectName().empty(), c.animation) << c.name;
        if (c.chore) {
            EXPECT_EQ(value.mhChore.GetHandleObjectInfo()->GetType(), GetMetaClassDescription<Chore>());
        }
        if (c.animation) {
            EXPECT_EQ(value.mhAnim.GetHandleObjectInfo()->GetType(), GetMetaClassDescription<Animation>());
        }
    }
    // Text conversion runs the same rule, and back to text gives the name.
    AnimOrChore value;
    String text("wave.anm");
    MetaClassDescription *type = GetMetaClassDescription<AnimOrChore>();
    EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpFromString, &text), eMetaOpSucceed);
    String out;
    EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpToString, &out), eMetaOpSucceed);
    EXPECT_EQ(out, String("wave.anm"));
}

TEST_F(AnimOrChoreNames, TheAnimationsNameComesFirstAndEquivalenceComparesNamesExactly) {
    AnimOrChore both;
    both.mhAnim = Cache().RetrieveObject("idle.anm", GetMetaClassDescription<Animation>());
    both.mhChore = Cache().RetrieveObject("idle.chore", GetMetaClassDescription<Chore>());
    EXPECT_EQ(both.GetName(), String("idle.anm"));

    // Records named apart only by letter case (as two stored values would name one resource).
    Handle<Animation> upper(HandleObjectInfo::Create(String("Walk.anm"), GetMetaClassDescription<Animation>(), nullptr));
    Handle<Animation> lower(HandleObjectInfo::Create(String("walk.anm"), GetMetaClassDescription<Animation>(), nullptr));
    AnimOrChore a, b, c;
    a.SetAnimation(upper);
    b.SetAnimation(lower);
    c.SetAnimation(lower);
    MetaOpEquivalenceData data;
    // The value passed to the operation is one side of the comparison and mpOther is the other.
    // The answer comes back in mbEqual: the operation succeeds even when the names differ.
    data.mpOther = &b;
    EXPECT_EQ(PerformMetaOperation(&a, GetMetaClassDescription<AnimOrChore>(), nullptr, eMetaOpEquivalence, &data),
              eMetaOpSucceed);
    EXPECT_FALSE(data.mbEqual);
    // The same data object is used again with mbEqual still false from the first comparison, so
    // the operation must write the flag and not merely leave it alone.
    data.mpOther = &c;
    PerformMetaOperation(&b, GetMetaClassDescription<AnimOrChore>(), nullptr, eMetaOpEquivalence, &data);
    EXPECT_TRUE(data.mbEqual);
    EXPECT_TRUE(b.NameEquals(c));
}

TEST_F(AnimOrChoreNames, LockTwiceThenClearGivesEveryLockBack) {
    AnimOrChore value;
    value.SetByName(String("hold.chore"));
    HandleObjectInfo *record = value.mhChore.GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    const int32_t locks = record->mLockCount;
    value.Lock();
    value.Lock();
    EXPECT_EQ(record->mLockCount, locks + 1);
    // One Clear balances two Lock calls, because the second call took nothing. It also empties the
    // handle and resets the locked flag.
    value.Clear();
    EXPECT_EQ(record->mLockCount, locks);
    EXPECT_FALSE(value.IsLocked());
    EXPECT_TRUE(value.mhChore.IsNull());
    // A locked value re-pointed keeps its lock on the new record only.
    AnimOrChore moving;
    moving.SetByName(String("first.anm"));
    // The record pointer is kept now because SetChore empties mhAnim, after which the old record
    // can no longer be reached through the value.
    HandleObjectInfo *first = moving.mhAnim.GetHandleObjectInfo();
    moving.Lock();
    moving.SetChore(Handle<Chore>(Cache().RetrieveObject("second.chore", GetMetaClassDescription<Chore>())));
    // These counts are absolute: the old record is back at 0 and the new one stands at 1 without
    // another Lock call, so SetChore itself moved the lock.
    EXPECT_EQ(first->mLockCount, 0);
    EXPECT_EQ(moving.mhChore.GetHandleObjectInfo()->mLockCount, 1);
    EXPECT_TRUE(moving.mhAnim.IsNull());
}

TEST_F(AnimOrChoreNames, LengthsComeFromTheObjectThatIsThere) {
    AnimOrChore empty;
    EXPECT_EQ(empty.GetLength(), 0.0f);
    EXPECT_EQ(empty.GetObject(), nullptr);
    // With both handles empty there is no object to ask, and the description falls back to that of
    // Chore. Callers cannot take a non-null description as proof of an object.
    EXPECT_EQ(empty.GetObjectDescription(), GetMetaClassDescription<Chore>());

    auto *animation = new Animation();
    animation->mLength = 2.5f;
    AnimOrChore anim;
    anim.SetAnimation(Handle<Animation>(Cache().AddCachedObject<Animation>("clip.anm", animation).get()));
    EXPECT_EQ(anim.GetLength(), 2.5f);
    EXPECT_EQ(anim.GetObject(), animation);
    EXPECT_EQ(anim.GetObjectDescription(), GetMetaClassDescription<Animation>());

    auto *chore = new Chore();
    chore->mLength = 4.0f;
    AnimOrChore choice;
    choice.SetChore(Handle<Chore>(Cache().AddCachedObject<Chore>("scene.chore", chore).get()));
    EXPECT_EQ(choice.GetLength(), 4.0f);
    EXPECT_EQ(choice.GetObject(), chore);
    EXPECT_TRUE(choice.IsValid());
}

TEST_F(AnimOrChoreNames, ConversionFromAHandleEmptiesTheOtherHandle) {
    MetaClassDescription *type = GetMetaClassDescription<AnimOrChore>();
    Handle<Animation> clip(Cache().RetrieveObject("clip.anm", GetMetaClassDescription<Animation>()));
    Handle<Chore> dance(Cache().RetrieveObject("dance.chore", GetMetaClassDescription<Chore>()));
    AnimOrChore value;
    // The value starts with a chore, so the conversion from an animation handle has something to
    // empty.
    value.SetByName(String("old.chore"));
    MetaOpConvertFromData data;
    // The source is passed as a bare address, and the description beside it is what tells its
    // type. The two fields must be changed together for each conversion.
    data.mpFrom = &clip;
    data.mpFromDescription = GetMetaClassDescription<Handle<Animation>>();
    EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpConvertFrom, &data), eMetaOpSucceed);
    EXPECT_EQ(value.mhAnim.GetObjectName(), String("clip.anm"));
    EXPECT_TRUE(value.mhChore.IsNull());
    data.mpFrom = &dance;
    data.mpFromDescription = GetMetaClassDescription<Handle<Chore>>();
    EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpConvertFrom, &data), eMetaOpSucceed);
    EXPECT_EQ(value.mhChore.GetObjectName(), String("dance.chore"));
    EXPECT_TRUE(value.mhAnim.IsNull());
    int number = 3;
    data.mpFrom = &number;
    // An int is neither of the two handle types, so the conversion reports failure.
    data.mpFromDescription = GetMetaClassDescription<int>();
    EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpConvertFrom, &data), eMetaOpFail);
}

TEST_F(AnimOrChoreNames, AFailedDependantLoadIsReportedWithTheName) {
    AnimOrChore value;
    value.mhAnim = Cache().RetrieveObject("walk", GetMetaClassDescription<Animation>());
    ASSERT_EQ(value.mhAnim.GetObjectName(), String("walk"));
    // Clearing the console first makes the count below cover only what the load operation prints.
    mConsole.Clear();
    EXPECT_EQ(PerformMetaOperation(&value, GetMetaClassDescription<AnimOrChore>(), nullptr,
                                   eMetaOpLoadDependantResources, nullptr),
              eMetaOpFail);
    EXPECT_EQ(CountLines("\"walk\": Failed to load all dependant resources.", nullptr, 0), 1);
    // A value with no handle set has nothing to load, and that counts as success.
    AnimOrChore empty;
    EXPECT_EQ(PerformMetaOperation(&empty, GetMetaClassDescription<AnimOrChore>(), nullptr,
                                   eMetaOpLoadDependantResources, nullptr),
              eMetaOpSucceed);
}

} // namespace
