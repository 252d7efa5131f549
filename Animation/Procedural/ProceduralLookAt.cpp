// The procedural look-at: attaching to a chore's agent, the private node, measuring the direction
// to the target, the constraints, and the stored form.
#include "Animation/Procedural/ProceduralLookAt.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

// Measured angles, limits and offsets are in degrees in this file; radians appear just around the
// trigonometric calls and in PitchYawRotation.
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.017453292f;
// An error no real angle reaches: the first constraint that limits an axis always improves it.
constexpr float kNoError = 99999.0f;

// Bounds first, then the value: limits that cross (a damaged constraint) give the lower one.
float ClampFloat(float value, float lo, float hi) { return value < lo ? lo : (value > hi ? hi : value); }

// -1..1, so that rounding in a unit ratio never makes acos or asin answer NaN.
float UnitRatio(float r) { return r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r); }

// Each key symbol is a function-local static, built at first use, so it does not depend on the
// order in which files initialise their globals. The texts must match the keys in the property set
// exactly.
const Symbol &KeyUsePrivateNode() {
    static const Symbol s("Use Private Node");
    return s;
}
const Symbol &KeyTargetAgent() {
    static const Symbol s("Target Agent");
    return s;
}
const Symbol &KeyLookAtTargetNode() {
    static const Symbol s("Target Agent Node");
    return s;
}
const Symbol &KeyTargetOffset() {
    static const Symbol s("Target Agent Node Offset");
    return s;
}
const Symbol &KeyHostNode() {
    static const Symbol s("Host Agent Node");
    return s;
}
const Symbol &KeyConstraints() {
    static const Symbol s("Constraints");
    return s;
}

} // namespace

// ---- Key callbacks -------------------------------------------------------------------------------

template <class T> class Procedural_LookAt::KeyCallback : public Method1<Procedural_LookAt, T, Ptr<Procedural_LookAt>> {
    using Base = Method1<Procedural_LookAt, T, Ptr<Procedural_LookAt>>;

public:
    // Counts itself on the look-at, so the look-at knows how many of its callbacks a property set
    // still holds.
    template <class Fn> KeyCallback(Procedural_LookAt *target, Fn fn) : Base(target, fn) { ++target->mLiveCallbacks; }
    // When the last callback goes, for instance because its property set is being destroyed, the
    // look-at forgets the set and is not left with a dangling pointer. This writes to the look-at,
    // so the callbacks must be gone before the look-at is.
    ~KeyCallback() override {
        auto *target = static_cast<Procedural_LookAt *>(this->GetObject());
        if (target != nullptr && --target->mLiveCallbacks == 0)
            target->mpResourceProperties = nullptr;
    }
};

// ---- The value ------------------------------------------------------------------------------------

void Procedural_LookAt_Value::ComputeValue(void *pComputedValue, float, float) {
    // As with the eyes' value, the caller must pass a ComputedValue<Transform>; the cast cannot
    // tell.
    auto *out = static_cast<ComputedValue<Transform> *>(pComputedValue);
    if (out == nullptr)
        return;
    out->mValue.mRot = mpOwner != nullptr ? mpOwner->ComputeLookAt() : Quaternion::Identity();
    // Translation is not computed, so it gets weight 0. The rotation below gets full weight
    // whatever contribution is passed in.
    out->mContribution = 0.0f;
    out->mRotationContribution = 1.0f;
}

void Procedural_LookAt_Value::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static because the description built here refers to it after the call has ended.
    static MetaMemberDescription sBase;
    // The value is computed, never stored: nothing moves in either direction.
    MetaBuilder<Procedural_LookAt_Value>(pDesc)
        .ObjectFunctions(&AnimationValueObjectFunctions<Procedural_LookAt_Value>::sTable)
        .Operation<eMetaOpSerialize>([](void *, MetaClassDescription *, MetaMemberDescription *, void *) {
            return int(eMetaOpSucceed);
        })
        .BaseClass<AnimatedValueInterface<Transform>>(sBase, "Baseclass_AnimatedValueInterface<Transform>", 0);
}

