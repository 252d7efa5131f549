// The lip-sync module on a talking hero: set-up, envelopes, priorities, table switches, the
// switch, the kind mask, chore phonemes by role, late mixers, copies, broken tables and hostile
// keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Animation/Values/KeyframedValue.h"
#include "tests/Animation/LipSync/LipSyncTestSupport.h"

namespace {

using lipsync_test::ExpectedEnvelope;
using lipsync_test::kLipFrame;
using lipsync_test::LipSyncFixture;

// Drives the lip-sync module mostly through the hero's properties: keys and tables are written
// there, 50 ms frames are stepped, and the effect is read from the module's table entry, its
// phoneme records, their controllers and the hero's joints. The fixture files one table whose AA
// and EE turn the same joint in opposite directions, but leaves it unselected, so a test has to
// call UseTable before a key can start a record. A record leaves the active list when its envelope
// ends, so tests that inspect it afterwards take Newest() before they step the frames.
class LipSyncTest : public LipSyncFixture {
protected:
    // The base set-up runs first because FileTable and Mouth file into what it prepares. Both
    // mouths move the arm and both carry "Mouth Open" at 1; the mixer count and the property test
    // depend on that overlap.
    void SetUp() override {
        LipSyncFixture::SetUp();
        mpTable = FileTable("mouth.ptable");
        Mouth("mouth_aa.anm", "arm", 40.0f);
        Mouth("mouth_ee.anm", "arm", -30.0f);
        mpTable->SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_aa.anm")));
        mpTable->SetAnimation(Symbol("EE"), Handle<Animation>(String("mouth_ee.anm")));
    }
    // Owned by the object cache, which FileTable handed it to. Tests may edit the table through
    // this pointer but must not delete it.
    PhonemeTable *mpTable = nullptr;
};

TEST_F(LipSyncTest, AttachesToAgentsThatInheritTheModuleOnly) {
    EXPECT_EQ(mpLipSync->GetAgent(), mpHero);
    EXPECT_EQ(mpSidekick->mpNode->GetObjData<LipSync>(Symbol(), false), nullptr);
    // The skeleton came first: the module's mouth animations pose it.
    EXPECT_NE(SkeletonInstance::Find(mpHero), nullptr);
    EXPECT_EQ(mpLipSync->GetCurrentTable(), nullptr);
    // One step of 100 above the 11000 that a table's controller uses, so the first phoneme already
    // ranks above its table.
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11100);
    EXPECT_TRUE(mpLipSync->IsEnabled());
    EXPECT_TRUE(Periodic::GetList().Contains(mpLipSync));
}

TEST_F(LipSyncTest, KeysWithoutATableAreKeptButStartNothing) {
    Say("AA", 0.1f, 0.2f, 0.1f);
    EXPECT_EQ(mpLipSync->GetCurrentKey().mPhoneme, Symbol("AA"));
    EXPECT_EQ(mpLipSync->GetCurrentTable(), nullptr);
    // Nothing is filed under this name, so no entry is made and the count stays 0. A table that
    // exists but cannot be read behaves differently: it does get an entry, as the broken-table
    // test shows.
    UseTable("missing.ptable");
    EXPECT_EQ(mpLipSync->GetCurrentTable(), nullptr);
    EXPECT_EQ(mpLipSync->GetTableCount(), 0);
    Say("EE", 0.1f, 0.2f, 0.1f);
    EXPECT_EQ(mpLipSync->GetCurrentKey().mPhoneme, Symbol("EE"));
    LipFrame();
    // A key that starts no record must not use up a priority either: two keys came in, and the
    // counter still stands at its first value.
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11100);
}

