// The walk animator: the module, its key callbacks and slots, the look-at node, the shadow and eye
// agents, the priorities and the module file. The frame's walk is in WalkAnimatorUpdate.cpp.
#include "Movement/WalkAnimator.h"


#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Containers/Map.h"
#include "Core/Math/Transform.h"
#include "Core/Reflection/MetaBuilder.h"
#include "GameApp/GameEngine.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"

namespace {

// ---- The keys ----------------------------------------------------------------------------------------

struct WalkKeys {
    // These strings are the property names themselves: a key's callback, its current value and its
    // default in FillModulePropertySet all go through the same Symbol, so a changed spelling here
    // separates the module from property sets that store the old name.
    Symbol mIdle{"Walk Animation - Idle"};
    Symbol mFaceIdle{"Walk Animation - Idle Face"};
    Symbol mForward{"Walk Animation - Forward"};
    Symbol mEyes{"Walk Animation - Eyes"};
    Symbol mTalkingIdle{"Talking Idle"};
    Symbol mTalking{"Talking"};
    Symbol mBlend{"Walk Animation - Blend Animations"};
    Symbol mFadeIn{"Walk Animation - Fade In Time"};
    Symbol mFadeOut{"Walk Animation - Fade Out Time"};
    Symbol mAnimationSet{"Walk Animation - Animation Set"};
    Symbol mLookAtName{"Look-at Target Node Name"};
    Symbol mLookAtPosition{"Look-at Target Node Position"};
    Symbol mLookAtOffset{"Look-at Target Node Offset"};
    Symbol mWalkBoxes{"Walk Animator - Walk Boxes"};
    Symbol mShadow{"Shadow Properties"};
    Symbol mTurnDampen{"Turn Dampen"};
    Symbol mIdleScaleRange{"Idle Scale Range"};
    Symbol mIdleForceStart{"Idle Force Start"};
    Symbol mEyeLookAt{"Eye Look-At Properties"};
    Symbol mEyeLookAtPosition{"Eye Look-At Position"};
    Symbol mUseMinClamp{"Use Forward Scale Min Clamp"};
    Symbol mMinClamp{"Forward Scale Min Clamp"};
    Symbol mSpeedScale{"Walk Speed Scale"};
    Symbol mShadowOffset{"Shadow Offset"};
};
// The keys are built on the first call and never deleted, so a module that is torn down late,
// during static destruction, can still use them.
const WalkKeys &WalkKeysOnce() {
    static const WalkKeys *s = new WalkKeys();
    return *s;
}

// One key the module follows: how its callback is registered, and how the key's current value is
// given to the module's setter (the value the set holds, when it holds the callback's type).
struct KeyEntry {
    // A pointer to a WalkKeys member stands in for the Symbol itself, which lets the table below
    // be constexpr while the keys are built at run time. Users resolve it with
    // WalkKeysOnce().*mKey.
    const Symbol WalkKeys::*mKey;
    void (*mRegister)(PropertySet &, WalkAnimator *, const Symbol &);
    void (*mApply)(PropertySet &, WalkAnimator *, const Symbol &);
};

// The callback holds the bare module pointer, so it must come off before the module dies; SetAgent
// does that with RemoveAllCallbacks(this).
template <class T, auto Method> void RegisterKey(PropertySet &set, WalkAnimator *module, const Symbol &key) {
    set.AddCallback<WalkAnimator, T>(key, module, Method);
}
template <class T, auto Method> void ApplyKey(PropertySet &set, WalkAnimator *module, const Symbol &key) {
    PropertySet::KeyInfo *info = set.GetKeyInfo(key, false, true);
    // The stored type must be exactly T. A value of another type is skipped, not converted, and
    // the module's field stays as it was; this check is also what makes the cast below valid.
    if (info == nullptr || info->mValue.GetDescription() != GetMetaClassDescription<T>())
        return;
    const T *held = static_cast<const T *>(info->mValue.GetData());
    if (held == nullptr)
        return;
    // A copy: the setter may change the key (and so the value's storage).
    T value(*held);
    (module->*Method)(value);
}
// Naming T and Method once builds both functions from the same pair, so registering a key and
// applying it cannot drift apart in type or setter.
template <class T, auto Method> constexpr KeyEntry Entry(const Symbol WalkKeys::*key) {
    return KeyEntry{key, &RegisterKey<T, Method>, &ApplyKey<T, Method>};
}

// In registration order: the idle's range and start come before the idle slot that draws with
// them.
constexpr KeyEntry kKeyEntries[] = {
    Entry<AnimOrChore, &WalkAnimator::SetForwardAnimation>(&WalkKeys::mForward),
    Entry<TRange<float>, &WalkAnimator::SetIdleScaleRange>(&WalkKeys::mIdleScaleRange),
    Entry<float, &WalkAnimator::SetIdleForceStart>(&WalkKeys::mIdleForceStart),
    Entry<Handle<PropertySet>, &WalkAnimator::SetEyeLookAtProperties>(&WalkKeys::mEyeLookAt),
    Entry<Handle<PropertySet>, &WalkAnimator::SetShadowProperties>(&WalkKeys::mShadow),
    Entry<Set<String>, &WalkAnimator::SetAnimationSet>(&WalkKeys::mAnimationSet),
    Entry<AnimOrChore, &WalkAnimator::SetIdleAnimation>(&WalkKeys::mIdle),
    Entry<AnimOrChore, &WalkAnimator::SetFaceIdleAnimation>(&WalkKeys::mFaceIdle),
    Entry<AnimOrChore, &WalkAnimator::SetEyeAnimation>(&WalkKeys::mEyes),
    Entry<AnimOrChore, &WalkAnimator::SetTalkingIdle>(&WalkKeys::mTalkingIdle),
    Entry<bool, &WalkAnimator::SetTalking>(&WalkKeys::mTalking),
    Entry<bool, &WalkAnimator::SetBlendAnimations>(&WalkKeys::mBlend),
    Entry<float, &WalkAnimator::SetFadeInTime>(&WalkKeys::mFadeIn),
    Entry<float, &WalkAnimator::SetFadeOutTime>(&WalkKeys::mFadeOut),
    Entry<Handle<WalkBoxes>, &WalkAnimator::SetWalkBoxes>(&WalkKeys::mWalkBoxes),
    Entry<Vector3, &WalkAnimator::SetLookAtTargetNodePosition>(&WalkKeys::mLookAtPosition),
    Entry<float, &WalkAnimator::SetTurnDampen>(&WalkKeys::mTurnDampen),
    Entry<bool, &WalkAnimator::SetUseForwardScaleMinClamp>(&WalkKeys::mUseMinClamp),
    Entry<float, &WalkAnimator::SetForwardScaleMinClamp>(&WalkKeys::mMinClamp),
    Entry<float, &WalkAnimator::SetWalkSpeedScale>(&WalkKeys::mSpeedScale),
};

// ---- Priorities --------------------------------------------------------------------------------------

struct Priorities {
    // With no switch bit set, SetSlot gives a face idle chore and the eye controller the plain
    // idle priority. The default values here are also what ResetPriorities goes back to.
    int32_t mWalk = WalkAnimator::kStartWalkPriority;
    int32_t mEye = WalkAnimator::kStartEyePriority;
    uint32_t mSwitches = 0;
};
// One instance serves all walk animators. SetSlot reads it while it makes a controller, so a
// change made here does not alter the priority of a controller that SetSlot set up earlier.
Priorities &SharedPriorities() {
    static Priorities s;
    return s;
}

// A new number r = rand() / 32767 of the runtime's generator, in [0, 1].
float Random() { return static_cast<float>(WinCRT::Rand()) / static_cast<float>(WinCRT::kRandMax); }

// SetSlot indexes this table with the Slot value, so the texts must stay in the order of that
// enum.
const char *const kMissingTexts[] = {
    "WalkAnimation - Can't find idle animation '",
    "WalkAnimation - Can't find face idle animation '",
    "WalkAnimation - Can't find eye animation '",
    "WalkAnimation - Can't find forward animation '",
};

} // namespace

