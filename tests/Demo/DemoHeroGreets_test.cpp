// The demo's hero idles, greets and changes mood: the engine runs in this process on the demo's
// packed data at 125 ms frames. Once the courtyard opens, its entry thread names the hero's style
// guide and mood and switches its "Style Idles On" (the hero's style module loops its base idle,
// the idle chore, and the "calm" mood's idle from the style guide), and waits for the greeting
// chore, then prints "greeted". The right upper arm (moved by the wave) and the spine (the idle's
// breath under the greeting's half-weight breath) are compared at greeting times 0.5 s and 1.5 s
// with glm: the keys and weights come from the recipes in demo/chores/ that the generator turned
// into the chores, read here on their own. Started without the graph dialogs' switch, the
// keeper's classic dialog moves the hero to "calm(alert)" and its end returns it to "calm".
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Acting/ActingPaletteClass.h"
#include "Acting/PaletteClassStatus.h"
#include "Acting/Style.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/SaveGame.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

using demo_test::ExpectRotation;
using namespace graphics_test;

namespace {

// --- The recipes, read on their own ----------------------------------------------------------

struct Keys {
    std::vector<std::pair<float, float>> points; // (time, value) with straight lines between
    float At(float t) const {
        if (points.empty())
            return 0.0f;
        if (t <= points.front().first)
            return points.front().second;
        for (size_t i = 0; i + 1 < points.size(); ++i)
            if (t <= points[i + 1].first) {
                const float u = (t - points[i].first) / (points[i + 1].first - points[i].first);
                return points[i].second + (points[i + 1].second - points[i].second) * u;
            }
        return points.back().second;
    }
};

struct JointTrack {
    glm::vec3 axis{0.0f};
    Keys degrees; // the angle keys; between keys the rotations are slerped, not the angles
    glm::quat Rotation(float degreesAtKey) const {
        return glm::angleAxis(glm::radians(degreesAtKey), glm::normalize(axis));
    }
    glm::quat At(float t) const {
        const auto &p = degrees.points;
        if (t <= p.front().first)
            return Rotation(p.front().second);
        for (size_t i = 0; i + 1 < p.size(); ++i)
            if (t <= p[i + 1].first) {
                const float u = (t - p[i].first) / (p[i + 1].first - p[i].first);
                return glm::slerp(Rotation(p[i].second), Rotation(p[i + 1].second), u);
            }
        return Rotation(p.back().second);
    }
};

struct RecipeResource {
    float length = 0.0f;
    std::map<std::string, Keys> curves;
    std::map<std::string, JointTrack> joints;
};

std::vector<RecipeResource> ReadRecipe(const std::string &name) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/chores/" + name);
    std::vector<RecipeResource> resources;
    std::string line;
    auto keysOf = [](std::istringstream &words) {
        Keys keys;
        std::string key;
        while (words >> key) {
            const size_t colon = key.find(':');
            keys.points.emplace_back(std::stof(key.substr(0, colon)), std::stof(key.substr(colon + 1)));
        }
        return keys;
    };
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word))
            continue;
        if (word == "resource") {
            std::string resName;
            resources.emplace_back();
            words >> resName >> resources.back().length;
        } else if (word == "curve") {
            std::string curve;
            words >> curve;
            resources.back().curves[curve] = keysOf(words);
        } else if (word == "joint") {
            std::string joint;
            float x, y, z;
            JointTrack track;
            words >> joint >> x >> y >> z >> track.axis.x >> track.axis.y >> track.axis.z;
            track.degrees = keysOf(words);
            resources.back().joints[joint] = track;
        }
    }
    return resources;
}

// A resource's pose of `joint` at chore time t: its "time" curve is the fraction of its length.
glm::quat ResourcePose(const RecipeResource &r, const std::string &joint, float t) {
    return r.joints.at(joint).At(r.curves.at("time").At(t) * r.length);
}

using DemoHeroGreets = demo_test::DemoPlayFixture;

// The hero's base idle: the controller its style module plays ("demo_hero.prop" names the chore).
PlaybackController *BaseIdle() {
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    if (hero == nullptr || !hero->mpNode)
        return nullptr;
    Style *style = hero->mpNode->GetObjData<Style>(Symbol(), false);
    return style != nullptr ? style->GetBaseIdleController() : nullptr;
}