TEST_F(LipSyncTest, TableEntryPreparesEveryValidPhonemeUnderOneController) {
    UseTable("mouth.ptable");
    LipSync::TableEntry *entry = Current();
    ASSERT_NE(entry, nullptr);
    PlaybackController *table = entry->GetController();
    EXPECT_EQ(table->mName, Symbol("mouth.ptable"));
    EXPECT_EQ(table->GetPriority(), 11000);
    EXPECT_EQ(table->GetContribution(), 1.0f);
    EXPECT_EQ(table->GetLength(), 1.0f);
    EXPECT_NE(table->GetFlags() & PlaybackController::eLooping, 0u);
    EXPECT_NE(table->GetFlags() & PlaybackController::ePlaying, 0u);
    // One record each for AA and EE, none for the ten phonemes that name nothing.
    EXPECT_EQ(entry->GetIdleCount(Symbol("AA")), 1);
    EXPECT_EQ(entry->GetIdleCount(Symbol("EE")), 1);
    // The records are made when the table is set, before a key asks for them, so 1 + 1 are waiting
    // here although nothing has been said.
    EXPECT_EQ(entry->GetIdleCount(), 2);
    // Both animate the arm's Transform: one mixer for the two, and one for the property.
    EXPECT_EQ(entry->GetMixers().mValues.GetSize(), 2);
    // Each of the two records has its own child controller, named after its animation file, which
    // is how ChildNamed finds it below.
    EXPECT_EQ(ChildCount(table), 2);
    PlaybackController *aa = ChildNamed(table, "mouth_aa.anm");
    ASSERT_NE(aa, nullptr);
    // An idle record waits at contribution 0 and at the table's own priority. Its child controller
    // plays along with the table, so the zero is what keeps an idle mouth from showing.
    EXPECT_EQ(aa->GetContribution(), 0.0f);
    EXPECT_EQ(aa->GetPriority(), 11000);
    EXPECT_EQ(aa->GetLength(), 1.0f);
}

TEST_F(LipSyncTest, EnvelopeRisesHoldsAndFallsOverTheKeysTimes) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.2f, 0.1f, 0.8f);
    // Record and controller are fetched while the phoneme is active. Once it ends, Newest()
    // returns null, but the record lives on in the idle list, so the checks after the loop can
    // still read it.
    LipSync::ActivePhoneme *record = Newest();
    ASSERT_NE(record, nullptr);
    PlaybackController *controller = record->mpController.get();
    EXPECT_EQ(Current()->GetActiveCount(), 1);
    std::vector<float> written;
    // The key lasts 0.1 + 0.2 + 0.1 = 0.4 s, which is 8 frames. The limit of 12 only keeps the
    // test from hanging if the record does not end.
    for (int frame = 0; frame < 12 && Current()->GetActiveCount() > 0; ++frame) {
        LipFrame();
        written.push_back(controller->GetContribution());
    }
    // Written before the time moves: frame k writes t = 0.05 k; stopped in the frame t reaches 0.4.
    ASSERT_EQ(written.size(), 8u);
    // Frame 1 writes t = 0.05, halfway up the rise (u = 0.5). The points are 0, 0, 0.8, 0.8 and
    // the last two weights 0.5625 and -0.0625, so the value is 0.5 * 0.8 = 0.4.
    EXPECT_NEAR(written[1], 0.4f, 1e-6f);
    // Frame 4 writes t = 0.2, the middle of the hold. Both middle points are 0.8 with weight
    // 0.5625 each, giving 1.125 * 0.8 = 0.9, which is above the target.
    EXPECT_NEAR(written[4], 0.9f, 1e-6f);
    EXPECT_NEAR(written[7], 0.0f, 1e-6f) << "the stop sets it to 0";
    // Each frame matches the curve evaluated independently.
    float t = 0.0f;
    // The bound k + 1 leaves out the eighth sample: it holds the 0 set by the stop, where the
    // curve itself would still give 0.4.
    for (size_t k = 0; k + 1 < written.size(); ++k, t += kLipFrame)
        EXPECT_NEAR(written[k], ExpectedEnvelope(t, 0.1f, 0.2f, 0.1f, 0.8f), 1e-6f) << "frame " << k;
    // The frame at t = 0.35 wrote 0.4 before stopping the record: seen through its evaluator.
    EXPECT_NEAR(LipSync::EnvelopeAt(0.35f, 0.1f, 0.2f, 0.1f, 0.8f), 0.4f, 1e-6f);
    EXPECT_NEAR(ExpectedEnvelope(0.35f, 0.1f, 0.2f, 0.1f, 0.8f), 0.4f, 1e-6f);
    // Back to idle: stopped, priority 11000, fields cleared.
    EXPECT_EQ(Current()->GetIdleCount(Symbol("AA")), 1);
    EXPECT_EQ(controller->GetPriority(), 11000);
    EXPECT_EQ(controller->GetFlags() & PlaybackController::ePlaying, 0u);
    EXPECT_EQ(record->mTime, 0.0f);
    EXPECT_EQ(record->mTargetContribution, 0.0f);
}

