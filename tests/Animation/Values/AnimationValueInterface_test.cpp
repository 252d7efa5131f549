// The value interface: the base's answers, AddValue and RemoveValues on a value that is not a
// mixer, the default serialisation through the object's description, the typed layer's
// description, and the computed-value holders of the animation value types.
#include <gtest/gtest.h>

#include <string>

#include "Animation/AnimationTypeDescriptions.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace metastream_test;

namespace {

// Exercises the animation value interface from its base answers up to the holders that carry a
// computed value to its target. The first tests call values directly: a value that is not a mixer,
// a round trip through a memory file, and the descriptions that drive construction, copying and
// the default serialisation. The holder tests then follow the playing path: a value type's
// description creates a holder, a value or the test fills its record, and ApplyTo blends or
// switches the target. Descriptions have to be registered before that path works, which the
// AnimationHolders fixture does in its SetUp.
TEST(AnimationValueInterface, TheBaseAnswersHaveNoKeysNoMixerAndNoChange) {
    AnimatedValueInterface<float> value;
    // Without keys the least time, 10000, lies above the greatest, 0, so the range reads as empty
    // and cannot be taken for a single key at 0.
    EXPECT_EQ(value.GetMinKeyTime(), 10000.0f);
    EXPECT_EQ(value.GetMaxKeyTime(), 0.0f);
    EXPECT_EQ(value.GetMixer(), nullptr);
    EXPECT_FALSE(value.IsConstant());
    // Having no keys does not make the base answer that it is empty; the keyframed value in the
    // next test does answer so.
    EXPECT_FALSE(value.IsEmpty());
    EXPECT_TRUE(value.mName.IsEmpty());
    EXPECT_EQ(value.mFlags, 0u);
    EXPECT_EQ(value.GetObjectAddress(), static_cast<void *>(&value));
    EXPECT_EQ(value.GetValueClassDescription(), GetMetaClassDescription<float>());
    EXPECT_EQ(value.GetMetaClassDescription(), GetMetaClassDescription<AnimatedValueInterface<float>>());
    // The typed layer computes nothing: the record stays as the caller made it.
    ComputedValue<float> out;
    // Marks the record with chosen numbers, so that a ComputeValue that writes or resets either
    // field shows below.
    out.mValue = 4.0f;
    out.mContribution = 0.5f;
    value.ComputeValue(&out, 1.0f, 1.0f);
    EXPECT_EQ(out.mValue, 4.0f);
    EXPECT_EQ(out.mContribution, 0.5f);
}

// A value that is not a mixer takes nothing in: both references it is handed are let go, the
// value and the referenced objects are left as they were.
TEST(AnimationValueInterface, AddValueOnAValueThatIsNotAMixerGivesBackBothReferences) {
    KeyframedValue<float> receiver;
    SingleValue<float> added(2.0f), referenced(3.0f);
    // One reference travels in the value pointer and a second one inside the range, so the call
    // has two to let go.
    Ptr<AnimationValueInterfaceBase> value(&added);
    AnimationValueAddRange range;
    range.mpReference = &referenced;
    // The default bounds are the lowest and highest finite floats, which leaves the range
    // unlimited.
    EXPECT_EQ(range.mLowerBound, -3.4028235e38f);
    EXPECT_EQ(range.mUpperBound, 3.4028235e38f);
    // Both arguments are handed over with std::move. The checks that follow read the moved-from
    // pointers on purpose: they must be null, or the caller would still hold a reference after the
    // call.
    receiver.AddValue(nullptr, std::move(value), 1.0f, std::move(range));
    EXPECT_EQ(value.get(), nullptr);
    EXPECT_EQ(range.mpReference.get(), nullptr);
    EXPECT_TRUE(receiver.IsEmpty());
    // With nothing ever taken in, removal has to be a call without effect, here even for a null
    // argument.
    receiver.RemoveValues(nullptr);
    EXPECT_TRUE(receiver.IsEmpty());
    EXPECT_EQ(added.mValue, 2.0f);
    EXPECT_EQ(referenced.mValue, 3.0f);
}

// Slot 5 runs the object's own operation 20 (a constant: its value alone), else the default
// member walk (the typed layer: the base's name and flags).
TEST(AnimationValueInterface, SerializeRunsTheObjectsOwnOperationOrTheMemberWalk) {
    MemoryFileSystem fs;
    // A fatal assertion in here leaves only the lambda, not the test, so the checks after a call
    // to roundTrip still run.
    auto roundTrip = [&](AnimationValueInterfaceBase &source, AnimationValueInterfaceBase &target) {
        {
            // The inner scope ends the writer before the reader opens the same file.
            // "M:\\value.bin" and "value.bin" name one file in the memory folder.
            MetaStream writer;
            ASSERT_TRUE(writer.Open("M:\\value.bin", MetaStream::eMetaStream_Write));
            writer.SetScrambled(false);
            AnimationLoadContext context;
            context.mpStream = &writer;
            // The second argument is 7 when writing and 0 when reading; the round trip has to
            // succeed although the two differ.
            EXPECT_EQ(source.Serialize(context, 7), eMetaOpSucceed);
            ASSERT_TRUE(writer.Close());
        }
        MetaStream reader;
        ASSERT_TRUE(reader.Open("value.bin", MetaStream::eMetaStream_Read));
        AnimationLoadContext context;
        context.mpStream = &reader;
        EXPECT_EQ(target.Serialize(context, 0), eMetaOpSucceed);
        EXPECT_FALSE(reader.HasFailed());
    };
    SingleValue<float> constant(6.5f), constantRead;
    // The constant stores its value alone, so this name must not reach the file, and constantRead
    // keeps its empty one.
    constant.mName = Symbol("kept out");
    roundTrip(constant, constantRead);
    EXPECT_EQ(constantRead.mValue, 6.5f);
    EXPECT_TRUE(constantRead.mName.IsEmpty());
    EXPECT_EQ(fs.mDirectory.Get("value.bin").size() % 4, 0u);

    AnimatedValueInterface<Transform> typed, typedRead;
    typed.mName = Symbol("root");
    // Here the member walk stores name and flags. The flags have bits set in the upper half, so a
    // field cut to 16 bits would come back as 0.
    typed.mFlags = 0x03010000u;
    roundTrip(typed, typedRead);
    EXPECT_EQ(typedRead.mName, Symbol("root"));
    EXPECT_EQ(typedRead.mFlags, 0x03010000u);

    // Without a stream there is nothing to move.
    AnimationLoadContext none;
    EXPECT_EQ(constant.Serialize(none, 0), eMetaOpFail);
}

TEST(AnimationValueInterface, TheTypedLayerAndTheBaseAreDescribed) {
    InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase::eTypes);
    MetaClassDescription *base = GetMetaClassDescription<AnimationValueInterfaceBase>();
    ASSERT_NE(base->mpFirstMember, nullptr);
    // The order of the list matters, not just its content: the default member walk follows it, so
    // swapping mName and mFlags would change the stored layout.
    EXPECT_STREQ(base->mpFirstMember->mpName, "mName");
    EXPECT_EQ(base->mpFirstMember->GetMemberType(), GetMetaClassDescription<Symbol>());
    ASSERT_NE(base->mpFirstMember->mpNextMember, nullptr);
    EXPECT_STREQ(base->mpFirstMember->mpNextMember->mpName, "mFlags");
    EXPECT_EQ(base->mpFirstMember->mpNextMember->GetMemberType(), GetMetaClassDescription<int>());
    EXPECT_EQ(base->mpVTable->New, nullptr); // abstract

