// Referenced scenes: the agents they lend, the chain of scene properties along nested references,
// name collisions, self-references and reference loops, the locks an open scene holds on them,
// and capturing and restoring an agent's start state.
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

// Tests build small graphs of scene files with the two helpers, then open one scene and look at
// what it borrowed from the others.
class SceneReferences : public SceneFixture {
protected:
    void WriteWithReferences(const std::string &name, std::initializer_list<const char *> agents,
                             std::initializer_list<const char *> references) {
        WriteScene(name, [&](Scene &scene) {
            for (const char *agent : agents)
                scene.AddAgent(String(agent), Handle<PropertySet>());
            // The references go straight into the array and not through AddReferencedScene, so a
            // file can even name its own scene. A handle is enough here: the loop test names
            // "b.scene" before that file is written.
            for (const char *reference : references)
                scene.mReferencedScenes.Add(HandleLock<Scene>(SceneHandle(reference)));
        });
    }
    // Changes the entry of the loaded scene and writes nothing back to the file. The agent must
    // have an entry, since the lookup is not checked, and a failed ASSERT leaves only this helper,
    // not the calling test.
    template <class T> void SetKey(const std::string &sceneName, const char *agent, const Symbol &key, T value) {
        Scene *scene = Load(sceneName);
        ASSERT_NE(scene, nullptr);
        scene->FindAgentInfo(Symbol(agent))->mAgentSceneProps.SetKeyValue<T>(key, value);
    }
};

TEST_F(SceneReferences, AReferencedScenesAgentsJoinWithTheirScenePropertiesInherited) {
    WriteWithReferences("cast.scene", {"keeper", "parrot"}, {});
    SetKey("cast.scene", "parrot", Symbol("Colour"), String("green"));
    WriteWithReferences("yard.scene", {"visitor"}, {"cast.scene"});
    Scene *yard = Open("yard.scene");
    ASSERT_NE(yard, nullptr);
    Agent *parrot = FindAgent("parrot");
    ASSERT_NE(parrot, nullptr);
    // A lent agent belongs to the scene that was opened, not to the one that lends it;
    // mbReferenced is what tells it from the scene's own agents.
    EXPECT_EQ(parrot->mpScene.get(), yard);
    EXPECT_TRUE(parrot->mbReferenced);
    EXPECT_FALSE(FindAgent("visitor")->mbReferenced);
    String colour;
    // "Colour" was set only on the entry in "cast.scene", so finding it here proves that the agent
    // inherits from that entry.
    EXPECT_TRUE(parrot->GetProperties()->GetKeyValue<String>(Symbol("Colour"), colour, 1));
    EXPECT_EQ(colour, String("green"));
    Scene::AgentInfo *entry = yard->FindAgentInfo(Symbol("parrot"));
    EXPECT_EQ(entry->mhSourceScene.GetObject(), Load("cast.scene"));
    Set<String> names;
    yard->GetAgentNames(names);
    // The names count lent agents too: "visitor" plus "keeper" and "parrot" makes three.
    EXPECT_EQ(names.GetSize(), 3);
    // Closing removes the borrowed parents; the lent entries stay for the next opening.
    yard->Shutdown();
    // The entry pointer was taken before the closing and is read after it, which works only
    // because the closing keeps lent entries in the list.
    EXPECT_EQ(entry->mAgentSceneProps.mParentList.GetCount(), 0);
    yard->Initialize();
    EXPECT_NE(FindAgent("parrot"), nullptr);
}

TEST_F(SceneReferences, NestedReferencesChainTheScenePropertiesFromSceneToScene) {
    WriteWithReferences("base.scene", {"cat"}, {});
    // "Legs" exists only in the lowest scene, while "Name" is set in two: one key tests how far
    // the chain reaches, the other which scene wins.
    SetKey("base.scene", "cat", Symbol("Legs"), 4);
    SetKey("base.scene", "cat", Symbol("Name"), String("base"));
    WriteWithReferences("middle.scene", {"cat"}, {"base.scene"});
    SetKey("middle.scene", "cat", Symbol("Name"), String("middle"));
    // The top scene has no agents of its own, so "cat" can only come through "middle.scene".
    WriteWithReferences("top.scene", {}, {"middle.scene"});
    Open("top.scene");
    PropertySet *cat = FindAgent("cat")->GetProperties();
    ASSERT_NE(cat, nullptr);
    String name;
    int legs = 0;
    EXPECT_TRUE(cat->GetKeyValue<String>(Symbol("Name"), name, 1));
    EXPECT_EQ(name, String("middle")) << "the nearer scene wins";
    // The search finds no "Legs" in the middle scene's entry and goes on to the base scene's,
    // which holds 4.
    EXPECT_TRUE(cat->GetKeyValue<int>(Symbol("Legs"), legs, 1));
    EXPECT_EQ(legs, 4) << "the chain reaches the scene below";
    Scene *middle = Load("middle.scene");
    // Only the top scene was opened, yet the middle scene's own entry also knows its source; the
    // chain needs this link at each level.
    EXPECT_EQ(middle->FindAgentInfo(Symbol("cat"))->mhSourceScene.GetObject(), Load("base.scene"));
}

