// RenderObjectInterface: what a scene draws for one of its agents (a mesh, a text, ...). A render
// object belongs to its agent (a module on the agent's node) and sits, while it has a scene, in
// the scene's render list, ordered by its render layer (Scene::AddRenderObject). The scene calls
// three of its operations: Invalidate when scene settings its drawing depends on changed (fog,
// specular), PrepareToDraw once per activation of the scene before the first frame draws it, and
// Render for every view of the scene it takes part in.
//
// Render never draws: it receives a RenderObjectContext (the K7RenderInstManager of the scene or
// viewport, the pass mask, the camera, the culling mode and whether a viewport draws) and adds
// one K7RenderInst per draw to the manager's passes; the buckets draw them later. The base
// Render adds two instances without effect, to passes 3 and 10, which the passes draw through
// DrawWithoutEffect; a class keeping the base Render implements it.
//
// Invariants: an object with a scene is in that scene's render list exactly once, at the place
// its layer gives; an object without a scene is in no list. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/MetaClassDescription.h"

class Agent;
class Camera;
class K7CullingModeInterface;
class K7RenderInstManager;
struct BoundingBox;
class RenderObject_Mesh;
class Scene;

// The record a render object draws with.
struct RenderObjectContext {
    K7RenderInstManager *mpManager = nullptr;             // where the object's instances go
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
    // Adds the object's instances to the context's manager; the base adds one instance without
    // effect to pass 3 and one to pass 10, whatever the pass mask.
    virtual void Render(const RenderObjectContext &context);
    // Draws the agent's selection highlight; false: none drawn.
    virtual bool DrawSelection() { return false; }
    // Draws an instance that has no effect, for render pass `pass`.
    virtual void DrawWithoutEffect(int32_t pass) = 0;
    virtual void SetAgent(Agent *agent) { mpAgent = agent; }
    // Whether the object tests its visibility with the context's culling mode.
    virtual bool UsesCulling() { return false; }
    // The object's local bounding box, or null.
    virtual const BoundingBox *GetBoundingBox() { return nullptr; }
    virtual float GetObjectScale() { return 1.0f; }
    virtual void GetAxisScale(Vector3 &scale) { scale = Vector3(1.0f, 1.0f, 1.0f); }
    // A new layer moves the object behind the objects that have that layer already; the same
    // layer changes nothing.
    virtual void SetRenderLayer(int32_t layer);

    Agent *GetAgent() const { return mpAgent.get(); }
    Scene *GetScene() const { return mpScene.get(); }
    int32_t GetRenderLayer() const { return mRenderLayer; }

    // Members "mpScene", "mpAgent" (never stored) and "mRenderLayer"; New answers null (the class
    // is abstract in use), Delete and Destroy run the virtual destructor.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The camera culling's last answers for this object, one per camera it was last tested by (a
    // frame may see it through two views). An answer holds while the camera's change count, the
    // node's stamp, the box and the scale are those it was worked out from: each is drawn from a
    // process-wide count or compared whole, so no other camera, node or bounds can match it.
    struct KeptVisibility {
        const Camera *mpCamera = nullptr;
        uint64_t mCameraCount = 0; // 0: no answer
        uint64_t mNodeStamp = 0;
        BoundingBox mBox;
        Vector3 mScale;
        bool mbVisible = false;
    };
    static constexpr int kKeptVisibilities = 2;

    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
    int32_t mRenderLayer = 0;
    KeptVisibility mKeptVisibility[kKeptVisibilities];
};
