// What the targets that open scenes from a memory folder share: the scene side of their world
// (types, scene subsystem, frame clock), the writer of the sample files the input's file sits
// beside (plain, unscrambled, through the folder's "M:" name), the input's file put beside them,
// the scenes closed after each input, and the release that leaves the object cache empty for the
// next input (module sets and modified sets first, so nothing is held past the flush).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Reflection/MetaStream.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"
#include "Scene/SceneSubsystem.h"
#include "Types/TypeRegistration.h"

#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

namespace FuzzSceneFiles {

using FuzzWorld::Check;

// Every type registered, the scene subsystem installed and the frame clock under the target's
// control (FuzzWorld::gClockMs).
inline void StartSceneWorld() {
    InitializeAllMetaClassDescriptions();
    InstallSceneSubsystem();
    FuzzWorld::InstallFrameClock();
}

// The input's file under `name` as FuzzStreamInput.h reads it, beside scene files written with
// block sizes and debug strings: the input may not switch the folder's form (bits 2 and 3 of its
// first byte are cleared). False for an input too short to say how.
inline bool PutBesideScene(const uint8_t *data, size_t size, const std::vector<metastream_test::GeneratedClass> &classes,
                           const std::string &sampleBody, metastream_test::MemoryDirectory &dir, const char *name) {
    std::vector<uint8_t> input(data, data + size);
    if (!input.empty())
        input[0] &= static_cast<uint8_t>(~0x0Cu);
    return FuzzStreamInput::Put(input.data(), input.size(), classes, sampleBody, dir, name);
}

// Every scene closed: no agent is left; the controllers they played are swept and killed.
inline void CloseScenes() {
    Scene::ShutdownAll();
    Check(Agent::GetAgentList().IsEmpty());
    PlaybackController::UpdateAllNoTime();
    PlaybackController::KillAll();
}

template <class T> void WriteFile(const char *name, T &object) {
    MetaStream stream;
    Check(stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    Check(PerformMetaSerialize(&object, &stream) == eMetaOpSucceed);
    Check(stream.Close());
}

inline void ReleaseCache(ObjCacheMgr &cache) {
    ReleaseModulePropertySets();
    PropertySet::ProcessModifiedSets();
    // Freeing an unnamed record's object can let go of a lock on a named one (a chore's embedded
    // component locks its target animation), so flush again until nothing more goes.
    int32_t filed = 0;
    do {
        filed = cache.GetFiledCount();
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    } while (cache.GetFiledCount() != filed);
}

} // namespace FuzzSceneFiles
