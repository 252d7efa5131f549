// The application's object-cache hooks.
#include "GameApp/GameResourceHooks.h"

#include "GameApp/GameEngine.h"
#include "Resource/ObjCache/Handle.h"

// Forwards the object cache's application hooks to GameEngine's static functions; the installed
// instance holds no state.
HandleBase *GameResourceHooks::GetPrefs() { return GameEngine::GetPrefs(); }

bool GameResourceHooks::SavePreferences(bool) { return GameEngine::SavePreferences(); }

bool GameResourceHooks::HasGameData() { return GameEngine::HasGameData(); }

bool GameResourceHooks::AddGlobalArchive(FileSys_Directory *folder) {
    GameEngine::AddGlobalArchive(folder);
    return true;
}

void GameResourceHooks::InstallForApplication() {
    // Made on the first call and never deleted, so a repeated call installs the same object again.
    static GameResourceHooks *sHooks = new GameResourceHooks();
    ResourceAppHooks::Install(sHooks);
}
