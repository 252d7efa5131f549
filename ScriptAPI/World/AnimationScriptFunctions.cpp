// The animation script functions: playing an animation resource on an agent under a new
// playback controller (once, looping, or waiting for its end), reading its name and length,
// emptying a loaded animation, and writing a new empty animation file (an authoring aid).
//
// A play reads its arguments by position, clears the stack, and without an agent or an
// animation that loads answers nil and makes no controller. The controller takes the
// animation's length and name and the priority (the integer part of a number, toward zero);
// the agent's animation manager (attached on first use) binds every value of the animation.
// None raises a script error.
//
// AnimationCreate answers true and reports "Created" only when the file's stream opened: a
// target that cannot be written answers false without the line.
// A wait called outside a script thread, or where the thread cannot yield (inside a protected
// call), returns at once instead of raising the yield's script error.
#include <iterator>

#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSys_Directory.h"
#include "Scene/Agent.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

enum class AnimationPlayKind { eOnce, eLooping, eAndWait };

// The animation of argument 2 when it can be had (loaded when needed), else null.
Animation *AnimationArg(lua_State *L, int index) {
    Handle<Animation> handle = ScriptManager::GetResourceHandleArg<Animation>(L, index);
    return handle.GetObject();
}

int PlayAnimationAs(lua_State *L, AnimationPlayKind kind) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Handle<Animation> handle = ScriptManager::GetResourceHandleArg<Animation>(L, 2);
    int32_t priority = 0;
    bool looping = false;
    if (kind == AnimationPlayKind::eOnce && argc >= 3)
        priority = ScriptManager::ToTruncatedIntArg(L, 3);
    if (kind == AnimationPlayKind::eOnce && argc >= 4)
        looping = lua_toboolean(L, 4) != 0;
    if (kind == AnimationPlayKind::eAndWait && argc == 3)
        priority = ScriptManager::ToTruncatedIntArg(L, 3);
    lua_settop(L, 0);
    Animation *animation = agent != nullptr ? handle.GetObject() : nullptr;
    AnimationManager *manager = animation != nullptr ? AnimationManager::GetOrCreate(agent.get()) : nullptr;
    PlaybackController *controller = manager != nullptr ? PlaybackController::New() : nullptr;
    if (controller == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    Ptr<PlaybackController> held(controller);
    controller->SetLength(animation->mLength);
    if (kind != AnimationPlayKind::eLooping)
        controller->SetPriority(priority);
    if (kind == AnimationPlayKind::eOnce) {
        if (looping)
            controller->SetFlags(PlaybackController::eLooping);
        else
            controller->ClearFlags(PlaybackController::eLooping);
    }
    manager->ApplyAnimation(controller, animation, ~0u, 0, 0);
    controller->SetName(animation->mName);
    controller->Play();
    if (kind == AnimationPlayKind::eLooping)
        controller->SetFlags(PlaybackController::eLooping);
    if (kind == AnimationPlayKind::eAndWait) {
        return script_args::WaitOn(L, controller);
    }
    ScriptManager::PushValue(L, controller, GetMetaClassDescription<PlaybackController>());
    return 1;
}

int PlayAnimation(lua_State *L) { return PlayAnimationAs(L, AnimationPlayKind::eOnce); }
int PlayAnimationLooping(lua_State *L) { return PlayAnimationAs(L, AnimationPlayKind::eLooping); }
int PlayAnimationAndWait(lua_State *L) { return PlayAnimationAs(L, AnimationPlayKind::eAndWait); }

int AnimationGetLength(lua_State *L) {
    lua_checkstack(L, 2);
    Animation *animation = AnimationArg(L, 1);
    lua_settop(L, 0);
    lua_pushnumber(L, animation != nullptr ? animation->mLength : 0.0f);
    return 1;
}

int AnimationGetName(lua_State *L) {
    lua_checkstack(L, 2);
    Animation *animation = AnimationArg(L, 1);
    lua_settop(L, 0);
    if (animation == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const Symbol name = animation->mName;
    ScriptManager::PushSymbol(L, &name);
    return 1;
}

int AnimationClear(lua_State *L) {
    lua_checkstack(L, 2);
    Animation *animation = AnimationArg(L, 1);
    lua_settop(L, 0);
    if (animation != nullptr)
        animation->ReleaseValues();
    lua_pushboolean(L, animation != nullptr);
    return 1;
}

// Whether the folder (made when missing) already holds a file of that name.
bool AnimationFileExists(FileSysBase &files, const String &folder, const String &file) {
    Ptr<FileSys_Directory> directory = files.CreateResourceFile(folder);
    if (directory == nullptr)
        return false;
    const bool found = !directory->FindFirstMatch(file).empty();
    directory->EndFind();
    return found;
}

// The folder with the engine's separator; a leading "/" stays, as it names the root of the
// disk here and keeps the path qualified.
String AnimationFolderPath(const String &folder) {
    String out = folder;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] == '/')
            out[i] = '\\';
    return out;
}

int AnimationCreate(lua_State *L) {
    lua_checkstack(L, 2);
    String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    name.SetExtension("anm");
    const size_t slash = name.find_last_of("\\/");
    const String folder = slash == String::npos ? String() : AnimationFolderPath(name.substr(0, slash + 1));
    const String file = slash == String::npos ? name : name.substr(slash + 1);
    FileSysBase *files = FileSysBase::GetInstance();
    if (files == nullptr || (!folder.empty() && AnimationFileExists(*files, folder, file))) {
        lua_pushboolean(L, 0);
        return 1;
    }
    Animation animation;
    animation.mName = Symbol(file);
    String target;
    if (!folder.empty()) {
        files->SetCurrentDirectoryByPath(folder);
        target = folder + file;
    } else {
        const String animations = files->GetRootDirectoryName(FileStore::eRootGameData) + "Animations\\";
        files->SetCurrentDirectoryByPath(animations);
        target = animations + file;
    }
    MetaStream stream;
    bool written = stream.Open(target, MetaStream::eMetaStream_Write);
    if (written) {
        written = PerformMetaSerialize(&animation, &stream) == eMetaOpSucceed;
        written = stream.Close() && written;
    }
    if (written)
        ConsoleOut(0, nullptr) << "Created: \"" << stream.GetFullName() << "\".\n";
    lua_pushboolean(L, written);
    return 1;
}

const ScriptFunctionRecord kAnimationFunctions[] = {
    {"AnimationGetName", &AnimationGetName},
    {"AnimationClear", &AnimationClear},
    {"AnimationCreate", &AnimationCreate},
    {"PlayAnimation", &PlayAnimation},
    {"PlayAnimationLooping", &PlayAnimationLooping},
    {"PlayAnimationAndWait", &PlayAnimationAndWait},
    {"AnimationGetLength", &AnimationGetLength},
};

} // namespace

const ScriptFunctionList &GetAnimationScriptFunctions() {
    static const ScriptFunctionList sList = {kAnimationFunctions, static_cast<int32_t>(std::size(kAnimationFunctions))};
    return sList;
}
