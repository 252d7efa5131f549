// The text and rollover script functions: the text keys of agents, the layout questions of their
// text objects (pages, lines, sizes), a controller that paces the pages, and the rollover
// callbacks, state and colour and mesh swaps.
//
// Every function reads its arguments, empties the stack, acts and answers what it pushed. An
// agent that is missing, has no property set that loads, or (where one is needed) no text object
// makes setters do nothing and getters answer nil, 0 or nothing. A colour that is not a table is
// reported by the colour reader and writes nothing.
#include <cmath>
#include <iterator>
#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Language/Font.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Scene/Agent.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

// Serves text and rollover to Lua by two routes. Content and appearance are written as keys of the
// agent's property set, which the text object picks up through its key callbacks, while layout
// questions go straight to the RenderObject_Text on the agent's node. Functions that measure
// dispatch pending key changes first, so that the two routes agree; those that deal with the
// current page do not. The rollover swaps write a rollover value over the normal key and later
// fetch the normal value from the scene properties. The key names below must match the property
// names exactly, or lookups miss.
struct TextKeys {
    Symbol mString{"Text String"};
    Symbol mBackground{"Text Background"};
    Symbol mBackgroundColor{"Text Background Color"};
    Symbol mColor{"Text Color"};
    Symbol mKerning{"Text Kerning"};
    Symbol mMinWidth{"Text Min Width"};
    Symbol mScale{"Text Scale"};
    Symbol mWidth{"Text Width"};
    Symbol mFont{"Text Font"};
    Symbol mRolloverText{"Rollover Text"};
    Symbol mRolloverTextColor{"Rollover Text Color"};
    Symbol mRolloverBackgroundColor{"Rollover Text Background Color"};
    Symbol mRolloverMesh{"Rollover Mesh"};
    Symbol mMesh{"D3D Mesh"};
};
const TextKeys &Keys() {
    // The symbols are built on the first call, not during static initialisation, and are never
    // destroyed, so the reference stays valid even while other statics are torn down.
    static const TextKeys *sKeys = new TextKeys();
    return *sKeys;
}

// Null stands for a missing agent as well as for one without properties, so callers test just this
// pointer.
PropertySet *PropsOf(const Ptr<Agent> &agent) { return agent ? agent->GetProperties() : nullptr; }

RenderObject_Text *TextOf(const Ptr<Agent> &agent) {
    // The result is a borrowed pointer, so callers keep their Ptr to the agent for as long as they
    // use it.
    if (!agent || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
}

// The agent's text object with the keys set on the agent so far applied to it. Its key callbacks
// run when the frame dispatches the modified property sets, so a script that sets a text and
// measures it at once would otherwise measure the text it had before; the measures dispatch the
// agent's set first, as the frame would.
RenderObject_Text *CurrentTextOf(const Ptr<Agent> &agent) {
    RenderObject_Text *text = TextOf(agent);
    // The first lookup only decides whether dispatching is worthwhile: an agent without a text
    // object does not have its set processed.
    if (text != nullptr)
        if (PropertySet *props = PropsOf(agent))
            props->ProcessModified(false);
    // The object is looked up again because the callbacks that just ran may have changed what the
    // node carries, which would leave the first pointer stale.
    return TextOf(agent);
}

String StringArg(lua_State *L, int index) { return script_args::Text(L, index); }

// Whether a colour argument is a table; the reader reports one that is not.
bool ReadColor(lua_State *L, int index, Color &out) {
    const bool table = lua_type(L, index) == LUA_TTABLE;
    // The reader is called even when the argument is no table, since it makes the report. The
    // returned flag is what keeps SetKey from writing the key.
    ScriptManager::GetColorArg(L, index, out);
    return table;
}

// ---- Text keys ----------------------------------------------------------------------------------

int TextRenderEmptyChars(lua_State *L) {
    lua_checkstack(L, 2);
    // This is one global switch for all text, not a setting of an agent. By Lua's rules only nil,
    // false or a missing argument turns it off; the number 0 turns it on.
    gbTextRenderEmptyChars = lua_toboolean(L, 1) != 0;
    lua_settop(L, 0);
    return 0;
}

int TextRefreshRenderedText(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    // Only the current frame index is recorded, in a global; no text object is touched by this
    // call.
    gTextRefreshFrame = GameEngine::GetFrameIndex();
    return 0;
}

int TextGet(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    String text;
    PropertySet *props = PropsOf(agent);
    // A key that holds an empty text answers "", and nil is kept for a key or property set that is
    // not there. The explicit length also preserves zero bytes inside the text.
    if (props != nullptr && props->GetKeyValue<String>(Keys().mString, text, 1))
        lua_pushlstring(L, text.c_str(), text.size());
    else
        lua_pushnil(L);
    return 1;
}

// A setter of one key from an argument read by `read`.
template <class T, class Read> int SetKey(lua_State *L, const Symbol &key, Read read) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    T value{};
    // The reader must run before the stack is emptied, as it fetches its argument from index 2. It
    // runs even when the agent is missing, so a bad colour is reported in that case too.
    const bool ok = read(L, value);
    lua_settop(L, 0);
    // The type T is spelled out so that the key is written with the type the getters ask for, such
    // as String for the text or Color for a colour.
    if (PropertySet *props = PropsOf(agent); props != nullptr && ok)
        props->SetKeyValue<T>(key, value);
    return 0;
}

