// The "prop" file form: what the writer stores, what readers of every form accept, and what bad
// files do (never a crash, always a clear failure, the cache consistent).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Resource/FileSystem/DirectoryWin32.h"
#include "tests/Resource/PropertySet/PropertySetTestSupport.h"

using namespace propertyset_test;

namespace {

// The hash of a Symbol as the console writes it: "0x" and 16 lower-case hex digits.
std::string Hex(const Symbol &symbol) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%016llx", static_cast<unsigned long long>(symbol.mCrc64));
    return text;
}

// The line a set's read gives for a group of a type no description has.
std::string UndescribedLine(const char *file, const std::string &type, const std::string &key) {
    return std::string("PropertySet: (\"") + file + "\") no type description has the hash " + type +
           ", the type of key " + key + ": the set cannot be read";
}

class PropFileTest : public PropertySetFixture {
protected:
    // The plain body of a set as the engine writes it (after magic and class table).
    std::string Body(PropertySet &set) {
        if (!WriteSet(set, "body.prop", false))
            return "<failed>";
        std::string file = Dir().Get("body.prop");
        uint32_t count;
        std::memcpy(&count, file.data() + 4, 4);
        return file.substr(8 + 12 * size_t(count));
    }
    static uint32_t U32(const std::string &bytes, size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

// A described value type that only a legacy alias names in old files.
struct LegacyShader {
    int32_t mValue = 0;
    static constexpr const char kMetaTypeName[] = "class K7PixelShader";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sValue;
        sValue.Init("mValue", offsetof(LegacyShader, mValue), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sValue);
    }
};

TEST_F(PropFileTest, ASetWithoutKeysWritesItsMembersAndAnEmptyKeyBlock) {
    PropertySet set;
    std::string body = Body(set);
    // version 1 (0 is written as 1), flags, the parent list block, the key block with N = 0.
    EXPECT_EQ(body, std::string("\x01\0\0\0" "\0\0\0\0" "\x08\0\0\0\0\0\0\0" "\x08\0\0\0\0\0\0\0", 24));
    EXPECT_EQ(set.mPropVersion, 1);
}

TEST_F(PropFileTest, KeysAreGroupedByValueType) {
    PropertySet set;
    set.SetKeyValue<float>(Key("f1"), 1.0f);
    set.SetKeyValue<float>(Key("f2"), 2.0f);
    set.SetKeyValue<bool>(Key("b"), true);
    std::string body = Body(set);
    const size_t keyBlock = 16; // after version, flags and the 8-byte parent list block
    EXPECT_EQ(U32(body, keyBlock), body.size() - keyBlock);
    EXPECT_EQ(U32(body, keyBlock + 4), 2u); // two groups
    // Each group: type Symbol (8 bytes + empty debug string), key count, then the keys.
    size_t at = keyBlock + 8;
    std::map<uint64_t, uint32_t> groups;
    for (int g = 0; g < 2; ++g) {
        uint64_t type;
        std::memcpy(&type, body.data() + at, 8);
        uint32_t keys = U32(body, at + 12);
        groups[type] = keys;
        const uint32_t valueBytes = type == GetMetaClassDescription<float>()->mHash ? 4 : 1;
        at += 16 + keys * (12 + valueBytes);
    }
    EXPECT_EQ(at, body.size());
    EXPECT_EQ(groups[GetMetaClassDescription<float>()->mHash], 2u);
    EXPECT_EQ(groups[GetMetaClassDescription<bool>()->mHash], 1u);
}

TEST_F(PropFileTest, AWrittenSetLoadsByNameWithEverythingItHad) {
    Handle<PropertySet> base = Runtime("base.prop");
    PropertySet set;
    set.mPropVersion = 2;
    set.mParentList.PushBack(base);
    set.SetKeyValue<int>(Key("i"), -3);
    set.SetKeyValue<float>(Key("f"), 0.25f);
    set.SetKeyValue<bool>(Key("b"), true);
    set.SetKeyValue<String>(Key("s"), String("text"));
    set.SetKeyValue<Vector2>(Key("v"), Vector2{3.0f, 4.0f});
    Set<String> names;
    names.Insert("one");
    set.SetKeyValue<Set<String>>(Key("set"), names);
    set.SetKeyValue<Handle<PropertySet>>(Key("h"), base);
    ASSERT_TRUE(WriteSet(set, "whole.prop"));
    EXPECT_EQ(static_cast<uint8_t>(Dir().Get("whole.prop")[0]), 0xAA); // the scrambled form

    mConsole.Clear();
    Handle<PropertySet> loaded = Load("WHOLE.PROP");
    ASSERT_NE(loaded.GetObject(), nullptr);
    EXPECT_EQ(CountLines("Loaded: whole.prop", "Cache", 2), 1);
    EXPECT_EQ(loaded->mPropVersion, 2);
    ASSERT_EQ(loaded->mParentList.GetCount(), 1);
    EXPECT_EQ(loaded->mParentList.Front().GetObjectName(), "base.prop");
    EXPECT_EQ(base->mChildren.GetSize(), 1); // attached after its load
    int i = 0;
    float f = 0;
    bool b = false;
    String s;
    Set<String> gotNames;
    EXPECT_TRUE(loaded->GetKeyValue(Key("i"), i, 0));
    EXPECT_EQ(i, -3);
    EXPECT_TRUE(loaded->GetKeyValue(Key("f"), f, 0));
    EXPECT_EQ(f, 0.25f);
    EXPECT_TRUE(loaded->GetKeyValue(Key("b"), b, 0) && b);
    EXPECT_TRUE(loaded->GetKeyValue(Key("s"), s, 0));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(loaded->GetKeyValuePtr<Vector2>(Key("v"), false)->x, 3.0f);
    EXPECT_TRUE(loaded->GetKeyValue(Key("set"), gotNames, 0));
    EXPECT_EQ(gotNames, names);
    EXPECT_EQ(loaded->GetKeyValuePtr<Handle<PropertySet>>(Key("h"), false)->GetObjectName(), "base.prop");
    EXPECT_EQ(loaded->mKeyMap.GetSize(), 7);
}

TEST_F(PropFileTest, QuickSaveRewritesTheFile) {
    ASSERT_TRUE(WriteProp("save.prop", {}, {{"k", 1}}));
    Handle<PropertySet> set = Load("save.prop");
    set->SetKeyValue<int>(Key("k"), 2);
    set->SetKeyValue<int>(Key("added"), 3);
    EXPECT_TRUE(set.QuickSave());
    // Let go of it and load the file again.
    set.GetHandleObjectInfo()->SetNonPurgeable(false);
    set.GetHandleObjectInfo()->Reload();
    int value = 0;
    EXPECT_TRUE(set->GetKeyValue(Key("k"), value, 0));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(set->GetKeyValue(Key("added"), value, 0));
    EXPECT_EQ(value, 3);
}

TEST_F(PropFileTest, PrivateParentsAreNotWrittenAndMoveToTheFront) {
    Handle<PropertySet> p = Runtime("private.prop"), q = Runtime("ordinary.prop");
    p->mPropertyFlags.mFlags |= PropertySet::ePrivate;
    for (bool privateFirst : {true, false}) {
        PropertySet set;
        set.mParentList.PushBack(privateFirst ? p : q);
        set.mParentList.PushBack(privateFirst ? q : p);
        std::string body = Body(set);
        // The parent list block: size, count 1, "ordinary.prop".
        EXPECT_EQ(body.substr(8, 25), std::string("\x19\0\0\0\x01\0\0\0\x0d\0\0\0ordinary.prop", 25)) << privateFirst;
        ASSERT_EQ(set.mParentList.GetCount(), 2);
        EXPECT_EQ(set.mParentList.Front(), p) << privateFirst;
        EXPECT_EQ(set.mParentList.Back(), q) << privateFirst;
    }
}

TEST_F(PropFileTest, PostLoadBitsAreNeitherWrittenNorTakenFromAFile) {
    PropertySet set;
    set.mPropertyFlags.mFlags = 0x3000 | 0x4;
    std::string body = Body(set);
    EXPECT_EQ(U32(body, 4), 0x4u);
    EXPECT_EQ(set.mPropertyFlags.mFlags, 0x3004u);

    Dir().Put("bits.prop", PropFile(PropBody(1, 0x3000 | 0x8, {}, std::string("\0\0\0\0", 4))));
    PropertySet read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open("bits.prop", MetaStream::eMetaStream_Read));
    EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    EXPECT_EQ(read.mPropertyFlags.mFlags, 0x8u);
}

