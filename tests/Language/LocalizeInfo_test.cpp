// Localisation values and the game language on an installed game's folder tree: the language
// names, match scores, the registry, the value the preferences give with open localisation
// folders, the debug lines, the current language and the language switch in and out of the
// data pack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageResource.h"
#include "Language/LocalizationRegistry.h"
#include "Language/LocalizeInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Language/LocalizedGameSupport.h"

namespace {

// SetLanguage() and Language() work on the live preference set that Start() makes, so the tests
// call Start() before using them. Value() needs neither preferences nor folders and can be used in
// any test.
class Localisation : public language_test::LocalizedGameFixture {
protected:
    // Writes the preference directly, with no lower-casing and no look at folders or database
    // files. That is how tests get a value such as "FrEnCh" or "klingon" into it, which
    // EnableLocalizedDirectories() might change on the way.
    void SetLanguage(const char *language) {
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String(language));
    }
    std::string Language() {
        String language;
        GameEngine::GetPrefsSet()->GetKeyValue<String>(Symbol("Game Language"), language, 1);
        return language.c_str();
    }
    // The language fills the low byte of the flag word and localisation index i sets bit 8 + i, so
    // Value(2, {0, 3}) gives 0x902.
    static LocalizeInfo Value(int language, std::initializer_list<int> indices) {
        LocalizeInfo info;
        info.SetLanguage(static_cast<uint8_t>(language));
        for (int i : indices)
            info.SetLocalizationActive(i, true);
        return info;
    }
};

TEST_F(Localisation, TheFifteenNamesHaveTheirIndicesAndMatchOnlyInLowerCase) {
    const char *names[] = {"english", "german",  "french",     "italian", "japanese",       "korean",
                           "polish",  "russian", "czech",      "spanish", "portuguese",     "dutch",
                           "hungarian", "simple chinese", "traditional chinese"};
    // Indices start at 1, so "english" is 1 and "traditional chinese" is 15. That leaves 0 free to
    // mean that no name matched.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(LocalizeInfo::GetLanguageIndex(String(names[i])), i + 1) << names[i];
        EXPECT_EQ(std::string(LocalizeInfo::GetLanguageName(i + 1).c_str()), names[i]);
    }
    // An exact match is required: a capital letter or a trailing space is enough to give 0.
    for (const char *other : {"English", "", "klingon", "english "})
        EXPECT_EQ(LocalizeInfo::GetLanguageIndex(String(other)), 0) << other;
    // 0 and 16 lie just outside the valid range 1 to 15; -1 and 255 are the extremes of a signed
    // and an 8-bit argument. Each gives an empty name.
    for (int index : {0, 16, -1, 255})
        EXPECT_TRUE(LocalizeInfo::GetLanguageName(index).empty()) << index;
    // This check accepts a spelling for which GetLanguageIndex() gives 0 above, so a known name
    // still has to be lower-cased before its index is looked up.
    EXPECT_TRUE(IsKnownLanguageName(String("English")));
}

TEST_F(Localisation, MatchScoresNeedTheLanguageAndEveryLocalisationOfTheVariant) {
    // The flag word here is 0x2402: language 2, bit 10 for localisation 2 and bit 13 for
    // localisation 5.
    const LocalizeInfo wanted = Value(2, {2, 5});
    struct Case {
        LocalizeInfo variant;
        int score;
    } cases[] = {{Value(2, {2}), 2}, {Value(2, {}), 1}, {Value(2, {3}), 0}, {Value(1, {}), 0}, {Value(2, {2, 5}), 3}};
    // A matching language scores 1 and each localisation of the variant adds 1, so {2, 5} scores
    // 3. One localisation that is not wanted, such as 3, brings the whole score to 0 even though
    // the language matches.
    for (const Case &c : cases)
        EXPECT_EQ(c.variant.GetMatchScore(wanted), c.score) << std::hex << c.variant.GetFlags();
    // Starts with all 24 localisation bits set and language 7, which shows that SetLanguage()
    // replaces the low byte and leaves the upper bits alone.
    LocalizeInfo info(0xFFFFFF07u);
    info.SetLanguage(3);
    EXPECT_EQ(info.GetFlags(), 0xFFFFFF03u);
    info.ClearLocalizations();
    EXPECT_EQ(info.GetFlags(), 3u);
    info.SetLocalizationActive(23, true);
    // Index 23 is the last that fits, at bit 31. Index 24 would need bit 32, and the word expected
    // below shows that it changes nothing, not even the language byte.
    info.SetLocalizationActive(24, true);
    EXPECT_EQ(info.GetFlags(), 0x80000003u);
    EXPECT_TRUE(info.IsLocalizationActive(23));
}

