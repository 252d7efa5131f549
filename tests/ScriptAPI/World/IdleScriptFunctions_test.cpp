// The idle slot-default script functions over live preferences with a parent set
// "game_prefs.prop" written by the engine's writer: finding a record in the preferences or their
// parent, the message for a missing one, each setter's conversions and the selector and style
// names, and a record whose key was given a new value while a script held the old one.
#include "tests/Scene/SceneTestSupport.h"

#include "Animation/Idles/IdleSlotDefaults.h"
#include "GameApp/GameEngine.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

namespace {

// Script calls made through Run act on two idle records: one in the parent set, reached by falling
// through the live preferences, and one stored locally under "sit". A script keeps what the lookup
// returned in the Lua global r, which survives from one Run to the next, while the tests read the
// stored record back through the property sets. The function list is added before the script state
// is initialized, and the log is cleared last in SetUp, so a test sees only the lines its own
// calls write.
class IdleScripts : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetIdleScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        mpPrefs = GameEngine::GetPrefsSet();
        ASSERT_NE(mpPrefs, nullptr);
        IdleSlotDefaults walk;
        // 40 differs both from a new record's 100 and from the 7 a test writes, so the three
        // cannot be confused.
        walk.mBasePriority = 40;
        mGame = MakeProp("game_prefs.prop", {Value("Idle Defaults: Walk", walk)});
        ASSERT_FALSE(mGame.IsNull());
        ASSERT_TRUE(mpPrefs->AddParent(mGame, false));
        mpPrefs->SetKeyValue<IdleSlotDefaults>(Symbol("sit"), IdleSlotDefaults());
        mLog.Clear();
    }
    // The script state shuts down before its function list is removed, and the handle to the
    // parent set is dropped before the preferences and the base fixture go.
    void TearDown() override {
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetIdleScriptFunctions());
        mGame = Handle<PropertySet>();
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // Looks the record up afresh on each call and gives null when the key is gone. Do not keep the
    // pointer across a change of the key, since the record may be replaced.
    IdleSlotDefaults *Sit() { return mpPrefs->GetKeyValuePtr<IdleSlotDefaults>(Symbol("sit"), false); }

    PropertySet *mpPrefs = nullptr;
    Handle<PropertySet> mGame;
};

TEST_F(IdleScripts, ARecordOnlyInTheGamePreferencesIsFoundAndChangedInPlace) {
    ASSERT_EQ(Run("r = IdleGetSlotDefaults('Idle Defaults: Walk') IdleSetSlotDefaultsBasePriority(r, 7)"), "");
    EXPECT_NE(Global("r"), "nil");
    // Read from the parent set itself, not through the preferences: the 40 stored there must have
    // become 7, which a setter working on a local copy would not achieve.
    IdleSlotDefaults *stored = mGame->GetKeyValuePtr<IdleSlotDefaults>(Symbol("Idle Defaults: Walk"), false);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->mBasePriority, 7);
    EXPECT_TRUE(mLog.Get().empty());
}

TEST_F(IdleScripts, AnUnknownNameOrAKeyOfAnotherTypeWritesTheLineAndGivesNil) {
    // An integer under the same name in the preferences themselves. The search stops at this key
    // and does not go on to the parent's valid record.
    mpPrefs->SetKeyValue<int32_t>(Symbol("Idle Defaults: Walk"), 3);
    ASSERT_EQ(Run("a = IdleGetSlotDefaults('n') b = IdleGetSlotDefaults('Idle Defaults: Walk')"), "");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "nil") << "a local key of another type hides the parent's record";
    // One line for each failed lookup, in the order of the calls.
    ASSERT_EQ(mLog.Get().size(), 2u);
    EXPECT_EQ(mLog.Get()[0].text, "Unable to find idle slot defaults with name \"n\"");
    EXPECT_EQ(mLog.Get()[0].channel, "");
    EXPECT_EQ(mLog.Get()[0].level, 0);
    EXPECT_EQ(mLog.Get()[1].text, "Unable to find idle slot defaults with name \"Idle Defaults: Walk\"");
}

