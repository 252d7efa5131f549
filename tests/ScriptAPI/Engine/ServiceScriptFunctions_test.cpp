// The dictionary, mail and platform-service script functions from scripts. Dictionary files are
// assembled byte by byte in a home folder on disk, and a word's bucket is checked against zlib's
// crc32; the mail and service answers are those their documentation fixes for this platform, and
// a recording platform object shows what the requests hand it (the offer, the presence, the
// caller's count) and that a caller it puts to sleep goes on only after the wake.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Platform.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/Engine/DictionaryScriptFunctions.h"
#include "tests/Platform/PlatformTestSupport.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;

// One dictionary file: the 4-byte header, then each record as its length byte and its bytes.
std::string ServiceDictionaryFile(const std::vector<std::string> &records, const std::string &header = "DIC1") {
    std::string bytes = header;
    for (const std::string &record : records) {
        // The length is one byte, so a record may hold at most 255 bytes; "cat" becomes 03 63 61
        // 74. The step through unsigned char keeps lengths above 127, such as 200, as the intended
        // byte.
        bytes += static_cast<char>(static_cast<unsigned char>(record.size()));
        bytes += record;
    }
    return bytes;
}

uint32_t ServiceZlibCrc(const std::string &text) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size())));
}

// Puts a real folder on disk in place of the memory directory as the game-data root, so
// DictionaryLoad opens files the tests have written with mTree. Snippets run through Answers,
// which turns their results into one line of text.
class ServiceScripts : public DataScriptFixture {
protected:
    void SetUp() override {
        DataScriptFixture::SetUp();
        mpHome = new DirectoryWin32();
        mpHome->Initialize(String((mTree.Disk("home") + "/").c_str()), false, 0);
        mTree.MakeFolder("home");
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, mpHome);
    }
    void TearDown() override {
        // The root goes back to the memory directory before mpHome is deleted; otherwise the file
        // system would still hold a pointer to the deleted folder object.
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootGameData, &mFs.mDirectory);
        mFs.mFileSystem.ResetCurrentDirectories();
        delete mpHome;
        GameController::SetJoystickEnabled(true);
        GameController::SetPadCursorLimits(0.0f, 0.0f, 1280.0f, 960.0f);
        GameEngine::ReleasePreferences();
        DataScriptFixture::TearDown();
    }

    // Runs "return ..." expressions as a script thread and answers tostring of each result, joined
    // by ", ".
    std::string Answers(const std::string &snippet) {
        // select('#', ...) counts trailing nils that #r could miss, so a snippet returning nil,
        // nil gives "nil, nil". A table shows as its length, an empty one as table:0. No result
        // and one empty string both give empty text. The snippet stands on the third line of the
        // script, and messages that carry a position depend on that.
        if (!Run("local r = {n = 0}\n"
                 "local function pack(...) r = {n = select('#', ...), ...} end\n"
                 "pack((function() " + snippet + " end)())\n"
                 "local out = {}\n"
                 "for i = 1, r.n do out[i] = r[i] == nil and 'nil' or (type(r[i]) == 'table' and 'table:' .. #r[i] "
                 "or tostring(r[i])) end\n"
                 "__answers = table.concat(out, ', ')"))
            return "<did not finish>";
        return Global("__answers");
    }
    void Words(const std::string &file, const std::vector<std::string> &records) {
        mTree.Write("home/" + file, ServiceDictionaryFile(records));
    }

    platform_test::TempTree mTree;
    DirectoryWin32 *mpHome = nullptr;
};

// ---- Dictionaries ------------------------------------------------------------------------------

TEST_F(ServiceScripts, ADictionaryHoldsTheUpperCasedWordsOfThreeToSixBytes) {
    // Of the five records only cat and DOGS have three to six bytes; ELEPHAN has seven, ab two.
    // Words are stored in upper case but the word asked for is compared as given, so 'cat' does
    // not match.
    Words("words.dic", {"cat", "DOGS", "ELEPHAN", "ab", ""});
    EXPECT_EQ(Answers("DictionaryLoad('words.dic') return DictionaryMatch('CAT'), DictionaryMatch('cat'), "
                      "DictionaryMatch('DOGS'), DictionaryMatch('ELEPHAN'), DictionaryMatch('AB')"),
              "true, false, true, false, false");
    // Adding up all 256 buckets shows that the dropped records take no place anywhere, which a
    // failed lookup alone would not.
    int32_t total = 0;
    for (int bucket = 0; bucket < 256; ++bucket)
        total += GetDictionaryBucketSize(bucket);
    EXPECT_EQ(total, 2) << "CAT and DOGS only";
    EXPECT_EQ(Texts(), "") << "a dictionary writes no message";
}

