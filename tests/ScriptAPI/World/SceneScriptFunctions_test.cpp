// The scene script functions in a script state over real scene files, and the frame's scene-list
// step that carries out what they request: command texts, the hooks and their arguments, the
// order of opens, additions and removals in one step, unknown names, requests made from inside
// the step, the agents' set-up hooks, and the agent names a scene lists.
#include "tests/Scene/SceneTestSupport.h"

#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

// Lua chunks run through Run queue scene requests in a fresh script state, Step carries them out
// as one frame's scene-list step, and Global and OpenNames read back what happened. The state
// holds the scene function list and the scenes on disk are harbor, market and cast, so a test that
// needs another scene writes its own. Tests that check the order of hooks and commands call
// DefineLog first, before any chunk whose functions use log.
class SceneScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        // The list is registered before Initialize and taken off again after Shutdown in TearDown,
        // so it is in place for the whole life of the script state.
        ScriptManager::AddFunctionList(&GetSceneScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        for (const char *name : {"harbor.scene", "market.scene", "cast.scene"})
            WriteScene(name, [&](Scene &scene) {
                // One agent bears the scene's full file name and the other its first three
                // letters, so harbor.scene holds "harbor.scene" and "har". Tests lean on this:
                // finding an agent called harbor.scene shows that the scene was opened, and a
                // per-agent hook runs twice for it.
                scene.AddAgent(String(name), Handle<PropertySet>());
                scene.AddAgent(String(std::string(name).substr(0, 3).c_str()), Handle<PropertySet>());
            });
        // Whatever writing the scenes logged is dropped, so line counts in a test start from
        // nothing.
        mLog.Clear();
    }
    void TearDown() override {
        // Scenes close while the script state still exists; the state is shut down after them.
        Scene::ShutdownAll();
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetSceneScriptFunctions());
        SceneFixture::TearDown();
    }

    // The tests take an empty result to mean that the chunk ran without an error.
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    // Values come back as text: a number 2 reads "2" and a global that was not set reads "nil".
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // One frame's scene-list step.
    void Step() { Scene::UpdatePendingScenes(); }
    // Names come in list order, so comparing the result also checks the order in which scenes were
    // opened.
    std::vector<std::string> OpenNames() {
        std::vector<std::string> names;
        for (Scene *s = Scene::GetOpenScenes().GetHead(); s != nullptr; s = Scene::OpenSceneList::Next(s))
            names.emplace_back(s->mName.c_str());
        return names;
    }
    // A log of calls that scripts append to: log("text").
    void DefineLog() { ASSERT_EQ(Run("calls = '' function log(text) calls = calls .. text .. ';' end"), ""); }
};

TEST_F(SceneScripts, CommandTextsFollowTheArguments) {
    struct Case {
        const char *call;
        const char *name;
        const char *command;
    };
    // The name gets ".scene" when it lacks it, and the default command is the name without that
    // ending, so a.b.scene gives a.b(). A command without parentheses gets "()", while Enter(1)
    // stays as written. A third argument is appended quoted and in parentheses, whatever the
    // command already ends with. A second argument that is present but not a string, nil included,
    // leaves the command empty, and then the third is ignored.
    const Case opens[] = {
        {"SceneOpen('Harbor')", "Harbor.scene", "Harbor()"},
        {"SceneOpen('Harbor.scene')", "Harbor.scene", "Harbor()"},
        {"SceneOpen('a.b.scene')", "a.b.scene", "a.b()"},
        {"SceneOpen('x', 'Enter')", "x.scene", "Enter()"},
        {"SceneOpen('x', 'Enter(1)')", "x.scene", "Enter(1)"},
        {"SceneOpen('x', 'Enter', 'y')", "x.scene", "Enter(\"y\")"},
        {"SceneOpen('x', 'Enter(1)', 'y')", "x.scene", "Enter(1)(\"y\")"},
        {"SceneOpen('x', 5)", "x.scene", ""},
        {"SceneOpen('x', nil, 'y')", "x.scene", ""},
    };
    for (const Case &c : opens) {
        SCOPED_TRACE(c.call);
        Scene::ClearPendingRequests();
        ASSERT_EQ(Run(c.call), "");
        EXPECT_EQ(Scene::GetPendingOpenName(), String(c.name));
        EXPECT_EQ(Scene::GetPendingOpenCommand(), String(c.command));
    }
    // Unlike an open, an add has no default command: 'Harbor' alone gives an empty one, where
    // SceneOpen gives Harbor().
    const Case adds[] = {
        {"SceneAdd('Harbor')", "Harbor.scene", ""},
        {"SceneAdd('Harbor', 'Go')", "Harbor.scene", "Go()"},
        {"SceneAdd('Harbor', 'Go', 'north')", "Harbor.scene", "Go(\"north\")"},
        {"SceneAdd('Harbor', {})", "Harbor.scene", ""},
    };
    for (const Case &c : adds) {
        SCOPED_TRACE(c.call);
        // All four cases name the same scene, and a repeated add keeps the first command. Without
        // this clearing the later cases would still see the empty command of the first.
        Scene::ClearPendingRequests();
        ASSERT_EQ(Run(c.call), "");
        ASSERT_EQ(Scene::GetPendingAdds().GetSize(), 1);
        EXPECT_EQ(Scene::GetPendingAdds()[0].mSceneName, String(c.name));
        EXPECT_EQ(Scene::GetPendingAdds()[0].mEntryCommand, String(c.command));
    }
}

