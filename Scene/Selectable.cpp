// Selectable modules: the global list, the keys, the outcode ray test and picking.
#include "Scene/Selectable.h"

#include <cmath>
#include <cstddef>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Scene/Trigger.h"

namespace {

// Gives agents a pickable box and finds which one a window pixel points at. Attach puts a module
// on the agent's node and SetAgent ties the box and flag to the agent's properties, whose
// callbacks then keep them current. Picking turns the pixel into a world ray with CameraRay,
// HitsWorldRay carries it into the agent's frame, and SegmentHitsBox makes the test. All listed
// modules share one global list whose order, game-selectable ones first, lets PickAgent stop
// early, so changes of the flag must go through SetGameSelectable.
struct SelectableKeys {
    Symbol mExtentsMin{"Extents Min"};
    Symbol mExtentsMax{"Extents Max"};
    Symbol mGameSelectable{"Game Selectable"};
};
const SelectableKeys &SelectableKeysOnce() {
    // Built on first use and never destroyed, so the keys do not depend on the order of static
    // construction or destruction.
    static const SelectableKeys *sKeys = new SelectableKeys();
    return *sKeys;
}

bool IsFinite(const Vector3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

float Axis(const Vector3 &v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

} // namespace

// ---- Life and the list ----------------------------------------------------------------------------

Selectable::SelectableList &Selectable::GetList() {
    // Never destroyed, so a module deleted late in shutdown can still take itself out of the list.
    static SelectableList *sList = new SelectableList();
    return *sList;
}

Selectable::Selectable() {
    // The head is the right end because mbGameSelectable starts out true; a new module at the tail
    // could stand behind one that is not game-selectable, where PickAgent would not reach it.
    GetList().AddHead(this);
    mbInList = true;
}

// The bases are built afresh, so the copy has its own weak identity and links. mbInList keeps its
// default of false, which stops the destructor from removing a node that was never linked.
Selectable::Selectable(const Selectable &other)
    : WeakPointerID(), ListNode<Selectable, 0>(), mBoundingBox(other.mBoundingBox), mpAgent(other.mpAgent),
      mSelectionOrder(other.mSelectionOrder), mbGameSelectable(other.mbGameSelectable) {}

Selectable::~Selectable() {
    // The callbacks were registered with this module's address, so they must go before the module
    // does. The agent may already be gone, in which case there is no set to clean up.
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
    if (mbInList)
        GetList().Remove(this);
    mbInList = false;
    // A module released with its node's attachments (not through its agent's deletion) would
    // otherwise stay behind, dangling, in the lists of the triggers it stood in.
    Trigger::ForgetSelectable(this);
    mpAgent = nullptr;
}

// ---- Binding ------------------------------------------------------------------------------------------

void Selectable::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *module = new Selectable();
    // The module goes on the node under the default Symbol, the same name by which triggers look
    // it up.
    agent->mpNode->AddObjData<Selectable>(module, Symbol());
    module->SetAgent(agent);
}

void Selectable::SetAgent(Agent *agent) {
    // Set before the callbacks run, because the extent setters name the agent when they refuse a
    // value.
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props != nullptr) {
        const SelectableKeys &keys = SelectableKeysOnce();
        props->AddCallback<Selectable, Vector3>(keys.mExtentsMin, this, &Selectable::SetExtentsMin);
        props->AddCallback<Selectable, Vector3>(keys.mExtentsMax, this, &Selectable::SetExtentsMax);
        props->AddCallback<Selectable, bool>(keys.mGameSelectable, this, &Selectable::SetGameSelectable);
        // Runs the new callbacks at once, so the box holds the set's extents before its depth is
        // checked below.
        props->CallCallbacksOf(this, 1);
    }
    // Only here: a box with no depth on an axis gets 0.001 of it; later writes are taken as they
    // come.
    const float kMinDepth = 0.001f;
    // Extents of 2 and 2 on an axis become 2 and 2.001, and so does a minimum of 2 with a maximum
    // of 1. This also runs without a property set, so an all-zero box gets a depth of 0.001 on
    // each axis.
    Vector3 &min = mBoundingBox.mMin, &max = mBoundingBox.mMax;
    if (max.x < min.x + kMinDepth)
        max.x = min.x + kMinDepth;
    if (max.y < min.y + kMinDepth)
        max.y = min.y + kMinDepth;
    if (max.z < min.z + kMinDepth)
        max.z = min.z + kMinDepth;
}

// The minimum is not compared with the maximum: the two keys arrive one at a time, so the box may
// be inverted between the two calls.
void Selectable::SetExtentsMin(const Vector3 &min) {
    if (!IsFinite(min)) {
        ConsoleOut(0) << "Selectable \"" << (mpAgent ? mpAgent->mName.c_str() : "") << "\": \"Extents Min\" is not finite; the box keeps its minimum.\n";
        return;
    }
    mBoundingBox.mMin = min;
}

