// Agent entries: their default start keys, the three-level property chain and its names, what
// an existing entry does with a new request, the runtime set's fate when its agent leaves,
// reordering and renaming.
#include "tests/Scene/SceneTestSupport.h"

using namespace scene_test;

namespace {

// Fixture for agent entries. It adds one typed read to the scene fixture, so the tests can check
// keys held by a set itself and keys it gets from its parents.
class SceneAgents : public SceneFixture {
protected:
    // The by-value `fallback` doubles as the output: GetKeyValue overwrites it when the key is
    // found and leaves it alone otherwise. Callers therefore pass a value different from the one
    // they expect, so that a missing key fails the check instead of passing unnoticed.
    template <class T> static T Read(PropertySet &set, const Symbol &key, T fallback) {
        set.GetKeyValue<T>(key, fallback, 1);
        return fallback;
    }
};

TEST_F(SceneAgents, ANewEntryHoldsTheDefaultStartKeys) {
    // The scene is a plain local and is not opened here: an entry and its keys exist before there
    // is an agent for it.
    Scene scene;
    scene.mName = "room.scene";
    Scene::AgentInfo *entry = scene.AddAgentInfo(String("guard"), Handle<PropertySet>(), Vector3(1, 2, 3),
                                                 Quaternion(0, 0, 1, 0), false);
    ASSERT_NE(entry, nullptr);
    PropertySet &props = entry->mAgentSceneProps;
    EXPECT_EQ(Read(props, AgentKeys::StartPosition(), Vector3()), Vector3(1, 2, 3));
    EXPECT_EQ(Read(props, AgentKeys::StartQuaternion(), Quaternion()), Quaternion(0, 0, 1, 0));
    // The fallbacks from here on are the opposite of the expected defaults (false for visible,
    // true for transient and attached, "x" for the attach names), which proves that each key was
    // really written.
    EXPECT_TRUE(Read(props, AgentKeys::StartVisibility(), false));
    EXPECT_FALSE(Read(props, AgentKeys::Transient(), true));
    EXPECT_FALSE(Read(props, AgentKeys::Attached(), true));
    EXPECT_EQ(Read(props, AgentKeys::AttachAgent(), String("x")), String());
    EXPECT_EQ(Read(props, AgentKeys::AttachNode(), Symbol("x")), Symbol());
    // Symbols compare without regard to case, so "GUARD" and "guard" are one symbol and either
    // spelling finds the entry.
    EXPECT_EQ(entry->mAgentNameSymbol, Symbol("GUARD"));
    EXPECT_EQ(scene.FindAgentInfo(Symbol("guard")), entry);
    EXPECT_EQ(scene.mAgentList.GetCount(), 1);
    // An empty name is refused with a null result and a single log line, so callers that may pass
    // one have to check the returned entry.
    EXPECT_EQ(scene.AddAgentInfo(String(), Handle<PropertySet>(), Vector3(), Quaternion(), false), nullptr);
    EXPECT_EQ(CountLines("Scene \"room.scene\": an agent needs a name.", 0), 1);
}

TEST_F(SceneAgents, ThePropertySetNamesNameTheAgentAndTheScene) {
    // The built name keeps the case it is given; the lower-case form appears when a set is looked
    // at through its cache handle, as the inheritance test below shows.
    EXPECT_EQ(Scene::GetAgentRuntimePropertiesName(String("Guard"), String("room.scene")),
              String("\"Guard:room.scene\" Runtime Properties"));
    EXPECT_EQ(Scene::GetAgentScenePropertiesName(String("Guard"), String("room.scene")),
              String("\"Guard:room.scene\" Scene Properties"));
}

TEST_F(SceneAgents, AnExistingEntryChangesOnlyForATransientRequest) {
    Scene scene;
    scene.mName = "room.scene";
    Scene::AgentInfo *entry = scene.AddAgentInfo(String("guard"), Handle<PropertySet>(), Vector3(1, 0, 0),
                                                 Quaternion::Identity(), false);
    // A second, non-transient request returns the entry already there and drops its own position:
    // x stays 1, not 2.
    EXPECT_EQ(scene.AddAgentInfo(String("guard"), Handle<PropertySet>(), Vector3(2, 0, 0), Quaternion::Identity(), false),
              entry);
    EXPECT_EQ(Read(entry->mAgentSceneProps, AgentKeys::StartPosition(), Vector3()), Vector3(1, 0, 0));
    // The transient request finds the same entry in spite of the other spelling, then overwrites
    // position and rotation and marks the entry transient. The count at the end confirms that no
    // second entry was added.
    EXPECT_EQ(scene.AddAgentInfo(String("GUARD"), Handle<PropertySet>(), Vector3(3, 0, 0), Quaternion(1, 0, 0, 0), true),
              entry);
    EXPECT_EQ(Read(entry->mAgentSceneProps, AgentKeys::StartPosition(), Vector3()), Vector3(3, 0, 0));
    EXPECT_EQ(Read(entry->mAgentSceneProps, AgentKeys::StartQuaternion(), Quaternion()), Quaternion(1, 0, 0, 0));
    EXPECT_TRUE(Read(entry->mAgentSceneProps, AgentKeys::Transient(), false));
    EXPECT_EQ(scene.mAgentList.GetCount(), 1);
}

TEST_F(SceneAgents, TheRuntimeSetInheritsTheScenePropertiesWhichInheritTheAgentsSet) {
    // "Colour" sits at the far end of the chain: runtime set, scene properties, guard.prop,
    // base.prop. Reading it from the runtime set exercises all the links, while "Speed" stops one
    // set earlier.
    Handle<PropertySet> base = MakeProp("base.prop", {Value("Colour", String("grey"))});
    Handle<PropertySet> guardSet = MakeProp("guard.prop", {Value("Speed", 4.0f)}, {"base.prop"});
    // A set that brings only its parents.
    Handle<PropertySet> bundle = MakeProp("bundle.prop", {Value("Bundle Only", 1)}, {"base.prop"}, Scene::ePropsParentsOnly);
    WriteScene("room.scene", [&](Scene &scene) {
        scene.AddAgent(String("guard"), guardSet);
        scene.AddAgent(String("crate"), bundle);
    });
    Scene *scene = Open("room.scene");
    Agent *guard = FindAgent("guard");
    PropertySet *runtime = guard->GetProperties();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(guard->mhProps.GetObjectName(), String("\"guard:room.scene\" runtime properties"))
        << "the cache files names lower-cased";
    Scene::AgentInfo *entry = scene->FindAgentInfo(Symbol("guard"));
    // Compared by address: the agent's scene properties are the very set embedded in its entry,
    // not a copy, so a change to either is seen by both.
    EXPECT_EQ(guard->GetSceneProperties().GetObject(), &entry->mAgentSceneProps);
    // The runtime set has a single parent, the scene properties; whatever else it inherits comes
    // through that one.
    EXPECT_EQ(runtime->mParentList.GetCount(), 1);
    // The scene properties inherit the agent's set (whose own parents they reach through it).
    ASSERT_GE(entry->mAgentSceneProps.mParentList.GetCount(), 1);
    EXPECT_EQ(entry->mAgentSceneProps.mParentList.begin()->GetObject(), guardSet.GetObject());
    // The second argument true also searches parents of parents, which is needed here because
    // base.prop is reached through guard.prop. The checks on "crate" pass false to accept direct
    // parents alone.
    EXPECT_TRUE(entry->mAgentSceneProps.IsMyParent(base, true));
    EXPECT_EQ(Read(*runtime, Symbol("Speed"), 0.0f), 4.0f);
    EXPECT_EQ(Read(*runtime, Symbol("Colour"), String()), String("grey"));
    EXPECT_NE(entry->mAgentSceneProps.mPropertyFlags.mFlags & Scene::ePropsAgentCreated, 0u);
    // The set flagged to bring only its parents is not a parent itself.
    PropertySet &crateProps = scene->FindAgentInfo(Symbol("crate"))->mAgentSceneProps;
    // With the parents-only flag, base.prop takes bundle.prop's place as a direct parent, so the
    // crate does not inherit bundle.prop's own keys.
    EXPECT_FALSE(crateProps.IsMyParent(bundle, false));
    EXPECT_TRUE(crateProps.IsMyParent(base, false));
    EXPECT_EQ(scene->GetAgentSceneProperties(String("crate")).GetObject(), &crateProps);
    EXPECT_EQ(scene->GetAgentRuntimeProperties(String("crate")).GetObject(), FindAgent("crate")->GetProperties());
    EXPECT_TRUE(scene->GetAgentRuntimeProperties(String("nobody")).IsNull());
    // The module sets of an agent: the scene properties' parents.
    Set<Handle<PropertySet>> modules = guard->GetPropertySets();
    EXPECT_TRUE(modules.Contains(guardSet));
}

// Which runtime sets outlive their agent, by the keys they hold when it leaves.
TEST_F(SceneAgents, ARuntimeSetSurvivesOnlyWhenItHoldsStateWorthKeeping) {
    // One agent's life: the conditions it is set up with, a change made while it is live, and
    // whether its runtime set should remain with the entry after the scene shuts down.
    struct Case {
        const char *what;
        bool transient;
        bool excludedScene;
        bool startVisible;
        // Runs between Initialize and Shutdown, while the agent exists. What it leaves in the
        // runtime set decides the outcome, except for a transient agent or an excluded scene,
        // where nothing is kept.
        std::function<void(Agent *)> change;
        bool kept;
    };
    // The cases come in contrasting pairs. Hiding an agent that starts visible is worth keeping;
    // showing it again, or starting hidden and staying so, leaves the value equal to the start
    // value and is not. "Coins" is kept for an ordinary agent but not for a transient one or in an
    // excluded scene.
    const Case cases[] = {
        {"untouched: only the visibility written at set-up", false, false, true, [](Agent *) {}, false},
        {"hidden and shown again", false, false, true, [](Agent *a) {
             a->SetVisible(false);
             a->SetVisible(true);
         }, false},
        {"hidden", false, false, true, [](Agent *a) { a->SetVisible(false); }, true},
        {"starts hidden and stays so", false, false, false, [](Agent *) {}, false},
        {"another key",
         false,
         false,
         true,
         [](Agent *a) { a->GetProperties()->SetKeyValue<int>(Symbol("Coins"), 3); },
         true},
        {"a key equal to the inherited one",
         false,
         false,
         true,
         [](Agent *a) { a->GetProperties()->SetKeyValue<Vector3>(AgentKeys::StartPosition(), Vector3(0, 0, 0)); },
         false},
        {"transient", true, false, true, [](Agent *a) { a->GetProperties()->SetKeyValue<int>(Symbol("Coins"), 3); }, false},
        {"scene excluded from save games",
         false,
         true,
         true,
         [](Agent *a) { a->GetProperties()->SetKeyValue<int>(Symbol("Coins"), 3); },
         false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A scene of its own per case, so each agent's runtime set has a name of its own.
        Scene scene;
        scene.mName = String(("room" + std::to_string(index++) + ".scene").c_str());
        if (c.excludedScene)
            scene.mFlags.mFlags |= Scene::eExcludeFromSaveGames;
        Scene::AgentInfo *entry = scene.AddAgentInfo(String("guard"), Handle<PropertySet>(), Vector3(),
                                                     Quaternion::Identity(), c.transient);
        // Must be set before Initialize, which creates the agent and writes its first visibility
        // into the runtime set from this key.
        entry->mAgentSceneProps.SetKeyValue<bool>(AgentKeys::StartVisibility(), c.startVisible);
        scene.Initialize();
        // A transient agent is requested explicitly once the scene is running; the others were
        // made from their entry by Initialize and are looked up.
        Agent *guard = c.transient ? scene.CreateAgent(String("guard"), Handle<PropertySet>(), Vector3(),
                                                       Quaternion::Identity(), true)
                                   : FindAgent("guard");
        ASSERT_NE(guard, nullptr);
        // The handle and its record are taken now because `guard` is gone after Shutdown, while
        // the set still has to be examined.
        Handle<PropertySet> runtime = guard->mhProps;
        HandleObjectInfo *record = runtime.GetHandleObjectInfo();
        EXPECT_TRUE(record->IsNonPurgeable()) << "a set made at run time is kept while used";
        // The not-saved flag is already set while the agent lives, and it follows from the two
        // conditions alone, before any key has been changed.
        EXPECT_EQ((guard->GetProperties()->mPropertyFlags.mFlags & Scene::ePropsNotSaved) != 0,
                  c.transient || c.excludedScene);
        c.change(guard);
        scene.Shutdown();
        if (c.transient) {
            EXPECT_TRUE(runtime->mKeyMap.IsEmpty()) << "a transient agent's set is emptied";
            continue; // its entry is gone
        }
        Scene::AgentInfo *kept = scene.FindAgentInfo(Symbol("guard"));
        ASSERT_NE(kept, nullptr);
        // Keeping a set means that the entry holds on to its handle; for a set not worth keeping
        // the entry's handle is null after the shutdown.
        EXPECT_EQ(!kept->mhRuntimeProps.IsNull(), c.kept);
        EXPECT_EQ(!record->IsNonPurgeable(), !c.kept) << "a released set is purgeable";
        if (!c.kept) {
            EXPECT_EQ(record->mLastUsedFrame, 0) << "and counts as unused since frame 0";
        }
        EXPECT_TRUE(runtime->mParentList.IsEmpty()) << "the set leaves the scene properties";
        // A kept set is the agent's set again at the next opening.
        scene.Initialize();
        // The same object must come back, not an equal new one, since the changed keys live in it.
        if (c.kept) {
            EXPECT_EQ(FindAgent("guard")->GetProperties(), runtime.GetObject());
        }
        scene.Shutdown();
    }
}

TEST_F(SceneAgents, EntriesMoveInFrontOfAnotherByExactName) {
    Scene scene;
    scene.mName = "room.scene";
    for (const char *name : {"a", "b", "c"})
        scene.AddAgent(String(name), Handle<PropertySet>());
    // Joins the names from head to tail. The scene is captured by reference, so each call shows
    // the list as it is at that moment.
    auto order = [&scene] {
        std::string names;
        for (Scene::AgentInfo *e = scene.mAgentList.GetHead(); e != nullptr; e = LinkedList<Scene::AgentInfo, 0>::Next(e))
            names += e->mAgentName.c_str();
        return names;
    };
    // Taking "c" out of "abc" and putting it in front of "a" gives "cab".
    scene.MoveAgentInfoBefore(String("c"), String("a"));
    EXPECT_EQ(order(), "cab");
    scene.MoveAgentInfoBefore(String("C"), String("b")); // the moved one by Symbol
    EXPECT_EQ(order(), "acb");
    // Had "B" matched "b", moving "a" would have turned "acb" into "cab"; the unchanged order
    // shows that the target was not found and nothing moved.
    scene.MoveAgentInfoBefore(String("a"), String("B")); // the target by its exact name: none
    EXPECT_EQ(order(), "acb");
    scene.MoveAgentInfoBefore(String("nobody"), String("a"));
    EXPECT_EQ(order(), "acb");
    Set<String> names;
    scene.GetAgentNames(names);
    EXPECT_EQ(names.GetSize(), 3);
    EXPECT_EQ(*names.begin(), String("a"));
}

TEST_F(SceneAgents, RenamingMovesTheSetsAndTheAttachedAgentsRequests) {
    // The rider names the horse twice, as the agent to attach to (a String) and as the node (a
    // Symbol), so a rename has to update both keys in an entry other than the renamed agent's.
    WriteScene("room.scene", [](Scene &scene) {
        scene.AddAgent(String("horse"), Handle<PropertySet>());
        Scene::AgentInfo *rider = scene.AddAgent(String("rider"), Handle<PropertySet>());
        rider->mAgentSceneProps.SetKeyValue<bool>(AgentKeys::Attached(), true);
        rider->mAgentSceneProps.SetKeyValue<String>(AgentKeys::AttachAgent(), String("horse"));
        rider->mAgentSceneProps.SetKeyValue<Symbol>(AgentKeys::AttachNode(), Symbol("horse"));
    });
    Scene *scene = Open("room.scene");
    Agent *horse = FindAgent("horse");
    // Remembered before the rename, to show afterwards that the agent keeps this same set under a
    // new name and with it any state it holds.
    PropertySet *runtime = horse->GetProperties();
    scene->RenameAgent(horse, String("pony"));
    EXPECT_EQ(FindAgent("pony"), horse);
    Scene::AgentInfo *entry = scene->FindAgentInfo(Symbol("pony"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mAgentName, String("pony"));
    EXPECT_EQ(scene->FindAgentInfo(Symbol("horse")), nullptr);
    EXPECT_EQ(entry->mAgentSceneProps.GetName(), String("\"pony:room.scene\" Scene Properties"));
    // The cache must know the set by the new name and no longer by the old one; the set is moved,
    // not registered twice.
    EXPECT_TRUE(mpCache->FindCachedObject(String("\"pony:room.scene\" Runtime Properties")));
    EXPECT_FALSE(mpCache->FindCachedObject(String("\"horse:room.scene\" Runtime Properties")));
    EXPECT_EQ(horse->GetProperties(), runtime);
    PropertySet &riderProps = scene->FindAgentInfo(Symbol("rider"))->mAgentSceneProps;
    EXPECT_EQ(Read(riderProps, AgentKeys::AttachAgent(), String()), String("pony"));
    EXPECT_EQ(Read(riderProps, AgentKeys::AttachNode(), Symbol()), Symbol("pony"));
}

} // namespace
