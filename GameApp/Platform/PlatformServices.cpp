// The desktop platform's services: construction, registry values (key files on Linux), the
// language, the online test, web pages, restarts, the start-up and fatal error boxes, key
// states, achievements, debug output, system descriptions, and the translation between virtual
// keys and engine input codes.
#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "GameApp/Platform/SteamAchieve.h"
#include "Platform/CRT/WinCRT.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Platform/System/Shell.h"
#include "Platform/System/SystemText.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// The registry read buffer of the original platform: a value and its terminator must fit.
constexpr size_t kRegistryReadBuffer = 1024;
// The trailing backslash lets a section or file name be appended directly. The key builders in
// this file all start from this prefix, so changing it would cut the program off from values
// already stored.
constexpr const char *kVendorKey = "Software\\Quorvel Games\\";

// Set just before the fatal error box opens, so that a second FatalError call made while the box
// is up returns 4 instead of opening another.
bool gFatalErrorShown = false;
// Set once FatalError has run with a command text present; later calls then return 1 without a
// box, even if the command text has gone, until ResetFatalErrorState.
bool gFatalErrorDeferred = false;

// Failures that come from bad input or a broken folder are reported; a value that is simply
// not there is not. Something other than a file where the key's file belongs is named by its
// path, so that the player can find it.
void ReportRegistryFailure(const char *what, PlatformRegistry::Root root, const std::string &key,
                           const std::string &name, PlatformRegistry::Result status) {
    // A text too long for the read buffer is also passed over in silence; the caller just gets
    // false, as for an absent value.
    if (status == PlatformRegistry::Result::eNotFound || status == PlatformRegistry::Result::eTooLong)
        return;
    // Bounds the console line: a name of 70 characters shows its first 64 and "...", while one of
    // exactly 64 is shown whole.
    std::string shownName = name.size() > 64 ? name.substr(0, 64) + "..." : name;
    std::string shownKey = key.size() > 128 ? key.substr(0, 128) + "..." : key;
    ConsoleBase &console = ConsoleOut(0);
    console << "Registry: cannot " << what << " value \"" << shownName.c_str() << "\" of key \"" << shownKey.c_str()
            << "\": ";
    // The path is built from the full key, not the shortened one, so it names the real place on
    // disk.
    if (status == PlatformRegistry::Result::eNotRegularFile)
        console << "\"" << PlatformRegistry::GetKeyFilePath(root, key).c_str() << "\" is not a regular file\n";
    else
        console << PlatformRegistry::Describe(status) << "\n";
}

} // namespace

// --- Registry routines ------------------------------------------------------------------------

// Writes a text value; the text may be of any length a registry value holds (no fixed buffer).
bool WriteRegistryString(const char *value, PlatformRegistry::Root root, const char *subKey, const char *valueName) {
    // Null names become empty ones, because building a std::string from a null pointer is
    // undefined.
    std::string key = subKey != nullptr ? subKey : "";
    std::string name = valueName != nullptr ? valueName : "";
    PlatformRegistry::Result status =
        PlatformRegistry::WriteString(root, key, name, value != nullptr ? std::string(value) : std::string());
    if (status != PlatformRegistry::Result::eOk) {
        ReportRegistryFailure("write", root, key, name, status);
        return false;
    }
    return true;
}

// On failure *out is left untouched, so a caller can fill it with a default first. With a null out
// the call still reads the value and tells whether that worked.
bool ReadRegistryString(const char *subKey, PlatformRegistry::Root root, const char *valueName, String *out) {
    std::string key = subKey != nullptr ? subKey : "";
    std::string name = valueName != nullptr ? valueName : "";
    std::string text;
    PlatformRegistry::Result status = PlatformRegistry::ReadString(root, key, name, text, kRegistryReadBuffer);
    if (status != PlatformRegistry::Result::eOk) {
        ReportRegistryFailure("read", root, key, name, status);
        return false;
    }
    if (out != nullptr)
        *out = String(text.c_str()); // the text up to its first NUL
    return true;
}

// Names the key after the running program's file: "C:\Games\Tool.exe" gives the vendor prefix
// followed by "Tool.exe". Both kinds of slash are accepted, and a path without any is used whole.
// Unlike the section keys below, the result has no trailing backslash.
String GetInstallRegistryKey() {
    String executable(GameEngine::GetExecutablePath());
    size_t cut = executable.find_last_of("\\/");
    String fileName = cut == String::npos ? executable : executable.substr(cut + 1);
    return String(kVendorKey) + fileName;
}

