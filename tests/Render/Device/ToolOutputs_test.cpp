// Where the command-line tools put what they make: demo-pack never removes or writes into a
// folder it reads, and replaces an output folder only when it made that folder itself; and a
// link given as a tool's output is replaced by the new file, never written through, by every
// tool alike. Each case runs in a small tree of its own (a few game files, never the demo's).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Platform/PlatformTestSupport.h"

// A namespace of its own: the test files of an executable are compiled in batches.
namespace tool_outputs_test {

namespace fs = std::filesystem;

// One tool run: the tool, its arguments, the folder it runs in (relative to the test's tree).
struct OutputRun {
    const char *tool;
    std::vector<std::string> arguments;
    std::string folder;
};

// Starts every run at once (a tool's start-up is most of its time) and waits for them all;
// answers each one's wait status and output.
std::vector<std::pair<int, std::string>> RunAll(const platform_test::TempTree &tree, const std::vector<OutputRun> &runs) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<std::string> command = {std::string(ENGINE_BINARY_DIR) + "/tools/" + runs[i].tool};
        command.insert(command.end(), runs[i].arguments.begin(), runs[i].arguments.end());
        platform_test::ChildOptions options;
        options.outputFile = tree.Disk("said" + std::to_string(i) + ".txt");
        options.folder = tree.Disk(runs[i].folder);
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

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Everything below the folder `relative` of the tree, one line each, links not followed: a
// folder, a link and where it leads, or a file and its bytes. Equal snapshots: nothing was
// removed, added or changed.
std::string Snapshot(const platform_test::TempTree &tree, const std::string &relative) {
    const std::string root = tree.Disk(relative);
    std::vector<std::string> lines;
    std::error_code error;
    for (fs::recursive_directory_iterator at(root, error), end; !error && at != end; at.increment(error)) {
        const std::string path = fs::relative(at->path(), root).string();
        std::string what;
        if (at->is_symlink())
            what = "link to " + fs::read_symlink(at->path()).string();
        else if (at->is_directory())
            what = "folder";
        else
            what = "file " + tree.Read(relative + "/" + path);
        lines.push_back(path + ": " + what);
    }
    if (error)
        lines.push_back("cannot walk: " + error.message());
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// A small game below `folder`: scripts, a property set, the launcher's pages and a body folder.
void WriteGame(const platform_test::TempTree &tree, const std::string &folder) {
    tree.Write(folder + "/game/scripts/_boot.lua", "print('boot')\n");
    tree.Write(folder + "/game/scripts/world.lua", "world = {}\n");
    tree.Write(folder + "/game/props/hero.prop.txt", "Name = String: hero\n");
    tree.Write(folder + "/game/launcher/index.html", "<html>the launcher</html>\n");
    tree.Write(folder + "/game/launcher/images/gameapp.png", "not really a picture");
    tree.Write(folder + "/bodies/wave.anm.body", "the body of an animation");
}

// An output folder that is, holds or lies inside a folder the run reads (the game folder, one of
// its folders, the launcher's or the body folder), also when a link leads there, is refused by
// name with status 1, and nothing in the tree changes: demo-pack removed such a folder whole, and
// the game's sources with it, or wrote its files among the sources.
TEST(ToolOutputs, DemoPackRefusesAnOutputFolderThatIsHoldsOrLiesInAFolderItReads) {
    platform_test::TempTree tree;
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"game", "game"}, "the output folder game is the folder it reads, game;"},
        {{"game", "."}, "the output folder . holds the folder it reads, game;"},
        {{"game", "game/stage"}, "the output folder game/stage lies inside the folder it reads, game;"},
        {{"--launcher", "game/launcher", "game"}, "the output folder game holds the folder it reads, game/launcher;"},
        {{"game", "linked"}, "the output folder linked is the folder it reads, game;"},
        {{"game", "stage"}, "the output folder stage holds the folder it reads, game/props;"},
        {{"--chores", "bodies", "bodies"}, "the output folder bodies is the folder it reads, bodies;"},
        {{"--props", "game/props", "game"}, "the output folder game holds the folder it reads, game/props;"},
    };
    std::vector<OutputRun> runs;
    std::vector<std::string> before;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string folder = "case" + std::to_string(i);
        WriteGame(tree, folder);
        runs.push_back(OutputRun{"demo-pack", cases[i].arguments, folder});
    }
    // A link to the game folder, and a game whose property sets lie in the output folder.
    ASSERT_EQ(symlink("game", tree.Disk("case4/linked").c_str()), 0);
    tree.Write("case5/stage/sources/hero.prop.txt", "Name = String: hero\n");
    PlatformFolder::RemoveTree(tree.Disk("case5/game/props").c_str());
    ASSERT_EQ(symlink("../stage/sources", tree.Disk("case5/game/props").c_str()), 0);
    for (size_t i = 0; i < cases.size(); ++i)
        before.push_back(Snapshot(tree, runs[i].folder));

    const auto results = RunAll(tree, runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(runs[i].folder + ": demo-pack " + cases[i].arguments[0] + " " + cases[i].arguments[1] + ": " +
                     results[i].second);
        EXPECT_TRUE(ExitedWith(results[i].first, 1)) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find("demo-pack: " + cases[i].said), std::string::npos);
        EXPECT_EQ(Snapshot(tree, runs[i].folder), before[i]) << "nothing is removed or written";
    }
}

