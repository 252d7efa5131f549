// The walk-box resource: descriptions, reading and writing, the checks after reading, the quad
// step and Build with its derived data.
//
// Build is linear in practice although its rules are stated pairwise: the vector pool, the vertex
// merge of the quad step, the adjacency and the boundary edges at a vertex are looked up through
// hash tables that answer exactly what the pairwise scans in index order would (the lowest index
// within the distance, the last match in index order, the same first and last assignment).
#include "Movement/WalkBoxes.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Movement/WalkBoxMath.h"

using walkbox_math::D3;

namespace {

// Squared distances below which a unit vector or a vertex is reused.
constexpr float kSameNormal2 = 1.0000001e-6f;
constexpr float kBoxSameVert2 = 1e-12f;
// u . w at corner 0 from which a triangle is degenerate.
constexpr double kDegenerateDot = 0.99999;
// The radius the boundary corners are worked out for.
constexpr double kBoundaryRadius = 0.01;
// Boundary offset lines whose directions' sine is below this are taken as parallel.
constexpr double kParallelSine2 = 1e-10;
// Positions beyond this are refused when reading: the float queries would overflow on them.
constexpr float kPositionLimit = 1.0e6f;
// Lines the quad step writes for the rebuilds it leaves out, at most (a hostile file of many
// degenerate quads would otherwise write their square).
constexpr int32_t kQuadStepReportBudget = 10000;

float SquaredDistance(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Keys of the hash grids: a cell of side `cell` per axis.
struct CellKey {
    int64_t x, y, z;
    bool operator==(const CellKey &o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
    size_t operator()(const CellKey &k) const {
        uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(k.y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};
int64_t CellOf(float v, double cell) {
    const double c = std::floor(static_cast<double>(v) / cell);
    // Far values share the outermost cells (and a value that is no number the middle one):
    // slower there, never wrong.
    if (c != c)
        return 0;
    return c < -4.0e18 ? int64_t(-4000000000000000000ll) : c > 4.0e18 ? int64_t(4000000000000000000ll) : int64_t(c);
}

// A pool of points with "the lowest index within squared distance `limit`" lookups: the cell is
// wider than the distance, so any such point lies in one of the 27 cells around the query.
class PointGrid {
public:
    PointGrid(double cell, float limit) : mCell(cell), mLimit(limit) {}
    // The lowest index of `points` within the distance of p, or -1.
    int32_t Find(const DCArray<Vector3> *vectors, const DCArray<WalkBoxes::Vert> *verts, const Vector3 &p) const {
        const CellKey c{CellOf(p.x, mCell), CellOf(p.y, mCell), CellOf(p.z, mCell)};
        int32_t best = -1;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    auto it = mCells.find(CellKey{c.x + dx, c.y + dy, c.z + dz});
                    if (it == mCells.end())
                        continue;
                    for (int32_t i : it->second) {
                        if (best >= 0 && i >= best)
                            break; // indices ascend within a cell
                        const Vector3 &q = vectors != nullptr ? (*vectors)[i] : (*verts)[i].mPos;
                        if (SquaredDistance(q, p) < mLimit)
                            best = i;
                    }
                }
        return best;
    }
    void Insert(const Vector3 &p, int32_t index) {
        mCells[CellKey{CellOf(p.x, mCell), CellOf(p.y, mCell), CellOf(p.z, mCell)}].push_back(index);
    }

private:
    double mCell;
    float mLimit;
    std::unordered_map<CellKey, std::vector<int32_t>, CellHash> mCells;
};

// WalkBoxes::AddNormal over a pool grid.
class NormalPool {
public:
    explicit NormalPool(DCArray<Vector3> &normals) : mNormals(normals), mGrid(2.0e-3, kSameNormal2) {
        for (int32_t i = 0; i < normals.GetSize(); ++i)
            mGrid.Insert(normals[i], i);
    }
    int32_t Add(const Vector3 &v) {
        const int32_t found = mGrid.Find(&mNormals, nullptr, v);
        if (found >= 0)
            return found;
        mNormals.Add(v);
        const int32_t index = mNormals.GetSize() - 1;
        mGrid.Insert(v, index);
        return index;
    }
    int32_t Add(const D3 &v) { return Add(v.ToFloat()); }

private:
    DCArray<Vector3> &mNormals;
    PointGrid mGrid;
};

D3 Pos(const WalkBoxes &wb, int32_t t, int32_t k) { return D3(wb.CornerPos(t, k)); }

// Whether corner 0 of t is degenerate: u . w >= 0.99999.
bool IsDegenerate(const WalkBoxes &wb, int32_t t) {
    const D3 p0 = Pos(wb, t, 0);
    const D3 u = (Pos(wb, t, 1) - p0).Unit(), w = (Pos(wb, t, 2) - p0).Unit();
    return D3::Dot(u, w) >= kDegenerateDot;
}

uint64_t EdgeKey(int32_t a, int32_t b) {
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Corner k of t moved inwards by r, from the triangle's stored corner data.
D3 ShrunkCornerD(const WalkBoxes &wb, int32_t t, int32_t k, double r) {
    const WalkBoxes::Tri &tri = wb.mTris[t];
    return Pos(wb, t, k) + D3(wb.mNormals[tri.mVertOffsets[k]]) * (static_cast<double>(tri.mVertScales[k]) * r);
}

// The corner of t whose vertex is v (the first), or -1.
int32_t CornerOf(const WalkBoxes &wb, int32_t t, int32_t v) {
    for (int32_t c = 0; c < 3; ++c)
        if (wb.mTris[t].mVerts[c] == v)
            return c;
    return -1;
}

// The boundary corner J's offset for a corner at `corner`: D = J - corner, with J where the offset
// lines of the two boundary edges meet. Parallel offset lines (collinear boundary edges) meet at
// the point of A's line nearest the corner. False when no finite, non-zero D results.
bool BoundaryOffset(const D3 &corner, const D3 &a1, const D3 &a2, const D3 &b1, const D3 &b2, D3 &d) {
    const D3 da = a1 - a2, db = b1 - b2;
    const D3 cross = D3::Cross(da, db);
    D3 j;
    const double la = da.LengthSquared(), lb = db.LengthSquared();
    if (cross.LengthSquared() <= kParallelSine2 * la * lb) {
        if (!(la > 0.0))
            return false;
        j = a2 + da * (D3::Dot(corner - a2, da) / la);
    } else {
        walkbox_math::ClosestPointsOfSegments(a2, a2 + da * 1000.0, b2, b2 + db * 1000.0, j, nullptr);
    }
    d = j - corner;
    return d.IsFinite() && d.Length() >= 1e-20;
}

} // namespace

// ---- Descriptions ---------------------------------------------------------------------------------

void WalkBoxes::Edge::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sV1, sV2, sDest, sDestEdge, sDir, sRadius;
    const Edge probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Edge>(pDesc)
        .Member<int32_t>(sV1, "mV1", OffsetOf(probe, &Edge::mV1))
        .Member<int32_t>(sV2, "mV2", OffsetOf(probe, &Edge::mV2))
        .Member<int32_t>(sDest, "mEdgeDest", OffsetOf(probe, &Edge::mEdgeDest))
        .Member<int32_t>(sDestEdge, "mEdgeDestEdge", OffsetOf(probe, &Edge::mEdgeDestEdge))
        .Member<int32_t>(sDir, "mEdgeDir", OffsetOf(probe, &Edge::mEdgeDir))
        .Member<float>(sRadius, "mMaxRadius", OffsetOf(probe, &Edge::mMaxRadius));
}

void WalkBoxes::Tri::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags, sNormal, sBuddy, sRadius, sVerts, sEdges, sOffsets, sScales;
    const Tri probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Tri>(pDesc)
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &Tri::mFlags))
        .Member<int32_t>(sNormal, "mNormal", OffsetOf(probe, &Tri::mNormal))
        .Member<int32_t>(sBuddy, "mQuadBuddy", OffsetOf(probe, &Tri::mQuadBuddy))
        .Member<float>(sRadius, "mMaxRadius", OffsetOf(probe, &Tri::mMaxRadius))
        .Member<SArray<int, 3>>(sVerts, "mVerts", OffsetOf(probe, &Tri::mVerts))
        .Member<SArray<Edge, 3>>(sEdges, "mEdgeInfo", OffsetOf(probe, &Tri::mEdgeInfo))
        .Member<SArray<int, 3>>(sOffsets, "mVertOffsets", OffsetOf(probe, &Tri::mVertOffsets))
        .Member<SArray<float, 3>>(sScales, "mVertScales", OffsetOf(probe, &Tri::mVertScales));
}