// --- Virtual keys ------------------------------------------------------------------------------

namespace {

// Holds the keys whose virtual key and engine input code are the same number. Both translations
// below ask it, so a range added here takes effect in both directions: 65 passes unchanged, while
// 124 is refused and becomes 0.
bool IsSameNumberKey(int key) {
    return key == 8 || key == 9 || key == 12 || key == 13 || (key >= 16 && key <= 20) || key == 27 ||
           (key >= 32 && key <= 40) || key == 42 || (key >= 44 && key <= 57) || (key >= 65 && key <= 90) ||
           (key >= 96 && key <= 105) || (key >= 112 && key <= 123) || key == 144 || key == 145 ||
           (key >= 160 && key <= 165) || (key >= 186 && key <= 192) || (key >= 219 && key <= 222);
}

} // namespace

// Mouse buttons move to 768 and up, clear of the keyboard numbers. Anything without an engine code
// gives 0.
int TranslateVirtualKey(int virtualKey) {
    switch (virtualKey) {
    case VK_LBUTTON: return 768;
    case VK_RBUTTON: return 769;
    case VK_MBUTTON: return 770;
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS: return virtualKey;
    default: return IsSameNumberKey(virtualKey) ? virtualKey : 0;
    }
}

// Goes the other way for IsKeyDown: 768 becomes VK_LBUTTON, 65 stays 65, and an unknown code gives
// 0.
int TranslateInputCodeToVirtualKey(int code) {
    switch (code) {
    case 768: return VK_LBUTTON;
    case 769: return VK_RBUTTON;
    case 770: return VK_MBUTTON;
    default: return IsSameNumberKey(code) ? code : 0;
    }
}

// --- Platform_PC --------------------------------------------------------------------------------

Platform_PC::Platform_PC() { mWorkingDirectory = GetStartDirectoryPath(); }

// Needs no test for a started layer, since Shutdown returns at once when none exists.
Platform_PC::~Platform_PC() { SteamAchieve::Shutdown(); }

// The section is closed with a backslash, so "Display" becomes the prefix plus "Display\".
// GetRegistryString must build its key the same way or it would not find what was written here.
bool Platform_PC::SetRegistryString(const String &section, const String &valueName, const String &value) {
    String key = String(kVendorKey) + section + "\\";
    return WriteRegistryString(value.c_str(), PlatformRegistry::Root::eCurrentUser, key.c_str(), valueName.c_str());
}

// Numbers are stored as text, so they are read back through GetRegistryString and the caller has
// to parse them.
bool Platform_PC::SetRegistryInt(const String &section, const String &valueName, int value) {
    return SetRegistryString(section, valueName, String::FromInt(value));
}

// Returns false and leaves *out as it was when the value cannot be read.
bool Platform_PC::GetRegistryString(const String &section, const String &valueName, String *out) {
    String key = String(kVendorKey) + section + "\\";
    return ReadRegistryString(key.c_str(), PlatformRegistry::Root::eCurrentUser, valueName.c_str(), out);
}

// The mask drops the regional part of a Windows language id, so 0x040C and 0x0C0C both reduce to
// 0x0C and give 1. Languages not listed fall back to index 0.
int Platform_PC::GetSystemLanguageIndex() {
    switch (PlatformSystemText::GetSystemLanguageId() & 0xFF) {
    case 0x0C: return 1;
    case 0x10: return 2;
    case 0x07: return 3;
    case 0x0A: return 4;
    default: return 0;
    }
}

String Platform_PC::GetLanguageName() {
    String name = Platform::GetLanguageName();
    String installed;
    // The machine-wide value written under the install key wins over the base class's name. A
    // failed read keeps the base name, but a value that is present and empty replaces it.
    if (ReadRegistryString(GetInstallRegistryKey().c_str(), PlatformRegistry::Root::eLocalMachine, "Language", &installed))
        name = installed;
    return name;
}

// Online here means that the name in mOnlineHost resolves; it says nothing about whether that host
// answers.
bool Platform_PC::IsOnline() { return PlatformShell::CanResolveHost(std::string(mOnlineHost.c_str())); }

