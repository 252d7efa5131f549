// Palette classes and groups: a new class, group naming and removal, lookups, the weighted group
// choice (against the draws tools/generators/acting_resources.py predicts with the runtime's
// generator), class copies, the enum wrappers' text forms and the dependent-resource load.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Acting/ActingPaletteClass.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

TEST_F(ActingFixture, ANewClassOwnsTheDefaultGroup) {
    ActingPaletteClass c;
    EXPECT_EQ(c.mName, String("please enter class name"));
    ASSERT_EQ(c.GetNumGroups(), 1);
    ActingPaletteGroup *group = c.GetGroup(0);
    EXPECT_EQ(group->mName, String("Default"));
    // Ids come from the class's own counter: the default group takes 1 and leaves the counter at
    // 2, which will be the id of the next group added.
    EXPECT_EQ(group->GetUniqueID(), 1);
    EXPECT_EQ(group->mWeight, 1.0f);
    // A negative time means that the group has none of its own. Zero would not do, because 0
    // counts as a real override.
    EXPECT_EQ(group->mIdleTransitionTimeOverride, -1.0f);
    EXPECT_EQ(c.mDefaultPaletteGroupID, 1);
    EXPECT_EQ(c.GetDefaultPaletteGroup(), group);
    EXPECT_EQ(c.miNextUniqueID, 2);
    EXPECT_EQ(c.GetNumPalettes(), 0);
    EXPECT_EQ(c.GetPendingGroupID(), -1);
}

TEST_F(ActingFixture, EmptyGroupNamesTakeTheSmallestFreeNumber) {
    ActingPaletteClass c;
    // Typed in lower case, this name still uses up number 1, so the first empty name becomes 2. A
    // class without such a group starts at 1.
    c.AddPaletteGroup(String("new group 1"));
    EXPECT_EQ(c.AddPaletteGroup(String())->mName, String("New Group 2"));
    EXPECT_EQ(c.AddPaletteGroup(String())->mName, String("New Group 3"));
    ActingPaletteClass fresh;
    EXPECT_EQ(fresh.AddPaletteGroup(String())->mName, String("New Group 1"));
    // Index 0 is the default group and index 1 the typed one, so the first generated name sits at
    // index 2.
    EXPECT_EQ(c.FindPaletteGroupByName(String("NEW GROUP 2")), c.GetGroup(2));
}

TEST_F(ActingFixture, TheDefaultGroupCannotBeRemovedAndPalettesFollowTheirGroup) {
    ActingPaletteClass c;
    ActingPaletteGroup *extra = c.AddPaletteGroup(String("extra"));
    const int32_t extraID = extra->GetUniqueID();
    ActingPalette *kept = c.CreatePalette();
    ActingPalette *moved = c.CreatePalette();
    moved->mGroupMembershipUID = extraID;
    // The second argument decides what happens to the group's palettes: true deletes them, false
    // hands them to the default group. For the default group itself the whole request is refused
    // with a warning, so both groups stay.
    c.RemovePaletteGroup(c.mDefaultPaletteGroupID, true);
    EXPECT_EQ(Count("Warning: Removing the default Acting Palette Group is not permitted", 0), 1);
    EXPECT_EQ(c.GetNumGroups(), 2);

    c.RemovePaletteGroup(extraID, false);
    EXPECT_EQ(c.GetNumGroups(), 1);
    EXPECT_EQ(moved->mGroupMembershipUID, c.mDefaultPaletteGroupID) << "moved to the default group";

    ActingPaletteGroup *second = c.AddPaletteGroup(String("second"));
    moved->mGroupMembershipUID = second->GetUniqueID();
    // Deletes the palette behind `moved` as well, so that pointer must not be used from here on.
    c.RemovePaletteGroup(second->GetUniqueID(), true);
    ASSERT_EQ(c.GetNumPalettes(), 1) << "deleted with its group";
    EXPECT_EQ(c.GetPalette(0), kept);
}

TEST_F(ActingFixture, TheDefaultGroupFallsBackToTheFirst) {
    ActingPaletteClass c;
    c.AddPaletteGroup(String("other"));
    // No group has id 77, so the call is refused. Id 2 belongs to the group added just above.
    EXPECT_FALSE(c.SetDefaultPaletteGroup(77));
    EXPECT_TRUE(c.SetDefaultPaletteGroup(2));
    EXPECT_EQ(c.GetDefaultPaletteGroup()->mName, String("other"));
    // Writing the field directly goes past the check in SetDefaultPaletteGroup and leaves an id
    // that no group has. The getter must then answer with the first group, not with null.
    c.mDefaultPaletteGroupID = 99;
    EXPECT_EQ(c.GetDefaultPaletteGroup(), c.GetGroup(0));
}

