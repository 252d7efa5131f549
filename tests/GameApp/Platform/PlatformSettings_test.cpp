// The platform's names and settings: the language and platform tables, the settings' defaults,
// the per-language texts of "prefs_platform.prop", and debug printing through the instance.
#include <gtest/gtest.h>

#include <string>

#include "GameApp/Platform.h"
#include "Resource/Archive/QVArchive.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

// These tests cover the platform's name tables, its setting defaults, the loading of per-language
// texts, formatted debug output, and creation of the desktop platform. RecordingPlatform overrides
// the virtual hooks to capture output, choose the language and note what the settings load
// reports. The language texts, the archive's save size and the instance pointer are process-wide,
// so tests clear or restore them around their work. The fixture writes a settings file and mounts
// its folder, which must happen before LoadSettings looks for it.
class RecordingPlatform : public Platform {
public:
    void DebugOutput(const char *text) override { mOutput += text; }
    int GetSystemLanguageIndex() override { return mLanguage; }
    void OnSettingsLoaded(const Handle<PropertySet> &settings) override {
        ++mLoadedCalls;
        mbSettingsFound = settings.GetObject() != nullptr;
    }
    std::string mOutput;
    int mLanguage = 0;
    int mLoadedCalls = 0;
    bool mbSettingsFound = false;
};

// The per-language texts live for the whole process and a platform's construction resets only
// the two titles' first entries: tests that depend on the others start from empty ones.
void ClearLanguageTexts() {
    // Nine is the number of names in the language table checked below; entry 0 doubles as the
    // fallback for the other eight.
    for (int which = 0; which < Platform::eLanguageTextCount; ++which)
        for (int language = 0; language < 9; ++language)
            Platform::LanguageTextEntry(static_cast<Platform::LanguageText>(which), language) = String();
}

TEST(PlatformNames, PlatformKindsAndLanguages) {
    const char *const kinds[] = {"None", "All", "PC", "Wii", "Xbox", "PS3", "Mac", "iPhone", "Android"};
    for (int kind = 0; kind < 9; ++kind)
        EXPECT_STREQ(Platform::GetPlatformName(kind), kinds[kind]);
    // Valid kinds are 0 to 8, so 9 and -1 probe just past each end. Kinds out of range give
    // "Unknown", while language indexes out of range give "english".
    EXPECT_STREQ(Platform::GetPlatformName(9), "Unknown");
    EXPECT_STREQ(Platform::GetPlatformName(-1), "Unknown");
    EXPECT_EQ(Platform::GetCurrentPlatformKind(), 2);
    const char *const languages[] = {"english", "french", "italian", "german", "spanish",
                                     "japanese", "dutch", "simple chinese", "korean"};
    for (int index = 0; index < 9; ++index)
        EXPECT_STREQ(Platform::GetLanguageNameForIndex(index), languages[index]);
    EXPECT_STREQ(Platform::GetLanguageNameForIndex(9), "english");
    EXPECT_STREQ(Platform::GetLanguageNameForIndex(-3), "english");
    EXPECT_STREQ(Platform::GetDefaultLanguageName(), "english");
}