void WalkBoxes::Vert::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags, sPos;
    const Vert probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Vert>(pDesc)
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &Vert::mFlags))
        .Member<Vector3>(sPos, "mPos", OffsetOf(probe, &Vert::mPos));
}

void WalkBoxes::Quad::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVerts;
    const Quad probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Quad>(pDesc).Member<SArray<int, 4>>(sVerts, "mVerts", OffsetOf(probe, &Quad::mVerts));
}

void WalkBoxes::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sTris, sVerts, sNormals, sQuads;
    const WalkBoxes probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<WalkBoxes>(pDesc)
        .Extension("wbox")
        .Operation<eMetaOpSerialize>(&WalkBoxes::MetaOperation_Serialize)
        .Operation<eMetaOpSetObjectName>(&WalkBoxes::MetaOperation_SetObjectName)
        .Member<String>(sName, "mName", OffsetOf(probe, &WalkBoxes::mName))
        .Member<DCArray<Tri>>(sTris, "mTris", OffsetOf(probe, &WalkBoxes::mTris))
        .Member<DCArray<Vert>>(sVerts, "mVerts", OffsetOf(probe, &WalkBoxes::mVerts))
        .Member<DCArray<Vector3>>(sNormals, "mNormals", OffsetOf(probe, &WalkBoxes::mNormals))
        .Member<DCArray<Quad>>(sQuads, "mQuads", OffsetOf(probe, &WalkBoxes::mQuads), eMetaMemberEditorOnly);
}

