// The blocking value: re-basing a transform value onto a blocking pose (out = B x R^-1 x O),
// checked against glm's quaternion products and rotations; the cases where the output stays
// the wrapped pose; the stop callback (added once, removed when playback ends or the wrapper
// goes); copies; a controller without a parent; a wrapper that wraps itself.
#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Animation/Values/BlockingValue.h"
#include "tests/Animation/Playback/PlaybackControllerTestSupport.h"

namespace {

Transform Pose(Quaternion q, Vector3 t) {
    Transform x;
    x.mRot = q;
    x.mTrans = t;
    return x;
}

// A transform value with one pose at time 0 and earlier and another after; the pose goes to
// mValue or, for a blocking pose, to mAdditiveValue.
class PoseValue final : public AnimatedValueInterface<Transform> {
public:
    PoseValue(const Transform &atStart, const Transform &later, bool additive = false)
        : mStart(atStart), mLater(later), mbAdditive(additive) {}
    void ComputeValue(void *pComputedValue, float time, float) override {
        ++mCalls;
        mLastTime = time;
        auto &out = *static_cast<ComputedValue<Transform> *>(pComputedValue);
        (mbAdditive ? out.mAdditiveValue : out.mValue) = time <= 0.0f ? mStart : mLater;
        out.mContribution = 0.75f;
        out.mRotationContribution = 0.5f;
        out.mBlendFactor = 0.25f;
    }
    bool IsEmpty() const override { return mbEmpty; }

