// The animation manager: routing an animation's values to what they animate on an agent, the
// companions of an animation set, and the per-frame pose, mesh and property step.
#include "Animation/Playback/AnimationManager.h"

#include <cstddef>

#include "Acting/Style.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Movement/Mover.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertyKeyFunction.h"
#include "Scene/Agent.h"

namespace {

using StopCallback = Method1<AnimationManager, PlaybackController, Ptr<AnimationManager>>;

// The mixer is written at the next update even when its value looks unchanged.
constexpr uint32_t kMixerFlagWriteNext = 0x2000;

// Both ranges include their ends: 16, 31, 64 and 96 pass, 32 to 63 and 97 do not. BindValue relies
// on that gap, since it splits the accepted kinds with a single test at 31.
bool IsMeshKind(int kind) { return (kind >= 16 && kind <= 31) || (kind >= 64 && kind <= 96); }

} // namespace

// ---- Records ------------------------------------------------------------------------------------

AnimatedPropertyValue::~AnimatedPropertyValue() {
    // A record whose property was never written still has a null mpComputed, and deleting null
    // does nothing, so no checks are needed.
    delete mpComputed;
    mpComputed = nullptr;
    delete mpKeyFunction;
    mpKeyFunction = nullptr;
    delete mpMixer;
    mpMixer = nullptr;
}

// ---- Life ---------------------------------------------------------------------------------------

LinkedList<AnimationManager, 0> &AnimationManager::GetList() {
    // The list is on the heap and never deleted, so a manager destroyed late in program shutdown
    // can still unlink itself from it.
    static LinkedList<AnimationManager, 0> *sList = new LinkedList<AnimationManager, 0>();
    return *sList;
}

AnimationManager::AnimationManager() { GetList().AddTail(this); }

AnimationManager::~AnimationManager() {
    // The order matters. Leaving the list first keeps UpdateAll from reaching a manager that is
    // being taken down. The animations go next, while the agent and the property records still
    // exist, because OnControllerStopped uses both to release a controller's values.
    GetList().Remove(this);
    RemoveAllAnimations();
    while (!mPropertyValues.IsEmpty()) {
        AnimatedPropertyValue &record = *mPropertyValues.begin();
        // The record carries its own set hook, so it has to be unlinked before it is deleted. The
        // loop then starts again from the new first record.
        mPropertyValues.Remove(record);
        delete &record;
    }
    mpAgent = nullptr;
}

AnimationManager *AnimationManager::GetOrCreate(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    AnimationManager *manager = agent->mpNode->GetObjData<AnimationManager>(Symbol(), true);
    // The agent is set on each call, not just for a new manager: the constructor leaves it unset,
    // and ApplyAnimation refuses to work without one.
    if (manager != nullptr)
        manager->SetAgent(agent);
    return manager;
}

// ---- Applying -----------------------------------------------------------------------------------

void AnimationManager::CollectAnimations(PlaybackController *controller, Animation *animation,
                                         Set<Ptr<Animation>> &animations) {
    if (animation == nullptr)
        return;
    // The animation goes in before the early return below, so one without an owner record, or on
    // an agent without prefixes, is still collected by itself.
    animations.Insert(Ptr<Animation>(animation));
    HandleObjectInfo *record = animation->GetOwnerRecord();
    if (record == nullptr || mAnimationSetPrefixes.IsEmpty())
        return;
    const String &name = record->GetName();
    // With the prefix "bob", the name "adam_walk.anm" gives the suffix "_walk.anm" and the
    // candidate "bob_walk.anm". The name "walk.anm" has no underscore, so the candidate is
    // "bobwalk.anm".
    const size_t underscore = name.find('_');
    const String suffix = underscore == String::npos ? name : String(name.substr(underscore));
    for (const String &prefix : mAnimationSetPrefixes) {
        const String candidate = prefix + suffix;
        // The agent's own prefix leads back to the animation that is being applied, for example
        // "adam" with "adam_walk.anm". That one is already in the set and needs no lookup.
        if (Symbol(candidate) == animation->mName)
            continue;
        Handle<Animation> companion(candidate);
        Animation *found = companion.GetObject();
        if (found == nullptr)
            continue;
        // The local handle ends with this iteration, so the controller is given the record to
        // hold. When there is no controller, the companion is collected without that hold.
        if (controller != nullptr)
            controller->AddHeldHandle(companion.GetHandleObjectInfo());
        animations.Insert(Ptr<Animation>(found));
    }
}

