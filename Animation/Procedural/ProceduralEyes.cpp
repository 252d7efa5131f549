// The procedural eyes: their three values, the eye rotation toward the camera and attaching.
#include "Animation/Procedural/ProceduralEyes.h"

#include <cmath>

#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Procedural/ProceduralLookAt.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

// The weight a ramping value reaches per unit of its controller's contribution.
constexpr float kRampFactor = 10.0f;

// Ignores its arguments and reports success, so it can serve both as a serialize handler that
// moves no data and as a preload handler with nothing to load.
int AnswerSuccess(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

// ---- The values -----------------------------------------------------------------------------------

void Procedural_Eyes_Value::ComputeValue(void *pComputedValue, float, float contribution) {
    // The buffer arrives untyped: the caller must pass a ComputedValue<Transform>, since the cast
    // checks nothing.
    auto *out = static_cast<ComputedValue<Transform> *>(pComputedValue);
    if (out == nullptr)
        return;
    out->mValue.mRot = mpOwner != nullptr ? mpOwner->ComputeEyes() : Quaternion::Identity();
    // mTrans is not written here, so its weight has to be 0 or a leftover translation would be
    // blended in.
    out->mContribution = 0.0f;
    if (mbRampIn) {
        // A contribution of 0.05 gives a rotation weight of 0.5; from 0.1 upward the weight stays
        // at 1.
        const float ramp = contribution * kRampFactor;
        out->mRotationContribution = ramp < 1.0f ? ramp : 1.0f;
    } else {
        out->mRotationContribution = mFixedContribution;
    }
}

void Procedural_Eyes_Value::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so that the member description handed to the builder outlives this call.
    static MetaMemberDescription sBase;
    MetaBuilder<Procedural_Eyes_Value>(pDesc)
        .ObjectFunctions(&AnimationValueObjectFunctions<Procedural_Eyes_Value>::sTable)
        .Operation<eMetaOpSerialize>(&AnswerSuccess)
        .BaseClass<AnimatedValueInterface<Transform>>(sBase, "Baseclass_AnimatedValueInterface<Transform>", 0);
}

// ---- Life -----------------------------------------------------------------------------------------

ProceduralEyes::ProceduralEyes() {
    mLength = 1.0f;
    MakeValues();
}

// The Animation base is default-constructed, not copied, so the value list starts empty for
// MakeValues. Header fields are therefore carried over by hand, and a field added to Animation
// needs a line here as well. The agent is left unset.
ProceduralEyes::ProceduralEyes(const ProceduralEyes &other)
    : Animation(), mFixedContribution(other.mFixedContribution), mMaxYaw(other.mMaxYaw),
      mMaxPitchUp(other.mMaxPitchUp), mMaxPitchDown(other.mMaxPitchDown) {
    mFlags = other.mFlags;
    mVersion = other.mVersion;
    mName = other.mName;
    mLength = other.mLength;
    mAdditiveMask = other.mAdditiveMask;
    MakeValues();
    // The array copies the three pointers, so it has to be filled after MakeValues has set them;
    // before that they are still null.
    Procedural_Eyes_Value *mine[3] = {mpFirstValue, mpSecondValue, mpThirdValue};
    const Procedural_Eyes_Value *theirs[3] = {other.mpFirstValue, other.mpSecondValue, other.mpThirdValue};
    for (int i = 0; i < 3; ++i)
        if (theirs[i] != nullptr) {
            // ComputeEyes looks up the eye bone by the second value's name, so the names must
            // travel with the copy. Owner and ramp setting are left as MakeValues set them, so the
            // new values point at this object and not at the source.
            mine[i]->mName = theirs[i]->mName;
            mine[i]->mFlags = theirs[i]->mFlags;
            mine[i]->mFixedContribution = theirs[i]->mFixedContribution;
        }
}

ProceduralEyes::~ProceduralEyes() {
    // These are plain pointers to values held by the Ptrs in mValues; clearing them deletes
    // nothing.
    mpFirstValue = mpSecondValue = mpThirdValue = nullptr;
    mpAgent = nullptr;
}

// The agent is held weakly, so callers must be ready for null.
Agent *ProceduralEyes::GetAgent() const { return mpAgent.get(); }
void ProceduralEyes::SetAgent(Agent *agent) { mpAgent = agent; }

// Appends without clearing the list, so it must run once per object: a second call would leave six
// values, with the three pointers on the last ones.
void ProceduralEyes::MakeValues() {
    Procedural_Eyes_Value **slots[3] = {&mpFirstValue, &mpSecondValue, &mpThirdValue};
    for (int i = 0; i < 3; ++i) {
        auto *value = new Procedural_Eyes_Value();
        value->mpOwner = this;
        // Elements 0 and 1 ramp in; element 2 uses its fixed weight.
        value->mbRampIn = i < 2;
        *slots[i] = value;
        mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
    }
}