// ---- Life -----------------------------------------------------------------------------------------

Procedural_LookAt::Procedural_LookAt() {
    mLength = 1.0f;
    // The value must be element 0 of the list, since that is the one element GetValue looks at.
    auto *value = new Procedural_LookAt_Value();
    value->mpOwner = this;
    mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
}

// Settings are copied and the constraints duplicated, while members not listed start as in a new
// look-at. The agent, property set and callback count must not come across: the source's callbacks
// point at the source, and counting them here would make this object wait for callbacks it does
// not have.
Procedural_LookAt::Procedural_LookAt(const Procedural_LookAt &other)
    : Animation(), mHostNode(other.mHostNode), mTargetAgent(other.mTargetAgent), mTargetNode(other.mTargetNode),
      mbUsePrivateNode(other.mbUsePrivateNode), mTargetOffset(other.mTargetOffset),
      mForcedConstraintIndex(other.mForcedConstraintIndex), mLookAtConstraints(other.mLookAtConstraints) {
    mFlags = other.mFlags;
    mVersion = other.mVersion;
    mName = other.mName;
    mLength = other.mLength;
    mAdditiveMask = other.mAdditiveMask;
    auto *value = new Procedural_LookAt_Value();
    value->mpOwner = this;
    // The source may have no usable value; the new one then keeps its default name and flags.
    if (const Procedural_LookAt_Value *source = other.GetValue()) {
        value->mName = source->mName;
        value->mFlags = source->mFlags;
    }
    mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
}

Procedural_LookAt::~Procedural_LookAt() {
    // Goes first: a callback left in the property set would call a destroyed look-at, and its own
    // destructor would write to one.
    DetachCallbacks();
    mpAgent = nullptr;
    // The value may outlive this object in a copy of the list nobody should read; it must not
    // point back here.
    if (Procedural_LookAt_Value *value = GetValue())
        value->mpOwner = nullptr;
}

void Procedural_LookAt::DetachCallbacks() {
    // With no live callbacks there is nothing to remove from the set. Otherwise removing the last
    // one already clears mpResourceProperties through the callback's destructor.
    if (mpResourceProperties != nullptr && mLiveCallbacks > 0)
        mpResourceProperties->RemoveAllCallbacks(this);
    mpResourceProperties = nullptr;
}

// The agent is held weakly, so this can answer null, and ComputeLookAt then gives the identity.
Agent *Procedural_LookAt::GetAgent() const { return mpAgent.get(); }
void Procedural_LookAt::SetAgent(Agent *agent) { mpAgent = agent; }

// Answers null for an empty list and also when element 0 is of another type, which can happen
// after a read from a stream; callers have to check.
Procedural_LookAt_Value *Procedural_LookAt::GetValue() const {
    if (mValues.GetSize() == 0)
        return nullptr;
    return dynamic_cast<Procedural_LookAt_Value *>(mValues[0].get());
}

// ---- Settings -------------------------------------------------------------------------------------

void Procedural_LookAt::SetHostNode(const String &name) {
    mHostNode = name;
    // The value is named after the node it drives: the private node or the host bone itself. The
    // flag is read as it stands now, so it has to be set before the host name, which is the order
    // in which the attach operation registers the two keys.
    if (Procedural_LookAt_Value *value = GetValue())
        value->mName = Symbol(mbUsePrivateNode ? PrivateNodeName() : mHostNode);
}

// A null pointer leaves the present constraints in place; otherwise the array is copied, so later
// changes to the caller's array do not show here.
void Procedural_LookAt::SetConstraints(DCArray<Constraint> *constraints) {
    if (constraints != nullptr)
        mLookAtConstraints = *constraints;
}

// ---- Nodes ----------------------------------------------------------------------------------------

