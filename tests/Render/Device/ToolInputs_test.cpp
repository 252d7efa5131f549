// The command-line tools given a folder where their input file belongs, or a folder they may not
// read: each says that it cannot read that path and exits with status 1, where a tool that reads
// its input through a standard stream, or walks a folder with std::filesystem, would abort (the
// stream's read of a folder throws, and so does the walk).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/Platform/PlatformTestSupport.h"

namespace {

TEST(ToolInputs, AFolderGivenAsTheInputFileIsReportedByName) {
    platform_test::TempTree tree;
    tree.MakeFolder("input");
    const std::string folder = tree.Disk("input");
    const std::string output = tree.Disk("made");
    const struct {
        const char *tool;
        std::string arguments;
    } cases[] = {
        {"mesh-tool", "'" + folder + "' '" + output + "'"},
        {"texture-tool", "--compress '" + folder + "' '" + output + "'"},
        {"font-tool", "'" + folder + "' '" + output + "'"},
        {"sound-tool", "vox '" + folder + "' '" + output + "'"},
        {"sound-tool", "aud '" + folder + "' '" + output + "'"},
        {"movie-tool", "--dump '" + folder + "' '" + output + "'"},
        {"archive-tool", "list '" + folder + "'"},
    };
    for (const auto &c : cases) {
        const std::string command = std::string(ENGINE_BINARY_DIR) + "/tools/" + c.tool + " " + c.arguments + " > '" +
                                    tree.Disk("said.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        const std::string said = tree.Read("said.txt");
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments + ": " + said);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_NE(said.find(folder), std::string::npos) << "the message names the folder";
        EXPECT_EQ(said.find("terminate called"), std::string::npos);
        EXPECT_FALSE(tree.Exists("made"));
    }
}

// Root reads whatever the permission bits say: as root the tools run as "nobody".
TEST(ToolInputs, AFolderThatCannotBeReadIsReportedByName) {
    platform_test::TempTree tree;
    // The tree is the test's own (0700): the tools' user must reach it and make their output in it.
    ASSERT_EQ(chmod(tree.Disk("").c_str(), 0777), 0);
    tree.Write("locked/inner/a.effects.txt", "");
    tree.Write("locked/a.chore.body", "");
    tree.Write("locked/a.prop.txt", "");
    ASSERT_EQ(chmod(tree.Disk("locked").c_str(), 0), 0);
    const std::string locked = tree.Disk("locked");
    const std::string output = tree.Disk("made");
    const struct {
        const char *tool;
        std::vector<std::string> arguments;
        std::string unread; // the path said
    } cases[] = {
        {"effect-pack", {locked, output}, locked},
        {"demo-pack", {"--chores", locked, output}, locked},
        {"demo-pack", {"--props", locked, output}, locked},
        {"dialog-chores", {locked + "/inner", "--language", "english.langdb", "--actors", "demo.aam", "a.dlg"}, locked + "/inner"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> command = {std::string(ENGINE_BINARY_DIR) + "/tools/" + c.tool};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said.txt");
        options.folder = tree.Disk("");
        options.user = geteuid() == 0 ? 65534 : -1;
        const int status = platform_test::RunChild(command, options);
        const std::string said = tree.Read("said.txt");
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments[0] + ": " + said);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
        EXPECT_NE(said.find("cannot read " + c.unread + ": Permission denied"), std::string::npos);
        EXPECT_EQ(said.find("terminate called"), std::string::npos);
    }
    chmod(locked.c_str(), 0755);
}

// One tool run of a table: the tool, its arguments and what it must say.
struct ToolRun {
    const char *tool;
    std::vector<std::string> arguments;
    std::string said;
};

// Starts every run at once (each tool's start-up is most of its time) as `user`, in `tree`, and
// waits for them all; answers each one's wait status and output.
std::vector<std::pair<int, std::string>> RunAll(platform_test::TempTree &tree, const std::vector<ToolRun> &runs, int user) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> command = {std::string(ENGINE_BINARY_DIR) + "/tools/" + runs[i].tool};
        command.insert(command.end(), runs[i].arguments.begin(), runs[i].arguments.end());
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said" + std::to_string(i) + ".txt");
        options.folder = tree.Disk("");
        options.user = user;
        children.push_back(platform_test::StartChild(command, options));
    }
    std::vector<std::pair<int, std::string>> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        int status = -1;
        while (children[i] > 0 && waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
        }
        results.emplace_back(status, tree.Read("said" + std::to_string(i) + ".txt"));
    }
    return results;
}

