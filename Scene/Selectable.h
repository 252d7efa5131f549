// Selectable: the agent module that gives an agent a box in its own local space (its node's
// frame). The box is what the player points at: the game window asks which agent lies under a
// pixel (PickAgent) and whether a pixel lies on a given agent (PickPoint); triggers use the same
// box as their volume, so a trigger's set inherits the selectable module's set.
//
// The ray: from the world position of the agent's scene's active camera's agent, through the
// pixel (made relative to the viewport, then a world direction of that camera), carried into the
// agent's local frame by the inverse of its world rotation. It is tested as the segment of 10000
// lengths of the direction against the box by outcodes: a camera inside a box never picks it.
//
// The global list: every module, with the game-selectable ones before all others, so picking
// for the player stops at the first module that is not. A new module goes to the head; a change
// of "Game Selectable" moves it to the head (true) or the tail (false).
//
// Picking walks the list once with no allocation: the ray is made once per camera met, and the
// module of the highest "Scene Render Priority" wins, the nearest among equals (the earlier in
// the list on a tie).
//
// Bad input: extents that are not finite are refused with a console line and the old value
// stays, so no NaN reaches the outcode test (where it would read as inside every bound). A box
// whose minimum lies above its maximum is never hit. A module is destroyed with its node's
// attachments and then leaves the list and every trigger's list of agents inside it.
// Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Vector3.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/PropertySet/PropertySet.h"

class Agent;
class Camera;

class Selectable : public WeakPointerID, public ListNode<Selectable, 0>, public PooledObject<Selectable> {
public:
    static constexpr const char kMetaTypeName[] = "class Selectable";
    static constexpr const char kPoolName[] = "Selectable";
    static constexpr int32_t kPoolInitial = 256, kPoolGrowth = 128;

    using SelectableList = LinkedList<Selectable, 0>;

    // The segment's length in lengths of the ray direction.
    static constexpr float kRayLength = 10000.0f;

    BoundingBox mBoundingBox; // all zero at construction
    Ptr<Agent> mpAgent;       // counts nothing
    int32_t mSelectionOrder = 0;
    bool mbGameSelectable = true;

    // Joins the list at its head.
    Selectable();
    // Copies the box, the agent, the order and the flag; the copy joins no list.
    Selectable(const Selectable &other);
    Selectable &operator=(const Selectable &) = delete;
    // Drops its key callbacks, leaves the list and every trigger's inside list.
    ~Selectable() override;

    static SelectableList &GetList();

    // The module's attach step: a module for an agent whose property set inherits the module set,
    // bound to it and put on its node under the empty name.
    static void Attach(Agent *agent, const Handle<PropertySet> &moduleSet);
    // Binds the module: its keys' callbacks and their first run, then the box's maximum raised to
    // at least the minimum plus 0.001 on each axis.
    void SetAgent(Agent *agent);

    void SetExtentsMin(const Vector3 &min);
    void SetExtentsMax(const Vector3 &max);
    // Sets the flag and moves the module to the head (true) or the tail (false) of the list; the
    // same value changes nothing.
    void SetGameSelectable(bool selectable);

    // The module hit by the ray through a pixel of the game window, or null.
    static Selectable *PickAgent(int32_t x, int32_t y, bool onlyGameSelectable = true);
    // Whether the ray through a pixel hits this module's box; false without a camera.
    bool PickPoint(int32_t x, int32_t y);
    // The first module of the list whose agent is `agent`, or null.
    static Selectable *FindForAgent(const Agent *agent);

    // The game window's entries: the agent of the module picked, and whether the pixel lies on
    // the agent's first module (false when it has none).
    static Agent *PickAgentAt(int x, int y, bool onlyGameSelectable);
    static bool IsAgentAtPoint(Agent *agent, int x, int y);

    // The outcode test of the segment from `start` to `end` (in the box's frame) against the box.
    // With `nearest` false it answers at the first crossing that counts; with it, `fraction` is
    // the smallest fraction below 2 among them. A segment ending inside the box hits at 1.
    static bool SegmentHitsBox(const BoundingBox &box, const Vector3 &start, const Vector3 &end, bool nearest,
                               float &fraction);

    // Members "mbGameSelectable", "mSelectionOrder", "mBoundingBox".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    // The world ray of a camera through a window pixel: false without a usable camera agent.
    static bool CameraRay(Camera *camera, int32_t x, int32_t y, Vector3 &origin, Vector3 &direction);
    // The segment test of this module's box against a world ray; the fraction of the hit.
    bool HitsWorldRay(const Vector3 &origin, const Vector3 &direction, bool nearest, float &fraction);

    bool mbInList = false;
};
