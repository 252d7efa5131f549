// The census of container, callback and computed-value instances that exist so far: each is
// described and registered under its cleaned name, answers its element description, and behaves
// as its template with the listed differences. (Instances whose element types belong to
// subsystems not built yet join with them.) Also the engine's type-list entries added with the
// engine records, and small values whose descriptions the records rely on.
#include <gtest/gtest.h>

#include <string>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Deque.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Vector3.h"
#include "Core/PerfCounter.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "GameApp/SaveGame.h"
#include "Language/LanguageResource.h"
#include "Language/Note.h"
#include "Render/Device/K7Texture.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Resource/Rules/Rules.h"
#include "Script/ScriptObject.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "Types/TypeRegistration.h"

namespace {

// Checks that the descriptions set up at start-up can be found by hashing their text name and that
// they match the types asked for in code. SetUp runs the full registration before each test,
// because every lookup here depends on it. The container test hands type, name and expected
// element to one shared helper. The other tests take a description and drive it from outside,
// making and freeing objects through it or sending it operations by number. Results come back
// through pointers that the caller supplies, and the caller owns whatever is made.
class CensusTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    ConsoleCapture mConsole;
};

// Type and name are passed separately, so a slip in either one shows up as a mismatch. The
// function returns void because ASSERT_NE needs that. A missing name ends only this call, and the
// caller goes on to the next container. C must be default constructible and derive from
// ContainerInterface.
template <class C> void ExpectRegisteredContainer(const char *name, MetaClassDescription *element) {
    // All callers share the checks below, so without the trace a failure would not say which
    // container it belongs to.
    SCOPED_TRACE(name);
    MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(name));
    ASSERT_NE(desc, nullptr);
    // Compares addresses, not contents: the entry found by name has to be the very object that the
    // template hands out for C.
    EXPECT_EQ(desc, GetMetaClassDescription<C>());
    C container;
    // The question goes through the interface, as code that knows only the description would ask
    // it. For a map the answer is the mapped value and not the key, so Map<int, bool> has to
    // answer bool.
    EXPECT_EQ(static_cast<ContainerInterface &>(container).GetElementClassDescription(), element);
}

TEST_F(CensusTest, TheContainerInstancesOfTheEngineRecordsAreRegistered) {
    ExpectRegisteredContainer<DCArray<InputMapper::RawEvent>>("DCArray<InputMapper::RawEvent>",
                                                             GetMetaClassDescription<InputMapper::RawEvent>());
    ExpectRegisteredContainer<DCArray<PlatformInputMapper::EventMapping>>(
        "DCArray<PlatformInputMapper::EventMapping>", GetMetaClassDescription<PlatformInputMapper::EventMapping>());
    // The registered text holds no spaces and spells ULong32 as unsignedlong. The hash is taken
    // over exactly this text.
    ExpectRegisteredContainer<DCArray<TRange<ULong32>>>("DCArray<TRange<unsignedlong>>",
                                                        GetMetaClassDescription<TRange<ULong32>>());
    ExpectRegisteredContainer<DCArray<SaveGame::AgentInfo>>("DCArray<SaveGame::AgentInfo>",
                                                           GetMetaClassDescription<SaveGame::AgentInfo>());
    // Arrays of Ptr share the one description of Ptr<PtrBase>, whatever they point to. The element
    // description alone therefore cannot tell an agent pointer from a note entry pointer.
    MetaClassDescription *pointers = GetMetaClassDescription<Ptr<PtrBase>>();
    ExpectRegisteredContainer<DCArray<Ptr<Note::Entry>>>("DCArray<Ptr<Note::Entry>>", pointers);
    ExpectRegisteredContainer<DCArray<Ptr<AnimationValueInterfaceBase>>>("DCArray<Ptr<AnimationValueInterfaceBase>>",
                                                                         pointers);
    ExpectRegisteredContainer<DCArray<Ptr<Agent>>>("DCArray<Ptr<Agent>>", pointers);
    ExpectRegisteredContainer<DCArray<Scene::AddSceneInfo>>("DCArray<Scene::AddSceneInfo>",
                                                            GetMetaClassDescription<Scene::AddSceneInfo>());
    ExpectRegisteredContainer<DCArray<String>>("DCArray<String>", GetMetaClassDescription<String>());
    ExpectRegisteredContainer<DCArray<int>>("DCArray<int>", GetMetaClassDescription<int>());
    // The name carries the comparison as a third argument, although the C++ type is written with
    // two. Leaving out less<String> would give another text to hash.
    ExpectRegisteredContainer<Map<String, String>>("Map<String,String,less<String>>", GetMetaClassDescription<String>());
    ExpectRegisteredContainer<Map<int, String>>("Map<int,String,less<int>>", GetMetaClassDescription<String>());
    ExpectRegisteredContainer<Map<int, bool>>("Map<int,bool,less<int>>", GetMetaClassDescription<bool>());
    ExpectRegisteredContainer<Map<int, LanguageResource>>("Map<int,LanguageResource,less<int>>",
                                                          GetMetaClassDescription<LanguageResource>());
    ExpectRegisteredContainer<Map<int, LanguageResourceProxy::ModRes>>(
        "Map<int,LanguageResourceProxy::ModRes,less<int>>", GetMetaClassDescription<LanguageResourceProxy::ModRes>());
    ExpectRegisteredContainer<Map<int, K7Texture>>("Map<int,K7Texture,less<int>>", GetMetaClassDescription<K7Texture>());
    ExpectRegisteredContainer<Map<float, K7Texture *>>("Map<float,K7Texture*,less<float>>",
                                                       GetMetaClassDescription<K7Texture *>());
    // A set has no separate value, so the element described is the same type that orders it.
    ExpectRegisteredContainer<Set<String>>("Set<String,less<String>>", GetMetaClassDescription<String>());
    ExpectRegisteredContainer<Set<Symbol>>("Set<Symbol,less<Symbol>>", GetMetaClassDescription<Symbol>());
    ExpectRegisteredContainer<Deque<IDirect3DSurface9 *>>("Deque<IDirect3DSurface9*>",
                                                          GetMetaClassDescription<IDirect3DSurface9 *>());
    ExpectRegisteredContainer<Map<String, Rule *>>("Map<String,Rule*,less<String>>", GetMetaClassDescription<Rule *>());
    ExpectRegisteredContainer<Map<void *, ScriptObject *>>("Map<void*,ScriptObject*,less<void*>>",
                                                           GetMetaClassDescription<ScriptObject *>());
    // ChildMap is looked up under the full text of the map it stands for; the alias plays no part
    // in the name.
    ExpectRegisteredContainer<PerfCounter::ChildMap>("Map<PerfCounter*,PerfCounter::ChildCallInfo,less<PerfCounter*>>",
                                                     GetMetaClassDescription<PerfCounter::ChildCallInfo>());

    // The arrays without a virtual table: the event filter, and the counters' global stack.
    EXPECT_NE(MetaClassDescription::FindByHash(Symbol("DArray<InputMapper*>")), nullptr);
    // The lowest slot of the stack is expected to hold the top counter itself, so the address is
    // compared and not a copy's contents.
    EXPECT_EQ(PerfCounter::GetStack()[0], &PerfCounter::GetTop());
}