void Selectable::SetExtentsMax(const Vector3 &max) {
    if (!IsFinite(max)) {
        ConsoleOut(0) << "Selectable \"" << (mpAgent ? mpAgent->mName.c_str() : "") << "\": \"Extents Max\" is not finite; the box keeps its maximum.\n";
        return;
    }
    mBoundingBox.mMax = max;
}

void Selectable::SetGameSelectable(bool selectable) {
    // Leaving early also keeps the module's place in the list, which decides ties in PickAgent.
    if (selectable == mbGameSelectable)
        return;
    mbGameSelectable = selectable;
    // A copy takes the new flag but has no place in the list to change.
    if (!mbInList)
        return;
    SelectableList &list = GetList();
    list.Remove(this);
    if (selectable)
        list.AddHead(this);
    else
        list.AddTail(this);
}

// ---- The ray --------------------------------------------------------------------------------------------

bool Selectable::SegmentHitsBox(const BoundingBox &box, const Vector3 &start, const Vector3 &end, bool nearest,
                                float &fraction) {
    // An end inside the box answers at once with 1, even with `nearest` set and although the
    // segment entered through a face earlier.
    const int endCode = box.Outcode(end);
    if (endCode == 0) {
        fraction = 1.0f;
        return true;
    }
    const int startCode = box.Outcode(start);
    // A shared bit means both ends lie beyond the same plane, so the segment cannot reach the box.
    if ((startCode & endCode) != 0)
        return false;
    // Keeps the planes with exactly one end beyond them. The ends then differ on that axis, so the
    // division below is never by zero. For a box from 0 to 1 and a segment from (-1, 0.5, 0.5) to
    // (3, 0.5, 0.5), the codes 0x4 and 0x8 give 0xC, the two x planes, crossed at 0.25 and 0.5.
    const int crossed = startCode ^ endCode;
    // The planes in the order x (min, max), y (min, max), z (min, max), by their outcode bits.
    static constexpr struct {
        int mBit;
        int mAxis;
        bool mMax;
    } kPlanes[] = {{0x4, 0, false}, {0x8, 0, true}, {0x2, 1, false}, {0x1, 1, true}, {0x10, 2, false}, {0x20, 2, true}};
    bool hit = false;
    // Crossings lie between 0 and 1, so the first one that counts replaces this start value.
    float best = 2.0f;
    for (const auto &plane : kPlanes) {
        if ((crossed & plane.mBit) == 0)
            continue;
        const int a = plane.mAxis;
        const float value = Axis(plane.mMax ? box.mMax : box.mMin, a);
        const float from = Axis(start, a), to = Axis(end, a);
        const float t = (value - from) / (to - from);
        const Vector3 point = start + (end - start) * t;
        // The other two axes, wrapping round: for z (2) they are x (0) and y (1). The crossing
        // counts only if it lies within the box's face on both.
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const float pb = Axis(point, b), pc = Axis(point, c);
        // Written as the negation of "inside" so that a NaN coordinate, which fails each
        // comparison, rejects the crossing.
        if (!(pb >= Axis(box.mMin, b) && pb <= Axis(box.mMax, b) && pc >= Axis(box.mMin, c) && pc <= Axis(box.mMax, c)))
            continue;
        // The first in table order need not be the nearest. From x = 3 to x = -1 through a box
        // from 0 to 1, the minimum plane comes first and gives 0.75, while `nearest` gives 0.5.
        if (!nearest) {
            fraction = t;
            return true;
        }
        if (t < best) {
            best = t;
            hit = true;
        }
    }
    // On a miss `fraction` keeps the caller's value.
    if (hit)
        fraction = best;
    return hit;
}

bool Selectable::CameraRay(Camera *camera, int32_t x, int32_t y, Vector3 &origin, Vector3 &direction) {
    Agent *cameraAgent = camera != nullptr ? camera->GetAgent() : nullptr;
    if (cameraAgent == nullptr || !cameraAgent->mpNode)
        return false;
    // The origin is the same for all pixels; only the direction depends on x and y. When the
    // function returns false, neither output has been written.
    origin = cameraAgent->GetWorldPosition();
    const Vector2 viewport = Camera::WindowToViewportPos(Vector2(static_cast<float>(x), static_cast<float>(y)));
    direction = camera->ScreenPosToWorldDir(WinCRT::TruncToInt32(viewport.x), WinCRT::TruncToInt32(viewport.y));
    return true;
}

