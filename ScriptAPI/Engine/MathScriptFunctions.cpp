// The script functions of the vector, quaternion and math family: construction, component-wise
// arithmetic, lengths, signed axis angles, Euler conversions, rotation, spherical interpolation
// and the line and segment intersections. All arithmetic is in 32-bit floats; vectors and
// quaternions come in as tables or "x,y,z" texts and go out as new tables.
//
// Missing or unreadable vectors start as (0, 0, 0) and quaternions as the identity, after the
// converter's message. The in-place functions write the x, y and z fields of the table given as
// argument 1; any other value there gets the converter's message and the function does nothing
// (a table write on it would raise a Lua error through the whole script thread).
#include <cmath>
#include <iterator>

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Selectable.h"
#include "ScriptAPI/ScriptArgs.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Script/Lua/lua.h"

namespace {

// Vectors shorter than this count as having no direction in MathScaledTo, which keeps its length /
// current from dividing by zero.
constexpr float kMathTinyLength = 1e-20f;

// The reader's outcome is not checked, so v needs a value before the call: an unreadable argument
// goes on into the arithmetic as the origin instead of stopping the function.
Vector3 MathVectorArg(lua_State *L, int index) {
    Vector3 v(0.0f, 0.0f, 0.0f);
    ScriptManager::GetVector3Arg(L, index, v);
    return v;
}

// Starts as the identity because a zero quaternion is no rotation, while the identity leaves
// whatever it is applied to unchanged.
Quaternion MathQuaternionArg(lua_State *L, int index) {
    Quaternion q = Quaternion::Identity();
    ScriptManager::GetQuaternionArg(L, index, q);
    return q;
}

// Clears the arguments before pushing, so v must already be computed. Callers may still read the
// stack inside the call itself, since C++ evaluates the argument expressions first. On the emptied
// stack lua_gettop is then the number of results.
int MathPushVector(lua_State *L, const Vector3 &v) {
    lua_settop(L, 0);
    ScriptManager::PushVector3(L, v);
    return lua_gettop(L);
}

int MathPushNumber(lua_State *L, float n) {
    lua_settop(L, 0);
    lua_pushnumber(L, n);
    return lua_gettop(L);
}

int MathPushBool(lua_State *L, bool b) {
    lua_settop(L, 0);
    lua_pushboolean(L, b ? 1 : 0);
    return lua_gettop(L);
}

// v scaled to the length, or v unchanged when it is too short to have a direction.
Vector3 MathScaledTo(const Vector3 &v, float length) {
    const float current = v.Length();
    if (current < kMathTinyLength)
        return v;
    // For v = (3, 0, 4) and length 10, current is 5 and the factor 2, giving (6, 0, 8). A negative
    // length reverses the direction.
    return v * (length / current);
}

// Whether argument 1 can take an in-place result; otherwise the converter's message is written.
bool MathInPlaceTarget(lua_State *L) {
    // An "x,y,z" text, which MathVectorArg would accept as input, is refused here because there is
    // no table to write the result back into.
    if (lua_istable(L, 1))
        return true;
    script_args::Error() << script_args::Location(L) << " Vector3 parameter is not a string or lua table!\n";
    return false;
}

// Writes x, y and z into the table at argument 1 and clears the stack.
int MathWriteInPlace(lua_State *L, const Vector3 &v) {
    const char *const fields[3] = {"x", "y", "z"};
    const float values[3] = {v.x, v.y, v.z};
    // Each lua_settable pops its key and value, so the target stays at absolute index 1 for all
    // three rounds; an index counted from the top would have to allow for the two pushes. Other
    // fields of the table are left alone.
    for (int i = 0; i < 3; ++i) {
        lua_pushstring(L, fields[i]);
        lua_pushnumber(L, values[i]);
        lua_settable(L, 1);
    }
    lua_settop(L, 0);
    return 0;
}

// The rotation by the angle (radians) about the axis as given, normalised as a whole.
Quaternion MathAxisAngle(const Vector3 &axis, float angle) {
    const float s = std::sin(angle * 0.5f);
    Quaternion q(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
    // The angle is exact only for an axis of length 1, because normalising shifts the balance
    // between the axis part and w. With axis (0, 2, 0) and 90 degrees, (0, 1.414, 0, 0.707)
    // becomes (0, 0.894, 0, 0.447), a turn of about 127 degrees. MathQuaternion normalises its
    // axis before calling; MathRotateAroundAxis passes it as given.
    q.Normalize();
    return q;
}

// The signed angle from a to b about the axis.
float MathAxisDelta(lua_State *L, const Vector3 &axis) {
    const Vector3 a = MathVectorArg(L, 1).NormalizedOrSelf();
    const Vector3 b = MathVectorArg(L, 2).NormalizedOrSelf();
    const Vector3 c = Vector3::Cross(a, b);
    // The cross product's share along the axis acts as the sine and carries the sign, the dot
    // product as the cosine, so the result covers -pi to pi in radians. From (0, 0, 1) to (1, 0,
    // 0) about the y axis the cross product is (0, 1, 0) and the dot 0, giving pi/2; swapping the
    // two vectors gives -pi/2. The vectors are not projected onto the plane across the axis first.
    return std::atan2(Vector3::Dot(axis, c), Vector3::Dot(a, b));
}

// --- Construction ---------------------------------------------------------------------------

int MathVector(lua_State *L) {
    const int argc = script_args::Begin(L);
    switch (argc) {
    case 0:
        return MathPushVector(L, Vector3(0.0f, 0.0f, 0.0f));
    case 1:
        return MathPushVector(L, MathVectorArg(L, 1));
    case 2:
        return MathPushVector(L, Vector3(script_args::Number(L, 1), script_args::Number(L, 2), 0.0f));
    case 3:
        return MathPushVector(L, Vector3(script_args::Number(L, 1), script_args::Number(L, 2), script_args::Number(L, 3)));
    default:
        // With four or more arguments no vector is built: the stack is left as it stands and its
        // values become the results.
        return lua_gettop(L);
    }
}

// Argument 1 is the table to change and 2 to 4 are its new components; nothing is returned to the
// script.
int MathVectorSet(lua_State *L) {
    script_args::Begin(L);
    if (!MathInPlaceTarget(L)) {
        lua_settop(L, 0);
        return 0;
    }
    return MathWriteInPlace(L, Vector3(script_args::Number(L, 2), script_args::Number(L, 3), script_args::Number(L, 4)));
}

int MathVectorIsFinite(lua_State *L) {
    script_args::Begin(L);
    const Vector3 v = MathVectorArg(L, 1);
    // Only NaN counts as not finite; an infinity passes.
    return MathPushBool(L, !std::isnan(v.x) && !std::isnan(v.y) && !std::isnan(v.z));
}

// --- Arithmetic, new and in place -------------------------------------------------------------

Vector3 MathAddOf(lua_State *L) { return MathVectorArg(L, 1) + MathVectorArg(L, 2); }
// The distance functions and MathVectorCompare also call this one directly; they use only the
// length of the difference, so the order of the operands matters just for the subtract functions.
Vector3 MathSubtractOf(lua_State *L) { return MathVectorArg(L, 1) - MathVectorArg(L, 2); }
Vector3 MathScaleOf(lua_State *L) { return MathVectorArg(L, 1) * script_args::Number(L, 2); }
Vector3 MathNegateOf(lua_State *L) { return MathVectorArg(L, 1) * -1.0f; }
Vector3 MathCrossOf(lua_State *L) { return Vector3::Cross(MathVectorArg(L, 1), MathVectorArg(L, 2)); }
Vector3 MathNormalizeInPlaceOf(lua_State *L) { return MathVectorArg(L, 1).NormalizedOrSelf(); }
Vector3 MathSetLengthOf(lua_State *L) { return MathScaledTo(MathVectorArg(L, 1), script_args::Number(L, 2)); }
Vector3 MathClampOf(lua_State *L) {
    // The count is read again from the stack because the Compute signature passes only L. This
    // works because the wrappers clear the stack only after Compute has returned.
    const int argc = lua_gettop(L);
    const Vector3 v = MathVectorArg(L, 1);
    const float maximum = script_args::Number(L, 2);
    // The minimum is read only when there are exactly three arguments; with any other count it is
    // 0.
    const float minimum = argc == 3 ? script_args::Number(L, 3) : 0.0f;
    const float length = v.Length();
    // The minimum is tested first and wins if the limits are crossed: length 3 with minimum 5 and
    // maximum 2 gives length 5. A zero vector stays zero even below the minimum, since
    // MathScaledTo has no direction to stretch.
    if (length < minimum)
        return MathScaledTo(v, minimum);
    if (length > maximum)
        return MathScaledTo(v, maximum);
    return v;
}

// Turns a Compute function into a script function that returns a new table. As a template
// parameter the function becomes part of the type, so each instance has the plain lua_State
// signature that the function table needs.
template <Vector3 (*Compute)(lua_State *)> int MathNew(lua_State *L) {
    script_args::Begin(L);
    return MathPushVector(L, Compute(L));
}

// The in-place counterpart of MathNew, usable with the same Compute functions. The whole result is
// computed before the first field is written, so a cross product never mixes new components with
// old ones.
template <Vector3 (*Compute)(lua_State *)> int MathInPlace(lua_State *L) {
    script_args::Begin(L);
    if (!MathInPlaceTarget(L)) {
        lua_settop(L, 0);
        return 0;
    }
    return MathWriteInPlace(L, Compute(L));
}

int MathVectorSetLengthInPlace(lua_State *L) {
    // Whether or not the target was a table, this leaves the stack empty, so the nil pushed next
    // is the one result.
    MathInPlace<&MathSetLengthOf>(L);
    lua_pushnil(L);
    return 1;
}

int MathVectorNormalize(lua_State *L) {
    const int argc = script_args::Begin(L);
    // The optional second argument is the wanted length, 1 by default.
    const float length = argc >= 2 ? script_args::Number(L, 2) : 1.0f;
    return MathPushVector(L, MathScaledTo(MathVectorArg(L, 1), length));
}

int MathVectorProject(lua_State *L) {
    script_args::Begin(L);
    // The length of onto cancels out, so it need not be a unit vector: v = (2, 3, 0) onto (4, 0,
    // 0) gives the factor 8 / 16 and the result (2, 0, 0).
    const Vector3 v = MathVectorArg(L, 1);
    const Vector3 onto = MathVectorArg(L, 2);
    // Onto a zero vector this divides 0 by 0: the caller gets NaNs, as scripts have always had.
    return MathPushVector(L, onto * (Vector3::Dot(onto, v) / Vector3::Dot(onto, onto)));
}

// --- Numbers and comparisons ----------------------------------------------------------------

int MathVectorDot(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, Vector3::Dot(MathVectorArg(L, 1), MathVectorArg(L, 2)));
}

int MathVectorLength(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathVectorArg(L, 1).Length());
}

