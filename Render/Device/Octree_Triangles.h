// Octree_Triangles: the triangle octree a mesh triangle set may carry in its file (after its own
// data, when its mbHasOctree is set). What exists here is its stored form and its life: a root
// node of eight-way children, each node with its box, its index range and the index buffer slot
// that holds it, and up to ten software index buffers of 16-bit indices.
//
// Stored form: mNumIndexBuffers (the member walk), the root node, then that many index buffers.
// A node: the member walk over mBoundingBox, mbHasIndexBuffer, mbHasChildren,
// mNumDuplicatedTrianges, mPercentageDuplicatedTriangles, mBeginIndex, mNumPrimitives,
// mIndexBufferID, then its eight children when mbHasChildren. An index buffer: mNumIndex (the
// member walk) and that many uint16 indices.
//
// Reading is bounded: at most ten index buffers, nodes nested at most kMaxDepth deep, every
// count checked against the bytes left; a copy owns copies of the tree and the buffers.
//
// Build splits the triangles of an index range into octants until an octant's half extents all
// fall below an eighth of the largest extent of the whole range (at most kMaxDepth levels, so a
// built tree always reads back), copying every node below the root into the index buffers.
// Scene rendering culls it against a camera (Render/Scene/OctreeVisibility.h).
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Math/BoundingBox.h"
#include "Core/Reflection/MetaClassDescription.h"

class MetaStream;

class Octree_Triangles {
public:
    static constexpr const char kMetaTypeName[] = "class Octree_Triangles";
    static constexpr int kMaxIndexBuffers = 10;
    static constexpr int kMaxDepth = 16;

    // Three 16-bit vertex indices.
    struct Triangle {
        uint16_t mIndex[3];
    };

    struct OTNode {
        static constexpr const char kMetaTypeName[] = "class Octree_Triangles::OTNode";
        OTNode() = default;
        OTNode(const OTNode &other);
        OTNode &operator=(const OTNode &) = delete;
        ~OTNode();

        BoundingBox mBoundingBox;
        int32_t mBeginIndex = 0;
        int32_t mNumPrimitives = 0;
        int32_t mIndexBufferID = 0;
        bool mbHasIndexBuffer = false;
        bool mbHasChildren = false;
        OTNode *mpChildren[8] = {};
        int32_t mNumDuplicatedTrianges = 0;
        float mPercentageDuplicatedTriangles = 0.0f;
        // Build state: the triangles while building (afterwards kept only by a node too big for
        // an index buffer), whether the node has no children, and the owning octree.
        std::vector<Triangle> mTriangles;
        bool mbLeaf = true;
        Octree_Triangles *mpOctree = nullptr;

        // The box between the centre and corner i: signs of (x, y, z) by i, 0 (+, +, +) to 7 (-, -, -).
        BoundingBox GetOctantBox(int i) const;
        // Nodes with children in the subtree (itself included), eight for each.
        int32_t CountNodes() const;

        static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    struct SWIndexBuffer {
        static constexpr const char kMetaTypeName[] = "class Octree_Triangles::SWIndexBuffer";
        SWIndexBuffer() = default;
        SWIndexBuffer(const SWIndexBuffer &other);
        SWIndexBuffer &operator=(const SWIndexBuffer &) = delete;
        ~SWIndexBuffer();

        uint16_t *mpData = nullptr;
        uint16_t *mpWrite = nullptr; // next free index while building
        int32_t mNumIndex = 0;

        static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    Octree_Triangles() = default;
    Octree_Triangles(const Octree_Triangles &other);
    Octree_Triangles &operator=(const Octree_Triangles &) = delete;
    ~Octree_Triangles() { Free(); }

    // What culling lists per visible node: the buffer (none for the root), the first index
    // and the triangle count.
    struct DrawRange {
        const SWIndexBuffer *mpIndexBuffer = nullptr;
        int32_t mBeginIndex = 0;
        int32_t mNumPrimitives = 0;
    };

    // Indices a buffer made by the build holds; a request fits while the count stays at or below
    // kMaxIndicesInUse, so a node of exactly 21,845 triangles never gets one.
    static constexpr int32_t kIndexBufferCapacity = 65535;
    static constexpr int32_t kMaxIndicesInUse = 65534;

    // Frees the tree and the index buffers.
    void Free();

    // Partitions the triangles of mpIndices[mFirstIndex .. mFirstIndex + mNumIndices) over
    // mpPositions (mNumPositions of them; triangles naming a vertex past them are left out).
    // False when the root cannot be made.
    bool Build();

    // Whether a node's stored buffer slot and index range lie inside the buffers.
    bool RangeIsSound(const OTNode &node) const;

    // Reserves n indices in the first buffer slot with room (making buffers as needed); false
    // when none of the ten has room.
    bool AllocateIndices(int32_t n, uint16_t *&write, int32_t &bufferID, int32_t &beginIndex);

    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // Build input, not owned; a loaded octree has none.
    const uint16_t *mpIndices = nullptr;
    int32_t mFirstIndex = 0;
    int32_t mNumIndices = 0;
    const Vector3 *mpPositions = nullptr;
    int32_t mNumPositions = 0;

    OTNode *mpRoot = nullptr;
    SWIndexBuffer *mIndexBuffers[kMaxIndexBuffers] = {};
    int32_t mNumIndexBuffers = 0;

private:
    void ResetIndexBuffers();
    void CompactIndexBuffers();
    bool Subdivide(OTNode &node, float s, bool withIndexBuffer, int depth);
    bool FillIndexBuffer(OTNode &node);
};
