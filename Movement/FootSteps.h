// FootSteps: the agent module that plays a footstep whenever one of the agent's feet touches the
// ground. An agent whose property set inherits "module_footsteps.prop" gets one at set-up. One
// monitor per foot node measures the foot's height in the agent's own frame each frame and
// reports a touch-down when the height falls below the lower threshold after it rose above the
// upper one; on any touch-down the module plays the next sound of its list, in list order and
// round again, under a new real-time playback controller whose contribution is the volume
// adjust, with a Sound attached to it under its "anon%08X" name. It is a Periodic.
//
// Soundness beyond the straightforward form: a monitor holds its foot node counted, so a node
// deleted from the agent's tree is still measured safely (it simply no longer moves); the
// module's agent counts nothing, since the agent's node owns the module, and every footstep's
// controller holds only its scene weakly, so an agent destroyed while its steps play leaves the
// steps to end by themselves (the module's end unloads only the sounds no step plays); a list of sounds of which none exists or loads plays nothing
// after one pass over it.
//
// Ownership: the agent's node owns the module (an attachment under the empty name). Main thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Periodic.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/NodePtr.h"

class Agent;
class SoundData;

class FootSteps : public Periodic {
public:
    static constexpr const char kMetaTypeName[] = "class FootSteps";
    static constexpr const char kModuleFileName[] = "module_footsteps.prop";

    // One foot: the node, the heights of its hysteresis, whether it is down, where it was.
    struct FootStepMonitor {
        Ptr<Node> mpNode;
        Agent *mpAgent = nullptr; // the module's agent
        float mMinHeight = 0.05f;
        float mMaxHeight = 0.075f;
        bool mbDown = false;
        Vector3 mPosition;

        // The foot's position in the agent's frame.
        Vector3 Measure() const;
        // Whether the foot touched down this frame (see the source).
        bool Update();
        // The same, with the walk check of the module's agent shared by the feet of one call:
        // `walkGate` -1 until the first foot asks it, then 1 (steps sound) or 0.
        bool Update(int8_t &walkGate);
        // Whether steps sound for the agent: it uses no walk animator, or its walk plays in full.
        bool WalkPlaysInFull() const;
    };

    FootSteps() = default;
    // A copy keeps the values and follows no key; its monitors are its own.
    FootSteps(const FootSteps &other);
    FootSteps &operator=(const FootSteps &) = delete;
    // Removes the key callbacks and unloads the implementation of every listed sound that no
    // step is playing.
    ~FootSteps() override;

    // The agent set-up: a new module for an agent whose set inherits the module set.
    static void AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Takes the agent, registers the seven key callbacks and runs them with the current values.
    void SetAgent(Agent *agent);
    Agent *GetAgent() const { return mpAgent.get(); }

    // The key callbacks.
    void SetFootNodes(const DCArray<String> &names);
    void SetSoundFiles(const DCArray<Handle<SoundData>> &sounds);
    void SetVolumeAdjust(const float &volume) { mVolumeAdjust = volume; }
    void SetMinHeight(const float &height);
    void SetMaxHeight(const float &height);
    void SetUseWalkAnimator(const bool &use) { mbUseWalkAnimator = use; }
    void SetPreload(const bool &preload);

    // Every monitor, every frame; one footstep when any foot touched down.
    void PeriodicCall() override;
    // Plays the next sound of the list that exists or loads.
    void PlayFootstep();

    const std::vector<FootStepMonitor> &GetMonitors() const { return mMonitors; }
    float GetVolumeAdjust() const { return mVolumeAdjust; }
    float GetMinHeight() const { return mMinHeight; }
    float GetMaxHeight() const { return mMaxHeight; }
    bool GetPreload() const { return mbPreload; }
    int32_t GetCursor() const { return mCursor; }

    // The module set's seven keys at their defaults in the file's order, with the module flag.
    static void FillModulePropertySet(PropertySet &set);
    // Writes "module_footsteps.prop" into the game data root's "Properties\\Modules\\".
    static bool WriteDefaultProperties();

    // Member "mpAgent"; the object functions.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Agent> mpAgent; // counts nothing: the agent's node owns the module

private:
    void RemoveCallbacks();
    void RebuildOrder();

    bool mbUseWalkAnimator = true;
    bool mbPreload = false;
    float mVolumeAdjust = 0.5f;
    float mMinHeight = 0.05f;
    float mMaxHeight = 0.075f;
    std::vector<int32_t> mOrder;
    int32_t mCursor = 0;
    std::vector<String> mFootNodes;
    std::vector<Handle<SoundData>> mSounds;
    std::vector<FootStepMonitor> mMonitors;
};
