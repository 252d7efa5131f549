// Acting overrides and palettes: the owner's stored form (marker, flags, set; the older form),
// inheritance through the chain and the accessors' fallbacks, copies of overrides, and the
// palette's resources, gesture choice, first-action delays and copy.
#include <gtest/gtest.h>

#include <set>

#include "Acting/ActingPalette.h"
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

// Adds one helper to the shared acting fixture: reading only the base part of an owner, so a guide
// or a resource can be fed a bare override record without the fields of its own type.
class OverridesTest : public ActingFixture {
protected:
    // Reads the owner's base part from a file made of the body.
    bool ReadOwner(ActingOverridablePropOwner &owner, const std::string &body) {
        PutFile("owner.bin", body);
        MetaStream stream;
        if (!stream.Open(String("owner.bin"), MetaStream::eMetaStream_Read))
            return false;
        // Passing the description of ActingOverridablePropOwner, and not that of the object's own
        // class, limits the read to the base part.
        const bool ok = PerformMetaSerialize(&owner, GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr,
                                             &stream) == eMetaOpSucceed;
        // Success also requires that the body was used up. A reader that stops early, or a body
        // with bytes left over, fails here even when the operation itself reports success.
        return ok && stream.GetBytesLeft() == 0;
    }
};

TEST_F(OverridesTest, AnOwnerWithoutKeysStoresTheMarkerAndItsFlagOnly) {
    ActingResource resource;
    const std::string owner = WriteBody(static_cast<ActingOverridablePropOwner &>(resource));
    // Eight bytes in all: the marker, then flags of 1, which say that no set follows. Flags of 0
    // would promise a set after them.
    EXPECT_EQ(owner, U32(0xBEEFF00D) + U32(1));
    EXPECT_EQ(owner, GeneratedBody("overrides_empty"));
    EXPECT_EQ(resource.mSerializationFlags.mFlags, 1u);
    // An owner whose set exists but holds no key is stored the same way.
    resource.EnsureOverrideProperties();
    EXPECT_EQ(WriteBody(static_cast<ActingOverridablePropOwner &>(resource)), owner);
    // The whole resource: its base part and what it plays, each in a block.
    resource.mResource.SetByName(String("wave.anm"));
    // Without the cast the resource is written as its own type, so the base record moves into a
    // block. The second block holds two inner ones, one for each kind of thing a resource can
    // play: the .anm name fills the first and leaves the second empty.
    EXPECT_EQ(WriteBody(resource), Block(owner) + Block(Block(Text("wave.anm")) + Block(Text(""))));
}

TEST_F(OverridesTest, ReadingAnOwnerWithoutKeysLeavesTheReadersKeys) {
    StyleGuide guide; // seven keys with the preferences' values
    // Flags of 1 carry no set, so the read has nothing to put in place of the guide's own keys and
    // must not clear them.
    ASSERT_TRUE(ReadOwner(guide, GeneratedBody("overrides_empty")));
    EXPECT_EQ(guide.GetPriority(), 30);
    EXPECT_EQ(guide.GetFadeTime(), 0.25f);
    Set<Symbol> keys;
    guide.GetOverrideProperties()->GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 7);
}

TEST_F(OverridesTest, AnOwnerWithKeysStoresItsSetWithoutParents) {
    StyleGuide guide;
    ActingPaletteClass *c = guide.CreatePaletteClass(true);
    // Only the priority goes into the class's own set. The fade time stays with the guide, so the
    // checks below can tell stored values from inherited ones.
    c->SetPriority(12);
    ASSERT_FALSE(c->GetParentProperties().IsNull());
    // Marker, flags 0, then the set: version 1, flags 0, no parents, one int key.
    const std::string expected =
        U32(0xBEEFF00D) + U32(0) + I32(1) + U32(0) + Block(I32(0)) + Block(I32(1) + Sym("int") + I32(1) + Sym("Priority") + I32(12));
    EXPECT_EQ(WriteBody(static_cast<ActingOverridablePropOwner &>(*c)), expected);
    // The parent is attached again afterwards.
    EXPECT_TRUE(c->GetOverrideProperties()->IsMyParent(guide.GetOverridePropertiesHandle(), false));
    // The class has no fade time of its own, so 0.25 can only arrive if lookups go through the
    // restored parent again.
    EXPECT_EQ(c->GetFadeTime(), 0.25f);

    ActingResource read;
    ASSERT_TRUE(ReadOwner(read, expected));
    EXPECT_EQ(read.GetPriority(), 12);
    EXPECT_TRUE(read.GetOverrideProperties()->mParentList.IsEmpty());
}

