// The Style agent module: mood properties into acting requests (see Style.h).
#include "Acting/Style.h"

#include "Acting/ActingPaletteClass.h"
#include "Acting/PaletteClassStatus.h"
#include "Acting/StyleGuide.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Dialog/Classic/DialogManager.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"

namespace {

bool gStylePersistentBehavior = false;
bool gStyleManualControl = false;

struct StyleKeys {
    Symbol mIdlesOn{"Style Idles On"};
    Symbol mIdle{"Style Idle"};
    Symbol mGuide{"Style Guide"};
    Symbol mBaseIdle{"Style Base Idle"};
    Symbol mUser[5]{Symbol("User Idle 1"), Symbol("User Idle 2"), Symbol("User Idle 3"), Symbol("User Idle 4"),
                    Symbol("User Idle 5")};
    Symbol mBaseIdleTime{"Style Base Idle Transition Time"};
};

// Built on the first call and never deleted, so the keys do not depend on the order in which
// statics are constructed and stay usable for a module destroyed late at exit.
const StyleKeys &StyleKeysOnce() {
    static const StyleKeys *sKeys = new StyleKeys();
    return *sKeys;
}

using StyleBoolCallback = Method1<Style, bool, Ptr<Style>>;
using StyleTextCallback = Method1<Style, String, Ptr<Style>>;

// The base idle's fade: the preference when present, else the given default.
float StyleBaseIdleTime(float fallback) {
    // One preference serves both directions: when it is set, the base idle fades in and out over
    // the same time; without it StartBaseIdle uses 0.5 s and StopBaseIdle 1.5 s.
    float value = fallback;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<float>(StyleKeysOnce().mBaseIdleTime, value, 1);
    return value;
}

// Counterpart of the lock taken in GetStyleGuideHandle. Every way out of ProcessIdleVal after that
// lock must pass through here, or the guide's count stays one too high.
void StyleGiveLockBack(const Handle<StyleGuide> &guide) {
    if (HandleObjectInfo *record = guide.GetHandleObjectInfo())
        record->ModifyLockCount(-1);
}

// The dialog in progress owns the statuses a mood starts now.
int32_t StyleOwnerKey() { return DialogManager::Get().GetActiveInstanceID(); }

} // namespace

const Symbol &Style::StyleIdleName() { return StyleKeysOnce().mIdle; }
const Symbol &Style::StyleGuideName() { return StyleKeysOnce().mGuide; }

bool Style::GetPersistentBehavior() { return gStylePersistentBehavior; }
void Style::SetPersistentBehavior(bool on) { gStylePersistentBehavior = on; }
bool Style::GetManualControl() { return gStyleManualControl; }
void Style::SetManualControl(bool on) {
    gStyleManualControl = on;
    if (on)
        gStylePersistentBehavior = true;
}

PropertySet *Style::Props() const { return mpAgent != nullptr ? mpAgent->GetProperties() : nullptr; }

// ---- Attachment and callbacks ----------------------------------------------------------------------

void Style::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    // The node will own the module, so an agent without one is refused; all refusals come before
    // the allocation, so nothing has to be undone.
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new Style();
    module->mpAgent = agent;
    if (PropertySet *props = agent->GetProperties()) {
        // The on/off key is heard whatever the switches say. The mood keys are added here only
        // under persistent behaviour; otherwise AddAnimatedValue adds the idle or guide callback
        // once a chore animates that value.
        props->AddCallback<Style, bool>(StyleKeysOnce().mIdlesOn, module, &Style::OnStyleIdlesOnChanged);
        module->mbIdlesOnRegistered = true;
        if (gStylePersistentBehavior)
            module->RegisterMoodCallbacks(props);
    }
    agent->mpNode->AddObjData<Style>(module, Symbol());
}

// The flag limits this to one registration however often it is asked for, so the single removal in
// RemoveIdleCallback is enough.
void Style::RegisterIdleCallback(PropertySet *props) {
    if (mbIdleRegistered || props == nullptr)
        return;
    props->AddCallback<Style, String>(StyleKeysOnce().mIdle, this, &Style::OnStyleIdleChanged);
    mbIdleRegistered = true;
}