int MathVectorLengthSq(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathVectorArg(L, 1).LengthSquared());
}

int MathVectorDistance(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathSubtractOf(L).Length());
}

int MathVectorDistanceSq(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathSubtractOf(L).LengthSquared());
}

int MathVectorCompare(lua_State *L) {
    script_args::Begin(L);
    // The limit applies to the squared distance, so vectors closer than about 0.0001 count as
    // equal. A NaN component makes the comparison false.
    return MathPushBool(L, MathSubtractOf(L).LengthSquared() < 9.99999994e-9f);
}

// The three delta functions differ only in the axis, x, y or z, and answer in radians.
int MathVectorGetPitchDelta(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathAxisDelta(L, Vector3(1.0f, 0.0f, 0.0f)));
}

int MathVectorGetYawDelta(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathAxisDelta(L, Vector3(0.0f, 1.0f, 0.0f)));
}

int MathVectorGetRollDelta(lua_State *L) {
    script_args::Begin(L);
    return MathPushNumber(L, MathAxisDelta(L, Vector3(0.0f, 0.0f, 1.0f)));
}

// --- Quaternions ------------------------------------------------------------------------------

int MathPushQuaternion(lua_State *L, const Quaternion &q) {
    lua_settop(L, 0);
    ScriptManager::PushQuaternion(L, q);
    return lua_gettop(L);
}

