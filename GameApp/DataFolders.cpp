// Start-up's data folders: the platform's four folders become the file system's roots and search
// list, the game data folder's archives are mounted, its "Localized" tree is narrowed to the
// localisations that are switched on, and the platform settings are loaded. Later the
// localisation code switches localisation folders on through EnableLocalizations.
// The search order that results, front to back: user folder, "Localized", game data, start
// folder, and the working folder at the back; a folder's mounted archives are searched with it.
// Invariants: main thread only; every folder the platform handed out, and the folder of global
// archives (AddGlobalArchive), is owned here until ReleaseOwnedRoots; the enabled state of the
// localisation folders lives only in their directories' disabled flags.
#include <vector>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "Resource/Archive/DirectoryZip.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Script/ScriptManager.h"

namespace {

std::vector<FileSys_Directory *> &OwnedRoots() {
    static std::vector<FileSys_Directory *> *sRoots = new std::vector<FileSys_Directory *>();
    return *sRoots;
}

// The folders of global archives. They go after the roots: an archive mounted below a root
// (the game data's own "global" sub-folder, mounted with its folders) may have opened its file
// through one of them, and closes it as its root goes.
std::vector<FileSys_Directory *> &GlobalArchiveFolders() {
    static std::vector<FileSys_Directory *> *sFolders = new std::vector<FileSys_Directory *>();
    return *sFolders;
}

void DeleteNewestFirst(std::vector<FileSys_Directory *> &directories) {
    while (!directories.empty()) {
        FileSys_Directory *directory = directories.back();
        directories.pop_back();
        delete directory;
    }
}

// Archives (".qvarch") and zip files found in a folder become its children when it mounts them.
void EnsureArchiveKinds() {
    static bool sRegistered = false;
    if (sRegistered)
        return;
    sRegistered = true;
    QVArchive::RegisterMountFactory();
    DirectoryZip::RegisterMountFactory();
}

void Own(FileSys_Directory *directory) { OwnedRoots().push_back(directory); }

// The game data's "Localized" folder as the file system finds it.
Ptr<FileSys_Directory> FindLocalizedFolder() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return nullptr;
    String dataPath = fileSystem->GetRootDirectoryName(FileStore::eRootGameData);
    if (dataPath.empty())
        return nullptr;
    return fileSystem->FindDirectory(dataPath + "Localized\\");
}

// The text after a name's last '\\' or '/' (the whole name without either).
String LastComponent(const String &name) {
    size_t cut = name.find_last_of("\\/");
    return cut == String::npos ? name : name.substr(cut + 1);
}

// The file-name part of a name, lower-cased.
String LocalizationKey(const String &name) {
    String key = LastComponent(name);
    key.ToLower();
    return key;
}

// A packed game's data is its archives. When the game data folder, with everything mounted so
// far, holds no boot script, the game has nothing to run and would go on without a word of why:
// the console names the folder and the archives found there. (A damaged or unreadable archive
// has named itself as it was mounted; a missing one can only be named by its absence.)
void ReportMissingGameData(FileSys_Directory &data) {
    const String boot("_boot.lua");
    if (GameEngine::HasBootScript())
        return;
    String archives;
    for (String name = data.FindFirstMatch("*.qvarch"); !name.empty(); name = data.FindNextMatch("*.qvarch"))
        archives += String(archives.empty() ? "\"" : ", \"") + name + "\"";
    data.EndFind();
    if (!archives.empty()) {
        ConsoleOut(0) << "No game data: the boot script \"" << boot << "\" is in none of the archives of \""
                      << data.GetName() << "\" (" << archives << ").\n";
        return;
    }
    // A folder with an archive's name is searched as a folder, not mounted.
    String folders;
    int folderCount = 0;
    for (String name = data.FindFirstFile("*.qvarch"); !name.empty(); name = data.FindNextFile("*.qvarch")) {
        folders += String(folders.empty() ? "\"" : ", \"") + LastComponent(name.substr(0, name.size() - 1)) + "\"";
        ++folderCount;
    }
    data.EndFind();
    if (folderCount > 0)
        folders = "; " + folders + (folderCount == 1 ? " is a folder" : " are folders");
    ConsoleOut(0) << "No game data: \"" << data.GetName() << "\" holds no archive (\".qvarch\"" << folders
                  << "), and the boot script \"" << boot << "\" is not found.\n";
}

} // namespace

bool IsKnownLanguageName(const String &name) {
    static const char *const kNames[] = {"english",   "french",   "german",     "italian",        "spanish",
                                         "russian",   "polish",   "dutch",      "czech",          "hungarian",
                                         "japanese",  "korean",   "portuguese", "simple chinese", "traditional chinese"};
    for (const char *known : kNames)
        if (name.EqualsNoCase(known))
            return true;
    return false;
}

bool GameEngine::HasBootScript() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    const String boot("_boot.lua");
    return fileSystem != nullptr &&
           (fileSystem->ExistFile(boot) || fileSystem->ExistFile(ScriptManager::GetEncipheredName(boot)));
}

bool GameEngine::HasUnreadableGameArchive() {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Ptr<FileSys_Directory> data = fileSystem != nullptr ? fileSystem->GetRootDirectory(FileStore::eRootGameData) : nullptr;
    return data != nullptr && data->HoldsUnreadableArchive();
}

