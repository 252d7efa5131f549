// RenderObjectInterface: what a scene draws for one of its agents (a mesh, a text, ...). A render
// object belongs to its agent (a module on the agent's node) and sits, while it has a scene, in
// the scene's render list, ordered by its render layer (Scene::AddRenderObject). The scene calls
// three of its operations: Invalidate when scene settings its drawing depends on changed (fog,
// specular), PrepareToDraw once per activation of the scene before the first frame draws it, and
// Render for every view of the scene it takes part in.
//
// Render receives a RenderObjectContext: the batch the object's draws go into, the pass mask of
// the render context, the camera, the culling mode and whether a viewport draws. The base Render
// hands the object itself to the batch; drawable classes put their own draws there.
//
// Invariants: an object with a scene is in that scene's render list exactly once, at the place
// its layer gives; an object without a scene is in no list. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"

class Agent;
class Camera;
class K7CullingModeInterface;
class RenderBatch;
class RenderObject_Mesh;
class Scene;

// The record a render object draws with.
struct RenderObjectContext {
    RenderBatch *mpBatch = nullptr;                       // where the object's draws go
    uint32_t mPassMask = 0;                               // the render context's passes
    Camera *mpCamera = nullptr;                           // the view drawn
    K7CullingModeInterface *mpCullingMode = nullptr;      // how visibility is tested
    bool mbViewport = false;                              // a viewport draws, not the scene itself
};

class RenderObjectInterface : public ListNode<RenderObjectInterface, 0>,
                              public ListNode<RenderObjectInterface, 1>,
                              public ListNode<RenderObjectInterface, 2> {
public:
    static constexpr const char kMetaTypeName[] = "class RenderObjectInterface";

    // Joins the scene's render list (none for a null scene).
    explicit RenderObjectInterface(Scene *scene);
    RenderObjectInterface(const RenderObjectInterface &) = delete;
    RenderObjectInterface &operator=(const RenderObjectInterface &) = delete;
    // Leaves the scene's render list.
    virtual ~RenderObjectInterface();

    // Scene settings the object's drawing depends on changed.
    virtual void Invalidate() {}
    // The object as a mesh render object, or null.
    virtual RenderObject_Mesh *GetMeshObject() { return nullptr; }
    // Makes ready what the first draw needs.
    virtual void PrepareToDraw() {}
    // Draws the object into the context's batch; the base hands the object itself to the batch.
    virtual void Render(const RenderObjectContext &context);
    virtual void SetAgent(Agent *agent) { mpAgent = agent; }
    // A new layer moves the object behind the objects that have that layer already; the same
    // layer changes nothing.
    virtual void SetRenderLayer(int32_t layer);

    Agent *GetAgent() const { return mpAgent.get(); }
    Scene *GetScene() const { return mpScene.get(); }
    int32_t GetRenderLayer() const { return mRenderLayer; }

    // Members "mpScene", "mpAgent" (never stored) and "mRenderLayer"; New answers null (the class
    // is abstract in use), Delete and Destroy run the virtual destructor.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    int32_t mRenderLayer = 0;
};
