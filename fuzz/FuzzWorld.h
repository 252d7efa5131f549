// The world the resource-file targets load their input in: a folder that keeps its files in
// memory, mounted as the game data, with an object cache over it and the console quiet (messages
// about rejected input are expected). Also what those targets share around it: the check that
// stops a run, the render device that the device-backed readers need, the frame clock a scene's
// agents run on, one way an input becomes the file, and the release after each input that leaves
// the cache empty for the next one. A target keeps one world for the whole run (made on its first
// input, never destroyed: libFuzzer ends the process without unwinding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Timer.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace FuzzWorld {

inline void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Messages about rejected input are expected: the console keeps them off the debug output.
inline void QuietConsole() { ConsoleOut().SetThreshold(-1); }

struct MemoryWorld {
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;

    MemoryWorld() { QuietConsole(); }
    metastream_test::MemoryDirectory &Dir() { return fs.mDirectory; }
};

// A windowed 16 x 16 render device on the graphics layer's recorder: every managed resource stays
// in memory and nothing reaches GL. The render-state layouts come first (textures and meshes
// describe their sampler and render states with them).
inline void StartRecorderDevice() {
    Check(RenderDevice::CreateRecording({.mbResourcesOnly = false}));
}

// The frame timer's clock, moved on by the target itself, and never suspended.
inline uint32_t gClockMs = 0;
inline uint32_t ClockMs() { return gClockMs; }
inline bool NotSuspended() { return false; }
inline void InstallFrameClock() {
    FrameTimer::Get().SetClock(&ClockMs);
    FrameTimer::Get().SetSuspendedQuery(&NotSuspended);
}

// Puts the file an input stands for into the folder under `name`: with bit 0 of the first byte
// set, the input after its first two bytes is the whole file; clear, it is a body behind a
// well-formed header of `classes` in the magic form the second byte chooses (so the fuzzer
// reaches the body reader through every scrambling). Bits 1 and 2 make the folder say that its
// files keep no block sizes and no debug strings. False for an input too short to say how.
inline bool PutWholeOrBody(const uint8_t *data, size_t size, const std::vector<metastream_test::GeneratedClass> &classes,
                           metastream_test::MemoryDirectory &dir, const char *name) {
    if (size < 2)
        return false;
    std::string file(reinterpret_cast<const char *>(data) + 2, size - 2);
    if ((data[0] & 1) == 0) {
        const std::vector<metastream_test::MagicForm> &forms = metastream_test::AllMagicForms();
        file = metastream_test::GenerateStream(forms[data[1] % forms.size()], classes, file);
    }
    dir.mbTrackInfo = (data[0] & 2) == 0;
    dir.mbDebugStrings = (data[0] & 4) == 0;
    dir.Put(name, file);
    return true;
}

// Everything goes again, so the next input starts from an empty cache.
inline void ReleaseAll(ObjCacheMgr &cache) {
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(cache.GetFiledCount() == 0);
}

} // namespace FuzzWorld
