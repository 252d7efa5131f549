// Chore instances on a real scene: how roles resolve to world agents (remapping, "__skip", the
// visible scene's own agent for roles that name a scene, missing agents) with their console lines,
// completion (render delay, navigation-camera reset, leaving the list and the agents), the frame
// timing of a chore of length 2 under 125 ms frames, and what stays sound when agents die or
// scenes close mid-chore, when instances are copied, and when chores nest in themselves.
// Expected texts and numbers come from the system's own messages and the frame arithmetic.
#include <gtest/gtest.h>

#include <set>

#include "Animation/Chores/ChoreAgent.h"
#include "Core/Reflection/MetaOperations.h"
#include "Scene/SceneInstData.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

namespace {

using namespace chore_play_test;

// Plays small chores in the fixture's scene and watches the instances they create. Greet builds
// and files a chore, Start turns it into a ChoreInst held by a PlaybackController with one agent
// instance for each role that resolves, and frames or a direct DoPlaybackEnd carry it to
// completion. The tests share the console log, the engine's render delay and the global counts and
// pools, so they clear, restore or take a baseline of these before comparing. An instance lives no
// longer than its controller, so a test that inspects it after the end keeps a reference to the
// controller.
class ChoreInstTest : public ChorePlayFixture {
protected:
    // "greet": a chore of length 2 whose roles play one empty animation each.
    Chore *Greet(std::initializer_list<const char *> roles, uint32_t flags = 0) {
        // The animation is as long as the chore, 2 seconds, and has no values, so what the tests
        // see comes from the chore machinery and not from animated data.
        FileAnimation("wave.anm", 2.0f, {});
        auto *chore = new Chore();
        chore->mName = "greet";
        chore->mLength = 2.0f;
        chore->mFlags.mFlags = flags;
        // This is the chore's single resource, so it has index 0, the index that each role below
        // refers to.
        chore->AddResource(Resource("wave.anm"));
        for (const char *role : roles)
            chore->AddAgent(Role(role, {0}));
        // The chore is handed to the cache under a fixed name, and the tests do not delete it.
        mpCache->AddCachedObject<Chore>(String("greet.chore"), chore);
        return chore;
    }
};

TEST_F(ChoreInstTest, RolesResolveThroughTheRemapSkipAndMissingAgentsWithTheirLines) {
    // Of the five roles two become instances: guard, through the remap to hero, and sidekick,
    // under its own name. The missing ghost leaves a line, while "__skip" and the empty name are
    // passed over.
    Chore *chore = Greet({"guard", "ghost", "__skip", "sidekick", ""});
    Map<String, String> remap;
    remap[String("guard")] = String("hero");
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c, 100, &remap);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(CountLines("Remapping chore agent \"guard\" to world agent \"hero\"", 3), 1);
    EXPECT_EQ(CountLines("greet: Chore agent \"ghost\" could not be found in the world.", 0), 1);
    EXPECT_FALSE(Logged("__skip")) << "a skipped role says nothing";
    // The two lines are the remapping of guard and the missing ghost. Counting the whole log
    // catches any extra message that the single checks would miss.
    EXPECT_EQ(mLog.Get().size(), 2u) << "the empty role says nothing either";
    ASSERT_EQ(inst->GetAgentInsts().GetCount(), 2);
    ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    // The instance is found through the world agent hero, but its chore agent keeps the role name
    // guard.
    EXPECT_EQ(hero->GetChoreAgent()->mAgentName, String("guard"));
    EXPECT_EQ(inst->FindAgentInstByName(String("sidekick")), inst->FindAgentInst(mpSidekick));
    EXPECT_EQ(inst->FindAgentInstByName(String("Sidekick")), nullptr) << "the name is compared byte-wise";
    // The names are kept by the chore's own role name.
    EXPECT_EQ(inst->GetRemappedName(String("guard")), String("hero"));
    // A name without a remap entry comes back unchanged, so callers need no separate check.
    EXPECT_EQ(inst->GetRemappedName(String("nobody")), String("nobody"));
    EXPECT_EQ(inst->GetChore(), chore);
    EXPECT_EQ(c->GetObjData<ChoreInst>(Symbol(), false), inst) << "the controller owns the instance";
}