// The hold is not flat. Its outer control points are 0, so the curve bends up between the two
// targets: at t = 0.15 (u = 0.25) it gives 1.09375 * 0.8 = 0.875, and at t = 0.2 it peaks at 0.9.
// A contribution can therefore exceed the key's target by an eighth.
TEST_F(LipSyncTest, TheFrameAtThePlateausMiddleWritesItsBulge) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.2f, 0.1f, 0.8f);
    PlaybackController *controller = Newest()->mpController.get();
    float previous = -1.0f;
    for (int frame = 0; frame < 5; ++frame) {
        LipFrame();
        if (frame == 3)
            previous = controller->GetContribution(); // t = 0.15
    }
    EXPECT_NEAR(controller->GetContribution(), 0.9f, 1e-6f); // t = 0.2
    EXPECT_GT(controller->GetContribution(), previous);
    EXPECT_NEAR(controller->GetContribution(), 1.125f * 0.8f, 1e-6f);
}

// With a total of 0 s the first time, t = 0, is already not below the total, so the envelope
// yields 0 and the record stops in its first frame. No division by the zero fade or hold times may
// leak into the contribution.
TEST_F(LipSyncTest, ZeroTimesStartAndStopTheRecordAFrameLaterWithoutContribution) {
    UseTable("mouth.ptable");
    Say("AA", 0.0f, 0.0f, 0.0f);
    LipSync::ActivePhoneme *record = Newest();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Current()->GetActiveCount(), 1);
    // A child of the playing table plays already: starting it marks it just started.
    EXPECT_NE(record->mpController->GetFlags() & PlaybackController::eJustStarted, 0u);
    LipFrame();
    EXPECT_EQ(Current()->GetActiveCount(), 0);
    EXPECT_EQ(record->mpController->GetContribution(), 0.0f);
    EXPECT_EQ(Current()->GetIdleCount(Symbol("AA")), 1);
}

// The keys last 0.3, 0.4 and 0.5 s, so they end one after another while the counter must stand
// still. It returns to 11100 only when the last one has gone; dropping it earlier would let a new
// key rank below a phoneme that still sounds.
TEST_F(LipSyncTest, PrioritiesRiseByAHundredPerKeyAndFallBackWhenAllIsIdle) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.1f, 0.1f);
    LipSync::ActivePhoneme *first = Newest();
    Say("AA", 0.1f, 0.2f, 0.1f);
    LipSync::ActivePhoneme *second = Newest();
    Say("EE", 0.1f, 0.3f, 0.1f);
    LipSync::ActivePhoneme *third = Newest();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    // Two keys of one phoneme: two records, the second above.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->mpController->GetPriority(), 11100);
    EXPECT_EQ(second->mpController->GetPriority(), 11200);
    EXPECT_EQ(third->mpController->GetPriority(), 11300);
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11400);
    EXPECT_EQ(Current()->GetActiveCount(), 3);
    // The table prepared a single AA record. The first key took it and the second had to have
    // another one made, so none is idle now.
    EXPECT_EQ(Current()->GetIdleCount(Symbol("AA")), 0);
    // The table's controller keeps its own.
    EXPECT_EQ(Current()->GetController()->GetPriority(), 11000);
    for (int frame = 0; frame < 20; ++frame) {
        LipFrame();
        // The last record ends inside one of these frames and the counter falls back in that same
        // frame, so 11400 is required only while something is still active.
        if (Current()->GetActiveCount() > 0) {
            EXPECT_EQ(mpLipSync->GetNextPriority(), 11400) << frame;
        }
    }
    EXPECT_EQ(Current()->GetActiveCount(), 0);
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11100);
    // The extra AA record is kept for later keys instead of being deleted: one prepared with the
    // table plus one made by the second key.
    EXPECT_EQ(Current()->GetIdleCount(Symbol("AA")), 2);
    Say("EE", 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(Newest()->mpController->GetPriority(), 11100);
}

