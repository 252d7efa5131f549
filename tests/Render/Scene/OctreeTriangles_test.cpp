// The triangle octree's build and visibility query: the tree and index buffers the build makes
// (checked against a separating-axis overlap test written here in double precision), the buffer
// limits, the sizes that never shrink (coincident and non-finite positions), the stored form of
// a built tree read back and written again, a deep copy, and the visible ranges against a walk
// written here with the camera's world-space box test.
#include "tests/Scene/CameraTestSupport.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "Render/Device/Octree_Triangles.h"
#include "Render/Scene/OctreeVisibility.h"

using namespace camera_test;

namespace {

using Tri = std::array<uint16_t, 3>;

// Little-endian bytes of the meta stream's plain values.
void PutI32(std::string &out, int32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }
void PutF32(std::string &out, float v) { out.append(reinterpret_cast<const char *>(&v), 4); }

// Overlap of a triangle and an axis-aligned box by the separating-axis theorem (box face normals,
// triangle normal, the nine edge cross products). `gap` is the largest separation found along a
// unit axis: above 0 apart, at or below 0 overlapping; near 0 the float test may go either way.
bool SatOverlaps(const BoundingBox &box, const Vector3 &a, const Vector3 &b, const Vector3 &c, double &gap) {
    const double cx = (double(box.mMin.x) + box.mMax.x) / 2, cy = (double(box.mMin.y) + box.mMax.y) / 2,
                 cz = (double(box.mMin.z) + box.mMax.z) / 2;
    const double h[3] = {(double(box.mMax.x) - box.mMin.x) / 2, (double(box.mMax.y) - box.mMin.y) / 2,
                         (double(box.mMax.z) - box.mMin.z) / 2};
    const double v[3][3] = {{a.x - cx, a.y - cy, a.z - cz}, {b.x - cx, b.y - cy, b.z - cz}, {c.x - cx, c.y - cy, c.z - cz}};
    double e[3][3];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            e[i][k] = v[(i + 1) % 3][k] - v[i][k];
    std::vector<std::array<double, 3>> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    axes.push_back({e[0][1] * e[1][2] - e[0][2] * e[1][1], e[0][2] * e[1][0] - e[0][0] * e[1][2],
                    e[0][0] * e[1][1] - e[0][1] * e[1][0]});
    for (int u = 0; u < 3; ++u)
        for (int i = 0; i < 3; ++i) {
            double unit[3] = {0, 0, 0};
            unit[u] = 1;
            axes.push_back({unit[1] * e[i][2] - unit[2] * e[i][1], unit[2] * e[i][0] - unit[0] * e[i][2],
                            unit[0] * e[i][1] - unit[1] * e[i][0]});
        }
    gap = -std::numeric_limits<double>::infinity();
    for (const auto &axis : axes) {
        const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (length < 1e-9)
            continue;
        const double r = h[0] * std::fabs(axis[0]) + h[1] * std::fabs(axis[1]) + h[2] * std::fabs(axis[2]);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const auto &p : v) {
            const double d = p[0] * axis[0] + p[1] * axis[1] + p[2] * axis[2];
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        gap = std::max(gap, std::max(lo - r, -r - hi) / length);
    }
    return gap <= 0;
}

// A triangle soup: triangle t uses vertices 3t, 3t + 1 and 3t + 2, so its indices name it.
struct Soup {
    std::vector<Vector3> positions;
    std::vector<uint16_t> indices;

