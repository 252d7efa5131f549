// Opening and closing scenes: the open-scene list and its priorities, the agents an opening makes
// (the scene agent first) and a closing deletes, what survives a reopening, the locks an open
// scene holds, the light groups, twin and empty entry names, and closings started from inside a
// closing.
#include "tests/Scene/SceneTestSupport.h"

#include "Render/Scene/LightGroup.h"

using namespace scene_test;

namespace {

// Each test writes scene files, opens them through the fixture and compares the global open-scene
// and agent lists, read out as plain name vectors.
class SceneLifecycle : public SceneFixture {
protected:
    // A scene file with the given agent names (plain entries, no parents).
    void WriteAgents(const std::string &name, std::initializer_list<const char *> agents) {
        // The entries go through AddAgent in the order given, so a test can tell file order from
        // the order in which the agents are made.
        WriteScene(name, [&](Scene &scene) {
            for (const char *agent : agents)
                scene.AddAgent(String(agent), Handle<PropertySet>());
        });
    }
    // Walks from head to tail, so one comparison checks both which scenes are open and their
    // order.
    std::vector<std::string> OpenNames() {
        std::vector<std::string> names;
        for (Scene *s = Scene::GetOpenScenes().GetHead(); s != nullptr; s = Scene::OpenSceneList::Next(s))
            names.emplace_back(s->mName.c_str());
        return names;
    }
    std::vector<std::string> AgentNames() {
        std::vector<std::string> names;
        for (Agent *a = Agent::GetAgentList().GetHead(); a != nullptr; a = Agent::AgentList::Next(a))
            names.emplace_back(a->mName.c_str());
        return names;
    }
};

TEST_F(SceneLifecycle, OpeningMakesTheSceneAgentFirstAndSetsEveryAgentUp) {
    // The scene's own name stands second on purpose: its agent must still come first, while
    // "guard" and "door" keep their file order.
    WriteAgents("room.scene", {"guard", "room.scene", "door"});
    Scene *scene = Open("room.scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->mbActive);
    EXPECT_EQ(AgentNames(), (std::vector<std::string>{"room.scene", "guard", "door"}));
    EXPECT_EQ(scene->GetSceneAgent(), FindAgent("room.scene"));
    for (const char *name : {"guard", "room.scene", "door"}) {
        EXPECT_EQ(CountLines(std::string("Agent::SetupAgent: Setting up \"") + name + "\"", 4), 1) << name;
        Agent *agent = FindAgent(name);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->mpScene.get(), scene);
        EXPECT_EQ(agent->mpNode->GetAgent(), agent);
        EXPECT_EQ(agent->mpNode->mName, Symbol(name));
    }
    // An opening has to drain the setup list; an agent left there would not have been set up by
    // the time Open returns.
    EXPECT_TRUE(Agent::GetSetupList().IsEmpty());
    EXPECT_NE(scene->GetLightGroup(Symbol("default"), false), nullptr);
}

TEST_F(SceneLifecycle, InitialisingAnOpenSceneOnlySaysSo) {
    WriteAgents("room.scene", {"guard"});
    Scene *scene = Open("room.scene");
    ASSERT_NE(scene, nullptr);
    // Read while the scene is open, so the count already holds the opening's lock, and a second
    // lock would show as a difference below.
    const int32_t locks = scene->mpOwnRecord->mLockCount;
    scene->Initialize();
    EXPECT_EQ(CountLines("Scene \"room.scene\" is already active, can't initialize twice!", 0), 1);
    EXPECT_EQ(OpenNames(), std::vector<std::string>{"room.scene"});
    EXPECT_EQ(scene->mpOwnRecord->mLockCount, locks);
    // The one line comes from the first opening; the refused second call sets no agent up again.
    EXPECT_EQ(CountLines("Agent::SetupAgent: Setting up \"guard\""), 1);
}

TEST_F(SceneLifecycle, ScenesOfEqualPriorityListInOpeningOrderAndMoveByPriority) {
    WriteAgents("a.scene", {});
    WriteAgents("b.scene", {});
    WriteAgents("c.scene", {});
    Scene *a = Open("a.scene");
    Scene *b = Open("b.scene");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"a.scene", "b.scene"}));
    // The list runs from low to high priority, so raising "a" from the value it shares with "b"
    // moves it behind "b".
    a->SetRenderPriority(1);
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"b.scene", "a.scene"}));
    // A scene of equal priority goes behind those already there; a lower one in front.
    Scene *c = Load("c.scene");
    // The priority is set before the scene is open, so it is Initialize that must find the place:
    // behind "a", which also has 1.
    c->SetRenderPriority(1);
    c->Initialize();
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"b.scene", "a.scene", "c.scene"}));
    // Here the scene is already in the list, and the change has to move it at once, from last
    // place to first.
    c->SetRenderPriority(-5);
    EXPECT_EQ(OpenNames(), (std::vector<std::string>{"c.scene", "b.scene", "a.scene"}));
    // Lookup by name ignores case but needs the whole name: "A.Scene" matches, "a" without its
    // extension does not.
    EXPECT_EQ(Scene::FindOpenScene(String("B.SCENE")), b);
    EXPECT_TRUE(Scene::IsSceneOpen(String("A.Scene")));
    EXPECT_FALSE(Scene::IsSceneOpen(String("a")));
}

