// Procedural_LookAt: an animation without keys that turns one node of its agent toward a target
// while a chore plays it. The target is another agent, a node of that agent, or the active camera
// of the first visible scene (the target name "cam", exactly), plus an offset in the target
// node's axes. Its one value (element 0 of mValues, a Procedural_LookAt_Value) is a bone value:
// the agent's animation binding puts it into the mixer of the node it names, and every evaluation
// asks the look-at for a fresh rotation.
//
// Configuration comes from the property set of the chore resource that carries the look-at: on
// attach (operation 3) it registers one key callback per key ("Use Private Node", "Target Agent",
// "Target Agent Node", "Target Agent Node Offset", "Host Agent Node", "Constraints"), runs them
// once, and later changes of the keys take effect at once.
//
// The host is a bone of the agent's skeleton instance, or, with "Use Private Node" (the default),
// an extra node "<bone>:procedural look" inserted between the bone and its parent, so the look-at
// rotates the private node and the bone's own animation stays untouched below it. The direction
// is measured in the frame the host would have with an identity local rotation; the constraint
// list chooses and limits the yaw (toward +x) and pitch (up), in degrees.
//
// Soundness: a look-at never attached, without agent, target, or value 0 answers the identity; a
// look-at read from a stream whose value list does not start with its value fails the read;
// non-finite angles (NaN limits or offsets) give the identity rather than a NaN pose.
// Ownership: the callbacks live in mpResourceProperties, which belongs to the chore resource that
// carries the look-at; the look-at counts its callbacks there and forgets the set once the set
// has deleted them all (the set is gone), so either may be destroyed first.
// A copy is a look-at of its own: the source's settings and constraints, its own value, and no
// agent or callbacks until it is attached.
#pragma once

#include <cstdint>

#include "Animation/Playback/Animation.h"
#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class Agent;
class ChoreAgentInst;
class Node;
class Procedural_LookAt;
class PropertySet;

// The look-at's output: a Transform of which only the rotation counts.
class Procedural_LookAt_Value : public AnimatedValueInterface<Transform> {
public:
    static constexpr const char kMetaTypeName[] = "class Procedural_LookAt_Value";
    // Kind 3 (a bone value) in the top byte.
    static constexpr uint32_t kInitialFlags = 0x3000000;

    Procedural_LookAt_Value() { mFlags = kInitialFlags; }
    Procedural_LookAt_Value(const Procedural_LookAt_Value &) = default;

    // The owner's rotation with rotation weight 1 and translation weight 0; the rest of the
    // record, the time and the contribution are left alone (the mixer weighs the value).
    void ComputeValue(void *pComputedValue, float time, float contribution) override;
    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<Procedural_LookAt_Value>();
    }

    // One member "Baseclass_AnimatedValueInterface<Transform>"; operation 20 stores nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Procedural_LookAt *mpOwner = nullptr;
};

class Procedural_LookAt : public Animation {
public:
    static constexpr const char kMetaTypeName[] = "class Procedural_LookAt";
    // The target name that means the active camera (compared exactly, with case).
    static constexpr const char kCameraTarget[] = "cam";
    // The suffix of the private node's name.
    static constexpr const char kPrivateNodeSuffix[] = ":procedural look";

    // One range of turns, degrees. A range whose maximum equals its minimum does not limit its
    // axis; the fixed offsets are added when the constraint is chosen.
    struct Constraint {
        static constexpr const char kMetaTypeName[] = "struct Procedural_LookAt::Constraint";
        float mMaxLeftRight = 30.0f;
        float mMinLeftRight = -30.0f;
        float mMaxUp = 35.0f;
        float mMinUp = -20.0f;
        float mLeftRightFixedOffsset = 0.0f;
        float mUpDownFixedOffsset = 0.0f;
        // The six floats in this order.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // The measured angles (degrees) and what the constraints make of them.
    struct Angles {
        float mYaw = 0.0f;
        float mPitch = 0.0f;
    };

    // Length 1.0 and one Procedural_LookAt_Value owned by this look-at.
    Procedural_LookAt();
    // The source's header, settings and constraints, its own value; no agent, no callbacks.
    Procedural_LookAt(const Procedural_LookAt &other);
    Procedural_LookAt &operator=(const Procedural_LookAt &) = delete;
    ~Procedural_LookAt() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override {
        return ::GetMetaClassDescription<Procedural_LookAt>();
    }