int TextSet(lua_State *L) {
    return SetKey<String>(L, Keys().mString, [](lua_State *S, String &v) {
        v = StringArg(S, 2);
        // Accepting whatever was read means that an empty string is written too, which is how a
        // script clears a text.
        return true;
    });
}

int TextEnableBackground(lua_State *L) {
    return SetKey<bool>(L, Keys().mBackground, [](lua_State *S, bool &v) {
        // Lua truth applies here as well: passing 0 switches the background on.
        v = lua_toboolean(S, 2) != 0;
        return true;
    });
}

int TextGetBackgroundColor(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    Color color;
    PropertySet *props = PropsOf(agent);
    // PushColor answers the number of results it pushed, so its return value is passed on
    // directly, while the nil path counts its single result itself.
    if (props != nullptr && props->GetKeyValue<Color>(Keys().mBackgroundColor, color, 1))
        return ScriptManager::PushColor(L, color);
    lua_pushnil(L);
    return 1;
}

int TextSetBackgroundColor(lua_State *L) {
    return SetKey<Color>(L, Keys().mBackgroundColor, [](lua_State *S, Color &v) {
        // Opaque black is put in before reading, so a component that the colour reader leaves
        // untouched keeps its value from (0, 0, 0, 1).
        v = Color(0.0f, 0.0f, 0.0f, 1.0f);
        return ReadColor(S, 2, v);
    });
}

int TextSetColor(lua_State *L) {
    return SetKey<Color>(L, Keys().mColor, [](lua_State *S, Color &v) {
        v = Color(0.0f, 0.0f, 0.0f, 1.0f);
        return ReadColor(S, 2, v);
    });
}

// The key is a template argument, so each instance is a plain function with the signature the
// record table needs. One body thus serves kerning, minimum width, scale and width.
template <const Symbol TextKeys::*Key> int SetFloatKey(lua_State *L) {
    return SetKey<float>(L, Keys().*Key, [](lua_State *S, float &v) {
        // lua_tonumber answers 0 for something that is not a number, so a missing value writes 0
        // and does not leave the key as it was. A numeric string such as "1.5" is converted to
        // 1.5.
        v = static_cast<float>(lua_tonumber(S, 2));
        return true;
    });
}

int TextGetMinWidth(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    float width = 0.0f;
    PropertySet *props = PropsOf(agent);
    if (props != nullptr && props->GetKeyValue<float>(Keys().mMinWidth, width, 1))
        lua_pushnumber(L, width);
    else
        lua_pushnil(L);
    return 1;
}

int TextSetFont(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    Handle<Font> font = ScriptManager::GetResourceHandleArg<Font>(L, 2);
    lua_settop(L, 0);
    PropertySet *props = PropsOf(agent);
    // A font that does not load leaves the key as it is.
    if (props != nullptr && !font.IsNull() && PropertySet::IsUsable(font) && font.GetObject() != nullptr)
        props->SetKeyValue<Handle<Font>>(Keys().mFont, font);
    return 0;
}

// ---- Pages and layout ---------------------------------------------------------------------------

int TextGetNumPages(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    // The number of pages depends on the text, so keys set earlier in the same frame must be
    // dispatched before counting.
    RenderObject_Text *text = CurrentTextOf(agent);
    if (text == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, text->GetNumPages());
    return 1;
}

int TextGetCurPage(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    // The page is read as it stands, without dispatching changed keys, so right after TextSet it
    // can still belong to the previous text.
    RenderObject_Text *text = TextOf(agent);
    if (text == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, text->GetCurPage());
    return 1;
}

int TextSetCurPage(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    // A fraction is cut off, so 2.9 asks for page 2. The range is not checked here; the number
    // goes to the text object as it is.
    const int32_t page = ScriptManager::ToTruncatedIntArg(L, 2);
    lua_settop(L, 0);
    if (RenderObject_Text *text = TextOf(agent))
        text->SetCurPage(page);
    return 0;
}

int TextAdvancePage(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    bool advanced = false;
    if (RenderObject_Text *text = TextOf(agent)) {
        // The displayed page can differ from the one last set. Making it current first lets the
        // step start from what is on screen: with page 0 set and page 2 displayed, the advance
        // begins at 2.
        text->SetCurPage(text->GetDisplayedPage());
        advanced = text->AdvancePage();
    }
    // False means that the text object did not advance or that there is none, so a script can use
    // it to end its paging loop.
    lua_pushboolean(L, advanced ? 1 : 0);
    return 1;
}

