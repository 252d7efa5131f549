// The tools' guard (tools/ToolTemporaries.h), which runs each tool's work in a child process: the
// tool's status is its work's whatever signal settings its caller passes on (SIGCHLD ignored, the
// stops ignored or blocked), the work never outlives the tool's first process, and what is
// removed after the work is only what the work made: earlier temporaries stay, however many, and
// so does an output the user named, whatever its name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

const char kGuardedCrate[] = "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n";

std::string GuardedTool(const std::string &name) { return std::string(ENGINE_BINARY_DIR) + "/tools/" + name; }

std::vector<std::string> GuardedCommand(const std::vector<std::string> &first, const std::vector<std::string> &then) {
    std::vector<std::string> all = first;
    all.insert(all.end(), then.begin(), then.end());
    return all;
}

// Runs every command at once (each tool's start-up is most of its time), each with its output in
// "saidN.txt" of the tree; answers each one's wait status.
std::vector<int> RunGuardedTools(const platform_test::TempTree &tree, const std::vector<std::vector<std::string>> &commands) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < commands.size(); ++i) {
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said" + std::to_string(i) + ".txt");
        children.push_back(platform_test::StartChild(commands[i], options));
    }
    std::vector<int> statuses;
    for (pid_t child : children) {
        int status = -1;
        while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        statuses.push_back(status);
    }
    return statuses;
}

// Every run's status is the one its work ends with (docs/tools.md: 0 when it made what it was
// asked for, else non-zero), whatever its caller ignores. Before, a caller ignoring SIGCHLD had
// the system reap the work, and every tool ended 0.
TEST(ToolGuard, AToolsStatusIsItsWorksWhateverItsCallerIgnores) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", kGuardedCrate);
    // As a shell script that ignores SIGCHLD starts a tool, and as a caller that ignores the stops too.
    const std::vector<std::string> shell = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\""};
    const std::vector<std::string> ignoring = {"/usr/bin/env", "--ignore-signal=CHLD,TERM,INT,HUP"};
    const std::vector<std::string> list = {GuardedTool("archive-tool"), "list", tree.Disk("missing.qvarch")};
    const std::vector<std::string> build = {GuardedTool("archive-tool"), "build", tree.Disk("missing"), tree.Disk("unmade/a.qvarch")};
    const std::vector<std::string> badMesh = {GuardedTool("mesh-tool"), tree.Disk("missing.mesh.txt"), tree.Disk("unmade/a.d3dmesh")};
    const auto mesh = [&](const std::string &output) {
        return std::vector<std::string>{GuardedTool("mesh-tool"), tree.Disk("crate.mesh.txt"), tree.Disk(output)};
    };
    struct GuardRun {
        const char *label;
        std::vector<std::string> command;
        int status;
    };
    const std::vector<GuardRun> runs = {
        {"trap '' CHLD, archive-tool list of a missing archive", GuardedCommand(shell, list), 1},
        {"trap '' CHLD, archive-tool build of a missing folder", GuardedCommand(shell, build), 1},
        {"trap '' CHLD, mesh-tool of a missing source", GuardedCommand(shell, badMesh), 1},
        {"CHLD, TERM, INT, HUP ignored, mesh-tool of a good source", GuardedCommand(ignoring, mesh("env/crate.d3dmesh")), 0},
    };
    std::vector<std::vector<std::string>> commands;
    for (const GuardRun &run : runs)
        commands.push_back(run.command);
    const std::vector<int> statuses = RunGuardedTools(tree, commands);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_TRUE(WIFEXITED(statuses[i]) && WEXITSTATUS(statuses[i]) == runs[i].status)
            << runs[i].label << ": status " << statuses[i] << ", wanted " << runs[i].status << ": "
            << tree.Read("said" + std::to_string(i) + ".txt");
    }
    EXPECT_TRUE(tree.Exists("env/crate.d3dmesh"));
    EXPECT_FALSE(tree.Exists("unmade")) << "the failed runs wrote nothing";
}

// The ids of the children of the single-threaded process `parent`.
std::vector<pid_t> ChildrenOfTool(pid_t parent) {
    std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;)
        children.push_back(child);
    return children;
}

