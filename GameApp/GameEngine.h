// The application object's interface. So far: the scratch forwarders (the calling thread's
// scratch record reached through the application, as the archive, file and stream code expects),
// the process-wide state the platform services and the game window read and set (executable
// path, restart flag and reset code, busy count, pause switch, safe start, command text), and
// the data-folder mounting of start-up, the preferences, and the engine's life: the run cycle,
// start-up, the frame and shutdown in their fixed orders, the hardware exits and the texts and
// switches scripts set.
// Invariants: each scratch forwarder does exactly what the ThreadScratch operation of the same
// name does; the restart flag and the reset code survive a restart of the engine (they are
// process-wide, never members of the engine state).
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/String.h"

class FileSys_Directory;
class Platform;
class PropertySet;
template <class T> class Handle;

class GameEngine {
public:
    // Bytes still free in the large scratch arena.
    static int32_t ScratchGetFree();
    static bool ScratchIsAllocated();
    // Hands the rest of the large arena to the caller until ScratchUnlock; answers its first free byte.
    static void *ScratchLock();
    static void *ScratchGetCurrent();
    static bool ScratchIsLocked();
    static void ScratchUnlock();
    // n bytes rounded up to 4 from the large arena; null while locked or past its end.
    static void *ScratchAlloc(int32_t n);
    static int32_t ScratchGetUsed();
    static void ScratchSetUsed(int32_t used);
    // n bytes from the small arena; null past its end.
    static void *ScratchAllocSmall(int32_t n);
    static int32_t ScratchGetSmallUsed();
    static void ScratchSetSmallUsed(int32_t used);

    // --- Process-wide state ----------------------------------------------------------------
    // The executable's full path as the process entry gives it (null: empty).
    static void SetExecutablePath(const char *path);
    static const char *GetExecutablePath();
    // The path of the module that holds the game code: the executable itself here.
    static const char *GetGameModulePath();

    // Restart requests survive the engine's shutdown; the start-up clears them when it succeeds.
    static void RequestRestart();
    static bool IsRestartRequested();
    static void ClearRestartRequest();
    // Reset code: bits 0-3 the sub-project (the "Pack" entry the game data comes from), bits 4-6
    // the reset kind, bits 8-15 user bits. With replaceKind the kind bits are replaced, else the
    // code is OR-ed in.
    static void SetResetCode(uint32_t code, bool replaceKind);
    static uint32_t GetResetCode();
    // Sets bits 0-3, the sub-project (0 to 15; others are refused).
    static bool SetSubProjectIndex(int index);

    // Nesting busy sections; the platform hears when the first begins and the last ends.
    static void SetBusy(bool busy);
    static int GetBusyCount();

    // The pause switch the window's activation and power messages drive. The subsystems that
    // pause (sound, movies, clocks) install what pausing does; the switch itself is kept here.
    using PauseHandler = void (*)(bool paused);
    static void SetPaused(bool paused);
    static bool IsPaused();
    static void SetPauseHandler(PauseHandler handler);

    // A safe start rebuilds the player's preferences and starts windowed.
    static void SetSafeStart(bool safe);
    static bool IsSafeStart();

    // The command text of the running game (empty when none); the fatal-error box waits while
    // one runs.
    static void SetCommandText(const char *text);
    static const char *GetCommandText();

    // --- Data folders and localisations -----------------------------------------------------
    // Start-up's mounting of the platform's four folders as the file system's roots and search
    // list, in the order start, game data (with "Localized" and the platform settings), user,
    // working. The dataRoot text is not used.
    static bool MountStartDirectory();
    static bool MountLocalizedFolders(const String &dataRoot);
    static bool MountUserDirectory(const String &dataRoot);
    static bool MountWorkingDirectory(const String &dataRoot);
    // Appends a folder or archive to the folders the engine owns (the folder of global
    // archives that the game data's mounting found), deleted with them at shutdown.
    static void AddGlobalArchive(FileSys_Directory *archive);
    // The folders the mounts received; the engine keeps them until shutdown.
    static void ReleaseOwnedRoots();
    static int GetOwnedRootCount();
    // The given set becomes the whole set of enabled localisation folders.
    static void EnableLocalizations(const Set<String> &names);
    static bool IsLocalizationEnabled(const String &name);
    static void GetLocalizations(Map<String, bool> &languages, Map<String, bool> &others);