bool GameEngine::MountStartDirectory() {
    Platform *platform = Platform::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (platform == nullptr || fileSystem == nullptr)
        return true;
    Ptr<FileSys_Directory> dir = platform->GetStartDirectory();
    if (dir != nullptr) {
        Own(dir.get());
        fileSystem->AddDirectory(dir.get(), true);
        fileSystem->SetRootDirectory(FileStore::eRootTool, dir.get());
        // The calling thread's current directory of the file system; the process's current
        // folder is not touched.
        fileSystem->SetCurrentDirectoryUnchecked(dir.get());
    }
    return true;
}

bool GameEngine::MountLocalizedFolders(const String &) {
    Platform *platform = Platform::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (platform == nullptr || fileSystem == nullptr)
        return false;
    EnsureArchiveKinds();
    Ptr<FileSys_Directory> dir = platform->GetGameDataDirectory();
    if (dir == nullptr) {
        platform->FatalStartupError(3);
        return false;
    }
    Own(dir.get());
    fileSystem->SetRootDirectory(FileStore::eRootGameData, dir.get());
    fileSystem->AddDirectory(dir.get(), true);
    fileSystem->SetCurrentRootDirectory(FileStore::eRootGameData);
    String dataPath = dir->GetName();
    String localizedPath = dataPath + "Localized\\";
    if (platform->IsRunningFromPack())
        InitGlobalArchives(dataPath);
    Ptr<FileSys_Directory> loc = dir->FindDirectory(localizedPath);
    if (loc != nullptr) {
        // Only "Localized" itself is searched until localisations are switched on.
        loc->SetDisabled(true, true, String());
        loc->SetDisabled(false, false, String());
        fileSystem->AddDirectory(loc.get(), true);
    }
    dir->MountArchives();
    if (platform->IsRunningFromPack())
        ReportMissingGameData(*dir);
    platform->LoadSettings();
    return true;
}

bool GameEngine::MountUserDirectory(const String &) {
    Platform *platform = Platform::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (platform == nullptr || fileSystem == nullptr)
        return true;
    EnsureArchiveKinds();
    Ptr<FileSys_Directory> dir = platform->GetUserDirectory();
    if (dir != nullptr) {
        Own(dir.get());
        fileSystem->AddDirectory(dir.get(), true);
        fileSystem->SetRootDirectory(FileStore::eRootUser, dir.get());
        // This is how the user archive joins the search list.
        dir->MountArchives();
    }
    return true;
}

bool GameEngine::MountWorkingDirectory(const String &) {
    Platform *platform = Platform::GetInstance();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (platform == nullptr || fileSystem == nullptr)
        return false;
    Ptr<FileSys_Directory> dir = platform->GetWorkingDirectory();
    if (dir == nullptr)
        return false;
    Own(dir.get());
    fileSystem->SetRootDirectory(FileStore::eRootProject, dir.get());
    fileSystem->AddDirectory(dir.get(), false);
    return true;
}

void GameEngine::AddGlobalArchive(FileSys_Directory *archive) {
    if (archive != nullptr)
        GlobalArchiveFolders().push_back(archive);
}

void GameEngine::ReleaseOwnedRoots() {
    // Newest first: a directory mounted later may sit inside the search list behind an older one.
    DeleteNewestFirst(OwnedRoots());
    DeleteNewestFirst(GlobalArchiveFolders());
}

int GameEngine::GetOwnedRootCount() {
    return static_cast<int>(OwnedRoots().size() + GlobalArchiveFolders().size());
}

void GameEngine::EnableLocalizations(const Set<String> &names) {
    Ptr<FileSys_Directory> loc = FindLocalizedFolder();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (loc == nullptr || fileSystem == nullptr)
        return;
    loc->SetDisabled(true, true, String());
    loc->SetDisabled(false, false, String());
    String localizedPath = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + "Localized\\";
    for (const String &name : names) {
        Ptr<FileSys_Directory> sub = loc->FindDirectory(localizedPath + name + "\\");
        if (sub != nullptr) {
            sub->SetDisabled(false, true, String());
            sub->MountArchives();
            ConsoleOut(1) << "Enabled localization: \"" << name << "\"\n";
        } else {
            ConsoleOut(1) << "Failed to enable localization: \"" << name << "\"\n";
        }
    }
}

bool GameEngine::IsLocalizationEnabled(const String &name) {
    String key = LocalizationKey(name);
    if (IsKnownLanguageName(key)) {
        String language;
        if (PropertySet *prefs = GetPrefsSet())
            prefs->GetKeyValue<String>(Symbol("Game Language"), language, 1);
        return key.EqualsNoCase(language);
    }
    Ptr<FileSys_Directory> loc = FindLocalizedFolder();
    if (loc == nullptr)
        return false;
    Ptr<FileSys_Directory> found = loc->FindDirectory(name);
    return found != nullptr && !found->IsDisabled();
}

void GameEngine::GetLocalizations(Map<String, bool> &languages, Map<String, bool> &others) {
    Ptr<FileSys_Directory> loc = FindLocalizedFolder();
    if (loc == nullptr)
        return;
    for (const String &childName : loc->GetChildNames()) {
        String name = childName;
        if (!name.empty())
            name.pop_back();
        String key = LocalizationKey(name);
        bool enabled = IsLocalizationEnabled(key);
        if (IsKnownLanguageName(key))
            languages[key] = enabled;
        else
            others[key] = enabled;
    }
}
