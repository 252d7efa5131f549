// The type descriptions of the look-at and the eyes: member lists in stored order, constraint
// defaults (also for elements a container adds from nothing), the look-at value that stores
// nothing, copies through the descriptions, the operations, and the locked animation handle's
// conversions. A look-at inside a chore round-trips through the chore's own writer and reader.
#include "tests/Animation/Procedural/ProceduralTestSupport.h"

#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Resource/ObjCache/Handle.h"

namespace {

using namespace procedural_test;
using C = Procedural_LookAt::Constraint;

// Follows the linked list from mpFirstMember, so the names come out in the order the description
// holds them. Comparing the whole vector makes a missing, extra or swapped member fail alike. The
// description itself must not be null, while an empty list simply gives an empty vector.
std::vector<std::string> MemberNames(MetaClassDescription *desc) {
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names.emplace_back(m->mpName);
    return names;
}

// The defaults are whole numbers that a float holds exactly, so plain equality is enough. EXPECT
// rather than ASSERT lets one run report each field that differs.
void ExpectDefaults(const C &c) {
    EXPECT_EQ(c.mMaxLeftRight, 30.0f);
    EXPECT_EQ(c.mMinLeftRight, -30.0f);
    EXPECT_EQ(c.mMaxUp, 35.0f);
    EXPECT_EQ(c.mMinUp, -20.0f);
    EXPECT_EQ(c.mLeftRightFixedOffsset, 0.0f);
    EXPECT_EQ(c.mUpDownFixedOffsset, 0.0f);
}

class ProceduralDescriptions : public ProceduralFixture {};

TEST_F(ProceduralDescriptions, MemberListsAreInStoredOrder) {
    EXPECT_EQ(MemberNames(GetMetaClassDescription<C>()),
              (std::vector<std::string>{"mMaxLeftRight", "mMinLeftRight", "mMaxUp", "mMinUp", "mLeftRightFixedOffsset",
                                        "mUpDownFixedOffsset"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Procedural_LookAt>()),
              (std::vector<std::string>{"Baseclass_Animation", "mHostNode", "mTargetAgent", "mTargetNode",
                                        "mTargetOffset", "mbUsePrivateNode"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<ProceduralEyes>()), (std::vector<std::string>{"Baseclass_Animation"}));
    EXPECT_EQ(MemberNames(GetMetaClassDescription<Procedural_LookAt_Value>()),
              (std::vector<std::string>{"Baseclass_AnimatedValueInterface<Transform>"}));
    // The list checked above starts with the base class entry, so the first member is the one that
    // must carry this flag. Masking leaves its other flags open.
    EXPECT_NE(GetMetaClassDescription<Procedural_LookAt>()->mpFirstMember->mFlags & 0x10u, 0u);
    // Found by the names a file's class table carries.
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("Procedural_LookAt").GetCRC()),
              GetMetaClassDescription<Procedural_LookAt>());
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("ProceduralEyes").GetCRC()),
              GetMetaClassDescription<ProceduralEyes>());
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("Procedural_LookAt_Value").GetCRC()),
              GetMetaClassDescription<Procedural_LookAt_Value>());
    // The embedded chore test at the end of the file relies on this relation: it caches a look-at
    // as an Animation.
    EXPECT_TRUE(GetMetaClassDescription<Procedural_LookAt>()->IsDerivedFrom(GetMetaClassDescription<Animation>()));
}

