// The animation manager: binding an animation's values to an agent, and writing the animated
// properties each frame.
#include "Animation/Chores/AnimationManager.h"

#include <algorithm>
#include <cstddef>

#include "Animation/Chores/Animation.h"
#include "Animation/Chores/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/PropertyValue.h"
#include "Movement/Mover.h"
#include "Scene/Agent.h"

namespace {

// Binds an animation's values to an agent and writes the bound properties frame by frame.
// GetOrCreate puts a manager on the agent's node and sets its agent, without which ApplyAnimation
// does nothing. ApplyAnimation hands mover values to the Mover and stores the property values in
// mProperties, which ApplyProperties later blends into the agent's property set. UpdateAll reaches
// the managers through the global list that constructor and destructor maintain.
bool Ended(const PlaybackController *controller) {
    return controller == nullptr || controller->mFlags.Test(PlaybackController::eFinished);
}

// The range test comes first because shifting a 32-bit value by a negative count or by 32 and more
// is undefined. Mask 0x10 enables kind 4 (0x10 >> 4 is 1); a kind of 32 or above is refused even
// by a mask of all ones.
bool KindEnabled(uint32_t mask, int kind) { return kind >= 0 && kind < 32 && ((mask >> kind) & 1u) != 0; }

// Deletes a computed-value holder when the write is done.
struct HolderGuard {
    ComputedValueBase *mpHolder = nullptr;
    ~HolderGuard() { delete mpHolder; }
};

} // namespace

LinkedList<AnimationManager, 0> &AnimationManager::GetList() {
    // Allocated on first use and never deleted, so a manager destroyed late in the program's exit
    // still finds the list to remove itself from.
    static LinkedList<AnimationManager, 0> *sList = new LinkedList<AnimationManager, 0>();
    return *sList;
}

AnimationManager::AnimationManager() { GetList().AddTail(this); }

AnimationManager::~AnimationManager() { GetList().Remove(this); }

AnimationManager *AnimationManager::GetOrCreate(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    AnimationManager *manager = agent->mpNode->GetObjData<AnimationManager>(Symbol(), true);
    // Done for an existing manager as well, so it follows the agent passed in last.
    if (manager != nullptr)
        manager->SetAgent(agent);
    return manager;
}

void AnimationManager::ApplyAnimation(PlaybackController *controller, Animation *animation, uint32_t kindMask, int,
                                      int) {
    Agent *agent = mpAgent.get();
    if (controller == nullptr || animation == nullptr || agent == nullptr)
        return;
    for (const Ptr<AnimationValueInterfaceBase> &held : animation->mValues) {
        AnimationValueInterfaceBase *value = held.get();
        if (value == nullptr)
            continue;
        const int kind = value->GetKind();
        if (!KindEnabled(kindMask, kind))
            continue;
        // Mover values stop here, even when they also carry kFlagAgentProperty.
        if (kind == kMoverKind) {
            if (Mover *mover = Mover::GetOrCreate(agent))
                mover->AddAbsoluteValue(controller, value);
            continue;
        }
        if ((value->mFlags & kFlagAgentProperty) != 0) {
            PropertySet *props = agent->GetProperties();
            // The key is looked for once, at binding time: one added to the agent later is not
            // animated until the animation is applied again. Applying twice also binds twice, as
            // duplicates are not checked.
            if (props != nullptr && props->ExistKey(value->mName, true))
                mProperties.push_back(PropertyBinding{Ptr<PlaybackController>(controller), value, value->mName});
        }
    }
}

void AnimationManager::ApplyProperties() {
    // Must precede every use of a binding, since mpValue is a bare address that may be stale once
    // its controller has ended. It also leaves only non-null controllers for the loop below, and
    // runs even when the agent has no properties.
    std::erase_if(mProperties, [](const PropertyBinding &b) { return Ended(b.mpController.get()); });
    Agent *agent = mpAgent.get();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    for (const PropertyBinding &binding : mProperties) {
        PlaybackController *controller = binding.mpController.get();
        const float live = controller->mLiveContribution;
        // Written as !(live > 0) so that a NaN contribution is skipped along with zero and
        // negative ones.
        if (!controller->mFlags.Test(PlaybackController::eActive) || !(live > 0.0f))
            continue;
        PropertySet::KeyInfo *key = props->GetKeyInfo(binding.mKey, false, true);
        MetaClassDescription *type = binding.mpValue->GetValueClassDescription();
        // The types must be identical, because the holder made for `type` is applied to a copy of
        // the key's data.
        if (key == nullptr || type == nullptr || key->mValue.GetDescription() != type)
            continue;
        HolderGuard holder;
        if (PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateComputedValue, &holder.mpHolder) !=
                eMetaOpSucceed ||
            holder.mpHolder == nullptr)
            continue;
        binding.mpValue->ComputeValue(holder.mpHolder->GetComputedValue(), controller->mCurrentTime, live);
        if (!holder.mpHolder->HasContribution())
            continue;
        PropertyValue mixed;
        // Blending works on a copy that starts from the key's present value, so several bindings
        // on one key build on each other in binding order.
        if (!mixed.SetData(type, key->mValue.GetData()))
            continue;
        holder.mpHolder->ApplyTo(mixed.GetData(), live);
        MetaOpEquivalenceData same;
        same.mpOther = key->mValue.GetData();
        PerformMetaOperation(mixed.GetData(), type, nullptr, eMetaOpEquivalence, &MetaOperation_EquivalenceDefault,
                             &same);
        // An unchanged result is not written, which also keeps an inherited key from becoming the
        // agent's own for nothing.
        if (same.mbEqual)
            continue;
        // The write lands on the runtime set itself (an inherited key becomes its own).
        props->GetKeyInfo(binding.mKey, true, false)->SetValue(props, mixed.GetData(), type);
    }
}

// The next manager is read after ApplyProperties returns, so the current one must stay alive and
// linked during its own step.
void AnimationManager::UpdateAll(int) {
    for (AnimationManager *manager = GetList().GetHead(); manager != nullptr;
         manager = LinkedList<AnimationManager, 0>::Next(manager))
        manager->ApplyProperties();
}

// Its members sit at fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void AnimationManager::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent;
    // Uses offsetof instead of a probe object, since constructing a manager would link it into the
    // global list. The bindings are left undescribed.
    MetaBuilder<AnimationManager>(pDesc).Member<Ptr<Agent>>(sAgent, "mpAgent",
                                                            int32_t(offsetof(AnimationManager, mpAgent)));
}