// ---- Reading and writing ------------------------------------------------------------------------

int WalkBoxes::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    WalkBoxes &wb = *static_cast<WalkBoxes *>(pObj);
    const int walked = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (stream->IsRead()) {
        // A cut or malformed body and indices outside their arrays are refused whole: the
        // queries would read outside the arrays.
        String problem;
        if (walked == eMetaOpFail || stream->HasFailed())
            problem = "cannot be read";
        else
            problem = wb.FindUnsoundData();
        if (!problem.empty()) {
            ConsoleOut(0) << "Walk boxes \"" << stream->GetFileName() << "\" " << problem
                          << "; the walk boxes are not loaded\n";
            wb.mTris.Clear();
            wb.mVerts.Clear();
            wb.mNormals.Clear();
            wb.mQuads.Clear();
            return eMetaOpFail;
        }
    }
    wb.ConvertQuads(stream->IsRead() ? stream->GetFileName() : wb.mName);
    if (stream->IsRead())
        wb.mName = stream->GetFileName();
    wb.Build();
    return eMetaOpSucceed;
}

int WalkBoxes::MetaOperation_SetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                           void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<WalkBoxes *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

String WalkBoxes::FindUnsoundData() const {
    char line[160];
    const int32_t verts = mVerts.GetSize(), tris = mTris.GetSize();
    for (int32_t v = 0; v < verts; ++v) {
        const Vector3 &p = mVerts[v].mPos;
        for (float c : {p.x, p.y, p.z})
            if (!std::isfinite(c) || std::fabs(c) > kPositionLimit) {
                std::snprintf(line, sizeof(line), "vertex %d has a position that is not a finite number within range",
                              v);
                return String(line);
            }
    }
    // The quads become triangles after the file's own.
    const int64_t finalTris = int64_t(tris) + 2 * int64_t(mQuads.GetSize());
    for (int32_t t = 0; t < tris; ++t) {
        const Tri &tri = mTris[t];
        for (int c = 0; c < 3; ++c)
            if (tri.mVerts[c] < 0 || tri.mVerts[c] >= verts) {
                std::snprintf(line, sizeof(line), "triangle %d has a corner index %d outside the %d vertices", t,
                              tri.mVerts[c], verts);
                return String(line);
            }
        if (tri.mQuadBuddy < -1 || tri.mQuadBuddy >= finalTris) {
            std::snprintf(line, sizeof(line), "triangle %d has a quad buddy %d outside the triangles", t,
                          tri.mQuadBuddy);
            return String(line);
        }
    }
    for (int32_t q = 0; q < mQuads.GetSize(); ++q)
        for (int c = 0; c < 4; ++c)
            if (mQuads[q].mVerts[c] < 0 || mQuads[q].mVerts[c] >= verts) {
                std::snprintf(line, sizeof(line), "quad %d has a corner index %d outside the %d vertices", q,
                              mQuads[q].mVerts[c], verts);
                return String(line);
            }
    return String();
}