    for (MetaClassDescription *d : {GetMetaClassDescription<AnimatedValueInterface<Transform>>(),
                                    GetMetaClassDescription<AnimatedValueInterface<K7NormalSample>>(),
                                    GetMetaClassDescription<AnimatedValueInterface<Handle<Chore>>>()}) {
        SCOPED_TRACE(d->GetTypeName().c_str());
        ASSERT_NE(d->mpFirstMember, nullptr);
        EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_AnimationValueInterfaceBase");
        EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);
        // With no operation of its own the type falls back to the member walk, as the round trip
        // above relies on.
        EXPECT_EQ(d->mMetaOperationsList, nullptr);
        // New makes a value with the empty name and flags 0; a copy keeps both.
        auto *made = static_cast<AnimationValueInterfaceBase *>(d->New());
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(made->mName.IsEmpty());
        made->mName = Symbol("bone");
        made->mFlags = 0x10000;
        // New supplies memory with a live object in it. Destroy ends that object but keeps the
        // memory, and CopyConstruct then builds the copy in the same place. Without the Destroy, a
        // second object would be built over a live one; Delete at the end ends the copy and frees
        // the memory.
        void *copy = d->New();
        d->Destroy(copy);
        d->CopyConstruct(copy, made);
        // The cast from an untyped pointer is right only because the base lies at the start of the
        // object.
        EXPECT_EQ(static_cast<AnimationValueInterfaceBase *>(copy)->mName, Symbol("bone"));
        EXPECT_EQ(static_cast<AnimationValueInterfaceBase *>(copy)->mFlags, 0x10000u);
        d->Delete(copy);
        d->Delete(made);
    }
    // K7NormalSample is an alias, and the described name spells out the full template form,
    // without a space after the comma.
    EXPECT_EQ(GetMetaClassDescription<AnimatedValueInterface<K7NormalSample>>()->GetTypeName(),
              String("AnimatedValueInterface<K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>>"));

    // A keyframed value seen through its own description starts with its untyped view.
    KeyframedValue<int> keyed;
    // Starts from the address of a base part, which need not be the address of the whole object.
    // CallObjectFunction replaces both the pointer and the description with those of the full
    // object.
    void *object = static_cast<KeyframedValueInterface *>(&keyed);
    MetaClassDescription *found = GetMetaClassDescription<KeyframedValue<int>>();
    found->CallObjectFunction(&object, &found);
    EXPECT_EQ(object, static_cast<void *>(&keyed));
    EXPECT_EQ(found, GetMetaClassDescription<KeyframedValue<int>>());
    MetaMemberDescription *first = found->mpFirstMember;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->mpName, "Baseclass_AnimatedValueInterface<T>");
}

