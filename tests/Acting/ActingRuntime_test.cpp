// The per-agent acting runtime on a skinned agent in a memory-folder scene, frames of 50 ms on an
// injected clock: a mood change frame by frame against tools/generators/acting_moods.py's model,
// the fade times (preferences, group overrides, the floor), requests that change nothing or
// restart, stops, the owner key of a dialog, deleting every status, a class deleted under its
// statuses, and idles whose agent does not exist.
#include "tests/Acting/MoodTestSupport.h"

#include <cmath>
#include <vector>

#include "acting_moods.inc"

namespace {

using mood_test::MoodFixture;
using mood_test::Status;

// Adds a request by class and group name, and a wait for the newest idle to finish fading in.
// Tests that need agents call OpenYard first, wrapped in ASSERT_NO_FATAL_FAILURE, because a fatal
// check inside a helper function ends only that function and not the test.
class ActingRuntime : public MoodFixture {
protected:
    // No class name asks for a stop, and no group name passes -1, which stands for the class's
    // default group. A group can be named only along with its class, since its id is looked up
    // there.
    bool Request(const char *agent, const char *cls, const char *group, int32_t key = -1) {
        return ActingPaletteClass::SetAgentPaletteClass(String(agent), Guide(), cls != nullptr ? Class(cls) : nullptr,
                                                        group != nullptr ? GroupID(cls, group) : -1, key);
    }
    // Frames until the agent's last status plays alone.
    int UntilAlone(const char *agent) {
        // The last status is fetched again at each step and not captured once, because the frames
        // being run can delete statuses.
        return FramesUntil([agent] { return Last(agent) != nullptr && Last(agent)->mState == Status::ePlaying; });
    }
};

TEST_F(ActingRuntime, AMoodChangeGoesFrameByFrameAsTheModelComputes) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    const auto &cases = MoodCases();
    // The pairs below are matched to the generated cases by index alone, so both lists need the
    // same length and order.
    ASSERT_EQ(cases.size(), 2u);
    struct Pair {
        const char *aClass, *aGroup, *bClass, *bGroup;
    };
    // from_override: A's group fades over 1.5 s, B has no time of its own (A's counts);
    // to_override: A has none, B's own 0.25 s counts.
    const Pair pairs[] = {{"calm", "Default", "calm", "alert"}, {"plain", "Default", "calm", "quick"}};
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Clears what the case before left behind, so that A is again the first idle of its agent
        // and starts at -600.
        ActingPaletteClass::DeleteAllStatuses();
        ASSERT_TRUE(Request("hero", pairs[i].aClass, pairs[i].aGroup));
        Status *a = Last("hero");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->mState, Status::eFadingIn);
        EXPECT_EQ(a->mPriority, -600);
        ASSERT_NE(a->mpController, nullptr);
        EXPECT_EQ(a->mpController->GetPriority(), -600);
        ASSERT_GT(UntilAlone("hero"), 0);
        Frame(); // a little way into A's loop, so the phase to match is not 0
        // Holds on to the controller itself. A's status lets go of it and is deleted during the
        // loop, but the controller's contribution is still compared in that same frame.
        Ptr<PlaybackController> ca = a->mpController;

        ASSERT_TRUE(Request("hero", pairs[i].bClass, pairs[i].bGroup));
        Status *b = Last("hero");
        ASSERT_NE(b, a);
        EXPECT_EQ(b->mpPrevious, a);
        EXPECT_EQ(b->mState, Status::eFadingIn);
        // The first idle of an agent sits at -600 and one started on top of it gets one more, so B
        // lies above A while the two blend.
        EXPECT_EQ(b->mPriority, -599);
        ASSERT_NE(b->mpController, nullptr);
        Ptr<PlaybackController> cb = b->mpController;
        EXPECT_EQ(cb->GetPriority(), -599);
        EXPECT_EQ(cb->GetContribution(), 0.0f);
        // In step with A: the same fraction of its own length.
        ASSERT_GT(ca->GetTime(), 0.0f);
        // If A is a quarter of the way through its loop, B starts a quarter of the way through its
        // own, whatever the two lengths are.
        EXPECT_NEAR(cb->GetTime() / cb->GetLength(), ca->GetTime() / ca->GetLength(), 1e-6);

        for (const MoodRow &row : cases[i].rows) {
            SCOPED_TRACE(row.frame);
            Frame();
            // Contributions are compared with gtest's tolerance of a few units in the last place,
            // since the model's figures need agree only up to float rounding. States and
            // priorities have to match exactly.
            EXPECT_FLOAT_EQ(cb->GetContribution(), row.b);
            EXPECT_FLOAT_EQ(ca->GetContribution(), row.a);
            EXPECT_EQ(b->mState, row.bState);
            // B's priority belongs to the model because it does not stay at -599 for good: a
            // status that loses its predecessor drops to the base value.
            EXPECT_EQ(b->mPriority, row.bPriority);
            EXPECT_EQ(cb->GetPriority(), row.bPriority);
            // Once the row calls A finished, its status has been deleted and `a` must not be read.
            // This branch therefore looks only at the count and at B's link.
            if (row.aState == Status::eFinished) {
                EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1) << "the monitor deleted A";
                EXPECT_EQ(b->mpPrevious, nullptr);
            } else {
                EXPECT_EQ(a->mState, row.aState);
                EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 2);
            }
        }
        // Guards the data: a model that stopped before A had finished would leave its removal
        // unchecked.
        EXPECT_EQ(cases[i].rows.back().aState, Status::eFinished);
        EXPECT_EQ(Last("hero"), b);
    }
}

