// The registry, install and shell script functions: the scripts keep small values of their own in
// the current user's registry (sections under "Software\\Quorvel Games\\"), read what the
// installer wrote in the machine's, start programs and documents through the desktop's shell, and
// hand usage events to the optional tracking library. Two lists live here: the install family
// and the registry and shell functions of the engine family; the platform family's global data
// functions, which keep their values in the same user sections, are here too.
//
// A value written from a script holds at most 255 characters; a longer one is refused with a
// message and nothing is stored (the value that was there stays). A value longer than 1023 bytes
// reads as missing.
#include <cstdlib>
#include <iterator>

#include "Core/Console.h"
#include "GameApp/Platform.h"
#include "Platform/CRT/WinCRT.h"
#include "Platform/File/PlatformError.h"
#include "Platform/System/Shell.h"
#include "Platform/System/TrackingLibrary.h"
#include "Resource/FileSystem/FileSystemLog.h"
#include "Script/Lua/lua.h"
#include "ScriptAPI/Engine/RegistryScriptFunctions.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

constexpr size_t kRegistryMaxWrittenValue = 255;
constexpr const char *kRegistryInstallKey = "Software\\Quorvel Games\\";
constexpr const char *kRegistryAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const char *kRegistryDefaultTrackingVersion = "2.5.0.3";

// The user key of a section: the maker's key, the section and a closing backslash.
String RegistryUserKey(const String &section) { return String(kRegistryInstallKey) + section + "\\"; }

// The user value, "" when it is missing or unreadable.
String RegistryReadUserValue(const String &section, const String &key) {
    String value;
    if (!ReadRegistryString(RegistryUserKey(section).c_str(), PlatformRegistry::Root::eCurrentUser, key.c_str(), &value))
        value.clear();
    return value;
}

bool RegistryWriteUserValue(const char *function, const String &section, const String &key, const String &value) {
    if (value.size() > kRegistryMaxWrittenValue) {
        script_args::Error() << function << ": the value of \"" << key << "\" has " << static_cast<int32_t>(value.size())
                             << " characters, more than the " << static_cast<int32_t>(kRegistryMaxWrittenValue)
                             << " a registry value holds; nothing is stored.\n";
        return false;
    }
    return WriteRegistryString(value.c_str(), PlatformRegistry::Root::eCurrentUser, RegistryUserKey(section).c_str(),
                               key.c_str());
}

// The value's text as a registry value: booleans as "true" or "false", numbers as their Lua text,
// strings unchanged, anything else empty.
String RegistryValueText(lua_State *L, int index) {
    if (lua_type(L, index) == LUA_TBOOLEAN)
        return lua_toboolean(L, index) ? String("true") : String("false");
    return script_args::Text(L, index);
}

// Pushes the text as a boolean, a number or itself.
void RegistryPushConverted(lua_State *L, const String &v) {
    if (v == "true") {
        lua_pushboolean(L, 1);
        return;
    }
    if (v == "false") {
        lua_pushboolean(L, 0);
        return;
    }
    if (v.empty()) {
        lua_pushnumber(L, 0.0f);
        return;
    }
    bool numeric = true;
    bool fraction = false;
    for (char c : v) {
        if (c == '.')
            fraction = true;
        else if (!(c >= '0' && c <= '9') && c != '-')
            numeric = false;
    }
    if (!numeric) {
        lua_pushlstring(L, v.data(), v.size());
        return;
    }
    if (fraction)
        lua_pushnumber(L, static_cast<float>(WinCRT::StrToD(v.c_str(), nullptr)));
    else
        lua_pushnumber(L, static_cast<float>(std::atoi(v.c_str())));
}

// A machine value; accepted only when it is shorter than the read buffer.
bool RegistryReadMachineValue(const String &key, const char *valueName, String &out) {
    return ReadRegistryString(key.c_str(), PlatformRegistry::Root::eLocalMachine, valueName, &out);
}

int RegistryKeyExists(lua_State *L) {
    lua_settop(L, 0);
    lua_pushboolean(L, 0);
    return 1;
}

int RegistryGetValue(lua_State *L) {
    script_args::Begin(L);
    const String section = script_args::Text(L, 1);
    const String key = script_args::Text(L, 2);
    lua_settop(L, 0);
    RegistryPushConverted(L, RegistryReadUserValue(section, key));
    return 1;
}

int RegistrySetValue(lua_State *L) {
    script_args::Begin(L);
    const String section = script_args::Text(L, 1);
    const String key = script_args::Text(L, 2);
    const String value = RegistryValueText(L, 3);
    lua_settop(L, 0);
    RegistryWriteUserValue("RegistrySetValue", section, key, value);
    return 0;
}

int RegistryGetInstallPath(lua_State *L) {
    script_args::Begin(L);
    const String executable = script_args::Text(L, 1);
    lua_settop(L, 0);
    String value;
    String folder;
    if (RegistryReadMachineValue(String(kRegistryAppPathsKey) + executable, "", value))
        folder = value.Directory();
    if (folder.empty())
        lua_pushnil(L);
    else
        script_args::PushText(L, folder);
    return 1;
}

// SW_SHOWNORMAL unless the name is one of the shell's show names, spelt exactly.
int RegistryShellShowCommand(const String &name) {
    static const struct {
        const char *mpName;
        int mValue;
    } kShows[] = {{"SW_HIDE", 0},          {"SW_MAXIMIZE", 3},        {"SW_MINIMIZE", 6},         {"SW_RESTORE", 9},
                  {"SW_SHOW", 5},          {"SW_SHOWDEFAULT", 10},    {"SW_SHOWMAXIMIZED", 3},    {"SW_SHOWMINIMIZED", 2},
                  {"SW_SHOWMINNOACTIVE", 7}, {"SW_SHOWNA", 8},        {"SW_SHOWNOACTIVATE", 4}};
    for (const auto &show : kShows)
        if (name == show.mpName)
            return show.mValue;
    return 1;
}

