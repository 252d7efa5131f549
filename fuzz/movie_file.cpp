// Fuzz target for the movie layer as the movie player reaches it: arbitrary bytes become
// "fuzz.ogv" in a memory folder of the engine's file system and are played by a movie player with
// no agent, on a render device over the graphics layer's recorder (started once; each movie's
// plane textures are made on it and its frames decoded into them) for 30 frames of 40 ms on the frame
// clock: looping, paused and resumed, seeked to the start by re-opening (the name cleared and set
// again), with a heap reclaim's release in between. Whatever the input, playing must end without
// a crash, a leak or an out-of-bounds access; afterwards the scratch region is free, the arena is
// back at 0 and no memory callback ran off the main thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Console.h"
#include "Core/Timer.h"
#include "GameApp/GameEngine.h"
#include "Platform/Debug/DebugOutput.h"
#include "Sound/MoviePlayer.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "FuzzWorld.h"

namespace {

using FuzzWorld::Check;

uint32_t gClock = 0;
uint32_t ReadClock() { return gClock; }
bool NotSuspended() { return false; }
void Quiet(const char *, void *) {}

struct World {
    metastream_test::MemoryFileSystem memory;
    World() {
        FuzzWorld::QuietConsole();
        PlatformDebugOutput::SetSink(&Quiet, nullptr);
        InitializeAllMetaClassDescriptions();
        FuzzWorld::StartRecorderDevice();
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
    }
};

void Frame(MoviePlayer &player) {
    gClock += 40;
    FrameTimer::Get().Update();
    player.Update();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    sWorld->memory.mDirectory.Put("fuzz.ogv", std::string(reinterpret_cast<const char *>(data), size));
    {
        MoviePlayer player;
        player.SetLooping(true);
        player.SetPlaying(true);
        player.SetMovieName(String("fuzz.ogv"));
        for (int frame = 0; frame < 30; ++frame) {
            switch (frame) {
            case 8: player.SetPlaying(false); break;
            case 10: player.SetPlaying(true); break;
            case 14: MoviePlayer::ReleaseIdle(); break;
            case 16:
                player.SetMovieName(String());
                player.SetMovieName(String("fuzz.ogv"));
                break;
            case 20: MoviePlayer::PauseAll(true); break;
            case 22: MoviePlayer::PauseAll(false); break;
            case 24: player.SetLooping(false); break;
            default: break;
            }
            Frame(player);
            if (player.GetMovie() != nullptr)
                Check(player.GetMovie()->FrameNum <= player.GetMovie()->Frames);
        }
    }
    Check(MoviePlayer::GetScratchState().holders == 0);
    Check(GameEngine::ScratchGetUsed() == 0);
    Check(MoviePlayer::GetForeignThreadCallbacks() == 0);
    return 0;
}
