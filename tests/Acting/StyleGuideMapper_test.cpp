// The style-guide map: its stored form (the map alone, and the body around it, against bytes
// assembled from the layout and the generator's), and the lookup of substitutes through the
// preference "Style Guide Override Map".
#include <gtest/gtest.h>

#include "Core/Reflection/MetaOperations.h"

#include <string>
#include <utility>
#include <vector>
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

TEST_F(ActingFixture, AnEmptyMapIsTheCountZero) {
    StyleGuideMapper map;
    // The map itself, through its own operation: the int32 count and nothing else.
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\map.bin"), MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    ASSERT_EQ(PerformMetaSerialize(&map.mStyleGuideMap, &stream), eMetaOpSucceed);
    ASSERT_TRUE(stream.Close());
    std::vector<metastream_test::GeneratedClass> classes;
    std::string alone;
    ASSERT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("map.bin"), classes, alone));
    EXPECT_EQ(alone, I32(0));
    // The resource: its one member in a block.
    EXPECT_EQ(WriteBody(map), Block(I32(0)));
    EXPECT_EQ(WriteBody(map), GeneratedBody("sgm_empty"));
}

TEST_F(ActingFixture, EntriesAreStoredInTheByteOrderOfTheirKeys) {
    StyleGuideMapper map;
    map.mStyleGuideMap[Handle<StyleGuide>(String("hero.style"))] = Handle<StyleGuide>(String("keeper.style"));
    map.mStyleGuideMap[Handle<StyleGuide>(String("alice.style"))] = Handle<StyleGuide>(String("alice_alt.style"));
    // "alice.style" sorts before "hero.style" though it was added after it.
    const std::string expected =
        Block(I32(2) + Text("alice.style") + Text("alice_alt.style") + Text("hero.style") + Text("keeper.style"));
    EXPECT_EQ(WriteBody(map), expected);
    EXPECT_EQ(WriteBody(map), GeneratedBody("sgm_two"));
    StyleGuideMapper *read = Load<StyleGuideMapper>("two.sgm", GeneratedBody("sgm_two"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->mStyleGuideMap.GetSize(), 2);
    const Handle<StyleGuide> *value = read->mStyleGuideMap.GetValue(Handle<StyleGuide>(String("hero.style")));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetObjectName(), String("keeper.style"));
}

// Keys compare as byte strings: keys that differ only in letter case are separate entries, each
// read and written back under the name it was stored with, in the byte order of those names.
TEST_F(ActingFixture, KeysThatDifferOnlyInLetterCaseAreKeptApart) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> entries; // in ascending byte order of keys
    };
    const Case cases[] = {
        {"two spellings", {{"Hero.style", "villain.style"}, {"hero.style", "keeper.style"}}},
        {"three spellings",
         {{"HERO.STYLE", "alt.style"}, {"Hero.style", "villain.style"}, {"hero.style", "keeper.style"}}},
        {"capitals alone", {{"Keeper.Style", "hero.style"}}},
        {"beside other keys", {{"ALICE.style", "b.style"}, {"alice.style", "a.style"}, {"bob.style", "c.style"}}},
    };
    for (const Case &c : cases) {
        std::string entries;
        for (const auto &[key, value] : c.entries)
            entries += Text(key) + Text(value);
        const std::string body = Block(I32(int32_t(c.entries.size())) + entries);
        StyleGuideMapper *map = Load<StyleGuideMapper>(std::string(c.name) + ".sgm", body);
        ASSERT_NE(map, nullptr) << c.name;
        ASSERT_EQ(map->mStyleGuideMap.GetSize(), int32_t(c.entries.size())) << c.name;
        size_t i = 0;
        for (const auto &entry : map->mStyleGuideMap) {
            EXPECT_EQ(entry.first.GetObjectName(), String(c.entries[i].first.c_str())) << c.name;
            EXPECT_EQ(entry.second.GetObjectName(), String(c.entries[i].second.c_str())) << c.name;
            ++i;
        }
        EXPECT_EQ(WriteBody(*map, "again.sgm"), body) << c.name;
        if (std::string(c.name) == "three spellings") {
            EXPECT_EQ(body, GeneratedBody("sgm_letter_case"));
        }
        // A copy keeps every key as well, and reads back equal to the map it came from.
        StyleGuideMapper copy;
        copy.mStyleGuideMap = map->mStyleGuideMap;
        EXPECT_EQ(WriteBody(copy, "copy.sgm"), body) << c.name;
        MetaOpEquivalenceData same;
        same.mpOther = &map->mStyleGuideMap;
        PerformMetaOperation(&copy.mStyleGuideMap, GetMetaClassDescription<Map<Handle<StyleGuide>, Handle<StyleGuide>>>(),
                             nullptr, eMetaOpEquivalence, &same);
        EXPECT_TRUE(same.mbEqual) << c.name;
    }
}

