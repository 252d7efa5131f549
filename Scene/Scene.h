// Scene: a resource ("scene" files) listing the agents of one place. It does not store agents: it
// stores one entry (AgentInfo) per agent name with the agent's scene properties (start position,
// orientation, visibility, attachment and whatever else the author set), and creates the agents
// from its entries while it is open (active). It can bring in the agents of other scenes
// (referenced scenes) and keeps the light groups of its renderer.
//
// Property chain of an agent: its runtime set ("\"Agent:room.scene\" Runtime Properties", what the
// game changes while the scene runs) has the entry's scene properties as its one parent; those
// inherit the set the agent was made with and that set's parents, and, for an agent of a
// referenced scene, the same agent's scene properties in the scene it comes from.
//
// Open scenes form one list ordered by render priority (equal priorities in the order they were
// placed, newest last). Scripts never open or close a scene directly: SceneOpen, SceneAdd and
// SceneRemove record requests that the frame carries out in UpdatePendingScenes; SceneRemoveAll
// closes every scene at once.
//
// Sound behaviour where the straightforward one is unsafe:
// - an agent is queued for deletion once, however often its deletion is asked for;
// - a scene that references itself does not lock, link or bring in itself, and every walk over
//   the references stops at a scene it has visited;
// - of two entries of one name the first is indexed and gets the agent; the second gets none (it
//   would share the first's runtime set) and the opening says so on the console;
// - walks that call scripts (hooks, destroy callbacks, commands) hold weak references and pass
//   over what a script deleted meanwhile; a scene being closed is not closed again from inside;
// - reading a scene file answers failure when the file is bad, so the cache reports it.
//
// Invariants: every entry of the agent list whose name Symbol no earlier entry has is in the
// agent index exactly once, and the index holds nothing else; mbActive is true exactly while the
// scene is in the open-scene list; an active scene holds one lock on its own cache record and
// one on every scene it referenced when it opened or since. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class LightGroup;

struct TagSceneAgentIndex {
    static constexpr const char kMetaTypeName[] = "struct TagSceneAgentIndex";
};