TEST_F(ChoreInstTest, SkipIsExactAndRemapKeysAreCaseSensitive) {
    // Remapped to "__skip": only the remapping line, no instance.
    {
        Chore *chore = Greet({"guard"});
        Map<String, String> remap;
        remap[String("guard")] = String("__skip");
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c, 100, &remap);
        // The remap is applied before the skip test, so a role can be switched off from outside by
        // mapping it to "__skip".
        EXPECT_EQ(inst->GetAgentInsts().GetCount(), 0);
        ASSERT_EQ(mLog.Get().size(), 1u);
        EXPECT_EQ(CountLines("Remapping chore agent \"guard\" to world agent \"__skip\"", 3), 1);
        // The first play is killed, released and followed by a controller step, so it is out of
        // the way before the second block starts.
        c->Kill();
        c = nullptr;
        PlaybackController::UpdateAllNoTime();
    }
    mLog.Clear();
    // "__SKIP" is a name like any other; a remap key in another case is not applied.
    {
        // Built by hand rather than with Greet, because these roles need no resources: their index
        // lists are empty.
        Chore *chore = new Chore();
        chore->mName = "caps";
        chore->mLength = 1.0f;
        chore->AddAgent(Role("__SKIP", {}));
        chore->AddAgent(Role("guard", {}));
        mpCache->AddCachedObject<Chore>(String("caps.chore"), chore);
        Map<String, String> remap;
        // The key differs from the role in case alone. If it were applied, guard would turn into
        // hero and be found, so the missing line for guard proves that it was ignored.
        remap[String("GUARD")] = String("hero");
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c, 100, &remap);
        EXPECT_EQ(inst->GetAgentInsts().GetCount(), 0);
        EXPECT_EQ(CountLines("caps: Chore agent \"__SKIP\" could not be found in the world.", 0), 1);
        EXPECT_EQ(CountLines("caps: Chore agent \"guard\" could not be found in the world.", 0), 1);
        EXPECT_FALSE(Logged("Remapping"));
    }
}

TEST_F(ChoreInstTest, ASceneRoleFallsBackToTheVisibleScenesOwnAgent) {
    // Missing: replaced, with the level-2 line.
    {
        Chore *chore = Greet({"room.scene"});
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        EXPECT_EQ(CountLines("ChoreInst::Build() - room.scene not found! Replacing with current scene: courtyard", 2), 1);
        EXPECT_NE(inst->FindAgentInst(mpOwn), nullptr);
        c->Kill();
    }
    mLog.Clear();
    // An agent that exists but comes from a referenced scene is replaced as well.
    {
        // Renaming a real agent makes the lookup by name succeed, so the replacement that follows
        // can be caused by the referenced mark alone.
        mpSidekick->Rename(String("props.scene"));
        mpSidekick->mbReferenced = true;
        Ptr<PlaybackController> c = NewController();
        Chore *chore = Greet({"props.scene"});
        // The instance is created directly on a fresh controller, with priority 100 and a null
        // remap.
        ChoreInst *inst = chore->CreateInstance(100, nullptr, c);
        EXPECT_EQ(CountLines("ChoreInst::Build() - props.scene not found! Replacing with current scene: courtyard", 2),
                  1);
        EXPECT_NE(inst->FindAgentInst(mpOwn), nullptr);
        EXPECT_EQ(inst->FindAgentInst(mpSidekick), nullptr);
        c->Kill();
        // The mark is taken back but the new name stays. That does not disturb the next block,
        // which asks for room.scene.
        mpSidekick->mbReferenced = false;
    }
    mLog.Clear();
    // With no visible scene the role is simply missing.
    {
        Scene *scene = mpOwn->mpScene.get();
        // The scene and its agent still exist, but a hidden scene may not stand in for the missing
        // role.
        scene->mbHidden = true;
        Ptr<PlaybackController> c = NewController();
        Chore *chore = Greet({"room.scene"});
        ChoreInst *inst = chore->CreateInstance(100, nullptr, c);
        EXPECT_EQ(inst->GetAgentInsts().GetCount(), 0);
        EXPECT_EQ(CountLines("greet: Chore agent \"room.scene\" could not be found in the world.", 0), 1);
        EXPECT_FALSE(Logged("Replacing"));
        scene->mbHidden = false;
        c->Kill();
    }
}

