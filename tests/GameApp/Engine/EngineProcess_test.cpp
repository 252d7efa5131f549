// The engine executable run on the demo game, headless, as a separate process: the boot
// script's output, the scene it opens, the save game it makes and restores (read back here
// through the object cache), frames, a second copy refused, SIGTERM, and the shutdown in order
// with the exit status of a game run; a leak at the end of a run shown by the status of the
// sanitized build; a start without game data, and one without the game's archive followed by a
// start with it back, and one with the archive of the game's preference sets cut in half between
// two with it whole; a failed video start, its reason said before its
// box; the sound started with a sound device and without one; SIGTERM during the start; a
// lock file left by a killed copy; the preload manifest with the extras in the player's folder; a
// start without XDG_RUNTIME_DIR or with it empty; a FIFO where stored data belongs; and, under
// an X server of its own, the pointer moved and clicked onto the courtyard's visitor through XTest, which the demo's input mapper names, and onto
// the ground, which walks the hero there round the crate, the gate's password typed, and the
// drawn cursor following absolute moves of the pointer to where the click lands; quits during
// the greeting, by SIGTERM and by closing the window, that leave the next start in the language
// of before; a close of the window during the splash, which runs no script; a boot script's own
// quit, after which the frame that asked runs to its end; and the demo's
// launcher page on an X server: "Get extras" fetching the extras from
// the test's server
// into the player's folder, "Play" starting the game, SIGTERM closing it and stopping the start.
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "GameApp/SaveGame.h"
#include "Movement/Path.h"
#include "Movement/WalkBoxes.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/System/SingleInstance.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"
#include "tests/GameApp/Engine/EngineGoldens.h"
#include "tests/Demo/DemoChoicePixel.h"
#include "tests/Demo/DemoVoices.h"
// Before Xlib's headers, whose macros break Qt's.
#include "tests/Launcher/LauncherTestSupport.h"
#include "tests/Platform/TestLocales.h"
#include "tests/Platform/Window/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <SDL2/SDL.h>

namespace {

const std::string kEngine = std::string(ENGINE_BINARY_DIR) + "/krv";
const std::string kDemoGame = std::string(ENGINE_BINARY_DIR) + "/demo-game";

// The demo on a test's X server: the engine, a connection to the server and the game window.
struct DemoOnServer {
    pid_t engine = 0;
    Display *x = nullptr;
    Window window = 0;
};

class EngineProcess : public ::testing::Test {
protected:
    void SetUp() override {
        mHome = mTree.Disk("home");
        mTree.MakeFolder("home/.config");
        mTree.MakeFolder("home/run");
        chmod(mTree.Disk("home/run").c_str(), 0700);
        mTree.MakeFolder("empty");
    }

