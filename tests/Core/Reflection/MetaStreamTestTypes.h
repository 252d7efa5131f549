// Described types for the meta-stream tests, the fuzz target and the benchmark: a record with a
// base class, a blocked nested record, a container member, strings, a Symbol and numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/DArray.h"
#include "Core/Containers/List.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace metastream_test {

// The offset of a member read from a live object (offsetof is not defined for classes with a
// base that has data).
template <class C, class M> int32_t MemberOffset(M C::*member) {
    // One default-built C is kept for each pair of C and M, so mCount and mTransient, both int32_t
    // members of TestRecord, are measured on the same probe. C needs a default constructor. An
    // inherited member would deduce its base as C and give the offset inside that base, so the
    // callers pass members TestRecord declares itself.
    static const C probe{};
    return static_cast<int32_t>(reinterpret_cast<const char *>(&(probe.*member)) -
                                reinterpret_cast<const char *>(&probe));
}

// The base part of TestRecord, described as a type of its own, so it gets its own class-table
// entry when a TestRecord is written.
struct TestBase {
    int32_t mBaseValue = 0;
    String mBaseName;

    static constexpr const char kMetaTypeName[] = "struct TestBase";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // The description is handed the addresses of these members, so they are static and outlive
        // the call.
        static MetaMemberDescription sValue, sName;
        sValue.Init("mBaseValue", offsetof(TestBase, mBaseValue), &GetMetaClassDescription<int32_t>);
        sName.Init("mBaseName", offsetof(TestBase, mBaseName), &GetMetaClassDescription<String>);
        // The order of the AddMember calls is the order in the file, and it feeds the version
        // checksum: swapping two members here makes existing files of the type fail their version
        // check.
        pDesc->AddMember(&sValue);
        pDesc->AddMember(&sName);
    }
};

// The nested record of TestRecord. Its mTag is the first Symbol met while a TestRecord is written,
// which puts Symbol right after TestInner in the class table.
struct TestInner {
    float mX = 0.0f;
    Symbol mTag;
    bool mbOn = false;

    static constexpr const char kMetaTypeName[] = "struct TestInner";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sX, sTag, sOn;
        sX.Init("mX", offsetof(TestInner, mX), &GetMetaClassDescription<float>);
        sTag.Init("mTag", offsetof(TestInner, mTag), &GetMetaClassDescription<Symbol>);
        sOn.Init("mbOn", offsetof(TestInner, mbOn), &GetMetaClassDescription<bool>);
        pDesc->AddMember(&sX);
        pDesc->AddMember(&sTag);
        pDesc->AddMember(&sOn);
    }
    // The float is compared exactly: a round trip copies its bits, so no tolerance is wanted.
    bool operator==(const TestInner &o) const { return mX == o.mX && mTag == o.mTag && mbOn == o.mbOn; }
};

// Mixes bare numbers, blocked members and containers in one object. A member added here also needs
// an Init and a place in the list at the end of InitMetaClassDescription, a value in MakeRecord
// and a check in ExpectSameRecord, or the round trip says nothing about it.
struct TestRecord : TestBase {
    int32_t mCount = 0;
    String mName;
    TestInner mInner;
    DCArray<int32_t> mValues;
    Map<String, int32_t> mScores;
    uint64_t mBig = 0;
    int32_t mTransient = 0; // not serialised
    Set<Symbol> mTags;
    List<String> mNotes;
    BinaryBuffer mBlob;
    SArray<int32_t, 3> mTriple;
    DArray<float> mWeights;

    static constexpr const char kMetaTypeName[] = "struct TestRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sBase, sCount, sName, sInner, sValues, sScores, sBig, sTransient, sTags, sNotes,
            sBlob, sTriple, sWeights;
        // The base goes in as a member at offset 0 with the base-class flag, and first in the
        // list, so its values come before mCount in the file.
        sBase.Init("Baseclass_TestBase", 0, &GetMetaClassDescription<TestBase>, eMetaMemberBaseClass);
        sCount.Init("mCount", MemberOffset(&TestRecord::mCount), &GetMetaClassDescription<int32_t>);
        sName.Init("mName", MemberOffset(&TestRecord::mName), &GetMetaClassDescription<String>);
        sInner.Init("mInner", MemberOffset(&TestRecord::mInner), &GetMetaClassDescription<TestInner>);
        sValues.Init("mValues", MemberOffset(&TestRecord::mValues), &GetMetaClassDescription<DCArray<int32_t>>);
        sScores.Init("mScores", MemberOffset(&TestRecord::mScores), &GetMetaClassDescription<Map<String, int32_t>>);
        sBig.Init("mBig", MemberOffset(&TestRecord::mBig), &GetMetaClassDescription<uint64_t>);
        // The flag keeps the member out of both the file and the version checksum, though it is
        // described like the others.
        sTransient.Init("mTransient", MemberOffset(&TestRecord::mTransient), &GetMetaClassDescription<int32_t>,
                        eMetaMemberNotSerialized);
        sTags.Init("mTags", MemberOffset(&TestRecord::mTags), &GetMetaClassDescription<Set<Symbol>>);
        sNotes.Init("mNotes", MemberOffset(&TestRecord::mNotes), &GetMetaClassDescription<List<String>>);
        sBlob.Init("mBlob", MemberOffset(&TestRecord::mBlob), &GetMetaClassDescription<BinaryBuffer>);
        sTriple.Init("mTriple", MemberOffset(&TestRecord::mTriple), &GetMetaClassDescription<SArray<int32_t, 3>>);
        sWeights.Init("mWeights", MemberOffset(&TestRecord::mWeights), &GetMetaClassDescription<DArray<float>>);
        // This list sets the file order. It follows the declaration order, with the base in front.
        for (MetaMemberDescription *m : {&sBase, &sCount, &sName, &sInner, &sValues, &sScores, &sBig, &sTransient,
                                         &sTags, &sNotes, &sBlob, &sTriple, &sWeights})
            pDesc->AddMember(m);
    }
};

// A flat record for the fixture generator: an int (bare) then a String (in a block).
struct FixtureRecord {
    // With mText "hi" the plain body is 14 bytes: 4 for mId, 4 for the block size, 4 for the
    // string length and 2 for the letters. Many tests build this body by hand, so a change to the
    // members or their order breaks them.
    int32_t mId = 0;
    String mText;

    static constexpr const char kMetaTypeName[] = "struct FixtureRecord";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sId, sText;
        sId.Init("mId", offsetof(FixtureRecord, mId), &GetMetaClassDescription<int32_t>);
        sText.Init("mText", offsetof(FixtureRecord, mText), &GetMetaClassDescription<String>);
        pDesc->AddMember(&sId);
        pDesc->AddMember(&sText);
    }
};

} // namespace metastream_test