int MathQuaternion(lua_State *L) {
    const int argc = script_args::Begin(L);
    if (argc == 0)
        return MathPushQuaternion(L, Quaternion::Identity());
    if (argc == 1) {
        // A single argument is a direction: its pitch is -asin(y), its yaw atan2(x, z) and its
        // roll 0. Thus (0, 0, 1) gives no rotation and (1, 0, 0) a yaw of pi/2.
        const Vector3 d = MathVectorArg(L, 1).NormalizedOrSelf();
        const float length = d.Length();
        Quaternion q = Quaternion::Identity();
        // A length of 0 or NaN fails this test, and the identity set above is returned.
        if (length >= 0.99999899f && length <= 1.0000010f)
            q.SetEuler(-std::asin(d.y), std::atan2(d.x, d.z), 0.0f);
        return MathPushQuaternion(L, q);
    }
    if (argc == 2) {
        // The angle is taken in radians here, whereas MathRotateAroundAxis takes degrees.
        const Vector3 axis = MathVectorArg(L, 1).NormalizedOrSelf();
        return MathPushQuaternion(L, MathAxisAngle(axis, script_args::Number(L, 2)));
    }
    return lua_gettop(L);
}

int MathQuaternionGetEuler(lua_State *L) {
    script_args::Begin(L);
    Vector3 angles;
    // The angles go out just as GetEuler sets them, without the conversion to degrees that
    // MathGetEulars makes.
    MathQuaternionArg(L, 1).GetEuler(angles.x, angles.y, angles.z);
    return MathPushVector(L, angles);
}