// ---- Life ----------------------------------------------------------------------------------------------

LinkedList<WalkAnimator, 0> &WalkAnimator::GetList() {
    // The list is allocated once and never freed, so a module destroyed during static destruction
    // can still take itself off it.
    static LinkedList<WalkAnimator, 0> *sList = new LinkedList<WalkAnimator, 0>();
    return *sList;
}

// Every constructor joins the global list and the destructor leaves it, so the list holds live
// modules only. The copy constructor has to do the same by hand.
WalkAnimator::WalkAnimator() { GetList().AddTail(this); }

// Copies the tuning values and the last measured position only. The list node is default-built so
// that the copy does not take over the other module's links, and the agent, controllers,
// animations and listeners are not copied. The copy follows no keys until SetAgent is called on
// it.
WalkAnimator::WalkAnimator(const WalkAnimator &other)
    : ListNode<WalkAnimator, 0>(), mPrevPos(other.mPrevPos), mPrevQuat(other.mPrevQuat),
      mbBlendAnimations(other.mbBlendAnimations), mbUseForwardScaleMinClamp(other.mbUseForwardScaleMinClamp),
      mForwardScaleMinClamp(other.mForwardScaleMinClamp), mWalkSpeedScale(other.mWalkSpeedScale),
      mTurnDampen(other.mTurnDampen), mIdleScaleRange(other.mIdleScaleRange), mFadeInTime(other.mFadeInTime),
      mFadeOutTime(other.mFadeOutTime), mIdleForceStart(other.mIdleForceStart) {
    GetList().AddTail(this);
}

// Tears down in dependency order: off the global list, then the controllers, then the agent's
// callbacks, and last the handles and values that kept the animations loaded.
WalkAnimator::~WalkAnimator() {
    GetList().Remove(this);
    // Controllers go before the animation values below are cleared, because those values hold the
    // locks that keep the animations loaded while they play.
    KillControllers();
    // Passing null only unregisters. The agent's property set holds callbacks with this module's
    // address, and a key change after destruction would otherwise call into freed memory.
    SetAgent(nullptr);
    mhWalkBoxes.Clear();
    mpForwardController = nullptr;
    mpForwardAnimation = nullptr;
    mpForwardRelativeValue = nullptr;
    mIdleAnim.Clear();
    mFaceIdleAnim.Clear();
    mForwardAnim.Clear();
    mEyeAnim.Clear();
    mTalkIdleAnim.Clear();
    mForwardAnimListeners.DeleteAll();
}