Node *Procedural_LookAt::GetHostNode() {
    SkeletonInstance *skeleton = SkeletonInstance::Find(mpAgent.get());
    // Null tells ComputeLookAt to fall back on the agent's own node.
    if (skeleton == nullptr)
        return nullptr;
    if (mbUsePrivateNode) {
        // Passing true creates the node when the skeleton instance does not have it yet.
        SkeletonInstance::ExtraNode *extra = skeleton->FindOrCreateNode(PrivateNodeSymbol(), true);
        Node *node = extra != nullptr ? extra->mNode.get() : nullptr;
        if (node == nullptr)
            return nullptr;
        // A private node without a child has not been put above its bone. EnsurePrivateNode may
        // have returned early when the look-at was attached, for example because there was no
        // skeleton instance, so it is tried again during evaluation.
        if (node->mpFirstChild == nullptr)
            EnsurePrivateNode();
        // A private node that could not be put above a bone (the bone is unknown) sits nowhere:
        // the agent's node stands in for the host, as for any host that cannot be found.
        return node->mpParent != nullptr ? node : nullptr;
    }
    SklNodeData *bone = skeleton->FindNode(mHostSymbol.Of(mHostNode));
    return bone != nullptr ? bone->mNode.get() : nullptr;
}

const Symbol &Procedural_LookAt::PrivateNodeSymbol() {
    // Keyed on the host's name: the private name is that name and the suffix.
    if (!mPrivateSymbol.mbSet || mPrivateSymbol.mText != mHostNode) {
        // The text is stored along with the symbol, so the private name is composed again after a
        // change of host and not on each evaluation.
        mPrivateSymbol.mText = mHostNode;
        mPrivateSymbol.mSymbol = Symbol(PrivateNodeName());
        // The flag tells a cache not yet filled from one filled for an empty host name; comparing
        // texts alone could not.
        mPrivateSymbol.mbSet = true;
    }
    return mPrivateSymbol.mSymbol;
}

// Puts the private node between the host bone and the bone's parent: parent -> bone becomes parent
// -> private node -> bone. The look-at can then turn the private node while the bone keeps its own
// animated rotation beneath it. Each missing piece makes it return without touching the tree, and
// it can be called repeatedly.
void Procedural_LookAt::EnsurePrivateNode() {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || mHostNode.empty())
        return;
    SkeletonInstance *instance = SkeletonInstance::Find(agent);
    Skeleton *skeleton = instance != nullptr ? instance->mhSkeleton.GetObject() : nullptr;
    if (skeleton == nullptr)
        return;
    // The index found in the skeleton is also used for the instance's nodes, so it is checked
    // against the instance's own count, too.
    const int32_t index = skeleton->FindEntryIndex(mHostSymbol.Of(mHostNode));
    if (index < 0 || index >= instance->GetNodeCount())
        return;
    Node *bone = instance->GetNode(index)->mNode.get();
    SkeletonInstance::ExtraNode *extra = instance->FindOrCreateNode(PrivateNodeSymbol(), true);
    Node *node = extra != nullptr ? extra->mNode.get() : nullptr;
    if (bone == nullptr || node == nullptr)
        return;
    // Blends from the identity, so at weight 0 the bone below keeps its pose.
    extra->mNodeFlags &= ~SklNodeData::eJointNode;
    // A parent means the node is already in place. Going on would find the private node itself as
    // the bone's parent and try to attach the node to itself.
    if (node->mpParent != nullptr)
        return;
    // Read before the bone is moved, because afterwards the bone's parent is the private node.
    Node *above = bone->mpParent;
    bone->AttachToParent(node, false);
    // If the bone had no parent, the private node has none either, and GetHostNode answers null
    // for it.
    if (above != nullptr)
        node->AttachToParent(above, false);
    // The new node takes the host entry's resource group membership, so both belong to the same
    // groups.
    extra->mResourceGroupMembership = skeleton->mEntries[index].mResourceGroupMembership;
    // Sorting comes last, when the node has its final place in the tree.
    instance->SortExtraNodes();
}

// ---- Direction and constraints --------------------------------------------------------------------

Vector3 Procedural_LookAt::AimPoint(Node *target, const Vector3 &offset) {
    // The offset is given in the target's own axes and turns with it. For a target at (1, 0, 0)
    // with no rotation, an offset of (0, 2, 0) gives (1, 2, 0); turned half a circle about z, the
    // same offset gives (1, -2, 0).
    const Transform &world = target->GetGlobalTransform();
    return world.mTrans + world.mRot * offset;
}