bool AnimationManager::BindProperty(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    Agent *agent = mpAgent.get();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    const Symbol &key = value->mName;
    if (props == nullptr || !props->ExistKey(key, true))
        return false;
    // An inherited key gets a copy of its own, so that the animation changes only this agent.
    props->PromoteKeyToLocal(key);
    // The lookup is by property name, so values from several controllers that animate the same
    // property meet in one mixer and are blended there.
    AnimatedPropertyValue *record = mPropertyValues.Find(key);
    if (record == nullptr) {
        MetaOpCreateAnimMixerData made;
        MetaClassDescription *type = value->GetValueClassDescription();
        if (type == nullptr ||
            PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateAnimMixer, nullptr, &made) == eMetaOpFail ||
            made.mpResult == nullptr)
            return false;
        record = new (std::nothrow) AnimatedPropertyValue();
        if (record == nullptr) {
            // Nothing owns the new mixer until a record takes it, so it has to be deleted here
            // when the record cannot be allocated.
            delete made.mpResult;
            return false;
        }
        // The name is the key the set files the record under, so it must be in place before
        // Insert. The mixer and key function are filled in first too, because OnControllerStopped
        // and WriteProperties use the mixer of every record in the set without a null check.
        record->mName = key;
        record->mpMixer = made.mpResult;
        record->mpMixer->mName = key;
        record->mpKeyFunction = new PropertyKeyFunction(props, key);
        mPropertyValues.Insert(*record);
    }
    record->mpMixer->AddValue(controller, Ptr<AnimationValueInterfaceBase>(value), 1.0f, AnimationValueAddRange{});
    // This makes WriteProperties skip its comparison with the stored value. The bit stays set
    // until a write really happens, so a frame without a contribution does not use it up.
    record->mpMixer->mFlags |= kMixerFlagWriteNext;
    return true;
}

// The routes one application opens: the mask narrowed to what the agent has, and the objects
// along them. The style is looked up once, by the first style value.
struct AnimationManager::Routes {
    uint32_t mMask = 0;
    Node *mpNode = nullptr;
    Mover *mpMover = nullptr;
    RenderObject_Mesh *mpMesh = nullptr;
    SkeletonInstance *mpSkeleton = nullptr;
    Style *mpStyle = nullptr;
    // Tells "not looked up yet" apart from "looked up, and the node has no style", since mpStyle
    // is null in both cases. Without it, a node without a style would be searched again for each
    // style value.
    bool mbStyleLooked = false;
};

// The caller must have set routes.mpNode, which is used here unchecked. For the mover, mesh and
// skeleton a null pointer is what closes the route in BindValue; only the property route is
// decided there by its mask bit.
void AnimationManager::OpenRoutes(Routes &routes, PlaybackController *controller, Animation *animation,
                                  uint32_t kindMask) {
    Node *node = routes.mpNode;
    routes.mMask = kindMask;
    if ((routes.mMask & eRouteMover) != 0) {
        routes.mpMover = node->GetObjData<Mover>(Symbol(), true);
        if (routes.mpMover != nullptr) {
            routes.mpMover->AttachNode(mpAgent.get());
            // The mover receives the controller and the whole animation here, before BindValue
            // offers it the single values.
            routes.mpMover->AddController(controller, animation);
        } else {
            routes.mMask &= ~uint32_t(eRouteMover);
        }
    }
    if ((routes.mMask & eRouteMesh) != 0) {
        routes.mpMesh = node->GetObjData<RenderObject_Mesh>(Symbol(), false);
        if (routes.mpMesh == nullptr)
            routes.mMask &= ~uint32_t(eRouteMesh);
    }
    routes.mpSkeleton =
        (routes.mMask & eRouteSkeleton) != 0 ? node->GetObjData<SkeletonInstance>(Symbol(), false) : nullptr;
}

