// Calling scripts from the engine: command results and the "failed to compile" result, function
// lookups and references, calls as threads or to completion, input events, the location text,
// and errors that would otherwise escape a protected call.
#include "tests/Script/ScriptManagerFixture.h"

using namespace script_test;

// Runs small Lua chunks through the fixture and checks what the engine gets back: result texts,
// globals a chunk set, log lines and the thread list. Calls start from a command text, a global
// name, a function reference or a stack index. They run either as a thread, which
// ScriptManager::Update wakes after a Sleep, or straight to completion. The log piles up within a
// test, so later checks see earlier lines too. These calls share one Lua stack, which is why many
// tests check that it ends up empty.
TEST_F(ScriptManagerTest, CommandResultsAreTheTextsOfWhatTheChunkLeft) {
    const struct {
        const char *command;
        // 16777217 is 2^24 + 1, which single precision cannot hold, so it comes back as 16777216.
        // A yielded value counts as a result just like a returned one. A failed chunk gives its
        // error message, including the position that Lua's own assert would not add.
        const char *results;
    } cases[] = {
        {"return 1, 2", "1|2"},
        {"return 'a', nil, true, 0.5", "a|nil|true|0.5"},
        {"x = 1", ""},
        {"return coroutine.yield('paused')", "paused"},
        {"assert(false, 'boom')", "[string \"assert(false, 'boom')\"]:1: boom"},
        {"return 16777217", "16777216"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Command(c.command), c.results) << c.command;
    // Even the 'boom' case logs nothing: a runtime error in a command goes back to the caller as
    // text.
    EXPECT_TRUE(AllLines().empty());
    // Every command with results was marked dead and is swept.
    ScriptManager::CollectDeadThreads();
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
}

TEST_F(ScriptManagerTest, ACommandThatDoesNotCompileGivesFailed) {
    // A syntax error gives this fixed text, unlike a runtime error, whose message is itself the
    // result.
    EXPECT_EQ(Command("x x"), "FAILED");
    const std::vector<LoggedLine> lines = AllLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Command \"x x\" failed to compile.");
    EXPECT_EQ(lines[0].channel, "ScriptOutput");
    EXPECT_EQ(lines[0].level, 0);
    // The parser's message must not stay behind on the shared stack.
    EXPECT_EQ(lua_gettop(State()), 0);
}

TEST_F(ScriptManagerTest, ASleepingCommandKeepsRunningOnlyWhileThreadedCallsAreOn) {
    EXPECT_EQ(Command("Sleep(0.5) finished = true"), "");
    ASSERT_EQ(ScriptObject::sThreadList.GetCount(), 1);
    // 0.3 is short of the 0.5 sleep; the second step brings the total to 0.6 and the rest of the
    // chunk runs.
    ScriptManager::Update(0.3f);
    EXPECT_EQ(Global("finished"), "nil");
    ScriptManager::Update(0.3f);
    EXPECT_EQ(Global("finished"), "true");
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);

    ScriptManager::SetThreadedScriptCalls(false);
    EXPECT_EQ(Command("Sleep(0.5) finishedToo = true"), "");
    // The chunk still starts and stops at its Sleep, but its thread is marked dead at once. It
    // stays listed until the next Update sweeps it, so it is counted here and gone below.
    ASSERT_EQ(ScriptObject::sThreadList.GetCount(), 1);
    EXPECT_EQ(ScriptObject::sThreadList.GetHead()->mType, ScriptObject::eTypeDeadThread);
    // 1.0 is well past the 0.5 sleep, so an unset finishedToo shows that the thread was dropped
    // and is not just late.
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("finishedToo"), "nil");
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 0);
}

