// The scene script functions: opening, adding and removing scenes (recorded as requests that the
// next frame's scene-list step carries out), closing every scene at once, writing a new scene
// file, hiding scenes, their agent entries and start states, their agents, selectable agents and
// cameras, walk boxes, render priority, referenced scenes and camera-change callbacks.
//
// Every function reads its arguments by position, clears the stack, acts, and answers the values
// it pushed; a missing or bad scene makes it do nothing (the getters then answer nil, the lists
// an empty table). None raises a script error. The names of the open scenes are each scene's
// own, whatever the argument.
#include <iterator>

#include "Core/Containers/Set.h"
#include "Core/String.h"
#include "Core/Console.h"
#include "Core/Containers/DCArray.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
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
    // argc is the raw argument count, so an explicit nil still counts as an entry:
    // SceneOpen("room", nil) has argc 2, skips the default here and ends with no command, while
    // SceneOpen("room") has argc 1 and takes the default.
    if (argc < 2) {
        if (!defaultToSceneName)
            return String();
        // Only the part after the last dot is dropped: "room.scene" gives "room()" and "a.b.scene"
        // gives "a.b()". A name without a dot is used whole.
        const size_t dot = sceneName.rfind('.');
        return (dot != String::npos ? sceneName.substr(0, dot) : sceneName) + "()";
    }
    // lua_isstring would also accept numbers, so the exact type is tested to keep a number from
    // being run as a command.
    if (lua_type(L, 2) != LUA_TSTRING)
        return String();
    String command = Text(L, 2);
    // An entry "Start" with the argument "door" becomes Start("door"). An argument that is not a
    // text falls to the next branch, where "Start" becomes "Start()" and "Start(1)" stays as it
    // is.
    if (argc >= 3 && lua_type(L, 3) == LUA_TSTRING)
        command += String("(\"") + Text(L, 3) + "\")";
    else if (command.find('(') == String::npos)
        command += "()";
    return command;
}

// The scene name and entry command of an open or add request; the stack is cleared.
void RequestArgs(lua_State *L, bool defaultToSceneName, String &name, String &command) {
    // The count has to be taken first and the stack cleared last, since both helpers read the
    // arguments by position. The name comes before the command because the default command is
    // built from it.
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    name = SceneNameArg(L, 1);
    command = EntryCommand(L, argc, name, defaultToSceneName);
    lua_settop(L, 0);
}

// Only records the request, so the current scenes are untouched when the script call returns.
// RequestArgs leaves the stack empty and nothing is pushed afterwards, which makes the returned
// count 0.
int SceneOpen(lua_State *L) {
    String name, command;
    RequestArgs(L, true, name, command);
    // The hook sees the open requested earlier in this frame, if any.
    Scene::NotifyPreOpen();
    Scene::SetPendingOpen(name, command);
    return lua_gettop(L);
}

// Shares the argument reading with SceneOpen but passes false, so a missing entry yields an empty
// command instead of a call named after the scene. The pre-open hook is not notified here.
int SceneAdd(lua_State *L) {
    String name, command;
    RequestArgs(L, false, name, command);
    Scene::QueueAdd(name, command);
    return lua_gettop(L);
}

// The request carries a name, not a Scene pointer, so the argument need not resolve to a scene at
// this point. The name goes through the same extension step as in SceneOpen and SceneAdd, which
// keeps the three comparable.
int SceneRemove(lua_State *L) {
    lua_checkstack(L, 2);
    const String name = SceneNameArg(L, 1);
    lua_settop(L, 0);
    Scene::QueueRemove(name);
    return lua_gettop(L);
}

// Unlike SceneRemove this does not go through the request queue: the shutdown runs inside the
// call, so C++ code further up the call chain must not count on a Scene pointer it obtained
// earlier.
int SceneRemoveAll(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    Scene::ShutdownAll();
    return lua_gettop(L);
}