TEST_F(PropFileTest, AnUnserializableSetIsNeitherWrittenNorRead) {
    ASSERT_TRUE(WriteProp("locked.prop", {}, {{"k", 1}}));
    const std::string before = Dir().Get("locked.prop");
    Handle<PropertySet> set = Load("locked.prop");
    set->mPropertyFlags.mFlags |= PropertySet::eNotSerializable;
    mConsole.Clear();
    EXPECT_FALSE(set.QuickSave());
    EXPECT_EQ(CountLines("Cannot serialize \"locked.prop\".", "", 0), 1);
    EXPECT_EQ(Dir().Get("locked.prop"), before); // the file keeps its content
    MetaStream stream;
    ASSERT_TRUE(stream.Open("M:\\other.prop", MetaStream::eMetaStream_Write));
    EXPECT_EQ(PerformMetaSerialize(set.GetObject(), &stream), eMetaOpNotHandled);
    // The stream is refused as a whole: a set written inside another object would otherwise
    // leave a file that does not read back, while its writer answered success.
    EXPECT_TRUE(stream.HasFailed());
    EXPECT_FALSE(stream.Close());
    EXPECT_FALSE(Dir().Has("other.prop"));
}

TEST_F(PropFileTest, VersionZeroFilesNameTypesAndKeysByText) {
    GetMetaClassDescription<LegacyShader>();
    std::string keys;
    metastream_test::AppendU32(keys, 2); // two groups
    metastream_test::AppendText(keys, "int");
    metastream_test::AppendU32(keys, 1);
    metastream_test::AppendText(keys, "Speed");
    metastream_test::AppendU32(keys, 12);
    metastream_test::AppendText(keys, "class D3DPixelShader"); // the legacy name of K7PixelShader
    metastream_test::AppendU32(keys, 1);
    metastream_test::AppendText(keys, "shader");
    metastream_test::AppendU32(keys, 77); // LegacyShader's one int, unblocked
    Dir().Put("old.prop", PropFile(PropBody(0, 0, {}, keys), {GetMetaClassDescription<LegacyShader>()}));
    Handle<PropertySet> set = Load("old.prop");
    ASSERT_NE(set.GetObject(), nullptr);
    int speed = 0;
    EXPECT_TRUE(set->GetKeyValue(Key("speed"), speed, 0)); // keys are Symbols of their text
    EXPECT_EQ(speed, 12);
    LegacyShader *value = set->GetKeyValuePtr<LegacyShader>(Key("shader"), false);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->mValue, 77);
    EXPECT_EQ(set->mPropVersion, 0);
    // Written again it becomes version 1 with Symbol keys.
    EXPECT_TRUE(set.QuickSave());
    set.GetHandleObjectInfo()->Reload();
    EXPECT_EQ(set->mPropVersion, 1);
    EXPECT_TRUE(set->GetKeyValue(Key("speed"), speed, 0));
}

