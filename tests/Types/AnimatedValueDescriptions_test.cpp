// The descriptions of the animated values after the start-up registration: the families' member
// chains, flags and operations for every value type, the handles' order and mixers, the script
// enumeration's operations once a script defines one, and the concrete-object lookup. Expected
// names, flags, ids and orders are those of the engine's type tables, written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/BlockingValue.h"
#include "Animation/Values/CompressedKeys.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/AnimatedValueTypeDescriptions.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;

namespace {

// These tests read the global type descriptions back and compare them with tables written out
// here. ExpectChain and OperationIds each flatten one linked list of a description, ExpectFamily
// applies both to the related types built on one value type, and the later tests call operations
// and object lookups through the descriptions. The descriptions are process-wide state: SetUp
// registers them before each test but does not clear what an earlier test installed. A test that
// needs a fresh start must therefore shut them down and register again before it fetches any
// pointer.
class AnimatedValueDescriptionsTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
};

// One row of an expected chain. The type is compared by pointer, so it must come from the same
// registry as the description under test. The flags are compared exactly apart from the resolved
// bit, which must not be written into a row.
struct ExpectedMember {
    const char *name;
    MetaClassDescription *type;
    uint32_t flags;
};

// The member chain in order: names, types and flags (the resolved mark left out).
void ExpectChain(MetaClassDescription *d, const std::vector<ExpectedMember> &expected) {
    // The type's name is attached to failures below, since the helper's own line would not tell
    // which of its many callers failed.
    SCOPED_TRACE(d->GetTypeName().c_str());
    std::vector<MetaMemberDescription *> chain;
    for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember)
        chain.push_back(m);
    // A wrong length ends this helper before the loop, which would otherwise index past the
    // shorter list. The assertion returns from the helper alone, so the calling test carries on
    // with its next check.
    ASSERT_EQ(chain.size(), expected.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_STREQ(chain[i]->mpName, expected[i].name);
        EXPECT_EQ(chain[i]->GetMemberType(), expected[i].type) << expected[i].name;
        // Beyond the masked bit the comparison is exact, so an extra flag on a member fails just
        // as a missing one does.
        EXPECT_EQ(chain[i]->mFlags & ~uint32_t(eMetaMemberTypeResolved), expected[i].flags) << expected[i].name;
    }
}

