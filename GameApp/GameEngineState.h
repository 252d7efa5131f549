// GameEngineState: the one engine-wide record that start-up creates before anything that needs
// the console, and that shutdown destroys near the end. It owns the command arguments, the
// console (which start-up publishes as the global console), the list of folders and
// archives the application mounted, the object cache, and the handles of the preferences
// ("prefs.prop", kept locked) and of the player's saved preferences; it points at the file
// system, which start-up creates into it and shutdown destroys before the record.
//
// Invariants: members are constructed in the order below and destroyed in the reverse order:
// the second handle first, then the preferences (their lock given back before the handle),
// the object cache, the folder list's nodes (the folders themselves belong to the application),
// the console and last the command arguments. The file system is never freed here.
#pragma once

#include <cstdint>

#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/List.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

class FileSysBase;
class FileSys_Directory;

class GameEngineState {
public:
    // The record of the running engine, or null before start-up made one and after shutdown.
    static GameEngineState *GetInstance() { return spInstance; }

    // Becomes the running engine's record, with an enabled console and an object cache that
    // becomes the process-wide cache; both handles empty.
    GameEngineState();
    // Stops being the running engine's record; a published console stops being the global one.
    ~GameEngineState();
    GameEngineState(const GameEngineState &) = delete;
    GameEngineState &operator=(const GameEngineState &) = delete;

    // Makes the record's console the global console (start-up does so right after making it).
    void PublishConsole();

    // Set by start-up from its argument; the flag is set to 1 by start-up.
    int32_t mStartArgument = 0;
    uint8_t mbStarted = 0;
    DCArray<String> mCommandArguments;
    ConsoleBase mConsole;
    List<FileSys_Directory *> mDirectories;
    FileSysBase *mpFileSystem = nullptr;
    ObjCacheMgr mObjCache;
    HandleLock<PropertySet> mhPrefs;
    Handle<PropertySet> mhGamePrefs;

private:
    static GameEngineState *spInstance;
};
