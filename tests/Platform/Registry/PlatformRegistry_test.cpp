// The registry as key files: values round-trip with Windows name rules, the write is whole or
// not at all, nothing stored is lost, and bad names, overlong texts and read-only folders are
// refused with a reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "Platform/File/PlatformFolder.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "tests/Platform/PlatformTestSupport.h"

using PlatformRegistry::Root;
using PlatformRegistry::Result;
using platform_test::TempTree;

namespace {

// Drives the registry through its public calls and checks both its answers and the files it leaves
// on disk. Before each test the fixture points the current-user root at a folder and the
// local-machine root at a single install file, both below a fresh temporary tree. Current-user
// keys become one `.reg` file each, while local-machine keys are sections of the install file. The
// two locations are shared by the whole process, so a test that moves one affects every later call
// until the fixture sets it again.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Neither path exists yet, so the first write of a test also has to make the folders it
        // needs.
        PlatformRegistry::SetLocation(Root::eCurrentUser, mTree.Disk("config"));
        PlatformRegistry::SetLocation(Root::eLocalMachine, mTree.Disk("bin/install.reg"));
    }
    // Runs before `mTree` is destroyed, so the registry no longer points into the tree when its
    // folder is removed.
    void TearDown() override {
        PlatformRegistry::SetLocation(Root::eCurrentUser, "");
        PlatformRegistry::SetLocation(Root::eLocalMachine, "");
    }
    // Reads from the current-user root only. The text "<unset>" comes back when ReadString left
    // its output alone, which tells a refused or missing value from one stored as an empty text.
    // `status` is filled only when the caller passes it.
    std::string Read(const std::string &key, const std::string &name, size_t buffer = 1024, Result *status = nullptr) {
        std::string out = "<unset>";
        Result got = PlatformRegistry::ReadString(Root::eCurrentUser, key, name, out, buffer);
        if (status != nullptr)
            *status = got;
        return out;
    }
    TempTree mTree;
};

// The trailing separator is not part of the name: the same key is reached without it, as the next
// tests show.
const char *const kKrv = "Software\\Quorvel Games\\krv\\";

TEST_F(RegistryTest, AValueIsAKeyFileUnderTheConfigurationFolder) {
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "y"), Result::eOk);
    // The leading "Software" is dropped; the key is one file.
    EXPECT_TRUE(mTree.Exists("config/Quorvel Games/krv.reg"));
    // The form without a root answers for the current user.
    EXPECT_EQ(PlatformRegistry::GetKeyFilePath(kKrv), mTree.Disk("config/Quorvel Games/krv.reg"));
    EXPECT_EQ(Read(kKrv, "x"), "y");
    EXPECT_TRUE(PlatformRegistry::KeyExists(Root::eCurrentUser, kKrv));
    // The folder "Quorvel Games" exists by now, so this shows that a key needs its own file and
    // that a neighbour's folder is not enough.
    EXPECT_FALSE(PlatformRegistry::KeyExists(Root::eCurrentUser, "Software\\Quorvel Games\\other\\"));
    // A second write replaces the value and keeps the others.
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "other", "1"), Result::eOk);
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "z"), Result::eOk);
    EXPECT_EQ(Read(kKrv, "x"), "z");
    EXPECT_EQ(Read(kKrv, "other"), "1");
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "initializationInProgress", "true"), Result::eOk);
    // Differs from `kKrv` in case, in its forward slashes and in the missing last separator, yet
    // must reach the same file.
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, "software/QUORVEL GAMES/KRV", "INITIALIZATIONINPROGRESS",
                                            "false"),
              Result::eOk);
    EXPECT_EQ(Read(kKrv, "initializationinprogress"), "false");
    // On a case-sensitive file system a second spelling would make a second folder, and later
    // reads could then find either one.
    EXPECT_FALSE(mTree.Exists("config/QUORVEL GAMES"));
    std::string file = mTree.Read("config/Quorvel Games/krv.reg");
    // The value is the new one but the name keeps the spelling of the first write.
    EXPECT_NE(file.find("initializationInProgress=false\n"), std::string::npos) << file;
}

