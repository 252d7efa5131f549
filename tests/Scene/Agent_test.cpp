// Agents: the set-up pass (visibility from the start keys and bound to "Runtime: Visible", the
// attach requests carried out once the whole batch is set up, the own node, transient agents,
// refused cycles), the agent set, renaming, visibility of attached agents, leaving the node tree,
// deletion with its destroy callbacks, the scene module, and the description.
#include "tests/Scene/SceneTestSupport.h"

#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/MetaOperations.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Input/InputHooks.h"
#include "Scene/SceneInstData.h"
#include "Script/ScriptHooks.h"

using namespace scene_test;

namespace {

// Most tests describe a scene in a callback to WriteScene, open it with Open and then find the
// agents by name. Entries made with AddEntry carry their start values and attach requests as scene
// properties, which the set-up pass reads. Tests of what happens before a scene opens use a local
// Scene instead, calling Initialize and Shutdown themselves. Agents are found by name across
// scenes, so a local scene has to be shut down before its names are used again.
class AgentTest : public SceneFixture {
protected:
    // Adds an entry whose scene properties hold the given keys.
    static Scene::AgentInfo *AddEntry(Scene &scene, const char *name, std::initializer_list<Key> keys = {}) {
        // The empty handle means the agent is given no property set to inherit from; the keys
        // below go into the entry's own scene properties.
        Scene::AgentInfo *entry = scene.AddAgent(String(name), Handle<PropertySet>());
        for (const Key &key : keys)
            key.mSet(entry->mAgentSceneProps, Symbol(key.mName));
        return entry;
    }
    static void Attach(Scene &scene, const char *name, const char *to, const char *node) {
        // An agent's own node carries the agent's name, so passing the same name for the agent and
        // the node asks for that agent's own node, while another name asks for a node such as a
        // bone.
        AddEntry(scene, name,
                 {Value("Scene: Attached", true), Value("Scene: Attach Agent", String(to)),
                  Value("Scene: Attach Node", Symbol(node))});
    }
    static bool Visible(Agent *agent) {
        bool visible = false;
        // A key that does not exist fails the test here, so the false it would leave cannot pass
        // for a hidden agent.
        EXPECT_TRUE(agent->GetProperties()->GetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible, 1));
        return visible;
    }
};

TEST_F(AgentTest, StartVisibilityDecidesTheFirstStateAndTheKeyStaysBound) {
    WriteScene("room.scene", [](Scene &scene) {
        AddEntry(scene, "ghost", {Value("Scene: Start Visibility", false)});
        // The guard has no start visibility key and comes up visible, with its runtime key written
        // as well.
        AddEntry(scene, "guard");
    });
    Open("room.scene");
    Agent *ghost = FindAgent("ghost"), *guard = FindAgent("guard");
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->mbHidden);
    EXPECT_FALSE(Visible(ghost)) << "\"Runtime: Visible\" written from the start visibility";
    EXPECT_FALSE(guard->mbHidden);
    EXPECT_TRUE(Visible(guard));

    // Writing the key shows the agent once the changes are dispatched.
    ghost->GetProperties()->SetKeyValue<bool>(AgentKeys::RuntimeVisible(), true);
    PropertySet::ProcessModifiedSets();
    EXPECT_FALSE(ghost->mbHidden);
    // And showing or hiding the agent writes the key.
    guard->SetHidden(true);
    EXPECT_FALSE(Visible(guard));
    EXPECT_TRUE(guard->mbHidden);
}

TEST_F(AgentTest, HidingTheScenesOwnAgentHidesTheScene) {
    // The entry with the same name as the scene is the scene's own agent, the one GetSceneAgent()
    // answers.
    WriteScene("room.scene", [](Scene &scene) { AddEntry(scene, "room.scene"); });
    Scene *scene = Open("room.scene");
    scene->GetSceneAgent()->SetVisible(false);
    EXPECT_TRUE(scene->mbHidden);
    scene->GetSceneAgent()->SetVisible(true);
    EXPECT_FALSE(scene->mbHidden);
}

