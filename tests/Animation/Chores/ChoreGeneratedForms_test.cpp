// The generator's chore bodies (written from the format's tables) against our writer and reader:
// a chore of two resources (one with an embedded animation, blocks 0 to 1.5 and 1.5 to 3, the
// second selected) and two agents with attachment, binding and a dependency list of two names,
// compared byte for byte with our writer; the same body read back through the object cache with
// its dependencies loaded first; the form whose control animations carry "time" and
// "contribution" curves; the older form naming embedded types by text; the body cut at every
// byte; a chore embedding both inverse-kinematics kinds with their settings; and a chore
// embedding a look-at and eyes.
#include <gtest/gtest.h>

#include "Animation/Chores/Chore.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Procedural/ProceduralEyes.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "tests/Animation/Chores/ChoreTestSupport.h"

using chore_test::ChoreFixture;
using chore_test::GeneratedBody;

namespace {

// Checks the chore format in both directions against bodies made by the generator. One helper
// builds the "two" chore in memory, the write test turns it into bytes for comparison, and the
// load tests feed generated bytes through LoadChore and hand the result to one shared list of
// expectations. The builder, that list and the generator's own case describe the same chore, so a
// value changed in one has to change in the others. Tests that read a body with dependencies put
// those files in place first.
class ChoreGeneratedForms : public ChoreFixture {
protected:
    // An animation object in a record of its own, as an embedded object is held.
    HandleBase EmbeddedAnimation(const char *name, float length) {
        // The record created below gets this raw pointer, and the tests reach the animation
        // through the returned handle without deleting it themselves.
        auto *animation = new Animation();
        animation->mName = Symbol(name);
        animation->mLength = length;
        HandleObjectInfo *record = HandleObjectInfo::Create(String(name), GetMetaClassDescription<Animation>(), animation);
        // The object is already in memory, so the record is marked loaded by hand. The flags are
        // or-ed in to keep whatever Create has set.
        record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
        return HandleBase(record);
    }

    // The chore the generator's "two" case describes, built in memory.
    Chore *MakeTwoResourceChore() {
        // The caller owns the returned chore and deletes it. Resources and agents are handed over
        // by AddResource and AddAgent and are not deleted separately.
        auto *chore = new Chore();
        chore->mName = "two.chore";
        chore->mFlags.mFlags = 0x6;
        chore->mLength = 3.0f;
        chore->mChoreSceneFile = "yard.scene";
        chore->mRenderDelay = 2;
        chore->mSynchronizedToLocalization = Symbol("line_17");
        // The order of these two names matters: the read test expects dep_a.tres to be loaded
        // before dep_b.tres.
        DCArray<String> names;
        names.Add(String("dep_a.tres"));
        names.Add(String("dep_b.tres"));
        chore->mDependencies.SetResourceNames(names);
        chore->mEditorProps.SetKeyValue<float>(Symbol("Zoom"), 2.0f);

        auto *wave = new ChoreResource();
        wave->mResName = "wave.anm";
        wave->mResLength = 1.5f;
        wave->mPriority = 5;
        wave->mFlags.mFlags = 0x1;
        wave->mResourceGroup = "body";
        // The floats are start 0, end 1.5 and scale 1. Both booleans are off here and both are on
        // in the second resource, so each state passes through the writer.
        wave->mBlocks.Add(ChoreResource::Block{0.0f, 1.5f, false, 1.0f, false});
        wave->mbEmbedded = true;
        // The length given here matches mResLength, and the read test looks for the same 1.5 in
        // the embedded object.
        wave->mhObject = EmbeddedAnimation("wave.anm", 1.5f);
        wave->mResourceProperties.SetKeyValue<float>(Symbol("Look Weight"), 0.5f);
        wave->mResourceGroupInclude.Insert(String("body"), 1.0f);
        wave->mResourceGroupInclude.Insert(String("arms"), 0.25f);
        wave->mAAStatus = 2;
        chore->AddResource(wave);

        // This resource gets no handle and stays unembedded, so on reading its animation has to be
        // found from the resource's name.
        auto *walk = new ChoreResource();
        walk->mResName = "walk.anm";
        walk->mResLength = 3.0f;
        walk->mPriority = 2;
        walk->mResourceGroup = "voice";
        walk->mBlocks.Add(ChoreResource::Block{1.5f, 3.0f, true, 2.0f, true}); // selected: never stored
        walk->mbNoPose = true;
        walk->mbViewGraphs = true;
        walk->mbViewProperties = true;
        chore->AddResource(walk);

        auto *hero = new ChoreAgent();
        hero->mAgentName = "Hero";
        hero->mFlags.mFlags = 0x2;
        // Indices count resources in the order they were added to the chore: 0 is wave.anm and 1
        // is walk.anm. Reordering the AddResource calls would silently change what both agents
        // play.
        hero->AddResourceIndex(0);
        hero->AddResourceIndex(1);
        hero->mAttachment.mbDoAttach = true;
        hero->mAttachment.mAttachTo = "cart";
        hero->mAttachment.mAttachToNode = "seat";
        hero->mAttachment.mAttachPos = Vector3(1.0f, 2.0f, 3.0f);
        // A quarter turn about y: sine and cosine of 45 degrees are both 0.70710677, and their
        // squares add up to 1, so the quaternion is of unit length.
        hero->mAttachment.mAttachQuat = Quaternion(0.0f, 0.70710677f, 0.0f, 0.70710677f);
        // The default is true, as the untouched attachment of the second agent shows, so a reader
        // that dropped this field would be noticed.
        hero->mAttachment.mbAttachPreserveWorldPos = false;
        hero->mAttachment.mbLeaveAttachedWhenComplete = true;
        hero->mAABinding.mActorName = Symbol("hero_actor");
        hero->mAABinding.mAgentName = Symbol("hero_agent");
        chore->AddAgent(hero);

        // The attachment of this agent is left alone on purpose, which puts the default values
        // through the writer and the reader too.
        auto *guard = new ChoreAgent();
        guard->mAgentName = "guard";
        guard->AddResourceIndex(1);
        guard->mAABinding.mActorName = Symbol("guard_actor");
        guard->mAABinding.mAgentName = Symbol("guard_agent");
        chore->AddAgent(guard);
        return chore;
    }

