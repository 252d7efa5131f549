// The default file of an agent module's property set: the module fills a new set with its keys
// at their defaults, and the set is written as a prop file into a folder. Modules keep their own
// keys; only the file form is shared.
#pragma once

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Resource/PropertySet/PropertySet.h"

// The mark every module property set carries.
inline constexpr uint32_t kModulePropertySetFlag = 0x8000;

// Writes the set `fill` makes as `fileName` into `folder` (a path ending in a separator); false
// when the file cannot be opened or written.
inline bool WriteModulePropertySetFile(const String &folder, const char *fileName, void (*fill)(PropertySet &)) {
    MetaStream stream;
    if (!stream.Open(folder + fileName, MetaStream::eMetaStream_Write))
        return false;
    PropertySet set;
    fill(set);
    const bool written = PerformMetaSerialize(&set, &stream) == eMetaOpSucceed;
    return stream.Close() && written;
}