// Gives the agent a walk animator if its properties inherit the module's set. The agent needs a
// node, since the module is stored as object data on that node.
void WalkAnimator::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new WalkAnimator();
    // The module is stored before SetAgent runs, because SetAgent applies every key and its
    // setters can create other agents. By then the module can already be found through the node,
    // under the same default Symbol that InstallChoreHold looks up.
    agent->mpNode->AddObjData<WalkAnimator>(module, Symbol());
    module->SetAgent(agent);
}

// Moves the module from one agent to another: old callbacks off, new agent taken, callbacks
// registered, current values applied, position recorded. Registration alone would report later
// changes but not the values already in the set, hence the separate ApplyKeys.
void WalkAnimator::SetAgent(Agent *agent) {
    // Stop listening to the previous agent's keys.
    if (Agent *old = mpAgent.get())
        if (PropertySet *props = old->GetProperties())
            props->RemoveAllCallbacks(this);
    // Take the new agent.
    mpAgent = agent;
    // Detaching stops here. Controllers that are still playing are not touched; the destructor
    // calls KillControllers for them first.
    if (agent == nullptr)
        return;
    // Listen to the new agent's walk keys.
    if (PropertySet *props = agent->GetProperties())
        for (const KeyEntry &entry : kKeyEntries)
            entry.mRegister(*props, this, WalkKeysOnce().*entry.mKey);
    // Read their current values.
    ApplyKeys();
    // Measure movement from where the agent stands now.
    if (agent->mpNode) {
        // The world transform is used, not the local one, so the record also holds for an agent
        // whose node hangs under another node.
        const Transform &world = agent->mpNode->GetGlobalTransform();
        mPrevPos = world.mTrans;
        mPrevQuat = world.mRot;
    }
}

// Pushes the present value of each followed key through the same setter its callback uses.
// SetAgent needs this for the first read, and SetHidden(false) needs it to refill slots that were
// left empty while the agent was hidden.
void WalkAnimator::ApplyKeys() {
    Agent *agent = mpAgent.get();
    if (agent == nullptr)
        return;
    // Table order matters: the idle scale range and force start have to be in place before the
    // idle animation's setter runs, because SetSlot reads both when it starts the idle.
    for (const KeyEntry &entry : kKeyEntries) {
        // Looked up for every key: a setter may have changed the agent's set (or the agent).
        PropertySet *props = agent->GetProperties();
        // If a setter has given the module a different agent, the remaining values of the first
        // one must not be applied to it, so the loop ends.
        if (props == nullptr || mpAgent.get() != agent)
            return;
        entry.mApply(*props, this, WalkKeysOnce().*entry.mKey);
    }
}

// ---- Slots ---------------------------------------------------------------------------------------------

PlaybackController *WalkAnimator::GetSlotController(Slot slot) const {
    // The talking idle is not a slot. It has its own controller and value, handled by
    // StartTalkingIdle and SetTalking.
    switch (slot) {
    case eIdleSlot: return mpIdleController.get();
    case eFaceIdleSlot: return mpFaceIdleController.get();
    case eEyeSlot: return mpEyeController.get();
    case eForwardSlot: return mpForwardController.get();
    }
    return nullptr;
}

const AnimOrChore &WalkAnimator::GetSlotValue(Slot slot) const {
    // The forward case leaves the switch and shares the final return, so the function has a
    // reference to give back for whatever slot value comes in.
    switch (slot) {
    case eIdleSlot: return mIdleAnim;
    case eFaceIdleSlot: return mFaceIdleAnim;
    case eEyeSlot: return mEyeAnim;
    case eForwardSlot: break;
    }
    return mForwardAnim;
}

// Starts a value on a controller the caller has already set up, and returns what plays on this
// agent, or null. kindMask matters only for an animation and chorePriority only for a chore. When
// a value has both an animation and a chore present, the animation wins.
Animation *WalkAnimator::PlayValue(const AnimOrChore &value, PlaybackController *controller, uint32_t kindMask,
                                   int32_t chorePriority) {
    Agent *agent = mpAgent.get();
    if (agent == nullptr)
        return nullptr;
    if (ChoreResource::IsObjectPresent(value.mhAnim)) {
        Animation *animation = value.mhAnim.GetObject();
        // The agent's manager is created on first use, so an agent that has never played anything
        // can still start here.
        AnimationManager *manager = animation != nullptr ? AnimationManager::GetOrCreate(agent) : nullptr;
        if (manager == nullptr)
            return nullptr;
        manager->SetAgent(agent);
        manager->ApplyAnimation(controller, animation, kindMask, 0, 0);
        return animation;
    }
    if (ChoreResource::IsObjectPresent(value.mhChore)) {
        Chore *chore = value.mhChore.GetObject();
        if (chore == nullptr)
            return nullptr;
        Map<String, String> remap;
        // The chore's "default" agent is mapped to this agent's name, so one chore can serve many
        // agents. With an agent named Bob, the part written for "default" plays on Bob, and the
        // lookup below then finds the instance under "Bob".
        remap[String("default")] = agent->mName;
        ChoreInst *instance = chore->CreateInstance(chorePriority, &remap, Ptr<PlaybackController>(controller));
        return instance != nullptr ? instance->FindAgentInstByName(agent->mName) : nullptr;
    }
    return nullptr;
}