// The removal passes a callback built from the same object and method, so the method named here
// must stay the one that RegisterIdleCallback uses. With a null set the flag stays as it was.
void Style::RemoveIdleCallback(PropertySet *props) {
    if (!mbIdleRegistered || props == nullptr)
        return;
    props->RemoveKeyCallback(StyleKeysOnce().mIdle, StyleTextCallback(this, &Style::OnStyleIdleChanged));
    mbIdleRegistered = false;
}

void Style::RegisterGuideCallback(PropertySet *props) {
    if (mbGuideRegistered || props == nullptr)
        return;
    props->AddCallback<Style, String>(StyleKeysOnce().mGuide, this, &Style::OnStyleGuideChanged);
    mbGuideRegistered = true;
}

void Style::RemoveGuideCallback(PropertySet *props) {
    if (!mbGuideRegistered || props == nullptr)
        return;
    props->RemoveKeyCallback(StyleKeysOnce().mGuide, StyleTextCallback(this, &Style::OnStyleGuideChanged));
    mbGuideRegistered = false;
}

// The set must not be null: the idle and guide helpers test it, the loop over the user slots does
// not. The five slots share one flag, so they are added and removed together.
void Style::RegisterMoodCallbacks(PropertySet *props) {
    RegisterIdleCallback(props);
    RegisterGuideCallback(props);
    if (!mbUserRegistered) {
        for (const Symbol &slot : StyleKeysOnce().mUser)
            props->AddCallback<Style, String>(slot, this, &Style::OnUserIdleChanged);
        mbUserRegistered = true;
    }
}

void Style::RemoveMoodCallbacks(PropertySet *props) {
    RemoveIdleCallback(props);
    RemoveGuideCallback(props);
    if (mbUserRegistered) {
        for (const Symbol &slot : StyleKeysOnce().mUser)
            props->RemoveKeyCallback(slot, StyleTextCallback(this, &Style::OnUserIdleChanged));
        mbUserRegistered = false;
    }
}

// The controllers go first, by the same path as when a chore ends, because RemoveAnimatedValue
// still works on the agent's properties. The callbacks must be gone before the module is, since
// they hold a plain pointer to it.
Style::~Style() {
    if (mpStyleIdleController != nullptr)
        RemoveAnimatedValue(mpStyleIdleController.get());
    if (mpStyleGuideController != nullptr)
        RemoveAnimatedValue(mpStyleGuideController.get());
    if (PropertySet *props = Props()) {
        if (mbIdlesOnRegistered)
            props->RemoveKeyCallback(StyleKeysOnce().mIdlesOn, StyleBoolCallback(this, &Style::OnStyleIdlesOnChanged));
        // Whatever the switch says now: every callback this module registered goes.
        RemoveMoodCallbacks(props);
    }
    // The base idle is not faded: it goes with the agent.
    mpBaseIdleController = nullptr;
    mpStyleIdleController = nullptr;
    mpStyleGuideController = nullptr;
}

// Writing the key is what starts or stops the idles: the change comes back through
// OnStyleIdlesOnChanged. Under manual control only writes made outside this function have that
// effect.
void Style::SetStyleIdlesOn(PropertySet *props, bool on) {
    if (gStyleManualControl || props == nullptr)
        return;
    props->SetKeyValue<bool>(StyleKeysOnce().mIdlesOn, on);
}

// The base idle follows the switch in both modes. The mood follows it only under persistent
// behaviour; otherwise it is driven by the "Style Idle" callback and by the release of the
// controller in RemoveAnimatedValue.
void Style::OnStyleIdlesOnChanged(bool on) {
    if (on) {
        if (gStylePersistentBehavior)
            ProcessCurrentIdle();
        StartBaseIdle();
    } else {
        if (gStylePersistentBehavior)
            StopStyleIdle();
        StopBaseIdle();
    }
}

void Style::OnStyleIdleChanged(const String &value) { ProcessIdleVal(value); }

