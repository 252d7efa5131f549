// The playback-controller script functions: waiting for, stopping, killing, fading, looping,
// marking the sound group of (voice, music, ambient) and reading the time and state of a
// controller that another script function handed out.
//
// Argument 1 is the controller: its script object, or a resource record that holds one (another
// record's type is reported as the wrong type). Every function reads its arguments, clears the
// stack, and without a controller does nothing (the getters then answer false or 0). None raises
// a script error.
// A wait called outside a script thread, or where the thread cannot yield (inside a protected
// call), returns at once instead of raising the yield's script error.
#include <iterator>

#include "Animation/Playback/PlaybackController.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

PlaybackController *ControllerArg(lua_State *L, int index) {
    Ptr<ScriptObject> object = ScriptManager::GetScriptObjectArg(L, index);
    if (!object || object->mpObject == nullptr)
        return nullptr;
    if (object->mpObjectDescription == GetMetaClassDescription<PlaybackController>())
        return static_cast<PlaybackController *>(object->mpObject);
    if (object->mpObjectDescription == GetMetaClassDescription<HandleObjectInfo>()) {
        auto *record = static_cast<HandleObjectInfo *>(object->mpObject);
        if (record->GetType() != GetMetaClassDescription<PlaybackController>()) {
            ScriptObject::ReportWrongType();
            return nullptr;
        }
        return static_cast<PlaybackController *>(record->ReachObject());
    }
    return nullptr;
}

// The controller of argument 1, held while the function runs; the stack is left as it is.
Ptr<PlaybackController> ControllerBegin(lua_State *L) {
    lua_checkstack(L, 2);
    return Ptr<PlaybackController>(ControllerArg(L, 1));
}

// Active or started this frame, and not ended: a controller killed in the frame it started keeps
// its just-started bit until the next timed pass, and a thread waiting on it would never wake.
bool IsPlaying(const PlaybackController *c) {
    return c->mFlags.Test(PlaybackController::eActive | PlaybackController::eJustStarted) &&
           !c->mFlags.Test(PlaybackController::eFinished);
}

int ControllerStop(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    if (c)
        c->Stop();
    return 0;
}

int ControllerKill(lua_State *L) {
    // A nil argument reads nothing.
    Ptr<PlaybackController> c = lua_isnil(L, 1) ? Ptr<PlaybackController>() : ControllerBegin(L);
    lua_settop(L, 0);
    if (c)
        c->Kill();
    return 0;
}

int ControllerWait(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    if (!c || !IsPlaying(c.get()))
        return 0;
    return script_args::WaitOn(L, c.get());
}

int ControllerSetLooping(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (c) {
        if (on)
            c->mFlags.Set(PlaybackController::eLooping);
        else
            c->mFlags.Clear(PlaybackController::eLooping);
    }
    return 0;
}

// Sets or clears one of the sound-category bits the sound system reads.
int SetCategoryBit(lua_State *L, uint32_t bit) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (c) {
        if (on)
            c->mFlags.Set(bit);
        else
            c->mFlags.Clear(bit);
    }
    return 0;
}

int ControllerSetVoice(lua_State *L) { return SetCategoryBit(L, PlaybackController::eVoice); }
int ControllerSetMusic(lua_State *L) { return SetCategoryBit(L, PlaybackController::eMusic); }
int ControllerSetAmbient(lua_State *L) { return SetCategoryBit(L, PlaybackController::eAmbient); }

int ControllerGetTime(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    lua_pushnumber(L, c ? c->mTime : 0.0f);
    return 1;
}

int ControllerIsPlaying(lua_State *L) {
    Ptr<PlaybackController> c = lua_isnil(L, 1) ? Ptr<PlaybackController>() : ControllerBegin(L);
    lua_settop(L, 0);
    lua_pushboolean(L, c && IsPlaying(c.get()));
    return 1;
}

int Fade(lua_State *L, bool in) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    const float time = float(lua_tonumber(L, 2));
    lua_settop(L, 0);
    if (c) {
        if (in)
            c->FadeIn(time, 0);
        else
            c->FadeOut(time, 0);
    }
    return 0;
}

int ControllerFadeIn(lua_State *L) { return Fade(L, true); }
int ControllerFadeOut(lua_State *L) { return Fade(L, false); }

const ScriptFunctionRecord kControllerFunctions[] = {
    {"ControllerWait", &ControllerWait},         {"ControllerStop", &ControllerStop},
    {"ControllerKill", &ControllerKill},         {"ControllerSetLooping", &ControllerSetLooping},
    {"ControllerGetTime", &ControllerGetTime},   {"ControllerIsPlaying", &ControllerIsPlaying},
    {"ControllerFadeIn", &ControllerFadeIn},     {"ControllerFadeOut", &ControllerFadeOut},
    {"ControllerSetVoice", &ControllerSetVoice}, {"ControllerSetMusic", &ControllerSetMusic},
    {"ControllerSetAmbient", &ControllerSetAmbient},
};

} // namespace

const ScriptFunctionList &GetControllerScriptFunctions() {
    static const ScriptFunctionList sList = {kControllerFunctions, static_cast<int32_t>(std::size(kControllerFunctions))};
    return sList;
}
