// The graph dialogs' lines of the demo: "courtyard_talk_english.landb", "courtyard_talk_german.landb"
// and "LanguageLookup.llm", which tools/generators/language_resources.py wrote from
// demo/language/courtyard_talk.landb.txt and demo-pack packed, loaded by name from the packed demo
// archive on an installed game's folders and read through the line proxies with "Game Language"
// english, then german, then german with the localisation folder "uncut" open; every text and
// prefix is compared with the recipe read here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dialog/Graph/Dlg.h"
#include "GameApp/PreferenceReactions.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResProxy.h"
#include "tests/GameApp/Demo/DemoArchiveSupport.h"

namespace {

struct RecipeLine {
    uint32_t local = 0;
    std::string prefix, english, german, uncut;
};

// The recipe's settings and lines, as its header describes them.
std::vector<RecipeLine> ReadRecipe(uint32_t &project, uint32_t &database, std::string &dialog) {
    std::ifstream in(std::string(DEMO_SOURCE_DIR) + "/language/courtyard_talk.landb.txt");
    std::vector<RecipeLine> lines;
    std::string row;
    while (std::getline(in, row)) {
        if (row.empty() || row[0] == '#')
            continue;
        std::istringstream words(row);
        std::string first;
        words >> first;
        if (first == "project" || first == "database") {
            (first == "project" ? project : database) = static_cast<uint32_t>(std::stoul(row.substr(first.size())));
            continue;
        }
        if (first == "dialog") {
            words >> dialog;
            continue;
        }
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(row.substr(start, tab - start));
        fields.push_back(row.substr(start));
        fields.resize(5);
        lines.push_back({static_cast<uint32_t>(std::stoul(fields[0])), fields[1], fields[2], fields[3], fields[4]});
    }
    return lines;
}

class DemoLanguageLines : public demo_archive_test::DemoArchiveFixture {
protected:
    void SetUp() override {
        DemoArchiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        mLines = ReadRecipe(mProject, mDatabase, mDialog);
        ASSERT_EQ(mLines.size(), 6u);
    }
    std::vector<std::string> LocalizedFolders() const override { return {"english", "german", "uncut"}; }
    // The preference changed, and the dialogs told, as the engine's reaction to the preference
    // (installed with the language subsystem) tells them.
    void SetLanguage(const char *language) {
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Game Language"), String(language));
        ASSERT_NE(PreferenceHooks::Get().mRefreshDialogLanguages, nullptr);
        PreferenceHooks::Get().mRefreshDialogLanguages(String(language));
    }
    // Every line's text and prefix through its proxy against the recipe's column.
    void ExpectLines(std::string RecipeLine::*column, std::string RecipeLine::*fallback, const char *what) {
        for (const RecipeLine &line : mLines) {
            const LanguageResProxy proxy(MakeLanguageResID(mProject, mDatabase, line.local));
            const std::string &wanted = (line.*column).empty() ? line.*fallback : line.*column;
            EXPECT_EQ(std::string(proxy.GetText(true).c_str()), wanted) << what << " line " << line.local;
            EXPECT_EQ(std::string(proxy.GetPrefix(true).c_str()), line.prefix) << what << " line " << line.local;
        }
    }

    std::vector<RecipeLine> mLines;
    uint32_t mProject = 0, mDatabase = 0;
    std::string mDialog;
};

TEST_F(DemoLanguageLines, TheCourtyardTalkReadsInEnglishGermanAndGermanUncut) {
    EXPECT_EQ(mProject, 1u);
    EXPECT_EQ(mDatabase, 1u);
    // The lookup map names the dialog for every line.
    Handle<LanguageLookupMap> map = LanguageLookupMap::GetLookupMap();
    ASSERT_NE(map.GetObject(), nullptr);
    ASSERT_EQ(map->mIDSets.GetSize(), 1);
    EXPECT_EQ(std::string(map->mIDSets[0].mhDlg.GetObjectName().c_str()), mDialog);
    for (const RecipeLine &line : mLines)
        EXPECT_EQ(std::string(map->FindDlg(MakeLanguageResID(mProject, mDatabase, line.local)).GetObjectName().c_str()),
                  mDialog);
    EXPECT_EQ(std::string(LanguageDB::BuildDatabaseFileName(String(mDialog.c_str()), String("German")).c_str()),
              "courtyard_talk_german.landb");

    SetLanguage("english");
    {
        Handle<LanguageDB> english(LanguageDB::BuildDatabaseFileName(String(mDialog.c_str()), String("english")));
        ASSERT_NE(english.GetObject(), nullptr);
        ExpectLines(&RecipeLine::english, &RecipeLine::english, "english");
        HandleObjectInfo *entry = english.GetHandleObjectInfo();
        english.Clear();
        ASSERT_TRUE(entry->Unload());
    }
    SetLanguage("german");
    Handle<LanguageDB> german(LanguageDB::BuildDatabaseFileName(String(mDialog.c_str()), String("german")));
    ASSERT_NE(german.GetObject(), nullptr);
    // The dialog the lookup map names (the archive holds "courtyard_talk.dlog", loaded by the
    // English lines' search) reads its lines from the database of the game's language: the German
    // one is listed, and the dialog's embedded records are not.
    Handle<Dlg> talk{String(mDialog.c_str())};
    ASSERT_NE(talk.GetObject(), nullptr);
    EXPECT_EQ(talk->GetLangDB(), german.GetObject());
    EXPECT_EQ(LanguageDB::GetDatabaseList().GetCount(), 1);
    bool germanListed = false, embeddedListed = false;
    for (LanguageDB *db = LanguageDB::GetDatabaseList().GetHead(); db != nullptr; db = db->mpNext) {
        germanListed = germanListed || db == german.GetObject();
        embeddedListed = embeddedListed || db == &talk->mLangDB;
    }
    EXPECT_TRUE(germanListed);
    EXPECT_FALSE(embeddedListed);
    ExpectLines(&RecipeLine::german, &RecipeLine::german, "german");
    Set<String> open;
    open.Insert(String("uncut"));
    GameEngine::EnableLocalizations(open);
    ExpectLines(&RecipeLine::uncut, &RecipeLine::german, "german uncut");
    int uncutLines = 0;
    for (const RecipeLine &line : mLines)
        uncutLines += line.uncut.empty() ? 0 : 1;
    EXPECT_EQ(uncutLines, 2) << "the recipe has lines of its own for the open localisation";
}

} // namespace
