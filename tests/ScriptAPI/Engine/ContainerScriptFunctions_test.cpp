// The container script functions from scripts, on containers held by the keys of a runtime
// property set "bag.prop" (read with PropertyGet): the conversions of Lua values into int,
// String, Color and handle elements with their messages, positions and keys.
#include <gtest/gtest.h>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Math/Color.h"
#include "tests/ScriptAPI/Engine/DataScriptTestSupport.h"

namespace {

using data_script_test::DataScriptFixture;

// Drives the container script functions on arrays and a map that live inside a property set. SetUp
// stores empty containers under its keys and fetches each into a Lua global, so scripts and C++
// work on the same objects. Tests run a chunk, then check its globals, the log and, through Key,
// the native container. TearDown lets go of the Lua side before the keys that own the containers
// are cleared.
class ContainerScripts : public DataScriptFixture {
protected:
    void SetUp() override {
        DataScriptFixture::SetUp();
        MakeProp("base.prop", {Value<int>("K", 1)});
        mBag = CreateRuntimePropertySet(String("bag.prop"));
        // Checked before the first use of mBag, which the lines below dereference.
        ASSERT_NE(mBag.GetObject(), nullptr);
        mBag->SetKeyValue(Symbol("Ints"), DCArray<int>());
        mBag->SetKeyValue(Symbol("Strings"), DCArray<String>());
        mBag->SetKeyValue(Symbol("Colors"), DCArray<Color>());
        mBag->SetKeyValue(Symbol("Sets"), DCArray<Handle<PropertySet>>());
        mBag->SetKeyValue(Symbol("Counts"), Map<String, int>());
        ASSERT_TRUE(Run("ints = PropertyGet('bag', 'Ints') strings = PropertyGet('bag', 'Strings') "
                        "colors = PropertyGet('bag', 'Colors') sets = PropertyGet('bag', 'Sets') "
                        "counts = PropertyGet('bag', 'Counts')"));
        // Tests count the log lines exactly, so whatever the setup wrote has to go first.
        mLog.Clear();
    }
    void TearDown() override {
        // One nil is enough: Lua fills the missing values of a multiple assignment with nil, so
        // all five globals are released. This comes before ClearKeys so that they do not outlast
        // the containers they refer to.
        script_test::RunChunk(ScriptManager::GetState(), "ints, strings, colors, sets, counts = nil");
        mBag->ClearKeys(true);
        mBag.Clear();
        DataScriptFixture::TearDown();
    }
    // Returns the stored container itself, not a copy. The result is dereferenced unchecked, so
    // the name and T must match a key made in SetUp.
    template <class T> T &Key(const char *name) { return *mBag->GetKeyValuePtr<T>(Symbol(name), false); }