    void TearDown() override {
        for (pid_t pid : mRunning) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the engine in `folder` with its output in `output`. Entries of `changes` replace
    // the variables of the same name ("NAME=" with nothing after it removes one).
    // `command` is the program and its arguments (the engine alone when empty).
    pid_t Spawn(const std::string &folder, const std::string &output, const std::vector<std::string> &changes = {},
                std::vector<std::string> command = {}) {
        platform_test::ChildOptions options;
        options.outputFile = output;
        return SpawnWith(folder, options, changes, std::move(command));
    }

    // Spawn with the output as `options` say (a descriptor instead of a file, say).
    pid_t SpawnWith(const std::string &folder, platform_test::ChildOptions options,
                    const std::vector<std::string> &changes = {}, std::vector<std::string> command = {}) {
        if (command.empty())
            command.push_back(kEngine);
        std::vector<std::string> environment = {
            "HOME=" + mHome,
            "XDG_CONFIG_HOME=" + mHome + "/.config",
            "XDG_DATA_HOME=" + mHome + "/.local/share",
            "XDG_RUNTIME_DIR=" + mHome + "/run",
            "SDL_VIDEODRIVER=offscreen",
            "SDL_AUDIODRIVER=dummy",
            "KRV_TRACE=1",
            // The launcher's page waits for a click: these cases start the game straight.
            "KRV_NO_LAUNCHER=1",
            "PATH=/usr/bin:/bin",
        };
        if (const char *asan = std::getenv("ASAN_OPTIONS"))
            environment.push_back(std::string("ASAN_OPTIONS=") + asan);
        if (const char *ubsan = std::getenv("UBSAN_OPTIONS"))
            environment.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        if (const char *lsan = std::getenv("LSAN_OPTIONS"))
            environment.push_back(std::string("LSAN_OPTIONS=") + lsan);
        for (const std::string &change : changes) {
            std::string name = change.substr(0, change.find('=') + 1);
            for (size_t i = 0; i < environment.size(); ++i)
                if (environment[i].rfind(name, 0) == 0)
                    environment.erase(environment.begin() + static_cast<std::ptrdiff_t>(i--));
            if (change.size() > name.size())
                environment.push_back(change);
        }
        // The engine ends with the test program, also when that is killed.
        options.environment = environment;
        options.folder = folder;
        const pid_t pid = platform_test::StartChild(command, options);
        // Thrown, so that the test ends here: no caller may signal a process id of -1.
        if (pid < 0)
            throw std::runtime_error("could not start " + command[0] + " in " + folder + ": " + std::strerror(errno));
        mRunning.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process did not end in time (it is then killed).
    int Wait(pid_t pid, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                Forget(pid);
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Forget(pid_t pid) {
        for (size_t i = 0; i < mRunning.size(); ++i)
            if (mRunning[i] == pid)
                mRunning.erase(mRunning.begin() + static_cast<std::ptrdiff_t>(i));
    }

    static std::string ReadAll(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the file holds `text` (false after the time-out, or as soon as the process
    // `pid` ended without writing it; the process is left to Wait).
    static bool WaitForText(const std::string &path, const std::string &text, int seconds, pid_t pid = 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ReadAll(path).find(text) != std::string::npos)
                return true;
            siginfo_t ended = {};
            if (pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                ended.si_pid == pid)
                return ReadAll(path).find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The "step: " lines after `marker`, in order.
    static std::vector<std::string> StepsAfter(const std::string &output, const std::string &marker) {
        std::vector<std::string> steps;
        size_t at = output.find(marker);
        if (at == std::string::npos)
            return steps;
        std::istringstream lines(output.substr(at));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("step: ", 0) == 0)
                steps.push_back(line.substr(6));
        return steps;
    }

    // The demo's save game, named by its "Created" line in the output, read back through an
    // object cache over its folder: the main camera where its navigation camera put it, the lamp
    // attached to the visitor, the runtime sets of the characters and cameras; no temporary left.
    // The inventory, a runtime set: 3 coins at the first start, 5 after the greeting (its key
    // callback prints the change), saved with the game and in the numbered save "Courtyard -
    // 01.save" beside it; the restored game starts with the 5 coins.
    static void ExpectDemoInventory(const std::string &output, const std::string &restored) {
        const size_t again = output.find(restored);
        ASSERT_NE(again, std::string::npos) << output;
        const std::string before = output.substr(0, again), after = output.substr(again);
        EXPECT_NE(before.find("inventory: 3 coins\n"), std::string::npos) << output;
        EXPECT_NE(before.find("inventory: coins now 5\n"), std::string::npos) << output;
        EXPECT_NE(before.find("numbered save: Courtyard - 01.save\n"), std::string::npos) << output;
        EXPECT_NE(after.find("inventory: 5 coins\n"), std::string::npos) << output;
        const std::string created = "Created \"";
        const size_t at = output.find(created), end = output.find("demo.save\"", at);
        ASSERT_NE(end, std::string::npos) << output;
        const std::string folderPath = output.substr(at + created.size(), end - at - created.size());
        EXPECT_TRUE(std::filesystem::exists(folderPath + "Courtyard - 01.save")) << folderPath;
        EXPECT_FALSE(std::filesystem::exists(folderPath + "Courtyard - 02.save")) << "one numbered save";
    }

    static void ExpectDemoSave(const std::string &output) {
        const std::string created = "Created \"";
        const size_t at = output.find(created), end = output.find("demo.save\"", at);
        ASSERT_NE(at, std::string::npos) << output;
        ASSERT_NE(end, std::string::npos) << output;
        const std::string folderPath = output.substr(at + created.size(), end - at - created.size());
        for (const auto &entry : std::filesystem::directory_iterator(folderPath))
            EXPECT_EQ(entry.path().string().find(".mstmp"), std::string::npos) << entry.path();

        InitializeAllMetaClassDescriptions();
        auto *fileSystem = new FileSysBase();
        auto *cache = new ObjCacheMgr();
        auto *folder = new DirectoryWin32();
        folder->Initialize(String(folderPath.c_str()), false, 0);
        fileSystem->AddDirectory(folder, true);
        {
            filesystem_test::ConsoleRecorder log; // what the load says, should it fail
            Handle<SaveGame> handle(cache->RetrieveObject("demo.save", GetMetaClassDescription<SaveGame>()));
            SaveGame *save = handle.GetObject();
            std::string said;
            for (const auto &line : log.Get())
                said += line.text + "\n";
            ASSERT_NE(save, nullptr) << "the save loads through the object cache; it said:\n" << said;
            EXPECT_EQ(std::string(save->mLuaDoFile.c_str()), "_boot.lua");
            const SaveGame::AgentInfo *main = nullptr, *lamp = nullptr;
            for (const SaveGame::AgentInfo &info : save->mAgentInfo) {
                if (info.mAgentName == String("cam_main"))
                    main = &info;
                if (info.mAgentName == String("lamp"))
                    lamp = &info;
            }
            ASSERT_NE(main, nullptr);
            // Its conversation mode stands it on the line from its aim (the visitor at the origin,
            // raised by the target offset (0, 0.45, 0)) toward "cam_nav" at (-2, 4, 10), at the
            // conversation distance 6.6 from the aim (demo/scenes/courtyard.scene.txt).
            const double aim[3] = {0.0, 0.45, 0.0}, reference[3] = {-2.0, 4.0, 10.0}, distance = 6.6;
            const double toward[3] = {reference[0] - aim[0], reference[1] - aim[1], reference[2] - aim[2]};
            const double length = std::sqrt(toward[0] * toward[0] + toward[1] * toward[1] + toward[2] * toward[2]);
            EXPECT_NEAR(main->mPosition.x, aim[0] + toward[0] * distance / length, 1e-4);
            EXPECT_NEAR(main->mPosition.y, aim[1] + toward[1] * distance / length, 1e-4);
            EXPECT_NEAR(main->mPosition.z, aim[2] + toward[2] * distance / length, 1e-4);
            ASSERT_NE(lamp, nullptr);
            EXPECT_TRUE(lamp->mbAttached);
            EXPECT_EQ(std::string(lamp->mAttachedToAgent.c_str()), "visitor");
            // The characters' runtime sets carry their set-up counts (the object cache names its
            // records in lower case), the ghost's the constant alpha the courtyard gave it.
            std::string names;
            for (const String &name : save->mRuntimePropNames)
                names += std::string(name.c_str()) + "; ";
            for (const char *set : {"\"visitor:courtyard.scene\" runtime properties",
                                    "\"keeper:courtyard.scene\" runtime properties",
                                    "\"ghost:courtyard.scene\" runtime properties"})
                EXPECT_TRUE(save->mRuntimePropNames.Contains(String(set))) << set << " in " << names;
        }
        cache->FlushAll();
        delete cache;
        HandleObjectInfo::FreeUnusedRecords();
        fileSystem->RemoveDirectoryA(folder);
        delete folder;
        delete fileSystem;
    }

    // The hero's walk after a click on the ground, from the printed lines: the hero starts where
    // the save game put it (the restore placed it there), and the test searches its own path from
    // there to the printed destination over the demo's walk boxes (the packed "courtyard.wbox" of
    // the build's staging folder), both read through an object cache. The path bends round the
    // crate; every printed place lies within 1e-3 of it, none behind the one before, and the last
    // (where the hero arrived) within 0.01 of the destination.
    static void ExpectWalkAroundTheCrate(const std::string &output) {
        Vector3 to;
        const size_t walks = output.find("hero walks to (");
        ASSERT_NE(walks, std::string::npos) << output;
        ASSERT_EQ(std::sscanf(output.c_str() + walks, "hero walks to (%f, %f, %f)", &to.x, &to.y, &to.z), 3);
        std::vector<Vector3> places;
        Vector3 arrived;
        bool hasArrived = false;
        std::istringstream lines(output.substr(walks));
        for (std::string line; std::getline(lines, line);) {
            Vector3 p;
            if (std::sscanf(line.c_str(), "hero at %f %f %f", &p.x, &p.y, &p.z) == 3)
                places.push_back(p);
            if (std::sscanf(line.c_str(), "hero arrived at (%f, %f, %f)", &p.x, &p.y, &p.z) == 3 && !hasArrived) {
                arrived = p;
                hasArrived = true;
            }
        }
        ASSERT_TRUE(hasArrived) << output;
        ASSERT_GT(places.size(), 10u) << output;
        // The place it arrived at is the last: the frames run on the wall clock, so the last
        // place printed while walking may lie up to a frame's travel short of the end.
        places.push_back(arrived);

        const std::string created = "Created \"";
        const size_t at = output.find(created), end = output.find("demo.save\"", at);
        ASSERT_NE(at, std::string::npos) << output;
        ASSERT_NE(end, std::string::npos) << output;
        const std::string folderPath = output.substr(at + created.size(), end - at - created.size());
        InitializeAllMetaClassDescriptions();
        auto *fileSystem = new FileSysBase();
        auto *cache = new ObjCacheMgr();
        auto *folder = new DirectoryWin32();
        auto *stage = new DirectoryWin32();
        folder->Initialize(String(folderPath.c_str()), false, 0);
        stage->Initialize(String((std::string(ENGINE_BINARY_DIR) + "/demo-stage").c_str()), false, 0);
        fileSystem->AddDirectory(folder, true);
        fileSystem->AddDirectory(stage, true);
        {
            Handle<SaveGame> save(cache->RetrieveObject("demo.save", GetMetaClassDescription<SaveGame>()));
            Handle<WalkBoxes> floor(cache->RetrieveObject("courtyard.wbox", GetMetaClassDescription<WalkBoxes>()));
            ASSERT_NE(save.GetObject(), nullptr);
            ASSERT_NE(floor.GetObject(), nullptr);
            const SaveGame::AgentInfo *hero = nullptr;
            for (const SaveGame::AgentInfo &info : save.GetObject()->mAgentInfo)
                if (info.mAgentName == String("hero"))
                    hero = &info;
            ASSERT_NE(hero, nullptr);
            const Vector3 start = hero->mPosition;
            Path path;
            ASSERT_TRUE(floor.GetObject()->FindPath(start, to, 0.0f, path, true));
            ASSERT_TRUE(path.ReachesDestination());
            const float length = path.GetLength();
            auto gap = [](const Vector3 &a, const Vector3 &b) {
                return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
            };
            EXPECT_GT(length, gap(start, to) + 0.05f) << "the way bends round the crate";
            // The path sampled every 0.0002 of its length; each place's nearest sample.
            std::vector<Vector3> samples;
            for (float d = 0.0f; d < length; d += 0.0002f) {
                Vector3 p;
                path.GetPosAtDistance(p, d);
                samples.push_back(p);
            }
            samples.push_back(to);
            float along = 0.0f;
            for (size_t i = 0; i < places.size(); ++i) {
                size_t best = 0;
                for (size_t k = 1; k < samples.size(); ++k)
                    if (gap(samples[k], places[i]) < gap(samples[best], places[i]))
                        best = k;
                EXPECT_LT(gap(samples[best], places[i]), 1e-3f) << "place " << i << " off the path";
                const float d = float(best) * 0.0002f;
                EXPECT_GE(d, along - 1e-3f) << "place " << i << " moved back along the path";
                along = std::max(along, d);
            }
            EXPECT_LT(gap(arrived, to), 0.01f) << "the last place, where the hero arrived";
        }
        cache->FlushAll();
        delete cache;
        HandleObjectInfo::FreeUnusedRecords();
        fileSystem->RemoveDirectoryA(stage);
        fileSystem->RemoveDirectoryA(folder);
        delete stage;
        delete folder;
        delete fileSystem;
    }

    // Starts the demo on the server through SDL's X11 driver (Qt, the launcher's, not under test
    // here, stays on its off-screen platform: its X keyboard library reads past the end of a
    // string, which the sanitizer's strict string checks stop) and waits until its save and
    // restore have opened the courtyard a second time; the game window then has the keyboard, as
    // a player's click on it would give it (there is no window manager). Call it in
    // ASSERT_NO_FATAL_FAILURE.
    void StartDemoOnServer(const xserver_test::XServer &server, const std::string &output, DemoOnServer &demo);

    // Starts the demo on an X server of the test's own and, while its splash shows, quits it by
    // `quit` (given the connection and the game window; false when it could not be sent): see
    // the tests that call it. `name` names the output files. Call it in ASSERT_NO_FATAL_FAILURE.
    void QuitDuringTheSplash(const std::string &name, const std::function<bool(Display *, Window)> &quit);

    // The start marker's value in the registry file ("true" while a start is under way, "false"
    // once it ended), or empty when no registry file holds it.
    std::string StartMarker() {
        const std::string name = "initializationInProgress";
        std::string file;
        if (std::filesystem::is_directory(mHome + "/.config"))
            for (const auto &entry : std::filesystem::recursive_directory_iterator(mHome + "/.config")) {
                const std::string text = entry.is_regular_file() ? ReadAll(entry.path().string()) : std::string();
                if (text.find(name) != std::string::npos)
                    file = text;
            }
        const size_t at = file.find(name);
        if (at == std::string::npos)
            return std::string();
        const size_t begin = file.find('=', at);
        const size_t end = file.find('\n', at);
        return begin == std::string::npos || begin > end ? std::string() : file.substr(begin + 1, end - begin - 1);
    }

    // The player's file as the engine last wrote it, read into `set` (its own keys; its parents,
    // the game's sets, are not in the player's folder and stay unread).
    void ReadPlayersFile(PropertySet &set) {
        const std::string folderPath = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/";
        InitializeAllMetaClassDescriptions();
        auto *fileSystem = new FileSysBase();
        auto *cache = new ObjCacheMgr();
        auto *folder = new DirectoryWin32();
        folder->Initialize(String(folderPath.c_str()), false, 0);
        fileSystem->AddDirectory(folder, true);
        {
            filesystem_test::ConsoleRecorder log;
            MetaStream stream;
            const bool read = stream.Open(String("prefs.prop"), MetaStream::eMetaStream_Read) &&
                              PerformMetaSerialize(&set, &stream) == eMetaOpSucceed && !stream.HasFailed();
            stream.Close();
            std::string said;
            for (const auto &line : log.Get())
                said += line.text + "\n";
            EXPECT_TRUE(read) << folderPath << "prefs.prop; the read said:\n" << said;
        }
        cache->FlushAll();
        delete cache;
        HandleObjectInfo::FreeUnusedRecords();
        fileSystem->RemoveDirectoryA(folder);
        delete folder;
        delete fileSystem;
    }

    filesystem_test::TempTree mTree;
    std::string mHome;
    std::vector<pid_t> mRunning;
};


TEST_F(EngineProcess, TheDemoRunsUntilSigtermAndShutsDownInOrder) {
    std::string output = mTree.Disk("engine.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120)) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_NE(text.find("== Quorvel engine demo =="), std::string::npos);
    EXPECT_NE(text.find("The story took 3 steps."), std::string::npos);
    // The boot script asked for the courtyard; the next frame opens it and its entry function
    // lists its agents, those of the scene it references included, in name order. Its two cameras
    // were pushed as they were set up, each reported to the boot script's camera function.
    EXPECT_TRUE(WaitForText(output,
                            "courtyard agents: banner, cam_main, cam_nav, cam_side, courtyard.scene, crate, gate, "
                            "ghost, ground, hero, keeper, key_lamp, lamp, parrot, screen, shadow_lamp, side_view, "
                            "sign, subtitle, sun, title, visitor\n",
                            120))
        << ReadAll(output);
    // A few frames later the courtyard's thread saves the game and asks for it back; the restored
    // game runs the boot script again, which sees "loaded", opens the courtyard again and saves
    // no more. The characters' set-up counts, kept by the save, go from 1 to 2.
    const std::string restored = "The boot script runs again: the game was restored from its save (loaded is true).\n";
    ASSERT_TRUE(WaitForText(output, restored, 120)) << ReadAll(output);
    EXPECT_TRUE(WaitForText(output, "its count now 2\n", 120)) << ReadAll(output);
    // The restored game's courtyard reports its cameras as it opens again, after the counts:
    // wait for them (a slow frame prints them a little later).
    for (int tries = 0; tries < 6000; ++tries) {
        const std::string all = ReadAll(output);
        const size_t again = all.find(restored);
        if (again != std::string::npos && all.find("camera: cam_main\n", again) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        const std::string opened = ReadAll(output);
        const size_t saved = opened.find("SaveGame wrote demo.save\n"), again = opened.find(restored);
        ASSERT_NE(saved, std::string::npos) << opened;
        EXPECT_LT(saved, again);
        EXPECT_EQ(opened.find("SaveGame wrote", saved + 1), std::string::npos) << "one save only";
        const std::string before = opened.substr(0, saved), after = opened.substr(again);
        EXPECT_NE(before.find("its count now 1\n"), std::string::npos) << opened;
        EXPECT_EQ(before.find("its count now 2\n"), std::string::npos) << opened;
        EXPECT_EQ(after.find("its count now 1\n"), std::string::npos) << opened;
        // Each opening of the courtyard pushes its two cameras, each reported once.
        for (const std::string &part : {before, after}) {
            const size_t side = part.find("camera: cam_side\n"), main = part.find("camera: cam_main\n");
            EXPECT_NE(side, std::string::npos) << opened;
            EXPECT_NE(main, std::string::npos) << opened;
            EXPECT_LT(side, main) << "the side camera is pushed first";
            EXPECT_EQ(part.find("camera: ", main + 1), std::string::npos) << "one report per change";
        }
    }
    ExpectDemoSave(ReadAll(output));
    ExpectDemoInventory(ReadAll(output), restored);
    // The demo's install values (beside the executable) name the player's folder.
    EXPECT_NE(text.find("/Quorvel Games/Quorvel Engine Demo/prefs.prop\""), std::string::npos) << text;
    // Frames go on after the boot script.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // A second copy started meanwhile ends at once with 0 and leaves the first running.
    std::string secondOutput = mTree.Disk("second.txt");
    pid_t second = Spawn(kDemoGame, secondOutput);
    EXPECT_EQ(Wait(second, 60), 0) << ReadAll(secondOutput);
    EXPECT_EQ(ReadAll(secondOutput).find("step: "), std::string::npos) << "the second copy starts nothing";
    EXPECT_EQ(Wait(engine, 0), -1) << "the first copy still runs";

    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    text = ReadAll(output);
    EXPECT_NE(text.find("Quit requested by a signal"), std::string::npos);
    // The turn's steps before the first frame, and those between the frames and shutdown.
    std::vector<std::string> printed = StepsAfter(text, "");
    std::vector<std::string> start = engine_golden::kBeforeStartGolden;
    start.insert(start.end(), engine_golden::kInitializeGolden.begin(), engine_golden::kInitializeGolden.end());
    start.insert(start.end(), engine_golden::kGameRunStartGolden.begin(), engine_golden::kGameRunStartGolden.end());
    auto firstFrame = std::find(printed.begin(), printed.end(), "PerfCounter(GameEngine::Loop)");
    EXPECT_EQ(std::vector<std::string>(printed.begin(), firstFrame), start) << text;
    std::string beforeShutdown = text.substr(0, text.find("Frames run: "));
    std::vector<std::string> run = StepsAfter(beforeShutdown, "");
    const std::vector<std::string> &end = engine_golden::kGameRunEndGolden;
    ASSERT_GE(run.size(), end.size()) << text;
    EXPECT_EQ(std::vector<std::string>(run.end() - static_cast<std::ptrdiff_t>(end.size()), run.end()), end) << text;
    EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
    size_t frames = text.find("Frames run: ");
    ASSERT_NE(frames, std::string::npos);
    EXPECT_GT(std::stol(text.substr(frames + 12)), 2) << "frames ran";
    // A normal run, from the start through the save, the restore and the shutdown, prints no line
    // that reads like a problem: the demo ships its render options ("rendering_system.prop") and
    // names no language whose database it lacks.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        for (const char *word : {"Warning", "WARNING", "Unable", "unable", "Failed", "failed", "Error", "error",
                                 "cannot", "Cannot", "missing"})
            EXPECT_EQ(line.find(word), std::string::npos) << line;
    }
}

// The sanitized executables end with 23 when their leak check at exit finds a leak, so that the
// status tells a leak from the engine's own 1: a block lost on purpose at the end of a game run
// (the sanitized build's test switch) turns the run's 1 into 23; the same run without it ends
// with 1 (as every run of the other tests here does).
// The demo under a player's locale: numbers with a decimal comma and a Turkish letter case (the
// language stays English, which neither decides). Every shader the demo's effects need compiles
// (each constant written "0,5" would give vec4 two arguments too many) through the opening, the
// save and the restore.
TEST_F(EngineProcess, UnderAPlayersLocaleEveryShaderOfTheDemoCompiles) {
    std::string problem;
    const std::string locales = locale_test::EnsureLocales({"de_DE.UTF-8", "tr_TR.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    const std::string output = mTree.Disk("engine.txt");
    const pid_t engine = Spawn(kDemoGame, output,
                               {"LANG=C.UTF-8", "LC_NUMERIC=de_DE.UTF-8", "LC_CTYPE=tr_TR.UTF-8", "LOCPATH=" + locales});
    ASSERT_TRUE(WaitForText(output, "The boot script runs again: the game was restored from its save", 180, engine))
        << ReadAll(output);
    ASSERT_TRUE(WaitForText(output, "its count now 2\n", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1);
    const std::string text = ReadAll(output);
    EXPECT_NE(text.find("courtyard agents: banner,"), std::string::npos) << text;
    for (const char *failure : {"Shader compile failed", "shader does not compile", "shaders do not link"})
        EXPECT_EQ(text.find(failure), std::string::npos) << failure << " in:\n" << text;
}

TEST_F(EngineProcess, ALeakAtTheEndOfAGameRunShowsInTheStatus) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the build has no leak check";
#else
    const char *asan = std::getenv("ASAN_OPTIONS");
    if (asan != nullptr && std::string(asan).find("detect_leaks=0") != std::string::npos)
        GTEST_SKIP() << "the leak check is switched off";
    for (bool plant : {true, false}) {
        std::string output = mTree.Disk(plant ? "planted.txt" : "clean.txt");
        pid_t engine = Spawn(kDemoGame, output, {plant ? "KRV_PLANT_LEAK=1" : "KRV_PLANT_LEAK="});
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        const int status = Wait(engine, 120);
        const std::string text = ReadAll(output);
        EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
        if (plant) {
            EXPECT_EQ(status, 23) << text;
            EXPECT_NE(text.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << text;
            EXPECT_NE(text.find("SUMMARY: AddressSanitizer: 48 byte(s) leaked in 1 allocation(s)."), std::string::npos)
                << "one block, the planted one: " << text;
        } else {
            EXPECT_EQ(status, 1) << text;
            EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
        }
    }
#endif
}

TEST_F(EngineProcess, AStartWithoutGameDataEndsWithItsBoxAndStatus) {
    std::string output = mTree.Disk("nodata.txt");
    pid_t engine = Spawn(mTree.Disk("empty"), output);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_NE(text.find("Could not load game data!"), std::string::npos) << text;
    EXPECT_NE(text.find("Unfortunately, this error cannot be recovered."), std::string::npos) << text;
    // The console says why before the box: the game data folder it looked for is not there.
    const size_t said = text.find("No game data: \"" + mTree.Disk("empty/Pack/") + "\" is not a folder.\n");
    EXPECT_LT(said, text.find("Could not load game data!")) << text;
}

TEST_F(EngineProcess, TheSoundStartsOnASoundDeviceAndWithoutOne) {
    // OpenAL Soft's "null" backend stands in for a sound card (it opens as the default device and
    // plays in time, heard by nobody); a backend list naming no backend leaves no device at all.
    struct Case {
        const char *drivers;
        bool device;
    };
    for (const Case &c : {Case{"null", true}, Case{"nothing", false}}) {
        SCOPED_TRACE(c.drivers);
        std::string output = mTree.Disk(std::string("sound-") + c.drivers + ".txt");
        pid_t engine = Spawn(kDemoGame, output, {std::string("ALSOFT_DRIVERS=") + c.drivers});
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 120)) << ReadAll(output);
        ASSERT_TRUE(WaitForText(output, "camera: cam_main\n", 120)) << ReadAll(output);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        const std::string text = ReadAll(output);
        const bool silent = text.find("SoundSystem::Initialize: no sound device; sound is mixed in memory and not "
                                      "heard\n") != std::string::npos;
        EXPECT_EQ(silent, !c.device) << text;
        // Neither start has a failed call of the sound layer to report, nor a line from the
        // search for a device.
        EXPECT_EQ(text.find(" answered FMOD_ERR("), std::string::npos) << text;
        EXPECT_EQ(text.find("ALSA lib"), std::string::npos) << text;
        const size_t frames = text.find("Frames run: ");
        ASSERT_NE(frames, std::string::npos) << text;
        // The courtyard's cameras are reported in the frame that opens it, the second.
        EXPECT_GE(std::stol(text.substr(frames + 12)), 2) << "frames ran";
        EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
    }
}

TEST_F(EngineProcess, SigtermDuringTheStartStillEndsInAnOrderlyShutdown) {
    std::string output = mTree.Disk("early.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "step: Thread::InitMainThread", 120)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
}

TEST_F(EngineProcess, ALockFileLeftByAKilledCopyDoesNotStopTheNextStart) {
    std::string output = mTree.Disk("first.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120)) << ReadAll(output);
    kill(engine, SIGKILL);
    EXPECT_EQ(Wait(engine, 60), 1000 + SIGKILL);
    std::string lock = mHome + "/run/krv.lock";
    EXPECT_EQ(access(lock.c_str(), F_OK), 0) << "the killed copy left its lock file";

    std::string next = mTree.Disk("next.txt");
    pid_t again = Spawn(kDemoGame, next);
    ASSERT_TRUE(WaitForText(next, "The boot script is done", 120)) << ReadAll(next);
    kill(again, SIGINT);
    EXPECT_EQ(Wait(again, 120), 1) << ReadAll(next);
}

// SDL's own words, asked in a child process of this test program (SDL's video belongs to the
// process): why its video does not start with the driver that SDL_VIDEODRIVER names, or, when it
// starts, why it loads no OpenGL. Empty when it says nothing.
constexpr const char *kSdlReasonVariable = "ENGINE_SDL_REASON_CHILD";

std::string SdlReason(const std::string &driver) {
    std::string output;
    platform_test::RunThisProgram("SdlReasonChild.*",
                                  {std::string(kSdlReasonVariable) + "=1", "SDL_VIDEODRIVER=" + driver}, output);
    const std::string mark = "SDL says: ";
    const size_t at = output.find(mark);
    if (at == std::string::npos)
        return std::string();
    const size_t end = output.find('\n', at);
    return output.substr(at + mark.size(), end == std::string::npos ? std::string::npos : end - at - mark.size());
}

TEST(SdlReasonChild, SaysWhyVideoDoesNotStart) {
    if (std::getenv(kSdlReasonVariable) == nullptr)
        GTEST_SKIP() << "runs as a child of EngineProcess";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::printf("SDL says: %s\n", SDL_GetError());
        return;
    }
    if (SDL_GL_LoadLibrary(nullptr) != 0)
        std::printf("SDL says: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A video start that fails ends the start with its box, and the console names SDL's reason before
// the box: a driver that does not exist stops the video system itself ("Please install Direct3D."),
// the dummy driver, which has no OpenGL, the render device.
TEST_F(EngineProcess, AFailedVideoStartNamesSdlsReasonBeforeItsBox) {
    const struct {
        const char *driver;
        const char *box;
        int status;
    } cases[] = {
        {"no-such-driver", "Quorvel Games: Please install Direct3D.\n", 0},
        {"dummy", "Error: Could not initialize Direct3D.\n", 1},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.driver);
        const std::string reason = SdlReason(each.driver);
        ASSERT_FALSE(reason.empty()) << "SDL gives a reason";
        const std::string output = mTree.Disk(std::string("video-") + each.driver + ".txt");
        const pid_t engine = Spawn(kDemoGame, output, {std::string("SDL_VIDEODRIVER=") + each.driver});
        EXPECT_EQ(Wait(engine, 120), each.status) << ReadAll(output);
        const std::string text = ReadAll(output);
        const size_t box = text.find(each.box);
        ASSERT_NE(box, std::string::npos) << text;
        EXPECT_LT(text.find(reason), box) << "the reason \"" << reason << "\" first: " << text;
    }
}

// "Get extras" pressed before the first Play puts the extras archive in the player's folder,
// which is searched first, and an archive answers the game data folder's path. The first start
// still writes the preload manifest into the game's folder, and the second reads it back from
// there; neither says a manifest was written or preloaded when it was not, and neither complains
// about the manifest's file.
TEST_F(EngineProcess, WithTheExtrasInThePlayersFolderThePreloadManifestIsWrittenAndReadBack) {
    // A copy of the demo game: the manifest goes into its game folder.
    const std::string game = mTree.Disk("game");
    std::filesystem::copy(kDemoGame, game,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const std::string manifest = game + "/Pack/default/demo_preload.manifest";
    std::filesystem::remove(manifest); // one that a run of the build's own game left
    const std::string folder = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/";
    ASSERT_TRUE(PlatformFolder::MakeDirectories(folder.c_str()));
    std::filesystem::copy_file(kDemoGame + "/extras/extras.qvarch", folder + "extras.qvarch");
    const struct {
        const char *done;
        const char *failed;
    } starts[] = {
        {"manifest written: demo_preload.manifest\n", "manifest could not be written"},
        {"manifest preloaded: demo_preload.manifest\n", "manifest could not be preloaded"},
    };
    int number = 0;
    for (const auto &start : starts) {
        SCOPED_TRACE(start.done);
        const std::string output = mTree.Disk("start" + std::to_string(++number) + ".txt");
        const pid_t engine = Spawn(game, output);
        // Either line ends the wait: a failure is said in place of the done-message.
        bool said = false;
        for (int i = 0; i < 6000 && !said; ++i) {
            const std::string text = ReadAll(output);
            said = text.find(start.done) != std::string::npos || text.find(start.failed) != std::string::npos;
            if (!said)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(said) << ReadAll(output);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        const std::string text = ReadAll(output);
        EXPECT_NE(text.find(start.done), std::string::npos) << text;
        EXPECT_EQ(text.find(start.failed), std::string::npos) << text;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.find("Unable"), std::string::npos) << line;
        EXPECT_TRUE(std::filesystem::exists(manifest)) << "the manifest is in the game's folder";
        EXPECT_FALSE(std::filesystem::exists(folder + "demo_preload.manifest"));
    }
}

// Started where XDG_RUNTIME_DIR is not set, or set but empty, and no display is named (a root
// shell, a container), the engine prints no library's complaint about the variable (SDL's Wayland
// client, Qt): its start is quiet but for its own lines (the off-screen window's note among them).
// It gives the libraries the runtime folder Qt would take, in TMPDIR and the user's alone, and its
// lock lives there.
TEST_F(EngineProcess, AStartWithoutXdgRuntimeDirPrintsNoLibrarysComplaint) {
    mTree.MakeFolder("tmp");
    const struct passwd *account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string runtimeFolder = mTree.Disk(std::string("tmp/runtime-") + account->pw_name);
    const struct {
        const char *what;
        std::vector<std::string> command;
    } starts[] = {
        {"unset", {}},
        {"set but empty", {"/usr/bin/env", "XDG_RUNTIME_DIR=", kEngine}},
    };
    int number = 0;
    for (const auto &start : starts) {
        SCOPED_TRACE(start.what);
        const std::string output = mTree.Disk("unset" + std::to_string(++number) + ".txt");
        const pid_t engine = Spawn(
            kDemoGame, output, {"XDG_RUNTIME_DIR=", "SDL_VIDEODRIVER=", "TMPDIR=" + mTree.Disk("tmp")}, start.command);
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
        EXPECT_EQ(access((runtimeFolder + "/krv.lock").c_str(), F_OK), 0);
        EXPECT_NE(access(mTree.Disk("tmp/krv-" + std::to_string(getuid()) + ".lock").c_str(), F_OK), 0)
            << "no lock in the shared folder";
        struct stat runtime {};
        ASSERT_EQ(lstat(runtimeFolder.c_str(), &runtime), 0);
        EXPECT_TRUE(S_ISDIR(runtime.st_mode));
        EXPECT_EQ(runtime.st_mode & 07777, 0700u);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        const std::string text = ReadAll(output);
        EXPECT_EQ(text.find("XDG_RUNTIME_DIR"), std::string::npos) << text;
        EXPECT_EQ(text.rfind("step: ", 0), 0u) << "the first line is the engine's own: " << text;
        EXPECT_NE(text.find("the game window is made by the off-screen video driver"), std::string::npos) << text;
    }
}

// Another user cannot stop the engine through the shared temporary folder: with their file at the
// lock's old name there, held locked, and their folder at the runtime folder's name, the engine
// starts all the same (without its lock, which it says once) and writes nothing into their folder.
// (Another user is stood in for by the account "nobody", uid 65534.)
TEST_F(EngineProcess, AnotherUsersFilesInTheSharedTemporaryFolderDoNotStopTheEngine) {
    mTree.MakeFolder("tmp");
    const struct passwd *account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string theirFolder = mTree.Disk(std::string("tmp/runtime-") + account->pw_name);
    ASSERT_EQ(mkdir(theirFolder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(theirFolder.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirFolder.c_str(), 65534, 65534), 0);
    const std::string theirLock = mTree.Disk("tmp/krv-" + std::to_string(getuid()) + ".lock");
    const int held = open(theirLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(fchown(held, 65534, 65534), 0);
    const std::string output = mTree.Disk("theirs.txt");
    const pid_t engine = Spawn(kDemoGame, output, {"XDG_RUNTIME_DIR=", "TMPDIR=" + mTree.Disk("tmp")});
    EXPECT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    close(held);
    const std::string text = ReadAll(output);
    const std::string said = "The engine runs without its one-copy lock: ";
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "said once: " << text;
    EXPECT_TRUE(std::filesystem::is_empty(theirFolder)) << "nothing written into their folder";
}

// The game window among the server's top-level windows: the largest one that is shown.
Window FindGameWindow(Display *display) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    long bestArea = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (area > bestArea) {
            bestArea = area;
            found = children[i];
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// A pixel of the game window (800 x 450) at which the main camera sees free ground left of the
// crate and behind it, about (-2.2, 0, -0.6) (the in-process walk test works the pixel out from
// the camera): the path there from the hero bends round the crate.
constexpr int kGroundPixelX = 221;
constexpr int kGroundPixelY = 254;

int CountOf(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

// The rollover lines of a run ("rollover: A", "rollover ended: A"), checked as pairs: every begin
// names the agent, and each begin is ended before the next one. A camera switch may end the
// rollover and the main camera's return begin it again while the pointer rests on the agent (how
// soon depends on the machine's load), so a test counts the begins only up to a mark of its own.
void ExpectRolloversOf(const std::string &text, const std::string &agent) {
    const std::string begin = "rollover: ", end = "rollover ended: ";
    bool open = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(begin, 0) == 0) {
            EXPECT_EQ(line.substr(begin.size()), agent) << "no other agent was pointed at: " << text;
            EXPECT_FALSE(open) << "a second begin without an end: " << text;
            open = true;
        } else if (line.rfind(end, 0) == 0) {
            EXPECT_EQ(line.substr(end.size()), agent) << text;
            EXPECT_TRUE(open) << "an end without a begin: " << text;
            open = false;
        }
    }
}

// Waits (up to two minutes) until the gate trigger has reported the visitor twice: once at the
// courtyard's first opening and once after the demo's save and restore opened it again.
void WaitForSecondOpening(const std::function<std::string()> &readOutput) {
    for (int i = 0; i < 6000 && CountOf(readOutput(), "visitor entered gate\n") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The game window once the server shows it (up to ten seconds), or 0.
Window WaitForGameWindow(Display *display) {
    Window window = 0;
    for (int i = 0; i < 200 && window == 0; ++i) {
        window = FindGameWindow(display);
        if (window == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window;
}

void EngineProcess::StartDemoOnServer(const xserver_test::XServer &server, const std::string &output,
                                      DemoOnServer &demo) {
    demo.engine = Spawn(kDemoGame, output,
                        {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen"});
    // The gate trigger reports the visitor in the first frame after the courtyard opens; the demo
    // then saves and restores itself, which opens the courtyard once more.
    ASSERT_TRUE(WaitForText(output, "The boot script runs again", 120, demo.engine)) << ReadAll(output);
    WaitForSecondOpening([&] { return ReadAll(output); });
    ASSERT_EQ(CountOf(ReadAll(output), "visitor entered gate\n"), 2) << ReadAll(output);
    demo.x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(demo.x, nullptr);
    demo.window = WaitForGameWindow(demo.x);
    ASSERT_NE(demo.window, 0u) << ReadAll(output);
    XSetInputFocus(demo.x, demo.window, RevertToParent, CurrentTime);
}

// Moves the pointer to a point of a window, through XTest.
void MovePointerTo(Display *display, Window window, int clientX, int clientY) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), clientX, clientY, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, 0);
    XSync(display, False);
}

// Asks a window to close as its window manager's close button does (WM_DELETE_WINDOW).
bool AskWindowToClose(Display *display, Window window) {
    XEvent close = {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &close) != 0;
    XSync(display, False);
    return sent;
}

TEST_F(EngineProcess, UnderAnXServerPointingAtTheVisitorNamesItAndAClickToo) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("pointing.txt");
    // The pointing starts once the courtyard opened the second time.
    DemoOnServer demo;
    ASSERT_NO_FATAL_FAILURE(StartDemoOnServer(server, output, demo));
    const pid_t engine = demo.engine;
    Display *x = demo.x;
    const Window window = demo.window;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    auto moveTo = [&](int clientX, int clientY) { MovePointerTo(x, window, clientX, clientY); };
    // The centre of the window: "cam_main", placed by its navigation camera, looks straight at the
    // visitor.
    moveTo(attributes.width / 2, attributes.height / 2);
    EXPECT_TRUE(WaitForText(output, "rollover: visitor\n", 60, engine)) << ReadAll(output);
    const int mainCameraShown = CountOf(ReadAll(output), "camera: cam_main\n");
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    EXPECT_TRUE(WaitForText(output, "clicked: visitor\n", 60, engine)) << ReadAll(output);
    // The click shows the courtyard through the side camera for a moment; the pointing goes on
    // once the main camera is back.
    for (int i = 0; i < 3000 && CountOf(ReadAll(output), "camera: cam_main\n") <= mainCameraShown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(CountOf(ReadAll(output), "camera: cam_main\n"), mainCameraShown + 1) << ReadAll(output);
    // Off every agent: a corner of the window ends the rollover.
    moveTo(4, 4);
    EXPECT_TRUE(WaitForText(output, "rollover ended: visitor\n", 60, engine)) << ReadAll(output);
    // A click on no agent sends the hero walking to the point of the courtyard's floor the pointer
    // is on: a pixel at which the main camera sees free ground left of the crate and behind it
    // (about (-2.2, 0, -0.6)), so that the hero's way bends round the crate. The pointer goes back
    // to the corner once the walk started, off the hero's way.
    ASSERT_EQ(attributes.width, 800);
    ASSERT_EQ(attributes.height, 450);
    moveTo(kGroundPixelX, kGroundPixelY);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    EXPECT_TRUE(WaitForText(output, "hero walks to (", 60, engine)) << ReadAll(output);
    const auto clickedAt = std::chrono::steady_clock::now();
    moveTo(4, 4);
    EXPECT_TRUE(WaitForText(output, "hero arrived at (", 60, engine)) << ReadAll(output);
    EXPECT_LT(std::chrono::steady_clock::now() - clickedAt, std::chrono::seconds(10)) << "the walk took too long";
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    ExpectWalkAroundTheCrate(text);
    EXPECT_EQ(CountOf(text.substr(0, text.find("clicked: visitor\n")), "rollover: visitor\n"), 1)
        << "one rollover begin while the pointer rests: " << text;
    EXPECT_EQ(CountOf(text, "clicked: visitor\n"), 1) << text;
    EXPECT_EQ(CountOf(text, "visitor entered gate\n"), 2) << "one report per opening: " << text;
    ExpectRolloversOf(text, "visitor");
}

// The keeper's password typed on the keyboard: the demo's input mapper hands the letter keys, the
// space bar and Return to the boot script, which matches each typed word against the word
// dictionary beside the game's archive ("demo_words.dic": open, gate, brass, keeper).
TEST_F(EngineProcess, UnderAnXServerTypingThePasswordOpensTheGate) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("password.txt");
    DemoOnServer demo;
    ASSERT_NO_FATAL_FAILURE(StartDemoOnServer(server, output, demo));
    const pid_t engine = demo.engine;
    Display *x = demo.x;
    EXPECT_EQ(CountOf(ReadAll(output), "keeper: What is the gate's password? (type it, then Return)\n"), 2)
        << "asked at each opening of the courtyard: " << ReadAll(output);
    XSync(x, False);
    // Each key is pressed once the script has said what the previous one typed ("typed: ..."), so
    // that two presses of one key never fall into one frame.
    auto type = [&](const std::string &text) {
        std::string typed;
        for (char c : text) {
            const KeySym key = c == ' ' ? XK_space : XK_a + (c - 'a');
            const KeyCode code = XKeysymToKeycode(x, key);
            ASSERT_NE(code, 0) << "no key for " << c;
            XTestFakeKeyEvent(x, code, True, 0);
            XTestFakeKeyEvent(x, code, False, 0);
            XSync(x, False);
            typed += c;
            ASSERT_TRUE(WaitForText(output, "typed: " + typed + "\n", 60, engine)) << ReadAll(output);
        }
        const KeyCode enter = XKeysymToKeycode(x, XK_Return);
        XTestFakeKeyEvent(x, enter, True, 0);
        XTestFakeKeyEvent(x, enter, False, 0);
        XSync(x, False);
    };
    // A word that holds no dictionary word, then two words of which the second holds "open".
    type("nope");
    EXPECT_TRUE(WaitForText(output, "keeper: \"nope\" is not the word.\n", 60, engine)) << ReadAll(output);
    type("ah reopen");
    EXPECT_TRUE(WaitForText(output, "keeper: OPEN is the word. The gate opens.\n", 60, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    EXPECT_EQ(CountOf(text, "The gate opens."), 1) << text;
    EXPECT_EQ(CountOf(text, "is not the word."), 1) << text;
}

TEST_F(EngineProcess, UnderAnXServerAClickOnTheCrateThrowsItAndTheBootScriptHearsItLand) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("crate.txt");
    // After the save and restore, as above: the crate is then the restored game's.
    DemoOnServer demo;
    ASSERT_NO_FATAL_FAILURE(StartDemoOnServer(server, output, demo));
    const pid_t engine = demo.engine;
    Display *x = demo.x;
    const Window window = demo.window;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    auto moveTo = [&](int clientX, int clientY) { MovePointerTo(x, window, clientX, clientY); };
    // The crate stands left of the visitor, whom the window's centre shows: the pointer goes
    // leftwards along a few rows around the centre until the crate's rollover names it.
    bool found = false;
    const int w = attributes.width, h = attributes.height;
    for (int row : {h / 2, h / 2 + h / 12, h / 2 - h / 12, h / 2 + h / 6}) {
        for (int column = w / 2 - 8; column > 8 && !found; column -= 12) {
            moveTo(column, row);
            for (int wait = 0; wait < 6 && !found; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                found = ReadAll(output).find("rollover: crate\n") != std::string::npos;
            }
        }
        if (found)
            break;
    }
    ASSERT_TRUE(found) << ReadAll(output);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    EXPECT_TRUE(WaitForText(output, "clicked: crate\n", 60, engine)) << ReadAll(output);
    EXPECT_TRUE(WaitForText(output, "landed: crate\n", 60, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    EXPECT_EQ(CountOf(text, "clicked: crate\n"), 1) << text;
    EXPECT_EQ(CountOf(text, "landed: crate\n"), 1) << "one move, one landing: " << text;
    EXPECT_LT(text.find("clicked: crate\n"), text.find("landed: crate\n"));
}

TEST_F(EngineProcess, ADisplayThatCannotBeOpenedRunsTheGameOffScreen) {
    // SDL's driver is not chosen for it: both SDL and Qt must find out that the display is gone.
    std::string display = xserver_test::DeadDisplay();
    std::string output = mTree.Disk("dead.txt");
    pid_t engine = Spawn(kDemoGame, output, {"DISPLAY=" + display, "SDL_VIDEODRIVER="});
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_NE(text.find("the game window is made by the off-screen video driver"), std::string::npos) << text;
    std::string qtLine = "The display \"" + display + "\" could not be opened; Qt runs on its off-screen platform.\n";
    EXPECT_NE(text.find(qtLine), std::string::npos) << text;
    EXPECT_EQ(text.find(qtLine), text.rfind(qtLine)) << "one line";
    EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
}

// The demo's run script as a player uses it, twice, on this build, with a display named that
// cannot be opened: the player's preferences of the first run are still there in the second, and
// the script's extra arguments reach the engine.
TEST_F(EngineProcess, TheDemoScriptKeepsThePlayersPreferencesAndPassesItsArguments) {
    std::string script = std::string(ENGINE_SOURCE_DIR) + "/tools/run-demo.sh";
    std::vector<std::string> changes = {"DISPLAY=" + xserver_test::DeadDisplay(), "SDL_VIDEODRIVER=",
                                        "KRV_DEMO_BUILD=" + std::string(ENGINE_BINARY_DIR)};
    std::string preferences = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/prefs.prop";
    for (int run = 1; run <= 2; ++run) {
        std::string output = mTree.Disk("demo" + std::to_string(run) + ".txt");
        pid_t engine = Spawn(mTree.Disk("empty"), output, changes, {"/bin/bash", script, "two words", "x"});
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        std::string text = ReadAll(output);
        EXPECT_NE(text.find("The command line \"\"two words\" x\" is kept for the start only"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("Creating preferences!") != std::string::npos, run == 1) << "run " << run << ": " << text;
        EXPECT_EQ(access(preferences.c_str(), F_OK), 0) << run;
        EXPECT_NE(access((preferences + ".bak").c_str(), F_OK), 0) << "run " << run << " replaced the player's file";
    }
}

// The demo's run script starts the graph dialog system by default (the engine starts in the
// build's "graph-dialogs" folder, whose switch file turns it on) and the classic one with
// --classic-dialogs, which it does not pass on to the engine; the traced start-up steps say which
// dialog system started, and each start prints its language line for the installed language.
TEST_F(EngineProcess, TheDemoScriptStartsTheGraphDialogsUnlessToldClassicDialogs) {
    std::string script = std::string(ENGINE_SOURCE_DIR) + "/tools/run-demo.sh";
    std::vector<std::string> changes = {"DISPLAY=" + xserver_test::DeadDisplay(), "SDL_VIDEODRIVER=",
                                        "KRV_DEMO_BUILD=" + std::string(ENGINE_BINARY_DIR), "KRV_TRACE=1"};
    for (bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "--classic-dialogs" : "default");
        std::string output = mTree.Disk(classic ? "classic.txt" : "graph.txt");
        std::vector<std::string> command = {"/bin/bash", script};
        if (classic)
            command.push_back("--classic-dialogs");
        pid_t engine = Spawn(mTree.Disk("empty"), output, changes, command);
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
        ASSERT_EQ(kill(engine, SIGTERM), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        const std::string text = ReadAll(output);
        EXPECT_EQ(text.find("step: DlgManager::Initialize\n") != std::string::npos, !classic) << text;
        EXPECT_EQ(text.find("step: DialogManager::Initialize\n") != std::string::npos, classic) << text;
        EXPECT_EQ(text.find("--classic-dialogs"), std::string::npos) << "the option is the script's own";
        // The language the demo is installed in ("english", demo/install.reg) is matched while
        // the preferences are configured. With the classic dialogs its database becomes the
        // game's, which the start says. With the graph dialogs its folder under "Localized" opens,
        // a line like the two of the database the preferences name (when it is set, and when the
        // preferences' callbacks run): three of them.
        const size_t from = text.find("step: GameEngine::ConfigurePreferences\n");
        ASSERT_NE(from, std::string::npos) << text;
        const std::string configure = text.substr(from, text.find("step: ", from + 1) - from);
        const std::string matched =
            "Enabling language database \"english.langdb\" to match system language setting \"english\".\n";
        EXPECT_EQ(configure.find(matched) != std::string::npos, classic) << configure;
        if (!classic) {
            const std::string folder = "Enabled Localized directory " + std::string(ENGINE_BINARY_DIR) +
                                       "/demo-game/graph-dialogs/Pack/default/Localized/english/\n";
            int folders = 0;
            for (size_t at = configure.find(folder); at != std::string::npos; at = configure.find(folder, at + 1))
                ++folders;
            EXPECT_EQ(folders, 3) << configure;
        }
        EXPECT_EQ(text.find("Warning, unable to find language database"), std::string::npos) << text;
    }
}

// Under an X server, the run script's --classic-dialogs start holds the courtyard's conversation on
// the classic dialogs: the boot script's dialog callbacks print the begin and each offer of
// choices, which show on the screen where the graph talk's do and wait for the player (twenty
// seconds with a display); the player clicks the first ("1. ask about the lamp"), then, offered
// again, the second ("2. say goodbye", the line below), each in the middle of its line as drawn.
// The callbacks print the choices made and the end, and the courtyard thread "conversation over".
TEST_F(EngineProcess, UnderAnXServerTheClassicDialogsStartHoldsTheCourtyardsConversation) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string script = std::string(ENGINE_SOURCE_DIR) + "/tools/run-demo.sh";
    std::string output = mTree.Disk("classic-conversation.txt");
    pid_t engine = Spawn(mTree.Disk("empty"), output,
                         {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen",
                          "KRV_DEMO_BUILD=" + std::string(ENGINE_BINARY_DIR), "KRV_NO_LAUNCHER=1"},
                         {"/bin/bash", script, "--classic-dialogs"});
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 180, engine)) << ReadAll(output);
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const Window window = WaitForGameWindow(x);
    ASSERT_NE(window, 0u) << ReadAll(output);
    const std::string offered = "choice 2: say goodbye\n";
    const int pixels[2][2] = {{demo_test::kFirstChoicePixelX, demo_test::kFirstChoicePixelY},
                              {demo_test::kSecondChoicePixelX, demo_test::kSecondChoicePixelY}};
    for (int offer = 1; offer <= 2; ++offer) {
        for (int i = 0; i < 9000 && CountOf(ReadAll(output), offered) < offer; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(CountOf(ReadAll(output), offered), offer) << ReadAll(output);
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), pixels[offer - 1][0], pixels[offer - 1][1], &rootX,
                              &rootY, &child);
        XTestFakeMotionEvent(x, -1, rootX, rootY, 0);
        XTestFakeButtonEvent(x, 1, True, 0);
        XTestFakeButtonEvent(x, 1, False, 0);
        XSync(x, False);
    }
    ASSERT_TRUE(WaitForText(output, "conversation over\n", 180, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    size_t at = 0;
    for (const char *want : {"classic dialog begins\n", "choices: ask about the lamp, say goodbye\n",
                             "choice 1 picked: ask about the lamp\n", "hero chooses: ask about the lamp\n",
                             "choices: ask about the lamp, say goodbye\n", "choice 2 picked: say goodbye\n",
                             "hero chooses: say goodbye\n"}) {
        const size_t found = text.find(want, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << want << text;
        at = found + 1;
    }
    EXPECT_EQ(text.find("no choice picked"), std::string::npos) << "the player picked both";
    EXPECT_NE(text.find("a choice waits 20 s for the player\n"), std::string::npos) << "a display: time to read";
    // The run's end wakes the waiting thread and calls the end callbacks in one update: both
    // lines follow the goodbye, in either order.
    EXPECT_NE(text.find("classic dialog ends\n", at), std::string::npos) << text;
    EXPECT_NE(text.find("conversation over\n", at), std::string::npos) << text;
    EXPECT_EQ(CountOf(text, "conversation over\n"), 1) << text;
}

// Under an X server, the default start of the run script holds the keeper's talk on the graph
// dialogs: once it offers its choices ("choice 1: ...", "choice 2: ..." on the console, each on a
// text agent under the sign), the player clicks in the middle of the first one's line, as drawn
// (the pixel the in-process talk test works out from the font and the camera). The pick takes the
// archive branch: the hero asks, the key is given, the jump runs the shared chain, whose
// conditional leads to the keeper's answer and the unlock, then the exit; the courtyard's thread
// prints "conversation over" and "archive unlocked: true" (the unlock's rule set the game-logic
// key "Archive Unlocked"). The talk would take "Say goodbye" by itself after five seconds of
// game time with nothing picked; the click follows the choices' lines at once, and the test
// reads the console for what happened, never the clock.
TEST_F(EngineProcess, UnderAnXServerAClickOnTheFirstChoiceTakesTheTalkToTheArchive) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string script = std::string(ENGINE_SOURCE_DIR) + "/tools/run-demo.sh";
    std::string output = mTree.Disk("talk.txt");
    pid_t engine = Spawn(mTree.Disk("empty"), output,
                         {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen",
                          "KRV_DEMO_BUILD=" + std::string(ENGINE_BINARY_DIR), "KRV_NO_LAUNCHER=1"},
                         {"/bin/bash", script});
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 180, engine)) << ReadAll(output);
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    const Window window = WaitForGameWindow(x);
    ASSERT_NE(window, 0u) << ReadAll(output);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    ASSERT_EQ(attributes.width, 800);
    ASSERT_EQ(attributes.height, 450);
    ASSERT_TRUE(WaitForText(output, "choice 2: ", 180, engine)) << ReadAll(output);
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), demo_test::kFirstChoicePixelX,
                          demo_test::kFirstChoicePixelY, &rootX, &rootY, &child);
    XTestFakeMotionEvent(x, -1, rootX, rootY, 0);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    // The boot script prints the game-logic key right after "conversation over".
    ASSERT_TRUE(WaitForText(output, "archive unlocked: ", 180, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    auto node = [](const char *kind, const char *name) {
        return std::string("dialog node: ") + kind + " (dlg_id: " + std::to_string(Symbol(name).mCrc64) + ")\n";
    };
    // Each offered choice shows its first line and its display text.
    size_t at = text.find("choice 1: What lies behind the archive door? [Ask about the archive]\n");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::string &want :
         {std::string("choice 2: Farewell, keeper. [Say goodbye]\n"), std::string("choice 1 picked: Ask about the archive\n"),
          node("exchange", "talk-archive"), node("logic", "talk-key"), node("jump", "talk-jump"),
          node("conditional", "talk-shared"), node("exchange", "talk-answer"), node("logic", "talk-unlock"),
          node("exit", "talk-end"), std::string("conversation over\n"), std::string("archive unlocked: true\n")}) {
        const size_t found = text.find(want, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << want << text;
        at = found + 1;
    }
    EXPECT_EQ(text.find("no choice picked"), std::string::npos) << text;
    EXPECT_EQ(text.find(node("exchange", "talk-farewell")), std::string::npos) << "the goodbye branch never began";
    EXPECT_EQ(CountOf(text, "conversation over\n"), 1) << text;
}

// A game whose every start stops for good in the middle (its project script never ends), killed
// there three times in a row, as a player whose machine hangs at start would: the first start
// leaves the start marker at "true", so the next two are safe starts that rebuild the
// preferences. The player's own preferences survive the second interrupted safe start.
TEST_F(EngineProcess, TwoInterruptedSafeStartsKeepThePlayersPreferences) {
    const std::string demoPack = std::string(ENGINE_BINARY_DIR) + "/tools/demo-pack";
    // The game: the window's preference set and a general one naming the project script.
    mTree.Write("source/game/scripts/_boot.lua", "print('boot')\n");
    mTree.Write("source/game/scripts/endless.lua", "while true do end\n");
    mTree.Write("source/game/props/prefs_gamewindow.prop.txt", "Window Size = Vector2: 800, 450\n");
    mTree.Write("source/game/props/prefs_general.prop.txt", "Project Script = String: endless.lua\n");
    std::string game = mTree.Disk("game");
    std::string packed = mTree.Disk("pack.txt");
    ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {}, {demoPack, mTree.Disk("source/game"), game + "/Pack/default"}), 60),
              0)
        << ReadAll(packed);
    // The player's own preferences, as an earlier session of the player saved them.
    const std::string favourite = "the player's own favourite";
    mTree.Write("source/player/props/prefs.prop.txt", "Windowed = bool: false\nFavourite = String: " + favourite + "\n");
    ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {}, {demoPack, mTree.Disk("source/player"), mTree.Disk("player")}),
                   60),
              0)
        << ReadAll(packed);
    const std::string folder = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/";
    ASSERT_TRUE(PlatformFolder::MakeDirectories(folder.c_str()));
    const std::string own = ReadAll(mTree.Disk("player/prefs.prop"));
    ASSERT_NE(own.find(favourite), std::string::npos) << "a string value is stored as its text";
    {
        std::ofstream out(folder + "prefs.prop", std::ios::binary);
        out << own;
    }

    for (int start = 1; start <= 3; ++start) {
        std::string output = mTree.Disk("start" + std::to_string(start) + ".txt");
        pid_t engine = Spawn(game, output);
        ASSERT_TRUE(WaitForText(output, "step: ScriptManager::LoadProjectScript", 120, engine)) << ReadAll(output);
        kill(engine, SIGKILL);
        EXPECT_EQ(Wait(engine, 60), 1000 + SIGKILL);
        std::string text = ReadAll(output);
        EXPECT_EQ(text.find("Creating preferences!") != std::string::npos, start > 1) << start << ": " << text;
        // The first start loaded the player's file and was killed before it saved anything; each
        // safe start after it rebuilt the file, and the player's own is the backup.
        std::string kept = start == 1 ? folder + "prefs.prop" : folder + "prefs.prop.bak";
        EXPECT_NE(ReadAll(kept).find(favourite), std::string::npos) << "after start " << start << ": " << text;
    }
    EXPECT_EQ(ReadAll(folder + "prefs.prop").find(favourite), std::string::npos) << "the safe starts rebuilt the file";
}

// The highest frame number of the "slow frame N" lines that slowed frames print as they end (0
// when there is none).
int LastSlowFrame(const std::string &text) {
    int last = 0;
    const std::string mark = "slow frame ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + mark.size()))
        last = std::max(last, std::atoi(text.c_str() + at + mark.size()));
    return last;
}

// Every frame of the engine made to take 1.5 s more, as on a machine loaded many times over: a
// quit asked for while a frame runs ends the engine once that frame is over. No frame begins
// after the one in progress (counted from the frames' own lines, whatever the load), and the
// shutdown runs in order.
TEST_F(EngineProcess, SigtermEndsASlowedEngineAfterTheFrameInProgress) {
    std::string output = mTree.Disk("slow.txt");
    pid_t engine = Spawn(kDemoGame, output, {"KRV_TEST_FRAME_DELAY_MS=1500"});
    // The courtyard opens in the second frame; the third is an ordinary frame of the scene.
    ASSERT_TRUE(WaitForText(output, "slow frame 3\n", 300, engine)) << ReadAll(output);
    const int before = LastSlowFrame(ReadAll(output));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("SecondsFromSigtermToExit", std::to_string(seconds));
    const std::string text = ReadAll(output);
    EXPECT_NE(text.find("Quit requested by a signal"), std::string::npos) << text;
    // The frame that ran when the signal came (at most the one after the last line read) ends;
    // none follows it.
    EXPECT_LE(LastSlowFrame(text), before + 1) << text;
    EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
}

// Threads that keep every processor busy until they go, as other programs would, at the lowest
// priority: the engine's threads still find every processor taken whenever they sleep, and a
// machine that runs other tests meanwhile does not starve the engine beyond what it promises.
class BusyLoops {
public:
    explicit BusyLoops(unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            mThreads.emplace_back([this] {
                setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
                volatile uint64_t spin = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoops() {
        mStop.store(true);
        for (std::thread &thread : mThreads)
            thread.join();
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

// How long a thread has waited, ready to run, for a processor (nanoseconds): the second figure of
// its scheduler statistics, which the kernel keeps until the process is reaped; 0 where the kernel
// keeps none. `path` is the thread's schedstat file under /proc.
uint64_t ReadyWaitNs(const std::string &path) {
    std::ifstream in(path);
    unsigned long long running = 0, waiting = 0;
    if (!(in >> running >> waiting))
        return 0;
    return waiting;
}

// Waits up to `seconds` for `pid` to end, blocked rather than polling, and reaps it: the exit
// status (as Wait), or -1 after the time-out. `readyWaitNs`, when given, receives how long the
// process's main thread waited for a processor in all, read after its end and before it is reaped.
int WaitBlocked(pid_t pid, int seconds, uint64_t *readyWaitNs) {
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor >= 0) {
        pollfd ended = {descriptor, POLLIN, 0};
        const int answered = poll(&ended, 1, seconds * 1000);
        close(descriptor);
        if (answered <= 0)
            return -1;
    }
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0)
        return -1;
    if (readyWaitNs != nullptr)
        *readyWaitNs = ReadyWaitNs("/proc/" + std::to_string(pid) + "/schedstat");
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid)
        return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
}

// The sanitizer's options of this run with the leak check at exit turned off: a sanitized build
// runs it for seconds after the shutdown, which tests of the shutdown's own time leave out.
std::string AsanOptionsWithoutLeakCheck() {
    std::string asan = "detect_leaks=0";
    if (const char *options = std::getenv("ASAN_OPTIONS"))
        asan = std::string(options) + ":" + asan;
    return asan;
}

// What SIGTERM to a running engine came to: its exit status (as WaitBlocked, -1 when it had not
// ended within 120 s), the seconds from the signal to its end, and of those the seconds that the
// engine's main thread and this test's thread spent ready to run without a processor.
struct SigtermTimed {
    int status = -1;
    double seconds = 0;
    double engineStarved = 0;
    double testStarved = 0;
};

// Sends SIGTERM to `engine` and waits for its end, timed as SigtermTimed says.
SigtermTimed SendSigtermTimed(pid_t engine) {
    SigtermTimed timed;
    const uint64_t engineWaitedBefore = ReadyWaitNs("/proc/" + std::to_string(engine) + "/schedstat");
    const uint64_t testWaitedBefore = ReadyWaitNs("/proc/thread-self/schedstat");
    const auto asked = std::chrono::steady_clock::now();
    if (kill(engine, SIGTERM) != 0)
        return timed;
    uint64_t engineWaited = engineWaitedBefore;
    timed.status = WaitBlocked(engine, 120, &engineWaited);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const uint64_t testWaited = ReadyWaitNs("/proc/thread-self/schedstat");
    timed.engineStarved = double(engineWaited - std::min(engineWaited, engineWaitedBefore)) * 1e-9;
    timed.testStarved = double(testWaited - std::min(testWaited, testWaitedBefore)) * 1e-9;
    return timed;
}

// SIGTERM at ten moments of a run, from the splash to steady frames, each found by the line the
// engine prints there, with busy loops on every processor beside it: each run ends within 2 s of
// its signal, through the shutdown in order. The moments cover the splash, the boot script, the
// courtyard's load and its first frame (where a software renderer compiles the shaders), a sound
// starting with the greeting, and ordinary frames. (The leak check at exit, which a sanitized
// build runs for seconds after the shutdown, is left to the tests of leaks.)
// The 2 s are the engine's own: the time from the signal to the end less what the engine's main
// thread, which answers the signal and runs the shutdown, spent ready to run without a processor,
// and less the test's own wait for one after the end. Other programs on a loaded machine (builds,
// other test runs at normal priority) take processors from the engine for seconds at a time; the
// busy loops here, at the lowest priority, take nothing it asks for.
TEST_F(EngineProcess, SigtermAtTenMomentsEndsWithinTwoSecondsBesideBusyLoops) {
    const char *moments[] = {
        "step: SplashScreens::Show\n",
        "step: PendingSystemMessages::Update\n",
        "== Quorvel engine demo ==\n",
        "The boot script is done",
        "a character is set up, its count now 1\n",
        "courtyard agents: ",
        "keeper: What is the gate's password?",
        "lines begin: ",
        "greeted\n",
        "frames: 100\n",
    };
    const std::string asan = AsanOptionsWithoutLeakCheck();
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    BusyLoops load(processors + processors / 2);
    int index = 0;
    for (const char *moment : moments) {
        SCOPED_TRACE(moment);
        const std::string output = mTree.Disk("moment" + std::to_string(++index) + ".txt");
        const pid_t engine = Spawn(kDemoGame, output, {"ASAN_OPTIONS=" + asan});
        ASSERT_TRUE(WaitForText(output, moment, 600, engine)) << ReadAll(output);
        const SigtermTimed ended = SendSigtermTimed(engine);
        const int status = ended.status;
        const double seconds = ended.seconds, engineStarved = ended.engineStarved, testStarved = ended.testStarved;
        if (status != -1)
            Forget(engine);
        const double engineSeconds = seconds - engineStarved - testStarved;
        RecordProperty("SecondsFromSigtermToExit" + std::to_string(index), std::to_string(seconds));
        RecordProperty("SecondsWithoutAProcessor" + std::to_string(index), std::to_string(engineStarved + testStarved));
        const std::string text = ReadAll(output);
        EXPECT_EQ(status, 1) << text;
        EXPECT_LT(engineSeconds, 2.0) << seconds << " s from the signal to the end, of which the engine waited "
                                      << engineStarved << " s and the test " << testStarved
                                      << " s for a processor; " << text;
        EXPECT_NE(text.find("Quit requested by a signal"), std::string::npos) << text;
        EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
    }
}

// A FIFO where the engine reads stored data (an archive's name in the game's Pack folder, the
// player's "prefs.prop", the game's registry file "krv.reg", each in a start of its own) is
// refused at once with a line that names it: the start goes on past it (an archive that cannot be
// opened is left empty, as a damaged one is), the boot script runs, and SIGTERM then ends the
// engine within 2 s less the time it waited for a processor (measured as for the ten moments above),
// through the shutdown in order; the FIFOs in the game's folder and the registry's stay as they
// were. An open that waited on the FIFO would hang the start with SIGTERM unanswered: its line is
// then never printed, and the engine is killed when the wait for the line ends.
TEST_F(EngineProcess, AFifoWhereStoredDataBelongsIsRefusedWithALineAndSigtermEndsTheEngine) {
    // The demo game's data, copied, so that the FIFO goes into the copy.
    const std::string game = mTree.Disk("game");
    std::filesystem::create_directories(game);
    std::filesystem::copy(kDemoGame + "/Pack", game + "/Pack", std::filesystem::copy_options::recursive);
    const std::string pack = game + "/Pack/default/";
    const std::string documents = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/";
    const std::string registry = mHome + "/.config/Quorvel Games/";
    std::filesystem::create_directories(documents);
    std::filesystem::create_directories(registry);
    auto opened = [](const std::string &path) {
        return "FileWin32::Open: \"" + path + "\" is not a regular file; it is not opened.\n";
    };
    struct Case {
        const char *what;
        std::string path;
        std::string line;
        bool stays;
    } cases[] = {
        {"an archive in the Pack folder", pack + "fifo.qvarch", opened(pack + "fifo.qvarch"), true},
        {"the player's preferences", documents + "prefs.prop", opened(documents + "prefs.prop"), false},
        {"the game's registry file", registry + "krv.reg",
         "Registry: cannot read value \"initializationInProgress\" of key \"Software\\Quorvel Games\\krv\\\": \"" +
             registry + "krv.reg\" is not a regular file\n",
         true},
    };
    const std::string asan = AsanOptionsWithoutLeakCheck();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(c.path);
        ASSERT_EQ(mkfifo(c.path.c_str(), 0644), 0) << c.path;
        const std::string output = mTree.Disk("fifo" + std::to_string(++index) + ".txt");
        const pid_t engine = Spawn(game, output, {"ASAN_OPTIONS=" + asan});
        ASSERT_TRUE(WaitForText(output, c.line, 120, engine)) << "the refusal, at once: " << ReadAll(output);
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 300, engine)) << ReadAll(output);
        const SigtermTimed ended = SendSigtermTimed(engine);
        const int status = ended.status;
        const double seconds = ended.seconds, starved = ended.engineStarved + ended.testStarved;
        if (status != -1)
            Forget(engine);
        RecordProperty("SecondsFromSigtermToExitBesideAFifo" + std::to_string(index), std::to_string(seconds));
        const std::string text = ReadAll(output);
        EXPECT_EQ(status, 1) << text;
        EXPECT_LT(seconds - starved, 2.0) << seconds << " s from the signal to the end, of which " << starved
                                          << " s waiting for a processor; " << text;
        EXPECT_NE(text.find("Quit requested by a signal"), std::string::npos) << text;
        EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
        if (c.stays) {
            struct stat info;
            EXPECT_TRUE(lstat(c.path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) << "nothing in the FIFO's place";
        }
        std::filesystem::remove(c.path);
    }
}

// The courtyard appears soon after it opens: the engine compiles its shaders while the splash
// still shows (a software renderer compiles each at its first draw), so the frame that replaces
// the splash follows the courtyard's entry ("courtyard agents: ...") within a second, timed here
// by when each line reaches the engine's output. A sanitized build runs the engine's own code
// several times slower, so it gets two.
TEST_F(EngineProcess, TheCourtyardReplacesTheSplashWithinASecondOfItsOpen) {
#if defined(__SANITIZE_ADDRESS__)
    const double allowed = 2.0;
#else
    const double allowed = 1.0;
#endif
    const std::string output = mTree.Disk("courtyard.txt");
    const pid_t engine = Spawn(kDemoGame, output);
    const std::string opened = "courtyard agents: ", shown = "moment: a scene replaces the splash";
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point openedAt{}, shownAt{};
    bool sawOpen = false, sawShown = false;
    while (!sawShown && std::chrono::steady_clock::now() - start < std::chrono::seconds(300)) {
        const std::string text = ReadAll(output);
        const auto now = std::chrono::steady_clock::now();
        if (!sawOpen && text.find(opened) != std::string::npos)
            sawOpen = true, openedAt = now;
        if (!sawShown && text.find(shown) != std::string::npos)
            sawShown = true, shownAt = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = ReadAll(output);
    ASSERT_TRUE(sawOpen) << text;
    ASSERT_TRUE(sawShown) << text;
    const double seconds = std::chrono::duration<double>(shownAt - openedAt).count();
    RecordProperty("SecondsFromOpenToFirstCourtyardFrame", std::to_string(seconds));
    EXPECT_LT(text.find(opened), text.find(shown)) << "the splash stays until the courtyard is drawn";
    EXPECT_LT(seconds, allowed) << text;
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
}

// The same with the game window closed by its window manager's request (WM_DELETE_WINDOW) under
// an X server of the test's own.
TEST_F(EngineProcess, ClosingTheWindowEndsASlowedEngineAfterTheFrameInProgress) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("slow-window.txt");
    pid_t engine = Spawn(kDemoGame, output,
                         {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen",
                          "KRV_TEST_FRAME_DELAY_MS=1500"});
    ASSERT_TRUE(WaitForText(output, "slow frame 3\n", 300, engine)) << ReadAll(output);
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    Window window = FindGameWindow(x);
    ASSERT_NE(window, 0u) << ReadAll(output);
    const int before = LastSlowFrame(ReadAll(output));
    ASSERT_TRUE(AskWindowToClose(x, window));
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    XCloseDisplay(x);
    const std::string text = ReadAll(output);
    EXPECT_LE(LastSlowFrame(text), before + 1) << text;
    EXPECT_EQ(text.find("Quit requested by a signal"), std::string::npos) << text;
    EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
}

// A quit changes nothing the player keeps: quits during the demo's greeting, in English and in
// German, by SIGTERM and by closing the window, each leave the next start in the language the
// game had when the quit came. (The greeting's chore, which the courtyard's thread waits for, is
// ended by the shutdown; a thread that ran on from there would switch the language, and the
// preferences' last save would keep the switch.) The run script's start, on the graph dialogs,
// takes the language database from the player's preferences. The frames are slowed: each adds
// the clamp's 0.2 s of game time in 0.3 s or more, so the two-second greeting lasts ten frames
// and the quit lands inside it whatever the load. After its first greeting the demo switches to
// German, greets again and switches back to English. Each start after the first shows the
// language the quit before it left (the boot script's first "title: " line) and is then quit:
//   1. English: SIGTERM during the first greeting;
//   2. English: the window closed during the first greeting;
//   3. English: SIGTERM during the greeting after the switch to German;
//   4. German: the window closed during the greeting after the switch (to German again);
//   5. German.
TEST_F(EngineProcess, UnderAnXServerAQuitDuringTheGreetingLeavesTheNextStartInTheLanguageOfBefore) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    // The title lines the boot script and each switch print (a subtitle's line does not count).
    const std::string english = "\ntitle: The Courtyard\n", german = "\ntitle: Der Innenhof\n";
    // The greeting's subtitle in each language (the German text in Latin-1, as its database holds it).
    const std::string greetsInEnglish = "subtitle: HERO: Hello, visitor! Welcome.\n";
    const std::string greetsInGerman = "subtitle: HERO: Gr\xfc\xdf dich, Besucher! Willkommen.\n";
    struct Quit {
        const char *name;
        bool afterTheSwitch; // during the greeting after the switch to German, or the first one
        bool byWindow;       // the window closed, or SIGTERM
    };
    const Quit quits[] = {{"SIGTERM during the first greeting", false, false},
                          {"the window closed during the first greeting", false, true},
                          {"SIGTERM during the greeting after the switch", true, false},
                          {"the window closed during the greeting after the switch", true, true}};
    std::string expected = english; // a new player's start: the installed language
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string output = mTree.Disk("greeting" + std::to_string(start) + ".txt");
        const pid_t engine = Spawn(kDemoGame + "/graph-dialogs", output,
                                   {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen",
                                    "KRV_TEST_FRAME_DELAY_MS=300"});
        // Where `line` is in the output at or after `from`, once it is there (npos when it does
        // not come within three minutes, or the engine ended without it).
        auto waitFor = [&](const std::string &line, size_t from) {
            for (int i = 0; i < 9000; ++i) {
                const size_t at = ReadAll(output).find(line, from);
                siginfo_t ended = {};
                if (at != std::string::npos ||
                    (waitid(P_PID, static_cast<id_t>(engine), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     ended.si_pid == engine))
                    return at;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return std::string::npos;
        };
        const size_t title = waitFor("\ntitle: ", 0);
        ASSERT_NE(title, std::string::npos) << ReadAll(output);
        ASSERT_NE(waitFor("\n", title + 1), std::string::npos);
        ASSERT_EQ(ReadAll(output).substr(title, expected.size()), expected) << "the language the quit before left";
        if (start == 5) {
            ASSERT_EQ(kill(engine, SIGTERM), 0);
            EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
            break;
        }
        const Quit &quit = quits[start - 1];
        SCOPED_TRACE(quit.name);
        // The greeting during which the quit comes, by its subtitle.
        size_t from = 0;
        if (quit.afterTheSwitch) {
            const size_t greeted = waitFor("greeted\n", 0);
            ASSERT_NE(greeted, std::string::npos) << ReadAll(output);
            from = waitFor(german, greeted);
            ASSERT_NE(from, std::string::npos) << "the switch to German: " << ReadAll(output);
        } else {
            ASSERT_EQ(expected, english) << "the first greeting of these starts is in English";
        }
        const size_t greeting = waitFor(quit.afterTheSwitch ? greetsInGerman : greetsInEnglish, from);
        ASSERT_NE(greeting, std::string::npos) << ReadAll(output);
        if (quit.byWindow) {
            Display *x = XOpenDisplay(server.Display().c_str());
            ASSERT_NE(x, nullptr);
            const Window window = WaitForGameWindow(x);
            const bool asked = window != 0 && AskWindowToClose(x, window);
            XCloseDisplay(x);
            ASSERT_TRUE(asked) << ReadAll(output);
        } else {
            ASSERT_EQ(kill(engine, SIGTERM), 0);
        }
        EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
        const std::string text = ReadAll(output);
        // The greeting was still on when the quit came, and nothing of the courtyard's thread ran
        // after it: neither its line after the greeting nor a switch (which shows the title anew).
        EXPECT_EQ(text.find(quit.afterTheSwitch ? "greeted in german\n" : "greeted\n", greeting), std::string::npos)
            << text;
        EXPECT_EQ(text.find("\ntitle: ", greeting), std::string::npos) << text;
        if (quit.afterTheSwitch)
            expected = german;
    }
}

} // namespace

// --- The launcher ---------------------------------------------------------------------------------

class DemoLauncher : public EngineProcess {
protected:
    void SetUp() override {
        EngineProcess::SetUp();
        std::string why;
        if (!mServer.Start(why, "1920x1080x24"))
            GTEST_SKIP() << why;
        // A copy of the demo game whose launcher names the test's own extras server.
        mGame = mTree.Disk("game");
        // The graph dialogs' start folder keeps its "Pack" link, which leads to the copy's own.
        std::filesystem::copy(kDemoGame, mGame,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
        ASSERT_TRUE(mExtras.Start(kDemoGame + "/extras", mTree.Disk("")));
        launcher_test::WriteFile(mGame + "/Pack/default/Launcher/extras.js",
                                 "var extrasUrl = \"" + mExtras.Url("extras.qvarch") + "\";\n");
    }

    // The engine on the server with the launcher (Qt on the X display, without the sanitizer's
    // strict string checks: Qt's X keyboard library reads past the end of a string).
    // `folder` is the start folder below the game's ("graph-dialogs" starts the graph dialogs, as
    // the run script does), `changes` more variables.
    pid_t SpawnWithLauncher(const std::string &output, const std::string &folder = "",
                            std::vector<std::string> changes = {}) {
        changes.insert(changes.begin(), {"DISPLAY=" + mServer.Display(), "SDL_VIDEODRIVER=x11", "KRV_NO_LAUNCHER=",
                                         "QT_QPA_PLATFORM=", "ASAN_OPTIONS=detect_leaks=1"});
        return Spawn(folder.empty() ? mGame : mGame + "/" + folder, output, changes);
    }

    // The launcher's window (found by its size, 1020 x 760), or 0.
    static Window FindLauncherWindow(Display *x) {
        Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (XQueryTree(x, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(x, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
                    attributes.width == 1020 && attributes.height == 760)
                    found = children[i];
            }
            XFree(children);
        }
        return found;
    }

    // Clicks at a point of the launcher's window.
    bool ClickLauncher(int clientX, int clientY) {
        Display *x = XOpenDisplay(mServer.Display().c_str());
        if (x == nullptr)
            return false;
        const Window found = FindLauncherWindow(x);
        if (found != 0) {
            int rootX = 0, rootY = 0;
            Window child = 0;
            XTranslateCoordinates(x, found, DefaultRootWindow(x), clientX, clientY, &rootX, &rootY, &child);
            EXPECT_EQ(rootX - clientX, 450) << "centred on the 1920 x 1080 screen";
            EXPECT_EQ(rootY - clientY, 160);
            XTestFakeMotionEvent(x, -1, rootX, rootY, 0);
            XTestFakeButtonEvent(x, 1, True, 0);
            XTestFakeButtonEvent(x, 1, False, 0);
            XSync(x, False);
        }
        XCloseDisplay(x);
        return found != 0;
    }

    xserver_test::XServer mServer;
    xserver_test::KeptXErrors mKeptXErrors;
    launcher_test::DownloadServer mExtras;
    std::string mGame;
};

TEST_F(DemoLauncher, GetExtrasFetchesTheArchiveAndPlayStartsTheGame) {
    const std::string output = mTree.Disk("launcher.txt");
    const pid_t engine = SpawnWithLauncher(output);
    ASSERT_TRUE(WaitForText(output, "The launcher page is up.", 120, engine)) << ReadAll(output);
    // "Get extras" (the page's right button, its centre at (780, 635)).
    ASSERT_TRUE(ClickLauncher(780, 635)) << ReadAll(output);
    ASSERT_TRUE(WaitForText(output, "extras downloaded\n", 120, engine)) << ReadAll(output);
    const std::string served = ReadAll(kDemoGame + "/extras/extras.qvarch");
    ASSERT_FALSE(served.empty());
    std::string landed;
    for (int tries = 0; tries < 6000 && landed.empty(); ++tries) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(mHome))
            if (entry.path().filename() == "extras.qvarch" &&
                entry.path().string().find("Quorvel Engine Demo") != std::string::npos)
                landed = entry.path().string();
        if (landed.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(landed.empty()) << "the extras land in the player's folder";
    EXPECT_EQ(ReadAll(landed), served);
    EXPECT_FALSE(std::filesystem::exists(landed + ".temp"));
    EXPECT_EQ(mExtras.Requests().size(), 1u);
    // "Play" (the left button, its centre at (240, 635)): the game starts.
    ASSERT_TRUE(ClickLauncher(240, 635)) << ReadAll(output);
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
}

TEST_F(DemoLauncher, SigtermWhileTheLauncherShowsStopsTheStart) {
    const std::string output = mTree.Disk("launcher.txt");
    const pid_t engine = SpawnWithLauncher(output);
    ASSERT_TRUE(WaitForText(output, "The launcher page is up.", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    // The window closes: the start stops (exit code 0) with the start marker "false".
    EXPECT_EQ(Wait(engine, 120), 0) << ReadAll(output);
    const std::string text = ReadAll(output);
    EXPECT_EQ(text.find("The boot script"), std::string::npos) << text;
    EXPECT_EQ(StartMarker(), "false") << "the registry holds the start marker";
}

// --- The demo played through -----------------------------------------------------------------------

namespace {

// A window's picture as the X server holds it, what a player sees of it: RGB, row 0 at the top.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *At(int x, int y) const {
        return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
    }
};

// The window's rows from `top` to `bottom` (the whole window by default), row `top` first.
Frame GrabWindow(Display *x, Window window, int top = 0, int bottom = 1 << 20) {
    Frame frame;
    XWindowAttributes attributes;
    if (window == 0 || XGetWindowAttributes(x, window, &attributes) == 0)
        return frame;
    bottom = std::min(bottom, attributes.height);
    if (top >= bottom)
        return frame;
    XImage *image = XGetImage(x, window, 0, top, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr)
        return frame;
    int shifts[3] = {0, 0, 0};
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    for (int c = 0; c < 3; ++c)
        while (masks[c] != 0 && ((masks[c] >> shifts[c]) & 1) == 0)
            ++shifts[c];
    frame.width = image->width;
    frame.height = image->height;
    frame.rgb.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 3);
    uint8_t *to = frame.rgb.data();
    for (int y = 0; y < frame.height; ++y)
        for (int column = 0; column < frame.width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, y);
            for (int c = 0; c < 3; ++c)
                *to++ = static_cast<uint8_t>((pixel >> shifts[c]) & 0xFF);
        }
    XDestroyImage(image);
    return frame;
}

// Kept beside the test's output for a look at what the test saw.
void SavePpm(const Frame &frame, const std::string &path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(frame.rgb.data()), static_cast<std::streamsize>(frame.rgb.size()));
}

// The pixels of the box [left, right) x [top, bottom) for which `test` holds.
template <class Test>
int CountPixels(const Frame &frame, int left, int top, int right, int bottom, Test test) {
    int n = 0;
    for (int y = std::max(0, top); y < std::min(bottom, frame.height); ++y)
        for (int x = std::max(0, left); x < std::min(right, frame.width); ++x)
            n += test(frame.At(x, y)) ? 1 : 0;
    return n;
}

// The demo's text (white, under the colour effect's warm tint a cream) as drawn: no part of the
// courtyard's scenery is that light in all three channels.
bool TextPixel(const uint8_t *p) { return p[0] >= 200 && p[1] >= 180 && p[2] >= 150; }

// The pixels of a box whose colour differs from `colour` by more than 24 in some channel.
int PixelsOtherThan(const Frame &frame, const uint8_t *colour, int left, int top, int right, int bottom) {
    return CountPixels(frame, left, top, right, bottom, [&](const uint8_t *p) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(colour[c])) > 24)
                return true;
        return false;
    });
}

// Pixels that differ between two frames of one size, in a box.
int DifferingPixels(const Frame &a, const Frame &b, int left, int top, int right, int bottom) {
    if (a.width != b.width || a.height != b.height)
        return -1;
    return CountPixels(a, left, top, right, bottom, [&](const uint8_t *p) {
        const uint8_t *q = b.At(0, 0) + (p - a.At(0, 0));
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(q[c])) > 24)
                return true;
        return false;
    });
}