// Hot path (every evaluation of every look-at and eye value). The host's world transform with an
// identity local rotation is composed from its parent's, exactly as the node composes its own;
// setting the rotation to the identity and back would only invalidate the host's subtree twice
// for a transform that ends where it began.
Vector3 Procedural_LookAt::DirectionFrom(Node *host, const Vector3 &target) {
    // Without a parent, the local translation is already the world position and the axes are the
    // world's.
    Vector3 origin = host->mLocal.mTrans;
    Quaternion axes = Quaternion::Identity();
    if (Node *parent = host->mpParent) {
        const Transform &world = parent->GetGlobalTransform();
        // The host's own rotation is left out, so the rotation produced by the previous evaluation
        // cannot feed into this one.
        origin = world.mTrans + world.mRot * host->mLocal.mTrans;
        axes = world.mRot;
    }
    // For a unit quaternion the conjugate is the inverse, so this turns the world direction into
    // the parent's axes, the frame in which the host's local rotation applies.
    return axes.Conjugate() * (target - origin);
}

// Yaw is measured from the z axis in the horizontal plane, positive toward +x; pitch is positive
// upward. For v = (1, 0, 1) the ratio is 0.707, which gives yaw 45 and pitch 0.
Procedural_LookAt::Angles Procedural_LookAt::MeasureAngles(const Vector3 &v) {
    Angles a;
    // A target straight above or below gives 0/0 here, and UnitRatio passes a NaN through because
    // both its comparisons fail. Constrain must therefore not use the yaw of such a direction.
    const float c = UnitRatio(v.z / std::sqrt(v.x * v.x + v.z * v.z));
    // acos has no sign, so x supplies it. With x exactly 0 the negative side is taken, and a
    // target directly behind measures -180, not 180.
    a.mYaw = std::acos(c) * (v.x > 0.0f ? 1.0f : -1.0f) * kDegreesPerRadian;
    a.mPitch = std::asin(UnitRatio(v.y / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z))) * kDegreesPerRadian;
    return a;
}

// Fits each axis separately to the constraint whose range holds the angle or lies closest to it,
// then adds the fixed offsets of one chosen constraint. A forced index of -1 tries them all;
// another index limits the search to that constraint.
Procedural_LookAt::Angles Procedural_LookAt::Constrain(const Angles &measured, const Vector3 &v,
                                                       const DCArray<Constraint> &constraints, int32_t forced) {
    // These two flags mark which measured angles are defined: yaw needs a horizontal part, pitch
    // any length at all. An undefined angle is a NaN and is skipped below.
    const bool horizontal = !(v.x == 0.0f && v.z == 0.0f);
    const bool anyDirection = horizontal || v.y != 0.0f;
    float yawErr = kNoError, pitchErr = kNoError;
    // Starting from the forced index means that constraint's offsets apply even when neither of
    // its axes limits anything.
    int32_t chosen = forced;
    Angles out;
    const int32_t count = constraints.GetSize();
    for (int32_t k = 0; k < count; ++k) {
        if (forced != -1 && forced != k)
            continue;
        const Constraint &c = constraints[k];
        // Equal limits mean that this constraint does not handle the axis. Once the error is 0 the
        // axis is settled, so the first range that contains the angle wins.
        if (yawErr > 0.0f && c.mMaxLeftRight != c.mMinLeftRight && horizontal) {
            if (c.mMinLeftRight <= measured.mYaw && measured.mYaw <= c.mMaxLeftRight) {
                out.mYaw = measured.mYaw;
                yawErr = 0.0f;
                chosen = k;
            } else {
                // Distance to the nearer edge of the range. For yaw 70 with ranges -40..40 and
                // 50..60, the errors are 30 and then 10, so the second wins and yaw becomes 60.
                const float e = measured.mYaw < c.mMinLeftRight ? c.mMinLeftRight - measured.mYaw
                                                                : measured.mYaw - c.mMaxLeftRight;
                // The strict comparison lets the earlier constraint win a tie, so the order of the
                // array matters.
                if (e < yawErr) {
                    out.mYaw = ClampFloat(measured.mYaw, c.mMinLeftRight, c.mMaxLeftRight);
                    yawErr = e;
                    chosen = k;
                }
            }
        }
        // Pitch goes through the same search with its own error, so it may end up with a different
        // constraint than yaw.
        if (pitchErr > 0.0f && c.mMaxUp != c.mMinUp && anyDirection) {
            if (c.mMinUp <= measured.mPitch && measured.mPitch <= c.mMaxUp) {
                out.mPitch = measured.mPitch;
                pitchErr = 0.0f;
                chosen = k;
            } else {
                const float e =
                    measured.mPitch < c.mMinUp ? c.mMinUp - measured.mPitch : measured.mPitch - c.mMaxUp;
                if (e < pitchErr) {
                    out.mPitch = ClampFloat(measured.mPitch, c.mMinUp, c.mMaxUp);
                    pitchErr = e;
                    // Both axes share this index, so the last improvement on either one decides
                    // whose offsets are used.
                    chosen = k;
                }
            }
        }
    }
    // The range check covers an index of -1, when nothing was chosen, and a forced index beyond
    // the list. The offsets come after clamping and may carry an angle past its limit: yaw held at
    // 60 with an offset of 5 ends at 65.
    if (chosen >= 0 && chosen < count) {
        out.mYaw += constraints[chosen].mLeftRightFixedOffsset;
        out.mPitch += constraints[chosen].mUpDownFixedOffsset;
    }
    return out;
}