TEST_F(AgentTest, AttachingWaitsForTheWholeBatch) {
    // "lamp" comes before the agent it attaches to.
    WriteScene("room.scene", [](Scene &scene) {
        // When "lamp" is set up, its target has not been, so the request can only succeed if it is
        // carried out after every agent of the batch has been handled.
        Attach(scene, "lamp", "visitor", "visitor");
        AddEntry(scene, "visitor", {Value("Scene: Start Position", Vector3(5, 0, 0))});
        AddEntry(scene, "lamp2", {Value("Scene: Start Position", Vector3(0, 1, 0))});
    });
    Open("room.scene");
    Agent *lamp = FindAgent("lamp"), *visitor = FindAgent("visitor");
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->mpNode->mpParent, visitor->mpNode.get());
    // The lamp has no start position and keeps its local transform, so it lands on the visitor at
    // (5, 0, 0). Keeping its world transform would have left it at the origin.
    EXPECT_EQ(lamp->GetWorldPosition(), Vector3(5, 0, 0)) << "attached without keeping the world transform";
    EXPECT_EQ(FindAgent("lamp2")->mpNode->mpParent, nullptr);
}

TEST_F(AgentTest, AnAttachRequestsTable) {
    // The first flag says whether "lamp" is made as a transient agent, the second whether it must
    // end up with a parent node, and the third whether its attach keys must be gone from the entry
    // afterwards.
    struct Case {
        const char *what;
        const char *to;
        const char *node;
        bool transient;
        bool attached;
        bool keysErased;
    };
    const Case cases[] = {
        {"its own node: erased", "lamp", "lamp", false, false, true},
        {"a missing agent: left", "nobody", "nobody", false, false, false},
        {"a missing node: left", "visitor", "hand", false, false, false},
        {"transient: never attached", "visitor", "visitor", true, false, false},
        {"another agent: attached", "visitor", "visitor", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mLog.Clear();
        Scene scene;
        scene.mName = "room.scene";
        AddEntry(scene, "visitor");
        // The transient entry is made before Attach writes the request under the same name, so the
        // request alone cannot turn it into an ordinary agent.
        if (c.transient)
            scene.AddAgentInfo(String("lamp"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), true);
        Attach(scene, "lamp", c.to, c.node);
        scene.Initialize(); // passes over the transient entry
        Agent *lamp = nullptr;
        if (c.transient) {
            // Initialize makes no agent for a transient entry, so this one has to be created
            // explicitly in the open scene.
            lamp = scene.CreateAgent(String("lamp"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), true);
        } else {
            lamp = FindAgent("lamp");
        }
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->mpNode->mpParent != nullptr, c.attached);
        Scene::AgentInfo *entry = scene.FindAgentInfo(Symbol("lamp"));
        // Both start out empty, so they stay empty only if the keys were erased. Only a request
        // for the agent's own node is erased; one that cannot be met yet keeps its keys.
        String to;
        Symbol node;
        entry->mAgentSceneProps.GetKeyValue<String>(AgentKeys::AttachAgent(), to, 1);
        entry->mAgentSceneProps.GetKeyValue<Symbol>(AgentKeys::AttachNode(), node, 1);
        EXPECT_EQ(to.empty(), c.keysErased);
        EXPECT_EQ(node.IsEmpty(), c.keysErased);
        // The next case uses the names "lamp" and "visitor" again, so these agents must be gone
        // from the agent set first.
        scene.Shutdown();
    }
}

TEST_F(AgentTest, ARequestThatWouldCloseACycleIsRefusedAndKept) {
    // Each asks to be attached to the other: the first request is carried out, the second would
    // put "b" below its own child.
    WriteScene("room.scene", [](Scene &scene) {
        Attach(scene, "a", "b", "b");
        Attach(scene, "b", "a", "a");
    });
    Open("room.scene");
    Agent *a = FindAgent("a"), *b = FindAgent("b");
    // Requests are carried out in the order of the entries, so "a" goes below "b" first. Doing the
    // second as well would make each node the other's ancestor.
    EXPECT_EQ(a->mpNode->mpParent, b->mpNode.get());
    EXPECT_EQ(b->mpNode->mpParent, nullptr);
    EXPECT_EQ(CountLines("Agent::SetupPendingAgents: \"b\" cannot be attached to \"a\": the node lies below the agent itself.", 0), 1);
    String to;
    b->GetProperties()->GetKeyValue<String>(AgentKeys::AttachAgent(), to, 1);
    EXPECT_EQ(to, String("a")) << "the request is kept";
    // Working out a world position follows the chain of parents, which comes to an end only
    // because the cycle was refused.
    EXPECT_EQ(a->GetWorldPosition(), Vector3(0, 0, 0));
}