TEST_F(ProceduralDescriptions, ConstraintsStartAtTheirDefaultsAlsoWhenAContainerAddsOne) {
    MetaClassDescription *desc = GetMetaClassDescription<C>();
    // New hands back an untyped pointer, so the object has to be released through the same
    // description's Delete, which knows the type to destroy.
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    ExpectDefaults(*static_cast<C *>(made));
    desc->Delete(made);

    DCArray<C> array;
    // The interface and the typed array are two views of one container: elements are added without
    // naming their type here and read back as constraints below.
    ContainerInterface &ci = array;
    // No element is passed in, so whatever lands in the array has to come from the constraint's
    // own defaults. The Resize that follows adds two more by a second path, 1 + 2 = 3, and the
    // loop checks all three.
    ASSERT_TRUE(ci.AddElement(0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(ci.Resize(3));
    ASSERT_EQ(array.GetSize(), 3);
    for (int i = 0; i < 3; ++i)
        ExpectDefaults(array[i]);
    EXPECT_EQ(ci.GetElementClassDescription(), desc);
}

TEST_F(ProceduralDescriptions, TheLookAtValueStartsAsABoneValueAndStoresNothing) {
    Procedural_LookAt_Value value;
    EXPECT_EQ(value.mFlags, 0x3000000u);
    EXPECT_EQ(value.mpOwner, nullptr);
    EXPECT_EQ(value.GetKind(), 3);
    EXPECT_EQ(value.GetValueClassDescription(), GetMetaClassDescription<Transform>());
    // Written straight after the value. It comes back intact only if reading the value consumes
    // exactly as many bytes as writing it produced; a difference of even one byte would shift
    // these four.
    const int32_t sentinel = 0x1A2B3C4D;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\value.bin"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&value, GetMetaClassDescription<Procedural_LookAt_Value>(), nullptr, &stream),
                  eMetaOpSucceed);
        stream.WriteBytes(&sentinel, 4);
        // The stream must be closed before the same path is opened for reading below.
        ASSERT_TRUE(stream.Close());
    }
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\value.bin"), MetaStream::eMetaStream_Read));
    Procedural_LookAt_Value read;
    ASSERT_EQ(PerformMetaSerialize(&read, GetMetaClassDescription<Procedural_LookAt_Value>(), nullptr, &stream),
              eMetaOpSucceed);
    int32_t after = 0;
    stream.ReadBytes(&after, 4);
    EXPECT_EQ(after, sentinel);

    // A copy through the description keeps the name, flags and owner.
    Procedural_LookAt owner;
    value.mName = Symbol("head");
    value.mpOwner = &owner;
    // CopyConstruct builds into raw memory, so the buffer needs the type's size and alignment.
    // Leaving the scope runs no destructor for it, which is why Destroy is called by hand at the
    // end.
    alignas(Procedural_LookAt_Value) unsigned char storage[sizeof(Procedural_LookAt_Value)];
    GetMetaClassDescription<Procedural_LookAt_Value>()->CopyConstruct(storage, &value);
    auto *copy = reinterpret_cast<Procedural_LookAt_Value *>(storage);
    EXPECT_EQ(copy->mName, Symbol("head"));
    EXPECT_EQ(copy->mFlags, 0x3000000u);
    // Copying a lone value keeps pointing at the source's owner. Copying a whole look-at is
    // different: the next test expects the new value to point at the copy.
    EXPECT_EQ(copy->mpOwner, &owner);
    GetMetaClassDescription<Procedural_LookAt_Value>()->Destroy(storage);
}

TEST_F(ProceduralDescriptions, NewLookAtsAndCopiesThroughTheDescription) {
    MetaClassDescription *desc = GetMetaClassDescription<Procedural_LookAt>();
    auto *made = static_cast<Procedural_LookAt *>(desc->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->mLength, 1.0f);
    EXPECT_TRUE(made->mbUsePrivateNode);
    EXPECT_EQ(made->mForcedConstraintIndex, -1);
    EXPECT_EQ(made->mLookAtConstraints.GetSize(), 0);
    ASSERT_NE(made->GetValue(), nullptr);
    // The value holds a plain pointer back to its look-at, so this link has to be right from
    // construction on and again after each copy.
    EXPECT_EQ(made->GetValue()->mpOwner, made);
    made->SetHostNode(String("head"));
    made->SetTargetAgent(String("visitor"));
    made->SetTargetOffset(Vector3(1, 2, 3));
    // Six different numbers make a mixed-up field visible. The last argument, 6, is the one
    // checked on the copy, as mUpDownFixedOffsset.
    made->mLookAtConstraints.Add(MakeConstraint(1, 2, 3, 4, 5, 6));
    // Gives the source an agent, so that the null agent expected on the copy shows the attachment
    // was left behind and not merely never made.
    made->SetAgent(mpHero);

    alignas(Procedural_LookAt) unsigned char storage[sizeof(Procedural_LookAt)];
    desc->CopyConstruct(storage, made);
    auto *copy = reinterpret_cast<Procedural_LookAt *>(storage);
    EXPECT_EQ(copy->mHostNode, String("head"));
    EXPECT_EQ(copy->mTargetAgent, String("visitor"));
    EXPECT_EQ(copy->mTargetOffset.z, 3.0f);
    ASSERT_EQ(copy->mLookAtConstraints.GetSize(), 1);
    EXPECT_EQ(copy->mLookAtConstraints[0].mUpDownFixedOffsset, 6.0f);
    // Its own value, named like the source's, owned by the copy; not attached anywhere.
    ASSERT_NE(copy->GetValue(), nullptr);
    EXPECT_NE(copy->GetValue(), made->GetValue());
    EXPECT_EQ(copy->GetValue()->mpOwner, copy);
    // The host node "head" with the private node in use gives "head:procedural look". With
    // SetUsePrivateNode(false), as in the embedded chore test, the name is the bare node name.
    EXPECT_EQ(copy->GetValue()->mName, Symbol("head:procedural look"));
    EXPECT_EQ(copy->GetAgent(), nullptr);
    EXPECT_EQ(copy->GetResourceProperties(), nullptr);
    // The source keeps its value.
    EXPECT_EQ(made->GetValue()->mpOwner, made);
    // The copy lives in a local buffer and is only destroyed, while the look-at from New must also
    // have its memory freed. Swapping the two calls would free memory that was never allocated.
    desc->Destroy(storage);
    desc->Delete(made);
}