TEST_F(ChoreInstTest, CompletionRaisesTheRenderDelayResetsNavCamerasAndLetsGoOfTheAgents) {
    struct Case {
        uint32_t flags;
        int32_t renderDelay;
        int32_t before;
        int32_t after;
        bool resetLine;
    };
    // The count afterwards is the largest of the old count, the chore's delay and, with flag 0x1,
    // one frame for the camera reset. The first row gives max(1, 3, 1) = 3, the third max(0, 0, 1)
    // = 1 and the last max(5, 2) = 5.
    const Case cases[] = {
        {0x1, 3, 1, 3, true},  // the chore's delay over a count of 1
        {0x0, 0, 2, 2, false}, // 0 leaves the count alone
        {0x1, 0, 0, 1, true},  // the camera reset delays one frame
        {0x0, 2, 5, 5, false}, // never lowered
    };
    for (const Case &k : cases) {
        // The trace number tells the rows apart: 103, 0, 100 and 2.
        SCOPED_TRACE(k.flags * 100 + k.renderDelay);
        mLog.Clear();
        Chore *chore = Greet({"hero", "sidekick"}, k.flags);
        chore->mRenderDelay = k.renderDelay;
        Ptr<PlaybackController> c;
        ChoreInst *inst = Start(chore, c);
        ASSERT_TRUE(inst->IsListed());
        c->Play();
        // Set right before the end, so nothing but the completion can move the count away from the
        // known starting value.
        GameEngine::SetRenderDelay(k.before);
        // Completion is triggered directly, without running any frames, which keeps the frame loop
        // out of the render delay arithmetic.
        c->DoPlaybackEnd();
        EXPECT_EQ(GameEngine::GetRenderDelay(), k.after);
        EXPECT_EQ(CountLines("ChoreInst::PlaybackCompleted: \"greet\" is reseting nav cameras...", 0),
                  k.resetLine ? 1 : 0);
        EXPECT_FALSE(inst->IsListed());
        // The instance has let go of its controller, although the test still holds the controller
        // through c.
        EXPECT_EQ(inst->GetController(), nullptr);
        // The agent instances stay until the controller goes, but hold no agent.
        EXPECT_EQ(inst->GetAgentInsts().GetCount(), 2);
        EXPECT_EQ(inst->FindAgentInst(mpHero), nullptr);
        EXPECT_EQ(inst->FindAgentInst(mpSidekick), nullptr);
        c = nullptr;
        PlaybackController::UpdateAllNoTime();
        // The render delay belongs to the engine, not to the chore, so it is put back to 0 for
        // whatever runs next.
        GameEngine::SetRenderDelay(0);
    }
}

TEST_F(ChoreInstTest, AChoreOfLengthTwoStartedInFrameZeroRunsOnTheFrameGrid) {
    Chore *chore = Greet({"hero"});
    Frame(); // frame 0: the controllers' step has run when the chore starts
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    c->Play();
    EXPECT_FALSE(c->TestFlags(PlaybackController::eLooping));
    EXPECT_EQ(c->GetPriority(), 100);
    EXPECT_EQ(c->GetLength(), 2.0f);
    EXPECT_EQ(c->mName, Symbol("greet"));
    for (int k = 1; k <= 19; ++k) {
        Frame();
        SCOPED_TRACE(k);
        if (k <= 17) {
            // The first frame after the start still shows time 0, so frame k shows (k - 1) *
            // 0.125: frame 9 gives 1.0 and frame 17 gives 2.0.
            const float expected = std::min(2.0f, kFrame * static_cast<float>(k - 1));
            EXPECT_FLOAT_EQ(c->GetTime(), expected);
        }
        if (k == 17 || k == 18) {
            // The time stays at the full length for two frames. Exact comparison works because
            // 0.125 and its multiples up to 2 have exact binary forms.
            EXPECT_EQ(c->GetTime(), 2.0f);
            EXPECT_TRUE(inst->IsListed());
        }
        if (k == 18) {
            // Either flag is accepted as a sign that the end was reached. The instance itself is
            // still listed in this frame and leaves in the next.
            EXPECT_TRUE(c->TestFlags(PlaybackController::eEndReached) ||
                        c->TestFlags(PlaybackController::eFinished))
                << "the end is reached in frame 18";
        }
        if (k < 19) {
            EXPECT_TRUE(inst->IsListed()) << "still playing";
        }
    }
    EXPECT_FALSE(inst->IsListed()) << "completed in frame 19";
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished));
}

