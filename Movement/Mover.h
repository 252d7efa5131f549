// Mover: the agent module through which animations move an agent's node. Producers bind
// Transform values named "absoluteNode" and "relativeNode" (value kind 4) to it under a playback
// controller (the animation manager does, when an animation is applied to the agent); every
// bound value goes into one of two Transform mixers the mover owns, made on the first value of
// each kind. Once a frame the mover reads both mixers and writes the node's local transform:
//   - relative (only with a positive step): the blended translation is a velocity in the node's
//     own frame, Nt += step * (Nq applied to (wt t + slerp(identity, q, wr) applied to ta)); its
//     rotation is not applied. The relative mixer passes over every value whose topmost
//     controller is paused (mixer flag 0x40000), so a walk held paused moves nothing;
//   - absolute: the node is pulled towards the blended pose, Nt += wt (t - Nt),
//     R = slerp(Nq, q, wr), Nt += R applied to ta, Nq = R x qa.
// A mixer with nothing contributing reports both weights 0, which leaves the node as it is. The
// node's global transform is invalidated in every update of an enabled mover, values or not.
// The absolute step is held back while the engine has not yet run a frame with time in a scene
// with "Scene Enable Stop Motion" set, unless the agent is a camera (flag 0x1) or walks (0x2).
//
// Listeners: the first AddController of a controller puts one Method1 listener at the tail of its
// end-of-playback list (the stop callbacks DoPlaybackEnd runs) and keeps the controller counted in
// a set; when the controller's playback ends, its values leave both mixers, its listeners of
// this mover leave its list and it leaves the set. The destructor does the same for every
// controller still held, then deletes the mixers.
//
// Soundness beyond the straightforward form: a copy (the object functions' CopyConstruct) is a
// new mover of the same agent and flags at the tail of the global list, with no mixer, no
// controller and no listener (a member-wise copy would carry the source's list links and share
// its mixers); weights at their ends give the ends exactly (a full weight takes the value, a zero
// weight keeps the node), so no slerp towards the mixer's empty rotation is ever taken.
//
// Invariants: every mover is in the global list from construction to destruction, in creation
// order; every controller of the set carries exactly one listener of this mover; a mixer holds
// only values of controllers in the set. Main thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"

class Agent;
class Animation;
class AnimationMixerBase;
class AnimationValueInterfaceBase;

class Mover : public ListNode<Mover, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Mover";

    enum Flag : uint32_t {
        eCameraAgent = 0x1,  // the agent's node held a camera when it was attached
        eWalkingAgent = 0x2, // the agent's walk animator had a forward animation when attached
        eDisabled = 0x4,     // set and cleared by the scripts only: the update does nothing
    };

    // The listener a mover hangs on a controller's end-of-playback list.
    using Listener = Method1<Mover, PlaybackController, Ptr<Mover>>;

    // No agent, no mixers, no controllers, flags 0; at the tail of the global list.
    Mover();
    // A new mover of the same agent and flags (see the top): no mixers, controllers or listeners.
    Mover(const Mover &other);
    Mover &operator=(const Mover &) = delete;
    // Detaches every controller, deletes both mixers, leaves the global list.
    ~Mover();

    // The agent's mover on its node under the empty name, made and attached to the agent when
    // absent; null for an agent without a node.
    static Mover *GetOrCreate(Agent *agent);

    // Binds the mover to the agent: nothing when it is the current one; else the agent is taken
    // and the camera flag set or cleared by whether its node holds a camera, and the walking flag
    // set when it holds a walk animator with a forward animation.
    void AttachNode(Agent *agent);
    // Places this mover's listener on the controller and keeps it, once per controller; the
    // animation is not used. Answers true (false only for a null controller).
    bool AddController(const Ptr<PlaybackController> &controller, Animation *animation);
    // Binds one value: a Transform "absoluteNode" to the absolute mixer, a Transform
    // "relativeNode" to the relative one (each made on first use), at contribution 1 over the
    // whole float range, placing the controller's listener first when it has none; every other
    // value is ignored. Answers true in every case.
    bool AddValue(PlaybackController *controller, const Ptr<AnimationValueInterfaceBase> &value);
    // The listener's method: the controller's values leave both mixers, this mover's listeners
    // leave its end-of-playback list (deleted unless not owned), and it leaves the set.
    void OnControllerEnd(PlaybackController *controller);
    // OnControllerEnd for every controller of the set, smallest first, until it is empty.
    void DetachAllControllers();

    // One frame's step (see the top); a step of 0 applies only the absolute values.
    void Update(float step);
    // Every mover, in list order (the frame's mover step).
    static void UpdateAll(float step);
    static LinkedList<Mover, 0> &GetList();

    Agent *GetAgent() const { return mpAgent.get(); }
    uint32_t GetFlags() const { return mFlags; }
    bool IsDisabled() const { return (mFlags & eDisabled) != 0; }
    // Scripts switch the mover off and on.
    void SetEnabled(bool enabled) { mFlags = enabled ? (mFlags & ~uint32_t(eDisabled)) : (mFlags | eDisabled); }
    AnimationMixerBase *GetAbsoluteMixer() const { return mpAbsoluteMixer; }
    AnimationMixerBase *GetRelativeMixer() const { return mpRelativeMixer; }
    const Set<Ptr<PlaybackController>> &GetControllers() const { return mControllers; }
    int GetControllerCount() const { return mControllers.GetSize(); }
    // The values the absolute mixer holds (active and inactive).
    int GetAbsoluteValueCount() const;
    int GetRelativeValueCount() const;

    // Name "Mover"; one member "mpAgent"; the object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the mover

private:
    // Whether the absolute step waits for the first frame with time (the stop-motion hold).
    bool IsHeldBack() const;
    // A new Transform mixer through operation 7 of the Transform description.
    static AnimationMixerBase *MakeTransformMixer();

    uint32_t mFlags = 0;
    AnimationMixerBase *mpAbsoluteMixer = nullptr; // owned
    AnimationMixerBase *mpRelativeMixer = nullptr; // owned, flag 0x40000
    Set<Ptr<PlaybackController>> mControllers;
};