TEST_F(ActingFixture, TheRuntimesGeneratorStartsWith41) {
    // The predicted draws rest on this sequence. If this test fails, a failure of the weighted
    // choices points to the generator before it points to the choice.
    WinCRT::SRand(1);
    EXPECT_EQ(WinCRT::Rand(), 41);
}

// The predicted choices: the weights on the first line, one group index per draw on the second.
void ReadChoices(std::vector<float> &weights, std::vector<int> &picks) {
    // If the file cannot be opened both vectors stay empty, and the caller's checks on their
    // contents fail before any draw is made.
    std::ifstream in(std::string(ACTING_BODIES_DIR) + "/group_choices.txt");
    std::string line;
    std::getline(in, line);
    std::istringstream w(line);
    for (float v; w >> v;)
        weights.push_back(v);
    std::getline(in, line);
    std::istringstream p(line);
    for (int v; p >> v;)
        picks.push_back(v);
}

TEST_F(ActingFixture, WeightedChoicesMatchThePredictedDraws) {
    std::vector<float> weights;
    std::vector<int> picks;
    ReadChoices(weights, picks);
    ASSERT_EQ(weights, (std::vector<float>{1.0f, 3.0f}));
    ASSERT_EQ(picks.size(), 1000u);
    ActingPaletteClass c;
    c.GetGroup(0)->mWeight = weights[0];
    c.AddPaletteGroup(String("likely"))->mWeight = weights[1];
    // Seeded only once the groups are ready. Any other draw between here and the loop would shift
    // every pick against the prediction.
    WinCRT::SRand(1);
    int second = 0;
    for (size_t i = 0; i < picks.size(); ++i) {
        // Passing false keeps no choice for later, so each call makes a fresh draw and stays in
        // step with the list.
        ActingPaletteGroup *chosen = c.ChoosePaletteGroupByWeight(false);
        ASSERT_NE(chosen, nullptr);
        const int index = chosen == c.GetGroup(0) ? 0 : 1;
        ASSERT_EQ(index, picks[i]) << "draw " << i;
        second += index;
    }
    // About three in four.
    EXPECT_GT(second, 700);
    EXPECT_LT(second, 800);
}

TEST_F(ActingFixture, AKeptChoiceAnswersAgainAndZeroWeightsChooseNothing) {
    ActingPaletteClass c;
    c.AddPaletteGroup(String("b"))->mWeight = 5.0f;
    WinCRT::SRand(7);
    // Passing true keeps the choice as pending, so the next call has to return the same group.
    ActingPaletteGroup *kept = c.ChoosePaletteGroupByWeight(true);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(c.GetPendingGroupID(), kept->GetUniqueID());
    // This is the value that follows the choice's single draw. Seeding again and dropping one draw
    // returns the generator to the same place, so an extra draw by the second call would make the
    // later comparison fail.
    const int drawsBefore = WinCRT::Rand();
    WinCRT::SRand(7);
    WinCRT::Rand(); // the kept choice's draw
    EXPECT_EQ(c.ChoosePaletteGroupByWeight(false), kept) << "no new draw";
    EXPECT_EQ(WinCRT::Rand(), drawsBefore);
    // Answering uses up the kept choice, so the call after it draws again.
    EXPECT_EQ(c.GetPendingGroupID(), -1);

    // With a total weight of 0 there is no group for a draw to land on. Callers have to expect
    // null even though the class has groups.
    for (int i = 0; i < c.GetNumGroups(); ++i)
        c.GetGroup(i)->mWeight = 0.0f;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(c.ChoosePaletteGroupByWeight(false), nullptr);
}

