// The script, type and text utility functions: scripts start the script state over with another
// script, run a line of script text, name the type of a value, define enumerations the engine's
// reflection can describe, print to the console, read a text file and register the functions
// the engine calls at shutdown. They are the engine family's utilities; the symbol and path
// helpers have a list of their own.
//
// ScriptManagerGetCurrentScriptName keeps the stack: its arguments come back before the name.
#include <iterator>
#include <vector>

#include "Animation/Values/ScriptEnum.h"
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// A text file larger than this is not read: no script reads megabytes of text this way, and the
// buffer would be allocated whole.
constexpr int32_t kUtilityMaxTextFileBytes = 64 << 20;

int UtilityLoadScript(lua_State *L) {
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    ScriptManager::SetStartScript(name, false);
    return 0;
}

int UtilityDoString(lua_State *L) {
    const String text = script_args::Text(L, 1);
    lua_settop(L, 0);
    DCArray<String> results = ScriptManager::ExecuteCommand(text);
    const int count = results.GetNumElements();
    lua_checkstack(L, count + 2);
    for (int i = 0; i < count; ++i) {
        const String &value = *static_cast<String *>(results.GetElement(i));
        lua_pushlstring(L, value.data(), value.size());
    }
    return count;
}

int UtilityTypeName(lua_State *L) {
    script_args::Begin(L);
    const char *name = nullptr;
    switch (lua_type(L, 1)) {
    case LUA_TNIL: name = "nil"; break;
    case LUA_TBOOLEAN: name = "boolean"; break;
    case LUA_TLIGHTUSERDATA: name = "lightuserdata"; break;
    case LUA_TNUMBER: name = "number"; break;
    case LUA_TSTRING: name = "string"; break;
    case LUA_TTABLE:
        if (!ScriptManager::IsScriptObjectTable(L, 1))
            name = "table";
        break;
    case LUA_TFUNCTION: name = "function"; break;
    case LUA_TUSERDATA: name = "userdata"; break;
    case LUA_TTHREAD: name = "thread"; break;
    default: break;
    }
    String text;
    if (name != nullptr) {
        text = name;
    } else {
        // An engine object's table, or no argument at all (which writes the reader's message).
        Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, false);
        if (object)
            text = object->GetTypeName();
    }
    lua_settop(L, 0);
    script_args::PushText(L, text);
    return 1;
}

int UtilityScriptEnumSetValues(lua_State *L) {
    const int argc = script_args::Begin(L);
    const String typeName = String("ScriptEnum:") + script_args::Text(L, 1);
    if (MetaClassDescription::FindByHash(Symbol(typeName)) != nullptr) {
        lua_settop(L, 0);
        return 0;
    }
    MetaClassDescription *description = MetaClassDescription::NewRuntimeDescription(typeName.c_str());
    description->SetExtension("");
    description->mFlags |= GetMetaClassDescription<ScriptEnum>()->mFlags & ~(eMetaClassInitialized | eMetaClassHeapAllocated);
    description->mFlags |= 0x60c;
    description->mClassSize = sizeof(String);
    description->mpVTable = &MetaObjectFunctionsOf<String>::sTable;
    MetaMemberDescription *member = MetaMemberDescription::NewRuntimeMember(
        "mCurValue", 0, &GetMetaClassDescription<String>, eMetaMemberValueList | eMetaMemberTypeResolved);
    member->mpMemberDesc = GetMetaClassDescription<String>();
    // Each value goes to the head of the list, so taking them from the last down reads in order.
    for (int index = argc; index >= 2; --index)
        member->AddRuntimeEnumValue(script_args::Text(L, index).c_str(), 0);
    description->AddMember(member);
    ScriptEnum::InstallValueOperations(description);
    lua_settop(L, 0);
    return 0;
}

int UtilityPrint(lua_State *L) {
    const int argc = script_args::Begin(L);
    if (!script_args::IsText(L, 1)) {
        lua_settop(L, 0);
        return 0;
    }
    const String text = script_args::Text(L, 1);
    int32_t level = 0;
    bool error = false;
    if (argc == 2 || argc == 3)
        level = script_args::TruncatedInt(L, 2);
    if (argc == 3)
        error = script_args::Truth(L, 3);
    lua_settop(L, 0);
    if (text == "BREAK")
        ScriptManager::ScriptError(0) << "USER BREAK\n";
    ConsoleBase &console = error ? ScriptManager::ScriptError(level) : ScriptManager::ScriptOutput(level);
    console << text << "\n";
    return 0;
}

int UtilitySymbolToString(lua_State *L) {
    script_args::Begin(L);
    (void)ScriptManager::GetSymbolArg(L, 1);
    lua_settop(L, 0);
    lua_pushstring(L, "");
    return 1;
}

int UtilityGetTextFileContents(lua_State *L) {
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    String text;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem != nullptr && fileSystem->ExistFile(name)) {
        if (FileInterface *file = fileSystem->OpenFile(name, 2, 1)) {
            const int32_t size = file->GetSize();
            if (size > 0 && size <= kUtilityMaxTextFileBytes) {
                std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
                file->Read(buffer.data(), static_cast<uint32_t>(size));
                text = String(buffer.data());
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                    text.pop_back();
            }
            fileSystem->CloseFile(file);
        }
    }
    script_args::PushText(L, text);
    return 1;
}

int UtilityGetCurrentScriptName(lua_State *L) {
    script_args::Begin(L);
    script_args::PushText(L, ScriptManager::GetCurrentScriptName());
    return lua_gettop(L);
}

int UtilitySetCurrentScriptName(lua_State *L) {
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    ScriptManager::SetCurrentScriptName(name);
    return 0;
}

int UtilityIsScriptObject(lua_State *L) {
    const bool is = lua_istable(L, 1) && ScriptManager::IsScriptObjectTable(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, is ? 1 : 0);
    return 1;
}

int UtilityValidateK7Object(lua_State *L) {
    script_args::Begin(L);
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, 1, false);
    lua_settop(L, 0);
    lua_pushboolean(L, object ? 1 : 0);
    return 1;
}

int UtilityRegisterShutdownCallback(lua_State *L) {
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    GameEngine::RegisterShutdownCallback(name);
    return 0;
}

const ScriptFunctionRecord kScriptUtilityFunctions[] = {
    {"ValidateK7Object", &UtilityValidateK7Object},
    {"GetTextFileContents", &UtilityGetTextFileContents},
    {"ScriptManagerGetCurrentScriptName", &UtilityGetCurrentScriptName},
    {"ScriptManagerSetCurrentScriptName", &UtilitySetCurrentScriptName},
    {"LoadScript", &UtilityLoadScript},
    {"Print", &UtilityPrint},
    {"DoString", &UtilityDoString},
    {"ScriptEnumSetValues", &UtilityScriptEnumSetValues},
    {"SymbolToString", &UtilitySymbolToString},
    {"TypeName", &UtilityTypeName},
    {"IsScriptObject", &UtilityIsScriptObject},
    {"RegisterShutdownCallback", &UtilityRegisterShutdownCallback},
};

} // namespace

const ScriptFunctionList &GetScriptUtilityScriptFunctions() {
    static const ScriptFunctionList sList = {kScriptUtilityFunctions,
                                             static_cast<int32_t>(std::size(kScriptUtilityFunctions))};
    return sList;
}