TEST_F(LipSyncTest, SettingTheTableInUseDoesNothing) {
    UseTable("mouth.ptable");
    LipSync::TableEntry *entry = Current();
    PlaybackController *controller = entry->GetController();
    Say("AA", 0.1f, 0.2f, 0.1f);
    // The key is written again with the same table: nothing is made or reset.
    mpHero->GetProperties()->SetKeyValue<Handle<PhonemeTable>>(Symbol("Phoneme Table"), Handle<PhonemeTable>());
    // The handler is called directly, twice, so that it really receives the table it already uses.
    // If it rebuilt the entry, the sounding AA would be lost and the active count below would not
    // be 1.
    mpLipSync->OnPhonemeTableChanged(Handle<PhonemeTable>(String("mouth.ptable")));
    mpLipSync->OnPhonemeTableChanged(Handle<PhonemeTable>(String("mouth.ptable")));
    EXPECT_EQ(Current(), entry);
    EXPECT_EQ(entry->GetController(), controller);
    EXPECT_EQ(mpLipSync->GetTableCount(), 1);
    EXPECT_EQ(entry->GetActiveCount(), 1);
}

TEST_F(LipSyncTest, ASwitchKeepsTheOldTablesSoundingPhonemesUntilTheyEnd) {
    PhonemeTable *other = FileTable("other.ptable");
    Mouth("other_aa.anm", "spine", 25.0f);
    other->SetAnimation(Symbol("AA"), Handle<Animation>(String("other_aa.anm")));
    UseTable("mouth.ptable");
    LipSync::TableEntry *old = Current();
    Say("AA", 0.1f, 0.1f, 0.1f); // ends after 6 frames
    UseTable("other.ptable");
    LipSync::TableEntry *now = Current();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, old);
    EXPECT_EQ(mpLipSync->GetTableCount(), 2);
    EXPECT_EQ(mpLipSync->FindTable(String("mouth.ptable")), old);
    // The same phoneme is sounding in the old table. The key goes to the current table alone, so
    // each entry ends up with one active record.
    Say("AA", 0.1f, 0.5f, 0.1f);
    EXPECT_EQ(now->GetActiveCount(), 1);
    EXPECT_EQ(old->GetActiveCount(), 1);
    int frames = 0;
    // The entry is looked up by name in each round. Once it is gone, the pointer in old dangles
    // and must not be followed.
    while (mpLipSync->FindTable(String("mouth.ptable")) != nullptr && frames < 20) {
        LipFrame();
        ++frames;
    }
    // The old record stops in frame 6; the entry goes at the next periodic call, which is the
    // same walk's second half.
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(mpLipSync->GetTableCount(), 1);
    EXPECT_EQ(Current(), now);
    EXPECT_EQ(now->GetActiveCount(), 1);
    // The new table's phoneme kept the priorities running: nothing reset while it sounds.
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11300);
    // Switching back makes a fresh entry.
    UseTable("mouth.ptable");
    EXPECT_EQ(mpLipSync->GetTableCount(), 2);
}

// The switch works on the tables' controllers, not on the records. A child's live contribution
// includes its parent's, so a table at 0 silences its phonemes while their times run on, and
// switching back joins them in mid-envelope instead of restarting them.
TEST_F(LipSyncTest, PhonemeEnableSilencesTheTablesWhileEnvelopesRun) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.2f, 0.1f, 0.8f);
    LipSync::ActivePhoneme *record = Newest();
    SetKey("Phoneme Enable", false);
    EXPECT_FALSE(mpLipSync->IsEnabled());
    EXPECT_EQ(Current()->GetController()->GetContribution(), 0.0f);
    LipFrame();
    LipFrame();
    // The envelope ran: its own contribution follows the curve, its effective one is 0.
    EXPECT_NEAR(record->mpController->GetContribution(), 0.4f, 1e-6f);
    EXPECT_EQ(record->mpController->GetLiveContribution(), 0.0f);
    // A table made while disabled starts silent.
    FileTable("quiet.ptable")->SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_aa.anm")));
    UseTable("quiet.ptable");
    EXPECT_EQ(Current()->GetController()->GetContribution(), 0.0f);
    SetKey("Phoneme Enable", true);
    EXPECT_EQ(Current()->GetController()->GetContribution(), 1.0f);
    // The old table is still there because its AA has run only 0.1 of its 0.4 s. Enabling has to
    // reach it as well as the current table, or its phoneme would stay silent to its end.
    EXPECT_EQ(mpLipSync->FindTable(String("mouth.ptable"))->GetController()->GetContribution(), 1.0f);
    LipFrame();
    EXPECT_GT(record->mpController->GetLiveContribution(), 0.0f);
}

