// What the targets that open scenes from a memory folder share: the check that stops the run, the
// writer of the sample files the input's file sits beside (plain, unscrambled, through the
// folder's "M:" name), and the release that leaves the object cache empty for the next input
// (module sets and modified sets first, so nothing is held past the flush).
#pragma once

#include <cstdlib>

#include "Core/Reflection/MetaStream.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"

namespace FuzzSceneFiles {

inline void Check(bool condition) {
    if (!condition)
        std::abort();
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
