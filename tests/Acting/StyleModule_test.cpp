// The Style agent module on a memory-folder scene: moods by class name, alternate name and group,
// user idle slots, direct idles, the base idle, "Style Idles On", the two process-wide switches,
// chores animating "Style Idle" and "Style Guide", a guide that does not load, bad mood texts, and
// the module's default file against the bytes tools/generators/acting_resources.py writes.
#include "tests/Acting/MoodTestSupport.h"

#include <memory>
#include <string>

#include "Animation/Values/SingleValue.h"
#include "Dialog/Classic/DialogInstance.h"

namespace {

using mood_test::MoodFixture;
using mood_test::Status;

// The helpers below write one of the hero's properties and then call
// PropertySet::ProcessModifiedSets(), so a test can check the module's reaction on its next line.
// Results are read back from the status that Last("hero") returns, from the number of statuses the
// agent has, and from the log.
class StyleModule : public MoodFixture {
protected:
    // Persistent behaviour on (so the module hears the mood keys from its attachment), the yard
    // open with the hero's guide named and its idles on.
    void OpenPersistent(bool withBaseIdle = false) {
        // Must come before the yard opens: the module chooses what it listens to when it is
        // attached. Without this switch, writing "Style Idle" or "Style Guide" goes unheard until
        // a chore animates those keys.
        Style::SetPersistentBehavior(true);
        // A fatal failure inside this helper returns only from the helper, which is why the tests
        // wrap their call to OpenPersistent in ASSERT_NO_FATAL_FAILURE again.
        if (withBaseIdle)
            ASSERT_NO_FATAL_FAILURE(OpenYard([](PropertySet &set) {
                AnimOrChore base;
                base.SetByName(String("base.anm"));
                set.SetKeyValue<AnimOrChore>(Symbol("Style Base Idle"), base);
            }));
        else
            ASSERT_NO_FATAL_FAILURE(OpenYard());
        // The guide is named without its extension; the status started from it refers to
        // "hero.style".
        SetHero("Style Guide", String("hero"));
        PropertySet::ProcessModifiedSets();
    }
    void Mood(const std::string &value) {
        SetHero("Style Idle", String(value.c_str()));
        PropertySet::ProcessModifiedSets();
    }
    void On(bool on) {
        SetHeroOn(on);
        PropertySet::ProcessModifiedSets();
    }
    // Answers "" both when there is no status and when the status has no class, so EXPECT_STREQ
    // compares text instead of a null pointer. The returned pointer borrows the class's own name
    // and is meant to be used at once, not kept across frames.
    const char *LastClass() {
        Status *s = Last("hero");
        return s != nullptr && s->mpPaletteClass != nullptr ? s->mpPaletteClass->mName.c_str() : "";
    }
    const char *LastGroup() {
        Status *s = Last("hero");
        ActingPaletteGroup *g = s != nullptr ? s->GetGroup() : nullptr;
        return g != nullptr ? g->mName.c_str() : "";
    }
    // A chore's value of the given name, as the animation manager offers it.
    static std::unique_ptr<SingleValue<String>> Animated(const char *name) {
        // The module tells values apart by mName, so the name decides whether a chore takes over
        // the mood, the guide or nothing. The caller keeps ownership and passes only get(), so the
        // unique_ptr has to stay in scope while the chore is registered.
        auto value = std::make_unique<SingleValue<String>>(String());
        value->mName = Symbol(name);
        return value;
    }
};

TEST_F(StyleModule, MoodsPlayTheirClassesAndGroups) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    struct Case {
        const char *mood, *cls, *group;
    } cases[] = {
        {"calm(alert)", "calm", "alert"},
        {"relaxed", "calm", "Default"},         // an alternate name: the default group
        {"  Relaxed (QUICK) ", "calm", "quick"}, // letter case and spaces around do not matter
        {"PLAIN", "plain", "Default"},
        {"plain(snap)", "plain", "snap"},
    };
    // All cases run in one scene, so every mood after the first is a change from the one before
    // it, whose status may still be fading. The expected names are the guide's own spelling, not
    // the text written: "PLAIN" has to answer "plain".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mood);
        Mood(c.mood);
        EXPECT_STREQ(LastClass(), c.cls);
        EXPECT_STREQ(LastGroup(), c.group);
        EXPECT_EQ(Last("hero")->mKey, -1) << "no dialog in progress";
        EXPECT_EQ(Last("hero")->mhStyleGuide.GetObjectName(), String("hero.style"));
    }
    // Alternate names, odd letter case and extra spaces are accepted silently; none of the five
    // moods may leave a line in the log.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(StyleModule, AnUnknownGroupWarnsAndPlaysTheDefaultAndAnUnknownMoodFadesOut) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    // The class "calm" exists but has no group "sleepy", so the class is kept and only the group
    // falls back.
    Mood("calm(sleepy)");
    EXPECT_EQ(Count("Warning, unable to find group: sleepy during mood transition", 0), 1);
    EXPECT_STREQ(LastClass(), "calm");
    EXPECT_STREQ(LastGroup(), "Default");
    // Waits for the fade-in to finish, so that the eFadingOut seen below can only come from the
    // next mood.
    ASSERT_GT(FramesUntil([] { return Last("hero")->mState == Status::ePlaying; }), 0);
    // Drops the warning about "sleepy", so the empty log checked below speaks for "nobody" alone.
    mLog.Clear();
    Mood("nobody");
    // An unknown mood starts no status of its own, so Last still finds the one of "calm", now on
    // its way out.
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut);
    EXPECT_TRUE(Lines().empty()) << "no message";
}