TEST_F(LipSyncTest, TheOverrideKeyStartsPhonemesToo) {
    UseTable("mouth.ptable");
    SetKey("Phoneme Override", PhonemeKey(Symbol("EE"), 0.1f, 0.1f, 0.1f, 1.0f));
    ASSERT_NE(Newest(), nullptr);
    EXPECT_EQ(Newest()->mPhoneme, Symbol("EE"));
    // The override is stored in the same current key as the ordinary one, so whichever property
    // was written last is what the module reports.
    EXPECT_EQ(mpLipSync->GetCurrentKey().mPhoneme, Symbol("EE"));
}

// The entry mixes both values, the arm's Transform and "Mouth Open", but only the bone part may
// reach the hero. If the property part did too, the 1.0 in the animation would replace the
// module's 0.25, and the animation manager would hold a value for it.
TEST_F(LipSyncTest, TheTableIsAppliedWithBonesButNotProperties) {
    UseTable("mouth.ptable");
    const Quaternion rest = JointRotation("arm");
    Say("AA", 0.1f, 1.0f, 0.1f, 1.0f);
    for (int frame = 0; frame < 6; ++frame)
        LipFrame(); // t = 0.25: on the plateau
    const Quaternion posed = JointRotation("arm");
    // The mouth turned the arm toward +40 degrees about z.
    EXPECT_GT(posed.z, rest.z + 0.05f);
    // The animation's property value took no route: the key keeps its module value.
    float open = -1.0f;
    ASSERT_TRUE(mpHero->GetProperties()->GetKeyValue<float>(Symbol("Mouth Open"), open, 1));
    EXPECT_EQ(open, 0.25f);
    AnimationManager *manager = mpHero->mpNode->GetObjData<AnimationManager>(Symbol(), false);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->FindPropertyValue(Symbol("Mouth Open")), nullptr);
}