// ---- Adding -----------------------------------------------------------------------------------

int32_t WalkBoxes::AddNormal(const Vector3 &v) {
    for (int32_t i = 0; i < mNormals.GetSize(); ++i)
        if (SquaredDistance(mNormals[i], v) < kSameNormal2)
            return i;
    mNormals.Add(v);
    return mNormals.GetSize() - 1;
}

int32_t WalkBoxes::AddVert(const Vector3 &p, bool noMerge) {
    if (!noMerge)
        for (int32_t i = 0; i < mVerts.GetSize(); ++i)
            if (SquaredDistance(mVerts[i].mPos, p) < kBoxSameVert2)
                return i;
    Vert v;
    v.mPos = p;
    mVerts.Add(v);
    return mVerts.GetSize() - 1;
}

int32_t WalkBoxes::AddTri(const Vector3 &p0, const Vector3 &p1, const Vector3 &p2, bool noMerge) {
    Tri tri;
    tri.mVerts[0] = AddVert(p0, noMerge);
    tri.mVerts[1] = AddVert(p1, noMerge);
    tri.mVerts[2] = AddVert(p2, noMerge);
    mTris.Add(tri);
    Build();
    return mTris.GetSize() - 1;
}

void WalkBoxes::ReportBadTriangles(const std::vector<int32_t> &degenerate, int64_t &budget) {
    // Each rebuild reports every degenerate triangle so far, in index order.
    for (int32_t t : degenerate) {
        if (budget <= 0)
            break;
        ConsoleOut(0) << "Walkboxes have bad triangle (#" << t << ")\n";
        --budget;
    }
}

void WalkBoxes::ConvertQuads(const String &resourceName) {
    const int32_t quads = mQuads.GetSize();
    if (quads == 0)
        return;
    // The two AddTri calls per quad merge corners with the vertices so far (the lowest index
    // within the distance) and each rebuild: the rebuilds change nothing that the next step
    // reads, so only their console lines are written here and one Build follows.
    PointGrid grid(2.0e-6, kBoxSameVert2);
    for (int32_t v = 0; v < mVerts.GetSize(); ++v)
        grid.Insert(mVerts[v].mPos, v);
    auto addVert = [&](const Vector3 &p) {
        const int32_t found = grid.Find(nullptr, &mVerts, p);
        if (found >= 0)
            return found;
        Vert v;
        v.mPos = p;
        mVerts.Add(v);
        grid.Insert(p, mVerts.GetSize() - 1);
        return mVerts.GetSize() - 1;
    };
    std::vector<int32_t> degenerate;
    for (int32_t t = 0; t < mTris.GetSize(); ++t)
        if (IsDegenerate(*this, t))
            degenerate.push_back(t);
    int64_t budget = kQuadStepReportBudget, leftOut = 0;
    for (int32_t q = 0; q < quads; ++q) {
        const SArray<int, 4> corners = mQuads[q].mVerts;
        const int order[2][3] = {{0, 1, 2}, {3, 2, 1}};
        for (const auto &o : order) {
            const Vector3 a = mVerts[corners[o[0]]].mPos, b = mVerts[corners[o[1]]].mPos,
                          c = mVerts[corners[o[2]]].mPos;
            Tri tri;
            tri.mVerts[0] = addVert(a);
            tri.mVerts[1] = addVert(b);
            tri.mVerts[2] = addVert(c);
            mTris.Add(tri);
            const int32_t t = mTris.GetSize() - 1;
            if (IsDegenerate(*this, t))
                degenerate.push_back(t);
            const int64_t before = budget;
            ReportBadTriangles(degenerate, budget);
            leftOut += int64_t(degenerate.size()) - (before - budget);
        }
    }
    if (leftOut > 0)
        ConsoleOut(0) << "Walkboxes: " << static_cast<long long>(leftOut) << " more bad triangle reports of \""
                      << resourceName << "\" left out\n";
    mQuads.Clear();
}

// ---- Boundary edges at a vertex -----------------------------------------------------------------

