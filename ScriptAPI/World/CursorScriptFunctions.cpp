// The cursor script functions: moving, showing, enabling, confining and dressing the engine's
// cursors, and turning cursor and screen positions into world rays and points on agents.
//
// A cursor is given by its index (read rounded to the nearest integer, ties to even; 0 when left
// out). An index without a cursor writes "Cursor N does not exist\n" on "ScriptError" and the
// function does nothing (a getter answers nil); `CursorHidden` answers nil silently. Positions at
// the script interface are normalised: (0, 0) the client area's top left, (1, 1) its bottom right.
//
// Where the plain behaviour would go wrong, the functions do this instead:
// - `CursorGet3DDirection` takes the cursor's window position into the camera's viewport (its
//   corner subtracted) as `CursorGetPointOnAgent` does, so both agree when the picture does not
//   fill the window. Without a visible scene or an active camera the origin and the direction
//   are (0, 0, 0).
#include <algorithm>
#include <iterator>

#include "Core/Console.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector2.h"
#include "GameApp/Window/GameWindow.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Script/Lua/lua.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

using namespace script_args;

namespace {

// The cursor of the index argument at `position` (0 when the arguments stop before it); null,
// with the message unless `quiet`, when there is none.
Cursor *CursorAt(lua_State *L, int argc, int position, bool quiet = false) {
    // Testing the argument count first makes an index that was left out mean cursor 0:
    // `CursorHide(true)` has one argument, the index would be the second, so cursor 0 is hidden.
    const int32_t index = argc >= position ? RoundedInt(L, position) : 0;
    Cursor *cursor = Cursor::Get(index);
    if (cursor == nullptr && !quiet)
        Error() << "Cursor " << index << " does not exist\n";
    return cursor;
}

// Takes no cursor index, because the switch is set on the Cursor class as a whole and not on one
// cursor.
int CursorEnableMultiple(lua_State *L) {
    Begin(L);
    const bool on = Truth(L, 1);
    lua_settop(L, 0);
    Cursor::SetMultipleEnabled(on);
    // The stack was emptied before the work, so its height is now the number of results. The
    // functions here share this pattern: a setter returns 0 values, a getter returns what it
    // pushed. Arguments therefore have to be read before `lua_settop(L, 0)`.
    return lua_gettop(L);
}

// The flag is stored inverted, as visibility. It comes first and the cursor index second, so the
// index can be left out.
int CursorHide(lua_State *L) {
    const int argc = Begin(L);
    const bool hide = Truth(L, 1);
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetVisible(!hide);
    return lua_gettop(L);
}

// A missing cursor returns no value at all, while a visible one returns false. A script that only
// tests the result for truth sees no difference between the two.
int CursorHidden(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1, true);
    lua_settop(L, 0);
    if (cursor != nullptr)
        lua_pushboolean(L, !cursor->IsVisible());
    return lua_gettop(L);
}

int CursorEnable(lua_State *L) {
    const int argc = Begin(L);
    const bool on = Truth(L, 1);
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetEnabled(on);
    return lua_gettop(L);
}

int CursorIsEnabled(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor != nullptr)
        lua_pushboolean(L, cursor->IsEnabled());
    return lua_gettop(L);
}

// Gives the cursor's place in the normalised form that `CursorSetPos` accepts; z is just filler
// and stays 0.
int CursorGetPos(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor != nullptr) {
        const Vector2 position = cursor->GetNormalizedPos();
        ScriptManager::PushVector3(L, Vector3(position.x, position.y, 0.0f));
    }
    return lua_gettop(L);
}

// The counterpart of `CursorGetPos` in whole window units: the integers of `GetPos` are handed
// over as floats without being normalised.
int CursorGetDevicePos(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor != nullptr) {
        int32_t x = 0, y = 0;
        cursor->GetPos(x, y);
        ScriptManager::PushVector3(L, Vector3(static_cast<float>(x), static_cast<float>(y), 0.0f));
    }
    return lua_gettop(L);
}