// The only place that sets mStyleGuideName, and ProcessIdleVal reads this copy, not the property,
// so no mood starts before a guide change has been heard. Without persistent behaviour a new guide
// waits for the next mood value. Repeating the same name does not restart the mood.
void Style::OnStyleGuideChanged(const String &name) {
    if (name == mStyleGuideName)
        return;
    mStyleGuideName = name;
    if (gStylePersistentBehavior)
        ProcessCurrentIdle();
}

// The slot's new text is ignored: a slot matters only when "Style Idle" names it, so the current
// mood is resolved again from the start.
void Style::OnUserIdleChanged(const String &) { ProcessCurrentIdle(); }

// ---- Animated values -----------------------------------------------------------------------------

bool Style::AddAnimatedValue(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    // True means "no conflict", not "controller kept": values with other names also answer true
    // and leave the style unchanged.
    if (controller == nullptr || value == nullptr)
        return true;
    const bool idle = value->mName == StyleIdleName();
    if (!idle && value->mName != StyleGuideName())
        return true;
    Ptr<PlaybackController> &held = idle ? mpStyleIdleController : mpStyleGuideController;
    if (held != nullptr) {
        ConsoleOut(2) << "Style::AddAnimatedValue"
                      << (idle ? " Warning, > 1 chore with style idle animation attempted to play on agent: "
                               : " Warning, > 1 chore with style guide animation attempted to play on agent: ")
                      << (mpAgent != nullptr ? mpAgent->mName : String()) << "\n";
        return false;
    }
    // Held before any property is touched, so the controller is kept even for an agent without
    // properties, and callbacks run by the writes below already find it in place.
    held = controller;
    PropertySet *props = Props();
    if (props == nullptr)
        return true;
    // The key is made a String because the callbacks registered below and the read in
    // ProcessCurrentIdle take it as one.
    if (!props->ExistKey(value->mName, true))
        props->CreateKey(value->mName, GetMetaClassDescription<String>());
    // Only an animated idle turns the idles on; an animated guide just makes guide changes heard.
    if (idle) {
        SetStyleIdlesOn(props, true);
        if (!gStylePersistentBehavior)
            RegisterIdleCallback(props);
    } else if (!gStylePersistentBehavior) {
        RegisterGuideCallback(props);
    }
    return true;
}

void Style::RemoveAnimatedValue(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    PropertySet *props = Props();
    if (mpStyleIdleController.get() == controller) {
        // Removed before the empty text is written below, so that clearing "Style Idle" does not
        // return through OnStyleIdleChanged as a request for an empty mood.
        if (!gStylePersistentBehavior)
            RemoveIdleCallback(props);
        ActingPaletteClass::PaletteClassStatus *last = nullptr;
        const bool hasLast = mpAgent != nullptr && ActingPaletteClass::GetLastStatus(mpAgent->mName, last);
        // A mood a dialog started stays until the dialog ends.
        if (!hasLast || last->mKey == -1) {
            SetStyleIdlesOn(props, false);
            // Under persistent behaviour the text stays and the switch's own handler stops the
            // mood. Here that handler stops only the base idle, so the mood must be stopped
            // explicitly.
            if (!gStylePersistentBehavior) {
                if (props != nullptr)
                    props->SetKeyValue<String>(StyleIdleName(), String());
                if (hasLast)
                    StopStyleIdle();
            }
        }
        // Emptying the slot lets the next chore in: until then AddAnimatedValue refuses another
        // controller for this name.
        mpStyleIdleController = nullptr;
    } else if (mpStyleGuideController.get() == controller) {
        if (!gStylePersistentBehavior) {
            // As with the idle, the callback goes before the text is cleared; mStyleGuideName
            // therefore keeps the last guide's name.
            RemoveGuideCallback(props);
            if (props != nullptr)
                props->SetKeyValue<String>(StyleGuideName(), String());
        }
        mpStyleGuideController = nullptr;
    }
}

// ---- Moods ---------------------------------------------------------------------------------------

String Style::ResolveIdleName(const String &value) {
    // One level of lookup only: with "Style Idle" set to "User Idle 3" and that slot holding
    // "happy (tense)", the result is "happy (tense)", which is not looked up again. A slot that
    // exists but is empty gives an empty mood.
    if (PropertySet *props = Props()) {
        String named;
        if (props->GetKeyValue<String>(Symbol(value), named, 1))
            return named;
    }
    return value;
}