Quaternion Procedural_LookAt::RotationOf(const Angles &angles) {
    // NaN limits or offsets must not reach the pose.
    if (!std::isfinite(angles.mYaw) || !std::isfinite(angles.mPitch))
        return Quaternion::Identity();
    // Pitch is positive upward, but a positive rotation about x tips the z axis down, hence the
    // minus sign. ProceduralEyes negates its pitch for the same reason.
    return PitchYawRotation(-angles.mPitch * kRadiansPerDegree, angles.mYaw * kRadiansPerDegree);
}

// Quaternion::SetEuler(x, y, 0) without the third angle's sine and cosine (0 and 1 exactly, so
// the products are the same bits), normalised likewise.
Quaternion Procedural_LookAt::PitchYawRotation(float x, float y) {
    // The product of a turn about y and a turn about x, with the x turn applied first; both angles
    // are in radians. For x = 0 and y = 90 degrees the result is (0, 0.707, 0, 0.707).
    const float sa = std::sin(x * 0.5f), ca = std::cos(x * 0.5f);
    const float sb = std::sin(y * 0.5f), cb = std::cos(y * 0.5f);
    Quaternion q(sa * cb, ca * sb, -(sa * sb), ca * cb);
    q.Normalize();
    return q;
}

// Finds the host and the target, measures the direction between them, and constrains it. Without
// an agent or target node it answers the identity; an unknown host or target bone falls back on
// the node of the agent concerned.
Quaternion Procedural_LookAt::ComputeLookAt() {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return Quaternion::Identity();
    Node *host = GetHostNode();
    if (host == nullptr)
        host = agent->mpNode.get();
    Agent *target = nullptr;
    // The camera is looked up on each evaluation, so the look-at follows a change of active camera
    // at once.
    if (std::strcmp(mTargetAgent.c_str(), kCameraTarget) == 0) {
        Scene *scene = Scene::GetFirstVisibleScene();
        Camera *camera = scene != nullptr ? scene->GetActiveCamera() : nullptr;
        target = camera != nullptr ? camera->GetAgent() : nullptr;
    } else {
        const Symbol &name = mTargetAgentSymbol.Of(mTargetAgent);
        target = mpTargetFound.get();
        // The agent found last time is reused while it still exists and still bears the wanted
        // name; the name check catches a changed target setting. While no such agent exists, the
        // search is repeated at each evaluation.
        if (target == nullptr || target->mNameSymbol != name) {
            target = Agent::FindAgent(name);
            mpTargetFound = target;
        }
    }
    if (target == nullptr || !target->mpNode)
        return Quaternion::Identity();
    Node *aim = target->mpNode.get();
    if (!mTargetNode.empty()) {
        if (SkeletonInstance *skeleton = SkeletonInstance::Find(target)) {
            const Symbol &name = mTargetNodeSymbol.Of(mTargetNode);
            // Extra nodes are searched before bones, so on equal names the extra node wins.
            // Passing false keeps a mere lookup from creating nodes in the target's skeleton
            // instance.
            SkeletonInstance::ExtraNode *extra = skeleton->FindOrCreateNode(name, false);
            SklNodeData *bone = extra == nullptr ? skeleton->FindNode(name) : nullptr;
            Node *found = extra != nullptr ? extra->mNode.get() : (bone != nullptr ? bone->mNode.get() : nullptr);
            // An unknown node name leaves the aim at the target agent's own node.
            if (found != nullptr)
                aim = found;
        }
    }
    const Vector3 v = DirectionFrom(host, AimPoint(aim, mTargetOffset));
    // Constrain gets v as well as the angles because it needs the vector to tell which of them are
    // defined.
    return RotationOf(Constrain(MeasureAngles(v), v, mLookAtConstraints, mForcedConstraintIndex));
}

