// The default file of an agent module's property set, or of a subsystem's preferences: the owner
// fills a new set with its keys at their defaults, and the set is written as a prop file into a
// folder. Owners keep their own keys; only the file form and the way it is written are shared.
#pragma once

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"

// The mark every module property set carries.
inline constexpr uint32_t kModulePropertySetFlag = 0x8000;

// Writes the set `fill` makes as `fileName` into `folder` (a path ending in a separator); false
// when the file cannot be opened or written. A set that cannot be serialized whole replaces no
// file.
inline bool WriteModulePropertySetFile(const String &folder, const char *fileName, void (*fill)(PropertySet &)) {
    MetaStream stream;
    if (!stream.Open(folder + fileName, MetaStream::eMetaStream_Write))
        return false;
    PropertySet set;
    fill(set);
    if (PerformMetaSerialize(&set, &stream) != eMetaOpSucceed)
        stream.SetFailed();
    return stream.Close();
}

// Writes the set `fill` makes as `fileName` into `folder` of a root folder of the file system (of
// kind `root`, the game data root unless said; `folder` ends in a separator), the file made
// writable for the write and read-only again after it whether or not it could be written: how
// the tools write the default sets of modules ("Properties\\Modules\\"), of preferences
// ("Properties\\Preferences\\") and the tools' own preferences (the tool root's
// "Preferences\\"). False without a file system or when the file cannot be written.
inline bool WriteDefaultPropertySetFile(const char *folder, const char *fileName, void (*fill)(PropertySet &),
                                        int root = FileSysBase::eRootGameData) {
    FileSysBase *files = FileSysBase::GetInstance();
    if (files == nullptr)
        return false;
    const String name(fileName);
    files->SetFileWritable(name, 1);
    const bool written = WriteModulePropertySetFile(files->GetRootDirectoryName(root) + folder, fileName, fill);
    files->SetFileWritable(name, 2);
    return written;
}