TEST_F(OverridesTest, AnOwnerWhoseSetRefusesToBeWrittenFailsItsWrite) {
    // Flags 0 promise a set after them; a set marked as never written (as one read from a
    // hostile file may be) would leave a record that cannot be read back.
    ActingResource resource;
    // The key matters: without one the owner would be stored as marker and flags 1, and its set
    // would never be asked to write itself.
    resource.SetPriority(3);
    resource.GetOverrideProperties()->mPropertyFlags.mFlags |= PropertySet::eNotSerializable;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("M:\\refused.bin"), MetaStream::eMetaStream_Write));
    stream.SetScrambled(false);
    EXPECT_EQ(PerformMetaSerialize(&resource, GetMetaClassDescription<ActingOverridablePropOwner>(), nullptr, &stream),
              eMetaOpFail);
    stream.SetFailed();
    stream.Close();
    EXPECT_EQ(Count("Cannot serialize \"\".", 0), 1);
}

TEST_F(OverridesTest, TheOlderFormIsASetWithoutMarker) {
    // The first value is what differs between the two forms. Here it is already the set's version,
    // 1, where the newer form has 0xBEEFF00D followed by flags.
    const std::string older = I32(1) + U32(0) + Block(I32(0)) +
                              Block(I32(1) + Sym("float") + I32(1) + Sym("Fade Time") + F32(0.75f));
    ActingResource read;
    ASSERT_TRUE(ReadOwner(read, older));
    EXPECT_EQ(read.GetFadeTime(), 0.75f);
    EXPECT_TRUE(Lines().empty()) << "the older form reads without a message";
}

TEST_F(OverridesTest, AClassInheritsTheGuidesFadeTimeUntilItSetsItsOwn) {
    // Set before the guide is made, because a new guide takes its key values from the preferences.
    mpPrefs->SetKeyValue<float>(Symbol("Auto-acted Animation Fade Time Default"), 0.4f);
    StyleGuide guide;
    ActingPaletteClass *c = guide.CreatePaletteClass(true);
    // The class must not hold the key itself, or the next check would pass without the chain being
    // used. A class that has no set at all is fine too.
    ASSERT_FALSE(c->GetOverrideProperties() != nullptr && c->GetOverrideProperties()->ExistKey(Symbol("Fade Time"), false));
    EXPECT_EQ(c->GetFadeTime(), 0.4f);
    ActingPalette *palette = c->CreatePalette();
    ActingResource *resource = palette->AddResource(String("wave.anm"));
    EXPECT_EQ(resource->GetFadeTime(), 0.4f) << "through palette and class to the guide";
    // A key on the class hides the guide's for the class and for what lies below it. The resource
    // now meets 0.1 before it gets to the guide's 0.4, and the guide itself is unchanged.
    c->SetFadeTime(0.1f);
    EXPECT_EQ(c->GetFadeTime(), 0.1f);
    EXPECT_EQ(resource->GetFadeTime(), 0.1f);
    EXPECT_EQ(guide.GetFadeTime(), 0.4f);
}

