// The platform object's base answers, debug printing, names and the process-wide settings.
#include "GameApp/Platform.h"

#include <cstdarg>

#include "Core/Console.h"
#include "Resource/PropertySet/PropertySet.h"

#include "Platform/Debug/DebugOutput.h"
#include "Platform/System/SystemInfo.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/ObjCache/Handle.h"

namespace {

// Not an owning pointer: SetInstance is the one place that writes it, and replacing it deletes
// nothing.
Platform *gpPlatform = nullptr;
// Both hooks stay null until the script layer installs them, so each use tests its hook first.
Platform::ScriptHooks gScriptHooks;

// The process-wide settings ("prefs_platform.prop" replaces them).
struct Settings {
    String mSaveGameFile;
    int32_t mSaveGameSize = Platform::kDefaultSaveGameSize;
    bool mbRequireSignIn = false;
    HandleBase mResetTexture;
    String mLanguageTexts[Platform::eLanguageTextCount][Platform::kLanguageCount];
};

// Created on first use and never deleted, so returned references stay valid until the process
// ends, even during static destruction, and the values outlive any single Platform object.
Settings &TheSettings() {
    static Settings *sSettings = new Settings();
    return *sSettings;
}

// The position is the language index. The names are also the key suffixes that LoadSettings looks
// up, so changing one changes which keys of the settings file are found.
const char *const kLanguageNames[Platform::kLanguageCount] = {"english",  "french", "italian",        "german", "spanish",
                                                              "japanese", "dutch",  "simple chinese", "korean"};

// Indexed by LanguageText, so the order must follow that enumeration.
const char *const kLanguageTextKeys[Platform::eLanguageTextCount] = {
    "Save Game Title",  "Save Game Subtitle",  "Save Game Description",
    "Global Data Title", "Global Data Subtitle", "Global Data Description"};

// Formats as DebugPrintf does: the Windows runtime's rules, at most 1023 characters.
void FormatDebugText(char (&buffer)[Platform::kDebugPrintfBufferSize], const char *format, va_list args) {
    // The parameter is a reference to an array, so sizeof gives the full buffer size; with a plain
    // pointer it would give the pointer's size.
    PlatformDebugOutput::VFormat(buffer, sizeof buffer, format, args);
}

} // namespace

Platform::Platform() {
    Settings &settings = TheSettings();
    settings.mSaveGameFile = "KRV";
    settings.mSaveGameSize = kDefaultSaveGameSize;
    QVArchive::SetSaveGameSize(kDefaultSaveGameSize);
    settings.mbRequireSignIn = false;
    // Entry 0 is English and also the fallback of GetLanguageText, so both titles have text in
    // every language even without a settings file.
    settings.mLanguageTexts[eSaveGameTitle][0] = "Quorvel Games";
    settings.mLanguageTexts[eGlobalDataTitle][0] = "Quorvel Games";
}

Platform::~Platform() {
    // Destroying a platform that is not the installed one must leave the installed one in place.
    if (gpPlatform == this)
        SetInstance(nullptr);
}

Platform *Platform::GetInstance() { return gpPlatform; }

// The core layer keeps its own pointer to the same object. Setting both here keeps them equal, and
// passing null clears both.
void Platform::SetInstance(Platform *platform) {
    gpPlatform = platform;
    PlatformHost::SetInstance(platform);
}

void Platform::DebugPrintf(const char *format, ...) {
    if (format == nullptr)
        return;
    char buffer[kDebugPrintfBufferSize];
    va_list args;
    va_start(args, format);
    FormatDebugText(buffer, format, args);
    va_end(args);
    // With an instance the text goes through its virtual DebugOutput, whose base version discards
    // it; the direct write is just for the time when no platform is installed.
    if (gpPlatform != nullptr)
        gpPlatform->DebugOutput(buffer);
    else
        PlatformDebugOutput::Write(buffer);
}

void Platform::DebugTextPrintf(float x, float y, float z, int colour, const char *format, ...) {
    if (format == nullptr || gpPlatform == nullptr)
        return;
    char buffer[kDebugPrintfBufferSize];
    va_list args;
    va_start(args, format);
    FormatDebugText(buffer, format, args);
    va_end(args);
    gpPlatform->DebugText(x, y, z, colour, buffer);
}

void Platform::SetScriptHooks(const ScriptHooks &hooks) { gScriptHooks = hooks; }

void Platform::RequestSignIn(bool, ScriptObject *caller) {
    if (caller != nullptr && gScriptHooks.mReleaseObject != nullptr)
        gScriptHooks.mReleaseObject(caller);
}

void Platform::GetAchievements(ScriptObject *caller) {
    // Nil is pushed even when caller is null, because the calling script expects an answer either
    // way; only the release depends on caller.
    if (gScriptHooks.mPushNil != nullptr)
        gScriptHooks.mPushNil();
    if (caller != nullptr && gScriptHooks.mReleaseObject != nullptr)
        gScriptHooks.mReleaseObject(caller);
}

// The index comes from a virtual call, so a platform that overrides just GetSystemLanguageIndex
// gets the matching name here.
String Platform::GetLanguageName() { return String(GetLanguageNameForIndex(GetSystemLanguageIndex())); }