// A FIFO under the dictionary's name is refused at once (a reader that waited for its other
// end would get the word there) with a line that names it; the dictionary is empty.
TEST_F(ServiceScripts, ADictionaryThatIsNoRegularFileIsRefusedWithALine) {
    // A good dictionary with the same word is loaded first, so the later false shows two things:
    // the FIFO's CAT was not taken in, and the refused load dropped the words already there.
    Words("cats.dic", {"cat"});
    ASSERT_EQ(Answers("DictionaryLoad('cats.dic') return DictionaryMatch('CAT')"), "true");
    platform_test::FifoWatchdog fifo(mTree.Disk("home/fifo.dic"), 2, ServiceDictionaryFile({"cat"}));
    ASSERT_TRUE(fifo.Made());
    EXPECT_EQ(Answers("DictionaryLoad('fifo.dic') return DictionaryMatch('CAT')"), "false");
    EXPECT_NE(Texts().find("DictionaryLoad: \"" + mTree.Disk("home/fifo.dic") +
                           "\" is not a regular file; the dictionary is empty."),
              std::string::npos)
        << Texts();
}

TEST_F(ServiceScripts, AWordsBucketIsTheTopByteOfItsCrc32) {
    // The documented values, checked against zlib first.
    ASSERT_EQ(ServiceZlibCrc("CAT"), 0x08F90122u);
    ASSERT_EQ(ServiceZlibCrc("CATS"), 0xF5085726u);
    Words("cats.dic", {"cat", "cats"});
    ASSERT_EQ(Answers("DictionaryLoad('cats.dic') return DictionaryMatch('CATS')"), "true");
    EXPECT_EQ(GetDictionaryBucketSize(8), 1);
    EXPECT_EQ(GetDictionaryBucketSize(245), 1);
    // The bucket is also computed for texts a dictionary would not keep: one letter, no letters,
    // and a word with a byte above 127, where a signed char could spoil the sum. The crc32 of
    // empty text is 0, so it falls in bucket 0.
    for (const char *word : {"CAT", "CATS", "GATE", "KEEPER", "A", "", "\xE9TE", "ZZZZZZ"})
        EXPECT_EQ(GetDictionaryBucket(word), static_cast<int>(ServiceZlibCrc(word) >> 24)) << word;
    // -1 marks an index outside 0 to 255, apart from the 0 of an empty bucket.
    EXPECT_EQ(GetDictionaryBucketSize(256), -1);
    EXPECT_EQ(GetDictionaryBucketSize(-1), -1);
}

TEST_F(ServiceScripts, TheLongestPieceOfATextIsFoundLeftmostFirst) {
    // The explicit size 6 keeps the zero byte and what follows it in the record; a plain literal
    // would end after ab. Its six bytes pass the length rule although the word that results is
    // only AB, which is how a two-letter word gets into the dictionary.
    Words("cats.dic", {"cat", "cats", "the", std::string("ab\0xyz", 6)});
    // Lengths are tried from long to short. In 'the cats' with minimum 3, CATS is found at length
    // four before THE could be at length three; with minimum 5 neither is long enough. 'cat' with
    // minimum 5 still matches because the whole text is tried before the minimum counts. In 'the
    // cat' both words have three letters and the left one wins. A minimum of 2.9 becomes 2, so AB
    // is found.
    struct {
        const char *name;
        const char *snippet;
        const char *answer;
    } cases[] = {
        {"the longer match wins", "return DictionaryMatchSubString('the cats', 3)", "CATS"},
        {"no window as long as the minimum", "return DictionaryMatchSubString('the cats', 5)", "nil"},
        {"the whole text is tried first", "return DictionaryMatchSubString('cat', 5)", "CAT"},
        {"among equals the leftmost", "return DictionaryMatchSubString('the cat', 3)", "THE"},
        {"a window never starts with a space", "return DictionaryMatchSubString(' xcat', 3)", "CAT"},
        {"a six-byte record cut by a zero byte gives two bytes", "return DictionaryMatch('AB'), "
                                                                 "DictionaryMatchSubString('xaby', 2)",
         "true, AB"},
        {"a negative minimum counts as 1", "return DictionaryMatchSubString('xab', -3), "
                                           "DictionaryMatchSubString('zzz', -100)",
         "AB, nil"},
        {"the minimum is truncated toward zero", "return DictionaryMatchSubString('xab', 2.9)", "AB"},
        {"nothing in an empty text", "return DictionaryMatchSubString(''), DictionaryMatchSubString()", "nil, nil"},
        {"a missing minimum is 0", "return DictionaryMatchSubString('zzab')", "AB"},
    };
    // The dictionary stays loaded between scripts, so this one load serves every row.
    ASSERT_EQ(Answers("DictionaryLoad('cats.dic') return DictionaryMatch('THE')"), "true");
    for (const auto &c : cases)
        EXPECT_EQ(Answers(c.snippet), c.answer) << c.name;
}