TEST_F(DemoHeroGreets, TheHeroIdlesAndGreetsAndTheThreadGoesOnWhenTheGreetingEnds) {
    const std::vector<RecipeResource> idle = ReadRecipe("hero_idle.chore.txt");
    const std::vector<RecipeResource> greet = ReadRecipe("hero_greet.chore.txt");
    ASSERT_EQ(idle.size(), 1u);
    ASSERT_EQ(greet.size(), 5u); // the wave, the breath, the spoken line, the look and the hold
    const RecipeResource &idleBreath = idle[0], &wave = greet[0], &greetBreath = greet[1];

    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    int started = -1, greetedAt = -1, checked = 0;
    for (int frame = 0; frame < 60 && greetedAt < 0; ++frame) {
        GameEngine::Loop();
        PlaybackController *greeting = Named("hero_greet.chore");
        if (started < 0 && greeting != nullptr) {
            started = frame;
            EXPECT_EQ(greeting->GetPriority(), 100);
            EXPECT_FALSE(greeting->TestFlags(PlaybackController::eLooping));
            EXPECT_EQ(greeting->GetLength(), 2.0f);
            // The courtyard switched the hero's "Style Idles On": its style's base idle plays,
            // looping, at the base idle's priority.
            PlaybackController *idling = BaseIdle();
            ASSERT_NE(idling, nullptr);
            EXPECT_EQ(idling->mName, Symbol("hero_idle.chore")) << "the base idle is the breathing chore";
            EXPECT_EQ(idling->GetLength(), 4.0f);
            EXPECT_EQ(idling->GetPriority(), -999);
            EXPECT_TRUE(idling->TestFlags(PlaybackController::eLooping)) << "the base idle loops";
        }
        if (mConsole->Contains("greeted"))
            greetedAt = frame;
        if (greeting == nullptr || greetedAt >= 0)
            continue;
        const float t = greeting->GetCurrentTime();
        if (t != 0.5f && t != 1.5f)
            continue;
        SCOPED_TRACE("greeting time " + std::to_string(t));
        PlaybackController *idling = BaseIdle();
        ASSERT_NE(idling, nullptr);
        const float idleTime = idling->GetCurrentTime();
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        ASSERT_NE(hero, nullptr);
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update();
        // The wave is at full weight at both times, above the idle (priority 0).
        ASSERT_EQ(wave.curves.at("contribution").At(t), 1.0f);
        ExpectRotation(hero->FindNodeByName(Symbol("arm_r_upper"))->mLocal.mRot,
                       ResourcePose(wave, "arm_r_upper", t), "arm_r_upper");
        // The spine: the idle's breath at full weight, the greeting's blended in by its weight.
        const float weight = greetBreath.curves.at("contribution").At(t);
        ASSERT_GT(weight, 0.0f);
        ASSERT_LT(weight, 1.0f);
        const glm::quat spine = glm::slerp(ResourcePose(idleBreath, "spine", idleTime),
                                           ResourcePose(greetBreath, "spine", t), weight);
        ExpectRotation(hero->FindNodeByName(Symbol("spine"))->mLocal.mRot, spine, "spine");
        ++checked;
    }
    ASSERT_GE(started, 0) << "the greeting was played";
    EXPECT_EQ(checked, 2) << "both greeting times were seen";
    ASSERT_GE(greetedAt, 0);
    EXPECT_EQ(greetedAt - started, 19) << "a 2 s chore at 125 ms frames completes 19 frames after it starts";
}

// --- The hero's moods --------------------------------------------------------------------------

using MoodStatus = ActingPaletteClass::PaletteClassStatus;

MoodStatus *HeroMood() {
    MoodStatus *last = nullptr;
    ActingPaletteClass::GetLastStatus(String("hero"), last);
    return last;
}

std::string HeroText(const char *key) {
    String value;
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    if (hero != nullptr && hero->GetProperties() != nullptr)
        hero->GetProperties()->GetKeyValue<String>(Symbol(key), value, 1);
    return value.c_str();
}

bool HeroIdlesOn() {
    bool on = false;
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    if (hero != nullptr && hero->GetProperties() != nullptr)
        hero->GetProperties()->GetKeyValue<bool>(Symbol("Style Idles On"), on, 1);
    return on;
}

// The hero's spine against one breath recipe at that controller's time, the mood's idle being the
// only one above the base idle and at full weight (the wave moves the arms only).
void ExpectSpineBreath(const RecipeResource &breath, const PlaybackController &controller, const char *what) {
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
    ASSERT_NE(skeleton, nullptr);
    skeleton->Update();
    ExpectRotation(hero->FindNodeByName(Symbol("spine"))->mLocal.mRot,
                   ResourcePose(breath, "spine", controller.GetCurrentTime()), what);
}