int MathQuaternionGetForward(lua_State *L) {
    script_args::Begin(L);
    Vector3 forward;
    // Forward is +z, the same direction for which MathQuaternion's one-argument form gives zero
    // angles.
    Quaternion::RotateVector(forward, Vector3(0.0f, 0.0f, 1.0f), MathQuaternionArg(L, 1));
    return MathPushVector(L, forward);
}

int MathQuaternionSlerp(lua_State *L) {
    script_args::Begin(L);
    const Quaternion q = MathQuaternionArg(L, 1);
    Quaternion r = MathQuaternionArg(L, 2);
    const float t = script_args::Number(L, 3);
    float c = Quaternion::Dot(q, r);
    // A quaternion and its negative are the same rotation. Negating r when the dot product is
    // below zero makes the blend take the shorter arc: a dot of -0.8 becomes 0.8, and theta falls
    // from about 2.50 to 0.64 radians.
    if (c < 0.0f) {
        r = -r;
        c = -c;
    }
    // These linear weights stand when the rotations nearly coincide, where sin(theta) is too close
    // to zero to divide by. The test below also keeps acos from seeing a c that rounding pushed
    // above 1.
    float k = 1.0f - t;
    float m = t;
    if (1.0f - c > 9.99999997e-7f) {
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        // At t = 0 the weights are 1 and 0, at t = 1 they are 0 and 1; halfway across a theta of
        // 90 degrees both are about 0.707. t is not clamped.
        k = std::sin((1.0f - t) * theta) / s;
        m = std::sin(t * theta) / s;
    }
    return MathPushQuaternion(L, Quaternion(k * q.x + m * r.x, k * q.y + m * r.y, k * q.z + m * r.z, k * q.w + m * r.w));
}

int MathQuaternionComposite(lua_State *L) {
    script_args::Begin(L);
    const Quaternion q = MathQuaternionArg(L, 1);
    const Quaternion r = MathQuaternionArg(L, 2);
    Quaternion out;
    // This is the Hamilton product q * r, so the order of the arguments matters: (1, 0, 0, 0) with
    // (0, 1, 0, 0) gives z = 1, and swapped z = -1. The result is not normalised again.
    out.x = r.w * q.x + r.x * q.w + r.z * q.y - r.y * q.z;
    out.y = r.w * q.y + q.w * r.y + r.x * q.z - q.x * r.z;
    out.z = r.w * q.z + q.w * r.z + q.x * r.y - r.x * q.y;
    out.w = r.w * q.w - q.x * r.x - q.y * r.y - q.z * r.z;
    return MathPushQuaternion(L, out);
}

// --- Rotations and intersections ---------------------------------------------------------------

int MathRotateAroundAxis(lua_State *L) {
    script_args::Begin(L);
    const Vector3 v = MathVectorArg(L, 1);
    const Vector3 axis = MathVectorArg(L, 2);
    const Quaternion q = MathAxisAngle(axis, script_args::Number(L, 3) * script_args::kDegreesToRadians);
    Vector3 out;
    Quaternion::RotateVector(out, v, q);
    return MathPushVector(L, out);
}

int MathGetEulars(lua_State *L) {
    script_args::Begin(L);
    // Same pitch and yaw as MathQuaternion's one-argument form, but in degrees: (1, 0, 0) gives a
    // yaw of 90 and (0, 1, 0) a pitch of -90.
    const Vector3 d = MathVectorArg(L, 1).NormalizedOrSelf();
    return MathPushVector(L, Vector3(-std::asin(d.y) * script_args::kRadiansToDegrees,
                                     std::atan2(d.x, d.z) * script_args::kRadiansToDegrees, 0.0f));
}