TEST_F(PropFileTest, ANestedSetIsReadAndDropped) {
    std::string nestedKeys;
    metastream_test::AppendU32(nestedKeys, 1);
    AppendSymbol(nestedKeys, Symbol(GetMetaClassDescription<int>()->mHash));
    metastream_test::AppendU32(nestedKeys, 1);
    AppendSymbol(nestedKeys, Key("dropped"));
    metastream_test::AppendU32(nestedKeys, 5);
    std::string keys;
    metastream_test::AppendU32(keys, 1);
    AppendSymbol(keys, Symbol(GetMetaClassDescription<int>()->mHash));
    metastream_test::AppendU32(keys, 1);
    AppendSymbol(keys, Key("kept"));
    metastream_test::AppendU32(keys, 6);
    keys += PropBody(1, 0, {}, nestedKeys);
    Dir().Put("nested.prop", PropFile(PropBody(1, PropertySet::eNestedSet, {}, keys)));
    Handle<PropertySet> set = Load("nested.prop");
    ASSERT_NE(set.GetObject(), nullptr);
    EXPECT_TRUE(set->ExistKey(Key("kept"), false));
    EXPECT_FALSE(set->ExistKey(Key("dropped"), false));
}

// A value type whose own member sits in a block: a point, then a word after it.
struct PadPoint {
    int32_t mX = 0;
    static constexpr const char kMetaTypeName[] = "struct PadPoint";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sX;
        sX.Init("mX", offsetof(PadPoint, mX), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sX);
    }
    bool operator==(const PadPoint &other) const { return mX == other.mX; }
};