TEST_F(StyleModule, AUserIdleSlotNamesTheMoodAndItsChangeAppliesAtOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    SetHero("User Idle 2", String("plain"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0) << "the slot is not the mood yet";
    Mood("User Idle 2");
    EXPECT_STREQ(LastClass(), "plain");
    // "Style Idle" keeps the text "User Idle 2" here; only the slot's content changes, and the
    // module has to resolve the mood anew from that.
    SetHero("User Idle 2", String("calm(alert)"));
    PropertySet::ProcessModifiedSets();
    EXPECT_STREQ(LastClass(), "calm");
    EXPECT_STREQ(LastGroup(), "alert");
}

TEST_F(StyleModule, AnAnimationNamedByItsFileLoopsDirectlyWhateverTheLetterCase) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    Mood("wave.ANM");
    Status *s = Last("hero");
    ASSERT_NE(s, nullptr);
    // A direct idle bypasses the guide's classes: the status plays the animation itself, so the
    // controller has the length of the file and has to loop.
    EXPECT_EQ(s->mKind, Status::eDirectIdle);
    ASSERT_NE(s->mpController, nullptr);
    EXPECT_EQ(s->mpController->GetLength(), 2.0f) << "wave.anm's own length";
    EXPECT_TRUE(s->mpController->TestFlags(PlaybackController::eLooping));
}

TEST_F(StyleModule, WithTheIdlesOffNothingPlays) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    // One mood of each form: a class of the guide, an animation file and a user slot. The guide is
    // named and the mood keys are heard, but On is never called.
    for (const char *mood : {"calm", "wave.anm", "User Idle 1"}) {
        Mood(mood);
        EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0) << mood;
    }
}

