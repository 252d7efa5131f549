// Fuzz target for the files a start of the engine reads from the player's machine besides the
// game data: the registry's text files (the install values in "install.reg" beside the
// executable and the user's key file of the engine's own key), the player's preferences
// "prefs.prop" on its own path in the user folder with the copy a safe start keeps
// ("prefs.prop.bak") and the one a damaged file leaves ("prefs.prop.bad"), the game's window
// preferences, and the window's icon file "GameApp.ico". The input is a set of files
// (FuzzRecords.h); each record's kind picks one of the files below. Flag bit 0 asks for a safe
// start. Then the start-up's own steps run in its order: the live preferences, the registry's
// start marker, the start, game data and user folders (the user folder's name comes from the
// install values), the player's preferences loaded and configured, the icon found and decoded,
// the preferences saved and the marker cleared; everything is torn down as a shutdown does.
// Whatever the input, nothing may crash, leak or read outside its buffers, and nothing is
// written outside the fuzz folder (the user folder's fallback is pointed there too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "FuzzDisk.h"
#include "FuzzRecords.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameResourceHooks.h"
#include "GameApp/Platform.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/File/PlatformPath.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Platform/Window/IconFile.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Types/TypeRegistration.h"
#include "FuzzWorld.h"

namespace {

enum Kind : uint8_t { eInstall, eUserKey, ePrefs, ePrefsBackup, eIcon, eWindowPrefs, eKindCount };

constexpr const char *kGameSets = "start/Pack/default/Properties/Preferences/";

struct World {
    World() {
        FuzzWorld::QuietConsole();
        // Where a user folder that cannot be made falls back to: inside the fuzz folder too.
        setenv("XDG_DATA_HOME", (FuzzDisk::Folder() + "fallback").c_str(), 1);
        GameResourceHooks::InstallForApplication();
        // Every type the engine describes, as its start-up registers them.
        InitializeAllMetaClassDescriptions();
    }
};

// The path of `path` below the fuzz folder, or empty when it lies elsewhere.
std::string BelowFolder(const std::string &path) {
    const std::string &folder = FuzzDisk::Folder();
    return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    (void)sWorld;
    if (size < 1)
        return 0;
    const std::string root = FuzzDisk::Folder() + "player/";
    PlatformFolder::RemoveTree(root.c_str());
    for (const char *folder : {"bin", "config", "docs", "start/Pack/default/Properties/Preferences"})
        PlatformFolder::MakeDirectories((root + folder).c_str());
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, root + "config");
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, root + "bin/install.reg");
    const std::string userKey = BelowFolder(PlatformRegistry::GetKeyFilePath("Software\\Quorvel Games\\krv\\"));

    const std::vector<FuzzRecords::Record> records = FuzzRecords::Split(data, size, 2 * eKindCount);
    // The files outside the user folder; the user folder's name is known once it is mounted.
    for (const FuzzRecords::Record &record : records) {
        switch (record.mKind % eKindCount) {
        case eInstall: FuzzDisk::Write("player/bin/install.reg", record.mBytes); break;
        case eUserKey:
            if (!userKey.empty()) {
                PlatformFolder::MakeDirectories((FuzzDisk::Folder() + userKey.substr(0, userKey.find_last_of('/'))).c_str());
                FuzzDisk::Write(userKey, record.mBytes);
            }
            break;
        case eIcon: FuzzDisk::Write("player/start/GameApp.ico", record.mBytes); break;
        case eWindowPrefs: FuzzDisk::Write(std::string("player/") + kGameSets + "prefs_gamewindow.prop", record.mBytes); break;
        default: break;
        }
    }

    FileSysBase *fileSystem = new FileSysBase();
    ObjCacheMgr *cache = new ObjCacheMgr();
    Platform_PC::SetStartDirectoryPath(String((root + "start/").c_str()));
    GameEngine::SetExecutablePath((root + "bin/krv").c_str());
    GameEngine::SetSafeStart((data[0] & 1) != 0);
    Platform_PC *platform = new Platform_PC();
    platform->SetDocumentsFolder(String((root + "docs").c_str()));
    Platform::SetInstance(platform);

    GameEngine::CreateLivePreferences();
    String marker;
    if (platform->GetRegistryString("krv", "initializationInProgress", &marker) && marker == "true")
        GameEngine::SetSafeStart(true);
    platform->SetRegistryString("krv", "initializationInProgress", "true");
    GameEngine::MountStartDirectory();
    GameEngine::MountLocalizedFolders(String());
    GameEngine::MountUserDirectory(String());
    // A folder name the install values give may be one no folder can have (too long): then the
    // user folder was never made, and the player's files have nowhere to be.
    const std::string userFolder = BelowFolder(fileSystem->GetRootDirectoryName(FileStore::eRootUser).c_str());
    if (!userFolder.empty() && PlatformFolder::IsDirectory((FuzzDisk::Folder() + userFolder).c_str())) {
        for (const FuzzRecords::Record &record : records) {
            if (record.mKind % eKindCount == ePrefs)
                FuzzDisk::Write(userFolder + "prefs.prop", record.mBytes);
            else if (record.mKind % eKindCount == ePrefsBackup)
                FuzzDisk::Write(userFolder + "prefs.prop.bak", record.mBytes);
        }
    }
    GameEngine::LoadPreferences();
    GameEngine::ConfigurePreferences(false);
    platform->GetLanguageName();

    // The window's icon, found and read as the game window finds and reads it.
    String icon("GameApp.ico");
    if (fileSystem->ResolvePath(icon)) {
        PlatformIconFile::Image image;
        std::string error;
        if (PlatformIconFile::Load(PlatformPath::ToNative(icon.c_str()).c_str(), 64, image, &error) &&
            image.mPixels.size() != static_cast<size_t>(image.mWidth) * static_cast<size_t>(image.mHeight))
            std::abort();
    }

    GameEngine::SavePreferences();
    platform->SetRegistryString("krv", "initializationInProgress", "false");

    GameEngine::ReleasePreferences();
    PropertySet::ProcessModifiedSets();
    delete cache;
    HandleObjectInfo::FreeUnusedRecords();
    GameEngine::ReleaseOwnedRoots();
    delete fileSystem;
    Platform::SetInstance(nullptr);
    delete platform;
    Platform_PC::SetStartDirectoryPath(String());
    GameEngine::SetExecutablePath(nullptr);
    GameEngine::SetSafeStart(false);
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, "");
    PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
    return 0;
}
