// The subtitle script functions: the four callback lists of the subtitle runtime, the questions
// scripts ask of a live subtitle by its id (its line's prefix, text and comments, its speaker's
// agent, its dialog instance, its controller's contribution and length), the requests that end
// lines early, and the binding of the agent that displays a line. (Render, one frame on demand,
// sits with the render family's functions.)
//
// Every function reads its arguments, empties the stack, acts and answers what it pushed. An id that no live subtitle carries makes setters do
// nothing and getters answer nil, 0 or the empty text. No function writes a message of its own.
#include <iterator>

#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Animation/Playback/PlaybackController.h"
#include "GameApp/GameEngine.h"
#include "Language/Subtitle.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Script/LUAFunction.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// Lets Lua scripts query and steer running subtitles through small functions that the table at the
// end binds to their script names. A script holds a subtitle only as a number, and each call that
// takes one looks it up afresh through this helper, so no pointer is kept between calls and an id
// that finds nothing is met as null. The id sits at stack index 1, so the lookup has to run before
// the function empties the stack. The callback setters take no id: they share one helper and
// replace static lists of Subtitle, not something of one line.
Subtitle *SubtitleArg(lua_State *L) { return Subtitle::FindById(script_args::TruncatedInt(L, 1)); }

// Replaces the list with one callback of the named global function.
int SubtitleSetCallback(lua_State *L, Subtitle::CallbackList &list) {
    script_args::Begin(L);
    // The name is taken into a String before the stack is emptied, because Lua may collect its own
    // string once the stack no longer refers to it.
    const String name = script_args::Text(L, 1);
    lua_settop(L, 0);
    // Clearing first makes this a replacement: setting "A" and then "B" leaves one callback, B.
    Subtitle::ClearCallbackList(list);
    // No pointer to the new object is kept here; from now on it is reached through the list.
    list.AddTail(new LUAFunction(name));
    return 0;
}

int SubtitleSetCreateCallback(lua_State *L) { return SubtitleSetCallback(L, Subtitle::GetCreateCallbacks()); }
int SubtitleSetDestroyCallback(lua_State *L) { return SubtitleSetCallback(L, Subtitle::GetDestroyCallbacks()); }
int SubtitleSetBeginSequenceCallback(lua_State *L) {
    return SubtitleSetCallback(L, Subtitle::GetBeginSequenceCallbacks());
}
int SubtitleSetEndSequenceCallback(lua_State *L) { return SubtitleSetCallback(L, Subtitle::GetEndSequenceCallbacks()); }

int AdvanceActiveSubtitles(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    // The call is made for its effect; nothing it may return is used or passed to the script.
    Subtitle::FindSoonestEnding();
    return 0;
}

int SubtitleAdvanceToEnd(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    // The script gets no result either way, so it cannot tell from this call whether the id was
    // found.
    if (subtitle != nullptr)
        subtitle->SetDone();
    return 0;
}

int SubtitleGetDlgInstanceID(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    // An instance id of -1 stands for none, so a line without a dialog instance and an unknown id
    // both answer nil.
    if (subtitle == nullptr || subtitle->miDlgInstanceID == -1)
        lua_pushnil(L);
    else
        lua_pushnumber(L, subtitle->miDlgInstanceID);
    return 1;
}

int SubtitleGetContribution(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    // A missing subtitle and a subtitle without a controller both end as a null controller, so one
    // test below covers them. An answer of 0 can therefore also mean that there was nothing to
    // ask.
    PlaybackController *c = subtitle != nullptr ? subtitle->GetControllerPtr() : nullptr;
    lua_pushnumber(L, c != nullptr ? c->GetLiveContribution() : 0.0f);
    return 1;
}

int SubtitleGetLength(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    PlaybackController *c = subtitle != nullptr ? subtitle->GetControllerPtr() : nullptr;
    lua_pushnumber(L, c != nullptr ? c->GetLength() : 0.0f);
    return 1;
}

int SubtitleGetController(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    PlaybackController *c = subtitle != nullptr ? subtitle->GetControllerPtr() : nullptr;
    // Scripts that must tell a missing controller from one of length or contribution 0 can test
    // this nil.
    if (c == nullptr)
        lua_pushnil(L);
    else
        ScriptManager::PushValue(L, c, GetMetaClassDescription<PlaybackController>());
    return 1;
}

