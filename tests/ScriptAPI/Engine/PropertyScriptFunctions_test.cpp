// The property-set script functions and key callbacks from scripts, over prop files written with
// the engine's writer: "base.prop" (K = 1, Weight = 2.5, "Gate Open" = false), "other.prop"
// (K = 2, Only = 9) and children that inherit from both, in that order, overriding Weight.
#include <gtest/gtest.h>

#include "Resource/PropertySet/PropertySet.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;

// The three children start out identical, and SetUp writes all files anew for each test, so a test
// may change or detach them freely.
class PropertyScripts : public DataScriptFixture {
protected:
    // The parents are written before the children that name them. The log is cleared last, so that
    // tests see only messages caused by their own scripts.
    void SetUp() override {
        DataScriptFixture::SetUp();
        MakeProp("base.prop", {Value<int>("K", 1), Value<float>("Weight", 2.5f), Value<bool>("Gate Open", false)});
        MakeProp("other.prop", {Value<int>("K", 2), Value<int>("Only", 9)});
        // The order of the parents matters: base.prop comes first, so K reads 1 through a child
        // although other.prop has 2.
        for (const char *child : {"child.prop", "keep.prop", "drop.prop"})
            MakeProp(child, {Value<float>("Weight", 5.0f)}, {"base.prop", "other.prop"});
        mLog.Clear();
    }
};

// The counts follow from the files. The child has one key of its own, Weight. Counting the parents
// adds 3 from base and 2 from other, which makes 6, with K and Weight each counted twice. Listing
// each key once leaves K, Weight, Gate Open and Only, which makes 4.
TEST_F(PropertyScripts, ParentsKeysAndValuesFollowTheInheritanceRules) {
    struct Case {
        const char *name;
        const char *snippet; // sets r
        const char *answer;
    };
    // The rows share one set of files and run in order. The rows that add a global must therefore
    // really change nothing, or the later rows would fail too.
    const Case cases[] = {
        {"a set is its own global", "r = PropertyHasGlobal('child', 'child')", "true"},
        {"adding a set to itself changes nothing",
         "PropertyAddGlobal('child', 'child') r = #PropertyGetGlobals('child')", "2"},
        {"adding an ancestor again changes nothing",
         "PropertyAddGlobal('child', 'other') r = #PropertyGetGlobals('child')", "2"},
        {"own keys only", "r = PropertyNumKeys('child')", "1"},
        {"a key held by the set and a parent counts twice", "r = PropertyNumKeys('child', true)", "6"},
        {"two parents hold K: the first answers", "r = PropertyGet('child', 'K')", "1"},
        {"a key only the second parent holds", "r = PropertyGet('child', 'Only')", "9"},
        {"the own value hides the parent's", "r = PropertyGet('child', 'Weight')", "5"},
        {"an inherited key is not local", "r = PropertyIsLocal('child', 'K')", "false"},
        {"an overridden key is local", "r = PropertyIsLocal('child', 'Weight')", "true"},
        {"the value's set is the first parent",
         "r = ResourceGetName(PropertyGetValuePropertySet('child', 'K'))", "base.prop"},
        {"the declaring set of an overridden key is the parent",
         "r = ResourceGetName(PropertyGetKeyPropertySet('child', 'Weight'))", "base.prop"},
        {"a name with another extension addresses the prop", "r = PropertyGet('base.txt', 'K')", "1"},
        {"a key found nowhere reads nil", "r = PropertyGet('child', 'Nowhere')", "nil"},
        {"exists with and without parents",
         "r = tostring(PropertyExists('child', 'K')) .. tostring(PropertyExists('child', 'K', false))", "truefalse"},
        {"a set that cannot be reached", "r = PropertyNumKeys('missing')", "nil"},
        {"keys own and inherited, each once", "r = #PropertyGetKeys('child')", "4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mLog.Clear();
        // Clearing r first keeps an answer from the previous row from passing for this one.
        ASSERT_TRUE(Run(std::string("r = nil ") + c.snippet));
        EXPECT_EQ(Global("r"), c.answer);
        // No row may log anything, not even those that ask for a missing set or key.
        EXPECT_EQ(Texts(), "");
    }
}

// The two children are alike, so the difference in the results comes only from the mode argument.
TEST_F(PropertyScripts, RemovingAGlobalKeepsOrDropsTheLocalOverrides) {
    ASSERT_TRUE(Run("PropertyRemoveGlobal('keep', 'base', 1) a = PropertyExists('keep', 'Weight', false) "
                    "b = PropertyHasGlobal('keep', 'base')"));
    EXPECT_EQ(Global("a"), "true") << "mode 1 only detaches";
    EXPECT_EQ(Global("b"), "false");
    // The removed keys go when the frame dispatches the set's pending changes.
    ASSERT_TRUE(Run("PropertyRemoveGlobal('drop', 'base')"));
    // No frame runs in a test, so the dispatch is called by hand before the result is read.
    PropertySet::ProcessModifiedSets();
    // PropertyExists also looks in the parents here. Weight is gone altogether because other.prop,
    // the parent that is left, does not have it. K changes from base's 1 to other's 2.
    ASSERT_TRUE(Run("a = PropertyExists('drop', 'Weight') b = PropertyGet('drop', 'K')"));
    EXPECT_EQ(Global("a"), "false") << "without a mode the keys base declared go too";
    EXPECT_EQ(Global("b"), "2") << "the other parent answers now";
}

// PropertyCreate can add a key but does not change the type of an existing one, and PropertySet
// does not add keys at all.
TEST_F(PropertyScripts, CreateKeepsAnExistingKeysTypeAndSetStoresOnlyKnownKeys) {
    // Weight is a float: created again as an int it stays a float, and 7.75 is stored unrounded.
    ASSERT_TRUE(Run("PropertyCreate('base', 'Weight', 'int', 7.75) r = PropertyGet('base', 'Weight')"));
    EXPECT_EQ(Global("r"), "7.75");
    // A key created without a value starts at its type's zero, so Count reads 0 before 3.6 is
    // stored and cut to 3.
    ASSERT_TRUE(Run("PropertyCreate('base', 'Count', 'int') a = PropertyGet('base', 'Count') "
                    "PropertySet('base', 'Count', 3.6) b = PropertyGet('base', 'Count')"));
    EXPECT_EQ(Global("a"), "0");
    EXPECT_EQ(Global("b"), "3") << "a number stored in an int key is truncated";
    mLog.Clear();
    ASSERT_TRUE(Run("PropertySet('base', 'Unknown', 4) r = PropertyExists('base', 'Unknown')"));
    EXPECT_EQ(Global("r"), "false");
    EXPECT_EQ(Texts(), "Key \"\" not found in property set");
    mLog.Clear();
    ASSERT_TRUE(Run("PropertyCreate('base', 'Bad', 'nosuchtype', 1) r = PropertyExists('base', 'Bad')"));
    EXPECT_EQ(Global("r"), "false");
    // The size is asserted first because the next lines index into the log.
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].channel, "ScriptError");
    EXPECT_EQ(Lines()[0].text, "Type name \"nosuchtype\" is invalid.");
    // The type name matches in any letter case.
    ASSERT_TRUE(Run("PropertyCreate('base', 'Name', 'STRING', 'x') r = PropertyGet('base', 'Name')"));
    EXPECT_EQ(Global("r"), "x");
}