// Follows a function and a plain number through lookup, reference and release, then repeats the
// lookups with the runtime shut down.
TEST_F(ScriptManagerTest, FunctionLookupsAndReferences) {
    EXPECT_EQ(Run("function Answer() return 42 end number = 7"), "");
    EXPECT_TRUE(ScriptManager::IsFunction("Answer"));
    EXPECT_FALSE(ScriptManager::IsFunction("number"));
    EXPECT_FALSE(ScriptManager::IsFunction(""));
    EXPECT_FALSE(ScriptManager::IsFunction("Nothing"));
    // IsFunction is a silent query, whereas GetFunctionReference below logs a line for number and
    // for Nothing.
    EXPECT_TRUE(AllLines().empty());

    const int answer = ScriptManager::GetFunctionReference("Answer");
    EXPECT_GT(answer, 0);
    EXPECT_TRUE(AllLines().empty());
    const int number = ScriptManager::GetFunctionReference("number");
    EXPECT_GT(number, 0); // a value that is not a function still gets a reference...
    // 0 means there is no reference; CallReference accepts it and does nothing.
    EXPECT_EQ(ScriptManager::GetFunctionReference("Nothing"), 0);
    EXPECT_EQ(ScriptManager::GetFunctionReference(""), 0);
    EXPECT_EQ(Lines("ScriptOutput"), (std::vector<std::string>{"Lua Function number can not be found!",
                                                               "Lua Function Nothing can not be found!"}));
    lua_State *L = State();
    // Pushes the function itself, so the caller makes the call and has to pop the result.
    ScriptManager::PushReference(L, answer);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_pop(L, 1);
    ScriptManager::ReleaseReference(answer);
    ScriptManager::ReleaseReference(number);
    ScriptManager::ReleaseReference(-1); // ignored
    // References are integer keys of the globals table, so the released slot can be read there
    // directly, without metamethods.
    lua_rawgeti(L, LUA_GLOBALSINDEX, number);
    EXPECT_FALSE(lua_isfunction(L, -1));
    lua_pop(L, 1);

    int index = 0;
    // Failure does not spare the caller the cleanup: index is set even then, and the lua_settop
    // below drops what was pushed.
    EXPECT_FALSE(ScriptManager::FindGlobalFunction(L, "Nothing", index));
    EXPECT_EQ(index, lua_gettop(L)); // the value stays pushed
    lua_settop(L, 0);
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"Function \"Nothing\" does not exist."}));
    // With the runtime down, lookups must still answer, with 0 and false. Initialize then starts
    // it again before the test ends.
    ScriptManager::Shutdown();
    EXPECT_EQ(ScriptManager::GetFunctionReference("Answer"), 0);
    EXPECT_FALSE(ScriptManager::IsFunction("Answer"));
    ScriptManager::Initialize();
}

TEST_F(ScriptManagerTest, GlobalCallsRunAsThreadsUnlessAskedNotTo) {
    // calls counts the starts, seen records the arguments as text, and woke is set once the
    // function gets past its Sleep.
    EXPECT_EQ(Run("function Waits(a, b) calls = (calls or 0) + 1 seen = tostring(a) .. tostring(b) Sleep(1) woke = true end"), "");
    ScriptManager::CallGlobalFunction("Waits");
    EXPECT_EQ(Global("calls"), "1");
    EXPECT_EQ(Global("seen"), "nilnil");
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 1);
    // A step of exactly the sleep's length is enough to wake the thread.
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("woke"), "true");

    // Without a thread the sleep cannot wait: Sleep yields outside any coroutine.
    ScriptManager::CallGlobalFunctionNoThread("Waits");
    // The count shows that the body ran up to the Sleep. The failure there adds nothing to
    // ScriptError, since the list below holds the Missing line alone.
    EXPECT_EQ(Global("calls"), "2");
    ScriptManager::CallGlobalFunction("Missing");
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"Function \"Missing\" does not exist."}));
    EXPECT_EQ(lua_gettop(State()), 0);

    Ptr<ScriptObject> first = ScriptManager::CreateScriptObject(nullptr, nullptr);
    ScriptManager::CallGlobalFunction("Waits", first, nullptr);
    // rfind from position 0 tests for a prefix; the rest of a table's text is an address that
    // changes from run to run.
    EXPECT_EQ(Global("seen").rfind("table: ", 0), 0u);
    // Clearing the Ptr does not delete the object, so the test does it by hand. The Ptr goes
    // first, or it would be left pointing at freed memory.
    ScriptObject *raw = first.get();
    first = nullptr;
    delete raw;
    // The last Waits thread is still asleep and wakes here, after the script object behind its
    // argument is gone.
    ScriptManager::Update(1.0f);
}

TEST_F(ScriptManagerTest, ReferenceCallsPassTheirStrings) {
    // a is joined without tostring, so a missing first string would fail the call, while an absent
    // second one shows as nil.
    EXPECT_EQ(Run("function Got(a, b) got = a .. '/' .. tostring(b) end"), "");
    const int ref = ScriptManager::GetFunctionReference("Got");
    ScriptManager::CallReference(ref, "one");
    EXPECT_EQ(Global("got"), "one/nil");
    ScriptManager::CallReference(ref, "one", "two");
    EXPECT_EQ(Global("got"), "one/two");
    ScriptManager::CallReferenceNoThread(ref, "three");
    EXPECT_EQ(Global("got"), "three/nil");
    ScriptManager::CallReference(0, "nothing"); // no function: nothing happens, nothing breaks
    ScriptManager::ReleaseReference(ref);
    EXPECT_EQ(lua_gettop(State()), 0);
}