    // A component in a record of its own under the type the generator names for its handle.
    template <class C> static HandleBase EmbeddedComponent(const char *name, C *component, MetaClassDescription *type) {
        // The pointer is converted to InverseKinematicsBase before the record stores it, because
        // the read test casts the record's object pointer to that same base. Storing the derived
        // address instead would be wrong wherever the base does not sit at the start of the
        // object.
        HandleObjectInfo *record =
            HandleObjectInfo::Create(String(name), type, static_cast<InverseKinematicsBase *>(component));
        record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
        return HandleBase(record);
    }

    // A failed ASSERT returns from this helper alone. The calling test is marked as failed but
    // carries on.
    void WriteDependencies() {
        ASSERT_TRUE(WriteResource("dep_a.tres", 1, "a"));
        ASSERT_TRUE(WriteResource("dep_b.tres", 2, "b"));
    }

    // What every read of the "two" case holds, whatever form it came from.
    void ExpectTwoResourceChore(Chore &chore) {
        EXPECT_EQ(chore.mFlags.mFlags, 0x6u);
        // Exact comparison is sound for the floats in this list: 3, 1.5, 0.5, 0.25 and 2 have
        // exact binary forms, and the quaternion part is compared with the literal it was written
        // from.
        EXPECT_EQ(chore.mLength, 3.0f);
        EXPECT_EQ(chore.mChoreSceneFile, String("yard.scene"));
        EXPECT_EQ(chore.mRenderDelay, 2);
        EXPECT_EQ(chore.mSynchronizedToLocalization, Symbol("line_17"));
        float zoom = 0.0f;
        EXPECT_TRUE(chore.mEditorProps.GetKeyValue<float>(Symbol("Zoom"), zoom, 0));
        EXPECT_EQ(zoom, 2.0f);
        ASSERT_NE(chore.mDependencies.GetResourceNames(), nullptr);
        ASSERT_EQ(chore.mDependencies.GetResourceNames()->GetSize(), 2);
        EXPECT_EQ((*chore.mDependencies.GetResourceNames())[1], String("dep_b.tres"));

        // The stored count and the number of resources actually held are checked separately, since
        // the lookups by index below rely on the second.
        ASSERT_EQ(chore.mNumResources, 2);
        ASSERT_EQ(chore.GetNumResources(), 2);
        ChoreResource &wave = *chore.GetResource(0);
        ChoreResource &walk = *chore.GetResource(1);
        for (ChoreResource *r : {&wave, &walk}) {
            EXPECT_EQ(r->GetChore(), &chore);
            // The older form leaves version 0 here, so its test sets both versions to 1 before
            // calling this.
            EXPECT_EQ(r->mVersion, 1);
            ASSERT_EQ(r->mBlocks.GetSize(), 1);
            // For walk.anm this was true in the chore built in memory, so a false here shows that
            // the selection did not travel through the file.
            EXPECT_FALSE(r->mBlocks[0].mbSelected);
        }
        EXPECT_EQ(wave.mResName, String("wave.anm"));
        EXPECT_EQ(wave.mResLength, 1.5f);
        EXPECT_EQ(wave.mPriority, 5);
        EXPECT_EQ(wave.mFlags.mFlags, 0x1u);
        EXPECT_EQ(wave.mResourceGroup, String("body"));
        EXPECT_EQ(wave.mBlocks[0].mStartTime, 0.0f);
        EXPECT_EQ(wave.mBlocks[0].mEndTime, 1.5f);
        EXPECT_TRUE(wave.mbEmbedded);
        EXPECT_EQ(wave.mAAStatus, 2);
        float weight = 0.0f;
        EXPECT_TRUE(wave.mResourceProperties.GetKeyValue<float>(Symbol("Look Weight"), weight, 0));
        EXPECT_EQ(weight, 0.5f);
        ASSERT_EQ(wave.mResourceGroupInclude.GetSize(), 2);
        ASSERT_NE(wave.mResourceGroupInclude.GetValue(String("arms")), nullptr);
        EXPECT_EQ(*wave.mResourceGroupInclude.GetValue(String("arms")), 0.25f);

        EXPECT_EQ(walk.mResName, String("walk.anm"));
        EXPECT_EQ(walk.mBlocks[0].mStartTime, 1.5f);
        EXPECT_EQ(walk.mBlocks[0].mEndTime, 3.0f);
        EXPECT_TRUE(walk.mBlocks[0].mbLoopingBlock);
        EXPECT_EQ(walk.mBlocks[0].mScale, 2.0f);
        EXPECT_TRUE(walk.mbNoPose);
        EXPECT_TRUE(walk.mbViewGraphs);
        EXPECT_TRUE(walk.mbViewProperties);
        EXPECT_FALSE(walk.mbEmbedded);
        // An empty stored handle name with an animation file's name: the record of that name,
        // typed Animation by the extension.
        HandleObjectInfo *walkRecord = walk.mhObject.GetHandleObjectInfo();
        ASSERT_NE(walkRecord, nullptr);
        EXPECT_EQ(walkRecord->GetName(), String("walk.anm"));
        EXPECT_EQ(walkRecord->GetType(), GetMetaClassDescription<Animation>());

        // The embedded animation: a record of its own, loaded, never unloaded by sweeps, and not
        // filed under its name.
        HandleObjectInfo *waveRecord = wave.mhObject.GetHandleObjectInfo();
        ASSERT_NE(waveRecord, nullptr);
        EXPECT_TRUE(waveRecord->IsLoaded());
        EXPECT_TRUE(waveRecord->IsNonPurgeable());
        EXPECT_FALSE(waveRecord->IsCached());
        EXPECT_FALSE(Cache().FindCachedObject("wave.anm"));
        // The type is asserted before the cast below because the record's object pointer carries
        // no type of its own.
        ASSERT_EQ(waveRecord->GetType(), GetMetaClassDescription<Animation>());
        auto *embedded = static_cast<Animation *>(waveRecord->GetObjectPointer());
        ASSERT_NE(embedded, nullptr);
        EXPECT_EQ(embedded->mLength, 1.5f);

        ASSERT_EQ(chore.mNumAgents, 2);
        ChoreAgent &hero = *chore.GetChoreAgent(0);
        ChoreAgent &guard = *chore.GetChoreAgent(1);
        EXPECT_EQ(hero.GetChore(), &chore);
        EXPECT_EQ(guard.GetChore(), &chore);
        EXPECT_EQ(hero.mAgentName, String("Hero"));
        EXPECT_EQ(hero.mFlags.mFlags, 0x2u);
        ASSERT_EQ(hero.GetNumResources(), 2);
        EXPECT_EQ(hero.GetResourceIndex(1), 1);
        EXPECT_TRUE(hero.mAttachment.mbDoAttach);
        EXPECT_EQ(hero.mAttachment.mAttachTo, String("cart"));
        EXPECT_EQ(hero.mAttachment.mAttachToNode, String("seat"));
        EXPECT_EQ(hero.mAttachment.mAttachPos.z, 3.0f);
        EXPECT_EQ(hero.mAttachment.mAttachQuat.y, 0.70710677f);
        EXPECT_FALSE(hero.mAttachment.mbAttachPreserveWorldPos);
        EXPECT_TRUE(hero.mAttachment.mbLeaveAttachedWhenComplete);
        EXPECT_EQ(hero.mAABinding.mActorName, Symbol("hero_actor"));
        EXPECT_EQ(guard.mAABinding.mAgentName, Symbol("guard_agent"));
        EXPECT_EQ(guard.mAgentName, String("guard"));
        ASSERT_EQ(guard.GetNumResources(), 1);
        // Defaults of an attachment that was never set.
        EXPECT_TRUE(guard.mAttachment.mbAttachPreserveWorldPos);
        EXPECT_EQ(guard.mAttachment.mAttachQuat.w, 1.0f);
    }
};

TEST_F(ChoreGeneratedForms, AChoreOfTwoResourcesAndTwoAgentsIsStoredAsTheGeneratorWritesIt) {
    WriteDependencies();
    Chore *chore = MakeTwoResourceChore();
    // An empty body would mean the generator's case was not found, so that is ruled out before any
    // comparison.
    const std::string expected = GeneratedBody("two");
    ASSERT_FALSE(expected.empty());
    // Both sides are std::string, so the comparison covers the length and any zero bytes inside
    // the body.
    EXPECT_EQ(WriteBody(*chore), expected);
    // Writing stored version 1 in every resource.
    EXPECT_EQ(chore->GetResource(1)->mVersion, 1);
    delete chore;
}

TEST_F(ChoreGeneratedForms, TheGeneratorsWriterFormReadsBackWithItsDependenciesLoadedFirst) {
    WriteDependencies();
    // The line positions below must come from this load, so earlier console output is dropped.
    mConsole.Clear();
    Handle<Chore> handle = LoadChore("two.chore", GeneratedBody("two"));
    ASSERT_NE(handle.GetObject(), nullptr);
    ExpectTwoResourceChore(*handle);
    // Both dependencies loaded, in list order, while the chore was read: before its own line.
    const int a = LineIndex("Loaded: dep_a.tres"), b = LineIndex("Loaded: dep_b.tres");
    const int own = LineIndex("Loaded: two.chore");
    // A line that was not found gives a negative index, which would pass the "less than" checks
    // below. Asserting a and b first closes that gap, and b < own then proves that the chore's own
    // line exists as well.
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, own);
    EXPECT_TRUE(Cache().FindCachedObject("dep_a.tres"));
}