    static Soup Random(int triangles, float extent, float size, unsigned seed) {
        Soup soup;
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> where(-extent, extent), offset(-size, size);
        for (int t = 0; t < triangles; ++t) {
            const Vector3 centre(where(random), where(random), where(random));
            for (int k = 0; k < 3; ++k) {
                soup.positions.push_back(centre + Vector3(offset(random), offset(random), offset(random)));
                soup.indices.push_back(static_cast<uint16_t>(soup.indices.size()));
            }
        }
        return soup;
    }
    void Bind(Octree_Triangles &octree, int32_t first = 0, int32_t count = -1) const {
        octree.mpIndices = indices.data();
        octree.mFirstIndex = first;
        octree.mNumIndices = count < 0 ? static_cast<int32_t>(indices.size()) : count;
        octree.mpPositions = positions.data();
        octree.mNumPositions = static_cast<int32_t>(positions.size());
    }
};

std::set<Tri> NodeTriangles(const Octree_Triangles &octree, const Octree_Triangles::OTNode &node) {
    std::set<Tri> out;
    if (!node.mbHasIndexBuffer)
        return out;
    const uint16_t *data = octree.mIndexBuffers[node.mIndexBufferID]->mpData + node.mBeginIndex;
    for (int32_t t = 0; t < node.mNumPrimitives; ++t)
        out.insert(Tri{data[3 * t], data[3 * t + 1], data[3 * t + 2]});
    return out;
}

void ForEachNode(const Octree_Triangles::OTNode &node, int depth,
                 const std::function<void(const Octree_Triangles::OTNode &, int)> &visit) {
    visit(node, depth);
    if (node.mbHasChildren)
        for (const auto *child : node.mpChildren)
            ForEachNode(*child, depth + 1, visit);
}

std::string Saved(metastream_test::MemoryFileSystem &fs, Octree_Triangles &octree) {
    return metastream_test::PlainBody(fs, octree);
}

// Reads the file the last Saved wrote.
bool LoadSaved(Octree_Triangles &octree) {
    MetaStream stream;
    if (!stream.Open("body.bin", MetaStream::eMetaStream_Read))
        return false;
    return PerformMetaSerialize(&octree, &stream) == eMetaOpSucceed && !stream.HasFailed();
}

class Octree : public CameraFixture {};

TEST_F(Octree, AnEmptyRangeGivesTheRootAloneAndNoBuffer) {
    const Soup soup = Soup::Random(4, 5, 1, 1);
    Octree_Triangles octree;
    soup.Bind(octree, 0, 0);
    ASSERT_TRUE(octree.Build());
    ASSERT_NE(octree.mpRoot, nullptr);
    EXPECT_FALSE(octree.mpRoot->mbHasChildren);
    EXPECT_FALSE(octree.mpRoot->mbHasIndexBuffer);
    EXPECT_EQ(octree.mNumIndexBuffers, 0);
    for (const auto *buffer : octree.mIndexBuffers)
        EXPECT_EQ(buffer, nullptr);
    // The file: the buffer count, then the root node alone with the untouched start bounds.
    std::string expected;
    PutI32(expected, 0);
    for (float v : {1e10f, 1e10f, 1e10f, -1e10f, -1e10f, -1e10f})
        PutF32(expected, v);
    expected += "00";
    PutI32(expected, 0);    // duplicated triangles
    PutF32(expected, 0.0f); // their percentage
    PutI32(expected, 0);    // begin index
    PutI32(expected, 0);    // primitives
    PutI32(expected, 0);    // buffer slot
    EXPECT_EQ(Saved(mFs, octree), expected);
}

TEST_F(Octree, OneTriangleInACubeShapedBoxSplitsThreeLevels) {
    // Its box is 0..8 on every axis, so s = 1: the root's octants have half extents 2 and split,
    // theirs 1 (not below s) split again, the next 0.5 stop.
    Soup soup;
    soup.positions = {Vector3(0, 0, 0), Vector3(8, 0, 8), Vector3(0, 8, 8)};
    soup.indices = {0, 1, 2};
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    const BoundingBox &root = octree.mpRoot->mBoundingBox;
    EXPECT_EQ(root.mMin, Vector3(0, 0, 0));
    EXPECT_EQ(root.mMax, Vector3(8, 8, 8));
    int deepest = 0, nodes = 0;
    ForEachNode(*octree.mpRoot, 0, [&](const Octree_Triangles::OTNode &node, int depth) {
        ++nodes;
        double gap = 0;
        const bool overlaps = SatOverlaps(node.mBoundingBox, soup.positions[0], soup.positions[1], soup.positions[2], gap);
        if (depth > 0 && std::fabs(gap) > 1e-6) {
            EXPECT_EQ(node.mbHasIndexBuffer, overlaps) << depth;
            // A node holding the triangle splits unless it is at the third level.
            EXPECT_EQ(node.mbHasChildren, overlaps && depth < 2) << depth;
        }
        if (node.mbHasChildren)
            deepest = std::max(deepest, depth + 1);
    });
    EXPECT_TRUE(octree.mpRoot->mbHasChildren);
    EXPECT_FALSE(octree.mpRoot->mbHasIndexBuffer);
    EXPECT_EQ(deepest, 2);
    EXPECT_GT(nodes, 1 + 8 + 8);
}

TEST_F(Octree, EveryNodeHoldsExactlyTheTrianglesThatOverlapItsBox) {
    const Soup soup = Soup::Random(600, 20, 2.5f, 7);
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    int checked = 0, uncertain = 0;
    ForEachNode(*octree.mpRoot, 0, [&](const Octree_Triangles::OTNode &node, int depth) {
        if (depth == 0)
            return;
        const std::set<Tri> held = NodeTriangles(octree, node);
        EXPECT_EQ(static_cast<int32_t>(held.size()), node.mbHasIndexBuffer ? node.mNumPrimitives : 0);
        for (size_t t = 0; t < soup.indices.size() / 3; ++t) {
            const Tri tri{soup.indices[3 * t], soup.indices[3 * t + 1], soup.indices[3 * t + 2]};
            double gap = 0;
            const bool overlaps = SatOverlaps(node.mBoundingBox, soup.positions[tri[0]], soup.positions[tri[1]],
                                              soup.positions[tri[2]], gap);
            if (std::fabs(gap) < 1e-4) {
                ++uncertain;
                continue;
            }
            ++checked;
            EXPECT_EQ(held.count(tri) == 1, overlaps) << "triangle " << t << " depth " << depth;
        }
        if (node.mbHasChildren) {
            int32_t sum = 0;
            for (const auto *child : node.mpChildren)
                sum += child->mNumPrimitives;
            EXPECT_EQ(node.mNumDuplicatedTrianges, sum - node.mNumPrimitives);
        }
    });
    EXPECT_GT(checked, 10000);
    EXPECT_LT(uncertain, checked / 1000 + 1);
    // Buffers: the used ones form a prefix and hold the indices their nodes take.
    EXPECT_GE(octree.mNumIndexBuffers, 1);
    for (int i = octree.mNumIndexBuffers; i < Octree_Triangles::kMaxIndexBuffers; ++i)
        EXPECT_EQ(octree.mIndexBuffers[i], nullptr);
    // The build's input range: the same triangles taken from the middle of a longer array.
    Soup padded = soup;
    padded.indices.insert(padded.indices.begin(), {5, 6, 7, 8, 9, 10});
    Octree_Triangles shifted;
    padded.Bind(shifted, 6, static_cast<int32_t>(soup.indices.size()));
    ASSERT_TRUE(shifted.Build());
    EXPECT_EQ(Saved(mFs, shifted), Saved(mFs, octree));
}

TEST_F(Octree, BuiltSavedAndLoadedItSavesTheSameBytes) {
    const Soup soup = Soup::Random(300, 10, 2, 11);
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    const std::string body = Saved(mFs, octree);
    ASSERT_NE(body, "<failed>");
    Octree_Triangles loaded;
    ASSERT_TRUE(LoadSaved(loaded));
    EXPECT_EQ(loaded.mNumIndexBuffers, octree.mNumIndexBuffers);
    EXPECT_EQ(Saved(mFs, loaded), body);
    // A deep copy saves the same bytes and outlives its source (the sanitizer checks the frees).
    auto *copy = new Octree_Triangles(octree);
    EXPECT_NE(copy->mpRoot, octree.mpRoot);
    EXPECT_NE(copy->mIndexBuffers[0], octree.mIndexBuffers[0]);
    octree.Free();
    EXPECT_EQ(Saved(mFs, *copy), body);
    delete copy;
}

TEST_F(Octree, BufferLimits) {
    // 21,845 triangles fill 65,535 indices: one more than a buffer lends out.
    Octree_Triangles octree;
    uint16_t *write = nullptr;
    int32_t slot = -1, begin = -1;
    EXPECT_FALSE(octree.AllocateIndices(3 * 21845, write, slot, begin));
    // Ten buffers filled to 65,534 indices each refuse every further request, even of one index.
    Octree_Triangles full;
    for (int i = 0; i < Octree_Triangles::kMaxIndexBuffers; ++i) {
        ASSERT_TRUE(full.AllocateIndices(65534, write, slot, begin)) << i;
        EXPECT_EQ(slot, i);
        EXPECT_EQ(begin, 0);
    }
    for (int32_t n : {1, 3, 300})
        EXPECT_FALSE(full.AllocateIndices(n, write, slot, begin)) << n;
    // Requests share a slot while they fit: begin indices follow each other.
    Octree_Triangles shared;
    ASSERT_TRUE(shared.AllocateIndices(30, write, slot, begin));
    ASSERT_TRUE(shared.AllocateIndices(65504, write, slot, begin));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(begin, 30);
    ASSERT_TRUE(shared.AllocateIndices(3, write, slot, begin));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(begin, 0);
}

TEST_F(Octree, ANodeOfExactly21845TrianglesNeverGetsABuffer) {
    // 21,845 copies of one triangle in the octant (+, +, +) of a box stretched by two far points:
    // the octant holds them all and gets no buffer, so it keeps them and does not split.
    Soup soup;
    soup.positions = {Vector3(6, 6, 6), Vector3(7, 6, 6), Vector3(6, 7, 6), Vector3(-8, -8, -8), Vector3(8, 8, 8)};
    for (int t = 0; t < 21845; ++t)
        soup.indices.insert(soup.indices.end(), {0, 1, 2});
    // A small triangle at each end so the box spans -8..8.
    soup.indices.insert(soup.indices.end(), {3, 3, 3, 4, 4, 4});
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    const Octree_Triangles::OTNode *octant = octree.mpRoot->mpChildren[0];
    ASSERT_NE(octant, nullptr);
    EXPECT_EQ(octant->mTriangles.size(), 21845u + 1u);
    // With 21,844 + the corner one it fits exactly: 21,845 minus one copy.
    soup.indices.erase(soup.indices.begin(), soup.indices.begin() + 3);
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    octant = octree.mpRoot->mpChildren[0];
    EXPECT_FALSE(octant->mbHasIndexBuffer) << "21,845 triangles: 65,535 indices";
    EXPECT_FALSE(octant->mbHasChildren);
    EXPECT_EQ(octant->mTriangles.size(), 21845u);
    soup.indices.erase(soup.indices.begin(), soup.indices.begin() + 3);
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    octant = octree.mpRoot->mpChildren[0];
    EXPECT_TRUE(octant->mbHasIndexBuffer) << "21,844 triangles fit";
    EXPECT_EQ(octant->mNumPrimitives, 21844);
}

TEST_F(Octree, CoincidentNonFiniteAndMissingPositionsEnd) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::vector<Vector3> positions;
    };
    const std::vector<Case> cases = {
        {"one point", {Vector3(1, 2, 3), Vector3(1, 2, 3), Vector3(1, 2, 3)}},
        {"NaN", {Vector3(nan, 0, 0), Vector3(1, nan, 0), Vector3(0, 1, nan)}},
        {"all NaN", {Vector3(nan, nan, nan), Vector3(nan, nan, nan), Vector3(nan, nan, nan)}},
        {"infinite", {Vector3(-inf, 0, 0), Vector3(inf, 1, 0), Vector3(0, 1, 1)}},
        {"huge", {Vector3(-3e38f, 0, 0), Vector3(3e38f, 1, 0), Vector3(0, 1, 1)}},
    };
    for (const Case &c : cases) {
        Soup soup;
        soup.positions = c.positions;
        soup.indices = {0, 1, 2, 0, 1, 2};
        Octree_Triangles octree;
        soup.Bind(octree);
        ASSERT_TRUE(octree.Build()) << c.name;
        int deepest = 0;
        ForEachNode(*octree.mpRoot, 0, [&](const Octree_Triangles::OTNode &, int depth) { deepest = std::max(deepest, depth); });
        EXPECT_LE(deepest, Octree_Triangles::kMaxDepth) << c.name;
        // Whatever was built reads back.
        const std::string body = Saved(mFs, octree);
        Octree_Triangles loaded;
        EXPECT_TRUE(LoadSaved(loaded)) << c.name;
        EXPECT_EQ(Saved(mFs, loaded), body) << c.name;
    }
    // Indices past the positions are left out rather than read.
    Soup soup;
    soup.positions = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)};
    soup.indices = {0, 1, 2, 0, 1, 900};
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    int32_t held = 0;
    ForEachNode(*octree.mpRoot, 0, [&](const Octree_Triangles::OTNode &node, int) {
        for (const Tri &t : NodeTriangles(octree, node))
            held += t[2] == 900;
    });
    EXPECT_EQ(held, 0);
    EXPECT_EQ(octree.mpRoot->mBoundingBox.mMax, Vector3(1, 1, 0));
}

