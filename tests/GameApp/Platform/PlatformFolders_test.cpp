// The desktop platform's four root folders: the game data in "Pack/default/" (or the entry the
// sub-project names), the working folder that follows it, and the user folder in the documents
// folder under "Quorvel Games", with the fallbacks for missing and unusable folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "GameApp/Platform.h"
#include "tests/GameApp/GameAppTestSupport.h"
#include "tests/Platform/PlatformTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

// Asks the desktop platform for its start, data, user and working folders inside the fixture's
// folder tree and compares the paths. The order of the calls matters: when GetGameDataDirectory
// picks an entry inside Pack, it also moves the working folder to Pack, and the user folder is by
// default named after the working folder. Take() checks the flags, copies the name and deletes the
// folder. The later tests close the normal routes one by one, with bad names, missing folders or
// refused permissions, and check which fallback is used.
class PlatformFolders : public EngineFixture {
protected:
    // Takes the folder the platform handed out (the caller owns it) and answers its name.
    std::string Take(Ptr<FileSys_Directory> folder, uint32_t expectedFlags) {
        // A missing folder becomes a text, so a test can compare it like a path.
        if (folder == nullptr)
            return "<none>";
        EXPECT_EQ(folder->GetFlags(), expectedFlags);
        // The name is copied before the delete, because its characters belong to the folder.
        std::string name = folder->GetName().c_str();
        delete folder.get();
        return name;
    }
    std::string Data() { return Take(mpPlatform->GetGameDataDirectory(), 2); }
    std::string User() { return Take(mpPlatform->GetUserDirectory(), 4); }
    std::string Working() { return Take(mpPlatform->GetWorkingDirectory(), 0); }
};

TEST_F(PlatformFolders, TheDefaultEntryOfPackIsTheGameDataAndPackBecomesTheWorkingFolder) {
    mTree.MakeFolder("start/Pack/default");
    EXPECT_FALSE(mpPlatform->IsRunningFromPack());
    EXPECT_EQ(Take(mpPlatform->GetStartDirectory(), 0), mTree.Disk("start/"));
    // Still the start folder: asking for the start or working folder moves nothing. Only the
    // Data() call below does.
    EXPECT_EQ(Working(), mTree.Disk("start/"));
    EXPECT_EQ(Data(), mTree.Disk("start/Pack/default/"));
    EXPECT_EQ(Working(), mTree.Disk("start/Pack/"));
    EXPECT_TRUE(mpPlatform->IsRunningFromPack());
}

TEST_F(PlatformFolders, TheUserFolderIsNamedAfterTheWorkingFolderOrTheInstallValue) {
    mTree.MakeFolder("start/Pack/default");
    // Called for its side effect: it moves the working folder to Pack, and that gives the user
    // folder its name.
    Data();
    EXPECT_EQ(User(), mTree.Disk("docs/Quorvel Games/Pack/"));
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/Pack")) << "made on the first start";
    SetInstallValues("SaveGameFolderName=X\n");
    // The same platform object now gives another name, so the install value is looked up again on
    // each request.
    EXPECT_EQ(User(), mTree.Disk("docs/Quorvel Games/X/"));
    EXPECT_TRUE(mTree.Exists("docs/Quorvel Games/X"));
}

TEST_F(PlatformFolders, AnInstallFolderNameThatLeavesItsPlaceIsNotUsed) {
    for (const char *bad : {"../escape", "a/b", "..", "back\\\\slash"}) {
        SetInstallValues(std::string("SaveGameFolderName=") + bad + "\n");
        // The name falls back to that of the working folder, which is still "start" because Data()
        // was not called.
        EXPECT_EQ(User(), mTree.Disk("docs/Quorvel Games/start/")) << bad;
    }
    EXPECT_TRUE(Logged("is not a folder name; it is not used."));
    // This is where "../escape" would have led from "docs/Quorvel Games/".
    EXPECT_FALSE(mTree.Exists("docs/escape"));
}

TEST_F(PlatformFolders, TheSubProjectPicksTheNthFolderOfPack) {
    mTree.MakeFolder("start/Pack/alpha");
    mTree.MakeFolder("start/Pack/beta");
    mTree.MakeFolder("start/Pack/gamma");
    mTree.Write("start/Pack/readme.txt", "not a folder");
    // The index counts from 1: alpha is 1, beta is 2.
    GameEngine::SetSubProjectIndex(2);
    // A folder picked by index ends in a backslash, unlike the default entry, so the ending is
    // written out here.
    EXPECT_EQ(Data(), mTree.Disk("start/Pack/") + "beta\\");
    EXPECT_EQ(Working(), mTree.Disk("start/Pack/"));
    // Too few folders: "Pack/" itself, and the working folder stays.
    GameEngine::SetSubProjectIndex(9);
    // A fresh platform is needed, since the first one has already moved its working folder to
    // Pack.
    Platform_PC other;
    Ptr<FileSys_Directory> data = other.GetGameDataDirectory();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data->GetName().c_str()), mTree.Disk("start/Pack/"));
    delete data.get();
    EXPECT_EQ(std::string(other.GetWorkingDirectoryPath().c_str()), mTree.Disk("start/"));
    // Four bits hold 0 to 15, so 16 is the first value to be refused.
    EXPECT_FALSE(GameEngine::SetSubProjectIndex(16)) << "four bits only";
}