TEST_F(ServiceScripts, AWindowStartingWithASpaceIsNeverACandidate) {
    // The record is three bytes with its space, so it is kept and an exact match finds it. The
    // rule against a leading space also holds when the whole text is the word, as ' ab' shows.
    Words("space.dic", {" ab"});
    EXPECT_EQ(Answers("DictionaryLoad('space.dic') return DictionaryMatch(' AB'), "
                      "DictionaryMatchSubString(' ab', 1), DictionaryMatchSubString('x ab', 3)"),
              "true, nil, nil");
}

TEST_F(ServiceScripts, LoadingAnotherFileDropsTheWordsOfTheFirst) {
    Words("one.dic", {"cat"});
    Words("two.dic", {"dog"});
    EXPECT_EQ(Answers("DictionaryLoad('one.dic') local a = DictionaryMatch('CAT')\n"
                      "DictionaryLoad('two.dic') return a, DictionaryMatch('CAT'), DictionaryMatch('DOG')"),
              "true, false, true");
    EXPECT_EQ(Answers("DictionaryLoad('missing.dic') return DictionaryMatch('DOG'), "
                      "DictionaryMatchSubString('dog', 3)"),
              "false, nil");
    EXPECT_EQ(GetDictionaryBucketSize(GetDictionaryBucket("DOG")), 0) << "a file that does not open leaves empty buckets";
}

TEST_F(ServiceScripts, NamesAreTakenFromTheHomeFolderWithEitherSeparator) {
    mTree.Write("home/sub/deep.dic", ServiceDictionaryFile({"owl"}));
    EXPECT_EQ(Answers("DictionaryLoad('sub\\\\deep.dic') return DictionaryMatch('OWL')"), "true");
    EXPECT_EQ(Answers("DictionaryLoad('sub/deep.dic') return DictionaryMatch('OWL')"), "true");
    EXPECT_EQ(Answers("DictionaryLoad('" + mTree.Disk("home/sub/deep.dic") + "') return DictionaryMatch('OWL')"),
              "true");
}

