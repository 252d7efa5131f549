// Walk-box editing and picking for authoring tools: selection in the vertex and triangle flags,
// ray picks, constrained and plain moves of the selected vertices, splitting and merging shared
// vertices and removing triangles. Only MoveSelectedVerts rebuilds; after the other changes the
// tool runs Build before the walk boxes are queried again. The game never calls these.
#include <vector>

#include "Core/Math/Geometry.h"
#include "Movement/WalkBoxes.h"

namespace {

// Each pick starts its best distance at a limit and leaves it there on a miss: this value for
// vertices, kPickRadius for edges and kPickTriNothing for triangles. A caller should therefore
// test the returned index against -1 and not rely on one shared "nothing" distance.
constexpr float kPickVertNothing = 111111112.0f;
constexpr float kPickRadius = 0.5f;
constexpr float kPickTriNothing = 10000000.0f;
constexpr float kRayLength = 1000.0f;
constexpr float kSnapDistance = 0.05f;
// This is compared with a squared length, so two vertices count as the same when they are less
// than 0.000001 units apart.
constexpr float kEditSameVert2 = 1e-12f;

float RayDistance(const Vector3 &origin, const Vector3 &dir, const Vector3 &p) {
    return (p - ClosestPointOnRay(origin, dir, p)).Length();
}

} // namespace

// ---- Selection ------------------------------------------------------------------------------------

void WalkBoxes::SelectVert(int32_t v, bool clearFirst) {
    // Clearing comes before the range test, so an index of -1 with clearFirst set simply empties
    // the vertex selection.
    if (clearFirst)
        for (Vert &vert : mVerts)
            vert.mFlags.Clear(eVertSelected);
    if (v >= 0 && v < mVerts.GetSize())
        mVerts[v].mFlags.Set(eVertSelected);
}

// A quad is selected as a whole: the triangle's buddy is flagged with it, and so are the buddy's
// three corners. clearFirst resets triangle flags only and leaves the vertex selection as it was.
void WalkBoxes::SelectTri(int32_t t, bool clearFirst) {
    if (clearFirst)
        for (Tri &tri : mTris)
            tri.mFlags.Clear(eTriSelected);
    if (t < 0 || t >= mTris.GetSize())
        return;
    mTris[t].mFlags.Set(eTriSelected);
    const int32_t buddy = mTris[t].mQuadBuddy;
    if (buddy < 0 || buddy >= mTris.GetSize())
        return; // -1, or (never after reading or RemoveTri) a stale index
    mTris[buddy].mFlags.Set(eTriSelected);
    for (int c = 0; c < 3; ++c)
        mVerts[mTris[buddy].mVerts[c]].mFlags.Set(eVertSelected);
}

// Adds to the triangle selection without clearing it. SelectTri also flags the corners of a quad
// buddy, so a triangle with a higher index can qualify through a vertex that became selected
// earlier in this same pass.
void WalkBoxes::SelectTrisOfSelectedVerts() {
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        const Tri &tri = mTris[t];
        if (mVerts[tri.mVerts[0]].mFlags.Test(eVertSelected) && mVerts[tri.mVerts[1]].mFlags.Test(eVertSelected) &&
            mVerts[tri.mVerts[2]].mFlags.Test(eVertSelected))
            SelectTri(t, false);
    }
}

// Scans all triangles and reads only their corner indices, so the answer also holds between an
// edit and the next Build.
Set<int> WalkBoxes::GetTrisUsingVert(int32_t v) const {
    Set<int> tris;
    for (int32_t t = 0; t < mTris.GetSize(); ++t)
        if (mTris[t].mVerts[0] == v || mTris[t].mVerts[1] == v || mTris[t].mVerts[2] == v)
            tris.Insert(t);
    return tris;
}

Set<int> WalkBoxes::GetSelectedTris() const {
    Set<int> tris;
    for (int32_t t = 0; t < mTris.GetSize(); ++t)
        if (mTris[t].mFlags.Test(eTriSelected))
            tris.Insert(t);
    return tris;
}

Set<int> WalkBoxes::GetSelectedVerts() const {
    Set<int> verts;
    for (int32_t v = 0; v < mVerts.GetSize(); ++v)
        if (mVerts[v].mFlags.Test(eVertSelected))
            verts.Insert(v);
    return verts;
}

// Goes by the triangle flags alone; a corner is reported whether or not its own vertex flag is
// set.
Set<int> WalkBoxes::GetSelectedTriVerts() const {
    Set<int> verts;
    for (const Tri &tri : mTris)
        if (tri.mFlags.Test(eTriSelected))
            for (int c = 0; c < 3; ++c)
                verts.Insert(tri.mVerts[c]);
    return verts;
}