// Pointer element types are described by name and size alone; a map keyed by them names its
// elements by the key type's text, which such types do not have.
TEST_F(CensusTest, PointerElementTypesCarryNothingButTheirName) {
    for (MetaClassDescription *desc : {GetMetaClassDescription<K7Texture *>(), GetMetaClassDescription<InputMapper *>(),
                                       GetMetaClassDescription<IDirect3DSurface9 *>(), GetMetaClassDescription<void *>()}) {
        SCOPED_TRACE(desc->GetTypeName().c_str());
        EXPECT_EQ(desc->mpVTable, nullptr);
        EXPECT_EQ(desc->mpFirstMember, nullptr);
        EXPECT_EQ(desc->mMetaOperationsList, nullptr);
    }
    // The keys are addresses of locals, which gives three distinct values whose order is unknown.
    // The check therefore covers every position alike: 0 to 2 are present, 7 lies past the end,
    // and all of them must give an empty name.
    Map<void *, int> byAddress;
    int a = 0, b = 0, c = 0;
    byAddress[&a] = 1;
    byAddress[&b] = 2;
    byAddress[&c] = 3;
    for (int i : {0, 1, 2, 7})
        EXPECT_EQ(byAddress.GetElementName(i), String()) << i;
    // The script objects' map of engine addresses is one such map.
    Map<void *, ScriptObject *> objects;
    // Null values are enough here, since the name is drawn from the key.
    objects[&a] = nullptr;
    objects[&b] = nullptr;
    objects[&c] = nullptr;
    for (int i : {0, 1, 2, 7})
        EXPECT_EQ(objects.GetElementName(i), String()) << i;
}

TEST_F(CensusTest, CallbackAndComputedValueInstancesWork) {
    // The lambdas capture nothing and report through static locals, which a lambda may use without
    // a capture.
    static String sSeen;
    Function1<String> text([](String value) { sSeen = value; });
    String hello("hello");
    // Call receives the address of the argument, while the callback itself takes a String by
    // value.
    text.Call(&hello);
    EXPECT_EQ(sSeen, hello);
    static int sCount = 0;
    // The callback may take its argument by const reference even though the instance is declared
    // on the plain set type.
    Function1<Set<String>> names([](const Set<String> &value) { sCount = value.GetSize(); });
    Set<String> two;
    two.Insert(String("a"));
    two.Insert(String("b"));
    names.Call(&two);
    EXPECT_EQ(sCount, 2);
    Function1<bool> flag([](bool) {});
    Function1<float> number([](float) {});
    Function1<Handle<PropertySet>> handle([](Handle<PropertySet>) {});
    // Both callbacks do nothing, yet the two must not count as equal, because they are instances
    // for different argument types.
    EXPECT_FALSE(flag.IsEqual(number));

    for (MetaClassDescription *desc : {GetMetaClassDescription<Handle<PropertySet>>(),
                                       GetMetaClassDescription<Handle<Animation>>(),
                                       GetMetaClassDescription<Handle<SoundData>>()}) {
        ComputedValueBase *made = nullptr;
        // There is no object to work on, so the first argument is null. The operation builds a new
        // value from the description alone and returns it through the pointer whose address is
        // passed.
        EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpCreateComputedValue, &made), eMetaOpSucceed);
        ASSERT_NE(made, nullptr) << desc->GetTypeName().c_str();
        EXPECT_FALSE(made->HasContribution());
        // The new value belongs to the caller and is released through its base type.
        delete made;
    }
}