TEST_F(ActingRuntime, TheFirstIdleFadesOverHalfASecondAtMinus600AndPublishesItsTalkingIdle) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("hero", "plain", nullptr));
    Status *s = Last("hero");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mGroupID, GroupID("plain", "Default")) << "-1 is the default group";
    EXPECT_EQ(s->mpController->GetFadeDuration(), 0.5f);
    EXPECT_EQ(s->mpController->GetPriority(), -600);
    EXPECT_TRUE(s->mpController->TestFlags(PlaybackController::eLooping));
    EXPECT_EQ(s->mpController->mName, Symbol("idle_a.anm"));
    AnimOrChore talking;
    // The key has to be there even though its value names nothing. If an empty talking idle were
    // not published, the one from an earlier mood would stay in force.
    ASSERT_TRUE(HeroProps()->GetKeyValue<AnimOrChore>(Symbol("Talking Idle"), talking, 0));
    EXPECT_EQ(talking.GetName(), String()) << "plain's group has no talking idle";

    ASSERT_GT(UntilAlone("hero"), 0);
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    ASSERT_TRUE(HeroProps()->GetKeyValue<AnimOrChore>(Symbol("Talking Idle"), talking, 0));
    EXPECT_EQ(talking.GetName(), String("talk.anm"));
    EXPECT_EQ(Last("hero")->mpController->GetFadeDuration(), 1.5f) << "the entered group's own time";
}

TEST_F(ActingRuntime, TheInOverrideFadesOnlyTheFirstIdleAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    // 2 s differs from the 1.5 s of calm's default group, so the duration shows which of the two
    // was used.
    mpPrefs->SetKeyValue<float>(Symbol("Style Idle Transition In Time Override"), 2.0f);
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    EXPECT_EQ(Last("hero")->mpController->GetFadeDuration(), 2.0f);
    EXPECT_EQ(Count("Using the transition in override", 2), 1);
    ASSERT_GT(UntilAlone("hero"), 0);
    // The agent now has an idle to leave, so this is no longer a first entry and the group times
    // count again. The message count stays at 1 for the same reason.
    ASSERT_TRUE(Request("hero", "calm", "alert"));
    EXPECT_EQ(Last("hero")->mpController->GetFadeDuration(), 1.5f) << "the second ignores it";
    EXPECT_EQ(Count("Using the transition in override", 2), 1);
}