TEST_F(RegistryTest, TextsWithLineBreaksSeparatorsAndMarkersRoundTrip) {
    // Each pair holds something the file format could mistake for its own syntax: "a=b" has the
    // separator in the name, "#comment" looks like a comment line, "[section]" like a header, and
    // "C:\Games\" ends in the escape character. Spaces at either end must not be trimmed, and
    // bytes above 0x7F must pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a=b", "c=d"},          {"#comment", "[section]"},   {"back\\slash", "C:\\Games\\"},
        {"multi\nline", "1\n2\r\n3"}, {"empty", ""},           {"  spaced  ", "  value  "},
        {"utf8 \xC3\xA9", "\xE2\x82\xAC"},
    };
    // All pairs are written before the first is read, so each one must also survive the rewrites
    // made for those after it.
    for (const auto &entry : cases)
        ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, entry.first, entry.second), Result::eOk);
    for (const auto &entry : cases)
        EXPECT_EQ(Read(kKrv, entry.first), entry.second) << entry.first;
}

TEST_F(RegistryTest, LongTextsAreWrittenWholeAndReadOnlyWhenTheyFitTheBuffer) {
    // No fixed write buffer: a 2000-character text from a script is stored whole.
    std::string big(2000, 'v');
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "big", big), Result::eOk);
    Result status;
    // 2000 characters and the terminator need 2001 bytes. With 1024 the read is refused outright:
    // no shortened text is handed back.
    EXPECT_EQ(Read(kKrv, "big", 1024, &status), "<unset>");
    EXPECT_EQ(status, Result::eTooLong);
    EXPECT_EQ(Read(kKrv, "big", 2001), big);
    // The text and its terminator must fit: 1023 characters do, 1024 do not.
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "edge", std::string(1023, 'e')), Result::eOk);
    EXPECT_EQ(Read(kKrv, "edge").size(), 1023u);
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "edge", std::string(1024, 'e')), Result::eOk);
    EXPECT_EQ(Read(kKrv, "edge", 1024, &status), "<unset>");
    EXPECT_EQ(status, Result::eTooLong);
    // eValueTooLarge is the limit on what may be stored, while eTooLong above is about the buffer
    // of one reader.
    EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "huge",
                                            std::string(PlatformRegistry::kMaxValueBytes + 1, 'h')),
              Result::eValueTooLarge);
}

TEST_F(RegistryTest, BadKeyAndValueNamesAreRefused) {
    // In order: no name at all, separators with no name between them, a path that climbs out with
    // "..", a "." component, and a component of 256 characters, one more than a Linux file name
    // can usually hold.
    const std::vector<std::string> badKeys = {"", "\\\\", "Software\\..\\..\\etc", "a\\.\\b",
                                              "Software\\" + std::string(256, 'k')};
    for (const std::string &key : badKeys) {
        EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, key, "x", "y"), Result::eBadName) << key;
        std::string out;
        EXPECT_EQ(PlatformRegistry::ReadString(Root::eCurrentUser, key, "x", out, 1024), Result::eBadName) << key;
    }
    // 16384 is the first length past the 16383 characters Windows allows for a value name.
    EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, std::string(16384, 'n'), "y"), Result::eBadName);
    // Nothing escaped the configuration folder.
    std::vector<PlatformFolder::Entry> entries;
    // Lists the root of the tree, where even `config` must be absent: a bad name is refused before
    // any folder is made.
    PlatformFolder::List(mTree.Disk(""), "*", entries);
    for (const PlatformFolder::Entry &entry : entries)
        EXPECT_TRUE(entry.mName == "." || entry.mName == "..") << entry.mName;
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFoundAndLeaveTheOutputAlone) {
    Result status;
    // First way to be missing: the key has no file. Below, the file is there but lacks the value;
    // both give the same result.
    EXPECT_EQ(Read("Software\\Quorvel Games\\none\\", "x", 1024, &status), "<unset>");
    EXPECT_EQ(status, Result::eNotFound);
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "y"), Result::eOk);
    EXPECT_EQ(Read(kKrv, "absent", 1024, &status), "<unset>");
    EXPECT_EQ(status, Result::eNotFound);
}