// A tool held while it writes its output (the tools' test pause, once it has recorded the folder
// it writes into) and then stopped, with its caller's settings: its first process ends by the
// signal, and the work is gone with it, before the pause is let go, so that no output is written
// after the tool's end. A stop the tool passes on (SIGTERM) also removes the unfinished write;
// SIGKILL leaves what it finds. Before, the work's own end signal (SIGTERM) was the one its caller
// ignored or blocked, and it went on to write the output; with SIGCHLD ignored, the stopped tool
// ended 0.
TEST(ToolGuard, AStoppedToolsWorkEndsWithItWhateverItsCallerIgnoresOrBlocks) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", kGuardedCrate);
    const std::string fifo = tree.Disk("pause");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The work, orphaned when the first process is killed, comes to this process.
    platform_test::OrphanKeeper keeper;
    ASSERT_TRUE(keeper.IsOn());
    const struct {
        const char *label;
        std::vector<std::string> caller;
        int stop;
    } cases[] = {
        {"CHLD ignored, SIGTERM", {"/usr/bin/env", "--ignore-signal=CHLD"}, SIGTERM},
        {"TERM ignored, SIGKILL", {"/usr/bin/env", "--ignore-signal=TERM"}, SIGKILL},
        {"TERM blocked, SIGKILL", {"/usr/bin/env", "--block-signal=TERM"}, SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said.txt");
        options.environment = platform_test::EnvironmentWith({"ENGINE_TOOL_PAUSE=watch:" + fifo});
        const std::vector<std::string> mesh = {GuardedTool("mesh-tool"), tree.Disk("crate.mesh.txt"), tree.Disk("out/crate.d3dmesh")};
        const pid_t tool = platform_test::StartChild(GuardedCommand(c.caller, mesh), options);
        ASSERT_GT(tool, 0);
        int status = 0;
        const int pause = platform_test::OpenWhenRead(fifo, tool, status);
        ASSERT_GE(pause, 0) << "the tool never reached its pause: " << tree.Read("said.txt");
        const std::vector<pid_t> work = ChildrenOfTool(tool);
        ASSERT_EQ(work.size(), 1u) << "the tool's work runs in one child";
        keeper.orphan = work[0];
        tree.Write("out/crate.d3dmesh.mstmp", "half a mesh");
        kill(tool, c.stop);
        while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.stop) << "status " << status << ": " << tree.Read("said.txt");
        // Let the pause go: a work still there would now write the mesh.
        close(pause);
        int workStatus = 0;
        pid_t waited;
        while ((waited = waitpid(work[0], &workStatus, 0)) < 0 && errno == EINTR) {
        }
        keeper.orphan = 0;
        if (waited == work[0])
            EXPECT_TRUE(WIFSIGNALED(workStatus)) << "the work went on after the tool's end: status " << workStatus;
        else
            EXPECT_EQ(errno, ECHILD) << "the work was already gone and waited for";
        EXPECT_FALSE(tree.Exists("out/crate.d3dmesh"));
        EXPECT_EQ(tree.Exists("out/crate.d3dmesh.mstmp"), c.stop == SIGKILL);
        std::remove(tree.Disk("out/crate.d3dmesh.mstmp").c_str());
    }
}

