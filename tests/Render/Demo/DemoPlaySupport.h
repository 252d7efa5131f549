// What the tests that run the demo's chores in-process share: the demo fixture with the scene,
// animation and movement subsystems, the save-game entries and the script functions installed; a
// playing controller found by name; and a rotation compared with a glm one, either sign.
#pragma once

#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include "Animation/AnimationSubsystem.h"
#include "Animation/Chores/PlaybackController.h"
#include "GameApp/SaveGame.h"
#include "Movement/MovementSubsystem.h"
#include "Scene/SceneSubsystem.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Render/Demo/DemoTestSupport.h"

namespace demo_test {

class DemoPlayFixture : public DemoFixture {
protected:
    DemoPlayFixture() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
    void SetUp() override {
        DemoFixture::SetUp();
        InstallSceneSubsystem();
        InstallAnimationSubsystem();
        InstallMovementSubsystem();
        SaveGame::InstallEngineEntries();
        InstallScriptFunctionLibrary();
    }

    // The playing controller of that name, or null.
    static PlaybackController *Named(const char *name) {
        for (PlaybackController *c = PlaybackController::GetList().GetHead(); c != nullptr;
             c = LinkedList<PlaybackController, 0>::Next(c))
            if (c->mName == Symbol(name))
                return c;
        return nullptr;
    }
};

inline void ExpectRotation(const Quaternion &got, glm::quat want, const char *what) {
    // q and -q are one rotation.
    if (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w < 0.0f)
        want = -want;
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
    EXPECT_NEAR(got.w, want.w, 1e-5f) << what;
}

} // namespace demo_test