// ---- Operations -----------------------------------------------------------------------------------

int Procedural_LookAt::MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *,
                                                         MetaMemberDescription *, void *pUserData) {
    auto *self = static_cast<Procedural_LookAt *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (self == nullptr || inst == nullptr)
        return eMetaOpFail;
    Procedural_LookAt_Value *value = self->GetValue();
    if (value == nullptr)
        return eMetaOpFail;
    // Owner, agent and the resource's property set; callbacks on a set used before go
    // with it (a callback left there would call a look-at that has moved on or gone).
    value->mpOwner = self;
    // Set before the steps below, because EnsurePrivateNode finds the skeleton instance through
    // the agent.
    self->mpAgent = inst->GetAgent();
    // Without a current resource there are no keys to read, and the look-at keeps the settings it
    // has.
    PropertySet *props = inst->mpCurrentResource != nullptr ? &inst->mpCurrentResource->mResourceProperties : nullptr;
    self->DetachCallbacks();
    if (props != nullptr) {
        // One callback per key, in this order, run once with the current values.
        using L = Procedural_LookAt;
        // Clears this look-at's callbacks from the new set before the pointer is stored. In the
        // other order, the destructor of the last old callback would reset the pointer just
        // assigned.
        props->RemoveAllCallbacks(self);
        self->mpResourceProperties = props;
        props->AddKeyCallback(KeyUsePrivateNode(), new KeyCallback<bool>(self, &L::SetUsePrivateNode));
        props->AddKeyCallback(KeyTargetAgent(), new KeyCallback<String>(self, &L::SetTargetAgent));
        props->AddKeyCallback(KeyLookAtTargetNode(), new KeyCallback<String>(self, &L::SetTargetNode));
        props->AddKeyCallback(KeyTargetOffset(), new KeyCallback<Vector3>(self, &L::SetTargetOffset));
        // Registered after "Use Private Node", since SetHostNode picks the value's name by that
        // flag.
        props->AddKeyCallback(KeyHostNode(), new KeyCallback<String>(self, &L::SetHostNode));
        props->AddKeyCallback(KeyConstraints(), new KeyCallback<DCArray<Constraint>>(self, &L::SetConstraints));
        // The settings must be in place before the steps that follow: EnsurePrivateNode reads the
        // host name, and the value has to carry its final name when the base operation adds it to
        // the chore agent.
        props->CallCallbacksOf(self, 1);
    }
    // The look-at gets a node of its own, then joins the chore agent like any animation.
    self->EnsurePrivateNode();
    Animation::MetaOperation_AddToChoreAgentInst(pObj, ::GetMetaClassDescription<Animation>(), nullptr, pUserData);
    return eMetaOpSucceed;
}