TEST_F(SceneReferences, AnAgentNameAlreadyInUseIsNotBorrowed) {
    WriteWithReferences("cast.scene", {"guard"}, {});
    WriteWithReferences("yard.scene", {}, {"cast.scene"});
    Scene *yard = Open("yard.scene");
    // Drops the lines of the opening, so the counts below belong to the second call alone.
    mLog.Clear();
    // A second call finds every lent agent there already.
    yard->CreateReferencedAgents();
    EXPECT_EQ(CountLines("Scene::CreateReferencedAgents: An agent named \"guard\" already exists", 0), 1);
    EXPECT_EQ(CountLines("Scene::CreateReferencedAgents: Can't create referenced agent.", 0), 1);
    // The one agent is the "guard" made by the opening; the refused call adds no twin.
    EXPECT_EQ(Agent::GetAgentList().GetCount(), 1);
}

TEST_F(SceneReferences, AddingAReferenceToAnOpenSceneLocksItAndLendsItsAgents) {
    WriteWithReferences("cast.scene", {"keeper"}, {});
    WriteWithReferences("more.scene", {"cook"}, {});
    WriteWithReferences("yard.scene", {"visitor"}, {"cast.scene"});
    Scene *yard = Open("yard.scene");
    Handle<Scene> more = SceneHandle("more.scene");
    HandleObjectInfo *record = more.GetHandleObjectInfo();
    // Loads the scene before the count is read, so that loading has no part in the difference
    // measured below.
    more.GetObject();
    const int32_t locks = record->mLockCount;
    mLog.Clear();
    yard->AddReferencedScene(more);
    EXPECT_EQ(record->mLockCount, locks + 2) << "one for the array, one while the scene is open";
    EXPECT_NE(FindAgent("cook"), nullptr);
    // Adding a reference goes through the referenced scenes again, so "keeper", lent since the
    // opening, is reported once. The line is expected and does not stop "cook" from being made.
    EXPECT_EQ(CountLines("Scene::CreateReferencedAgents: An agent named \"keeper\" already exists", 0), 1);
    yard->AddReferencedScene(more); // already referenced: nothing
    EXPECT_EQ(yard->mReferencedScenes.GetSize(), 2);
    yard->AddReferencedScene(SceneHandle("missing.scene"));
    // A scene that cannot be loaded is not added: the two references are still "cast.scene" and
    // "more.scene".
    EXPECT_EQ(yard->mReferencedScenes.GetSize(), 2);
    yard->Shutdown();
    // Of the two locks added, the closing gives back the one held while open: 2 - 1 = 1.
    EXPECT_EQ(record->mLockCount, locks + 1) << "the array keeps its lock";
}

TEST_F(SceneReferences, SelfReferencesAndLoopsEndAndLockOnlyOnce) {
    // a -> b -> a, and c references itself.
    WriteWithReferences("a.scene", {"alice", "shared"}, {"b.scene"});
    WriteWithReferences("b.scene", {"bob", "shared"}, {"a.scene"});
    WriteWithReferences("c.scene", {"carol"}, {"c.scene"});
    Scene *c = Load("c.scene");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mReferencedScenes.GetSize(), 0) << "the self-reference is dropped as the file is read";
    EXPECT_EQ(CountLines("Scene \"c.scene\" cannot reference itself.", 0), 1);
    HandleObjectInfo *cRecord = c->mpOwnRecord.get();
    const int32_t cLocks = cRecord->mLockCount;
    c->Initialize();
    EXPECT_EQ(Agent::GetAgentList().GetCount(), 1);
    // A lock taken through a self-reference as well would make this two.
    EXPECT_EQ(cRecord->mLockCount, cLocks + 1) << "its own lock only";
    c->AddReferencedScene(c->GetHandle());
    // The log still holds the line from reading the file, so this call accounts for the second.
    EXPECT_EQ(CountLines("Scene \"c.scene\" cannot reference itself.", 0), 2);
    EXPECT_EQ(c->mReferencedScenes.GetSize(), 0);
    c->Shutdown();
    EXPECT_EQ(cRecord->mLockCount, cLocks);

    Scene *a = Load("a.scene");
    Scene *b = Load("b.scene");
    ASSERT_NE(b, nullptr);
    // Both scenes are loaded before either count is read, so the locks their reference arrays hold
    // on each other are already included.
    const int32_t aLocks = a->mpOwnRecord->mLockCount, bLocks = b->mpOwnRecord->mLockCount;
    a->Initialize();
    EXPECT_NE(FindAgent("alice"), nullptr);
    EXPECT_NE(FindAgent("bob"), nullptr);
    EXPECT_NE(FindAgent("shared"), nullptr);
    // The way from "a" through "b" leads back to "a", which must not be locked again as a
    // reference of its own.
    EXPECT_EQ(a->mpOwnRecord->mLockCount, aLocks + 1);
    // "b" is not open itself; its extra lock is the one that "a" holds on it while open.
    EXPECT_EQ(b->mpOwnRecord->mLockCount, bLocks + 1);
    // The properties of "shared" end where the loop closes.
    String probe;
    // No scene sets this key, so the search has to walk the whole chain of parents; with a circle
    // in the chain it would not come to an end.
    EXPECT_FALSE(FindAgent("shared")->GetProperties()->GetKeyValue<String>(Symbol("Nothing"), probe, 1));
    a->Shutdown();
    EXPECT_EQ(a->mpOwnRecord->mLockCount, aLocks);
    EXPECT_EQ(b->mpOwnRecord->mLockCount, bLocks);
    // Each of the two scenes keeps the other locked through its reference: the loop is broken
    // here so that the cache can let both go.
    a->mReferencedScenes.Clear();
    b->mReferencedScenes.Clear();
}