struct PadValue {
    PadPoint mPoint;
    int32_t mAfter = 0;
    static constexpr const char kMetaTypeName[] = "struct PadValue";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sPoint, sAfter;
        sPoint.Init("mPoint", offsetof(PadValue, mPoint), &GetMetaClassDescription<PadPoint>);
        sAfter.Init("mAfter", offsetof(PadValue, mAfter), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sPoint);
        pDesc->AddMember(&sAfter);
    }
    bool operator==(const PadValue &other) const { return mPoint == other.mPoint && mAfter == other.mAfter; }
};

// Bytes inserted at the end of the block whose size word is at `at` (a newer writer's extra
// member): that size word and the ones of the blocks around it (at `outer`) grow by the padding.
std::string PadBlock(std::string body, size_t at, std::vector<size_t> outer, const std::string &padding) {
    uint32_t size = 0;
    std::memcpy(&size, body.data() + at, 4);
    body.insert(at + size, padding);
    outer.push_back(at);
    for (size_t block : outer) {
        uint32_t word = 0;
        std::memcpy(&word, body.data() + block, 4);
        word += static_cast<uint32_t>(padding.size());
        std::memcpy(body.data() + block, &word, 4);
    }
    return body;
}

// A member block that holds bytes after what the reader knows (the parent list's, the key block,
// a value's own member block) is passed over at its end: the set loads with every key and parent
// it had, in every magic form.
TEST_F(PropFileTest, BytesAtTheEndOfAMemberBlockArePassedOver) {
    GetMetaClassDescription<PadValue>();
    Handle<PropertySet> base = Runtime("padbase.prop");
    PropertySet set;
    set.mParentList.PushBack(base);
    set.SetKeyValue<int>(Key("count"), -7);
    set.SetKeyValue<float>(Key("speed"), 2.5f);
    set.SetKeyValue<String>(Key("name"), String("lamp"));
    set.SetKeyValue<bool>(Key("lit"), true);
    PadValue spot;
    spot.mPoint.mX = 0x1234567;
    spot.mAfter = 99;
    set.SetKeyValue<PadValue>(Key("spot"), spot);
    ASSERT_TRUE(WriteSet(set, "padded.prop", false));
    set.mParentList.Clear();
    std::vector<metastream_test::GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(metastream_test::SplitPlainFile(Dir().Get("padded.prop"), classes, body));
    // The layout: version, flags, the parent list block (count, one name), then the key block.
    const size_t parents = 8;
    ASSERT_EQ(U32(body, parents), 4u + 4u + 4u + 12u);
    const size_t keyBlock = parents + U32(body, parents);
    ASSERT_EQ(U32(body, keyBlock), body.size() - keyBlock);
    // The point's block: its size word (8) and the point.
    const std::string point("\x08\0\0\0\x67\x45\x23\x01", 8);
    const size_t pointBlock = body.find(point);
    ASSERT_NE(pointBlock, std::string::npos);
    ASSERT_GT(pointBlock, keyBlock);
    // Bytes that would read as other values if the reader took them for what follows.
    const std::string padding("\x7F\x31\x02\xFF\x10\x00\x00\x40\x33", 9);
    struct Case {
        const char *label;
        size_t block;
        std::vector<size_t> outer;
    } cases[] = {
        {"the parent list", parents, {}},
        {"the key block", keyBlock, {}},
        {"a value's member block", pointBlock, {keyBlock}},
    };
    int n = 0;
    for (const Case &c : cases) {
        for (const metastream_test::MagicForm &form : metastream_test::AllMagicForms()) {
            SCOPED_TRACE(std::string(c.label) + ", magic " + std::to_string(form.mMagic));
            const std::string name = "pad" + std::to_string(n++) + ".prop";
            Dir().Put(name, metastream_test::GenerateStream(form, classes, PadBlock(body, c.block, c.outer, padding)));
            mConsole.Clear();
            Handle<PropertySet> loaded = Load(name.c_str());
            ASSERT_NE(loaded.GetObject(), nullptr);
            EXPECT_EQ(CountLinesContaining("Failed to load"), 0);
            EXPECT_EQ(loaded->mPropVersion, 1);
            ASSERT_EQ(loaded->mParentList.GetCount(), 1);
            EXPECT_EQ(loaded->mParentList.Front().GetObjectName(), "padbase.prop");
            EXPECT_EQ(loaded->mKeyMap.GetSize(), 5);
            int count = 0;
            float speed = 0;
            String text;
            bool lit = false;
            EXPECT_TRUE(loaded->GetKeyValue(Key("count"), count, 0));
            EXPECT_EQ(count, -7);
            EXPECT_TRUE(loaded->GetKeyValue(Key("speed"), speed, 0));
            EXPECT_EQ(speed, 2.5f);
            EXPECT_TRUE(loaded->GetKeyValue(Key("name"), text, 0));
            EXPECT_EQ(text, "lamp");
            EXPECT_TRUE(loaded->GetKeyValue(Key("lit"), lit, 0));
            EXPECT_TRUE(lit);
            const PadValue *read = loaded->GetKeyValuePtr<PadValue>(Key("spot"), false);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->mPoint.mX, 0x1234567);
            EXPECT_EQ(read->mAfter, 99);
        }
    }
}

