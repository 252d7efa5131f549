// Input mappers without the dispatch: mappings, activation and the two lists, handlers, the
// callback-name rule, the resource lock, the "imap" form, and the script references a mapper
// holds (released when it deactivates, when its mappings go, and at script shutdown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/Input/InputMapper.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Core/Reflection/RecordTestSupport.h"
#include "tests/Script/ScriptManagerFixture.h"

namespace {

// Drives InputMapper through its public calls and compares the pending and active lists, which are
// shared by all mappers, with the expected mappers in order. Activation puts a mapper on the
// pending list, DispatchEvents moves it to the active list, and deactivation takes it off
// whichever list holds it. The lists and the event queue outlive a single test, so both fixtures
// clean them in TearDown. The first fixture sets up no script state; the second builds on the
// script manager's fixture and uses a weak Lua table to see which references the mappers still
// hold.
std::vector<const InputMapper *> ListOf(const LinkedList<InputMapper, 0> &list) {
    std::vector<const InputMapper *> out;
    // Walks from the head, so the vector keeps the list's order and the comparisons below check
    // the order as well as the members.
    for (InputMapper *m = list.GetHead(); m != nullptr; m = LinkedList<InputMapper, 0>::Next(m))
        out.push_back(m);
    return out;
}
// A snapshot, as is Active() below: ask again after each change, since a stored result does not
// follow the list.
std::vector<const InputMapper *> Pending() { return ListOf(InputMapper::GetNewlyActiveMappers()); }
std::vector<const InputMapper *> Active() { return ListOf(InputMapper::GetActiveMappers()); }
using Mappers = std::vector<const InputMapper *>;

// Shared by the whole test program and not touched by the fixtures, so a test that reads it sets
// it to zero first.
int gCallbackCalls = 0;
void CountCall(const InputMapper::RawEvent &) { ++gCallbackCalls; }

class MapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeSerializeMetaOperations();
        InputMapper::SetInputEnabled(true);
        // The queue is static: an event left by an earlier test would otherwise be delivered by
        // this test's first dispatch.
        InputMapper::DiscardQueuedEvents();
    }
    void TearDown() override {
        // The mappers of a test body are locals and are destroyed before TearDown runs, so this
        // only meets what outlived the body.
        InputMapper::ReleaseAll();
        InputMapper::DiscardQueuedEvents();
    }
};

TEST_F(MapperTest, ANewMapperAndANewMappingStartEmpty) {
    InputMapper mapper;
    EXPECT_TRUE(mapper.GetName().empty());
    EXPECT_FALSE(mapper.IsActive());
    EXPECT_TRUE(mapper.GetHandlers().IsEmpty());
    EXPECT_EQ(mapper.GetMappingCount(), 0);
    EXPECT_EQ(mapper.GetObjectInfo(), nullptr);
    InputMapper::EventMapping mapping;
    EXPECT_EQ(mapping.mInputCode, 0);
    EXPECT_EQ(mapping.mEvent, 0);
    EXPECT_TRUE(mapping.mScriptFunction.empty());
    EXPECT_EQ(mapping.mFunctionRef, 0);
    EXPECT_TRUE(mapping.mCallbacks.IsEmpty());
    EXPECT_EQ(mapping.mControllerIndexOverride, -1);
}

TEST_F(MapperTest, ActivationQueuesOnceAndTheDispatchMovesPendingMappersOver) {
    InputMapper a, b;
    a.SetActive(true);
    // A mapper that is already pending must not be linked a second time; the list compared below
    // holds a once, ahead of b.
    a.SetActive(true);
    b.SetActive(true);
    EXPECT_EQ(Pending(), (Mappers{&a, &b}));
    EXPECT_TRUE(a.IsPending());
    // The queue is empty here. The dispatch moves the pending mappers over even without an event
    // to deliver, and keeps their order.
    InputMapper::DispatchEvents();
    EXPECT_EQ(Pending(), Mappers{});
    EXPECT_EQ(Active(), (Mappers{&a, &b}));
    a.SetActive(true); // already active: nothing moves
    EXPECT_EQ(Active(), (Mappers{&a, &b}));
    // Leaving the active list takes effect at once and does not wait for the next dispatch.
    a.SetActive(false);
    EXPECT_EQ(Active(), Mappers{&b});
    EXPECT_FALSE(a.IsActive());
    a.SetActive(true); // re-activated: pending again, behind nothing
    EXPECT_EQ(Pending(), Mappers{&a});
    // Deactivated before any dispatch saw it again, so this time it has to come off the pending
    // list.
    a.SetActive(false);
    EXPECT_EQ(Pending(), Mappers{});
}

