// A folder on disk for the fuzz targets that read through real files: made once per process
// below /dev/shm (memory-backed, so each input costs no disk traffic) or else /tmp, removed at
// exit (and, after a crash, by the next run once the crashed process is gone). Inputs are
// written with one exact-path open, as a test writes its fixtures.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"

namespace FuzzDisk {

// Folders of earlier runs that crashed (so never removed their folder) and whose process is gone.
inline void RemoveDeadFolders(const char *base) {
    std::vector<PlatformFolder::Entry> entries;
    if (!PlatformFolder::List(base, "engine_fuzz_*", entries))
        return;
    for (const PlatformFolder::Entry &entry : entries) {
        const long pid = std::strtol(entry.mName.c_str() + 12, nullptr, 10);
        if (entry.mbDirectory && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            PlatformFolder::RemoveTree((std::string(base) + "/" + entry.mName).c_str());
    }
}

inline const std::string &Folder() {
    // Never destroyed: the removal at exit still needs the name.
    static const std::string *folder = [] {
        std::string made;
        for (const char *base : {"/dev/shm", "/tmp"}) {
            RemoveDeadFolders(base);
            std::string pattern = std::string(base) + "/engine_fuzz_" + std::to_string(getpid()) + "_XXXXXX";
            if (access(base, W_OK) == 0 && mkdtemp(pattern.data()) != nullptr) {
                made = pattern + "/";
                break;
            }
        }
        if (made.empty())
            std::abort();
        std::atexit([] { PlatformFolder::RemoveTree(Folder().c_str()); });
        return new std::string(made);
    }();
    return *folder;
}

inline void Write(const std::string &name, const std::string &bytes) {
    PlatformFile file;
    if (!file.OpenExact((Folder() + name).c_str(), PlatformFile::eModeWrite) ||
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != static_cast<int64_t>(bytes.size()))
        std::abort();
}

} // namespace FuzzDisk
