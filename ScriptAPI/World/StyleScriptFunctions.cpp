// The style and actor family: the two switches of the style idles, the mapping between actors and
// agents, and the replacement of a palette group's idle in a loaded style guide. Its messages go
// to the console at level 0 without a channel.
#include <iterator>

#include "Acting/ActingPaletteClass.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/Style.h"
#include "Acting/StyleGuide.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Core/Console.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// Hands its arguments back as they came.
int AgentToActor(lua_State *L) { return lua_gettop(L); }

// Persistent behaviour on; nothing switches it off again.
int StyleIdleUsePersistentBehavior(lua_State *L) {
    script_args::Begin(L);
    lua_settop(L, 0);
    Style::SetPersistentBehavior(true);
    return lua_gettop(L);
}

int StyleIdleSetManualControl(lua_State *L) {
    script_args::Begin(L);
    const bool on = script_args::Truth(L, 1);
    lua_settop(L, 0);
    Style::SetManualControl(on);
    return lua_gettop(L);
}

int ActorToAgent(lua_State *L) {
    script_args::Begin(L);
    const String actor = script_args::Text(L, 1);
    lua_settop(L, 0);
    script_args::PushText(L, ActorAgentMapper::GameActorToAgent(actor));
    return lua_gettop(L);
}

int StyleGuideSetMoodGroupIdle(lua_State *L) {
    script_args::Begin(L);
    Handle<StyleGuide> guide = ScriptManager::GetResourceHandleArg<StyleGuide>(L, 1, StyleGuide::kExtension);
    const String className = script_args::Text(L, 2);
    const String groupName = script_args::Text(L, 3);
    Ptr<HandleObjectInfo> idleRecord = ScriptManager::GetResourceInfoArg(L, 4);
    lua_settop(L, 0);
    AnimOrChore idle;
    if (idleRecord != nullptr)
        idle.SetByName(idleRecord->GetName());
    StyleGuide *object = guide.GetObject();
    ActingPaletteClass *paletteClass = object != nullptr ? object->FindPaletteClass(className) : nullptr;
    ActingPaletteGroup *group = nullptr;
    if (paletteClass != nullptr)
        group = groupName.empty() ? paletteClass->GetDefaultPaletteGroup()
                                  : paletteClass->FindPaletteGroupByName(groupName);
    const bool done = group != nullptr && idle.IsValid();
    if (done)
        group->mIdle = idle;
    else
        ConsoleOut(0) << "Warning, error in StyleGuideSetMoodIdle\n";
    lua_pushboolean(L, done ? 1 : 0);
    return lua_gettop(L);
}

const ScriptFunctionRecord kStyleFunctions[] = {
    {"AgentToActor", &AgentToActor},
    {"ActorToAgent", &ActorToAgent},
    {"StyleIdleUsePersistentBehavior", &StyleIdleUsePersistentBehavior},
    {"StyleIdleSetManualControl", &StyleIdleSetManualControl},
    {"StyleGuideSetMoodGroupIdle", &StyleGuideSetMoodGroupIdle},
};

} // namespace

const ScriptFunctionList &GetStyleScriptFunctions() {
    static const ScriptFunctionList sList = {kStyleFunctions, static_cast<int32_t>(std::size(kStyleFunctions))};
    return sList;
}