    // --- Preferences ----------------------------------------------------------------------
    // Three layers of property sets: the live set "prefs.prop" (made empty at start-up, changed
    // by the engine and the scripts), the player's set "game_prefs.prop" read from the file
    // "prefs.prop" of the user folder, and the game's "prefs_*" sets below it. Reads search the
    // layers in that order; writes go to the live set; saving copies the live keys into the
    // player's set and writes it to the player's file.
    // Makes the live set (empty, no file) under the name "prefs.prop", non-purgeable and marked
    // never to be written (0x800). It is no runtime set: clearing those at a restore or at
    // shutdown leaves its keys and key callbacks, and no save game stores it. Asked again in the
    // same cache, it answers the live set made before. The start-up calls it before
    // LoadPreferences.
    static bool CreateLivePreferences();
    // Creates the player's file on the first start and on a safe start (keeping the previous
    // one as "prefs.prop.bak" unless the engine made it at a start that did not complete), reads
    // it, and chains the layers. A file that cannot be read is kept as "prefs.prop.bad" and a
    // fresh one takes its place; one that can be neither read nor kept is never written over
    // (SavePreferences answers false). Always true.
    static bool LoadPreferences();
    // Whether the last load found the game's data (the game's "prefs_*" sets or its boot script),
    // read every one of the "prefs_*" sets it found, and found no archive of the game data that
    // could not be read (HasUnreadableGameArchive) (true before any load and after
    // ReleasePreferences).
    static bool HasGameData();
    // Whether the file system finds the boot script "_boot.lua", plain or enciphered.
    static bool HasBootScript();
    // Whether the game data folder, as it is searched now, holds an archive or zip file that was
    // mounted empty because it could not be read (damaged, unopenable or too costly): the game's
    // files it holds are then missing from this start only, and nothing the player keeps may be
    // decided by their absence.
    static bool HasUnreadableGameArchive();
    // A start completed with the player's file: from now on it counts as the player's own, and
    // the next safe start keeps a copy of it.
    static void MarkPreferencesUsed();
    // Registers the engine's reactions to preference keys and runs them once.
    static void ConfigurePreferences(bool rebuild);
    // True when the player's file was written.
    static bool SavePreferences();
    // Matches the game language to the system's (the installed language when one is installed):
    // with the graph dialogs the language itself, else the language database "<language>.langdb"
    // when it exists, made the preferences' database. An archive of the game data that could not
    // be read (HasUnreadableGameArchive) leaves the player's database as it is.
    static void MatchLanguageToSystem();
    static void UpdateOpenLocalizations();
    static void SetOpenLocalization(const String &name, bool open);
    static float GetTimedTextMinSeconds();
    static float GetTimedTextSecondsPerLetter();
    // The engine state's two preference handles (the live set's and the player's set's).
    static Handle<PropertySet> *GetPrefs();
    static Handle<PropertySet> *GetGamePrefs();
    // The live set when it exists and is loaded, else null.
    static PropertySet *GetPrefsSet();
    // Forgets both handles (shutdown).
    static void ReleasePreferences();
    // Whether a chore resource's group weights let values that are neither joints nor vertex
    // animations through: true until the preference "Chore Agent Group Filter Includes
    // Nonskeleton" says otherwise (and at every start, SetChoreFilterIncludingNonSkeleton).
    static bool IsChoreFilterIncludingNonSkeleton();

    // --- Run cycle, start-up, frame and shutdown (GameEngineRun.cpp, GameEngineInitialize.cpp,
    // GameEngineLoop.cpp, GameEngineShutdown.cpp) -------------------------------------------
    // The run cycle: initialise, run "_boot.lua", shut down, again while a restart is asked for.
    // Answers the process exit code: 0 when the start failed, else 1.
    static int RunWithRestart(const char *commandLine);
    // One game run for a command text (null for none): the exit code (1).
    static int RunCommand(const char *commandText);
    static int RunGame();
    // Brings every engine service up in order; false when the start failed.
    static bool Initialize(const char *commandLine);
    // Creates the game window with its render device, or rebuilds the device's resources when
    // the window exists. False when the render device could not be made.
    static bool CreateGameWindow();
    // One frame: true while the game window exists and is visible.
    static bool Loop();
    // Renders and presents one picture; true when one was presented.
    static bool RenderFrame();
    static void UpdateEffectManager();
    // Takes every engine service down in order (the process-wide parts survive a restart).
    static void Shutdown();
    // The global function the scripts want called at shutdown ("" for none).
    static void RegisterShutdownCallback(const String &name);
    // Whether the start ran the launcher (so shutdown runs it again).
    static bool HasLauncherRun();
    // The Windows cursor's visibility (the display-counter loops run even when unchanged).
    static bool SetSystemCursorVisible(bool visible);
    // The clock start-up selects for the frame timer (the multimedia clock when null; tests
    // install theirs).
    static void SetFrameClock(uint32_t (*clock)());
    // The platform start-up makes (a Platform_PC when null; tests install theirs).
    static void SetPlatformFactory(Platform *(*factory)());
    // Slow frames for tests of an overloaded machine: every frame ends with a sleep of this many
    // milliseconds, announced on the console ("slow frame N"); 0, the start value, sleeps never.
    // The engine executable takes it from KRV_TEST_FRAME_DELAY_MS.
    static void SetTestFrameDelay(uint32_t milliseconds);