// TextGetHeight and TextGetWidth: of the given text when not empty, else of the current one.
template <bool Height> int TextGetSize(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String given = StringArg(L, 2);
    lua_settop(L, 0);
    float size = 0.0f;
    if (RenderObject_Text *text = CurrentTextOf(agent))
        size = Height ? text->GetHeightOfString(given) : text->GetWidthOfString(given);
    // Scripts get a size without a sign: a measure of -0.25 is answered as 0.25.
    lua_pushnumber(L, std::fabs(size));
    return 1;
}

int TextGetLines(lua_State *L) {
    // Up to three slots are in use at once below, for the table, the index and the line.
    lua_checkstack(L, 4);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String given = StringArg(L, 2);
    lua_settop(L, 0);
    RenderObject_Text *text = CurrentTextOf(agent);
    // Nothing is pushed here, so a script that assigns the result gets nil. An empty table means
    // that there is a text object but it gave no lines.
    if (text == nullptr)
        return 0;
    DCArray<String> lines;
    text->GetLines(&lines, given);
    lua_createtable(L, lines.GetSize(), 0);
    for (int32_t i = 0; i < lines.GetSize(); ++i) {
        // Lua arrays count from 1, so lines[0] is stored under key 1.
        lua_pushinteger(L, i + 1);
        lua_pushlstring(L, lines[i].c_str(), lines[i].size());
        // With key and value on top, the table sits at -3. The call pops those two and leaves the
        // table on top for the next round and, at the end, as the result.
        lua_settable(L, -3);
    }
    return 1;
}

int TextGetNumLines(lua_State *L) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const String given = StringArg(L, 2);
    lua_settop(L, 0);
    RenderObject_Text *text = CurrentTextOf(agent);
    // Without a text object the count is 0, while TextGetLines answers nothing in that case.
    lua_pushinteger(L, text != nullptr ? text->GetNumLines(given) : 0);
    return 1;
}

int TextGetLineHeight(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    RenderObject_Text *text = CurrentTextOf(agent);
    lua_pushnumber(L, text != nullptr ? text->GetLineHeight() : 0.0f);
    return 1;
}

int TextCreatePlaybackController(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    RenderObject_Text *text = TextOf(agent);
    // No controller is created without a text object, so the one null test below covers a missing
    // text and a failed creation, and past it both text and agent can be used without further
    // tests.
    Ptr<PlaybackController> controller(text != nullptr ? PlaybackController::New() : nullptr);
    if (!controller) {
        lua_pushnil(L);
        return 1;
    }
    controller->SetLength(0.0f);
    // An agent named Sign gives "ScriptTextPBC_Sign". The name depends on the agent alone, so a
    // second controller made for it carries the same name.
    const std::string name = std::string("ScriptTextPBC_") + agent->mName.c_str();
    controller->SetName(Symbol(name.c_str()));
    // The local Ptr holds the controller until it has been given to the text object and pushed to
    // the script.
    text->SetPlaybackController(controller.get());
    ScriptManager::PushValue(L, controller.get(), GetMetaClassDescription<PlaybackController>());
    return 1;
}

// ---- Rollover -----------------------------------------------------------------------------------

int RolloverResetStatus(lua_State *L) {
    lua_checkstack(L, 2);
    lua_settop(L, 0);
    Cursor::ResetAllRollovers();
    return 0;
}

template <bool On> int RolloverSetCallback(lua_State *L) {
    const int argc = lua_gettop(L);
    lua_checkstack(L, 2);
    const String name = StringArg(L, 1);
    // The cursor number is optional and defaults to 0. The arguments are counted before the stack
    // is emptied, since afterwards the count would be 0.
    const int32_t index = argc >= 2 ? ScriptManager::ToTruncatedIntArg(L, 2) : 0;
    lua_settop(L, 0);
    Cursor *cursor = Cursor::Get(index);
    // Only a missing cursor is reported. The callback name is handed on as given, without checking
    // that a function of that name exists.
    if (cursor == nullptr) {
        ScriptManager::ScriptError(0) << "Cursor " << index << " does not exist\n";
        return 0;
    }
    if (On)
        cursor->SetRolledOnCallback(name);
    else
        cursor->SetRolledOffCallback(name);
    return 0;
}

int RolloverGetText(lua_State *L) {
    Ptr<Agent> agent = script_args::AgentOnly(L);
    String text;
    PropertySet *props = PropsOf(agent);
    if (props != nullptr && props->GetKeyValue<String>(Keys().mRolloverText, text, 1))
        lua_pushlstring(L, text.c_str(), text.size());
    else
        lua_pushnil(L);
    return 1;
}