// A normalised coordinate clamped into 0 to 1 (NaN counts as 0).
float Clamp01(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

int CursorSetPos(lua_State *L) {
    const int argc = Begin(L);
    Vector2 position(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 1, position);
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr) {
        int x = 0, y = 0;
        // Clamping before the conversion keeps the target within the client area: (1.5, -0.2)
        // becomes (1, 0), the top right corner.
        GameWindow::NormalisedToPixel(Clamp01(position.x), Clamp01(position.y), x, y);
        cursor->SetPos(x, y);
    }
    return lua_gettop(L);
}

int CursorSetAtScreenCenter(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor == nullptr)
        return lua_gettop(L);
    GameWindow *window = GameWindow::Get();
    // Reached only with an existing cursor, so a bad index and a missing window never both report
    // in one call.
    if (window == nullptr) {
        Error() << "There is no game window\n";
        return lua_gettop(L);
    }
    const WindowRect client = window->GetClientRect();
    // Only the size of the rectangle is used, its corner is not added, since cursor positions
    // count from the client area's top left. The halves are whole numbers: a client area of 1281
    // by 720 gives (640, 360).
    cursor->SetPos(client.Width() / 2, client.Height() / 2);
    return lua_gettop(L);
}

// Both offsets are passed on as read, with neither the clamping nor the pixel conversion that
// `CursorSetPos` applies.
int CursorSetOffset(lua_State *L) {
    const int argc = Begin(L);
    const float x = Number(L, 1), y = Number(L, 2);
    Cursor *cursor = CursorAt(L, argc, 3);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetOffset(x, y);
    return lua_gettop(L);
}

int CursorSetSize(lua_State *L) {
    const int argc = Begin(L);
    const float size = Number(L, 1);
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetSize(size);
    return lua_gettop(L);
}

// The four colour components take the first four places, so a cursor other than 0 can only be
// named once all four are given: `CursorSetColor(1, 0, 0, 1, 2)` colours cursor 2.
int CursorSetColor(lua_State *L) {
    const int argc = Begin(L);
    const Color color(Number(L, 1), Number(L, 2), Number(L, 3), Number(L, 4));
    Cursor *cursor = CursorAt(L, argc, 5);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetColor(color);
    return lua_gettop(L);
}

// The texture by name or resource table; the handle is set, the texture is loaded when the
// cursor is first drawn.
int CursorSetTexture(lua_State *L) {
    const int argc = Begin(L);
    const Handle<K7Texture> texture = ScriptManager::GetResourceHandleArg<K7Texture>(L, 1);
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetTexture(texture);
    return lua_gettop(L);
}

// Answers with the texture's handle and not the texture itself, described by the type description
// that Cursor supplies for it.
int CursorGetTexture(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor == nullptr)
        return lua_gettop(L);
    const Handle<K7Texture> texture = cursor->GetTexture();
    ScriptManager::PushValue(L, &texture, Cursor::GetTextureHandleDescription());
    return lua_gettop(L);
}

int CursorSet(lua_State *L) {
    const int argc = Begin(L);
    const Handle<PropertySet> props = ScriptManager::GetResourceHandleArg<PropertySet>(L, 1);
    // A set that cannot be loaded does nothing, not even the missing-cursor message.
    if (props.GetObject() == nullptr) {
        lua_settop(L, 0);
        return lua_gettop(L);
    }
    Cursor *cursor = CursorAt(L, argc, 2);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->SetProperties(props);
    return lua_gettop(L);
}

// `ApplyProperties` is given no set, so the cursor works from what it already holds; `CursorSet`
// is the function that hands it a new one.
int CursorReset(lua_State *L) {
    const int argc = Begin(L);
    Cursor *cursor = CursorAt(L, argc, 1);
    lua_settop(L, 0);
    if (cursor != nullptr)
        cursor->ApplyProperties();
    return lua_gettop(L);
}

