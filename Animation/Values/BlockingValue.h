// BlockingValue: a transform value that re-bases another one. The wrapped value's pose is taken
// relative to the pose it had at time 0 (the reference pose R, taken when the wrapper is
// attached), and that relative motion is put on top of the pose of a second value, the blocking
// value, read at the current time of the playing controller's parent:
//     out = B x R^-1 x O      (rotation Qb (x) conj(Qr) (x) Qo; translation
//                              rotate(Qb, rotate(conj(Qr), To - Tr)) + Tb)
// Animation code puts a wrapper into a mixer in place of an animation's transform value and
// gives it to the mixer (flag 0x4000). The wrapper lives no longer than the playback it serves:
// when the controller's playback ends it lets go of both values and its parent controller and
// takes its callback off the controller's stop list; destroying it earlier takes the callback
// off too, so the list never reaches a destroyed wrapper.
// A detached wrapper, one whose controller has no parent (no time to read the blocking value
// at), or one whose blocking value is missing, ignored (0x1) or empty, leaves the output exactly
// as the wrapped value wrote it. A wrapper reached again while it computes (a value that wraps
// itself, directly or through others) leaves the output untouched.
// The description lists only the base, so a saved wrapper holds its name and flags.
#pragma once

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Transform.h"

class BlockingValue final : public AnimationValueInterfaceBase {
public:
    static constexpr const char kMetaTypeName[] = "class BlockingValue";

    BlockingValue() = default;
    // Copies the name, flags, both values, the parent controller (one more count) and the
    // reference pose; the copy registers no stop callback of its own.
    BlockingValue(const BlockingValue &other);
    BlockingValue &operator=(const BlockingValue &) = delete;
    ~BlockingValue() override;

    // Wraps `value`, re-based onto `blockingValue`, for the playback of `controller`: takes the
    // controller's parent, appends the stop callback to the controller's stop list, takes the
    // wrapped value's name and ors in its flags, and evaluates it at time 0 for the reference
    // pose. A wrapper attached before is detached first.
    void Attach(AnimationValueInterfaceBase *value, AnimationValueInterfaceBase *blockingValue,
                Ptr<PlaybackController> controller);
    // The stop callback's body: lets go of both values and the parent controller and takes the
    // callback off `controller`'s stop list.
    void OnControllerStopped(PlaybackController *controller);

    MetaClassDescription *GetValueClassDescription() override;
    // *pComputedValue is a ComputedValue<Transform>.
    void ComputeValue(void *pComputedValue, float time, float contribution) override;
    MetaClassDescription *GetMetaClassDescription() override;

    AnimationValueInterfaceBase *GetValue() const { return mpValue; }
    AnimationValueInterfaceBase *GetBlockingValue() const { return mpBlockingValue; }
    PlaybackController *GetParentController() const { return mpParentController.get(); }
    const Transform &GetReferenceTransform() const { return mReferenceTransform; }

    // One member, "Baseclass_AnimationValueInterfaceBase"; no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // Takes this wrapper's callback off the stop list of the controller it was put on.
    void RemoveStopCallback();

    AnimationValueInterfaceBase *mpValue = nullptr;         // not owned
    AnimationValueInterfaceBase *mpBlockingValue = nullptr; // not owned
    Ptr<PlaybackController> mpParentController;
    Transform mReferenceTransform;
    // The controller whose stop list holds this wrapper's callback (counted, so that the list
    // is still there when the wrapper takes the callback off).
    Ptr<PlaybackController> mpCallbackController;
    bool mbComputing = false;
};