void Style::ProcessCurrentIdle() {
    // A missing key is passed on as an empty mood; the request is not skipped here.
    String value;
    if (PropertySet *props = Props())
        props->GetKeyValue<String>(StyleIdleName(), value, 1);
    ProcessIdleVal(value);
}

Handle<StyleGuide> Style::GetStyleGuideHandle(const String &name) {
    Handle<StyleGuide> handle(name);
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->ModifyLockCount(1);
    return handle;
}

void Style::ProcessIdleVal(const String &value) {
    PropertySet *props = Props();
    if (props == nullptr || mpAgent == nullptr)
        return;
    // Starts false, so a set without the key counts as switched off.
    bool on = false;
    props->GetKeyValue<bool>(StyleKeysOnce().mIdlesOn, on, 1);
    // The guide name is required even for an animation or chore named directly, although that path
    // never opens the guide.
    if (mStyleGuideName.empty() || !on)
        return;
    // Held by value: a request may run callbacks that change the agent's keys.
    const String agentName = mpAgent->mName;
    // Resolved before the extension is examined, so a user slot may hold a file name too:
    // "Wave.ANM" becomes a direct idle, while "happy" has no extension and goes to the guide.
    const String name = ResolveIdleName(value);
    const String extension = name.Extension();
    const bool chore = extension.EqualsNoCase(String("chore"));
    if (chore || extension.EqualsNoCase(String("anm"))) {
        // The extension's letter case does not matter here: the handle is typed by the test
        // above, not by the name's own spelling.
        AnimOrChore idle;
        if (chore)
            idle.SetChore(Handle<Chore>(name));
        else
            idle.SetAnimation(Handle<Animation>(name));
        ActingPaletteClass::SetAgentIdle(agentName, idle, StyleOwnerKey());
        return;
    }
    const String fileName = mStyleGuideName + "." + StyleGuide::kExtension;
    // The lock spans the lookups and the request, because paletteClass and group point into the
    // loaded guide.
    Handle<StyleGuide> guide = GetStyleGuideHandle(fileName);
    StyleGuide *object = guide.GetObject();
    if (object == nullptr) {
        ConsoleOut(0) << "Style::ProcessIdleVal" << " Error, unable to open style guide: " << fileName << "\n";
        StyleGiveLockBack(guide);
        return;
    }
    String groupName;
    String moodName = name;
    // For "happy (tense)" open is 6 and close is 12, so the group is the 5 characters from 7,
    // "tense", and the mood is trimmed to "happy". The group text itself is not trimmed. With only
    // one of the two parentheses the whole text is the mood.
    const size_t open = name.find('(');
    const size_t close = name.find(')');
    if (open != String::npos && close != String::npos) {
        // The group is what lies between the first "(" and the first ")"; a ")" before the "("
        // names no group (and the text is the mood as it stands, parentheses removed).
        if (close > open)
            groupName = String(name.substr(open + 1, close - open - 1));
        moodName.RemoveDelimited("(", ")", false);
        moodName.Trim();
    }
    // A mood the guide lacks leaves the class null and the request is still made. The group stays
    // -1 when none is named, when "()" is empty or when the name is unknown; only the last prints
    // the warning.
    ActingPaletteClass *paletteClass = object->FindPaletteClass(moodName);
    int32_t groupID = -1;
    if (paletteClass != nullptr && !groupName.empty()) {
        if (ActingPaletteGroup *group = paletteClass->FindPaletteGroupByName(groupName))
            groupID = group->GetUniqueID();
        else
            ConsoleOut(0) << "Warning, unable to find group: " << groupName << " during mood transition\n";
    }
    ActingPaletteClass::SetAgentPaletteClass(agentName, guide, paletteClass, groupID, StyleOwnerKey());
    // Given back only after the request, by which time a started idle's controller holds the guide
    // itself.
    StyleGiveLockBack(guide);
}

