// Mover: the agent module that places its agent's node from animated values. Producers bind
// "absoluteNode" transform values (value kind 4) to it under a playback controller (the
// animation manager does, when an animation is applied to the agent); each update mixes what the
// active controllers play into the node's world transform: lower priorities first, each moving
// the transform toward its value by its weight times the controller's live contribution (a full
// weight takes the value outright), so the highest priority playing at full weight wins.
// So far the least of it: absolute placement only ("relativeNode" motion and its advance come
// with the movement modules).
//
// A binding holds its controller counted and its value by address. The value belongs to the
// animation that plays it, which ends (kills) the controller before the value goes; a binding
// whose controller has ended is dropped without its value being touched.
// Invariants: every mover is in the global list from construction to destruction; an update
// writes the node only when its local transform changes, so a resting agent's node and the
// listeners of its transform are left alone. Main thread only.
#pragma once

#include <vector>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"

class Agent;
class Animation;
class AnimationValueInterfaceBase;
class PlaybackController;

class Mover : public ListNode<Mover, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Mover";

    Mover();
    Mover(const Mover &) = delete;
    Mover &operator=(const Mover &) = delete;
    ~Mover();

    // The agent's mover on its node under the empty name, made (and bound to the agent) when
    // absent; null for an agent without a node.
    static Mover *GetOrCreate(Agent *agent);

    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // Binds an "absoluteNode" value played by `controller`.
    void AddAbsoluteValue(PlaybackController *controller, AnimationValueInterfaceBase *value);
    // The animation manager's entry points: the agent the mover works for; the controller of an
    // animation played on the agent (kept until it ends); and one value of that animation, of
    // which a Transform named "absoluteNode" is bound (other motion comes with the movement
    // modules). AddValue always answers true.
    void AttachNode(Agent *agent) { SetAgent(agent); }
    void AddController(PlaybackController *controller, Animation *animation);
    bool AddValue(PlaybackController *controller, AnimationValueInterfaceBase *value);
    int GetControllerCount() const { return static_cast<int>(mControllers.size()); }
    // How many bindings are held (ended ones included until the next update drops them).
    int GetAbsoluteValueCount() const { return static_cast<int>(mAbsolute.size()); }

    // Applies the mixed absolute values to the agent's node. With a step of 0 this only brings
    // the node up to date; there is no relative motion to advance yet.
    void Update(float step);
    // Every mover, in list order (the frame's mover step).
    static void UpdateAll(float frameTime);

    static LinkedList<Mover, 0> &GetList();

    // No members; object functions only (movers are made on their node).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    struct Binding {
        Ptr<PlaybackController> mpController;
        AnimationValueInterfaceBase *mpValue = nullptr;
    };

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the mover
    std::vector<Binding> mAbsolute;
    std::vector<Ptr<PlaybackController>> mControllers;
};