TEST_F(ServiceScripts, BrokenFilesGiveTheWholeRecordsBeforeTheBreak) {
    // The content of this record looks like a record of its own, length 3 and CAT. A reader that
    // skipped the wrong number of bytes and went on inside it could pick up CAT, so CAT is
    // expected false in each row.
    const std::string longRecord = std::string(1, '\x03') + "CAT" + std::string(126, 'q'); // 130 bytes
    // A record of 127 bytes is read and then dropped for its length, while 130, 200 and 255 bytes
    // are passed over. The split literals keep the hex escapes from swallowing the C, A or e that
    // follows as further digits. 0x05 announces five bytes where two follow, and 0xF0 announces
    // 240 where three follow; the dog before them is kept in both rows.
    const struct {
        const char *name;
        std::string bytes;
        const char *answer; // DictionaryMatch of DOG, CAT, EEL
    } cases[] = {
        {"a long record is passed over unread",
         ServiceDictionaryFile({std::string(200, 'a'), longRecord, "dog", std::string(255, 'b'), "eel"}),
         "true, false, true"},
        {"a record of exactly 127 bytes is read and dropped",
         ServiceDictionaryFile({std::string(127, 'z'), "dog"}), "true, false, false"},
        {"zero-length records", ServiceDictionaryFile({"", "", "dog", ""}), "true, false, false"},
        {"a record cut by the end of the file", ServiceDictionaryFile({"dog"}) + "\x05" "CA", "true, false, false"},
        {"a long record cut by the end of the file", ServiceDictionaryFile({"dog"}) + "\xF0" "eel",
         "true, false, false"},
        {"a header cut short", std::string("DI"), "false, false, false"},
        {"a header only", std::string("DIC1"), "false, false, false"},
        {"an empty file", std::string(), "false, false, false"},
    };
    for (const auto &c : cases) {
        // The same name is written again for each row. The rows without a word come last, so a
        // load that kept earlier words would answer true for DOG there.
        mTree.Write("home/broken.dic", c.bytes);
        EXPECT_EQ(Answers("DictionaryLoad('broken.dic') return DictionaryMatch('DOG'), DictionaryMatch('CAT'), "
                          "DictionaryMatch('EEL')"),
                  c.answer)
            << c.name;
    }
}

TEST_F(ServiceScripts, OnlyLettersAToZAreUpperCased) {
    // In the Lua text \233 is the decimal escape for the byte 0xE9. That byte comes through the
    // load unchanged and only the t between becomes T; a conversion that followed a locale might
    // change it.
    Words("accents.dic", {"\xE9t\xE9"});
    EXPECT_EQ(Answers("DictionaryLoad('accents.dic') return DictionaryMatch('\\233T\\233'), "
                      "DictionaryMatchSubString('x\\233t\\233', 3)"),
              "true, \xE9T\xE9");
}

// ---- Mail ---------------------------------------------------------------------------------------

TEST_F(ServiceScripts, MailAnswersThatThereIsNoMail) {
    // An empty place between commas is empty text, not nil: a contact's name is empty while its
    // properties are nil. Account and box names are taken in either case. The known account names
    // give 0, an unknown one nil; the count for the unknown box junk is 0, but its list of IDs is
    // nil rather than an empty table.
    const struct {
        const char *snippet;
        const char *answer;
    } cases[] = {
        {"return MailInit(1, 2)", "1, 2"},
        {"return MailInit()", ""},
        {"return MailBeginSession(), MailEndSession(), MailSendAllEmails()", "false, false, 0"},
        {"return MailGetAllContactIDs(), MailGetContactName(3), MailGetContactProps(3), MailGetContactAddressType(3)",
         "table:0, , nil, nil"},
        {"return MailCreateEmail('CONSOLE_APP'), MailCreateEmail('public_email'), MailCreateEmail('Console_Email')",
         "0, 0, 0"},
        {"return MailCreateEmail('console app'), MailCreateEmail(), MailCreateEmail(2)", "nil, nil, nil"},
        {"return MailSetEmailSubject(0, 's'), MailSetEmailText(0, 't'), MailAddEmailRecipient(0, 1), MailCanBeSent(0)",
         "false, false, false, false"},
        {"return MailAddEmailFileAttachment(0, 'a.txt'), MailAddEmailFileAttachment(0, {})", "false, false"},
        {"return MailCheckMailboxEmail('inbox')", ""},
        {"return MailGetNumMailboxEmails('inbox'), MailGetNumMailboxEmails('junk', 'public_email', true)", "0, 0"},
        {"return MailGetMailboxEmailIDs('OUTBOX'), MailGetMailboxEmailIDs('Inbox', 'console_app'), "
         "MailGetMailboxEmailIDs('junk'), MailGetMailboxEmailIDs()",
         "table:0, table:0, nil, nil"},
        {"return MailGetMailboxEmailSubject('inbox', 1), MailGetMailboxEmailText('inbox', 1), "
         "MailGetMailboxEmailNumAttachments('inbox', 1)",
         ", , 0"},
        {"return MailSaveMailboxEmailAttachmentAs('inbox', 1, 0, 'x.txt'), MailDeleteMailboxEmail('inbox', 1)",
         "false, false"},
    };
    const int busy = GameEngine::GetBusyCount();
    for (const auto &c : cases)
        EXPECT_EQ(Answers(c.snippet), c.answer) << c.snippet;
    EXPECT_EQ(GameEngine::GetBusyCount(), busy) << "every busy section closed";
    EXPECT_EQ(Texts(), "") << "no mail function writes a message";
}

