// Style guides: a new guide's overrides from the preferences, the stored form (our writer against
// the generator's bodies written from the layout's tables, and bytes assembled here), reading
// back, the older form's conversion, every repair with its exact messages, truncated and hostile
// counts, class lookups and removal, the default acting preference file, and style-guide
// references with their upgrade and the style-guide map's substitute.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "Acting/StyleGuide.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaOperations.h"
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

// The guide of the generator's case "style_full", made through the engine.
void BuildFullGuide(StyleGuide &guide) {
    // The order of the calls below fixes the ids that the tests check. Classes draw theirs from
    // the guide's counter, which starts at 1. Groups and palettes draw theirs from the counter of
    // the class they belong to.
    guide.mbGeneratesLookAts = false;
    // The first class made takes id 1 and "angry" below takes 2, so the guide's next id ends at 3.
    ActingPaletteClass *calm = guide.CreatePaletteClass(true);
    calm->mName = "calm";
    calm->mAlternateNames.Add(String("relaxed"));
    calm->mAlternateNames.Add(String("easy"));
    calm->SetFadeTime(0.5f);
    // The scale range goes in by key name, through the class's own override set, which is made
    // here if the class has none yet.
    calm->EnsureOverrideProperties()->SetKeyValue<TRange<float>>(Symbol("Scale Range"), TRange<float>(0.5f, 2.0f));
    // A new class already has one group, so index 0 is valid before any group is added. The group
    // added next lands at index 1.
    calm->GetGroup(0)->mIdle.SetByName(String("hero_idle.chore"));
    // Together with the group the class started with, "alert" uses up ids 1 and 2 of this class.
    // The palette made below gets 3, and the class's next id becomes 4.
    ActingPaletteGroup *alert = calm->AddPaletteGroup(String("alert"));
    alert->mTalkingIdle.SetByName(String("hero_talk.anm"));
    alert->mWeight = 3.0f;
    alert->mTransitionIn.SetByName(String("hero_in.anm"));
    alert->mTransitionOut.SetByName(String("hero_out.chore"));
    alert->mIdleTransitionTimeOverride = 0.5f;
    ActingPalette *palette = calm->CreatePalette();
    palette->mName = "greetings";
    palette->mActiveDuring.mVal = 1;
    palette->mTimeBetweenActions = TRange<float>(1.5f, 4.0f);
    palette->mFirstActionDelayRange = TRange<float>(0.25f, 0.75f);
    palette->mSpilloutBufPreRange = TRange<float>(0.1f, 0.2f);
    palette->mSpilloutBufPostRange = TRange<float>(0.3f, 0.4f);
    palette->mFirstActionEndRel.mVal = 2;
    // Only this resource gets a priority of its own. The one added after it has none, so its
    // priority has to come from further up, and the read-back test uses the pair to tell a stored
    // value from an inherited one.
    palette->AddResource(String("hero_wave.anm"))->SetPriority(7);
    palette->AddResource(String("hero_greet.chore"));
    // This is nearer to the resources than the 0.5 set on the class, so a resource without a fade
    // time of its own answers 0.125.
    palette->SetFadeTime(0.125f);
    ActingPaletteClass *angry = guide.CreatePaletteClass(true);
    angry->mName = "angry";
    // The default becomes class 2, so the stored default differs from the first class and a reader
    // that simply picked the first would be noticed. A failed ASSERT leaves this helper only; the
    // calling test carries on.
    ASSERT_TRUE(guide.SetDefaultPaletteClass(angry->GetUniqueID()));
}

TEST_F(ActingFixture, ANewGuideTakesItsOverridesFromThePreferences) {
    // The three values are set before the guide is made and differ from the ones the other tests
    // see, such as the priority of 30, so a match can only come from the preferences.
    mpPrefs->SetKeyValue<float>(Symbol("Auto-acted Animation Fade Time Default"), 0.6f);
    mpPrefs->SetKeyValue<int>(Symbol("Auto-acted Animation Priority Default"), 44);
    mpPrefs->SetKeyValue<TRange<float>>(Symbol("Auto-acted Contribution Scale Range Default"), TRange<float>(0.2f, 0.9f));
    StyleGuide guide;
    EXPECT_EQ(guide.miNextUniqueID, 1);
    EXPECT_EQ(guide.mDefPaletteClassID, -1);
    EXPECT_TRUE(guide.mbGeneratesLookAts);
    EXPECT_EQ(guide.GetFadeTime(), 0.6f);
    EXPECT_EQ(guide.GetPriority(), 44);
    // No preference was set here for either delay, and both come out as zero.
    EXPECT_EQ(guide.GetPreDelay(), 0.0f);
    EXPECT_EQ(guide.GetPostDelay(), 0.0f);
    // The contribution range set above must not leak into the scale range, whose minimum stays at
    // 1.
    EXPECT_EQ(guide.GetScaleRange()->min, 1.0f);
    EXPECT_EQ(guide.GetContributionRange()->min, 0.2f);
    EXPECT_EQ(guide.GetContributionRange()->max, 0.9f);
}

TEST_F(ActingFixture, TheNewGuidesBodyEqualsTheLayout) {
    StyleGuide guide;
    EXPECT_EQ(WriteBody(guide), GeneratedBody("style_new"));
    // Without preferences the keys keep their types' defaults.
    GameEngine::ReleasePreferences();
    // This guide has to be made after the release. One made earlier could still carry values taken
    // from the preferences.
    StyleGuide bare;
    EXPECT_EQ(WriteBody(bare), GeneratedBody("style_new_noprefs"));
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    // The old pointer belonged to the set released above, so it is fetched again once the new set
    // exists.
    mpPrefs = GameEngine::GetPrefsSet();
}