// ---- Picking --------------------------------------------------------------------------------------

int32_t WalkBoxes::PickVert(const Vector3 &origin, const Vector3 &dir, float &outDistance) const {
    float best = kPickVertNothing;
    int32_t result = -1;
    for (int32_t v = 0; v < mVerts.GetSize(); ++v) {
        // The measure is the distance from the ray, not the depth along it, so the vertex closest
        // to the line of sight wins even when another is nearer to the origin. On a tie the lower
        // index stays.
        const float d = RayDistance(origin, dir, mVerts[v].mPos);
        if (d < kPickRadius && d < best) {
            best = d;
            result = v;
        }
    }
    outDistance = best;
    return result;
}

int32_t WalkBoxes::PickEdge(const Vector3 &origin, const Vector3 &dir, float &outDistance) const {
    float best = kPickRadius;
    outDistance = best;
    int32_t result = -1;
    // The ray is cut to a segment for the segment test. Its reach is 1000 times the length of dir,
    // hence 1000 units for a unit vector.
    const Vector3 far = origin + dir * kRayLength;
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        const Tri &tri = mTris[t];
        for (int32_t k = 0; k < 3; ++k) {
            // The inner diagonal of a quad is no edge to pick.
            if (tri.mQuadBuddy != -1 && tri.mQuadBuddy == tri.mEdgeInfo[k].mEdgeDest)
                continue;
            Vector3 onEdge, onRay;
            // For the last edge k + 1 is 3, so this counts on CornerPos wrapping the corner number
            // round to 0.
            ClosestPointsOfSegments(CornerPos(t, k), CornerPos(t, k + 1), origin, far, onEdge, &onRay);
            const float d = (onEdge - onRay).Length();
            if (d < best) {
                best = d;
                // Packs the edge and its triangle into one number: edge 2 of triangle 3 gives 2 +
                // 256 * 3 = 770. Dividing by 256 gives back 3 and the remainder 2, which is how
                // PickEdgeVerts unpacks it.
                result = k + 256 * t;
            }
        }
    }
    outDistance = best;
    return result;
}

Set<int> WalkBoxes::PickEdgeVerts(const Vector3 &origin, const Vector3 &dir, float &outDistance) const {
    Set<int> verts;
    const int32_t picked = PickEdge(origin, dir, outDistance);
    if (picked >= 0) {
        const Tri &tri = mTris[picked / 256];
        verts.Insert(tri.mVerts[picked % 256]);
        // The edge runs from its own corner to the next one, wrapping at the end: edge 2 joins
        // corners 2 and 0.
        verts.Insert(tri.mVerts[(picked % 256 + 1) % 3]);
    }
    return verts;
}

int32_t WalkBoxes::PickTri(const Vector3 &origin, const Vector3 &dir, float &outDistance) const {
    float best = kPickTriNothing;
    int32_t result = -1;
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        const Tri &tri = mTris[t];
        if (tri.mFlags.Test(eTriDisabled | eTriDegenerate | eTriNoPick))
            continue;
        const Vector3 &n = mNormals[tri.mNormal];
        const float along = Vector3::Dot(n, dir);
        // A ray parallel to the plane has no single crossing point, and the division below would
        // be by zero.
        if (along == 0.0f)
            continue;
        // The point where the ray's line crosses the triangle's plane. With normal (0, 1, 0), a
        // plane at y = 2, origin (0, 5, 0) and dir (0, -1, 0), along is -1 and the quotient (5 -
        // 2) / -1 = -3, so q is (0, 2, 0).
        const Vector3 q = origin - dir * ((Vector3::Dot(n, origin) - Vector3::Dot(n, CornerPos(t, 0))) / along);
        if (!IsPointInTri(t, q, 0.0f))
            continue;
        const Vector3 centroid = (CornerPos(t, 0) + CornerPos(t, 1) + CornerPos(t, 2)) * 0.33333334f;
        // Among the triangles hit, the one whose centroid lies closest to the ray wins, not the
        // one hit first along it.
        const float d = RayDistance(origin, dir, centroid);
        if (d < best) {
            best = d;
            result = t;
        }
    }
    outDistance = best;
    return result;
}

// ---- Moving -----------------------------------------------------------------------------------------

