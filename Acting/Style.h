// Style: the agent module that plays the agent's style idle and style guide. Animations hand it
// the controller that plays a value named "Style Idle" or "Style Guide" (values flagged 0x1000);
// the style keeps one controller for each name and the agent's property of that name (a String
// key, created when absent) while it plays.
// So far the least of it: taking and letting go of the controllers; what the style plays from
// the key comes with acting.
// Invariants: each held controller is counted once; a style holds at most one controller per name.
// Main thread only.
#pragma once

#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class Agent;
class AnimationValueInterfaceBase;
class PlaybackController;

class Style {
public:
    static constexpr const char kMetaTypeName[] = "class Style";

    Style() = default;
    Style(const Style &) = default;
    Style &operator=(const Style &) = default;

    static const Symbol &StyleIdleName();
    static const Symbol &StyleGuideName();

    void SetAgent(Agent *agent) { mpAgent = agent; }
    Agent *GetAgent() const { return mpAgent.get(); }

    // A "Style Idle" or "Style Guide" value: the controller becomes the style's for that name
    // (false, with a warning line, when another already plays it); other values answer true.
    bool AddAnimatedValue(PlaybackController *controller, AnimationValueInterfaceBase *value);
    // Lets go of the controller when it plays the style idle or guide; others change nothing.
    void RemoveAnimatedValue(PlaybackController *controller);

    PlaybackController *GetIdleController() const { return mpIdleController.get(); }
    PlaybackController *GetGuideController() const { return mpGuideController.get(); }

    // Object functions only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the style
    Ptr<PlaybackController> mpIdleController;
    Ptr<PlaybackController> mpGuideController;
    Ptr<PlaybackController> mpOtherController;
    String mText;
};