TEST_F(RegistryTest, LinesThatAreNotValuesSurviveARewrite) {
    // In the last line the backslash makes the first "=" part of the name, so it reads as the name
    // "=odd" with the value "2".
    mTree.Write("config/Quorvel Games/krv.reg", "# hand edited\n[Software\\Quorvel Games\\krv\\]\nkeep=1\nnot a value line\n"
                                                "\\=odd=2\n");
    // Adding one value rewrites the file, which must carry over the lines it cannot interpret.
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "new", "3"), Result::eOk);
    std::string file = mTree.Read("config/Quorvel Games/krv.reg");
    EXPECT_NE(file.find("# hand edited\n"), std::string::npos);
    EXPECT_NE(file.find("not a value line\n"), std::string::npos);
    EXPECT_EQ(Read(kKrv, "keep"), "1");
    EXPECT_EQ(Read(kKrv, "=odd"), "2");
    EXPECT_EQ(Read(kKrv, "new"), "3");
}

TEST_F(RegistryTest, AWriteLeavesNoTemporaryAndAReadOnlyFolderKeepsTheOldFile) {
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "old"), Result::eOk);
    std::vector<PlatformFolder::Entry> entries;
    PlatformFolder::List(mTree.Disk("config/Quorvel Games"), "*", entries);
    for (const PlatformFolder::Entry &entry : entries)
        EXPECT_TRUE(entry.mName == "." || entry.mName == ".." || entry.mName == "krv.reg") << entry.mName;
    // A key whose folder cannot be made (a file stands where the folder would be).
    mTree.Write("config/Quorvel Games/blocked", "a file, not a folder");
    // The key needs "blocked" as a folder, and the write must not replace the file to get one.
    EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, "Software\\Quorvel Games\\blocked\\inner", "x", "y"),
              Result::eUnwritable);
    EXPECT_EQ(mTree.Read("config/Quorvel Games/blocked"), "a file, not a folder");
    // Without write permission on the folder no temporary can be created there and no rename can
    // happen, though the key file itself stays readable.
    chmod(mTree.Disk("config/Quorvel Games").c_str(), 0555);
    {
        // Root would pass the permission bits and the write would succeed. The check inside is an
        // EXPECT, so a failure still reaches the chmod that lets the tree be removed.
        platform_test::ObeyFilePermissions asAnOrdinaryUser;
        EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "new"), Result::eUnwritable);
    }
    chmod(mTree.Disk("config/Quorvel Games").c_str(), 0755);
    EXPECT_EQ(Read(kKrv, "x"), "old");
}

// A writer killed between writing its temporary file and the rename leaves the temporary
// behind. The next write of the same key removes those of writers that no longer run, and only
// those: a running writer's file and names of another form stay.
TEST_F(RegistryTest, TemporariesOfWritersThatNoLongerRunGoAtTheKeysNextWrite) {
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "old"), Result::eOk);
    // A process that wrote its temporary file and was killed before the rename.
    pid_t killed = fork();
    ASSERT_GE(killed, 0);
    // The child must not return into the test: it would run the rest of it and destroy its copy of
    // `mTree`, deleting the parent's folder. It waits in pause() for the kill, and _exit() runs no
    // destructors.
    if (killed == 0) {
        FILE *file = std::fopen((mTree.Disk("config/Quorvel Games/krv.reg.tmp") + std::to_string(getpid()) + "_0").c_str(), "w");
        if (file != nullptr) {
            std::fputs("x=half of a new", file);
            std::fclose(file);
        }
        pause();
        _exit(0);
    }
    const std::string killedTemporary = "config/Quorvel Games/krv.reg.tmp" + std::to_string(killed) + "_0";
    // Waits up to 500 x 10 ms = 5 s for the child's file. Its name is enough, since the text in it
    // plays no part.
    for (int i = 0; i < 500 && !mTree.Exists(killedTemporary); ++i)
        usleep(10000);
    ASSERT_TRUE(mTree.Exists(killedTemporary));
    kill(killed, SIGKILL);
    // A killed child keeps its process id as a zombie until it is waited for, so without this the
    // id could still look like a running writer.
    waitpid(killed, nullptr, 0);
    // A writer that still runs (this process), and one of another key that no longer runs.
    const std::string running = "config/Quorvel Games/krv.reg.tmp" + std::to_string(getpid()) + "_77";
    const std::string otherKey = "config/Quorvel Games/other.reg.tmp" + std::to_string(killed) + "_0";
    mTree.Write(running, "x=being written");
    mTree.Write(otherKey, "y=half");
    // Names that are not the writer's.
    const std::vector<std::string> foreign = {"krv.reg.tmp", "krv.reg.tmp12x_0", "krv.reg.tmp_0", "krv.reg.tmp123",
                                              "krv.reg.tmp123_", "krv.reg.tmp123_4.txt", "krv.reg.tmp123_4x",
                                              "krv.reg.bak"};
    // The removable form is the key file's name, ".tmp", digits, "_" and digits, with nothing
    // after. Each of these breaks it in one place, such as a letter in the process id or a missing
    // last number.
    for (const std::string &name : foreign)
        mTree.Write("config/Quorvel Games/" + name, "not ours");

    EXPECT_EQ(Read(kKrv, "x"), "old") << "a temporary is never read";
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "new"), Result::eOk);
    EXPECT_EQ(Read(kKrv, "x"), "new");
    EXPECT_FALSE(mTree.Exists(killedTemporary));
    EXPECT_TRUE(mTree.Exists(running)) << "its writer still runs";
    EXPECT_TRUE(mTree.Exists(otherKey)) << "another key's file goes when that key is written";
    for (const std::string &name : foreign)
        EXPECT_TRUE(mTree.Exists("config/Quorvel Games/" + name)) << name;
    // Writing the other key now clears the leftover that the write of `kKrv` had to leave.
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, "Software\\Quorvel Games\\other\\", "y", "1"),
              Result::eOk);
    EXPECT_FALSE(mTree.Exists(otherKey));
}