TEST_F(ActingFixture, TheEmptyGuidesFramingIsAssembledFromTheTable) {
    // The seven keys' set is the generator's; around it every member of the guide in order.
    GameEngine::ReleasePreferences();
    StyleGuide bare;
    // The body is written while the preferences are still gone. They come back before the first
    // ASSERT, so a failure further down cannot end the test without them.
    const std::string body = WriteBody(bare);
    ASSERT_TRUE(GameEngine::CreateLivePreferences());
    mpPrefs = GameEngine::GetPrefsSet();
    // Guards the reads at fixed offsets below, which reach up to byte 20.
    ASSERT_GT(body.size(), 40u);
    // A block is a four-byte length followed by its content, so this one is 8 bytes long and the
    // next block starts at offset 8.
    const std::string head = Block(I32(1)); // next class id
    EXPECT_EQ(body.substr(0, 8), head);
    int32_t ownerBlock = 0;
    // The length is copied out rather than read through a cast pointer, since bytes inside a
    // string need not be aligned for an int32.
    std::memcpy(&ownerBlock, body.data() + 8, 4);
    // The block's length counts its own four bytes, so the block ends at 8 + ownerBlock. What
    // follows is the 25 bytes of the tail: 4 + 1 + 4 + 8 + 4 + 4.
    ASSERT_EQ(size_t(8 + ownerBlock + 25), body.size());
    EXPECT_EQ(body.substr(12, 8), U32(0xBEEFF00D) + U32(0));
    // In order: no default class, the look-at flag as the character "1", a word of 1, the by-value
    // class array in its block with a count of zero, the default index of -1, and last the count
    // of the guide's own classes.
    const std::string tail = I32(-1) + "1" + U32(1) + Block(I32(0)) + I32(-1) + I32(0);
    EXPECT_EQ(body.substr(8 + ownerBlock), tail);
}

TEST_F(ActingFixture, AFullGuidesBodyEqualsTheGenerators) {
    StyleGuide guide;
    BuildFullGuide(guide);
    // A single comparison covers each setting made in BuildFullGuide, so changing that helper
    // means changing the generator's "style_full" case as well.
    EXPECT_EQ(WriteBody(guide), GeneratedBody("style_full"));
}

TEST_F(ActingFixture, AGeneratedGuideReadsBackWithItsClassesIdsAndOverrides) {
    // The guide comes from the generator's bytes, not from our writer, so a mistake made alike in
    // writing and reading cannot hide here.
    StyleGuide *guide = Load<StyleGuide>("full.style", GeneratedBody("style_full"));
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(Lines().empty()) << "reading a guide of this system prints nothing";
    EXPECT_EQ(guide->miNextUniqueID, 3);
    EXPECT_EQ(guide->mDefPaletteClassID, 2);
    EXPECT_FALSE(guide->mbGeneratesLookAts);
    ASSERT_EQ(guide->GetNumPaletteClasses(), 2);
    // "relaxed" is the first alternate name of "calm". Finding the class by it in capitals shows
    // that alternates were read and that letter case is ignored.
    ActingPaletteClass *calm = guide->FindPaletteClass(String("RELAXED"));
    ASSERT_NE(calm, nullptr);
    EXPECT_EQ(calm->GetUniqueID(), 1);
    // Ids 1 to 3 went to the two groups and the palette, so the next one is 4.
    EXPECT_EQ(calm->miNextUniqueID, 4);
    EXPECT_EQ(calm->GetFadeTime(), 0.5f);
    EXPECT_EQ(calm->GetPriority(), 30) << "inherited from the guide";
    ASSERT_EQ(calm->GetNumGroups(), 2);
    EXPECT_EQ(calm->GetGroup(1)->mName, String("alert"));
    EXPECT_EQ(calm->GetGroup(1)->mWeight, 3.0f);
    EXPECT_EQ(calm->GetGroup(1)->mTransitionOut.GetName(), String("hero_out.chore"));
    // A name ending in .chore is found in the chore handle after reading.
    EXPECT_EQ(calm->GetGroup(0)->mIdle.mhChore.GetObjectName(), String("hero_idle.chore"));
    ASSERT_EQ(calm->GetNumPalettes(), 1);
    ActingPalette *palette = calm->GetPalette(0);
    EXPECT_EQ(palette->GetUniqueID(), 3);
    EXPECT_EQ(palette->mActiveDuring.mVal, 1);
    // Exact comparison of floats is sound here: the value is stored as its bits, and 0.4f on both
    // sides is the same bit pattern.
    EXPECT_EQ(palette->mSpilloutBufPostRange.max, 0.4f);
    ASSERT_EQ(palette->GetNumResources(), 2);
    // The resource's own 7 wins over the 30 that would otherwise be inherited.
    EXPECT_EQ(palette->GetResource(0)->GetPriority(), 7);
    // The search goes outward from the resource and stops at the first value: the palette's 0.125
    // is met before the class's 0.5. For the priority neither palette nor class has one, so it
    // reaches the guide's 30.
    EXPECT_EQ(palette->GetResource(1)->GetFadeTime(), 0.125f) << "from the palette";
    EXPECT_EQ(palette->GetResource(1)->GetPriority(), 30) << "from the guide";
    EXPECT_EQ(guide->GetDefaultPaletteClass()->mName, String("angry"));
    // Written again, the same bytes.
    EXPECT_EQ(WriteBody(*guide, "again.style"), GeneratedBody("style_full"));
    // The walk adds names to this set. A set hands them out in sorted order, which is why the
    // expected list is alphabetical and not in the order of the guide's members.
    Set<String> names;
    ASSERT_EQ(PerformMetaOperation(guide, GetMetaClassDescription<StyleGuide>(), nullptr, eMetaOpStyleGuideWalk, &names),
              eMetaOpSucceed);
    std::vector<std::string> listed;
    for (const String &n : names)
        listed.push_back(n.c_str());
    EXPECT_EQ(listed, (std::vector<std::string>{"hero_greet.chore", "hero_idle.chore", "hero_in.anm",
                                                "hero_out.chore", "hero_wave.anm"}))
        << "talking idles are not listed";
}