TEST_F(MapperTest, HandlersActivateOnTheFirstAndDeactivateWithTheLast) {
    InputMapper mapper;
    // Plain numbers serve as references here, because this fixture has no script state in which
    // they would name a table.
    mapper.AddHandler(7);
    EXPECT_TRUE(mapper.IsActive());
    mapper.AddHandler(7); // already held: the set keeps one
    EXPECT_EQ(mapper.GetHandlers().GetSize(), 1);
    EXPECT_EQ(Pending(), Mappers{&mapper});
    mapper.AddHandler(3);
    // The set goes from {7, 3} to {3}, so the mapper stays active; removing 3 empties it, and that
    // deactivates the mapper.
    mapper.RemoveHandler(7);
    EXPECT_TRUE(mapper.IsActive());
    mapper.RemoveHandler(3);
    EXPECT_FALSE(mapper.IsActive());

    // Activated directly, then a handler comes and goes: the mapper goes with it.
    InputMapper direct;
    direct.SetActive(true);
    direct.AddHandler(5);
    // What counts is whether the set is empty after the removal, not how the mapper became active.
    direct.RemoveHandler(5);
    EXPECT_FALSE(direct.IsActive());
    // Removing a reference it never held, with no handlers, deactivates too.
    direct.SetActive(true);
    direct.RemoveHandler(99);
    EXPECT_FALSE(direct.IsActive());
    // Neither mapper was ever dispatched, so a missed unlink would show up in the pending list.
    EXPECT_EQ(Pending(), Mappers{});
}

TEST_F(MapperTest, CallbackNamesAreCutAtTheirLastBracket) {
    InputMapper mapper;
    // One mapping is reused for all rows, so each row also has to replace the name left by the row
    // before it, beginning with "Old".
    mapper.AddEvent(65, 0, String("Old"), -1);
    const std::string longName(1200, 'x');
    // The name is kept up to its last opening bracket, and at most 999 characters of it.
    // "Foo(a)(b)" has brackets at positions 3 and 6; the cut at 6 leaves "Foo(a)". A bracket in
    // first place leaves an empty name, and a name without one stays whole unless it is too long:
    // 1200 letters become 999.
    const std::pair<std::string, std::string> rows[] = {
        {"OnAction()", "OnAction"},
        {"Foo(a)(b)", "Foo(a)"},
        {"Plain", "Plain"},
        {"(x)", ""},
        {"", ""},
        {longName, std::string(999, 'x')},
        {"Head(" + longName, "Head"},
        {std::string(999, 'y') + "(later)", std::string(999, 'y')},
    };
    for (const auto &[given, stored] : rows) {
        mapper.SetCallback(0, String(given.c_str()));
        EXPECT_EQ(std::string(mapper.GetMapping(0)->mScriptFunction.c_str()), stored) << given.substr(0, 20);
    }
    mapper.SetCallback(5, String("Ignored")); // outside the array: nothing
    EXPECT_EQ(mapper.GetMappingCount(), 1);
}