TEST_F(RegistryTest, AnUnreadableKeyFileIsNeverRewritten) {
    ASSERT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "old"), Result::eOk);
    // A key file far larger than any we write is damage: refused, and left as it is.
    std::string path = mTree.Disk("config/Quorvel Games/krv.reg");
    // Growing the file with truncate adds zero bytes without writing them, so the oversized file
    // costs little to make.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(PlatformRegistry::kMaxKeyFileBytes + 1)), 0);
    EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, "x", "new"), Result::eUnreadable);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // An unchanged size shows the file was not replaced by a short new one holding only "x".
    EXPECT_EQ(static_cast<size_t>(info.st_size), PlatformRegistry::kMaxKeyFileBytes + 1);
}

// A FIFO or a folder where a key's file belongs, or where the install file belongs, is refused at
// once for reading and for writing (an open of the FIFO would wait for a writer) and left as it
// is; the key does not exist.
TEST_F(RegistryTest, AKeyFileThatIsNoRegularFileIsRefusedAtOnceAndLeftAsItIs) {
    // mkfifo makes no parent folders, so both must exist before the watchdogs are built.
    mTree.MakeFolder("config/Quorvel Games");
    mTree.MakeFolder("bin");
    // Should the registry open the FIFO and wait, the watchdog opens the other end after its
    // default 2 s, so the test fails and does not hang.
    platform_test::FifoWatchdog userFifo(mTree.Disk("config/Quorvel Games/krv.reg"));
    platform_test::FifoWatchdog installFifo(mTree.Disk("bin/install.reg"));
    ASSERT_TRUE(userFifo.Made());
    ASSERT_TRUE(installFifo.Made());
    mTree.MakeFolder("config/Quorvel Games/folder.reg");
    for (const char *key : {kKrv, "Software\\Quorvel Games\\folder\\"}) {
        SCOPED_TRACE(key);
        Result status = Result::eOk;
        EXPECT_EQ(Read(key, "x", 1024, &status), "<unset>");
        EXPECT_EQ(status, Result::eNotRegularFile);
        EXPECT_EQ(PlatformRegistry::WriteString(Root::eCurrentUser, key, "x", "y"), Result::eNotRegularFile);
        EXPECT_FALSE(PlatformRegistry::KeyExists(Root::eCurrentUser, key));
    }
    EXPECT_TRUE(userFifo.StillThere());
    EXPECT_EQ(PlatformFolder::GetEntryKindExact(mTree.Disk("config/Quorvel Games/folder.reg").c_str()),
              PlatformFolder::EntryKind::eDirectory);
    std::string out = "<unset>";
    EXPECT_EQ(PlatformRegistry::ReadString(Root::eLocalMachine, kKrv, "Language", out, 1024), Result::eNotRegularFile);
    EXPECT_EQ(out, "<unset>");
    EXPECT_FALSE(PlatformRegistry::KeyExists(Root::eLocalMachine, kKrv));
    // The path is answered even when what stands there is unusable, and for the local machine it
    // is the install file itself.
    EXPECT_EQ(PlatformRegistry::GetKeyFilePath(Root::eLocalMachine, kKrv), mTree.Disk("bin/install.reg"));
    EXPECT_EQ(PlatformRegistry::GetKeyFilePath(Root::eCurrentUser, kKrv), mTree.Disk("config/Quorvel Games/krv.reg"));
    EXPECT_STREQ(PlatformRegistry::Describe(Result::eNotRegularFile), "key file is not a regular file");
}