TEST_F(ActingRuntime, GroupTimesAndTheFloorOfAZeroTime) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    struct Case {
        const char *fromGroup, *toClass, *toGroup;
        float expected;
    } cases[] = {
        {"Default", "calm", "alert", 1.5f},     // the left group's own time
        {"Default", "calm", "quick", 0.25f},    // the entered group's own time
        {"Default", "plain", "snap", 0.00001f}, // 0.0 is an override, raised to the floor
    };
    // The entered group's own time comes first, then that of the group being left. From calm's
    // default group with 1.5 s, entering alert, which has none, gives 1.5, while entering quick
    // gives its own 0.25.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toGroup);
        ActingPaletteClass::DeleteAllStatuses();
        const char *fromClass = std::string(c.toClass) == "plain" ? "plain" : "calm";
        ASSERT_TRUE(Request("hero", fromClass, c.fromGroup));
        ASSERT_GT(UntilAlone("hero"), 0);
        ASSERT_TRUE(Request("hero", c.toClass, c.toGroup));
        EXPECT_EQ(Last("hero")->mpController->GetFadeDuration(), c.expected);
    }
    // The preference stands in for a group without a time.
    mpPrefs->SetKeyValue<float>(Symbol("Style Idle Transition Time"), 0.75f);
    // Neither call finds a time on a group: the first passes one without a time, the second passes
    // no group at all. Null is therefore a valid argument in either place.
    EXPECT_EQ(ActingPaletteClass::GetTransitionTime(Class("plain")->GetDefaultPaletteGroup(), nullptr), 0.75f);
    EXPECT_EQ(ActingPaletteClass::GetTransitionTime(nullptr, nullptr), 0.75f);
}

TEST_F(ActingRuntime, TheSameClassAndGroupAnswersFalseButRestartsWhileFadingOut) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    Status *a = Last("hero");
    // The first request passed -1 and this one names the group, yet they count as the same,
    // because the status stores the id that -1 was resolved to.
    EXPECT_FALSE(Request("hero", "calm", "Default")) << "already active";
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1);
    ASSERT_GT(UntilAlone("hero"), 0);
    // A negative time leaves the choice of duration to the status. Zero is different: it ends the
    // status inside the call, as the test of stops shows.
    a->TransitionOut(-1.0f);
    ASSERT_EQ(a->mState, Status::eFadingOut);
    EXPECT_EQ(a->mpController->GetFadeDuration(), 1.5f) << "its group's time";
    // The request that was refused while the idle was active is accepted now that it is fading
    // out, and it leaves two statuses for the same class and group.
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    EXPECT_EQ(a->mState, Status::eFadingIn) << "it starts again";
    ASSERT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 2);
    EXPECT_EQ(Last("hero")->mpPrevious, a) << "and a second status starts on top of it";
    EXPECT_EQ(Last("hero")->mPriority, -599);
}

TEST_F(ActingRuntime, StopsAndNullRequests) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    // True here means only that the agent has no idle left to stop, not that one was stopped.
    EXPECT_TRUE(ActingPaletteClass::SetAgentPaletteClass(String("hero"), Guide(), nullptr, -1, -1));
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0) << "nothing to stop";

    ASSERT_TRUE(Request("hero", "calm", nullptr));
    Status *a = Last("hero");
    // Kept apart from the status, which drops its own pointer on finishing, so the flag can still
    // be read afterwards.
    Ptr<PlaybackController> c = a->mpController;
    a->TransitionOut(0.0f);
    EXPECT_EQ(a->mState, Status::eFinished) << "ended in the call";
    EXPECT_EQ(a->mpController, nullptr);
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished));
    // A finished status stays in its agent's list until the next frame removes it, so the count
    // reaches 0 only after this.
    Frame();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);

    // A null class fades the last idle over the out-override, and says so.
    mpPrefs->SetKeyValue<float>(Symbol("Style Idle Transition Out Time Override"), 0.3f);
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    ASSERT_GT(UntilAlone("hero"), 0);
    ASSERT_TRUE(ActingPaletteClass::SetAgentPaletteClass(String("hero"), Guide(), nullptr, -1, -1));
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut);
    EXPECT_EQ(Last("hero")->mpController->GetFadeDuration(), 0.3f);
    EXPECT_EQ(Count("    Using the transition OUT override", 2), 1);
    // At 50 ms a frame, a fade of 0.3 s takes about six frames, after which the status is removed.
    EXPECT_GT(FramesUntil([] { return ActingPaletteClass::CountStatuses(String("hero")) == 0; }), 0);
}