TEST_F(SceneScripts, OfTwoOpensInOneFrameOnlyTheSecondOpensAndEachHookSeesThePendingOne) {
    DefineLog();
    ASSERT_EQ(Run("function EngineOnScenePreOpen(name) log('pre:' .. name) end "
                  "function EngineOnSceneOpenFinished(scene) log('open:' .. type(scene)) end "
                  "function harbor() log('harbor') end function market() log('market') end"),
              "");
    ASSERT_EQ(Run("SceneOpen('harbor') SceneOpen('market')"), "");
    // The pre-open hook runs inside SceneOpen itself, before any step, and gets the name that was
    // pending until then: empty at the first call, harbor.scene at the second.
    EXPECT_EQ(Global("calls"), "pre:;pre:harbor.scene;");
    Step();
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"market.scene"});
    // The entry command runs before the open-finished hook, which gets the scene as a table. The
    // harbor function is defined but not called, because its request was replaced.
    EXPECT_EQ(Global("calls"), "pre:;pre:harbor.scene;market;open:table;");
    EXPECT_TRUE(Scene::GetPendingOpenName().empty());
    EXPECT_EQ(FindAgent("harbor.scene"), nullptr);
}

TEST_F(SceneScripts, OpeningReplacesEveryOpenSceneAndAdvancesBothFrameCounters) {
    Scene *cast = Open("cast.scene");
    ASSERT_TRUE(cast->mbActive);
    // The command 'print' stands in for the default harbor(), which would name a function this
    // test does not define.
    ASSERT_EQ(Run("SceneOpen('harbor', 'print')"), "");
    Step();
    EXPECT_FALSE(cast->mbActive);
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"harbor.scene"});
    EXPECT_EQ(mApp.GetFrameIndex(), 11);
    EXPECT_EQ(mApp.GetRenderFrameIndex(), 6);
    // The preload line already carries frame 11, so the counter moves on before the new scene is
    // preloaded. An add leaves it alone: the next test finds its preload line on frame 10.
    EXPECT_EQ(CountLines("Preloading Scene 'harbor.scene' on frame 11...", 2), 1);
    EXPECT_TRUE(Load("harbor.scene")->mbPrepared);
}