// The tests are independent, not an else chain, so one value can be bound more than once. A value
// of kind 3 with flags 0x1020 is offered to the skeleton, the style and the property route. The
// answer is true as soon as one of them accepts it.
bool AnimationManager::BindValue(Routes &routes, PlaybackController *controller, AnimationValueInterfaceBase *value) {
    bool bound = false;
    const int kind = value->GetKind();
    if (routes.mpSkeleton != nullptr && kind == kSkeletonKind && routes.mpSkeleton->AddBoneValue(controller, value))
        bound = true;
    if (routes.mpMover != nullptr && kind == kMoverKind && routes.mpMover->AddValue(controller, value))
        bound = true;
    if (routes.mpMesh != nullptr && IsMeshKind(kind)) {
        const Ptr<AnimationValueInterfaceBase> shared(value);
        // IsMeshKind has already passed, so this one test is enough: kind 20 goes to the textures
        // and kind 70 to the vertices.
        if (kind <= 31 ? routes.mpMesh->AddAnimatedTextureValue(controller, shared)
                       : routes.mpMesh->AddAnimatedVertexValue(controller, shared))
            bound = true;
    }
    if ((value->mFlags & kFlagStyle) != 0) {
        if (!routes.mbStyleLooked) {
            routes.mpStyle = routes.mpNode->GetObjData<Style>(Symbol(), false);
            routes.mbStyleLooked = true;
        }
        if (routes.mpStyle != nullptr && routes.mpStyle->AddAnimatedValue(controller, value))
            bound = true;
    }
    if ((routes.mMask & eRouteProperties) != 0 && (value->mFlags & kFlagAgentProperty) != 0 &&
        BindProperty(controller, value))
        bound = true;
    return bound;
}

// The companions count as well: a motion value in any one of the collected animations opens the
// mover's route. Empty slots are skipped.
bool AnimationManager::HasMoverValues(const Set<Ptr<Animation>> &animations) {
    for (const Ptr<Animation> &held : animations)
        for (const Ptr<AnimationValueInterfaceBase> &slot : held->mValues)
            if (slot.get() != nullptr && slot->GetKind() == kMoverKind)
                return true;
    return false;
}

bool AnimationManager::ApplyAnimation(PlaybackController *controller, Animation *animation, uint32_t kindMask, int,
                                      int) {
    Agent *agent = mpAgent.get();
    if (controller == nullptr || animation == nullptr || agent == nullptr || !agent->mpNode)
        return false;
    // The tree's time follows the agent's scene unless it follows one already.
    if (controller->GetTimeScaleOwner() == nullptr && agent->mpScene != nullptr)
        controller->SetTimeScaleOwner(agent->mpScene.get());
    // The animation and its companions.
    Set<Ptr<Animation>> animations;
    // This has to come before the routes are opened, because whether the mover is needed depends
    // on the values of the companions too.
    CollectAnimations(controller, animation, animations);
    // The routes that can be taken. The mover's only for animations that carry its values: a
    // mover binds its listener to every controller it is handed and rewrites its node every
    // frame, which no other animation needs.
    Routes routes;
    routes.mpNode = agent->mpNode.get();
    if ((kindMask & eRouteMover) != 0 && !HasMoverValues(animations))
        kindMask &= ~uint32_t(eRouteMover);
    OpenRoutes(routes, controller, animation, kindMask);
    // Every value of every animation along its open routes.
    bool bound = false;
    for (const Ptr<Animation> &held : animations) {
        Animation *b = held.get();
        ++mNumAnimations;
        // The set keeps a controller once, however many animations it brings, so the single Remove
        // in OnControllerStopped is enough.
        mControllers.Insert(Ptr<PlaybackController>(controller));
        if (HandleObjectInfo *record = b->GetOwnerRecord())
            controller->AddHeldHandle(record);
        for (const Ptr<AnimationValueInterfaceBase> &slot : b->mValues) {
            AnimationValueInterfaceBase *value = slot.get();
            if (value != nullptr && BindValue(routes, controller, value))
                bound = true;
        }
    }
    // One stop callback per application.
    controller->mStopCallbacks.AddTail(new StopCallback(this, &AnimationManager::OnControllerStopped));
    // False means that no value found a taker, not that nothing happened: the controller is still
    // registered here and carries the stop callback until it ends.
    return bound;
}