TEST_F(StyleModule, SwitchingTheIdlesOnStartsTheBaseIdleAndTheMoodAndOffFadesThem) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent(true));
    // Written while the idles are off, so nothing starts yet; switching them on has to pick up the
    // mood already stored in the property.
    Mood("calm");
    On(true);
    Style *style = HeroStyle();
    ASSERT_NE(style, nullptr);
    // Held in a Ptr because the module drops its own reference when the idles go off, and the
    // fade-out values are read from this controller afterwards.
    Ptr<PlaybackController> base = style->GetBaseIdleController();
    ASSERT_NE(base, nullptr);
    // The base idle's priority lies below the -600 of the mood's controller checked further down,
    // which keeps it underneath the mood while both play.
    EXPECT_EQ(base->GetPriority(), -999);
    // Without a preference the base idle takes 0.5 to fade in and 1.5 to fade out; with the
    // preference set to 0.8 below, both directions take 0.8.
    EXPECT_EQ(base->GetFadeDuration(), 0.5f);
    EXPECT_EQ(base->GetFadeTo(), 1.0f);
    EXPECT_TRUE(base->TestFlags(PlaybackController::eLooping));
    EXPECT_EQ(base->mName, Symbol("base.anm"));
    EXPECT_STREQ(LastClass(), "calm") << "the current mood, with persistent behaviour";
    EXPECT_EQ(Last("hero")->mpController->GetPriority(), -600);
    ASSERT_GT(FramesUntil([] { return Last("hero")->mState == Status::ePlaying; }), 0);

    On(false);
    EXPECT_EQ(style->GetBaseIdleController(), nullptr) << "forgotten";
    EXPECT_EQ(base->GetFadeDuration(), 1.5f);
    EXPECT_EQ(base->GetFadeTo(), 0.0f);
    EXPECT_TRUE(base->TestFlags(PlaybackController::eFadingOut));
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut);

    // The preference replaces both fades.
    mpPrefs->SetKeyValue<float>(Symbol("Style Base Idle Transition Time"), 0.8f);
    On(true);
    ASSERT_NE(style->GetBaseIdleController(), nullptr);
    EXPECT_EQ(style->GetBaseIdleController()->GetFadeDuration(), 0.8f);
    // Switching on again gave the module a base idle controller to hold. It has to be fetched
    // before On(false), after which the getter answers null.
    base = style->GetBaseIdleController();
    On(false);
    EXPECT_EQ(base->GetFadeDuration(), 0.8f);
}

TEST_F(StyleModule, AChoreAnimatingTheMoodKeysDrivesTheModuleWithoutPersistentBehaviour) {
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    Style *style = HeroStyle();
    ASSERT_NE(style, nullptr);
    // Nothing is heard yet: only "Style Idles On" has a callback.
    SetHero("Style Guide", String("hero"));
    Mood("calm");
    EXPECT_EQ(style->GetStyleGuideName(), String());
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);

    Ptr<PlaybackController> idleChore(PlaybackController::New()), guideChore(PlaybackController::New()),
        second(PlaybackController::New());
    auto idle = Animated("Style Idle");
    auto guide = Animated("Style Guide");
    // Registering a value is what makes the module listen to the key of that name. The guide's
    // value goes first, and the switch is checked only after the mood's value has been added.
    EXPECT_TRUE(style->AddAnimatedValue(guideChore.get(), guide.get()));
    EXPECT_TRUE(style->AddAnimatedValue(idleChore.get(), idle.get()));
    EXPECT_TRUE(HeroOn()) << "the chore switched the idles on";
    PropertySet::ProcessModifiedSets();
    // "hero" was written before anything listened to the key. Going to "hero2" and back gives the
    // new callback real changes to hear, ending on the guide the test needs.
    SetHero("Style Guide", String("hero2"));
    PropertySet::ProcessModifiedSets();
    SetHero("Style Guide", String("hero"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(style->GetStyleGuideName(), String("hero"));
    Mood("calm(alert)");
    EXPECT_STREQ(LastGroup(), "alert");

    // A second chore on the same name is refused; the first keeps control.
    EXPECT_FALSE(style->AddAnimatedValue(second.get(), idle.get()));
    EXPECT_EQ(Count("Style::AddAnimatedValue Warning, > 1 chore with style idle animation attempted to play on "
                    "agent: hero",
                    2),
              1);
    EXPECT_EQ(style->GetIdleController(), idleChore.get());
    // Another name is none of the module's business.
    auto other = Animated("Something Else");
    EXPECT_TRUE(style->AddAnimatedValue(second.get(), other.get()));

    // The chore ends: its mood ends with it.
    style->RemoveAnimatedValue(idleChore.get());
    EXPECT_EQ(style->GetIdleController(), nullptr);
    EXPECT_FALSE(HeroOn());
    EXPECT_EQ(HeroText("Style Idle"), String());
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut) << "its idle fades out";
    style->RemoveAnimatedValue(guideChore.get());
    EXPECT_EQ(HeroText("Style Guide"), String());
    PropertySet::ProcessModifiedSets();
    // No callback of the two remains: a new mood is not heard.
    const int before = ActingPaletteClass::CountStatuses(String("hero"));
    Mood("plain");
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), before);
}