// ---- The rotation ---------------------------------------------------------------------------------

Quaternion ProceduralEyes::ComputeEyes() {
    // The camera, else the world origin.
    Vector3 camera(0.0f, 0.0f, 0.0f);
    // The scene, its camera, the camera's agent and that agent's node must all be present; if one
    // is missing, the origin set above stands.
    if (Scene *scene = Scene::GetFirstVisibleScene())
        if (Camera *active = scene->GetActiveCamera())
            if (Agent *cameraAgent = active->GetAgent(); cameraAgent != nullptr && cameraAgent->mpNode)
                camera = cameraAgent->mpNode->GetGlobalPosition();
    // The eye node.
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return Quaternion::Identity();
    // The agent's own node serves when there is no skeleton instance or no bone carries the second
    // value's name.
    Node *eye = agent->mpNode.get();
    if (SkeletonInstance *skeleton = SkeletonInstance::Find(agent))
        if (mpSecondValue != nullptr)
            if (SklNodeData *bone = skeleton->FindNode(mpSecondValue->mName); bone != nullptr && bone->mNode)
                eye = bone->mNode.get();
    // Angles in radians; an undefined ratio turns nothing.
    const Vector3 v = Procedural_LookAt::DirectionFrom(eye, camera);
    float yaw = 0.0f;
    // Cosine of the angle between the z axis and the horizontal part of v. A camera straight above
    // or below makes this 0/0, a NaN.
    const float c = v.z / std::sqrt(v.x * v.x + v.z * v.z);
    // A NaN fails this comparison, as does a camera dead ahead, and yaw stays 0 in both cases.
    if (c < 1.0f) {
        const float turn = std::acos(c < -1.0f ? -1.0f : c);
        // acos gives an unsigned angle, so the limit is applied first and the side afterwards. For
        // v = (-1, 0, 0), c is 0, the turn is 1.571, the limit cuts it to 0.698 and the sign makes
        // it -0.698.
        yaw = turn < mMaxYaw ? turn : mMaxYaw;
        if (v.x < 0.0f)
            yaw = -yaw;
    }
    float pitch = std::asin(v.y / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    // A camera at the eye's origin has no direction: the eye keeps level.
    if (std::isnan(pitch))
        pitch = 0.0f;
    // Both limits are stored as positive angles, so the lower one is negated here. For v = (0, -1,
    // 1) the pitch of -0.785 becomes -0.349.
    if (pitch < -mMaxPitchDown)
        pitch = -mMaxPitchDown;
    if (pitch > mMaxPitchUp)
        pitch = mMaxPitchUp;
    // The rotation that looks that way.
    return Procedural_LookAt::PitchYawRotation(-pitch, yaw);
}

// ---- Operations -----------------------------------------------------------------------------------

int ProceduralEyes::MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                      void *pUserData) {
    auto *self = static_cast<ProceduralEyes *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (self == nullptr || inst == nullptr)
        return eMetaOpFail;
    self->mpAgent = inst->GetAgent();
    // MakeValues leaves the third value's weight at 0, so this line is what gives it the eyes' own
    // weight, anew at each attach.
    if (self->mpThirdValue != nullptr)
        self->mpThirdValue->mFixedContribution = self->mFixedContribution;
    // The base operation gets Animation's description with the object pointer unchanged, which
    // relies on Animation sitting at offset 0, as registered below.
    Animation::MetaOperation_AddToChoreAgentInst(pObj, ::GetMetaClassDescription<Animation>(), nullptr, pUserData);
    return eMetaOpSucceed;
}

void ProceduralEyes::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase;
    // An eyes object in a file is its type entry only: operation 20 moves nothing.
    MetaBuilder<ProceduralEyes>(pDesc)
        .ObjectFunctions(&MetaObjectFunctionsOf<ProceduralEyes>::sTable)
        .Operation<eMetaOpSerialize>(&AnswerSuccess)
        .Operation<eMetaOpGetLength>(::GetMetaClassDescription<Animation>()->GetOperation(eMetaOpGetLength))
        .Operation<eMetaOpPreloadDependantResources>(&AnswerSuccess)
        .Operation<eMetaOpAddToChoreInstance>(&ProceduralEyes::MetaOperation_AddToChoreAgentInst)
        .BaseClass<Animation>(sBase, "Baseclass_Animation", 0);
}
