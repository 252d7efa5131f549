// The platform object's root folders and its job manager. Folder names follow the engine's
// convention of ending in a separator; paths from the system keep their '/' separators.
#include "GameApp/Platform.h"

#include <cstdlib>

#include "Core/JobManager.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"

namespace {

// The folder current when the process started (read during static initialisation).
const std::string &StartFolder() {
    static const std::string folder = PlatformFolder::GetCurrentDirectory();
    return folder;
}
[[maybe_unused]] const std::string &sStartFolderAtLoad = StartFolder();

String WithSeparator(const String &path) {
    String out(path);
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    return out;
}

Ptr<FileSys_Directory> MakeFolder(const String &path, bool scan, uint32_t flags) {
    if (path.empty())
        return nullptr;
    DirectoryWin32 *directory = new DirectoryWin32();
    directory->Initialize(WithSeparator(path), scan, flags);
    return directory;
}

} // namespace

Platform::JobManagerOwner::~JobManagerOwner() { delete mpManager; }

JobManager *Platform::GetJobManager() {
    if (mJobManager.mpManager == nullptr) {
        int32_t count = 1;
        GetProcessorCount(count);
        mJobManager.mpManager = new JobManager_Async(count);
    }
    return mJobManager.mpManager;
}

String Platform_PC::GetUserDirectoryPath() const {
    if (!mUserPath.empty())
        return WithSeparator(mUserPath);
    const char *data = std::getenv("XDG_DATA_HOME");
    String base;
    if (data != nullptr && data[0] == '/') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return String();
        base = String(home) + "/.local/share";
    }
    return WithSeparator(base) + "Quorvel Games/";
}

String Platform_PC::GetGameDataDirectoryPath() const {
    return !mGameDataPath.empty() ? WithSeparator(mGameDataPath) : String(StartFolder().c_str());
}

Ptr<FileSys_Directory> Platform_PC::GetUserDirectory() {
    String path = GetUserDirectoryPath();
    if (path.empty())
        return nullptr;
    // The user folder is where saved games and preferences go: make it when it is missing.
    PlatformFolder::MakeDirectories(path.c_str());
    return MakeFolder(path, false, 4);
}

Ptr<FileSys_Directory> Platform_PC::GetGameDataDirectory() { return MakeFolder(GetGameDataDirectoryPath(), true, 2); }

Ptr<FileSys_Directory> Platform_PC::GetWorkingDirectory() {
    return MakeFolder(String(PlatformFolder::GetCurrentDirectory().c_str()), false, 0);
}

Ptr<FileSys_Directory> Platform_PC::GetStartDirectory() { return MakeFolder(String(StartFolder().c_str()), false, 0); }