TEST_F(StyleModule, AMoodADialogStartedOutlivesTheChoreThatSetIt) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    Style *style = HeroStyle();
    Ptr<PlaybackController> idleChore(PlaybackController::New());
    auto idle = Animated("Style Idle");
    // The id has to be current before the mood is set, because a status takes its key from the
    // dialog in progress when it starts.
    DialogManager::Get().SetCurrentID(12);
    ASSERT_TRUE(style->AddAnimatedValue(idleChore.get(), idle.get()));
    PropertySet::ProcessModifiedSets();
    Mood("calm(alert)");
    ASSERT_NE(Last("hero"), nullptr);
    EXPECT_EQ(Last("hero")->mKey, 12) << "the dialog in progress owns it";
    // The dialog is no longer current when the chore ends, so it is the key stored in the status,
    // 12, that protects the mood.
    DialogManager::Get().SetCurrentID(-1);
    style->RemoveAnimatedValue(idleChore.get());
    EXPECT_TRUE(HeroOn()) << "the dialog's mood stays";
    EXPECT_EQ(HeroText("Style Idle"), String("calm(alert)"));
    // Stopping by key removes the status at once: the count is zero without a frame having run.
    ActingPaletteClass::StopStatusesWithKey(12);
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);
}

TEST_F(StyleModule, AClassicDialogsEndStopsTheMoodsItStartedAndNoOthers) {
    UseActorMap("yard.aam", {{"hero", "hero"}}); // the stop finds the agent through the actor map
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    Mood("plain");
    ASSERT_NE(Last("hero"), nullptr);
    EXPECT_EQ(Last("hero")->mKey, -1);
    // Once the mood is fully playing, an unchanged ePlaying after the next delete proves that it
    // was left alone.
    ASSERT_GT(FramesUntil([] { return Last("hero")->mState == Status::ePlaying; }), 0);
    const int withoutDialog = ActingPaletteClass::CountStatuses(String("hero"));

    // A run that never got an id owns nothing: its end leaves the mood alone.
    delete new DialogInstance();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), withoutDialog);
    EXPECT_EQ(Last("hero")->mState, Status::ePlaying);
    EXPECT_TRUE(HeroOn());

    // The dialog 12 changes the mood while it runs; it is still fading in when the run ends.
    auto *dialog = new DialogInstance(12);
    DialogManager::Get().SetCurrentID(12);
    Mood("calm(alert)");
    Status *owned = Last("hero");
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->mKey, 12);
    // Keeps the controller reachable after the status is deleted, so its fade-out can be followed
    // to the end.
    Ptr<PlaybackController> controller = owned->mpController;
    ASSERT_NE(controller, nullptr);
    Frame();
    DialogManager::Get().SetCurrentID(-1);
    delete dialog;
    // The status behind "owned" may no longer exist, so it is looked up again. The older "plain"
    // status, with key -1, may still be fading, hence the check on the key and not on null alone.
    Status *last = Last("hero");
    EXPECT_TRUE(last == nullptr || last->mKey != 12) << "the dialog's status is gone";
    EXPECT_FALSE(HeroOn());
    EXPECT_EQ(HeroText("Style Idle"), String());
    EXPECT_EQ(HeroText("Style Guide"), String());
    // The frames after it touch nothing the stop deleted (ASan would say so), and the controller
    // the status played is let go of.
    EXPECT_GT(FramesUntil([&] { return !controller->TestFlags(PlaybackController::eActive); }), 0)
        << "the dialog's idle fades out and stops";
    for (int i = 0; i < 10; ++i)
        Frame();
    last = Last("hero");
    EXPECT_TRUE(last == nullptr || last->mKey != 12);
}