// Answers in one of two shapes: in string result mode each name is a separate result, otherwise
// one table holds them as t[1..n]. Without a scene there is no result at all, not even an empty
// table.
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
            // The slots reserved at the top cover only two values, so room is asked for before
            // each push. When the stack cannot grow, the loop stops and the names already pushed
            // are still returned.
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
        // lua_rawseti pops the name, which leaves the table on top for the next round. The index
        // is raised before use, so the first name lands at 1.
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneAddOnCameraChangeCallback(lua_State *L) {
    lua_checkstack(L, 2);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    // Text gives an empty string for a missing argument, so this test is what keeps a call without
    // a name from registering an empty callback. It must run before the stack is cleared, after
    // which index 2 is gone.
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
    Scene *scene = script_args::SceneOnly(L);
    // With no scene nothing is pushed, so a script can tell an unknown scene (nil) from a visible
    // one (false).
    if (scene != nullptr)
        lua_pushboolean(L, scene->IsHidden());
    return lua_gettop(L);
}

int SceneIsActive(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    // Resolving the argument is not enough: the scene's name must also be among the open scenes.
    // An unresolved scene answers false, not nil, so there is exactly one boolean here.
    lua_pushboolean(L, scene != nullptr && Scene::IsSceneOpen(scene->GetName()));
    return lua_gettop(L);
}

int SceneFind(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    // The pointer is handed on unchecked, so PushScene has to accept null for a scene that was not
    // found.
    script_args::PushScene(L, scene);
    return lua_gettop(L);
}

int SceneGetBottomScene(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    // The answer is the first scene that is visible, so hidden scenes are passed over. With no
    // visible scene the helper may be given null.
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
    Scene *scene = script_args::SceneOnly(L);
    // This is the same mask SceneCaptureAgentInfo falls back to, so a default capture and this
    // restore cover the same set. Change the two together.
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
    // Only 1 and 2 are passed on as they are. Everything else, including a missing argument (0),
    // selects the full mask: 2 stays 2, but 3 becomes 0x0FFFFFFF and is not read as 1 and 2
    // combined.
    const uint32_t mask = given == 1 || given == 2 ? static_cast<uint32_t>(given) : 0x0FFFFFFFu;
    if (scene != nullptr && agent)
        scene->CaptureAgentInfo(agent.get(), mask);
    return lua_gettop(L);
}

// The scene's entry of the agent name argument, or null.
Scene::AgentInfo *EntryArg(lua_State *L, Scene *scene, int index) {
    // Accepting a null scene here lets callers test just the returned entry. It reads the Lua
    // stack, so it must be called before lua_settop.
    return scene != nullptr ? scene->FindAgentInfo(Symbol(Text(L, index))) : nullptr;
}

int SceneSetAgentStartPosition(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Scene::AgentInfo *entry = EntryArg(L, scene, 2);
    const Vector3 position(script_args::Number(L, 3), script_args::Number(L, 4), script_args::Number(L, 5));
    lua_settop(L, 0);
    // The position is written to the entry's own scene properties and the agent object is not
    // touched here, so this also works for an entry that has no live agent.
    if (entry != nullptr)
        entry->mAgentSceneProps.SetKeyValue<Vector3>(Symbol("Scene: Start Position"), position);
    return lua_gettop(L);
}

// Arguments 3 to 6 go to the Quaternion constructor in that order and are stored as given, without
// normalizing them here.
int SceneSetAgentStartQuaternion(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Scene::AgentInfo *entry = EntryArg(L, scene, 2);
    const Quaternion orientation(script_args::Number(L, 3), script_args::Number(L, 4), script_args::Number(L, 5),
                                 script_args::Number(L, 6));
    lua_settop(L, 0);
    // The key is spelled "Quaterion", and the spelling is part of the key: a corrected text would
    // name a different property, so it can only change together with whatever reads it.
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
    // The property set must resolve to an object before an entry is made. The entry starts at the
    // origin with no rotation; SceneSetAgentStartPosition and SceneSetAgentStartQuaternion can set
    // its start state afterwards.
    if (scene != nullptr && props.GetObject() != nullptr)
        scene->AddAgentInfo(name, props, Vector3(0.0f, 0.0f, 0.0f), Quaternion::Identity(), false);
    return lua_gettop(L);
}