// A game folder (or a body or source folder) that is missing, a regular file, a device or a folder
// the user may not read: each tool says so, naming it, and exits with status 1 before it writes
// anything, as archive-tool does. Root reads whatever the permission bits say: as root the tools
// run as "nobody".
TEST(ToolInputs, AGameFolderThatCannotBeReadIsReportedByName) {
    platform_test::TempTree tree;
    ASSERT_EQ(chmod(tree.Disk("").c_str(), 0777), 0);
    tree.Write("a_file", "not a folder");
    tree.Write("closed/scripts/boot.lua", "print('boot')\n");
    ASSERT_EQ(chmod(tree.Disk("closed").c_str(), 0), 0);
    const std::string missing = tree.Disk("missing"), file = tree.Disk("a_file"), closed = tree.Disk("closed");
    const std::vector<ToolRun> runs = {
        {"demo-pack", {missing, tree.Disk("stage0")}, "cannot read " + missing + ": No such file or directory"},
        {"demo-pack", {file, tree.Disk("stage1")}, file + " is not a folder"},
        {"demo-pack", {"/dev/null", tree.Disk("stage2")}, "/dev/null is not a folder"},
        {"demo-pack", {closed, tree.Disk("stage3")}, "cannot read " + closed + ": Permission denied"},
        {"demo-pack", {"--chores", missing, tree.Disk("stage4")}, "cannot read " + missing + ": No such file or directory"},
        {"dialog-chores", {closed, "--language", "english.langdb", "--actors", "demo.aam", "a.dlg"},
         "cannot read " + closed + ": Permission denied"},
    };
    const auto results = RunAll(tree, runs, geteuid() == 0 ? 65534 : -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[0] + ": " + results[i].second);
        EXPECT_TRUE(WIFEXITED(results[i].first) && WEXITSTATUS(results[i].first) == 1) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(runs[i].said), std::string::npos);
        EXPECT_FALSE(tree.Exists("stage" + std::to_string(i))) << "nothing is written";
    }
    chmod(closed.c_str(), 0755);
}

// An output that is there and is not a regular file (a device, a FIFO) is refused with a message
// naming it, before anything is written: it is never replaced by a file, and a FIFO without a
// reader holds no tool. The device is the test's own node (the numbers of /dev/null), never one
// in /dev.
TEST(ToolInputs, AnOutputThatIsNotARegularFileIsNeverReplaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node takes root";
    platform_test::TempTree tree;
    tree.MakeFolder("nodes");
    const std::string device = tree.Disk("nodes/device.wav"), fifo = tree.Disk("nodes/fifo.wav");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    tree.Write("data/a.txt", "a");
    const std::string mesh = tree.Disk("crate.mesh.txt"), png = std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png";
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", demo = std::string(ENGINE_SOURCE_DIR) + "/demo";
    const std::string deviceSaid = device + " is a character device, not a regular file; it is not written";
    const std::string fifoSaid = "fifo.wav is a FIFO, not a regular file; it is not written";
    const std::vector<ToolRun> runs = {
        {"mesh-tool", {mesh, device}, deviceSaid},
        {"texture-tool", {png, device}, deviceSaid},
        {"font-tool", {font, device}, deviceSaid},
        {"sound-tool", {"aud", mesh, device}, deviceSaid},
        {"sound-tool", {"tone", "440", "--seconds", "0.05", device}, deviceSaid},
        {"archive-tool", {"build", tree.Disk("data"), device}, deviceSaid},
        {"demo-pack", {demo, device}, device + " is a character device, not a folder; it is not written"},
        {"movie-tool", {"--size", "16x16", "--frames", "1", fifo}, fifoSaid},
        {"sound-tool", {"tone", "440", "--seconds", "0.05", fifo}, fifoSaid},
        {"mesh-tool", {mesh, fifo}, fifoSaid},
    };
    const auto results = RunAll(tree, runs, -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[0] + ": " + results[i].second);
        EXPECT_TRUE(WIFEXITED(results[i].first) && WEXITSTATUS(results[i].first) == 1) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(runs[i].said), std::string::npos);
    }
    struct stat info = {};
    ASSERT_EQ(lstat(device.c_str(), &info), 0) << "the device is still there";
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_rdev, makedev(1, 3));
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// An empty path where a tool wants a file or folder is refused with a message and status 1, never
// an abort (std::filesystem throws when it is asked to make one absolute).
TEST(ToolInputs, AnEmptyPathIsRefused) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    tree.Write("data/a.txt", "a");
    const std::vector<ToolRun> runs = {
        {"mesh-tool", {tree.Disk("crate.mesh.txt"), ""}, "cannot use the path \"\""},
        {"archive-tool", {"build", tree.Disk("data"), ""}, "cannot use the path \"\""},
        {"archive-tool", {"list", ""}, "cannot use the path \"\""},
    };
    const auto results = RunAll(tree, runs, -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[0] + ": " + results[i].second);
        EXPECT_TRUE(WIFEXITED(results[i].first) && WEXITSTATUS(results[i].first) == 1) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(runs[i].said), std::string::npos);
        EXPECT_EQ(results[i].second.find("terminate called"), std::string::npos);
    }
}