TEST_F(ChoreGeneratedForms, TheOlderFormWithTypeNamesReadsToTheSameChore) {
    WriteDependencies();
    Handle<Chore> handle = LoadChore("two_v0.chore", GeneratedBody("two_v0"));
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle->GetResource(0)->mVersion, 0);
    // The version read from the old form has been checked above for the first resource. Raising
    // both to 1 lets the shared expectations, which ask for version 1, check everything else.
    handle->GetResource(0)->mVersion = 1;
    handle->GetResource(1)->mVersion = 1;
    ExpectTwoResourceChore(*handle);
}

TEST_F(ChoreGeneratedForms, TheFullFormReadsWithTheControlCurves) {
    WriteDependencies();
    Handle<Chore> handle = LoadChore("two_full.chore", GeneratedBody("two_full"));
    ASSERT_NE(handle.GetObject(), nullptr);
    for (int i = 0; i < 2; ++i) {
        ChoreResource &resource = *handle->GetResource(i);
        AnimationValueInterfaceBase *time = resource.FindControlValue(Symbol("time"));
        AnimationValueInterfaceBase *contribution = resource.FindControlValue(Symbol("contribution"));
        ASSERT_NE(time, nullptr);
        ASSERT_NE(contribution, nullptr);
        // Both curves end at 1.5 on both resources, even on the second one, whose block runs on to
        // 3.
        EXPECT_EQ(time->GetMaxKeyTime(), 1.5f);
        EXPECT_EQ(contribution->GetMaxKeyTime(), 1.5f);
    }
    // The length rule sees the last block's end (3.0) and the curves (1.5).
    handle->SetLength(0.0f);
    EXPECT_EQ(handle->mLength, 3.0f);
}