TEST_F(StyleModule, ManualControlNeverWritesTheSwitchAndTurnsPersistentBehaviourOn) {
    // Comes before the yard opens, since it also turns on persistent behaviour, which the module
    // looks at when it is attached.
    Style::SetManualControl(true);
    EXPECT_TRUE(Style::GetPersistentBehavior());
    ASSERT_NO_FATAL_FAILURE(OpenYard());
    Style *style = HeroStyle();
    Ptr<PlaybackController> idleChore(PlaybackController::New());
    auto idle = Animated("Style Idle");
    ASSERT_TRUE(style->AddAnimatedValue(idleChore.get(), idle.get()));
    EXPECT_FALSE(HeroOn());
    // HeroOn() being false does not tell a key that was never written from one written as false;
    // asking for the key itself does.
    EXPECT_FALSE(HeroProps()->ExistKey(Symbol("Style Idles On"), false)) << "not written at all";
    style->RemoveAnimatedValue(idleChore.get());
    EXPECT_FALSE(HeroProps()->ExistKey(Symbol("Style Idles On"), false));
    Style::SetManualControl(false);
    EXPECT_TRUE(Style::GetPersistentBehavior()) << "switching manual control off leaves it";
}

TEST_F(StyleModule, AGuideThatDoesNotLoadIsReportedAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    SetHero("Style Guide", String("missing"));
    PropertySet::ProcessModifiedSets();
    Mood("calm");
    // The message names the file looked for, "missing" plus ".style". Only a minimum is checked,
    // as both the guide change and the mood may report it.
    EXPECT_GE(Count("Style::ProcessIdleVal Error, unable to open style guide: missing.style", 0), 1);
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 0);
}

TEST_F(StyleModule, BadMoodTextsAnswerWithoutHarm) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    Mood("calm");
    const std::string huge(10 * 1024, 'x');
    for (const std::string &mood : {std::string("calm("), std::string(")calm("), std::string("calm)(alert"),
                                    std::string("("), std::string(")("), std::string("()"), std::string(""),
                                    huge, "calm(" + huge + ")", std::string("nowhere.chore"), std::string(".anm")}) {
        // Cut to 20 characters so that a failure with the 10240-character text stays readable.
        SCOPED_TRACE(mood.substr(0, 20));
        // Puts a good mood back first, so each bad text arrives as a change from a valid one and
        // not from the previous bad text.
        Mood("calm");
        Mood(mood);
        Frame();
    }
    // "calm)(alert": the ")" comes first, so nothing is removed and no class has that name.
    Mood("plain");
    Mood("calm)(alert");
    EXPECT_EQ(Last("hero")->mState, Status::eFadingOut);
    // A group that is all of a huge text: warned, the default plays.
    mLog.Clear();
    Mood("calm(" + huge + ")");
    EXPECT_EQ(Count("Warning, unable to find group: " + huge + " during mood transition", 0), 1);
    EXPECT_STREQ(LastGroup(), "Default");
}

