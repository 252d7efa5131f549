// The command-line tools given a folder where their input file belongs, or a folder they may not
// read: each says that it cannot read that path and exits with status 1, where a tool that reads
// its input through a standard stream, or walks a folder with std::filesystem, would abort (the
// stream's read of a folder throws, and so does the walk).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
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

} // namespace
