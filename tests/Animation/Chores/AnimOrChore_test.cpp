// The animation-or-chore value and the phoneme key: descriptions, defaults, equality, and the
// locks an animation-or-chore holds while locked (copies take their own, every holder gives back
// what it took).
#include <gtest/gtest.h>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/PhonemeKey.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

namespace {

class AnimOrChoreTest : public resource_test::ResourceFixture {};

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
        AnimOrChore copy = value;
        EXPECT_TRUE(copy.IsLocked());
        EXPECT_EQ(anim->mLockCount, animLocks + 2);
        AnimOrChore assigned;
        assigned = copy;
        EXPECT_EQ(chore->mLockCount, choreLocks + 3);
        assigned = AnimOrChore(); // gives its locks back
        EXPECT_EQ(chore->mLockCount, choreLocks + 2);
        EXPECT_FALSE(assigned.IsLocked());
    }
    EXPECT_EQ(anim->mLockCount, animLocks + 1);
    value.Unlock();
    EXPECT_EQ(anim->mLockCount, animLocks);
    EXPECT_EQ(chore->mLockCount, choreLocks);
    {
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
    EXPECT_EQ(choice->mpFirstMember->mpNextMember->mpNextMember, nullptr);

    MetaClassDescription *key = GetMetaClassDescription<PhonemeKey>();
    EXPECT_EQ(key->GetTypeName(), String("PhonemeKey"));
    const char *names[] = {"mPhoneme", "mFadeInTime", "mHoldTime", "mFadeOutTime", "mTargetContribution"};
    MetaMemberDescription *m = key->mpFirstMember;
    for (const char *name : names) {
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->mpName, name);
        m = m->mpNextMember;
    }
    EXPECT_EQ(m, nullptr);
    auto *made = static_cast<PhonemeKey *>(key->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(made->mFadeInTime, 0.0f);
    EXPECT_EQ(made->mTargetContribution, 1.0f);
    key->Delete(made);
}

} // namespace