TEST_F(ActingRuntime, ADirectIdlePlaysAndAnEmptyNameStopsIt) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    AnimOrChore wave;
    wave.SetByName(String("wave.anm"));
    ASSERT_TRUE(ActingPaletteClass::SetAgentIdle(String("hero"), wave, -1));
    Status *s = Last("hero");
    EXPECT_EQ(s->mKind, Status::eDirectIdle);
    // A direct idle belongs to no class and so to no group, which leaves the preference to supply
    // its fade time.
    EXPECT_EQ(s->mGroupID, -1);
    ASSERT_NE(s->mpController, nullptr);
    EXPECT_EQ(s->mpController->GetFadeDuration(), 0.5f) << "the preference's default";
    // A valid idle against a missing one, while a named direct idle is current: refused.
    AnimOrChore missing;
    missing.SetByName(String("nowhere.anm"));
    EXPECT_FALSE(ActingPaletteClass::SetAgentIdle(String("hero"), missing, -1));
    // So is an empty idle: only a null class stops a direct idle that plays.
    EXPECT_FALSE(ActingPaletteClass::SetAgentIdle(String("hero"), AnimOrChore(), -1));
    // Neither refused request may disturb the idle that is playing.
    EXPECT_EQ(s->mState, Status::eFadingIn);
    // The guide handle is null as well: a stop needs neither a guide nor a class.
    ASSERT_TRUE(ActingPaletteClass::SetAgentPaletteClass(String("hero"), Handle<StyleGuide>(), nullptr, -1, -1));
    EXPECT_EQ(s->mState, Status::eFadingOut);
    // No frame has run since this idle began, so its contribution is still 0 and a single frame
    // completes the fade out.
    Frame();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0) << "nothing of it had faded in";
    // Without a direct idle current, an empty idle stops the last one.
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    ASSERT_GT(UntilAlone("hero"), 0);
    ASSERT_TRUE(ActingPaletteClass::SetAgentIdle(String("hero"), AnimOrChore(), -1));
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut);
}

TEST_F(ActingRuntime, AnAnimationIdleOnAMissingAgentSaysSoAndRetiresItsPredecessor) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("ghost", "calm", nullptr));
    Status *a = Last("ghost");
    EXPECT_EQ(a->mpController, nullptr);
    // The status exists although nothing can play. With no controller there is no fade to wait
    // for, so it goes straight to playing.
    EXPECT_EQ(a->mState, Status::ePlaying);
    EXPECT_EQ(Count("ActingPaletteClass::PaletteClassStatus::TransitionIn::local::Play Error, unable to find agent: "
                    "ghost",
                    0),
              1);
    ASSERT_TRUE(Request("ghost", "plain", nullptr));
    EXPECT_EQ(a->mState, Status::eFinished) << "retired at once: it has no controller to fade";
    EXPECT_EQ(Count("ActingPaletteClass::PaletteClassStatus::TransitionIn::local::Play Error, unable to find agent: "
                    "ghost",
                    0),
              2);
    Frame();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("ghost")), 1);
}