TEST_F(DemoHeroGreets, TheHerosMoodsComeFromItsStyleGuideAndTheKeepersDialogMovesThem) {
    const std::vector<RecipeResource> calmIdle = ReadRecipe("hero_idle.chore.txt");
    const std::vector<RecipeResource> alertIdle = ReadRecipe("hero_alert_idle.chore.txt");
    ASSERT_EQ(calmIdle.size(), 1u);
    ASSERT_EQ(alertIdle.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));

    // The hero's current mood, frame by frame: its group and its idle's priority, a new entry at
    // each change; and whether the dialog owned it.
    std::vector<std::string> moods;
    int32_t dialogKey = -1;
    bool calmSpineChecked = false, alertSpineChecked = false, baseAlways = true, started = false;
    bool alertKeySeen = false;
    int framesWithoutMood = 0;
    int endedAt = -1;
    for (int frame = 0; frame < 700 && (endedAt < 0 || frame < endedAt + 12); ++frame) {
        GameEngine::Loop();
        PlaybackController *base = BaseIdle();
        MoodStatus *mood = HeroMood();
        if (mood == nullptr || mood->mpController == nullptr || mood->GetGroup() == nullptr) {
            // The dialog's end stops its mood at once; calm comes back when the keys the end
            // callback sets are heard, in the frame's property changes.
            if (started)
                ++framesWithoutMood;
            continue;
        }
        if (mood->GetGroup()->mName == String("alert") && HeroText("Style Idle") == "calm(alert)")
            alertKeySeen = true;
        started = true;
        if (base == nullptr || base->GetPriority() != -999)
            baseAlways = false;
        const std::string entry =
            std::string(mood->GetGroup()->mName.c_str()) + " " + std::to_string(mood->mpController->GetPriority());
        if (moods.empty() || moods.back() != entry)
            moods.push_back(entry);
        if (mood->GetGroup()->mName == String("alert"))
            dialogKey = mood->mKey;
        if (endedAt < 0 && mConsole->Contains("classic dialog ends"))
            endedAt = frame;
        // The spine: the mood's idle alone at full weight above the base idle.
        const bool alone = mood->mState == MoodStatus::ePlaying && mood->mpPrevious == nullptr &&
                           mood->mpController->GetContribution() == 1.0f && base != nullptr &&
                           base->GetContribution() == 1.0f && mood->mpController->GetCurrentTime() > 0.1f;
        if (alone && !calmSpineChecked && mood->GetGroup()->mName == String("Default") && endedAt < 0 &&
            Named("hero_greet.chore") == nullptr) {
            SCOPED_TRACE("calm, frame " + std::to_string(frame));
            ExpectSpineBreath(calmIdle[0], *mood->mpController, "spine, calm");
            calmSpineChecked = true;
        }
        if (alone && !alertSpineChecked && mood->GetGroup()->mName == String("alert")) {
            SCOPED_TRACE("alert, frame " + std::to_string(frame));
            ExpectSpineBreath(alertIdle[0], *mood->mpController, "spine, alert");
            alertSpineChecked = true;
        }
    }
    std::string console;
    for (const auto &line : mConsole->Get())
        console += line.text + "\n";
    ASSERT_GE(endedAt, 0) << "the classic dialog ends\n" << console;
    EXPECT_TRUE(baseAlways) << "the base idle loops at -999 throughout";
    // Calm at the first idle's priority; the dialog's alert one above it while it fades in, then in
    // calm's place once calm is retired; the dialog's end, calm again.
    EXPECT_EQ(moods, (std::vector<std::string>{"Default -600", "alert -599", "alert -600", "Default -600"}));
    EXPECT_GE(dialogKey, 1) << "the dialog owned the alert mood";
    EXPECT_TRUE(alertKeySeen) << "the exchange chore's track wrote the hero's \"Style Idle\"";
    EXPECT_LE(framesWithoutMood, 1);
    EXPECT_TRUE(calmSpineChecked);
    EXPECT_TRUE(alertSpineChecked);

    // After the dialog: the hero is calm, its mood not the dialog's, its mood keys set back.
    MoodStatus *mood = HeroMood();
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(mood->mKey, -1);
    ASSERT_NE(mood->GetGroup(), nullptr);
    EXPECT_EQ(mood->GetGroup()->mName, String("Default"));
    ASSERT_NE(mood->mpController, nullptr);
    EXPECT_EQ(mood->mpController->GetPriority(), -600);
    EXPECT_EQ(HeroText("Style Idle"), "calm");
    EXPECT_EQ(HeroText("Style Guide"), "hero");
    EXPECT_TRUE(HeroIdlesOn());
    EXPECT_EQ(ActingPaletteClass::CountStatuses(String("hero")), 1) << "the dialog's statuses are gone";
}

} // namespace