TEST_F(LipSyncTest, AChorePhonemePlaysTheRoleNamedLikeTheAgentElseDefault) {
    Mouth("role_hero.anm", "arm", 10.0f);
    Mouth("role_default.anm", "arm", 20.0f);
    // The default role is listed first, so a module that simply took the first role would be
    // caught: the hero must get role 1, and role 0 only in the chore without a role of its name.
    Chore *both = FileChore("both.chore", 1.0f, {Resource("role_default.anm", 1.0f), Resource("role_hero.anm", 1.0f)},
                            {Role("default", {0}), Role("Hero", {1})});
    Chore *fallback = FileChore("fallback.chore", 1.0f, {Resource("role_default.anm", 1.0f)}, {Role("default", {0})});
    FileChore("stranger.chore", 1.0f, {Resource("role_default.anm", 1.0f)}, {Role("villain", {0})});
    mpTable->SetChore(Symbol("O"), Handle<Chore>(String("both.chore")));
    mpTable->SetChore(Symbol("U"), Handle<Chore>(String("fallback.chore")));
    mpTable->SetChore(Symbol("I"), Handle<Chore>(String("stranger.chore")));
    UseTable("mouth.ptable");
    LipSync::TableEntry *entry = Current();
    ASSERT_NE(entry, nullptr);
    // The role names are compared ignoring case: "Hero" is the hero's.
    auto roleOf = [&](const char *phoneme) -> ChoreAgent * {
        // The argument is the chore's file name rather than a phoneme such as "O", because a
        // record's controller is named after the file it plays.
        PlaybackController *c = ChildNamed(entry->GetController(), phoneme);
        if (c == nullptr)
            return nullptr;
        ChoreInst *inst = c->GetObjData<ChoreInst>(Symbol(), false);
        ChoreAgentInst *agentInst = inst != nullptr ? inst->FindAgentInst(mpHero) : nullptr;
        return agentInst != nullptr ? agentInst->GetChoreAgent() : nullptr;
    };
    ASSERT_NE(roleOf("both.chore"), nullptr);
    EXPECT_EQ(roleOf("both.chore"), both->GetChoreAgent(1));
    ASSERT_NE(roleOf("fallback.chore"), nullptr);
    EXPECT_EQ(roleOf("fallback.chore"), fallback->GetChoreAgent(0));
    // No matching role: no record, and the key starts nothing.
    EXPECT_EQ(entry->GetIdleCount(Symbol("I")), 0);
    EXPECT_EQ(entry->GetIdleCount(Symbol("O")), 1);
    EXPECT_EQ(entry->GetIdleCount(Symbol("U")), 1);
    Say("I", 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(entry->GetActiveCount(), 0);
    Say("O", 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(entry->GetActiveCount(), 1);
    for (int frame = 0; frame < 10; ++frame)
        LipFrame();
    EXPECT_EQ(entry->GetActiveCount(), 0);
}

// A table can be edited while it is in use. The key for MM finds no idle record, so one is made
// from what the table names at that moment, and the mixer it brings must be applied to the hero
// too, although the rest of the table was applied long before.
TEST_F(LipSyncTest, AMixerMadeAfterTheTableWasAppliedStillMovesTheAgent) {
    // MM names an animation that does not exist yet when the table is applied.
    mpTable->SetAnimation(Symbol("MM"), Handle<Animation>(String("late_mm.anm")));
    UseTable("mouth.ptable");
    EXPECT_EQ(Current()->GetIdleCount(Symbol("MM")), 0);
    const int32_t mixersBefore = Current()->GetMixers().mValues.GetSize();
    const Quaternion rest = JointRotation("spine");
    // The animation comes, and the table is pointed at it again (a script adding it, say).
    Mouth("came_mm.anm", "spine", 50.0f);
    mpTable->SetAnimation(Symbol("MM"), Handle<Animation>(String("came_mm.anm")));
    Say("MM", 0.1f, 1.0f, 0.1f);
    ASSERT_NE(Newest(), nullptr);
    // One more, not two: the spine's Transform needs a new mixer, while "Mouth Open" goes into the
    // one AA and EE already share.
    EXPECT_EQ(Current()->GetMixers().mValues.GetSize(), mixersBefore + 1);
    for (int frame = 0; frame < 6; ++frame)
        LipFrame();
    const Quaternion posed = JointRotation("spine");
    EXPECT_GT(std::fabs(posed.z - rest.z), 0.05f) << "the late spine mixer reached the skeleton";
}

TEST_F(LipSyncTest, ACopyIsAnIndependentEmptyModule) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.2f, 0.1f);
    MetaClassDescription *desc = GetMetaClassDescription<LipSync>();
    void *storage = desc->New();
    ASSERT_NE(storage, nullptr);
    // New gives constructed memory of the right size. Destroy ends that object but keeps the
    // memory, so CopyConstruct can build the copy in it; the Delete further down then ends the
    // copy and frees the memory.
    desc->Destroy(storage);
    desc->CopyConstruct(storage, mpLipSync);
    auto *copy = static_cast<LipSync *>(storage);
    EXPECT_EQ(copy->GetTableCount(), 0);
    EXPECT_EQ(copy->GetCurrentTable(), nullptr);
    EXPECT_EQ(copy->GetAgent(), nullptr);
    // The copy must enter the periodic list as a member of its own. Taking over the source's links
    // would damage the list as soon as one of the two is deleted.
    EXPECT_TRUE(Periodic::GetList().Contains(copy));
    EXPECT_TRUE(Periodic::GetList().Contains(mpLipSync));
    desc->Delete(copy);
    EXPECT_FALSE(Periodic::GetList().Contains(copy));
    // The source kept its table, its sounding record and its place.
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->GetActiveCount(), 1);
    EXPECT_TRUE(Periodic::GetList().Contains(mpLipSync));
    for (int frame = 0; frame < 10; ++frame)
        LipFrame();
    EXPECT_EQ(Current()->GetActiveCount(), 0);
}