int SubtitleGetPrefix(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    script_args::PushText(L, subtitle != nullptr ? subtitle->GetPrefix() : String());
    return 1;
}

int SubtitleGetText(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    // This is a local copy, so stripping it in place leaves the subtitle's raw text whole for
    // SubtitleGetTextComments.
    String text = subtitle != nullptr ? subtitle->GetRawText() : String();
    // Stripping is the default and stays in force when there is no preference set to ask.
    bool strip = true;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<bool>(Symbol("Strip director's comments"), strip, 1);
    if (strip)
        StripTextMarkup(text);
    script_args::PushText(L, text);
    return 1;
}

int SubtitleGetTextComments(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    String joined;
    if (subtitle != nullptr) {
        DCArray<String> comments;
        GetDelimitedStrings(subtitle->GetRawText(), comments, "[", "]");
        for (int32_t i = 0; i < comments.GetSize(); ++i) {
            // The separator goes in front of every piece but the first, so pieces a, b and c give
            // "a, b, c", one piece stands alone and none gives the empty text.
            if (i > 0)
                joined += ", ";
            joined += comments[i];
        }
    }
    script_args::PushText(L, joined);
    return 1;
}

int SubtitleGetAgentName(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    lua_settop(L, 0);
    // The line's prefix names the actor, and the mapper turns it into an agent name. The script
    // receives that name, not an agent, and nothing here checks that such an agent exists.
    script_args::PushText(L, subtitle != nullptr ? ActorAgentMapper::GameActorToAgent(subtitle->GetPrefix()) : String());
    return 1;
}

int SubtitleBindDisplayAgent(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    // A missing agent does not unbind the line; that takes SubtitleUnbindDisplayAgent.
    if (subtitle != nullptr && agent)
        subtitle->SetDisplayAgent(agent.get());
    return 0;
}

int SubtitleUnbindDisplayAgent(lua_State *L) {
    script_args::Begin(L);
    Subtitle *subtitle = SubtitleArg(L);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 2);
    lua_settop(L, 0);
    // The subtitle is only a condition here. The unbinding itself is done on the agent's text
    // object, by taking its playback controller away.
    if (subtitle == nullptr || !agent || !agent->mpNode)
        return 0;
    if (auto *text = agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false))
        text->SetPlaybackController(nullptr);
    return 0;
}

// The strings are the names scripts call, so changing one breaks the scripts that use it, while
// the C++ names may change freely.
const ScriptFunctionRecord kSubtitleFunctions[] = {
    {"SubtitleSetBeginSequenceCallback", &SubtitleSetBeginSequenceCallback},
    {"SubtitleSetEndSequenceCallback", &SubtitleSetEndSequenceCallback},
    {"SubtitleSetCreateCallback", &SubtitleSetCreateCallback},
    {"SubtitleSetDestroyCallback", &SubtitleSetDestroyCallback},
    {"SubtitleGetPrefix", &SubtitleGetPrefix},
    {"SubtitleGetTextComments", &SubtitleGetTextComments},
    {"SubtitleGetText", &SubtitleGetText},
    {"SubtitleBindDisplayAgent", &SubtitleBindDisplayAgent},
    {"SubtitleUnbindDisplayAgent", &SubtitleUnbindDisplayAgent},
    {"SubtitleGetDlgInstanceID", &SubtitleGetDlgInstanceID},
    {"SubtitleAdvanceToEnd", &SubtitleAdvanceToEnd},
    {"AdvanceActiveSubtitles", &AdvanceActiveSubtitles},
    {"SubtitleGetContribution", &SubtitleGetContribution},
    {"SubtitleGetController", &SubtitleGetController},
    {"SubtitleGetLength", &SubtitleGetLength},
    {"SubtitleGetAgentName", &SubtitleGetAgentName},
};

} // namespace

const ScriptFunctionList &GetSubtitleScriptFunctions() {
    // The count is taken from the array, so a new record needs no second edit. The list is built
    // on the first call and lives in static storage, so the reference stays valid.
    static const ScriptFunctionList sList = {kSubtitleFunctions, static_cast<int32_t>(std::size(kSubtitleFunctions))};
    return sList;
}
