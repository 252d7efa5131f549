// The one-copy lock: it lives only in a folder that the user alone may write, is opened without
// following a link and taken only when the user owns it. Files that another user could plant in
// a shared folder (a link that points elsewhere, a file of theirs that they hold locked) neither
// make the engine write anywhere nor stop it; a copy of the same user that holds the lock does.
// Another user is stood in for by files and folders handed to the account "nobody" (uid 65534):
// the tests run as root, who may open anything, so only an explicit check of the owner tells.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Platform/System/ProcessInfo.h"
#include "Platform/System/SingleInstance.h"
#include "tests/Platform/PlatformTestSupport.h"

using platform_test::ScopedEnvironment;
using platform_test::TempTree;

namespace {

const char *const kName = "lock-test";
constexpr uid_t kOtherUser = 65534;

// The runtime folder the engine makes below TMPDIR, by the user's account name.
std::string RuntimeFolderIn(const TempTree &tree) {
    const struct passwd *account = getpwuid(geteuid());
    return tree.Disk("tmp/runtime-") + (account != nullptr ? account->pw_name : std::to_string(geteuid()));
}

// A lock held on the file by an open file of its own, as another process would hold it.
class HeldLock {
public:
    explicit HeldLock(const std::string &path) : mFile(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        mbHeld = mFile >= 0 && flock(mFile, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock() {
        if (mFile >= 0)
            close(mFile);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool IsHeld() const { return mbHeld; }

private:
    int mFile;
    bool mbHeld = false;
};

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mTree.Disk("").empty());
        mTree.MakeFolder("tmp");
        mTree.MakeFolder("run");
        ASSERT_EQ(chmod(mTree.Disk("run").c_str(), 0700), 0);
    }
    void TearDown() override { PlatformSingleInstance::Release(); }

    TempTree mTree;
    ScopedEnvironment mTemporary{"TMPDIR", mTree.Disk("tmp").c_str()};
    ScopedEnvironment mRuntime{"XDG_RUNTIME_DIR", mTree.Disk("run").c_str()};
};

TEST_F(SingleInstance, ALockHeldByACopyOfTheSameUserMeansAlreadyRunning) {
    const std::string path = PlatformSingleInstance::GetLockPath(kName);
    EXPECT_EQ(path, mTree.Disk("run/") + kName + ".lock");
    HeldLock other(path);
    ASSERT_TRUE(other.IsHeld());
    EXPECT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eAlreadyRunning);
}

// A link planted where the lock goes, at the name a shared temporary folder had and at the name in
// the runtime folder, is not followed: nothing is made at its target, and the engine runs on
// without the lock.
TEST_F(SingleInstance, ALinkAtTheLocksNameIsNotFollowed) {
    const std::string runtime = RuntimeFolderIn(mTree);
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const struct {
        const char *what;
        const char *runtimeVariable; // null: unset
        std::string link;
    } cases[] = {
        {"the shared folder's name", nullptr, mTree.Disk("tmp/") + kName + "-" + std::to_string(getuid()) + ".lock"},
        {"the made runtime folder's name", nullptr, runtime + "/" + kName + ".lock"},
        {"XDG_RUNTIME_DIR's name", "run", mTree.Disk("run/") + kName + ".lock"},
    };
    int number = 0;
    for (const auto &each : cases) {
        SCOPED_TRACE(each.what);
        const std::string target = mTree.Disk("target" + std::to_string(++number));
        ASSERT_EQ(symlink(target.c_str(), each.link.c_str()), 0);
        ScopedEnvironment runtimeVariable(
            "XDG_RUNTIME_DIR", each.runtimeVariable != nullptr ? mTree.Disk(each.runtimeVariable).c_str() : nullptr);
        const PlatformSingleInstance::Result result = PlatformSingleInstance::Acquire(kName);
        PlatformSingleInstance::Release();
        EXPECT_FALSE(mTree.Exists("target" + std::to_string(number))) << "made through the link";
        // Where the link stands at the lock's own name, the engine runs without the lock.
        const bool atTheLock = each.link.rfind(runtime, 0) == 0 || each.runtimeVariable != nullptr;
        EXPECT_EQ(result, atTheLock ? PlatformSingleInstance::Result::eUnavailable
                                    : PlatformSingleInstance::Result::eAcquired);
        ASSERT_EQ(unlink(each.link.c_str()), 0);
        unlink((runtime + "/" + kName + ".lock").c_str()); // the lock a case could take
    }
}