TEST_F(MapperTest, MappingsAreAddedEditedAndDeletedInPlace) {
    InputMapper mapper;
    mapper.DeleteEvent(0); // empty: nothing
    mapper.AddEvent(65, 0, String("OnA"), -1);
    mapper.AddEvent(66, 1, String("OnB"), 2);
    // This overload takes a function instead of a script name: the mapping starts with one
    // callback and an empty mScriptFunction.
    mapper.AddEvent(67, 0, &CountCall, -1);
    ASSERT_EQ(mapper.GetMappingCount(), 3);
    EXPECT_EQ(mapper.GetMapping(1)->mControllerIndexOverride, 2);
    EXPECT_TRUE(mapper.GetMapping(2)->mScriptFunction.empty());
    EXPECT_EQ(mapper.GetMapping(2)->mCallbacks.GetCount(), 1);
    // Adding the same function again makes a second entry. Unlike the handler set, the callback
    // list does not merge duplicates.
    mapper.AddEventCallback(2, &CountCall);
    mapper.AddEventCallback(9, &CountCall); // no such mapping
    EXPECT_EQ(mapper.GetMapping(2)->mCallbacks.GetCount(), 2);

    mapper.SetInput(0, 768);
    mapper.SetEvent(0, 1);
    mapper.SetControllerOverride(0, 4);
    // With three mappings the valid indexes are 0 to 2, so -1 and 3 test the two ends of the range
    // check. Both calls must change nothing.
    mapper.SetInput(-1, 1);
    mapper.SetEvent(3, 1);
    EXPECT_EQ(mapper.GetMapping(0)->mInputCode, 768);
    EXPECT_EQ(mapper.GetMapping(0)->mEvent, 1);
    EXPECT_EQ(mapper.GetMapping(0)->mControllerIndexOverride, 4);

    // The later mappings move down with their callbacks.
    mapper.DeleteEvent(1);
    // The input codes were 768, 66 and 67. Without the middle one, 67 moves from index 2 to index
    // 1 and must still have both callbacks.
    ASSERT_EQ(mapper.GetMappingCount(), 2);
    EXPECT_EQ(mapper.GetMapping(1)->mInputCode, 67);
    EXPECT_EQ(mapper.GetMapping(1)->mCallbacks.GetCount(), 2);
    mapper.DeleteEvent(5);
    EXPECT_EQ(mapper.GetMappingCount(), 2);

    // A copy of the mappings takes the stored members only.
    DCArray<InputMapper::EventMapping> copy(mapper.GetMappings());
    EXPECT_EQ(copy[1].mInputCode, 67);
    EXPECT_TRUE(copy[1].mCallbacks.IsEmpty());
}

TEST_F(MapperTest, TheMappingAndMapperDescriptionsListTheStoredMembers) {
    using record_test::MemberRow;
    MetaClassDescription *mapping = GetMetaClassDescription<InputMapper::EventMapping>();
    MetaClassDescription *intType = GetMetaClassDescription<int>();
    // The rows are compared in order. mFunctionRef and mCallbacks are missing on purpose: they are
    // run-time state and do not belong in the file, so a new row here means a changed "imap" form.
    EXPECT_EQ(record_test::Members(mapping),
              (std::vector<MemberRow>{{"mInputCode", 0x40, intType},
                                      {"mEvent", 0x40, intType},
                                      {"mScriptFunction", 0, GetMetaClassDescription<String>()},
                                      {"mControllerIndexOverride", 0, intType}}));
    MetaClassDescription *mapper = GetMetaClassDescription<InputMapper>();
    EXPECT_STREQ(mapper->mpExt, "imap");
    // The handlers and the active state are not described either, which is why a loaded mapper
    // starts inactive.
    EXPECT_EQ(record_test::MemberNames(mapper), (std::vector<std::string>{"mName", "mMappedEvents"}));
    for (int id : {eMetaOpSerialize, eMetaOpSetObjectName, eMetaOpSetHandleObjectInfo, eMetaOpMarker16})
        EXPECT_NE(mapper->GetOperation(id), nullptr) << id;
    // Called without an object, this operation still has to report success.
    EXPECT_EQ(mapper->GetOperation(eMetaOpMarker16)(nullptr, mapper, nullptr, nullptr), eMetaOpSucceed);
    // The expected checksum is worked out from the member chain at run time, so this test keeps no
    // constant that would need updating with the members.
    EXPECT_EQ(record_test::VersionCrcOf(mapping), record_test::ExpectedVersionCrcFromChain(mapping));
    EXPECT_EQ(record_test::VersionCrcOf(mapper), record_test::ExpectedVersionCrcFromChain(mapper));
}