int SceneGetAgents(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    // The table is pushed before the scene is tested, so the early return hands back an empty
    // table that a script can loop over without a nil check.
    lua_createtable(L, 0, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    int index = 0;
    for (Scene::AgentInfo *entry = scene->mAgentList.GetHead(); entry != nullptr;
         entry = LinkedList<Scene::AgentInfo, 0>::Next(entry)) {
        // An entry can exist without a live agent. The index rises only for agents that are
        // pushed, so the table has no holes: with entries A, none, C the result is t[1] = A and
        // t[2] = C.
        if (!entry->mpAgent)
            continue;
        script_args::PushAgent(L, entry->mpAgent.get());
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneGetSelectableAgents(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    lua_createtable(L, 0, 0);
    if (scene == nullptr)
        return lua_gettop(L);
    int index = 0;
    // The walk goes over the one list of selectables shared by all scenes and filters by scene, so
    // the result follows that list's order, not the order of the scene's agent entries.
    for (Selectable *selectable = Selectable::GetList().GetHead(); selectable != nullptr;
         selectable = Selectable::SelectableList::Next(selectable)) {
        Agent *agent = selectable->mpAgent.get();
        // The null test must stay ahead of the scene comparison, which dereferences the agent.
        if (!selectable->mbGameSelectable || agent == nullptr || agent->mpScene.get() != scene)
            continue;
        script_args::PushAgent(L, agent);
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int SceneGetSceneAgent(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    if (scene == nullptr)
        return lua_gettop(L);
    Agent *agent = scene->GetSceneAgent();
    // An unknown scene returned quietly above, but a scene without its agent is reported as an
    // error. Either way the script receives no value.
    if (agent == nullptr) {
        script_args::Error() << "Unable to get scene agent for scene named '" << scene->GetName() << "'.\n";
        return lua_gettop(L);
    }
    script_args::PushAgent(L, agent);
    return lua_gettop(L);
}

int SceneGetCamera(lua_State *L) {
    Scene *scene = script_args::SceneOnly(L);
    Camera *camera = scene != nullptr ? scene->GetActiveCamera() : nullptr;
    // The script gets the agent that carries the camera, not the camera itself. PushAgent is given
    // null when there is no scene or no active camera.
    script_args::PushAgent(L, camera != nullptr ? camera->mpAgent.get() : nullptr);
    return lua_gettop(L);
}

// The scene agent's property set, or null.
PropertySet *SceneAgentProps(Scene *scene) {
    // Folds three failures (no scene, no scene agent, no properties) into one null, so the callers
    // that store settings on the scene agent need a single test.
    Agent *agent = scene != nullptr ? scene->GetSceneAgent() : nullptr;
    return agent != nullptr ? agent->GetProperties() : nullptr;
}

int SceneSetWalkBoxes(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const Handle<WalkBoxes> boxes = ScriptManager::GetResourceHandleArg<WalkBoxes>(L, 2);
    lua_settop(L, 0);
    PropertySet *props = SceneAgentProps(scene);
    // Walk boxes that do not resolve leave the previous value in place, so a mistyped name does
    // not clear them. The handle is stored, not the object it points to.
    if (props != nullptr && boxes.GetObject() != nullptr)
        props->SetKeyValue<Handle<WalkBoxes>>(Symbol("Walk Boxes"), boxes);
    return lua_gettop(L);
}

int SceneSetRenderPriority(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const int32_t priority = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    // The priority is stored without a range check, so negative values are kept too.
    if (PropertySet *props = SceneAgentProps(scene))
        props->SetKeyValue<int32_t>(Symbol("Scene Render Priority"), priority);
    return lua_gettop(L);
}

int SceneAddReference(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const Handle<Scene> referenced = ScriptManager::GetResourceHandleArg<Scene>(L, 2);
    lua_settop(L, 0);
    // The objects are compared, not the names, so a scene cannot be added as a reference to itself
    // however it was named in the call.
    if (scene != nullptr && referenced.GetObject() != nullptr && referenced.GetObject() != scene)
        scene->AddReferencedScene(referenced);
    return lua_gettop(L);
}

int SceneGetReferencedScene(lua_State *L) {
    const int argc = script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    const int32_t index = argc >= 2 ? script_args::TruncatedInt(L, 2) : 0;
    lua_settop(L, 0);
    // The index counts from 0, unlike Lua tables: with two references 0 and 1 are valid and 2
    // answers nil. A missing index means 0, the first reference.
    if (scene == nullptr || index < 0 || index >= scene->mReferencedScenes.GetSize()) {
        lua_pushnil(L);
        return lua_gettop(L);
    }
    // A reference whose object is unavailable pushes nothing, so the call then returns no value,
    // whereas a bad index returns an explicit nil.
    if (Scene *referenced = static_cast<Scene *>(scene->mReferencedScenes[index].GetObject()))
        script_args::PushScene(L, referenced);
    return lua_gettop(L);
}

int SceneGetAgentSceneProps(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    String name;
    // A text is used directly as the entry name, so it can reach an entry that has no live agent.
    // Otherwise the argument is resolved to an agent and that agent's name is looked up.
    if (script_args::IsText(L, 2))
        name = Text(L, 2);
    else if (Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2))
        name = agent->mName;
    lua_settop(L, 0);
    Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(Symbol(name)) : nullptr;
    // The entry test comes first because the second operand dereferences it. A return of 0 from
    // the push is taken to mean that nothing was pushed, so nil fills the place of the result.
    if (entry == nullptr ||
        ScriptManager::PushHandleScriptObject(L, entry->mAgentSceneProps.GetHandle(), ScriptObject::eTypePropertySet) == 0)
        lua_pushnil(L);
    return lua_gettop(L);
}

// Builds a temporary scene in memory, gives it one agent entry and serializes it to the file. The
// answer is true only when every step worked, and false otherwise.
int SceneCreate(lua_State *L) {
    const int argc = script_args::Begin(L);
    const String fileName = Text(L, 1);
    // The default set is used only when argument 2 is absent. An explicit nil counts as given and
    // is resolved like any other argument.
    const Handle<PropertySet> props = argc < 2 ? Handle<PropertySet>(String("module_scene.prop"))
                                               : ScriptManager::GetResourceHandleArg<PropertySet>(L, 2);
    const bool hidden = argc >= 3 && script_args::Truth(L, 3);
    lua_settop(L, 0);
    // This is checked before the stream is opened for writing, so missing properties do not leave
    // a new or emptied file behind.
    if (props.GetObject() == nullptr) {
        script_args::Error() << "Unable to find scene agent properties; failed to create " << fileName << ".\n";
        lua_pushboolean(L, 0);
        return lua_gettop(L);
    }
    MetaStream stream;
    // The empty name is tested first, so Open is not called without a file name.
    if (fileName.empty() || !stream.Open(fileName, MetaStream::eMetaStream_Write)) {
        lua_pushboolean(L, 0);
        return lua_gettop(L);
    }
    {
        // The inner block limits the scene's life to the writing: it is destroyed before success
        // is reported, and this function never opens it or queues it.
        Scene scene;
        scene.SetName(fileName.FileName());
        // The entry carries the scene's own name and the given properties, which makes it the
        // scene agent's entry.
        Scene::AgentInfo *own =
            scene.AddAgentInfo(scene.GetName(), props, Vector3(0.0f, 0.0f, 0.0f), Quaternion::Identity(), false);
        if (hidden) {
            // Hidden is recorded in two places, the scene's flag and the start visibility of its
            // own agent, so that the two agree in the file.
            scene.SetHidden(true);
            if (own != nullptr)
                own->mAgentSceneProps.SetKeyValue<bool>(Symbol("Scene: Start Visibility"), false);
        }
        // Close runs only after a successful serialize, and its result counts as well: a file that
        // could not be finished answers false and is not logged as created.
        if (PerformMetaSerialize(&scene, &stream) != eMetaOpSucceed || !stream.Close()) {
            lua_pushboolean(L, 0);
            return lua_gettop(L);
        }
    }
    ConsoleOut(0, "FileSystem") << "Created \"" << fileName << "\".\n";
    lua_pushboolean(L, 1);
    return lua_gettop(L);
}

int SceneGetSelectableAgentsInCamera(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    Ptr<Agent> cameraAgent = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    lua_createtable(L, 0, 0);
    // The camera is looked up on the agent's node, so an agent without a node or without a camera
    // leaves camera null and the answer is an empty table.
    Camera *camera = cameraAgent && cameraAgent->mpNode ? cameraAgent->mpNode->GetObjData<Camera>(Symbol(), false) : nullptr;
    if (scene == nullptr || camera == nullptr)
        return lua_gettop(L);
    int index = 0;
    for (Selectable *selectable = Selectable::GetList().GetHead(); selectable != nullptr;
         selectable = Selectable::SelectableList::Next(selectable)) {
        Agent *agent = selectable->mpAgent.get();
        // Stricter than SceneGetSelectableAgents: hidden agents are left out too, and a node is
        // required because its transform is read in the next test. These simple tests run before
        // the visibility test to spare it for agents that cannot qualify.
        if (!selectable->mbGameSelectable || agent == nullptr || agent->mbHidden || agent->mpScene.get() != scene ||
            !agent->mpNode)
            continue;
        // The selectable's box is passed with the global transform of its agent's node, so the
        // test follows where the agent is now.
        if (!camera->IsBoxVisible(selectable->mBoundingBox, agent->mpNode->GetGlobalTransform(), Vector3(1.0f, 1.0f, 1.0f)))
            continue;
        script_args::PushAgent(L, agent);
        lua_rawseti(L, -2, ++index);
    }
    return lua_gettop(L);
}

int ScenePrepareToRender(lua_State *L) {
    script_args::Begin(L);
    const String name = SceneNameArg(L, 1);
    lua_settop(L, 0);
    // The scene is looked up by name among the open scenes, so one that was only requested with
    // SceneAdd and is not open yet is ignored.
    if (Scene *scene = Scene::FindOpenScene(name))
        scene->PrepareToRender();
    return lua_gettop(L);
}

int SceneGetAgentScenePropNames(lua_State *L) {
    script_args::Begin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 1);
    String name;
    if (script_args::IsText(L, 2))
        name = Text(L, 2);
    else if (Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2))
        name = agent->mName;
    lua_settop(L, 0);
    Scene::AgentInfo *entry = scene != nullptr ? scene->FindAgentInfo(Symbol(name)) : nullptr;
    if (entry == nullptr)
        return lua_gettop(L);
    // The names are those of the property sets that are parents of the entry's scene properties,
    // not the keys stored in them. They come back as separate results, not in a table, and an
    // entry without parents gives none.
    Set<Handle<PropertySet>> parents;
    entry->mAgentSceneProps.GetParents(parents, false);
    for (const Handle<PropertySet> &parent : parents) {
        if (!lua_checkstack(L, 1))
            break;
        script_args::PushText(L, parent.GetObjectName());
    }
    return lua_gettop(L);
}

// Each row ties a script name to its function. The functions are local to this file, so a new one
// is out of reach for scripts until it has a row here; the count is taken from the array and needs
// no edit.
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
    {"SceneCreate", &SceneCreate},
    {"ScenePrepareToRender", &ScenePrepareToRender},
    {"SceneGetAgentScenePropNames", &SceneGetAgentScenePropNames},
    {"SceneGetSelectableAgentsInCamera", &SceneGetSelectableAgentsInCamera},
};

} // namespace

// The list is built on the first call and kept for the rest of the run, so callers may hold on to
// the reference.
const ScriptFunctionList &GetSceneScriptFunctions() {
    static const ScriptFunctionList sList = {kSceneFunctions, static_cast<int32_t>(std::size(kSceneFunctions))};
    return sList;
}