// A range whose box reaches far out on one axis: its extent (2.88e38) is a float, but the two ends
// of its lower octant add up to more than the float range holds. Such a box splits as any other
// (the root and every occupied octant of the first level, s being an eighth of the extent, nothing
// deeper), each node with finite bounds and the triangles that overlap it; it is never a box at
// infinity whose octants stop shrinking and split down to the depth cap.
TEST_F(Octree, ABoxFarOutOnOneAxisSplitsLikeAnyOther) {
    Soup soup;
    soup.positions = {Vector3(-0.5f, -2.88e38f, -2), Vector3(0.5f, 2, 0.5f), Vector3(0.5f, -1e38f, 0.5f),
                      Vector3(0, -2.5e38f, 0),       Vector3(0.25f, -2.6e38f, 0), Vector3(0, -2.55e38f, 0.25f),
                      Vector3(0.1f, 1, 0.1f),        Vector3(0.3f, 1.5f, 0.2f), Vector3(0.2f, 0.5f, 0.4f)};
    soup.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    EXPECT_TRUE(octree.mpRoot->mbHasChildren);
    int nodes = 0, lowerSplits = 0, checked = 0;
    ForEachNode(*octree.mpRoot, 0, [&](const Octree_Triangles::OTNode &node, int depth) {
        ++nodes;
        const BoundingBox &box = node.mBoundingBox;
        for (float v : {box.mMin.x, box.mMin.y, box.mMin.z, box.mMax.x, box.mMax.y, box.mMax.z})
            EXPECT_TRUE(std::isfinite(v)) << depth;
        if (depth == 0)
            return;
        EXPECT_EQ(node.mbHasChildren, node.mbHasIndexBuffer && depth == 1) << depth;
        lowerSplits += depth == 1 && node.mbHasChildren && box.mMax.y < -1e38f;
        const std::set<Tri> held = NodeTriangles(octree, node);
        for (int t = 0; t < 3; ++t) {
            double gap = 0;
            const bool overlaps = SatOverlaps(box, soup.positions[3 * t], soup.positions[3 * t + 1],
                                              soup.positions[3 * t + 2], gap);
            if (std::fabs(gap) < 1e-3)
                continue;
            ++checked;
            const Tri tri{uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2)};
            EXPECT_EQ(held.count(tri) == 1, overlaps) << "triangle " << t << " depth " << depth;
        }
    });
    EXPECT_LE(nodes, 1 + 8 + 64);
    // The octants of the lower half in y, whose ends overflow when added, split too.
    EXPECT_GE(lowerSplits, 1);
    EXPECT_GT(checked, 20);
    const std::string body = Saved(mFs, octree);
    Octree_Triangles loaded;
    EXPECT_TRUE(LoadSaved(loaded));
    EXPECT_EQ(Saved(mFs, loaded), body);
}

