// The demo's second script thread and its registry count: the engine runs in this process on the
// demo's packed data at 125 ms frames. The boot script seeds the random numbers with 7 and starts
// a thread in which the parrot says one of three lines chosen with RandomInt(1, 3) every two
// seconds; the lines are checked against a copy of the runtime's generator written here. The boot
// script also counts the engine's starts in the player's registry: 1 after the first start, 2
// after the engine is shut down and started again on the same registry. The first start writes a
// manifest of what opening the courtyard loaded, which names the cast scene the courtyard refers
// to; the second start preloads it, with no complaint about the file. A start that finds no
// manifest says so and writes it again, for the start after it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

// The runtime's generator (s = s * 214013 + 2531011, bits 16 to 30) and RandomInt's rule.
std::vector<std::string> ExpectedParrotLines(int count) {
    const char *lines[3] = {"Pieces of eight!", "Who's a clever bird?", "Mind the crate!"};
    uint32_t s = 7;
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        s = s * 214013u + 2531011u;
        const int draw = static_cast<int>((s >> 16) & 0x7FFF);
        const float r = static_cast<float>(draw / 32767.0);
        const int v = static_cast<int>(1.0f + (3.0f + 1.0f - 1.0f) * r);
        out.push_back(std::string("parrot says: ") + lines[(v < 3 ? v : 3) - 1]);
    }
    return out;
}

std::vector<std::string> Lines(filesystem_test::ConsoleRecorder &console, const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &line : console.Get())
        if (line.text.rfind(prefix, 0) == 0)
            out.push_back(line.text);
    return out;
}

using DemoParrotAndRegistry = demo_test::DemoPlayFixture;

TEST_F(DemoParrotAndRegistry, TheParrotsChoicesFollowTheSeedAndTheStartsAreCounted) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    for (int frame = 0; frame < 600 && Lines(*mConsole, "parrot says: ").size() < 3; ++frame)
        GameEngine::Loop();
    std::vector<std::string> said = Lines(*mConsole, "parrot says: ");
    ASSERT_GE(said.size(), 3u);
    said.resize(3);
    EXPECT_EQ(said, ExpectedParrotLines(3));
    EXPECT_EQ(Lines(*mConsole, "times played: "), std::vector<std::string>{"times played: 1"});
    EXPECT_STREQ(GameEngine::GetGameName(), "QuorvelDemo");
    EXPECT_EQ(Lines(*mConsole, "manifest written: "), std::vector<std::string>{"manifest written: demo_preload.manifest"});
    {
        FileSysBase *fs = FileSysBase::GetInstance();
        ASSERT_NE(fs, nullptr);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(fs->GetRootDirectoryName(FileStore::eRootGameData) + "demo_preload.manifest",
                                MetaStream::eMetaStream_Read));
        Set<String> names;
        ASSERT_EQ(PerformMetaSerialize(&names, &stream), eMetaOpSucceed);
        EXPECT_TRUE(names.Contains(String("cast.scene")));
        EXPECT_TRUE(names.Contains(String("courtyard.scene")));
    }

    // A second start of the engine on the same player's registry.
    GameEngine::Shutdown();
    mConsole.reset();
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    mConsole.emplace();
    ScriptManager::SetStartScript("_boot.lua", false);
    for (int frame = 0; frame < 20 && Lines(*mConsole, "times played: ").empty(); ++frame)
        GameEngine::Loop();
    EXPECT_EQ(Lines(*mConsole, "times played: "), std::vector<std::string>{"times played: 2"});
    EXPECT_EQ(Lines(*mConsole, "manifest preloaded: "), std::vector<std::string>{"manifest preloaded: demo_preload.manifest"});
    EXPECT_TRUE(Lines(*mConsole, "manifest written: ").empty()) << "written at the first start only";
    for (const auto &line : mConsole->Get())
        EXPECT_EQ(line.text.find("is not a whole manifest"), std::string::npos) << line.text;

    // A third start without the manifest (the player removed it, or an earlier start could not
    // write it): it is not preloaded, and opening the courtyard writes it again.
    GameEngine::Shutdown();
    mConsole.reset();
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    FileSysBase *fs = FileSysBase::GetInstance();
    ASSERT_NE(fs, nullptr);
    const String manifest = fs->GetRootDirectoryName(FileStore::eRootGameData) + "demo_preload.manifest";
    ASSERT_TRUE(std::remove(manifest.c_str()) == 0) << manifest.c_str();
    mConsole.emplace();
    ScriptManager::SetStartScript("_boot.lua", false);
    for (int frame = 0; frame < 200 && Lines(*mConsole, "manifest written: ").empty(); ++frame)
        GameEngine::Loop();
    EXPECT_EQ(Lines(*mConsole, "times played: "), std::vector<std::string>{"times played: 3"});
    EXPECT_TRUE(Lines(*mConsole, "manifest preloaded: ").empty());
    EXPECT_EQ(Lines(*mConsole, "manifest could not be preloaded: "),
              std::vector<std::string>{"manifest could not be preloaded: demo_preload.manifest"});
    EXPECT_EQ(Lines(*mConsole, "manifest written: "), std::vector<std::string>{"manifest written: demo_preload.manifest"});
    MetaStream stream;
    ASSERT_TRUE(stream.Open(manifest, MetaStream::eMetaStream_Read));
    Set<String> names;
    ASSERT_EQ(PerformMetaSerialize(&names, &stream), eMetaOpSucceed);
    EXPECT_TRUE(names.Contains(String("courtyard.scene")));
}

} // namespace