TEST_F(Localisation, TheRegistryTakesTheLowestFreeIndexUpToTwentyFour) {
    LocalizationRegistry registry;
    EXPECT_EQ(registry.AddFlag(String("uncut")), 0);
    EXPECT_EQ(registry.AddFlag(String("voiceover")), 1);
    EXPECT_EQ(registry.FindFlagIndex(String("voiceover")), 1);
    EXPECT_EQ(registry.FindFlagIndex(String("missing")), -1);
    EXPECT_EQ(std::string(registry.GetFlagName(0).c_str()), "uncut");
    EXPECT_TRUE(registry.GetFlagName(5).empty());
    // The registry keeps name to index and index to name in two maps, so freeing an index by hand
    // means removing it from both. One map left behind would make the two disagree about index 0.
    registry.mFlagIndexMap.Remove(String("uncut"));
    registry.mFlagIndexMapReverse.Remove(0);
    EXPECT_EQ(registry.AddFlag(String("again")), 0) << "a freed index is taken first";
    // With "again" at 0 and "voiceover" at 1, the 22 names added here take indices 2 to 23. All 24
    // are then in use and the next AddFlag() gives -1.
    for (int i = 2; i < 24; ++i)
        EXPECT_EQ(registry.AddFlag(String(std::string("n").append(std::to_string(i)).c_str())), i);
    EXPECT_EQ(registry.AddFlag(String("full")), -1);
    LocalizeInfo info;
    // A name that cannot be registered gives false and leaves the value at 0.
    EXPECT_FALSE(info.AddName(registry, String("full"), true));
    EXPECT_EQ(info.GetFlags(), 0u);
    // Both calls succeed although the registry is full, since neither needs a new index: "german"
    // is a language and goes into the low byte as 2, while "n5" already has index 5 and sets bit
    // 13. The word is 0x2002.
    EXPECT_TRUE(info.AddName(registry, String("german"), false));
    EXPECT_TRUE(info.AddName(registry, String("n5"), false));
    EXPECT_EQ(info.GetFlags(), (1u << (8 + 5)) | 2u);
    registry.Clear();
    EXPECT_EQ(registry.mFlagIndexMapReverse.GetSize(), 0);
}

TEST_F(Localisation, OpenFoldersBecomeRegisteredBitsAndAFullRegistryWarnsOncePerCall) {
    // "closed" has a folder like the others but is left out of the open set below, so it must not
    // get an index.
    Start({"uncut", "voiceover", "german", "closed"});
    SetLanguage("german");
    Set<String> open;
    open.Insert(String("uncut"));
    open.Insert(String("voiceover"));
    GameEngine::EnableLocalizations(open);
    LocalizationRegistry registry;
    LocalizeInfo info;
    info.SetFromPreferences(registry);
    EXPECT_EQ(registry.FindFlagIndex(String("uncut")), 0);
    EXPECT_EQ(registry.FindFlagIndex(String("voiceover")), 1);
    EXPECT_EQ(registry.FindFlagIndex(String("closed")), -1);
    // 0x300 is bits 8 and 9, for indices 0 and 1; the low byte 2 is german.
    EXPECT_EQ(info.GetFlags(), 0x300u | 2u);

    // All 24 indices go to other names, so neither open localisation can be registered here.
    LocalizationRegistry full;
    for (int i = 0; i < 24; ++i)
        full.AddFlag(String(std::string("x").append(std::to_string(i)).c_str()));
    // The second call must warn again, which shows that a failed registration is not remembered.
    // The value still holds 0x302 before the first call, so a result of 2 also shows that old
    // localisation bits are replaced and not added to.
    for (int call = 1; call <= 2; ++call) {
        mConsole.Clear();
        info.SetFromPreferences(full);
        int warnings = 0;
        for (const auto &line : mConsole.Get())
            if (line.text.rfind("Warning, unable to find registration for localization \"", 0) == 0)
                ++warnings;
        EXPECT_EQ(warnings, 2) << "one per open localisation and call";
        EXPECT_TRUE(Logged("Warning, unable to find registration for localization \"uncut\" in the given localization "
                           "registry"));
        EXPECT_EQ(info.GetFlags(), 2u);
    }
}

