// The archive tool: building a folder gives the reference writer's bytes, listing shows the
// directory, extracting gives back every file; bad input fails with a message.
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"

namespace {

using namespace archive_test;

std::string ToolPath() { return std::string(ENGINE_BINARY_DIR) + "/tools/archive-tool"; }

class ArchiveToolTest : public ArchiveTest {
protected:
    int Run(const std::string &arguments, std::string *output = nullptr) {
        const std::string log = mTree.Disk("tool_output.txt");
        const int status = std::system((ToolPath() + " " + arguments + " >'" + log + "' 2>&1").c_str());
        if (output != nullptr)
            *output = mTree.Read("tool_output.txt");
        return status;
    }
};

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

} // namespace