TEST_F(ServiceScripts, MailTablesStayTablesWhenResultsAreText) {
    // The mode is static, so it is switched back before the answer is checked. With a table turned
    // into text, Answers would show that text instead of table:0.
    ScriptManager::SetStringResultMode(true);
    const std::string answer = Answers("return MailGetAllContactIDs(), MailGetMailboxEmailIDs('inbox')");
    ScriptManager::SetStringResultMode(false);
    EXPECT_EQ(answer, "table:0, table:0");
}

// ---- Platform and console services -----------------------------------------------------------------

// A platform object that records what it is handed; its sign-in can keep the caller asleep.
class ServiceRecordingPlatform : public Platform {
public:
    // Records the request and the caller's count, or -1 for no caller. Then the caller is either
    // put to sleep and kept, or passed on to the base platform, which gives its count back. The
    // early return matters because doing both would give back a count that mpSleeper still needs.
    void RequestSignIn(bool signIn, ScriptObject *caller) override {
        mSignIns.push_back(signIn);
        mCallerCounts.push_back(caller != nullptr ? caller->mRefCount : -1);
        if (mbSleepCaller && caller != nullptr) {
            ScriptManager::SleepThread(caller);
            mpSleeper = caller; // its count is given back when it is woken
            return;
        }
        Platform::RequestSignIn(signIn, caller);
    }
    void OpenStore(const String &offer) override { mOffers.push_back(offer.c_str()); }
    void SetRichPresence(const String &key, const String &value) override {
        mPresence.push_back(std::string(key.c_str()) + "=" + value.c_str());
    }
    bool UnlockAchievement(const String &name) override {
        mAchievements.push_back(name.c_str());
        return false;
    }
    void ResetStatsAndAchievements(bool all) override { mResets.push_back(all); }

    std::vector<bool> mSignIns;
    std::vector<std::string> mOffers;
    std::vector<std::string> mPresence;
    std::vector<std::string> mAchievements;
    std::vector<bool> mResets;
    std::vector<int32_t> mCallerCounts;
    bool mbSleepCaller = false;
    // Stands for a count that has not been given back, so whoever wakes this caller must also call
    // ModifyRefCount(-1) on it.
    ScriptObject *mpSleeper = nullptr;
};

