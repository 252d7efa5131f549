// RenderObject_Viewport: the agent module that shows its scene a second time, through another
// agent's camera, in a rectangle of the screen (a picture in a picture). An agent gets one when
// its property set inherits "module_viewport.prop"; its four keys ("Viewport Origin", "Viewport
// Size", "Viewport Relative", "Viewport Camera") follow the agent's set through key callbacks.
//
// It joins its scene's viewport list when it is made and leaves it when it goes, so viewports are
// drawn in creation order. Each frame the scene empties its manager, then prepares it: every
// shown render object of the scene adds its instances a second time, seen through the camera of
// the agent the camera key names. The camera is looked up at every preparation, so a new name
// takes effect from the next frame on; a name that finds no agent, or an agent without camera,
// leaves the passes empty (the frame driver still clears the rectangle, and draws nothing in it).
//
// The rectangle: relative origin and size are fractions of the back buffer's fitted (letterboxed)
// area, absolute ones pixels. Whatever the keys hold, the rectangle stays inside the back buffer:
// NaN counts as 0, negative sizes as 0, and what reaches past the buffer is cut at its edge.
// Invariant: a viewport with a scene is in that scene's viewport list exactly once. Main thread.
#pragma once

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Vector2.h"
#include "Core/String.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Resource/ObjCache/Handle.h"

class Agent;
class Camera;
class MetaClassDescription;
class PropertySet;
class Scene;
struct RenderViewport;

class RenderObject_Viewport : public ListNode<RenderObject_Viewport, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class RenderObject_Viewport";
    static constexpr const char kModuleFileName[] = "module_viewport.prop";

    // Empty keys (origin and size 0, relative, no camera); joins the scene's list.
    explicit RenderObject_Viewport(Scene *scene, Agent *agent = nullptr);
    RenderObject_Viewport(const RenderObject_Viewport &) = delete;
    RenderObject_Viewport &operator=(const RenderObject_Viewport &) = delete;
    // Leaves the scene's list and drops its key callbacks from its agent's set.
    virtual ~RenderObject_Viewport();

    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // The module's attach step: an agent whose set inherits the module set gets one viewport on
    // its node under the empty name (a second attach finds it and makes none).
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // The module set's keys at their defaults, marked as a module set.
    static void FillModulePropertySet(PropertySet &set);
    // Writes the module set as "module_viewport.prop" into a folder (its path ends in a separator);
    // false when the file cannot be written.
    static bool CreateModulePropertySet(const String &folder);

    // Binds the keys of the agent's set and applies their current values.
    void SetAgent(Agent *agent);

    // The per-frame update, before the frame draws: empties the passes.
    virtual void Update() { ClearInsts(); }
    // Fills the passes of the mask (bit n: pass n) through the camera and sorts them.
    virtual void Prepare(uint32_t passMask);
    void ClearInsts() { mManager.ClearAll(); }
    // The rectangle on the back buffer, depth 0 to 1.
    void GetViewportRect(RenderViewport &viewport) const;
    // The camera the viewport sees through now, or null.
    Camera *FindCamera() const;

    void SetViewportOrigin(const Vector2 &origin) { mViewportOrigin = origin; }
    void SetViewportSize(const Vector2 &size) { mViewportSize = size; }
    void SetViewportRelative(bool relative) { mbViewportRelative = relative; }
    void SetCamera(const String &name) { mCamera = name; }

    Scene *GetScene() const { return mpScene.get(); }
    Agent *GetAgent() const { return mpAgent.get(); }
    K7RenderInstManager &GetManager() { return mManager; }
    // The scene went first (it has unlinked the viewport already).
    void DetachFromScene() { mpScene = nullptr; }

    Vector2 mViewportOrigin;
    Vector2 mViewportSize;
    bool mbViewportRelative = true;
    String mCamera;

protected:
    K7RenderInstManager mManager;
    Ptr<Scene> mpScene;
    Ptr<Agent> mpAgent;
};
