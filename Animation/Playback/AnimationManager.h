// AnimationManager: the per-agent attachment that makes an animation act on an agent. Applying an
// animation under a playback controller hands each of its values to the mixer of what it
// animates, along routes that the kind mask opens:
//   0x1  kind 3 (bones)                        the agent's skeleton instance
//   0x2  kind 4 (motion, "absoluteNode")       the agent's mover (made when absent; only for
//                                              an animation that has such values)
//   0x4  kinds 16-31 (textures), 64-96 (vertices)  the agent's mesh render object
//   0x8  flag 0x20 (a property of the value's name)  a mixer the manager owns per property
//   always, flag 0x1000 (style values)         the agent's style
// A value may take several routes. The animation's companions play with it: for each prefix of
// the agent's animation set, the resource named prefix + the animation's name from its first
// '_' (the whole name when there is none), when it exists, locked on the controller.
//
// The manager remembers the controllers that play on the agent and lets go of their values when
// each ends (a stop callback per application). Once a frame it poses the skeleton (mask 0x1, not
// for hidden agents), brings the mesh's animated textures up to date (0x4) and writes every
// property whose mixer has a contribution, when the mixed value changed or the mixer was just
// given a value (0x8). Property mixers outlive their controllers: an ended controller's property
// keeps its last value, and the next animation of that property reuses the mixer.
//
// Invariants: every manager is in the global list (at its tail when made) from construction to
// destruction; each animated property has exactly one record, keyed by its name; the records
// live as long as the manager. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class Animation;
class AnimationMixerBase;
class AnimationValueInterfaceBase;
class ComputedValueBase;
class Node;
class PropertyKeyFunction;

struct AnimatedPropertyTag {};

// One animated property of the agent: its name, its mixer and the key function through which the
// mixed value is written. Owns both; from the pool "AnimatedPropertyValue".
class AnimatedPropertyValue : public IntrusiveSetHook<AnimatedPropertyTag>, public PooledObject<AnimatedPropertyValue> {
public:
    static constexpr const char kPoolName[] = "AnimatedPropertyValue";
    static constexpr int32_t kPoolInitial = 64, kPoolGrowth = 0;

    AnimatedPropertyValue() = default;
    AnimatedPropertyValue(const AnimatedPropertyValue &) = delete;
    AnimatedPropertyValue &operator=(const AnimatedPropertyValue &) = delete;
    // The computed value, the key function, then the mixer.
    ~AnimatedPropertyValue();

    const Symbol &GetIntrusiveSetKey(AnimatedPropertyTag) const { return mName; }

    Symbol mName;
    AnimationMixerBase *mpMixer = nullptr;
    PropertyKeyFunction *mpKeyFunction = nullptr;
    // The computed value the mixer fills each frame, made on the first update and kept (the mixer
    // writes every field of it, so nothing carries over between frames).
    ComputedValueBase *mpComputed = nullptr;
};

class AnimationManager : public ListNode<AnimationManager, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class AnimationManager";

    // The routes of the kind mask.
    enum Route : uint32_t { eRouteSkeleton = 0x1, eRouteMover = 0x2, eRouteMesh = 0x4, eRouteProperties = 0x8 };
    // What the frame's step passes: everything but the skeleton.
    static constexpr uint32_t kFrameMask = 0xFFFFFFFEu;
    // Value kinds and flags the routes read.
    static constexpr int kBoneKind = 3;
    static constexpr int kSkeletonKind = 3, kMoverKind = 4;
    static constexpr uint32_t kFlagAgentProperty = 0x20;
    static constexpr uint32_t kFlagStyle = 0x1000;
    // Controllers that refuse to leave are tried this many times before RemoveAllAnimations gives up.
    static constexpr int kMaxRemovalFailures = 10;

    AnimationManager();
    AnimationManager(const AnimationManager &) = delete;
    AnimationManager &operator=(const AnimationManager &) = delete;
    ~AnimationManager();

    // The agent's manager on its node under the empty name, made when absent, bound to the
    // agent; null for an agent without a node.
    static AnimationManager *GetOrCreate(Agent *agent);

    void SetAgent(Agent *agent) { mpAgent = agent; }
    Agent *GetAgent() const { return mpAgent.get(); }

    // Binds the animation and its companions to the agent under the controller through the routes
    // the mask opens (see the top); the last two arguments are unused words of callers that pass
    // Answers whether any value was bound.
    bool ApplyAnimation(PlaybackController *controller, Animation *animation, uint32_t kindMask, int, int);
    // Binds one more value under a controller already applied here, along the routes the mask
    // opens (the mover's route stays shut: a mover takes whole animations). Its records go when
    // the controller's playback ends, with the application's. Answers whether it was bound; false
    // for a controller that is not playing on the agent.
    bool ApplyLateValue(PlaybackController *controller, AnimationValueInterfaceBase *value, uint32_t kindMask);
    // Puts the animation and its companions (locked on the controller) into `animations`, each
    // once, in pointer order.
    void CollectAnimations(PlaybackController *controller, Animation *animation, Set<Ptr<Animation>> &animations);
    // The stop callback ApplyAnimation hangs on each controller.
    void OnControllerStopped(PlaybackController *controller);
    // Stops and kills every controller still playing on the agent.
    void RemoveAllAnimations();
    // The first controller (pointer order) named `name`, or null.
    Ptr<PlaybackController> FindController(const Symbol &name) const;

    // The per-frame work for this manager, and for every manager in list order.
    void Update(uint32_t mask);
    static void UpdateAll(int mask);

    static LinkedList<AnimationManager, 0> &GetList();

    // The name prefixes of the agent's animation set ("Walk Animation - Animation Set").
    Set<String> mAnimationSetPrefixes;
    int32_t GetAnimationCount() const { return mNumAnimations; }
    const Set<Ptr<PlaybackController>> &GetControllers() const { return mControllers; }
    // The record of an animated property, or null.
    AnimatedPropertyValue *FindPropertyValue(const Symbol &name) { return mPropertyValues.Find(name); }
    int GetPropertyValueCount() const { return mPropertyValues.GetSize(); }

    // Members "mpAgent", "mNumAnimations"; object functions only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the manager

private:
    struct Routes;
    void OpenRoutes(Routes &routes, PlaybackController *controller, Animation *animation, uint32_t kindMask);
    // Whether any of the animations has a value of the mover's kind.
    static bool HasMoverValues(const Set<Ptr<Animation>> &animations);
    bool BindValue(Routes &routes, PlaybackController *controller, AnimationValueInterfaceBase *value);
    bool BindProperty(PlaybackController *controller, AnimationValueInterfaceBase *value);
    void WriteProperties();

    int32_t mNumAnimations = 0;
    // The controllers playing on the agent, in pointer order.
    Set<Ptr<PlaybackController>> mControllers;
    IntrusiveSet<Symbol, AnimatedPropertyValue, AnimatedPropertyTag> mPropertyValues;
};