TEST_F(SceneLifecycle, TheFirstVisibleSceneSkipsHiddenOnes) {
    WriteAgents("a.scene", {});
    WriteAgents("b.scene", {});
    Scene *a = Open("a.scene");
    Scene *b = Open("b.scene");
    EXPECT_EQ(Scene::GetFirstVisibleScene(), a);
    a->SetHidden(true);
    // Hiding "a" does not close it or take it from the list; the search just goes on to "b".
    EXPECT_EQ(Scene::GetFirstVisibleSceneName(), String("b.scene"));
    b->SetHidden(true);
    EXPECT_EQ(Scene::GetFirstVisibleScene(), nullptr);
    // With every scene hidden the name is an empty String, so a caller needs no null check for it.
    EXPECT_EQ(Scene::GetFirstVisibleSceneName(), String());
}

TEST_F(SceneLifecycle, ASceneWithoutAnEntryOfItsNameHasNoSceneAgent) {
    // The only entry is "guard". The scene agent is the one named like the scene, so without such
    // an entry callers of GetSceneAgent must expect null.
    WriteAgents("room.scene", {"guard"});
    Scene *scene = Open("room.scene");
    EXPECT_EQ(scene->GetSceneAgent(), nullptr);
}

TEST_F(SceneLifecycle, ClosingKeepsPlainEntriesForTheNextOpeningAndDropsTransientOnes) {
    WriteAgents("room.scene", {"guard", "door"});
    Scene *scene = Open("room.scene");
    // The last argument makes the entry transient: it counts among the three entries while the
    // scene is open, and goes when it closes.
    Agent *temp = scene->CreateAgent(String("temp"), Handle<PropertySet>(), Vector3(1, 2, 3), Quaternion::Identity(), true);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->mpNode->mLocal.mTrans, Vector3(1, 2, 3));
    EXPECT_EQ(scene->mAgentList.GetCount(), 3);

    scene->Shutdown();
    EXPECT_FALSE(scene->mbActive);
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
    EXPECT_TRUE(Scene::GetOpenScenes().IsEmpty());
    EXPECT_EQ(scene->mAgentList.GetCount(), 2) << "the transient entry went";
    EXPECT_EQ(scene->FindAgentInfo(Symbol("temp")), nullptr);
    // The entry outlives its agent, so its pointer has to read null after the closing instead of
    // leading to a deleted agent.
    EXPECT_EQ(scene->FindAgentInfo(Symbol("guard"))->mpAgent.get(), nullptr);
    // Passing false only looks the group up; true would make it and hide the fact that the closing
    // removed it.
    EXPECT_EQ(scene->GetLightGroup(Symbol("default"), false), nullptr);

    scene->Initialize();
    EXPECT_EQ(AgentNames(), (std::vector<std::string>{"guard", "door"}));
    // The log is not cleared in between, so two lines mean one setup for each opening.
    EXPECT_EQ(CountLines("Agent::SetupAgent: Setting up \"guard\""), 2);
}

