// The playback-controller script functions: finding a controller by name, playing, pausing,
// waiting for, stopping, killing, fading, seeking, looping, naming, prioritising and marking the
// sound group of (voice, music, ambient) a controller that another script function handed out,
// and reading its time, length, contribution, parent and chore.
//
// Argument 1 is the controller: its script object, or a resource record that holds one (another
// record's type is reported as the wrong type). Every function reads its arguments, clears the
// stack, and without a controller does nothing (the getters then answer false, 0 or nil). None
// raises a script error.
//
// ControllerSetLanguage and ControllerSetVoice set and clear the same category bit: a line
// marked as language and then unmarked as voice is neither.
// A wait called outside a script thread, or where the thread cannot yield (inside a protected
// call), returns at once instead of raising the yield's script error.
#include <iterator>

#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/PlaybackController.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Scene/Scene.h"

namespace {

// The controller of argument 1, held while the function runs; the stack is left as it is.
Ptr<PlaybackController> ControllerBegin(lua_State *L) {
    lua_checkstack(L, 2);
    return Ptr<PlaybackController>(script_args::ObjectArg<PlaybackController>(L, 1));
}

// Active or started this frame, and not ended: a controller killed in the frame it started keeps
// its just-started bit until the next timed pass, and a thread waiting on it would never wake.
bool IsPlaying(const PlaybackController *c) {
    return c->TestFlags(PlaybackController::eActive | PlaybackController::eJustStarted) &&
           !c->TestFlags(PlaybackController::eFinished);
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
            c->SetFlags(PlaybackController::eLooping);
        else
            c->ClearFlags(PlaybackController::eLooping);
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
            c->SetFlags(bit);
        else
            c->ClearFlags(bit);
    }
    return 0;
}

int ControllerSetVoice(lua_State *L) { return SetCategoryBit(L, PlaybackController::eVoice); }
int ControllerSetMusic(lua_State *L) { return SetCategoryBit(L, PlaybackController::eMusic); }
int ControllerSetAmbient(lua_State *L) { return SetCategoryBit(L, PlaybackController::eAmbient); }