void WalkBoxes::ConstrainSelectedVertMove(Vector3 &offset, bool snap) const {
    // The offset is both input and result: a change made for one triangle is what the later
    // triangles are tested with, and it applies to the whole selection.
    auto selected = [this](int32_t v) { return mVerts[v].mFlags.Test(eVertSelected); };
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        const Tri &tri = mTris[t];
        if (snap) {
            bool snapped = false;
            // Onto another vertex, for corners that are not detached.
            for (int c = 0; c < 3 && !snapped; ++c) {
                const int32_t v = tri.mVerts[c];
                // A vertex just split lies exactly on its copies, so a small move would snap back
                // onto one of them and become a zero offset. The detached flag prevents that until
                // MoveSelectedVerts clears it.
                if (!selected(v) || mVerts[v].mFlags.Test(eVertDetached))
                    continue;
                const Vector3 moved = mVerts[v].mPos + offset;
                for (int32_t other = 0; other < mVerts.GetSize(); ++other) {
                    if (other == v || (mVerts[other].mPos - moved).Length() >= kSnapDistance)
                        continue;
                    // Takes the first vertex within reach, not the nearest. A corner at x = 1
                    // moved by 0.97 lands 0.03 from a vertex at x = 2, so the offset becomes 1.
                    offset = mVerts[other].mPos - mVerts[v].mPos;
                    snapped = true;
                    break;
                }
            }
            // Else onto an edge of another triangle that does not end at the corner.
            for (int32_t u = 0; u < mTris.GetSize() && !snapped; ++u) {
                if (u == t)
                    continue;
                for (int c = 0; c < 3 && !snapped; ++c) {
                    const int32_t v = tri.mVerts[c];
                    if (!selected(v))
                        continue;
                    const Vector3 moved = mVerts[v].mPos + offset;
                    for (int32_t k = 0; k < 3; ++k) {
                        const int32_t a = mTris[u].mVerts[k], b = mTris[u].mVerts[(k + 1) % 3];
                        // An edge ending at the moving corner moves with it, so its old position
                        // is no target.
                        if (a == v || b == v)
                            continue;
                        const Vector3 x = ClosestPointOnSegment(mVerts[a].mPos, mVerts[b].mPos, moved);
                        if ((x - moved).Length() < kSnapDistance) {
                            offset = x - mVerts[v].mPos;
                            snapped = true;
                            break;
                        }
                    }
                }
            }
        }
        // A move that would turn the triangle over is no move.
        Vector3 m[3];
        // The triangle as it would be after the move: only its selected corners shift, the others
        // stay.
        for (int c = 0; c < 3; ++c)
            m[c] = mVerts[tri.mVerts[c]].mPos + (selected(tri.mVerts[c]) ? offset : Vector3());
        // The stored normal still describes the triangle before the move, so a negative product
        // means the winding has reversed. With normal (0, 0, 1) and corners (0, 0, 0), (1, 0, 0),
        // (0, 1, 0), moving the last to (0, -1, 0) turns the first product from 1 to -1 and the
        // offset becomes zero. A product of exactly zero passes.
        const Vector3 &n = mNormals[tri.mNormal];
        if (Vector3::Dot(n, Vector3::Cross(m[1] - m[0], m[2] - m[1])) < 0.0f ||
            Vector3::Dot(n, Vector3::Cross(m[2] - m[1], m[0] - m[2])) < 0.0f ||
            Vector3::Dot(n, Vector3::Cross(m[0] - m[2], m[1] - m[0])) < 0.0f)
            offset = Vector3(0.0f, 0.0f, 0.0f);
    }
}

// Applies the offset as given; a tool that wants snapping or the turn-over check calls
// ConstrainSelectedVertMove first and passes on its result.
void WalkBoxes::MoveSelectedVerts(const Vector3 &offset) {
    for (Vert &v : mVerts)
        if (v.mFlags.Test(eVertSelected)) {
            v.mFlags.Clear(eVertDetached);
            v.mPos += offset;
        }
    Build();
}

// ---- Splitting, merging, removing -------------------------------------------------------------------

void WalkBoxes::SplitSelectedVerts() {
    InvalidateIndex();
    // The size is read again each round because copies are appended during the loop. A copy serves
    // only the triangle it was made for, so the test for two users passes over it.
    for (int32_t v = 0; v < mVerts.GetSize(); ++v) {
        if (!mVerts[v].mFlags.Test(eVertSelected))
            continue;
        const Set<int> users = GetTrisUsingVert(v);
        if (users.GetSize() < 2)
            continue;
        bool first = true;
        for (int t : users) {
            Tri &tri = mTris[t];
            // One triangle keeps the original vertex and every other user gets a copy: a vertex
            // shared by three triangles ends as three vertices at one position.
            if (first) {
                for (int c = 0; c < 3; ++c)
                    if (mVerts[tri.mVerts[c]].mFlags.Test(eVertSelected))
                        mVerts[tri.mVerts[c]].mFlags.Set(eVertDetached);
                first = false;
                continue;
            }
            // Taken by value because AddVert grows mVerts, which could leave a reference into the
            // array dangling.
            const Vector3 pos = mVerts[v].mPos;
            const int32_t copy = AddVert(pos, true);
            mVerts[copy].mFlags.Set(eVertDetached);
            for (int c = 0; c < 3; ++c)
                if (tri.mVerts[c] == v)
                    tri.mVerts[c] = copy;
        }
    }
}

