// The demo's hero walks where the ground is clicked: the engine runs in this process on the
// demo's packed data at 125 ms frames. After the save and the restore the cursor is put on a pixel
// at which the main camera sees a point of free ground behind the crate, and the boot script's
// OnClick, given a click on no agent, prints "hero walks to (x, y, z)" and starts the walk. The
// test searches its own path over the scene's walk boxes ("courtyard.wbox", read through the
// object cache) from the hero's place to the printed point; the hero's walk animation moves it
// 1.2 a second (the generator's "relative" keys), so each frame the hero is 0.15 further along
// that path, until it stands at the end. The courtyard's thread prints "hero at x y z" each
// frame of the walk and "hero arrived at (x, y, z)" once it ends. While the walk cycle
// ("hero_walk.anm", the hero's forward animation) plays at full weight, the legs' joints are posed
// as the keys that tools/generators/anim_resources.py wrote beside the animation, slerped by glm at
// the walk controller's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "GameApp/Window/GameWindow.h"
#include "Movement/Path.h"
#include "Movement/PathMover.h"
#include "Movement/WalkAnimator.h"
#include "Movement/WalkBoxes.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

using DemoHeroWalks = demo_test::DemoPlayFixture;

Vector3 DemoHeroWalksAt(const Path &path, float d) {
    Vector3 p;
    path.GetPosAtDistance(p, d);
    return p;
}

