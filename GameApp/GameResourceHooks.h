// The application's side of the object cache's hooks: the preferences handle and its save, so
// that a quick save of the live preference set writes the player's file, whether the game's own
// preference sets are among the preferences, and the engine's owned
// folders, which take the folder of global archives. Frame numbers and the render skip counter
// keep the base behaviour until the engine frame takes them over.
#pragma once

#include "Resource/ObjCache/ResourceHooks.h"

class GameResourceHooks : public ResourceAppHooks {
public:
    HandleBase *GetPrefs() override;
    bool SavePreferences(bool force) override;
    bool HasGameData() override;
    bool AddGlobalArchive(FileSys_Directory *folder) override;

    // Installs the one process-wide instance.
    static void InstallForApplication();
};
