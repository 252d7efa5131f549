// The style and actor script functions from Lua: the two switches of the style idles, the actor
// to agent mapping through the map the preferences name (with its three warnings), and the
// replacement of a palette group's idle in a loaded style guide written by our writer.
#include "tests/Acting/ActingTestSupport.h"

#include "Acting/Style.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

// Drives the style script functions from Lua and checks the results in three places: the static
// switches of Style, the warnings in the log, and the idles inside a loaded style guide. SetUp
// builds a guide with one palette class and two groups, writes it to the memory folder as
// hero.style and clears the log, so a test counts only its own warnings. Run executes a chunk,
// Global reads a result as text, and Group looks into the guide the script has changed. The
// switches outlive a test, so both SetUp and TearDown turn them off.
class StyleScripts : public acting_test::ActingFixture {
protected:
    void SetUp() override {
        ActingFixture::SetUp();
        Style::SetPersistentBehavior(false);
        Style::SetManualControl(false);
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetStyleScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        StyleGuide guide;
        ActingPaletteClass *calm = guide.CreatePaletteClass(true);
        calm->mName = "calm";
        // The second name lets a test reach the same class through 'relaxed'.
        calm->mAlternateNames.Add(String("relaxed"));
        calm->GetDefaultPaletteGroup()->mIdle.SetByName(String("breathe.anm"));
        // Both groups start with breathe.anm, which differs from the files the tests assign, so a
        // replaced idle can be told from an untouched one.
        calm->CreatePaletteGroup(String("alert"))->mIdle.SetByName(String("breathe.anm"));
        PutFile("hero.style", WriteBody(guide, "guide.tmp"));
        mFs.mDirectory.Put("wave.anm", "not read: its existence is enough");
        mFs.mDirectory.Put("sway.chore", "not read either");
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetStyleScriptFunctions());
        Style::SetPersistentBehavior(false);
        Style::SetManualControl(false);
        ActingFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    ActingPaletteGroup *Group(const char *name) {
        // Opens the guide by name on every call, so it reads the object the script functions
        // worked on. The guide and the class must exist, because each result is dereferenced at
        // once.
        Handle<StyleGuide> guide(String("hero.style"));
        return guide.GetObject()->FindPaletteClass(String("calm"))->FindPaletteGroupByName(String(name));
    }
};

TEST_F(StyleScripts, TheSwitches) {
    ASSERT_EQ(Run("StyleIdleUsePersistentBehavior(false)"), "");
    EXPECT_TRUE(Style::GetPersistentBehavior()) << "its argument is not read: it only switches on";
    // Switched off again so that the next call can be seen to turn it on by itself.
    Style::SetPersistentBehavior(false);
    ASSERT_EQ(Run("StyleIdleSetManualControl(true)"), "");
    EXPECT_TRUE(Style::GetManualControl());
    EXPECT_TRUE(Style::GetPersistentBehavior());
    // Turning manual control off does not undo the persistent behavior that turning it on brought
    // along.
    ASSERT_EQ(Run("StyleIdleSetManualControl(false)"), "");
    EXPECT_FALSE(Style::GetManualControl());
    EXPECT_TRUE(Style::GetPersistentBehavior()) << "left on";
    ASSERT_EQ(Run("StyleIdleSetManualControl(0)"), "");
    EXPECT_TRUE(Style::GetManualControl()) << "0 is true in Lua";
    ASSERT_EQ(Run("StyleIdleSetManualControl()"), "");
    EXPECT_FALSE(Style::GetManualControl()) << "missing is false";
    EXPECT_TRUE(Lines().empty());
}

