// The resource script functions from scripts over the memory game folder: records and loads,
// files created twice, and the manifest, whose bytes are assembled here from the file form (an
// int32 count, then each name as an int32 length and its characters, ascending, lower-cased) and
// compared with what the function wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Core/Containers/Set.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;
using namespace metastream_test;

std::string ManifestBody(const std::vector<std::string> &names) {
    std::string body;
    AppendU32(body, static_cast<uint32_t>(names.size()));
    for (const std::string &name : names) {
        AppendU32(body, static_cast<uint32_t>(name.size()));
        body += name;
    }
    return body;
}

std::string ManifestFile(const std::string &body) {
    return GenerateStream(AllMagicForms().back(), {ClassOf(GetMetaClassDescription<Set<String>>())}, body);
}

class ResourceScripts : public DataScriptFixture {
protected:
    void SetUp() override {
        DataScriptFixture::SetUp();
        MakeProp("base.prop", {Value<int>("K", 1)});
        mLog.Clear();
    }
    // A prop file that no handle has named yet.
    void WriteUnnamedProp(const char *name) {
        PropertySet set;
        set.SetKeyValue<int>(Symbol("K"), 3);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String((std::string("M:\\") + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&set, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
};

TEST_F(ResourceScripts, ExistsAnswersForRecordsAndLoadMakesOne) {
    WriteUnnamedProp("fresh.prop");
    ASSERT_TRUE(Run("a = ResourceExists('fresh.prop') t = Load('fresh.prop') b = ResourceExists('FRESH.prop') "
                    "c = ResourceGetName(t) d = PropertyGet(t, 'K')"));
    EXPECT_EQ(Global("a"), "false") << "a file no handle named yet has no record";
    EXPECT_EQ(Global("b"), "true");
    EXPECT_EQ(Global("c"), "fresh.prop");
    EXPECT_EQ(Global("d"), "3");
    EXPECT_EQ(Texts(), "");
    ASSERT_TRUE(Run("e = Load('nofile.prop') f = ResourceExists('nofile.prop')"));
    EXPECT_EQ(Global("e"), "nil");
    EXPECT_EQ(Global("f"), "true") << "the failed load left a record";
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].channel, "");
    EXPECT_EQ(Lines()[0].text, "t:1: Failed to load \"nofile.prop\"");
    mLog.Clear();
    ASSERT_TRUE(Run("g = PreLoad('base.prop') h = PropertyGet(g, 'K') i = ResourcePurgeUnreferencedObjects(1, 2)"));
    EXPECT_EQ(Global("h"), "1");
    EXPECT_EQ(Global("i"), "1");
}

TEST_F(ResourceScripts, CreateTwiceSaysTheFileExists) {
    ASSERT_TRUE(Run("a = Create('made.prop') b = Create('made.prop') c = Create('made.nosuchext')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false");
    EXPECT_EQ(Global("c"), "false") << "no type for the extension";
    EXPECT_TRUE(mFs.mDirectory.Has("made.prop"));
    ASSERT_TRUE(Logged("Created: \""));
    int exists = 0;
    for (const auto &line : Lines())
        if (line.text == "File \"M:\\made.prop\" already exists!") {
            EXPECT_EQ(line.channel, "ScriptError");
            ++exists;
        }
    EXPECT_EQ(exists, 1);
    // Only in the cache: no file, and a record that loads as the new set.
    ASSERT_TRUE(Run("d = Create('cached.prop', false, true) e = ResourceExists('cached.prop')"));
    EXPECT_EQ(Global("d"), "true");
    EXPECT_EQ(Global("e"), "true");
    EXPECT_FALSE(mFs.mDirectory.Has("cached.prop"));
}

TEST_F(ResourceScripts, SaveManifestWritesTheSortedLowerCasedNamesOfTheCache) {
    WriteUnnamedProp("second.prop");
    ASSERT_TRUE(Run("Load('Second.PROP') Load('base.prop') ResourceSaveManifest('scene.manifest')"));
    ASSERT_TRUE(mFs.mDirectory.Has("scene.manifest"));
    // The names of every record filed in the cache: the records of the global list that the cache
    // finds by their names.
    std::vector<std::string> names;
    using Records = LinkedList<HandleObjectInfo, 0>;
    for (HandleObjectInfo *record = HandleObjectInfo::GetRecordList().GetHead(); record != nullptr;
         record = Records::Next(record)) {
        if (record->GetName().empty() || mpCache->FindCachedObjectOrEmpty(record->GetName()).GetHandleObjectInfo() != record)
            continue;
        std::string name = record->GetName().c_str();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ASSERT_NE(std::find(names.begin(), names.end(), "second.prop"), names.end());
    const std::string plain = DescrambleVersion3(mFs.mDirectory.Get("scene.manifest"));
    // After the magic: the class table (its count, then 12 bytes an entry), then the body.
    uint32_t classCount = 0;
    ASSERT_GE(plain.size(), 4u);
    std::memcpy(&classCount, plain.data(), 4);
    ASSERT_LE(classCount, 1u);
    EXPECT_EQ(plain.substr(4 + 12 * size_t(classCount)), ManifestBody(names));
}

TEST_F(ResourceScripts, LoadManifestPreloadsEveryUsableNameAndRefusesACountBeyondTheFile) {
    MakeProp("m1.prop", {Value<int>("A", 1)});
    MakeProp("m2.prop", {Value<int>("B", 2)});
    mpCache->FlushAll();
    mFs.mDirectory.Put("two.manifest", ManifestFile(ManifestBody({"m1.prop", "m2.prop", "nothing.prop"})));
    ASSERT_TRUE(Run("ResourceLoadManifest('two.manifest')"));
    for (const char *name : {"m1.prop", "m2.prop"}) {
        HandleBase h = mpCache->FindCachedObjectOrEmpty(String(name));
        ASSERT_NE(h.GetHandleObjectInfo(), nullptr) << name;
        EXPECT_TRUE(h.GetHandleObjectInfo()->IsLoaded()) << name;
    }
    EXPECT_EQ(Texts(), "") << "a name that cannot be had is passed over quietly";

    // A count far beyond the bytes, and a length beyond them: refused with a message.
    std::string huge;
    AppendU32(huge, 0x10000000u);
    AppendU32(huge, 7);
    huge += "m9.prop";
    std::string longName;
    AppendU32(longName, 1);
    AppendU32(longName, 0x7fffff00u);
    longName += "m9";
    for (const std::string &body : {huge, longName}) {
        mLog.Clear();
        mFs.mDirectory.Put("bad.manifest", ManifestFile(body));
        ASSERT_TRUE(Run("ResourceLoadManifest('bad.manifest')"));
        EXPECT_TRUE(Logged("t:1: ResourceLoadManifest: \"bad.manifest\" is not a whole manifest")) << Texts();
        EXPECT_FALSE(mpCache->FindCachedObject(String("m9.prop")));
    }
}

// Each manifest function answers whether it did its work, so a script reports a manifest that
// could not be written (a full disk) or read (none there, or damaged) as not done.
TEST_F(ResourceScripts, TheManifestFunctionsAnswerWhetherTheManifestWasWrittenOrRead) {
    ASSERT_TRUE(Run("Load('base.prop') a = ResourceSaveManifest('whole.manifest')"));
    EXPECT_EQ(Global("a"), "true");
    ASSERT_TRUE(mFs.mDirectory.Has("whole.manifest"));
    ASSERT_TRUE(Run("b = ResourceLoadManifest('whole.manifest')"));
    EXPECT_EQ(Global("b"), "true");

    // A disk with room for 10 bytes: the write fails, and the old file stays as it was.
    const std::string before = mFs.mDirectory.Get("whole.manifest");
    mFs.mDirectory.mWriteLimit = 10;
    mLog.Clear();
    ASSERT_TRUE(Run("c = ResourceSaveManifest('whole.manifest') d = ResourceSaveManifest('new.manifest')"));
    mFs.mDirectory.mWriteLimit = -1;
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("d"), "false");
    EXPECT_TRUE(Logged("Unable to write")) << Texts();
    EXPECT_EQ(mFs.mDirectory.Get("whole.manifest"), before);
    EXPECT_FALSE(mFs.mDirectory.Has("new.manifest"));

    mFs.mDirectory.Put("bad.manifest", ManifestFile(ManifestBody({"m1.prop"}).substr(0, 6)));
    ASSERT_TRUE(Run("e = ResourceLoadManifest('nothing.manifest') f = ResourceLoadManifest('bad.manifest') "
                    "g = ResourceSaveManifest('')"));
    EXPECT_EQ(Global("e"), "false") << "no such manifest";
    EXPECT_EQ(Global("f"), "false") << "a manifest cut short";
    EXPECT_EQ(Global("g"), "false") << "no name";
}

TEST_F(ResourceScripts, SaveOfNoRecordSaysSoAndDeleteRemovesRecordAndFile) {
    ASSERT_TRUE(Run("a = Save({})"));
    EXPECT_EQ(Global("a"), "false");
    EXPECT_TRUE(Logged("Save - can't find "));
    ASSERT_TRUE(Run("t = Load('base.prop') b = ResourceDelete('base.prop') c = ResourceExists('base.prop') "
                    "d = ResourceDelete({})"));
    EXPECT_EQ(Global("b"), "true");
    EXPECT_EQ(Global("c"), "false");
    EXPECT_EQ(Global("d"), "false");
    EXPECT_FALSE(mFs.mDirectory.Has("base.prop"));
}

} // namespace
