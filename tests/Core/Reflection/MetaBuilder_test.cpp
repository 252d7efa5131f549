// The description builder: the order of its records, the first installation of an id winning
// (with the record left untouched), value lists in the order they are given, base classes, and
// a builder that runs only once however often its type is registered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaRegistration.h"
#include "Core/Symbol.h"

namespace {

int AnswerOne(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 1; }
int AnswerTwo(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return 2; }

struct BuilderBase {
    static constexpr const char kMetaTypeName[] = "class BuilderTestBase";
};

int sRecordBuilds = 0;
// The operation ids of BuilderRecord's list as its builder left it, head first (a later lookup
// moves the operation it finds to the head).
std::vector<int> sBuiltOperationIds;

struct BuilderRecord : BuilderBase {
    static constexpr const char kMetaTypeName[] = "class BuilderTestRecord";
    int mMode = 0;
    uint32_t mBits = 0;

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        ++sRecordBuilds;
        static MetaMemberDescription sBase, sMode, sBits;
        static MetaEnumDescription sOff, sOn, sAuto;
        static MetaFlagDescription sRed, sBlue;
        MetaBuilder<BuilderRecord>(pDesc)
            .Extension("btr")
            .ClassFlags(eMetaClassFlag8)
            .ClassFlags(eMetaClassEnumWrapper)
            .Operation<eMetaOpSerialize>(&AnswerOne)
            .Operation<eMetaOpObjectState>(&AnswerOne)
            .Operation<eMetaOpSerialize>(&AnswerTwo) // a second 20 is not linked
            .Member<int>(sMode, "mMode", offsetof(BuilderRecord, mMode), eMetaMemberEnum)
            .EnumValue(sOff, "Off", 0)
            .EnumValue(sOn, "On", 1)
            .EnumValue(sAuto, "Auto", 2, 0x20)
            .BaseClass<BuilderBase>(sBase, "Baseclass_BuilderTestBase", 0)
            .Member<uint32_t>(sBits, "mBits", offsetof(BuilderRecord, mBits), eMetaMemberFlagNames)
            .FlagName(sRed, "Red", 1)
            .FlagName(sBlue, "Blue", 4);
        sBuiltOperationIds.clear();
        for (MetaOperationDescription *r = pDesc->mMetaOperationsList; r != nullptr; r = r->mpNext)
            sBuiltOperationIds.push_back(r->id);
    }
};

TEST(MetaBuilder, FillsTheDescriptionInItsOrder) {
    MetaClassDescription *desc = GetMetaClassDescription<BuilderRecord>();
    EXPECT_STREQ(desc->mpExt, "btr");
    EXPECT_EQ(desc->mFlags, eMetaClassFlag8 | eMetaClassEnumWrapper | eMetaClassInitialized);

    // Operations: one record per id, the first function kept; the list head is the last install
    // (as built: lookups in other tests may have reordered the list since).
    EXPECT_EQ(sBuiltOperationIds, (std::vector<int>{eMetaOpObjectState, eMetaOpSerialize}));
    std::vector<int> ids;
    for (MetaOperationDescription *r = desc->mMetaOperationsList; r != nullptr; r = r->mpNext)
        ids.push_back(r->id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{eMetaOpObjectState, eMetaOpSerialize}));
    EXPECT_EQ(desc->GetOperation(eMetaOpSerialize), &AnswerOne);

    // Members in the order they were added, whatever their offsets.
    std::vector<std::string> names;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        names.emplace_back(m->mpName);
        EXPECT_EQ(m->mpHostClass, desc);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"mMode", "Baseclass_BuilderTestBase", "mBits"}));
    MetaMemberDescription *base = desc->GetMemberDescription("Baseclass_BuilderTestBase");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->mFlags, uint32_t(eMetaMemberBaseClass));
    EXPECT_TRUE(desc->IsDerivedFrom(GetMetaClassDescription<BuilderBase>()));

    // Value lists keep their order and belong to their own member.
    MetaMemberDescription *mode = desc->GetMemberDescription("mMode");
    std::vector<std::string> values;
    for (MetaEnumDescription *e = mode->mpEnumDescriptions; e != nullptr; e = e->mpNext)
        values.push_back(std::string(e->mpEnumName) + "=" + std::to_string(e->mEnumIntValue) + "/" +
                         std::to_string(e->mFlags));
    EXPECT_EQ(values, (std::vector<std::string>{"Off=0/0", "On=1/0", "Auto=2/32"}));
    EXPECT_EQ(mode->mpFlagDescriptions, nullptr);
    MetaMemberDescription *bits = desc->GetMemberDescription("mBits");
    ASSERT_NE(bits->mpFlagDescriptions, nullptr);
    EXPECT_STREQ(bits->mpFlagDescriptions->mpFlagName, "Red");
    EXPECT_STREQ(bits->mpFlagDescriptions->mpNext->mpFlagName, "Blue");
    EXPECT_EQ(bits->mpFlagDescriptions->mpNext->mFlagValue, 4);
    EXPECT_EQ(bits->mpFlagDescriptions->mpNext->mpNext, nullptr);
    // Member types are not built by the builder: the member records hold their getters.
    EXPECT_EQ(mode->mpGetMemberType, &GetMetaClassDescription<int>);
}