// The class table names the palette's two enumerations by their own names; a file that named them
// inside the palette, as earlier builds wrote, reads as well.
TEST_F(ActingFixture, GuidesNameThePaletteEnumerationsOnTheirOwn) {
    StyleGuide guide;
    BuildFullGuide(guide);
    const std::string body = WriteBody(guide, "full.bin");
    // WriteBody returns the body alone, so the whole file is fetched from the memory directory to
    // reach the class table in front of it.
    const std::string file = mFs.mDirectory.Get("full.bin");
    ASSERT_GE(file.size(), 8u);
    uint32_t count = 0;
    // The number of table entries is at offset 4 and the entries start at offset 8. Each takes 12
    // bytes, of which the first 8 are the hash of the class name.
    std::memcpy(&count, file.data() + 4, 4);
    // Checked before the loop, so that a wrong count fails the test and does not lead to reads
    // past the end of the string.
    ASSERT_GE(file.size(), 8 + 12 * size_t(count));
    std::set<uint64_t> hashes;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t hash = 0;
        std::memcpy(&hash, file.data() + 8 + 12 * size_t(i), 8);
        hashes.insert(hash);
    }
    // The hashes are compared with those of the names, as the table holds no text: the plain names
    // must be there and the nested ones must not.
    EXPECT_EQ(hashes.count(Symbol("EnumActiveDuring").mCrc64), 1u);
    EXPECT_EQ(hashes.count(Symbol("EnumEndRelativeTo").mCrc64), 1u);
    EXPECT_EQ(hashes.count(Symbol("ActingPalette::EnumActiveDuring").mCrc64), 0u);
    EXPECT_EQ(hashes.count(Symbol("ActingPalette::EnumEndRelativeTo").mCrc64), 0u);

    // The same guide under the nested names.
    std::vector<metastream_test::GeneratedClass> classes;
    std::string written;
    // Splits the file into its class table and its body, so that the table can be changed while
    // the body stays as it was.
    ASSERT_TRUE(metastream_test::SplitPlainFile(file, classes, written));
    int renamed = 0;
    for (metastream_test::GeneratedClass &c : classes)
        if (c.mCleanName == "EnumActiveDuring" || c.mCleanName == "EnumEndRelativeTo") {
            c.mCleanName = "ActingPalette::" + c.mCleanName;
            ++renamed;
        }
    // Without this check the test would pass even if neither name had been found, because the file
    // put together below would then be an ordinary one.
    ASSERT_EQ(renamed, 2);
    // Only the two names in the table differ from the file our writer made. The body is the same
    // bytes, so a successful read shows that the nested names are accepted for the same data.
    mFs.mDirectory.Put("nested.style", metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes, body));
    mLog.Clear();
    StyleGuide *read = Handle<StyleGuide>(String("nested.style")).GetObject();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(Lines().empty());
    ActingPaletteClass *calm = read->FindPaletteClass(String("calm"));
    ASSERT_NE(calm, nullptr);
    ASSERT_EQ(calm->GetNumPalettes(), 1);
    EXPECT_EQ(calm->GetPalette(0)->mActiveDuring.mVal, 1);
    EXPECT_EQ(calm->GetPalette(0)->mFirstActionEndRel.mVal, 2);
    // Writing the guide that was read gives the original body again, so nothing was lost or
    // skipped on account of the nested names.
    EXPECT_EQ(WriteBody(*read, "again.bin"), body);
}

// In the older form the classes are stored by value and the default is an index. Loading moves the
// classes to the current place, turns the index into an id and keeps the ids the classes were
// stored with.
TEST_F(ActingFixture, AnOlderGuideIsConvertedWithItsStoredIds) {
    StyleGuide *guide = Load<StyleGuide>("older.style", GeneratedBody("style_older"));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Updated StyleGuide: \"older.style\" to most recent version."});
    EXPECT_TRUE(guide->mFlags.Test(StyleGuide::kClassesAfterMembers));
    // After the conversion the by-value array is empty and the index is -1. If either kept its old
    // content, the guide would hold its classes or its default twice.
    EXPECT_TRUE(guide->mPaletteClasses.IsEmpty());
    EXPECT_EQ(guide->mDefPaletteClassIndex, -1);
    ASSERT_EQ(guide->GetNumPaletteClasses(), 2);
    EXPECT_EQ(guide->GetPaletteClass(0)->GetUniqueID(), 1);
    EXPECT_EQ(guide->GetPaletteClass(1)->GetUniqueID(), 2);
    EXPECT_EQ(guide->GetDefaultPaletteClass()->mName, String("angry")) << "index 1 became its id";
    EXPECT_EQ(guide->GetPaletteClass(1)->GetFadeTime(), 0.75f) << "overrides of the older form";
    EXPECT_EQ(guide->GetPaletteClass(0)->GetPalette(0)->GetResource(0)->GetPriority(), 7);
    EXPECT_EQ(guide->GetPaletteClass(0)->GetFadeTime(), 0.5f);
    // Written again it is of the current form and reads without a message.
    const std::string again = WriteBody(*guide, "converted.style");
    mLog.Clear();
    // A second name is used so that this load reads the new bytes and is not answered with the
    // guide already loaded as "older.style".
    StyleGuide *reread = Load<StyleGuide>("converted.style", again);
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(reread->GetNumPaletteClasses(), 2);
    EXPECT_EQ(reread->GetDefaultPaletteClass()->mName, String("angry"));
}