TEST_F(ActingRuntime, AChoreIdleOnAMissingAgentPlaysWithNoActors) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    auto *chore = new Chore();
    // The chore is built in memory and cached under its name, so SetByName finds it without a
    // file. Its pointer is handed to the cache and the test does not delete it.
    chore->mName = "sway.chore";
    chore->mLength = 2.0f;
    mpCache->AddCachedObject<Chore>(String("sway.chore"), chore);
    AnimOrChore idle;
    idle.SetByName(String("sway.chore"));
    ASSERT_TRUE(idle.IsValid());
    ASSERT_TRUE(ActingPaletteClass::SetAgentIdle(String("ghost"), idle, -1));
    Status *s = Last("ghost");
    // Unlike an animation, a chore gets a controller even when the agent does not exist, so it
    // fades in as usual.
    ASSERT_NE(s->mpController, nullptr);
    EXPECT_EQ(s->mState, Status::eFadingIn);
    EXPECT_TRUE(Lines().empty()) << "nothing is said";
}

TEST_F(ActingRuntime, APreviousIdleOfNoLengthIsNotMatchedInPhase) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    ASSERT_GT(UntilAlone("hero"), 0);
    // Matching the phase divides the old time by the old length, and 0 / 0 is not a number. That
    // would carry over into the new controller's time, so the new idle has to start at 0 instead.
    Last("hero")->mpController->SetLength(0.0f);
    Last("hero")->mpController->SetTime(0.0f);
    ASSERT_TRUE(Request("hero", "calm", "alert"));
    const float time = Last("hero")->mpController->GetTime();
    EXPECT_FALSE(std::isnan(time));
    EXPECT_EQ(time, 0.0f);
}

TEST_F(ActingRuntime, StoppingADialogsKeyStopsOnlyItsStatusesAndClearsOnlyItsAgentsKeys) {
    UseActorMap("yard.aam", {{"hero", "hero"}, {"keeper", "keeper"}});
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    // Both agents get the same three keys, so what is left on each afterwards shows which agent
    // the stop has reached.
    for (Agent *agent : {mpHero, mpKeeper}) {
        PropertySet *props = agent->GetProperties();
        props->SetKeyValue<bool>(Symbol("Style Idles On"), true);
        props->SetKeyValue<String>(Symbol("Style Idle"), String("calm"));
        props->SetKeyValue<String>(Symbol("Style Guide"), String("hero"));
    }
    PropertySet::ProcessModifiedSets();
    ASSERT_TRUE(Request("hero", "calm", nullptr, 7));
    ASSERT_TRUE(Request("keeper", "calm", nullptr, 8));
    Status *keeper = Last("keeper");

    // Only hero's status was requested with key 7. It is gone when the call returns, with no fade
    // and no frame in between.
    ActingPaletteClass::StopStatusesWithKey(7);
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0) << "finished and deleted";
    EXPECT_EQ(keeper->mState, Status::eFadingIn);
    String idle, guide;
    // Starts as true, so the false expected below must have been read from the property.
    bool on = true;
    PropertySet *hero = mpHero->GetProperties();
    ASSERT_TRUE(hero->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1));
    EXPECT_FALSE(on);
    ASSERT_TRUE(hero->GetKeyValue<String>(Symbol("Style Idle"), idle, 1));
    EXPECT_EQ(idle, String());
    ASSERT_TRUE(hero->GetKeyValue<String>(Symbol("Style Guide"), guide, 1));
    EXPECT_EQ(guide, String());
    PropertySet *other = mpKeeper->GetProperties();
    ASSERT_TRUE(other->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1));
    EXPECT_TRUE(on);
    ASSERT_TRUE(other->GetKeyValue<String>(Symbol("Style Idle"), idle, 1));
    EXPECT_EQ(idle, String("calm"));

    // With manual control the dialog's end leaves "Style Idles On" alone.
    Style::SetManualControl(true);
    ActingPaletteClass::StopStatusesWithKey(8);
    ASSERT_TRUE(other->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1));
    EXPECT_TRUE(on);
    ASSERT_TRUE(other->GetKeyValue<String>(Symbol("Style Idle"), idle, 1));
    // Manual control spares the switch but not this key, which is cleared as it was for hero.
    EXPECT_EQ(idle, String());
}