// ---- Visibility ------------------------------------------------------------------------------

struct Walk {
    std::vector<Octree_Triangles::DrawRange> ranges;
    std::vector<BoundingBox> boxes;
    int32_t culledNodes = 0, culledTriangles = 0;
    int32_t wholeNodes = 0; // nodes with children listed whole
};

// The walk with the camera's world-space test: touching from Camera::IsBoxVisible, wholly inside
// when every placed corner is on the inner side of every culling plane.
void ReferenceWalk(Camera &camera, const Octree_Triangles &octree, const Octree_Triangles::OTNode &node, bool isRoot,
                   const Transform &object, const Vector3 &scale, Walk &out) {
    if (!isRoot && !node.mbHasIndexBuffer)
        return;
    const bool touches = camera.IsBoxVisible(node.mBoundingBox, object, scale);
    bool inside = true;
    const Camera::Plane *planes = camera.GetWorldPlanes();
    for (int i = 0; i < 8; ++i) {
        const Vector3 corner = node.mBoundingBox.GetCorner(i);
        const Vector3 world = object.Apply(Vector3(corner.x * scale.x, corner.y * scale.y, corner.z * scale.z));
        for (int p = 0; p < Camera::kCullPlaneCount; ++p)
            inside = inside && planes[p].Distance(world) >= 0.0f;
    }
    const auto append = [&] {
        out.ranges.push_back({isRoot ? nullptr : octree.mIndexBuffers[node.mIndexBufferID], node.mBeginIndex,
                              node.mNumPrimitives});
        out.boxes.push_back(node.mBoundingBox);
    };
    int32_t subtree = 0;
    ForEachNode(node, 0, [&](const Octree_Triangles::OTNode &, int depth) { subtree += depth > 0; });
    if (!node.mbHasChildren) {
        if (touches)
            append();
        else if (!isRoot)
            ++out.culledNodes, out.culledTriangles += node.mNumPrimitives;
    } else if (inside) {
        append();
        ++out.wholeNodes;
    } else if (touches) {
        for (const auto *child : node.mpChildren)
            ReferenceWalk(camera, octree, *child, false, object, scale, out);
    } else if (!isRoot) {
        out.culledNodes += 1 + subtree;
        out.culledTriangles += node.mNumPrimitives;
    }
}

