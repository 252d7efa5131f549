// Making mixers: operation 7 on the value types and the resource handles (a mixer, none on
// request, none for a type without the operation, the first installation kept), the mixers'
// descriptions and object functions, a saved mixer holding only its name and flags, and the
// paused-root skip that only a mixer flagged 0x40000 applies.
#include <gtest/gtest.h>


#include "Animation/AnimationTypeDescriptions.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Playback/Animation.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Movement/WalkBoxes.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "Types/AnimatedValueTypeDescriptions.h"
#include "tests/Animation/Mixers/MixerTestSupport.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace mixer_test;

namespace {

// Extends MixerFixture with the registrations that creation depends on. Create sends the operation
// straight to a type's description, so a test sees the answer code and the mixer pointer
// separately and can tell a failure from a granted request for no mixer.
class MixerCreation : public MixerFixture {
protected:
    void SetUp() override {
        MixerFixture::SetUp();
        // The base fixture's set-up runs first, then the operations phase, then the animated value
        // types. Without the last step the four Handle types in the table below would have no
        // creator to answer with.
        InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase::eOperations);
        // The resource handles get their mixer creators with the animated value types.
        InitializeAnimatedValueMetaClassDescriptions();
    }
    // Returns whatever the operation left in mpResult and passes its answer code out through
    // answer. No object is given, since a creator works from the type alone. In these tests
    // request 0 asks for a mixer and request 1 for none.
    static AnimationMixerBase *Create(MetaClassDescription *type, uint32_t request, int *answer) {
        MetaOpCreateAnimMixerData data;
        data.mRequest = request;
        data.mpResult = reinterpret_cast<AnimationMixerBase *>(&data); // must be overwritten
        *answer = PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, &data);
        return data.mpResult;
    }
};

// Reports success without making a mixer. The tests only compare its address with the installed
// operation.
int FakeCreator(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }
// An empty tag that gives InstallMetaOperation an instantiation of its own, apart from any made
// for a mixer type.
struct OtherInstaller {};

TEST_F(MixerCreation, OperationSevenOnEveryValueTypeMakesAnEmptyMixerOfThatType) {
    struct Case {
        MetaClassDescription *type;
        const char *name;
    };
    const Case cases[] = {
        {GetMetaClassDescription<Vector3>(), "AnimationMixer<Vector3>"},
        {GetMetaClassDescription<Quaternion>(), "AnimationMixer<Quaternion>"},
        {GetMetaClassDescription<Transform>(), "AnimationMixer<Transform>"},
        {GetMetaClassDescription<float>(), "AnimationMixer<float>"},
        {GetMetaClassDescription<int>(), "AnimationMixer<int>"},
        {GetMetaClassDescription<bool>(), "AnimationMixer<bool>"},
        {GetMetaClassDescription<String>(), "AnimationMixer<String>"},
        {GetMetaClassDescription<Color>(), "AnimationMixer<Color>"},
        {GetMetaClassDescription<AnimOrChore>(), "AnimationMixer<AnimOrChore>"},
        {GetMetaClassDescription<PhonemeKey>(), "AnimationMixer<PhonemeKey>"},
        {GetMetaClassDescription<Handle<SoundData>>(), "AnimationMixer<Handle<SoundData>>"},
        {GetMetaClassDescription<Handle<K7Texture>>(), "AnimationMixer<Handle<K7Texture>>"},
        {GetMetaClassDescription<Handle<Animation>>(), "AnimationMixer<Handle<Animation>>"},
        {GetMetaClassDescription<Handle<WalkBoxes>>(), "AnimationMixer<Handle<WalkBoxes>>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int answer = -1;
        AnimationMixerBase *m = Create(c.type, 0, &answer);
        // Both checks are fatal because the lines below dereference m. A failure therefore ends
        // the whole test, and the types after it in the table go unchecked.
        ASSERT_EQ(answer, eMetaOpSucceed);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetValueClassDescription(), c.type);
        EXPECT_EQ(m->GetMetaClassDescription()->GetTypeName(), String(c.name));
        // The sum of both lists is checked, so a stray record shows up whether it counts as active
        // or not.
        EXPECT_EQ(m->GetActiveValues().GetCount() + m->GetInactiveValues().GetCount(), 0);
        // With no blending record the lowest blending priority stays at this high start value, so
        // the priorities in use never reach it and nothing blends.
        EXPECT_EQ(m->GetMinBlendPriority(), 9999999);
        EXPECT_EQ(m->mFlags, 0u);
        EXPECT_TRUE(AnimationMixerBase::GetPool()->Owns(m));
        // Create hands over a raw pointer that no Ptr or fixture list here holds, so the test has
        // to delete the mixer itself.
        delete m;

        // Create preset mpResult to a non-null address, so a null here proves that the operation
        // wrote it and did not merely return success.
        EXPECT_EQ(Create(c.type, 1, &answer), nullptr);
        EXPECT_EQ(answer, eMetaOpSucceed) << "a request for no mixer is answered";
    }
}