// On: the rollover key of the agent's set; off: the key of its scene properties; a value found is
// written to the key on the agent's own set.
template <class T> int RolloverSwap(lua_State *L, const Symbol &rolloverKey, const Symbol &key) {
    lua_checkstack(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    PropertySet *props = PropsOf(agent);
    // A null agent also gives a null set, so passing this test is what allows the agent to be
    // dereferenced in the off branch.
    if (props == nullptr)
        return 0;
    T value{};
    bool found = false;
    if (on) {
        found = props->GetKeyValue<T>(rolloverKey, value, 1);
    } else {
        // The agent's own key may hold the rollover value by now, so the normal one is fetched
        // from the scene properties. With white in the scene and yellow as rollover colour, on
        // writes yellow to the agent's key, and off reads white and writes that back.
        Handle<PropertySet> scene = agent->GetSceneProperties();
        PropertySet *sceneProps = scene.IsNull() ? nullptr : scene.GetObject();
        found = sceneProps != nullptr && sceneProps->GetKeyValue<T>(key, value, 1);
    }
    // When no value is found the key stays untouched, so an agent without a rollover colour or
    // mesh keeps its look when switched on.
    if (found)
        props->SetKeyValue<T>(key, value);
    return 0;
}

int RolloverEnableTextColor(lua_State *L) {
    // The order matters: the first key is only read, and the second is the one written.
    return RolloverSwap<Color>(L, Keys().mRolloverTextColor, Keys().mColor);
}
int RolloverEnableTextBackgroundColor(lua_State *L) {
    return RolloverSwap<Color>(L, Keys().mRolloverBackgroundColor, Keys().mBackgroundColor);
}
int RolloverEnableRolloverMesh(lua_State *L) {
    // The mesh swap exchanges resource handles, so the type given must be the handle and not the
    // mesh.
    return RolloverSwap<Handle<D3DMesh>>(L, Keys().mRolloverMesh, Keys().mMesh);
}

// Setters made from templates, such as TextSetKerning or TextGetHeight, have no function of that
// name above; this table is where the script name meets its instance.
const ScriptFunctionRecord kTextFunctions[] = {
    {"TextRenderEmptyChars", &TextRenderEmptyChars},
    {"TextRefreshRenderedText", &TextRefreshRenderedText},
    {"TextGet", &TextGet},
    {"TextSet", &TextSet},
    {"TextEnableBackground", &TextEnableBackground},
    {"TextGetBackgroundColor", &TextGetBackgroundColor},
    {"TextSetBackgroundColor", &TextSetBackgroundColor},
    {"TextSetColor", &TextSetColor},
    {"TextSetKerning", &SetFloatKey<&TextKeys::mKerning>},
    {"TextGetMinWidth", &TextGetMinWidth},
    {"TextSetMinWidth", &SetFloatKey<&TextKeys::mMinWidth>},
    {"TextSetScale", &SetFloatKey<&TextKeys::mScale>},
    {"TextSetWidth", &SetFloatKey<&TextKeys::mWidth>},
    {"TextSetFont", &TextSetFont},
    {"TextGetNumPages", &TextGetNumPages},
    {"TextGetCurPage", &TextGetCurPage},
    {"TextSetCurPage", &TextSetCurPage},
    {"TextAdvancePage", &TextAdvancePage},
    {"TextGetHeight", &TextGetSize<true>},
    {"TextGetWidth", &TextGetSize<false>},
    {"TextGetLines", &TextGetLines},
    {"TextGetNumLines", &TextGetNumLines},
    {"TextGetLineHeight", &TextGetLineHeight},
    {"TextCreatePlaybackController", &TextCreatePlaybackController},
};

// Rollover functions have a table of their own because they are handed out by a separate accessor
// below.
const ScriptFunctionRecord kRolloverFunctions[] = {
    {"RolloverResetStatus", &RolloverResetStatus},
    {"RolloverSetRolledOnCallback", &RolloverSetCallback<true>},
    {"RolloverSetRolledOffCallback", &RolloverSetCallback<false>},
    {"RolloverGetText", &RolloverGetText},
    {"RolloverEnableTextColor", &RolloverEnableTextColor},
    {"RolloverEnableTextBackgroundColor", &RolloverEnableTextBackgroundColor},
    {"RolloverEnableRolloverMesh", &RolloverEnableRolloverMesh},
};

} // namespace

const ScriptFunctionList &GetTextScriptFunctions() {
    static const ScriptFunctionList sList = {kTextFunctions, static_cast<int32_t>(std::size(kTextFunctions))};
    return sList;
}

const ScriptFunctionList &GetRolloverScriptFunctions() {
    static const ScriptFunctionList sList = {kRolloverFunctions, static_cast<int32_t>(std::size(kRolloverFunctions))};
    return sList;
}