TEST_F(ChoreGeneratedForms, AFileCutAtEveryByteFailsCleanly) {
    ASSERT_TRUE(WriteResource("dep_a.tres", 1, "a"));
    ASSERT_TRUE(WriteResource("dep_b.tres", 2, "b"));
    const std::string body = GeneratedBody("two");
    ASSERT_FALSE(body.empty());
    // The cuts run from an empty file (n = 0) to one byte short of the whole body. The full length
    // is left out because that body must load.
    for (size_t n = 0; n < body.size(); ++n) {
        // Each cut gets its own name, so the result of an earlier failed load cannot answer for
        // this one.
        const std::string name = "cut" + std::to_string(n) + ".chore";
        mConsole.Clear();
        Handle<Chore> handle = LoadChore(name, body.substr(0, n));
        EXPECT_EQ(handle.GetObject(), nullptr) << n;
        // With the console cleared in each round, exactly one failure line is expected per cut,
        // and the streamed n tells at which length a check went wrong.
        EXPECT_EQ(CountLines("Failed to load: " + name, "Cache"), 1) << n;
        Cache().FlushHandle(handle);
    }
    // The handles of the loop are gone by now, so the records left by the failed loads can be
    // released in one go.
    HandleObjectInfo::FreeUnusedRecords();
    // The uncut body must still load afterwards, which shows that the cuts caused the failures and
    // that the cache works after all of them.
    Handle<Chore> whole = LoadChore("whole.chore", body);
    EXPECT_NE(whole.GetObject(), nullptr);
}