bool Selectable::HitsWorldRay(const Vector3 &origin, const Vector3 &direction, bool nearest, float &fraction) {
    Agent *agent = mpAgent.get();
    if (agent == nullptr || !agent->mpNode)
        return false;
    const Transform &world = agent->GetWorldTransform();
    // The conjugate equals the inverse only for a unit rotation. The position is moved and then
    // rotated, but the direction is only rotated, as it has no place.
    const Quaternion inverse = world.mRot.Conjugate();
    const Vector3 start = inverse * (origin - world.mTrans);
    const Vector3 localDirection = inverse * direction;
    // The bounds are inclusive, so a camera on a face counts as inside. Without this test, a
    // segment starting inside would report the face through which it leaves.
    const BoundingBox &box = mBoundingBox;
    // A camera inside the box never picks it.
    if (start.x >= box.mMin.x && start.x <= box.mMax.x && start.y >= box.mMin.y && start.y <= box.mMax.y &&
        start.z >= box.mMin.z && start.z <= box.mMax.z)
        return false;
    // The fraction is a share of 10000 direction lengths: 0.01 means 100 of them. Rotation keeps
    // lengths, so fractions of different agents under one ray can be compared.
    return SegmentHitsBox(box, start, start + localDirection * kRayLength, nearest, fraction);
}

// ---- Picking --------------------------------------------------------------------------------------------

bool Selectable::PickPoint(int32_t x, int32_t y) {
    Agent *agent = mpAgent.get();
    Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    Vector3 origin, direction;
    if (scene == nullptr || !CameraRay(scene->GetActiveCamera(), x, y, origin, direction))
        return false;
    float fraction = 0.0f;
    // A yes or no is enough here, so the test may stop at its first crossing.
    return HitsWorldRay(origin, direction, false, fraction);
}

// Hot path: one walk of the list, one box test per remaining module, the ray made anew only when
// the camera changes from one module to the next, and no allocation.
Selectable *Selectable::PickAgent(int32_t x, int32_t y, bool onlyGameSelectable) {
    Selectable *best = nullptr;
    float bestFraction = 1e7f;
    // Lower than any priority meant to take part: a scene below -10000 is passed over even when
    // nothing else is hit.
    int32_t bestPriority = -10000;
    Camera *rayCamera = nullptr;
    Vector3 origin, direction;
    bool rayValid = false;
    for (Selectable *module = GetList().GetHead(); module != nullptr; module = SelectableList::Next(module)) {
        // Ending the walk, not just skipping, is right only because SetGameSelectable keeps the
        // game-selectable modules in front.
        if (onlyGameSelectable && !module->mbGameSelectable)
            break;
        Agent *agent = module->mpAgent.get();
        if (agent == nullptr || agent->mbHidden)
            continue;
        Scene *scene = agent->mpScene.get();
        if (scene == nullptr || scene->IsHidden())
            continue;
        Camera *camera = scene->GetActiveCamera();
        // The agent that carries the camera cannot be picked through its own view.
        if (camera == nullptr || camera->GetAgent() == agent || !scene->IsInputEnabled())
            continue;
        const int32_t priority = scene->GetRenderPriority();
        // Dropped before the ray and box work, since a lower priority cannot win however near it
        // is. Equal priority goes on to be compared by distance.
        if (priority < bestPriority)
            continue;
        // rayValid is remembered along with the ray, so a camera that gives no ray is not asked
        // again for the next module in a row.
        if (camera != rayCamera) {
            rayCamera = camera;
            rayValid = CameraRay(camera, x, y, origin, direction);
        }
        float fraction = 0.0f;
        if (!rayValid || !module->HitsWorldRay(origin, direction, true, fraction))
            continue;
        // Priority comes first: a hit at 0.02 in a scene of priority 5 replaces one at 0.001 in a
        // scene of priority 0. The strict comparison leaves an equal hit with the module met
        // earlier.
        if (priority > bestPriority || fraction < bestFraction) {
            best = module;
            bestFraction = fraction;
            bestPriority = priority;
        }
    }
    return best;
}

Selectable *Selectable::FindForAgent(const Agent *agent) {
    if (agent == nullptr)
        return nullptr;
    // Walks the whole list if need be, including modules that are not game-selectable, so
    // IsAgentAtPoint also answers for those.
    for (Selectable *module = GetList().GetHead(); module != nullptr; module = SelectableList::Next(module))
        if (module->mpAgent.get() == agent)
            return module;
    return nullptr;
}

Agent *Selectable::PickAgentAt(int x, int y, bool onlyGameSelectable) {
    Selectable *module = PickAgent(x, y, onlyGameSelectable);
    return module != nullptr ? module->mpAgent.get() : nullptr;
}

bool Selectable::IsAgentAtPoint(Agent *agent, int x, int y) {
    Selectable *module = FindForAgent(agent);
    return module != nullptr && module->PickPoint(x, y);
}

// ---- Description ----------------------------------------------------------------------------------------

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void Selectable::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so these member records outlive the call that fills them in.
    static MetaMemberDescription sGameSelectable, sOrder, sBox;
    MetaBuilder<Selectable>(pDesc)
        .Member<bool>(sGameSelectable, "mbGameSelectable", int32_t(offsetof(Selectable, mbGameSelectable)))
        .Member<int32_t>(sOrder, "mSelectionOrder", int32_t(offsetof(Selectable, mSelectionOrder)))
        .Member<BoundingBox>(sBox, "mBoundingBox", int32_t(offsetof(Selectable, mBoundingBox)));
}
