// Chore: the engine's authored performance, the "chore" resource. It lists what to play (its
// resources, ChoreResource) and the roles that world agents take while it plays (its chore
// agents, ChoreAgent), with a length, flags and a dependency list of resources that load as soon
// as the chore is read. The chore is data: playback builds runtime instances from it.
//
// Stored form (operation 20): the member walk (mName, mFlags, mLength, mNumResources, mNumAgents,
// mEditorProps, mChoreSceneFile, mRenderDelay, mSynchronizedToLocalization, mDependencies), then
// mNumResources resource records and mNumAgents agent records, each in its own form, with no
// block around each. Reading the dependency list loads the named resources before the records.
//
// Ownership: the chore owns its resources and agents (Ptr counts nothing here) and deletes each
// exactly once, when it removes it or is destroyed; a copy of a chore copies them (and the
// dependency list) deeply and never shares them. Bad input: counts are bounded by the bytes left,
// every record's failure fails the load, and agent resource indices outside the resource list
// are dropped after reading with one console line.
//
// Invariants: mNumResources and mNumAgents equal the counts of the two lists after every edit
// and every successful read; every listed resource and agent has this chore as its back pointer.
#pragma once

#include <cstdint>

#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Chores/DependencyLoader.h"
#include "Animation/Playback/PlaybackControllerPtr.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class ChoreAgentInst;
class ChoreInst;
class HandleObjectInfo;

// The process-wide default agent remapping (chore agent name -> world agent name), empty until
// set; Chore::CreateInstance uses it when its caller gives no remapping of its own.
Map<String, String> &ChoreAgentRemap();

class Chore {
public:
    static constexpr const char kMetaTypeName[] = "class Chore";

    enum ChoreFlag : uint32_t {
        eResetNavCams = 0x1, // reset the navigation cameras when playback completes
        eFade = 0x2,         // callers that start the chore fade it in (and out)
        eLooping = 0x4,
        eEndPause = 0x8,
    };

    Chore() = default;
    Chore(const Chore &other);
    Chore &operator=(const Chore &) = delete;
    ~Chore();

    // --- Queries ---------------------------------------------------------------------------
    int GetNumResources() const { return mResources.GetSize(); }
    // The resource at `index`, which must be valid.
    ChoreResource *GetResource(int index) const { return mResources[index].get(); }
    // Empties `out`, then appends the index of every resource whose mResName equals `name`
    // ignoring case, in list order; true when any was found.
    bool FindResourcesByName(const String &name, DCArray<int> &out) const;
    int GetNumAgents() const { return mAgents.GetSize(); }
    // The agent at `index`, or null when the index is out of range.
    ChoreAgent *GetChoreAgent(int index) const;
    // The index of the first agent named `name` ignoring case, or -1.
    int FindAgent(const String &name) const;
    // Appends every agent's name in list order.
    void GetAgentNames(DCArray<String> &out) const;
    static float GetDefaultFadeInTime() { return 0.25f; }
    HandleObjectInfo *GetOwnerInfo() const { return mpOwnerInfo; }
    void SetOwnerInfo(HandleObjectInfo *record) { mpOwnerInfo = record; }
    // A handle on a record of its own without a name for a chore made in memory (nobody's file):
    // the record owns the chore, which knows its record. Takes `chore`; when no record can be
    // made the chore is deleted and the handle is empty.
    static Handle<Chore> WrapUnnamed(Chore *chore);

    // --- Edits -----------------------------------------------------------------------------
    // A positive length is stored; otherwise the length becomes the greatest of the end of each
    // resource's last block and the greatest key time of its control values.
    void SetLength(float length);
    // Appends a resource or an agent (the chore takes it over, and deletes it at once when there
    // is no room: false) and keeps the counts.
    bool AddResource(ChoreResource *resource);
    bool AddAgent(ChoreAgent *agent);
    // Removes and deletes the resource; every agent's indices follow.
    void RemoveResource(int index);
    void RemoveAgent(int index);
    void RemoveAll();

    // --- Playback set-up -------------------------------------------------------------------
    // Builds a playing copy on `controller` (which then owns it): preloads the resources, binds
    // and builds the instance with `remap` when given and not empty, else with ChoreAgentRemap,
    // and names the controller, sets its priority, length and end pause. The caller plays it.
    // Null without a controller.
    ChoreInst *CreateInstance(int32_t priority, const Map<String, String> *remap, Ptr<PlaybackController> controller);
    // One role on one world agent: the agent instance (length mLength), bound and filled.
    ChoreAgentInst *CreateAgentInstance(Agent *agent, ChoreAgent *choreAgent, Ptr<PlaybackController> controller);
    // One child controller of `controller` per enabled resource of the role, its curves, and
    // each resource's object put onto the agent instance (operation 3).
    void AddResourcesToAgentInst(ChoreAgentInst *agentInst, ChoreAgent *choreAgent,
                                 Ptr<PlaybackController> controller);
    // Replaces ChoreAgentRemap by a copy of `remap` (none empties it).
    static void SetAgentRemap(const Map<String, String> *remap);
    // Operation 3: a chore played as a resource of another chore joins the outer agent
    // instance's agent (a chore already being set up in the chain is refused with a console
    // line). Answers 1.
    static int MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);

    // --- Description -----------------------------------------------------------------------
    // Extension "chore"; members in serialised order; operations 0, 11, 13, 15, 20, 22, 28.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    String mName;
    Flags mFlags{eLooping};
    float mLength = 0.0f;
    int32_t mNumResources = 0;
    int32_t mNumAgents = 0;
    DCArray<Ptr<ChoreResource>> mResources;
    DCArray<Ptr<ChoreAgent>> mAgents;
    PropertySet mEditorProps;
    int32_t mRenderDelay = 0;
    Symbol mSynchronizedToLocalization;
    String mChoreSceneFile;
    HandleObjectInfo *mpOwnerInfo = nullptr; // the cache record holding this chore (uncounted)
    DependencyLoader<1> mDependencies;

private:
    // Drops agent resource indices outside the resource list (after a read).
    void DropInvalidResourceIndices(const String &fileName);
};