TEST_F(SceneReferences, CaptureWritesTheCurrentStateAndRestoreReturnsToIt) {
    WriteWithReferences("room.scene", {"table", "cup", "lamp"}, {});
    Scene *room = Open("room.scene");
    Agent *cup = FindAgent("cup"), *table = FindAgent("table");
    PropertySet &cupProps = room->FindAgentInfo(Symbol("cup"))->mAgentSceneProps;
    // Capturing an unattached agent writes "not attached" and leaves the attach keys alone.
    cupProps.SetKeyValue<String>(AgentKeys::AttachAgent(), String("old"));
    room->CaptureAgentInfo(cup, Scene::eCaptureTransform);
    // Starts as the opposite of the expected value, so a key that was never written fails the
    // check; "visible" below does the same.
    bool attached = true;
    String to;
    cupProps.GetKeyValue<bool>(AgentKeys::Attached(), attached, 1);
    cupProps.GetKeyValue<String>(AgentKeys::AttachAgent(), to, 1);
    EXPECT_FALSE(attached);
    EXPECT_EQ(to, String("old"));

    cup->mpNode->mLocal.mTrans = Vector3(0, 1, 0);
    cup->mpNode->AttachToParent(table->mpNode.get(), false);
    cup->SetVisible(false);
    // The flags combine, so one call records both the transform with its attachment and the
    // visibility.
    room->CaptureAgentInfo(cup, Scene::eCaptureTransform | Scene::eCaptureVisibility);
    Vector3 start;
    Symbol node;
    bool visible = true;
    cupProps.GetKeyValue<Vector3>(AgentKeys::StartPosition(), start, 1);
    cupProps.GetKeyValue<bool>(AgentKeys::Attached(), attached, 1);
    cupProps.GetKeyValue<String>(AgentKeys::AttachAgent(), to, 1);
    cupProps.GetKeyValue<Symbol>(AgentKeys::AttachNode(), node, 1);
    cupProps.GetKeyValue<bool>(AgentKeys::StartVisibility(), visible, 1);
    EXPECT_EQ(start, Vector3(0, 1, 0));
    EXPECT_TRUE(attached);
    EXPECT_EQ(to, String("table"));
    // The agent's own node bears the agent's name, so agent and node are both "table" here.
    EXPECT_EQ(node, Symbol("table"));
    EXPECT_FALSE(visible);

    // Moved, detached and shown again, then restored.
    cup->mpNode->Detach(false);
    // Position, parent and visibility now all differ from the captured state, so each restored
    // value can be told from one left alone.
    cup->mpNode->mLocal.mTrans = Vector3(9, 9, 9);
    cup->SetVisible(true);
    room->RestoreAgent(cup, Scene::eCaptureVisibility);
    EXPECT_TRUE(cup->mbHidden);
    EXPECT_EQ(cup->mpNode->mpParent, nullptr) << "visibility alone";
    room->RestoreAllAgents(Scene::eCaptureTransform);
    EXPECT_EQ(cup->mpNode->mpParent, table->mpNode.get());
    // The captured position is local to the parent, so the cup has to end up under the table again
    // with exactly this offset.
    EXPECT_EQ(cup->mpNode->mLocal.mTrans, Vector3(0, 1, 0));
    // Restoring an attachment to a node below the agent itself is refused.
    PropertySet &tableProps = room->FindAgentInfo(Symbol("table"))->mAgentSceneProps;
    // The cup hangs below the table at this point, so attaching the table to the cup's node would
    // close a circle in the node tree.
    tableProps.SetKeyValue<bool>(AgentKeys::Attached(), true);
    tableProps.SetKeyValue<String>(AgentKeys::AttachAgent(), String("cup"));
    tableProps.SetKeyValue<Symbol>(AgentKeys::AttachNode(), Symbol("cup"));
    room->RestoreAgent(table, Scene::eCaptureTransform);
    EXPECT_EQ(table->mpNode->mpParent, nullptr);
    // An agent without an entry changes nothing.
    Scene other;
    other.mName = "other.scene";
    other.CaptureAgentInfo(cup, Scene::eCaptureVisibility);
    other.RestoreAgent(cup, Scene::eCaptureTransform);
    // "other.scene" has no entry for the cup, so neither call may move or detach it, and the
    // attachment made by the first scene stands.
    EXPECT_EQ(cup->mpNode->mpParent, table->mpNode.get());
}

} // namespace