float Distance(const Vector3 &a, const Vector3 &b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

TEST_F(DemoHeroWalks, AClickOnTheGroundWalksTheHeroAroundTheCrateAtItsWalkSpeed) {
    float cycle = 0.0f;
    std::map<std::string, demo_test::JointKeys> legs =
        demo_test::ReadGeneratedKeys(std::string(ENGINE_BINARY_DIR) + "/demo-chore-bodies/hero_walk.anm.keys", cycle);
    ASSERT_EQ(cycle, 1.0f) << "the generator writes the walk's keys beside its body";
    for (auto joint = legs.begin(); joint != legs.end();)
        joint = joint->first.rfind("leg_", 0) == 0 ? std::next(joint) : legs.erase(joint);
    ASSERT_EQ(legs.size(), 4u) << "two joints a leg";
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    // Up to the restore, then a few frames for the courtyard to open again and its camera to
    // take its place.
    for (int frame = 0; frame < 400 && !mConsole->Contains("The boot script runs again"); ++frame)
        GameEngine::Loop();
    ASSERT_TRUE(mConsole->Contains("The boot script runs again"));
    for (int frame = 0; frame < 6; ++frame)
        GameEngine::Loop();
    Scene *courtyard = Scene::FindOpenScene(String("courtyard.scene"));
    ASSERT_NE(courtyard, nullptr);
    WalkBoxes *floor = courtyard->GetWalkBoxes().GetObject();
    ASSERT_NE(floor, nullptr);
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    const Vector3 start = hero->GetWorldPosition();
    const Vector3 target(-2.2f, 0.0f, -0.6f); // left of the crate, behind it as the hero sees it
    ASSERT_GE(floor->FindTri(target), 0);

    // The pixel at which the main camera sees the target, by hand (as the click test does).
    Camera *camera = courtyard->GetActiveCamera();
    ASSERT_NE(camera, nullptr);
    Agent *eye = camera->GetAgent();
    ASSERT_NE(eye, nullptr);
    const Transform &place = eye->GetWorldTransform();
    const glm::vec3 origin(place.mTrans.x, place.mTrans.y, place.mTrans.z);
    const glm::quat turn(place.mRot.w, place.mRot.x, place.mRot.y, place.mRot.z);
    ASSERT_NE(GameWindow::Get(), nullptr);
    WindowRect rect = GameWindow::Get()->GetClientRect();
    if (RenderDevice::GetState().mbForceAspectRatio) {
        ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    }
    const float w = float(rect.Width()), h = float(rect.Height());
    const double vertical = double(camera->mHFOV) / (4.0 / 3.0) * 3.14159265358979323846 / 180.0;
    const float f = float((h * 0.5) / std::tan(vertical * 0.5));
    const glm::vec3 local = glm::conjugate(turn) * (glm::vec3(target.x, target.y, target.z) - origin);
    ASSERT_GT(local.z, 0.0f);
    const int px = int(std::lround(w * 0.5f - f * local.x / local.z));
    const int py = int(std::lround(h * 0.5f - f * local.y / local.z));
    ASSERT_TRUE(px > 0 && px < int(w) && py > 0 && py < int(h)) << px << " " << py;

    Cursor *cursor = Cursor::Get(0);
    if (cursor == nullptr)
        cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetPos(px + rect.left, py + rect.top);
    mConsole->Clear();
    ScriptManager::ExecuteCommand(String("OnClick({agentName = ''})"));
    Vector3 clicked;
    int printed = 0;
    for (const filesystem_test::LoggedLine &line : mConsole->Get())
        if (std::sscanf(line.text.c_str(), "hero walks to (%f, %f, %f)", &clicked.x, &clicked.y, &clicked.z) == 3)
            ++printed;
    ASSERT_EQ(printed, 1);
    ASSERT_LT(Distance(clicked, target), 0.05f) << "the ground under the chosen pixel";

    // Our own path: it bends round the crate (longer than the straight line).
    Path ours;
    ASSERT_TRUE(floor->FindPath(start, clicked, 0.0f, ours, true));
    ASSERT_TRUE(ours.ReachesDestination());
    const float length = ours.GetLength();
    ASSERT_GT(length, Distance(start, clicked) + 0.05f) << "the path goes round the crate";
    PathMover *mover = hero->mpNode->GetObjData<PathMover>(Symbol(), false);
    ASSERT_NE(mover, nullptr);
    ASSERT_TRUE(mover->IsPathing());

    // Each frame the mover places the hero where the path mover wrote the frame before: the
    // start in the first frame after the click, then 0.15 further each frame, up to the end.
    WalkAnimator *walker = hero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
    ASSERT_NE(walker, nullptr);
    SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
    ASSERT_NE(skeleton, nullptr);
    mConsole->Clear();
    int frames = 0, posed = 0;
    float lifted[2] = {0.0f, 0.0f}; // the largest turn of each thigh seen, in radians
    std::vector<Vector3> places;
    for (int k = 1; k <= 200 && mover->IsPathing(); ++k) {
        GameEngine::Loop();
        ++frames;
        const Vector3 now = hero->GetWorldPosition();
        places.push_back(now);
        const Vector3 want = DemoHeroWalksAt(ours, std::min(0.15f * float(k - 1), length));
        EXPECT_LT(Distance(now, want), 1e-4f) << "frame " << k << " at " << now.x << " " << now.y << " " << now.z
                                              << ", want " << want.x << " " << want.y << " " << want.z;
        // The legs, while the walk cycle plays at full weight (after its fade-in), at its time.
        PlaybackController *walk = walker->GetForwardController();
        ASSERT_NE(walk, nullptr);
        if (!walk->TestFlags(PlaybackController::eActive) || walk->GetEffectiveContribution() != 1.0f)
            continue;
        EXPECT_EQ(walk->mName, Symbol("hero_walk.anm"));
        skeleton->Update();
        for (const auto &[joint, keys] : legs) {
            glm::quat rotation;
            glm::vec3 translation;
            keys.At(walk->GetCurrentTime(), rotation, translation);
            const Node *node = hero->FindNodeByName(Symbol(joint.c_str()));
            ASSERT_NE(node, nullptr) << joint;
            const std::string what = joint + " in frame " + std::to_string(k) + " at " + std::to_string(walk->GetCurrentTime());
            demo_test::ExpectRotation(node->mLocal.mRot, rotation, what.c_str());
            EXPECT_NEAR(node->mLocal.mTrans.x, translation.x, 1e-5f) << what;
            EXPECT_NEAR(node->mLocal.mTrans.y, translation.y, 1e-5f) << what;
            EXPECT_NEAR(node->mLocal.mTrans.z, translation.z, 1e-5f) << what;
            if (joint == "leg_l_upper" || joint == "leg_r_upper") {
                const float turn = 2.0f * std::acos(std::min(1.0f, std::fabs(node->mLocal.mRot.w)));
                float &most = lifted[joint == "leg_l_upper" ? 0 : 1];
                most = std::max(most, turn);
            }
        }
        ++posed;
    }
    // The cycle plays at full weight for the whole walk but its quarter-second fade-in (two
    // frames, and the first, before the walk moved) and swings both thighs well forward (36.87
    // degrees at the top of each step).
    EXPECT_GE(posed, frames - 3) << "of " << frames << " frames";
    EXPECT_GT(lifted[0], 0.3f) << "the left thigh swung forward";
    EXPECT_GT(lifted[1], 0.3f) << "the right thigh swung forward";
    EXPECT_FALSE(mover->IsPathing());
    EXPECT_LT(Distance(hero->GetWorldPosition(), clicked), 1e-4f) << "the walk ends at the clicked point";
    EXPECT_NEAR(float(frames), std::ceil(length / 0.15f) + 1.0f, 1.0f) << "about one frame per 0.15 of path";

    // The thread's lines: the hero's place in each frame it walked (as the node was when the
    // thread ran, to the printed precision), then, by the next frame at the latest, where it
    // arrived.
    GameEngine::Loop();
    std::vector<Vector3> lines;
    Vector3 arrived;
    int arrivals = 0;
    for (const filesystem_test::LoggedLine &line : mConsole->Get()) {
        Vector3 p;
        if (std::sscanf(line.text.c_str(), "hero at %f %f %f", &p.x, &p.y, &p.z) == 3)
            lines.push_back(p);
        if (std::sscanf(line.text.c_str(), "hero arrived at (%f, %f, %f)", &arrived.x, &arrived.y, &arrived.z) == 3)
            ++arrivals;
    }
    ASSERT_GE(lines.size(), size_t(frames - 1));
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool onSome = std::any_of(places.begin(), places.end(),
                                        [&](const Vector3 &p) { return Distance(p, lines[i]) < 2e-4f; }) ||
                            Distance(start, lines[i]) < 2e-4f;
        EXPECT_TRUE(onSome) << "line " << i << ": " << lines[i].x << " " << lines[i].y << " " << lines[i].z;
    }
    EXPECT_EQ(arrivals, 1);
    EXPECT_LT(Distance(arrived, clicked), 2e-4f);
}

} // namespace
