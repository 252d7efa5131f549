// Tests of the platform object's root folders and job manager as the file system uses them.
#include <gtest/gtest.h>

#include "Core/JobManager.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "GameApp/Platform.h"
#include "Resource/FileSystem/DirectoryWin32.h"

using filesystem_test::TempTree;

namespace {

// Checks that the desktop platform hands out its root folders with the expected flags and
// contents, and that it keeps a single job manager. Folders are built on a temporary tree, and
// each returned directory is the caller's to delete.
TEST(PlatformRoots, FoldersComeWithTheirFlagsAndTheCallerOwnsThem) {
    // The working directory is process-wide, so it is remembered here and restored at the end for
    // later tests.
    std::string working = PlatformFolder::GetCurrentDirectory();
    TempTree tree;
    // Only the game folder is created; the user folder is left missing so that fetching it has to
    // make it.
    tree.Write("game/sub/file.txt", "x");
    Platform_PC platform;
    platform.SetUserDirectoryPath(String(tree.Disk("user").c_str()));
    platform.SetGameDataDirectoryPath(String(tree.Disk("game").c_str()));

    Ptr<FileSys_Directory> user = platform.GetUserDirectory();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetFlags(), 4u);
    EXPECT_EQ(user->GetName(), String((tree.Disk("user") + "/").c_str()));
    EXPECT_TRUE(PlatformFolder::IsDirectory(tree.Disk("user").c_str())) << "a missing user folder is made";

    Ptr<FileSys_Directory> data = platform.GetGameDataDirectory();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetFlags(), 2u);
    EXPECT_EQ(data->GetChildCount(), 1) << "the game data folder is scanned";
    // The file was written as "file.txt" inside "sub", so this lookup must ignore case and search
    // below the top folder.
    EXPECT_TRUE(data->FindDirectoryOfFile("FILE.TXT") != nullptr);

    Ptr<FileSys_Directory> current = platform.GetWorkingDirectory();
    Ptr<FileSys_Directory> start = platform.GetStartDirectory();
    ASSERT_NE(current, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->GetFlags(), 0u);

    // A Ptr going out of scope does not free the directory, hence the explicit deletes.
    delete user.get();
    delete data.get();
    delete current.get();
    delete start.get();
    PlatformFolder::ChangeDirectory(working.c_str());
}

TEST(PlatformRoots, ThePlatformOwnsOneJobManager) {
    Platform_PC platform;
    JobManager *manager = platform.GetJobManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(platform.GetJobManager(), manager);
    // Starts at 1 because a platform that cannot tell the count leaves the variable alone. The
    // manager runs one worker per processor, with at least one.
    int32_t processors = 1;
    platform.GetProcessorCount(processors);
    EXPECT_EQ(static_cast<JobManager_Async *>(manager)->GetWorkerCount(), processors < 1 ? 1 : processors);
}

} // namespace