// Hands each listener the address of mpForwardAnimation. SetSlot also calls this after clearing
// the pointer, so listeners must expect null, which tells them to let go of the previous
// animation.
void WalkAnimator::TellForwardListeners() {
    MetaClassDescription *type = GetMetaClassDescription<Ptr<PtrBase>>();
    for (FunctionBase *f = mForwardAnimListeners.GetHead(); f != nullptr;) {
        // The next node is read before the call, so a listener that removes and deletes itself
        // while being called does not break the walk.
        FunctionBase *next = LinkedList<FunctionBase, 0>::Next(f);
        f->Call(&mpForwardAnimation, type);
        f = next;
    }
}

bool WalkAnimator::RemoveForwardAnimListener(const FunctionBase &listener) {
    return DeleteEqualCallback(mForwardAnimListeners, listener);
}

// Replaces what a slot plays. The old controller is killed and the slot emptied first, so an early
// exit further down leaves the slot without a controller. Only when the agent is shown and the
// value can be played does the slot get a new locked value and a new controller.
void WalkAnimator::SetSlot(Slot slot, const AnimOrChore &value) {
    const bool forward = slot == eForwardSlot;
    AnimOrChore *member = nullptr;
    Ptr<PlaybackController> *controller = nullptr;
    switch (slot) {
    case eIdleSlot: member = &mIdleAnim, controller = &mpIdleController; break;
    case eFaceIdleSlot: member = &mFaceIdleAnim, controller = &mpFaceIdleController; break;
    case eEyeSlot: member = &mEyeAnim, controller = &mpEyeController; break;
    case eForwardSlot: member = &mForwardAnim, controller = &mpForwardController; break;
    }
    // The value may be the member itself (a caller passing what it read): work on a copy.
    const AnimOrChore v(value);
    // The same animation already playing stays; another one stops.
    if (*controller) {
        // The name check applies only while the slot has a controller. A slot with none goes on
        // and starts the value even if the name is the same, which is how an idle first set on a
        // hidden agent begins once the agent is shown.
        if (v.NameEquals(*member))
            return;
        (*controller)->Kill();
        *controller = nullptr;
    }
    // Forget what the slot played.
    member->Clear();
    if (forward) {
        // Both pointers refer to the animation that was just stopped, so they are dropped together
        // with its controller.
        mpForwardAnimation = nullptr;
        mpForwardRelativeValue = nullptr;
    }
    Agent *agent = mpAgent.get();
    if (agent == nullptr)
        return;
    // A hidden agent plays nothing.
    if (agent->mbHidden) {
        // The slot was cleared above and the new value is not kept here. SetHidden(false) reads it
        // again from the agent's keys.
        if (forward)
            TellForwardListeners();
        return;
    }
    // An empty value leaves the slot empty.
    if (v.IsEmpty()) {
        if (forward)
            TellForwardListeners();
        // An empty value that still has a name was asked for but could not be found, and is
        // reported. A key that was simply left unset has no name and passes silently.
        const String name = v.GetName();
        if (!name.empty())
            ConsoleOut(0) << kMissingTexts[slot] << name << " for agent " << agent->mName << "'\n";
        return;
    }
    // Keep the value loaded while it plays.
    *member = v;
    // The lock is taken on the member, not on the local copy, because the copy ends with this
    // function while the animation plays on.
    member->Lock();
    // A controller of its own for the slot.
    PlaybackController *made = PlaybackController::New();
    if (made == nullptr) {
        member->Clear();
        if (forward)
            TellForwardListeners();
        return;
    }
    *controller = made;
    Priorities &p = SharedPriorities();
    // Two priorities are kept because a value may be an animation or a chore: the first goes on
    // the controller, the second to the chore instance that PlayValue creates. The idle slot
    // leaves both at the idle priority.
    int32_t priority = kIdlePriority, chorePriority = kIdlePriority;
    switch (slot) {
    case eIdleSlot: break;
    case eFaceIdleSlot:
        // The controller always gets the face idle priority. A chore stays at the idle priority
        // until the face idle switch is set.
        priority = kFaceIdlePriority;
        chorePriority = (p.mSwitches & kSwitchFaceIdleChore) != 0 ? kFaceIdlePriority : kIdlePriority;
        break;
    case eEyeSlot:
        // Here the switch works the other way round from the face idle: the chore always gets the
        // shared eye priority, and it is the controller that waits for its switch.
        priority = (p.mSwitches & kSwitchEyeController) != 0 ? p.mEye : kIdlePriority;
        chorePriority = p.mEye;
        break;
    case eForwardSlot: priority = chorePriority = p.mWalk; break;
    }
    made->SetPriority(priority);
    made->SetFlags(PlaybackController::eLooping);
    const float length = member->GetLength();
    made->SetLength(length);
    // Idles start at a random scale within the idle range.
    if (slot == eIdleSlot) {
        const TRange<float> &range = mIdleScaleRange;
        // Variation needs a negative force start and a range of some width. With a range of 0.85
        // to 1.15, a draw of 0.5 gives a scale of 1.0, and a second draw of 0.25 starts a 4 second
        // idle at 1 second. Agents sharing an idle therefore do not move in step.
        if (mIdleForceStart < 0.0f && range.min != range.max) {
            made->SetTimeScale(range.min + (range.max - range.min) * Random());
            made->SetTime(length * Random());
        } else {
            made->SetTimeScale(1.0f);
            // A force start of 0.5 begins the idle at 0.5, at normal speed. A negative one gets
            // here only when the range has no width, and then the idle begins at 0.
            made->SetTime(mIdleForceStart < 0.0f ? 0.0f : mIdleForceStart);
        }
    } else if (!forward) {
        // Face idles and eyes vary between 0.85 and 1.15 whatever the agent's idle range says: a
        // draw of 0 gives 0.85 and a draw of 1 gives 1.15. The forward slot gets no random scale
        // or start time.
        made->SetTimeScale(0.85f + 0.3f * Random());
        made->SetTime(length * Random());
    }
    // Play it; the forward animation is not routed to the mover.
    Animation *played = PlayValue(*member, made, forward ? ~uint32_t(AnimationManager::eRouteMover) : ~0u, chorePriority);
    // The value's name names the controller.
    const Symbol name(member->GetName());
    if (!forward) {
        made->SetName(name);
        made->Play();
        return;
    }
    // The forward animation's relative node tells the mover how far the agent steps.
    mpForwardAnimation = played;
    // The value may have produced nothing to play, for example a chore without an instance for
    // this agent. Listeners are still told below, and they then receive null.
    if (played != nullptr) {
        mpForwardRelativeValue = played->FindValue(Symbol("relativeNode"), GetMetaClassDescription<Transform>());
        // The forward animation starts with no weight and, unlike the other slots, is not set
        // playing here, so it does not show on the agent until its contribution is raised.
        made->SetContribution(0.0f);
        made->SetName(name);
    }
    TellForwardListeners();
}