TEST_F(OverridesTest, AccessorsFallBackWhenNoSetOfTheChainHoldsTheKey) {
    ActingResource resource;
    // -9999 is the answer when no set supplies a value. Priority and both delays use it, while the
    // fade time falls back to 0.25.
    EXPECT_EQ(resource.GetPriority(), -9999);
    ASSERT_NE(resource.GetOverrideProperties(), nullptr) << "reading creates the set";
    EXPECT_TRUE(resource.GetOverrideProperties()->mKeyMap.IsEmpty()) << "and leaves no key";
    EXPECT_EQ(resource.GetFadeTime(), 0.25f);
    EXPECT_EQ(resource.GetPreDelay(), -9999.0f);
    EXPECT_EQ(resource.GetPostDelay(), -9999.0f);
    // Four reads later there is still no key. A fallback left behind as a key would be written
    // with the owner and would hide any value that a parent supplies.
    EXPECT_TRUE(resource.GetOverrideProperties()->mKeyMap.IsEmpty());
    // The ranges and groups are created in the own set, with their types' defaults.
    TRange<float> *scale = resource.GetScaleRange();
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->min, 0.0f);
    EXPECT_EQ(scale->max, 0.0f);
    // This accessor hands out a pointer, so it needs a stored value to point to. The scalar
    // getters above return plain values and can do without one.
    EXPECT_TRUE(resource.GetOverrideProperties()->ExistKey(Symbol("Scale Range"), false));
    ASSERT_NE(resource.GetResourceGroups(), nullptr);
    EXPECT_EQ(resource.GetResourceGroups()->mGroups.GetSize(), 0);
}

TEST_F(OverridesTest, RangesAreReachedWhereTheChainHoldsThem) {
    StyleGuide guide;
    ActingPaletteClass *c = guide.CreatePaletteClass(true);
    // The guide already holds this key, so the class gets a pointer into the guide's set and
    // creates nothing. Writing through it changes the range for whatever else inherits from the
    // guide, not for this class alone.
    TRange<float> *range = c->GetScaleRange();
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range, guide.GetScaleRange()) << "the guide's value, written through";
    range->max = 3.0f;
    EXPECT_EQ(guide.GetScaleRange()->max, 3.0f);
    EXPECT_FALSE(c->GetOverrideProperties()->ExistKey(Symbol("Scale Range"), false));
}

TEST_F(OverridesTest, ACopyKeepsOneParentAndDropsSeveral) {
    Handle<PropertySet> a = CreateRuntimePropertySet(String("parent_a.prop"));
    Handle<PropertySet> b = CreateRuntimePropertySet(String("parent_b.prop"));
    // The source has a key but no parent, so a destination's parent after the copy is either one
    // it had before or the handle passed to the call.
    ActingResource source;
    source.SetPriority(5);

    ActingResource two;
    PropertySet *set = two.EnsureOverrideProperties();
    set->AddParent(a, false);
    set->AddParent(b, false);
    // The null handle offers no new parent, so the destination's own come into question. With two
    // of them there is no single one to keep and both go, but the source's keys are copied all the
    // same.
    source.CopyOverridesTo(two, Handle<PropertySet>());
    EXPECT_TRUE(two.GetParentProperties().IsNull());
    EXPECT_TRUE(two.GetOverrideProperties()->mParentList.IsEmpty());
    EXPECT_EQ(two.GetPriority(), 5);

    ActingResource one(a);
    one.SetFadeTime(0.5f);
    source.CopyOverridesTo(one, Handle<PropertySet>());
    EXPECT_EQ(one.GetParentProperties(), a);
    EXPECT_TRUE(one.GetOverrideProperties()->IsMyParent(a, false));
    EXPECT_FALSE(one.GetOverrideProperties()->ExistKey(Symbol("Fade Time"), false)) << "the copy replaces the keys";

    ActingResource moved(a);
    source.CopyOverridesTo(moved, b);
    EXPECT_EQ(moved.GetParentProperties(), b) << "a usable new parent wins";

    ActingResource empty;
    // No getter is called on this source first, because reading a value creates the set, and the
    // case would then be a copy of an empty set instead of no set.
    empty.CopyOverridesTo(one, Handle<PropertySet>());
    EXPECT_EQ(one.GetOverrideProperties(), nullptr) << "a source without a set removes the destination's";
}

TEST_F(OverridesTest, ResourceGroupsStoreTheirMapOfWeights) {
    PropertySet set;
    ResourceGroups groups;
    groups.mGroups[String("walk")] = 0.5f;
    groups.mGroups[String("Idle")] = 2.0f;
    set.SetKeyValue<ResourceGroups>(Symbol("Resource Groups"), groups);
    // Comparing whole bodies covers the order in which the map is written and the spelling of the
    // names, not just the two weights.
    EXPECT_EQ(WriteBody(set), GeneratedBody("groups_weights"));
}

// ---- Palettes -------------------------------------------------------------------------------------

