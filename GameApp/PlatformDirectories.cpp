// The desktop platform's root folders and the platform's job manager.
//
// The rules: the game data is the "Pack/" folder below the working folder, in its "default/"
// entry (or the entry the reset code's sub-project names), and finding it there makes "Pack/"
// the working folder; the user folder is the documents folder + "/Quorvel Games/" + the install
// value "SaveGameFolderName" (else the working folder's last name) + "/", made when missing.
// Linux differences: folder names are matched without regard to case (the game's own spelling
// "Pack" finds "pack"); the process's current folder is never changed (every root is an
// absolute path, so nothing depends on it); when there is no documents folder the user's data
// folder stands in for it, so the user folder is always a real folder of the user's.
// Folder names end in '/', the separator of the system they come from.
#include "GameApp/Platform.h"

#include <string>

#include "Core/Console.h"
#include "Core/JobManager.h"
#include "GameApp/GameEngine.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/File/PlatformPath.h"
#include "Platform/System/ProcessInfo.h"
#include "Resource/FileSystem/DirectoryWin32.h"

namespace {

String &StartDirectory() {
    static String *sPath = new String();
    return *sPath;
}
bool gStartDirectoryRead = false;

String WithSeparator(const String &path) {
    String out(path);
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    return out;
}

// The path as the disk spells it, when a folder matches without regard to case.
String OnDisk(const String &path) { return String(PlatformPath::ToNative(path.c_str()).c_str()); }

bool IsFolder(const String &path) { return PlatformFolder::IsDirectory(path.c_str()); }

Ptr<FileSys_Directory> MakeFolder(const String &path, bool scan, uint32_t flags) {
    if (path.empty())
        return nullptr;
    DirectoryWin32 *directory = new DirectoryWin32();
    directory->Initialize(WithSeparator(path), scan, flags);
    return directory;
}

// The last folder name of a folder path ending in a separator.
String LastFolderName(const String &folder) {
    String trimmed(folder);
    while (!trimmed.empty() && PlatformPath::IsSeparator(trimmed.back()))
        trimmed.pop_back();
    size_t cut = trimmed.find_last_of("\\/");
    return cut == String::npos ? trimmed : trimmed.substr(cut + 1);
}

// A folder name from the install values must stay one folder below "Quorvel Games".
bool IsUsableFolderName(const String &name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == String::npos;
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

void Platform::SetJobManager(JobManager *manager) {
    if (manager == mJobManager.mpManager)
        return;
    delete mJobManager.mpManager;
    mJobManager.mpManager = manager;
}

void CreatePlatform() {
    if (Platform::GetInstance() != nullptr)
        return;
    Platform *platform = new Platform_PC();
    Platform::SetInstance(platform);
    int32_t count = 1;
    platform->GetProcessorCount(count);
    platform->SetJobManager(new JobManager_Async(count));
}

void DeletePlatform() {
    delete Platform::GetInstance();
    Platform::SetInstance(nullptr);
}

String Platform_PC::GetStartDirectoryPath() {
    if (!gStartDirectoryRead) {
        gStartDirectoryRead = true;
        StartDirectory() = WithSeparator(String(PlatformFolder::GetCurrentDirectory().c_str()));
    }
    return StartDirectory();
}

void Platform_PC::SetStartDirectoryPath(const String &path) {
    gStartDirectoryRead = !path.empty();
    StartDirectory() = WithSeparator(path);
}

String Platform_PC::GetFallbackDocumentsFolder() {
    String data(PlatformProcess::GetDataFolder().c_str());
    if (!data.empty())
        return data;
    return GetStartDirectoryPath();
}

String Platform_PC::GetDocumentsFolder() const {
    if (!mDocumentsPath.empty())
        return mDocumentsPath;
    String documents(PlatformProcess::GetDocumentsFolder(true).c_str());
    if (!documents.empty())
        return documents;
    String fallback = GetFallbackDocumentsFolder();
    ConsoleOut(0) << "No documents folder was found; saved games and preferences go to \"" << fallback << "\".\n";
    return fallback;
}

String Platform_PC::GetUserDirectoryPath() const {
    if (!mUserPath.empty())
        return WithSeparator(mUserPath);
    // An executable path that is exactly this name keeps the user's files in the working folder.
    if (String(GameEngine::GetExecutablePath()) == "autorun.exe")
        return WithSeparator(mWorkingDirectory);
    String documents = GetDocumentsFolder();
    if (documents.empty())
        return WithSeparator(mWorkingDirectory);
    String folderName = LastFolderName(mWorkingDirectory);
    String installed;
    if (ReadRegistryString(GetInstallRegistryKey().c_str(), PlatformRegistry::Root::eLocalMachine, "SaveGameFolderName",
                           &installed)) {
        if (IsUsableFolderName(installed))
            folderName = installed;
        else
            ConsoleOut(0) << "The install value SaveGameFolderName \"" << installed
                          << "\" is not a folder name; it is not used.\n";
    }
    if (!IsUsableFolderName(folderName))
        folderName = "default";
    return WithSeparator(documents) + "Quorvel Games/" + folderName + "/";
}

Ptr<FileSys_Directory> Platform_PC::GetUserDirectory() {
    String path = GetUserDirectoryPath();
    if (path.empty())
        return nullptr;
    if (!PlatformFolder::MakeDirectories(path.c_str())) {
        // A folder that cannot be made (a read-only documents folder) leaves the user's files
        // nowhere: the fallback folder takes them.
        String fallback = WithSeparator(GetFallbackDocumentsFolder()) + "Quorvel Games/" + LastFolderName(path) + "/";
        ConsoleOut(0) << "Could not create the user folder \"" << path << "\"; using \"" << fallback << "\".\n";
        if (fallback != path && PlatformFolder::MakeDirectories(fallback.c_str()))
            path = fallback;
    }
    return MakeFolder(path, false, 4);
}

Ptr<FileSys_Directory> Platform_PC::GetGameDataDirectory() {
    if (!mGameDataPath.empty())
        return MakeFolder(mGameDataPath, true, 2);
    String packPath = OnDisk(WithSeparator(mWorkingDirectory) + "Pack/");
    if (!IsFolder(packPath)) {
        ConsoleOut(0) << "No game data: \"" << packPath << "\" is not a folder.\n";
        return nullptr;
    }
    packPath = WithSeparator(packPath);
    String dataPath = packPath;
    int entry = static_cast<int>(GameEngine::GetResetCode() & 0xF);
    if (entry == 0) {
        String defaultPath = OnDisk(packPath + "default/");
        if (IsFolder(defaultPath)) {
            mWorkingDirectory = packPath;
            dataPath = WithSeparator(defaultPath);
        }
    } else {
        // The n-th folder of "Pack/", counted from 1 in the order the folder search gives them.
        DirectoryWin32 pack(packPath, false);
        int index = 0;
        for (String name = pack.FindFirstFile("*"); !name.empty(); name = pack.FindNextFile("*")) {
            if (++index == entry) {
                dataPath = WithSeparator(name);
                mWorkingDirectory = packPath;
            }
        }
        pack.EndFind();
    }
    mbRunningFromPack = true;
    return MakeFolder(dataPath, true, 2);
}

Ptr<FileSys_Directory> Platform_PC::GetWorkingDirectory() { return MakeFolder(mWorkingDirectory, false, 0); }

Ptr<FileSys_Directory> Platform_PC::GetStartDirectory() { return MakeFolder(GetStartDirectoryPath(), false, 0); }