namespace {

// A and B of the boundary edges at a vertex, offered in scan order (triangles ascending, edge
// slots ascending): A is the first; B the next one in A's triangle, or else the first one in each
// later triangle, the last standing. `consider` answers whether to go on to the next triangle.
struct BoundaryPair {
    WalkBoxes::EdgeRef a, b;
    bool Consider(int32_t s, int32_t l) {
        if (a.mTri < 0) {
            a = WalkBoxes::EdgeRef{s, l};
            return false;
        }
        b = WalkBoxes::EdgeRef{s, l};
        return true;
    }
};

// The two boundary edges at the start (or end, atV2) of interior edge k of t, and their ends
// moved inwards by r: A1 and B1 at the vertex, A2 and B2 at the other ends; ordered so that A is
// on t's side. `pair`, when given, is the vertex's A and B worked out before; else the triangles
// are scanned.
bool FindBoundaryEdges(const WalkBoxes &wb, int32_t t, int32_t k, bool atV2, double r, const BoundaryPair *pair,
                       WalkBoxes::EdgeRef &a, WalkBoxes::EdgeRef &b, D3 &a1, D3 &a2, D3 &b1, D3 &b2) {
    using EdgeRef = WalkBoxes::EdgeRef;
    const WalkBoxes::Tri &tri = wb.mTris[t];
    if (!(tri.mEdgeInfo[k].mEdgeFlags & WalkBoxes::eEdgeConnected))
        return false;
    const int32_t v = tri.mVerts[(k + (atV2 ? 1 : 0)) % 3];
    BoundaryPair scanned;
    if (pair == nullptr) {
        for (int32_t s = 0; s < wb.mTris.GetSize(); ++s)
            for (int32_t l = 0; l < 3; ++l) {
                const WalkBoxes::Edge &e = wb.mTris[s].mEdgeInfo[l];
                if (!(e.mEdgeFlags & WalkBoxes::eEdgeConnected) && (e.mV1 == v || e.mV2 == v) &&
                    scanned.Consider(s, l))
                    break;
            }
        pair = &scanned;
    }
    a = pair->a;
    b = pair->b;
    if (a.mTri < 0 || b.mTri < 0)
        return false;

    auto points = [&](const EdgeRef &ref, D3 &atV, D3 &other) {
        const WalkBoxes::Edge &e = wb.mTris[ref.mTri].mEdgeInfo[ref.mEdge];
        atV = ShrunkCornerD(wb, ref.mTri, CornerOf(wb, ref.mTri, v), r);
        other = ShrunkCornerD(wb, ref.mTri, CornerOf(wb, ref.mTri, e.mV1 == v ? e.mV2 : e.mV1), r);
    };
    points(a, a1, a2);
    points(b, b1, b2);

    bool swap = false;
    if (a.mTri == t) {
        swap = false;
    } else if (b.mTri == t) {
        swap = true;
    } else {
        // Neither is t's own: A is on t's side when its offset line crosses t's edge k near v
        // (V1), or crosses t's other edge at v nearer than edge k (V2 asks both).
        const D3 q1 = D3(wb.mVerts[v].mPos);
        const D3 q2 = Pos(wb, t, atV2 ? k : k + 1);
        const D3 r1 = Pos(wb, t, k + 2);
        const D3 &r2 = q1;
        D3 x1, x2;
        const D3 l0 = a2, l1 = a2 + (a1 - a2).Unit() * 10000.0;
        walkbox_math::ClosestPointsOfSegments(q1, q1 + (q2 - q1).Unit() * 10000.0, l0, l1, x1, nullptr);
        walkbox_math::ClosestPointsOfSegments(r2, r2 + (r1 - r2).Unit() * 10000.0, l0, l1, x2, nullptr);
        const double dq = (x1 - q1).LengthSquared(), dr = (x2 - r2).LengthSquared();
        if (!atV2)
            swap = !(dq < 0.001 || (dr > 0.001 && (a2 - x2).Length() < (a2 - x1).Length()));
        else
            swap = !(dq >= 0.001 && dr > 0.001 && (a1 - x2).Length() < (a1 - x1).Length());
    }
    if (swap) {
        std::swap(a, b);
        std::swap(a1, b1);
        std::swap(a2, b2);
    }
    return true;
}

bool PublicBoundaryEdges(const WalkBoxes &wb, int32_t t, int32_t k, bool atV2, float r, WalkBoxes::EdgeRef &a,
                         WalkBoxes::EdgeRef &b, Vector3 &a1, Vector3 &a2, Vector3 &b1, Vector3 &b2) {
    if (t < 0 || t >= wb.mTris.GetSize() || k < 0 || k > 2)
        return false;
    D3 pa1, pa2, pb1, pb2;
    if (!FindBoundaryEdges(wb, t, k, atV2, static_cast<double>(r), nullptr, a, b, pa1, pa2, pb1, pb2))
        return false;
    a1 = pa1.ToFloat();
    a2 = pa2.ToFloat();
    b1 = pb1.ToFloat();
    b2 = pb2.ToFloat();
    return true;
}

} // namespace