// Where in the mix (bytes of its WAV) something happened, as far as a reader in another process
// can tell: at or after `from`, at or before `to`.
struct MixSpan {
    uintmax_t from = 0, to = 0;
};

// One spoken line as the player met it: its subtitle's text on the console, and how much mix the
// sound layer had written when the subtitle showed and when it ended.
struct MetLine {
    std::string text;
    MixSpan shown, ended;
    bool over = false;
};

// The subtitle's band in one frame taken through the X server: text pixels, panel pixels, and the
// mix's bytes before and after it was taken (the server took it in between).
struct BandGrab {
    int text = 0, panel = 0;
    uintmax_t before = 0, after = 0;
};

// The band of the window where the subtitle shows: its rows from here to the bottom.
constexpr int kSubtitleTop = 360;

// The subtitle's panel as drawn: its dark blue (0.08, 0.1, 0.22) under the warm tint.
bool PanelPixel(const uint8_t *p) {
    const int want[3] = {79, 57, 55};
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - want[c]) > 10)
            return false;
    return true;
}

uintmax_t FileSize(const std::string &path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The game's console as it grows, each line stamped with the mix the sound layer had written when
// the line was printed: no less than the mix's size before the last look that did not find the
// line, no more than its size after the look that found it. A thread of its own looks every two
// milliseconds; on a busy machine it may look late, and the stamp says by how much it can be off
// rather than guessing a moment inside it.
class StampedConsole {
public:
    StampedConsole(std::string output, std::string mix)
        : mOutput(std::move(output)), mMix(std::move(mix)), mThread([this] { Watch(); }) {}
    ~StampedConsole() {
        mStop = true;
        mThread.join();
    }
    StampedConsole(const StampedConsole &) = delete;
    StampedConsole &operator=(const StampedConsole &) = delete;

    // Everything the game printed so far.
    std::string Text() {
        Look();
        std::lock_guard<std::mutex> lock(mMutex);
        return mText;
    }
    // Where in the mix the line that ends at byte `end` of the text was printed.
    MixSpan MixAt(size_t end) {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto found = mStamps.find(end);
        return found != mStamps.end() ? found->second : MixSpan{mLastBefore, FileSize(mMix)};
    }

private:
    void Watch() {
        while (!mStop) {
            Look();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Reads what was added. A line seen now was printed after the previous read, so after the
    // mix had the size taken before that read, and before this read ended.
    void Look() {
        std::lock_guard<std::mutex> lock(mMutex);
        const uintmax_t before = FileSize(mMix);
        std::ifstream in(mOutput, std::ios::binary);
        if (!in)
            return;
        in.seekg(static_cast<std::streamoff>(mText.size()));
        std::ostringstream added;
        added << in.rdbuf();
        const uintmax_t after = FileSize(mMix);
        const size_t from = mText.size();
        mText += added.str();
        for (size_t end = mText.find('\n', from); end != std::string::npos; end = mText.find('\n', end + 1))
            mStamps.emplace(end, MixSpan{mLastBefore, after});
        mLastBefore = before;
    }

    std::string mOutput, mMix;
    std::mutex mMutex;
    std::string mText;
    std::map<size_t, MixSpan> mStamps;
    uintmax_t mLastBefore = 0;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Takes the subtitle's band of the game window every tenth of a second, through a connection of
// its own, until it goes: the test's own loop waits on the X server for its clicks and can fall
// behind by seconds on a busy machine, long enough to miss a short line whole. (Xlib locks each
// connection itself since its release 1.8, so two threads each use one of their own.)
class BandGrabber {
public:
    BandGrabber(const std::string &display, Window window, std::string mix)
        : mpDisplay(XOpenDisplay(display.c_str())), mWindow(window), mMix(std::move(mix)), mThread([this] { Grab(); }) {}
    ~BandGrabber() {
        mStop = true;
        mThread.join();
        if (mpDisplay != nullptr)
            XCloseDisplay(mpDisplay);
    }
    BandGrabber(const BandGrabber &) = delete;
    BandGrabber &operator=(const BandGrabber &) = delete;

    std::vector<BandGrab> Grabs() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mGrabs;
    }

private:
    void Grab() {
        if (mpDisplay == nullptr)
            return;
        while (!mStop) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            BandGrab grab;
            grab.before = FileSize(mMix);
            const Frame frame = GrabWindow(mpDisplay, mWindow, kSubtitleTop);
            grab.after = FileSize(mMix);
            grab.text = CountPixels(frame, 0, 0, 800, 90, TextPixel);
            grab.panel = CountPixels(frame, 0, 0, 800, 90, PanelPixel);
            if (frame.width > 0) {
                std::lock_guard<std::mutex> lock(mMutex);
                mGrabs.push_back(grab);
            }
            std::this_thread::sleep_until(next);
        }
    }

    Display *mpDisplay;
    Window mWindow;
    std::string mMix;
    std::mutex mMutex;
    std::vector<BandGrab> mGrabs;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace

// The pointer moved absolutely under an X server by a warp of the server's pointer, as xdotool's
// "mousemove" moves it (and virtual machines, remote desktops and tablets may), with no device's
// raw motion: the demo's drawn cursor goes where the pointer went, the rollover (which picks at
// the drawn cursor) names the agent there, and a click there lands on it. The test looks for the
// cursor in the window as the server holds it: 24 pixels square from the pointer (its hot spot is
// (1, 1)), white over its top 12 rows and yellow (255, 224, 0) below, which nothing else in the
// courtyard is.
TEST_F(EngineProcess, UnderAnXServerAnAbsoluteMoveTakesTheDrawnCursorWhereTheClickLands) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("absolute.txt");
    DemoOnServer demo;
    ASSERT_NO_FATAL_FAILURE(StartDemoOnServer(server, output, demo));
    const pid_t engine = demo.engine;
    Display *x = demo.x;
    const Window window = demo.window;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    ASSERT_EQ(attributes.width, 800);
    ASSERT_EQ(attributes.height, 450);
    auto warpTo = [&](int clientX, int clientY) {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), clientX, clientY, &rootX, &rootY, &child);
        XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, rootX, rootY);
        XSync(x, False);
    };
    auto near = [](const uint8_t *p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 12 && std::abs(p[1] - g) <= 12 && std::abs(p[2] - b) <= 12;
    };
    // The cursor's two colours at two points of each half, two pixels in from its edges.
    auto drawnAt = [&](const Frame &frame, int px, int py) {
        if (px + 21 >= frame.width || py + 20 >= frame.height)
            return false;
        return near(frame.At(px + 4, py + 2), 255, 255, 255) && near(frame.At(px + 20, py + 8), 255, 255, 255) &&
               near(frame.At(px + 4, py + 14), 255, 224, 0) && near(frame.At(px + 20, py + 20), 255, 224, 0);
    };
    // Frames as the server shows them until one shows the cursor at the place (twenty seconds).
    Frame frame;
    auto waitDrawnAt = [&](int px, int py) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            frame = GrabWindow(x, window);
            if (drawnAt(frame, px, py))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        SavePpm(frame, mTree.Disk("absolute-" + std::to_string(px) + "-" + std::to_string(py) + ".ppm"));
        return false;
    };
    // A place of the background above the sign, then the window's centre, where the main camera
    // shows the visitor.
    const int backgroundX = 150, backgroundY = 30, centreX = 400, centreY = 225;
    warpTo(backgroundX, backgroundY);
    EXPECT_TRUE(waitDrawnAt(backgroundX, backgroundY)) << "the cursor goes where the pointer went";
    warpTo(centreX, centreY);
    EXPECT_TRUE(WaitForText(output, "rollover: visitor\n", 30, engine)) << ReadAll(output);
    EXPECT_TRUE(waitDrawnAt(centreX, centreY)) << "the cursor goes where the pointer went";
    EXPECT_FALSE(drawnAt(frame, backgroundX, backgroundY)) << "and is gone from where it was";
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    EXPECT_TRUE(WaitForText(output, "clicked: visitor\n", 60, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    EXPECT_EQ(CountOf(text.substr(0, text.find("clicked: visitor\n")), "rollover: "), 1) << text;
    ExpectRolloversOf(text, "visitor");
    EXPECT_LT(text.find("rollover: visitor\n"), text.find("clicked: visitor\n")) << text;
    EXPECT_EQ(CountOf(text, "clicked: "), 1) << text;
}

// A window of the game's or the launcher's may close between the test finding it and taking its
// picture (the goodbye page closes itself): the grab answers empty and the run goes on to its
// summary.
TEST_F(DemoLauncher, AGrabOfAWindowThatWentAnswersEmptyAndTheRunGoesOn) {
    EXPECT_EXIT(
        {
            Display *x = XOpenDisplay(mServer.Display().c_str());
            if (x == nullptr)
                std::_Exit(2);
            const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 100, 100, 0, 0, 0);
            XMapWindow(x, window);
            XSync(x, False);
            XDestroyWindow(x, window);
            XSync(x, False);
            const Frame frame = GrabWindow(x, window);
            XWindowAttributes attributes;
            const bool found = XGetWindowAttributes(x, window, &attributes) != 0;
            XCloseDisplay(x);
            std::_Exit(frame.width == 0 && !found ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "X error kept");
}

// The demo played as a player plays it, under an X server, once on each dialog system: the
// launcher's page and a click on "Play"; the courtyard with the hero's greeting in English and in
// German, the conversation, in which the player clicks the first choice (and, on the classic
// dialogs, offered again, the second, so that neither waits out its time), and the save and the
// restore the courtyard makes by itself; then a click on the ground, where the hero walks; the key
// L, which turns the title German; F9, which loads the newest numbered save and brings the hero
// back; and the window closed, after which the launcher's goodbye page shows and closes itself.
// At each step the test reads the console and looks at the window as the X server holds it:
// - every spoken line's subtitle, in frames of the band at the bottom taken every tenth of a second
//   (where in the mix a frame lies is told by how much mix had been written before and after it
//   was taken): in every frame taken while the console shows the line, once the screen has
//   changed from what it showed before the line, its dark panel, and its light text from the
//   frame that first shows it on; neither without a line;
// - the hero's place (right of the visitor) empty after the walk and taken again after the load;
//   the title's pixels changed by L; "Play" gone from the goodbye page and its message shown;
// - the mix the sound layer writes without a sound device (by elapsed time): each line's voice,
//   found by its 10 ms envelope near where the subtitle showed, heard in every 50 ms stretch in
//   which the build's voice source speaks, and over before the subtitle went.
TEST_F(DemoLauncher, APlayerPlaysTheDemoThroughOnEitherDialogSystem) {
    const std::map<std::string, std::vector<std::string>> byVoice = demo_test::SubtitlesByVoice();
    // The faintest stretch of any voice against its own level, for the record.
    double tightestLevel = 1e9;
    for (bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "classic dialogs" : "graph dialogs");
        const std::string name = classic ? "classic" : "graph";
        // A new player for each run: each run's first save is its first numbered one.
        mHome = mTree.Disk("home-" + name);
        mTree.MakeFolder("home-" + name + "/.config");
        mTree.MakeFolder("home-" + name + "/run");
        chmod(mTree.Disk("home-" + name + "/run").c_str(), 0700);
        const std::string output = mTree.Disk("play-" + name + ".txt");
        const std::string mix = mTree.Disk("play-" + name + ".wav");
        const pid_t engine = SpawnWithLauncher(output, classic ? "" : "graph-dialogs",
                                               {"ALSOFT_DRIVERS=nothing", "KRV_AUDIO_WAV=" + mix});
        Display *x = XOpenDisplay(mServer.Display().c_str());
        ASSERT_NE(x, nullptr);
        // The launcher's page, then "Play".
        ASSERT_TRUE(WaitForText(output, "The launcher page is up.", 120, engine)) << ReadAll(output);
        Window launcher = 0;
        for (int i = 0; i < 500 && launcher == 0; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            launcher = FindLauncherWindow(x);
        ASSERT_NE(launcher, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the page's own lines drawn
        const Frame page = GrabWindow(x, launcher);
        ASSERT_TRUE(ClickLauncher(240, 635)) << ReadAll(output);
        ASSERT_TRUE(WaitForText(output, "The boot script is done", 180, engine)) << ReadAll(output);
        const Window window = WaitForGameWindow(x);
        ASSERT_NE(window, 0u) << ReadAll(output);
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        auto moveTo = [&](int clientX, int clientY) { MovePointerTo(x, window, clientX, clientY); };
        auto click = [&](int clientX, int clientY) {
            moveTo(clientX, clientY);
            XTestFakeButtonEvent(x, 1, True, 0);
            XTestFakeButtonEvent(x, 1, False, 0);
            XSync(x, False);
        };
        auto press = [&](KeySym key) {
            const KeyCode code = XKeysymToKeycode(x, key);
            XTestFakeKeyEvent(x, code, True, 0);
            XTestFakeKeyEvent(x, code, False, 0);
            XSync(x, False);
        };
        moveTo(4, 4);

        // The first opening of the courtyard up to its restore, read line by line as it comes.
        std::vector<MetLine> lines;
        // When the courtyard replaced the splash: the first line may begin behind the splash.
        MixSpan sceneShown;
        Frame quiet; // a frame of the courtyard without a line, once the restored courtyard shows
        int offers = 0;
        size_t read = 0;
        std::string text;
        StampedConsole console(output, mix);
        std::vector<BandGrab> grabs;
        std::optional<BandGrabber> grabber;
        grabber.emplace(mServer.Display(), window, mix);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (CountOf(text, "visitor entered gate\n") < 2 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = console.Text();
            for (size_t end; (end = text.find('\n', read)) != std::string::npos; read = end + 1) {
                const std::string line = text.substr(read, end - read);
                if (line.rfind("subtitle: ", 0) == 0) {
                    MetLine met;
                    met.text = line.substr(10);
                    met.shown = console.MixAt(end);
                    lines.push_back(met);
                } else if (line.rfind("moment: a scene replaces the splash", 0) == 0) {
                    sceneShown = console.MixAt(end);
                } else if (line.find(" picked: ") != std::string::npos) {
                    moveTo(4, 4); // the click was taken: the pointer goes off the subtitle's band
                } else if (line == "subtitle ended" && !lines.empty()) {
                    lines.back().ended = console.MixAt(end);
                    lines.back().over = true;
                } else if (!classic && line.rfind("choice 2: ", 0) == 0) {
                    click(demo_test::kFirstChoicePixelX, demo_test::kFirstChoicePixelY);
                } else if (classic && line.rfind("choices: ", 0) == 0) {
                    ++offers;
                    if (offers == 1)
                        click(demo_test::kFirstChoicePixelX, demo_test::kFirstChoicePixelY);
                    else
                        click(demo_test::kSecondChoicePixelX, demo_test::kSecondChoicePixelY);
                }
            }
        }
        grabs = grabber->Grabs();
        grabber.reset();
        ASSERT_EQ(CountOf(text, "visitor entered gate\n"), 2) << text;
        // The conversation took the player's picks, and the game was saved and restored.
        size_t at = 0;
        std::vector<std::string> story = {"subtitle: HERO: Hello, visitor! Welcome.\n", "greeted\n",
                                          "title: Der Innenhof\n", "greeted in german\n", "language: english\n"};
        if (classic)
            story.insert(story.end(), {"choice 1 picked: ask about the lamp\n", "choice 2 picked: say goodbye\n",
                                       "conversation over\n"});
        else
            story.insert(story.end(), {"choice 1 picked: Ask about the archive\n", "conversation over\n",
                                       "archive unlocked: true\n"});
        story.insert(story.end(), {"SaveGame wrote demo.save\n", "numbered save: Courtyard - 01.save\n",
                                   "The boot script runs again: the game was restored from its save (loaded is true).\n",
                                   "inventory: 5 coins\n"});
        for (const std::string &want : story) {
            const size_t found = text.find(want, at);
            ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << want << text;
            at = found + 1;
        }
        EXPECT_EQ(text.find("no choice picked"), std::string::npos) << "the player's clicks picked";
        // The German greeting's umlauts reach the subtitle as the font's Latin-1 bytes.
        EXPECT_NE(text.find("subtitle: HERO: Gr\xFC\xDF dich, Besucher! Willkommen.\n"), std::string::npos) << text;

        // The restored courtyard: a frame without a line, the hero where the save put it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        quiet = GrabWindow(x, window);
        SavePpm(quiet, mTree.Disk(name + "-restored.ppm"));
        ASSERT_EQ(quiet.width, 800);
        ASSERT_EQ(quiet.height, 450);
        uint8_t background[3];
        std::copy(quiet.At(795, 445), quiet.At(795, 445) + 3, background);
        EXPECT_LT(CountPixels(quiet, 0, kSubtitleTop, 800, 450, TextPixel), 20) << "no subtitle shows";
        EXPECT_LT(CountPixels(quiet, 0, kSubtitleTop, 800, 450, PanelPixel), 500) << "no subtitle shows";
        const int heroBefore = PixelsOtherThan(quiet, background, 520, 100, 640, 230);

        // A click on the ground: the hero walks there, round the crate.
        click(kGroundPixelX, kGroundPixelY);
        ASSERT_TRUE(WaitForText(output, "hero walks to (", 60, engine)) << ReadAll(output);
        moveTo(4, 4);
        ASSERT_TRUE(WaitForText(output, "hero arrived at (", 60, engine)) << ReadAll(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Frame walked = GrabWindow(x, window);
        SavePpm(walked, mTree.Disk(name + "-walked.ppm"));
        const int heroAway = PixelsOtherThan(walked, background, 520, 100, 640, 230);
        EXPECT_LT(heroAway * 4, heroBefore) << "the hero left its place: " << heroAway << " of " << heroBefore;

        // L: the title in German.
        press(XK_l);
        const std::string german = "title: Der Innenhof\n";
        for (int i = 0; i < 3000 && CountOf(ReadAll(output), german) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(CountOf(ReadAll(output), german), 2) << ReadAll(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const Frame retitled = GrabWindow(x, window);
        SavePpm(retitled, mTree.Disk(name + "-german.ppm"));
        EXPECT_GT(DifferingPixels(walked, retitled, 200, 0, 600, 50), 500) << "the title changed";

        // F9: the newest numbered save comes back, the hero with it.
        press(XK_F9);
        ASSERT_TRUE(WaitForText(output, "loading Courtyard - 01.save\n", 60, engine)) << ReadAll(output);
        for (int i = 0; i < 6000 && CountOf(ReadAll(output), "visitor entered gate\n") < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(CountOf(ReadAll(output), "visitor entered gate\n"), 3) << ReadAll(output);
        Frame loaded;
        int heroBack = 0;
        const auto opened = std::chrono::steady_clock::now();
        while (heroBack * 2 <= heroBefore && std::chrono::steady_clock::now() - opened < std::chrono::seconds(60)) {
            loaded = GrabWindow(x, window);
            heroBack = PixelsOtherThan(loaded, background, 520, 100, 640, 230);
        }
        const double backAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
        RecordProperty("SecondsFromTheLoadsOpeningToTheHeroBack" + name, std::to_string(backAfter));
        SavePpm(loaded, mTree.Disk(name + "-loaded.ppm"));
        EXPECT_GT(heroBack * 2, heroBefore) << "the hero is back: " << heroBack << " of " << heroBefore;
        EXPECT_EQ(CountOf(ReadAll(output), "inventory: 5 coins\n"), 2) << ReadAll(output);

        // The window closed: the launcher's goodbye page, which closes itself.
        ASSERT_TRUE(AskWindowToClose(x, window));
        for (int i = 0; i < 6000 && CountOf(ReadAll(output), "The launcher page is up.") < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(CountOf(ReadAll(output), "The launcher page is up."), 2) << ReadAll(output);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const Frame goodbye = GrabWindow(x, FindLauncherWindow(x));
        const int status = Wait(engine, 120);
        XCloseDisplay(x);
        text = ReadAll(output);
        EXPECT_EQ(status, 1) << text;
        EXPECT_EQ(text.find("Quit requested by a signal"), std::string::npos) << text;
        // The language the player chose with L stays through the load and reaches the player's
        // file at the quit: the save does not carry the preferences, nor does its load clear them.
        PropertySet preferences;
        ASSERT_NO_FATAL_FAILURE(ReadPlayersFile(preferences));
        String database;
        EXPECT_TRUE(preferences.GetKeyValue<String>(Symbol("Game Language Database"), database, 0));
        EXPECT_EQ(std::string(database.c_str()), "german.langdb") << "the player's file keeps German";
        // The goodbye page: "Play" and "Get extras" gone, a message where the first page had none.
        ASSERT_EQ(goodbye.width, 1020);
        ASSERT_EQ(page.width, 1020);
        EXPECT_GT(DifferingPixels(page, goodbye, 120, 600, 360, 670), 240 * 70 / 2) << "\"Play\" is gone";
        EXPECT_GT(DifferingPixels(page, goodbye, 60, 250, 960, 290), 300) << "\"Thanks for playing.\"";

        // Every spoken line: seen in its frame, heard in the mix.
        const demo_test::Wav heard = demo_test::ReadWav(mix);
        ASSERT_GT(heard.rate, 0) << "the mix was written";
        std::vector<float> mono;
        for (size_t i = 0; i + static_cast<size_t>(heard.channels) <= heard.samples.size(); i += static_cast<size_t>(heard.channels)) {
            float sum = 0.0f;
            for (int c = 0; c < heard.channels; ++c)
                sum += heard.samples[i + static_cast<size_t>(c)];
            mono.push_back(sum / static_cast<float>(heard.channels));
        }
        const size_t bytesPerFrame = 2 * static_cast<size_t>(heard.channels);
        ASSERT_GE(lines.size(), 5u) << text;
        // A mix position in ms from `zero` (mix frames), for the messages.
        auto ms = [&](uintmax_t bytes, long zero) {
            return std::to_string((long(bytes > 44 ? bytes - 44 : 0) / long(bytesPerFrame) - zero) * 1000 / heard.rate);
        };
        int seen = 0;
        // Lines whose life on the console held no grab taken after the screen changed: on a busy
        // machine the X server, the grabbing thread or the console's watcher can fall so far
        // behind that a short line is over before a grab is both begun after its start and ended
        // before its end, or before the engine's frame showing it reached the screen (or the line
        // lives behind the splash until just before its end). Such a line cannot be judged by its
        // frames; a few may be, not most.
        int unsampled = 0;
        for (const MetLine &line : lines) {
            SCOPED_TRACE(line.text);
            std::string voice;
            for (const auto &[file, texts] : byVoice)
                if (std::find(texts.begin(), texts.end(), line.text) != texts.end())
                    voice = file;
            ASSERT_FALSE(voice.empty()) << "a line of the recipes";
            const demo_test::Wav source =
                demo_test::ReadWav(std::string(ENGINE_BINARY_DIR) + "/demo-sounds/" + voice.substr(0, voice.size() - 4) + ".wav");
            ASSERT_GT(source.rate, 0);
            const double seconds = double(source.samples.size()) / source.rate;
            ASSERT_TRUE(line.over);
            // The line's clock runs on game time, which never runs ahead of the mix's: the subtitle
            // shows at least as long as its voice, less a frame at either end.
            const double shown = double(line.ended.to - line.shown.from) / double(bytesPerFrame) / heard.rate;
            EXPECT_GT(shown, seconds - 0.25) << "the subtitle shows while the voice speaks";
            // The voice's 10 ms envelope against the mix's, at offsets from half a second before the
            // earliest the subtitle can have shown to three seconds after the latest (the voice
            // starts with its line, in the same frame or the next; the first line begins behind
            // the splash, whose frames take long).
            const size_t sourceStep = static_cast<size_t>(source.rate / 100), mixStep = static_cast<size_t>(heard.rate / 100);
            std::vector<double> shape;
            for (size_t k = 0; (k + 1) * sourceStep <= source.samples.size(); ++k)
                shape.push_back(demo_test::Rms(source.samples, k * sourceStep, sourceStep));
            const long from = long(line.shown.from > 44 ? line.shown.from - 44 : 0) / long(bytesPerFrame);
            const long to = long(line.shown.to > 44 ? line.shown.to - 44 : 0) / long(bytesPerFrame);
            long best = -1;
            double bestScore = -1.0;
            for (long offset = from - 50 * long(mixStep); offset <= to + 300 * long(mixStep); offset += long(mixStep)) {
                if (offset < 0)
                    continue;
                double dot = 0.0, norm = 0.0;
                for (size_t k = 0; k < shape.size(); ++k) {
                    const double m = demo_test::Rms(mono, size_t(offset) + k * mixStep, mixStep);
                    dot += m * shape[k];
                    norm += m * m;
                }
                const double score = norm > 0.0 ? dot / std::sqrt(norm) : 0.0;
                if (score > bestScore)
                    bestScore = score, best = offset;
            }
            ASSERT_GE(best, 0);
            // Heard throughout and without a gap: every 50 ms stretch in which the voice speaks, at
            // least 0.35 of the voice's own level in the mix (a mono voice stands in the middle of
            // the stereo mix at 1/sqrt(2) of its level). The mix keeps time by itself and a voice
            // is never moved to its line's clock, so the voice lies in the mix as its source runs;
            // the search above places it on a 10 ms grid, so each stretch is taken at its place
            // and one step either side.
            const size_t sourceChunk = static_cast<size_t>(source.rate / 20), mixChunk = static_cast<size_t>(heard.rate / 20);
            int spoken = 0, heardChunks = 0;
            double tightest = 1e9;
            std::string quiet;
            for (size_t k = 0; (k + 1) * sourceChunk <= source.samples.size(); ++k) {
                const double voiceLevel = demo_test::Rms(source.samples, k * sourceChunk, sourceChunk);
                if (voiceLevel <= 0.05)
                    continue;
                ++spoken;
                double level = 0.0;
                for (long slip = -1; slip <= 1; ++slip) {
                    const long at = best + long(k * mixChunk) + slip * long(mixStep);
                    if (at >= 0)
                        level = std::max(level, demo_test::Rms(mono, size_t(at), mixChunk));
                }
                tightest = std::min(tightest, level / voiceLevel);
                if (level >= 0.35 * voiceLevel)
                    ++heardChunks;
                else
                    quiet += std::to_string(k * 50) + " ms (" + std::to_string(level) + " of " + std::to_string(voiceLevel) + ") ";
            }
            EXPECT_GT(spoken, 0);
            EXPECT_EQ(heardChunks, spoken) << "quiet from the voice's start at: " << quiet << "(found "
                                           << ms(line.shown.from, best) << " ms before the subtitle's earliest)";
            tightestLevel = std::min(tightestLevel, tightest);
            // The voice is heard while the subtitle shows: it starts no earlier than half a second
            // before the subtitle could have shown (the search's own bound) and ends before the
            // subtitle has gone, less a frame.
            auto position = [&](uintmax_t bytes) { return long(bytes > 44 ? bytes - 44 : 0) / long(bytesPerFrame); };
            EXPECT_LE(best + long(seconds * heard.rate), position(line.ended.to) + long(0.25 * heard.rate))
                << "the voice ends " << ms(line.ended.to, best + long(seconds * heard.rate)) << " ms before the subtitle went";
            // Seen while shown, in the frames taken through the X server whose whole grab lies
            // between the subtitle's start and its end on the console. The screen shows a frame
            // once the engine has drawn it, so the first such frames may still show what showed
            // before the line: the picture taken last before the subtitle could have shown (the
            // splash, or the last line), or none at all (the last line gone, the choices taken
            // away). The line is on the screen from the first frame that shows a panel and differs
            // from that picture; from then on the panel shows in every frame; the line's clock
            // reveals the text from its start, and once the text shows it stays. (The text is judged against the line's life, not the voice's:
            // the line's clock runs on game time, which falls behind the mix when the machine is
            // too busy to keep the frames short; the voice's place in game time is checked on
            // frames of set lengths by the in-process tests.)
            const BandGrab *before = nullptr;
            for (const BandGrab &grab : grabs)
                if (grab.after <= line.shown.from)
                    before = &grab;
            bool changed = false, textShows = false;
            int within = 0, most = 0;
            std::string story = "shown " + ms(line.shown.from, best) + ".." + ms(line.shown.to, best) + ", ended " +
                                ms(line.ended.from, best) + ".." + ms(line.ended.to, best) + ", voice " +
                                std::to_string(long(seconds * 1000)) + "; frames:";
            for (const BandGrab &grab : grabs) {
                if (grab.before < line.shown.to || grab.after > line.ended.from || grab.before < sceneShown.to)
                    continue;
                story += " [" + ms(grab.before, best) + ".." + ms(grab.after, best) + " text " + std::to_string(grab.text) +
                         " panel " + std::to_string(grab.panel) + "]";
                changed = changed || (grab.panel > 5000 && (before == nullptr || grab.text != before->text || grab.panel != before->panel));
                if (!changed)
                    continue;
                ++within;
                most = std::max(most, grab.text);
                EXPECT_GT(grab.panel, 5000) << ms(grab.before, best) << " ms into the voice; " << story;
                textShows = textShows || grab.text > 300;
                if (textShows) {
                    EXPECT_GT(grab.text, 300) << ms(grab.before, best) << " ms into the voice: the text went; " << story;
                }
            }
            if (within == 0) {
                ++unsampled;
                RecordProperty("LineWithoutAGrab" + name + std::to_string(unsampled), story);
                continue;
            }
            EXPECT_GT(most, 1000) << "the line's text shows; " << story;
            seen += within;
        }
        EXPECT_LE(unsampled * 2, int(lines.size())) << "lines with no grab in their life: " << unsampled;
        EXPECT_GE(seen, int(lines.size()) - unsampled) << "frames taken while the lines were heard";
    }
    RecordProperty("FaintestVoiceStretchOfItsLevel", std::to_string(tightestLevel));
}

// --- The player's preferences through the shutdown -------------------------------------------------

namespace {

// A small game of its own with the boot script `boot`: the demo's two language databases (from
// the build's staging folder), "english.langdb" named by the game's language preferences, and the
// graph dialogs' switch, with which a start takes the language database from the player's
// preferences instead of matching the installed language. Packed into `game`/Pack/default.
class PreferencesThroughShutdown : public EngineProcess {
protected:
    // The game's window set is left out when `windowSet` is false.
    void PackGame(const std::string &boot, bool windowSet = true) {
        const std::string demoPack = std::string(ENGINE_BINARY_DIR) + "/tools/demo-pack";
        mTree.Write("source/game/scripts/_boot.lua", boot);
        if (windowSet)
            mTree.Write("source/game/props/prefs_gamewindow.prop.txt", "Window Size = Vector2: 320, 180\n");
        mTree.Write("source/game/props/prefs_language.prop.txt", "Game Language Database = String: english.langdb\n");
        mTree.Write("source/game/props/dialog_system_info.prop.txt", "Dialog System Version = int: 2\n");
        mGame = mTree.Disk("game");
        const std::string data = mGame + "/Pack/default";
        const std::string packed = mTree.Disk("pack.txt");
        ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {}, {demoPack, mTree.Disk("source/game"), data}), 60), 0)
            << ReadAll(packed);
        for (const char *database : {"english.langdb", "german.langdb"})
            std::filesystem::copy_file(std::string(ENGINE_BINARY_DIR) + "/demo-stage/" + database, data + "/" + database);
    }

    // The sources of a game whose boot script prints the game logic's "Archive Unlocked" (its
    // general set names the game-logic set, which gives false) and quits.
    void WriteGameLogicGame() {
        mTree.Write("source/game/scripts/_boot.lua",
                    "print('archive unlocked: ' .. tostring(PropertyGet(GameLogicGet(), 'Archive Unlocked')))\n"
                    "EngineQuit()\n");
        mTree.Write("source/game/props/prefs_gamewindow.prop.txt", "Window Size = Vector2: 320, 180\n");
        mTree.Write("source/game/props/prefs_general.prop.txt",
                    "Default Game Logic Properties = String: game_logic.prop\n");
        mTree.Write("source/game/props/game_logic.prop.txt", "Archive Unlocked = bool: false\n");
    }

    // Runs the game until it quits by itself: its output. `changes` as Spawn takes them.
    std::string RunGame(const std::string &name, const std::vector<std::string> &changes = {}) {
        const std::string output = mTree.Disk(name + ".txt");
        const pid_t engine = Spawn(mGame, output, changes);
        EXPECT_EQ(Wait(engine, 180), 1) << ReadAll(output);
        return ReadAll(output);
    }

    // The player's file names the German database and holds "Volume Music" 0.5, as the tests'
    // games set them. Call it in ASSERT_NO_FATAL_FAILURE.
    void ExpectGermanAndHalfMusicInThePlayersFile() {
        PropertySet file;
        ASSERT_NO_FATAL_FAILURE(ReadPlayersFile(file));
        String database;
        float music = 0.0f;
        EXPECT_TRUE(file.GetKeyValue<String>(Symbol("Game Language Database"), database, 0));
        EXPECT_EQ(std::string(database.c_str()), "german.langdb");
        EXPECT_TRUE(file.GetKeyValue<float>(Symbol("Volume Music"), music, 0));
        EXPECT_EQ(music, 0.5f);
    }

    std::string mGame;
};

// A preference the scripts' shutdown callback sets is saved: the next start reads it.
TEST_F(PreferencesThroughShutdown, APreferenceTheShutdownCallbackSetsReachesTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(PackGame("print('music at start: ' .. tostring(PropertyGet(GetPreferences(), 'Volume Music')))\n"
                                     "function OnQuit()\n"
                                     "    PropertyCreate(GetPreferences(), 'Volume Music', 'float', 0.25)\n"
                                     "    print('the shutdown callback set the music')\n"
                                     "end\n"
                                     "RegisterShutdownCallback('OnQuit')\n"
                                     "EngineQuit()\n"));
    const std::string first = RunGame("first");
    EXPECT_NE(first.find("music at start: nil\n"), std::string::npos) << first;
    EXPECT_NE(first.find("the shutdown callback set the music\n"), std::string::npos) << first;
    const std::string next = RunGame("next");
    EXPECT_NE(next.find("music at start: 0.25\n"), std::string::npos) << next;
}

// A restart (ResetSystemHardware) skips the shutdown's first save of the preferences: what the
// game changed before it, a switch of the language database to German and the music's volume,
// reaches the restarted game and the player's file all the same. A reset user bit, which survives
// the restart, tells the boot script which start it runs in; the title (line 1 of the current
// language database) shows the language.
TEST_F(PreferencesThroughShutdown, ALanguageSwitchAndAVolumeBeforeARestartReachTheRestartedGame) {
    ASSERT_NO_FATAL_FAILURE(PackGame("local restarted = GetResetUserBit(0)\n"
                                     "print((restarted and 'restarted' or 'first') .. ': ' ..\n"
                                     "      LanguageGetTextFromID(LanguageGetDatabase(), 1) .. ', music ' ..\n"
                                     "      tostring(PropertyGet(GetPreferences(), 'Volume Music')))\n"
                                     "if restarted then\n"
                                     "    EngineQuit()\n"
                                     "else\n"
                                     "    SetResetUserBit(0, true)\n"
                                     "    LanguageSetDatabase('german.langdb')\n"
                                     "    PropertyCreate(GetPreferences(), 'Volume Music', 'float', 0.5)\n"
                                     "    ResetSystemHardware()\n"
                                     "end\n"));
    const std::string text = RunGame("restart");
    const size_t restarting = text.find("Restarting the engine.\n");
    ASSERT_NE(restarting, std::string::npos) << text;
    EXPECT_NE(text.find("first: The Courtyard, music nil\n"), std::string::npos) << text;
    EXPECT_NE(text.find("restarted: Der Innenhof, music 0.5\n", restarting), std::string::npos) << text;
    ASSERT_NO_FATAL_FAILURE(ExpectGermanAndHalfMusicInThePlayersFile());
}

// Loading a save restores a game, not the player's preferences: a switch of the language
// database to German and the music's volume, made after the save was written, are still in the
// game after the load, in the player's file after the quit, and in the next start. The first
// start (no music in the preferences) saves, switches, sets the music and loads the save; the
// boot script runs again with "loaded" true and quits; the next start only prints and quits. The
// save is made by a thread, after the boot script has run: a save names the script that ran last
// to be run again. The title (line 1 of the current language database) shows the language.
TEST_F(PreferencesThroughShutdown, ALanguageSwitchAndAVolumeMadeBeforeALoadStayThroughItAndTheQuit) {
    ASSERT_NO_FATAL_FAILURE(PackGame("local title = LanguageGetTextFromID(LanguageGetDatabase(), 1)\n"
                                     "local music = PropertyGet(GetPreferences(), 'Volume Music')\n"
                                     "local database = PropertyGet(GetPreferences(), 'Game Language Database')\n"
                                     "local said = title .. ', music ' .. tostring(music) .. ', ' .. tostring(database)\n"
                                     "if loaded then\n"
                                     "    print('after the load: ' .. said)\n"
                                     "    EngineQuit()\n"
                                     "elseif music == nil then\n"
                                     "    print('first start: ' .. said)\n"
                                     "    ThreadStart(function()\n"
                                     "        coroutine.yield()\n"
                                     "        print('saved ' .. tostring(SaveGame('before', false)))\n"
                                     "        LanguageSetDatabase('german.langdb')\n"
                                     "        PropertyCreate(GetPreferences(), 'Volume Music', 'float', 0.5)\n"
                                     "        LoadGame('before')\n"
                                     "    end)\n"
                                     "else\n"
                                     "    print('next start: ' .. said)\n"
                                     "    EngineQuit()\n"
                                     "end\n"));
    const std::string first = RunGame("load");
    const size_t start = first.find("first start: The Courtyard, music nil, english.langdb\n");
    ASSERT_NE(start, std::string::npos) << first;
    EXPECT_NE(first.find("saved before.save\n", start), std::string::npos) << first;
    EXPECT_NE(first.find("after the load: Der Innenhof, music 0.5, german.langdb\n", start), std::string::npos) << first;
    ASSERT_NO_FATAL_FAILURE(ExpectGermanAndHalfMusicInThePlayersFile());
    const std::string next = RunGame("next");
    EXPECT_NE(next.find("next start: Der Innenhof, music 0.5, german.langdb\n"), std::string::npos) << next;
}

// A start without the game's archive runs on without the game and names the folder that holds
// no archive; its quit leaves the player's file without an empty "Default Game Logic Properties"
// (made before only for lack of the game's sets). So the next start, with the archive back, finds
// the game logic's parent that the game's general set names, as a first start does: the boot
// script reads the parent's "Archive Unlocked" through the game-logic set.
TEST_F(PreferencesThroughShutdown, AStartWithoutTheArchiveLeavesTheNextStartTheGamesLogic) {
    const std::string demoPack = std::string(ENGINE_BINARY_DIR) + "/tools/demo-pack";
    const std::string archiveTool = std::string(ENGINE_BINARY_DIR) + "/tools/archive-tool";
    WriteGameLogicGame();
    const std::string packed = mTree.Disk("pack.txt");
    ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {}, {demoPack, mTree.Disk("source/game"), mTree.Disk("staging")}),
                   60),
              0)
        << ReadAll(packed);
    mGame = mTree.Disk("game");
    mTree.MakeFolder("game/Pack/default");

    const std::string output = mTree.Disk("without.txt");
    const pid_t engine = Spawn(mGame, output);
    ASSERT_TRUE(WaitForText(output, "\"_boot.lua\" failed to load", 120, engine)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string without = ReadAll(output);
    EXPECT_NE(without.find("No game data: \"" + mGame + "/Pack/default/\" holds no archive (\".qvarch\"), and the boot "
                           "script \"_boot.lua\" is not found.\n"),
              std::string::npos)
        << without;
    PropertySet file;
    ASSERT_NO_FATAL_FAILURE(ReadPlayersFile(file));
    EXPECT_FALSE(file.ExistKey(Symbol("Default Game Logic Properties"), false));

    ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {},
                         {archiveTool, "build", mTree.Disk("staging"), mGame + "/Pack/default/game.qvarch"}),
                   60),
              0)
        << ReadAll(packed);
    const std::string back = RunGame("back");
    EXPECT_NE(back.find("archive unlocked: false\n"), std::string::npos) << back;
}

// A game whose preference sets are an archive of their own ("prefs.qvarch", beside the archive
// of the rest of its data), started three times: with the archive whole, cut in half (as an
// interrupted copy or update leaves it) and whole again. The cut archive is named damaged and
// mounted empty, and that start runs without the game's sets: its quit leaves the player's file
// without an empty "Default Game Logic Properties" made for lack of them. So the third start
// finds the game logic's parent that the game's general set names, as the first does: the boot
// script reads the parent's "Archive Unlocked" through the game-logic set.
TEST_F(PreferencesThroughShutdown, AStartWithTheSetsArchiveDamagedLeavesTheNextStartTheGamesLogic) {
    const std::string demoPack = std::string(ENGINE_BINARY_DIR) + "/tools/demo-pack";
    const std::string archiveTool = std::string(ENGINE_BINARY_DIR) + "/tools/archive-tool";
    WriteGameLogicGame();
    const std::string packed = mTree.Disk("pack.txt");
    ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {},
                         {demoPack, mTree.Disk("source/game"), mTree.Disk("staging/game")}),
                   60),
              0)
        << ReadAll(packed);
    mTree.MakeFolder("staging/prefs");
    for (const char *set : {"prefs_gamewindow.prop", "prefs_general.prop"})
        std::filesystem::rename(mTree.Disk(std::string("staging/game/") + set),
                                mTree.Disk(std::string("staging/prefs/") + set));
    mGame = mTree.Disk("game");
    mTree.MakeFolder("game/Pack/default");
    for (const char *archive : {"game", "prefs"})
        ASSERT_EQ(Wait(Spawn(mTree.Disk("empty"), packed, {},
                             {archiveTool, "build", mTree.Disk(std::string("staging/") + archive),
                              mGame + "/Pack/default/" + archive + ".qvarch"}),
                       60),
                  0)
            << ReadAll(packed);
    const std::string sets = "game/Pack/default/prefs.qvarch";
    const std::string whole = mTree.Read(sets);

    const std::string first = RunGame("whole");
    EXPECT_NE(first.find("archive unlocked: false\n"), std::string::npos) << first;

    mTree.Write(sets, whole.substr(0, whole.size() / 2));
    const std::string cut = RunGame("cut");
    const size_t named = cut.find("prefs.qvarch\" is damaged (");
    EXPECT_NE(named, std::string::npos) << cut;
    EXPECT_NE(cut.find("); it is mounted empty.\n", named), std::string::npos) << cut;
    EXPECT_NE(cut.find("archive unlocked: nil\n"), std::string::npos) << cut;
    PropertySet file;
    ASSERT_NO_FATAL_FAILURE(ReadPlayersFile(file));
    EXPECT_FALSE(file.ExistKey(Symbol("Default Game Logic Properties"), false));

    mTree.Write(sets, whole);
    const std::string third = RunGame("whole-again");
    EXPECT_NE(third.find("archive unlocked: false\n"), std::string::npos) << third;
}