// An output folder that is there is replaced only when it is empty or one demo-pack made: a
// folder of the user's (unrelated files, a game given where the staging folder belongs, a
// folder of pages) is refused by name with status 1 and left as it was. The folders it made it
// replaces whole: a file whose source is gone goes with the rest.
TEST(ToolOutputs, DemoPackReplacesAnOutputFolderOnlyWhenItMadeIt) {
    platform_test::TempTree tree;
    WriteGame(tree, "");
    tree.Write("other/notes.txt", "the user's notes\n");
    tree.Write("earlier/_boot.lenc", "an earlier staging folder, made by hand");
    tree.Write("pages/mine.html", "the user's page\n");
    tree.MakeFolder("empty");
    const std::string before = Snapshot(tree, "");
    const std::vector<OutputRun> refused = {
        {"demo-pack", {"game", "other"}, ""},
        {"demo-pack", {"earlier", "game"}, ""},
        {"demo-pack", {"--launcher", "game/launcher", "pages"}, ""},
    };
    const std::vector<std::string> said = {"demo-pack: other is a folder that demo-pack did not make",
                                           "demo-pack: game is a folder that demo-pack did not make",
                                           "demo-pack: pages is a folder that demo-pack did not make"};
    auto results = RunAll(tree, refused);
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i].arguments[0] + " " + refused[i].arguments[1] + ": " + results[i].second);
        EXPECT_TRUE(ExitedWith(results[i].first, 1)) << "status " << results[i].first;
        EXPECT_NE(results[i].second.find(said[i]), std::string::npos);
    }
    for (const char *said : {"said0.txt", "said1.txt", "said2.txt"})
        PlatformFolder::DeleteFile(tree.Disk(said).c_str());
    EXPECT_EQ(Snapshot(tree, ""), before) << "nothing is removed or written";

    // Made (an empty folder counts as one to fill), then made again from sources that lost a file.
    const std::vector<OutputRun> made = {
        {"demo-pack", {"game", "stage"}, ""},
        {"demo-pack", {"--launcher", "game/launcher", "site"}, ""},
        {"demo-pack", {"game", "empty"}, ""},
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        results = RunAll(tree, made);
        for (size_t i = 0; i < made.size(); ++i)
            EXPECT_TRUE(ExitedWith(results[i].first, 0)) << made[i].arguments[1] << ": " << results[i].second;
        EXPECT_TRUE(tree.Exists("stage/_boot.lenc"));
        EXPECT_TRUE(tree.Exists("empty/_boot.lenc"));
        EXPECT_EQ(tree.Read("site/index.html"), "<html>the launcher</html>\n");
        EXPECT_EQ(tree.Exists("stage/world.lenc"), pass == 0);
        EXPECT_EQ(tree.Exists("site/images/gameapp.png"), pass == 0);
        PlatformFolder::DeleteFile(tree.Disk("game/scripts/world.lua").c_str());
        PlatformFolder::RemoveTree(tree.Disk("game/launcher/images").c_str());
    }
}