TEST_F(SceneScripts, AddingAnOpenSceneRunsItsCommandAndHookWithoutOpeningItAgain) {
    DefineLog();
    ASSERT_EQ(Run("function EngineOnSceneAddFinished(scene) log('added') end function Again() log('again') end"), "");
    Open("harbor.scene");
    // Opening harbor logged the set-up of its agents. Those lines must go, or the count of zero
    // below would fail.
    mLog.Clear();
    ASSERT_EQ(Run("SceneAdd('harbor', 'Again') SceneAdd('harbor', 'Other') SceneAdd('market')"), "");
    ASSERT_EQ(Scene::GetPendingAdds().GetSize(), 2) << "one request per name, the first command kept";
    Step();
    // Harbor runs its command and then the hook; market has no command and gives just the hook.
    // 'Other' was dropped when the two harbor requests merged, so its missing function does no
    // harm.
    EXPECT_EQ(Global("calls"), "again;added;added;");
    EXPECT_FALSE(Logged("already active"));
    EXPECT_EQ(CountLines("Agent::SetupAgent: Setting up \"harbor.scene\""), 0);
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"harbor.scene", "market.scene"}));
    EXPECT_EQ(CountLines("Preloading Scene 'market.scene' on frame 10...", 2), 1);
}

TEST_F(SceneScripts, ASceneAddedAndRemovedInOneFrameOpensHooksAndCloses) {
    DefineLog();
    ASSERT_EQ(Run("function EngineOnSceneAddFinished(scene) log('added') end"), "");
    // Two removals aim at market and one at a scene that does not exist. Those that find nothing
    // open are used up in the step like the first.
    ASSERT_EQ(Run("SceneAdd('market') SceneRemove('market') SceneRemove('Market.scene') SceneRemove('nowhere')"), "");
    EXPECT_EQ(Scene::GetPendingRemovalCount(), 3) << "removals are not merged";
    Step();
    // The hook's entry shows that additions are carried out before removals. In the other order
    // the removal would find nothing and market would stay open.
    EXPECT_EQ(Global("calls"), "added;");
    EXPECT_EQ(CountLines("Agent::SetupAgent: Setting up \"market.scene\""), 1);
    EXPECT_TRUE(OpenNames().empty());
    EXPECT_EQ(Scene::GetPendingRemovalCount(), 0);
}

TEST_F(SceneScripts, AnUnknownNameClosesEverySceneAndCallsNoHook) {
    DefineLog();
    ASSERT_EQ(Run("function EngineOnSceneOpenFinished(scene) log('open') end function nowhere() log('cmd') end"), "");
    Open("harbor.scene");
    ASSERT_EQ(Run("SceneOpen('nowhere')"), "");
    Step();
    // The old scenes are closed although the new one fails to load, so a mistyped name leaves no
    // scene open rather than the previous one.
    EXPECT_TRUE(OpenNames().empty());
    EXPECT_EQ(Global("calls"), "");
    EXPECT_TRUE(Logged("Failed to load: nowhere.scene"));
    // The failed request is used up and is not tried again in the next step.
    EXPECT_TRUE(Scene::GetPendingOpenName().empty());
}

TEST_F(SceneScripts, CommandsCallTheNamedFunctions) {
    DefineLog();
    // The default command of a.b.scene is a.b(), which as Lua calls the field b of the table a.
    // That is why the function sits in a table here.
    ASSERT_EQ(Run("function harbor() log('harbor') end a = { b = function() log('a.b') end } "
                  "function Enter(where) log('enter ' .. tostring(where)) end"),
              "");
    WriteScene("a.b.scene", [](Scene &) {});
    for (const char *request : {"SceneOpen('harbor')", "SceneOpen('a.b.scene')", "SceneOpen('market', 'Enter', 'y')"}) {
        // A step follows each request, since of several opens made before one step just the last
        // is carried out.
        ASSERT_EQ(Run(request), "");
        Step();
    }
    EXPECT_EQ(Global("calls"), "harbor;a.b;enter y;");
}

TEST_F(SceneScripts, RequestsMadeInsideTheStepWaitForTheNext) {
    DefineLog();
    // The harbor function is the entry command, so both requests are made while the step is
    // running its open.
    ASSERT_EQ(Run("function harbor() log('harbor') SceneOpen('market') SceneAdd('cast') end "
                  "function market() log('market') end"),
              "");
    ASSERT_EQ(Run("SceneOpen('harbor')"), "");
    Step();
    EXPECT_EQ(Global("calls"), "harbor;");
    // Additions are taken up after the open and its command, so cast still joins in this step. The
    // open has had its turn by then, so market waits.
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"harbor.scene", "cast.scene"})) << "an add made by the open's command runs";
    EXPECT_EQ(Scene::GetPendingOpenName(), String("market.scene")) << "the open made by the command is kept";
    Step();
    EXPECT_EQ(Global("calls"), "harbor;market;");
    // The second step replaces harbor and cast together.
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"market.scene"});
}

