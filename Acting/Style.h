// Style: the agent module that gives a character its moods. It is attached to every agent whose
// property set inherits "module_style.prop" and is driven by the agent's properties:
//   "Style Guide"    the agent's style guide, without extension;
//   "Style Idle"     the mood: a palette class name with an optional "(group)", the name of
//                    another property that holds the mood ("User Idle 3"), or the file name of an
//                    animation or chore that loops directly;
//   "Style Idles On" whether the base idle and the mood idles play;
//   "Style Base Idle" the idle that loops beneath every mood at priority -999;
//   "User Idle 1".."User Idle 5" mood slots that "Style Idle" may name.
// It hears changes through key callbacks and turns each mood into a request to the per-agent
// acting runtime (PaletteClassStatus.h), which cross-fades the idles. Chores animate "Style Idle"
// and "Style Guide" through values flagged 0x1000: the animation manager hands the style their
// controller (AddAnimatedValue), and the style keeps one controller per name.
// Two process-wide switches: persistent behaviour (the mood keys are heard from attachment on,
// not only while a chore animates them) and manual control (the module never writes "Style Idles
// On"; switching it on also switches persistent behaviour on).
// Invariants: each held controller is counted once; at most one controller per animated name;
// every callback the style registered is removed by its destructor. Main thread only.
#pragma once

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class AnimationValueInterfaceBase;
class PropertySet;
class StyleGuide;

class Style {
public:
    static constexpr const char kMetaTypeName[] = "class Style";
    static constexpr const char kModuleFileName[] = "module_style.prop";
    static constexpr int32_t kBaseIdlePriority = -999;

    Style() = default;
    // A copy is a new module of the same agent that has not registered anything yet.
    Style(const Style &other) : mpAgent(other.mpAgent) {}
    Style &operator=(const Style &) = delete;
    ~Style();

    static const Symbol &StyleIdleName();
    static const Symbol &StyleGuideName();

    // Attaches a new module when the agent's set has the module set among its ancestors.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);

    void SetAgent(Agent *agent) { mpAgent = agent; }
    Agent *GetAgent() const { return mpAgent.get(); }

    // A "Style Idle" or "Style Guide" value: the controller becomes the style's for that name
    // (false, with a warning line, when another already plays it); other values answer true.
    bool AddAnimatedValue(PlaybackController *controller, AnimationValueInterfaceBase *value);
    // Lets go of the controller when it plays the style idle or guide; others change nothing.
    void RemoveAnimatedValue(PlaybackController *controller);

    // Applies a mood value (see the header comment for its forms).
    void ProcessIdleVal(const String &value);
    // ProcessIdleVal with the current "Style Idle".
    void ProcessCurrentIdle();
    // The agent's String property named by the value, when present; else the value itself.
    String ResolveIdleName(const String &value);
    void StartBaseIdle();
    void StopBaseIdle();
    // Fades the agent's mood idle out.
    void StopStyleIdle();

    void OnStyleIdlesOnChanged(bool on);
    void OnStyleIdleChanged(const String &value);
    void OnStyleGuideChanged(const String &name);
    void OnUserIdleChanged(const String &value);

    // Sets "Style Idles On" in the set, unless manual control is on.
    static void SetStyleIdlesOn(PropertySet *props, bool on);
    // The named style guide's handle with one lock taken (the caller gives it back).
    static Handle<StyleGuide> GetStyleGuideHandle(const String &name);
    // Writes "module_style.prop" (the root folder's "Properties\Modules\") with the defaults.
    static void WriteDefaultModuleProperties();
    // Fills a set with the module's keys and defaults (what the writer stores).
    static void FillDefaultModuleProperties(PropertySet &set);

    static bool GetPersistentBehavior();
    static void SetPersistentBehavior(bool on);
    static bool GetManualControl();
    // True also switches persistent behaviour on; false leaves it as it is.
    static void SetManualControl(bool on);

    PlaybackController *GetIdleController() const { return mpStyleIdleController.get(); }
    PlaybackController *GetGuideController() const { return mpStyleGuideController.get(); }
    PlaybackController *GetBaseIdleController() const { return mpBaseIdleController.get(); }
    const String &GetStyleGuideName() const { return mStyleGuideName; }

    // Object functions only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    void RegisterMoodCallbacks(PropertySet *props);
    void RemoveMoodCallbacks(PropertySet *props);
    void RegisterIdleCallback(PropertySet *props);
    void RemoveIdleCallback(PropertySet *props);
    void RegisterGuideCallback(PropertySet *props);
    void RemoveGuideCallback(PropertySet *props);
    PropertySet *Props() const;

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the style
    Ptr<PlaybackController> mpStyleIdleController;
    Ptr<PlaybackController> mpStyleGuideController;
    Ptr<PlaybackController> mpBaseIdleController;
    String mStyleGuideName;
    bool mbIdlesOnRegistered = false;
    bool mbIdleRegistered = false;
    bool mbGuideRegistered = false;
    bool mbUserRegistered = false;
};