TEST_F(Octree, VisibleRangesEqualAWalkWithTheCamerasBoxTest) {
    OpenRoom({{"cam", Vector3(1, 2, -1), Quaternion(Vector3(0, 1, 0), 0.4f)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(camera, nullptr);
    const Soup soup = Soup::Random(3000, 30, 2, 5);
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    const Camera::Plane before = camera->mObjectPlanes[2];
    int appended = 0, culled = 0, whole = 0;
    // Around the camera, and moved away along each axis so that some nodes lie wholly in view.
    for (const Vector3 &where : {Vector3(0.5f, -1, 3), Vector3(0, 0, 150), Vector3(0, 0, -150), Vector3(150, 0, 0),
                                 Vector3(-150, 0, 0), Vector3(10, 0, 60)}) {
        Transform object;
        object.mRot = Quaternion(Vector3(1, 0, 0), 0.3f);
        object.mTrans = where;
        for (const Vector3 &scale : {Vector3(1, 1, 1), Vector3(0.5f, 1.5f, 1), Vector3(2, 2, 2)}) {
            Walk ours, reference;
            ours.ranges.resize(3); // emptied by the query
            ours.culledNodes = reference.culledNodes = 4; // counts add to what the caller had
            CollectVisibleOctreeRanges(octree, *camera, ours.ranges, ours.boxes, ours.culledNodes, ours.culledTriangles, object,
                                  scale);
            ReferenceWalk(*camera, octree, *octree.mpRoot, true, object, scale, reference);
            ASSERT_EQ(ours.ranges.size(), reference.ranges.size());
            for (size_t i = 0; i < ours.ranges.size(); ++i) {
                EXPECT_EQ(ours.ranges[i].mpIndexBuffer, reference.ranges[i].mpIndexBuffer) << i;
                EXPECT_EQ(ours.ranges[i].mBeginIndex, reference.ranges[i].mBeginIndex) << i;
                EXPECT_EQ(ours.ranges[i].mNumPrimitives, reference.ranges[i].mNumPrimitives) << i;
                EXPECT_EQ(ours.boxes[i].mMin, reference.boxes[i].mMin) << i;
            }
            EXPECT_EQ(ours.culledNodes, reference.culledNodes);
            EXPECT_EQ(ours.culledTriangles, reference.culledTriangles);
            appended += static_cast<int>(ours.ranges.size());
            culled += ours.culledNodes - 4;
            whole += reference.wholeNodes;
        }
    }
    // The scene is big enough for all three outcomes.
    EXPECT_GT(appended, 10);
    EXPECT_GT(culled, 10);
    EXPECT_GT(whole, 3);
    // The camera's object space is as it was.
    EXPECT_EQ(std::memcmp(&before, &camera->mObjectPlanes[2], sizeof before), 0);
}

TEST_F(Octree, NodesPointingOutsideTheBuffersAreSkipped) {
    OpenRoom({{"cam", Vector3(0, 0, 0)}});
    Camera *camera = CameraOf("cam");
    ASSERT_NE(camera, nullptr);
    const Soup soup = Soup::Random(400, 30, 2, 9);
    Octree_Triangles octree;
    soup.Bind(octree);
    ASSERT_TRUE(octree.Build());
    std::vector<Octree_Triangles::DrawRange> ranges;
    std::vector<BoundingBox> boxes;
    int32_t nodes = 0, triangles = 0;
    CollectVisibleOctreeRanges(octree, *camera, ranges, boxes, nodes, triangles, Transform(), Vector3(1, 1, 1));
    const size_t sound = ranges.size();
    ASSERT_GT(sound, 2u);
    // Corrupt every node below the root in turn in each way: the query never names a range
    // outside a buffer.
    std::vector<Octree_Triangles::OTNode *> all;
    std::function<void(Octree_Triangles::OTNode &)> gather = [&](Octree_Triangles::OTNode &n) {
        all.push_back(&n);
        if (n.mbHasChildren)
            for (auto *child : n.mpChildren)
                gather(*child);
    };
    gather(*octree.mpRoot);
    const int32_t corrupt[][3] = {{-1, 0, 1}, {10, 0, 1}, {octree.mNumIndexBuffers, 0, 1}, {0, -3, 1},
                                  {0, 65530, 30}, {0, 0, -1}, {0, 0, 0x7fffffff}};
    for (auto *node : all) {
        if (node == octree.mpRoot)
            continue;
        const Octree_Triangles::OTNode saved = *node;
        for (const auto &c : corrupt) {
            node->mIndexBufferID = c[0];
            node->mBeginIndex = c[1];
            node->mNumPrimitives = c[2];
            CollectVisibleOctreeRanges(octree, *camera, ranges, boxes, nodes, triangles, Transform(), Vector3(1, 1, 1));
            for (const auto &r : ranges) {
                if (r.mpIndexBuffer == nullptr)
                    continue;
                EXPECT_GE(r.mBeginIndex, 0);
                EXPECT_GE(r.mNumPrimitives, 0);
                EXPECT_LE(int64_t(r.mBeginIndex) + 3 * int64_t(r.mNumPrimitives), r.mpIndexBuffer->mNumIndex);
            }
        }
        node->mIndexBufferID = saved.mIndexBufferID;
        node->mBeginIndex = saved.mBeginIndex;
        node->mNumPrimitives = saved.mNumPrimitives;
    }
    CollectVisibleOctreeRanges(octree, *camera, ranges, boxes, nodes, triangles, Transform(), Vector3(1, 1, 1));
    EXPECT_EQ(ranges.size(), sound);
}

} // namespace