TEST_F(ActingRuntime, DeletingEveryStatusDeletesAnAgentsThree) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    // No frame runs between the three requests, so none of the idles can finish and all three
    // statuses pile up.
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    ASSERT_TRUE(Request("hero", "calm", "alert"));
    ASSERT_TRUE(Request("hero", "plain", nullptr));
    ASSERT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 3);
    // The call goes through the engine's table and not directly to the function, so the test
    // covers the registration as well as the deletion.
    ASSERT_EQ(EngineSubsystems::Get().mpActingPaletteDeleteAllStatuses, &ActingPaletteClass::DeleteAllStatuses);
    EngineSubsystems::Get().mpActingPaletteDeleteAllStatuses();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);
    Status *last = nullptr;
    EXPECT_FALSE(ActingPaletteClass::GetLastStatus(String("hero"), last));
    EXPECT_EQ(last, nullptr);
    // A further frame has to run without reaching for any of the deleted statuses.
    Frame();
}

TEST_F(ActingRuntime, ClosingEveryScenesDeletesEveryStatus) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    // A second agent, because shutting down the scenes has to clear the statuses of both and not
    // just of one.
    ASSERT_TRUE(Request("keeper", "plain", nullptr));
    Scene::ShutdownAll();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("keeper")), 0);
    Frame();
}

TEST_F(ActingRuntime, ADeletedClassTakesItsStatusesWithIt) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    ASSERT_TRUE(Request("hero", "plain", nullptr));
    ASSERT_GT(UntilAlone("hero"), 0);
    ASSERT_TRUE(Request("hero", "calm", nullptr));
    Status *b = Last("hero");
    StyleGuide *guide = Guide().GetObject();
    // Plain's status is the lower of the two, so deleting it also means mending the chain: the
    // status above must lose its link and move down to the base priority.
    guide->RemovePaletteClass(Class("plain")->GetUniqueID());
    ASSERT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1) << "plain's status went with it";
    EXPECT_EQ(Last("hero"), b);
    EXPECT_EQ(b->mpPrevious, nullptr) << "its successor was told";
    EXPECT_EQ(b->mPriority, -600);
    // The successor runs on without touching what was deleted.
    EXPECT_GT(UntilAlone("hero"), 0);
}

TEST_F(ActingRuntime, TheOneGameSpecificFade) {
    // The statuses are built by hand, so no scene is needed. The mixed case of the class and agent
    // names is deliberate: the fade must apply all the same.
    ActingPaletteClass bold, Angry, brave;
    bold.mName = "bold";
    Angry.mName = "Angry";
    brave.mName = "brave";
    Status previous, status;
    status.mAgentName = "fENNET";
    status.mpPrevious = &previous;
    previous.mpPaletteClass = &bold;
    status.mpPaletteClass = &Angry;
    float t = -1.0f;
    EXPECT_FALSE(status.GetSpecialTransitionTime(t)) << "another game";
    // The time is written on refusal too, going from -1 to 0, so a caller has to go by the return
    // value and cannot count on its old number.
    EXPECT_EQ(t, 0.0f);
    // Nothing else changes between the two calls, so the game's name alone turns the refusal into
    // a fade of 0.05 s.
    GameEngine::SetGameName("BrackleFennet1 demo");
    EXPECT_TRUE(status.GetSpecialTransitionTime(t));
    EXPECT_EQ(t, 0.05f);
    status.mpPaletteClass = &brave;
    EXPECT_FALSE(status.GetSpecialTransitionTime(t)) << "both names begin with b";
    status.mpPaletteClass = &Angry;
    // The agent's name has to match in full: a longer name with the same beginning does not count.
    status.mAgentName = "Fennets";
    EXPECT_FALSE(status.GetSpecialTransitionTime(t));
    // The links are cut by hand so that nothing done at the end of the scope follows a pointer
    // from one of these local objects to another.
    status.mpPrevious = nullptr;
    previous.mpPaletteClass = nullptr;
    status.mpPaletteClass = nullptr;
}

} // namespace