TEST_F(MixerCreation, ATypeWithoutTheOperationAnswersFailureAndNoMixer) {
    // Create is bypassed because it presets mpResult to a junk address. Here the field keeps what
    // its own construction gave it unless the operation writes to it.
    MetaOpCreateAnimMixerData data;
    EXPECT_EQ(PerformMetaOperation(nullptr, GetMetaClassDescription<DCArray<int>>(), nullptr, eMetaOpCreateAnimMixer,
                                   &data),
              eMetaOpFail);
    EXPECT_EQ(data.mpResult, nullptr);
}

TEST_F(MixerCreation, ASecondInstallationKeepsTheFirst) {
    MetaClassDescription *type = GetMetaClassDescription<float>();
    const MetaOperation first = type->GetOperation(eMetaOpCreateAnimMixer);
    // Pins down the right creator before anything tries to replace it. Otherwise the last
    // comparison could pass with a wrong function that had merely stayed in place.
    ASSERT_EQ(first, &AnimationMixer<float>::MetaOperation_CreateAnimMixer);
    // Two attempts follow: a different function under a different installer, then the mixer's own
    // installer run again. Neither may change the stored operation.
    InstallMetaOperation<OtherInstaller, eMetaOpCreateAnimMixer>(type, &FakeCreator);
    AnimationMixer<float>::InstallCreator();
    EXPECT_EQ(type->GetOperation(eMetaOpCreateAnimMixer), first);
}

TEST_F(MixerCreation, TheDescriptionListsOnlyTheBaseAndItsObjectFunctionsWork) {
    MetaClassDescription *d = GetMetaClassDescription<AnimationMixer<Quaternion>>();
    ASSERT_NE(d->mpFirstMember, nullptr);
    EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_AnimationValueInterfaceBase");
    EXPECT_EQ(d->mpFirstMember->GetMemberType(), GetMetaClassDescription<AnimationValueInterfaceBase>());
    EXPECT_NE(d->mpFirstMember->mFlags & 0x10, 0);
    // The base is the end of the member list, which is why records cannot reach a saved mixer
    // through a described member.
    EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);
    EXPECT_EQ(d->mClassSize, sizeof(AnimationMixer<Quaternion>));
    // New and Delete are the allocating pair and must go through the mixers' pool. Construct and
    // Destroy further down work on memory that the caller supplies.
    void *made = d->New();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(AnimationMixerBase::GetPool()->Owns(made));
    d->Delete(made);
    // Raw bytes with the mixer's alignment. The array has no destructor that would end the mixer's
    // life, so Construct must be matched by an explicit Destroy.
    alignas(AnimationMixer<Quaternion>) unsigned char storage[sizeof(AnimationMixer<Quaternion>)];
    d->Construct(storage);
    auto *inPlace = reinterpret_cast<AnimationMixer<Quaternion> *>(storage);
    // The storage was never initialised, so this value shows that Construct really ran the mixer's
    // constructor.
    EXPECT_EQ(inPlace->GetMinBlendPriority(), 9999999);
    Ptr<PlaybackController> c = Add(inPlace, Plain(Quaternion()), 1.0f, 0);
    // One reference is the test's own c and the other belongs to the mixer's record. Destroy must
    // drop the second, which takes the count from 2 to 1.
    EXPECT_EQ(c->GetRefCount(), 2);
    d->Destroy(storage);
    EXPECT_EQ(c->GetRefCount(), 1) << "destroying releases the records";
}