// The new local key can be seen at once, within the same chunk and without a dispatch. Asking a
// second time answers false, so the result says whether something was copied, not whether the key
// is local.
TEST_F(PropertyScripts, MakeLocalCopiesInheritedValuesAndAnswersFalseForAKeyFoundNowhere) {
    ASSERT_TRUE(Run("a = PropertyMakeLocal('child', 'K') b = PropertyIsLocal('child', 'K') "
                    "c = PropertyMakeLocal('child', 'K') d = PropertyMakeLocal('child', 'Nowhere') "
                    "e = PropertyExists('child', 'Nowhere')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "true");
    EXPECT_EQ(Global("c"), "false") << "already local";
    EXPECT_EQ(Global("d"), "false") << "nothing was made local";
    EXPECT_EQ(Global("e"), "false");
}

// Removing works on the child's own keys only. K belongs to base, so it still reads 1. Weight
// loses the child's 5 and shows base's 2.5 in the same chunk, without a dispatch.
TEST_F(PropertyScripts, RemoveTakesOnlyOwnKeysAndImportCopiesValues) {
    ASSERT_TRUE(Run("PropertyRemove('child', 'K') a = PropertyGet('child', 'K') "
                    "PropertyRemove('child', 'Weight') b = PropertyGet('child', 'Weight')"));
    EXPECT_EQ(Global("a"), "1") << "an inherited key stays readable";
    EXPECT_EQ(Global("b"), "2.5") << "the parent's value shows again";
    // Before the import, keep inherits K = 1 from base. The copied value becomes a key of its own,
    // which hides the parent's, so K reads 2, and Only becomes local too.
    ASSERT_TRUE(Run("PropertyImportLocalKeyValues('keep', 'other') a = PropertyGet('keep', 'K') "
                    "b = PropertyIsLocal('keep', 'Only')"));
    EXPECT_EQ(Global("a"), "2");
    EXPECT_EQ(Global("b"), "true");
}

// A callback is identified by its function, whether the script passes the function or the name of
// its global. That holds for adding, asking and removing.
TEST_F(PropertyScripts, KeyCallbacksAreRefusedTwiceAndFireOncePerChange) {
    ASSERT_TRUE(Run("calls = 0 function heard(key, value) calls = calls + 1 last = value end "
                    "PropertyAddKeyCallback('base', 'K', heard) PropertyAddKeyCallback('base', 'K', 'heard')"));
    ASSERT_EQ(Lines().size(), 1u) << "a global's name and its value are one callback";
    EXPECT_EQ(Lines()[0].channel, "ScriptError");
    EXPECT_EQ(Lines()[0].text, "Callback for key \"K\" could not be added.") << "the message names the key";
    ASSERT_TRUE(Run("PropertySet('base', 'K', 5)"));
    // The script only changes the value; the callback has run after this dispatch, once for the
    // one change and with the new value.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("calls"), "1");
    EXPECT_EQ(Global("last"), "5");
    // The callback is asked for by name and removed by value. Without a function argument,
    // PropertyHasKeyCallback asks whether the key has any callback at all.
    ASSERT_TRUE(Run("a = PropertyHasKeyCallback('base', 'K', 'heard') PropertyRemoveKeyCallback('base', 'K', heard) "
                    "b = PropertyHasKeyCallback('base', 'K')"));
    EXPECT_EQ(Global("a"), "true");
    EXPECT_EQ(Global("b"), "false") << "the last callback's removal removes the key's entry";
    mLog.Clear();
    ASSERT_TRUE(Run("PropertyRemoveKeyCallback('base', 'K', heard)"));
    EXPECT_EQ(Texts(), "Failed to remove callback.");
    mLog.Clear();
    // Four calls give two messages. 'gate open' matches 'Gate Open' in spite of the letter case,
    // so it is refused as a duplicate. The number 12 is accepted as a key once, and refused when
    // the same function is added again by name.
    ASSERT_TRUE(Run("PropertyAddKeyCallback('base', 'Gate Open', heard) PropertyAddKeyCallback('base', 'gate open', heard) "
                    "PropertyAddKeyCallback('base', 12, heard) PropertyAddKeyCallback('base', 12, 'heard')"));
    EXPECT_EQ(Texts(), "Callback for key \"gate open\" could not be added.|Callback for key \"12\" could not be added.")
        << "a key is named as the script gave it";
}

// Each call writes K again, which marks the set as changed once more: the call for 100 stores 101,
// the next one stores 102, and so on. Without a limit on the passes the dispatch would never end.
TEST_F(PropertyScripts, ACallbackThatWritesItsOwnSetStopsAfterTenRounds) {
    ASSERT_TRUE(Run("rounds = 0 function again(key, value) rounds = rounds + 1 PropertySet('base', 'K', value + 1) end "
                    "PropertyAddKeyCallback('base', 'K', again) PropertySet('base', 'K', 100)"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("rounds"), std::to_string(PropertySet::kMaxDispatchPasses));
    // The limit itself is checked as well, so that changing the constant fails here and does not
    // pass unnoticed through the line above.
    EXPECT_EQ(PropertySet::kMaxDispatchPasses, 10);
}

// The variable stage shows how far the callback got: 0 before any call, 3 when it stops at the
// yield, and -3 once it has been resumed.
TEST_F(PropertyScripts, ACallbackOnAKeyThatDoesNotExistYetFiresWhenItGetsAValueAndMayWait) {
    ASSERT_TRUE(Run("stage = 0 function later(key, value) stage = value coroutine.yield() stage = -value end "
                    "PropertyAddKeyCallback('base', 'Later', later)"));
    // Adding the callback does not create the key, so this dispatch has nothing to report.
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("stage"), "0") << "no value yet, no call";
    ASSERT_TRUE(Run("PropertyCreate('base', 'Later', 'int', 3)"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(Global("stage"), "3") << "the callback runs as a thread until it waits";
    // The dispatch does not resume a waiting callback; the script manager's update does.
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("stage"), "-3") << "and goes on at the next script update";
}

// The second set only supplies key names: the callback is put on base for K and Only, the keys of
// other.prop. Weight is not among them, so it gets none.
TEST_F(PropertyScripts, MultiKeyCallbacksCoverTheKeySourcesKeys) {
    ASSERT_TRUE(Run("seen = '' function each(key, value) seen = seen .. tostring(value) .. ';' end "
                    "PropertyAddMultiKeyCallback('base', 'other', each) "
                    "a = PropertyHasKeyCallback('base', 'Only') b = PropertyHasKeyCallback('base', 'Weight')"));
    EXPECT_EQ(Global("a"), "true") << "a key base does not have is covered too";
    EXPECT_EQ(Global("b"), "false");
    // Removal goes by the same key source and takes the callback off K as well, which base has
    // itself.
    ASSERT_TRUE(Run("PropertyRemoveMultiKeyCallback('base', 'other', each) a = PropertyHasKeyCallback('base', 'K')"));
    EXPECT_EQ(Global("a"), "false");
}

} // namespace
