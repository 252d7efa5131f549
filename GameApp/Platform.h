// The platform object: the engine's one gateway to the operating system and to outside services
// (processor count, online test, web pages, restart requests, start-up error boxes, system
// descriptions, languages, access checks, registry values, achievements, the four root folders
// of the file system, debug output and fatal errors). The base class answers every question with
// the neutral value of a platform that has no such service; Platform_PC, the desktop platform,
// overrides what the desktop provides (on Linux: the window layer, key files for the registry,
// XDG folders, /proc and /sys texts, and the Steam library when it is installed).
//
// It also owns the job manager and the process-wide platform settings that the game data's
// "prefs_platform.prop" overrides (save-game name and size, sign-in, reset texture, and six
// per-language texts).
//
// Invariants: GetInstance() is the object the start-up installed (null before that and after
// shutdown); DebugPrintf works with or without an instance; the settings hold their defaults
// from each construction until LoadSettings replaces what the file sets.
#pragma once

#include <cstdint>

#include "Core/Containers/Ptr.h"
#include "Core/PlatformHost.h"
#include "Core/String.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/Registry/PlatformRegistry.h"

class FileSys_Directory;
class HandleBase;
class JobManager;
class PropertySet;
class ScriptObject;
template <class T> class Handle;

// What a platform is: the original systems' numbering, stored in data that names platforms.
enum PlatformKind : int {
    ePlatform_None = 0,
    ePlatform_All = 1,
    ePlatform_PC = 2,
    ePlatform_Wii = 3,
    ePlatform_Xbox = 4,
    ePlatform_PS3 = 5,
    ePlatform_Mac = 6,
    ePlatform_iPhone = 7,
    ePlatform_Android = 8,
};

class Platform : public PlatformHost {
public:
    // "Save Game Size" until the platform's settings replace it.
    static constexpr int32_t kDefaultSaveGameSize = 0x300000;
    // DebugPrintf formats into a buffer of this size; longer texts are cut.
    static constexpr int kDebugPrintfBufferSize = PlatformDebugOutput::kPrintfBufferSize;
    // Languages of the per-language settings (index 0 "english" to 8 "korean").
    static constexpr int kLanguageCount = 9;
    // The per-language texts of the settings.
    enum LanguageText {
        eSaveGameTitle,
        eSaveGameSubtitle,
        eSaveGameDescription,
        eGlobalDataTitle,
        eGlobalDataSubtitle,
        eGlobalDataDescription,
        eLanguageTextCount
    };

    // Sets the defaults of the process-wide settings (see LoadSettings).
    Platform();
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;
    // Released through this virtual destructor at shutdown; clears the instance if it is this.
    virtual ~Platform();

    // The process-wide platform object.
    static Platform *GetInstance();
    static void SetInstance(Platform *platform);

    // printf-style text (Windows runtime formatting), cut to 1023 characters, to the instance's
    // DebugOutput; without an instance straight to the platform's debug output.
    static void DebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
    // The same formatting, then DebugText at a position with a colour (nothing without an
    // instance).
    static void DebugTextPrintf(float x, float y, float z, int colour, const char *format, ...)
        __attribute__((format(printf, 5, 6)));

    // --- Services (the base answers as a platform without them) ----------------------------
    // GetProcessorCount and IsSuspended (the game-suspended question) come from PlatformHost.
    virtual bool IsOnline() { return false; }
    // Takes over one counted reference to the calling script thread's object and gives it back.
    virtual void RequestSignIn(bool signIn, ScriptObject *caller);
    virtual bool IsUserSignedIn() { return true; }
    virtual void SetBusy(bool) {}
    virtual void OpenURL(const String &) {}
    virtual void OpenStore(const String &) {}
    virtual void RequestRestart() {}
    // Once per pass of the application loop.
    virtual void OnMainLoop() {}
    // Codes: 1 render device, 2 sound, 3 no game data. The desktop shows boxes and ends the
    // process; a caller continues only when this returns.
    virtual void FatalStartupError(int) {}
    virtual String GetOSDescription() { return String(); }
    virtual String GetCPUDescription() { return String(); }
    virtual String GetVideoDescription() { return String(); }
    // 0 to 8, the index of the language table.
    virtual int GetSystemLanguageIndex() { return 0; }
    virtual String GetLanguageName();
    virtual bool CheckAccess() { return true; }
    virtual bool IsRunningFromPack() { return true; }
    // Whether the key or button of an engine input code is down (or was pressed since the last
    // question).
    virtual bool IsKeyDown(int) { return false; }
    virtual bool SetRegistryInt(const String &, const String &, int) { return false; }
    virtual bool SetRegistryString(const String &, const String &, const String &) { return false; }
    // Leaves *out unchanged when the value cannot be read.
    virtual bool GetRegistryString(const String &, const String &, String *) { return false; }
    virtual bool UnlockAchievement(const String &) { return false; }
    virtual void ResetStatsAndAchievements(bool) {}
    // Pushes the answer onto the script state (nil here) and gives back the caller's reference.
    virtual void GetAchievements(ScriptObject *caller);
    virtual void StartExternalPlatforms() {}
    virtual void ShowAchievementsUI() {}
    virtual void SetRichPresence(const String &, const String &) {}