// --- Holders of the animation value types ------------------------------------------------------

class AnimationHolders : public resource_test::ResourceFixture {
protected:
    // The order counts: the base fixture first, then the intrinsic operations, then those of the
    // animation types. Create depends on these registrations to find the operation that makes a
    // holder.
    void SetUp() override {
        ResourceFixture::SetUp();
        InitializeIntrinsicMetaOperations();
        InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase::eOperations);
    }
    // The operation needs no object, only the value type's description, and returns the holder
    // through a base pointer. A failed operation or a holder of another type ends as null, so
    // callers assert on the result. The holder is theirs to delete.
    template <class T> ComputedValueDerived<T> *Create() {
        ComputedValueBase *made = nullptr;
        EXPECT_EQ(PerformMetaOperation(nullptr, GetMetaClassDescription<T>(), nullptr, eMetaOpCreateComputedValue, &made),
                  eMetaOpSucceed);
        return dynamic_cast<ComputedValueDerived<T> *>(made);
    }
};

TEST_F(AnimationHolders, APhonemeKeyHolderStartsWithTheDefaultKeyAndChangesNothing) {
    ComputedValueDerived<PhonemeKey> *h = Create<PhonemeKey>();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->mValue == PhonemeKey::GetDefault());
    EXPECT_TRUE(h->mAdditiveValue == PhonemeKey::GetDefault());
    EXPECT_FALSE(h->HasContribution());
    h->mValue = PhonemeKey(Symbol("AA"), 1, 2, 3, 4);
    // Full contribution, so the target would have to change if phoneme keys were blended or
    // replaced at all. It keeps "EE".
    h->mContribution = 1.0f;
    PhonemeKey target(Symbol("EE"), 0, 0, 0, 1);
    h->ApplyTo(&target, 1.0f);
    EXPECT_EQ(target.mPhoneme, Symbol("EE"));
    delete static_cast<ComputedValueBase *>(h);
}