// The installed operation ids, in list order (the list keeps installation order, newest last, or
// newest first: compared as sets where order is not fixed).
std::vector<int> OperationIds(MetaClassDescription *d) {
    // Entries without a function are skipped, so the result holds operations that can really be
    // called. Repeats are kept: an operation installed twice appears twice and breaks an exact
    // comparison.
    std::vector<int> ids;
    for (MetaOperationDescription *op = d->mMetaOperationsList; op != nullptr; op = op->mpNext)
        if (op->mpOpFn != nullptr)
            ids.push_back(op->id);
    // Sorting by number hides the installation order, so expected lists have to be written in
    // ascending id order. Ids installed as 7, 2, 5 come back as 2, 5, 7.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Masked out before flags are compared, because it records that a description was set up and is
// not part of the type's own properties.
const uint32_t kInitialised = eMetaClassInitialized;

// Fetches the descriptions of the types built around T and checks how they refer to one another by
// pointer. A failed assertion leaves this one instantiation, and the caller still goes on to the
// next value type.
template <class T> void ExpectFamily() {
    using K = KeyframedValue<T>;
    MetaClassDescription *value = GetMetaClassDescription<T>();
    MetaClassDescription *keyframed = GetMetaClassDescription<K>();
    MetaClassDescription *typed = GetMetaClassDescription<AnimatedValueInterface<T>>();
    MetaClassDescription *sample = GetMetaClassDescription<typename K::Sample>();
    MetaClassDescription *array = GetMetaClassDescription<DCArray<typename K::Sample>>();
    MetaClassDescription *base = GetMetaClassDescription<AnimationValueInterfaceBase>();
    SCOPED_TRACE(keyframed->GetTypeName().c_str());

    // The keyframed value: the typed part first under its literal name for every T.
    EXPECT_EQ(keyframed->mFlags & ~kInitialised, 0u);
    // The chain must hold exactly these five rows in this order. Both limits carry the description
    // of T itself, while the samples are reached through the array's description, which is checked
    // further down.
    ExpectChain(keyframed, {{"Baseclass_AnimatedValueInterface<T>", typed, eMetaMemberBaseClass},
                            {"Baseclass_KeyframedValueInterface", GetMetaClassDescription<KeyframedValueInterface>(),
                             eMetaMemberBaseClass},
                            {"mMinVal", value, 0},
                            {"mMaxVal", value, 0},
                            {"mSamples", array, 0}});
    EXPECT_EQ(OperationIds(keyframed), std::vector<int>({eMetaOpSerialize}));
    // In memory the untyped interface comes first.
    const K probe;
    // Both sides are turned into untyped pointers on purpose. Comparing the typed pointers would
    // make the compiler convert the derived one to the base first, and the check would then hold
    // for any layout. The chain above lists the typed part first, so chain order must not be taken
    // for memory order.
    EXPECT_EQ(static_cast<const void *>(static_cast<const KeyframedValueInterface *>(&probe)),
              static_cast<const void *>(&probe));

    // The typed layer: the base alone, no operations.
    EXPECT_EQ(typed->mFlags & ~kInitialised, 0u);
    ExpectChain(typed, {{"Baseclass_AnimationValueInterfaceBase", base, eMetaMemberBaseClass}});
    EXPECT_TRUE(OperationIds(typed).empty());

    // The sample: the reciprocal last, left out of the walk; its own equality.
    EXPECT_EQ(sample->mFlags & ~kInitialised, 0u);
    ExpectChain(sample, {{"mTime", GetMetaClassDescription<float>(), 0},
                         {"mbInterpolateToNextKey", GetMetaClassDescription<bool>(), 0},
                         {"mTangentMode", GetMetaClassDescription<int>(), eMetaMemberEnum},
                         {"mValue", value, 0},
                         {"mRecipTimeToNextSample", GetMetaClassDescription<float>(), 0x21u}});
    EXPECT_EQ(OperationIds(sample), std::vector<int>({eMetaOpEquivalence}));
    MetaMemberDescription *mode = sample->GetMemberDescription("mTangentMode");
    // Stops here when the member is not found, as the loop below dereferences it.
    ASSERT_NE(mode, nullptr);
    std::vector<std::pair<std::string, int>> modes;
    // This list is compared as it is walked, without sorting, so the order from 4 down to 0 is
    // part of the expectation.
    for (MetaEnumDescription *e = mode->mpEnumDescriptions; e != nullptr; e = e->mpNext)
        modes.emplace_back(e->mpEnumName, e->mEnumIntValue);
    EXPECT_EQ(modes, (std::vector<std::pair<std::string, int>>{
                         {"eTangentFlat", 4}, {"eTangentSmooth", 3}, {"eTangentKnot", 2}, {"eTangentStepped", 1},
                         {"eTangentUnknown", 0}}));
    // A new sample: time 0, reciprocal 1, interpolating, mode 0.
    void *made = sample->New();
    // The object is made through the description and has to be given back through the same one.
    // The checks after this line do not return on failure, so the Delete call is still reached.
    ASSERT_NE(made, nullptr);
    const auto *s = static_cast<const typename K::Sample *>(made);
    EXPECT_EQ(s->mTime, 0.0f);
    EXPECT_EQ(s->mRecipTimeToNextSample, 1.0f);
    EXPECT_TRUE(s->mbInterpolateToNextKey);
    EXPECT_EQ(s->mTangentMode, 0);
    sample->Delete(made);

    // The sample array: a container with the five operations.
    EXPECT_EQ(array->mFlags & ~kInitialised, uint32_t(eMetaClassContainer));
    // The chain has the base and two counters but no member for the elements, so a walk over the
    // members alone does not lead to the samples.
    ExpectChain(array, {{"Baseclass_ContainerInterface", GetMetaClassDescription<ContainerInterface>(),
                         eMetaMemberBaseClass},
                        {"mSize", GetMetaClassDescription<int>(), 0},
                        {"mCapacity", GetMetaClassDescription<int>(), 0}});
    EXPECT_EQ(OperationIds(array), std::vector<int>({eMetaOpEquivalence, eMetaOpFromString, eMetaOpObjectState,
                                                     eMetaOpSerialize, eMetaOpToString}));

    // The constant: the base and its own serialiser. The compressed track: the base alone.
    MetaClassDescription *single = GetMetaClassDescription<SingleValue<T>>();
    // The constant's value is not in its chain. That is why the serialise operation checked next
    // matters: a walk over the listed members would meet the base and nothing of the value.
    ExpectChain(single, {{"Baseclass_AnimationValueInterfaceBase", base, eMetaMemberBaseClass}});
    EXPECT_EQ(OperationIds(single), std::vector<int>({eMetaOpSerialize}));
    MetaClassDescription *compressed = GetMetaClassDescription<CompressedKeys<T>>();
    ExpectChain(compressed, {{"Baseclass_AnimationValueInterfaceBase", base, eMetaMemberBaseClass}});
    EXPECT_TRUE(OperationIds(compressed).empty());
}

// Instantiates the family check for the seventeen types of the animated value table and for the
// chore handle, which has a full family without a row in that table.
TEST_F(AnimatedValueDescriptionsTest, EveryValueTypesFamilyHasItsChainsFlagsAndOperations) {
    ExpectFamily<AnimOrChore>();
    ExpectFamily<bool>();
    ExpectFamily<Color>();
    ExpectFamily<float>();
    ExpectFamily<Handle<D3DMesh>>();
    ExpectFamily<Handle<PhonemeTable>>();
    ExpectFamily<Handle<SoundData>>();
    ExpectFamily<Handle<K7Texture>>();
    ExpectFamily<int>();
    ExpectFamily<PhonemeKey>();
    ExpectFamily<Quaternion>();
    ExpectFamily<ScriptEnum>();
    ExpectFamily<String>();
    ExpectFamily<K7PositionSample>();
    ExpectFamily<K7NormalSample>();
    ExpectFamily<Transform>();
    ExpectFamily<Vector3>();
    // This one is missing from the table the next test reads, and it accounts for the extra one in
    // that test's final count.
    ExpectFamily<Handle<Chore>>();
    // The untyped interface is never stored on its own.
    EXPECT_EQ(GetMetaClassDescription<KeyframedValueInterface>()->mFlags & ~kInitialised,
              uint32_t(eMetaClassNotSerialized));
    EXPECT_EQ(GetMetaClassDescription<KeyframedValueInterface>()->mpFirstMember, nullptr);
}

TEST_F(AnimatedValueDescriptionsTest, TheValueTypesAreDescribedInTheirFixedOrderOnceEach) {
    const char *const order[] = {"AnimOrChore",
                                 "bool",
                                 "Color",
                                 "float",
                                 "Handle<D3DMesh>",
                                 "Handle<PhonemeTable>",
                                 "Handle<SoundData>",
                                 "Handle<K7Texture>",
                                 "int",
                                 "PhonemeKey",
                                 "Quaternion",
                                 "ScriptEnum",
                                 "String",
                                 "K7VertexBufferSample<K7PositionSampleData,K7HeapAllocator>",
                                 "K7VertexBufferSample<K7NormalSampleData,K7HeapAllocator>",
                                 "Transform",
                                 "Vector3"};
    size_t count = 0;
    const AnimatedValueType *types = GetAnimatedValueTypes(count);
    // The sizes must agree before the loop, because one index is used for both the table and the
    // names.
    ASSERT_EQ(count, std::size(order));
    for (size_t i = 0; i < count; ++i) {
        const std::string name = order[i];
        // The three functions of a row are checked against one name, so a row that mixes value
        // types fails. Row 3, for example, must give KeyframedValue<float>, CompressedKeys<float>
        // and SingleValue<float>.
        EXPECT_EQ(std::string(types[i].mKeyframed()->GetTypeName().c_str()), "KeyframedValue<" + name + ">");
        EXPECT_EQ(std::string(types[i].mCompressed()->GetTypeName().c_str()), "CompressedKeys<" + name + ">");
        EXPECT_EQ(std::string(types[i].mSingle()->GetTypeName().c_str()), "SingleValue<" + name + ">");
    }
    // Each description is on the global list once, with the handle-of-chore track beside them.
    std::vector<std::string> keyframed;
    for (MetaClassDescription *d : ListedDescriptions()) {
        const std::string name = d->GetTypeName().c_str();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It passes over containers that merely mention a keyframed type inside their name,
        // and the second condition drops the nested sample types.
        if (name.rfind("KeyframedValue<", 0) == 0 && name.find("::Sample") == std::string::npos)
            keyframed.push_back(name);
    }
    std::sort(keyframed.begin(), keyframed.end());
    // After the sort equal names stand side by side, so finding no adjacent pair proves that no
    // name is listed twice.
    EXPECT_EQ(std::adjacent_find(keyframed.begin(), keyframed.end()), keyframed.end());
    // Seventeen names in the table plus the chore handle's track make eighteen.
    EXPECT_EQ(keyframed.size(), std::size(order) + 1);
}

TEST_F(AnimatedValueDescriptionsTest, TheAnimatableHandlesFollowTheListOrderAndMakeMixers) {
    // The list of animatable resource types, restricted to the types this program describes.
    const char *const all[] = {"ActorAgentMapper", "Animation",        "AnimOrChore",      "AudioData",
                               "BlendMode",        "SoundData",        "Chore",            "D3DMesh",
                               "DialogResource",   "Dlg",              "Font",             "InputMapper",
                               "LanguageDatabase", "LanguageResource", "PhonemeTable",     "PropertySet",
                               "Rule",             "Rules",            "SaveGame",         "Scene",
                               "Skeleton",         "StyleGuide",       "StyleGuideRef",    "K7EffectBinary",
                               "K7Texture",        "VoiceData",        "WalkBoxes"};
    std::vector<std::string> built;
    // Keeps the names whose hash the registry can find, in the order of the full list. Once a
    // further type from this list is described, the handle table needs a row for it at the
    // matching place, or the comparison below fails.
    for (const char *name : all)
        if (MetaClassDescription::FindByHash(Symbol(name)) != nullptr)
            built.push_back(name);
    size_t count = 0;
    const AnimatedHandleType *types = GetAnimatedHandleTypes(count);
    std::vector<std::string> listed;
    for (size_t i = 0; i < count; ++i)
        listed.push_back(types[i].mpName);
    // A mismatch is reported without ending the test. The loop below stays in bounds even then,
    // since it runs over the table's own count.
    EXPECT_EQ(listed, built);

    for (size_t i = 0; i < count; ++i) {
        const std::string name = types[i].mpName;
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string(types[i].mResource()->GetTypeName().c_str()), name);
        MetaClassDescription *handle = types[i].mHandle();
        EXPECT_EQ(std::string(handle->GetTypeName().c_str()), "Handle<" + name + ">");
        // The mask holds two bits, 0x20000 and 0x4, and comparing with the full mask demands both.
        // A plain non-zero test would pass with one of them; other flags are allowed.
        EXPECT_EQ(handle->mFlags & 0x20004u, 0x20004u);
        ExpectChain(handle, {{"Baseclass_HandleBase", GetMetaClassDescription<HandleBase>(), eMetaMemberBaseClass}});
        EXPECT_EQ(OperationIds(handle),
                  std::vector<int>({eMetaOpConvertFrom, eMetaOpCreateAnimMixer, eMetaOpEquivalence, eMetaOpFromString,
                                    eMetaOpLoadDependantResources, eMetaOpObjectState, eMetaOpSerialize,
                                    eMetaOpGetObjectName, eMetaOpCreateComputedValue}));
        MetaOpCreateAnimMixerData request;
        // The mixer is requested from the type rather than from an object, so the object pointer
        // is null. The answer comes back in the request's result field, which is read only after
        // the operation reports success.
        ASSERT_EQ(PerformMetaOperation(nullptr, handle, nullptr, eMetaOpCreateAnimMixer, &request), eMetaOpSucceed);
        ASSERT_NE(request.mpResult, nullptr);
        EXPECT_EQ(std::string(request.mpResult->GetMetaClassDescription()->GetTypeName().c_str()),
                  "AnimationMixer<Handle<" + name + ">>");
        // The mixer's value type is the handle, not the resource that the handle refers to.
        EXPECT_EQ(request.mpResult->GetValueClassDescription(), handle);
        // The mixer belongs to whoever asked for it, so each pass deletes its own.
        delete request.mpResult;
    }
}