TEST_F(ChoreInstTest, OnceNothingHoldsTheControllerEveryPoolIsBackWhereItWas) {
    Chore *chore = Greet({"hero", "sidekick", "courtyard"});
    const char *pools[] = {"PlaybackController", "SyncValue", "ObjOwner::ObjData", "Scene::CameraLayer",
                           "AnimationMixer"};
    // A first play gives the agents the modules they keep (animation manager, mover).
    {
        Ptr<PlaybackController> warm;
        Start(chore, warm);
        warm->Play();
    }
    // 25 frames of 0.125 s make 3.125 s, well past the 19 frames a chore of length 2 needs, so the
    // warm-up play has finished before the baseline is taken.
    for (int k = 0; k < 25; ++k)
        Frame();
    size_t before[std::size(pools)];
    for (size_t i = 0; i < std::size(pools); ++i)
        before[i] = PoolBytes(pools[i]);
    // Baselines are used instead of zero, so controllers or instances that already exist do not
    // matter.
    const int32_t controllers = PlaybackController::GetCount();
    const int32_t chores = ChoreInst::GetCount();
    {
        Ptr<PlaybackController> c;
        Start(chore, c);
        c->Play();
        // For controllers an increase is enough, while exactly one more chore instance must exist.
        EXPECT_GT(PlaybackController::GetCount(), controllers);
        EXPECT_EQ(ChoreInst::GetCount(), chores + 1);
        // Five frames reach at most 0.625 s, so the chore is still in the middle when the
        // reference is dropped and has to finish without it.
        for (int k = 0; k < 5; ++k)
            Frame();
    } // the test lets go of the controller while the chore still plays
    for (int k = 0; k < 25; ++k)
        Frame();
    EXPECT_EQ(ChoreInst::GetCount(), chores);
    EXPECT_EQ(PlaybackController::GetCount(), controllers);
    for (size_t i = 0; i < std::size(pools); ++i)
        EXPECT_EQ(PoolBytes(pools[i]), before[i]) << pools[i];
}

// ---- Soundness -------------------------------------------------------------------------------

TEST_F(ChoreInstTest, AnAgentDeletedMidChoreIsSkippedNotRead) {
    Chore *chore = Greet({"hero", "sidekick"});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    c->Play();
    Frame();
    // Looked up before the deletion, because afterwards there is no agent left to search by.
    ChoreAgentInst *side = inst->FindAgentInst(mpSidekick);
    ASSERT_NE(side, nullptr);
    Scene *scene = mpSidekick->mpScene.get();
    // Deletion takes two steps: the first call marks the agent and the second carries out what is
    // pending. Without the second the agent would still be there for the checks below.
    scene->DeleteAgent(mpSidekick);
    scene->DeletePendingAgents();
    // The agent is gone, so the fixture's pointer to it must not be used again.
    mpSidekick = nullptr;
    ASSERT_EQ(FindAgent("sidekick"), nullptr);
    EXPECT_EQ(side->GetAgent(), nullptr) << "the agent is held weakly";
    EXPECT_EQ(inst->FindAgentInstByName(String("sidekick")), nullptr);
    Frame();
    c->Stop(); // play-state callbacks walk the agent instances
    c->Play();
    c->DoPlaybackEnd();
    EXPECT_FALSE(inst->IsListed());
    // The surviving agent is released by completion too, so the dead one did not cut the walk over
    // the instances short.
    EXPECT_EQ(inst->FindAgentInst(mpHero), nullptr);
}

TEST_F(ChoreInstTest, AClosedSceneLeavesNothingDanglingAndTheLayersGoWithIt) {
    Chore *chore = Greet({"hero", "courtyard"});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    c->Play();
    Frame();
    Scene::ShutdownAll(); // every agent and the scene go while the chore plays
    // The agent instances outlive the scene, and each of them must report a null agent instead of
    // a stale address.
    for (ChoreAgentInst *a = inst->GetAgentInsts().GetHead(); a != nullptr;
         a = LinkedList<ChoreAgentInst, 0>::Next(a))
        EXPECT_EQ(a->GetAgent(), nullptr);
    // Together with the frame before the shutdown this makes 21 frames, enough for the chore to
    // reach its end in frame 19 with no agent left.
    for (int k = 0; k < 20; ++k)
        Frame();
    EXPECT_FALSE(inst->IsListed());
    c = nullptr;
    // One more frame after the last reference is dropped lets the controllers' step run once
    // without this one being held.
    Frame();
}