ActingPalette &ThreeGestures(ActingPalette &palette) {
    // Indices 0, 1 and 2 in this order. The choice tests count on exactly three entries.
    for (const char *name : {"a.anm", "b.anm", "c.chore"})
        palette.AddResource(String(name));
    return palette;
}

TEST_F(OverridesTest, ThreeGesturesComeOnceEachAndTheFourthNeverRepeatsTheThird) {
    // If marks were ignored, three independent draws would all differ in only 6 of 27 cases, so
    // 300 seeds leave no room for passing by luck.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        WinCRT::SRand(seed);
        ActingPalette palette;
        ThreeGestures(palette);
        std::set<int32_t> seen;
        int32_t third = -1;
        for (int i = 0; i < 3; ++i) {
            third = palette.ChooseResourceIndex();
            ASSERT_GE(third, 0);
            ASSERT_LT(third, 3);
            seen.insert(third);
            // Choosing and marking are separate calls. The mark is what keeps this index out of
            // the following choices.
            palette.MarkResourceUsed(third);
        }
        EXPECT_EQ(seen.size(), 3u) << "seed " << seed;
        // All three are used by now, so a new round has to begin, and the last one played must
        // stay out of its first choice.
        const int32_t fourth = palette.ChooseResourceIndex();
        EXPECT_NE(fourth, third) << "seed " << seed;
        EXPECT_GE(fourth, 0);
    }
}

TEST_F(OverridesTest, OneGestureIsAlwaysTheFirstAndNoneIsMinusOne) {
    ActingPalette one;
    one.AddResource(String("only.anm"));
    // With a single resource the rule against repeating the last one has to give way: index 0 must
    // come back although it has just been marked.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(one.ChooseResourceIndex(), 0);
        one.MarkResourceUsed(0);
    }
    ActingPalette none;
    // Callers have to test for -1 before they use the answer as an index.
    EXPECT_EQ(none.ChooseResourceIndex(), -1);
}

TEST_F(OverridesTest, TheGestureChoiceFollowsTheRuntimesGenerator) {
    // With three unmarked resources and none chosen before, candidate trunc(3 * rand / 32767).
    WinCRT::SRand(1);
    // A separate generator with the same seed lets the test work out the draw without taking it
    // from the sequence that the palette uses.
    WinCRT::RandomGenerator lcg(1);
    ActingPalette palette;
    ThreeGestures(palette);
    // Seed 1 gives 41 first, so this is 3 * 41 / 32767, about 0.004, which truncates to index 0.
    const int expected = int(3.0 * double(lcg.Next()) / 32767.0);
    EXPECT_EQ(palette.ChooseResourceIndex(), expected);
}

TEST_F(OverridesTest, ResourcesAreFoundRenamedAndRemovedIgnoringCase) {
    ActingPalette palette;
    palette.AddResource(String("Wave.anm"));
    palette.AddResource(String("nod.chore"));
    // Differs from the first entry only in case, so the one removal below must leave neither
    // spelling behind.
    palette.AddResource(String("WAVE.anm"));
    EXPECT_EQ(palette.FindResource(String("wave.ANM")), palette.GetResource(0));
    palette.RenameResource(String("NOD.chore"), String("bow.chore"));
    EXPECT_EQ(palette.GetResource(1)->GetName(), String("bow.chore"));
    // The rename has to reach the handle that gets played as well as the reported name, or the
    // palette would list one chore and play another.
    EXPECT_EQ(palette.GetResource(1)->mResource.mhChore.GetObjectName(), String("bow.chore"));
    palette.RemoveResource(String("wave.anm"));
    ASSERT_EQ(palette.GetNumResources(), 1);
    // The remaining entry has moved from index 1 to 0, so an index kept across a removal no longer
    // fits.
    EXPECT_EQ(palette.GetResource(0)->GetName(), String("bow.chore"));
    EXPECT_FALSE(palette.HasResource(String("wave.anm")));
}