TEST_F(PlatformFolders, MissingPackOrDefaultAndDifferentlyCasedNames) {
    EXPECT_EQ(Data(), "<none>") << "no game data without Pack";
    EXPECT_FALSE(mpPlatform->IsRunningFromPack());
    // The same platform is asked again after each change on disk, so an earlier miss must not be
    // remembered. The answer uses the spelling found on disk, not the one searched for.
    mTree.MakeFolder("start/pack");
    EXPECT_EQ(Data(), mTree.Disk("start/pack/")) << "no default entry: Pack itself";
    EXPECT_EQ(Working(), mTree.Disk("start/")) << "and the working folder stays";
    mTree.MakeFolder("start/pack/DEFAULT");
    EXPECT_EQ(Data(), mTree.Disk("start/pack/DEFAULT/")) << "names match without regard to case";
}

TEST_F(PlatformFolders, WithoutADocumentsFolderTheUsersDataFolderStandsIn) {
    // Takes away the documents folder the fixture had set, so the platform has to look for one
    // itself.
    mpPlatform->SetDocumentsFolder(String());
    // The values are copied into strings because a later setenv may invalidate the pointers that
    // getenv returned.
    std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    std::string savedData = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    std::string savedConfig = std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";
    // A home whose documents folder cannot be made (a file stands in its place).
    setenv("HOME", mTree.Disk("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", mTree.Disk("home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", mTree.Disk("data").c_str(), 1);
    mTree.Write("home/Documents", "a file");
    // Asked once while the variables point into the tree; the checks wait until the variables are
    // restored.
    std::string user = User();
    setenv("HOME", savedHome.c_str(), 1);
    // A variable that was not set before is removed again rather than left behind with an empty
    // value.
    savedData.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    savedConfig.empty() ? unsetenv("XDG_CONFIG_HOME") : setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    EXPECT_EQ(user, mTree.Disk("data/Quorvel Games/start/"));
    EXPECT_TRUE(mTree.Exists("data/Quorvel Games/start"));
    EXPECT_TRUE(Logged("No documents folder was found"));
    // Never the working folder appended to itself.
    EXPECT_EQ(user.find(mTree.Disk("start")), std::string::npos);
}

TEST_F(PlatformFolders, AReadOnlyDocumentsFolderSendsTheUserFolderToTheFallback) {
    mTree.MakeFolder("docs");
    // Mode 0555 lets the folder be read and entered, but nothing can be created in it.
    chmod(mTree.Disk("docs").c_str(), 0555);
    std::string savedData = std::getenv("XDG_DATA_HOME") != nullptr ? std::getenv("XDG_DATA_HOME") : "";
    setenv("XDG_DATA_HOME", mTree.Disk("data").c_str(), 1);
    std::string user;
    {
        // Root is not bound by permission bits, so without this the folder would be created after
        // all when the tests run as root.
        platform_test::ObeyFilePermissions asAnOrdinaryUser;
        user = User();
    }
    savedData.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    // Made writable again before the checks, so the tree can be changed and cleaned up afterwards.
    chmod(mTree.Disk("docs").c_str(), 0755);
    EXPECT_EQ(user, mTree.Disk("data/Quorvel Games/start/"));
    EXPECT_TRUE(Logged("Could not create the user folder"));
}

TEST_F(PlatformFolders, AnExecutablePathOfExactlyAutorunKeepsTheUsersFilesInTheWorkingFolder) {
    GameEngine::SetExecutablePath("autorun.exe");
    // The working folder itself is the answer, without a "Quorvel Games" folder below it.
    EXPECT_EQ(User(), mTree.Disk("start/"));
    GameEngine::SetExecutablePath("/games/autorun.exe");
    EXPECT_EQ(User(), mTree.Disk("docs/Quorvel Games/start/")) << "the whole path is compared";
}

TEST_F(PlatformFolders, SetPathsReplaceTheRules) {
    mpPlatform->SetUserDirectoryPath(String(mTree.Disk("elsewhere").c_str()));
    // The path is set before the folder exists; it only has to be there when the folder is asked
    // for.
    mpPlatform->SetGameDataDirectoryPath(String(mTree.Disk("content").c_str()));
    mTree.MakeFolder("content");
    // Both paths were given without a closing slash, and the platform adds it.
    EXPECT_EQ(User(), mTree.Disk("elsewhere/"));
    EXPECT_EQ(Data(), mTree.Disk("content/"));
}

} // namespace