// The ids are repaired before the default is chosen, as the order of messages shows; otherwise the
// default could be given an id that is about to change.
TEST_F(ActingFixture, ClassIdsBelowOneTakeTheStoredNextIds) {
    StyleGuide *guide = Load<StyleGuide>("ids.style", GeneratedBody("style_repair_class_ids"));
    ASSERT_NE(guide, nullptr);
    const std::vector<std::string> expected = {
        "Warning: While serializing ActingPaletteClass \"angry\", unique ID not found.  Updating...",
        "Warning: While serializing ActingPaletteClass \"angry\", unique ID not found.  Updating...",
        "Warning, no default palette class specified for StyleGuide \"ids.style\".  Setting default to be "
        "ActingPaletteClass \"angry\""};
    EXPECT_EQ(Lines(), expected);
    // The stored next id was 5: the first class takes 5, the second takes 6, and the counter is
    // left at 7. The default then becomes the first class's new id, 5.
    EXPECT_EQ(guide->GetPaletteClass(0)->GetUniqueID(), 5);
    EXPECT_EQ(guide->GetPaletteClass(1)->GetUniqueID(), 6);
    EXPECT_EQ(guide->miNextUniqueID, 7);
    EXPECT_EQ(guide->mDefPaletteClassID, 5);
}

// An index with no class behind it cannot be converted, so the first class is chosen. That warning
// comes before the message about the conversion, and the index still ends at -1.
TEST_F(ActingFixture, ADefaultIndexOutsideTheClassesSelectsTheFirst) {
    StyleGuide *guide = Load<StyleGuide>("bad.style", GeneratedBody("style_repair_bad_index"));
    ASSERT_NE(guide, nullptr);
    const std::vector<std::string> expected = {
        "Warning, invalid default palette class specified for StyleGuide \"bad.style\".  Setting default to be "
        "ActingPaletteClass \"angry\"",
        "Updated StyleGuide: \"bad.style\" to most recent version."};
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(guide->mDefPaletteClassID, 1);
    EXPECT_EQ(guide->mDefPaletteClassIndex, -1);
}

TEST_F(ActingFixture, AGuideWithoutADefaultClassTakesTheFirst) {
    StyleGuide *guide = Load<StyleGuide>("nodef.style", GeneratedBody("style_repair_no_default"));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Warning, no default palette class specified for StyleGuide "
                                                "\"nodef.style\".  Setting default to be ActingPaletteClass \"angry\""});
    EXPECT_EQ(guide->mDefPaletteClassID, 1);
    // A guide without classes reads silently and keeps its default id.
    mLog.Clear();
    StyleGuide empty;
    // Id 4 belongs to no class, but with no classes there is no first one to fall back on, so the
    // repair must leave the value alone and stay silent.
    empty.mDefPaletteClassID = 4;
    StyleGuide *read = Load<StyleGuide>("empty.style", WriteBody(empty, "empty.tmp"));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(read->mDefPaletteClassID, 4);
}

TEST_F(ActingFixture, AClassWithoutGroupsGetsTheDefaultGroup) {
    StyleGuide *guide = Load<StyleGuide>("bare.style", GeneratedBody("style_repair_no_groups"));
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Updated Acting Palette Class: \"bare\" to most recent version."});
    ActingPaletteClass *c = guide->GetPaletteClass(0);
    // The class is given one group, named "Default", which also becomes the class's default group.
    // Its id is drawn from the class's counter, 6, which moves on to 7.
    ASSERT_EQ(c->GetNumGroups(), 1);
    EXPECT_EQ(c->GetGroup(0)->mName, String("Default"));
    EXPECT_EQ(c->GetGroup(0)->GetUniqueID(), 6) << "the stored next id";
    EXPECT_EQ(c->mDefaultPaletteGroupID, 6);
    EXPECT_EQ(c->miNextUniqueID, 7);
}

// The steps build on each other: palettes get missing ids, then groups, then the default group is
// chosen, and a palette whose group does not exist ends up in that default.
TEST_F(ActingFixture, PalettesAndGroupsAreRepairedInOrder) {
    StyleGuide *guide = Load<StyleGuide>("moody.style", GeneratedBody("style_repair_palettes"));
    ASSERT_NE(guide, nullptr);
    const std::vector<std::string> expected = {
        "Warning: While serializing ActingPalette \"lost\", unique ID not found.  Updating...",
        "Warning: While serializing ActingPaletteGroup \"zero\", unique ID not found.  Updating...",
        "ActingPaletteClass::MetaOperation_Serialize: Warning, no default palette group specified in "
        "ActingPaletteClass \"moody\", setting \"first\" as default.",
        "Updated Acting Palette Class: \"moody\" to most recent version."};
    EXPECT_EQ(Lines(), expected);
    ActingPaletteClass *c = guide->GetPaletteClass(0);
    // Palette and groups share the class's counter, so the order of repair decides the numbers.
    // The palette takes 7, the group "zero" takes 8, and 9 is left as the next id.
    EXPECT_EQ(c->GetPalette(0)->GetUniqueID(), 7) << "the stored next id";
    EXPECT_EQ(c->GetGroup(1)->GetUniqueID(), 8);
    EXPECT_EQ(c->miNextUniqueID, 9);
    EXPECT_EQ(c->mDefaultPaletteGroupID, 3);
    EXPECT_EQ(c->GetPalette(0)->mGroupMembershipUID, 3) << "its group was gone";
}