// ---- The talking idle ------------------------------------------------------------------------------------

float WalkAnimator::TalkingIdleTransitionTime() {
    // This tenth of a second is what counts when there is no preference set.
    float seconds = 0.1f;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<float>(Symbol("Talking Idle Transition Time"), seconds, 1);
    return seconds;
}

// Puts a new talking idle into mpTalkController at zero contribution. It neither stops nor fades
// the controller that was there, so a caller that needs a handover must keep its own pointer to
// the old one, as SetTalkingIdle does.
void WalkAnimator::StartTalkingIdle(const AnimOrChore &value) {
    // The caller may pass mTalkIdleAnim itself, which is cleared just below, so the value is
    // copied first.
    const AnimOrChore v(value);
    // Forget the previous talking idle.
    mTalkIdleAnim.Clear();
    // Nothing to play, or no agent to play it on.
    if (!v.IsValid() || mpAgent.get() == nullptr) {
        mpTalkController = nullptr;
        return;
    }
    // Keep the value loaded while it plays.
    mTalkIdleAnim = v;
    mTalkIdleAnim.Lock();
    PlaybackController *made = PlaybackController::New();
    if (made == nullptr) {
        mTalkIdleAnim.Clear();
        mpTalkController = nullptr;
        return;
    }
    mpTalkController = made;
    const float length = mTalkIdleAnim.GetLength();
    made->SetPriority(kTalkPriority);
    made->SetFlags(PlaybackController::eLooping);
    made->SetLength(length);
    // Weight starts at zero so that the idle does not pop in: SetTalking raises it with a fade in,
    // SetTalkingIdle with a cross-fade.
    made->SetContribution(0.0f);
    made->SetTimeScale(0.85f + 0.3f * Random());
    made->SetTime(length * Random());
    // Play it at the talking priority.
    PlayValue(mTalkIdleAnim, made, ~0u, kTalkPriority);
    // The controller takes the animation's name.
    made->SetName(Symbol(mTalkIdleAnim.GetName()));
    made->Play();
}

// Starts or ends the talking idle, with mpTalkController as the state: a held controller means the
// agent is talking.
void WalkAnimator::SetTalking(bool talking) {
    Agent *agent = mpAgent.get();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (talking) {
        // A repeated true must not restart an idle that is already playing.
        if (mpTalkController || props == nullptr)
            return;
        AnimOrChore idle;
        props->GetKeyValue<AnimOrChore>(WalkKeysOnce().mTalkingIdle, idle, 1);
        StartTalkingIdle(idle);
        if (PlaybackController *controller = mpTalkController.get()) {
            // StartTalkingIdle left the contribution at zero, so the full weight is set before the
            // fade in begins.
            controller->SetContribution(1.0f);
            controller->FadeIn(TalkingIdleTransitionTime(), 0);
        }
        return;
    }
    if (PlaybackController *controller = mpTalkController.get()) {
        // The controller is faded, not killed, and the module lets go of it at once. A new
        // SetTalking(true) during the fade therefore finds no controller and starts a fresh one.
        controller->FadeOut(TalkingIdleTransitionTime(), 0);
        mpTalkController = nullptr;
    }
}

