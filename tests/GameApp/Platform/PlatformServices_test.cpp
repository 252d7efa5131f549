// The desktop platform's services: registry values as key files, the language, virtual keys and
// engine input codes, the online test, the start-up and fatal error boxes, key states.
#include <gtest/gtest.h>

#include <string>

#include "GameApp/Platform.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

using ScopedEnv = platform_test::ScopedEnvironment;

using PlatformServices = EngineFixture;

// Calls the desktop platform's services and checks both their answers and the traces they leave:
// key files in the fixture's config folder, logged messages, and the exit code of the process. The
// surroundings are steered through install values and environment variables, which ScopedEnv
// changes for the length of a block. The key translation is tested as plain functions without a
// fixture. The last tests end the process, so EXPECT_EXIT runs those calls in a child process and
// the parent carries on.
TEST_F(PlatformServices, RegistryValuesAreTextInTheSectionsKeyFile) {
    ASSERT_TRUE(mpPlatform->SetRegistryString("krv", "x", "y"));
    EXPECT_TRUE(mTree.Exists("config/Quorvel Games/krv.reg"));
    // Numbers have no type of their own in the file: -5 is written as text and read back below as
    // "-5".
    ASSERT_TRUE(mpPlatform->SetRegistryInt("krv", "count", -5));
    String out;
    ASSERT_TRUE(mpPlatform->GetRegistryString("krv", "count", &out));
    EXPECT_EQ(out, "-5");
    // Section and value names match without regard to case, so "KRV" and "X" find what was stored
    // as "krv" and "x".
    ASSERT_TRUE(mpPlatform->GetRegistryString("KRV", "X", &out));
    EXPECT_EQ(out, "y");
    // A marker: a failed read must leave the caller's string alone instead of clearing it.
    out = "unchanged";
    EXPECT_FALSE(mpPlatform->GetRegistryString("krv", "missing", &out));
    EXPECT_FALSE(mpPlatform->GetRegistryString("other", "x", &out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(Logged("Registry:")) << "a missing value is not reported";
}

TEST_F(PlatformServices, ScriptTextsOfAnyLengthAreStoredButBadNamesAreRefusedWithAMessage) {
    // The original copied values into a 260-byte buffer; here the whole text is stored.
    String big(2000, 'q');
    ASSERT_TRUE(mpPlatform->SetRegistryString("krv", "big", big));
    String out("unchanged");
    // The 2000 letters are stored in full, but a read that cannot hold them fails outright and
    // does not return a shortened text.
    EXPECT_FALSE(mpPlatform->GetRegistryString("krv", "big", &out)) << "a read has a 1024-byte buffer";
    EXPECT_EQ(out, "unchanged");
    // The section becomes a file name, and 300 letters are more than the 255 bytes common file
    // systems allow for one.
    EXPECT_FALSE(mpPlatform->SetRegistryString(String(300, 's'), "x", "y"));
    EXPECT_TRUE(Logged("Registry: cannot write value \"x\""));
    // As a section, ".." would name a parent folder instead of a key.
    EXPECT_FALSE(mpPlatform->SetRegistryString("..", "x", "y"));
    EXPECT_FALSE(mpPlatform->SetRegistryString("krv", String(20000, 'n'), "y"));
}

TEST_F(PlatformServices, WithoutAConfigurationFolderRegistryCallsFailWithAMessage) {
    // Takes away the location set for the tests, so the environment has to supply the folder.
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, "");
    ScopedEnv home("HOME", nullptr);
    // Not even root can create a folder under /proc, so this fails whoever runs the test.
    ScopedEnv config("XDG_CONFIG_HOME", "/proc/no-such-folder");
    EXPECT_FALSE(mpPlatform->SetRegistryString("krv", "x", "y"));
    EXPECT_TRUE(Logged("Registry: cannot write"));
}

// A FIFO where a key's file belongs is refused at once for reading and writing (its open would
// wait for a writer), left as it is, and named by its path in the message.
TEST_F(PlatformServices, AKeyFileThatIsNoRegularFileIsNamedByItsPath) {
    mTree.MakeFolder("config/Quorvel Games");
    const std::string path = mTree.Disk("config/Quorvel Games/krv.reg");
    platform_test::FifoWatchdog fifo(path);
    ASSERT_TRUE(fifo.Made());
    String out("unchanged");
    EXPECT_FALSE(mpPlatform->GetRegistryString("krv", "x", &out));
    EXPECT_EQ(out, "unchanged");
    EXPECT_FALSE(mpPlatform->SetRegistryString("krv", "x", "y"));
    // Reading and writing each log a message of their own, giving the value, the key in registry
    // form and the path on disk.
    for (const char *what : {"read", "write"})
        EXPECT_TRUE(Logged(std::string("Registry: cannot ") + what +
                           " value \"x\" of key \"Software\\Quorvel Games\\krv\\\": \"" + path +
                           "\" is not a regular file"))
            << what;
    EXPECT_TRUE(fifo.StillThere());
}

TEST_F(PlatformServices, TheLanguageComesFromTheLocaleUnlessTheInstallValueNamesOne) {
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are removed to let LANG decide.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    {
        ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(mpPlatform->GetSystemLanguageIndex(), 3);
        EXPECT_EQ(mpPlatform->GetLanguageName(), "german");
    }
    // The country part does not matter: "fr_CA" is French, index 1. A language outside the list,
    // such as "ja_JP", and the plain "C" locale both give 0.
    const struct {
        const char *locale;
        int index;
    } cases[] = {{"fr_CA", 1}, {"it_IT", 2}, {"es_ES", 4}, {"ja_JP", 0}, {"C", 0}};
    for (const auto &c : cases) {
        ScopedEnv lang("LANG", c.locale);
        EXPECT_EQ(mpPlatform->GetSystemLanguageIndex(), c.index) << c.locale;
    }
    // The locale stays German so that the two sources differ: "spanish" can only come from the
    // install value, and "german" only from the locale.
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    SetInstallValues("Language=spanish\n");
    EXPECT_EQ(mpPlatform->GetLanguageName(), "spanish");
    // 1024 letters and the closing zero need 1025 bytes, one more than fits.
    SetInstallValues("Language=" + std::string(1024, 'l') + "\n");
    EXPECT_EQ(mpPlatform->GetLanguageName(), "german") << "a value that does not fit 1024 bytes is not read";
}

TEST(VirtualKeyTranslation, KeysKeepTheirNumberAndMouseButtonsMove) {
    // Buttons 1, 2 and 4 become 768, 769 and 770 without a gap. Key 3 lies between them but is no
    // button here; it is in the list of keys that translate to 0.
    EXPECT_EQ(TranslateVirtualKey(1), 768);
    EXPECT_EQ(TranslateVirtualKey(2), 769);
    EXPECT_EQ(TranslateVirtualKey(4), 770);
    EXPECT_EQ(TranslateInputCodeToVirtualKey(768), 1);
    EXPECT_EQ(TranslateInputCodeToVirtualKey(770), 4);
    // Many of these are the ends of accepted ranges, and their neighbours appear in the refused
    // list below: 57 is kept and 58 is not, 65 is kept and 64 is not.
    const int same[] = {8, 9, 12, 13, 16, 20, 27, 32, 40, 42, 44, 57, 65, 90, 96, 105, 112, 123, 144, 145, 160, 165,
                        186, 192, 219, 222};
    for (int key : same) {
        EXPECT_EQ(TranslateVirtualKey(key), key) << key;
        EXPECT_EQ(TranslateInputCodeToVirtualKey(key), key) << key;
    }
    for (int key : {91, 92, 93}) {
        EXPECT_EQ(TranslateVirtualKey(key), key);
        EXPECT_EQ(TranslateInputCodeToVirtualKey(key), 0) << "one way only";
    }
    // Refused in both directions. 771 comes right after the last button code, and -1 and 256 check
    // values outside a byte.
    const int none[] = {0, 3, 5, 6, 10, 11, 14, 21, 26, 28, 41, 43, 58, 64, 94, 95, 106, 111, 124, 135, 146, 159,
                        166, 185, 193, 218, 223, 255, 256, 771, 784, -1};
    for (int key : none) {
        EXPECT_EQ(TranslateVirtualKey(key), 0) << key;
        EXPECT_EQ(TranslateInputCodeToVirtualKey(key), 0) << key;
    }
}

TEST_F(PlatformServices, KeyStatesAskTheVirtualKeyOfTheCode) {
    // Code 91 has no virtual key: it asks for key 0, which is never down.
    EXPECT_FALSE(mpPlatform->IsKeyDown(91));
    // 768 translates back to virtual key 1, a mouse button that is not held down while the tests
    // run.
    EXPECT_FALSE(mpPlatform->IsKeyDown(768));
}

TEST_F(PlatformServices, OnlineMeansTheHostResolves) {
    // "localhost" resolves without a network, so this passes on a machine that is offline.
    mpPlatform->SetOnlineTestHost("localhost");
    EXPECT_TRUE(mpPlatform->IsOnline());
    // Without a host there is nothing to resolve, and that counts as offline.
    mpPlatform->SetOnlineTestHost("");
    EXPECT_FALSE(mpPlatform->IsOnline());
}

TEST_F(PlatformServices, RestartRequestsReachTheEngine) {
    // The request is kept by the engine, not by the platform object, so it is cleared before and
    // after to keep tests independent.
    GameEngine::ClearRestartRequest();
    mpPlatform->RequestRestart();
    EXPECT_TRUE(GameEngine::IsRestartRequested());
    GameEngine::ClearRestartRequest();
}

TEST_F(PlatformServices, SystemDescriptionsHaveTheirShapes) {
    String os = mpPlatform->GetOSDescription();
    EXPECT_FALSE(os.empty());
    EXPECT_LE(os.size(), 255u);
    String video = mpPlatform->GetVideoDescription();
    // The video text may be empty, for instance on a machine without a usable adapter, so its form
    // is checked only when there is one.
    if (!video.empty()) {
        // The ending is compared letter by letter, so its spelling has to stay the same as in the
        // platform's text.
        EXPECT_TRUE(video.EndsWith("MB dedidcated)")) << video.c_str();
    }
}

using PlatformServicesDeathTest = EngineFixture;

TEST_F(PlatformServicesDeathTest, StartUpErrorsShowTwoBoxesAndEndWithCodeOne) {
    // Without a display the boxes are written to standard error only.
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // Codes 1 to 3 have texts of their own; 7 stands for the rest, where the number itself is put
    // into the message.
    const struct {
        int code;
        const char *text;
    } cases[] = {{1, "Could not initialize Direct3D."},
                 {2, "Could not initialize Audio Hardware."},
                 {3, "Could not load game data!\nMake sure you are running the application from the\ndirectory it was installed to."},
                 {7, "Unknown error has occured: 7"}};
    for (const auto &c : cases) {
        // The pattern expects the specific text first and the closing one after it, so the order
        // of the two boxes is checked too.
        EXPECT_EXIT(mpPlatform->FatalStartupError(c.code), ::testing::ExitedWithCode(1),
                    std::string("Error: ") + c.text + ".*Error: Unfortunately, this error cannot be recovered.")
            << c.code;
    }
}

TEST_F(PlatformServicesDeathTest, FatalErrorsWaitWhileACommandRunsAndOtherwiseEndTheProcess) {
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // The state is static, so a fatal error handled earlier in the same process would otherwise
    // change the first answer.
    Platform_PC::ResetFatalErrorState();
    GameEngine::SetCommandText("LoadScript x.lua");
    // While a command text is set, the call returns 1 to its caller instead of ending the process.
    EXPECT_EQ(mpPlatform->FatalError("Enountered Assert", 0, 0, "m"), 1);
    GameEngine::SetCommandText(nullptr);
    // Clearing the command is not enough: the first error is still on record, so a second one also
    // just returns 1 until the state is reset below.
    EXPECT_EQ(mpPlatform->FatalError("Enountered Assert", 0, 0, "m"), 1) << "deferred: no box";
    Platform_PC::ResetFatalErrorState();
    // With the state reset and no command running, the same call shows its message and ends the
    // process with code 1.
    EXPECT_EXIT(mpPlatform->FatalError("Enountered Assert", 0, 0, "m"), ::testing::ExitedWithCode(1),
                "Quorvel Games: A fatal error has occurred.");
}

} // namespace