TEST_F(MapperTest, AnImapFileLoadsThroughTheCacheAndSavesOnlyTheStoredMembers) {
    // Declared before the cache, so it is destroyed after it and the files stay available for as
    // long as the cache lives.
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    {
        InputMapper written;
        written.SetName(String("ignored.imap"));
        written.AddEvent(768, 0, String("OnClick"), -1);
        written.AddEvent(801, 1, String("OnWheel_<AGENT>"), 3);
        // Added only to show that it gets lost: the loaded mapping 0 must come back without
        // callbacks.
        written.AddEventCallback(0, &CountCall);
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\keys.imap", MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&written, &stream), eMetaOpSucceed);
        // The stream is closed and the writer destroyed before the load, so what is checked below
        // can only come from the file.
        ASSERT_TRUE(stream.Close());
    }
    Handle<InputMapper> handle;
    handle.SetByName(String("keys.imap"));
    // Setting the name alone loads nothing that is checked here; asking for the object is what
    // brings the file in.
    InputMapper *loaded = handle.GetObject();
    ASSERT_NE(loaded, nullptr);
    // The mapper has to know its own cache record, because SetActive changes the lock count on
    // that record.
    EXPECT_EQ(loaded->GetObjectInfo(), handle.GetHandleObjectInfo());
    EXPECT_FALSE(loaded->IsActive());
    ASSERT_EQ(loaded->GetMappingCount(), 2);
    const InputMapper::EventMapping &second = *loaded->GetMapping(1);
    EXPECT_EQ(second.mInputCode, 801);
    EXPECT_EQ(second.mEvent, 1);
    // The text in angle brackets is stored as written; it is not replaced on saving or loading.
    EXPECT_EQ(std::string(second.mScriptFunction.c_str()), "OnWheel_<AGENT>");
    EXPECT_EQ(second.mControllerIndexOverride, 3);
    EXPECT_EQ(second.mFunctionRef, 0);
    EXPECT_TRUE(loaded->GetMapping(0)->mCallbacks.IsEmpty()); // callbacks are never stored

    // Active: locked, so the cache never unloads it; inactive again, it may go.
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    loaded->SetActive(true);
    EXPECT_EQ(record->mLockCount, 1);
    cache.UnloadAllUnloadable();
    // One lock is enough for the unload pass to skip the record, although nothing else in this
    // test holds the mapper in memory.
    EXPECT_TRUE(record->IsLoaded());
    loaded->SetActive(false);
    EXPECT_EQ(record->mLockCount, 0);
    // After this call the mapper is gone and the loaded pointer must not be used; only the record
    // may still be asked.
    cache.UnloadAllUnloadable();
    EXPECT_FALSE(record->IsLoaded());
    EXPECT_EQ(Pending(), Mappers{}); // the unloaded mapper left no list behind
}