TEST_F(ActingFixture, TruncatedOrHostileGuidesFailTheirLoad) {
    const std::string full = GeneratedBody("style_full");
    ASSERT_GT(full.size(), 200u);
    // The cuts take off only the last byte, then half of the body, and then leave just the first
    // 300 or 20 bytes, so the data runs out at different depths of the guide.
    for (size_t cut : {full.size() - 1, full.size() / 2, size_t(300), size_t(20)}) {
        mLog.Clear();
        // Each cut is loaded under its own name, because loaded objects are looked up by name and
        // a repeated one could meet the record of an earlier cut.
        const std::string name = "cut" + std::to_string(cut) + ".style";
        EXPECT_EQ(Load<StyleGuide>(name, full.substr(0, cut)), nullptr) << cut;
    }
    // The class count sits right after the empty by-value array and the index.
    const std::string bare = WriteBody(*std::make_unique<StyleGuide>(), "bare.tmp");
    // One negative count, one far larger than the bytes that follow, and the largest int32, which
    // would overflow a 32-bit product with any element size above one.
    for (int32_t count : {-1, 1000000, 0x7FFFFFFF}) {
        std::string hostile = bare;
        // The guide has no classes, so its count is the last four bytes of the body and nothing
        // follows it. Overwriting them changes the count and leaves the rest valid.
        std::memcpy(&hostile[hostile.size() - 4], &count, 4);
        const std::string name = "count" + std::to_string(count) + ".style";
        EXPECT_EQ(Load<StyleGuide>(name, hostile), nullptr) << count;
    }
}

// Classes stored by value (the older guide form, or a key of an override set) are counted
// against the bytes left like the guide's own classes: a count the bytes cannot hold builds
// nothing, and our writer's array still reads back whole.
TEST_F(ActingFixture, ClassesStoredByValueAreBoundedByTheBytesLeft) {
    DCArray<ActingPaletteClass> two;
    two.Resize(2);
    two[0].mName = "calm";
    two[1].mName = "angry";
    const std::string body = WriteBody(two, "two.bin");
    std::vector<metastream_test::GeneratedClass> classes;
    std::string written;
    // The class table of this file is kept and used again for each changed body below, so that the
    // count is the only difference between the files.
    ASSERT_TRUE(metastream_test::SplitPlainFile(mFs.mDirectory.Get("two.bin"), classes, written));
    ASSERT_EQ(body.substr(0, 4), I32(2)) << "the array begins with its count";
    // 2 is the true count, 3 asks for one class more than is stored, and the other two ask for far
    // more than the bytes could hold.
    for (const int32_t count : {2, 3, 1000, 0x100000}) {
        std::string stored = body;
        // The array is stored without a block around it, so its count is the first four bytes.
        std::memcpy(&stored[0], &count, 4);
        mFs.mDirectory.Put("read.bin", metastream_test::GenerateStream(metastream_test::AllMagicForms()[1], classes, stored));
        DCArray<ActingPaletteClass> back;
        MetaStream in;
        ASSERT_TRUE(in.Open(String("read.bin"), MetaStream::eMetaStream_Read));
        const int result = PerformMetaSerialize(&back, GetMetaClassDescription<DCArray<ActingPaletteClass>>(), nullptr, &in);
        // The unchanged count is the control case: it shows that the failures below come from the
        // count and not from the way the file was put together.
        if (count == 2) {
            EXPECT_EQ(result, eMetaOpSucceed);
            ASSERT_EQ(back.GetSize(), 2);
            EXPECT_EQ(back[1].mName, String("angry"));
            continue;
        }
        EXPECT_EQ(result, eMetaOpFail) << count;
        EXPECT_TRUE(in.HasFailed()) << count;
        // For a count of 3 only the failure is required, not an empty array: so small a count may
        // be accepted at first and fail when the bytes run out. From 1000 on, the array must not
        // have grown at all.
        if (count >= 1000) {
            EXPECT_EQ(back.GetSize(), 0) << "no class is built for a count the bytes cannot hold: " << count;
        }
    }
}

TEST_F(ActingFixture, ClassesAreFoundByNameFirstThenByAlternateName) {
    StyleGuide guide;
    ActingPaletteClass *first = guide.CreatePaletteClass(true);
    first->mName = "Calm";
    ActingPaletteClass *second = guide.CreatePaletteClass(false);
    second->mName = "sad";
    second->mAlternateNames.Add(String("gloomy"));
    ActingPaletteClass *third = guide.CreatePaletteClass(false);
    third->mName = "Gloomy";
    EXPECT_EQ(guide.FindPaletteClass(String("CALM")), first);
    // "gloomy" is an alternate of the second class and the main name of the third. The third wins
    // although it comes later, so main names are searched through all classes before alternates
    // are tried.
    EXPECT_EQ(guide.FindPaletteClass(String("gloomy")), third) << "a main name before any alternate";
    // With the main name out of the way the same search falls through to the alternate of the
    // second class.
    third->mName = "moody";
    EXPECT_EQ(guide.FindPaletteClass(String("GLOOMY")), second);
    EXPECT_EQ(guide.FindPaletteClass(String("none")), nullptr);
    EXPECT_EQ(guide.mDefPaletteClassID, first->GetUniqueID());
    EXPECT_EQ(guide.GetUserPaletteClass()->mName, String("__uSeR_pAl_cLaSS___"));
    // Three classes were made, at indexes 0 to 2. The user class was added behind them when it was
    // first asked for, and asking again returns that same class instead of adding another.
    EXPECT_EQ(guide.GetUserPaletteClass(), guide.GetPaletteClass(3));
}

TEST_F(ActingFixture, RemovingTheDefaultClassChoosesTheFirstThatRemains) {
    StyleGuide guide;
    ActingPaletteClass *a = guide.CreatePaletteClass(true);
    a->mName = "a";
    // The id is saved first because the class is gone after the removal, and the pointer must not
    // be used from then on.
    const int32_t aID = a->GetUniqueID();
    guide.CreatePaletteClass(false)->mName = "b";
    guide.RemovePaletteClass(aID);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Warning, removing default palette class \"a\" in style guide.  Setting "
                                                "new default palette class to \"b\""});
    EXPECT_EQ(guide.GetDefaultPaletteClass()->mName, String("b"));
    mLog.Clear();
    // This time the last class goes, so there is nothing to choose from: the message takes its
    // other ending and the default id becomes -1.
    guide.RemovePaletteClass(guide.mDefPaletteClassID);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Warning, removing default palette class \"b\" in style guide.  No "
                                                "palette classes remain, no default specified for this style guide"});
    EXPECT_EQ(guide.mDefPaletteClassID, -1);
}

