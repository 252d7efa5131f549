// The demo's acting data: the engine starts in this process on the demo's packed data (the
// archive the build made, with the actor map and style guides tools/generators/acting_resources.py
// wrote from demo/acting/ and "prefs_acting.prop" from demo/props/). Through the engine's own
// preferences the map answers the demo's actors, the guides load by name with their moods,
// groups and gestures, and every acting command of the demo's line texts (demo/acting/lines.txt)
// parses for its speaker; the texts shown and their hidden ids are as the recipes wrote them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Acting/ActingCommands.h"
#include "Acting/ActorAgentMapper.h"
#include "Acting/LineText.h"
#include "Acting/StyleGuide.h"
#include "tests/Demo/DemoTestSupport.h"

using demo_test::ReadAll;

namespace {

class DemoActing : public demo_test::DemoFixture {
protected:
    DemoActing() : DemoFixture(D3D9BackendKind::Recorder) {}
};

struct Line {
    std::string speaker, text;
};

std::vector<Line> DemoLines() {
    std::istringstream in(ReadAll(std::string(ENGINE_SOURCE_DIR) + "/demo/acting/lines.txt"));
    std::vector<Line> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            lines.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    return lines;
}

TEST_F(DemoActing, TheActorMapAndGuidesLoadFromThePackedDataAndTheLinesParse) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));

    // The map the demo's preferences name.
    EXPECT_EQ(ActorAgentMapper::GetGameMap().GetObjectName(), String("demo.aam"));
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("HERO")), String("hero"));
    EXPECT_EQ(ActorAgentMapper::GameActorToAgent(String("keeper")), String("keeper"));
    EXPECT_TRUE(ActorAgentMapper::GameIsActionActor(String("NARRATOR")));
    EXPECT_FALSE(ActorAgentMapper::GameIsActor(String("NARRATOR")));

    // The hero's guide: "calm" (also "relaxed") by default, with its two groups and a palette of
    // two gestures while talking; and "nod".
    Handle<StyleGuide> hero(String("hero.style"));
    ASSERT_NE(hero.GetObject(), nullptr);
    ActingPaletteClass *calm = hero->GetDefaultPaletteClass();
    ASSERT_NE(calm, nullptr);
    EXPECT_EQ(calm->mName, String("calm"));
    EXPECT_EQ(hero->FindPaletteClass(String("Relaxed")), calm);
    ASSERT_EQ(calm->GetNumGroups(), 2);
    EXPECT_EQ(calm->GetDefaultPaletteGroup()->mName, String("Default"));
    EXPECT_EQ(calm->GetDefaultPaletteGroup()->mIdle.GetName(), String("hero_idle.chore"));
    EXPECT_TRUE(calm->GetDefaultPaletteGroup()->mIdle.IsValid()) << "the demo has the idle chore";
    EXPECT_EQ(calm->GetGroup(1)->mName, String("alert"));
    EXPECT_EQ(calm->GetGroup(1)->mWeight, 0.5f);
    EXPECT_EQ(calm->GetGroup(1)->mIdle.GetName(), String("hero_alert_idle.chore"));
    EXPECT_TRUE(calm->GetGroup(1)->mIdle.IsValid()) << "the demo has the alert breath";
    ASSERT_EQ(calm->GetNumPalettes(), 1);
    ActingPalette *greetings = calm->GetPalette(0);
    EXPECT_EQ(greetings->mName, String("greetings"));
    EXPECT_EQ(greetings->mActiveDuring.mVal, ActingPalette::EnumActiveDuring::eTalking);
    EXPECT_EQ(greetings->mTimeBetweenActions.min, 1.5f);
    EXPECT_EQ(greetings->mTimeBetweenActions.max, 4.0f);
    ASSERT_EQ(greetings->GetNumResources(), 2);
    EXPECT_EQ(greetings->GetResource(0)->GetName(), String("hero_wave.anm"));
    EXPECT_EQ(greetings->GetResource(1)->GetName(), String("hero_greet.chore"));
    EXPECT_TRUE(greetings->HasValidResource());
    EXPECT_NE(hero->FindPaletteClass(String("nod")), nullptr);
    // Every group and gesture the guide names is in the demo's data.
    EXPECT_EQ(PerformMetaOperation(hero.GetObject(), GetMetaClassDescription<StyleGuide>(), nullptr,
                                   eMetaOpLoadDependantResources, nullptr),
              eMetaOpSucceed);
    Handle<StyleGuide> keeper(String("keeper.style"));
    ASSERT_NE(keeper.GetObject(), nullptr);
    EXPECT_EQ(keeper->GetDefaultPaletteClass()->mName, String("stern"));

    // The line texts: each command for its speaker, as the grammar reads it.
    struct Expected {
        const char *speaker;
        const char *command;
        int32_t mode, kind;
        std::map<std::string, std::string> parameters;
    };
    const std::vector<Expected> expected = {
        {"HERO", "look at KEEPER", 0, 1, {{"looktarget", "KEEPER"}}},
        {"HERO", "very nod", 0, 0, {{"natlangmod", "very"}, {"palclass", "nod"}}},
        {"KEEPER", "serious", 0, 0, {{"palclass", "stern"}}},
        {"KEEPER", "pause 1.5", 2, 3, {{"pausetime", "1.5"}}},
        {"HERO", "relaxed", 0, 0, {{"palclass", "calm"}}},
        {"HERO", "stop looking", 1, 1, {}},
        {"NARRATOR", "immediately", 2, 3, {{"pausetime", "0"}}},
    };
    const std::vector<std::string> shown = {"Good evening. Is the gate still open?", "It opens at dawn. Come back then.",
                                            "Then we wait here.", "The lamps go out one by one."};
    const std::vector<Line> lines = DemoLines();
    ASSERT_EQ(lines.size(), 4u);
    size_t next = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const String text(lines[i].text.c_str());
        DCArray<String> commands;
        GetDelimitedStrings(text, commands, "{", "}");
        for (String command : commands) {
            command.Trim();
            ASSERT_LT(next, expected.size());
            const Expected &e = expected[next++];
            EXPECT_EQ(lines[i].speaker, e.speaker);
            EXPECT_EQ(command, String(e.command));
            ActingCommandSequence::Context context(command, String(lines[i].speaker.c_str()));
            EXPECT_TRUE(context.mbValid) << e.command;
            EXPECT_EQ(context.mMode, e.mode) << e.command;
            EXPECT_EQ(context.mTargetKind, e.kind) << e.command;
            std::map<std::string, std::string> parameters;
            for (const auto &[key, value] : context.mParameters)
                parameters[key.c_str()] = value.c_str();
            EXPECT_EQ(parameters, e.parameters) << e.command;
        }
        String display(text);
        StripTextMarkup(display);
        EXPECT_EQ(display, String(shown[i].c_str()));
        EXPECT_EQ(GetHiddenLineID(text, String("id"), "[", "]"), int32_t(i + 1));
    }
    EXPECT_EQ(next, expected.size());
}

} // namespace