TEST_F(MixerCreation, ASavedMixerHoldsOnlyItsNameAndFlags) {
    metastream_test::MemoryFileSystem fs;
    AnimationMixer<Vector3> *m = NewMixer<Vector3>();
    m->mName = Symbol("Root");
    m->mFlags = 0x40000;
    // Gives m a record that bare lacks. Name and flags are the same in both, so any difference
    // between the two saved bodies would come from this record.
    Add(m, Plain(Vector3(1, 2, 3)), 1.0f, 4);
    const std::string full = metastream_test::PlainBody(fs, *m);
    AnimationMixer<Vector3> *bare = NewMixer<Vector3>();
    bare->mName = Symbol("Root");
    bare->mFlags = 0x40000;
    EXPECT_EQ(full, metastream_test::PlainBody(fs, *bare)) << "the records leave no trace";
    const uint64_t crc = Symbol("Root").mCrc64;
    // Looks for the eight bytes of the name's CRC in memory order, which shows that the name is
    // stored as its hash.
    EXPECT_NE(full.find(std::string(reinterpret_cast<const char *>(&crc), 8)), std::string::npos);
    // Eight of these bytes are the CRC, so at most 16 are left for the flags and whatever
    // surrounds them.
    EXPECT_LE(full.size(), 24u);

    // Read back from the file just written: the name and flags, no records.
    AnimationMixer<Vector3> *read = NewMixer<Vector3>();
    MetaStream stream;
    // The last body written was that of bare, but the equality above makes it stand for the mixer
    // with a record too.
    ASSERT_TRUE(stream.Open("body.bin", MetaStream::eMetaStream_Read));
    EXPECT_EQ(PerformMetaSerialize(read, &stream), eMetaOpSucceed);
    EXPECT_EQ(read->mName, Symbol("Root"));
    EXPECT_EQ(read->mFlags, 0x40000u);
    EXPECT_EQ(read->GetActiveValues().GetCount() + read->GetInactiveValues().GetCount(), 0);
}

TEST_F(MixerCreation, OnlyAMixerFlaggedToSkipPausedRootsPassesTheirValuesOver) {
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip);
        AnimationMixer<Vector3> *m = NewMixer<Vector3>();
        if (skip)
            m->mFlags |= AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
        // Builds the chain leaf, middle, root. Only leaf drives a record, so a pause on root can
        // matter only if the mixer climbs the parents.
        Ptr<PlaybackController> root = Ctl(1.0f);
        Ptr<PlaybackController> middle = Ctl(1.0f);
        Ptr<PlaybackController> leaf = Ctl(1.0f, 5);
        middle->SetParent(root.get());
        leaf->SetParent(middle.get());
        leaf->SetActive(true, true);
        // The fallback at priority 1. The leaf's record at priority 5 has full weight and hides
        // it, so zeros are read only when the leaf is passed over.
        Add(m, Plain(Vector3(0, 0, 0)), 1.0f, 1);
        m->AddValue(leaf.get(), Ptr<AnimationValueInterfaceBase>(Plain(Vector3(4, 4, 4))), 1.0f,
                    AnimationValueAddRange());
        EXPECT_EQ(Read(m).mValue, Vector3(4, 4, 4));
        // Only the topmost controller's pause counts.
        middle->SetFlags(PlaybackController::ePaused);
        EXPECT_EQ(Read(m).mValue, Vector3(4, 4, 4));
        root->SetFlags(PlaybackController::ePaused);
        // Middle is still paused here, so root's pause is the only change since the last read.
        // With the flag, priority 5 yields nothing and priority 1 answers; without it, the leaf's
        // value stays.
        EXPECT_EQ(Read(m).mValue, skip ? Vector3(0, 0, 0) : Vector3(4, 4, 4));
    }
}

} // namespace