TEST_F(AnimatedValueDescriptionsTest, ScriptEnumsGetTheirOperationsWhenAScriptDefinesOne) {
    // From a fresh start: nothing has defined a script enumeration yet.
    MetaClassDescription::ShutdownAll();
    InitializeAllMetaClassDescriptions();
    MetaClassDescription *own = GetMetaClassDescription<ScriptEnum>();
    ExpectChain(own, {{"mCurValue", GetMetaClassDescription<String>(), 0}});
    EXPECT_TRUE(OperationIds(own).empty());
    EXPECT_EQ(own->mFlags & eMetaClassScriptEnum, 0u);

    MetaClassDescription *mood = MetaClassDescription::NewRuntimeDescription("ScriptEnum:Mood");
    ASSERT_NE(mood, nullptr);
    // The runtime type alone is passed, yet the checks below expect the same operations and the
    // script flag on ScriptEnum's own description too. The second call would show up as repeated
    // ids if it installed anything again.
    ScriptEnum::InstallValueOperations(mood);
    ScriptEnum::InstallValueOperations(mood); // a second definition changes nothing
    const std::vector<int> expected = {eMetaOpCreateAnimMixer, eMetaOpEquivalence, eMetaOpFromString, eMetaOpToString,
                                       eMetaOpCreateComputedValue};
    EXPECT_EQ(OperationIds(own), expected);
    EXPECT_EQ(OperationIds(mood), expected);
    EXPECT_EQ(own->mFlags & eMetaClassScriptEnum, uint32_t(eMetaClassScriptEnum));
    // Equal ids could still stand for different functions, so the lookups are compared as well:
    // both descriptions must give the same result for each id.
    for (int id : expected)
        EXPECT_EQ(own->GetOperation(id), mood->GetOperation(id)) << id;

    // Equality compares the names; the text forms move the name.
    ScriptEnum a(String("happy")), b(String("happy")), c(String("sad"));
    // The answer starts as the opposite of what is expected, here false and in the next request
    // true. An operation that did nothing would therefore fail both checks.
    MetaOpEquivalenceData same{false, &b};
    PerformMetaOperation(&a, own, nullptr, eMetaOpEquivalence, &same);
    EXPECT_TRUE(same.mbEqual);
    MetaOpEquivalenceData other{true, &c};
    // The same C++ object is handed over under the runtime description this time, which shows that
    // the operation works through either one.
    PerformMetaOperation(&a, mood, nullptr, eMetaOpEquivalence, &other);
    EXPECT_FALSE(other.mbEqual);
    String text;
    EXPECT_EQ(PerformMetaOperation(&c, own, nullptr, eMetaOpToString, &text), eMetaOpSucceed);
    EXPECT_EQ(text, String("sad"));
    String angry("angry");
    // The operation writes into the object it is called on, so from here a holds "angry" and no
    // longer equals b.
    EXPECT_EQ(PerformMetaOperation(&a, own, nullptr, eMetaOpFromString, &angry), eMetaOpSucceed);
    EXPECT_EQ(a.mCurValue, String("angry"));

    // A mixer of script enumerations, none on request.
    MetaOpCreateAnimMixerData request;
    EXPECT_EQ(PerformMetaOperation(nullptr, mood, nullptr, eMetaOpCreateAnimMixer, &request), eMetaOpSucceed);
    ASSERT_NE(request.mpResult, nullptr);
    EXPECT_EQ(request.mpResult->GetMetaClassDescription()->GetTypeName(), String("AnimationMixer<ScriptEnum>"));
    // The request went through the runtime type, but the mixer reports ScriptEnum's own
    // description as its value type. The name of the particular enumeration does not carry over.
    EXPECT_EQ(request.mpResult->GetValueClassDescription(), own);
    // Ownership by the shared mixer pool has to be checked while the mixer is alive, before the
    // delete.
    EXPECT_TRUE(AnimationMixerBase::GetPool()->Owns(request.mpResult));
    delete request.mpResult;
    MetaOpCreateAnimMixerData none;
    // With this field set, the operation succeeds and still returns no mixer. Success alone is
    // therefore no proof of a result, and callers have to look at the pointer too.
    none.mRequest = 1;
    EXPECT_EQ(PerformMetaOperation(nullptr, own, nullptr, eMetaOpCreateAnimMixer, &none), eMetaOpSucceed);
    EXPECT_EQ(none.mpResult, nullptr);

    // A computed value: empty texts, no contribution, blend factor 1.
    ComputedValueBase *holder = nullptr;
    // The operation's data is the address of the holder pointer itself, which it fills in.
    EXPECT_EQ(PerformMetaOperation(nullptr, own, nullptr, eMetaOpCreateComputedValue, &holder), eMetaOpSucceed);
    ASSERT_NE(holder, nullptr);
    // The holder and the computed value are reached separately. The cast relies on the description
    // being ScriptEnum's, and it is the holder that gets deleted, not the pointer obtained here.
    auto *computed = static_cast<ComputedValue<ScriptEnum> *>(holder->GetComputedValue());
    EXPECT_TRUE(computed->mValue.mCurValue.empty());
    EXPECT_TRUE(computed->mAdditiveValue.mCurValue.empty());
    EXPECT_EQ(computed->mContribution, 0.0f);
    EXPECT_EQ(computed->mBlendFactor, 1.0f);
    delete holder;

    // The mixer and the blocking value list only their base.
    ExpectChain(GetMetaClassDescription<AnimationMixer<ScriptEnum>>(),
                {{"Baseclass_AnimationValueInterfaceBase", GetMetaClassDescription<AnimationValueInterfaceBase>(),
                  eMetaMemberBaseClass}});
    ExpectChain(GetMetaClassDescription<BlockingValue>(),
                {{"Baseclass_AnimationValueInterfaceBase", GetMetaClassDescription<AnimationValueInterfaceBase>(),
                  eMetaMemberBaseClass}});
    EXPECT_TRUE(OperationIds(GetMetaClassDescription<BlockingValue>()).empty());
}