void Style::StopStyleIdle() {
    if (mpAgent == nullptr)
        return;
    // A request with no guide and no class is how a mood is ended; the fade is left to the acting
    // runtime.
    ActingPaletteClass::SetAgentPaletteClass(mpAgent->mName, Handle<StyleGuide>(), nullptr, -1, -1);
}

// ---- The base idle ---------------------------------------------------------------------------------

void Style::StartBaseIdle() {
    Agent *agent = mpAgent.get();
    PropertySet *props = Props();
    // A base idle already held is left running, so repeated "on" changes neither restart nor stack
    // it. A new "Style Base Idle" value is therefore picked up only after StopBaseIdle.
    if (mpBaseIdleController != nullptr || agent == nullptr || props == nullptr)
        return;
    AnimOrChore base;
    if (!props->GetKeyValue<AnimOrChore>(StyleKeysOnce().mBaseIdle, base, 1))
        return;
    // The animation has precedence over the chore. If it is present but cannot be had as an
    // object, nothing plays; the chore is not tried instead.
    if (ChoreResource::IsObjectPresent(base.mhAnim)) {
        Animation *animation = base.mhAnim.GetObject();
        AnimationManager *manager = animation != nullptr ? AnimationManager::GetOrCreate(agent) : nullptr;
        if (manager == nullptr)
            return;
        const float t = StyleBaseIdleTime(0.5f);
        manager->SetAgent(agent);
        mpBaseIdleController = PlaybackController::New();
        mpBaseIdleController->SetLength(animation->mLength);
        mpBaseIdleController->SetPriority(kBaseIdlePriority);
        manager->ApplyAnimation(mpBaseIdleController.get(), animation, ~0u, 0, 0);
        mpBaseIdleController->SetName(animation->mName);
        mpBaseIdleController->Play();
        mpBaseIdleController->FadeIn(t, PlaybackController::eFadeLinear);
        mpBaseIdleController->SetFlags(PlaybackController::eLooping);
    } else if (ChoreResource::IsObjectPresent(base.mhChore)) {
        Chore *chore = base.mhChore.GetObject();
        if (chore == nullptr)
            return;
        const float t = StyleBaseIdleTime(0.5f);
        // Maps the chore's default actor, in any of these three spellings, to this agent, so one
        // chore can serve as base idle for different characters.
        Map<String, String> remap;
        remap[String("default")] = agent->mName;
        remap[String("Default")] = agent->mName;
        remap[String("DEFAULT")] = agent->mName;
        mpBaseIdleController = PlaybackController::New();
        chore->CreateInstance(kBaseIdlePriority, &remap, mpBaseIdleController);
        mpBaseIdleController->Play();
        mpBaseIdleController->FadeIn(t, PlaybackController::eFadeLinear);
        mpBaseIdleController->SetFlags(PlaybackController::eLooping);
    }
}

void Style::StopBaseIdle() {
    if (mpBaseIdleController == nullptr)
        return;
    mpBaseIdleController->FadeOut(StyleBaseIdleTime(1.5f), PlaybackController::eFadeLinear);
    // Dropped at once, without waiting for the fade, so StartBaseIdle can make a new controller
    // while the old idle is still fading out.
    mpBaseIdleController = nullptr;
}

// ---- The module file -------------------------------------------------------------------------------

void Style::FillDefaultModuleProperties(PropertySet &set) {
    // The value types must match those used to read and hear the keys elsewhere: bool for the
    // switch, AnimOrChore for the base idle, String for the rest. The transition time is absent
    // because it is read from the preferences.
    const StyleKeys &k = StyleKeysOnce();
    set.SetKeyValue<bool>(k.mIdlesOn, false);
    set.SetKeyValue<String>(k.mIdle, String());
    set.SetKeyValue<String>(k.mGuide, String());
    set.SetKeyValue<AnimOrChore>(k.mBaseIdle, AnimOrChore());
    for (const Symbol &slot : k.mUser)
        set.SetKeyValue<String>(slot, String());
    set.mPropertyFlags.Set(0x8000);
}

void Style::WriteDefaultModuleProperties() {
    WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillDefaultModuleProperties);
}

void Style::InitMetaClassDescription(MetaClassDescription *pDesc) { MetaBuilder<Style> describe(pDesc); }
