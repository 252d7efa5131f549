// The mover: absolute placement of an agent's node from the values bound to it.
#include "Movement/Mover.h"

#include <algorithm>

#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Scene/Agent.h"

namespace {

bool Ended(const PlaybackController *controller) {
    return controller == nullptr || controller->mFlags.Test(PlaybackController::eFinished);
}

} // namespace

LinkedList<Mover, 0> &Mover::GetList() {
    static LinkedList<Mover, 0> *sList = new LinkedList<Mover, 0>();
    return *sList;
}

Mover::Mover() { GetList().AddTail(this); }

Mover::~Mover() { GetList().Remove(this); }

Mover *Mover::GetOrCreate(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    Mover *mover = agent->mpNode->GetObjData<Mover>(Symbol(), true);
    if (mover != nullptr && mover->mpAgent.get() != agent)
        mover->SetAgent(agent);
    return mover;
}

void Mover::SetAgent(Agent *agent) { mpAgent = agent; }

void Mover::AddAbsoluteValue(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    if (controller == nullptr || value == nullptr)
        return;
    mAbsolute.push_back(Binding{Ptr<PlaybackController>(controller), value});
}

void Mover::AddController(PlaybackController *controller, Animation *) {
    if (controller == nullptr)
        return;
    for (const Ptr<PlaybackController> &held : mControllers)
        if (held.get() == controller)
            return;
    mControllers.emplace_back(controller);
}

bool Mover::AddValue(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    static const Symbol *sAbsolute = new Symbol("absoluteNode");
    if (value != nullptr && value->mName == *sAbsolute &&
        value->GetValueClassDescription() == GetMetaClassDescription<Transform>())
        AddAbsoluteValue(controller, value);
    return true;
}

void Mover::Update(float) {
    // Ended controllers go first, without their values being read (those may be gone).
    std::erase_if(mAbsolute, [](const Binding &b) { return Ended(b.mpController.get()); });
    std::erase_if(mControllers, [](const Ptr<PlaybackController> &c) { return Ended(c.get()); });
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode || mAbsolute.empty())
        return;
    Node *node = agent->mpNode.get();

    // Lower priorities first; equal priorities in binding order. One binding is the common case.
    const Binding *order[8];
    std::vector<const Binding *> many;
    const Binding **sorted = order;
    const size_t count = mAbsolute.size();
    if (count > std::size(order)) {
        many.resize(count);
        sorted = many.data();
    }
    for (size_t i = 0; i < count; ++i)
        sorted[i] = &mAbsolute[i];
    if (count > 1)
        std::stable_sort(sorted, sorted + count, [](const Binding *a, const Binding *b) {
            return a->mpController->mPriority < b->mpController->mPriority;
        });

    Transform world = node->GetGlobalTransform();
    bool applied = false;
    for (size_t i = 0; i < count; ++i) {
        PlaybackController *controller = sorted[i]->mpController.get();
        const float live = controller->mLiveContribution;
        if (!controller->mFlags.Test(PlaybackController::eActive) || !(live > 0.0f))
            continue;
        ComputedValue<Transform> record;
        sorted[i]->mpValue->ComputeValue(&record, controller->mCurrentTime, live);
        if (!ComputedValueTraits<Transform>::HasContribution(record))
            continue;
        const float moveWeight = record.mContribution * live, turnWeight = record.mRotationContribution * live;
        world.mTrans = moveWeight >= 1.0f ? record.mValue.mTrans
                                          : ComputedValueBlend::Lerp(world.mTrans, record.mValue.mTrans, moveWeight);
        world.mRot = turnWeight >= 1.0f ? record.mValue.mRot : Quaternion::Slerp(world.mRot, record.mValue.mRot, turnWeight);
        applied = true;
    }
    if (!applied)
        return;

    Transform local = world;
    if (node->mpParent != nullptr) {
        const Transform &parent = node->mpParent->GetGlobalTransform();
        const Quaternion inverse = parent.mRot.Conjugate();
        local.mTrans = inverse * (world.mTrans - parent.mTrans);
        local.mRot = inverse * world.mRot;
    }
    const Transform &old = node->mLocal;
    if (old.mTrans == local.mTrans && old.mRot == local.mRot)
        return;
    node->mLocal = local;
    node->InvalidateGlobalTransform();
}

void Mover::UpdateAll(float frameTime) {
    for (Mover *mover = GetList().GetHead(); mover != nullptr; mover = LinkedList<Mover, 0>::Next(mover))
        mover->Update(frameTime);
}

void Mover::InitMetaClassDescription(MetaClassDescription *pDesc) { MetaBuilder<Mover>{pDesc}; }