// A game that found its data makes the game-logic preference empty when none of its sets holds
// it, also without a window set (where the game's preference sets are looked for): the boot
// script sees the key, with an empty name.
TEST_F(PreferencesThroughShutdown, AGameWithoutAWindowSetSeesTheGameLogicKeyEmpty) {
    ASSERT_NO_FATAL_FAILURE(PackGame("local prefs = GetPreferences()\n"
                                     "local key = 'Default Game Logic Properties'\n"
                                     "print('logic key: ' .. tostring(PropertyExists(prefs, key)) .. ' [' .. "
                                     "tostring(PropertyGet(prefs, key)) .. ']')\n"
                                     "EngineQuit()\n",
                                     false));
    const std::string text = RunGame("no-window-set");
    EXPECT_NE(text.find("logic key: true []\n"), std::string::npos) << text;
}

// --- Output nobody reads, a closed terminal ------------------------------------------------------

// The engine's whole output into a pipe whose reader has gone before the start (`krv 2>&1 | true`,
// a pager left early): every console line fails to be delivered, and the engine goes on. SIGTERM,
// and SIGHUP (the terminal it was started from closed), are then a quit like any: the scripts'
// shutdown callback runs, the player's preferences are saved with what it set, and the start
// marker is "false", so the next start is no safe start.
TEST_F(PreferencesThroughShutdown, WithItsOutputUnreadTheEngineRunsAndAQuitSignalSavesThePreferences) {
    ASSERT_NO_FATAL_FAILURE(PackGame("function OnQuit()\n"
                                     "    PropertyCreate(GetPreferences(), 'Volume Music', 'float', 0.25)\n"
                                     "end\n"
                                     "RegisterShutdownCallback('OnQuit')\n"
                                     "print('a line nobody reads')\n"
                                     "local ready = io.open('ready', 'w')\n"
                                     "ready:write('ready')\n"
                                     "ready:close()\n"));
    const std::string players = mHome + "/Documents/Quorvel Games/Quorvel Engine Demo/prefs.prop";
    for (int quit : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(quit == SIGTERM ? "SIGTERM" : "SIGHUP");
        std::filesystem::remove(mGame + "/ready");
        std::filesystem::remove(players);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        platform_test::ChildOptions options;
        options.outputDescriptor = ends[1];
        const pid_t engine = SpawnWith(mGame, options);
        close(ends[0]);
        close(ends[1]);
        ASSERT_TRUE(WaitForText(mGame + "/ready", "ready", 120, engine))
            << "the boot script ran; the engine's status " << Wait(engine, 1) << " (1013 is SIGPIPE)";
        ASSERT_EQ(kill(engine, quit), 0);
        EXPECT_EQ(Wait(engine, 120), 1) << "a game run's end (1000 + N: ended by signal N)";
        PropertySet file;
        ASSERT_NO_FATAL_FAILURE(ReadPlayersFile(file));
        float music = 0.0f;
        EXPECT_TRUE(file.GetKeyValue<float>(Symbol("Volume Music"), music, 0)) << "the quit's save";
        EXPECT_EQ(music, 0.25f);
        EXPECT_EQ(StartMarker(), "false");
    }
}

