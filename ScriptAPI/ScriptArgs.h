// What every script function of the library shares: the stack protocol (count the arguments,
// make room, read by position, clear, push, answer the count), the plain readers, the pushers of
// names, agents and scenes, the location prefix of messages on "ScriptError", and the wait on a
// controller. They sit on the script manager's readers and pushers (vectors, colours, symbols,
// engine objects, resources), which the families call directly.
//
// A reader never fails: a missing argument or one of another kind reads as 0, false or the empty
// text. A pusher of an object that is missing pushes nil, so a result is always there.
#pragma once

#include <cstdint>

#include "Core/Console.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"

class Agent;
class Scene;

namespace script_args {

// Angles: scripts give and take degrees, the engine keeps radians.
inline constexpr float kDegreesToRadians = 0.017453292f;
inline constexpr float kRadiansToDegrees = 57.29578f;

// Step 1 of every function: the number of arguments, with room made for two more values.
int Begin(lua_State *L);

// A number (or a text Lua converts); 0 otherwise.
float Number(lua_State *L, int index);
// The number truncated toward zero; saturated beyond the 32-bit range, NaN gives 0.
int32_t TruncatedInt(lua_State *L, int index);
// The number rounded to the nearest integer, ties to even; saturated, NaN gives 0.
int32_t RoundedInt(lua_State *L, int index);
// Lua truth: only nil, false and a missing argument are false.
bool Truth(lua_State *L, int index);
// The text of a string or number argument; the empty text otherwise.
String Text(lua_State *L, int index);
// Whether the argument is a string or a number.
bool IsText(lua_State *L, int index);
// The engine object of `type` an argument stands for: the object's own script table, or the table
// of a resource record of that type (its object, loaded on request). Null for anything else; a
// record of another type is reported as the wrong type. `quiet` is the script-object reader's.
void *ObjectArg(lua_State *L, int index, MetaClassDescription *type, bool quiet = false);
template <class T> T *ObjectArg(lua_State *L, int index, bool quiet = false) {
    return static_cast<T *>(ObjectArg(L, index, GetMetaClassDescription<T>(), quiet));
}
// A Vector3 read into `start` (which it keeps, with the reader's message, when unusable); nil
// and a missing argument keep it without a message.
Vector3 OptionalVector3(lua_State *L, int index, const Vector3 &start);

void PushText(lua_State *L, const String &text);
// Names as a table indexed from 1, in the order given.
template <class Names> void PushNameList(lua_State *L, const Names &names) {
    lua_createtable(L, 0, 0);
    int index = 0;
    for (const String &name : names) {
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, -2, ++index);
    }
}
// An agent's script table (one table per agent, the same each push); nil for none.
void PushAgent(lua_State *L, Agent *agent);
// A scene's script table (its own resource handle's); nil for none.
void PushScene(lua_State *L, Scene *scene);

// The location prefix ("source:line" of the calling script) of a message.
String Location(lua_State *L);
// The console set for a message on "ScriptError" at level 0.
ConsoleBase &Error();

// Puts the running script thread to sleep on the controller and yields it; outside a script
// thread (or without a controller) it returns at once with no results rather than yield across
// the C boundary.
int WaitOn(lua_State *L, PlaybackController *controller);

// The preamble of a function whose only argument is an agent (or a scene): room for two results,
// the argument read, the stack cleared.
Ptr<Agent> AgentOnly(lua_State *L);
Scene *SceneOnly(lua_State *L);

} // namespace script_args
