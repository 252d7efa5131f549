// The platform object: the application's window onto the machine (registry, folders, system
// facts, achievements on the original platform). Only what the core needs so far lives here:
// the process-wide instance, debug printing, the processor count, the suspended state and the
// save-game size. Invariant: GetInstance() is the object the start-up installed (or null
// before that and after shutdown); DebugPrintf works with or without an instance.
#pragma once

#include <cstdint>

#include "Core/Containers/Ptr.h"
#include "Core/PlatformHost.h"
#include "Core/String.h"
#include "Platform/Debug/DebugOutput.h"

class FileSys_Directory;
class JobManager;

class Platform : public PlatformHost {
public:
    // "Save Game Size" until the platform's settings replace it.
    static constexpr int32_t kDefaultSaveGameSize = 0x300000;
    // DebugPrintf formats into a buffer of this size; longer texts are cut.
    static constexpr int kDebugPrintfBufferSize = PlatformDebugOutput::kPrintfBufferSize;

    Platform() = default;
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;
    // Released through this virtual destructor at shutdown; clears the instance if it is this.
    virtual ~Platform();

    // The process-wide platform object.
    static Platform *GetInstance();
    static void SetInstance(Platform *platform);

    // printf-style text (Windows runtime formatting) to the platform's debug output.
    static void DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

    // GetProcessorCount and IsSuspended come from PlatformHost; a platform that cannot tell
    // the processor count leaves the caller's 1.
    // The user archive is padded to this many bytes; 0 or less means no padding.
    int32_t GetSaveGameSize() const { return mSaveGameSize; }
    void SetSaveGameSize(int32_t bytes) { mSaveGameSize = bytes; }

    // The one job manager of the process, made with the platform's processor count on first use
    // and deleted with the platform object.
    JobManager *GetJobManager();

    // The four folders the file system mounts as roots, each a new folder directory that the
    // caller owns (null when the platform has none): the user folder (flag word 4), the game
    // data folder (scanned, flag word 2), the working folder and the start-up folder (0).
    virtual Ptr<FileSys_Directory> GetUserDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetGameDataDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetWorkingDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetStartDirectory() { return nullptr; }

private:
    // Owns the job manager; deletes it when the platform object goes.
    struct JobManagerOwner {
        JobManager *mpManager = nullptr;
        JobManagerOwner() = default;
        JobManagerOwner(const JobManagerOwner &) = delete;
        JobManagerOwner &operator=(const JobManagerOwner &) = delete;
        ~JobManagerOwner();
    };

    int32_t mSaveGameSize = kDefaultSaveGameSize;
    JobManagerOwner mJobManager;
};

// The desktop platform (the only one this engine runs on).
class Platform_PC : public Platform {
public:
    void GetProcessorCount(int32_t &count) const override;

    Ptr<FileSys_Directory> GetUserDirectory() override;
    Ptr<FileSys_Directory> GetGameDataDirectory() override;
    Ptr<FileSys_Directory> GetWorkingDirectory() override;
    Ptr<FileSys_Directory> GetStartDirectory() override;
    // Where the root folders are. By default: the user folder is "$XDG_DATA_HOME/Quorvel Games/"
    // (else "~/.local/share/Quorvel Games/"), the game data folder is the start-up folder, the
    // working folder is the current one. A path set here replaces the default.
    void SetUserDirectoryPath(const String &path) { mUserPath = path; }
    void SetGameDataDirectoryPath(const String &path) { mGameDataPath = path; }
    String GetUserDirectoryPath() const;
    String GetGameDataDirectoryPath() const;

private:
    String mUserPath;
    String mGameDataPath;
};