TEST_F(MapperTest, ATruncatedImapFileFailsToLoadWithoutAMapper) {
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    std::string bytes;
    {
        InputMapper written;
        for (int i = 0; i < 20; ++i)
            written.AddEvent(512 + i, 0, String("OnButton"), -1);
        MetaStream stream;
        ASSERT_TRUE(stream.Open("M:\\full.imap", MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&written, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
        // The complete file is kept as bytes, so each cut below starts from valid data and differs
        // only in its length.
        bytes = fs.mDirectory.Get("full.imap");
    }
    // The cuts range from a single missing byte, which spoils only the very end, down to a file of
    // three bytes.
    for (size_t keep : {bytes.size() - 1, bytes.size() / 2, size_t(12), size_t(3)}) {
        // Each length gets a name of its own, so no handle is answered from the cache record of an
        // earlier cut.
        const std::string name = "cut" + std::to_string(keep) + ".imap";
        fs.mDirectory.Put(name, bytes.substr(0, keep));
        Handle<InputMapper> handle;
        handle.SetByName(String(name.c_str()));
        // The failure is found by the load that GetObject starts, so IsFailed is asked after it.
        EXPECT_EQ(handle.GetObject(), nullptr) << keep;
        EXPECT_TRUE(handle.IsFailed()) << keep;
    }
}

TEST_F(MapperTest, ReleaseAllDeactivatesActiveAndPendingMappers) {
    InputMapper a, b, c;
    a.AddHandler(1);
    b.SetActive(true);
    // Puts a and b on the active list, while c, added afterwards, stays pending. ReleaseAll then
    // has to empty both lists.
    InputMapper::DispatchEvents();
    c.AddHandler(2);
    InputMapper::ReleaseAll();
    for (InputMapper *m : {&a, &b, &c}) {
        EXPECT_FALSE(m->IsActive());
        EXPECT_TRUE(m->GetHandlers().IsEmpty());
    }
    EXPECT_EQ(Active(), Mappers{});
    EXPECT_EQ(Pending(), Mappers{});
}

TEST_F(MapperTest, EventsFilteredToADeletedMapperReachNoMapper) {
    InputMapper survivor;
    survivor.AddEvent(65, 0, &CountCall, -1);
    survivor.SetActive(true);
    InputMapper::DispatchEvents();
    gCallbackCalls = 0;
    {
        // The survivor maps the same input code, so only the filter keeps the first event away
        // from it.
        InputMapper doomed;
        doomed.SetActive(true);
        InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, &doomed);
    }
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, &survivor);
    ASSERT_EQ(InputMapper::GetQueuedEventCount(), 2);
    // The filter must keep its one entry after the mapper is gone. An event posted without a
    // filter is open to other mappers, as the key events in the last test show, so an emptied
    // filter would let this event reach the survivor and the count below would be 2.
    EXPECT_EQ(InputMapper::GetQueuedEvent(0)->mIMAPFilter.mSize, 1);
    InputMapper::DispatchEvents();
    EXPECT_EQ(gCallbackCalls, 1); // only the event meant for the survivor
}

// ---- With a script state ----------------------------------------------------------------------

class MapperScriptTest : public script_test::ScriptManagerTest {
protected:
    void SetUp() override {
        // The base fixture comes first because the Run call below needs its script state.
        script_test::ScriptManagerTest::SetUp();
        InputMapper::SetInputEnabled(true);
        // Handler tables, held weakly by the script so that a released reference shows.
        ASSERT_EQ(Run("weak = setmetatable({}, {__mode = 'v'})"), "");
    }
    void TearDown() override {
        // Done before the base fixture's TearDown, because handing references back needs the
        // script state.
        InputMapper::ReleaseAll();
        InputMapper::DiscardQueuedEvents();
        script_test::ScriptManagerTest::TearDown();
    }

    // A reference to a new table that only the reference (and the weak list) holds.
    int NewHandler(int slot) {
        // The stack holds the new table, then "weak", then a copy of the table. lua_rawseti takes
        // the copy, lua_pop removes "weak", and luaL_ref takes the table itself, so the stack ends
        // as it began and no stack slot keeps the table alive.
        lua_State *L = State();
        lua_newtable(L);
        lua_getglobal(L, "weak");
        lua_pushvalue(L, -2);
        lua_rawseti(L, -2, slot);
        lua_pop(L, 1);
        // The reference lives in the globals table, not in the registry, so it has to be looked up
        // and released there too.
        return luaL_ref(L, LUA_GLOBALSINDEX);
    }
    // Which weak slots still hold their table after a full collection.
    std::string Alive() { return Command("collectgarbage() local s = '' for i = 1, 4 do s = s .. (weak[i] and i or '-') end return s"); }
};