// The controller must already be in mControllers. That means ApplyAnimation has hung the stop
// callback on it, so this value is released with the others and no further callback is added.
bool AnimationManager::ApplyLateValue(PlaybackController *controller, AnimationValueInterfaceBase *value,
                                      uint32_t kindMask) {
    Agent *agent = mpAgent.get();
    if (controller == nullptr || value == nullptr || agent == nullptr || !agent->mpNode ||
        !mControllers.Contains(Ptr<PlaybackController>(controller)))
        return false;
    Routes routes;
    routes.mpNode = agent->mpNode.get();
    // Only the mover's route reads the animation argument, and its bit is cleared here, so null
    // can be passed. A value of the mover's kind can still be bound through its style or property
    // flag.
    OpenRoutes(routes, controller, nullptr, kindMask & ~uint32_t(eRouteMover));
    return BindValue(routes, controller, value);
}

// ---- Ending ----------------------------------------------------------------------------------------

void AnimationManager::OnControllerStopped(PlaybackController *controller) {
    --mNumAnimations;
    // The set's count may be the last one but the callback's run keeps the controller alive.
    mControllers.Remove(Ptr<PlaybackController>(controller));
    if (Agent *agent = mpAgent.get()) {
        if (Node *node = agent->mpNode.get()) {
            // The mask of the application is not remembered, so the skeleton, mesh and style are
            // each asked to drop the controller's values. The false in these lookups means an
            // absent object is not created just to be emptied.
            if (auto *skeleton = node->GetObjData<SkeletonInstance>(Symbol(), false))
                skeleton->RemoveValues(controller);
            if (auto *mesh = node->GetObjData<RenderObject_Mesh>(Symbol(), false))
                mesh->RemoveAnimatedValues(controller);
            if (auto *style = node->GetObjData<Style>(Symbol(), false))
                style->RemoveAnimatedValue(controller);
        }
    }
    // This stands outside the agent check because the mixers belong to the manager and must let go
    // of the controller even when the agent or its node is gone.
    for (AnimatedPropertyValue &record : mPropertyValues)
        record.mpMixer->RemoveValues(controller);
    if (controller != nullptr) {
        // ApplyAnimation keeps no pointer to the callback it added, so an equal one, with the same
        // manager and method, is built to find it.
        const StopCallback probe(this, &AnimationManager::OnControllerStopped);
        DeleteEqualCallback(controller->mStopCallbacks, probe);
    }
}

void AnimationManager::RemoveAllAnimations() {
    int failures = 0;
    while (!mControllers.IsEmpty()) {
        const int32_t before = mControllers.GetSize();
        // Held by value, because stopping the controller normally runs OnControllerStopped, which
        // takes its entry out of the set while it is still in use here.
        Ptr<PlaybackController> first = *mControllers.begin();
        first->Stop();
        first->Kill();
        // A pass fails when the set did not shrink. Failures add up over the whole call and a
        // success does not reset them: ten are tolerated and the eleventh gives up.
        if (mControllers.GetSize() == before && ++failures > kMaxRemovalFailures) {
            ConsoleOut(0) << "Can't remove all animations!\n";
            // The controllers keep their references, but not callbacks into a manager that may be
            // about to go.
            const StopCallback probe(this, &AnimationManager::OnControllerStopped);
            // A controller has one callback for each application, so equal ones are deleted until
            // none is found.
            for (const Ptr<PlaybackController> &controller : mControllers)
                while (DeleteEqualCallback(controller->mStopCallbacks, probe)) {
                }
            return;
        }
    }
}

