// InputMapperActivate in a script state over a mapper file written by the engine's own writer:
// the mapper receives events from the next dispatch on, a second argument switches it off (any
// value that is not true, nil included), one that activates inside a dispatch waits for the
// next, and a mapper that cannot be loaded is left alone.
#include "tests/Scene/SceneTestSupport.h"

#include "GameApp/Input/InputMapper.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

class InputScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetInputScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        InputMapper::SetInputEnabled(true);
        WriteMapper("menu.imap", 32, "OnSpace");
        WriteMapper("other.imap", 33, "OnActivateLater");
        ASSERT_EQ(Run("calls = '' function log(t) calls = calls .. t .. ';' end "
                      "function OnSpace(e) log('space ' .. e.code) end "
                      "function OnActivateLater(e) InputMapperActivate('menu') end"),
                  "");
    }
    void TearDown() override {
        InputMapper::DiscardQueuedEvents();
        // An active mapper locks its record: it would outlive the cache, still in the active list.
        InputMapper::ReleaseAll();
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetInputScriptFunctions());
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Calls() { return script_test::GlobalText(ScriptManager::GetState(), "calls"); }
    void WriteMapper(const char *name, int32_t code, const char *function) {
        InputMapper mapper;
        mapper.AddEvent(code, 0, String(function), -1);
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&mapper, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }
    static void Space() { InputMapper::PostEvent(32, 0, 0, 0, nullptr, -1, nullptr); }
    InputMapper *Mapper() {
        return Handle<InputMapper>(mpCache->RetrieveObject(String("menu.imap"), nullptr)).GetObject();
    }
};

TEST_F(InputScripts, ActivatedTheMapperGetsEventsFromTheNextDispatchUntilSwitchedOff) {
    Space();
    InputMapper::DispatchEvents();
    EXPECT_EQ(Calls(), "") << "not active yet";
    ASSERT_EQ(Run("InputMapperActivate('menu')"), "");
    ASSERT_NE(Mapper(), nullptr);
    EXPECT_TRUE(Mapper()->IsActive());
    EXPECT_TRUE(Mapper()->IsPending()) << "it joins at the next dispatch";
    Space();
    InputMapper::DispatchEvents();
    EXPECT_EQ(Calls(), "space 32;");
    ASSERT_EQ(Run("InputMapperActivate('menu', false)"), "");
    EXPECT_FALSE(Mapper()->IsActive());
    Space();
    InputMapper::DispatchEvents();
    EXPECT_EQ(Calls(), "space 32;");
    // A second argument is read as a boolean: nil switches off too; one argument switches on.
    ASSERT_EQ(Run("InputMapperActivate('menu.imap')"), "");
    EXPECT_TRUE(Mapper()->IsActive());
    ASSERT_EQ(Run("InputMapperActivate('menu', nil)"), "");
    EXPECT_FALSE(Mapper()->IsActive());
    ASSERT_EQ(Run("InputMapperActivate('menu', true)"), "");
    EXPECT_TRUE(Mapper()->IsActive());
}

TEST_F(InputScripts, AMapperActivatedDuringADispatchWaitsForTheNext) {
    ASSERT_EQ(Run("InputMapperActivate('other')"), "");
    InputMapper::DispatchEvents();
    // The other mapper's function activates "menu" while the dispatch runs; the space queued
    // after it in the same pass does not reach "menu" yet.
    InputMapper::PostEvent(33, 0, 0, 0, nullptr, -1, nullptr);
    Space();
    InputMapper::DispatchEvents();
    ASSERT_NE(Mapper(), nullptr);
    EXPECT_TRUE(Mapper()->IsActive());
    EXPECT_EQ(Calls(), "");
    Space();
    InputMapper::DispatchEvents();
    EXPECT_EQ(Calls(), "space 32;");
}

TEST_F(InputScripts, AMapperThatCannotBeLoadedIsLeftAlone) {
    EXPECT_EQ(Run("InputMapperActivate('nothing')"), "");
    EXPECT_EQ(Run("InputMapperActivate()"), "");
    EXPECT_EQ(Run("InputMapperActivate(42, true)"), "");
    EXPECT_EQ(Run("InputMapperActivate({}, false)"), "");
    EXPECT_EQ(Calls(), "");
}

} // namespace