// Another user's file at the lock's name, held locked by them: it is not the engine's lock, so it
// neither stops the engine nor is taken. At the name a shared temporary folder had it is not even
// looked at (the lock lives in the user's own folder); in a folder of the user's (one that another
// user could write to earlier, say) it is refused.
TEST_F(SingleInstance, AnotherUsersLockedFileDoesNotStopTheEngine) {
    const std::string shared = mTree.Disk("tmp/") + kName + "-" + std::to_string(getuid()) + ".lock";
    const std::string own = mTree.Disk("run/") + kName + ".lock";
    for (const std::string &path : {shared, own}) {
        SCOPED_TRACE(path);
        const bool inOwnFolder = path == own;
        ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", inOwnFolder ? mTree.Disk("run").c_str() : nullptr);
        HeldLock theirs(path);
        ASSERT_TRUE(theirs.IsHeld());
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        const PlatformSingleInstance::Result result = PlatformSingleInstance::Acquire(kName);
        PlatformSingleInstance::Release();
        EXPECT_NE(result, PlatformSingleInstance::Result::eAlreadyRunning);
        EXPECT_EQ(result, inOwnFolder ? PlatformSingleInstance::Result::eUnavailable
                                      : PlatformSingleInstance::Result::eAcquired);
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kOtherUser) << "their file stays theirs";
    }
}

// XDG_RUNTIME_DIR holds the lock only when it is the user's alone: a folder that others may write
// to, one of another user and a link to a folder are passed over for the runtime folder the
// engine makes below TMPDIR. Set but empty counts as unset.
TEST_F(SingleInstance, TheLockLivesOnlyInAFolderOfTheUsersAlone) {
    mTree.MakeFolder("shared");
    ASSERT_EQ(chmod(mTree.Disk("shared").c_str(), 01777), 0);
    mTree.MakeFolder("group");
    ASSERT_EQ(chmod(mTree.Disk("group").c_str(), 0770), 0);
    mTree.MakeFolder("theirs");
    ASSERT_EQ(chmod(mTree.Disk("theirs").c_str(), 0700), 0);
    ASSERT_EQ(chown(mTree.Disk("theirs").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(symlink(mTree.Disk("run").c_str(), mTree.Disk("link").c_str()), 0);
    const std::string made = RuntimeFolderIn(mTree) + "/" + kName + ".lock";
    const struct {
        std::string variable;
        std::string lock;
    } cases[] = {
        {mTree.Disk("run"), mTree.Disk("run/") + kName + ".lock"},
        {mTree.Disk("run/"), mTree.Disk("run/") + kName + ".lock"},
        {mTree.Disk("shared"), made},
        {mTree.Disk("group"), made},
        {mTree.Disk("theirs"), made},
        {mTree.Disk("link"), made},
        {"", made},
        {"relative", made},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE("XDG_RUNTIME_DIR=" + each.variable);
        ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", each.variable.c_str());
        EXPECT_EQ(PlatformSingleInstance::GetLockPath(kName), each.lock);
        EXPECT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eAcquired);
        PlatformSingleInstance::Release();
        EXPECT_EQ(access(each.lock.c_str(), F_OK), 0);
    }
    for (const char *folder : {"shared", "group", "theirs"})
        EXPECT_FALSE(mTree.Exists(std::string(folder) + "/" + kName + ".lock")) << folder;
    struct stat status {};
    ASSERT_EQ(lstat(RuntimeFolderIn(mTree).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

// Without a folder of the user's alone (another user made the runtime folder's name first, in a
// shared temporary folder) the engine runs without the lock, and writes nothing into theirs.
TEST_F(SingleInstance, WithoutAFolderOfTheUsersOwnTheEngineRunsWithoutTheLock) {
    const std::string runtime = RuntimeFolderIn(mTree);
    ASSERT_EQ(mkdir(runtime.c_str(), 0777), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0777), 0);
    ASSERT_EQ(chown(runtime.c_str(), kOtherUser, kOtherUser), 0);
    ScopedEnvironment runtimeVariable("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(PlatformSingleInstance::GetLockPath(kName), "");
    EXPECT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eUnavailable);
    EXPECT_FALSE(mTree.Exists(std::string("tmp/") + kName + "-" + std::to_string(getuid()) + ".lock"));
    EXPECT_EQ(access((runtime + "/" + kName + ".lock").c_str(), F_OK), -1);
}

} // namespace