TEST_F(AgentTest, ARequestForOneOfTheAgentsOwnBonesIsRefused) {
    Scene scene;
    scene.mName = "room.scene";
    Attach(scene, "puppet", "puppet", "hand");
    // Creating the agent while the scene is still closed leaves it waiting for set-up, which gives
    // the test time to put a bone below its node.
    Agent *puppet = scene.CreateAgent(String("puppet"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), false);
    ASSERT_NE(puppet, nullptr);
    // A bone of its own below its node, made before the scene opens and sets it up.
    Ptr<Node> hand = Node::Create();
    hand->mName = Symbol("hand");
    // Marking the node as the puppet's own is what lets the request for "hand" find it when the
    // agent's nodes are searched.
    hand->SetAgent(puppet);
    hand->AttachToParent(puppet->mpNode.get(), false);
    scene.Initialize();
    // Unlike a request for the agent's own node, which is dropped, this one is refused with a
    // message, because the target lies below the node that would have to move.
    EXPECT_EQ(puppet->mpNode->mpParent, nullptr);
    EXPECT_EQ(hand->mpParent, puppet->mpNode.get());
    EXPECT_EQ(CountLines("Agent::SetupPendingAgents: \"puppet\" cannot be attached to \"puppet\": the node lies below the agent "
                         "itself.",
                         0),
              1);
    scene.Shutdown();
    EXPECT_EQ(hand->mpParent, nullptr) << "the closing agent let its bone go";
}

TEST_F(AgentTest, TheLayersBelowReachAgentsThroughTheInstalledHooks) {
    WriteScene("room.scene", [](Scene &scene) { AddEntry(scene, "guard"); });
    Scene *scene = Open("room.scene");
    Agent *guard = FindAgent("guard");
    // The script and input layers reach agents only through these tables of functions, so each
    // entry is checked against the agent that the scene really holds.
    const ScriptHooks &script = GetScriptHooks();
    EXPECT_EQ(script.mpGetAgentDescription(), GetMetaClassDescription<Agent>());
    String name;
    script.mpGetAgentName(guard, name);
    EXPECT_EQ(name, String("guard"));
    EXPECT_EQ(script.mpGetAgentScene(guard), scene);
    EXPECT_EQ(script.mpGetAgentProperties(guard).GetHandleObjectInfo(), guard->mhProps.GetHandleObjectInfo());
    const InputHooks &input = GetInputHooks();
    // Turning the agent into a weak ID and back has to give the same agent.
    EXPECT_EQ(input.mpWeakIDToAgent(input.mpAgentToWeakID(guard)), guard);
    // The lookup goes by symbol, which folds letter case, so "GUARD" finds "guard". An unknown
    // name gives a null handle.
    EXPECT_EQ(GameLogicAgentHooks::Get().FindAgentProperties(Symbol("GUARD")).GetObject(), guard->GetProperties());
    EXPECT_TRUE(GameLogicAgentHooks::Get().FindAgentProperties(Symbol("nobody")).IsNull());
    EngineSubsystemHooks &engine = EngineSubsystems::Get();
    // These are compared as function addresses: the engine's frame and shutdown steps have to call
    // exactly these static methods.
    EXPECT_EQ(engine.mpSceneUpdatePendingScenes, &Scene::UpdatePendingScenes);
    EXPECT_EQ(engine.mpAgentUpdatePendingSetups, &Agent::SetupPendingAgents);
    EXPECT_EQ(engine.mpSceneShutdownAll, &Scene::ShutdownAll);
    engine.mpPrepareScenesToRender();
    EXPECT_TRUE(scene->mbPrepared);
    // The flag is cleared by hand because it is still set from the first call; otherwise the check
    // on the hidden scene would see the old value.
    scene->mbPrepared = false;
    scene->SetHidden(true);
    engine.mpPrepareScenesToRender();
    EXPECT_FALSE(scene->mbPrepared) << "a hidden scene is not prepared";
}