    // The four folders the file system mounts as roots, each a new folder directory that the
    // caller owns (null when the platform has none): the user folder (flag word 4), the game
    // data folder (scanned, flag word 2), the working folder and the start-up folder (0).
    virtual Ptr<FileSys_Directory> GetUserDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetGameDataDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetWorkingDirectory() { return nullptr; }
    virtual Ptr<FileSys_Directory> GetStartDirectory() { return nullptr; }

    virtual bool BeginSaveOperation() { return true; }
    virtual bool EndSaveOperation() { return true; }
    // The player's preference set just before it is written.
    virtual void OnPreferencesSaved(PropertySet *) {}
    virtual void DebugText(float, float, float, int, const char *) {}
    virtual void DebugOutput(const char *) {}
    // The assertion reporter's last resort; answers what the reporter should do (1 go on).
    virtual int FatalError(const char *, int, int, const char *) { return 1; }
    // After LoadSettings, with the settings set (its handle may be empty).
    virtual void OnSettingsLoaded(const Handle<PropertySet> &) {}

    // --- Script hand-backs ------------------------------------------------------------------
    // The script layer installs how a script object's reference is given back and how nil is
    // pushed; until then the platform only forgets the pointer.
    struct ScriptHooks {
        void (*mReleaseObject)(ScriptObject *object) = nullptr;
        void (*mPushNil)() = nullptr;
    };
    static void SetScriptHooks(const ScriptHooks &hooks);

    // --- Names --------------------------------------------------------------------------------
    // "None", "All", "PC", "Wii", "Xbox", "PS3", "Mac", "iPhone", "Android"; "Unknown" otherwise.
    static const char *GetPlatformName(int kind);
    static int GetCurrentPlatformKind() { return ePlatform_PC; }
    // 0 "english", 1 "french", 2 "italian", 3 "german", 4 "spanish", 5 "japanese", 6 "dutch",
    // 7 "simple chinese", 8 "korean"; "english" for any other index.
    static const char *GetLanguageNameForIndex(int index);
    static const char *GetDefaultLanguageName() { return "english"; }

    // --- Settings ---------------------------------------------------------------------------
    // Reads "prefs_platform.prop" through the object cache (parents searched): each setting the
    // file holds replaces the default. Without the file: a warning and the defaults.
    void LoadSettings();
    String GetSaveGameFileName() const;
    // The user archive is padded to this many bytes; 0 or less means no padding.
    int32_t GetSaveGameSize() const;
    void SetSaveGameSize(int32_t bytes);
    bool IsSignInRequired() const;
    // "Reset Texture": a handle to the texture (empty when unset).
    const HandleBase &GetResetTexture() const;
    // The per-language texts: the system language's entry, else entry 0.
    String GetSaveGameTitle();
    String GetSaveGameSubtitle();
    String GetSaveGameDescription();
    String GetGlobalDataTitle();
    String GetGlobalDataSubtitle();
    String GetGlobalDataDescription();
    String GetLanguageText(LanguageText which);
    // Direct access to one entry of a per-language setting.
    static String &LanguageTextEntry(LanguageText which, int languageIndex);
    static const char *GetLanguageTextKey(LanguageText which);

    // The one job manager of the process, made with the platform's processor count on first use
    // and deleted with the platform object.
    JobManager *GetJobManager();
    // Replaces the job manager (the previous one is deleted).
    void SetJobManager(JobManager *manager);

private:
    // Owns the job manager; deletes it when the platform object goes.
    struct JobManagerOwner {
        JobManager *mpManager = nullptr;
        JobManagerOwner() = default;
        JobManagerOwner(const JobManagerOwner &) = delete;
        JobManagerOwner &operator=(const JobManagerOwner &) = delete;
        ~JobManagerOwner();
    };