TEST_F(ProceduralDescriptions, OperationsAnswerLengthAndSuccess) {
    Procedural_LookAt look;
    // Differs from the default length of 1.0, so the answer must have been read from this object.
    look.mLength = 3.5f;
    float length = 0.0f;
    EXPECT_EQ(PerformMetaOperation(&look, GetMetaClassDescription<Procedural_LookAt>(), nullptr, eMetaOpGetLength,
                                   &length),
              eMetaOpSucceed);
    EXPECT_EQ(length, 3.5f);
    ProceduralEyes eyes;
    EXPECT_EQ(eyes.mLength, 1.0f);
    EXPECT_EQ(eyes.mFixedContribution, 0.1f);
    EXPECT_EQ(eyes.mMaxYaw, 0.6981317f);
    EXPECT_EQ(eyes.mMaxPitchUp, 0.6108652f);
    EXPECT_EQ(eyes.mMaxPitchDown, 0.3490658f);
    // Clears the 3.5 left by the look-at. Otherwise an operation that reported success without
    // writing could not be told apart from one that wrote a wrong length.
    length = 0.0f;
    EXPECT_EQ(PerformMetaOperation(&eyes, GetMetaClassDescription<ProceduralEyes>(), nullptr, eMetaOpGetLength,
                                   &length),
              eMetaOpSucceed);
    EXPECT_EQ(length, 1.0f);
    for (MetaClassDescription *desc :
         {GetMetaClassDescription<Procedural_LookAt>(), GetMetaClassDescription<ProceduralEyes>()}) {
        MetaOperation preload = desc->GetOperation(eMetaOpPreloadDependantResources);
        // The operation is a function pointer called on the next line, so a missing one has to end
        // the test here.
        ASSERT_NE(preload, nullptr);
        // Called with no object, context or user data: preloading has to succeed without needing
        // them. The add operation below is only looked up, not run.
        EXPECT_EQ(preload(nullptr, desc, nullptr, nullptr), eMetaOpSucceed);
        EXPECT_NE(desc->GetOperation(eMetaOpAddToChoreInstance), nullptr);
    }
    // An eyes copy owns three values of its own.
    ProceduralEyes copy(eyes);
    // The third value is used below, so the count is asserted first. Sharing the source's values
    // would leave their mpOwner pointing at the wrong eyes.
    ASSERT_EQ(copy.mValues.GetSize(), 3);
    EXPECT_NE(copy.mpFirstValue, eyes.mpFirstValue);
    EXPECT_EQ(copy.mpThirdValue->mpOwner, &copy);
    EXPECT_FALSE(copy.mpThirdValue->mbRampIn);
}

