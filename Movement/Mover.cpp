// The mover: its two Transform mixers, the controllers' listeners and the frame step.
#include "Movement/Mover.h"

#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Timer.h"
#include "Movement/WalkAnimator.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

const Symbol &AbsoluteNodeName() {
    static const Symbol *s = new Symbol("absoluteNode");
    return *s;
}
const Symbol &RelativeNodeName() {
    static const Symbol *s = new Symbol("relativeNode");
    return *s;
}

// The ends of a blend are exact: a full weight takes the target, none keeps the start.
Vector3 Toward(const Vector3 &from, const Vector3 &to, float weight) {
    if (!(weight > 0.0f))
        return from;
    if (weight >= 1.0f)
        return to;
    return from + (to - from) * weight;
}
Quaternion SlerpToward(const Quaternion &from, const Quaternion &to, float weight) {
    if (!(weight > 0.0f))
        return from;
    if (weight >= 1.0f)
        return to;
    return Quaternion::Slerp(from, to, weight);
}
bool IsIdentity(const Quaternion &q) { return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f; }

} // namespace

LinkedList<Mover, 0> &Mover::GetList() {
    static LinkedList<Mover, 0> *sList = new LinkedList<Mover, 0>();
    return *sList;
}

Mover::Mover() { GetList().AddTail(this); }

Mover::Mover(const Mover &other) : ListNode<Mover, 0>(), mpAgent(other.mpAgent), mFlags(other.mFlags) {
    GetList().AddTail(this);
}

Mover::~Mover() {
    DetachAllControllers();
    delete mpAbsoluteMixer;
    mpAbsoluteMixer = nullptr;
    delete mpRelativeMixer;
    mpRelativeMixer = nullptr;
    GetList().Remove(this);
    mpAgent = nullptr;
}

Mover *Mover::GetOrCreate(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    Mover *mover = agent->mpNode->GetObjData<Mover>(Symbol(), true);
    if (mover != nullptr)
        mover->AttachNode(agent);
    return mover;
}

void Mover::AttachNode(Agent *agent) {
    if (agent == mpAgent.get())
        return;
    mpAgent = agent;
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr)
        return;
    if (node->GetObjData<Camera>(Symbol(), false) != nullptr)
        mFlags |= eCameraAgent;
    else
        mFlags &= ~uint32_t(eCameraAgent);
    if (WalkAnimator *walker = node->GetObjData<WalkAnimator>(Symbol(), false))
        if (walker->GetForwardAnimation() != nullptr)
            mFlags |= eWalkingAgent;
}

bool Mover::AddController(const Ptr<PlaybackController> &controller, Animation *) {
    if (!controller)
        return false;
    if (mControllers.Contains(controller))
        return true;
    controller->mStopCallbacks.AddTail(new Listener(this, &Mover::OnControllerEnd));
    mControllers.Insert(controller);
    return true;
}

AnimationMixerBase *Mover::MakeTransformMixer() {
    MetaOpCreateAnimMixerData made;
    if (PerformMetaOperation(nullptr, GetMetaClassDescription<Transform>(), nullptr, eMetaOpCreateAnimMixer, nullptr,
                             &made) == eMetaOpFail)
        return nullptr;
    return made.mpResult;
}

bool Mover::AddValue(PlaybackController *controller, const Ptr<AnimationValueInterfaceBase> &value) {
    if (controller == nullptr || !value || value->GetValueClassDescription() != GetMetaClassDescription<Transform>())
        return true;
    AnimationMixerBase **target = nullptr;
    if (value->mName == AbsoluteNodeName())
        target = &mpAbsoluteMixer;
    else if (value->mName == RelativeNodeName())
        target = &mpRelativeMixer;
    else
        return true;
    // A value always comes with its controller's listener, so it leaves when the controller ends
    // (a caller that skipped AddController would leave it behind).
    if (!mControllers.Contains(Ptr<PlaybackController>(controller)))
        AddController(Ptr<PlaybackController>(controller), nullptr);
    if (*target == nullptr) {
        *target = MakeTransformMixer();
        if (*target == nullptr)
            return true;
        (*target)->mName = value->mName;
        if (target == &mpRelativeMixer)
            (*target)->mFlags |= AnimationValueInterfaceBase::kFlagSkipStoppedRoot;
    }
    (*target)->AddValue(controller, value, 1.0f, AnimationValueAddRange{});
    return true;
}