    JobManagerOwner mJobManager;
};

// The desktop platform (the only one this engine runs on).
class Platform_PC : public Platform {
public:
    Platform_PC();
    ~Platform_PC() override;

    void GetProcessorCount(int32_t &count) const override;
    bool IsOnline() override;
    void OpenURL(const String &url) override;
    void RequestRestart() override;
    [[noreturn]] void FatalStartupError(int code) override;
    String GetOSDescription() override;
    String GetCPUDescription() override;
    String GetVideoDescription() override;
    int GetSystemLanguageIndex() override;
    String GetLanguageName() override;
    bool CheckAccess() override { return true; }
    bool IsRunningFromPack() override { return mbRunningFromPack; }
    bool IsKeyDown(int code) override;
    bool SetRegistryInt(const String &section, const String &valueName, int value) override;
    bool SetRegistryString(const String &section, const String &valueName, const String &value) override;
    bool GetRegistryString(const String &section, const String &valueName, String *out) override;
    bool UnlockAchievement(const String &name) override;
    void ResetStatsAndAchievements(bool achievementsToo) override;
    void StartExternalPlatforms() override;
    void DebugOutput(const char *text) override;
    int FatalError(const char *kind, int a, int b, const char *message) override;

    Ptr<FileSys_Directory> GetUserDirectory() override;
    Ptr<FileSys_Directory> GetGameDataDirectory() override;
    Ptr<FileSys_Directory> GetWorkingDirectory() override;
    Ptr<FileSys_Directory> GetStartDirectory() override;

    // --- Folders ----------------------------------------------------------------------------
    // The folder the process started in (read at the first construction of the process, ending
    // in '/'); the working folder starts as it and becomes the "Pack" folder when the game data
    // is found there.
    static String GetStartDirectoryPath();
    // Tools and tests start elsewhere; an empty path goes back to the process's folder.
    static void SetStartDirectoryPath(const String &path);
    String GetWorkingDirectoryPath() const { return mWorkingDirectory; }
    // The user folder as GetUserDirectory builds it (the folders are not made here).
    String GetUserDirectoryPath() const;
    // A path set here replaces the rule of the user folder or of the game data folder.
    void SetUserDirectoryPath(const String &path) { mUserPath = path; }
    void SetGameDataDirectoryPath(const String &path) { mGameDataPath = path; }
    // The documents folder the user folder is built in: the XDG documents folder, made when it
    // is missing; when there is none, the fallback below. A path set here replaces it.
    void SetDocumentsFolder(const String &path) { mDocumentsPath = path; }
    String GetDocumentsFolder() const;
    // When no documents folder exists or can be made: the user's data folder
    // ($XDG_DATA_HOME, else ~/.local/share), and without any home the start folder.
    static String GetFallbackDocumentsFolder();

    // --- Names --------------------------------------------------------------------------------
    // The host the online test looks up.
    static constexpr const char *kOnlineTestHost = "www.quorvelgames.com";
    void SetOnlineTestHost(const String &host) { mOnlineHost = host; }

    // The fatal-error box's state: shown once, or deferred while a command runs.
    static void ResetFatalErrorState();

private:
    String mWorkingDirectory;
    bool mbRunningFromPack = false;
    String mUserPath;
    String mGameDataPath;
    String mDocumentsPath;
    String mOnlineHost = kOnlineTestHost;
};

// Makes the desktop platform the process's platform, with a new job manager, unless a platform
// exists already (then nothing happens). The start-up calls it once per start.
void CreatePlatform();
// Deletes the process's platform and clears the pointer (shutdown).
void DeletePlatform();

// Windows virtual keys and engine input codes: keys keep their number, the mouse buttons 1, 2
// and 4 are the codes 768, 769 and 770, the Windows keys and the application key (91 to 93)
// pass only from keys to codes, anything outside the table is 0.
int TranslateVirtualKey(int virtualKey);
int TranslateInputCodeToVirtualKey(int code);

// The registry routines under the platform's registry operations: a text value of any length
// (registry keys are key files here), and a read into a 1024-byte buffer that fails for a longer
// value. Failures other than a missing value are written to the console.
bool WriteRegistryString(const char *value, PlatformRegistry::Root root, const char *subKey, const char *valueName);
bool ReadRegistryString(const char *subKey, PlatformRegistry::Root root, const char *valueName, String *out);

// The registry key of the install values: "Software\\Quorvel Games\\" and the executable's file
// name (the text after its last '\\' or '/').
String GetInstallRegistryKey();