const char *Platform::GetPlatformName(int kind) {
    static const char *const kNames[] = {"None", "All", "PC", "Wii", "Xbox", "PS3", "Mac", "iPhone", "Android"};
    // The names follow PlatformKind, and the bound is taken from the array itself: 2 gives "PC",
    // while 9, one past "Android", gives "Unknown".
    if (kind < 0 || kind >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        return "Unknown";
    return kNames[kind];
}

const char *Platform::GetLanguageNameForIndex(int index) {
    if (index < 0 || index >= kLanguageCount)
        return "english";
    return kLanguageNames[index];
}

String Platform::GetSaveGameFileName() const { return TheSettings().mSaveGameFile; }
int32_t Platform::GetSaveGameSize() const { return TheSettings().mSaveGameSize; }
void Platform::SetSaveGameSize(int32_t bytes) {
    // The size is held twice, here and in the archive code, so a change must go through this
    // method to keep the two equal.
    TheSettings().mSaveGameSize = bytes;
    // The user archive reads the size through the archive code.
    QVArchive::SetSaveGameSize(bytes);
}
bool Platform::IsSignInRequired() const { return TheSettings().mbRequireSignIn; }
const HandleBase &Platform::GetResetTexture() const { return TheSettings().mResetTexture; }

void Platform::LoadSettings() {
    static const char *const kFileName = "prefs_platform.prop";
    Handle<PropertySet> handle{String(kFileName)};
    PropertySet *set = handle.GetObject();
    if (set != nullptr) {
        Settings &settings = TheSettings();
        // Looks up 54 keys, six texts in nine languages. Language 0 uses the bare key and the
        // others add a space and their name, so text 0 in language 2 is read from "Save Game Title
        // italian".
        for (int language = 0; language < kLanguageCount; ++language) {
            for (int which = 0; which < eLanguageTextCount; ++which) {
                // Built anew for each text because Concat extends the symbol in place; a reused
                // key would collect suffixes.
                Symbol key(kLanguageTextKeys[which]);
                if (language > 0)
                    key.Concat(" ").Concat(kLanguageNames[language]);
                set->GetKeyValue<String>(key, settings.mLanguageTexts[which][language], 1);
            }
        }
        set->GetKeyValue<String>(Symbol("Save Game File"), settings.mSaveGameFile, 1);
        // Read into a local first, so that a size from the file is stored through SetSaveGameSize
        // and reaches the archive code as well.
        int32_t size = settings.mSaveGameSize;
        if (set->GetKeyValue<int32_t>(Symbol("Save Game Size"), size, 1))
            SetSaveGameSize(size);
        set->GetKeyValue<bool>(Symbol("Require Sign In"), settings.mbRequireSignIn, 1);
        // A handle of any resource type (the texture's own type belongs to the renderer).
        PropertySet::KeyInfo *texture = set->GetKeyInfo(Symbol("Reset Texture"), false, true);
        // The cast below is valid only for a value derived from HandleBase. A missing key, a value
        // without a type or one of another type leaves the reset texture as it was.
        MetaClassDescription *type = texture != nullptr ? texture->mValue.GetDescription() : nullptr;
        if (type != nullptr && type->IsDerivedFrom(GetMetaClassDescription<HandleBase>()))
            settings.mResetTexture = *static_cast<const HandleBase *>(texture->mValue.GetData());
        ConsoleOut(3) << "Loaded " << kFileName << "\n";
    } else {
        ConsoleOut(0) << "WARNING - Failed to load " << kFileName << ", using default values\n";
    }
    // Runs on both paths and after the values are stored, so an override can already read the
    // final settings through the getters.
    OnSettingsLoaded(handle);
}

String &Platform::LanguageTextEntry(LanguageText which, int languageIndex) {
    static String sNone;
    if (which < 0 || which >= eLanguageTextCount || languageIndex < 0 || languageIndex >= kLanguageCount) {
        // The caller gets a writable reference and may have stored text in the shared dummy, so it
        // is emptied before each reuse. Writes made through a bad index therefore never reach the
        // real settings.
        sNone.clear();
        return sNone;
    }
    return TheSettings().mLanguageTexts[which][languageIndex];
}

const char *Platform::GetLanguageTextKey(LanguageText which) {
    return which >= 0 && which < eLanguageTextCount ? kLanguageTextKeys[which] : "";
}

String Platform::GetLanguageText(LanguageText which) {
    int index = GetSystemLanguageIndex();
    const String &entry = LanguageTextEntry(which, index);
    // If the system language is 4 and its Spanish text is empty, the English entry 0 is returned.
    // An index outside the table ends there too, since LanguageTextEntry answers it with an empty
    // string.
    if (!entry.empty())
        return entry;
    return LanguageTextEntry(which, 0);
}

String Platform::GetSaveGameTitle() { return GetLanguageText(eSaveGameTitle); }
String Platform::GetSaveGameSubtitle() { return GetLanguageText(eSaveGameSubtitle); }
String Platform::GetSaveGameDescription() { return GetLanguageText(eSaveGameDescription); }
String Platform::GetGlobalDataTitle() { return GetLanguageText(eGlobalDataTitle); }
String Platform::GetGlobalDataSubtitle() { return GetLanguageText(eGlobalDataSubtitle); }
String Platform::GetGlobalDataDescription() { return GetLanguageText(eGlobalDataDescription); }

void Platform_PC::GetProcessorCount(int32_t &count) const { count = PlatformSystemInfo::GetProcessorCount(); }