// A tool stopped while it writes its output (held by the tools' test pause once it has recorded
// what it writes; the temporary of the write is made there during the pause) ends by the signal,
// and its unfinished write is gone; a temporary that was there before the tool started is not the
// tool's and stays. mesh-tool writes through the engine's writer, movie-tool its file itself.
TEST(ToolInputs, AToolStoppedDuringAWriteLeavesNoUnfinishedFile) {
    struct Case {
        std::vector<std::string> arguments;  // the tool's path first
        const char *output;
    };
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    const std::string tools = std::string(ENGINE_BINARY_DIR) + "/tools/";
    const Case cases[] = {
        {{tools + "mesh-tool", tree.Disk("crate.mesh.txt"), tree.Disk("out/crate.d3dmesh")}, "out/crate.d3dmesh"},
        {{tools + "movie-tool", "--size", "16x16", "--frames", "1", tree.Disk("out/movie.ogv")}, "out/movie.ogv"},
    };
    tree.Write("out/older.mstmp", "left by someone else");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const std::string fifo = tree.Disk("pause");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said.txt");
        options.environment = platform_test::EnvironmentWith({"ENGINE_TOOL_PAUSE=watch:" + fifo});
        const pid_t child = platform_test::StartChild(c.arguments, options);
        ASSERT_GT(child, 0);
        int status = 0;
        const int pause = platform_test::OpenWhenRead(fifo, child, status);
        ASSERT_GE(pause, 0) << "the tool never reached its pause: " << tree.Read("said.txt");
        tree.Write(std::string(c.output) + ".mstmp", "half a file");
        kill(child, SIGTERM);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        close(pause);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status << ": " << tree.Read("said.txt");
        EXPECT_FALSE(tree.Exists(std::string(c.output) + ".mstmp"));
        EXPECT_FALSE(tree.Exists(c.output));
        EXPECT_EQ(tree.Read("out/older.mstmp"), "left by someone else");
    }
}

