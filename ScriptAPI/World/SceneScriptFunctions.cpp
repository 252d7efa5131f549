// The scene script functions: opening, adding and removing scenes (recorded as requests that the
// next frame's scene-list step carries out), closing every scene at once, a scene's agent names
// and its camera-change callbacks.
//
// Every function reads its arguments by position, clears the stack, acts, and answers the values
// it pushed; a missing or bad scene makes it do nothing (the getters then answer nil, the lists
// an empty table). None raises a script error. The names of the open scenes are each scene's
// own, whatever the argument.
#include <iterator>

#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Core/Containers/DCArray.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Movement/WalkBoxes.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

using script_args::Text;

// A scene name argument: the text (empty when missing or not a text) with the extension "scene".
String SceneNameArg(lua_State *L, int index) {
    String name = Text(L, index);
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
    String command = Text(L, 2);
    if (argc >= 3 && lua_type(L, 3) == LUA_TSTRING)
        command += String("(\"") + Text(L, 3) + "\")";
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
    const String function = Text(L, 2);
    lua_settop(L, 0);
    if (scene != nullptr && hasName)
        scene->AddCameraChangeCallback(function);
    return lua_gettop(L);
}

int SceneHide(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const bool hidden = script_args::Truth(L, 2);
    lua_settop(L, 0);
    if (scene != nullptr)
        scene->SetHidden(hidden);
    return lua_gettop(L);
}

int SceneIsHidden(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    if (scene != nullptr)
        lua_pushboolean(L, scene->IsHidden());
    return lua_gettop(L);
}

int SceneIsActive(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, scene != nullptr && Scene::IsSceneOpen(scene->GetName()));
    return lua_gettop(L);
}

int SceneFind(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    script_args::PushScene(L, scene);
    return lua_gettop(L);
}

int SceneGetBottomScene(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    script_args::PushScene(L, Scene::GetFirstVisibleScene());
    return lua_gettop(L);
}

// Each open scene's own name, in list order (with or without the argument).
int SceneGetActiveSceneNames(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    DCArray<String> names;
    for (Scene *scene = Scene::GetOpenScenes().GetHead(); scene != nullptr; scene = Scene::OpenSceneList::Next(scene))
        names.Add(scene->GetName());
    script_args::PushNameList(L, names);
    return lua_gettop(L);
}

int SceneRestoreAllAgents(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    if (scene != nullptr)
        scene->RestoreAllAgents(0x0FFFFFFFu);
    return lua_gettop(L);
}

int SceneCaptureAgentInfo(lua_State *L) {
    const int argc = script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2);
    const int32_t given = argc >= 3 ? script_args::TruncatedInt(L, 3) : 0;
    lua_settop(L, 0);
    const uint32_t mask = given == 1 || given == 2 ? static_cast<uint32_t>(given) : 0x0FFFFFFFu;
    if (scene != nullptr && agent)
        scene->CaptureAgentInfo(agent.get(), mask);
    return lua_gettop(L);
}

// The scene's entry of the agent name argument, or null.
Scene::AgentInfo *EntryArg(lua_State *L, Scene *scene, int index) {
    return scene != nullptr ? scene->FindAgentInfo(Symbol(Text(L, index))) : nullptr;
}

int SceneSetAgentStartPosition(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Scene::AgentInfo *entry = EntryArg(L, scene, 2);
    const Vector3 position(script_args::Number(L, 3), script_args::Number(L, 4), script_args::Number(L, 5));
    lua_settop(L, 0);
    if (entry != nullptr)
        entry->mAgentSceneProps.SetKeyValue<Vector3>(Symbol("Scene: Start Position"), position);
    return lua_gettop(L);
}

int SceneSetAgentStartQuaternion(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Scene::AgentInfo *entry = EntryArg(L, scene, 2);
    const Quaternion orientation(script_args::Number(L, 3), script_args::Number(L, 4), script_args::Number(L, 5),
                                 script_args::Number(L, 6));
    lua_settop(L, 0);
    if (entry != nullptr)
        entry->mAgentSceneProps.SetKeyValue<Quaternion>(Symbol("Scene: Start Quaterion"), orientation);
    return lua_gettop(L);
}

int SceneAddAgent(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const String name = Text(L, 2);
    const Handle<PropertySet> props = ScriptManager::GetResourceHandleArg<PropertySet>(L, 3);
    lua_settop(L, 0);
    if (scene != nullptr && props.GetObject() != nullptr)
        scene->AddAgentInfo(name, props, Vector3(0.0f, 0.0f, 0.0f), Quaternion::Identity(), false);
    return lua_gettop(L);
}

