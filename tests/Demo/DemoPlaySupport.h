// What the tests that run the demo in-process share: the demo fixture on llvmpipe with the
// engine's subsystems installed as the executable installs them (the scene, animation, movement
// and language subsystems, the save-game entries and the script functions: the demo's scripts open
// its scenes), and a playing controller found by name; for the tests that play its chores, the
// demo started on frames of a given length with its console recorded and its printed lines looked
// up, the phoneme keys of a recipe, and a rotation compared with a glm one or another, either
// sign; and the keys that tools/generators/anim_resources.py wrote beside a demo animation, with
// a joint's pose at a time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Dialog/Classic/DialogManager.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/SaveGame.h"
#include "Language/LanguageResource.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Demo/DemoEngineInstall.h"
#include "tests/Demo/DemoTestSupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

namespace demo_test {

class DemoEngineFixture : public DemoFixture {
protected:
    DemoEngineFixture() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void SetUp() override {
        DemoFixture::SetUp();
        demo_engine::InstallDemoSubsystems();
        mSavedEngineHooks = EngineSubsystems::Get();
        mSavedScriptHooks = GetScriptHooks();
        demo_engine::InstallDemoPlaySubsystems();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        DemoFixture::TearDown();
        EngineSubsystems::Get() = mSavedEngineHooks;
        GetScriptHooks() = mSavedScriptHooks;
        // The style module's attach outlives the engine's hook table, which the engine fixture
        // resets: left in place, a later test's hero would start idles through it with nothing
        // to delete their acting statuses at shutdown, and their controllers would outlive it.
        SetAgentModuleAttach(AgentModule::eStyle, nullptr);
    }

    EngineSubsystemHooks mSavedEngineHooks;
    ScriptHooks mSavedScriptHooks;

    // The playing controller of that name, or null.
    static PlaybackController *Named(const char *name) {
        for (PlaybackController *c = PlaybackController::GetList().GetHead(); c != nullptr;
             c = LinkedList<PlaybackController, 0>::Next(c))
            if (c->mName == Symbol(name))
                return c;
        return nullptr;
    }
};

class DemoPlayFixture : public DemoEngineFixture {
protected:
    void TearDown() override {
        mConsole.reset();
        DemoEngineFixture::TearDown();
    }

    // Places the demo's data, starts the engine on frames of stepMs milliseconds and records its
    // console from then on (the engine's start-up installs its console: the recorder goes in
    // after it); the boot script runs from the first frame. Call it in ASSERT_NO_FATAL_FAILURE.
    void StartDemo(int stepMs) {
        PlaceDemo();
        ASSERT_FALSE(HasFailure());
        engine_test::ClockStep() = stepMs;
        ASSERT_TRUE(GameEngine::Initialize(nullptr));
        mConsole.emplace();
        ScriptManager::SetStartScript("_boot.lua", false);
    }

    // The recorded console's lines, or those that begin with `prefix`, in order.
    std::vector<std::string> Printed(const std::string &prefix = "") {
        std::vector<std::string> lines;
        for (const auto &line : mConsole->Get())
            if (line.text.rfind(prefix, 0) == 0)
                lines.push_back(line.text);
        return lines;
    }
    // Index of the first recorded line equal to `text` at or after `from`, or -1.
    int IndexOf(const std::string &text, int from = 0) {
        const auto &lines = mConsole->Get();
        for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
            if (lines[static_cast<size_t>(i)].text == text)
                return i;
        return -1;
    }
    // Runs frames until a recorded line begins with `prefix`; answers the frames run, or -1.
    int RunUntil(const std::string &prefix, int maxFrames) {
        for (int frame = 1; frame <= maxFrames; ++frame) {
            GameEngine::Loop();
            if (!Printed(prefix).empty())
                return frame;
        }
        return -1;
    }

    std::optional<filesystem_test::ConsoleRecorder> mConsole; // from StartDemo on
};

// The phoneme keys of a demo recipe (a file under demo/, its "phoneme PROPERTY TIME NAME IN HOLD
// OUT TARGET" lines, the neutral ones left out): each key's name and the start and end of its hold.
struct PhonemeHold {
    std::string phoneme;
    double from, to;
};
inline std::vector<PhonemeHold> PhonemeHolds(const std::string &recipe) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/demo/" + recipe);
    EXPECT_TRUE(in.good()) << recipe;
    std::vector<PhonemeHold> keys;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string statement, property, phoneme;
        double time = 0, fadeIn = 0, hold = 0, fadeOut = 0, target = 0;
        if (words >> statement >> property >> time >> phoneme >> fadeIn >> hold >> fadeOut >> target &&
            statement == "phoneme" && phoneme != "Neutral")
            keys.push_back(PhonemeHold{phoneme, time + fadeIn, time + fadeIn + hold});
    }
    return keys;
}

// The angle in degrees between two rotations (q and -q are one rotation).
inline double AngleBetween(const Quaternion &a, const Quaternion &b) {
    const double d = std::fabs(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w);
    return 2.0 * std::acos(std::min(d, 1.0)) * 180.0 / 3.14159265358979323846;
}

inline void ExpectRotation(const Quaternion &got, glm::quat want, const char *what) {
    // q and -q are one rotation.
    if (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0.0f)
        want = -want;
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
}

// The keys of one joint as the generator wrote them ("key TIME QX QY QZ QW TX TY TZ" lines under
// "joint NAME HOMOGENIZED"), and the joint's expected pose at a time: the rotations slerped and
// the translations mixed between the keys around it (the keys are knots).
struct JointKeys {
    std::vector<float> times;
    std::vector<glm::quat> rotations;
    std::vector<glm::vec3> translations;

    void At(float time, glm::quat &rotation, glm::vec3 &translation) const {
        size_t k = 0;
        while (k + 2 < times.size() && times[k + 1] <= time)
            ++k;
        const float u = (time - times[k]) / (times[k + 1] - times[k]);
        rotation = glm::slerp(rotations[k], rotations[k + 1], u);
        translation = glm::mix(translations[k], translations[k + 1], u);
    }
};

// The joints' keys of a demo animation's generated ".keys" file (the mover values are left out),
// and its length.
inline std::map<std::string, JointKeys> ReadGeneratedKeys(const std::string &path, float &length) {
    std::map<std::string, JointKeys> joints;
    std::ifstream in(path);
    std::string line;
    JointKeys *current = nullptr;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "animation") {
            std::string name;
            words >> name >> length;
        } else if (word == "joint") {
            std::string name;
            words >> name;
            current = &joints[name];
        } else if (word == "relative" || word == "absolute") {
            current = nullptr;
        } else if (word == "key" && current != nullptr) {
            float t, q[4], p[3];
            words >> t >> q[0] >> q[1] >> q[2] >> q[3] >> p[0] >> p[1] >> p[2];
            current->times.push_back(t);
            current->rotations.emplace_back(q[3], q[0], q[1], q[2]);
            current->translations.emplace_back(p[0], p[1], p[2]);
        }
    }
    return joints;
}

} // namespace demo_test
