// The input form of the script-library fuzz target, shared with the seed maker: the functions it
// can call (every registered one but those that delete the user's files, write outside the
// target's own scratch folder or reach outside the process), the argument kinds, and the
// encoding of one call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace script_library_fuzz {

// The kinds of arguments, in the order of the target's value list.
enum Kind : uint8_t {
    eNil, eTrue, eFalse, eNaN, eInfinity, eMinusInfinity, eTwoTo31, eMinusHalf, eEmptyText, eLongText,
    eHeroName, eRoomName, eVectorText, eVectorTable, eAgentTable, eSceneTable, eControllerTable,
    ePropertySetTable, eBadObjectTable, ePlainTable, eFunction, eCoroutine, eOne, eCrateName, eClassSetName,
    eScratchFileName, eDialogResourceName, eDialogName, eBranchName, eSoloItemName, eKindCount
};

// Functions that write or delete files under names the arguments choose outside the scratch
// folder, delete the user's files, or reach outside the process: programs started, the user's
// registry, the working folder, the window, the input queue, the application loop and the next
// script state.
inline bool IsLeftOut(const std::string &name) {
    static const char *const kLeftOut[] = {"AnimationCreate", "SaveGameIncremental", "Create",
                                           "ResourceSaveManifest", "SavePrefs", "SaveLoadRemoveUserFiles",
                                           "FileSetCWD", "ResourceDelete", "Execute", "RegistrySetValue",
                                           "PlatformGlobalData_Set", "EngineQuit", "MouseClick", "FullScreen",
                                           "LoadScript"};
    for (const char *out : kLeftOut)
        if (name == out)
            return true;
    return false;
}

// The callable functions in registration order; an input's index picks one modulo their count.
inline std::vector<std::string> CallableNames() {
    std::vector<std::string> names;
    for (const ScriptFunctionFamily &family : GetScriptFunctionFamilies())
        for (const ScriptFunctionList *list : family.mLists)
            for (int32_t i = 0; list != nullptr && i < list->mCount; ++i) {
                const std::string name = list->mpRecords[i].mpName;
                if (!IsLeftOut(name))
                    names.push_back(name);
            }
    return names;
}

// One call: [index low, index high][argument count, 0x80 for a script thread][kinds]. Empty for
// a name that is not callable.
inline std::string EncodeCall(const std::vector<std::string> &names, const std::string &name,
                              const std::vector<Kind> &kinds, bool threaded = false) {
    for (size_t index = 0; index < names.size(); ++index)
        if (names[index] == name) {
            std::string bytes;
            bytes.push_back(static_cast<char>(index & 0xFF));
            bytes.push_back(static_cast<char>(index >> 8));
            bytes.push_back(static_cast<char>(kinds.size() | (threaded ? 0x80 : 0)));
            for (Kind kind : kinds)
                bytes.push_back(static_cast<char>(kind));
            return bytes;
        }
    return std::string();
}

} // namespace script_library_fuzz