TEST_F(AnimatedValueDescriptionsTest, TheConcreteObjectIsFoundBehindABasePointer) {
    // A keyframed value seen through its untyped interface.
    KeyframedValue<Vector3> track;
    // The cast to the interface comes first, so the untyped pointer holds the interface's address.
    // From then on the compiler knows nothing of the real type, and only the description can
    // recover it.
    void *object = static_cast<KeyframedValueInterface *>(&track);
    MetaClassDescription *found = nullptr;
    // Both arguments are outputs: the object pointer is rewritten in place to the complete object,
    // and the second receives that object's description.
    GetMetaClassDescription<KeyframedValue<Vector3>>()->CallObjectFunction(&object, &found);
    EXPECT_EQ(object, static_cast<void *>(&track));
    EXPECT_EQ(found, GetMetaClassDescription<KeyframedValue<Vector3>>());

    // A constant, a blocking value and a mixer seen through the value interface.
    SingleValue<Transform> constant;
    BlockingValue blocking;
    AnimationMixer<ScriptEnum> *mixer = AnimationMixer<ScriptEnum>::CreateMixer(0);
    ASSERT_NE(mixer, nullptr);
    // One lookup: the base pointer to start from, the address the whole object should have, the
    // description asked, and the description that should come back. The first row is the telling
    // one, as it asks through the typed interface of Transform and must get the SingleValue
    // description.
    struct Case {
        AnimationValueInterfaceBase *value;
        void *complete;
        MetaClassDescription *through;
        MetaClassDescription *expected;
    } cases[] = {
        {&constant, &constant, GetMetaClassDescription<AnimatedValueInterface<Transform>>(),
         GetMetaClassDescription<SingleValue<Transform>>()},
        {&blocking, &blocking, GetMetaClassDescription<BlockingValue>(), GetMetaClassDescription<BlockingValue>()},
        {mixer, mixer, GetMetaClassDescription<AnimationMixer<ScriptEnum>>(),
         GetMetaClassDescription<AnimationMixer<ScriptEnum>>()},
    };
    for (const Case &c : cases) {
        // A local copy is passed because the call may change the pointer, and it holds the base
        // part's address, as a caller with just the interface would have.
        void *at = c.value;
        MetaClassDescription *desc = nullptr;
        c.through->CallObjectFunction(&at, &desc);
        EXPECT_EQ(at, c.complete);
        EXPECT_EQ(desc, c.expected);
    }
    // Neither the loop's checks nor the calls between take ownership, so the mixer made above is
    // released here by hand. The other two objects live on the stack.
    delete mixer;
}

} // namespace