Ptr<PlaybackController> AnimationManager::FindController(const Symbol &name) const {
    for (const Ptr<PlaybackController> &controller : mControllers)
        if (controller->mName == name)
            return controller;
    return nullptr;
}

// ---- The frame ---------------------------------------------------------------------------------------

void AnimationManager::WriteProperties() {
    Agent *agent = mpAgent.get();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    for (AnimatedPropertyValue &record : mPropertyValues) {
        // The key may have been removed from the agent since the value was bound. Its record is
        // then passed over but kept.
        PropertySet::KeyInfo *key = props->GetKeyInfo(record.mName, false, true);
        AnimationMixerBase *mixer = record.mpMixer;
        if (key == nullptr)
            continue;
        MetaClassDescription *type = mixer->GetValueClassDescription();
        // The computed value is made once, and if that fails the property is skipped and tried
        // again at the next update.
        if (record.mpComputed == nullptr &&
            (PerformMetaOperation(nullptr, type, nullptr, eMetaOpCreateComputedValue, &record.mpComputed) !=
                 eMetaOpSucceed ||
             record.mpComputed == nullptr))
            continue;
        ComputedValueBase *computed = record.mpComputed;
        mixer->ComputeValue(computed->GetComputedValue(), 0.0f, 1.0f);
        if (!computed->HasContribution())
            continue;
        // A stored value of another type forces a write. This also protects the comparison below,
        // which reads both sides as the mixer's type and so may only run when the types match.
        bool changed = (mixer->mFlags & kMixerFlagWriteNext) != 0 || key->mValue.GetDescription() != type;
        if (!changed) {
            MetaOpEquivalenceData same;
            same.mpOther = key->mValue.GetData();
            PerformMetaOperation(computed->GetValue(), type, nullptr, eMetaOpEquivalence,
                                 &MetaOperation_EquivalenceDefault, &same);
            changed = !same.mbEqual;
        }
        if (!changed)
            continue;
        record.mpKeyFunction->Call(computed->GetValue(), type);
        mixer->mFlags &= ~kMixerFlagWriteNext;
    }
}

// Being hidden stops only the posing of the skeleton; textures and properties go on.
// WriteProperties needs no node and checks the agent itself.
void AnimationManager::Update(uint32_t mask) {
    Agent *agent = mpAgent.get();
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node != nullptr && (mask & eRouteSkeleton) != 0 && !agent->mbHidden)
        if (auto *skeleton = node->GetObjData<SkeletonInstance>(Symbol(), false))
            skeleton->Update();
    if (node != nullptr && (mask & eRouteMesh) != 0)
        if (auto *mesh = node->GetObjData<RenderObject_Mesh>(Symbol(), false))
            mesh->ApplyAnimatedTextureValues();
    if ((mask & eRouteProperties) != 0)
        WriteProperties();
}

void AnimationManager::UpdateAll(int mask) {
    // The next manager is read only after Update returns, so a manager must still be in the list
    // at the end of its own update.
    for (AnimationManager *manager = GetList().GetHead(); manager != nullptr;
         manager = LinkedList<AnimationManager, 0>::Next(manager))
        manager->Update(uint32_t(mask));
}

// Its members sit at fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void AnimationManager::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent, sCount;
    MetaBuilder<AnimationManager>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(AnimationManager, mpAgent)))
        .Member<int32_t>(sCount, "mNumAnimations", int32_t(offsetof(AnimationManager, mNumAnimations)));
}