TEST_F(ActingFixture, ACopiedGuideKeepsItsClassIdsAndDefault) {
    StyleGuide source;
    BuildFullGuide(source);
    StyleGuide copy;
    copy.CopyFrom(source);
    EXPECT_EQ(copy.miNextUniqueID, 3);
    EXPECT_EQ(copy.mDefPaletteClassID, 2);
    EXPECT_FALSE(copy.mbGeneratesLookAts);
    ASSERT_EQ(copy.GetNumPaletteClasses(), 2);
    ActingPaletteClass *calm = copy.GetPaletteClass(0);
    EXPECT_EQ(calm->GetUniqueID(), 1);
    EXPECT_EQ(copy.GetPaletteClass(1)->GetUniqueID(), 2);
    EXPECT_EQ(calm->GetFadeTime(), 0.5f);
    // The copied class must inherit from the copy's own override set. If it still had the source's
    // set as parent, later changes to the source would show in the copy.
    EXPECT_TRUE(calm->GetOverrideProperties()->IsMyParent(copy.GetOverridePropertiesHandle(), false));
    ASSERT_EQ(calm->GetNumPalettes(), 1);
    EXPECT_EQ(calm->GetPalette(0)->GetUniqueID(), 3);
    EXPECT_EQ(calm->GetPalette(0)->GetResource(0)->GetPriority(), 7);
    // The class copy takes the source's next id (4), then each palette it re-makes draws one for
    // its creation and one for its copy before taking the source palette's id.
    EXPECT_EQ(calm->miNextUniqueID, 6);
    // Apart from that id the copy stores what the source stores.
    calm->miNextUniqueID = 4;
    EXPECT_EQ(WriteBody(copy, "copy.style"), GeneratedBody("style_full"));
}

TEST_F(ActingFixture, TheDefaultActingPreferenceFileHoldsItsTwentySixKeys) {
    PropertySet set;
    StyleGuide::FillDefaultAutoActingPrefs(set);
    EXPECT_EQ(WriteBody(set), GeneratedBody("prefs_auto_acting"));
    Set<Symbol> keys;
    set.GetKeys(keys, false);
    EXPECT_EQ(keys.GetSize(), 26);

    // Without the target folder the write reports false. This has to be tried before the folder is
    // added below.
    EXPECT_FALSE(StyleGuide::WriteDefaultAutoActingPrefs()) << "no Properties\\Preferences folder";
    metastream_test::MemoryDirectory folder("M:\\Properties\\Preferences\\");
    mFs.mFileSystem.AddDirectory(&folder, false);
    // The result is kept and checked only after the folder is removed. An ASSERT placed here could
    // leave the test while the file system still pointed at a local object that no longer exists.
    const bool written = StyleGuide::WriteDefaultAutoActingPrefs();
    mFs.mFileSystem.RemoveDirectoryA(&folder);
    ASSERT_TRUE(written);
    ASSERT_TRUE(folder.Has("prefs_auto_acting.prop"));
    // The file is scrambled like every file the engine writes; read it back for its keys.
    mFs.mDirectory.Put("again.prop", folder.Get("prefs_auto_acting.prop"));
    PropertySet read;
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String("again.prop"), MetaStream::eMetaStream_Read));
    read.SetReadForKeysOnly(true);
    ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    float pause = 0.0f;
    // The value starts at 0 and must become 2, so this shows that the key was really read. The
    // comparison of the whole body below covers the other keys.
    EXPECT_TRUE(read.GetKeyValue<float>(Symbol("Acting-Command Pause Default Length"), pause, 0));
    EXPECT_EQ(pause, 2.0f);
    EXPECT_EQ(WriteBody(read, "reread.prop"), GeneratedBody("prefs_auto_acting"));
}

// ---- References -----------------------------------------------------------------------------------

TEST_F(ActingFixture, ReferencesValidateTheirIdsAgainstTheGuide) {
    // Loading the guide under this name first lets the references below find it by name and check
    // their ids against its classes, 1 and 2.
    StyleGuide *guide = Load<StyleGuide>("hero.style", GeneratedBody("style_full"));
    ASSERT_NE(guide, nullptr);
    StyleGuideRef ref;
    ref.SetStyleGuide(Handle<StyleGuide>(String("hero.style")));
    EXPECT_EQ(ref.mPaletteClassUID, 2) << "the default class";
    EXPECT_EQ(ref.GetPaletteClass()->mName, String("angry"));
    // The guide has no class 9, so the id is not kept: it becomes -1 and a warning names the
    // number that was asked for.
    ref.SetPaletteClassUID(9);
    EXPECT_EQ(ref.mPaletteClassUID, -1);
    EXPECT_EQ(Count("StyleGuideRef::SetPaletteClassUID: Warning, palette class with id \"9\" does not exist in style "
                    "guide \"hero.style\".  Setting to uninitialized...",
                    0),
              1);
    // The class is chosen before the group because groups are looked up within the class. "calm"
    // has groups 1 and 2, so 2 is accepted and 5 is refused.
    ref.SetPaletteClassUID(1);
    ref.SetPaletteClassGroupUID(2);
    EXPECT_EQ(ref.mPaletteClassGroupUID, 2);
    ref.SetPaletteClassGroupUID(5);
    EXPECT_EQ(ref.mPaletteClassGroupUID, -1);
    EXPECT_EQ(Count("StyleGuideRef::SetPaletteClassGroupUID: Warning, palette class group with id \"5\" does not "
                    "exist in style guide \"hero.style\".  Setting to uninitialized...",
                    0),
              1);
    StyleGuideRef unbound;
    unbound.SetPaletteClassUID(12);
    EXPECT_EQ(unbound.mPaletteClassUID, 12) << "no guide, no validation";
    // The id of 12 was kept, but without a guide it leads to no class.
    EXPECT_FALSE(unbound.HasPaletteClass());
}