class Scene : public WeakPointerID, public ListNode<Scene, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class Scene";

    // Bits of the flag word.
    enum SceneFlag : uint32_t {
        eExcludeFromSaveGames = 0x1,
        eEnableStopMotion = 0x2,
    };

    // Property-set flags the scene sets or reads on the sets of its entries.
    enum ScenePropertyFlag : uint32_t {
        ePropsAgentCreated = 0x1,     // on an entry's scene properties once its agent was made
        ePropsParentsOnly = 0x2,      // such a set is not itself made a parent, only its parents are
        ePropsNotSaved = 0x200,       // on the runtime set of a transient or unsaved agent
        ePropsFromFile = 0x8000,      // on an entry's scene properties once stored or read
    };

    // Flags of Capture and Restore: transform and attachment, visibility, and the levels above
    // the entry (its first parent, or the scene it comes from).
    enum CaptureFlag : uint32_t {
        eCaptureTransform = 0x1,
        eCaptureVisibility = 0x2,
        eCaptureParentLevel = 0xF0000000u,
    };

    // One agent of the scene, whether or not the agent exists now.
    struct AgentInfo : public ListNode<AgentInfo, 0>, public IntrusiveSetHook<TagSceneAgentIndex> {
        static constexpr const char kMetaTypeName[] = "struct Scene::AgentInfo";

        Ptr<Agent> mpAgent; // while the agent exists
        String mAgentName;
        Symbol mAgentNameSymbol; // the index key, the Symbol of mAgentName
        PropertySet mAgentSceneProps;
        Handle<PropertySet> mhRuntimeProps;
        Handle<Scene> mhSourceScene; // the referenced scene the entry comes from; null for own ones
        uint8_t mFlags = 0;          // cleared whenever the agent is made

        AgentInfo() = default;
        // A copy has no place in a list or index.
        AgentInfo(const AgentInfo &other) = default;
        AgentInfo &operator=(const AgentInfo &) = delete;

        const Symbol &GetIntrusiveSetKey(TagSceneAgentIndex) const { return mAgentNameSymbol; }
        void SetName(const String &name) {
            mAgentName = name;
            mAgentNameSymbol = Symbol(name);
        }

        // Members "mpAgent", "mAgentName", "mAgentSceneProps"; operation 20.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // A pending addition: the scene's name and the command run once it is open.
    struct AddSceneInfo {
        static constexpr const char kMetaTypeName[] = "struct Scene::AddSceneInfo";
        String mSceneName;
        String mEntryCommand;
    };

    using AgentIndex = IntrusiveSet<Symbol, AgentInfo, TagSceneAgentIndex>;
    using OpenSceneList = LinkedList<Scene, 0>;

    // ---- Fields ---------------------------------------------------------------------------------
    DCArray<String> mCameraChangeCallbacks; // global script functions told of camera changes
    float mTimeScale = 1.0f;
    bool mbActive = false;
    bool mbHidden = false;
    bool mbInputEnabled = true;
    bool mbPrepared = false;
    bool mbShuttingDown = false;
    bool mbPreloadable = true;
    String mName; // with its extension
    LinkedList<AgentInfo, 0> mAgentList;
    AgentIndex mAgentIndex;
    DCArray<HandleLock<Scene>> mReferencedScenes;
    Flags mFlags;
    int32_t mRenderPriority = 0;
    DCArray<Ptr<Agent>> mPendingDeletions;
    LinkedList<LightGroup, 0> mLightGroups;
    Ptr<HandleObjectInfo> mpOwnRecord;
    // Screen-effect settings, stored in the scene file.
    bool mbAfterEffectEnabled = false;
    Color mGlowClearColor;
    bool mb2DShadowEnabled = false;
    float m2DShadowSize = 0.0f;
    float m2DShadowCIntensity = 0.0f;
    float m2DShadowBIntensity = 0.0f;
    float m2DShadowZMin = 0.0f;
    float m2DShadowZMax = 0.0f;
    bool mFXColorActive = false;
    Color mFXColor;
    float mFXColorOpacity = 0.0f;
    bool mFXLevelsActive = false;
    float mFXLevelsBlack = 0.0f;
    float mFXLevelsWhite = 0.0f;
    float mFXLevelsIntensity = 0.0f;

    Scene() = default;
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
    // Closes the scene, then frees its entries, light groups, references and locks.
    ~Scene() override;

    // ---- Lifecycle (SceneLifecycle.cpp) ----------------------------------------------------------
    // Opens the scene: the scene agent first, then the agents of referenced scenes, then the
    // others; the scene joins the open-scene list and its agents are set up.
    void Initialize();
    // Closes the scene: every agent goes, transient entries with them; the others stay for the
    // next opening. Nothing when called from inside its own closing.
    void Shutdown();
    // Closes every open scene (and the dialogs, acting, triggers and moves that go with them).
    static void ShutdownAll();

    const String &GetName() const { return mName; }
    void SetName(const String &name) { mName = name; }
    bool IsActive() const { return mbActive; }
    bool IsHidden() const { return mbHidden; }
    void SetHidden(bool hidden) { mbHidden = hidden; }
    uint32_t GetFlags() const { return mFlags.mFlags; }
    int32_t GetRenderPriority() const { return mRenderPriority; }
    // Stores the priority; an open scene moves in front of the first scene of higher priority.
    void SetRenderPriority(int32_t priority);

    static OpenSceneList &GetOpenScenes();
    // The first open scene of that name (letter case ignored), or null.
    static Scene *FindOpenScene(const String &name);
    static bool IsSceneOpen(const String &name) { return FindOpenScene(name) != nullptr; }
    static Scene *GetFirstVisibleScene();
    static String GetFirstVisibleSceneName();
    // The agent of the entry named like the scene, or null.
    Agent *GetSceneAgent();
    // A handle of the scene's own cache record (null for a scene made outside the cache).
    Handle<Scene> GetHandle() const { return Handle<Scene>(mpOwnRecord.get()); }

    void AddCameraChangeCallback(const String &functionName) { mCameraChangeCallbacks.Add(functionName); }

    // The first group of that name; with `create`, a new group when there is none.
    LightGroup *GetLightGroup(const Symbol &name, bool create);
    LightGroup *CreateLightGroup(const Symbol &name);

    // ---- Agent entries (SceneAgents.cpp) -------------------------------------------------------
    AgentInfo *FindAgentInfo(const Symbol &name);
    // The entry of the name, made when missing with the default start keys; with `transient` an
    // existing entry takes the new start transform and becomes transient.
    AgentInfo *AddAgentInfo(const String &name, const Handle<PropertySet> &parent, const Vector3 &position,
                            const Quaternion &orientation, bool transient);
    AgentInfo *AddAgent(const String &name, const Handle<PropertySet> &parent);
    // The entry's agent, made now (an existing one is answered with a console line).
    Agent *CreateAgent(const String &name, const Handle<PropertySet> &parent, const Vector3 &position,
                       const Quaternion &orientation, bool transient);
    void CreateAgentFromInfo(AgentInfo *entry);
    // Queues the agent for deletion at the next scene-list step (or the scene's closing).
    void DeleteAgent(Agent *agent);
    void DeletePendingAgents();
    // Lets the runtime set of an entry whose agent went be unloaded unless it holds state worth
    // keeping: keys of a non-transient agent of a saved scene other than a visibility equal to the
    // start visibility.
    void ReleaseAgentRuntimeProperties(AgentInfo *entry);
    Handle<PropertySet> GetAgentSceneProperties(const String &name);
    Handle<PropertySet> GetAgentRuntimeProperties(const String &name);
    void GetAgentNames(Set<String> &names);
    void MoveAgentInfoBefore(const String &name, const String &before);
    void RenameAgent(Agent *agent, const String &name);
    static String GetAgentRuntimePropertiesName(const String &agentName, const String &sceneName);
    static String GetAgentScenePropertiesName(const String &agentName, const String &sceneName);
    // The entry's scene properties take `parent` (unless it carries ePropsParentsOnly) and every
    // parent of it, replacing the parents they had.
    static void SetAgentInfoParents(AgentInfo *entry, const Handle<PropertySet> &parent);
    static void SetAgentInfoDefaults(AgentInfo *entry);

    // ---- Referenced scenes (SceneReferences.cpp) -----------------------------------------------
    void AddReferencedScene(const Handle<Scene> &scene);
    void CreateReferencedAgents();
    // Adds (removes) the scene properties of the same agent in the scenes its entry comes from,
    // along the chain of sources, as parents of the entry's scene properties.
    static void LinkReferencedAgentProperties(AgentInfo *entry);
    static void UnlinkReferencedAgentProperties(AgentInfo *entry);
    void UnlinkAllReferencedAgentProperties();
    void CaptureAgentInfo(Agent *agent, uint32_t flags);
    void RestoreAgent(Agent *agent, uint32_t flags);
    void RestoreAllAgents(uint32_t flags);

    // ---- Requests of the scripts and the frame (ScenePending.cpp) ------------------------------
    static void SetPendingOpen(const String &name, const String &command);
    // Tells "EngineOnScenePreOpen" the name of the open pending now ("" for none).
    static void NotifyPreOpen();
    static void QueueAdd(const String &name, const String &command);
    static void QueueRemove(const String &name);
    // The frame's scene-list step: deletions, then the pending open, additions and removals.
    static void UpdatePendingScenes();
    static const String &GetPendingOpenName();
    static const String &GetPendingOpenCommand();
    static const DCArray<AddSceneInfo> &GetPendingAdds();
    static int32_t GetPendingRemovalCount();
    // Forgets every request (engine restart, tests).
    static void ClearPendingRequests();
    // Prepares the render objects of the visible agents, once, with a console line.
    void Preload();
    void PrepareToRender();
    // The frame's render step: PrepareToRender of every open scene that is not hidden.
    static void PrepareScenesToRender();

    // ---- Modules -------------------------------------------------------------------------------
    // The scene module of an agent (agents of referenced scenes get none).
    static void SetupSceneInstData(Agent *agent, const Handle<PropertySet> &moduleSet);

    // ---- Description (SceneFile.cpp) -----------------------------------------------------------
    // Extension "scene"; the 21 members (runtime state and the agent list skipped by the walk);
    // operations 20, 11, 22, 24, 0, 2.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    // Puts every entry whose name no earlier entry has into the index (after a rename).
    void RebuildAgentIndex();

private:
    // Removes the entry from the list and the index, destroys it.
    void DestroyEntry(AgentInfo *entry);
    void UnlinkEntry(AgentInfo *entry);
    void DeleteLightGroups();
    // The locks an open scene holds on the scenes it references (and theirs), released exactly
    // as taken.
    void LockReferencedScenes();
    void UnlockReferencedScenes();
    bool ReferencesSelf(const HandleBase &scene) const;

    DCArray<HandleLock<Scene>> mReferenceLocks;
    bool mbInShutdown = false;
};
