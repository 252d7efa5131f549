// The sound script functions: playing a sound resource under a new playback controller (the
// Sound family with the extension "dsp", engine audio with "aud", voice lines with "vox"), with
// or without waiting for its end, changing the pitch of a sound the Sound family started, and
// the length of a voice line.
//
// A play reads its arguments by position, clears the stack, and makes nothing when the sound is
// missing or cannot be loaded: the plays then answer nil, the no-return play nothing, and the
// waiting plays return at once. The controller takes the data's length, the resource's name and
// the volume as its contribution; the Sound is attached to it under the empty name (the Sound
// family) or under its own "anon%08X" name (audio and voice). None writes a message of its own.
#include <iterator>

#include "Animation/Playback/PlaybackController.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"

namespace {

enum class Family { eSound, eAudio, eVoice };
enum class Finish { eReturn, eNoReturn, eWait };

const char *ExtensionOf(Family family) {
    switch (family) {
    case Family::eAudio: return "aud";
    case Family::eVoice: return "vox";
    default: return "dsp";
    }
}

int Play(lua_State *L, Family family, Finish finish) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    // The sound and its optional arguments.
    Handle<SoundData> handle = ScriptManager::GetResourceHandleArg<SoundData>(L, 1, ExtensionOf(family));
    float volume = 1.0f;
    if (argc >= 2)
        volume = static_cast<float>(lua_tonumber(L, 2));
    float fade = 0.0f;
    bool voiceLine = false;
    if (argc >= 3) {
        if (family == Family::eVoice)
            voiceLine = lua_toboolean(L, 3) != 0;
        else
            fade = static_cast<float>(lua_tonumber(L, 3));
    }
    // The arguments are read.
    lua_settop(L, 0);
    // A controller for the sound.
    SoundData *data = handle.GetObject();
    PlaybackController *made = data != nullptr ? PlaybackController::New() : nullptr;
    if (made == nullptr) {
        if (finish == Finish::eReturn) {
            lua_pushnil(L);
            return 1;
        }
        return 0;
    }
    // A voice line is known as one.
    Ptr<PlaybackController> controller(made);
    if (voiceLine)
        controller->SetFlags(PlaybackController::eVoice);
    // The controller lasts as long as the sound and takes its name.
    controller->SetLength(data->GetLength());
    controller->SetName(Symbol(handle.GetObjectName()));
    controller->SetContribution(volume);
    // The sound that the controller plays.
    auto *sound = new Sound();
    sound->SetSoundData(handle);
    sound->SetPlaybackController(controller.get());
    // Fade in, except a voice.
    if (family != Family::eVoice && fade != 0.0f)
        controller->FadeIn(fade, PlaybackController::eFadeLinear);
    else
        controller->Play();
    // The controller carries the sound.
    if (family == Family::eSound)
        controller->AddObjData<Sound>(sound, Symbol());
    else
        Sound::AttachAnon(controller.get(), sound);
    // Return now, or wait for the sound.
    switch (finish) {
    case Finish::eReturn:
        ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
        return 1;
    case Finish::eNoReturn: return 0;
    case Finish::eWait:
        ScriptManager::SleepThreadOnController(ScriptManager::GetCurrentThread(), controller.get());
        return ScriptManager::Yield(L);
    }
    return 0;
}

int SoundPlay(lua_State *L) { return Play(L, Family::eSound, Finish::eReturn); }
int SoundPlayNoReturn(lua_State *L) { return Play(L, Family::eSound, Finish::eNoReturn); }
int SoundPlayAndWait(lua_State *L) { return Play(L, Family::eSound, Finish::eWait); }
int AudioPlay(lua_State *L) { return Play(L, Family::eAudio, Finish::eReturn); }
int AudioPlayAndWait(lua_State *L) { return Play(L, Family::eAudio, Finish::eWait); }
int VoicePlay(lua_State *L) { return Play(L, Family::eVoice, Finish::eReturn); }
int VoicePlayAndWait(lua_State *L) { return Play(L, Family::eVoice, Finish::eWait); }

int SoundSetPitch(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<PlaybackController> controller(script_args::ObjectArg<PlaybackController>(L, 1));
    const float pitch = static_cast<float>(lua_tonumber(L, 2));
    lua_settop(L, 0);
    // Only the Sound family's sounds sit under the empty name.
    if (controller)
        if (Sound *sound = controller->GetObjData<Sound>(Symbol(), false))
            sound->SetPitch(pitch);
    return 0;
}

// The length of a voice line in seconds; 0 when there is none. A name is used as it is: it
// names the line's ".vox" file, extension and all. The line is reached as sound data, as the
// voice plays and the language records reach it: the cache keeps one entry per name, so asking
// for the line under a type of its own would find nothing when a play came first, and a play
// would find nothing after it. A line's table answers whichever of the two it holds.
int GetVoiceLength(lua_State *L) {
    lua_checkstack(L, 2);
    MetaClassDescription *soundType = GetMetaClassDescription<SoundData>();
    HandleBase handle;
    if (!lua_isstring(L, 1))
        handle = ScriptManager::GetResourceHandleArg(L, 1, nullptr, nullptr);
    else if (String(lua_tostring(L, 1)).Extension().EqualsNoCase(ExtensionOf(Family::eVoice)))
        handle = ScriptManager::GetResourceHandleArg(L, 1, soundType, nullptr);
    lua_settop(L, 0);
    float seconds = 0.0f;
    if (handle.GetTypeDescription() == soundType) {
        if (SoundData *data = Handle<SoundData>(handle).GetObject())
            seconds = data->GetLength();
    } else if (handle.GetTypeDescription() == GetMetaClassDescription<VoiceData>()) {
        if (VoiceData *voice = Handle<VoiceData>(handle).GetObject())
            seconds = voice->mLength;
    }
    lua_pushnumber(L, seconds);
    return 1;
}

const ScriptFunctionRecord kAudioFunctions[] = {
    {"AudioPlay", &AudioPlay},
    {"AudioPlayAndWait", &AudioPlayAndWait},
    {"VoicePlay", &VoicePlay},
    {"VoicePlayAndWait", &VoicePlayAndWait},
    {"GetVoiceLength", &GetVoiceLength},
};

const ScriptFunctionRecord kSoundFunctions[] = {
    {"SoundPlay", &SoundPlay},
    {"SoundPlayNoReturn", &SoundPlayNoReturn},
    {"SoundPlayAndWait", &SoundPlayAndWait},
    {"SoundSetPitch", &SoundSetPitch},
};

} // namespace

const ScriptFunctionList &GetAudioScriptFunctions() {
    static const ScriptFunctionList sList = {kAudioFunctions, static_cast<int32_t>(std::size(kAudioFunctions))};
    return sList;
}

const ScriptFunctionList &GetSoundScriptFunctions() {
    static const ScriptFunctionList sList = {kSoundFunctions, static_cast<int32_t>(std::size(kSoundFunctions))};
    return sList;
}