TEST_F(ServiceScripts, ConsoleServicesAnswerAsASignedInOnlineUser) {
    // Answers cannot tell a function without results from one that answers empty text, so those
    // that must answer nothing are counted with select and expected to give 0. Elsewhere an empty
    // place in the answer is real empty text, as for GetCurrentUserXUID.
    const struct {
        const char *snippet;
        const char *answer;
    } cases[] = {
        {"return GetConnectionStatus(), IsUserOnline(), IsUserSignedIn(), IsStorageSelected(), GetPrefsLoaded()",
         "Connected, true, true, true, true"},
        {"return GetCurrentUserXUID(), IsSaveGameCorrupt('x'), IsSystemUIShowing(), GameRelaunched()",
         ", false, false, false"},
        {"return GetStats(1), GetStatsMeta(1), GetProfile(), GetFriends(), ShowSystemMessageUI('a', 'b')",
         "nil, nil, nil, nil, false"},
        // Functions that answer nothing: each gives no value at all.
        {"return select('#', SetMessagesWhileLoading(1)), select('#', SetContentName('a')), "
         "select('#', SetContentSize(3)), select('#', StorageDeviceErrorOnRemoval(1))",
         "0, 0, 0, 0"},
        {"return select('#', ShowStorageDeviceSelectionUI(1)), select('#', ShowGamerCardUI(1)), "
         "select('#', ShowSignInUI(1)), select('#', SetNotifyPositionUI(1)), select('#', WriteGamerPicture(1))",
         "0, 0, 0, 0, 0"},
        {"return select('#', InputSetJoystickDeadzone(0.5)), select('#', UpdateStatsAndWait(1)), "
         "select('#', UpdateAchievementsAndWait()), select('#', UpdateProfileAndWait()), "
         "select('#', UpdateFriendsAndWait(1, 2))",
         "0, 0, 0, 0, 0"},
        {"return select('#', UpdateStatInt64('0x10', 5, 'name', 3)), select('#', UpdateStatInt64('junk', {}, 1))",
         "0, 0"},
        {"return select('#', ScreenBurnInProtectionEnable(true)), select('#', SystemInterruptionEnable(false)), "
         "select('#', SetSystemInterruptionDelayTime(3)), select('#', PointerEnable(true, 1)), "
         "select('#', SendQueuedTaskNotifications(1)), select('#', NetworkResetErrorStatus())",
         "0, 0, 0, 0, 0, 0"},
        {"return SetSystemInterruptionDelayTimeToDefault(7, 'x')", "7, x"},
        {"return GetDateTimeWii(), ActivateSystemHUD(), CanActivateSystemHUD()", ", false, false"},
        {"return NetworkErrorOccurred(), NetworkGetLastErrorText()", "false, "},
        {"NetworkResetErrorStatus() return NetworkErrorOccurred(), NetworkGetLastErrorText()", "false, "},
        {"return GetAchievements(), PlatformGetAchievements(1)", "nil, nil"},
        {"return select('#', StartPlayingGame()), select('#', StopPlayingGame()), "
         "select('#', PlatformRequestSignIn(true)), select('#', ShowAchievementsUI()), "
         "select('#', PlatformOpenAchivementUI())",
         "0, 0, 0, 0, 0"},
        {"return PlatformIsUserSpaceAvailable(), select('#', PlatformUnlockAchievement('A')), "
         "select('#', WriteAchievement('B')), select('#', PlatformResetStatsAndAchievements(true))",
         "true, 0, 0, 0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Answers(c.snippet), c.answer) << c.snippet;
    EXPECT_EQ(Texts(), "") << "the services write no message of their own";
    // The overlay's texture is a resource argument; a missing one is reported by the reader.
    EXPECT_EQ(Answers("return select('#', SystemHUDSetBGTexture())"), "0");
    // t is the script's name and 3 the line of the snippet within the text Answers builds, so a
    // line added ahead of the snippet there changes this message.
    EXPECT_EQ(Texts(), "t:3: Parameter at index 1 is not a valid K7 object! (no table)");
}

TEST_F(ServiceScripts, RequestsReachThePlatformObject) {
    ServiceRecordingPlatform platform;
    // The platform lives on this test's stack, so the instance must be set back to nullptr before
    // the test returns.
    Platform::SetInstance(&platform);
    EXPECT_EQ(Answers("ShowMarketplaceUI('offer1') ShowMarketplaceUI('offer2', 3) ShowMarketplaceUI('offer3', 3, 4)\n"
                      "PlatformOpenStore('offer4') return 1"),
              "1");
    // With a third argument ShowMarketplaceUI hands over an empty offer, so offer3 arrives as
    // empty text; PlatformOpenStore ends in the same OpenStore call.
    EXPECT_EQ(platform.mOffers, (std::vector<std::string>{"offer1", "offer2", "", "offer4"}));
    EXPECT_EQ(Answers("SetRichPresenceGameState('menu') PlatformSetUserContext('k', 'v') "
                      "PlatformUnlockAchievement('ACH_GATE') WriteAchievement('ACH_KEY')\n"
                      "PlatformResetStatsAndAchievements(true) PlatformResetStatsAndAchievements()\n"
                      "return IsRunningFromPack()"),
              "true");
    EXPECT_EQ(platform.mPresence, (std::vector<std::string>{"GameState=menu", "k=v"}));
    EXPECT_EQ(platform.mAchievements, (std::vector<std::string>{"ACH_GATE", "ACH_KEY"}));
    EXPECT_EQ(platform.mResets, (std::vector<bool>{true, false}));
    // The base platform answers the achievements list with nil, pushed onto the caller's state.
    EXPECT_EQ(Answers("return GetAchievements('a', 'b')"), "nil");
    Platform::SetInstance(nullptr);
}

TEST_F(ServiceScripts, ASignInHandsTheCountedCallerAndWaitsWhileThePlatformKeepsItAsleep) {
    ServiceRecordingPlatform platform;
    Platform::SetInstance(&platform);
    // At once: the caller comes counted and is given back, so each request sees the same count.
    ASSERT_TRUE(Run("StartPlayingGame() StopPlayingGame() PlatformRequestSignIn(false) __after = 'on'"));
    EXPECT_EQ(platform.mSignIns, (std::vector<bool>{true, false, false}));
    ASSERT_EQ(platform.mCallerCounts.size(), 3u);
    // Above 0 rules out the -1 of a missing caller. A count kept by mistake would make the second
    // or third number higher than the first.
    EXPECT_GT(platform.mCallerCounts[0], 0);
    EXPECT_EQ(platform.mCallerCounts[1], platform.mCallerCounts[0]);
    EXPECT_EQ(platform.mCallerCounts[2], platform.mCallerCounts[0]);
    EXPECT_EQ(Global("__after"), "on");
    // Kept asleep: the script goes on only after the wake.
    platform.mbSleepCaller = true;
    lua_State *L = ScriptManager::GetState();
    const std::string chunk = "StartPlayingGame() __after = 'woken'";
    // The thread is started by hand because Run is for a script that finishes, and this one stops
    // inside StartPlayingGame. The loaded chunk is on top of the stack, where StartThread is told
    // to find it.
    ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t"), 0);
    Ptr<ScriptObject> thread = ScriptManager::StartThread(L, lua_gettop(L));
    lua_settop(L, 0);
    ASSERT_NE(platform.mpSleeper, nullptr);
    EXPECT_EQ(platform.mpSleeper, thread.get());

    thread = nullptr;
    EXPECT_EQ(Global("__after"), "on");
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("__after"), "on") << "a sleeping caller stays asleep";
    // Wake first, then give the count back: after ModifyRefCount the test has no claim on the
    // thread, so the pointer must not be relied on any more.
    ScriptManager::WakeThread(platform.mpSleeper, 0);
    platform.mpSleeper->ModifyRefCount(-1);
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("__after"), "woken");
    Platform::SetInstance(nullptr);
}

