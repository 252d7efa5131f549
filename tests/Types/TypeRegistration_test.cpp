// The start-up registration: every description built once, a second run and a restart after
// ShutdownAll giving identical descriptions, types reached early left as they were, and every
// registered type found by the hash of its cleaned name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;

namespace {

int AnswerSeven(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 7; }
struct EarlyInstaller {}; // owns the operation record installed below

class TypeRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
};

TEST_F(TypeRegistrationTest, ARestartAfterShutdownRebuildsIdenticalDescriptions) {
    // Start from nothing, so the dump holds exactly what the registration builds.
    MetaClassDescription::ShutdownAll();
    InitializeAllMetaClassDescriptions();
    const std::vector<std::string> first = DumpAll();
    const std::vector<MetaClassDescription *> listed = ListedDescriptions();
    ASSERT_GT(listed.size(), 60u);

    // Running it again builds nothing twice.
    InitializeAllMetaClassDescriptions();
    EXPECT_EQ(DumpAll(), first);

    MetaClassDescription::ShutdownAll();
    EXPECT_EQ(MetaClassDescription::GetFirstDescription(), nullptr);
    const MetaClassDescription zero;
    for (MetaClassDescription *d : listed)
        EXPECT_EQ(std::memcmp(d, &zero, sizeof zero), 0) << "not zeroed: " << Dump(d);

    InitializeAllMetaClassDescriptions();
    EXPECT_EQ(DumpAll(), first);
    EXPECT_EQ(ListedDescriptions().size(), listed.size());
}

TEST_F(TypeRegistrationTest, ATypeReachedBeforeItsEntryKeepsItsDescription) {
    MetaClassDescription::ShutdownAll();
    // Start-up makes the preference property set before the registration runs.
    MetaClassDescription *propertySet = GetMetaClassDescription<PropertySet>();
    const std::string propertySetBefore = Dump(propertySet);
    MetaClassDescription *vector3 = GetMetaClassDescription<Vector3>();
    InstallMetaOperation<EarlyInstaller, eMetaOpCreateAnimMixer>(vector3, &AnswerSeven);
    InstallMetaOperation<EarlyInstaller, eMetaOpToString>(vector3, &AnswerSeven); // the builder's stays

    InitializeAllMetaClassDescriptions();
    // The registration's installers add what the type lacked (48) and nothing it had.
    EXPECT_EQ(vector3->GetOperation(eMetaOpCreateAnimMixer), &AnswerSeven);
    EXPECT_NE(vector3->GetOperation(eMetaOpToString), &AnswerSeven);
    EXPECT_NE(vector3->GetOperation(eMetaOpCreateComputedValue), nullptr);
    int members = 0, listings = 0;
    for (MetaMemberDescription *m = vector3->mpFirstMember; m != nullptr; m = m->mpNextMember)
        ++members;
    for (MetaClassDescription *d : ListedDescriptions())
        listings += d == vector3;
    EXPECT_EQ(members, 3);
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(Dump(propertySet), propertySetBefore);
    // The description is otherwise what it was before the registration ran.
    MetaClassDescription::ShutdownAll(); // leave no test operation behind
    InitializeAllMetaClassDescriptions();
}