TEST_F(ChoreGeneratedForms, EmbeddedLookAtAndEyesReadWithTheLookAtsValueLinked) {
    Handle<Chore> handle = LoadChore("procedural.chore", GeneratedBody("procedural"));
    ASSERT_NE(handle.GetObject(), nullptr);
    ASSERT_EQ(handle->GetNumResources(), 2);
    // The object is viewed as an Animation first, and the dynamic cast then gives null if the
    // embedded object is of another kind.
    auto *look = dynamic_cast<Procedural_LookAt *>(static_cast<Animation *>(handle->GetResource(0)->mhObject.GetObject()));
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->mName, Symbol("gaze"));
    ASSERT_EQ(look->mValues.GetSize(), 1);
    ASSERT_NE(look->GetValue(), nullptr);
    // The value has to point back at the very object that was just read, so this link is checked
    // against the live address.
    EXPECT_EQ(look->GetValue()->mpOwner, look);
    EXPECT_EQ(look->GetValue()->mName, Symbol("head:procedural look"));
    EXPECT_EQ(look->GetValue()->mFlags, 0x3000000u);
    // What the file does not hold keeps the constructor's values.
    EXPECT_TRUE(look->mbUsePrivateNode);
    EXPECT_EQ(look->mLength, 1.0f);
    auto *eyes = dynamic_cast<ProceduralEyes *>(static_cast<Animation *>(handle->GetResource(1)->mhObject.GetObject()));
    ASSERT_NE(eyes, nullptr);
    EXPECT_EQ(eyes->mValues.GetSize(), 3);
    EXPECT_EQ(eyes->mLength, 1.0f);
}

} // namespace