TEST(PlatformNames, TheBaseAnswersAsAPlatformWithoutServices) {
    Platform plain;
    EXPECT_FALSE(plain.IsOnline());
    EXPECT_TRUE(plain.IsUserSignedIn());
    EXPECT_TRUE(plain.CheckAccess());
    EXPECT_TRUE(plain.IsRunningFromPack());
    EXPECT_FALSE(plain.IsKeyDown(65));
    EXPECT_EQ(plain.GetOSDescription(), "");
    EXPECT_EQ(plain.GetLanguageName(), "english");
    // The preset text shows that a failed registry read leaves the caller's variable untouched
    // instead of emptying it.
    String out("unchanged");
    EXPECT_FALSE(plain.GetRegistryString("krv", "x", &out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(plain.SetRegistryInt("krv", "x", 1));
    EXPECT_EQ(plain.GetUserDirectory(), nullptr);
    EXPECT_TRUE(plain.BeginSaveOperation());
    EXPECT_EQ(plain.FatalError("Enountered Assert", 1, 2, "message"), 1);
}

TEST(PlatformSettingsDefaults, EveryConstructionRestoresTheDefaults) {
    ClearLanguageTexts();
    {
        Platform first;
        first.SetSaveGameSize(12);
        // These entries are static, so both changes outlive the platform destroyed at the end of
        // this block.
        Platform::LanguageTextEntry(Platform::eSaveGameTitle, 0) = "Changed";
        Platform::LanguageTextEntry(Platform::eSaveGameSubtitle, 0) = "Kept";
        EXPECT_EQ(QVArchive::GetSaveGameSize(), 12);
    }
    // A second construction puts the default back over "Changed" in the title's entry 0, but does
    // not touch the subtitle, so "Kept" survives.
    Platform platform;
    EXPECT_EQ(platform.GetSaveGameSize(), 3145728);
    EXPECT_EQ(QVArchive::GetSaveGameSize(), 3145728) << "the user archive pads to the platform's size";
    EXPECT_EQ(platform.GetSaveGameFileName(), "KRV");
    EXPECT_FALSE(platform.IsSignInRequired());
    EXPECT_EQ(platform.GetSaveGameTitle(), "Quorvel Games");
    EXPECT_EQ(platform.GetGlobalDataTitle(), "Quorvel Games");
    EXPECT_EQ(platform.GetSaveGameSubtitle(), "Kept") << "the other settings keep what they hold";
    ClearLanguageTexts();
    // The getter reads the shared table at the time of the call, so clearing the table shows at
    // once on a platform that already exists.
    EXPECT_EQ(platform.GetSaveGameSubtitle(), "");
}

TEST(PlatformDebugPrintf, FormatsCutsAt1023AndGoesToTheInstance) {
    Platform *saved = Platform::GetInstance();
    RecordingPlatform platform;
    Platform::SetInstance(&platform);
    // The argument is 0xFFFFFFFF, and "%ld" must print it as -1: long is read as 32 bits even
    // where the compiler's long has 64, which would print 4294967295.
    Platform::DebugPrintf("%s %d %ld\n", "value", 7, static_cast<long>(0xFFFFFFFF));
    EXPECT_EQ(platform.mOutput, "value 7 -1\n");
    platform.mOutput.clear();
    std::string big(2000, 'y');
    Platform::DebugPrintf("%s", big.c_str());
    EXPECT_EQ(platform.mOutput, std::string(1023, 'y'));
    // The saved instance goes back before the local platform is destroyed, because a platform that
    // is still the instance clears the pointer when it goes.
    Platform::SetInstance(saved);
}

class PlatformSettings : public EngineFixture {
protected:
    void SetUp() override {
        // Clearing comes before the base set-up, so it cannot wipe the default titles that a
        // platform constructed later puts in entry 0.
        ClearLanguageTexts();
        EngineFixture::SetUp();
    }
    void WriteSettings(PropertySet &set) {
        MakeGameData();
        // The file has to be on disk before the directory is fetched below, since fetching the
        // game data directory scans it. If this assertion fails, only the helper returns; mpData
        // stays null and TearDown skips it.
        ASSERT_TRUE(WriteSetTo(set, "start/Pack/default", "prefs_platform.prop"));
        Ptr<FileSys_Directory> data = mpPlatform->GetGameDataDirectory();
        mpFileSystem->AddDirectory(data.get(), true);
        // The directory belongs to the caller and outlives the local Ptr, so the raw pointer is
        // kept for TearDown to delete.
        mpData = data.get();
    }
    void TearDown() override {
        if (mpData != nullptr) {
            // The file system must let go of the directory before it is deleted, or it would keep
            // a dangling pointer. Both steps come before the base tear-down.
            mpFileSystem->RemoveDirectoryA(mpData);
            delete mpData;
        }
        EngineFixture::TearDown();
        ClearLanguageTexts();
    }
    FileSys_Directory *mpData = nullptr;
};

TEST_F(PlatformSettings, WithoutTheFileTheDefaultsStayAndAWarningIsWritten) {
    RecordingPlatform platform;
    platform.mLanguage = 1;
    platform.LoadSettings();
    EXPECT_TRUE(Logged("WARNING - Failed to load prefs_platform.prop, using default values"));
    // The hook runs once even when the load fails; the handle it receives then has no object.
    EXPECT_EQ(platform.mLoadedCalls, 1);
    EXPECT_FALSE(platform.mbSettingsFound);
    EXPECT_EQ(platform.GetSaveGameSize(), 3145728);
    for (int language = 0; language < 9; ++language) {
        platform.mLanguage = language;
        EXPECT_EQ(platform.GetSaveGameTitle(), "Quorvel Games") << language;
    }
}

TEST_F(PlatformSettings, PerLanguageTextsFallBackToEntryZeroOneByOne) {
    PropertySet set;
    // A key ending in a language name fills that language's entry, here index 1; the plain key on
    // the next line fills entry 0.
    set.SetKeyValue<String>(Symbol("Save Game Title french"), String("Partie"));
    set.SetKeyValue<String>(Symbol("Save Game Subtitle"), String("Sub"));
    set.SetKeyValue<String>(Symbol("Global Data Description korean"), String("K"));
    set.SetKeyValue<int32_t>(Symbol("Save Game Size"), 1024);
    set.SetKeyValue<String>(Symbol("Save Game File"), String("SAVE"));
    set.SetKeyValue<bool>(Symbol("Require Sign In"), true);
    WriteSettings(set);
    RecordingPlatform platform;
    platform.LoadSettings();
    EXPECT_TRUE(Logged("Loaded prefs_platform.prop"));
    EXPECT_TRUE(platform.mbSettingsFound);
    // The language is chosen after loading: one load fills the entries of all languages, and each
    // getter picks its entry by the current index.
    platform.mLanguage = 1;
    EXPECT_EQ(platform.GetSaveGameTitle(), "Partie");
    EXPECT_EQ(platform.GetSaveGameSubtitle(), "Sub") << "no French subtitle: entry 0";
    // Index 3 is German, which has no title in the file. Entry 0 answers, still holding the
    // constructor's default because the file has no plain "Save Game Title" either.
    platform.mLanguage = 3;
    EXPECT_EQ(platform.GetSaveGameTitle(), "Quorvel Games");
    platform.mLanguage = 8;
    EXPECT_EQ(platform.GetGlobalDataDescription(), "K");
    EXPECT_EQ(platform.GetSaveGameSize(), 1024);
    EXPECT_EQ(QVArchive::GetSaveGameSize(), 1024);
    EXPECT_EQ(platform.GetSaveGameFileName(), "SAVE");
    EXPECT_TRUE(platform.IsSignInRequired());
    // The key of a language text is the plain key's Symbol continued over " " and the name.
    EXPECT_EQ(Symbol("Save Game Title").Concat(" ").Concat("french"), Symbol("save game title FRENCH"));
}

} // namespace

namespace {

TEST(CreatePlatform, MakesOneDesktopPlatformWithItsJobManager) {
    Platform *saved = Platform::GetInstance();
    // With an instance already set CreatePlatform does nothing, so the pointer is emptied first
    // and the saved one put back at the end.
    Platform::SetInstance(nullptr);
    CreatePlatform();
    Platform *platform = Platform::GetInstance();
    // The cast yields null both for a missing instance and for one of another type, and the test
    // stops here before the pointer is used.
    ASSERT_NE(dynamic_cast<Platform_PC *>(platform), nullptr);
    JobManager *manager = platform->GetJobManager();
    EXPECT_NE(manager, nullptr);
    CreatePlatform();
    EXPECT_EQ(Platform::GetInstance(), platform) << "a second call changes nothing";
    EXPECT_EQ(platform->GetJobManager(), manager);
    DeletePlatform();
    EXPECT_EQ(Platform::GetInstance(), nullptr);
    Platform::SetInstance(saved);
}

} // namespace
