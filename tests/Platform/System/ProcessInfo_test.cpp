// The user's folders by the XDG rules, with the environment each case needs, and the runtime
// folder made where XDG_RUNTIME_DIR is not set.
#include <gtest/gtest.h>

#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/System/ProcessInfo.h"
#include "tests/Platform/PlatformTestSupport.h"

using platform_test::TempTree;

namespace {

// Sets environment variables for one test and restores them after it.
class Environment {
public:
    ~Environment() {
        for (auto &saved : mSaved) {
            if (saved.second.first)
                setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            else
                unsetenv(saved.first.c_str());
        }
    }
    void Set(const char *name, const std::string &value) {
        Remember(name);
        setenv(name, value.c_str(), 1);
    }
    void Unset(const char *name) {
        Remember(name);
        unsetenv(name);
    }

private:
    void Remember(const char *name) {
        for (auto &saved : mSaved)
            if (saved.first == name)
                return;
        const char *value = std::getenv(name);
        mSaved.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> mSaved;
};

TEST(ProcessInfo, UserDirsEntries) {
    const std::string content = "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"
                                "XDG_MUSIC_DIR=\"/abs/music\"\nXDG_BAD_DIR=$HOME/unquoted\nXDG_REL_DIR=\"rel\"\n";
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_DOCUMENTS_DIR", "/home/u"), "/home/u/Docs");
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_MUSIC_DIR", "/home/u"), "/abs/music");
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_BAD_DIR", "/home/u"), "");
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_REL_DIR", "/home/u"), "/home/u/rel");
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_PICTURES_DIR", "/home/u"), "");
    EXPECT_EQ(PlatformProcess::ParseUserDirsEntry(content, "XDG_DOCUMENTS_DIR", ""), "") << "no home to expand";
}

TEST(ProcessInfo, FoldersFollowTheXdgVariables) {
    TempTree tree;
    Environment env;
    env.Set("HOME", tree.Disk("home"));
    env.Unset("XDG_CONFIG_HOME");
    env.Unset("XDG_DATA_HOME");
    EXPECT_EQ(PlatformProcess::GetHomeFolder(), tree.Disk("home"));
    EXPECT_EQ(PlatformProcess::GetConfigFolder(), tree.Disk("home/.config"));
    EXPECT_EQ(PlatformProcess::GetDataFolder(), tree.Disk("home/.local/share"));
    env.Set("XDG_CONFIG_HOME", tree.Disk("cfg/"));
    env.Set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(PlatformProcess::GetConfigFolder(), tree.Disk("cfg"));
    EXPECT_EQ(PlatformProcess::GetDataFolder(), tree.Disk("home/.local/share"));
}

TEST(ProcessInfo, DocumentsFolderFromUserDirsOrHomeAndMadeWhenAsked) {
    TempTree tree;
    Environment env;
    env.Set("HOME", tree.Disk("home"));
    env.Set("XDG_CONFIG_HOME", tree.Disk("cfg"));
    // No user-dirs file: ~/Documents, which does not exist yet.
    EXPECT_EQ(PlatformProcess::GetDocumentsFolder(false), "");
    EXPECT_EQ(PlatformProcess::GetDocumentsFolder(true), tree.Disk("home/Documents"));
    EXPECT_TRUE(tree.Exists("home/Documents"));
    tree.Write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    tree.MakeFolder("home/Dokumente");
    EXPECT_EQ(PlatformProcess::GetDocumentsFolder(false), tree.Disk("home/Dokumente"));
    // A FIFO in the user-dirs file's place is not read (nothing waits for its other end, which
    // would hand a waiting reader the entry it holds): the home's "Documents" answers.
    ASSERT_EQ(unlink(tree.Disk("cfg/user-dirs.dirs").c_str()), 0);
    platform_test::FifoWatchdog fifo(tree.Disk("cfg/user-dirs.dirs"), 2, "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    ASSERT_TRUE(fifo.Made());
    EXPECT_EQ(PlatformProcess::GetDocumentsFolder(false), tree.Disk("home/Documents"));
}

TEST(ProcessInfo, WithoutHomeTheAccountDatabaseAnswers) {
    Environment env;
    env.Unset("HOME");
    std::string home = PlatformProcess::GetHomeFolder();
    // The account of the test user has a home folder in its entry (root's is /root).
    EXPECT_FALSE(home.empty());
    EXPECT_EQ(home[0], '/');
    env.Set("HOME", "not/absolute");
    EXPECT_EQ(PlatformProcess::GetHomeFolder(), home);
}

// Without XDG_RUNTIME_DIR the runtime folder Qt would take is made, open to the user alone,
// and the variable names it; a folder of another kind in its place (a link) is not taken, a
// variable set but empty counts as unset and is replaced, and a variable that is set is left as
// it is.
TEST(ProcessInfo, WithoutXdgRuntimeDirAFolderOfTheUsersOwnIsMadeAndNamed) {
    TempTree tree;
    Environment env;
    env.Set("TMPDIR", tree.Disk("tmp"));
    tree.MakeFolder("tmp");
    const struct passwd *account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string folder = tree.Disk("tmp/runtime-") + account->pw_name;

    env.Unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(PlatformProcess::EnsureRuntimeFolder(), folder);
    EXPECT_EQ(PlatformProcess::GetEnvironment("XDG_RUNTIME_DIR"), folder);
    struct stat status {};
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, geteuid());

    // Found again, its mode made the user's alone.
    env.Unset("XDG_RUNTIME_DIR");
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(PlatformProcess::EnsureRuntimeFolder(), folder);
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // A link in its place is nobody's folder to take.
    env.Unset("XDG_RUNTIME_DIR");
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    tree.MakeFolder("elsewhere");
    ASSERT_EQ(symlink(tree.Disk("elsewhere").c_str(), folder.c_str()), 0);
    EXPECT_EQ(PlatformProcess::EnsureRuntimeFolder(), "");
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);

    // Set but empty counts as unset, and the empty value is replaced.
    ASSERT_EQ(unlink(folder.c_str()), 0);
    env.Set("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(PlatformProcess::EnsureRuntimeFolder(), folder);
    EXPECT_EQ(PlatformProcess::GetEnvironment("XDG_RUNTIME_DIR"), folder);

    env.Set("XDG_RUNTIME_DIR", tree.Disk("given"));
    EXPECT_EQ(PlatformProcess::EnsureRuntimeFolder(), tree.Disk("given"));
    EXPECT_FALSE(tree.Exists("given")) << "a folder the variable names is not made";
}

TEST(ProcessInfo, ExecutablePathIsThisProgram) {
    std::string path = PlatformProcess::GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("Platform_tests"), std::string::npos) << path;
}

} // namespace