TEST_F(ChoreInstTest, EachAgentInstanceKeysItsCameraLayerByASerialOfItsOwn) {
    Chore *chore = Greet({"courtyard"});
    Scene *scene = mpOwn->mpScene.get();
    ASSERT_NE(mpOwn->mpNode->GetObjData<SceneInstData>(Symbol(), false), nullptr) << "the fixture's own agent";
    // The scene may have layers already, so the checks count from this number and expect to return
    // to it.
    const int32_t layers = scene->mCameraLayers.GetCount();
    Ptr<PlaybackController> a, b;
    // Both instances come from the same chore, so their layers share the name "greet" and differ
    // in priority alone. With equal priorities, ending one play could take away the other's layer.
    ChoreInst *first = Start(chore, a);
    ChoreInst *second = Start(chore, b);
    ASSERT_EQ(scene->mCameraLayers.GetCount(), layers + 2) << "one layer per agent instance";
    const int32_t pa = first->FindAgentInst(mpOwn)->GetCameraLayerPriority();
    const int32_t pb = second->FindAgentInst(mpOwn)->GetCameraLayerPriority();
    EXPECT_NE(pa, pb);
    EXPECT_NE(scene->FindCameraLayer(String("greet"), pa), nullptr);
    EXPECT_NE(scene->FindCameraLayer(String("greet"), pb), nullptr);
    // Many live instances never share a serial.
    std::set<int32_t> serials;
    // The instances are kept alive together, since the promise concerns serials in use at the same
    // time.
    std::vector<std::unique_ptr<ChoreAgentInst>> live;
    for (int i = 0; i < 200; ++i) {
        live.emplace_back(new ChoreAgentInst());
        serials.insert(live.back()->GetCameraLayerPriority());
    }
    serials.insert(pa);
    serials.insert(pb);
    // 200 bare instances plus the two that are playing. A set drops duplicates, so any shared
    // serial would make it smaller than 202.
    EXPECT_EQ(serials.size(), 202u);
    // Ending the first removes exactly its own layer.
    a->DoPlaybackEnd();
    EXPECT_EQ(scene->FindCameraLayer(String("greet"), pa), nullptr);
    EXPECT_NE(scene->FindCameraLayer(String("greet"), pb), nullptr);
    b->DoPlaybackEnd();
    EXPECT_EQ(scene->mCameraLayers.GetCount(), layers);
}

TEST_F(ChoreInstTest, CopiesAreEmptyAndUnlisted) {
    Chore *chore = Greet({"hero", "sidekick"});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    c->Play();
    Frame();
    const int32_t listed = ChoreInst::GetCount();
    MetaClassDescription *desc = GetMetaClassDescription<ChoreInst>();
    ASSERT_NE(desc->mpVTable->CopyConstruct, nullptr);
    // Raw aligned memory, because CopyConstruct builds the object in place. It is therefore ended
    // with Destroy, which frees no memory, and not with Delete.
    alignas(ChoreInst) unsigned char storage[sizeof(ChoreInst)];
    desc->mpVTable->CopyConstruct(storage, inst);
    auto *copy = reinterpret_cast<ChoreInst *>(storage);
    EXPECT_EQ(copy->GetAgentInsts().GetCount(), 0);
    EXPECT_EQ(copy->GetController(), nullptr);
    EXPECT_FALSE(copy->IsListed());
    // Neither making nor destroying the copy may change the count, otherwise an unlisted copy
    // would have touched the global list.
    EXPECT_EQ(ChoreInst::GetCount(), listed);
    desc->mpVTable->Destroy(storage);
    EXPECT_EQ(ChoreInst::GetCount(), listed);
    EXPECT_TRUE(inst->IsListed());
    EXPECT_EQ(inst->GetAgentInsts().GetCount(), 2);

    // An agent instance: no values, curves, agent or links of the source.
    ChoreAgentInst *hero = inst->FindAgentInst(mpHero);
    ASSERT_NE(hero, nullptr);
    MetaClassDescription *agentDesc = GetMetaClassDescription<ChoreAgentInst>();
    void *agentCopy = agentDesc->mpVTable->New();
    ASSERT_NE(agentCopy, nullptr);
    // New returns an object that is already constructed. It is destroyed in place so that the copy
    // can be built in the same memory, and the Delete further down then ends the copy and frees
    // that memory once.
    agentDesc->mpVTable->Destroy(agentCopy);
    agentDesc->mpVTable->CopyConstruct(agentCopy, hero);
    auto *dup = static_cast<ChoreAgentInst *>(agentCopy);
    EXPECT_EQ(dup->mValues.GetSize(), 0);
    EXPECT_EQ(dup->GetAgent(), nullptr);
    EXPECT_EQ(dup->GetController(), nullptr);
    EXPECT_TRUE(dup->mTimeSyncs.IsEmpty());
    // The serial is not copied. With the source's serial, the copy could be mistaken for the owner
    // of the source's camera layer.
    EXPECT_NE(dup->GetCameraLayerPriority(), hero->GetCameraLayerPriority());
    agentDesc->mpVTable->Delete(agentCopy);
    // Destroying the copy must leave the source instance in the list and still bound to its agent.
    EXPECT_EQ(inst->FindAgentInst(mpHero), hero);
    c->DoPlaybackEnd();
}