    Handle<PropertySet> mBag;
};

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and '-1.5' gives -2. The 2.5 rules out
// rounding away from zero, and the 3.5 rules out truncation. Positions start at 0, so position 3
// of three elements is nil.
TEST_F(ContainerScripts, NumbersIntoAnIntArrayRoundHalvesToEven) {
    ASSERT_TRUE(Run("ContainerInsertElement(ints, 2.5) ContainerInsertElement(ints, 3.5) "
                    "ContainerInsertElement(ints, '-1.5') n = ContainerGetNumElements(ints) "
                    "a = ContainerGetElement(ints, 0) b = ContainerGetElement(ints, 1) c = ContainerGetElement(ints, 2) "
                    "d = ContainerGetElement(ints, 3) e = ContainerGetElementName(ints, 1)"));
    EXPECT_EQ(Global("n"), "3");
    EXPECT_EQ(Global("a"), "2");
    EXPECT_EQ(Global("b"), "4");
    EXPECT_EQ(Global("c"), "-2") << "a numeric text counts as its number";
    EXPECT_EQ(Global("d"), "nil") << "past the end";
    EXPECT_EQ(Global("e"), "1");
    ASSERT_EQ(Key<DCArray<int>>("Ints").GetSize(), 3);
    EXPECT_EQ(Key<DCArray<int>>("Ints")[1], 4);
    EXPECT_EQ(Texts(), "");
}

TEST_F(ContainerScripts, ValuesThatDoNotConvertAreReportedAndNotStored) {
    ASSERT_TRUE(Run("ContainerInsertElement(strings, '12')\nContainerInsertElement(strings, 'twelve')\n"
                    "ContainerInsertElement(ints, true)"));
    ASSERT_EQ(Lines().size(), 2u) << Texts();
    EXPECT_EQ(Lines()[0].channel, "ScriptError");
    EXPECT_EQ(Lines()[0].text, "t:1: Can't convert LUA object to type 'String'");
    EXPECT_EQ(Lines()[1].text, "t:3: Can't convert LUA object to type 'int'");
    ASSERT_EQ(Key<DCArray<String>>("Strings").GetSize(), 1);
    EXPECT_EQ(Key<DCArray<String>>("Strings")[0], String("twelve"));
}

// Unlike the refused values above, a text given to a Color array still adds an element: the
// message is logged and 0, 0, 0 with alpha 1 is stored, so the array ends with two entries.
TEST_F(ContainerScripts, ATextIntoAColorArrayStoresOpaqueBlackWithTheColourMessage) {
    ASSERT_TRUE(Run("ContainerInsertElement(colors, 'red') ContainerInsertElement(colors, {r = 1, g = 0.5, b = 0, a = 1})"));
    EXPECT_TRUE(Logged(" Color parameter is not a lua table!")) << Texts();
    const DCArray<Color> &colors = Key<DCArray<Color>>("Colors");
    ASSERT_EQ(colors.GetSize(), 2);
    EXPECT_EQ(colors[0].r, 0.0f);
    EXPECT_EQ(colors[0].g, 0.0f);
    EXPECT_EQ(colors[0].b, 0.0f);
    EXPECT_EQ(colors[0].a, 1.0f);
    EXPECT_EQ(colors[1].g, 0.5f);
}

// With two elements the valid positions are 0 and 1, so setting at 2 is refused rather than
// appended, as is -1. The position 1.9 is cut to 1 and replaces the second element, which leaves
// exactly two messages.
TEST_F(ContainerScripts, APositionEqualToTheCountIsOutOfRangeAndInsertingAppends) {
    ASSERT_TRUE(Run("ContainerInsertElement(ints, 1) ContainerInsertElement(ints, 2) ContainerSetElement(ints, 2, 9) "
                    "ContainerSetElement(ints, -1, 9) ContainerSetElement(ints, 1.9, 7)"));
    ASSERT_EQ(Lines().size(), 2u) << Texts();
    EXPECT_EQ(Lines()[0].text, "t:1: Index 2 is out of range!");
    EXPECT_EQ(Lines()[1].text, "t:1: Index -1 is out of range!");
    const DCArray<int> &ints = Key<DCArray<int>>("Ints");
    ASSERT_EQ(ints.GetSize(), 2);
    EXPECT_EQ(ints[1], 7) << "the position is truncated";
    // Removing position 0 leaves one element, and removing position 5 changes nothing, so n is 1.
    // Counting nil or a property set that is not a container gives 0 instead of stopping the
    // chunk.
    ASSERT_TRUE(Run("ContainerRemoveElement(ints, 0) ContainerRemoveElement(ints, 5) n = ContainerGetNumElements(ints) "
                    "ContainerClear(ints) m = ContainerGetNumElements(ints) z = ContainerGetNumElements(nil) "
                    "y = ContainerGetNumElements(Load('base.prop'))"));
    EXPECT_EQ(Global("n"), "1");
    EXPECT_EQ(Global("m"), "0");
    EXPECT_EQ(Global("z"), "0");
    EXPECT_EQ(Global("y"), "0");
}

TEST_F(ContainerScripts, AResourceTableIntoAHandleArrayStoresTheHandle) {
    // The element read back must still work as a property set argument: K is 1, as SetUp stored it
    // in base.prop.
    ASSERT_TRUE(Run("ContainerInsertElement(sets, Load('base.prop')) n = ContainerGetNumElements(sets) "
                    "k = PropertyGet(ContainerGetElement(sets, 0), 'K')"));
    EXPECT_EQ(Global("n"), "1");
    EXPECT_EQ(Global("k"), "1");
    const DCArray<Handle<PropertySet>> &sets = Key<DCArray<Handle<PropertySet>>>("Sets");
    ASSERT_EQ(sets.GetSize(), 1);
    EXPECT_EQ(sets[0].GetObjectName(), String("base.prop"));
    // A table of another kind of object is not a handle.
    ASSERT_TRUE(Run("ContainerInsertElement(ints, sets)"));
    // The expected text ends where the received type's name would begin, so the check does not
    // depend on that name.
    EXPECT_TRUE(Logged("t:1: Expected type 'int' but received type '")) << Texts();
}

// Setting a known key replaces its value, so 'apples' goes from 3 to 4 without a second entry. A
// number given to ContainerGetElementName is a position, and 1 gives 'pears'. Looking up 'plums'
// adds nothing: once 'pears' is removed, the count is 1.
TEST_F(ContainerScripts, MapsAreReachedByKeyText) {
    ASSERT_TRUE(Run("ContainerSetElement(counts, 'apples', 3) ContainerSetElement(counts, 'pears', 5) "
                    "ContainerSetElement(counts, 'apples', 4, 'bag') a = ContainerGetElement(counts, 'apples') "
                    "b = ContainerGetElementName(counts, 1) c = ContainerGetElement(counts, 'plums') "
                    "ContainerRemoveElement(counts, 'pears') n = ContainerGetNumElements(counts)"));
    EXPECT_EQ(Global("a"), "4");
    EXPECT_EQ(Global("b"), "pears");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("n"), "1");
}

} // namespace