    // --- Command-line commands (Window/CommandLine.cpp) ------------------------------------
    static void RegisterCommandBuilders();
    static void DeleteCommandBuilders();
    // Runs one command text: false for a null or empty text and when the command failed; true
    // when it ran or named no command. `results` receives the command's results.
    static bool ExecuteCommandLine(const char *text, DCArray<String> &results);
    static bool IsCommandOnOwnThread(const char *text);

    // --- Engine state (GameEngineFlags.cpp) -------------------------------------------------
    class HardwareExit;
    class HardwareExitReset;
    class HardwareExitPower;
    class HardwareExitChannel;
    class HardwareExitDataScreen;
    class HardwareExitManual;
    // Poll of the reset exit and, when it did not act, of the power exit.
    static void PollHardwareExits(bool force);

    // Replaces the whole reset code word.
    static void SetResetCodeWord(uint32_t word);
    // Bits 8 to 15 of the reset code, indices 0 to 7 (others ignored / false).
    static void SetResetUserBit(int index, bool on);
    static bool GetResetUserBit(int index);
    // Sets bits 0 to 3 of the reset code to the 1-based index of the working folder's entry
    // with that name; false (code unchanged) when none matches or the index does not fit.
    static bool SetSubProject(const String &name);
    // The texts scripts set. The setters refuse (answer false, keep the old text) a text
    // that does not fit its buffer with its terminating zero.
    static constexpr size_t kGameNameSize = 512;
    static constexpr size_t kFriendlyNameSize = 512;
    static constexpr size_t kSaveDataGameNameSize = 128;
    static constexpr size_t kSaveDataCommentSize = 64;
    static bool SetGameName(const char *text);
    static const char *GetGameName();
    static bool SetFriendlyName(const char *text);
    static const char *GetFriendlyName();
    static bool SetSaveDataGameName(const char *text);
    static const char *GetSaveDataGameName();
    static bool SetSaveDataComment(const char *text);
    static const char *GetSaveDataComment();
    static const char *GetProjectName() { return ""; }
    // The project id that language records and dialog graphs made from now on carry (0 at start).
    static void SetProjectID(int32_t id);
    static int32_t GetProjectID();
    // The engine state's command text is not null and not empty.
    static bool HasCommandString();
    static int GetCommandArgumentCount();
    static String GetCommandArgument(int index);
    static void SetChoreFilterIncludingNonSkeleton(bool on);
    static int32_t GetArchiveHeaderWord() { return 0; }
    static bool IsUserSpaceArchive() { return false; }
    static int GetProcessorCount();
    // The frame number the object cache stamps used records with; advanced once per frame.
    static int32_t GetFrameIndex();
    // Frames that are not rendered (negative: the next frame renders without presenting).
    static int32_t GetRenderDelay();
    static void SetRenderDelay(int32_t frames);
    // Raises the render delay to at least `frames` (never lowers it).
    static void DelayRender(int32_t frames);
    // The script switches of rendering and of the after effects (both on at start).
    static void SetRenderEnabled(bool on);
    static bool IsRenderEnabled();
    static void SetRenderAfterEffects(bool on);
    static bool IsRenderAfterEffects();
    // Whether the safe-start key is held at start: SPACE down in the game window's key table or
    // on the X display server's keyboard (asked without a window, so it works before the game
    // window exists; not on a Wayland session with no X window in focus, nor without a
    // display), or the environment variable KRV_SAFE_START set to "1".
    static bool IsSafeStartKeyHeld();

    GameEngine() = delete;
};

// Whether a name is one of the 15 language names ("english" ... "traditional chinese"),
// ignoring case.
bool IsKnownLanguageName(const String &name);
