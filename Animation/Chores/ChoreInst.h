// ChoreInst: one playing copy of a chore. It binds the chore to the playback controller that is
// its clock, resolves every role of the chore to a world agent (through a remapping, "__skip"
// and the visible scene's own agent for roles that name a scene), makes one ChoreAgentInst per
// resolved role and applies it to the agent's animation manager under the controller. While the
// controller is active, UpdateAll lets every agent instance steer its resource controllers from
// the chore's control curves once a frame; when the controller's playback ends, the completion
// callback lets go of the controller, raises the render delay, optionally resets the navigation
// cameras, and takes the instance off the global list.
//
// Ownership: the controller owns the instance (an attachment under the empty name); the
// instance holds the controller (counted) until completion, owns its agent instances and deletes
// them in its destructor. World agents are held weakly: an agent deleted mid-chore (its scene
// closed) is skipped, never read.
//
// Copies: a copy of an instance (the type's CopyConstruct) is empty and on no list: sharing the
// source's agent instances or list links would delete or unlink them twice.
//
// Invariants: an instance is on the global list from construction until completion (or its
// destruction); every listed agent instance has this instance as its owner. Main thread only.
#pragma once

#include <cstdint>

#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class Chore;
class ChoreAgent;

class ChoreInst : public ListNode<ChoreInst, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class ChoreInst";

    // Empty, appended at the tail of the global list.
    ChoreInst();
    // An empty instance on no list: nothing of the source is shared.
    ChoreInst(const ChoreInst &other);
    ChoreInst &operator=(const ChoreInst &) = delete;
    // Kills a controller still held (flushing what that leaves uncounted), deletes the agent
    // instances head first and leaves the global list.
    ~ChoreInst();

    // Moves the lock from the old chore's cache record to the new one's.
    void SetChore(const Handle<Chore> &chore);
    // Stores the controller (counted) and appends the completion callback to its stop list.
    void SetController(Ptr<PlaybackController> controller);
    // Resolves and instantiates every role of the chore (see the source for the messages).
    void Build(const Map<String, String> &remap);
    // Creates, registers and starts the agent instance of one role on one world agent; null when
    // none was made.
    ChoreAgentInst *AddAgent(ChoreAgent *choreAgent, Agent *agent);
    // The first agent instance (list order) whose live agent is `agent`; null when none.
    ChoreAgentInst *FindAgentInst(const Agent *agent) const;
    // The first agent instance whose live agent's name equals `name` byte-wise; null when none.
    ChoreAgentInst *FindAgentInstByName(const String &name) const;
    // The world agent name stored for that chore agent name, else the name itself.
    const String &GetRemappedName(const String &choreAgentName) const;
    // The completion callback.
    void PlaybackCompleted(PlaybackController *controller);

    Chore *GetChore() const { return mhChore.GetObject(); }
    const Handle<Chore> &GetChoreHandle() const { return mhChore; }
    PlaybackController *GetController() const { return mpController.get(); }
    const Map<String, String> &GetAgentNames() const { return mAgentNames; }
    const LinkedList<ChoreAgentInst, 0> &GetAgentInsts() const { return mAgentInsts; }
    bool IsListed() const { return GetList().Contains(this); }

    // Once a frame: every listed instance whose controller is active updates its agent
    // instances with the controller's current time.
    static void UpdateAll();
    static LinkedList<ChoreInst, 0> &GetList();
    static int32_t GetCount() { return GetList().GetCount(); }

    // Type name "ChoreInst", no members, no operations; object functions New, Delete,
    // Construct, CopyConstruct (an empty copy) and Destroy.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    HandleLock<Chore> mhChore;
    Ptr<PlaybackController> mpController;
    Map<String, String> mAgentNames;
    LinkedList<ChoreAgentInst, 0> mAgentInsts;
};