void Mover::OnControllerEnd(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    // Its values leave both mixers.
    if (mpAbsoluteMixer != nullptr)
        mpAbsoluteMixer->RemoveValues(controller);
    if (mpRelativeMixer != nullptr)
        mpRelativeMixer->RemoveValues(controller);
    // This mover's listeners leave its list. The one running now may be among them: the
    // controller's callback run survives the removal of the callback it is calling.
    PlaybackController::CallbackList &list = controller->mStopCallbacks;
    for (FunctionBase *f = list.GetHead(); f != nullptr;) {
        FunctionBase *next = PlaybackController::CallbackList::Next(f);
        if (f->GetObject() == this && dynamic_cast<Listener *>(f) != nullptr) {
            list.Remove(f);
            if (!f->IsNotOwned())
                delete f;
        }
        f = next;
    }
    // It leaves the set; the count held here keeps it alive through the erase.
    Ptr<PlaybackController> hold(controller);
    mControllers.Remove(hold);
}

void Mover::DetachAllControllers() {
    while (!mControllers.IsEmpty()) {
        Ptr<PlaybackController> first = *mControllers.begin();
        OnControllerEnd(first.get());
        // A controller the callback could not take out (it cannot happen) must not loop forever.
        mControllers.Remove(first);
    }
}

int Mover::GetAbsoluteValueCount() const {
    return mpAbsoluteMixer == nullptr
               ? 0
               : mpAbsoluteMixer->GetActiveValues().GetCount() + mpAbsoluteMixer->GetInactiveValues().GetCount();
}

int Mover::GetRelativeValueCount() const {
    return mpRelativeMixer == nullptr
               ? 0
               : mpRelativeMixer->GetActiveValues().GetCount() + mpRelativeMixer->GetInactiveValues().GetCount();
}

bool Mover::IsHeldBack() const {
    if ((mFlags & (eCameraAgent | eWalkingAgent)) != 0 || !FrameTimer::Get().IsNoTimeYet())
        return false;
    const Agent *agent = mpAgent.get();
    const Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    return scene != nullptr && (scene->GetFlags() & Scene::eEnableStopMotion) != 0;
}

void Mover::Update(float step) {
    if ((mFlags & eDisabled) != 0)
        return;
    Agent *agent = mpAgent.get();
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr)
        return;
    Quaternion nq = node->mLocal.mRot;
    Vector3 nt = node->mLocal.mTrans;

    // The result records live here: the step allocates nothing. A fresh record holds the
    // "nothing contributes" start: zero rotation and translation, identity additive part, both
    // weights 0 and the blend factor 1.
    if (step > 0.0f && mpRelativeMixer != nullptr) {
        ComputedValue<Transform> r;
        mpRelativeMixer->ComputeValue(&r, 0.0f, 1.0f);
        // Rt = wt t + Rr ta, Rr = slerp(identity, q, wr): a velocity in the node's own frame.
        const Quaternion rr = SlerpToward(Quaternion::Identity(), r.mValue.mRot, r.mRotationContribution);
        const Vector3 rt = r.mValue.mTrans * r.mContribution + rr * r.mAdditiveValue.mTrans;
        nt = nt + (nq * rt) * step;
    }

    if (mpAbsoluteMixer != nullptr && !IsHeldBack()) {
        ComputedValue<Transform> a;
        mpAbsoluteMixer->ComputeValue(&a, 0.0f, 1.0f);
        nt = Toward(nt, a.mValue.mTrans, a.mContribution);
        const Quaternion r = SlerpToward(nq, a.mValue.mRot, a.mRotationContribution);
        if (!(a.mAdditiveValue.mTrans == Vector3()))
            nt = nt + r * a.mAdditiveValue.mTrans;
        nq = IsIdentity(a.mAdditiveValue.mRot) ? r : r * a.mAdditiveValue.mRot;
    }

    node->mLocal.mRot = nq;
    node->mLocal.mTrans = nt;
    node->InvalidateGlobalTransform();
}

void Mover::UpdateAll(float step) {
    for (Mover *mover = GetList().GetHead(); mover != nullptr; mover = LinkedList<Mover, 0>::Next(mover))
        mover->Update(step);
}

void Mover::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent;
    // The offset is taken from a probe's storage: constructing a mover would join the global list.
    alignas(Mover) static unsigned char sProbe[sizeof(Mover)];
    const auto &probe = *reinterpret_cast<const Mover *>(sProbe);
    MetaBuilder<Mover>(pDesc).Member<Ptr<Agent>>(sAgent, "mpAgent", ContainerMeta::OffsetOf(probe, &Mover::mpAgent));
}