TEST_F(ActingFixture, AReferenceOfTheOlderFormTakesTheClassAtItsIndex) {
    ASSERT_NE(Load<StyleGuide>("hero.style", GeneratedBody("style_full")), nullptr);
    StyleGuideRef ref;
    // The handle is assigned directly, since SetStyleGuide would fill in the default class id. The
    // older form has both ids at -1 and only the index set.
    ref.mhStyleGuide = Handle<StyleGuide>(String("hero.style"));
    ref.mPaletteClassIndex = 0;
    const std::string body = WriteBody(ref);
    // The handle's name, the two ids, the flag, the index, the used-palette flags.
    EXPECT_EQ(body, Block(Text("hero.style")) + I32(-1) + I32(-1) + "0" + I32(0) + Block(I32(0)));
    mLog.Clear();
    StyleGuideRef read;
    PutFile("ref.bin", body);
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("ref.bin"), MetaStream::eMetaStream_Read));
        ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    }
    // Index 0 is "calm", whose id is 1. The index then goes back to -1, so that writing the
    // reference again gives the current form.
    EXPECT_EQ(read.mPaletteClassUID, 1);
    EXPECT_EQ(read.mPaletteClassIndex, -1);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Updated StyleGuideRef to most recent version."});

    mLog.Clear();
    StyleGuideRef empty;
    // A reference without a guide has no classes to look its index up in. The id it already held
    // must survive, and the message about the update is still printed.
    empty.mPaletteClassUID = 3;
    empty.mPaletteClassIndex = 1;
    PutFile("empty_ref.bin", WriteBody(empty, "empty_ref.tmp"));
    mLog.Clear();
    StyleGuideRef emptyRead;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("empty_ref.bin"), MetaStream::eMetaStream_Read));
        ASSERT_EQ(PerformMetaSerialize(&emptyRead, &stream), eMetaOpSucceed);
    }
    EXPECT_EQ(emptyRead.mPaletteClassUID, 3);
    EXPECT_EQ(Lines(), std::vector<std::string>{"Updated StyleGuideRef to most recent version."});
}

TEST_F(ActingFixture, TheStyleGuideMapSubstitutesAGuideOnce) {
    ASSERT_NE(Load<StyleGuide>("hero.style", GeneratedBody("style_full")), nullptr);
    // The substitute holds "CALM" and "grumpy" and no "angry". One reference below can therefore
    // be matched by class name, while the other, on the original's default, has no counterpart by
    // name.
    StyleGuide other;
    ActingPaletteClass *calm = other.CreatePaletteClass(true);
    calm->mName = "CALM";
    ActingPaletteClass *grumpy = other.CreatePaletteClass(false);
    grumpy->mName = "grumpy";
    other.SetDefaultPaletteClass(grumpy->GetUniqueID());
    PutFile("keeper.style", WriteBody(other, "keeper.tmp"));
    StyleGuideRef byName, byDefault;
    byName.SetStyleGuide(Handle<StyleGuide>(String("hero.style")));
    byName.SetPaletteClassUID(1); // "calm"
    // No class is chosen here, so this reference keeps what SetStyleGuide gave it: "angry", the
    // default of the original guide.
    byDefault.SetStyleGuide(Handle<StyleGuide>(String("hero.style")));

    // Without the preference: a warning per resolution and no change.
    byName.Resolve();
    EXPECT_EQ(Count("warning: style guide map not specified in prefs", 0), 1);
    EXPECT_FALSE(byName.mOverridden);

    StyleGuideMapper map;
    map.mStyleGuideMap[Handle<StyleGuide>(String("hero.style"))] = Handle<StyleGuide>(String("keeper.style"));
    PutFile("demo.sgm", WriteBody(map, "map.tmp"));
    SetPref("Style Guide Override Map", "demo.sgm");
    mLog.Clear();
    // The earlier attempt found no map and left the reference unmarked, so it can still be
    // resolved now that the preference is set.
    byName.Resolve();
    EXPECT_TRUE(byName.mOverridden);
    EXPECT_EQ(byName.mhStyleGuide.GetObjectName(), String("keeper.style"));
    EXPECT_EQ(byName.GetPaletteClass()->mName, String("CALM")) << "matched by name, case ignored";
    byDefault.Resolve();
    ASSERT_NE(byDefault.GetPaletteClass(), nullptr);
    EXPECT_EQ(byDefault.GetPaletteClass()->mName, String("grumpy")) << "a default ends on the substitute's default";
    // Applied once: resolving again changes nothing and asks nothing.
    byName.Resolve();
    EXPECT_EQ(byName.mhStyleGuide.GetObjectName(), String("keeper.style"));
    EXPECT_TRUE(Lines().empty());
}

// Whether the references compare equal through the type's own equivalence.
bool Equivalent(const void *a, const void *b, MetaClassDescription *type) {
    // Both pointers must be objects of the described type, as nothing here can check it. The cast
    // is needed because the operation takes a pointer to non-const. EXPECT is used because ASSERT
    // cannot be used in a function that returns a value.
    MetaOpEquivalenceData data;
    data.mpOther = b;
    EXPECT_EQ(PerformMetaOperation(const_cast<void *>(a), type, nullptr, eMetaOpEquivalence, &data), eMetaOpSucceed);
    return data.mbEqual;
}