// The number of arguments chooses the form: none confines the cursor, one boolean switches
// confinement on or off, and two tables give the corners of a rectangle. Arguments of the wrong
// type in the last two forms change nothing and print nothing. Without a game window even the
// message about too many arguments is left out.
int CursorConfine(lua_State *L) {
    const int argc = Begin(L);
    GameWindow *window = GameWindow::Get();
    if (window == nullptr) {
        lua_settop(L, 0);
        return lua_gettop(L);
    }
    if (argc == 0) {
        window->ConfineCursor(true);
    } else if (argc == 1) {
        // An explicit nil counts as an argument but is not a boolean, so `CursorConfine(nil)`
        // changes nothing while `CursorConfine()` confines.
        if (lua_isboolean(L, 1))
            window->ConfineCursor(Truth(L, 1));
    } else if (argc == 2) {
        if (lua_istable(L, 1) && lua_istable(L, 2)) {
            Vector2 a(0.0f, 0.0f), b(0.0f, 0.0f);
            ScriptManager::GetVector2Arg(L, 1, a);
            ScriptManager::GetVector2Arg(L, 2, b);
            int left = 0, top = 0, right = 0, bottom = 0;
            // The first table supplies left and top, the second right and bottom; they are neither
            // sorted nor clamped here. In a client area of 800 by 600, (0.25, 0.25) and (0.75,
            // 0.75) give about (200, 150) to (600, 450).
            GameWindow::NormalisedToPixel(a.x, a.y, left, top);
            GameWindow::NormalisedToPixel(b.x, b.y, right, bottom);
            window->ConfineCursorToRect(left, top, right, bottom);
        }
    } else {
        ConsoleOut(0) << "Too many arguments:  " << argc << "\n";
    }
    lua_settop(L, 0);
    return lua_gettop(L);
}

int CursorGetAgent(lua_State *L) {
    const int argc = Begin(L);
    // The lookup is quiet here, so a bad index ends in the same answer as a cursor with no agent
    // under it.
    Cursor *cursor = CursorAt(L, argc, 1, true);
    lua_settop(L, 0);
    GameWindow *window = GameWindow::Get();
    Agent *agent = nullptr;
    // Nothing is picked while the window is inactive; the null agent is still pushed below.
    if (cursor != nullptr && window != nullptr && window->IsActive()) {
        int32_t x = 0, y = 0;
        cursor->GetPos(x, y);
        agent = GameWindow::PickAgent(x, y, true);
    }
    PushAgent(L, agent);
    return lua_gettop(L);
}

// Lets a null scene through as a null camera, so callers need to test only the camera.
Camera *ActiveCameraOf(Scene *scene) { return scene != nullptr ? scene->GetActiveCamera() : nullptr; }

// The position is that of the node of the camera's agent. If the camera, its agent or the node is
// missing the result is (0, 0, 0), which a caller cannot tell from a camera standing at the
// origin.
Vector3 CameraWorldPosition(Camera *camera) {
    Agent *agent = camera != nullptr ? camera->mpAgent.get() : nullptr;
    return agent != nullptr && agent->mpNode ? agent->mpNode->GetGlobalPosition() : Vector3(0.0f, 0.0f, 0.0f);
}

// The start of the cursor ray. The scene argument counts only when it is the sole argument; with
// two or more, or when it yields no scene, the first visible scene is used. No cursor is
// consulted, since the ray starts at the camera.
int CursorGet3DOrigin(lua_State *L) {
    const int argc = Begin(L);
    Scene *scene = argc == 1 ? ScriptManager::GetSceneArg(L, 1) : nullptr;
    lua_settop(L, 0);
    if (scene == nullptr)
        scene = Scene::GetFirstVisibleScene();
    ScriptManager::PushVector3(L, CameraWorldPosition(ActiveCameraOf(scene)));
    return lua_gettop(L);
}

// Chooses the scene exactly as `CursorGet3DOrigin` does, so the same argument gives both halves of
// one ray from one camera. It always follows cursor 0.
int CursorGet3DDirection(lua_State *L) {
    const int argc = Begin(L);
    Scene *scene = argc == 1 ? ScriptManager::GetSceneArg(L, 1) : nullptr;
    lua_settop(L, 0);
    if (scene == nullptr)
        scene = Scene::GetFirstVisibleScene();
    Camera *camera = ActiveCameraOf(scene);
    Cursor *cursor = Cursor::Get(0);
    // Stays zero when there is no camera or no cursor 0, so a zero direction means that there is
    // no ray.
    Vector3 direction(0.0f, 0.0f, 0.0f);
    if (camera != nullptr && cursor != nullptr) {
        int32_t x = 0, y = 0;
        cursor->GetPos(x, y);
        direction = camera->WindowPosToWorldDir(x, y);
    }
    ScriptManager::PushVector3(L, direction);
    return lua_gettop(L);
}

