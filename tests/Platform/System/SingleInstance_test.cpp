// The one-copy lock: it lives only in a folder that the user alone may write, is opened without
// following a link and taken only when the user owns it. Files that another user could plant in
// a shared folder (a link that points elsewhere, a file of theirs that they hold locked) neither
// make the engine write anywhere nor stop it; a copy of the same user that holds the lock does.
// The lock is the holding process's alone: a process it forked without a new program (as SDL's
// message box is) does not keep it once the holder has ended.
// Another user is stood in for by files and folders handed to the account "nobody" (uid 65534):
// the tests run as root, who may open anything, so only an explicit check of the owner tells.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

// A lock held on the file by another process, as another copy of the engine holds it: a record
// lock over the whole file, which belongs to a process, so a child of this one takes it and keeps
// it until the HeldLock goes.
class HeldLock {
public:
    explicit HeldLock(const std::string &path) {
        int ready[2], release[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        const char *file = path.c_str();
        mHolder = fork();
        if (mHolder == 0) {
            // Only async-signal-safe calls from here on.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(release[1]);
            const int descriptor = open(file, O_RDWR | O_CREAT, 0600);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char held = descriptor >= 0 && fcntl(descriptor, F_SETLK, &whole) == 0 ? 1 : 0;
            if (write(ready[1], &held, 1) == 1) {
                char ignored;
                while (read(release[0], &ignored, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        mRelease = release[1];
        char held = 0;
        mbHeld = mHolder > 0 && read(ready[0], &held, 1) == 1 && held == 1;
        close(ready[0]);
    }
    ~HeldLock() {
        if (mRelease >= 0)
            close(mRelease);
        if (mHolder > 0)
            waitpid(mHolder, nullptr, 0);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool IsHeld() const { return mbHeld; }

private:
    pid_t mHolder = -1;
    int mRelease = -1;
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

// The engine's lock held by a copy that forked a helper without a new program (SDL's message box
// on X11 does; the helper keeps the lock file's descriptor): once that copy is killed, the next
// start gets the lock although the helper still runs. The copy is a case of this test program in
// a child process, which writes its helper's id into a file and waits to be killed.
constexpr const char *kHolderVariable = "ENGINE_LOCK_HOLDER_FOLDER";

// Whether the process has the file open.
bool HasOpen(pid_t pid, const std::string &path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *descriptors = opendir(folder.c_str());
    if (descriptors == nullptr)
        return false;
    bool found = false;
    while (const struct dirent *entry = readdir(descriptors)) {
        char target[PATH_MAX];
        const ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted)
            found = true;
    }
    closedir(descriptors);
    return found;
}

TEST_F(SingleInstance, AHelperForkedByTheHolderDoesNotKeepTheLockOnceTheHolderIsKilled) {
    const std::string lockPath = PlatformSingleInstance::GetLockPath(kName);
    const std::string helperFile = mTree.Disk("helper.pid");
    // The helper, orphaned when its parent dies, comes to this process, which ends it.
    platform_test::OrphanKeeper keeper;
    ASSERT_TRUE(keeper.IsOn());
    pid_t &helper = keeper.orphan;
    std::string output;
    const int status = platform_test::RunThisProgram(
        "SingleInstanceHolder.*", {std::string(kHolderVariable) + "=" + mTree.Disk("")}, output, [&](pid_t holder) {
            siginfo_t ended {};
            for (int i = 0; i < 3000 && helper <= 0; ++i) {
                std::ifstream(helperFile) >> helper;
                if (waitid(P_PID, static_cast<id_t>(holder), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    ended.si_pid == holder)
                    break; // it failed before its helper was there
                if (helper <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // While the copy runs, a second copy finds it running.
            EXPECT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eAlreadyRunning);
            kill(holder, SIGKILL);
        });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << output;
    ASSERT_GT(helper, 0) << output;
    EXPECT_EQ(waitpid(helper, nullptr, WNOHANG), 0) << "the helper still runs";
    EXPECT_TRUE(HasOpen(helper, lockPath)) << "the helper holds the lock file open, as the box's process did";
    EXPECT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eAcquired)
        << "the next start gets the lock";
}

TEST(SingleInstanceHolder, HoldsTheLockAndForksAHelper) {
    const char *folder = std::getenv(kHolderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "runs as a child of SingleInstance";
    ASSERT_EQ(PlatformSingleInstance::Acquire(kName), PlatformSingleInstance::Result::eAcquired);
    const pid_t helper = fork();
    if (helper == 0) {
        // As a message box's process: it lives on, without a new program, until it is ended.
        for (int i = 0; i < 600; ++i)
            usleep(100000);
        _exit(0);
    }
    ASSERT_GT(helper, 0);
    const std::string file = std::string(folder) + "helper.pid";
    std::ofstream(file + ".new") << helper << "\n";
    ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
    // Until it is killed.
    for (int i = 0; i < 600; ++i)
        usleep(100000);
}

} // namespace
