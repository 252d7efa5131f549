// The user's folders by the XDG rules, with the environment each case needs.
#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(ProcessInfo, ExecutablePathIsThisProgram) {
    std::string path = PlatformProcess::GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("Platform_tests"), std::string::npos) << path;
}

} // namespace