namespace {

TEST_F(ChoreGeneratedForms, ChoresEmbeddingBothInverseKinematicsKindsAreStoredAsTheGeneratorWritesThem) {
    // Two resources cover two ways of typing a handle. The first record is typed as the base class
    // while holding an InverseKinematics, the second is typed as the exact class of its object.
    auto *chore = new Chore();
    chore->mName = "ik.chore";
    chore->mLength = 1.0f;
    auto *reach = new ChoreResource();
    reach->mResName = "reach";
    reach->mResLength = 1.0f;
    reach->mPriority = 5;
    reach->mbEmbedded = true;
    auto *follow = new InverseKinematics();
    // This test writes no reach.anm. The target is given by name, and the name is what gets
    // compared after reading.
    follow->mhTargetAnimation.SetByName(String("reach.anm"));
    reach->mhObject = EmbeddedComponent("reach", follow, GetMetaClassDescription<InverseKinematicsBase>());
    reach->mResourceProperties.SetKeyValue<Symbol>(Symbol("Target Node"), Symbol("hand"));
    // The settings sit in the resource's properties, not in the component. The chain lengths
    // differ, 2 here and 3 on the other resource, so mixing up the two sets would show.
    reach->mResourceProperties.SetKeyValue<int>(Symbol("Chain Length"), 2);
    reach->mResourceProperties.SetKeyValue<bool>(Symbol("Match Rotation"), true);
    chore->AddResource(reach);
    auto *hold = new ChoreResource();
    hold->mResName = "hold";
    hold->mResLength = 1.0f;
    hold->mPriority = 6;
    hold->mbEmbedded = true;
    hold->mhObject =
        EmbeddedComponent("hold", new InverseKinematicsAttach(), GetMetaClassDescription<InverseKinematicsAttach>());
    hold->mResourceProperties.SetKeyValue<Symbol>(Symbol("Target Node"), Symbol("hand"));
    hold->mResourceProperties.SetKeyValue<int>(Symbol("Chain Length"), 3);
    hold->mResourceProperties.SetKeyValue<Symbol>(Symbol("Attach Agent"), Symbol("lamp"));
    hold->mResourceProperties.SetKeyValue<Symbol>(Symbol("Attach Node"), Symbol("handle"));
    chore->AddResource(hold);
    auto *hero = new ChoreAgent();
    hero->mAgentName = "hero";
    hero->AddResourceIndex(0);
    hero->AddResourceIndex(1);
    chore->AddAgent(hero);
    const std::string expected = GeneratedBody("ik");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(WriteBody(*chore), expected);
    // The built chore goes away before the read, so everything checked below comes from the bytes
    // alone.
    delete chore;

    // Read back: each resource holds its component in a record of its own, of the named types.
    Handle<Chore> handle = LoadChore("ik.chore", expected);
    ASSERT_NE(handle.GetObject(), nullptr);
    ASSERT_EQ(handle->GetNumResources(), 2);
    HandleObjectInfo *first = handle->GetResource(0)->mhObject.GetHandleObjectInfo();
    ASSERT_NE(first, nullptr);
    // The record keeps the type named by the handle, while the object itself reports its concrete
    // class. Both are checked, and the second check has to pass before the downcast that follows.
    EXPECT_EQ(first->GetType(), GetMetaClassDescription<InverseKinematicsBase>());
    auto *base = static_cast<InverseKinematicsBase *>(first->GetObjectPointer());
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->GetObjectMetaClassDescription(), GetMetaClassDescription<InverseKinematics>());
    EXPECT_EQ(static_cast<InverseKinematics *>(base)->mhTargetAnimation.GetObjectName(), String("reach.anm"));
    HandleObjectInfo *second = handle->GetResource(1)->mhObject.GetHandleObjectInfo();
    ASSERT_NE(second, nullptr);
    // The cast goes to the base although the record is typed as the attach kind, matching the
    // pointer that EmbeddedComponent stores when building.
    auto *attach = static_cast<InverseKinematicsBase *>(second->GetObjectPointer());
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->GetObjectMetaClassDescription(), GetMetaClassDescription<InverseKinematicsAttach>());
    int length = 0;
    EXPECT_TRUE(handle->GetResource(1)->mResourceProperties.GetKeyValue<int>(Symbol("Chain Length"), length, 0));
    EXPECT_EQ(length, 3);
    Symbol agent;
    EXPECT_TRUE(handle->GetResource(1)->mResourceProperties.GetKeyValue<Symbol>(Symbol("Attach Agent"), agent, 0));
    EXPECT_EQ(agent, Symbol("lamp"));
}

} // namespace
