// Test support for the procedural look-at and eyes: the chore-play fixture's courtyard (the
// skinned "hero": joints root, spine (0, 1, 0) above root, arm above spine) plus a second open
// scene "stage" with the plain agents "visitor" and "Cam" and the camera agent "eyecam", whose
// camera is the active camera of the first visible scene. Expected rotations come from glm:
// the pitch about +x first, then the yaw about +y, in the frame the host would have with an
// identity local rotation.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <functional>

#include "Animation/Procedural/ProceduralEyes.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Scene/Camera.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"

namespace procedural_test {

inline glm::dvec3 G(const Vector3 &v) { return glm::dvec3(v.x, v.y, v.z); }
inline glm::dquat G(const Quaternion &q) { return glm::dquat(q.w, q.x, q.y, q.z); }
inline Vector3 E(const glm::dvec3 &v) { return Vector3(float(v.x), float(v.y), float(v.z)); }

// The rotation of yaw and pitch in degrees: the pitch about +x (positive looks up, so a turn by
// -pitch), then the yaw about +y.
inline glm::dquat YawPitch(double yawDegrees, double pitchDegrees) {
    return glm::angleAxis(glm::radians(yawDegrees), glm::dvec3(0, 1, 0)) *
           glm::angleAxis(glm::radians(-pitchDegrees), glm::dvec3(1, 0, 0));
}
// The same in radians.
inline glm::dquat YawPitchRadians(double yaw, double pitch) {
    return glm::angleAxis(yaw, glm::dvec3(0, 1, 0)) * glm::angleAxis(-pitch, glm::dvec3(1, 0, 0));
}
// The unit direction of yaw and pitch (degrees) in a frame whose forward is +z and up +y.
inline glm::dvec3 Direction(double yawDegrees, double pitchDegrees) {
    const double y = glm::radians(yawDegrees), p = glm::radians(pitchDegrees);
    return glm::dvec3(std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p));
}

// Component-wise within `tolerance`, q and -q being one rotation.
inline ::testing::AssertionResult SameRotation(const Quaternion &actual, const glm::dquat &expected,
                                               double tolerance = 1e-6) {
    glm::dquat e = expected;
    if (e.w * actual.w + e.x * actual.x + e.y * actual.y + e.z * actual.z < 0.0)
        e = -e;
    const double d[4] = {actual.x - e.x, actual.y - e.y, actual.z - e.z, actual.w - e.w};
    for (double c : d)
        if (!(std::fabs(c) <= tolerance))
            return ::testing::AssertionFailure()
                   << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w << ") vs (" << e.x
                   << ", " << e.y << ", " << e.z << ", " << e.w << ")";
    return ::testing::AssertionSuccess();
}

// A world frame: position and rotation.
struct Pose {
    glm::dvec3 mPos;
    glm::dquat mRot;
};

class ProceduralFixture : public chore_play_test::ChorePlayFixture {
protected:
    void SetUp() override {
        ChorePlayFixture::SetUp();
        mCameraModule = MakeProp("module_camera.prop", {});
        mCameraProp = MakeProp("eyecam.prop", {}, {"module_camera.prop"});
        WriteScene("stage.scene", [&](Scene &scene) {
            scene.AddAgent(String("visitor"), mPlainProp);
            scene.AddAgent(String("Cam"), mPlainProp);
            scene.AddAgent(String("eyecam"), mCameraProp);
        });
        mpStage = Open("stage.scene");
        ASSERT_NE(mpStage, nullptr);
        mpVisitor = FindAgent("visitor");
        mpCamAgent = FindAgent("Cam");
        mpEyeCam = FindAgent("eyecam");
        ASSERT_NE(mpVisitor, nullptr);
        ASSERT_NE(mpCamAgent, nullptr);
        ASSERT_NE(mpEyeCam, nullptr);
        Camera *camera = mpEyeCam->mpNode->GetObjData<Camera>(Symbol(), false);
        ASSERT_NE(camera, nullptr);
        mpStage->PushCamera(camera);
        // The stage is the first visible scene: its camera is the one "cam" means.
        if (Scene::GetFirstVisibleScene() != mpStage)
            for (Scene *s = Scene::GetOpenScenes().GetHead(); s != nullptr && s != mpStage;
                 s = Scene::OpenSceneList::Next(s))
                s->SetHidden(true);
        ASSERT_EQ(Scene::GetFirstVisibleScene(), mpStage);
        ASSERT_EQ(mpStage->GetActiveCamera(), camera);
        mpSkeleton = SkeletonInstance::Find(mpHero);
        ASSERT_NE(mpSkeleton, nullptr);
        mLog.Clear();
    }
    void TearDown() override {
        mCameraProp.Clear();
        mCameraModule.Clear();
        ChorePlayFixture::TearDown();
    }