// A database keeps its localisation between asks, yet every ask answers what the preferences give
// at that moment: after a language switch, a localisation folder opened or closed, the folder
// holding them unmounted and mounted again, and its registry emptied.
TEST_F(Localisation, ADatabasesLocalisationFollowsTheLanguageTheOpenFoldersAndTheMounts) {
    Start({"uncut", "german", "english"});
    LanguageDB db;
    // Takes index 0 in this database's own registry beforehand, so "uncut" ends up at bit 9. The
    // bits of a value therefore mean something only together with the registry that gave them.
    db.mRegistry.AddFlag(String("voiceover"));
    SetLanguage("english");
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 1u);
    // The second ask, with nothing changed between the two, must give the same value as the first.
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 1u) << "asked again";
    SetLanguage("german");
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u);
    Set<String> open;
    open.Insert(String("uncut"));
    GameEngine::EnableLocalizations(open);
    // "uncut" takes the registry's next free index, 1.
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u | 0x200u);
    EXPECT_EQ(db.mRegistry.FindFlagIndex(String("uncut")), 1);

    // The directory that holds the data root's "Localized" folder leaves the search list: no
    // folder is open; back in the list, "uncut" is open again.
    FileSysBase *files = FileSysBase::GetInstance();
    // The pointers are gathered before any directory is removed, because the walk follows mpNext
    // and removal changes that list. The same objects are added again below, in the order in which
    // they were found.
    std::vector<FileSys_Directory *> mounted;
    for (FileSys_Directory *d = files->GetFirstDirectory(); d != nullptr; d = d->mpNext)
        mounted.push_back(d);
    for (FileSys_Directory *d : mounted)
        files->RemoveDirectoryA(d);
    // Only the localisation bit goes. The language comes from the preference and stays 2 without
    // any folder.
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u) << "nothing mounted";
    for (FileSys_Directory *d : mounted)
        files->AddDirectory(d, false);
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u | 0x200u) << "mounted again";

    // An emptied registry registers "uncut" anew, at index 0.
    db.mRegistry.Clear();
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u | 0x100u);
    // Closing the localisation clears its bit although "uncut" is still registered: an index in
    // the registry does not make a localisation active.
    GameEngine::EnableLocalizations(Set<String>());
    EXPECT_EQ(db.GetLocalizeInfo()->GetFlags(), 2u);
}

TEST_F(Localisation, DebugOutputPrintsTheLanguageAndTheIndices) {
    // The console keeps lines without their "\n"; the written text ends in two of them.
    auto lines = [this] {
        // Copies the text of every console line in order, so the comparisons below also catch a
        // missing, extra or misplaced line.
        std::vector<std::string> out;
        for (const auto &line : mConsole.Get())
            out.push_back(line.text);
        return out;
    };
    mConsole.Clear();
    Value(2, {0, 3}).DebugOutput();
    EXPECT_EQ(lines(), (std::vector<std::string>{"LocalizeInfo debug output", "------------------------",
                                                 "Language: german", "Active localization indices:", "0, 3", ""}));
    mConsole.Clear();
    // Language 99 has no name, so nothing follows "Language: ". With no active index the index
    // line is empty as well, which gives two empty strings at the end where the case above has
    // one.
    Value(99, {}).DebugOutput();
    EXPECT_EQ(lines(), (std::vector<std::string>{"LocalizeInfo debug output", "------------------------", "Language: ",
                                                 "Active localization indices:", "", ""}));
}

TEST_F(Localisation, TheCurrentLanguageNeedsItsFolder) {
    Start({"french", "english"});
    // "FrEnCh" is lower-cased and has its folder. "german" is a known language without a folder
    // here, "klingon" is unknown and the last is empty; these three fall back to english.
    const struct {
        const char *preference;
        const char *current;
    } cases[] = {{"FrEnCh", "french"}, {"german", "english"}, {"klingon", "english"}, {"", "english"}};
    for (const auto &c : cases) {
        SetLanguage(c.preference);
        EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), c.current) << c.preference;
    }
}

// The same platform, but the game does not run from its data pack.
class OutsidePack : public Platform_PC {
public:
    // Makes EnableLocalizedDirectories() open a "Localized" folder, where the pack tests further
    // down check for database files.
    bool IsRunningFromPack() override { return false; }
};