// Values of a type no description has cannot be read: the set's read stops there and fails, and
// the keys left in its block are passed over at the block's end, so what follows the set in the
// same stream still reads right.
TEST_F(PropFileTest, AnUnknownValueTypeFailsTheLoadButLeavesTheStreamAligned) {
    PropertySet set;
    set.SetKeyValue<int>(Key("a"), 1);
    set.SetKeyValue<float>(Key("z"), 2.0f);
    // A stream holding the set and then a sentinel int.
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\pair.bin", MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
        int32_t sentinel = 0x5EA7;
        PerformMetaSerialize(&sentinel, &stream);
        ASSERT_TRUE(stream.Close());
    }
    std::string file = Dir().Get("pair.bin");
    // Replace the float group's type Symbol by one no type has.
    const uint64_t floatHash = GetMetaClassDescription<float>()->mHash;
    uint32_t tableCount;
    std::memcpy(&tableCount, file.data() + 4, 4);
    size_t at = file.find(std::string(reinterpret_cast<const char *>(&floatHash), 8), 8 + 12 * size_t(tableCount));
    ASSERT_NE(at, std::string::npos);
    const uint64_t unknown = 0x0123456789ABCDEFull;
    file.replace(at, 8, std::string(reinterpret_cast<const char *>(&unknown), 8));
    // The same class table as the file (by the descriptions its hashes name).
    std::vector<metastream_test::GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(metastream_test::SplitPlainFile(file, classes, body));
    for (const metastream_test::MagicForm &form : metastream_test::AllMagicForms()) {
        Dir().Put("bad.bin", metastream_test::GenerateStream(form, classes, body));
        MetaStream stream;
        ASSERT_TRUE(stream.Open("bad.bin", MetaStream::eMetaStream_Read));
        PropertySet read;
        mConsole.Clear();
        EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpFail) << form.mMagic;
        EXPECT_EQ(CountLines(UndescribedLine("bad.bin", "0x0123456789abcdef", Hex(Key("z"))), "", 0), 1)
            << form.mMagic;
        int32_t sentinel = 1;
        EXPECT_EQ(PerformMetaSerialize(&sentinel, &stream), eMetaOpSucceed) << form.mMagic;
        EXPECT_EQ(sentinel, 0x5EA7) << form.mMagic;
        EXPECT_FALSE(stream.HasFailed()) << form.mMagic;
    }
    // Loaded as a resource, such a file fails and leaves no half-read set behind.
    Dir().Put("unknown.prop", metastream_test::GenerateStream(metastream_test::AllMagicForms().back(), classes, body));
    mConsole.Clear();
    Handle<PropertySet> loaded = Load("unknown.prop");
    EXPECT_EQ(loaded.GetObject(), nullptr);
    EXPECT_TRUE(loaded.IsFailed());
    EXPECT_EQ(CountLines("Failed to load: unknown.prop", "Cache", 1), 1);
    EXPECT_EQ(CountLines(UndescribedLine("unknown.prop", "0x0123456789abcdef", Hex(Key("z"))), "", 0), 1)
        << "the failure says which type it could not read";
}