    Transform mStart, mLater;
    bool mbAdditive;
    bool mbEmpty = false;
    int mCalls = 0;
    float mLastTime = -1.0f;
};

glm::quat G(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 G(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

class BlockingValueTest : public controller_test::ControllerFixture {
protected:
    // A child controller under a parent at time `parentTime`.
    void MakeTree(float parentTime) {
        mParent = Make(10.0f);
        mChild = Make(10.0f);
        mChild->SetParent(mParent.get());
        mParent->SetCurrentTime(parentTime);
    }
    void TearDown() override {
        mChild = nullptr;
        mParent = nullptr;
        controller_test::ControllerFixture::TearDown();
    }
    ComputedValue<Transform> Compute(BlockingValue &value, float time = 2.0f) {
        ComputedValue<Transform> out;
        value.ComputeValue(&out, time, 1.0f);
        return out;
    }
    Ptr<PlaybackController> mParent, mChild;
};

TEST_F(BlockingValueTest, TheWrappedMotionIsPutOnTheBlockingPoseAsGlmComputesIt) {
    MakeTree(3.5f);
    auto unit = [](Quaternion q) {
        q.Normalize();
        return q;
    };
    const Quaternion qr = unit(Quaternion(0.1f, -0.3f, 0.2f, 0.9f)), qo = unit(Quaternion(-0.4f, 0.1f, 0.5f, 0.6f)),
                     qb = unit(Quaternion(0.7f, 0.2f, -0.1f, 0.3f));
    const Vector3 tr(1, -2, 0.5f), to(4, 1, -3), tb(-1, 0.25f, 2);
    PoseValue wrapped(Pose(qr, tr), Pose(qo, to));
    PoseValue blocking(Pose(Quaternion::Identity(), Vector3(9, 9, 9)), Pose(qb, tb), true);
    {
        BlockingValue value;
        value.Attach(&wrapped, &blocking, mChild);
        ComputedValue<Transform> out = Compute(value, 2.0f);
        // The blocking value is read at the parent's time, the wrapped one at the given time.
        EXPECT_EQ(blocking.mLastTime, 3.5f);
        EXPECT_EQ(wrapped.mLastTime, 2.0f);

        const glm::quat rot = G(qb) * (glm::conjugate(G(qr)) * G(qo));
        const glm::vec3 trans = G(qb) * (glm::conjugate(G(qr)) * (G(to) - G(tr))) + G(tb);
        EXPECT_NEAR(out.mValue.mRot.x, rot.x, 1e-6f);
        EXPECT_NEAR(out.mValue.mRot.y, rot.y, 1e-6f);
        EXPECT_NEAR(out.mValue.mRot.z, rot.z, 1e-6f);
        EXPECT_NEAR(out.mValue.mRot.w, rot.w, 1e-6f);
        EXPECT_NEAR(out.mValue.mTrans.x, trans.x, 1e-5f);
        EXPECT_NEAR(out.mValue.mTrans.y, trans.y, 1e-5f);
        EXPECT_NEAR(out.mValue.mTrans.z, trans.z, 1e-5f);
        // The rest of the record is the wrapped value's.
        EXPECT_EQ(out.mContribution, 0.75f);
        EXPECT_EQ(out.mRotationContribution, 0.5f);
        EXPECT_EQ(out.mBlendFactor, 0.25f);
    }
}

TEST_F(BlockingValueTest, AnUnmovedWrappedValueGivesTheBlockingPoseExactly) {
    MakeTree(1.0f);
    // Components whose products are exact, so that R^-1 x R is exactly the identity.
    const Transform r = Pose(Quaternion(0.5f, 0.5f, 0.5f, 0.5f), Vector3(1, 2, 3));
    const Transform b = Pose(Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Vector3(-4, 5, 0.5f));
    PoseValue wrapped(r, r);
    PoseValue blocking(b, b, true);
    {
        BlockingValue value;
        value.Attach(&wrapped, &blocking, mChild);
        const ComputedValue<Transform> out = Compute(value);
        EXPECT_EQ(out.mValue.mRot, b.mRot);
        EXPECT_EQ(out.mValue.mTrans, b.mTrans);

        // An identity blocking pose: the identity.
        blocking.mLater = Pose(Quaternion::Identity(), Vector3(0, 0, 0));
        const ComputedValue<Transform> identity = Compute(value);
        EXPECT_EQ(identity.mValue.mRot, Quaternion::Identity());
        EXPECT_EQ(identity.mValue.mTrans, Vector3(0, 0, 0));
    }
}

TEST_F(BlockingValueTest, AnIgnoredMissingOrEmptyBlockingValueOrNoParentLeavesTheWrappedPose) {
    MakeTree(1.0f);
    const Transform r = Pose(Quaternion::Identity(), Vector3(1, 0, 0));
    const Transform o = Pose(Quaternion(0.0f, 0.0f, 0.6f, 0.8f), Vector3(3, 4, 5));
    PoseValue wrapped(r, o);
    PoseValue blocking(Pose(Quaternion::Identity(), Vector3()), Pose(Quaternion(1, 0, 0, 0), Vector3(7, 7, 7)), true);
    auto expectWrapped = [&](BlockingValue &value, const char *what) {
        const ComputedValue<Transform> out = Compute(value);
        EXPECT_EQ(out.mValue.mRot, o.mRot) << what;
        EXPECT_EQ(out.mValue.mTrans, o.mTrans) << what;
    };
    {
        BlockingValue value;
        value.Attach(&wrapped, &blocking, mChild);
        blocking.mFlags = AnimationValueInterfaceBase::kFlagIgnored;
        expectWrapped(value, "blocking value ignored");
        blocking.mFlags = 0;
        blocking.mbEmpty = true;
        expectWrapped(value, "blocking value empty");
        blocking.mbEmpty = false;

        BlockingValue missing;
        missing.Attach(&wrapped, nullptr, mChild);
        expectWrapped(missing, "no blocking value");

        // A root controller has no parent to give the blocking value a time.
        BlockingValue orphan;
        orphan.Attach(&wrapped, &blocking, mParent);
        EXPECT_EQ(orphan.GetParentController(), nullptr);
        const int before = blocking.mCalls;
        expectWrapped(orphan, "no parent");
        EXPECT_EQ(blocking.mCalls, before);
    }
}

TEST_F(BlockingValueTest, AttachingTakesTheNameFlagsParentAndReferencePose) {
    MakeTree(0.0f);
    const Transform r = Pose(Quaternion(0.0f, 0.6f, 0.0f, 0.8f), Vector3(1, 2, 3));
    PoseValue wrapped(r, Pose(Quaternion::Identity(), Vector3()));
    wrapped.mName = Symbol("Bone_Head");
    wrapped.mFlags = 0x04000010u;
    PoseValue blocking(r, r, true);
    const int32_t parentCount = mParent->GetRefCount();
    {
        BlockingValue value;
        value.mFlags = AnimationValueInterfaceBase::kFlagMixerOwned;
        value.Attach(&wrapped, &blocking, mChild);
        EXPECT_EQ(value.mName, Symbol("Bone_Head"));
        EXPECT_EQ(value.mFlags, 0x04000010u | AnimationValueInterfaceBase::kFlagMixerOwned);
        EXPECT_EQ(value.GetParentController(), mParent.get());
        EXPECT_EQ(mParent->GetRefCount(), parentCount + 1);
        EXPECT_EQ(value.GetReferenceTransform().mRot, r.mRot);
        EXPECT_EQ(value.GetReferenceTransform().mTrans, r.mTrans);
        EXPECT_EQ(wrapped.mLastTime, 0.0f);
        EXPECT_EQ(value.GetValueClassDescription(), GetMetaClassDescription<Transform>());
    }
    EXPECT_EQ(mParent->GetRefCount(), parentCount);
}

TEST_F(BlockingValueTest, TheStopCallbackIsAddedOnceAndLeavesWithThePlaybackOrTheWrapper) {
    MakeTree(1.0f);
    PoseValue wrapped(Pose(Quaternion::Identity(), Vector3()), Pose(Quaternion::Identity(), Vector3(1, 1, 1)));
    PoseValue blocking(Pose(Quaternion::Identity(), Vector3()), Pose(Quaternion::Identity(), Vector3(2, 0, 0)), true);
    const int stops = mChild->mStopCallbacks.GetCount();
    {
        BlockingValue value;
        value.Attach(&wrapped, &blocking, mChild);
        EXPECT_EQ(mChild->mStopCallbacks.GetCount(), stops + 1);
        {
            // A copy shares the parent and the reference pose and adds no callback.
            BlockingValue copy(value);
            EXPECT_EQ(mChild->mStopCallbacks.GetCount(), stops + 1);
            EXPECT_EQ(copy.GetParentController(), mParent.get());
            EXPECT_EQ(copy.GetValue(), &wrapped);
            EXPECT_EQ(copy.GetReferenceTransform().mTrans, value.GetReferenceTransform().mTrans);
            EXPECT_EQ(Compute(copy).mValue.mTrans, Vector3(3, 1, 1));
        }
        // The copy's end took nothing away.
        EXPECT_EQ(mChild->mStopCallbacks.GetCount(), stops + 1);

        mChild->DoPlaybackEnd();
        EXPECT_EQ(mChild->mStopCallbacks.GetCount(), stops);
        EXPECT_EQ(value.GetValue(), nullptr);
        EXPECT_EQ(value.GetBlockingValue(), nullptr);
        EXPECT_EQ(value.GetParentController(), nullptr);
        // Detached: the output is left exactly as it was.
        ComputedValue<Transform> out;
        out.mValue = Pose(Quaternion(0, 0, 1, 0), Vector3(5, 6, 7));
        out.mContribution = 0.125f;
        const int calls = wrapped.mCalls;
        value.ComputeValue(&out, 1.0f, 1.0f);
        EXPECT_EQ(out.mValue.mRot, Quaternion(0, 0, 1, 0));
        EXPECT_EQ(out.mValue.mTrans, Vector3(5, 6, 7));
        EXPECT_EQ(out.mContribution, 0.125f);
        EXPECT_EQ(wrapped.mCalls, calls);
    }

    // A wrapper destroyed while its controller plays takes its callback with it; the end of the
    // playback then reaches nothing that is gone.
    Ptr<PlaybackController> other = Make(5.0f);
    other->SetParent(mParent.get());
    {
        BlockingValue value;
        value.Attach(&wrapped, &blocking, other);
        EXPECT_EQ(other->mStopCallbacks.GetCount(), 1);
    }
    EXPECT_EQ(other->mStopCallbacks.GetCount(), 0);
    other->DoPlaybackEnd();
}

TEST_F(BlockingValueTest, AWrapperThatWrapsItselfAnswersWithoutLooping) {
    MakeTree(1.0f);
    PoseValue blocking(Pose(Quaternion::Identity(), Vector3()), Pose(Quaternion::Identity(), Vector3(2, 0, 0)), true);
    {
        BlockingValue value;
        value.Attach(&value, &blocking, mChild);
        ComputedValue<Transform> out;
        out.mValue = Pose(Quaternion::Identity(), Vector3(1, 1, 1));
        value.ComputeValue(&out, 1.0f, 1.0f);
        // The inner call is refused; the outer one re-bases what the record held.
        EXPECT_EQ(out.mValue.mTrans, Vector3(3, 1, 1));

        // Two wrappers around each other.
        BlockingValue a, b;
        a.Attach(&b, &blocking, mChild);
        b.Attach(&a, &blocking, mChild);
        ComputedValue<Transform> loop;
        const int before = blocking.mCalls;
        a.ComputeValue(&loop, 1.0f, 1.0f);
        EXPECT_EQ(blocking.mCalls, before + 2); // b re-bases inside a, then a itself
    }
}

} // namespace