int ScreenPosToWorldDir(lua_State *L) {
    const int argc = Begin(L);
    Vector2 position(0.0f, 0.0f);
    ScriptManager::GetVector2Arg(L, 1, position);
    // Unlike the two functions above, a scene argument that yields nothing does not fall back to
    // the first visible scene but ends in the error below. Each failure still pushes the zero
    // direction.
    Scene *scene = argc >= 2 ? ScriptManager::GetSceneArg(L, 2) : Scene::GetFirstVisibleScene();
    lua_settop(L, 0);
    Vector3 direction(0.0f, 0.0f, 0.0f);
    if (scene == nullptr) {
        Error() << "Invalid Scene\n";
    } else if (Camera *camera = scene->GetActiveCamera(); camera == nullptr) {
        Error() << "Scene '" << scene->GetName() << "' has no view Camera\n";
    } else {
        WindowRect rect;
        // Without a picture rectangle the direction stays zero, and no message is written.
        if (RenderDevice::GetPictureRect(rect)) {
            // The position is scaled to the picture's size and counts from the picture's own
            // corner, hence `ScreenPosToWorldDir` and not the window variant. With a picture of
            // 1280 by 720, (0.5, 0.25) becomes (640, 180).
            const auto x = static_cast<int32_t>(Clamp01(position.x) * static_cast<float>(rect.Width()));
            const auto y = static_cast<int32_t>(Clamp01(position.y) * static_cast<float>(rect.Height()));
            direction = camera->ScreenPosToWorldDir(x, y);
        }
    }
    ScriptManager::PushVector3(L, direction);
    return lua_gettop(L);
}

// Where the segment from s to e first meets the box (s itself when either end is inside); false
// when it misses.
bool SegmentHitsBox(const BoundingBox &box, const Vector3 &s, const Vector3 &e, Vector3 &hit) {
    // An outcode has a bit for each face the point lies beyond, so 0 means inside.
    const int codeS = box.Outcode(s), codeE = box.Outcode(e);
    if (codeS == 0 || codeE == 0) {
        hit = s;
        return true;
    }
    // A shared bit puts both ends beyond the same face, so the segment cannot touch the box: for a
    // box from 0 to 1, ends at x = 2 and x = 3 are rejected here. Segments that merely pass a
    // corner get through and are settled by the loop.
    if ((codeS & codeE) != 0)
        return false;
    const Vector3 d = e - s;
    // Valid values of t run from 0 to 1, so 2 stands for no hit yet, and the final comparison
    // turns it into false.
    float best = 2.0f;
    const float starts[3] = {s.x, s.y, s.z}, deltas[3] = {d.x, d.y, d.z};
    const float mins[3] = {box.mMin.x, box.mMin.y, box.mMin.z}, maxs[3] = {box.mMax.x, box.mMax.y, box.mMax.z};
    for (int axis = 0; axis < 3; ++axis) {
        // A segment parallel to this pair of planes never crosses them, and the division below
        // would be by zero. The other axes still check that the point lies between them.
        if (deltas[axis] == 0.0f)
            continue;
        for (const float plane : {mins[axis], maxs[axis]}) {
            // The fraction of the way from s to e at which the plane is crossed. With s.x = -1,
            // e.x = 3 and a box from 0 to 2, the planes give 0.25 and 0.75, and the nearer 0.25 is
            // kept.
            const float t = (plane - starts[axis]) / deltas[axis];
            // Written as a negated range test so that a NaN is skipped too. Crossings no nearer
            // than the best so far are dropped, which makes the result independent of the order of
            // the planes.
            if (!(t >= 0.0f && t <= 1.0f) || t >= best)
                continue;
            const Vector3 p = s + d * t;
            const float coords[3] = {p.x, p.y, p.z};
            bool inside = true;
            for (int other = 0; other < 3 && inside; ++other) {
                if (other == axis)
                    continue;
                // Rounding can push a point on an edge slightly outside, so a margin that grows
                // with the box is allowed: 0.005 for an extent of 50, and never less than 0.0001.
                const float slack = 1e-4f * std::max(1.0f, maxs[other] - mins[other]);
                inside = coords[other] >= mins[other] - slack && coords[other] <= maxs[other] + slack;
            }
            if (inside) {
                // `best` and `hit` change together, so on a miss the caller's `hit` is left
                // untouched.
                best = t;
                hit = p;
            }
        }
    }
    return best <= 1.0f;
}

