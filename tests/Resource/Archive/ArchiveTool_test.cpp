// The archive tool: building a folder gives the reference writer's bytes, listing shows the
// directory, extracting gives back every file; bad input fails with a message, and a build that
// fails writes nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ArchiveFixtures.h"
#include "tests/Platform/ChildProcess.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace {

using namespace archive_test;

std::string ToolPath() { return ENGINE_BINARY_DIR "/tools/archive-tool"; }

class ArchiveToolTest : public ArchiveTest {
protected:
    int Run(const std::string &arguments, std::string *output = nullptr) {
        const std::string log = mTree.Disk("tool_output.txt");
        const int status = std::system((ToolPath() + " " + arguments + " >'" + log + "' 2>&1").c_str());
        if (output != nullptr)
            *output = mTree.Read("tool_output.txt");
        return status;
    }
    // Runs the tool with `arguments` as `user` (-1: this process's own) in the tree; answers the
    // wait status.
    int RunAs(int user, const std::vector<std::string> &arguments, std::string &output) {
        std::vector<std::string> command = {ToolPath()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        platform_test::ChildOptions options;
        options.outputFile = mTree.Disk("tool_output.txt");
        options.folder = mTree.Disk("");
        options.user = user;
        const int status = platform_test::RunChild(command, options);
        output = mTree.Read("tool_output.txt");
        return status;
    }
    // One run of RunAll: the tool's arguments, and a change of its environment ("NAME=value") or "".
    struct ToolRun {
        std::vector<std::string> arguments;
        std::string environment;
    };
    // Starts every run at once (the tool's start-up is most of its time) and waits for them all;
    // answers each one's wait status and output.
    std::vector<std::pair<int, std::string>> RunAll(const std::vector<ToolRun> &runs) {
        std::vector<pid_t> children;
        for (size_t i = 0; i < runs.size(); ++i) {
            std::vector<std::string> command = {ToolPath()};
            command.insert(command.end(), runs[i].arguments.begin(), runs[i].arguments.end());
            platform_test::ChildOptions options;
            options.outputFile = mTree.Disk("tool_output" + std::to_string(i) + ".txt");
            if (!runs[i].environment.empty())
                options.environment = platform_test::EnvironmentWith({runs[i].environment});
            children.push_back(platform_test::StartChild(command, options));
        }
        std::vector<std::pair<int, std::string>> results;
        for (size_t i = 0; i < runs.size(); ++i) {
            int status = -1;
            while (children[i] > 0 && waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
            }
            results.emplace_back(status, mTree.Read("tool_output" + std::to_string(i) + ".txt"));
        }
        return results;
    }
    // The entries of a folder of the tree.
    std::vector<std::string> Listing(const std::string &relative) {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(mTree.Disk(relative)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Writes a file at exactly the path given: the platform layer's folders answer to any case.
void WriteExactly(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(ArchiveToolTest, BuildsListsAndExtractsAFolder) {
    ARCHIVE_NEED_TOOL("python3");
    // Files in the byte order of their relative paths, as the tool adds them.
    const std::vector<SourceFile> files = {{"Alpha.txt", "", TextBytes(20000, 1)},
                                           {"beta.bin", "", RandomBytes(70000, 2)},
                                           {"deep.lua", "scripts/ai/", TextBytes(300, 3)},
                                           {"gamma.scene", "scripts/", TextBytes(150000, 4)}};
    WriteSources(files);
    MountRoots();
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/game.qvarch") + "' --mode 2 --block-kb 32"), 0);
    BuildOptions options;
    options.mode = 2;
    options.blockKB = 32;
    ASSERT_TRUE(BuildWithReference("ref.qvarch", files, options));
    EXPECT_EQ(mTree.Read("out/game.qvarch"), mTree.Read("ref.qvarch"));

    std::string listing;
    ASSERT_EQ(Run("list '" + mTree.Disk("out/game.qvarch") + "'", &listing), 0);
    EXPECT_NE(listing.find("data mode 2, block size 32 KiB"), std::string::npos);
    EXPECT_NE(listing.find("folder scripts\\ai\\"), std::string::npos);
    EXPECT_NE(listing.find("gamma.scene"), std::string::npos);

    ASSERT_EQ(Run("extract '" + mTree.Disk("out/game.qvarch") + "' '" + mTree.Disk("extracted") + "'"), 0);
    for (const SourceFile &f : files) {
        std::string lower = f.name;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(mTree.Read("extracted/" + lower), f.bytes) << f.name;
    }
}

TEST_F(ArchiveToolTest, EmptyFilesAndRepeatedNamesExtract) {
    const std::vector<SourceFile> files = {{"empty.dat", "", ""}, {"readme.txt", "", "new readme"}, {"readme.txt", "old/", "old readme"}};
    WriteSources(files);
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/small.qvarch") + "'", &output), 0) << output;
    ASSERT_EQ(Run("extract '" + mTree.Disk("out/small.qvarch") + "' '" + mTree.Disk("extracted") + "'", &output), 0) << output;
    EXPECT_TRUE(mTree.Exists("extracted/empty.dat"));
    EXPECT_EQ(mTree.Read("extracted/empty.dat"), "");
    EXPECT_EQ(mTree.Read("extracted/readme.txt"), "old readme") << "the first entry of the name in table order";
    EXPECT_NE(output.find("a second \"readme.txt\" is left out"), std::string::npos) << output;
}

// A version-1 archive (only the version, the flag and the directory) naming one file by a path.
std::string ArchiveNaming(const std::string &name, const std::string &bytes) {
    auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    const std::string directory = i32(0) + i32(1) + i32(static_cast<int32_t>(name.size())) + name + i32(0) + i32(0) +
                                  i32(static_cast<int32_t>(bytes.size()));
    return i32(1) + i32(0) + i32(static_cast<int32_t>(directory.size())) + directory + bytes;
}

TEST_F(ArchiveToolTest, ExtractingNeverWritesOutsideTheFolder) {
    mTree.MakeFolder("inside");
    for (const std::string name : {"../escaped.txt", "..\\escaped.txt", "sub/escaped.txt", ".."}) {
        mTree.Write("hostile.qvarch", ArchiveNaming(name, "hostile bytes"));
        std::string output;
        EXPECT_NE(Run("extract '" + mTree.Disk("hostile.qvarch") + "' '" + mTree.Disk("inside/out") + "'", &output), 0) << name;
        EXPECT_NE(output.find("is not a bare file name"), std::string::npos) << name << ": " << output;
        EXPECT_FALSE(mTree.Exists("inside/escaped.txt")) << name;
        EXPECT_FALSE(mTree.Exists("inside/out/sub/escaped.txt")) << name;
    }
    // The same archive with a bare name extracts.
    mTree.Write("plain.qvarch", ArchiveNaming("fine.txt", "plain bytes"));
    ASSERT_EQ(Run("extract '" + mTree.Disk("plain.qvarch") + "' '" + mTree.Disk("inside/out") + "'"), 0);
    EXPECT_EQ(mTree.Read("inside/out/fine.txt"), "plain bytes");
}

// A link already in the folder where an entry goes is never followed out of it: a link that
// leads nowhere or to a file outside is replaced by the entry (the file outside keeps its bytes,
// nothing is made where the dangling one led), and so is a second name of a file outside (a hard
// link); a link to a folder outside is refused by name, status 1, and nothing is written in that
// folder. The entries are bare names, so no folder is walked below the one named.
TEST_F(ArchiveToolTest, ExtractingReplacesALinkWhereAnEntryGoesAndNeverFollowsIt) {
    const char *const names[] = {"to_nothing.txt", "to_a_file.txt", "hard_link.txt", "to_a_folder.txt"};
    for (const char *name : names)
        mTree.Write(std::string("data/") + name, std::string("the bytes of ") + name);
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("game.qvarch") + "'", &output), 0) << output;
    mTree.Write("outside/file.txt", "a file outside");
    mTree.MakeFolder("outside/folder");
    mTree.MakeFolder("out/inner");
    auto place = [&](const char *name) { return mTree.Disk(std::string("out/inner/") + name); };
    ASSERT_EQ(symlink(mTree.Disk("outside/made.txt").c_str(), place(names[0]).c_str()), 0);
    ASSERT_EQ(symlink(mTree.Disk("outside/file.txt").c_str(), place(names[1]).c_str()), 0);
    ASSERT_EQ(link(mTree.Disk("outside/file.txt").c_str(), place(names[2]).c_str()), 0) << std::strerror(errno);
    ASSERT_EQ(symlink("../../outside/folder", place(names[3]).c_str()), 0);

    const int status = Run("extract '" + mTree.Disk("game.qvarch") + "' '" + mTree.Disk("out/inner") + "'", &output);
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << output;
    EXPECT_NE(output.find(place(names[3]) + " is a link to a folder"), std::string::npos) << output;
    for (const char *name : {names[0], names[1], names[2]}) {
        struct stat info = {};
        ASSERT_EQ(lstat(place(name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1) << name << " is a file of its own";
        EXPECT_EQ(mTree.Read(std::string("out/inner/") + name), std::string("the bytes of ") + name);
    }
    struct stat info = {};
    ASSERT_EQ(lstat(place(names[3]).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link to a folder is left as it was";
    std::vector<std::string> entries(std::begin(names), std::end(names));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(Listing("out/inner"), entries) << "no temporary is left";
    EXPECT_EQ(Listing("outside"), (std::vector<std::string>{"file.txt", "folder"}));
    EXPECT_EQ(mTree.Read("outside/file.txt"), "a file outside");
    EXPECT_TRUE(Listing("outside/folder").empty());
}

// Stripping rewrites only meta streams of described types (the prop files and rules of the demo
// game are rewritten by it, see the demo's tests): any other file is packed byte for byte, and a
// meta stream no type describes cannot be stripped, so the build fails rather than pack it in a
// form the engine would misread.
TEST_F(ArchiveToolTest, StrippingPacksOtherFilesAsTheyAreAndRefusesUnknownStreams) {
    const std::vector<SourceFile> files = {{"boot.lua", "", "print('boot')\n"},
                                           {"notes.prop", "text/", "a prop name over text, not a stream"},
                                           {"raw.bin", "", RandomBytes(3000, 9)}};
    WriteSources(files);
    std::string output;
    for (const char *option : {"--strip-debug", "--strip-tracks"}) {
        ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/strip.qvarch") + "' " + option, &output), 0) << output;
        ASSERT_EQ(Run("extract '" + mTree.Disk("out/strip.qvarch") + "' '" + mTree.Disk("stripped") + "'", &output), 0) << output;
        for (const SourceFile &f : files)
            EXPECT_EQ(mTree.Read("stripped/" + f.name), f.bytes) << option << " " << f.name;
    }
    // "ERTM" and an empty class table: a meta stream, of a type no extension names.
    mTree.Write("data/mystery.nosuchtype", std::string("ERTM\0\0\0\0", 8));
    EXPECT_NE(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/refused.qvarch") + "' --strip-debug", &output), 0);
    EXPECT_NE(output.find("mystery.nosuchtype is a meta stream of no known type; it cannot be stripped"), std::string::npos) << output;
    EXPECT_FALSE(mTree.Exists("out/refused.qvarch"));
    // A described type's file that its reader refuses is not packed either.
    mTree.Write("data/mystery.nosuchtype", "");
    mTree.Write("data/broken.prop", std::string("ERTM\0\0\0\0", 8) + "cut short");
    EXPECT_NE(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/refused.qvarch") + "' --strip-debug", &output), 0);
    EXPECT_NE(output.find("broken.prop cannot be rewritten in the stripped form"), std::string::npos) << output;
    EXPECT_FALSE(mTree.Exists("out/refused.qvarch"));
    // Without stripping, the same folder packs as it is.
    EXPECT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/whole.qvarch") + "'", &output), 0) << output;
}

TEST_F(ArchiveToolTest, BadInputFailsWithAMessage) {
    std::string output;
    EXPECT_NE(Run("", &output), 0);
    EXPECT_NE(output.find("usage:"), std::string::npos);
    mTree.Write("junk.qvarch", "junk bytes, not an archive");
    EXPECT_NE(Run("list '" + mTree.Disk("junk.qvarch") + "'", &output), 0);
    EXPECT_NE(output.find("is not a readable archive"), std::string::npos);
    EXPECT_NE(Run("build '" + mTree.Disk("nowhere") + "' '" + mTree.Disk("x.qvarch") + "'", &output), 0);
    EXPECT_NE(Run("build '" + mTree.Disk("") + "' '" + mTree.Disk("x.qvarch") + "' --mode 3", &output), 0);
}

// The archive's names are not case-sensitive (the engine lower-cases them), so of two paths that
// differ only in case one could never be read back: a tree holding such paths is refused before
// anything is written, naming both spellings (of the folders, where folders differ), and the
// archive built earlier stays as it was.
TEST_F(ArchiveToolTest, PathsThatDifferOnlyInCaseAreRefusedBeforeAnythingIsWritten) {
    const struct {
        std::vector<std::pair<std::string, std::string>> files; // path below the tree, bytes
        std::vector<std::string> said;
    } cases[] = {
        {{{"a.txt", "lower"}, {"A.txt", "UPPER!"}, {"sub/x.txt", "from sub"}, {"Sub/x.txt", "from Sub"}},
         {"\"A.txt\" and \"a.txt\" differ only in case", "\"Sub\" and \"sub\" differ only in case"}},
        {{{"b", "a file"}, {"B/y.txt", "in a folder"}}, {"\"B\" and \"b\" differ only in case"}},
    };
    const std::string earlier = "the archive built earlier";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string tree = "tree" + std::to_string(i);
        for (const auto &[path, bytes] : cases[i].files)
            WriteExactly(mTree.Disk(tree + "/" + path), bytes);
        mTree.Write("out/game.qvarch", earlier);
        std::string output;
        const int status = Run("build '" + mTree.Disk(tree) + "' '" + mTree.Disk("out/game.qvarch") + "'", &output);
        EXPECT_TRUE(ExitedWith(status, 1)) << tree << ": status " << status << ": " << output;
        for (const std::string &said : cases[i].said)
            EXPECT_NE(output.find(said), std::string::npos) << tree << ": " << output;
        EXPECT_NE(output.find("game.qvarch is not written"), std::string::npos) << output;
        EXPECT_EQ(mTree.Read("out/game.qvarch"), earlier) << tree;
        EXPECT_EQ(Listing("out"), std::vector<std::string>{"game.qvarch"}) << tree << ": nothing else is left beside it";
    }
}

// A file or folder the tool may not read fails the build with a message naming it, and so does a
// file that the system opens but the builder cannot hold as itself (a '\\' in its name separates
// folders for the engine): no archive is left where there was none. Root reads whatever the
// permission bits say, so as root the tool runs as "nobody".
TEST_F(ArchiveToolTest, AFileOrFolderThatCannotBeReadFailsTheBuild) {
    const int user = geteuid() == 0 ? 65534 : -1;
    // The tree is the test's own (0700): the tool's user must reach it, and write into "out".
    ASSERT_EQ(chmod(mTree.Disk("").c_str(), 0755), 0);
    mTree.MakeFolder("out");
    ASSERT_EQ(chmod(mTree.Disk("out").c_str(), 0777), 0);
    const struct {
        std::string made;     // the file written below the tree
        std::string withheld; // made unreadable (mode 000), or ""
        std::string said;     // in the tool's output
    } cases[] = {
        {"locked/inside.txt", "locked", "cannot read " + mTree.Disk("in0/locked") + ": Permission denied"},
        {"secret.txt", "secret.txt", "cannot read " + mTree.Disk("in1/secret.txt") + ": Permission denied"},
        {"back\\slash.txt", "", "\"back\\slash.txt\" holds '\\', which the engine reads as a folder separator"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string tree = "in" + std::to_string(i);
        WriteExactly(mTree.Disk(tree + "/readable.txt"), "readable");
        WriteExactly(mTree.Disk(tree + "/" + cases[i].made), "bytes");
        if (!cases[i].withheld.empty()) {
            ASSERT_EQ(chmod(mTree.Disk(tree + "/" + cases[i].withheld).c_str(), 0), 0);
        }
        std::string output;
        const int status = RunAs(user, {"build", mTree.Disk(tree), mTree.Disk("out/game.qvarch")}, output);
        if (!cases[i].withheld.empty())
            chmod(mTree.Disk(tree + "/" + cases[i].withheld).c_str(), 0755);
        EXPECT_TRUE(ExitedWith(status, 1)) << cases[i].made << ": status " << status << ": " << output;
        EXPECT_NE(output.find(cases[i].said), std::string::npos) << output;
        EXPECT_NE(output.find("game.qvarch is not written"), std::string::npos) << output;
        EXPECT_TRUE(Listing("out").empty()) << cases[i].made << ": no archive and no temporary left";
    }
}

// A tree deeper than the system's path limit, made (and removed) one folder at a time relative to
// its parent: seventeen folders of 250-byte names below "data", and a file at the bottom.
class DeepTree {
public:
    DeepTree(const std::string &top, int levels) {
        int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && folder >= 0; ++i) {
            mHandles.push_back(folder);
            mNames.push_back(std::string(250, static_cast<char>('a' + i)));
            if (mkdirat(folder, mNames.back().c_str(), 0755) != 0)
                return;
            folder = openat(folder, mNames.back().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (folder < 0)
            return;
        mHandles.push_back(folder);
        const int file = openat(folder, "x.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        mbMade = file >= 0 && write(file, "deep", 4) == 4;
        if (file >= 0)
            close(file);
    }
    ~DeepTree() {
        if (!mHandles.empty())
            unlinkat(mHandles.back(), "x.txt", 0);
        for (size_t i = mNames.size(); i-- > 0;)
            unlinkat(mHandles[i], mNames[i].c_str(), AT_REMOVEDIR);
        for (int handle : mHandles)
            close(handle);
    }
    bool IsMade() const { return mbMade; }
    // The path of the first `levels` folders below the top.
    std::string Path(size_t levels) const {
        std::string path;
        for (size_t i = 0; i < levels && i < mNames.size(); ++i)
            path += (i == 0 ? "" : "/") + mNames[i];
        return path;
    }

private:
    std::vector<int> mHandles;
    std::vector<std::string> mNames;
    bool mbMade = false;
};

// No path read from a disk reaches 4096 bytes (PATH_MAX), and an archive holds none: a tree
// holding one is walked all the same and refused with the first such path named, before anything
// is written.
TEST_F(ArchiveToolTest, APathPastTheArchivesLimitIsRefusedByName) {
    mTree.Write("data/near.txt", "near the top");
    const DeepTree deep(mTree.Disk("data"), 17);
    ASSERT_TRUE(deep.IsMade());
    // Sixteen folders make a path of 16 * 251 - 1 = 4015 bytes; the seventeenth passes the limit.
    const std::string first = deep.Path(17);
    ASSERT_EQ(first.size(), 17u * 251 - 1);
    std::string output;
    const int status = Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/deep.qvarch") + "'", &output);
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << output.substr(0, 400);
    EXPECT_NE(output.find("\"" + first + "\" is a path of 4266 bytes; an archive holds paths shorter than 4096 bytes"),
              std::string::npos)
        << output.substr(0, 400);
    EXPECT_EQ(output.find(first + "/x.txt"), std::string::npos) << "what lies below it is not named again";
    EXPECT_FALSE(mTree.Exists("out/deep.qvarch"));
}

// A name the engine reads as more than a name (a folder separator, a wildcard, a drive) cannot be
// held as itself: such a tree is refused before anything is written, each such name said, and the
// archive built earlier stays. Before, "a\b.txt" beside "a/b.txt" was read as "a/b.txt" twice.
TEST_F(ArchiveToolTest, ANameTheArchiveCannotHoldAsItselfIsRefusedByName) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a\\b.txt", std::string(24, 'x')}, {"a/b.txt", std::string(16, 'y')}, {"odd\\folder/inner.txt", "inner"},
        {"star*.txt", "star"},               {"sub/what?.txt", "what"},         {"c:x.txt", "drive"},
        {"ab:c.txt", "a colon elsewhere is a letter of the name"}};
    for (const auto &[path, bytes] : files)
        WriteExactly(mTree.Disk("names/" + path), bytes);
    const std::string earlier = "the archive built earlier";
    mTree.Write("out/game.qvarch", earlier);
    std::string output;
    const int status = Run("build '" + mTree.Disk("names") + "' '" + mTree.Disk("out/game.qvarch") + "'", &output);
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << output;
    for (const std::string said : {"\"a\\b.txt\" holds '\\', which the engine reads as a folder separator",
                                   "\"odd\\folder\" holds '\\', which the engine reads as a folder separator",
                                   "\"star*.txt\" holds a wildcard ('*' or '?'), which the engine never finds by name",
                                   "\"sub/what?.txt\" holds a wildcard ('*' or '?'), which the engine never finds by name",
                                   "\"c:x.txt\" has ':' as its second character, which the engine reads as a drive"})
        EXPECT_NE(output.find(said + "; an archive cannot hold the name"), std::string::npos) << said << ": " << output;
    EXPECT_EQ(output.find("inner.txt"), std::string::npos) << "what lies below a refused folder is not named again";
    EXPECT_EQ(output.find("ab:c.txt"), std::string::npos) << output;
    EXPECT_EQ(mTree.Read("out/game.qvarch"), earlier);
    EXPECT_EQ(Listing("out"), std::vector<std::string>{"game.qvarch"});
    // A ':' anywhere else is a letter of the name: it packs and comes back as itself.
    WriteExactly(mTree.Disk("colon/ab:c.txt"), "colon");
    ASSERT_EQ(Run("build '" + mTree.Disk("colon") + "' '" + mTree.Disk("out/colon.qvarch") + "'", &output), 0) << output;
    ASSERT_EQ(Run("extract '" + mTree.Disk("out/colon.qvarch") + "' '" + mTree.Disk("colon_out") + "'", &output), 0) << output;
    EXPECT_EQ(mTree.Read("colon_out/ab:c.txt"), "colon");
}

// The engine's folder layer, which the builder reads through, does not see hidden folders: a game
// folder under version control packs without its ".git", said in one line per hidden folder, and
// the archive is the reference writer's of the rest. Hidden files are seen and packed.
TEST_F(ArchiveToolTest, AHiddenFolderIsLeftOutInOneLineAndHiddenFilesArePacked) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = {{".gitignore", "", "build/\n"},
                                           {"data.txt", "", TextBytes(500, 5)},
                                           {".hidden", "sub/", "a hidden file"}};
    WriteSources(files);
    mTree.Write("data/.git/HEAD", "ref: refs/heads/main\n");
    mTree.Write("data/.git/objects/ab/cdef", "object");
    mTree.Write("data/sub/.svn/entries", "entries");
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/game.qvarch") + "'", &output), 0) << output;
    EXPECT_NE(output.find("\".git\" is a hidden folder, which the engine does not read; it is left out with the 2 files below it"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\"sub/.svn\" is a hidden folder, which the engine does not read; it is left out with the 1 file below it"),
              std::string::npos)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3) << "one line a hidden folder, and the summary: " << output;
    ASSERT_TRUE(BuildWithReference("ref.qvarch", files, BuildOptions()));
    EXPECT_EQ(mTree.Read("out/game.qvarch"), mTree.Read("ref.qvarch"));
}

// A file named as the engine's temporary of an unfinished write (one left by a stopped writer) is
// neither removed from the tree the tool reads nor packed: it is named and left out, and the build
// succeeds. Listing an archive whose folder holds one leaves it there too.
TEST_F(ArchiveToolTest, ALeftoverTemporaryInTheTreeIsKeptAndLeftOut) {
    mTree.Write("data/kept.txt", "kept");
    mTree.Write("data/scene.prop.mstmp", "left by a stopped writer");
    mTree.Write("data/sub/deep.save.mstmp", "another");
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/game.qvarch") + "'", &output), 0) << output;
    EXPECT_NE(output.find("\"scene.prop.mstmp\" is the temporary of an unfinished write; it is left out"), std::string::npos)
        << output;
    EXPECT_NE(output.find("\"sub/deep.save.mstmp\" is the temporary of an unfinished write; it is left out"), std::string::npos)
        << output;
    EXPECT_NE(output.find("game.qvarch: 1 files"), std::string::npos) << output;
    EXPECT_EQ(mTree.Read("data/scene.prop.mstmp"), "left by a stopped writer");
    EXPECT_EQ(mTree.Read("data/sub/deep.save.mstmp"), "another");
    mTree.Write("out/beside.prop.mstmp", "beside the archive");
    ASSERT_EQ(Run("list '" + mTree.Disk("out/game.qvarch") + "'", &output), 0) << output;
    EXPECT_EQ(mTree.Read("out/beside.prop.mstmp"), "beside the archive");
}

// Stopped by SIGINT or SIGTERM in the middle of a build (held at a known point by the tools' test
// pause, a FIFO it reads), the tool ends by that signal and leaves nothing behind: no folder
// beside the archive, which stays as it was, and nothing in TMPDIR, where it made its staging
// folder. A build that fails and an extraction that fails leave nothing in TMPDIR either.
TEST_F(ArchiveToolTest, AStoppedOrFailedRunLeavesNoTemporaries) {
    mTree.Write("data/a.txt", RandomBytes(5000, 7));
    mTree.Write("data/sub/b.txt", TextBytes(3000, 8));
    mTree.MakeFolder("tmp");
    const std::string fifo = mTree.Disk("pause");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string earlier = "the archive built earlier";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        mTree.Write("out/game.qvarch", earlier);
        platform_test::ChildOptions options;
        options.outputFile = mTree.Disk("tool_output.txt");
        options.environment = platform_test::EnvironmentWith({"TMPDIR=" + mTree.Disk("tmp"), "ENGINE_TOOL_PAUSE=build:" + fifo});
        const pid_t child = platform_test::StartChild({ToolPath(), "build", mTree.Disk("data"), mTree.Disk("out/game.qvarch"), "--mode", "2"},
                                                      options);
        ASSERT_GT(child, 0);
        int status = 0;
        const int pause = platform_test::OpenWhenRead(fifo, child, status);
        ASSERT_GE(pause, 0) << "the tool never reached its pause: " << mTree.Read("tool_output.txt");
        EXPECT_EQ(Listing("tmp").size(), 1u) << "the staging folder is made in TMPDIR";
        EXPECT_EQ(Listing("out").size(), 2u) << "the archive and the folder it is built in";
        kill(child, signal);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        close(pause);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << ": " << mTree.Read("tool_output.txt");
        EXPECT_TRUE(Listing("tmp").empty());
        EXPECT_EQ(Listing("out"), std::vector<std::string>{"game.qvarch"});
        EXPECT_EQ(mTree.Read("out/game.qvarch"), earlier);
    }
    // A build that fails, and an extraction that fails, clean up as well.
    mTree.Write("data/broken.prop", std::string("ERTM\0\0\0\0", 8) + "cut short");
    platform_test::ChildOptions options;
    options.outputFile = mTree.Disk("tool_output.txt");
    options.environment = platform_test::EnvironmentWith({"TMPDIR=" + mTree.Disk("tmp")});
    int status = platform_test::RunChild({ToolPath(), "build", mTree.Disk("data"), mTree.Disk("out/game.qvarch"), "--strip-debug"}, options);
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << mTree.Read("tool_output.txt");
    EXPECT_TRUE(Listing("tmp").empty());
    EXPECT_EQ(Listing("out"), std::vector<std::string>{"game.qvarch"});
    mTree.Write("data/broken.prop", "");
    ASSERT_EQ(platform_test::RunChild({ToolPath(), "build", mTree.Disk("data"), mTree.Disk("out/game.qvarch")}, options), 0)
        << mTree.Read("tool_output.txt");
    mTree.Write("in_the_way", "a file where the folder would be");
    status = platform_test::RunChild({ToolPath(), "extract", mTree.Disk("out/game.qvarch"), mTree.Disk("in_the_way/out")}, options);
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << mTree.Read("tool_output.txt");
    EXPECT_TRUE(Listing("tmp").empty());
}

// An output folder that cannot be made (a regular file is there, or above it, or its parent may
// not be written) fails the extraction with a message naming it and status 1, never an abort.
TEST_F(ArchiveToolTest, ExtractingIntoAFolderThatCannotBeMadeFailsWithAMessage) {
    mTree.Write("data/a.txt", "a");
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("game.qvarch") + "'", &output), 0) << output;
    // The tree is the test's own (0700): "nobody" must reach the archive and the closed folder.
    ASSERT_EQ(chmod(mTree.Disk("").c_str(), 0755), 0);
    ASSERT_EQ(chmod(mTree.Disk("game.qvarch").c_str(), 0644), 0);
    mTree.Write("a_file", "in the way");
    mTree.MakeFolder("closed");
    ASSERT_EQ(chmod(mTree.Disk("closed").c_str(), 0555), 0);
    for (const std::string &folder : {mTree.Disk("a_file"), mTree.Disk("a_file/below"), mTree.Disk("closed/out")}) {
        const int status = RunAs(geteuid() == 0 ? 65534 : -1, {"extract", mTree.Disk("game.qvarch"), folder}, output);
        EXPECT_TRUE(ExitedWith(status, 1)) << folder << ": status " << status << ": " << output;
        EXPECT_NE(output.find("cannot make the folder " + folder + ": "), std::string::npos) << output;
        EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
    }
    chmod(mTree.Disk("closed").c_str(), 0755);
}

// The engine's folder scan follows a link to a folder (a game folder sharing "../shared"), so the
// archive holds what lies below it, in the link's folder: the same bytes as the reference writer's
// archive of the tree with that folder in it.
TEST_F(ArchiveToolTest, ALinkedFolderIsPackedThroughTheLink) {
    ARCHIVE_NEED_TOOL("python3");
    mTree.Write("shared/common.lua", TextBytes(900, 11));
    mTree.Write("shared/deeper/tune.txt", TextBytes(300, 12));
    const std::vector<SourceFile> files = {{"boot.lua", "", TextBytes(400, 13)},
                                           {"common.lua", "shared/", ""},
                                           {"tune.txt", "shared/deeper/", ""}};
    WriteSources({files[0]});
    ASSERT_EQ(symlink("../shared", mTree.Disk("data/shared").c_str()), 0);
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/game.qvarch") + "'", &output), 0) << output;
    EXPECT_NE(output.find("game.qvarch: 3 files"), std::string::npos) << output;
    ASSERT_TRUE(BuildWithReference("ref.qvarch", files, BuildOptions()));
    EXPECT_EQ(mTree.Read("out/game.qvarch"), mTree.Read("ref.qvarch"));
    ASSERT_EQ(Run("extract '" + mTree.Disk("out/game.qvarch") + "' '" + mTree.Disk("extracted") + "'", &output), 0) << output;
    EXPECT_EQ(mTree.Read("extracted/common.lua"), TextBytes(900, 11));
    EXPECT_EQ(mTree.Read("extracted/tune.txt"), TextBytes(300, 12));
}

// A loop of links would have the tree without end (the engine reads a folder's files once more
// below itself) or names no file at all: such a tree is refused naming each loop, before anything
// is written, and the archive built earlier stays. What lies beside a loop is not what fails.
TEST_F(ArchiveToolTest, ALoopOfLinksIsRefusedByName) {
    const struct {
        std::vector<std::pair<std::string, std::string>> links; // the link below the tree, where it leads
        std::string said;
    } cases[] = {
        {{{"sub/up", ".."}}, "\"sub/up\" is a loop of links: it leads back to a folder that holds it"},
        {{{"self", "."}}, "\"self\" is a loop of links: it leads back to a folder that holds it"},
        {{{"sub/deeper/top", "../../sub"}}, "\"sub/deeper/top\" is a loop of links: it leads back to a folder that holds it"},
        {{{"round", "about"}, {"about", "round"}}, "\"round\" is a loop of links: it leads round in a circle, to no file"},
    };
    const std::string earlier = "the archive built earlier";
    std::vector<ToolRun> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string tree = "loop" + std::to_string(i);
        mTree.Write(tree + "/a.txt", "a");
        mTree.Write(tree + "/sub/deeper/b.txt", "b");
        for (const auto &[link, to] : cases[i].links)
            ASSERT_EQ(symlink(to.c_str(), mTree.Disk(tree + "/" + link).c_str()), 0) << link;
        mTree.Write("out" + std::to_string(i) + "/game.qvarch", earlier);
        runs.push_back({{"build", mTree.Disk(tree), mTree.Disk("out" + std::to_string(i) + "/game.qvarch")}, ""});
    }
    const auto results = RunAll(runs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &[status, output] = results[i];
        SCOPED_TRACE(runs[i].arguments[1] + ": " + output);
        EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status;
        EXPECT_NE(output.find(cases[i].said + "; an archive cannot hold it"), std::string::npos);
        EXPECT_NE(output.find("game.qvarch is not written"), std::string::npos);
        EXPECT_EQ(mTree.Read("out" + std::to_string(i) + "/game.qvarch"), earlier);
        EXPECT_EQ(Listing("out" + std::to_string(i)), std::vector<std::string>{"game.qvarch"});
    }
}

// Built into the folder it packs ("archive-tool build . game.qvarch" run twice), reached there
// directly or through a link, the archive does not pack its earlier self, nor a folder a build
// left beside it: each is named on a line and left out, and the archive is the reference writer's
// of the rest.
TEST_F(ArchiveToolTest, TheArchiveBeingBuiltAndItsBuildFolderAreLeftOut) {
    ARCHIVE_NEED_TOOL("python3");
    const std::vector<SourceFile> files = {{"a.txt", "", TextBytes(700, 21)}, {"b.txt", "sub/", TextBytes(200, 22)}};
    WriteSources(files);
    ASSERT_TRUE(BuildWithReference("ref.qvarch", files, BuildOptions()));
    mTree.Write("data/.archive-tool-Xy12Zw/game.qvarch", "left by a killed build");
    mTree.MakeFolder("out");
    ASSERT_EQ(symlink("../../out", mTree.Disk("data/sub/out").c_str()), 0);
    const std::string leftBuild = "\".archive-tool-Xy12Zw\" is a folder an archive is built in, a temporary of this tool; it is left out";
    // The first build finds no archive in the tree; the second finds the first's.
    std::string output;
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("data/game.qvarch") + "'", &output), 0) << output;
        EXPECT_NE(output.find(leftBuild), std::string::npos) << output;
        EXPECT_EQ(output.find("\"game.qvarch\" is the archive this build writes; it is left out") != std::string::npos, run == 1)
            << "run " << run << ": " << output;
        EXPECT_EQ(mTree.Read("data/game.qvarch"), mTree.Read("ref.qvarch")) << "run " << run;
    }
    // Reached through a link, the archive is the same file.
    ASSERT_EQ(std::rename(mTree.Disk("data/game.qvarch").c_str(), mTree.Disk("out/game.qvarch").c_str()), 0);
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("out/game.qvarch") + "'", &output), 0) << output;
    EXPECT_NE(output.find(leftBuild), std::string::npos) << output;
    EXPECT_NE(output.find("\"sub/out/game.qvarch\" is the archive this build writes; it is left out"), std::string::npos) << output;
    EXPECT_EQ(mTree.Read("out/game.qvarch"), mTree.Read("ref.qvarch"));
}