TEST_F(AgentTest, ANewAgentOfAClosedSceneWaitsForItsOpening) {
    Scene scene;
    scene.mName = "later.scene";
    // The agent is returned at once and only its set-up waits: it stays in the set-up list until
    // Initialize handles it.
    Agent *early = scene.CreateAgent(String("early"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), false);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(CountLines("WARNING! Agent 'early' was created in Scene 'later.scene', but the scene has not been "
                         "initialized.  Please try not to create agents in uninitialized scenes",
                         0),
              1);
    EXPECT_TRUE(Agent::GetSetupList().Contains(early));
    EXPECT_FALSE(Logged("Setting up \"early\""));
    scene.Initialize();
    EXPECT_FALSE(Agent::GetSetupList().Contains(early));
    EXPECT_EQ(CountLines("Agent::SetupAgent: Setting up \"early\"", 4), 1);
    // Creating it again answers the same agent.
    EXPECT_EQ(scene.CreateAgent(String("early"), Handle<PropertySet>(), Vector3(), Quaternion::Identity(), false), early);
    EXPECT_EQ(CountLines("An agent named \"early\" already exists!", 0), 1);
    scene.Shutdown();
}

TEST_F(AgentTest, TheAgentSetFindsEveryScenesAgentsByNameSymbol) {
    WriteScene("a.scene", [](Scene &scene) { AddEntry(scene, "Guard"); });
    WriteScene("b.scene", [](Scene &scene) {
        AddEntry(scene, "cook");
        AddEntry(scene, "guard"); // a name another scene's agent has (letter case folds)
    });
    Open("a.scene");
    Open("b.scene");
    Agent *guard = FindAgent("GUARD");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(guard->mName, String("Guard")) << "the first agent of a name is the one found";
    EXPECT_NE(FindAgent("cook"), nullptr);
    EXPECT_EQ(FindAgent("nobody"), nullptr);
    // The list counts every agent, while the set holds one for each name. The second "guard" is in
    // the list but not in the set, which gives 3 and 2.
    EXPECT_EQ(Agent::GetAgentList().GetCount(), 3);
    EXPECT_EQ(Agent::GetAgentSet().GetSize(), 2);

    Agent *cook = FindAgent("cook");
    // Renaming has to move everything that is keyed by the name: the set, the node and the scene's
    // entry. Anything left behind would be found under the old name.
    cook->Rename(String("chef"));
    EXPECT_EQ(FindAgent("cook"), nullptr);
    EXPECT_EQ(FindAgent("chef"), cook);
    EXPECT_EQ(cook->mpNode->mName, Symbol("chef"));
    EXPECT_EQ(cook->mpScene->FindAgentInfo(Symbol("chef"))->mpAgent.get(), cook);
    // Renamed to a name another agent has: the set keeps the other.
    cook->Rename(String("guard"));
    EXPECT_EQ(FindAgent("guard"), guard);
}

TEST_F(AgentTest, HidingAttachedAgentsWalksTheWholeChain) {
    WriteScene("room.scene", [](Scene &scene) {
        AddEntry(scene, "body");
        Attach(scene, "arm", "body", "body");
        Attach(scene, "ring", "arm", "arm");
        AddEntry(scene, "bystander");
    });
    Open("room.scene");
    Agent *body = FindAgent("body");
    // A node of the body's own (a bone) between the body and the arm.
    Ptr<Node> bone = Node::Create();
    bone->mName = Symbol("shoulder");
    bone->SetAgent(body);
    bone->AttachToParent(body->mpNode.get(), false);
    // The arm now hangs from the bone and no longer from the body's own node, so the walk has to
    // pass through a node of the same agent to reach the arm, and through the arm to reach the
    // ring.
    FindAgent("arm")->mpNode->AttachToParent(bone.get(), false);
    body->SetChildAgentsHidden(true);
    EXPECT_FALSE(body->mbHidden) << "the agent itself stays";
    EXPECT_TRUE(FindAgent("arm")->mbHidden);
    EXPECT_TRUE(FindAgent("ring")->mbHidden);
    EXPECT_FALSE(FindAgent("bystander")->mbHidden);
    body->SetChildAgentsHidden(false);
    EXPECT_FALSE(FindAgent("ring")->mbHidden);
    EXPECT_EQ(body->FindNodeByName(Symbol("shoulder")), bone.get());
    // The test made this bone itself, so it also takes it out of the tree before the scene is torn
    // down.
    bone->Detach(false);
}