TEST_F(MapperScriptTest, DeactivatingAMapperReleasesItsHandlerTables) {
    InputMapper mapper;
    mapper.AddHandler(NewHandler(1));
    mapper.AddHandler(NewHandler(2));
    // The full collection inside Alive() has already run, so "12--" proves that the references
    // alone keep both tables. Slots 3 and 4 were never filled.
    EXPECT_EQ(Alive(), "12--");
    mapper.SetActive(false);
    EXPECT_TRUE(mapper.GetHandlers().IsEmpty());
    EXPECT_EQ(Alive(), "----");
}

TEST_F(MapperScriptTest, RemovingAHandlerReleasesOnlyThatOne) {
    InputMapper mapper;
    // Kept in a variable because RemoveHandler needs the same number again.
    const int first = NewHandler(1);
    mapper.AddHandler(first);
    mapper.AddHandler(NewHandler(2));
    mapper.RemoveHandler(first);
    EXPECT_EQ(Alive(), "-2--");
    EXPECT_TRUE(mapper.IsActive());
}

TEST_F(MapperScriptTest, TheScriptShutdownStepReleasesHandlersOfActiveAndPendingMappers) {
    InputMapper active, pending;
    active.AddHandler(NewHandler(1));
    // Splits the two mappers: the first moves to the active list, and the second gets its handlers
    // only afterwards and stays pending.
    InputMapper::DispatchEvents();
    pending.AddHandler(NewHandler(2));
    pending.AddHandler(NewHandler(3));
    // Unlike ReleaseAll, this gives up only the script references; both mappers stay active and on
    // their lists.
    InputMapper::ReleaseAllHandlerReferences();
    EXPECT_EQ(Alive(), "----");
    EXPECT_TRUE(active.IsActive());
    EXPECT_TRUE(pending.IsActive());
    EXPECT_EQ(Active(), Mappers{&active});
    EXPECT_EQ(Pending(), Mappers{&pending});
}

TEST_F(MapperScriptTest, CachedFunctionReferencesGoWithActivationAndWithTheirMapping) {
    ASSERT_EQ(Run("function OnKey(e) end"), "");
    InputMapper mapper;
    mapper.AddEvent(65, 0, String("OnKey"), -1);
    // Two mappings name the same function, yet each caches a reference of its own, so each has to
    // release its own.
    mapper.AddEvent(66, 0, String("OnKey"), -1);
    mapper.SetActive(true);
    InputMapper::PostEvent(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    InputMapper::PostEvent(66, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    // One call does it all: it makes the pending mapper active, delivers both events, and fills in
    // mFunctionRef when a mapping's function is looked up.
    InputMapper::DispatchEvents();
    // Copied now, because deactivation sets the field to 0 and the slot is examined again after
    // that.
    const int ref = mapper.GetMapping(0)->mFunctionRef;
    ASSERT_GT(ref, 0);
    ASSERT_GT(mapper.GetMapping(1)->mFunctionRef, 0);
    // The reference is the function itself.
    lua_rawgeti(State(), LUA_GLOBALSINDEX, ref);
    EXPECT_TRUE(lua_isfunction(State(), -1));
    lua_pop(State(), 1);

    // "OnKey()" is cut to "OnKey", the name it already had, and the reference is dropped all the
    // same.
    mapper.SetCallback(1, String("OnKey()")); // renaming drops the cached reference
    EXPECT_EQ(mapper.GetMapping(1)->mFunctionRef, 0);
    mapper.SetActive(false); // so does deactivation
    EXPECT_EQ(mapper.GetMapping(0)->mFunctionRef, 0);
    // The slot went back to the free list: it no longer holds the function.
    lua_rawgeti(State(), LUA_GLOBALSINDEX, ref);
    // luaL_unref links a freed slot into its list of free slots, so what is read here is no longer
    // the function.
    EXPECT_FALSE(lua_isfunction(State(), -1));
    lua_pop(State(), 1);
}

} // namespace