void WalkBoxes::MergeDuplicateVerts() {
    InvalidateIndex();
    for (;;) {
        int32_t keep = -1, drop = -1;
        // Each round merges one pair and then searches afresh, since the removal shifts the
        // indices. The loop ends because every merge leaves one vertex fewer.
        for (int32_t i = 0; i < mVerts.GetSize() && keep < 0; ++i)
            for (int32_t j = i + 1; j < mVerts.GetSize(); ++j) {
                const Vector3 d = mVerts[i].mPos - mVerts[j].mPos;
                if (d.x * d.x + d.y * d.y + d.z * d.z < kEditSameVert2) {
                    keep = i;
                    drop = j;
                    break;
                }
            }
        if (keep < 0)
            return;
        // Corners are renumbered to match the removal below. With keep 2 and drop 5, corner 5
        // becomes 2, 7 becomes 6 and 3 stays. As keep is below drop, its own index does not shift.
        for (Tri &tri : mTris)
            for (int c = 0; c < 3; ++c) {
                if (tri.mVerts[c] == drop)
                    tri.mVerts[c] = keep;
                else if (tri.mVerts[c] > drop)
                    --tri.mVerts[c];
            }
        mVerts.RemoveAt(drop);
    }
}

void WalkBoxes::RemoveUnusedVerts() {
    InvalidateIndex();
    // Removing the unused vertices one by one from the front, each time renumbering the corners
    // above it, comes to this one pass.
    const int32_t count = mVerts.GetSize();
    std::vector<uint8_t> used(static_cast<size_t>(count), 0);
    for (const Tri &tri : mTris)
        for (int c = 0; c < 3; ++c)
            if (tri.mVerts[c] >= 0 && tri.mVerts[c] < count)
                used[static_cast<size_t>(tri.mVerts[c])] = 1;
    std::vector<int32_t> newIndex(static_cast<size_t>(count), -1);
    int32_t kept = 0;
    for (int32_t v = 0; v < count; ++v)
        if (used[static_cast<size_t>(v)]) {
            // With five vertices of which 1 and 3 are unused, the new indices are 0, -1, 1, -1, 2.
            // kept is at most v, so the copy below overwrites only slots already dealt with.
            newIndex[static_cast<size_t>(v)] = kept;
            if (kept != v)
                mVerts[kept] = mVerts[v];
            ++kept;
        }
    while (mVerts.GetSize() > kept)
        mVerts.RemoveAt(mVerts.GetSize() - 1);
    // Every corner in range was marked as used above, so none can receive -1 here; corners out of
    // range are left as they are.
    for (Tri &tri : mTris)
        for (int c = 0; c < 3; ++c)
            if (tri.mVerts[c] >= 0 && tri.mVerts[c] < count)
                tri.mVerts[c] = newIndex[static_cast<size_t>(tri.mVerts[c])];
}

void WalkBoxes::RemoveTri(int32_t t) {
    InvalidateIndex();
    if (t < 0 || t >= mTris.GetSize())
        return;
    mTris.RemoveAt(t);
    // Indices that named the later triangles move down with them; those that named t name none.
    auto renumber = [t](int32_t &index) {
        // Removing triangle 3 turns 3 into -1 and 5 into 4, while 2 and an existing -1 stay.
        if (index == t)
            index = -1;
        else if (index > t)
            --index;
    };
    for (Tri &tri : mTris) {
        renumber(tri.mQuadBuddy);
        for (Edge &e : tri.mEdgeInfo) {
            renumber(e.mEdgeDest);
            // An edge without a neighbour must not stay marked as connected, so the flag goes
            // together with the index.
            if (e.mEdgeDest < 0)
                e.mEdgeFlags &= ~uint32_t(eEdgeConnected);
        }
    }
    // Vertices that only the removed triangle used go too, which renumbers the rest: vertex
    // indices a tool obtained before this call may no longer fit.
    RemoveUnusedVerts();
}