TEST_F(AgentTest, LeavingTheTreeHandsAttachedAgentsToTheFormerParent) {
    WriteScene("room.scene", [](Scene &scene) {
        AddEntry(scene, "cart", {Value("Scene: Start Position", Vector3(10, 0, 0))});
        Attach(scene, "horse", "cart", "cart");
        Attach(scene, "rider", "horse", "horse");
        AddEntry(scene, "loose");
    });
    Scene *scene = Open("room.scene");
    Agent *horse = FindAgent("horse"), *rider = FindAgent("rider");
    // The local transform is written directly, so the stored world transform has to be invalidated
    // by hand; otherwise the rider's position would be worked out from old values.
    horse->mpNode->mLocal.mTrans = Vector3(0, 2, 0);
    horse->mpNode->InvalidateGlobalTransform();
    rider->mpNode->mLocal.mTrans = Vector3(0, 0, 3);
    rider->mpNode->InvalidateGlobalTransform();
    const Vector3 riderWorld = rider->GetWorldPosition();
    // The offsets add up along the chain: cart (10, 0, 0), horse (0, 2, 0) and rider (0, 0, 3).
    EXPECT_EQ(riderWorld, Vector3(10, 2, 3));
    scene->DeleteAgent(horse);
    EXPECT_NE(FindAgent("horse"), nullptr) << "deletion waits for the scene-list step";
    scene->DeletePendingAgents();
    EXPECT_EQ(FindAgent("horse"), nullptr);
    EXPECT_EQ(scene->FindAgentInfo(Symbol("horse")), nullptr) << "a deleted agent leaves no entry";
    // The rider moves up to the horse's former parent and keeps its world position, so its offset
    // from the cart has to take in the horse's as well.
    EXPECT_EQ(rider->mpNode->mpParent, FindAgent("cart")->mpNode.get());
    EXPECT_EQ(rider->GetWorldPosition(), riderWorld);
    // The entry is gone for good: reopening does not bring the agent back.
    scene->Shutdown();
    scene->Initialize();
    EXPECT_EQ(FindAgent("horse"), nullptr);
    EXPECT_NE(FindAgent("rider"), nullptr);
}

// The scene-list step of every frame deletes the agents queued for deletion in every open scene;
// once it has run, a frame with nothing to delete takes nothing from the engine heap.
TEST_F(AgentTest, TheFramesDeletionStepDeletesQueuedAgentsAndThenTakesNoMemory) {
    WriteScene("room.scene", [](Scene &scene) {
        AddEntry(scene, "cart");
        AddEntry(scene, "loose");
    });
    Scene *scene = Open("room.scene");
    scene->DeleteAgent(FindAgent("loose"));
    EXPECT_NE(FindAgent("loose"), nullptr);
    // This is the step the engine calls in every frame; it reaches the scene's queue without the
    // test calling DeletePendingAgents.
    Scene::UpdatePendingScenes();
    EXPECT_EQ(FindAgent("loose"), nullptr);
    EXPECT_NE(FindAgent("cart"), nullptr);
    // The count is taken after the step that deleted the agent, so only the three idle frames are
    // measured. Equal counts mean that they made no heap call on this thread.
    const uint64_t calls = Heap::GetThreadCallCount();
    for (int frame = 0; frame < 3; ++frame)
        Scene::UpdatePendingScenes();
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
    EXPECT_NE(FindAgent("cart"), nullptr);
}