int MathPointLineDistance(lua_State *L) {
    script_args::Begin(L);
    const Vector3 p = MathVectorArg(L, 1);
    const Vector3 a = MathVectorArg(L, 2);
    const Vector3 b = MathVectorArg(L, 3);
    // The distance is |(a - p) x ab| / |ab|, measured to the endless line through a and b, not to
    // the segment. For p = (0, 3, 0), a = (0, 0, 0) and b = (2, 0, 0) it is sqrt(36 / 4) = 3.
    const Vector3 ab = b - a;
    // With a = b this is 0 / 0: NaN, as scripts have always had.
    return MathPushNumber(L, std::sqrt(Vector3::Cross(a - p, ab).LengthSquared() / ab.LengthSquared()));
}

int MathRayPlaneIntersect(lua_State *L) {
    script_args::Begin(L);
    const Vector3 o = MathVectorArg(L, 1);
    const Vector3 d = MathVectorArg(L, 2);
    const Vector3 p0 = MathVectorArg(L, 3);
    const Vector3 n = MathVectorArg(L, 4);
    const float k = Vector3::Dot(n, d);
    // A parallel ray answers with the origin, which can also be a real hit;
    // MathDoRayAndPlaneIntersect, given the same arguments, tells the two apart.
    if (k == 0.0f)
        return MathPushVector(L, Vector3(0.0f, 0.0f, 0.0f));
    // s is the negated distance along d, hence the subtraction below. From o = (0, 5, 0) with d =
    // (0, -1, 0) to the plane y = 0, k is -1 and s is -5, giving (0, 0, 0). A positive s, a plane
    // behind the start, is not rejected, and the length of n cancels out.
    const float s = (Vector3::Dot(n, o) - Vector3::Dot(n, p0)) / k;
    return MathPushVector(L, o - d * s);
}

int MathDoRayAndPlaneIntersect(lua_State *L) {
    script_args::Begin(L);
    const Vector3 d = MathVectorArg(L, 2);
    const Vector3 n = MathVectorArg(L, 4);
    // Tests only that the ray is not parallel to the plane, so a plane behind the start also gives
    // true. The two points are not needed for that and are not read.
    return MathPushBool(L, Vector3::Dot(d, n) != 0.0f);
}

// One bit for each face of the box that p lies beyond, 0 when p is inside or on the surface. The
// bit values must match those in kFaces.
int MathOutcode(const Vector3 &p, const BoundingBox &box) {
    int code = 0;
    if (p.x < box.mMin.x)
        code |= 4;
    else if (p.x > box.mMax.x)
        code |= 8;
    if (p.y < box.mMin.y)
        code |= 2;
    else if (p.y > box.mMax.y)
        code |= 1;
    if (p.z < box.mMin.z)
        code |= 0x10;
    else if (p.z > box.mMax.z)
        code |= 0x20;
    return code;
}

// Tests the segment from s to s + d, not an endless ray, and answers with a fraction of d or nil.
// A start inside the box gives 0, otherwise an end inside gives 1; only a segment with both ends
// outside reaches the face tests.
int MathRayAgentIntersect(lua_State *L) {
    script_args::Begin(L);
    const Vector3 s = MathVectorArg(L, 1);
    const Vector3 d = MathVectorArg(L, 2);
    Ptr<Agent> agent = ScriptManager::GetAgentArg(L, 3);
    lua_settop(L, 0);
    Selectable *selectable =
        agent && agent->mpNode ? agent->mpNode->GetObjData<Selectable>(Symbol(), false) : nullptr;
    if (selectable == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    const BoundingBox &box = selectable->mBoundingBox;
    const Vector3 e = s + d;
    const int startCode = MathOutcode(s, box);
    const int endCode = MathOutcode(e, box);
    if (startCode == 0) {
        lua_pushnumber(L, 0.0f);
        return 1;
    }
    if (endCode == 0) {
        lua_pushnumber(L, 1.0f);
        return 1;
    }
    // A shared bit means both ends lie beyond the same face, so nothing between them can touch the
    // box.
    if ((startCode & endCode) != 0) {
        lua_pushnil(L);
        return 1;
    }
    struct Face {
        int bit;
        int axis;
        bool max;
    };
    static const Face kFaces[] = {{4, 0, false}, {8, 0, true}, {2, 1, false}, {1, 1, true}, {0x10, 2, false}, {0x20, 2, true}};
    const float start[3] = {s.x, s.y, s.z};
    const float delta[3] = {e.x - s.x, e.y - s.y, e.z - s.z};
    const float lo[3] = {box.mMin.x, box.mMin.y, box.mMin.z};
    const float hi[3] = {box.mMax.x, box.mMax.y, box.mMax.z};
    // Keeps the faces whose plane separates the two ends. On such an axis start and end differ, so
    // the division by delta below is not by zero.
    const int crossing = startCode ^ endCode;
    // Marks that no hit was found: a real crossing lies between 0 and 1, so 2 cannot be mistaken
    // for one.
    float best = 2.0f;
    for (const Face &face : kFaces) {
        if ((crossing & face.bit) == 0)
            continue;
        const float plane = face.max ? hi[face.axis] : lo[face.axis];
        const float t = (plane - start[face.axis]) / delta[face.axis];
        bool inside = true;
        // The crossing must lie within the box on the two other axes. The face's own axis is
        // skipped, since rounding could put the point just outside its own plane.
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == face.axis)
                continue;
            const float p = start[axis] + t * delta[axis];
            if (p < lo[axis] || p > hi[axis])
                inside = false;
        }
        // The smallest t is where the segment enters; a larger one is where it leaves. For a box
        // from 0 to 1 on each axis, s = (-1, 0.5, 0.5) and d = (4, 0, 0), the faces give 0.25 and
        // 0.5, and 0.25 is kept.
        if (inside && t < best)
            best = t;
    }
    if (best == 2.0f)
        lua_pushnil(L);
    else
        lua_pushnumber(L, best);
    return 1;
}