int ControllerGetTime(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    lua_pushnumber(L, c ? c->GetTime() : 0.0f);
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

// Pushes a controller's script object (nil for none).
int ControllerPush(lua_State *L, PlaybackController *c) {
    if (c == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    Ptr<PlaybackController> held(c);
    ScriptManager::PushValue(L, c, GetMetaClassDescription<PlaybackController>());
    return 1;
}

// A setter of one number: reads it as a 32-bit float and hands it to the action.
template <class Action> int ControllerSetNumber(lua_State *L, Action action) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    const float value = float(lua_tonumber(L, 2));
    lua_settop(L, 0);
    if (c)
        action(*c, value);
    return 0;
}

int ControllerFind(lua_State *L) {
    lua_checkstack(L, 2);
    size_t length = 0;
    const char *text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tolstring(L, 1, &length) : nullptr;
    const Symbol name = text != nullptr ? Symbol(String(text, length)) : Symbol();
    lua_settop(L, 0);
    PlaybackController *found = nullptr;
    for (PlaybackController *c = PlaybackController::GetList().GetHead(); c != nullptr;
         c = LinkedList<PlaybackController, 0>::Next(c))
        if (c->mName == name)
            found = c;
    return ControllerPush(L, found);
}

int ControllerPlay(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    if (c)
        c->Play();
    return 0;
}

int ControllerPause(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    if (c)
        c->Pause();
    return 0;
}

int ControllerFadeTo(lua_State *L) {
    const int argc = lua_gettop(L);
    Ptr<PlaybackController> c = ControllerBegin(L);
    const float time = float(lua_tonumber(L, 2));
    const float target = float(lua_tonumber(L, 3));
    const bool pauseAtEnd = argc >= 4 && lua_toboolean(L, 4) != 0;
    lua_settop(L, 0);
    if (c)
        c->FadeTo(time, c->GetEffectiveContribution(), target, pauseAtEnd, PlaybackController::eFadeLinear);
    return 0;
}

int ControllerSetTimeScale(lua_State *L) {
    return ControllerSetNumber(L, [](PlaybackController &c, float v) { c.SetTimeScale(v); });
}

int ControllerGetLength(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    if (c)
        lua_pushnumber(L, c->GetLength());
    else
        lua_pushnil(L);
    return 1;
}

int ControllerSetLength(lua_State *L) {
    return ControllerSetNumber(L, [](PlaybackController &c, float v) { c.SetLength(v); });
}

int ControllerIsPaused(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    bool paused = false;
    if (c)
        paused = c->GetParent() != nullptr ? c->GetParent()->IsRootPaused() : c->TestFlags(PlaybackController::ePaused);
    lua_pushboolean(L, paused);
    return 1;
}

int ControllerSetContribution(lua_State *L) {
    return ControllerSetNumber(L, [](PlaybackController &c, float v) { c.SetContribution(v); });
}

int ControllerGetContribution(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    lua_pushnumber(L, c ? c->GetEffectiveContribution() : 0.0f);
    return 1;
}

int ControllerSetTime(lua_State *L) {
    return ControllerSetNumber(L, [](PlaybackController &c, float v) { c.SetTime(v); });
}

int ControllerSetTimePercent(lua_State *L) {
    return ControllerSetNumber(L, [](PlaybackController &c, float v) { c.SetTimePercent(v); });
}

int ControllerSetEndPause(lua_State *L) { return SetCategoryBit(L, PlaybackController::eEndPause); }
int ControllerDisableTimeSync(lua_State *L) { return SetCategoryBit(L, PlaybackController::eRealTime); }
int ControllerSetLanguage(lua_State *L) { return SetCategoryBit(L, PlaybackController::eVoice); }
int ControllerDrift(lua_State *L) { return SetCategoryBit(L, PlaybackController::eDrift); }

int ControllerSetName(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    size_t length = 0;
    const char *text = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tolstring(L, 2, &length) : nullptr;
    const String name = text != nullptr ? String(text, length) : String();
    lua_settop(L, 0);
    if (c)
        c->SetName(Symbol(name));
    return 0;
}

int ControllerSetPriority(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    const int32_t priority = script_args::TruncatedInt(L, 2);
    lua_settop(L, 0);
    if (c)
        c->SetPriority(priority);
    return 0;
}

int ControllerSetScene(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    Scene *scene = ScriptManager::GetSceneArg(L, 2);
    lua_settop(L, 0);
    if (c && scene != nullptr)
        c->SetTimeScaleOwner(scene);
    return 0;
}

int ControllerGetParent(lua_State *L) {
    const int argc = lua_gettop(L);
    Ptr<PlaybackController> c = ControllerBegin(L);
    const bool root = argc < 2 || lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (!c) {
        lua_pushnil(L);
        return 1;
    }
    if (root) {
        Ptr<PlaybackController> top = c->GetRootController();
        return ControllerPush(L, top ? top.get() : c.get());
    }
    return ControllerPush(L, c->GetParent());
}

int ControllerGetChore(lua_State *L) {
    Ptr<PlaybackController> c = ControllerBegin(L);
    lua_settop(L, 0);
    lua_pushnil(L);
    ChoreInst *inst = c ? c->GetObjData<ChoreInst>(Symbol(), false) : nullptr;
    if (inst != nullptr && !inst->GetChoreHandle().IsNull()) {
        lua_settop(L, 0);
        if (ScriptManager::PushHandleScriptObject(L, inst->GetChoreHandle(), ScriptObject::eTypeChore) == 0)
            lua_pushnil(L);
    }
    return 1;
}

const ScriptFunctionRecord kControllerFunctions[] = {
    {"ControllerFind", &ControllerFind},
    {"ControllerPlay", &ControllerPlay},
    {"ControllerPause", &ControllerPause},
    {"ControllerFadeTo", &ControllerFadeTo},
    {"ControllerSetTimeScale", &ControllerSetTimeScale},
    {"ControllerGetLength", &ControllerGetLength},
    {"ControllerSetLength", &ControllerSetLength},
    {"ControllerIsPaused", &ControllerIsPaused},
    {"ControllerSetVolume", &ControllerSetContribution},
    {"ControllerSetContribution", &ControllerSetContribution},
    {"ControllerGetContribution", &ControllerGetContribution},
    {"ControllerSetTime", &ControllerSetTime},
    {"ControllerSetTimePercent", &ControllerSetTimePercent},
    {"ControllerSetEndPause", &ControllerSetEndPause},
    {"ControllerDisableTimeSync", &ControllerDisableTimeSync},
    {"ControllerSetLanguage", &ControllerSetLanguage},
    {"ControllerDrift", &ControllerDrift},
    {"ControllerSetName", &ControllerSetName},
    {"ControllerSetPriority", &ControllerSetPriority},
    {"ControllerSetScene", &ControllerSetScene},
    {"ControllerGetParent", &ControllerGetParent},
    {"ControllerGetChore", &ControllerGetChore},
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