TEST_F(IdleScripts, SettersConvertTheirArgumentsAndIgnoreUnknownSelectorsAndStyles) {
    ASSERT_EQ(Run("r = IdleGetSlotDefaults('sit')"), "");
    // The rows run in order on one record, so each gives the whole state expected after its call.
    // The -3 from the second row therefore stays in all later rows, and moving a row changes what
    // the others must expect.
    struct Case {
        const char *mCall;
        // Priorities round to the nearest integer: 2.6 gives 3 and -2.6 gives -3, where truncation
        // would give 2 and -2. Style names match in any case, 'Linear' storing 3 and 'immediate'
        // 2; the unknown 'cut' leaves the 4 in place.
        int32_t mPriority, mInStyle, mOutStyle, mMiddleStyle;
        float mInTime, mOutTime;
    };
    // New record: priority 100, every transition 0.25 s in style 4.
    const Case cases[] = {
        {"IdleSetSlotDefaultsBasePriority(r, 2.6)", 3, 4, 4, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsBasePriority(r, -2.6)", -3, 4, 4, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionStyle(r, 'IN', 'Linear')", -3, 3, 4, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionStyle(r, 'out', 'immediate')", -3, 3, 2, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionStyle(r, 'transition', 'EASE')", -3, 3, 2, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionStyle(r, 'transition', 'cut')", -3, 3, 2, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionStyle(r, 'sideways', 'linear')", -3, 3, 2, 4, 0.25f, 0.25f},
        {"IdleSetSlotDefaultsTransitionTime(r, 'In', 1.5)", -3, 3, 2, 4, 1.5f, 0.25f},
        {"IdleSetSlotDefaultsTransitionTime(r, 'OUT', '2')", -3, 3, 2, 4, 1.5f, 2.0f},
        {"IdleSetSlotDefaultsTransitionTime(r, 'up', 9)", -3, 3, 2, 4, 1.5f, 2.0f},
        {"IdleSetSlotDefaultsBasePriority(nil, 9) IdleSetSlotDefaultsTransitionTime({}, 'in', 9)", -3, 3, 2, 4, 1.5f, 2.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mCall);
        // Bad selectors, styles and records must also finish without a script error, so the rest
        // of a chunk still runs.
        ASSERT_EQ(Run(c.mCall), "");
        IdleSlotDefaults *sit = Sit();
        ASSERT_NE(sit, nullptr);
        EXPECT_EQ(sit->mBasePriority, c.mPriority);
        EXPECT_EQ(sit->mTransitionInDefault.mTransitionStyle, c.mInStyle);
        EXPECT_EQ(sit->mTransitionOutDefault.mTransitionStyle, c.mOutStyle);
        EXPECT_EQ(sit->mTransitionDefault.mTransitionStyle, c.mMiddleStyle);
        // Exact comparison works because 0.25, 1.5 and 2 have exact float values; the 2 comes from
        // the string '2'.
        EXPECT_EQ(sit->mTransitionInDefault.mTransitionTime, c.mInTime);
        EXPECT_EQ(sit->mTransitionOutDefault.mTransitionTime, c.mOutTime);
    }
    ASSERT_EQ(Run("IdleSetSlotDefaultsFriendlyName(r, 'Sitting')"), "");
    EXPECT_EQ(Sit()->mSlotFriendlyName, Symbol("Sitting"));
}

// The script's value has to lead to the key rather than to a fixed address, so r is tried while
// the key is missing and again after it holds another record.
TEST_F(IdleScripts, ARecordWhoseKeyGotANewValueIsNeverWrittenThroughTheOldAddress) {
    ASSERT_EQ(Run("r = IdleGetSlotDefaults('sit')"), "");
    // The key is emptied and given a new record: the block the script's record lived in is gone.
    mpPrefs->RemoveKey(Symbol("sit"));
    PropertySet::ProcessModifiedSets();
    ASSERT_EQ(Sit(), nullptr);
    ASSERT_EQ(Run("IdleSetSlotDefaultsBasePriority(r, 5)"), "") << "no record under the key: nothing changes";
    IdleSlotDefaults fresh;
    // 60 is neither the default 100 nor the 8 written below, so the final value shows that the
    // setter reached this record.
    fresh.mBasePriority = 60;
    mpPrefs->SetKeyValue<IdleSlotDefaults>(Symbol("sit"), fresh);
    ASSERT_EQ(Run("IdleSetSlotDefaultsBasePriority(r, 8) IdleSetSlotDefaultsTransitionTime(r, 'in', 0.5)"), "");
    ASSERT_NE(Sit(), nullptr);
    EXPECT_EQ(Sit()->mBasePriority, 8) << "the setter stores into the record the key holds now";
    EXPECT_EQ(Sit()->mTransitionInDefault.mTransitionTime, 0.5f);
}

} // namespace