TEST_F(ActingFixture, ACopiedClassKeepsItsGroupAndPaletteIdsAndTakesANewOwnId) {
    StyleGuide guide;
    ActingPaletteClass *source = guide.CreatePaletteClass(true);
    source->mName = "calm";
    source->mAlternateNames.Add(String("relaxed"));
    ActingPaletteGroup *alert = source->AddPaletteGroup(String("alert"));
    alert->mWeight = 3.0f;
    alert->mIdle.SetByName(String("alert_idle.chore"));
    ActingPalette *palette = source->CreatePalette();
    palette->mGroupMembershipUID = alert->GetUniqueID();
    palette->AddResource(String("wave.anm"));
    source->SetFadeTime(0.75f);

    UID::Generator ids;
    // Only the class's own id is taken from here. Groups and palettes keep theirs, because a
    // palette names its group by id and fresh numbers would cut that link.
    ids.miNextUniqueID = 20;
    ActingPaletteClass copy;
    copy.CopyFrom(*source, ids, guide.GetOverridePropertiesHandle());
    EXPECT_EQ(copy.GetUniqueID(), 20);
    EXPECT_EQ(copy.mName, String("calm"));
    ASSERT_EQ(copy.mAlternateNames.GetSize(), 1);
    ASSERT_EQ(copy.GetNumGroups(), 2);
    EXPECT_EQ(copy.GetGroup(1)->GetUniqueID(), alert->GetUniqueID());
    EXPECT_EQ(copy.GetGroup(1)->mIdle.GetName(), String("alert_idle.chore"));
    EXPECT_NE(copy.GetGroup(1), alert) << "groups are copies, not shared";
    ASSERT_EQ(copy.GetNumPalettes(), 1);
    EXPECT_EQ(copy.GetPalette(0)->GetUniqueID(), palette->GetUniqueID());
    EXPECT_EQ(copy.GetPalette(0)->mGroupMembershipUID, alert->GetUniqueID());
    EXPECT_EQ(copy.GetFadeTime(), 0.75f);
    EXPECT_EQ(copy.mDefaultPaletteGroupID, source->mDefaultPaletteGroupID);

    // The value copy (the older form's by-value classes) is deep as well.
    ActingPaletteClass byValue(*source);
    // Unlike CopyFrom, the copy constructor keeps the class's own id too, so source and copy now
    // answer to the same number.
    EXPECT_EQ(byValue.GetUniqueID(), source->GetUniqueID());
    ASSERT_EQ(byValue.GetNumPalettes(), 1);
    EXPECT_NE(byValue.GetPalette(0), palette);
    EXPECT_EQ(byValue.GetPalette(0)->GetResource(0)->GetName(), String("wave.anm"));
}

TEST_F(ActingFixture, EnumTextFormsAreTheValueNamesExactly) {
    struct Case {
        const char *text;
        bool ok;
        int32_t value;
    };
    // The text must match in full and in case, unlike group and resource names. The 2 expected of
    // the failing cases is the default of a fresh value, which a failed conversion leaves alone.
    for (const Case &c : {Case{"always", true, 1}, Case{"talking", true, 2}, Case{"listening", true, 3},
                          Case{"Always", false, 2}, Case{"alway", false, 2}}) {
        ActingPalette::EnumActiveDuring value;
        String text(c.text);
        const int answer = PerformMetaOperation(&value, GetMetaClassDescription<ActingPalette::EnumActiveDuring>(),
                                                nullptr, eMetaOpFromString, &text);
        EXPECT_EQ(answer, c.ok ? eMetaOpSucceed : eMetaOpFail) << c.text;
        EXPECT_EQ(value.mVal, c.value) << c.text;
    }
    EXPECT_EQ(Count("MetaOperation_FromString: EnumActiveDuring - Enum value \"Always\" not found!", 0), 1);
    // The named values end at 3, so 4 has no text to give.
    ActingPalette::EnumActiveDuring four(4);
    String out("kept");
    EXPECT_EQ(PerformMetaOperation(&four, GetMetaClassDescription<ActingPalette::EnumActiveDuring>(), nullptr,
                                   eMetaOpToString, &out),
              eMetaOpFail);
    EXPECT_EQ(Count("MetaOperation_Totring: EnumActiveDuring - Value \"4\" not found!", 0), 1);
    ActingPalette::EnumEndRelativeTo end(2);
    EXPECT_EQ(PerformMetaOperation(&end, GetMetaClassDescription<ActingPalette::EnumEndRelativeTo>(), nullptr,
                                   eMetaOpToString, &out),
              eMetaOpSucceed);
    EXPECT_EQ(out, String("end"));
}

TEST_F(ActingFixture, PalettesWithoutLoadableResourcesFailTheirDependentLoad) {
    ActingPaletteClass c;
    ActingPalette *palette = c.CreatePalette();
    // No such file exists, so the palette has an entry but nothing that could be played.
    palette->AddResource(String("missing_gesture.anm"));
    EXPECT_FALSE(c.HasPlayableResource());
    EXPECT_EQ(PerformMetaOperation(&c, GetMetaClassDescription<ActingPaletteClass>(), nullptr,
                                   eMetaOpLoadDependantResources, nullptr),
              eMetaOpFail);
    EXPECT_TRUE(mLog.Contains("\"missing_gesture.anm\": Failed to load all dependant resources."));
    // With no palettes there is nothing to fail, so the load succeeds. Success therefore does not
    // mean that the class has something to play.
    ActingPaletteClass empty;
    EXPECT_EQ(PerformMetaOperation(&empty, GetMetaClassDescription<ActingPaletteClass>(), nullptr,
                                   eMetaOpLoadDependantResources, nullptr),
              eMetaOpSucceed);
}

} // namespace