// A path given to a tool names what the system names by it. The engine's file layer, which the
// tools write their outputs (and read their game folders) through, reads '\' as a folder
// separator: a path that reaches it holding one is refused by name with status 1 before anything
// is written, whether its '/' twin is there ("o\x", beside "o/x") or not ("p\x"). A path a tool
// reads or writes itself is taken as it is: the file lands in "o\x", never in its twin.
TEST(ToolInputs, APathHoldingABackslashIsRefusedWhereTheEngineWouldReadItAsASeparator) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    tree.Write("props/a.prop.txt", "Some Key = int: 1\n");
    std::filesystem::create_directories(tree.Disk("o\\x"));
    std::filesystem::create_directories(tree.Disk("p\\x"));
    tree.MakeFolder("o/x");
    tree.Write("o\\x/s.lua", "print('the script asked for')\n");
    tree.Write("o/x/s.lua", "print('its twin')\n");
    const std::string mesh = tree.Disk("crate.mesh.txt"), png = std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png";
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", demo = std::string(ENGINE_SOURCE_DIR) + "/demo";
    const std::string manifest = demo + "/effects/probe.effects.txt";
    const std::string o = tree.Disk("o\\x"), p = tree.Disk("p\\x");
    const std::string refused = " holds '\\', which the engine's file layer reads as a folder separator (it would name another file); "
                                "it is not used";
    const std::vector<ToolRun> runs = {
        {"mesh-tool", {mesh, o + "/crate.d3dmesh"}, o + "/crate.d3dmesh" + refused},
        {"mesh-tool", {mesh, p + "/crate.d3dmesh"}, p + "/crate.d3dmesh" + refused},
        {"texture-tool", {png, o + "/crate.d3dtx"}, o + "/crate.d3dtx" + refused},
        {"font-tool", {font, o + "/sans.font"}, o + "/sans.font" + refused},
        {"sound-tool", {"aud", mesh, o + "/line.aud"}, o + "/line.aud" + refused},
        {"effect-pack", {manifest, o}, o + refused},
        {"demo-pack", {"--props", tree.Disk("props"), o}, o + refused},
        {"demo-pack", {demo, p}, p + refused},
        {"dialog-chores", {o, "--language", "english.langdb", "--actors", "demo.aam", "a.dlg"}, o + refused},
        // Taken as they are.
        {"sound-tool", {"tone", "440", "--seconds", "0.05", o + "/tone.wav"}, ""},
        {"movie-tool", {"--size", "16x16", "--frames", "1", "--no-sound", o + "/bars.ogv"}, ""},
        {"script-host", {o + "/s.lua"}, "the script asked for"},
    };
    const auto results = RunAll(tree, runs, -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[0] + ": " + results[i].second);
        const bool taken = i >= 9;
        EXPECT_TRUE(WIFEXITED(results[i].first) && WEXITSTATUS(results[i].first) == (taken ? 0 : 1)) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(runs[i].said), std::string::npos);
    }
    std::vector<std::string> written;
    for (const auto &entry : std::filesystem::directory_iterator(o))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"bars.ogv", "s.lua", "tone.wav"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Disk("o/x")), {}), 1) << "only the twin script";
    EXPECT_TRUE(std::filesystem::is_empty(p));
    EXPECT_FALSE(std::filesystem::exists(tree.Disk("p")));
}

// The engine's file layer finds a name missing as spelled under another case of it: an output
// missing as spelled beside a file whose name differs from it only in case is refused by name
// with status 1, and that file is left as it was (before, it was replaced and the output never
// made). A file spelled exactly as asked is replaced as ever.
TEST(ToolInputs, AnOutputSpelledInAnotherCaseThanAFileBesideItIsRefused) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    const std::string mesh = tree.Disk("crate.mesh.txt"), png = std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png";
    for (const char *name : {"out/crate.d3dmesh", "out/crate.d3dtx", "out/line.aud", "out/same.d3dmesh"})
        tree.Write(name, "kept as it was");
    const std::vector<ToolRun> runs = {
        {"mesh-tool", {mesh, tree.Disk("out/Crate.d3dmesh")},
         tree.Disk("out/Crate.d3dmesh") + " would replace crate.d3dmesh beside it, the same name to the engine's file layer; it is "
                                          "not written"},
        {"texture-tool", {png, tree.Disk("out/CRATE.d3dtx")}, tree.Disk("out/CRATE.d3dtx") + " would replace crate.d3dtx beside it"},
        {"sound-tool", {"aud", mesh, tree.Disk("out/Line.AUD")}, tree.Disk("out/Line.AUD") + " would replace line.aud beside it"},
        {"mesh-tool", {mesh, tree.Disk("out/same.d3dmesh")}, ""},
    };
    const auto results = RunAll(tree, runs, -1);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[1] + ": " + results[i].second);
        EXPECT_TRUE(WIFEXITED(results[i].first) && WEXITSTATUS(results[i].first) == (i < 3 ? 1 : 0)) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(runs[i].said), std::string::npos);
    }
    for (const char *name : {"out/crate.d3dmesh", "out/crate.d3dtx", "out/line.aud"})
        EXPECT_EQ(tree.Read(name), "kept as it was") << name;
    EXPECT_NE(tree.Read("out/same.d3dmesh"), "kept as it was");
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(tree.Disk("out")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 4u) << "no output under another spelling";
}

} // namespace