TEST_F(SceneLifecycle, AnOpenSceneHoldsItsOwnRecordAndLetsItGoWhenClosed) {
    WriteAgents("room.scene", {"guard"});
    Handle<Scene> handle = SceneHandle("room.scene");
    Scene *scene = handle.GetObject();
    ASSERT_NE(scene, nullptr);
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    EXPECT_EQ(scene->mpOwnRecord.get(), record);
    EXPECT_EQ(scene->GetHandle().GetHandleObjectInfo(), record);
    // Taken after loading and before opening, so the differences below belong to Initialize and
    // Shutdown alone.
    const int32_t locks = record->mLockCount, handles = record->mHandleCount;
    scene->Initialize();
    EXPECT_EQ(record->mLockCount, locks + 1);
    EXPECT_EQ(record->mHandleCount, handles + 1);
    scene->Shutdown();
    // Both counts return to their starting values; a lock left over from each closing would keep
    // the cache from ever unloading the scene.
    EXPECT_EQ(record->mLockCount, locks);
    EXPECT_EQ(record->mHandleCount, handles);
    // A scene made outside the cache opens and closes without a record.
    Scene loose;
    // The name is set by hand because no file is read for this scene.
    loose.mName = "loose.scene";
    loose.AddAgent(String("solo"), Handle<PropertySet>());
    loose.Initialize();
    EXPECT_NE(FindAgent("solo"), nullptr);
    loose.Shutdown();
    EXPECT_EQ(FindAgent("solo"), nullptr);
}

TEST_F(SceneLifecycle, TwinAndNamelessEntriesGetNoAgent) {
    // Entries made directly, as a file can hold them.
    WriteScene("twins.scene", [](Scene &scene) {
        // "GUARD" differs from "guard" only in case and so counts as its twin; the third name is
        // empty. "door" comes last to show that the skipped entries do not end the loop over the
        // list.
        for (const char *name : {"guard", "GUARD", "", "door"}) {
            auto *entry = new Scene::AgentInfo();
            entry->SetName(String(name));
            scene.mAgentList.AddTail(entry);
        }
    });
    Scene *scene = Open("twins.scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->mAgentList.GetCount(), 4) << "both twins stay in the list";
    Scene::AgentInfo *first = scene->mAgentList.GetHead();
    EXPECT_EQ(scene->FindAgentInfo(Symbol("guard")), first) << "the index takes the first";
    EXPECT_NE(first->mpAgent.get(), nullptr);
    Scene::AgentInfo *twin = LinkedList<Scene::AgentInfo, 0>::Next(first);
    EXPECT_EQ(twin->mpAgent.get(), nullptr);
    EXPECT_EQ(CountLines("Scene \"twins.scene\": a second agent entry named \"GUARD\" gets no agent.", 0), 1);
    EXPECT_EQ(CountLines("Scene \"twins.scene\": an agent entry without a name gets no agent.", 0), 1);
    EXPECT_NE(FindAgent("door"), nullptr);
    // Four entries less one twin and one nameless entry leave two agents, "guard" and "door".
    EXPECT_EQ(Agent::GetAgentList().GetCount(), 2);
}

TEST_F(SceneLifecycle, ClosingEverySceneFromInsideAClosingFinishesBoth) {
    WriteAgents("a.scene", {"a1", "a2"});
    WriteAgents("b.scene", {"b1"});
    Scene *a = Open("a.scene");
    Scene *b = Open("b.scene");
    ASSERT_NE(b, nullptr);
    // A destroy callback that closes everything while "a" closes (a script's SceneRemoveAll).
    static int sCalls = 0;
    // The counter is static because a lambda that captures nothing is needed for the plain
    // function pointer; it is reset here so that a repeated run in the same process starts from
    // zero.
    sCalls = 0;
    void (*closeAll)(Agent *) = [](Agent *) {
        ++sCalls;
        Scene::ShutdownAll();
    };
    // The callback runs when a->Shutdown() deletes "a1", so ShutdownAll meets "a" half closed and
    // "b" still fully open.
    FindAgent("a1")->mDestroyCallbacks.AddTail(new Function1<Agent>(closeAll));
    a->Shutdown();
    // One call shows that the nested closing does not destroy "a1" a second time.
    EXPECT_EQ(sCalls, 1);
    EXPECT_FALSE(a->mbActive);
    EXPECT_FALSE(b->mbActive);
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
    EXPECT_TRUE(Scene::GetOpenScenes().IsEmpty());
}

TEST_F(SceneLifecycle, TheCacheDeletesAClosedSceneAndAnOpenOneStays) {
    WriteAgents("room.scene", {"guard"});
    Scene *scene = Open("room.scene");
    ASSERT_NE(scene, nullptr);
    mpCache->FlushAll();
    EXPECT_TRUE(scene->mbActive) << "a locked scene is not unloaded";
    EXPECT_NE(FindAgent("guard"), nullptr);
    scene->Shutdown();
    mpCache->FlushAll();
    // The second flush has deleted the scene, so the pointer must not be used any more; the check
    // asks the cache by name instead.
    EXPECT_FALSE(mpCache->FindCachedObject(String("room.scene")));
}

} // namespace