TEST_F(CensusTest, TheTypeListEntriesOfTheEngineRecordsAreRegistered) {
    for (const char *name : {"UID::Generator", "UID::Owner", "DCArray<Handle<Rules>>", "DCArray<Handle<SoundData>>",
                             "DCArray<Handle<K7Texture>>", "Map<int,LanguageResource,less<int>>", "StringFilter",
                             "K7SamplerStateBlock"}) {
        MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol(name));
        ASSERT_NE(desc, nullptr) << name;
        // Finding an entry shows only that the hash matches; comparing the text also checks how
        // the name is spelled.
        EXPECT_EQ(desc->GetTypeName(), String(name));
    }
    // Extensions are looked up without a leading dot.
    for (const char *ext : {"rules", "d3dtx", "anm", "langres", "langdb", "note"})
        EXPECT_NE(MetaClassDescription::FindByExtension(ext), nullptr) << ext;
}

// Values the records are made of: a new vector is zero, a new quaternion the identity;
// quaternions compare exactly (0 and -0 alike); unsigned int is a plain number.
TEST_F(CensusTest, SmallValuesStartAndCompareAsTheRecordsNeed) {
    MetaClassDescription *vector = GetMetaClassDescription<Vector3>();
    // New returns an untyped pointer, so the cast has to name the described type, and the object
    // goes back through Delete of the same description.
    auto *v = static_cast<Vector3 *>(vector->New());
    EXPECT_EQ(v->x, 0.0f);
    EXPECT_EQ(v->z, 0.0f);
    vector->Delete(v);
    MetaClassDescription *quaternion = GetMetaClassDescription<Quaternion>();
    auto *q = static_cast<Quaternion *>(quaternion->New());
    EXPECT_EQ(q->w, 1.0f);
    EXPECT_EQ(q->x, 0.0f);
    // The operation reports in two places: its return value says that the comparison ran, and
    // mbEqual holds the answer. The parameters are copies, so mpOther points to b only while this
    // call lasts.
    auto equal = [&](Quaternion a, Quaternion b) {
        MetaOpEquivalenceData data;
        data.mpOther = &b;
        EXPECT_EQ(PerformMetaOperation(&a, quaternion, nullptr, eMetaOpEquivalence, &data), eMetaOpSucceed);
        return data.mbEqual;
    };
    // 0 and -0 differ in their sign bit, so comparing bytes would call these two different.
    // Comparing them as floats makes them equal.
    EXPECT_TRUE(equal(Quaternion(0.0f, 0, 0, 1), Quaternion(-0.0f, 0, 0, 1)));
    // A difference of one millionth is enough to make them unequal, so there is no tolerance.
    EXPECT_FALSE(equal(Quaternion(0.0f, 0, 0, 1), Quaternion(0.000001f, 0, 0, 1)));
    quaternion->Delete(q);
    MetaClassDescription *u = GetMetaClassDescription<unsigned int>();
    // Only the low eight bits are compared, so flags held higher up do not affect the result.
    EXPECT_EQ(u->mFlags & 0xFF, 0x6u);
    auto *made = static_cast<unsigned int *>(u->New());
    EXPECT_EQ(*made, 0u);
    u->Delete(made);
}

// Ptr<Agent> counts nothing: its count function does nothing, so holding, copying and
// releasing a pointer leave the agent (and the array holding it) as they were.
TEST_F(CensusTest, AgentPointersCountNothing) {
    Scene scene;
    scene.mName = "census.scene";
    Agent *agent = scene.CreateAgent(String("guard"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), false);
    ASSERT_NE(agent, nullptr);
    {
        // The inner scope makes the array and the copy go away before the agent is looked up
        // again.
        DCArray<Ptr<Agent>> agents;
        agents.Add(Ptr<Agent>(agent));
        Ptr<Agent> copy = agents[0];
        EXPECT_EQ(copy.get(), agent);
        // Drops the array's element while the copy still points to the same agent; the copy itself
        // goes at the closing brace.
        agents.Clear();
    }
    // The lookup goes by name, so it relies on the agent still being registered and not on the raw
    // pointer kept above.
    EXPECT_EQ(Agent::FindAgent(Symbol("guard")), agent) << "releasing the pointers left the agent alone";
    scene.Shutdown();
}

} // namespace
