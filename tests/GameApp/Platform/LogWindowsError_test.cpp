// The line of the last system error: each thread reports its own error, with the text built in
// a buffer of the call's own (no buffer is shared between threads).
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "Platform/File/PlatformError.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Resource/FileSystem/FileSystemLog.h"

namespace {

TEST(LogWindowsError, EachThreadReportsItsOwnLastError) {
    filesystem_test::ConsoleRecorder console;
    PlatformError::SetLast(ENOENT);
    std::thread other([] {
        PlatformError::SetLast(EACCES);
        LogWindowsError();
    });
    other.join();
    LogWindowsError();
    const auto &lines = console.Get();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "WINDOWS ERROR: (" + std::to_string(EACCES) + ")" + PlatformError::Describe(EACCES));
    EXPECT_EQ(lines[1].text, "WINDOWS ERROR: (" + std::to_string(ENOENT) + ")" + PlatformError::Describe(ENOENT));
    EXPECT_EQ(lines[0].level, 0);
}

} // namespace