class MapperTest : public ActingFixture {
protected:
    void SetUp() override {
        ActingFixture::SetUp();
        StyleGuide guide;
        guide.CreatePaletteClass(true)->mName = "calm";
        PutFile("hero.style", WriteBody(guide, "hero.tmp"));
        PutFile("villain.style", WriteBody(guide, "villain.tmp"));
        StyleGuideMapper map;
        map.mStyleGuideMap[Handle<StyleGuide>(String("hero.style"))] = Handle<StyleGuide>(String("villain.style"));
        map.mStyleGuideMap[Handle<StyleGuide>(String("villain.style"))] = Handle<StyleGuide>(String("villain.style"));
        map.mStyleGuideMap[Handle<StyleGuide>(String("blank.style"))] = Handle<StyleGuide>();
        PutFile("game.sgm", WriteBody(map, "game.tmp"));
        mLog.Clear();
    }
    static String Override(const char *guide) {
        return StyleGuideMapper::FindOverride(Handle<StyleGuide>(String(guide))).GetObjectName();
    }
};

TEST_F(MapperTest, WithoutThePreferenceEveryLookupWarns) {
    EXPECT_EQ(Override("hero.style"), String());
    EXPECT_EQ(Override("hero.style"), String());
    EXPECT_EQ(Count("warning: style guide map not specified in prefs", 0), 2);
    // Without preferences at all there is nothing to warn about.
    GameEngine::ReleasePreferences();
    mLog.Clear();
    EXPECT_EQ(Override("hero.style"), String());
    EXPECT_TRUE(Lines().empty());
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    mpPrefs = GameEngine::GetPrefsSet();
}

TEST_F(MapperTest, SubstitutesAreFoundByTheGuidesExactName) {
    SetPref("Style Guide Override Map", "game.sgm");
    EXPECT_EQ(Override("hero.style"), String("villain.style"));
    EXPECT_EQ(Override("villain.style"), String("villain.style")) << "a guide mapped to itself";
    // Keys compare by their records' names, byte for byte; the object cache gives a name in any
    // letter case the record it already has, so another spelling of a key names the key itself.
    EXPECT_EQ(Override("Hero.style"), String("villain.style"));
    EXPECT_EQ(Handle<StyleGuide>(String("HERO.STYLE")).GetObjectName(), String("hero.style"));
    EXPECT_EQ(Override("other.style"), String());
    EXPECT_EQ(Override("blank.style"), String()) << "an entry without a value gives no substitute";
    mLog.Clear();
    SetPref("Style Guide Override Map", "missing.sgm");
    EXPECT_EQ(Override("hero.style"), String());
    for (const std::string &line : Lines())
        EXPECT_EQ(line.find("warning"), std::string::npos) << "the lookup says nothing of its own: " << line;
}

TEST_F(MapperTest, AKeyInOtherLetterCaseDoesNotMatchTheGuide) {
    // Guides are named as the cache files them, in lower case: only the key of exactly that
    // name matches; its twin in capitals keeps its own value and matches nothing here.
    PutFile("twins.sgm", Block(I32(2) + Text("Hero.style") + Text("hero.style") + Text("hero.style") +
                               Text("villain.style")));
    PutFile("capitals.sgm", Block(I32(1) + Text("Hero.style") + Text("villain.style")));
    SetPref("Style Guide Override Map", "twins.sgm");
    EXPECT_EQ(Override("hero.style"), String("villain.style"));
    SetPref("Style Guide Override Map", "capitals.sgm");
    EXPECT_EQ(Override("hero.style"), String());
    StyleGuideRef ref;
    ref.SetStyleGuide(Handle<StyleGuide>(String("hero.style")));
    ref.Resolve();
    EXPECT_FALSE(ref.mOverridden);
    EXPECT_EQ(ref.mhStyleGuide.GetObjectName(), String("hero.style"));
    // The key in capitals loads nothing of its own: it is a name.
    StyleGuideMapper *map = Handle<StyleGuideMapper>(String("capitals.sgm")).GetObject();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->mStyleGuideMap.GetSize(), 1);
    const Handle<StyleGuide> &key = map->mStyleGuideMap.begin()->first;
    EXPECT_EQ(key.GetObject(), nullptr);
    EXPECT_FALSE(key.IsReady());
    EXPECT_EQ(map->mStyleGuideMap.begin()->second->GetNumPaletteClasses(), 1) << "the value is the guide itself";
}

TEST_F(MapperTest, AGuideMappedToItselfKeepsItsClassAndIsMarked) {
    SetPref("Style Guide Override Map", "game.sgm");
    StyleGuideRef ref;
    ref.SetStyleGuide(Handle<StyleGuide>(String("villain.style")));
    const int32_t id = ref.mPaletteClassUID;
    ref.Resolve();
    EXPECT_TRUE(ref.mOverridden);
    EXPECT_EQ(ref.mhStyleGuide.GetObjectName(), String("villain.style"));
    EXPECT_EQ(ref.mPaletteClassUID, id);
    StyleGuideRef blank;
    blank.SetStyleGuide(Handle<StyleGuide>(String("blank.style")));
    blank.Resolve();
    EXPECT_FALSE(blank.mOverridden) << "a guide that does not load is not resolved";
}

} // namespace