int RegistryExecute(lua_State *L) {
    const int argc = script_args::Begin(L);
    const String file = script_args::Text(L, 1);
    // An argument past the count, or one that is not text, is passed as none.
    auto optional = [&](int index, String &out) {
        const bool present = argc >= index && script_args::IsText(L, index);
        if (present)
            out = script_args::Text(L, index);
        return present;
    };
    String parameters, operation, folder, show;
    const bool hasParameters = optional(2, parameters);
    const bool hasOperation = optional(3, operation);
    const bool hasFolder = optional(4, folder);
    optional(5, show);
    lua_settop(L, 0);
    int errorNumber = 0;
    const int result = PlatformShell::Execute(hasOperation ? operation.c_str() : nullptr, file.c_str(),
                                              hasParameters ? parameters.c_str() : nullptr,
                                              hasFolder ? folder.c_str() : nullptr, RegistryShellShowCommand(show),
                                              errorNumber);
    ConsoleOut(0) << "ShellExecute() Result: " << result << "\n";
    if (result <= 32) {
        PlatformError::SetLast(errorNumber);
        LogWindowsError();
        lua_pushnumber(L, -1.0f);
    } else {
        lua_pushnumber(L, static_cast<float>(result));
    }
    return 1;
}

int RegistryQMRSendTracking(lua_State *L) {
    const int argc = script_args::Begin(L);
    const String event = script_args::Text(L, 1);
    String version;
    bool release = false;
    if (argc == 2 || argc == 3)
        version = script_args::Text(L, 2);
    if (argc == 3)
        release = script_args::Truth(L, 3);
    lua_settop(L, 0);
    if (version.empty())
        version = kRegistryDefaultTrackingVersion;
    switch (PlatformTracking::Send(event.c_str(), version.c_str(), "true", kRegistryDefaultTrackingVersion, release)) {
    case PlatformTracking::Result::eNoFunction:
        ConsoleOut(0) << "No tracking function found.\n";
        break;
    case PlatformTracking::Result::eFailed:
        ConsoleOut(0) << "Tracking function call failed\n";
        break;
    default:
        break;
    }
    return 0;
}

// --- Install information -------------------------------------------------------------------------

template <bool Folder> int RegistryInstallValue(lua_State *L, const char *valueName) {
    script_args::Begin(L);
    const String game = script_args::Text(L, 1);
    lua_settop(L, 0);
    String value;
    if (!RegistryReadMachineValue(String(kRegistryInstallKey) + game, valueName, value))
        value.clear();
    if (Folder)
        value = value.Directory();
    if (value.empty())
        lua_pushnil(L);
    else
        script_args::PushText(L, value);
    return 1;
}

int RegistryInstallGetPath(lua_State *L) { return RegistryInstallValue<true>(L, "Install Location"); }
int RegistryInstallGetLanguage(lua_State *L) { return RegistryInstallValue<false>(L, "Language"); }
int RegistryInstallGetManual(lua_State *L) { return RegistryInstallValue<false>(L, "Manual"); }
int RegistryInstallGetReadme(lua_State *L) { return RegistryInstallValue<false>(L, "Readme"); }
int RegistryInstallGetUninstaller(lua_State *L) { return RegistryInstallValue<false>(L, "Uninstaller"); }

const ScriptFunctionRecord kRegistryFunctions[] = {
    {"QMRSendTracking", &RegistryQMRSendTracking},
    {"GetInstallPath", &RegistryGetInstallPath},
    {"RegistryKeyExists", &RegistryKeyExists},
    {"RegistryGetValue", &RegistryGetValue},
    {"RegistrySetValue", &RegistrySetValue},
    {"Execute", &RegistryExecute},
};

const ScriptFunctionRecord kInstallFunctions[] = {
    {"InstallGetPath", &RegistryInstallGetPath},
    {"InstallGetLanguage", &RegistryInstallGetLanguage},
    {"InstallGetManual", &RegistryInstallGetManual},
    {"InstallGetReadme", &RegistryInstallGetReadme},
    {"InstallGetUninstaller", &RegistryInstallGetUninstaller},
};

} // namespace

int PlatformGlobalDataGet(lua_State *L) {
    script_args::Begin(L);
    const String section = script_args::Text(L, 1);
    const String key = script_args::Text(L, 2);
    lua_settop(L, 0);
    const String value = RegistryReadUserValue(section, key);
    lua_pushlstring(L, value.data(), value.size());
    return 1;
}

int PlatformGlobalDataSet(lua_State *L) {
    script_args::Begin(L);
    const String section = script_args::Text(L, 1);
    const String key = script_args::Text(L, 2);
    // Only a text or a number (as its Lua text) is stored; anything else writes nothing.
    const int type = lua_type(L, 3);
    const bool storable = type == LUA_TSTRING || type == LUA_TNUMBER;
    const String value = storable ? script_args::Text(L, 3) : String();
    lua_settop(L, 0);
    lua_pushboolean(L, storable && RegistryWriteUserValue("PlatformGlobalData_Set", section, key, value) ? 1 : 0);
    return 1;
}

const ScriptFunctionList &GetRegistryScriptFunctions() {
    static const ScriptFunctionList sList = {kRegistryFunctions, static_cast<int32_t>(std::size(kRegistryFunctions))};
    return sList;
}

const ScriptFunctionList &GetInstallScriptFunctions() {
    static const ScriptFunctionList sList = {kInstallFunctions, static_cast<int32_t>(std::size(kInstallFunctions))};
    return sList;
}