TEST_F(AgentTest, DeletingTwiceOrWhileClosingIsSafe) {
    WriteScene("room.scene", [](Scene &scene) {
        AddEntry(scene, "a");
        AddEntry(scene, "b");
    });
    Scene *scene = Open("room.scene");
    Agent *a = FindAgent("a");
    scene->DeleteAgent(a);
    scene->DeleteAgent(a); // queued once
    EXPECT_EQ(scene->mPendingDeletions.GetSize(), 1);
    // A destroy callback that asks for another deletion while the scene closes.
    void (*askDelete)(Agent *) = [](Agent *agent) { agent->mpScene->DeleteAgent(Agent::FindAgent(Symbol("a"))); };
    FindAgent("b")->mDestroyCallbacks.AddTail(new Function1<Agent>(askDelete));
    scene->Shutdown();
    EXPECT_EQ(CountLines("Unable to delete agent; scene is shutting down.", 0), 1);
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
    EXPECT_EQ(scene->FindAgentInfo(Symbol("a")), nullptr) << "the queued deletion ran first";
    // Closing a scene removes its agents but keeps their entries, so "b" would come back on
    // reopening; only a deletion takes the entry away.
    EXPECT_NE(scene->FindAgentInfo(Symbol("b")), nullptr);
}

TEST_F(AgentTest, ADestroyCallbackThatClosesTheSceneLeavesTheOtherQueuedAgentsAlone) {
    WriteScene("room.scene", [](Scene &scene) {
        for (const char *name : {"a", "b", "c"})
            AddEntry(scene, name);
    });
    Scene *scene = Open("room.scene");
    // The callback closes all scenes while DeletePendingAgents is still working through its queue,
    // so the step must not touch "b" and "c" after the callback returns.
    void (*closeAll)(Agent *) = [](Agent *) { Scene::ShutdownAll(); };
    FindAgent("a")->mDestroyCallbacks.AddTail(new Function1<Agent>(closeAll));
    scene->DeleteAgent(FindAgent("a"));
    scene->DeleteAgent(FindAgent("b"));
    scene->DeleteAgent(FindAgent("c"));
    scene->DeletePendingAgents(); // "a" closes the scene, which deletes "b" and "c" first
    EXPECT_TRUE(Agent::GetAgentList().IsEmpty());
    EXPECT_FALSE(scene->mbActive);
    // Of the three entries only the one of "a" is removed, which leaves 2.
    EXPECT_EQ(scene->mAgentList.GetCount(), 2) << "b and c were closed, not deleted";
}

TEST_F(AgentTest, DestroyCallbacksAreCalledWithTheAgent) {
    WriteScene("room.scene", [](Scene &scene) { AddEntry(scene, "a"); });
    Scene *scene = Open("room.scene");
    // The recorder is a plain function pointer, so its lambda cannot capture anything and has to
    // write to a static. The list is cleared because it outlives a single run of the test.
    static std::vector<std::string> sSeen;
    sSeen.clear();
    void (*record)(Agent *) = [](Agent *agent) { sSeen.emplace_back(agent->mName.c_str()); };
    Agent *a = FindAgent("a");
    a->mDestroyCallbacks.AddTail(new Function1<Agent>(record));
    a->mDestroyCallbacks.AddTail(new Function1<Agent>(record));
    scene->DeleteAgent(a);
    scene->DeletePendingAgents();
    // The callback was added twice and is called twice, and the agent still has its name at that
    // point, so callbacks may read it.
    EXPECT_EQ(sSeen, (std::vector<std::string>{"a", "a"}));
}