int Procedural_LookAt::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *pContext,
                                               void *pUserData) {
    auto *self = static_cast<Procedural_LookAt *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (self == nullptr || stream == nullptr)
        return eMetaOpFail;
    // A read replaces the value list the constructor made.
    if (!stream->IsWrite())
        self->ReleaseValues();
    const int result = Animation::SerializeWithValues(pObj, ::GetMetaClassDescription<Animation>(), pContext, pUserData);
    // A failure can show in the result or on the stream alone, so both are checked before the
    // value list is relied on.
    if (result == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    if (stream->IsWrite())
        return eMetaOpSucceed;
    Procedural_LookAt_Value *value = self->GetValue();
    if (value == nullptr) {
        // Every operation of a look-at works on its value: one stored without it is damaged.
        ConsoleOut(0) << "Procedural_LookAt \"" << stream->GetFileName()
                      << "\": its value list does not start with its look-at value\n";
        // Marking the stream lets code further up that checks the stream, not this result, see the
        // failure too.
        stream->SetFailed();
        return eMetaOpFail;
    }
    // The owner pointer is not part of the stored data, so a value just read has none and would
    // answer the identity until it is set here.
    value->mpOwner = self;
    return eMetaOpSucceed;
}

// ---- Descriptions ---------------------------------------------------------------------------------

void Procedural_LookAt::Constraint::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // One static description per member, kept for as long as the class description refers to them.
    static MetaMemberDescription sMaxLR, sMinLR, sMaxUp, sMinUp, sLROffset, sUDOffset;
    using C = Constraint;
    // The name strings are what the description knows the members by, unusual spelling included,
    // so changing one changes the description as well as the label.
    MetaBuilder<C>(pDesc)
        .Member<float>(sMaxLR, "mMaxLeftRight", int32_t(offsetof(C, mMaxLeftRight)))
        .Member<float>(sMinLR, "mMinLeftRight", int32_t(offsetof(C, mMinLeftRight)))
        .Member<float>(sMaxUp, "mMaxUp", int32_t(offsetof(C, mMaxUp)))
        .Member<float>(sMinUp, "mMinUp", int32_t(offsetof(C, mMinUp)))
        .Member<float>(sLROffset, "mLeftRightFixedOffsset", int32_t(offsetof(C, mLeftRightFixedOffsset)))
        .Member<float>(sUDOffset, "mUpDownFixedOffsset", int32_t(offsetof(C, mUpDownFixedOffsset)));
}

void Procedural_LookAt::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sHost, sTargetAgent, sTargetNode, sOffset, sPrivate;
    // A real object to measure the member offsets on, as offsetof is not guaranteed for a class
    // with virtual functions and a base.
    const Procedural_LookAt probe;
    using ContainerMeta::OffsetOf;
    using L = Procedural_LookAt;
    // The length operation is Animation's own, taken from its description. The constraints and the
    // forced index are not registered as members, so code that walks the description does not see
    // them.
    MetaBuilder<L>(pDesc)
        .ObjectFunctions(&MetaObjectFunctionsOf<L>::sTable)
        .Operation<eMetaOpSerialize>(&L::MetaOperation_Serialize)
        .Operation<eMetaOpGetLength>(::GetMetaClassDescription<Animation>()->GetOperation(eMetaOpGetLength))
        .Operation<eMetaOpPreloadDependantResources>([](void *, MetaClassDescription *, MetaMemberDescription *,
                                                        void *) { return int(eMetaOpSucceed); })
        .Operation<eMetaOpAddToChoreInstance>(&L::MetaOperation_AddToChoreAgentInst)
        .BaseClass<Animation>(sBase, "Baseclass_Animation", 0)
        .Member<String>(sHost, "mHostNode", OffsetOf(probe, &L::mHostNode))
        .Member<String>(sTargetAgent, "mTargetAgent", OffsetOf(probe, &L::mTargetAgent))
        .Member<String>(sTargetNode, "mTargetNode", OffsetOf(probe, &L::mTargetNode))
        .Member<Vector3>(sOffset, "mTargetOffset", OffsetOf(probe, &L::mTargetOffset))
        .Member<bool>(sPrivate, "mbUsePrivateNode", OffsetOf(probe, &L::mbUsePrivateNode));
}