// In form version 0 the type is stored by name: the line gives the name beside the hash, and the
// key by its text. A group of such a type without keys still ends the read, naming no key.
TEST_F(PropFileTest, AnUnknownTypeByNameIsNamedWithItsFirstKey) {
    struct Case {
        const char *file;
        uint32_t keys;
        const char *line;
    } cases[] = {
        {"named.prop", 2, ", the type of key \"Speed\""},
        {"keyless.prop", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string keys;
        metastream_test::AppendU32(keys, 2); // two groups, the known one first
        metastream_test::AppendText(keys, "int");
        metastream_test::AppendU32(keys, 1);
        metastream_test::AppendText(keys, "Kept");
        metastream_test::AppendU32(keys, 5);
        metastream_test::AppendText(keys, "NoSuchThing");
        metastream_test::AppendU32(keys, c.keys);
        for (uint32_t k = 0; k < c.keys; ++k) {
            metastream_test::AppendText(keys, k == 0 ? "Speed" : "Other");
            metastream_test::AppendU32(keys, 12);
        }
        Dir().Put(c.file, PropFile(PropBody(0, 0, {}, keys)));
        mConsole.Clear();
        Handle<PropertySet> set = Load(c.file);
        EXPECT_EQ(set.GetObject(), nullptr);
        EXPECT_TRUE(set.IsFailed());
        EXPECT_EQ(CountLines(std::string("Failed to load: ") + c.file, "Cache", 1), 1);
        const std::string type = Hex(Symbol("NoSuchThing")) + " (\"NoSuchThing\")";
        EXPECT_EQ(CountLines(std::string("PropertySet: (\"") + c.file + "\") no type description has the hash " +
                                 type + c.line + ": the set cannot be read",
                             "", 0),
                  1);
    }
}

TEST_F(PropFileTest, TruncatedFilesNeverLoadAndNeverCrash) {
    Handle<PropertySet> base = Runtime("tbase.prop");
    PropertySet set;
    set.mParentList.PushBack(base);
    set.SetKeyValue<int>(Key("i"), 1);
    set.SetKeyValue<String>(Key("s"), String("some text"));
    for (bool scrambled : {false, true}) {
        ASSERT_TRUE(WriteSet(set, "full.prop", scrambled));
        const std::string full = Dir().Get("full.prop");
        for (size_t length = 0; length < full.size(); ++length) {
            const std::string name = "cut" + std::to_string(scrambled) + "_" + std::to_string(length) + ".prop";
            Dir().Put(name, full.substr(0, length));
            Handle<PropertySet> cut = Load(name.c_str());
            EXPECT_EQ(cut.GetObject(), nullptr) << name;
            EXPECT_TRUE(cut.IsFailed()) << name;
        }
    }
    EXPECT_EQ(PropertySet::GetPostLoadDepth(), 0);
    EXPECT_EQ(base->mChildren.GetSize(), 0); // no failed set was attached
}

TEST_F(PropFileTest, CountsBeyondTheStreamFailCleanly) {
    struct Case {
        const char *name;
        std::string keys;
    };
    std::string hugeGroups, negativeGroups, hugeKeys;
    metastream_test::AppendU32(hugeGroups, 0x7FFFFFFF);
    metastream_test::AppendU32(negativeGroups, 0xFFFFFFFF);
    metastream_test::AppendU32(hugeKeys, 1);
    AppendSymbol(hugeKeys, Symbol(GetMetaClassDescription<int>()->mHash));
    metastream_test::AppendU32(hugeKeys, 0x10000000);
    for (const Case &c : {Case{"groups.prop", hugeGroups}, Case{"negative.prop", negativeGroups}, Case{"keys.prop", hugeKeys}}) {
        Dir().Put(c.name, PropFile(PropBody(1, 0, {}, c.keys)));
        Handle<PropertySet> set = Load(c.name);
        EXPECT_EQ(set.GetObject(), nullptr) << c.name;
        EXPECT_TRUE(set.IsFailed()) << c.name;
    }
    // A parent count beyond the stream as well.
    std::string body = PropBody(1, 0, {}, std::string("\0\0\0\0", 4));
    body[12] = '\x7F';
    Dir().Put("parents.prop", PropFile(body));
    mConsole.Clear();
    EXPECT_EQ(Load("parents.prop").GetObject(), nullptr);
    // Refused by the count itself: a stored handle takes at least 4 bytes.
    EXPECT_EQ(CountLines("MetaStream: (\"parents.prop\") list count 127 does not fit in the 0 bytes left"), 1);
}

TEST_F(PropFileTest, ParentCyclesInFilesAreBrokenWhenTheyAttach) {
    // Made by hand: writing them with the engine would load each parent as it writes.
    Dir().Put("cyc_a.prop", PropFile(PropBody(1, 0, {"cyc_b.prop"}, IntKeyBlock({{"a", 1}}))));
    Dir().Put("cyc_b.prop", PropFile(PropBody(1, 0, {"cyc_c.prop"}, IntKeyBlock({{"b", 2}}))));
    Dir().Put("cyc_c.prop", PropFile(PropBody(1, 0, {"cyc_a.prop"}, IntKeyBlock({{"c", 3}}))));
    mConsole.Clear();
    Handle<PropertySet> a = Load("cyc_a.prop");
    ASSERT_NE(a.GetObject(), nullptr);
    Handle<PropertySet> b = Load("cyc_b.prop"), c = Load("cyc_c.prop");
    // The set loaded first refuses the parent that leads back to it; the rest of the chain
    // stays, every search ends and finds what it should.
    EXPECT_EQ(a->mParentList.GetCount(), 0);
    EXPECT_EQ(b->mParentList.GetCount(), 1);
    EXPECT_EQ(c->mParentList.GetCount(), 1);
    EXPECT_EQ(CountLines("PropertySet::AttachToParents: \"cyc_b.prop\" inherits from \"cyc_a.prop\"; it cannot also be its parent."), 1);
    int value = 0;
    EXPECT_TRUE(b->GetKeyValue(Key("a"), value, 1));
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(b->GetKeyValue(Key("absent"), value, 1));
    EXPECT_TRUE(c->IsMyParent(a, true));
    EXPECT_FALSE(a->IsMyParent(c, true));
    EXPECT_FALSE(a->HasAncestor(c.GetObject()));
    // Nor can code close it now.
    EXPECT_FALSE(a->AddParent(b, false));
    // A set that names itself as its parent.
    Dir().Put("self.prop", PropFile(PropBody(1, 0, {"self.prop"}, IntKeyBlock({{"s", 1}}))));
    Handle<PropertySet> self = Load("self.prop");
    ASSERT_NE(self.GetObject(), nullptr);
    EXPECT_EQ(self->mParentList.GetCount(), 0);
    EXPECT_FALSE(self->GetKeyValue(Key("absent"), value, 1));
}

TEST_F(PropFileTest, AMissingParentIsSkippedBySearches) {
    ASSERT_TRUE(WriteProp("lonely.prop", {"missing_parent.prop"}, {{"k", 1}}));
    Handle<PropertySet> set = Load("lonely.prop");
    ASSERT_NE(set.GetObject(), nullptr);
    int value = 0;
    EXPECT_TRUE(set->GetKeyValue(Key("k"), value, 1));
    EXPECT_FALSE(set->GetKeyValue(Key("absent"), value, 1));
    EXPECT_EQ(set->mParentList.GetCount(), 1);
    EXPECT_FALSE(PropertySet::IsUsable(set->mParentList.Front()));
}

} // namespace