bool WalkBoxes::GetBoundaryEdgesAtV1(int32_t t, int32_t k, float r, EdgeRef &a, EdgeRef &b, Vector3 &a1,
                                     Vector3 &a2, Vector3 &b1, Vector3 &b2) const {
    return PublicBoundaryEdges(*this, t, k, false, r, a, b, a1, a2, b1, b2);
}

bool WalkBoxes::GetBoundaryEdgesAtV2(int32_t t, int32_t k, float r, EdgeRef &a, EdgeRef &b, Vector3 &a1,
                                     Vector3 &a2, Vector3 &b1, Vector3 &b2) const {
    return PublicBoundaryEdges(*this, t, k, true, r, a, b, a1, a2, b1, b2);
}

// ---- Build ------------------------------------------------------------------------------------

void WalkBoxes::Build() {
    InvalidateIndex();
    mNormals.Clear();
    NormalPool pool(mNormals);
    const int32_t count = mTris.GetSize();

    // Face normals, degeneracy and edge directions.
    for (int32_t t = 0; t < count; ++t) {
        Tri &tri = mTris[t];
        const D3 p0 = Pos(*this, t, 0);
        const D3 u = (Pos(*this, t, 1) - p0).Unit(), w = (Pos(*this, t, 2) - p0).Unit();
        tri.mNormal = pool.Add(D3::Cross(u, w).Unit());
        if (D3::Dot(u, w) >= kDegenerateDot) {
            ConsoleOut(0) << "Walkboxes have bad triangle (#" << t << ")\n";
            tri.mFlags.Set(eTriDegenerate);
        } else {
            tri.mFlags.Clear(eTriDegenerate);
        }
        for (int32_t k = 0; k < 3; ++k)
            tri.mEdgeInfo[k].mEdgeDir = pool.Add((Pos(*this, t, k + 1) - Pos(*this, t, k)).Unit());
    }

    // Adjacency: each edge names the last edge of another triangle, in index order, between the
    // same two vertices.
    std::unordered_map<uint64_t, std::vector<EdgeRef>> edgesByVerts;
    edgesByVerts.reserve(static_cast<size_t>(count) * 2);
    for (int32_t t = 0; t < count; ++t)
        for (int32_t k = 0; k < 3; ++k)
            edgesByVerts[EdgeKey(mTris[t].mVerts[k], mTris[t].mVerts[(k + 1) % 3])].push_back(EdgeRef{t, k});
    for (int32_t t = 0; t < count; ++t) {
        Tri &tri = mTris[t];
        for (int32_t k = 0; k < 3; ++k) {
            Edge &e = tri.mEdgeInfo[k];
            e.mEdgeFlags &= ~uint32_t(eEdgeConnected);
            e.mEdgeDest = -1;
            const std::vector<EdgeRef> &same = edgesByVerts[EdgeKey(tri.mVerts[k], tri.mVerts[(k + 1) % 3])];
            for (auto it = same.rbegin(); it != same.rend(); ++it)
                if (it->mTri != t) {
                    e.mEdgeFlags |= eEdgeConnected;
                    e.mEdgeDest = it->mTri;
                    e.mEdgeDestEdge = it->mEdge;
                    break;
                }
        }
    }

    // Corners: the direction and the distance per unit of radius by which each corner moves.
    for (int32_t t = 0; t < count; ++t) {
        Tri &tri = mTris[t];
        for (int32_t k = 0; k < 3; ++k) {
            tri.mEdgeInfo[k].mV1 = tri.mVerts[k];
            tri.mEdgeInfo[k].mV2 = tri.mVerts[(k + 1) % 3];
            const D3 p = Pos(*this, t, k);
            const D3 o = (Pos(*this, t, k + 1) - p).Unit(), w = (Pos(*this, t, k + 2) - p).Unit();
            double c = D3::Dot(o, w);
            c = c > 1.0 ? 1.0 : c < -1.0 ? -1.0 : c;
            const double angle = std::acos(c);
            tri.mVertOffsets[k] = pool.Add((o + w).Unit());
            // A corner of no angle would move without end: it stays where it is.
            const float scale = static_cast<float>(1.0 / std::sin(angle / 2.0));
            tri.mVertScales[k] = std::isfinite(scale) ? scale : 0.0f;
        }
    }

    // Boundary corners, worked out from the corner data above into copies.
    std::vector<int32_t> offsets(static_cast<size_t>(count) * 3);
    std::vector<float> scales(static_cast<size_t>(count) * 3);
    for (int32_t t = 0; t < count; ++t)
        for (int32_t k = 0; k < 3; ++k) {
            offsets[static_cast<size_t>(t * 3 + k)] = mTris[t].mVertOffsets[k];
            scales[static_cast<size_t>(t * 3 + k)] = mTris[t].mVertScales[k];
        }
    // A and B of the boundary edges at each vertex, offered in the order a scan of the triangles
    // finds them.
    std::vector<BoundaryPair> atVertex(static_cast<size_t>(mVerts.GetSize()));
    std::vector<int32_t> lastOffer(static_cast<size_t>(mVerts.GetSize()), -1); // triangle that said "next"
    for (int32_t t = 0; t < count; ++t)
        for (int32_t k = 0; k < 3; ++k) {
            const Edge &e = mTris[t].mEdgeInfo[k];
            if (e.mEdgeFlags & eEdgeConnected)
                continue;
            // An edge from a vertex to itself is found once.
            const int ends = e.mV2 == e.mV1 ? 1 : 2;
            for (int i = 0; i < ends; ++i) {
                const size_t v = static_cast<size_t>(i == 0 ? e.mV1 : e.mV2);
                if (lastOffer[v] != t && atVertex[v].Consider(t, k))
                    lastOffer[v] = t;
            }
        }
    for (int32_t t = 0; t < count; ++t)
        for (int32_t k = 0; k < 3; ++k)
            for (int end = 0; end < 2; ++end) {
                EdgeRef a, b;
                D3 a1, a2, b1, b2;
                const int32_t corner = (k + end) % 3;
                const int32_t v = mTris[t].mVerts[corner];
                if (!FindBoundaryEdges(*this, t, k, end == 1, kBoundaryRadius, &atVertex[static_cast<size_t>(v)], a,
                                       b, a1, a2, b1, b2))
                    continue;
                D3 d;
                if (!BoundaryOffset(Pos(*this, t, corner), a1, a2, b1, b2, d))
                    continue; // the corner keeps its own data
                offsets[static_cast<size_t>(t * 3 + corner)] = pool.Add(d.Unit());
                scales[static_cast<size_t>(t * 3 + corner)] = static_cast<float>(d.Length() / kBoundaryRadius);
            }
    for (int32_t t = 0; t < count; ++t) {
        Tri &tri = mTris[t];
        for (int32_t k = 0; k < 3; ++k) {
            tri.mVertOffsets[k] = offsets[static_cast<size_t>(t * 3 + k)];
            tri.mVertScales[k] = scales[static_cast<size_t>(t * 3 + k)];
        }
        tri.mMaxRadius = 100000.0f;
    }
}

// ---- Flags ------------------------------------------------------------------------------------

void WalkBoxes::EnableAll() {
    for (Tri &tri : mTris)
        tri.mFlags.Clear(eTriDisabled);
}

void WalkBoxes::SetAreaEnabled(const BoundingBox &box, const Transform &placement, bool enable) {
    const Quaternion inverse = placement.mRot.Conjugate();
    for (int32_t t = 0; t < mTris.GetSize(); ++t) {
        Vector3 local[3];
        for (int k = 0; k < 3; ++k)
            Quaternion::RotateVector(local[k], CornerPos(t, k) - placement.mTrans, inverse);
        if (!box.IntersectsTriangle(local[0], local[1], local[2]))
            continue;
        if (enable)
            mTris[t].mFlags.Clear(eTriDisabled);
        else
            mTris[t].mFlags.Set(eTriDisabled);
    }
}
