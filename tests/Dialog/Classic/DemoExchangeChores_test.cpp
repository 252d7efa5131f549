// The chores of the demo's classic dialog exchanges, which tools/dialog-chores generated from the
// lines of "courtyard.dlg" when the demo was packed: they load from the packed demo archive with
// the speaking agent bound to its actor and one line track each, and generating one again there
// fails with its line, since a chore inside an archive cannot be saved. The keeper's greeting also
// carries the hero's mood track, which the build adds after the lines.
#include <gtest/gtest.h>

#include <string>

#include "Dialog/Classic/DialogResource.h"
#include "tests/GameApp/Demo/DemoArchiveSupport.h"

namespace demo_exchange_chores_test {

class DemoExchangeChores : public demo_archive_test::DemoArchiveFixture {
protected:
    void SetUp() override {
        DemoArchiveFixture::SetUp();
        if (HasFatalFailure())
            return;
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("demo.aam"));
        LanguageDatabase::SetCurrent(String("english.langdb"));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
    }
    DialogExchange *FirstExchange(const char *item) {
        DialogResource *res = Handle<DialogResource>(String("courtyard.dlg")).GetObject();
        EXPECT_NE(res, nullptr);
        if (res == nullptr)
            return nullptr;
        DialogBranch *start = res->FindDialogByName(String("greeting"))->GetStartBranch();
        for (int list : {DialogBranch::eEnterItems, DialogBranch::eItems})
            if (DialogItem *found = start->FindItemByName(list, String(item)))
                return found->GetExchange(0);
        return nullptr;
    }
};

TEST_F(DemoExchangeChores, ThePackedExchangeChoresLoadWithTheirSpeakerAndLineTrack) {
    // Item, chore, agent, actor, line record, the record's text (demo/language/english.langdb.txt).
    struct Case {
        const char *item;
        const char *chore;
        const char *agent;
        const char *actor;
        const char *track;
        const char *text;
        const char *mood; // the hero's mood track the build adds after the lines, or null
        float voice;      // the line's voice's length: sound-tool's "--seconds" in tools/CMakeLists.txt
    } cases[] = {
        {"Enter 1", "courtyard_greeting.chore", "keeper", "KEEPER", "10.langres",
         "{look at HERO} Good evening.{pause 0.5} The lamp is lit at dusk.", "hero_mood_alert.anm", 3.0f},
        {"say goodbye", "courtyard_goodbye.chore", "hero", "HERO", "12.langres", "Goodbye, keeper.", nullptr, 1.2f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chore);
        DialogExchange *exchange = FirstExchange(c.item);
        ASSERT_NE(exchange, nullptr);
        EXPECT_EQ(exchange->mhChore.GetObjectName(), String(c.chore));
        Chore *chore = exchange->mhChore.GetObject();
        ASSERT_NE(chore, nullptr) << "packed and loadable";
        ASSERT_EQ(chore->GetNumAgents(), c.mood != nullptr ? 2 : 1);
        const ChoreAgent *agent = chore->GetChoreAgent(0);
        EXPECT_EQ(agent->mAgentName, String(c.agent));
        EXPECT_EQ(agent->mAABinding.mActorName, Symbol(c.actor));
        ASSERT_EQ(chore->GetNumResources(), c.mood != nullptr ? 2 : 1);
        if (c.mood != nullptr) {
            // The hero plays the mood track (demo/chores/hero_mood_alert.chore.txt): a 1 s
            // resource from the chore's start, the animation by name.
            const ChoreAgent *hero = chore->GetChoreAgent(1);
            EXPECT_EQ(hero->mAgentName, String("hero"));
            ASSERT_EQ(hero->GetNumResources(), 1);
            EXPECT_EQ(hero->GetResourceIndex(0), 1);
            const ChoreResource *mood = chore->GetResource(1);
            EXPECT_EQ(mood->mResName, String(c.mood));
            EXPECT_FALSE(mood->mbEmbedded);
            EXPECT_FLOAT_EQ(mood->mResLength, 1.0f);
            ASSERT_EQ(mood->mBlocks.GetSize(), 1);
            EXPECT_FLOAT_EQ(mood->mBlocks[0].mStartTime, 0.0f);
            EXPECT_FLOAT_EQ(mood->mBlocks[0].mEndTime, 1.0f);
        }
        ASSERT_EQ(agent->GetNumResources(), 1);
        EXPECT_EQ(agent->GetResourceIndex(0), 0);
        const ChoreResource *track = chore->GetResource(0);
        EXPECT_EQ(track->mResName, String(c.track));
        // A voiced line lasts its voice.
        const float length = c.voice;
        EXPECT_FLOAT_EQ(track->mResLength, length);
        ASSERT_EQ(track->mBlocks.GetSize(), 1);
        EXPECT_FLOAT_EQ(track->mBlocks[0].mStartTime, 0.0f);
        EXPECT_FLOAT_EQ(track->mBlocks[0].mEndTime, length);
        EXPECT_FLOAT_EQ(chore->mLength, length);
    }
    DialogExchange *lamp = FirstExchange("ask about the lamp");
    ASSERT_NE(lamp, nullptr);
    EXPECT_TRUE(lamp->mhChore.GetObjectName().empty()) << "the lamp's answer shows as timed text";
}

TEST_F(DemoExchangeChores, GeneratingAChoreThatLiesInTheArchiveFailsWithALine) {
    DialogExchange *exchange = FirstExchange("Enter 1");
    ASSERT_NE(exchange, nullptr);
    mConsole.Clear();
    EXPECT_FALSE(exchange->GenerateChoreContents(nullptr));
    EXPECT_TRUE(mConsole.Contains("DialogExchange::GenerateChoreContents: Error, chore \"courtyard_greeting.chore\" lies "
                              "inside an archive and cannot be saved."));
}

} // namespace demo_exchange_chores_test