// A WAV file of 0.1 s of silence, 16-bit mono at 16 kHz, as the voice writer takes it.
std::string SilentWav() {
    auto le = [](uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i)
            text += static_cast<char>((value >> (8 * i)) & 0xFF);
        return text;
    };
    const uint32_t samples = 1600;
    return "RIFF" + le(36 + 2 * samples, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
           le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(2 * samples, 4) + std::string(2 * samples, '\0');
}

// A link given as a tool's output, or found where a tool puts a file in its output folder, is
// replaced by the file the tool makes: what it leads to (a file outside, which keeps its bytes,
// or nothing, which stays nothing) is never written, by every tool alike. sound-tool's tone, tune
// and module, movie-tool and the files demo-pack writes itself wrote through the link.
TEST(ToolOutputs, ALinkGivenAsTheOutputIsReplacedAndNeverWrittenThrough) {
    platform_test::TempTree tree;
    tree.Write("crate.mesh.txt", "texture crate.d3dtx\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nset 0 Normal\ntri 0 1 2\n");
    tree.Write("voice.wav", SilentWav());
    tree.Write("data/a.txt", "packed");
    tree.Write("bodies/wave.anm.body", "the body of an animation");
    tree.MakeFolder("stage");
    tree.MakeFolder("frames");
    tree.MakeFolder("out");
    const std::string png = std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png";
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string movie = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/movie_file/bars.ogv";
    const std::vector<OutputRun> runs = {
        {"sound-tool", {"tone", "440", "--seconds", "0.05", "out/tone.wav"}, ""},
        {"sound-tool", {"tune", "out/tune.mid"}, ""},
        {"sound-tool", {"module", "out/module.mod"}, ""},
        {"movie-tool", {"--size", "16x16", "--frames", "1", "out/movie.ogv"}, ""},
        {"movie-tool", {"--dump", movie, "frames"}, ""},
        {"demo-pack", {"--chores", "bodies", "stage"}, ""},
        {"sound-tool", {"vox", "voice.wav", "out/voice.vox"}, ""},
        {"mesh-tool", {"crate.mesh.txt", "out/crate.d3dmesh"}, ""},
        {"texture-tool", {png, "out/crate.d3dtx"}, ""},
        {"font-tool", {font, "out/sans.font"}, ""},
        {"archive-tool", {"build", "data", "out/data.qvarch"}, ""},
    };
    // Where each run puts the file that is a link, in the order of the runs.
    const std::vector<std::string> outputs = {"out/tone.wav",     "out/tune.mid",     "out/module.mod",
                                              "out/movie.ogv",    "frames/frame_001_y.pgm", "stage/wave.anm",
                                              "out/voice.vox",    "out/crate.d3dmesh", "out/crate.d3dtx",
                                              "out/sans.font",    "out/data.qvarch"};
    ASSERT_EQ(outputs.size(), runs.size());
    // Every other link leads to a file outside, the rest to nothing.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string target = tree.Disk("outside/" + std::to_string(i));
        if (i % 2 == 0)
            tree.Write("outside/" + std::to_string(i), "kept " + std::to_string(i));
        ASSERT_EQ(symlink(target.c_str(), tree.Disk(outputs[i]).c_str()), 0) << outputs[i];
    }
    tree.MakeFolder("outside");
    const std::string outside = Snapshot(tree, "outside");

    const auto results = RunAll(tree, runs);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].tool) + " " + runs[i].arguments[0] + ", " + outputs[i] + ": " + results[i].second);
        EXPECT_TRUE(ExitedWith(results[i].first, 0)) << "status " << results[i].first;
        struct stat info = {};
        ASSERT_EQ(lstat(tree.Disk(outputs[i]).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link is replaced by the file made";
        EXPECT_GT(info.st_size, 0);
    }
    EXPECT_EQ(Snapshot(tree, "outside"), outside) << "nothing is written where the links led";
    for (const char *folder : {"out", "frames", "stage"})
        for (const auto &entry : fs::directory_iterator(tree.Disk(folder)))
            EXPECT_NE(entry.path().extension(), ".mstmp") << "a temporary is left: " << entry.path();
}

} // namespace tool_outputs_test
