// AnimationManager: the per-agent record of the animations played on an agent. Applying an
// animation under a playback controller binds each of its values to what it animates: values of
// kind 4 ("absoluteNode") to the agent's mover, values flagged 0x20 to the agent's property of
// the same name when the agent's property sets hold that key. The frame's animation-manager step
// then writes every bound property: the key moves toward the value by the value's own weight
// times the controller's live contribution (a value that reports no weight leaves the key as it
// is), through the key's type description, so any animated key type works.
// So far the least of it: skeletons, meshes and style values, chores and their idle and pose
// refresh come with the animation system.
//
// A binding holds its controller counted and its value by address; the value belongs to the
// animation, which ends (kills) the controller before the value goes, and a binding whose
// controller ended is dropped without its value being read.
// Invariants: every manager is in the global list from construction to destruction; a key is
// written only when its value changes. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

class Agent;
class Animation;
class AnimationValueInterfaceBase;
class PlaybackController;

class AnimationManager : public ListNode<AnimationManager, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class AnimationManager";
    // The value kind handed to the agent's mover.
    static constexpr int kMoverKind = 4;
    // The flag of a value that animates the agent's property of its name.
    static constexpr uint32_t kFlagAgentProperty = 0x20;

    AnimationManager();
    AnimationManager(const AnimationManager &) = delete;
    AnimationManager &operator=(const AnimationManager &) = delete;
    ~AnimationManager();

    // The agent's manager on its node under the empty name, made when absent, bound to the
    // agent; null for an agent without a node.
    static AnimationManager *GetOrCreate(Agent *agent);

    void SetAgent(Agent *agent) { mpAgent = agent; }
    Agent *GetAgent() const { return mpAgent.get(); }

    // Binds every value of `animation` whose kind bit is set in `kindMask` (bit k for kind k;
    // -1 every kind) to the agent under `controller`. The last two arguments are unused flags
    // of callers that pass 0.
    void ApplyAnimation(PlaybackController *controller, Animation *animation, uint32_t kindMask, int, int);
    int GetPropertyBindingCount() const { return static_cast<int>(mProperties.size()); }

    // Writes every bound property of the agent (see the header).
    void ApplyProperties();
    // Every manager, in list order (the frame's animation-manager step; the mode is the frame's).
    static void UpdateAll(int mode);

    static LinkedList<AnimationManager, 0> &GetList();

    // Members "mpAgent"; object functions only.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the manager

private:
    struct PropertyBinding {
        Ptr<PlaybackController> mpController;
        AnimationValueInterfaceBase *mpValue = nullptr;
        Symbol mKey;
    };
    std::vector<PropertyBinding> mProperties;
};