void WalkAnimator::SetTalkingIdle(const AnimOrChore &value) {
    Agent *agent = mpAgent.get();
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    // Only a talking agent changes its talking idle.
    bool talking = false;
    // When the agent is not talking nothing needs storing here, because SetTalking reads the
    // talking idle from the key each time it starts.
    if (props == nullptr || !props->GetKeyValue<bool>(WalkKeysOnce().mTalking, talking, 1) || !talking)
        return;
    // Already playing this idle.
    if (mpTalkController && value.NameEquals(mTalkIdleAnim))
        return;
    // Start the new idle before the old one goes.
    Ptr<PlaybackController> old = mpTalkController;
    // This call overwrites mpTalkController, which is why the old controller is held in a local
    // pointer until the cross-fade below.
    StartTalkingIdle(value);
    // Either side may be null: no old controller means only a fade in, and a new value that could
    // not start means only a fade out. With neither there is nothing to fade.
    if (old || mpTalkController)
        FadeControllers(old.get(), mpTalkController.get(), TalkingIdleTransitionTime(), 1.0f, 0);
}

// ---- Look-at, shadow and eye agents, walk boxes, animation set -------------------------------------------

void WalkAnimator::SetEyeLookAtProperties(Handle<PropertySet> properties) {
    Agent *agent = mpAgent.get();
    // Only an agent in a scene with usable properties gets a look-at target.
    if (agent == nullptr || !PropertySet::IsUsable(properties) || agent->mpScene == nullptr)
        return;
    // One look-at target per agent.
    const String name = String("obj_lookAt") + agent->mName;
    // This setter runs again each time ApplyKeys does, for instance whenever the agent is shown.
    // The name check keeps that from making a second target: an agent named Bob has just
    // "obj_lookAtBob".
    if (Agent::FindAgent(Symbol(name)) != nullptr)
        return;
    // Where the target starts.
    Vector3 position;
    if (PropertySet *props = agent->GetProperties())
        props->GetKeyValue<Vector3>(WalkKeysOnce().mEyeLookAtPosition, position, 1);
    // The raw agent pointer may dangle after CreateAgent, so the weak pointer is tested before the
    // agent is used again.
    WeakPtr<Agent> self(agent);
    Agent *made = agent->mpScene->CreateAgent(name, properties, position, Quaternion::Identity(), true);
    // Creating an agent may run scripts: the owner may be gone.
    if (made != nullptr && made->mpNode && self.get() != nullptr && agent->mpNode)
        made->mpNode->AttachToParent(agent->mpNode.get(), false);
}

// The shadow is found by name on each call, so the module holds no pointer that could outlive it.
// The suffix must match the one in SetShadowProperties: Bob's shadow is "Bob_shadow".
Agent *WalkAnimator::GetShadowAgent() const {
    const Agent *agent = mpAgent.get();
    return agent != nullptr ? Agent::FindAgent(Symbol(agent->mName + "_shadow")) : nullptr;
}

void WalkAnimator::SetShadowProperties(Handle<PropertySet> properties) {
    Agent *agent = mpAgent.get();
    // Only an agent in a scene with usable properties gets a shadow.
    if (agent == nullptr || !PropertySet::IsUsable(properties) || agent->mpScene == nullptr)
        return;
    // One shadow per agent.
    const String name = agent->mName + "_shadow";
    // Showing the agent applies this key again, and an existing shadow is then kept as it is. New
    // shadow properties therefore have no effect on a shadow that already exists.
    if (Agent::FindAgent(Symbol(name)) != nullptr)
        return;
    // The shadow sits just above the ground.
    Vector3 offset(0.0f, 0.001f, 0.0f);
    if (PropertySet *shadowProps = ReachPropertySet(properties))
        shadowProps->GetKeyValue<Vector3>(WalkKeysOnce().mShadowOffset, offset, 1);
    WeakPtr<Agent> self(agent);
    Agent *shadow = agent->mpScene->CreateAgent(name, properties, offset, Quaternion::Identity(), true);
    // As with the eye target, creating an agent may have destroyed the owner, so the weak pointer
    // is checked before anything is read through agent.
    if (shadow == nullptr || self.get() == nullptr || !agent->mpNode || !shadow->mpNode)
        return;
    shadow->mpNode->AttachToParent(agent->mpNode.get(), false);
    // The shadow follows its owner's keys.
    PropertySet *own = agent->GetProperties();
    PropertySet *theirs = shadow->GetProperties();
    if (own != nullptr && theirs != nullptr) {
        // The owner's present visibility is copied once, so a shadow made for an invisible owner
        // starts out invisible too. Later changes reach the shadow through SetHidden.
        bool visible = false;
        own->GetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible, 1);
        theirs->SetKeyValue<bool>(AgentKeys::RuntimeVisible(), visible);
    }
}

