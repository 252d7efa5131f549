// The blocking value: attaching, re-basing and letting go.
#include "Animation/Values/BlockingValue.h"

#include "Core/Containers/Function.h"
#include "Core/Reflection/ComputedValue.h"

namespace {

using StopCallback = Method1<BlockingValue, PlaybackController, Ptr<BlockingValue>>;

// a (x) b, the Hamilton product, components (x, y, z, w).
Quaternion Hamilton(const Quaternion &a, const Quaternion &b) {
    // The order of the operands matters: (1, 0, 0, 0) times (0, 1, 0, 0) gives z = 1, the reverse
    // gives z = -1.
    return Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

// Equals the inverse only for a unit quaternion.
Quaternion Conjugate(const Quaternion &q) { return Quaternion(-q.x, -q.y, -q.z, q.w); }

// Marks a wrapper busy for one computation.
class ComputingScope {
public:
    explicit ComputingScope(bool &flag) : mFlag(flag) { mFlag = true; }
    // Clears the flag on every way out of the computation, early returns included.
    ~ComputingScope() { mFlag = false; }
    // A copy would clear the flag while the first scope is still computing.
    ComputingScope(const ComputingScope &) = delete;
    ComputingScope &operator=(const ComputingScope &) = delete;

private:
    bool &mFlag;
};

} // namespace

// mpCallbackController is left at null, so destroying the copy doesn't take the original's
// callback off the list.
BlockingValue::BlockingValue(const BlockingValue &other)
    : AnimationValueInterfaceBase(other), mpValue(other.mpValue), mpBlockingValue(other.mpBlockingValue),
      mpParentController(other.mpParentController), mReferenceTransform(other.mReferenceTransform) {}

BlockingValue::~BlockingValue() {
    // Comes first, so that the stop list can't call a wrapper that is being torn down.
    RemoveStopCallback();
    mpParentController = nullptr;
    mpValue = nullptr;
    mpBlockingValue = nullptr;
}

// Does nothing when no callback is registered, so it can be called repeatedly.
void BlockingValue::RemoveStopCallback() {
    if (mpCallbackController == nullptr)
        return;
    // The wrapper keeps no pointer to its callback. An equal one, with the same object and method,
    // serves to find it in the list.
    const StopCallback probe(this, &BlockingValue::OnControllerStopped);
    DeleteEqualCallback(mpCallbackController->mStopCallbacks, probe);
    // Released only after the list has been used, as this may be the last count on the controller.
    mpCallbackController = nullptr;
}

void BlockingValue::Attach(AnimationValueInterfaceBase *value, AnimationValueInterfaceBase *blockingValue,
                           Ptr<PlaybackController> controller) {
    // A callback left on an earlier controller would clear the new values when that controller
    // stops.
    RemoveStopCallback();
    mpValue = value;
    mpBlockingValue = blockingValue;
    mpParentController = controller != nullptr ? controller->GetParent() : nullptr;
    if (controller != nullptr) {
        // The plain `this` in the callback is why the wrapper has to take it off before it dies.
        controller->mStopCallbacks.AddTail(new StopCallback(this, &BlockingValue::OnControllerStopped));
        mpCallbackController = controller;
    }
    if (value != nullptr) {
        mName = value->mName;
        // Flags are added to those already set; attaching again doesn't clear the earlier ones.
        mFlags |= value->mFlags;
        // A wrapper that wraps itself has no pose of its own to start from: it keeps the identity.
        if (value != this) {
            ComputedValue<Transform> reference;
            value->ComputeValue(&reference, 0.0f, 1.0f);
            mReferenceTransform = reference.mValue;
        }
    }
    controller = nullptr;
}

// Afterwards ComputeValue finds no wrapped value and leaves the output as the caller passed it.
void BlockingValue::OnControllerStopped(PlaybackController *controller) {
    mpParentController = nullptr;
    mpBlockingValue = nullptr;
    mpValue = nullptr;
    // Covers a call for a controller other than the registered one; the registered one is dealt
    // with at the end.
    if (controller != nullptr && controller != mpCallbackController.get()) {
        const StopCallback probe(this, &BlockingValue::OnControllerStopped);
        DeleteEqualCallback(controller->mStopCallbacks, probe);
    }
    // Last: the callback running now may be the one deleted here, and the count on its
    // controller may be the last.
    RemoveStopCallback();
}

MetaClassDescription *BlockingValue::GetValueClassDescription() { return ::GetMetaClassDescription<Transform>(); }

MetaClassDescription *BlockingValue::GetMetaClassDescription() { return ::GetMetaClassDescription<BlockingValue>(); }

// The wrapped value writes straight into the caller's output, which is then re-based in place.
// Each early return below therefore leaves the wrapped result standing.
void BlockingValue::ComputeValue(void *pComputedValue, float time, float contribution) {
    if (pComputedValue == nullptr || mbComputing)
        return;
    ComputingScope busy(mbComputing);
    auto &out = *static_cast<ComputedValue<Transform> *>(pComputedValue);
    if (mpValue != nullptr)
        mpValue->ComputeValue(&out, time, contribution);
    // Checked at each evaluation, so the re-basing starts and stops as the blocking value's
    // ignored flag changes.
    if (mpBlockingValue == nullptr || (mpBlockingValue->mFlags & kFlagIgnored) != 0 || mpBlockingValue->IsEmpty())
        return;
    // Without a parent there is no time to read the blocking value at: the wrapped pose stays.
    if (mpParentController == nullptr)
        return;
    ComputedValue<Transform> blocking;
    // Uses the parent's clock, not `time`, which belongs to the wrapped value.
    mpBlockingValue->ComputeValue(&blocking, mpParentController->GetCurrentTime(), contribution);
    const Quaternion &qb = blocking.mAdditiveValue.mRot;
    const Vector3 &tb = blocking.mAdditiveValue.mTrans;
    const Quaternion inverse = Conjugate(mReferenceTransform.mRot);
    // When the wrapped rotation equals the reference, the inner product is the identity and the
    // result is the blocking rotation itself.
    const Quaternion rotation = Hamilton(qb, Hamilton(inverse, out.mValue.mRot));
    Vector3 relative, turned;
    // The offset from the reference is first turned into the reference's own frame, then by the
    // blocking rotation. With identity rotations, To = (5, 0, 0), Tr = (2, 0, 0) and Tb = (0, 1,
    // 0) give (3, 1, 0).
    Quaternion::RotateVector(relative, out.mValue.mTrans - mReferenceTransform.mTrans, inverse);
    Quaternion::RotateVector(turned, relative, qb);
    // Only the absolute pose is replaced; the contribution stays as the wrapped value wrote it.
    out.mValue.mRot = rotation;
    out.mValue.mTrans = turned + tb;
}

void BlockingValue::InitMetaClassDescription(MetaClassDescription *pDesc) { DescribeValueClass<BlockingValue>(pDesc); }
