// WalkBoxes: the walk-box resource ("wbox" files), the walkable area of a scene: a triangle mesh
// that characters stand on, that clicks are projected onto and that paths are searched on.
//
// Stored form: the member walk over the descriptions (name, triangles, vertices, the pool of unit
// vectors, quads). What a file really carries is the vertex positions and flags, the triangles'
// corners, flags and quad buddies, the edges' radii and the quads; everything else is derived and
// rebuilt after every read by Build. Each authored quad (q0, q1, q2, q3) becomes the triangles
// (q0, q1, q2) and (q3, q2, q1) when the resource is read, and the quad list is emptied.
//
// Derived data (Build): one pool of unit vectors (`mNormals`) that face normals, edge directions
// and corner offset directions index; edge adjacency by vertex index (never by position); and
// per triangle corner the direction and the distance per unit of radius by which that corner moves
// when the walkable area is shrunk by an agent's radius. Where an interior edge ends on the mesh
// boundary, both triangles' corners there move to the corner of the shrunk area, so shrunk
// triangles still meet along interior edges. The derived data are computed in double precision
// and stored rounded to float, so they do not depend on the order of float roundings.
//
// Reading checks what the queries rely on: every corner and quad index names a vertex, every quad
// buddy is -1 or names a triangle, and every position is a finite number; a file that breaks one
// fails to load with a console line naming the resource and the triangle, quad or vertex.
//
// Invariants after Build: every corner, normal, edge-direction and offset index is in range; an
// edge has eEdgeConnected exactly when another triangle has an edge between the same two
// vertices, and then mEdgeDest/mEdgeDestEdge name the last such edge in index order.
//
// Queries (WalkBoxQueries.cpp) read only what Build prepared and write nothing but the index
// they keep beside the mesh (WalkBoxIndex.h: the grid that finds the triangles near a point or
// line, and the parts of the open triangles); the path search (Path.h) writes eTriVisited. Editing and picking for tools are in WalkBoxEditing.cpp. Main
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/SArray.h"
#include "Core/Containers/Set.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class Path;
class WalkBoxIndex;

// Holds the walk boxes' index (Movement/WalkBoxIndex.h), made when a query first needs it. A
// copy starts without one, and an assignment drops the target's.
class WalkBoxIndexSlot {
public:
    WalkBoxIndexSlot() = default;
    WalkBoxIndexSlot(const WalkBoxIndexSlot &) {}
    WalkBoxIndexSlot &operator=(const WalkBoxIndexSlot &) {
        Reset();
        return *this;
    }
    ~WalkBoxIndexSlot();
    WalkBoxIndex &Get();
    void Reset();

private:
    WalkBoxIndex *mpIndex = nullptr;
};

class WalkBoxes {
public:
    static constexpr const char kMetaTypeName[] = "class WalkBoxes";

    // Triangle flags.
    enum TriFlags : uint32_t {
        eTriSelected = 0x1,
        eTriVisited = 0x10,   // closed by the last path search
        eTriDisabled = 0x20,  // switched off at run time
        eTriDegenerate = 0x40, // set by Build
        eTriNoPick = 0x800,
        eTriBlocked = eTriDisabled | eTriDegenerate,
    };
    // Edge flags (the edge's own word, never stored).
    enum EdgeFlags : uint32_t { eEdgeConnected = 0x2 };
    // Vertex flags.
    enum VertFlags : uint32_t { eVertSelected = 0x1, eVertDetached = 0x4 };