// Places a named extra node of the skeleton, creating it if needed, at a position that is written
// as its local translation.
void WalkAnimator::SetLookAtTargetNodePosition(const Vector3 &position) {
    Agent *agent = mpAgent.get();
    // Only an agent with a skeleton and a node can be looked at.
    SkeletonInstance *skeleton = agent != nullptr ? SkeletonInstance::Find(agent) : nullptr;
    if (skeleton == nullptr || !agent->mpNode)
        return;
    // The bone the look-at target is attached to.
    String name("LookHere");
    if (PropertySet *props = agent->GetProperties())
        props->GetKeyValue<String>(WalkKeysOnce().mLookAtName, name, 1);
    SkeletonInstance::ExtraNode *extra = skeleton->FindOrCreateNode(Symbol(name), true);
    Node *node = extra != nullptr ? extra->mNode.get() : nullptr;
    if (node == nullptr)
        return;
    // Move the target there.
    node->mLocal.mTrans = position;
    // The translation was written straight into the local transform, so the cached world transform
    // has to be marked stale or readers would still get the old place.
    node->InvalidateGlobalTransform();
    node->AttachToParent(agent->mpNode.get(), false);
}

void WalkAnimator::SetWalkBoxes(const Handle<WalkBoxes> &walkBoxes) {
    // The lock moves with the handle: off the old record, onto the new one.
    mhWalkBoxes = walkBoxes;
}

void WalkAnimator::SetAnimationSet(const Set<String> &prefixes) {
    AnimationManager *manager = AnimationManager::GetOrCreate(mpAgent.get());
    if (manager == nullptr)
        return;
    manager->SetAgent(mpAgent.get());
    // A caller may pass the manager's own set back in. There is then nothing to copy, and
    // assigning a container to itself is avoided.
    if (&prefixes != &manager->mAnimationSetPrefixes)
        manager->mAnimationSetPrefixes = prefixes;
}

// ---- Visibility and controllers ----------------------------------------------------------------------

void WalkAnimator::SetHidden(bool hidden) {
    // The shadow hides with its owner.
    if (Agent *shadow = GetShadowAgent())
        shadow->SetHidden(hidden);
    // A hidden agent's idles, eyes and face stop.
    if (hidden) {
        // Controllers are stopped, not killed, so they stay in their slots. When the agent is
        // shown again with the same animation names, SetSlot keeps them and they resume. The
        // forward and talking controllers are left alone here.
        for (PlaybackController *c : {mpEyeController.get(), mpIdleController.get(), mpFaceIdleController.get()})
            if (c != nullptr)
                c->Stop();
        return;
    }
    // A shown agent picks its animations up again from its keys.
    ApplyKeys();
    // This must follow ApplyKeys. A kept controller is still stopped because SetSlot returned
    // early for it, and a slot whose value changed now holds a different controller, so the
    // pointers are read only at this point.
    for (PlaybackController *c : {mpEyeController.get(), mpIdleController.get(), mpFaceIdleController.get()})
        if (c != nullptr)
            c->Play();
}

void WalkAnimator::KillControllers() {
    // The loop goes over the addresses of the members so that each one can be set to null after
    // its kill. The talking controller is included although it is not a slot.
    for (Ptr<PlaybackController> *c :
         {&mpEyeController, &mpIdleController, &mpFaceIdleController, &mpForwardController, &mpTalkController}) {
        if (PlaybackController *controller = c->get()) {
            // Letting go of the pointer would not be enough to stop playback: SetTalking does
            // exactly that and lets its fade run on.
            controller->Kill();
            *c = nullptr;
        }
    }
}

// ---- Priorities --------------------------------------------------------------------------------------

void WalkAnimator::UseCurrentPriorities() {
    // Only the switches change. The walk and eye priorities keep whatever values they have, unlike
    // in UsePrioritiesVer2, which sets all three.
    SharedPriorities().mSwitches |= kSwitchFaceIdleChore | kSwitchEyeController;
}

void WalkAnimator::UsePrioritiesVer2() {
    Priorities &p = SharedPriorities();
    p.mSwitches |= kSwitchFaceIdleChore | kSwitchEyeController;
    p.mWalk = kVer2WalkPriority;
    p.mEye = kVer2EyePriority;
}

// Assigning a fresh object restores both start priorities and clears every switch at once.
void WalkAnimator::ResetPriorities() { SharedPriorities() = Priorities(); }
int32_t WalkAnimator::GetWalkPriority() { return SharedPriorities().mWalk; }
int32_t WalkAnimator::GetEyePriority() { return SharedPriorities().mEye; }
uint32_t WalkAnimator::GetPrioritySwitches() { return SharedPriorities().mSwitches; }

// ---- The module file ----------------------------------------------------------------------------------