TEST_F(ChoreInstTest, DeletingAnInstanceWhoseControllerIsHeldKillsTheControllerFirst) {
    Chore *chore = Greet({"hero"});
    Ptr<PlaybackController> c;
    ChoreInst *inst = Start(chore, c);
    c->Play();
    int stops = 0;
    struct Counter {
        int *count;
        void Stopped(PlaybackController *) { ++*count; }
    };
    Counter counter{&stops};
    // The callback points at a counter on this test's stack, so it has to be removed from the
    // controller before the test returns. The last statement does that.
    c->mStopCallbacks.AddTail(new Method1<Counter, PlaybackController, Counter *>(&counter, &Counter::Stopped));
    ASSERT_EQ(c->GetObjData<ChoreInst>(Symbol(), false), inst);
    // After this call inst points to a deleted object and is not used again. The controller itself
    // survives because c still holds it.
    ASSERT_TRUE(c->RemoveObjData<ChoreInst>(Symbol())); // deletes the instance
    EXPECT_EQ(stops, 1) << "the controller was killed: its stop callbacks ran";
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished));
    DeleteEqualCallback(c->mStopCallbacks,
                        Method1<Counter, PlaybackController, Counter *>(&counter, &Counter::Stopped));
}

TEST_F(ChoreInstTest, DescriptionsNameTheTypesAndTheirPartsAndOperationThreeIsInstalledWhereItActs) {
    MetaClassDescription *inst = GetMetaClassDescription<ChoreInst>();
    MetaClassDescription *agent = GetMetaClassDescription<ChoreAgentInst>();
    EXPECT_EQ(inst->mHash, Symbol("ChoreInst").GetCRC());
    EXPECT_EQ(agent->mHash, Symbol("ChoreAgentInst").GetCRC());
    // The instance type describes no members and no operations of its own, while the agent
    // instance below describes exactly one member, its Animation base.
    EXPECT_EQ(inst->mpFirstMember, nullptr);
    EXPECT_EQ(inst->mMetaOperationsList, nullptr);
    ASSERT_NE(agent->mpFirstMember, nullptr);
    EXPECT_STREQ(agent->mpFirstMember->mpName, "Baseclass_Animation");
    EXPECT_EQ(agent->mpFirstMember->mpNextMember, nullptr);
    // The loop works on copies of the two function tables and asks for all five lifetime
    // functions, which the copy test above calls without checking each one.
    for (MetaObjectFunctions f : {*inst->mpVTable, *agent->mpVTable}) {
        EXPECT_NE(f.New, nullptr);
        EXPECT_NE(f.Delete, nullptr);
        EXPECT_NE(f.Construct, nullptr);
        EXPECT_NE(f.CopyConstruct, nullptr);
        EXPECT_NE(f.Destroy, nullptr);
    }
    // Both animations and chores can be added to an agent instance, and each needs its own handler
    // for that.
    EXPECT_NE(GetMetaClassDescription<Animation>()->GetOperation(eMetaOpAddToChoreInstance), nullptr);
    EXPECT_NE(GetMetaClassDescription<Chore>()->GetOperation(eMetaOpAddToChoreInstance), nullptr);
    // A resource type whose operation 3 comes later answers the default: nothing happens.
    Ptr<PlaybackController> c;
    FileAnimation("a.anm", 1.0f, {});
    Chore *chore = Greet({"hero"});
    ChoreAgentInst *hero = Start(chore, c)->FindAgentInst(mpHero);
    PropertySet set;
    // A property set has no handler that acts here, so the result must differ from success and the
    // agent instance must gain no values.
    EXPECT_NE(PerformMetaOperation(&set, GetMetaClassDescription<PropertySet>(), nullptr, eMetaOpAddToChoreInstance,
                                   hero),
              eMetaOpSucceed);
    EXPECT_EQ(hero->mValues.GetSize(), 0);
}

} // namespace