TEST_F(SceneScripts, HooksThatCloseEverythingLeaveTheStepSound) {
    DefineLog();
    // The hooks log after SceneRemoveAll, so an entry also shows that the script went on running
    // once its scenes were closed.
    ASSERT_EQ(Run("function EngineOnSceneOpenFinished(scene) SceneRemoveAll() log('closed') end "
                  "function EngineOnSceneAddFinished(scene) SceneRemoveAll() log('closed') end"),
              "");
    ASSERT_EQ(Run("SceneOpen('harbor') SceneAdd('market') SceneAdd('cast') SceneRemove('cast')"), "");
    Step();
    // One entry comes from the open of harbor and two from the adds of market and cast. No harbor
    // function exists for the default command, and the hook runs all the same. The removal of cast
    // then finds it already closed.
    EXPECT_EQ(Global("calls"), "closed;closed;closed;");
    EXPECT_TRUE(OpenNames().empty());
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

TEST_F(SceneScripts, SceneRemoveAllClosesAtOnce) {
    Open("harbor.scene");
    Open("market.scene");
    // No step follows: the scenes are gone when the call returns, whereas SceneRemove waits for
    // the step.
    ASSERT_EQ(Run("SceneRemoveAll()"), "");
    EXPECT_TRUE(OpenNames().empty());
}

TEST_F(SceneScripts, AgentNamesComeSortedAsATableOrAsResults) {
    WriteScene("yard.scene", [&](Scene &scene) {
        // The names are added out of order, so the sorted result cannot come from the order in the
        // file.
        for (const char *name : {"visitor", "yard.scene", "lamp", "ghost"})
            scene.AddAgent(String(name), Handle<PropertySet>());
        // Referencing cast.scene brings in its two agents, cas and cast.scene, which are sorted in
        // among the yard's own four.
        scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene")));
    });
    Open("yard.scene");
    ASSERT_EQ(Run("names = table.concat(SceneGetAgentNames('yard'), ', ')"), "");
    EXPECT_EQ(Global("names"), "cas, cast.scene, ghost, lamp, visitor, yard.scene") << "referenced agents included";
    // An unknown scene gives no results at all, not an empty table: select counts 0, and the
    // assignment turns the absence into nil.
    ASSERT_EQ(Run("count = select('#', SceneGetAgentNames('nowhere')) missing = SceneGetAgentNames('nowhere')"), "");
    EXPECT_EQ(Global("count"), "0");
    EXPECT_EQ(Global("missing"), "nil");
    // A scene need not be open to list its entries.
    ASSERT_EQ(Run("n = #SceneGetAgentNames('market')"), "");
    EXPECT_EQ(Global("n"), "2");
    // In this mode the names come back as separate results instead of one table. The mode belongs
    // to ScriptManager and not to a single state, so it is put back right after the call.
    ScriptManager::SetStringResultMode(true);
    ASSERT_EQ(Run("first, second = SceneGetAgentNames('market')"), "");
    ScriptManager::SetStringResultMode(false);
    EXPECT_EQ(Global("first"), "mar");
    EXPECT_EQ(Global("second"), "market.scene");
}

TEST_F(SceneScripts, CameraChangeCallbacksAreAppendedAsNamed) {
    Scene *harbor = Open("harbor.scene");
    ASSERT_EQ(Run("SceneAddOnCameraChangeCallback('harbor', 'OnCamera') SceneAddOnCameraChangeCallback('harbor', "
                  "'OnCamera') SceneAddOnCameraChangeCallback('harbor') SceneAddOnCameraChangeCallback('nowhere', 'X')"),
              "");
    // The same function named twice is kept twice. The call without a function name and the one
    // for an unknown scene add nothing and raise no error.
    ASSERT_EQ(harbor->mCameraChangeCallbacks.GetSize(), 2);
    EXPECT_EQ(harbor->mCameraChangeCallbacks[1], String("OnCamera"));
    harbor->Shutdown();
    EXPECT_TRUE(harbor->mCameraChangeCallbacks.IsEmpty()) << "a closing scene forgets them";
}

TEST_F(SceneScripts, EveryAgentIsToldToTheSetupHooksOfTheLoadedScripts) {
    // Three of the four files define the same global OnSetupAgent, so a later file overwrites the
    // name. Both counters can reach 2 only if each file's function is kept apart from that global.
    mFs.mDirectory.Put("hooks.lua", "seen = 0 function OnSetupAgent(agent) seen = seen + 1 kind = type(agent) end");
    mFs.mDirectory.Put("failing.lua", "function OnSetupAgent(agent) undefined_function(agent) end");
    mFs.mDirectory.Put("plain.lua", "x = 1");
    mFs.mDirectory.Put("more.lua", "more = 0 function OnSetupAgent(agent) more = more + 1 end");
    // The failing file is loaded between the two that count, so more.lua shows that the pass goes
    // on after an error.
    for (const char *file : {"hooks.lua", "failing.lua", "plain.lua", "more.lua"})
        ASSERT_TRUE(ScriptManager::DoLoad(String(file))) << file;
    Open("harbor.scene");
    // One call for each of harbor's two agents.
    EXPECT_EQ(Global("seen"), "2");
    EXPECT_EQ(Global("kind"), "table");
    EXPECT_EQ(Global("more"), "2") << "a failing hook is passed over";
}

TEST_F(SceneScripts, ASetupHookThatClosesTheSceneEndsThePassSoundly) {
    mFs.mDirectory.Put("closer.lua", "function OnSetupAgent(agent) SceneRemoveAll() end");
    ASSERT_TRUE(ScriptManager::DoLoad(String("closer.lua")));
    // The hook closes the scene while Open is still setting up its agents. Open still returns the
    // scene, and it can be asked about its state afterwards.
    Scene *harbor = Open("harbor.scene");
    EXPECT_FALSE(harbor->mbActive);
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

TEST_F(SceneScripts, CamerasPushedAsASceneOpensAreReportedToTheFunctionsNamedBeforeIt) {
    // The shared set has the push turned off, and each camera turns it on in its own scene
    // properties. Both cameras are therefore pushed while the scene opens.
    MakeProp("module_camera.prop", {Value<float>("Field of View", 60.0f), Value<bool>("Camera Push", false)});
    WriteScene("yard.scene", [&](Scene &scene) {
        for (const char *name : {"cam_side", "cam_main"})
            scene.AddAgent(String(name), Handle<PropertySet>(mpCache->RetrieveObject(String("module_camera.prop"), nullptr)))
                ->mAgentSceneProps.SetKeyValue<bool>(Symbol("Camera Push"), true);
    });
    DefineLog();
    ASSERT_EQ(Run("function OnCamera(name) log('camera: ' .. name) end "
                  "SceneAddOnCameraChangeCallback('yard', 'OnCamera') SceneOpen('yard')"),
              "");
    // Naming the function and requesting the open report nothing yet, as the cameras do not exist
    // before the step.
    EXPECT_EQ(Global("calls"), "");
    Step();
    // The reports follow the order in which the agents were added, not the alphabet.
    EXPECT_EQ(Global("calls"), "camera: cam_side;camera: cam_main;");
    // A camera-change function that closes every scene while the agents are set up. (Closing a
    // scene forgets its functions, so the yard is closed before they are named again.)
    ASSERT_EQ(Run("SceneRemoveAll() calls = '' function OnCamera(name) log(name) SceneRemoveAll() end "
                  "SceneAddOnCameraChangeCallback('yard', 'OnCamera') SceneOpen('yard')"),
              "");
    Step();
    // The first report closes the scene, so cam_main is not set up and not reported.
    EXPECT_EQ(Global("calls"), "cam_side;");
    EXPECT_FALSE(Load("yard.scene")->mbActive);
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
}

} // namespace