void WalkAnimator::FillModulePropertySet(PropertySet &set) {
    // Each default must be stored with the type its entry in kKeyEntries uses, because ApplyKey
    // ignores a value of any other type. That is why the types are spelled out instead of being
    // deduced.
    const WalkKeys &k = WalkKeysOnce();
    set.SetKeyValue<AnimOrChore>(k.mIdle, AnimOrChore());
    set.SetKeyValue<AnimOrChore>(k.mFaceIdle, AnimOrChore());
    set.SetKeyValue<AnimOrChore>(k.mForward, AnimOrChore());
    set.SetKeyValue<AnimOrChore>(k.mEyes, AnimOrChore());
    set.SetKeyValue<AnimOrChore>(k.mTalkingIdle, AnimOrChore());
    set.SetKeyValue<bool>(k.mTalking, false);
    set.SetKeyValue<bool>(k.mBlend, true);
    set.SetKeyValue<float>(k.mFadeIn, 0.1f);
    set.SetKeyValue<float>(k.mFadeOut, 0.1f);
    set.SetKeyValue<Set<String>>(k.mAnimationSet, Set<String>());
    set.SetKeyValue<String>(k.mLookAtName, String("LookHere"));
    set.SetKeyValue<Vector3>(k.mLookAtPosition, Vector3(0.0f, 1.5f, 0.0f));
    set.SetKeyValue<Vector3>(k.mLookAtOffset, Vector3(0.0f, 0.0f, 0.0f));
    set.SetKeyValue<Handle<WalkBoxes>>(k.mWalkBoxes, Handle<WalkBoxes>());
    set.SetKeyValue<Handle<PropertySet>>(k.mShadow, Handle<PropertySet>());
    set.SetKeyValue<float>(k.mTurnDampen, 12.5f);
    set.SetKeyValue<TRange<float>>(k.mIdleScaleRange, TRange<float>(0.85f, 1.15f));
    // A negative start means that none is forced. Together with the range above, a default idle
    // gets a random scale and a random start time in SetSlot.
    set.SetKeyValue<float>(k.mIdleForceStart, -1.0f);
    set.SetKeyValue<Handle<PropertySet>>(k.mEyeLookAt, Handle<PropertySet>());
    set.SetKeyValue<Vector3>(k.mEyeLookAtPosition, Vector3(0.0f, 1.5f, 1.5f));
    set.SetKeyValue<bool>(k.mUseMinClamp, false);
    set.SetKeyValue<float>(k.mMinClamp, 1.0f);
    set.SetKeyValue<float>(k.mSpeedScale, 1.0f);
    // The flag is added with OR, so flags already on the set are kept.
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

void WalkAnimator::InstallChoreHold() {
    // The hook is called with a node, not an agent, so the module is looked up in the node's
    // object data. Nodes without a walk animator are passed over.
    ChoreAgentInst::SetPlacementTakenHook([](Node &node) {
        if (WalkAnimator *walker = node.GetObjData<WalkAnimator>(Symbol(), false))
            walker->IgnoreMovementThisFrame();
    });
}

bool WalkAnimator::WriteDefaultProperties() {
    // The fill function is handed over as a pointer, so the file and any set filled directly by it
    // share one list of defaults.
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

// ---- Description ---------------------------------------------------------------------------------------

void WalkAnimator::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // These are static so that they outlive this call.
    static MetaMemberDescription sAgent, sIdle, sFaceIdle, sEye, sTalk, sForward, sPrevPos, sPrevQuat, sRange, sStart;
    // Offsets from a probe's storage: constructing a module would join the global list.
    alignas(WalkAnimator) static unsigned char sProbe[sizeof(WalkAnimator)];
    // The buffer is never constructed as a module; it only gives OffsetOf an address to measure
    // members from. Its alignment and size are those of the real class.
    const auto &p = *reinterpret_cast<const WalkAnimator *>(sProbe);
    using ContainerMeta::OffsetOf;
    // The type and the member pointer in each entry have to be changed along with the field they
    // describe. The text name is a plain string, so the compiler will not notice when a field is
    // renamed.
    MetaBuilder<WalkAnimator>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", OffsetOf(p, &WalkAnimator::mpAgent))
        .Member<Ptr<PlaybackController>>(sIdle, "mpIdleController", OffsetOf(p, &WalkAnimator::mpIdleController))
        .Member<Ptr<PlaybackController>>(sFaceIdle, "mpFaceIdleController",
                                         OffsetOf(p, &WalkAnimator::mpFaceIdleController))
        .Member<Ptr<PlaybackController>>(sEye, "mpEyeController", OffsetOf(p, &WalkAnimator::mpEyeController))
        .Member<Ptr<PlaybackController>>(sTalk, "mpTalkController", OffsetOf(p, &WalkAnimator::mpTalkController))
        .Member<Ptr<PlaybackController>>(sForward, "mpForwardController",
                                         OffsetOf(p, &WalkAnimator::mpForwardController))
        .Member<Vector3>(sPrevPos, "mPrevPos", OffsetOf(p, &WalkAnimator::mPrevPos))
        .Member<Quaternion>(sPrevQuat, "mPrevQuat", OffsetOf(p, &WalkAnimator::mPrevQuat))
        .Member<TRange<float>>(sRange, "mIdleScaleRange", OffsetOf(p, &WalkAnimator::mIdleScaleRange))
        .Member<float>(sStart, "mIdleForceStart", OffsetOf(p, &WalkAnimator::mIdleForceStart));
}