TEST_F(StyleScripts, ActorToAgentMapsThroughThePreferencesMap) {
    // With no map named in the preferences, one call logs two warnings, for the missing preference
    // and for the map that cannot be opened, and returns an empty string, not nil.
    ASSERT_EQ(Run("a = ActorToAgent('Hero')"), "");
    EXPECT_EQ(Global("a"), "");
    EXPECT_EQ(Count("warning: actor agent map not specified in prefs", 0), 1);
    EXPECT_EQ(Count("warning: unable to open actor agent map: ", 0), 1);

    UseActorMap("yard.aam", {{"hero", "hero_agent"}});
    mLog.Clear();
    ASSERT_EQ(Run("a = ActorToAgent('HERO') b = ActorToAgent(42) c = ActorToAgent({})"), "");
    EXPECT_EQ(Global("a"), "hero_agent") << "the actor's symbol ignores letter case";
    EXPECT_EQ(Global("b"), "");
    EXPECT_EQ(Count(" warning: unable to find agent for actor: 42", 2), 1) << "a number is its text";
    EXPECT_EQ(Global("c"), "");
    // The count is 1 although the line for 42 begins with the same words, so the text is not
    // matched as a mere prefix.
    EXPECT_EQ(Count(" warning: unable to find agent for actor: ", 2), 1) << "a table is the empty name";
}

TEST_F(StyleScripts, SetMoodGroupIdleReplacesTheIdleOfTheNamedOrDefaultGroup) {
    // The guide is named without its extension, the class by its alternate name, and the empty
    // group name selects the default group.
    ASSERT_EQ(Run("r1 = StyleGuideSetMoodGroupIdle('hero', 'relaxed', '', 'wave.anm')"), "");
    EXPECT_EQ(Global("r1"), "true");
    EXPECT_EQ(Group("Default")->mIdle.GetName(), String("wave.anm")) << "an alternate name, the default group";
    ASSERT_EQ(Run("r2 = StyleGuideSetMoodGroupIdle('hero.style', 'CALM', 'ALERT', 'sway.chore')"), "");
    EXPECT_EQ(Global("r2"), "true");
    EXPECT_EQ(Group("alert")->mIdle.GetName(), String("sway.chore"));
    // The alert group held an animation before. Assigning a chore has to empty the animation
    // handle, so that the idle refers to one kind of resource only.
    EXPECT_TRUE(Group("alert")->mIdle.mhAnim.GetObjectName().empty());
    // The default group already holds wave.anm from the first call, so the return value and the
    // absence of warnings are what tell here.
    ASSERT_EQ(Run("r3 = StyleGuideSetMoodGroupIdle('hero', 'calm', nil, 'wave.anm')"), "");
    EXPECT_EQ(Global("r3"), "true") << "nil is the default group";
    EXPECT_EQ(Count("Warning, error in StyleGuideSetMoodIdle", 0), 0);

    struct Case {
        const char *call;
    } failures[] = {
        {"StyleGuideSetMoodGroupIdle('hero', 'calm', 'alert', 'nowhere.anm')"}, // no such file
        {"StyleGuideSetMoodGroupIdle('hero', 'calm', 'sleepy', 'wave.anm')"},   // no such group
        {"StyleGuideSetMoodGroupIdle('hero', 'angry', '', 'wave.anm')"},        // no such class
        {"StyleGuideSetMoodGroupIdle('missing', 'calm', '', 'wave.anm')"},      // no such guide
        {"StyleGuideSetMoodGroupIdle('hero', 'calm', '', 'wave.txt')"},         // neither kind
        {"StyleGuideSetMoodGroupIdle()"},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.call);
        // Cleared for each case, so that the count of 1 below belongs to this call alone.
        mLog.Clear();
        ASSERT_EQ(Run(std::string("r = ") + c.call), "");
        EXPECT_EQ(Global("r"), "false");
        EXPECT_EQ(Count("Warning, error in StyleGuideSetMoodIdle", 0), 1);
        // alert got sway.chore above, and a failed call must not touch it. The first case names
        // this very group with a file that does not exist, so the file is checked before the idle
        // is replaced.
        EXPECT_EQ(Group("alert")->mIdle.GetName(), String("sway.chore")) << "the group keeps its idle";
    }
}

} // namespace