TEST_F(ServiceScripts, JoystickSwitchAndCursorLimitsInTheFullScreenSize) {
    *GameEngine::GetPrefs() = MakeProp("prefs.prop", {Value<Vector2>("Fullscreen Size", Vector2(1280.0f, 960.0f))});
    EXPECT_EQ(Answers("InputEnableJoystick(false) local a = InputIsJoystickEnabled()\n"
                      "InputEnableJoystick(1) return a, InputIsJoystickEnabled()"),
              "false, true");
    // Each value is held to 0 to 1 and then multiplied by the size 1280 by 960: -1 becomes 0, 0.5
    // gives 480, and 2 becomes 1 and gives 1280.
    ASSERT_EQ(Answers("InputSetCursorLimits(-1, 0.5, 2, 1)"), "");
    EXPECT_EQ(GameController::GetPadCursorMin().x, 0.0f);
    EXPECT_EQ(GameController::GetPadCursorMin().y, 480.0f);
    EXPECT_EQ(GameController::GetPadCursorMax().x, 1280.0f);
    EXPECT_EQ(GameController::GetPadCursorMax().y, 960.0f);
    // 0.25 and 0.75 of 1280 are 320 and 960. 0/0 is NaN in Lua, for which every ordering test is
    // false, so a clamp made of such tests alone could let it through.
    ASSERT_EQ(Answers("InputSetCursorLimits(0.25, 0, 0.75, 0/0)"), "");
    EXPECT_EQ(GameController::GetPadCursorMin().x, 320.0f);
    EXPECT_EQ(GameController::GetPadCursorMax().x, 960.0f);
    EXPECT_EQ(GameController::GetPadCursorMax().y, 0.0f) << "NaN counts as 0";
    // Without the preference the size is (0, 0).
    GameEngine::ReleasePreferences();
    // With a size of 0 by 0 even the full range from 0 to 1 comes out as 0.
    ASSERT_EQ(Answers("InputSetCursorLimits(0, 0, 1, 1)"), "");
    EXPECT_EQ(GameController::GetPadCursorMax().x, 0.0f);
    EXPECT_EQ(GameController::GetPadCursorMax().y, 0.0f);
}

} // namespace