TEST_F(LipSyncTest, ATableThatExistsButFailsToLoadStartsNothing) {
    // The length 9 is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    mFs.mDirectory.Put("broken.ptable", std::string("ERTM\0\0\0\0\x05", 9));
    UseTable("broken.ptable");
    LipSync::TableEntry *entry = Current();
    ASSERT_NE(entry, nullptr) << "the table exists";
    EXPECT_EQ(entry->GetTable().GetObject(), nullptr);
    EXPECT_EQ(entry->GetIdleCount(), 0);
    Say("AA", 0.1f, 0.1f, 0.1f);
    // The phoneme "Default" finds nothing either: with no table object there is no entry to fall
    // back on.
    Say("Default", 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(entry->GetActiveCount(), 0);
    LipFrame();
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11100);
}

// The three totals are NaN, -6 and NaN (infinity plus NaN stays NaN). No time is below any of
// them, so a test of the form !(t < total) ends the record at once, whereas t >= total would be
// false for NaN and let it run for good.
TEST_F(LipSyncTest, HostileTimesSoundForAtMostOneFrame) {
    UseTable("mouth.ptable");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const PhonemeKey keys[] = {PhonemeKey(Symbol("AA"), nan, nan, nan, 1.0f),
                               PhonemeKey(Symbol("AA"), -1.0f, -2.0f, -3.0f, 1.0f),
                               PhonemeKey(Symbol("EE"), inf, nan, -inf, nan)};
    // SetKey processes the changes after each write, so all three keys reach the module and start
    // a record, bad times or not.
    for (const PhonemeKey &key : keys)
        SetKey("Phoneme", key);
    EXPECT_EQ(Current()->GetActiveCount(), 3);
    LipFrame();
    EXPECT_EQ(Current()->GetActiveCount(), 0);
    // A huge time is a long envelope, not a fault.
    Say("AA", 1.0e30f, 0.0f, 0.0f);
    LipFrame();
    EXPECT_EQ(Current()->GetActiveCount(), 1);
    EXPECT_GE(Newest()->mpController->GetContribution(), 0.0f);
    EXPECT_LE(Newest()->mpController->GetContribution(), 1.0f);
}

TEST_F(LipSyncTest, AThousandKeysInOneFrameEachGetARecordAndAllEnd) {
    UseTable("mouth.ptable");
    // Calling the handler directly delivers the thousand keys between two frames, 500 for each
    // phoneme. The last one gets 11100 + 99900 = 111000, and there is no upper limit that would
    // make later keys share a priority.
    for (int i = 0; i < 1000; ++i)
        mpLipSync->OnPhonemeChanged(PhonemeKey(Symbol(i % 2 ? "AA" : "EE"), 0.05f, 0.0f, 0.05f, 1.0f));
    EXPECT_EQ(Current()->GetActiveCount(), 1000);
    EXPECT_EQ(Newest()->mpController->GetPriority(), 11100 + 999 * 100);
    for (int frame = 0; frame < 4; ++frame)
        LipFrame();
    EXPECT_EQ(Current()->GetActiveCount(), 0);
    // The two prepared records are reused first and 998 are made, so the idle list grows to the
    // largest number that sounded together and keeps that size.
    EXPECT_EQ(Current()->GetIdleCount(), 1000);
    EXPECT_EQ(mpLipSync->GetNextPriority(), 11100);
}

// A key lasts 0.1 s, or two frames, so it outlives the next switch by one frame. That gives at
// most the current entry and the one before it; an entry left behind after its phoneme ended would
// push the count past 2.
TEST_F(LipSyncTest, ATableSwitchedEveryFrameKeepsAtMostTheSoundingEntries) {
    PhonemeTable *other = FileTable("other.ptable");
    other->SetAnimation(Symbol("AA"), Handle<Animation>(String("mouth_ee.anm")));
    for (int frame = 0; frame < 40; ++frame) {
        UseTable(frame % 2 ? "other.ptable" : "mouth.ptable");
        Say("AA", 0.05f, 0.0f, 0.05f);
        LipFrame();
        EXPECT_LE(mpLipSync->GetTableCount(), 2);
    }
    for (int frame = 0; frame < 4; ++frame)
        LipFrame();
    // The current entry stays although nothing sounds in it. Only entries that are both replaced
    // and idle are removed.
    EXPECT_EQ(mpLipSync->GetTableCount(), 1);
}