TEST_F(AgentTest, ModulesAreAttachedFromTheSetsAnAgentInherits) {
    Handle<PropertySet> sceneModule = MakeProp("module_scene.prop", {Value("Scene Time Scale", 1.0f)}, {}, 0x8000);
    WriteScene("room.scene", [&](Scene &scene) {
        // The scene's own agent inherits the module's set and "prop" does not, which is what
        // decides who gets a SceneInstData.
        scene.AddAgent(String("room.scene"), sceneModule);
        scene.AddAgent(String("prop"), Handle<PropertySet>());
    });
    WriteScene("cast.scene", [&](Scene &scene) { scene.AddAgent(String("cast.scene"), sceneModule); });
    // The hall only refers to the cast scene, whose agent has the same module set. This shows that
    // being referenced, and not a difference in properties, keeps the module away.
    WriteScene("hall.scene", [&](Scene &scene) { scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle("cast.scene"))); });
    Open("room.scene");
    Agent *own = FindAgent("room.scene");
    // The false asks only for data that is already there, so the module must have been attached
    // while the scene was opening.
    SceneInstData *module = own->mpNode->GetObjData<SceneInstData>(Symbol(), false);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->mpAgent.get(), own);
    EXPECT_EQ(module->mpScene, own->mpScene.get());
    EXPECT_EQ(FindAgent("prop")->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr);
    // The scene agent of a referenced scene gets none.
    Open("hall.scene");
    Agent *referenced = FindAgent("cast.scene");
    ASSERT_NE(referenced, nullptr);
    EXPECT_TRUE(referenced->mbReferenced);
    EXPECT_EQ(referenced->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr);
    // The description makes no module of its own.
    EXPECT_EQ(own->mpNode->GetObjData<SceneInstData>(Symbol("other"), true), nullptr);
}

TEST_F(AgentTest, TheDescriptionNamesTheMembersAndCountsScriptBindings) {
    MetaClassDescription *desc = GetMetaClassDescription<Agent>();
    std::vector<std::string> members;
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        members.emplace_back(m->mpName);
    EXPECT_EQ(members, (std::vector<std::string>{"mName", "mbHidden", "mpNode", "mpScene", "mhProps"}));
    // Agents cannot be made through the description; they come from a scene, which gives them
    // their node and properties.
    EXPECT_EQ(desc->New(), nullptr);
    WriteScene("room.scene", [](Scene &scene) { AddEntry(scene, "guard"); });
    Open("room.scene");
    Agent *guard = FindAgent("guard");
    // Two locks and one unlock leave one binding. The last unlock further down brings the count
    // back to zero before the agent goes away.
    EXPECT_EQ(PerformMetaOperation(guard, desc, nullptr, eMetaOpScriptLock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(PerformMetaOperation(guard, desc, nullptr, eMetaOpScriptLock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(PerformMetaOperation(guard, desc, nullptr, eMetaOpScriptUnlock, nullptr), eMetaOpSucceed);
    EXPECT_EQ(guard->mScriptBindingCount, 1);
    PerformMetaOperation(guard, desc, nullptr, eMetaOpScriptUnlock, nullptr);
    String name;
    EXPECT_EQ(PerformMetaOperation(guard, desc, nullptr, eMetaOpGetObjectName, &name), eMetaOpSucceed);
    EXPECT_EQ(name, String("Agent: guard"));
    MetaMemberDescription *mhProps = desc->GetMemberDescription("mhProps");
    ASSERT_NE(mhProps, nullptr);
    // The described offset is applied to the agent's address and has to land on the real member,
    // since code that uses descriptions reaches the field this way.
    EXPECT_EQ(reinterpret_cast<const char *>(guard) + mhProps->mOffset, reinterpret_cast<const char *>(&guard->mhProps));
}

TEST_F(AgentTest, AgentsAndNodesComeFromTheirPools) {
    std::vector<std::string> expected = {"Agent", "Node"};
    WriteScene("room.scene", [](Scene &scene) { AddEntry(scene, "guard"); });
    Open("room.scene");
    for (const std::string &name : expected) {
        MemoryPool *pool = nullptr;
        // The pools form a linked list that is searched by name; a pool that is not found leaves
        // the pointer null and the assertion stops the test.
        for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
            if (name == p->GetName())
                pool = p;
        ASSERT_NE(pool, nullptr) << name;
        // Owning the address is the real check: a pool with the right name could exist while the
        // objects are taken from elsewhere.
        EXPECT_TRUE(pool->Owns(name == "Agent" ? static_cast<const void *>(FindAgent("guard"))
                                                : static_cast<const void *>(FindAgent("guard")->mpNode.get())))
            << name;
    }
}

} // namespace
