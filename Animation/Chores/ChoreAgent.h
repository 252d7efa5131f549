// ChoreAgent: one role of a chore, the part a world agent takes when the chore plays. It names
// the resources of its chore that it plays (indices into the chore's resource list), how its world
// agent is attached to another agent while it plays (ChoreAgent::Attachment) and which actor and
// agent it is bound to (ActorAgentBinding).
// Stored form (member walk, in this order): mAgentName, mFlags, mResources, mAttachment,
// mAABinding; the back pointer mpChore is never stored.
// Invariants: mpChore is the chore that holds this agent (uncounted), or null while it belongs to
// none; mResources holds each index at most once when it is edited through AddResourceIndex.
#pragma once


#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class Chore;

// The actor and the world agent a chore role is bound to.
struct ActorAgentBinding {
    static constexpr const char kMetaTypeName[] = "struct ActorAgentBinding";
    Symbol mActorName;
    Symbol mAgentName;

    // Both names become the empty Symbol (a new binding's).
    void Clear() {
        mActorName.Clear();
        mAgentName.Clear();
    }

    // Members "mActorName", "mAgentName".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class ChoreAgent {
public:
    static constexpr const char kMetaTypeName[] = "class ChoreAgent";

    // How the world agent is attached while the role plays.
    struct Attachment {
        static constexpr const char kMetaTypeName[] = "struct ChoreAgent::Attachment";
        bool mbDoAttach = false;
        String mAttachTo;     // the agent to attach to
        String mAttachToNode; // a node of that agent
        Vector3 mAttachPos{0.0f, 0.0f, 0.0f};
        Quaternion mAttachQuat{0.0f, 0.0f, 0.0f, 1.0f};
        bool mbAttachPreserveWorldPos = true;
        bool mbLeaveAttachedWhenComplete = false;

        // Members in declared order; "mAttachTo" carries member flag 0x1000.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    ChoreAgent() = default;
    // A copy belongs to no chore until one adds it.
    ChoreAgent(const ChoreAgent &other);
    ChoreAgent &operator=(const ChoreAgent &) = delete;

    const String &GetAgentName() const { return mAgentName; }
    int GetNumResources() const { return mResources.GetSize(); }
    // The index stored at `position`, which must be valid.
    int GetResourceIndex(int position) const { return mResources[position]; }
    // Appends the index unless it is present already (the list grows by max(capacity, 10)).
    void AddResourceIndex(int index);
    // Removes every entry equal to `index` and moves the greater ones down by one, so the list
    // follows the removal of that resource from the chore.
    void RemoveResourceIndex(int index);
    void SetChore(Chore *chore) { mpChore = chore; }
    Chore *GetChore() const { return mpChore.get(); }

    // Members in serialised order: "mpChore" (never stored), "mAgentName", "mFlags",
    // "mResources", "mAttachment", "mAABinding"; operations 13 (nothing to load) and 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    // The member walk; answers its real result (a failed read fails the chore's load).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    Ptr<Chore> mpChore;
    String mAgentName;
    ActorAgentBinding mAABinding;
    Flags mFlags; // bits 0x1 and 0x2 are read when the role adds values
    DCArray<int> mResources;
    Attachment mAttachment;
};