    // The key setters (targets of the key callbacks).
    void SetUsePrivateNode(bool use) { mbUsePrivateNode = use; }
    void SetTargetAgent(const String &name) { mTargetAgent = name; }
    void SetTargetNode(const String &name) { mTargetNode = name; }
    void SetTargetOffset(const Vector3 &offset) { mTargetOffset = offset; }
    // Names value 0 after the host (with the private suffix while "Use Private Node" is set).
    void SetHostNode(const String &name);
    void SetConstraints(DCArray<Constraint> *constraints);

    // The node the look-at turns: the private node, or the host bone, or null.
    Node *GetHostNode();
    // Inserts the private node above the host bone once (nothing without agent, host name or
    // skeleton instance, or when the bone is unknown).
    void EnsurePrivateNode();
    // The rotation for the host's local transform.
    Quaternion ComputeLookAt();

    // The angles of a direction in the host's parent frame (forward +z, up +y), degrees.
    static Angles MeasureAngles(const Vector3 &v);
    // The constrained angles with the chosen constraint's offsets (forced: -1 or the only
    // index considered); `v` tells whether each angle is defined.
    static Angles Constrain(const Angles &measured, const Vector3 &v, const DCArray<Constraint> &constraints,
                            int32_t forced);
    // The rotation of the constrained angles: the pitch about +x, then the yaw about +y.
    static Quaternion RotationOf(const Angles &angles);
    // Quaternion::SetEuler(x, y, 0): the turn by x (radians) about +x, then by y about +y.
    static Quaternion PitchYawRotation(float x, float y);

    // The world position a look-at aims at for `target`: the node's position plus its rotation
    // applied to the offset.
    static Vector3 AimPoint(Node *target, const Vector3 &offset);
    // The direction toward `target` in the frame `host` would have with an identity local
    // rotation (its parent's axes at its origin); the host is left as it is.
    static Vector3 DirectionFrom(Node *host, const Vector3 &target);

    // Operation 3 (user data: the ChoreAgentInst adding the resource).
    static int MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);
    // Operation 20: the animation's stored form (with its value list), then value 0 is linked
    // to this look-at; a read whose value 0 is no look-at value fails.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Members "Baseclass_Animation", "mHostNode", "mTargetAgent", "mTargetNode", "mTargetOffset",
    // "mbUsePrivateNode"; operations 20, 11, 2, 3.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // Value 0 when it is a look-at value, else null.
    Procedural_LookAt_Value *GetValue() const;
    Agent *GetAgent() const;
    // Binds the agent without the chore's set-up (operation 3 binds it from the agent instance).
    void SetAgent(Agent *agent);
    PropertySet *GetResourceProperties() const { return mpResourceProperties; }

    String mHostNode;
    String mTargetAgent;
    String mTargetNode;
    bool mbUsePrivateNode = true;
    Vector3 mTargetOffset{0.0f, 0.0f, 0.0f};
    // -1, or the index of the only constraint considered (set by a script).
    int32_t mForcedConstraintIndex = -1;
    DCArray<Constraint> mLookAtConstraints;

private:
    // A key callback that tells the look-at when the set deletes it (see mLiveCallbacks).
    template <class T> class KeyCallback;

    // The Symbol of a name, hashed again only when the text changed: every evaluation looks
    // nodes and agents up by name, and the names are public members anyone may set.
    struct NameSymbol {
        const Symbol &Of(const String &text) {
            if (!mbSet || text != mText) {
                mText = text;
                mSymbol = Symbol(text);
                mbSet = true;
            }
            return mSymbol;
        }
        String mText;
        Symbol mSymbol;
        bool mbSet = false;
    };
    const Symbol &PrivateNodeSymbol();

    void DetachCallbacks();
    String PrivateNodeName() const { return mHostNode + kPrivateNodeSuffix; }

    PropertySet *mpResourceProperties = nullptr; // no count: the chore resource owns it
    // The key callbacks of this look-at that mpResourceProperties still holds. A set deletes the
    // callbacks it holds when it is destroyed, so at 0 the pointer is dropped: a look-at that
    // outlives its resource's set never reaches into the freed set.
    int32_t mLiveCallbacks = 0;
    WeakPtr<Agent> mpAgent;
    NameSymbol mHostSymbol, mPrivateSymbol, mTargetAgentSymbol, mTargetNodeSymbol;
    // The agent last found for mTargetAgent; reused while it lives under that name (agent names
    // are unique, so the lookup would find it again).
    WeakPtr<Agent> mpTargetFound;
};