int SceneGetAgents(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    lua_createtable(L, 0, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    int index = 0;
    for (Scene::AgentInfo *entry = scene->mAgentList.GetHead(); entry != nullptr;
         entry = LinkedList<Scene::AgentInfo, 0>::Next(entry)) {
        if (!entry->mpAgent)
            continue;
        script_args::PushAgent(L, entry->mpAgent.get());
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneGetSelectableAgents(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    lua_createtable(L, 0, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    int index = 0;
    for (Selectable *selectable = Selectable::GetList().GetHead(); selectable != nullptr;
         selectable = Selectable::SelectableList::Next(selectable)) {
        Agent *agent = selectable->mpAgent.get();
        if (!selectable->mbGameSelectable || agent == nullptr || agent->mpScene.get() != scene)
            continue;
        script_args::PushAgent(L, agent);
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneGetSceneAgent(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    Agent *agent = scene->GetSceneAgent();
    if (agent == nullptr) {
        script_args::Error() << "Unable to get scene agent for scene named '" << scene->GetName() << "'.\n";
        return lua_gettop(L);
    }
    script_args::PushAgent(L, agent);
    return lua_gettop(L);
}

int SceneGetCamera(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    lua_settop(L, 0);
    Camera *camera = scene != nullptr ? scene->GetActiveCamera() : nullptr;
    script_args::PushAgent(L, camera != nullptr ? camera->mpAgent.get() : nullptr);
    return lua_gettop(L);
}

// The scene agent's property set, or null.
PropertySet *SceneAgentProps(Scene *scene) {
    Agent *agent = scene != nullptr ? scene->GetSceneAgent() : nullptr;
    return agent != nullptr ? agent->GetProperties() : nullptr;
}

int SceneSetWalkBoxes(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const Handle<WalkBoxes> boxes = ScriptManager::GetResourceHandleArg<WalkBoxes>(L, 2);
    lua_settop(L, 0);
    PropertySet *props = SceneAgentProps(scene);
    if (props != nullptr && boxes.GetObject() != nullptr)
        props->SetKeyValue<Handle<WalkBoxes>>(Symbol("Walk Boxes"), boxes);
    return lua_gettop(L);
}

int SceneSetRenderPriority(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const int32_t priority = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (PropertySet *props = SceneAgentProps(scene))
        props->SetKeyValue<int32_t>(Symbol("Scene Render Priority"), priority);
    return lua_gettop(L);
}

int SceneAddReference(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const Handle<Scene> referenced = ScriptManager::GetResourceHandleArg<Scene>(L, 2);
    lua_settop(L, 0);
    if (scene != nullptr && referenced.GetObject() != nullptr && referenced.GetObject() != scene)
        scene->AddReferencedScene(referenced);
    return lua_gettop(L);
}

int SceneGetReferencedScene(lua_State *L) {
    const int argc = script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const int32_t index = argc >= 2 ? script_args::TruncatedInt(L, 2) : 0;
    lua_settop(L, 0);
    if (scene == nullptr || index < 0 || index >= scene->mReferencedScenes.GetSize()) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    if (Scene *referenced = static_cast<Scene *>(scene->mReferencedScenes[index].GetObject()))
        script_args::PushScene(L, referenced);
    return lua_gettop(L);
}

int SceneGetAgentSceneProps(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    String name;
    if (script_args::IsText(L, 2))
        name = Text(L, 2);
    else if (Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2))
        name = agent->mName;
    lua_settop(L, 0);
    Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(Symbol(name)) : nullptr;
    if (entry == nullptr ||
        ScriptManager::PushHandleScriptObject(L, entry->mAgentSceneProps.GetHandle(), ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
    return lua_gettop(L);
}

const ScriptFunctionRecord kSceneFunctions[] = {
    {"SceneOpen", &SceneOpen},
    {"SceneAdd", &SceneAdd},
    {"SceneRemove", &SceneRemove},
    {"SceneRemoveAll", &SceneRemoveAll},
    {"SceneGetAgentNames", &SceneGetAgentNames},
    {"SceneAddOnCameraChangeCallback", &SceneAddOnCameraChangeCallback},
    {"SceneCaptureAgentInfo", &SceneCaptureAgentInfo},
    {"SceneAddReference", &SceneAddReference},
    {"SceneAddAgent", &SceneAddAgent},
    {"SceneSetAgentStartPosition", &SceneSetAgentStartPosition},
    {"SceneSetAgentStartQuaternion", &SceneSetAgentStartQuaternion},
    {"SceneSetWalkBoxes", &SceneSetWalkBoxes},
    {"SceneHide", &SceneHide},
    {"SceneIsHidden", &SceneIsHidden},
    {"SceneGetCamera", &SceneGetCamera},
    {"SceneGetReferencedScene", &SceneGetReferencedScene},
    {"SceneGetSceneAgent", &SceneGetSceneAgent},
    {"SceneFind", &SceneFind},
    {"SceneIsActive", &SceneIsActive},
    {"SceneGetAgentSceneProps", &SceneGetAgentSceneProps},
    {"SceneGetBottomScene", &SceneGetBottomScene},
    {"SceneGetActiveSceneNames", &SceneGetActiveSceneNames},
    {"SceneSetRenderPriority", &SceneSetRenderPriority},
    {"SceneRestoreAllAgents", &SceneRestoreAllAgents},
    {"SceneGetAgents", &SceneGetAgents},
    {"SceneGetSelectableAgents", &SceneGetSelectableAgents},
};

} // namespace

const ScriptFunctionList &GetSceneScriptFunctions() {
    static const ScriptFunctionList sList = {kSceneFunctions, static_cast<int32_t>(std::size(kSceneFunctions))};
    return sList;
}