TEST_F(ActingFixture, ReferencesCompareMemberByMember) {
    MetaClassDescription *type = GetMetaClassDescription<StyleGuideRef>();
    StyleGuideRef base;
    base.mhStyleGuide = Handle<StyleGuide>(String("hero.style"));
    base.mPaletteClassUID = 2;
    base.mPaletteClassGroupUID = 5;
    base.mPalettesUsed.Add(true);
    base.mPalettesUsed.Add(false);
    const StyleGuideRef copy(base);
    // If both references shared one array of flags, a comparison of the pointers alone would
    // already call them equal and the next check would prove little.
    ASSERT_NE(copy.mPalettesUsed.begin(), base.mPalettesUsed.begin()) << "the flags have storage of their own";
    EXPECT_TRUE(Equivalent(&base, &copy, type)) << "equal copies are equal whatever their storage";

    // Each case changes a single member of a fresh copy, so a failure names the member that the
    // comparison leaves out.
    struct Case {
        const char *what;
        void (*change)(StyleGuideRef &);
    };
    const Case cases[] = {
        {"guide", [](StyleGuideRef &r) { r.mhStyleGuide = Handle<StyleGuide>(String("other.style")); }},
        {"no guide", [](StyleGuideRef &r) { r.mhStyleGuide.Clear(); }},
        {"class id", [](StyleGuideRef &r) { r.mPaletteClassUID = 3; }},
        {"group id", [](StyleGuideRef &r) { r.mPaletteClassGroupUID = -1; }},
        {"overridden", [](StyleGuideRef &r) { r.mOverridden = true; }},
        {"class index", [](StyleGuideRef &r) { r.mPaletteClassIndex = 0; }},
        {"a used flag", [](StyleGuideRef &r) { r.mPalettesUsed[1] = true; }},
        {"one flag more", [](StyleGuideRef &r) { r.mPalettesUsed.Add(false); }},
    };
    for (const Case &c : cases) {
        StyleGuideRef changed(base);
        c.change(changed);
        // Both directions are tried, as a comparison that walked only its own flags would miss an
        // extra one on the other side. For "one flag more" the lengths are 2 and 3, and the first
        // two flags are equal.
        EXPECT_FALSE(Equivalent(&base, &changed, type)) << c.what;
        EXPECT_FALSE(Equivalent(&changed, &base, type)) << c.what;
    }
}

TEST_F(ActingFixture, TheOverrideMapStoresItsReferencesByNameAndReadsBackEqual) {
    // Registered with the acting types: found by its name before anything here describes it.
    MetaClassDescription *mapType =
        MetaClassDescription::FindByHash(Symbol("Map<String,StyleGuideRef,less<String>>"));
    ASSERT_NE(mapType, nullptr);
    // The inner parentheses are needed: the comma between the template arguments would otherwise
    // split the macro's argument in two.
    EXPECT_EQ(mapType, (GetMetaClassDescription<Map<String, StyleGuideRef>>()));
    Map<String, StyleGuideRef> overrides;
    StyleGuideRef &zoe = overrides[String("zoe")];
    zoe.mhStyleGuide = Handle<StyleGuide>(String("hero.style"));
    zoe.mPaletteClassUID = 2;
    zoe.mPaletteClassGroupUID = 5;
    zoe.mPalettesUsed.Add(true);
    zoe.mPalettesUsed.Add(false);
    // Indexing with a new key inserts a default entry. It is added after "zoe" but is written
    // before it, since the map keeps its keys in order.
    overrides[String("al")]; // a default reference

    // The count, then each entry in ascending key order: the name, then the reference's members
    // (the handle's name and the used flags each in a block of their own).
    const std::string defaultRef = Block(Text("")) + I32(-1) + I32(-1) + "0" + I32(-1) + Block(I32(0));
    // The used flags are a count of 2 followed by one character each, "1" and "0". The two ids
    // stand before the overridden flag and the index after it.
    const std::string zoeRef =
        Block(Text("hero.style")) + I32(2) + I32(5) + "0" + I32(-1) + Block(I32(2) + "1" + "0");
    const std::string body = WriteBody(overrides, "overrides.tmp");
    // The map itself has no block around it: its count is the first thing in the body.
    EXPECT_EQ(body, I32(2) + Text("al") + defaultRef + Text("zoe") + zoeRef);

    PutFile("overrides.bin", body);
    Map<String, StyleGuideRef> read;
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String("overrides.bin"), MetaStream::eMetaStream_Read));
        ASSERT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
    }
    ASSERT_EQ(read.GetNumElements(), 2);
    // GetValue only looks the key up, whereas indexing would insert a missing entry and hide the
    // failure.
    const StyleGuideRef *readZoe = read.GetValue(String("zoe"));
    ASSERT_NE(readZoe, nullptr);
    EXPECT_EQ(readZoe->mhStyleGuide.GetObjectName(), String("hero.style"));
    EXPECT_EQ(readZoe->mPaletteClassUID, 2);
    EXPECT_EQ(readZoe->mPaletteClassGroupUID, 5);
    ASSERT_EQ(readZoe->mPalettesUsed.GetSize(), 2);
    EXPECT_TRUE(readZoe->mPalettesUsed[0]);
    EXPECT_FALSE(readZoe->mPalettesUsed[1]);
    EXPECT_TRUE(Equivalent(&overrides, &read, mapType)) << "the whole map compares equal after the trip";
    // The change is made to one member deep inside one entry, 5 to 6, so the map's comparison must
    // go through its values by their own equivalence and not stop at the count or the keys.
    read[String("zoe")].mPaletteClassGroupUID = 6;
    EXPECT_FALSE(Equivalent(&overrides, &read, mapType));
    EXPECT_TRUE(Lines().empty());
}

} // namespace
