// A tool whose report or listing on its standard output cannot be written whole (a full device, a
// full disk, a pipe whose reader is gone while SIGPIPE is ignored) says so on standard error and
// ends with a non-zero status (tools/ToolOutput.h), where before it ended 0 after a cut listing.
// A tool that prints nothing is not failed by such an output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

std::string PrintingTool(const std::string &name) { return std::string(ENGINE_BINARY_DIR) + "/tools/" + name; }

// Where a tool's standard output goes.
enum class Sink {
    eFullDevice, // /dev/full: every write fails with ENOSPC
    eReaderGone, // a pipe whose reader has closed its end, with SIGPIPE ignored: EPIPE
    eFullDisk,   // a file on a 64 KiB tmpfs (mounted in a mount namespace of the tool's own) with
                 // room for 4 KiB, so the output is cut there (ENOSPC); where none can be mounted
                 // (no root), a file limited to 4 KiB with SIGXFSZ ignored, which is cut the same
                 // way (EFBIG)
};

const char *const kSinkNames[] = {"/dev/full", "a pipe whose reader is gone", "a disk that fills"};

// What the disk that fills has room for.
constexpr long kRoomBytes = 4096;

// Starts `command` (the program's path first) with its standard output at `sink` and its standard
// error in the file `errors`. `folder` is a folder of the test's own, for the full disk. Answers
// the child's id, or -1.
pid_t StartWithOutput(const std::vector<std::string> &command, Sink sink, const std::string &errors, const std::string &folder) {
    // Everything the child needs is made before the fork: between fork and exec it only calls the
    // system.
    std::vector<std::string> copies = command;
    std::vector<char *> argv;
    for (std::string &word : copies)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string disk = folder + "/disk", filler = disk + "/filler", onDisk = disk + "/out.txt";
    const int error = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int output = -1;
    if (sink == Sink::eFullDevice) {
        output = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (sink == Sink::eReaderGone) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) {
            close(ends[0]);
            output = ends[1];
        }
    } else {
        // The mount point, and for the size limit the file it is written into.
        mkdir(disk.c_str(), 0700);
        output = open(onDisk.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (error < 0 || output < 0) {
        if (error >= 0)
            close(error);
        if (output >= 0)
            close(output);
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ})
            signal(stop, SIG_DFL);
        if (sink == Sink::eReaderGone)
            signal(SIGPIPE, SIG_IGN);
        if (sink == Sink::eFullDisk) {
            // The mount is private to the new namespace, and goes with its last process.
            if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0) {
                // Filled but for the room (tmpfs counts whole pages).
                static const char zeros[4096] = {};
                const int fill = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                for (long left = 65536 - kRoomBytes; fill >= 0 && left > 0; left -= sizeof zeros)
                    if (write(fill, zeros, sizeof zeros) != static_cast<ssize_t>(sizeof zeros))
                        _exit(127);
                const int file = open(onDisk.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fill < 0 || file < 0)
                    _exit(127);
                output = file;
            } else {
                const struct rlimit limit = {static_cast<rlim_t>(kRoomBytes), RLIM_INFINITY};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(127);
                signal(SIGXFSZ, SIG_IGN);
            }
        }
        if (dup2(output, 1) < 0 || dup2(error, 2) < 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(error);
    close(output);
    return child;
}

// One run of a tool with its standard output at a sink, and what it must end with.
struct OutputRun {
    std::vector<std::string> command;
    Sink sink;
    int status;
    std::string said; // on standard error
};

// The archive tool's listing, its build report, the movie tool's frame count and a script's
// printed lines, each into an output that takes none of it: every run says so and fails. Mesh-tool
// prints nothing when it succeeds, and still succeeds.
TEST(ToolOutput, AResultThatCannotBeWrittenFailsTheTool) {
    platform_test::TempTree tree;
    tree.Write("data/a.txt", "a");
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    tree.MakeFolder("frames");
    tree.Write("lines.lua", "for i = 1, 5000 do print('line ' .. i .. ' of what the script prints') end\n");
    platform_test::ChildOptions options;
    options.outputFile = tree.Disk("said.txt");
    const std::vector<std::string> movie = {PrintingTool("movie-tool"), "--size", "16x16", "--frames", "1", "--no-sound",
                                            tree.Disk("movie.ogv")};
    ASSERT_EQ(platform_test::RunChild(movie, options), 0) << tree.Read("said.txt");
    // The demo's archive: a listing of many lines.
    const std::vector<std::string> list = {PrintingTool("archive-tool"), "list",
                                           std::string(ENGINE_BINARY_DIR) + "/demo-game/Pack/default/demo.qvarch"};
    const std::string cannot = ": cannot write the standard output";
    const std::vector<OutputRun> runs = {
        {list, Sink::eFullDevice, 1, "archive-tool" + cannot + ": No space left on device"},
        {list, Sink::eReaderGone, 1, "archive-tool" + cannot},
        {list, Sink::eFullDisk, 1, "archive-tool" + cannot},
        {{PrintingTool("archive-tool"), "build", tree.Disk("data"), tree.Disk("out/game.qvarch")}, Sink::eFullDevice, 1,
         "archive-tool" + cannot},
        {{PrintingTool("movie-tool"), "--dump", tree.Disk("movie.ogv"), tree.Disk("frames")}, Sink::eReaderGone, 1, "movie-tool" + cannot},
        {{PrintingTool("script-host"), tree.Disk("lines.lua")}, Sink::eFullDisk, 1, "script-host" + cannot},
        {{PrintingTool("mesh-tool"), tree.Disk("crate.mesh.txt"), tree.Disk("out/crate.d3dmesh")}, Sink::eFullDevice, 0, ""},
    };
    // Each tool's start-up is most of its time: the runs go at once, each with folders of its own.
    std::vector<pid_t> children;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string folder = "run" + std::to_string(i);
        tree.MakeFolder(folder);
        children.push_back(StartWithOutput(runs[i].command, runs[i].sink, tree.Disk(folder + "/errors.txt"), tree.Disk(folder)));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        int status = -1;
        while (children[i] > 0 && waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
        }
        const std::string said = tree.Read("run" + std::to_string(i) + "/errors.txt");
        SCOPED_TRACE(runs[i].command[0] + " " + runs[i].command[1] + " into " + kSinkNames[static_cast<int>(runs[i].sink)] +
                     ": " + said);
        ASSERT_GT(children[i], 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == runs[i].status) << "status " << status;
        if (runs[i].status != 0)
            EXPECT_NE(said.find(runs[i].said), std::string::npos);
        else
            EXPECT_EQ(said, "");
    }
}

} // namespace