TEST_F(ScriptManagerTest, AGlobalTakesATextAndAReferenceAnObjectsTable) {
    // Both functions record their arguments first, Named before it sleeps and Given before it
    // calls an undefined function, so the arguments can be checked although neither has finished
    // normally.
    EXPECT_EQ(Run("function Named(a, b) named = a .. '/' .. tostring(b) Sleep(1) woke = true end "
                  "function Given(t, extra) given = type(t) .. '/' .. tostring(extra) undefined() end"),
              "");
    ScriptManager::CallGlobalFunction("Named", String("harbor.scene"));
    EXPECT_EQ(Global("named"), "harbor.scene/nil");
    EXPECT_EQ(ScriptObject::sThreadList.GetCount(), 1) << "a thread while threaded calls are on";
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("woke"), "true");
    ScriptManager::CallGlobalFunction("Missing", String("x"));
    EXPECT_EQ(Lines("ScriptError"), (std::vector<std::string>{"Function \"Missing\" does not exist."}));

    // Run to completion, its error dropped; with no object nothing is pushed.
    const int ref = ScriptManager::GetFunctionReference("Given");
    Ptr<ScriptObject> object = ScriptManager::CreateScriptObject(nullptr, nullptr);
    // The object arrives as its table, and the error raised by undefined() after that does not
    // reach the caller.
    ScriptManager::CallReferenceNoThread(ref, object.get());
    EXPECT_EQ(Global("given"), "table/nil");
    ScriptManager::CallReferenceNoThread(ref, nullptr);
    EXPECT_EQ(Global("given"), "nil/nil");
    EXPECT_EQ(lua_gettop(State()), 0);
    // The one line is the earlier one about Missing.
    EXPECT_EQ(Lines("ScriptError").size(), 1u) << "the failure says nothing";
    ScriptManager::ReleaseReference(ref);
    ScriptObject *raw = object.get();
    object = nullptr;
    delete raw;
}

TEST_F(ScriptManagerTest, CallFunctionAtLeavesResultsOrTheErrorTextWhenNotThreaded) {
    lua_State *L = State();
    ScriptManager::SetThreadedScriptCalls(false);
    ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a + b, 'x'"), 0);
    // The function sits at index 1 and the values above it, here 2 and 3, are its arguments.
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    ScriptCallResult result = ScriptManager::CallFunctionAt(L, 1);
    EXPECT_EQ(result.mpThread, nullptr);
    EXPECT_EQ(result.mpError, nullptr);
    // The results replace the function and its arguments: 2 + 3 = 5 at index 1 and 'x' at index 2.
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tointeger(L, 1), 5);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "assert(false, 'broken')"), 0);
    result = ScriptManager::CallFunctionAt(L, 1);
    ASSERT_NE(result.mpError, nullptr);
    // Compared while the message is still on the stack, since Lua may collect a string once
    // nothing holds it.
    EXPECT_STREQ(result.mpError, "[string \"assert(false, 'broken')\"]:1: broken");
    EXPECT_EQ(lua_gettop(L), 1); // the message stays
    lua_settop(L, 0);

    ScriptManager::SetThreadedScriptCalls(true);
    ASSERT_EQ(luaL_loadstring(L, "Sleep(1)"), 0);
    result = ScriptManager::CallFunctionAt(L, 1);
    // With threaded calls on, the outcome is the thread, already stopped at its Sleep when the
    // call returns.
    ASSERT_NE(result.mpThread, nullptr);
    EXPECT_EQ(result.mpThread->mType, ScriptObject::eTypeSleepingThread);
    lua_settop(L, 0);
}