TEST_F(Localisation, SwitchingTheLanguageOutsideThePackStoresItAndOpensItsFolder) {
    Start({"german", "english"});
    OutsidePack outside;
    // The platform now points at a local object, so the last line of the test must put mpPlatform
    // back before that object goes. An ASSERT placed in between could return early and skip that
    // step; the checks here are EXPECTs for that reason to hold.
    Platform::SetInstance(&outside);
    mConsole.Clear();
    LocalizeInfo::EnableLocalizedDirectories(String("German"));
    EXPECT_EQ(Language(), "german");
    // The folder as it lies on the disk, with one kind of separator.
    const std::string folder = mTree.Disk("start/Pack/default/Localized/german");
    // The path may be logged with or without a closing slash. Adding the two counts accepts either
    // form, but one line in total.
    EXPECT_EQ(mConsole.Count("Enabled Localized directory " + folder + "/") +
                  mConsole.Count("Enabled Localized directory " + folder),
              1)
        << folder;
    EXPECT_FALSE(Logged("\\")) << "no backslash in the path";
    EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), "german");
    Set<String> open;
    // The opened folder is also recorded in the preferences, under the language's own name.
    GameEngine::GetPrefsSet()->GetKeyValue<Set<String>>(Symbol("Open Localizations"), open, 1);
    EXPECT_TRUE(open.Contains(String("german")));

    // An empty name selects english.
    LocalizeInfo::EnableLocalizedDirectories(String(""));
    EXPECT_EQ(Language(), "english");
    // A language without its folder is still stored; its folder is not opened.
    mConsole.Clear();
    LocalizeInfo::EnableLocalizedDirectories(String("polish"));
    EXPECT_EQ(Language(), "polish");
    EXPECT_FALSE(Logged("Enabled Localized directory "));
    // The stored preference and the current language differ here: "polish" stays stored, while
    // GetCurrentLanguage() gives english because there is no polish folder.
    EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), "english");
    Platform::SetInstance(mpPlatform);
}

TEST_F(Localisation, InThePackALanguageWithoutItsDatabaseFilesFallsBack) {
    // The files are written before Start() mounts the folders. No "Localized" folder is made, so
    // the result rests on the two database files.
    mTree.Write("start/Pack/default/intro_german.landb", "x");
    mTree.Write("start/Pack/default/intro_french.landb", "x");
    Start({});
    // The cases below test the pack's rules, so the test stops here if the platform does not
    // report running from the pack.
    ASSERT_TRUE(mpPlatform->IsRunningFromPack());
    // "italian" has no file and becomes french, although german has the lower language index, 2
    // against 3. The other two have their files and are kept, in lower case.
    const struct {
        const char *asked;
        const char *stored;
    } cases[] = {{"italian", "french"}, {"German", "german"}, {"french", "french"}};
    for (const auto &c : cases) {
        LocalizeInfo::EnableLocalizedDirectories(String(c.asked));
        EXPECT_EQ(Language(), c.stored) << c.asked;
    }
}

// A classic game (no graph-dialog database files in its pack) keeps the language asked for.
TEST_F(Localisation, InThePackWithoutAnyDatabaseFileTheLanguageStaysAsAsked) {
    Start({"german"});
    ASSERT_TRUE(mpPlatform->IsRunningFromPack());
    LocalizeInfo::EnableLocalizedDirectories(String("German"));
    EXPECT_EQ(Language(), "german");
    EXPECT_EQ(std::string(LocalizeInfo::GetCurrentLanguage().c_str()), "german");
}

} // namespace

namespace {

TEST_F(Localisation, TheLanguagePreferenceFileAndTheDatabaseNameItGives) {
    // The file has a capital letter while the name expected below is "english.langdb"; the
    // availability check must still find it.
    mTree.Write("start/Pack/default/English.langdb", "x");
    Start({});
    // This call also creates the preference key when it is missing, which the read that follows
    // confirms.
    String name = LanguageDatabase::GetGameLanguageDatabaseName();
    EXPECT_EQ(std::string(name.c_str()), "english.langdb");
    String stored;
    EXPECT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue<String>(Symbol("Game Language Database"), stored, 1))
        << "the key is made when it is missing";
    EXPECT_TRUE(LanguageDatabase::IsGameLanguageDatabaseAvailable()) << "file names compare ignoring case";
    GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language Database"), String("german.langdb"));
    EXPECT_FALSE(LanguageDatabase::IsGameLanguageDatabaseAvailable());

    // The live preference names "german.langdb" at this point, yet the written file must hold
    // "english.langdb": it carries the defaults and is not a copy of the live set.
    ASSERT_TRUE(LanguageDatabase::WriteLanguagePreferences());
    ASSERT_TRUE(mTree.Exists("start/Pack/default/Properties/Preferences/prefs_language.prop"));
    Handle<PropertySet> written(mpCache->RetrieveObject(String("prefs_language.prop"), nullptr));
    ASSERT_NE(written.GetObject(), nullptr);
    const struct {
        const char *key, *value;
    } keys[] = {{"Game Language Database", "english.langdb"}, {"System Language", "english"}, {"Game Language", "english"}};
    for (const auto &k : keys) {
        String value;
        EXPECT_TRUE(written->GetKeyValue<String>(Symbol(k.key), value, 0)) << k.key;
        EXPECT_EQ(std::string(value.c_str()), k.value) << k.key;
    }
}

} // namespace