int CursorGetPointOnAgent(lua_State *L) {
    Begin(L);
    Agent *agent = ScriptManager::GetAgentArg(L, 1).get();
    lua_settop(L, 0);
    Vector3 point(0.0f, 0.0f, 0.0f);
    Selectable *selectable =
        agent != nullptr && agent->mpNode ? agent->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
    // The camera comes from the agent's own scene, which need not be the first visible one that
    // the ray functions fall back to.
    Camera *camera = agent != nullptr && agent->mpScene ? agent->mpScene->GetActiveCamera() : nullptr;
    Cursor *cursor = Cursor::Get(0);
    // Only an agent whose Selectable is switched on for the game is tested; otherwise the point
    // stays (0, 0, 0).
    if (selectable != nullptr && selectable->mbGameSelectable && camera != nullptr && cursor != nullptr) {
        int32_t x = 0, y = 0;
        cursor->GetPos(x, y);
        const Vector3 start = CameraWorldPosition(camera);
        // The box test needs two ends, so the ray is cut off at `kRayLength`; a box beyond that is
        // missed.
        const Vector3 end = start + camera->WindowPosToWorldDir(x, y) * Selectable::kRayLength;
        const Transform &world = agent->mpNode->GetGlobalTransform();
        // The conjugate undoes the rotation only for a unit quaternion, so the node's rotation has
        // to be normalised.
        const Quaternion inverse = world.mRot.Conjugate();
        Vector3 hit;
        // The box is in the node's own space, so both ends are moved there by subtracting the
        // translation and then undoing the rotation; the hit goes back in reverse order. Unrotated
        // at (10, 0, 0) with a box from -1 to 1, a start at (8, 0, 0) becomes (-2, 0, 0), and a
        // hit at (-1, 0, 0) returns as (9, 0, 0).
        if (SegmentHitsBox(selectable->mBoundingBox, inverse * (start - world.mTrans), inverse * (end - world.mTrans),
                           hit))
            point = world.mRot * hit + world.mTrans;
    }
    // Pushed on a miss as well, so a script cannot tell a miss from a hit at the world origin.
    ScriptManager::PushValue(L, &point, GetMetaClassDescription<Vector3>());
    return lua_gettop(L);
}

// Pairs each script name with its function; a new function has to be entered here to be part of
// the list handed out below.
const ScriptFunctionRecord kCursorFunctions[] = {
    {"CursorEnableMultiple", &CursorEnableMultiple},
    {"CursorSet", &CursorSet},
    {"CursorReset", &CursorReset},
    {"CursorConfine", &CursorConfine},
    {"CursorGetPos", &CursorGetPos},
    {"CursorGetDevicePos", &CursorGetDevicePos},
    {"CursorSetAtScreenCenter", &CursorSetAtScreenCenter},
    {"CursorSetPos", &CursorSetPos},
    {"CursorHide", &CursorHide},
    {"CursorHidden", &CursorHidden},
    {"CursorEnable", &CursorEnable},
    {"CursorIsEnabled", &CursorIsEnabled},
    {"CursorSetTexture", &CursorSetTexture},
    {"CursorSetOffset", &CursorSetOffset},
    {"CursorGetTexture", &CursorGetTexture},
    {"CursorSetSize", &CursorSetSize},
    {"CursorSetColor", &CursorSetColor},
    {"ScreenPosToWorldDir", &ScreenPosToWorldDir},
    {"CursorGet3DOrigin", &CursorGet3DOrigin},
    {"CursorGet3DDirection", &CursorGet3DDirection},
    {"CursorGetAgent", &CursorGetAgent},
    {"CursorGetPointOnAgent", &CursorGetPointOnAgent},
};

} // namespace

const ScriptFunctionList &GetCursorScriptFunctions() {
    // Built on the first call and shared afterwards. It points at the table above, which lives as
    // long as the program, and takes its count from the array, so added entries are counted
    // without further change.
    static const ScriptFunctionList sList = {kCursorFunctions, static_cast<int32_t>(std::size(kCursorFunctions))};
    return sList;
}