TEST_F(LipSyncTest, AVoiceLinesPhonemeTrackStartsTheMouthAnimationsAtItsKeys) {
    UseTable("mouth.ptable");
    // The line's "Phoneme" track (an agent property value): AA at 0.2 s, EE at 0.5 s.
    auto *track = new KeyframedValue<PhonemeKey>();
    track->mName = Symbol("Phoneme");
    track->mFlags = 0x20;
    const PhonemeKey aa(Symbol("AA"), 0.1f, 0.1f, 0.1f, 0.9f), ee(Symbol("EE"), 0.05f, 0.1f, 0.05f, 0.7f);
    // The track opens with a default key at 0 s, whose phoneme the table does not hold, so it
    // starts nothing. The tangents are stepped because a phoneme cannot be blended with the next:
    // AA holds from 0.2 s until EE replaces it at 0.5 s.
    for (const auto &[time, key] : {std::pair{0.0f, PhonemeKey()}, std::pair{0.2f, aa}, std::pair{0.5f, ee}}) {
        auto *sample = track->mSamples.Emplace();
        sample->mTime = time;
        sample->mTangentMode = eTangentStepped;
        sample->mValue = key;
    }
    track->UpdateReciprocals();
    Animation *line = FileAnimation("line.anm", 1.0f, {track});
    Ptr<PlaybackController> voice(PlaybackController::New());
    voice->SetLength(1.0f);
    AnimationManager *manager = AnimationManager::GetOrCreate(mpHero);
    ASSERT_NE(manager, nullptr);
    // The line goes to the hero's animation manager, not to the lip-sync module. It drives the
    // "Phoneme" property, and the module learns of a key through that property's change.
    ASSERT_TRUE(manager->ApplyAnimation(voice.get(), line, ~0u, 0, 0));
    voice->Play();
    // Each start makes its record the newest (an ending one may leave in the same frame).
    std::vector<Symbol> started;
    std::vector<float> startedAt;
    LipSync::ActivePhoneme *newest = nullptr;
    for (int frame = 0; frame < 16; ++frame) {
        LipFrame();
        // LipFrame does not process changed properties, so the loop does it here; the key that the
        // line has just written is passed on to the module by this call.
        PropertySet::ProcessModifiedSets();
        // Comparing with the record of the previous frame counts a phoneme once, however many
        // frames it sounds. AA runs from 0.2 to about 0.5 s, just where EE begins, which is why a
        // new record and not a change of count is looked for.
        if (Newest() != nullptr && Newest() != newest) {
            started.push_back(Newest()->mPhoneme);
            startedAt.push_back(voice->GetTime());
        }
        newest = Newest();
    }
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0], Symbol("AA"));
    EXPECT_EQ(started[1], Symbol("EE"));
    // Each starts in the frame the line's clock passes its key.
    EXPECT_GE(startedAt[0], 0.2f - 1e-5f);
    EXPECT_LT(startedAt[0], 0.2f + kLipFrame + 1e-5f);
    EXPECT_GE(startedAt[1], 0.5f - 1e-5f);
    EXPECT_LT(startedAt[1], 0.5f + kLipFrame + 1e-5f);
    EXPECT_EQ(mpLipSync->GetCurrentKey(), ee);
    voice->Kill();
}

TEST_F(LipSyncTest, ClosingTheSceneDeletesTheModuleAndItsControllers) {
    UseTable("mouth.ptable");
    Say("AA", 0.1f, 0.2f, 0.1f);
    LipFrame();
    // Makes the later 0 meaningful: there really were controllers to get rid of.
    EXPECT_GT(PlaybackController::GetCount(), 0);
    Scene::ShutdownAll();
    mpLipSync = nullptr;
    // The count is read after one more update, so that controllers which are removed during an
    // update are gone too. The zero step moves no time.
    PlaybackController::UpdateAll(0.0f, 0.0f);
    EXPECT_EQ(PlaybackController::GetCount(), 0);
    for (Periodic *p = Periodic::GetList().GetHead(); p != nullptr; p = Periodic::PeriodicList::Next(p))
        EXPECT_EQ(dynamic_cast<LipSync *>(p), nullptr);
}

} // namespace