TEST_F(OverridesTest, NewPalettesTakeTheirDefaultsAndFirstDelaysFromThePreferences) {
    // The four values all differ, so each result shows which preference it was read from. They are
    // set before the palette is made because its constructor reads them.
    mpPrefs->SetKeyValue<float>(Symbol("Default max delay for first talking gesture"), 1.5f);
    mpPrefs->SetKeyValue<float>(Symbol("Default min delay for first always gesture"), 0.25f);
    mpPrefs->SetKeyValue<float>(Symbol("Default max delay for first always gesture"), 0.75f);
    mpPrefs->SetKeyValue<float>(Symbol("Default max delay for first listening gesture"), 2.0f);
    ActingPalette palette;
    EXPECT_EQ(palette.mName, String("please enter palette name"));
    // 2 is the value for talking, which is why the delay range below is the talking one, 0 to 1.5.
    EXPECT_EQ(palette.mActiveDuring.mVal, 2);
    EXPECT_EQ(palette.mTimeBetweenActions.min, 2.0f);
    EXPECT_EQ(palette.mTimeBetweenActions.max, 10.0f);
    EXPECT_EQ(palette.mFirstActionDelayRange.min, 0.0f);
    EXPECT_EQ(palette.mFirstActionDelayRange.max, 1.5f);
    EXPECT_EQ(palette.mFirstActionEndRel.mVal, 1);
    EXPECT_EQ(palette.mGroupMembershipUID, -1);
    struct Case {
        int32_t value;
        float min, max;
    };
    // 1 is always, 2 talking and 3 listening, while 7 names nothing and gives an empty range. It
    // comes last on purpose: the check without preferences starts from the zeros it leaves.
    for (const Case &c : {Case{1, 0.25f, 0.75f}, Case{2, 0.0f, 1.5f}, Case{3, 0.0f, 2.0f}, Case{7, 0.0f, 0.0f}}) {
        palette.SetFirstActionDelayDefaults(c.value);
        EXPECT_EQ(palette.mFirstActionDelayRange.min, c.min) << c.value;
        EXPECT_EQ(palette.mFirstActionDelayRange.max, c.max) << c.value;
    }
    // Without preferences nothing changes.
    GameEngine::ReleasePreferences();
    // With preferences this call would set the maximum to 0.75, so a maximum still at 0 shows that
    // nothing was written.
    palette.SetFirstActionDelayDefaults(1);
    EXPECT_EQ(palette.mFirstActionDelayRange.max, 0.0f);
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    // The fixture's pointer belonged to the released preferences and has to be fetched again for
    // the new ones.
    mpPrefs = GameEngine::GetPrefsSet();
}

TEST_F(OverridesTest, ACopiedPaletteGetsANewIdAndReparentedResources) {
    StyleGuide guide;
    ActingPaletteClass *c = guide.CreatePaletteClass(true);
    ActingPalette *source = c->CreatePalette();
    source->mName = "greetings";
    source->mActiveDuring.mVal = 3;
    source->SetPriority(4);
    // Only this resource gets a key of its own. The second has none, so the checks below can tell
    // a copied key from an inherited one.
    source->AddResource(String("wave.anm"))->SetFadeTime(0.3f);
    source->AddResource(String("bow.chore"));
    UID::Generator ids;
    ids.miNextUniqueID = 40;
    ActingPalette copy;
    source->CopyTo(copy, ids, c->GetOverridePropertiesHandle());
    EXPECT_EQ(copy.GetUniqueID(), 40);
    EXPECT_EQ(ids.miNextUniqueID, 41);
    EXPECT_EQ(copy.mName, String("greetings"));
    EXPECT_EQ(copy.mActiveDuring.mVal, 3);
    EXPECT_EQ(copy.GetPriority(), 4);
    ASSERT_EQ(copy.GetNumResources(), 2);
    EXPECT_EQ(copy.GetResource(0)->GetName(), String("wave.anm"));
    EXPECT_EQ(copy.GetResource(0)->GetFadeTime(), 0.3f);
    // The source palette's set also says 4, so this value alone does not show whose set the
    // resource inherits from. The next check settles that.
    EXPECT_EQ(copy.GetResource(1)->GetPriority(), 4) << "inherited from the copy's own set";
    EXPECT_TRUE(copy.GetResource(1)->GetOverrideProperties()->IsMyParent(copy.GetOverridePropertiesHandle(), false));
}

} // namespace
