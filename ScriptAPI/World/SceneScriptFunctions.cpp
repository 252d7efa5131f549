// The scene script functions: opening, adding and removing scenes (recorded as requests that the
// next frame's scene-list step carries out), closing every scene at once, a scene's agent names
// and its camera-change callbacks.
//
// Every function reads its arguments by position, clears the stack, acts, and answers the values
// it pushed; a missing or bad scene makes it do nothing (the getters then answer nil). None
// raises a script error.
#include <iterator>

#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Scene/Scene.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

String SceneTextArg(lua_State *L, int index) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    return text != nullptr ? String(text, length) : String();
}

// A scene name argument: the text (empty when missing or not a text) with the extension "scene".
String SceneNameArg(lua_State *L, int index) {
    String name = SceneTextArg(L, index);
    name.SetExtension("scene");
    return name;
}

// The command run once a scene opened: the entry function (argument 2) called with the entry
// argument (argument 3) as a text when one is given, else called with no arguments unless the
// entry already holds a '('. Without an entry SceneOpen calls the function named like the scene
// (its name up to the last '.'); SceneAdd runs nothing. An entry that is not a text (a number,
// a table, nil) gives no command.
String EntryCommand(lua_State *L, int argc, const String &sceneName, bool defaultToSceneName) {
    if (argc < 2) {
        if (!defaultToSceneName)
            return String();
        const size_t dot = sceneName.rfind('.');
        return (dot != String::npos ? sceneName.substr(0, dot) : sceneName) + "()";
    }
    if (lua_type(L, 2) != LUA_TSTRING)
        return String();
    String command = SceneTextArg(L, 2);
    if (argc >= 3 && lua_type(L, 3) == LUA_TSTRING)
        command += String("(\"") + SceneTextArg(L, 3) + "\")";
    else if (command.find('(') == String::npos)
        command += "()";
    return command;
}

// The scene name and entry command of an open or add request; the stack is cleared.
void RequestArgs(lua_State *L, bool defaultToSceneName, String &name, String &command) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    name = SceneNameArg(L, 1);
    command = EntryCommand(L, argc, name, defaultToSceneName);
    lua_settop(L, 0);
}

int SceneOpen(lua_State *L) {
    String name, command;
    RequestArgs(L, true, name, command);
    // The hook sees the open requested earlier in this frame, if any.
    Scene::NotifyPreOpen();
    Scene::SetPendingOpen(name, command);
    return lua_gettop(L);
}

int SceneAdd(lua_State *L) {
    String name, command;
    RequestArgs(L, false, name, command);
    Scene::QueueAdd(name, command);
    return lua_gettop(L);
}

int SceneRemove(lua_State *L) {
    lua_checkstack(L, 2);
    const String name = SceneNameArg(L, 1);
    lua_settop(L, 0);
    Scene::QueueRemove(name);
    return lua_gettop(L);
}

int SceneRemoveAll(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    Scene::ShutdownAll();
    return lua_gettop(L);
}

int SceneGetAgentNames(lua_State *L) {
    lua_checkstack(L, 2);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    Set<String> names;
    scene->GetAgentNames(names);
    if (ScriptManager::IsStringResultMode()) {
        // One result per name (as many as the stack can take).
        for (const String &name : names) {
            if (!lua_checkstack(L, 1))
                break;
            lua_pushlstring(L, name.data(), name.size());
        }
        return lua_gettop(L);
    }
    lua_createtable(L, names.GetSize(), 0);
    int index = 0;
    for (const String &name : names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneAddOnCameraChangeCallback(lua_State *L) {
    lua_checkstack(L, 2);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const bool hasName = lua_isstring(L, 2) != 0;
    const String function = SceneTextArg(L, 2);
    lua_settop(L, 0);
    if (scene != nullptr && hasName)
        scene->AddCameraChangeCallback(function);
    return lua_gettop(L);
}

const ScriptFunctionRecord kSceneFunctions[] = {
    {"SceneOpen", &SceneOpen},
    {"SceneAdd", &SceneAdd},
    {"SceneRemove", &SceneRemove},
    {"SceneRemoveAll", &SceneRemoveAll},
    {"SceneGetAgentNames", &SceneGetAgentNames},
    {"SceneAddOnCameraChangeCallback", &SceneAddOnCameraChangeCallback},
};

} // namespace

const ScriptFunctionList &GetSceneScriptFunctions() {
    static const ScriptFunctionList sList = {kSceneFunctions, static_cast<int32_t>(std::size(kSceneFunctions))};
    return sList;
}