// --- The player's locale ---------------------------------------------------------------------------

// Under a player's locale the scripts compute, write and read as under "C": the process's locale
// is "C" again once Qt has set it from the environment, a registry fraction comes back whole,
// io.write writes a point that io.read reads back, string.format and tonumber agree, letter case
// and character classes are ASCII's byte for byte (a Turkish 'i', a Latin-1 letter), and the
// lexer refuses a Latin-1 letter in a name as under "C".
TEST_F(PreferencesThroughShutdown, UnderAPlayersLocaleTheScriptsComputeAsUnderC) {
    std::string problem;
    const std::string locales =
        locale_test::EnsureLocales({"de_DE.UTF-8", "tr_TR.UTF-8", "de_DE.ISO-8859-1"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_NO_FATAL_FAILURE(PackGame(
        "print('locale: ' .. tostring(os.setlocale()))\n"
        "RegistrySetValue('Locale', 'fraction', 0.625)\n"
        "RegistrySetValue('Locale', 'negative', -2.5)\n"
        "print('registry: ' .. tostring(RegistryGetValue('Locale', 'fraction')) .. ' ' ..\n"
        "      tostring(RegistryGetValue('Locale', 'negative')))\n"
        "local out = io.open('number.txt', 'w') out:write(0.75) out:close()\n"
        "local back = io.open('number.txt', 'r') local text = back:read('*a') back:close()\n"
        "back = io.open('number.txt', 'r') local number = back:read('*n') back:close()\n"
        "print('io: ' .. text .. ' ' .. tostring(number))\n"
        "print('format: ' .. string.format('%#g %f %g %.2f', 0.75, 0.5, 0.25, 12.25) .. ' ' ..\n"
        "      tostring(tonumber(string.format('%#g', 0.75))) .. ' ' .. tostring(tonumber('0.5')))\n"
        "print('case: ' .. string.lower('INVENTORY.LUA') .. ' ' .. string.upper('inventory.lua'))\n"
        "print('classes: ' .. tostring(string.find('\\233t\\233', '%a')) .. ' ' .. string.upper('\\233'):byte())\n"
        "print('lexer: ' .. tostring(loadstring('local caf\\233 = 1') ~= nil))\n"
        "EngineQuit()\n"));
    const char *const expected[] = {"locale: C\n",
                                    "registry: 0.625 -2.5\n",
                                    "io: 0.75 0.75\n",
                                    "format: 0.750000 0.500000 0.25 12.25 0.75 0.5\n",
                                    "case: inventory.lua INVENTORY.LUA\n",
                                    "classes: 2 233\n",
                                    "lexer: false\n"};
    for (const char *name : {"de_DE.UTF-8", "tr_TR.UTF-8", "de_DE.ISO-8859-1"}) {
        SCOPED_TRACE(name);
        const std::string text =
            RunGame(std::string("locale-") + name, {std::string("LC_ALL=") + name, "LOCPATH=" + locales});
        for (const char *line : expected)
            EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
    }
}

// --- A quit the boot script asks for ---------------------------------------------------------------

// A small game whose boot script quits, packed as the preferences tests pack theirs.
class BootScriptQuit : public PreferencesThroughShutdown {};

// EngineQuit() in the boot script ends the game after the frame that asked, whatever the clock: the
// script goes on working for 0.1 s of processor time, ten times the interval at which the start
// looks among the window's messages for a quit the player asked for (one found there stops the
// frame at once), then starts a thread, which runs, and the engine ends as a game run ends.
TEST_F(BootScriptQuit, TheFrameThatAskedRunsToItsEndAndAThreadItStartsLateRuns) {
    ASSERT_NO_FATAL_FAILURE(PackGame("EngineQuit()\n"
                                     "local started = os.clock()\n"
                                     "while os.clock() - started < 0.1 do end\n"
                                     "local thread = ThreadStart(function() print('the late thread ran') end)\n"
                                     "print('the late thread started: ' .. tostring(thread ~= nil))\n"));
    const std::string text = RunGame("quit");
    EXPECT_NE(text.find("the late thread started: true\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the late thread ran\n"), std::string::npos) << text;
}

} // namespace

// Each selectable agent of the courtyard answers the pointer over its whole body: pointed at, under
// an X server, at its head, its chest and its feet (the parts' middles, from its body's recipe in
// demo/meshes and the ghost's sheet), it is named by the rollover, and a click on the visitor's
// chest names the visitor instead of walking the hero there. The pixels are worked out here from the
// courtyard's data alone, as a pinhole camera sees it: "cam_main" stands 6.6 from its aim (0.45
// above the visitor's feet at the origin) toward "cam_nav" at (-2, 4, 10), looks at the aim with no
// roll, and its field of view of 60 degrees is a 4:3 picture's width, so 45 degrees high, in the
// window of 800 x 450. The same projection puts the ground the walk tests click, (-2.2, 0, -0.6),
// on the pixel the in-process walk test found from the engine's own camera.
TEST_F(EngineProcess, UnderAnXServerEachAgentIsNamedAtItsHeadItsChestAndItsFeet) {
    struct Point3 {
        double x, y, z;
    };
    auto minus = [](Point3 a, Point3 b) { return Point3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](Point3 a, Point3 b) {
        return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto unit = [&](Point3 a) {
        const double length = std::sqrt(dot(a, a));
        return Point3{a.x / length, a.y / length, a.z / length};
    };
    const Point3 aim{0.0, 0.45, 0.0};
    const Point3 toNav = unit(minus(Point3{-2.0, 4.0, 10.0}, aim));
    const Point3 eye{aim.x + 6.6 * toNav.x, aim.y + 6.6 * toNav.y, aim.z + 6.6 * toNav.z};
    const Point3 forward{-toNav.x, -toNav.y, -toNav.z};
    const Point3 right = unit(cross(forward, Point3{0.0, 1.0, 0.0}));
    const Point3 up = cross(right, forward);
    const double kPi = 3.14159265358979323846;
    const double focal = 225.0 / std::tan(60.0 / (4.0 / 3.0) * kPi / 180.0 / 2.0);
    auto pixelOf = [&](Point3 at) {
        const Point3 v = minus(at, eye);
        const double depth = dot(v, forward);
        return std::pair<int, int>(int(std::lround(400.0 + focal * dot(v, right) / depth)),
                                   int(std::lround(225.0 - focal * dot(v, up) / depth)));
    };
    const std::pair<int, int> ground = pixelOf(Point3{-2.2, 0.0, -0.6});
    ASSERT_LE(std::abs(ground.first - kGroundPixelX), 1) << ground.first;
    ASSERT_LE(std::abs(ground.second - kGroundPixelY), 1) << ground.second;

    // The parts: the visitor (at the origin) and the keeper (at (-3, 0, 0.6)), both unturned, from
    // their recipes: the head box's middle, the chest (the spine box, 0.95 to 1.42 up) and the robe
    // 0.1 above the feet; the ghost's sheet (1.1 high at (3, 0, -1), turned about Y, so its middle
    // line stays where it stands) near its top, in its middle and near its foot; the crate (a box of
    // side 1 about (-1, 0, 0)) near its top, in its middle and near its bottom. The parrot waits
    // above the cameras' sight; the hero, the one the player walks, is not selectable.
    struct Part {
        const char *agent;
        const char *part;
        Point3 at;
    };
    const Part parts[] = {
        {"visitor", "head", {0.0, 1.585, 0.0}},   {"visitor", "chest", {0.0, 1.2, 0.0}},
        {"visitor", "feet", {0.0, 0.1, 0.0}},     {"keeper", "head", {-3.0, 1.6, 0.6}},
        {"keeper", "chest", {-3.0, 1.2, 0.6}},    {"keeper", "feet", {-3.0, 0.1, 0.6}},
        {"ghost", "head", {3.0, 1.0, -1.0}},      {"ghost", "chest", {3.0, 0.55, -1.0}},
        {"ghost", "feet", {3.0, 0.1, -1.0}},      {"crate", "top", {-1.0, 0.4, 0.0}},
        {"crate", "middle", {-1.0, 0.0, 0.0}},    {"crate", "bottom", {-1.0, -0.4, 0.0}},
    };

    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    std::string output = mTree.Disk("parts.txt");
    DemoOnServer demo;
    ASSERT_NO_FATAL_FAILURE(StartDemoOnServer(server, output, demo));
    const pid_t engine = demo.engine;
    Display *x = demo.x;
    const Window window = demo.window;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    ASSERT_EQ(attributes.width, 800);
    ASSERT_EQ(attributes.height, 450);
    // Each part from a corner of the window, where no agent is: the rollover of the part's agent
    // begins anew.
    auto waitForCount = [&](const std::string &line, int count) {
        for (int i = 0; i < 1000 && CountOf(ReadAll(output), line) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return CountOf(ReadAll(output), line) >= count;
    };
    for (const Part &part : parts) {
        const std::string agent = part.agent;
        const int begun = CountOf(ReadAll(output), "rollover: " + agent + "\n");
        const int ended = CountOf(ReadAll(output), "rollover ended: " + agent + "\n");
        MovePointerTo(x, window, 4, 4);
        const std::pair<int, int> pixel = pixelOf(part.at);
        MovePointerTo(x, window, pixel.first, pixel.second);
        EXPECT_TRUE(waitForCount("rollover: " + agent + "\n", begun + 1))
            << agent << "'s " << part.part << " at " << pixel.first << "," << pixel.second << ": " << ReadAll(output);
        MovePointerTo(x, window, 4, 4);
        EXPECT_TRUE(waitForCount("rollover ended: " + agent + "\n", ended + 1)) << ReadAll(output);
    }
    // A click on the visitor's chest names the visitor.
    const std::pair<int, int> chest = pixelOf(parts[1].at);
    const int visitorBegun = CountOf(ReadAll(output), "rollover: visitor\n");
    MovePointerTo(x, window, chest.first, chest.second);
    ASSERT_TRUE(waitForCount("rollover: visitor\n", visitorBegun + 1)) << ReadAll(output);
    XTestFakeButtonEvent(x, 1, True, 0);
    XTestFakeButtonEvent(x, 1, False, 0);
    XSync(x, False);
    EXPECT_TRUE(WaitForText(output, "clicked: visitor\n", 60, engine)) << ReadAll(output);
    XCloseDisplay(x);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    const std::string text = ReadAll(output);
    EXPECT_EQ(CountOf(text, "clicked: "), 1) << text;
    EXPECT_EQ(text.find("hero walks to ("), std::string::npos) << "the click named the visitor: " << text;
    EXPECT_NE(text.find("under the cursor: visitor\n"), std::string::npos) << text;
}

// A quit while the splash shows is taken like SIGTERM: the boot script does not run, so the
// times-played count in the player's registry stays as the start before left it, and the engine
// ends within 2 s of the quit through the shutdown in order (the 2 s counted as SIGTERM's at ten
// moments counts them: less the time the engine's main thread and the test waited for a
// processor). The quit is sent once the splash shows; a start in which the test was too slow to
// send it before the splash ended (a machine loaded for seconds) is ended and the case tried again.
void EngineProcess::QuitDuringTheSplash(const std::string &name, const std::function<bool(Display *, Window)> &quit) {
    xserver_test::XServer server;
    std::string why;
    if (!server.Start(why))
        GTEST_SKIP() << why;
    // The count the demo keeps of its starts (the section "Demo" of the player's registry), as a
    // start before this one left it.
    const std::string registry = mHome + "/.config/Quorvel Games/Demo.reg";
    const std::string asan = AsanOptionsWithoutLeakCheck();
    Display *x = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(x, nullptr);
    bool quitDuringTheSplash = false;
    for (int attempt = 1; attempt <= 3 && !quitDuringTheSplash; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        mTree.Write("home/.config/Quorvel Games/Demo.reg", "Played=1\n");
        const std::string output = mTree.Disk(name + std::to_string(attempt) + ".txt");
        const pid_t engine = Spawn(kDemoGame, output,
                                   {"DISPLAY=" + server.Display(), "SDL_VIDEODRIVER=x11", "QT_QPA_PLATFORM=offscreen",
                                    "ASAN_OPTIONS=" + asan});
        ASSERT_TRUE(WaitForText(output, "step: SplashScreens::Show\n", 300, engine)) << ReadAll(output);
        const Window window = WaitForGameWindow(x);
        ASSERT_NE(window, 0u) << ReadAll(output);
        const uint64_t engineWaitedBefore = ReadyWaitNs("/proc/" + std::to_string(engine) + "/schedstat");
        const uint64_t testWaitedBefore = ReadyWaitNs("/proc/thread-self/schedstat");
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(quit(x, window));
        // The server has queued the quit for the engine: the splash still showed if the engine
        // has not yet gone on to the frame's next step.
        const std::string atTheQuit = ReadAll(output);
        if (atTheQuit.find("step: PendingSystemMessages::Update\n") != std::string::npos) {
            kill(engine, SIGKILL);
            Wait(engine, 60);
            continue;
        }
        quitDuringTheSplash = true;
        uint64_t engineWaited = engineWaitedBefore;
        const int status = WaitBlocked(engine, 120, &engineWaited);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (status != -1)
            Forget(engine);
        const uint64_t testWaited = ReadyWaitNs("/proc/thread-self/schedstat");
        const double starved = double(engineWaited - std::min(engineWaited, engineWaitedBefore)) * 1e-9 +
                               double(testWaited - std::min(testWaited, testWaitedBefore)) * 1e-9;
        RecordProperty("SecondsFromQuitToExit", std::to_string(seconds));
        const std::string text = ReadAll(output);
        EXPECT_EQ(status, 1) << text;
        EXPECT_LT(seconds - starved, 2.0) << seconds << " s from the quit to the end, of which " << starved
                                          << " s waiting for a processor; " << text;
        const std::string after = text.substr(atTheQuit.size());
        for (const char *line : {"== Quorvel engine demo ==", "times played: ", "The boot script is done"})
            EXPECT_EQ(after.find(line), std::string::npos) << "the boot script ran after the quit: " << text;
        EXPECT_EQ(text.find("Quit requested by a signal"), std::string::npos) << text;
        EXPECT_EQ(StepsAfter(text, "Frames run: "), engine_golden::kShutdownGolden) << text;
        EXPECT_EQ(ReadAll(registry), "Played=1\n");
    }
    XCloseDisplay(x);
    EXPECT_TRUE(quitDuringTheSplash) << "no start was quit while its splash showed";
}

// The window closed by its window manager (WM_DELETE_WINDOW).
TEST_F(EngineProcess, ClosingTheWindowDuringTheSplashRunsNoScriptAndEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(QuitDuringTheSplash("splash-close", &AskWindowToClose));
}

// Alt+F4 typed into the window on a server without a window manager (a kiosk): the key reaches
// the engine, whose window turns it into a quit.
TEST_F(EngineProcess, AltF4DuringTheSplashRunsNoScriptAndEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(QuitDuringTheSplash("splash-alt-f4", [](Display *x, Window window) {
        const KeyCode alt = XKeysymToKeycode(x, XK_Alt_L), f4 = XKeysymToKeycode(x, XK_F4);
        if (alt == 0 || f4 == 0)
            return false;
        // The window takes the keyboard, as a player's click on it would give it.
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        const bool sent = XTestFakeKeyEvent(x, alt, True, 0) != 0 && XTestFakeKeyEvent(x, f4, True, 0) != 0 &&
                          XTestFakeKeyEvent(x, f4, False, 0) != 0 && XTestFakeKeyEvent(x, alt, False, 0) != 0;
        XSync(x, False);
        return sent;
    }));
}