// A callback of the test's that sets "Style Idle" again whenever it changes.
PropertySet *gStyleModuleEchoSet = nullptr;
int gStyleModuleEchoes = 0;
// Writes the key from inside that key's own callback, so the property set and the module are both
// entered again before the first change is finished. It is a plain function, so its target and its
// counter have to be globals; a null target turns the echo off.
void StyleModuleEcho(const String &value) {
    ++gStyleModuleEchoes;
    if (gStyleModuleEchoSet != nullptr)
        gStyleModuleEchoSet->SetKeyValue<String>(Symbol("Style Idle"), value);
}

TEST_F(StyleModule, ACallbackThatSetsTheMoodAgainEndsAndPlaysTheMoodOnce) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    gStyleModuleEchoSet = HeroProps();
    gStyleModuleEchoes = 0;
    HeroProps()->AddKeyCallback<String>(Symbol("Style Idle"), &StyleModuleEcho);
    Mood("calm(alert)");
    // Stops the echo before the sets are processed again and before the scene closes, so the
    // callback cannot write through a pointer to a set that is gone.
    gStyleModuleEchoSet = nullptr;
    EXPECT_GE(gStyleModuleEchoes, 1);
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1) << "the same mood again answers false";
    EXPECT_STREQ(LastGroup(), "alert");
    // Processes whatever the echo left marked as modified; a late notification must not start a
    // second status either.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1);
}

TEST_F(StyleModule, TheGuideStaysLoadedWhileItsIdlePlaysAndAgentsMayGoMidFade) {
    ASSERT_NO_FATAL_FAILURE(OpenPersistent());
    On(true);
    Mood("calm");
    HandleObjectInfo *record = Guide().GetHandleObjectInfo();
    ASSERT_NE(record, nullptr);
    EXPECT_GE(record->mLockCount, 1) << "the controller holds the guide";
    EXPECT_FALSE(mpCache->IsFlushable(record)) << "the controller's lock keeps it";
    // Asks the cache to drop everything it may; the guide's object has to survive because the
    // playing controller holds a lock on it.
    mpCache->UnloadAllUnloadable();
    ASSERT_NE(record->mpObject, nullptr);
    Mood("plain");
    // Two statuses overlap here: "calm" fading out and "plain" coming in.
    ASSERT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 2);
    // The scene closes mid-fade without the acting hook: the statuses outlive their agent.
    EngineSubsystems::Get().mpActingPaletteDeleteAllStatuses = nullptr;
    // With the hook cleared, the shutdown removes the agents but leaves both statuses behind. The
    // frames that follow update them without an agent; there is no expectation after the loop, as
    // getting through it is the test.
    Scene::ShutdownAll();
    for (int i = 0; i < 40; ++i)
        Frame();
}

TEST_F(StyleModule, TheModuleFileHoldsTheNineKeysTheGeneratorWrites) {
    PropertySet set;
    Style::FillDefaultModuleProperties(set);
    EXPECT_EQ(WriteBody(set), acting_test::GeneratedBody("module_style"));
    EXPECT_TRUE(set.mPropertyFlags.Test(0x8000));

    // Mounted under the path the module file is written to, so the write lands in memory. It is a
    // local object known to the file system by pointer, so it has to be removed again before the
    // test returns.
    metastream_test::MemoryDirectory folder("M:\\Properties\\Modules\\");
    mFs.mFileSystem.AddDirectory(&folder, false);
    Style::WriteDefaultModuleProperties();
    mFs.mFileSystem.RemoveDirectoryA(&folder);
    ASSERT_TRUE(folder.Has("module_style.prop"));
    // The written bytes are copied into the fixture's own directory under another name, because
    // the folder they were written to is no longer mounted.
    mFs.mDirectory.Put("again.prop", folder.Get("module_style.prop"));
    PropertySet read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("again.prop"), MetaStream::eMetaStream_Read));
    read.SetReadForKeysOnly(true);
    ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    // Closes the round trip: the set read back from the file, written once more, has to give the
    // generator's bytes again, so neither reading nor writing loses a key.
    EXPECT_EQ(WriteBody(read, "reread.prop"), acting_test::GeneratedBody("module_style"));
}

} // namespace