void Platform_PC::OpenURL(const String &url) { PlatformShell::OpenURL(std::string(url.c_str())); }

void Platform_PC::RequestRestart() { GameEngine::RequestRestart(); }

// Does not return: it shows the message for the code, then a second box, and ends the process with
// status 1.
void Platform_PC::FatalStartupError(int code) {
    std::string text;
    switch (code) {
    case 1:
        text = "Could not initialize Direct3D.\nMake sure you have current video drivers and\nclose any other "
               "applications that might be running.\nYou will need a video card that supports at least pixel "
               "shader version 1.4.\n";
        break;
    case 2:
        text = "Could not initialize Audio Hardware.\nMake sure you have current audio drivers and\nclose any other "
               "applications that might be running.\n";
        break;
    case 3:
        text = "Could not load game data!\nMake sure you are running the application from the\ndirectory it was "
               "installed to.\n";
        break;
    default: {
        char buffer[512];
        // Codes without a text of their own show their number, so 7 ends the message with "7".
        WinCRT::Format(buffer, sizeof buffer, "Unknown error has occured: %d", code);
        text = buffer;
        break;
    }
    }
    PlatformMessageBox::Show(text, "Error", PlatformMessageBox::MB_TASKMODAL);
    PlatformMessageBox::Show("Unfortunately, this error cannot be recovered.", "Error", PlatformMessageBox::MB_TASKMODAL);
    std::exit(1);
}

// The arguments are ignored. The result is 1 when the error is deferred and 4 when a box was
// already shown; otherwise the box appears and the process ends. The command text is tested first,
// so a run started with one gets no box from here.
int Platform_PC::FatalError(const char *, int, int, const char *) {
    const char *command = GameEngine::GetCommandText();
    if (command != nullptr && command[0] != '\0') {
        gFatalErrorDeferred = true;
        return 1;
    }
    if (gFatalErrorDeferred)
        return 1;
    if (gFatalErrorShown)
        return 4;
    gFatalErrorShown = true;
    PlatformMessageBox::Show("A fatal error has occurred.", "Quorvel Games",
                             PlatformMessageBox::MB_TASKMODAL | PlatformMessageBox::MB_ICONEXCLAMATION);
    std::exit(1);
}

// Clears both marks, so the next fatal error is judged afresh; without this an earlier deferral
// would go on silencing later ones.
void Platform_PC::ResetFatalErrorState() {
    gFatalErrorShown = false;
    gFatalErrorDeferred = false;
}

// Engine codes must be translated first, because the key state is asked for by virtual key.
bool Platform_PC::IsKeyDown(int code) { return PlatformMessages::GetAsyncKeyState(TranslateInputCodeToVirtualKey(code)); }

// False until the player's statistics have arrived, so an unlock asked for too early is not kept
// for later.
bool Platform_PC::UnlockAchievement(const String &name) { return SteamAchieve::UnlockAchievement(name.c_str()); }

void Platform_PC::ResetStatsAndAchievements(bool achievementsToo) {
    SteamAchieve::ResetStatsAndAchievements(achievementsToo);
}

void Platform_PC::StartExternalPlatforms() {
    // The library's callbacks expect the main thread on one processor; a refusal is ignored.
    cpu_set_t processors;
    // The set starts uninitialised and must be cleared before processor 0 is added. The pin
    // applies to the calling thread, but on Linux threads it creates afterwards inherit it.
    CPU_ZERO(&processors);
    CPU_SET(0, &processors);
    pthread_setaffinity_np(pthread_self(), sizeof(processors), &processors);
    // This only marks the layer as wanted; the library itself is loaded by the next
    // SteamAchieve::Update.
    SteamAchieve::Create();
}

void Platform_PC::DebugOutput(const char *text) { PlatformDebugOutput::Write(text); }

// This and the two descriptions below return an empty string when the system text cannot be
// obtained.
String Platform_PC::GetOSDescription() {
    std::string text;
    return PlatformSystemText::GetOSVersionText(text) ? String(text.c_str()) : String();
}

String Platform_PC::GetCPUDescription() {
    std::string text;
    return PlatformSystemText::GetProcessorNameText(text) ? String(text.c_str()) : String();
}

String Platform_PC::GetVideoDescription() {
    std::string text;
    return PlatformSystemText::GetVideoAdapterText(text) ? String(text.c_str()) : String();
}