    static void Place(Agent *agent, const Vector3 &position, const Quaternion &rotation = Quaternion::Identity()) {
        agent->mpNode->mLocal.mTrans = position;
        agent->mpNode->mLocal.mRot = rotation;
        agent->mpNode->InvalidateGlobalTransform();
    }
    static Pose WorldOf(Node *node) {
        const Transform &t = node->GetGlobalTransform();
        return Pose{G(t.mTrans), G(t.mRot)};
    }
    // The frame of the hero's joint `name` with an identity local rotation: the parent's world
    // rotation, at the parent's world transform applied to the joint's local position.
    Pose HostFrame(const char *name) {
        SklNodeData *joint = mpSkeleton->FindNode(Symbol(name));
        EXPECT_NE(joint, nullptr);
        const Pose parent = WorldOf(joint->mNode->mpParent);
        return Pose{parent.mPos + parent.mRot * G(joint->mNode->mLocal.mTrans), parent.mRot};
    }
    // Puts `agent` `distance` away from the frame's origin at yaw and pitch (degrees) in its axes.
    static void PlaceAt(Agent *agent, const Pose &frame, double yaw, double pitch, double distance = 3.0) {
        Place(agent, E(frame.mPos + frame.mRot * (Direction(yaw, pitch) * distance)));
    }

    // A look-at on the hero, host `host`, aiming at `target`, not yet attached to a chore.
    static Procedural_LookAt *NewLookAt(Agent *hero, const char *host, const char *target, bool privateNode) {
        auto *look = new Procedural_LookAt();
        look->SetAgent(hero);
        look->SetUsePrivateNode(privateNode);
        look->SetHostNode(String(host));
        look->SetTargetAgent(String(target));
        return look;
    }
    static Procedural_LookAt::Constraint MakeConstraint(float maxLR, float minLR, float maxUp, float minUp,
                                                        float offLR = 0.0f, float offUD = 0.0f) {
        Procedural_LookAt::Constraint c;
        c.mMaxLeftRight = maxLR;
        c.mMinLeftRight = minLR;
        c.mMaxUp = maxUp;
        c.mMinUp = minUp;
        c.mLeftRightFixedOffsset = offLR;
        c.mUpDownFixedOffsset = offUD;
        return c;
    }

    // A chore "name" of one resource that plays `object` (filed in the cache as an Animation)
    // on the role "hero", with the resource's property keys set by `keys`.
    Chore *LookChore(const char *name, const char *objectName, Animation *object,
                     const std::function<void(PropertySet &)> &keys, float length = 2.0f) {
        ChoreResource *r = Resource(objectName, length, 5);
        r->mBlocks.Add(ChoreResource::Block(0.0f, length, false, 1.0f, false));
        if (keys)
            keys(r->mResourceProperties);
        Chore *chore = FileChore(name, length, {r}, {Role("hero", {0})});
        Repoint(mpCache->AddCachedObject<Animation>(String(objectName), object).get());
        return chore;
    }

    Handle<PropertySet> mCameraModule, mCameraProp;
    Scene *mpStage = nullptr;
    Agent *mpVisitor = nullptr;
    Agent *mpCamAgent = nullptr;
    Agent *mpEyeCam = nullptr;
    SkeletonInstance *mpSkeleton = nullptr;
};

} // namespace procedural_test