// Write temporaries left by someone else in a tool's output folder are not the tool's: all stay,
// however many there are, after runs that succeed (effect-pack, which watches its whole output
// folder, and mesh-tool, which writes one file) and after a run stopped during its write, whose
// own unfinished write goes. Before, the records of the first ones filled the page the guard
// kept them in (64 KiB), the rest were dropped in silence, and those went.
TEST(ToolGuard, EarlierTemporariesStayHoweverManyThereAre) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", kGuardedCrate);
    const std::string manifest = std::string(ENGINE_SOURCE_DIR) + "/demo/effects/probe.effects.txt";
    // 400 names of 174 bytes in each folder: more than 64 KiB of records with their folder (short,
    // so that a record of 64 KiB fills on them and still takes the folder's own).
    std::vector<std::string> earlier;
    for (int i = 0; i < 400; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%08d", i);
        earlier.push_back(std::string(160, 'e') + number + ".mstmp");
        for (const char *folder : {"fx/", "ms/"})
            tree.Write(folder + earlier.back(), "earlier " + std::to_string(i));
    }
    const auto countKept = [&](const std::string &folder) {
        size_t kept = 0;
        for (size_t i = 0; i < earlier.size(); ++i)
            kept += tree.Read(folder + earlier[i]) == "earlier " + std::to_string(i) ? 1 : 0;
        return kept;
    };
    const std::vector<std::string> effects = {GuardedTool("effect-pack"), manifest, tree.Disk("fx")};
    const std::vector<int> statuses =
        RunGuardedTools(tree, {effects, {GuardedTool("mesh-tool"), tree.Disk("crate.mesh.txt"), tree.Disk("ms/crate.d3dmesh")}});
    EXPECT_EQ(statuses[0], 0) << tree.Read("said0.txt");
    EXPECT_EQ(statuses[1], 0) << tree.Read("said1.txt");
    EXPECT_TRUE(tree.Exists("fx/NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb"));
    EXPECT_TRUE(tree.Exists("ms/crate.d3dmesh"));
    EXPECT_EQ(countKept("fx/"), earlier.size()) << "after effect-pack";
    EXPECT_EQ(countKept("ms/"), earlier.size()) << "after mesh-tool";

    const std::string fifo = tree.Disk("pause");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    platform_test::ChildOptions options;
    options.outputFile = tree.Disk("said.txt");
    options.environment = platform_test::EnvironmentWith({"ENGINE_TOOL_PAUSE=watch:" + fifo});
    const pid_t tool = platform_test::StartChild(effects, options);
    ASSERT_GT(tool, 0);
    int status = 0;
    const int pause = platform_test::OpenWhenRead(fifo, tool, status);
    ASSERT_GE(pause, 0) << "the tool never reached its pause: " << tree.Read("said.txt");
    tree.Write("fx/NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb.mstmp", "half an effect");
    kill(tool, SIGTERM);
    while (waitpid(tool, &status, 0) < 0 && errno == EINTR) {
    }
    close(pause);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << ": " << tree.Read("said.txt");
    EXPECT_FALSE(tree.Exists("fx/NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb.mstmp"))
        << "the stopped run's own unfinished write goes";
    EXPECT_EQ(countKept("fx/"), earlier.size()) << "after a stopped run";
}

// An output the user named is the tool's result whatever its name, also one that ends as the
// engine's write temporaries do (".mstmp"): it is there after the run, the same bytes as under an
// ordinary name. The two runs write into one folder at once, and neither removes the other's
// output. Before, such an output was taken for an unfinished write and removed, and the tool
// ended 0 having left nothing.
TEST(ToolGuard, AnOutputNamedAsAWriteTemporaryIsKept) {
    platform_test::TempTree tree;
    // Named in the source, the mesh's name is not its file's.
    tree.Write("crate.mesh.txt", std::string("name crate\n") + kGuardedCrate);
    const std::string png = std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png";
    // Made under an ordinary name too, for its bytes.
    const std::vector<std::string> mesh = {GuardedTool("mesh-tool"), tree.Disk("crate.mesh.txt")};
    // The tools run at once; movie-tool makes no folder for its file.
    std::filesystem::create_directories(tree.Disk("out"));
    const std::vector<int> statuses = RunGuardedTools(
        tree, {GuardedCommand(mesh, {tree.Disk("out/crate.mstmp")}), GuardedCommand(mesh, {tree.Disk("ref/crate.d3dmesh")}),
               {GuardedTool("texture-tool"), png, tree.Disk("out/x.mstmp")},
               // A tool that writes its file itself rather than through the engine's writer.
               {GuardedTool("movie-tool"), "--size", "16x16", "--frames", "1", tree.Disk("out/movie.mstmp")}});
    for (size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], 0) << tree.Read("said" + std::to_string(i) + ".txt");
    ASSERT_TRUE(tree.Exists("out/crate.mstmp")) << "the mesh the user named is there";
    EXPECT_TRUE(tree.Read("out/crate.mstmp") == tree.Read("ref/crate.d3dmesh")) << "the same bytes as under an ordinary name";
    for (const char *named : {"out/x.mstmp", "out/movie.mstmp"}) {
        EXPECT_TRUE(tree.Exists(named)) << named << ": the file the user named is there";
        if (tree.Exists(named))
            EXPECT_GT(tree.Read(named).size(), 0u) << named;
    }
}

} // namespace