TEST_F(ScriptManagerTest, InputEventsReachFunctionsAndHandlerMethods) {
    // In OnKey, tostring keeps a nil agent from leaving a hole in the list, which unpack could cut
    // short, and the brackets make an empty agentName visible.
    EXPECT_EQ(Run("function OnKey(e) got = {e.code, e.type, e.x, e.y, e.controller, tostring(e.agent), '[' .. e.agentName .. ']'} end\n"
                  "local order = {} function Order(e) for k in pairs(e) do order[#order + 1] = k end end\n"
                  "Handler = {name = 'handler'} function Handler:OnPress(e) method = self.name .. e.code end"),
              "");
    ScriptInputEvent event;
    event.mCode = 13;
    event.mType = 1;
    // 0.25 and 0.75 are exact in binary, so their texts show no rounding.
    event.mX = 0.25f;
    event.mY = 0.75f;
    event.mController = 2;
    const int onKey = ScriptManager::GetFunctionReference("OnKey");
    ScriptManager::CallInputFunction(onKey, event);
    EXPECT_EQ(Command("return unpack(got)"), "13|1|0.25|0.75|2|nil|[]");

    lua_State *L = State();
    lua_getglobal(L, "Handler");
    // luaL_ref pops the table and stores it under an integer key of the globals table, where
    // ReleaseReference later frees it.
    const int handler = luaL_ref(L, LUA_GLOBALSINDEX);
    // The handler is passed as self: its name joined with code 13 gives "handler13".
    ScriptManager::CallInputHandlerMethod(event, handler, "OnPress");
    EXPECT_EQ(Global("method"), "handler13");
    // A handler without the method: the call fails inside the thread, silently.
    ScriptManager::CallInputHandlerMethod(event, handler, "OnRelease");
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(lua_gettop(L), 0);
    ScriptManager::ReleaseReference(onKey);
    ScriptManager::ReleaseReference(handler);
}

TEST_F(ScriptManagerTest, TheLocationTextNamesTheCallingLineOrTheThreadItself) {
    // The chunk is named after its own text, which Lua shortens to the first line and dots; 2 is
    // the line that calls Where.
    EXPECT_EQ(Command("local a = 1\nreturn Where()"), "[string \"local a = 1...\"]:2");
    EXPECT_EQ(ScriptManager::GetThreadDescription(State()), "K7 Call Thread\n");
    EXPECT_EQ(ScriptManager::GetThreadDescription(nullptr), "K7 Call Thread\n");
}

TEST_F(ScriptManagerTest, ErrorsInMetamethodsAndHandlersNeverEscapeAnEngineCall) {
    // A globals table that objects to every unknown name, as strict scripts install.
    EXPECT_EQ(Run("setmetatable(_G, {__index = function(t, k) assert(false, 'unknown global ' .. k) end,\n"
                  "                   __newindex = function(t, k) assert(false, 'new global ' .. k) end})"),
              "");
    EXPECT_EQ(Run("Handler = setmetatable({}, {__index = function() assert(false, 'no method') end})"),
              "test:2: new global Handler");
    // rawset skips __newindex, so the handler gets in; its own __index then raises an error for a
    // method it lacks.
    EXPECT_EQ(Run("rawset(_G, 'Handler', setmetatable({}, {__index = function() assert(false, 'no method') end}))"), "");
    lua_State *L = State();
    lua_getglobal(L, "Handler");
    const int handler = luaL_ref(L, LUA_GLOBALSINDEX);
    ScriptInputEvent event;
    // Here the lookup of OnPress already raises an error, so the lookup has to run protected and
    // not just the call.
    ScriptManager::CallInputHandlerMethod(event, handler, "OnPress");
    EXPECT_EQ(lua_gettop(L), 0);
    // The lookup of an unknown name now raises an error too; it has to come back as false with the
    // stack restored.
    EXPECT_FALSE(ScriptManager::IsFunction("Missing"));
    EXPECT_EQ(lua_gettop(L), 0);
    ScriptManager::CallGlobalFunction("Missing");
    EXPECT_EQ(lua_gettop(L), 0);
    // The file on disk is strict.lenc although the load asks for strict.lua. It needs rawset
    // because a plain new global would be refused.
    WriteScript("strict.lenc", "rawset(_G, 'strictLoaded', true)");
    EXPECT_TRUE(ScriptManager::DoLoad("strict.lua")); // OnSetupAgent is read raw
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(Command("return strictLoaded"), "true");
    EXPECT_EQ(Command("return nothingHere"), "test:1: unknown global nothingHere");
    // Lua calls its panic function for an error outside a protected call, so a line with PANIC
    // would mean that one got out.
    for (const LoggedLine &line : AllLines())
        EXPECT_EQ(line.text.find("PANIC"), std::string::npos) << line.text;
    EXPECT_EQ(lua_gettop(L), 0);
    ScriptManager::ReleaseReference(handler);
}