namespace {

// The main road on a folder on disk: a prop file written by the engine, loaded by name in any
// capitalisation, changed, saved back with QuickSave and read again.
TEST(PropFileOnDisk, LoadsByNameFromAFolderAndSavesBack) {
    filesystem_test::TempTree tree;
    tree.MakeFolder("data");
    resource_test::ConsoleRecorder console;
    FileSysBase fileSystem;
    DirectoryWin32 data(tree.Folder("data"), false);
    fileSystem.AddDirectory(&data, true);
    fileSystem.SetRootDirectory(FileSysBase::eRootGameData, &data);
    fileSystem.SetCurrentDirectory(&data);
    ResourceAppHooks::Get().SetFrameIndex(1);
    {
        ObjCacheMgr cache;
        GetMetaClassDescription<PropertySet>();
        {
            PropertySet set;
            set.SetKeyValue<int>(Key("speed"), 5);
            MetaStream stream;
            ASSERT_TRUE(stream.Open(tree.Folder("data") + "x.prop", MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
        }
        console.Clear();
        Handle<PropertySet> first = cache.RetrieveObject("X.PROP", nullptr);
        Handle<PropertySet> second = cache.RetrieveObject("x.prop", nullptr);
        EXPECT_EQ(first.GetHandleObjectInfo(), second.GetHandleObjectInfo());
        ASSERT_NE(first.GetObject(), nullptr);
        int speed = 0;
        EXPECT_TRUE(first->GetKeyValue(Key("speed"), speed, 0));
        EXPECT_EQ(speed, 5);
        ASSERT_EQ(console.Get().size(), 1u);
        EXPECT_EQ(console.Get()[0].text, "Loaded: x.prop");
        EXPECT_EQ(console.Get()[0].channel, "Cache");
        EXPECT_EQ(console.Get()[0].level, 2);

        first->SetKeyValue<int>(Key("speed"), 6);
        EXPECT_TRUE(first.QuickSave());
        first.GetHandleObjectInfo()->Reload();
        EXPECT_TRUE(first->GetKeyValue(Key("speed"), speed, 0));
        EXPECT_EQ(speed, 6);

        console.Clear();
        Handle<PropertySet> missing = cache.RetrieveObject("y.prop", nullptr);
        EXPECT_EQ(missing.GetObject(), nullptr);
        EXPECT_EQ(missing.GetObject(), nullptr);
        int failures = 0;
        for (const resource_test::LoggedLine &line : console.Get())
            if (line.text == "Failed to load: y.prop" && line.channel == "Cache" && line.level == 1)
                ++failures;
        EXPECT_EQ(failures, 1);
    }
    HandleObjectInfo::FreeUnusedRecords();
    ResourceAppHooks::Get().SetFrameIndex(0);
}

} // namespace