// A hidden folder is left out unread: one the user may not read (a root-owned ".Trash-0"), or one
// holding a loop of links, fails nothing, and is named on its line; one that can be read has its
// files counted. Root reads whatever the permission bits say, so as root the tool runs as "nobody".
TEST_F(ArchiveToolTest, AHiddenFolderIsNotReadSoOneThatCannotBeFailsNothing) {
    const int user = geteuid() == 0 ? 65534 : -1;
    ASSERT_EQ(chmod(mTree.Disk("").c_str(), 0755), 0);
    mTree.MakeFolder("out");
    ASSERT_EQ(chmod(mTree.Disk("out").c_str(), 0777), 0);
    mTree.Write("data/kept.txt", "kept");
    mTree.Write("data/.Trash-0/files/gone.txt", "thrown away");
    mTree.Write("data/.cache/one.txt", "one");
    ASSERT_EQ(symlink("..", mTree.Disk("data/.cache/up").c_str()), 0);
    ASSERT_EQ(chmod(mTree.Disk("data/.Trash-0").c_str(), 0700), 0);
    if (user >= 0)
        ASSERT_EQ(chown(mTree.Disk("data/.Trash-0").c_str(), 0, 0), 0);
    else
        ASSERT_EQ(chmod(mTree.Disk("data/.Trash-0").c_str(), 0), 0);
    std::string output;
    const int status = RunAs(user, {"build", mTree.Disk("data"), mTree.Disk("out/game.qvarch")}, output);
    chmod(mTree.Disk("data/.Trash-0").c_str(), 0755);
    EXPECT_TRUE(ExitedWith(status, 0)) << "status " << status << ": " << output;
    EXPECT_NE(output.find("\".Trash-0\" is a hidden folder, which the engine does not read; it is left out (its files are "
                          "not counted: Permission denied)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\".cache\" is a hidden folder, which the engine does not read; it is left out with the 1 file below it"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("game.qvarch: 1 files"), std::string::npos) << output;
}

// A file the builder cannot pack (here, one removed while the tool is held at its pause, after
// the checks and before the copy) fails the build with the file named and the reason said.
TEST_F(ArchiveToolTest, AFileThatCannotBePackedIsNamedWithTheReason) {
    mTree.Write("data/a.txt", "a");
    mTree.Write("data/sub/b.txt", "b");
    const std::string fifo = mTree.Disk("pause");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    platform_test::ChildOptions options;
    options.outputFile = mTree.Disk("tool_output.txt");
    options.environment = platform_test::EnvironmentWith({"ENGINE_TOOL_PAUSE=build:" + fifo});
    const pid_t child = platform_test::StartChild({ToolPath(), "build", mTree.Disk("data"), mTree.Disk("out/game.qvarch")}, options);
    ASSERT_GT(child, 0);
    int status = 0;
    const int pause = platform_test::OpenWhenRead(fifo, child, status);
    ASSERT_GE(pause, 0) << "the tool never reached its pause: " << mTree.Read("tool_output.txt");
    ASSERT_EQ(std::remove(mTree.Disk("data/sub/b.txt").c_str()), 0);
    close(pause);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string output = mTree.Read("tool_output.txt");
    EXPECT_TRUE(ExitedWith(status, 1)) << "status " << status << ": " << output;
    EXPECT_NE(output.find("archive-tool: \"sub/b.txt\" could not be packed: No such file or directory"), std::string::npos)
        << output;
    EXPECT_NE(output.find("1 of 2 files could not be packed"), std::string::npos) << output;
    EXPECT_FALSE(mTree.Exists("out/game.qvarch"));
}

// A path given to the tool names what the system names by it. The engine's file layer, which the
// tool reads trees and archives through, reads '\' as a folder separator: a path holding one is
// refused by name, whether or not its '/' twin is there (before, the twin was packed or listed in
// its place), as is a TMPDIR holding one (the tool's own folder is mounted there). An archive
// missing as spelled is not found under another case, and a ".." after a link leads where the
// system takes it.
TEST_F(ArchiveToolTest, APathGivenToTheToolNamesWhatTheSystemNamesByIt) {
    mTree.Write("data/a.txt", "the real a");
    std::string output;
    ASSERT_EQ(Run("build '" + mTree.Disk("data") + "' '" + mTree.Disk("ar/x/a.qvarch") + "'", &output), 0) << output;
    WriteExactly(mTree.Disk("my\\proj/src/a.txt"), "the other a");
    WriteExactly(mTree.Disk("ar\\x/a.qvarch"), "not the archive asked for");
    WriteExactly(mTree.Disk("ar\\y/a.qvarch"), "no twin");
    WriteExactly(mTree.Disk("alone\\src/a.txt"), "no twin");
    mTree.MakeFolder("my/proj/src");
    mTree.Write("my/proj/src/a.txt", "the twin");
    std::filesystem::create_directories(mTree.Disk("t\\mp"));
    mTree.MakeFolder("t/mp");
    const std::string refused = " holds '\\', which the engine's file layer reads as a folder separator (it would name another file); "
                                "it is not used";
    mTree.MakeFolder("ar/x/inner");
    ASSERT_EQ(symlink("ar/x/inner", mTree.Disk("link").c_str()), 0);
    const std::vector<ToolRun> runs = {
        {{"build", mTree.Disk("my\\proj/src"), mTree.Disk("out/twin.qvarch")}, ""},
        {{"build", mTree.Disk("alone\\src"), mTree.Disk("out/alone.qvarch")}, ""},
        {{"build", mTree.Disk("data"), mTree.Disk("o\\ut/game.qvarch")}, ""},
        {{"build", mTree.Disk("data"), mTree.Disk("ar/x/tmp.qvarch")}, "TMPDIR=" + mTree.Disk("t\\mp")},
        {{"list", mTree.Disk("ar\\x/a.qvarch")}, ""},
        {{"list", mTree.Disk("ar\\y/a.qvarch")}, ""},
        {{"extract", mTree.Disk("ar\\x/a.qvarch"), mTree.Disk("out/extracted")}, ""},
        {{"list", mTree.Disk("AR/X/A.qvarch")}, ""},
        // A ".." after a link to a folder leads to the folder above the link's target, as the
        // system takes it: there the archive is found, and the tree packed.
        {{"extract", mTree.Disk("link/../a.qvarch"), mTree.Disk("back")}, ""},
        {{"build", mTree.Disk("link/../../../data"), mTree.Disk("link/via.qvarch")}, ""},
    };
    const std::string said[] = {mTree.Disk("my\\proj/src") + refused,
                                mTree.Disk("alone\\src") + refused,
                                mTree.Disk("o\\ut/game.qvarch") + refused,
                                "archive-tool: TMPDIR: " + mTree.Disk("t\\mp/archive-tool-"),
                                mTree.Disk("ar\\x/a.qvarch") + refused,
                                mTree.Disk("ar\\y/a.qvarch") + refused,
                                mTree.Disk("ar\\x/a.qvarch") + refused,
                                "cannot read " + mTree.Disk("AR/X/A.qvarch") + ": No such file or directory",
                                "",
                                "via.qvarch: 1 files"};
    const auto results = RunAll(runs);
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto &[status, output] = results[i];
        SCOPED_TRACE(runs[i].arguments[0] + " " + runs[i].arguments[1] + " " + runs[i].environment + ": " + output);
        EXPECT_TRUE(ExitedWith(status, i < 8 ? 1 : 0)) << "status " << status;
        EXPECT_NE(output.find(said[i]), std::string::npos);
    }
    EXPECT_NE(results[3].second.find(refused), std::string::npos) << results[3].second;
    EXPECT_FALSE(std::filesystem::exists(mTree.Disk("out"))) << "nothing is written";
    EXPECT_FALSE(std::filesystem::exists(mTree.Disk("o\\ut")) || std::filesystem::exists(mTree.Disk("o"))) << "nothing is written";
    EXPECT_EQ(Listing("ar/x"), (std::vector<std::string>{"a.qvarch", "inner"})) << "nothing is written";
    EXPECT_TRUE(Listing("t\\mp").empty() && Listing("t/mp").empty()) << "no folder is left in TMPDIR or its twin";
    EXPECT_EQ(mTree.Read("back/a.txt"), "the real a");
    EXPECT_EQ(mTree.Read("ar/x/inner/via.qvarch"), mTree.Read("ar/x/a.qvarch")) << "the same tree, packed the same way";
}

} // namespace