    struct Edge {
        static constexpr const char kMetaTypeName[] = "struct WalkBoxes::Edge";
        uint32_t mEdgeFlags = 0; // not described, never stored
        int32_t mV1 = 0;
        int32_t mV2 = 0;
        int32_t mEdgeDest = -1;
        int32_t mEdgeDestEdge = -1;
        int32_t mEdgeDir = -1;
        float mMaxRadius = 0.0f;
        // Six members, all written bare.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct Tri {
        static constexpr const char kMetaTypeName[] = "struct WalkBoxes::Tri";
        Flags mFlags;
        int32_t mNormal = -1;
        int32_t mQuadBuddy = -1;
        float mMaxRadius = 0.0f;
        SArray<int, 3> mVerts;
        SArray<Edge, 3> mEdgeInfo; // edge k runs from corner k to corner (k + 1) mod 3
        SArray<int, 3> mVertOffsets;
        SArray<float, 3> mVertScales;
        // Eight members; the four arrays in blocks.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct Vert {
        static constexpr const char kMetaTypeName[] = "struct WalkBoxes::Vert";
        Flags mFlags;
        Vector3 mPos;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct Quad {
        static constexpr const char kMetaTypeName[] = "struct WalkBoxes::Quad";
        SArray<int, 4> mVerts;
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // One end of an edge: a triangle and an edge slot.
    struct EdgeRef {
        int32_t mTri = -1;
        int32_t mEdge = -1;
    };

    String mName;
    DCArray<Tri> mTris;
    DCArray<Vert> mVerts;
    DCArray<Vector3> mNormals;
    DCArray<Quad> mQuads;

    // ---- Building (WalkBoxes.cpp) ---------------------------------------------------------------

    // Rebuilds every derived datum (see the file comment); keeps every flag but eTriDegenerate
    // and eEdgeConnected. Writes "Walkboxes have bad triangle (#N)\n" per degenerate triangle.
    void Build();
    // Drops the index the queries and the search keep (WalkBoxIndex.h); the next one that needs
    // it makes it from the mesh as it is then. Build and the edits call it; whoever moves a
    // vertex or changes the triangles by hand without a Build calls it too. Flag changes need
    // no call: the search checks the blocked flags against the index itself.
    void InvalidateIndex() { mIndex.Reset(); }
    // The index of the first vector of mNormals within squared distance 1.0000001e-6 of v, else
    // v's new index.
    int32_t AddNormal(const Vector3 &v);
    // Unless noMerge, the first vertex within squared distance 1e-12 of p; else a new one.
    int32_t AddVert(const Vector3 &p, bool noMerge);
    // Appends the triangle (p0, p1, p2) with new or merged vertices and rebuilds; its index.
    int32_t AddTri(const Vector3 &p0, const Vector3 &p1, const Vector3 &p2, bool noMerge);
    // Clears eTriDisabled on every triangle.
    void EnableAll();
    // Sets (enable false) or clears eTriDisabled on every triangle whose corners, carried into
    // the placement's frame, overlap the box. Nothing is rebuilt.
    void SetAreaEnabled(const BoundingBox &box, const Transform &placement, bool enable);
    // The two boundary edges at the start (V1) or end (V2) of interior edge k of triangle t and
    // their ends moved inwards by radius r, ordered so that A is the one on t's side; false when
    // the edge is not interior or fewer than two boundary edges meet there.
    bool GetBoundaryEdgesAtV1(int32_t t, int32_t k, float r, EdgeRef &a, EdgeRef &b, Vector3 &a1, Vector3 &a2,
                              Vector3 &b1, Vector3 &b2) const;
    bool GetBoundaryEdgesAtV2(int32_t t, int32_t k, float r, EdgeRef &a, EdgeRef &b, Vector3 &a1, Vector3 &a2,
                              Vector3 &b1, Vector3 &b2) const;

    // The first triangle, quad or vertex that breaks what the queries rely on (see the file
    // comment), as a console-ready description; empty when the mesh is sound.
    String FindUnsoundData() const;

    // ---- Queries (WalkBoxQueries.cpp) -----------------------------------------------------------

    // Whether p, projected onto t's plane, lies in t shrunk by r (within 0.00001 of n . (e x w));
    // with `out`, answers true for every non-degenerate triangle and clamps the projection into
    // the shrunk triangle. A degenerate triangle answers false and leaves `out` alone.
    bool IsPointInTri(int32_t t, const Vector3 &p, float r, Vector3 *out = nullptr) const;
    bool IsPointInTriExact(int32_t t, const Vector3 &p) const;
    // The first triangle containing p (radius 0; disabled ones count, degenerate ones do not).
    int32_t FindTri(const Vector3 &p) const;
    // Whether p lies on the walkable area; `out` gets the nearest walkable position (see the
    // queries' file comment). heightWindow -1 for none.
    bool GetNearestWalkablePos(const Vector3 &p, float r, Vector3 &out, bool includeBlocked, float heightWindow) const;
    // Where the line through p along dir (both ways) meets the walkable area: true for an exact
    // hit; `out` gets the nearest clamped point found.
    bool ProjectPosAlongDir(const Vector3 &p, const Vector3 &dir, float r, Vector3 &out, bool includeBlocked,
                            float heightWindow) const;
    // The point of edge k of t, kept r from both ends, nearest to the segment from..to.
    Vector3 &GetEdgeCrossingPoint(Vector3 &out, int32_t t, int32_t k, float r, const Vector3 &from,
                                  const Vector3 &to) const;

    // ---- Path search (Path.cpp) -----------------------------------------------------------------

    // Fills `path` with a walkable route from start to end; true when one was written. See Path.h.
    bool FindPath(const Vector3 &start, const Vector3 &end, float r, Path &path, bool allowRepath);

    // ---- Editing and picking (WalkBoxEditing.cpp) -----------------------------------------------

    void SelectVert(int32_t v, bool clearFirst);
    void SelectTri(int32_t t, bool clearFirst);
    void SelectTrisOfSelectedVerts();
    Set<int> GetTrisUsingVert(int32_t v) const;
    Set<int> GetSelectedTris() const;
    Set<int> GetSelectedVerts() const;
    Set<int> GetSelectedTriVerts() const;
    // Picks with a ray (origin, direction of any length); the out float gets the best distance.
    int32_t PickVert(const Vector3 &origin, const Vector3 &dir, float &outDistance) const;
    // Edge slot + 256 * triangle, or -1.
    int32_t PickEdge(const Vector3 &origin, const Vector3 &dir, float &outDistance) const;
    Set<int> PickEdgeVerts(const Vector3 &origin, const Vector3 &dir, float &outDistance) const;
    int32_t PickTri(const Vector3 &origin, const Vector3 &dir, float &outDistance) const;
    void ConstrainSelectedVertMove(Vector3 &offset, bool snap) const;
    void MoveSelectedVerts(const Vector3 &offset);
    void SplitSelectedVerts();
    void MergeDuplicateVerts();
    // Removes triangle t (nothing for an index out of range): later triangles move down, quad
    // buddies and edge destinations naming them are renumbered and those naming t become -1;
    // then the vertices no triangle uses are removed.
    void RemoveTri(int32_t t);
    void RemoveUnusedVerts();

    // ---- Description (WalkBoxes.cpp) ------------------------------------------------------------

    // Extension "wbox", operations 20 and 22, five members.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_SetObjectName(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);

    // The position of corner k (mod 3) of triangle t.
    const Vector3 &CornerPos(int32_t t, int32_t k) const { return mVerts[mTris[t].mVerts[k % 3]].mPos; }
    // Corner k of t moved inwards by radius r.
    Vector3 ShrunkCorner(int32_t t, int32_t k, float r) const {
        const Tri &tri = mTris[t];
        return CornerPos(t, k) + mNormals[tri.mVertOffsets[k]] * (tri.mVertScales[k] * r);
    }
    const Vector3 &TriNormal(int32_t t) const { return mNormals[mTris[t].mNormal]; }
    // The corners of t shrunk by r (radius 0: the corners themselves).
    void ShrunkTriangle(int32_t t, float r, Vector3 (&c)[3]) const {
        for (int32_t k = 0; k < 3; ++k)
            c[k] = r == 0.0f ? CornerPos(t, k) : ShrunkCorner(t, k, r);
    }

private:
    WalkBoxIndex &Index() const { return mIndex.Get(); }

    // Not a described member: never stored or copied.
    mutable WalkBoxIndexSlot mIndex;

    // The quad step of reading: every quad becomes two triangles as two AddTri calls would make
    // them; the rebuilds those calls would run leave only their console lines (at most a fixed
    // number; the rest are counted in one line naming the resource).
    void ConvertQuads(const String &resourceName);
    // Lines "Walkboxes have bad triangle (#N)\n" for the degenerate triangles, while the budget
    // lasts.
    static void ReportBadTriangles(const std::vector<int32_t> &degenerate, int64_t &budget);
};
