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
// The scene's settings are keys of its own agent's property set (the agent named like the scene,
// which inherits "module_scene.prop"): the scene module (SceneInstData) binds 51 key callbacks to
// the scene (SceneKeys.cpp). The scene is seen through the top camera of its newest camera layer
// that has one (SceneCameras.cpp), and keeps the lists the renderer draws from: render objects by
// render layer, viewports, lights and light groups (SceneRender.cpp).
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
// - walks that call scripts (hooks, destroy callbacks, commands, camera-change functions) hold
//   weak references and pass over what a script deleted meanwhile; a camera change is complete
//   before the camera-change functions run, and a walk over the camera layers looks each layer up
//   again after every call; a scene being closed is not closed again from inside;
// - reading a scene file answers failure when the file is bad, so the cache reports it.
//
// Invariants: every entry of the agent list whose name Symbol no earlier entry has is in the
// agent index exactly once, and the index holds nothing else; mbActive is true exactly while the
// scene is in the open-scene list; an active scene holds one lock on its own cache record and
// one on every scene it referenced when it opened or since. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/List.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/Color.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Movement/WalkBoxes.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Render/Scene/SceneShadowMaps.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class Camera;
class K7CullingModeInterface;
class LightGroup;
class LightInstance;
class RenderObjectInterface;
class RenderObject_Viewport;
class SoundReverbPreset;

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

    // A camera layer: a stack of weak camera references whose front is the layer's camera. A
    // camera may stand in it more than once; a destroyed camera's entries stay until they reach
    // the front. From the pool "Scene::CameraLayer".
    struct CameraLayer : public ListNode<CameraLayer, 0>, public PooledObject<CameraLayer> {
        static constexpr const char kPoolName[] = "Scene::CameraLayer";
        static constexpr int32_t kPoolInitial = 16, kPoolGrowth = 16;

        Scene *mpScene = nullptr;
        String mName;
        int32_t mPriority = 0; // finds the layer again; does not order the layers
        List<WeakPtr<Camera>> mCameras;

        // The front camera that is alive (dead entries at the front are dropped), or null.
        Camera *GetTopCamera();
        // Puts the camera in front unless it is the top camera already; notifies the scene.
        void PushCamera(Camera *camera);
        // Erases the camera's first entry; notifies the scene when it was the active camera.
        void RemoveCamera(Camera *camera);
        // Makes the camera the layer's only entry (none for null); notifies the scene.
        void SetCamera(Camera *camera);
        // The camera of the scene's agent of that name (none when the scene has no entry of the
        // name); nothing happens for an entry without agent.
        void SetCameraByAgentName(const String &name);
    };

    // A pending addition: the scene's name and the command run once it is open.
    struct AddSceneInfo {
        static constexpr const char kMetaTypeName[] = "struct Scene::AddSceneInfo";
        String mSceneName;
        String mEntryCommand;
    };

    using AgentIndex = IntrusiveSet<Symbol, AgentInfo, TagSceneAgentIndex>;
    using CameraLayerList = LinkedList<CameraLayer, 0>;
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
    Color mAmbientColor;
    Color mShadowColor;
    // The walk boxes of key "Walk Boxes", locked while held.
    HandleLock<WalkBoxes> mhWalkBoxes;
    // Camera layers, newest first; the last is the default layer, named after the scene.
    CameraLayerList mCameraLayers;
    WeakPtr<Camera> mActiveCamera; // cache of GetActiveCamera
    // What the renderer draws: render objects by render layer (equal layers in arrival order),
    // viewports and lights in creation order; the render passes of the scene's own view.
    LinkedList<RenderObjectInterface, 0> mRenderObjects;
    LinkedList<RenderObject_Viewport, 0> mViewports;
    LinkedList<LightInstance, 0> mLightInstances;
    K7RenderInstManager mRenderInstManager;
    // The scene's shadows: its shadow-casting lights paired with their casters, the cameras and
    // the maps drawn from them.
    SceneShadowMaps mShadowMaps{this};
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
    // Screen-effect, fog, specular and frame-buffer settings of the scene keys.
    float mFXLevelsSaturationR = 0.0f;
    float mFXLevelsSaturationG = 0.0f;
    float mFXLevelsSaturationB = 0.0f;
    float mFXLevelsSaturationRGB = 0.0f;
    bool mbCartoonEnabled = false;
    float mCartoonSize = 0.0f;
    float mCartoonColorSize = 0.0f;
    bool mbHDRLightmapsEnabled = false;
    float mHDRLightmapsIntensity = 1.0f;
    bool mbFogEnabled = false;
    Color mFogColor;
    float mFogNearPlane = 0.0f;
    float mFogFarPlane = 0.0f;
    bool mbSpecularMultiplierEnabled = false;
    float mSpecularColorMultiplier = 1.0f;
    float mSpecularIntensityMultiplier = 1.0f;
    float mSpecularExponentMultiplier = 1.0f;
    bool mbFrameBufferScaleOverride = false;
    float mFrameBufferScaleFactor = 1.0f;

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
    bool IsInputEnabled() const { return mbInputEnabled; }
    bool IsPreloadable() const { return mbPreloadable; }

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
    // The frame's render step for every open scene: PrepareToRender unless it is hidden, then
    // UpdateViewports.
    static void PrepareScenesToRender();

    // ---- Camera layers and the active camera (SceneCameras.cpp) --------------------------------
    // A new layer in front of the others (no notification: a new layer has no camera).
    CameraLayer *CreateCameraLayer(const String &name, int32_t priority);
    // Removes the newest layer of that name (exactly) and priority; notifies the scene when its
    // camera was the active one, and delays rendering by a frame. Nothing without a match.
    void RemoveCameraLayer(const String &name, int32_t priority);
    // The newest layer of that name and priority, or null.
    CameraLayer *FindCameraLayer(const String &name, int32_t priority);
    // The default layer (the oldest), or null for a scene that is not open.
    CameraLayer *GetDefaultCameraLayer() const { return mCameraLayers.GetTail(); }
    // The top camera of the newest layer that has one (cached), or null.
    Camera *GetActiveCamera();
    // Forgets the cached camera and tells the camera-change functions the active camera's agent
    // name.
    void OnActiveCameraChanged();
    // The layer operations on the default layer; nothing when the scene has no layer.
    void PushCamera(Camera *camera);
    void PopCamera(Camera *camera);
    void SetCamera(Camera *camera);

    // ---- Render lists (SceneRender.cpp) ---------------------------------------------------------
    void AddRenderObject(RenderObjectInterface *object);
    void RemoveRenderObject(RenderObjectInterface *object);
    void AddViewport(RenderObject_Viewport *viewport);
    void RemoveViewport(RenderObject_Viewport *viewport);
    int32_t CountVisibleViewports();
    // Per frame: the scene's passes emptied, then every viewport updated.
    void UpdateViewports();
    void AddLightInstance(LightInstance *light);
    // Unlinks the light and takes it out of every group it names that the scene has.
    void RemoveLightInstance(LightInstance *light);
    // Prepares the scene's view for one camera: its objects' instances into its passes, the
    // passes of the mask (bit n: pass n) sorted, its viewports prepared (see the source).
    void Render(Camera *camera, K7CullingModeInterface *cullingMode, uint32_t passMask);
    // One object for one camera (the shadow maps), with the 2D-shadow intensities published; the
    // passes of the mask's bits 0 to 23 sorted.
    void RenderSingleObject(RenderObjectInterface *object, Camera *camera, K7CullingModeInterface *cullingMode,
                            uint32_t passMask);
    // The frame's shadow step (SceneShadowMaps::Update): answers whether the scene's shadow maps
    // were drawn this frame.
    bool UpdateShadows();
    // The end of the frame's shadow step: the shadow maps and the shared shadow depth buffer go
    // back to their caches, and the lights forget their maps.
    void ReleaseShadowMaps();
    // After the frame is presented: the passes of the scene and of each of its viewports emptied
    // (their instances went with the frame heap).
    void EndFrame();
    // EndFrame on every open scene (the render step's last scene call).
    static void EndFrameAll();
    // Invalidate on every render object whose agent is not hidden.
    void InvalidateRenderObjects();
    // PrepareToDraw on every render object whose agent is not hidden; the scene is prepared then.
    void PrepareRenderObjects();

    // ---- Modules and keys (SceneInstData.cpp, SceneKeys.cpp) -----------------------------------
    // The scene module of an agent (agents of referenced scenes get none).
    static void SetupSceneInstData(Agent *agent, const Handle<PropertySet> &moduleSet);
    // The scene's key callbacks on a property set, in their order (see SceneKeys.cpp).
    void RegisterKeyCallbacks(PropertySet &props);
    // Key callbacks with more to do than storing their value.
    void SetActiveCameraKey(const String &value);
    void SetWalkBoxesKey(Handle<WalkBoxes> walkBoxes);
    // A copy of the walk-box handle of key "Walk Boxes" (empty when the key names none).
    Handle<WalkBoxes> GetWalkBoxes() const { return mhWalkBoxes; }
    void SetTimeScaleKey(float timeScale);
    void SetReverbPresetKey(SoundReverbPreset preset);

    // ---- Description (SceneFile.cpp) -----------------------------------------------------------
    // Extension "scene"; the 21 members (runtime state and the agent list skipped by the walk);
    // operations 20, 11, 22, 24, 0, 2.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    // Puts every entry whose name no earlier entry has into the index (after a rename).
    void RebuildAgentIndex();

    // The stored-value key callbacks (SceneKeys.cpp): value, reference and pointer forms, with or
    // without invalidating the render objects afterwards.
    template <class T, T Scene::*Member, bool Invalidate = false> void SetMemberKey(T value);
    template <Color Scene::*Member> void SetColorKey(const Color &value);
    template <Color Scene::*Member, bool Invalidate = false> void SetColorPointerKey(Color *value);
    template <uint32_t Bit> void SetFlagKey(bool on);
    template <int32_t Group> void SetAudioFactorKey(float factor);
    void SetPreloadableKey(const bool &on);
    void SetReverbScaleKey(float scale);

private:
    void DeleteCameraLayers();
    // Unlinks whatever is left in the render lists and clears its scene pointer.
    void DetachRenderLists();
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