TEST_F(ProceduralDescriptions, ALockedAnimationHandleTakesOneLockFromAnAnimationHandleAndRefusesAChore) {
    FileAnimation("held.anm", 1.0f, {});
    Handle<Animation> handle(mpCache->RetrieveObject(String("held.anm"), GetMetaClassDescription<Animation>()));
    ASSERT_NE(handle.GetHandleObjectInfo(), nullptr);
    // The count is taken as a baseline, since the handle or the cache may already hold locks.
    const int32_t locks = handle.GetHandleObjectInfo()->mLockCount;
    {
        HandleLock<Animation> lock;
        // The source pointer travels with the description of its type, which lets the conversion
        // tell one kind of handle from another.
        MetaOpConvertFromData from{&handle, GetMetaClassDescription<Handle<Animation>>()};
        EXPECT_EQ(PerformMetaOperation(&lock, GetMetaClassDescription<HandleLock<Animation>>(), nullptr,
                                       eMetaOpConvertFrom, &from),
                  eMetaOpSucceed);
        EXPECT_EQ(lock.GetHandleObjectInfo(), handle.GetHandleObjectInfo());
        EXPECT_EQ(handle.GetHandleObjectInfo()->mLockCount, locks + 1);

        Handle<Chore> chore(mpCache->RetrieveObject(String("some.chore"), GetMetaClassDescription<Chore>()));
        // A fresh lock, so that IsNull after the failed conversion shows nothing was taken over
        // from the chore handle.
        HandleLock<Animation> refused;
        MetaOpConvertFromData fromChore{&chore, GetMetaClassDescription<Handle<Chore>>()};
        EXPECT_EQ(PerformMetaOperation(&refused, GetMetaClassDescription<HandleLock<Animation>>(), nullptr,
                                       eMetaOpConvertFrom, &fromChore),
                  eMetaOpFail);
        EXPECT_TRUE(refused.IsNull());
    }
    // Both locks have gone out of scope. With a baseline of n, the count was n + 1 inside the
    // block and must be n again here, so the lock is released exactly once.
    EXPECT_EQ(handle.GetHandleObjectInfo()->mLockCount, locks);
}

TEST_F(ProceduralDescriptions, ALookAtAndEyesEmbeddedInAChoreRoundTripThroughTheChoresWriter) {
    auto *look = new Procedural_LookAt();
    look->mName = Symbol("gaze");
    // Without a private node the value takes the host node's name unchanged, which the check on
    // the read look-at depends on.
    look->SetUsePrivateNode(false);
    look->SetHostNode(String("spine"));
    auto *eyes = new ProceduralEyes();
    ChoreResource *r0 = Resource("gaze.look", 2.0f, 5);
    r0->mbEmbedded = true;
    ChoreResource *r1 = Resource("eyes.look", 2.0f, 5);
    r1->mbEmbedded = true;
    Chore *chore = FileChore("embedded.chore", 2.0f, {r0, r1}, {Role("hero", {0, 1})});
    // The procedural objects are cached under the same names as the chore's resources, and Repoint
    // then directs the handles to them. This has to happen before the chore is written, or the
    // writer would not meet these objects.
    Repoint(mpCache->AddCachedObject<Animation>(String("gaze.look"), look).get());
    Repoint(mpCache->AddCachedObject<Animation>(String("eyes.look"), eyes).get());
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\embedded_copy.chore"), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    Chore read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\embedded_copy.chore"), MetaStream::eMetaStream_Read));
    ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    ASSERT_EQ(read.GetNumResources(), 2);
    // The object is first cast to Animation, the type it was cached as, and only then tested for
    // the derived type. A plain animation read back would give null and stop at the next line.
    auto *readLook = dynamic_cast<Procedural_LookAt *>(static_cast<Animation *>(read.GetResource(0)->mhObject.GetObject()));
    ASSERT_NE(readLook, nullptr);
    EXPECT_EQ(readLook->mName, Symbol("gaze"));
    ASSERT_NE(readLook->GetValue(), nullptr);
    EXPECT_EQ(readLook->GetValue()->mpOwner, readLook);
    // The bare name needs both the host node and the cleared private-node flag to survive the
    // trip. With the flag at its default of true the name would end in ":procedural look".
    EXPECT_EQ(readLook->GetValue()->mName, Symbol("spine"));
    auto *readEyes = dynamic_cast<ProceduralEyes *>(static_cast<Animation *>(read.GetResource(1)->mhObject.GetObject()));
    ASSERT_NE(readEyes, nullptr);
    EXPECT_EQ(readEyes->mValues.GetSize(), 3);
}

} // namespace