TEST_F(AnimationHolders, AnAnimationOrChoreHolderSwitchesHalfwayAndAHandleHolderAlwaysReplaces) {
    ComputedValueDerived<AnimOrChore> *h = Create<AnimOrChore>();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->mValue.mhAnim.IsNull());
    EXPECT_TRUE(h->mValue.mhChore.IsNull());
    h->mValue.mhAnim = Cache().RetrieveObject("walk.anm", GetMetaClassDescription<Animation>());
    // At a factor of 1 the weight is 0.49, below half, and the target stays null. At a factor of 2
    // it is 0.98, and the target takes the whole value. Handles cannot be mixed, so there is no
    // state in between.
    h->mContribution = 0.49f;
    AnimOrChore target;
    h->ApplyTo(&target, 1.0f);
    EXPECT_TRUE(target.mhAnim.IsNull());
    h->ApplyTo(&target, 2.0f);
    EXPECT_TRUE(target == h->mValue);
    delete static_cast<ComputedValueBase *>(h);

    ComputedValueDerived<Handle<PhonemeTable>> *table = Create<Handle<PhonemeTable>>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->mValue.IsNull());
    EXPECT_TRUE(table->mAdditiveValue.IsNull());
    EXPECT_EQ(table->mContribution, 0.0f);
    EXPECT_EQ(table->mBlendFactor, 1.0f);
    table->mValue = Cache().RetrieveObject("mouth.ptable", GetMetaClassDescription<PhonemeTable>());
    Handle<PhonemeTable> tableTarget;
    // Contribution and factor are both 0 here and the handle is still replaced: this holder does
    // not look at the weight.
    table->ApplyTo(&tableTarget, 0.0f);
    EXPECT_TRUE(tableTarget == table->mValue);
    delete static_cast<ComputedValueBase *>(table);
}

// What the animation manager does with a holder: create it from the value type, let the value
// fill it, test, apply.
TEST_F(AnimationHolders, AnAnimatedValueFillsAHolderMadeFromItsValueType) {
    KeyframedValue<Vector3> track;
    for (float t : {0.0f, 1.0f}) {
        auto *s = track.mSamples.Emplace();
        s->mTime = t;
        s->mTangentMode = eTangentKnot;
        s->mValue = Vector3(t * 4, 0, 0);
    }
    // Called once both samples have their times, and before the track is evaluated.
    track.UpdateReciprocals();
    ComputedValueBase *holder = nullptr;
    // The type is taken from the track itself, so this step works without knowing that the value
    // is a Vector3.
    ASSERT_EQ(PerformMetaOperation(nullptr, track.GetValueClassDescription(), nullptr, eMetaOpCreateComputedValue,
                                   &holder),
              eMetaOpSucceed);
    ASSERT_NE(holder, nullptr);
    // Halfway between the keys at x = 0 and x = 4 the two knots give a straight line, so the
    // record holds (2, 0, 0).
    track.ComputeValue(holder->GetComputedValue(), 0.5f, 1.0f);
    ASSERT_TRUE(holder->HasContribution());
    Vector3 position(0, 8, 0);
    // Half weight mixes the target (0, 8, 0) with the track's (2, 0, 0), which gives (1, 4, 0).
    holder->ApplyTo(&position, 0.5f);
    EXPECT_EQ(position, Vector3(1, 4, 0));
    delete holder;
}

} // namespace