TEST(MetaBuilder, TheFirstInstallationOfAnIdWinsAndKeepsItsRecord) {
    MetaClassDescription *desc = GetMetaClassDescription<BuilderRecord>();
    // A later installer for the same (type, id) record with another function changes nothing.
    InstallMetaOperation<BuilderRecord, eMetaOpSerialize>(desc, &AnswerTwo);
    EXPECT_EQ(desc->GetOperation(eMetaOpSerialize), &AnswerOne);
    int entries = 0;
    for (MetaOperationDescription *r = desc->mMetaOperationsList; r != nullptr; r = r->mpNext)
        entries += r->id == eMetaOpSerialize;
    EXPECT_EQ(entries, 1);
    // An installer of its own (another record) is not linked either.
    static MetaOperationDescription sOther{eMetaOpSerialize, &AnswerTwo, nullptr};
    desc->InstallOperation(&sOther);
    EXPECT_EQ(desc->GetOperation(eMetaOpSerialize), &AnswerOne);
    EXPECT_EQ(sOther.mpNext, nullptr);
}

// A registration of one subsystem, run twice: the builder runs once.
void RegisterBuilderTypes(MetaRegistrationPhase phase) {
    if (phase == MetaRegistrationPhase::eTypes)
        MetaRegisterTypes<BuilderRecord, BuilderBase>();
}

TEST(MetaBuilder, RegistrationBuildsEachDescriptionOnce) {
    GetMetaClassDescription<BuilderRecord>();
    const int builds = sRecordBuilds;
    const MetaSubsystemRegistration registrations[] = {&InitializeCoreMetaClassDescriptions, &RegisterBuilderTypes};
    RunMetaRegistrations(registrations);
    RunMetaRegistrations(registrations);
    EXPECT_EQ(sRecordBuilds, builds);
    EXPECT_EQ(MetaClassDescription::FindByExtension("BTR"), GetMetaClassDescription<BuilderRecord>());
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("BuilderTestBase")), GetMetaClassDescription<BuilderBase>());
}

// The phases run in order over the whole list before the next phase starts.
std::vector<std::string> sCalls;
void RegisterFirst(MetaRegistrationPhase phase) { sCalls.push_back("a" + std::to_string(int(phase))); }
void RegisterSecond(MetaRegistrationPhase phase) { sCalls.push_back("b" + std::to_string(int(phase))); }

TEST(MetaBuilder, PhasesRunOverTheWholeListInTurn) {
    sCalls.clear();
    const MetaSubsystemRegistration registrations[] = {&RegisterFirst, &RegisterSecond};
    RunMetaRegistrations(registrations);
    EXPECT_EQ(sCalls, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2"}));
}

} // namespace