TEST_F(TypeRegistrationTest, EveryListedTypeIsFoundByTheHashOfItsCleanedName) {
    std::set<uint64_t> hashes;
    std::set<std::string> extensions;
    for (MetaClassDescription *d : ListedDescriptions()) {
        const std::string name = d->GetTypeName().c_str();
        EXPECT_EQ(name.find(' '), std::string::npos) << name;
        EXPECT_EQ(name.find("std::"), std::string::npos) << name;
        EXPECT_EQ(d->mHash, Symbol(name.c_str()).mCrc64) << name;
        EXPECT_TRUE(hashes.insert(d->mHash).second) << "two descriptions named " << name;
        if (d->mpExt != nullptr) {
            EXPECT_TRUE(extensions.insert(d->mpExt).second) << "two descriptions with extension " << d->mpExt;
            EXPECT_EQ(MetaClassDescription::FindByExtension(d->mpExt), d) << name;
        }
    }
    for (MetaClassDescription *d : ListedDescriptions())
        EXPECT_EQ(MetaClassDescription::FindByHash(Symbol(d->GetTypeName())), d) << d->GetTypeName().c_str();

    // The hash is the Symbol (CRC-64/ECMA-182 of the lower-cased text) of the cleaned name with
    // its ordering argument; the value was worked out independently of the engine.
    MetaClassDescription *map = MetaClassDescription::FindByHash(0x8AD17AD4CB809956ull);
    EXPECT_EQ(map, (GetMetaClassDescription<Map<String, bool>>()));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetTypeName(), String("Map<String,bool,less<String>>"));
}

// The entries of the engine's type list whose types exist so far, by their registered names.
TEST_F(TypeRegistrationTest, TheListedTypesThatExistAreRegistered) {
    const char *const names[] = {
        "Color", "DCArray<bool>", "DCArray<Color>", "DCArray<DCArray<String>>", "DCArray<float>", "DCArray<int>",
        "DCArray<String>", "DCArray<Vector3>", "Map<String,bool,less<String>>", "Map<String,float,less<String>>",
        "Map<String,int,less<String>>", "Map<String,String,less<String>>", "Map<Symbol,Symbol,less<Symbol>>",
        "Map<String,DCArray<String>,less<String>>", "Map<String,Vector3,less<String>>", "Polar", "Rect",
        "Set<String,less<String>>", "Symbol", "TRange<float>", "Vector2", "Vector3",
        // Value types and container instances described with them.
        "Transform", "BoundingBox", "Sphere", "EnumBase", "BinaryBuffer", "Quaternion", "Flags", "String",
        "SArray<int,3>", "SArray<int,4>", "SArray<float,3>", "SArray<float,4>", "SArray<unsignedshort,3>",
        "SArray<unsignedlong,3>", "SArray<TRange<float>,3>", "DCArray<unsignedshort>", "Map<Symbol,bool,less<Symbol>>",
        "Map<Symbol,int,less<Symbol>>", "Map<Symbol,float,less<Symbol>>", "Set<int,less<int>>", "DArray<int>",
        "DCArray<TRange<unsignedlong>>", "Map<int,String,less<int>>", "Map<int,bool,less<int>>",
        "Set<Symbol,less<Symbol>>", "unsignedlong", "long", "unsigned__int64",
        // The resource layer.
        "HandleBase", "HandleObjectInfo", "PropertySet", "Handle<PropertySet>", "DCArray<Handle<PropertySet>>",
        "HandleLock<PropertySet>", "PropertySet::KeyInfo", "List<Handle<PropertySet>>",
    };
    for (const char *name : names) {
        MetaClassDescription *d = MetaClassDescription::FindByHash(Symbol(name));
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->GetTypeName(), String(name));
    }
    // Resource files find their types by extension, ignoring case.
    EXPECT_EQ(MetaClassDescription::FindByExtension("prop"), GetMetaClassDescription<PropertySet>());
    EXPECT_EQ(MetaClassDescription::FindByExtension("PROP"), GetMetaClassDescription<PropertySet>());
    // Every animatable resource type is described at start-up, the sound type among them.
    EXPECT_EQ(MetaClassDescription::FindByExtension("wav"), GetMetaClassDescription<SoundData>());
    // Voice lines and engine audio claim their own extensions from the sound list.
    EXPECT_EQ(MetaClassDescription::FindByExtension("vox"), GetMetaClassDescription<VoiceData>());
    EXPECT_EQ(MetaClassDescription::FindByExtension("aud"), GetMetaClassDescription<AudioData>());
    EXPECT_EQ(MetaClassDescription::FindByExtension("ogg"), GetMetaClassDescription<SoundData>());
}

} // namespace