// The name under which writer thread number t writes its value number i: "v<t>_<i>".
std::string ValueName(int t, int i) {
    std::string name = "v";
    name += std::to_string(t);
    name += '_';
    name += std::to_string(i);
    return name;
}

TEST_F(RegistryTest, WritersOnSeveralThreadsLoseNoValue) {
    std::vector<std::thread> threads;
    // Four threads write ten values each into the same key file. Each write reads the file and
    // replaces it, so two that overlapped unguarded would drop one of the values.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // `t` is captured by value because the loop changes it while the threads start.
            // Results are not checked here; a lost write shows up in the reads after the join.
            for (int i = 0; i < 10; ++i)
                PlatformRegistry::WriteString(Root::eCurrentUser, kKrv, ValueName(t, i), std::to_string(i));
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(Read(kKrv, ValueName(t, i)), std::to_string(i));
}

TEST_F(RegistryTest, TheInstallFileHoldsReadOnlyKeysBySection) {
    mTree.Write("bin/install.reg", "# install values\n[Software\\Quorvel Games\\krv]\nLanguage=german\n"
                                   "SaveGameFolderName=Saves\n[Software\\Quorvel Games\\other.exe]\nLanguage=french\n");
    std::string out;
    // Section and value names ignore case here too, and the header matches with or without a last
    // separator.
    ASSERT_EQ(PlatformRegistry::ReadString(Root::eLocalMachine, "Software\\Quorvel Games\\KRV", "language", out, 1024),
              Result::eOk);
    EXPECT_EQ(out, "german");
    ASSERT_EQ(PlatformRegistry::ReadString(Root::eLocalMachine, "Software\\Quorvel Games\\other.exe", "Language", out, 1024),
              Result::eOk);
    EXPECT_EQ(out, "french");
    EXPECT_EQ(PlatformRegistry::ReadString(Root::eLocalMachine, "Software\\Quorvel Games\\third", "Language", out, 1024),
              Result::eNotFound);
    EXPECT_TRUE(PlatformRegistry::KeyExists(Root::eLocalMachine, "Software\\Quorvel Games\\krv\\"));
    // Refused because of the root, not the file: nothing here makes the install file read-only.
    EXPECT_EQ(PlatformRegistry::WriteString(Root::eLocalMachine, "Software\\Quorvel Games\\krv", "Language", "x"),
              Result::eUnwritable);
    // A missing install file is no install key.
    PlatformRegistry::SetLocation(Root::eLocalMachine, mTree.Disk("nowhere/install.reg"));
    EXPECT_EQ(PlatformRegistry::ReadString(Root::eLocalMachine, "Software\\Quorvel Games\\krv", "Language", out, 1024),
              Result::eNotFound);
}

TEST(RegistryEscapes, EscapingIsReversible) {
    // "\\n literal" holds a backslash followed by the letter n, which must not come back as a line
    // break; the last text holds real line breaks and a lone backslash.
    for (const std::string text : {"", "plain", "a\\b", "\\n literal", "x=y#z[w]", "\n\r\\"}) {
        EXPECT_EQ(PlatformRegistry::Unescape(PlatformRegistry::EscapeName(text)), text);
        EXPECT_EQ(PlatformRegistry::Unescape(PlatformRegistry::EscapeValue(text)), text);
    }
    // Only names need "=" escaped. The first plain "=" ends the name and all that follows is the
    // value, so one inside a value is harmless.
    EXPECT_EQ(PlatformRegistry::EscapeName("a=b"), "a\\=b");
    EXPECT_EQ(PlatformRegistry::EscapeValue("a=b"), "a=b");
}

} // namespace