// Maps script names to functions. The vector names that share a Compute function appear as a
// MathNew and a MathInPlace row, except that VectorSetLengthInPlace has its own wrapper to return
// nil.
const ScriptFunctionRecord kMathFunctions[] = {
    {"MathRayAgentIntersect", &MathRayAgentIntersect},
    {"MathPointLineDistance", &MathPointLineDistance},
    {"MathRayPlaneIntersect", &MathRayPlaneIntersect},
    {"MathDoRayAndPlaneIntersect", &MathDoRayAndPlaneIntersect},
    {"MathRotateAroundAxis", &MathRotateAroundAxis},
    {"MathGetEulars", &MathGetEulars},
    {"Quaternion", &MathQuaternion},
    {"QuaternionGetEuler", &MathQuaternionGetEuler},
    {"QuaternionGetForward", &MathQuaternionGetForward},
    {"QuaternionSlerp", &MathQuaternionSlerp},
    {"QuaternionComposite", &MathQuaternionComposite},
    {"Vector", &MathVector},
    {"VectorSet", &MathVectorSet},
    {"VectorIsFinite", &MathVectorIsFinite},
    {"VectorGetPitchDelta", &MathVectorGetPitchDelta},
    {"VectorGetYawDelta", &MathVectorGetYawDelta},
    {"VectorGetRollDelta", &MathVectorGetRollDelta},
    {"VectorCompare", &MathVectorCompare},
    {"VectorProject", &MathVectorProject},
    {"VectorSubtract", &MathNew<&MathSubtractOf>},
    {"VectorSubtractInPlace", &MathInPlace<&MathSubtractOf>},
    {"VectorCross", &MathNew<&MathCrossOf>},
    {"VectorCrossInPlace", &MathInPlace<&MathCrossOf>},
    {"VectorDot", &MathVectorDot},
    {"VectorDistance", &MathVectorDistance},
    {"VectorDistanceSq", &MathVectorDistanceSq},
    {"VectorLength", &MathVectorLength},
    {"VectorLengthSq", &MathVectorLengthSq},
    {"VectorAdd", &MathNew<&MathAddOf>},
    {"VectorAddInPlace", &MathInPlace<&MathAddOf>},
    {"VectorClamp", &MathNew<&MathClampOf>},
    {"VectorClampInPlace", &MathInPlace<&MathClampOf>},
    {"VectorScale", &MathNew<&MathScaleOf>},
    {"VectorScaleInPlace", &MathInPlace<&MathScaleOf>},
    {"VectorNegate", &MathNew<&MathNegateOf>},
    {"VectorNegateInPlace", &MathInPlace<&MathNegateOf>},
    {"VectorNormalize", &MathVectorNormalize},
    {"VectorNormalizeInPlace", &MathInPlace<&MathNormalizeInPlaceOf>},
    {"VectorSetLength", &MathNew<&MathSetLengthOf>},
    {"VectorSetLengthInPlace", &MathVectorSetLengthInPlace},
};

} // namespace

const ScriptFunctionList &GetMathScriptFunctions() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The count comes from the array itself, so a new row needs no change here.
    static const ScriptFunctionList sList = {kMathFunctions, static_cast<int32_t>(std::size(kMathFunctions))};
    return sList;
}
