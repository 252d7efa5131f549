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
#pragma once

#include <cstdint>

#include "Core/Math/BoundingBox.h"
#include "Core/Reflection/MetaClassDescription.h"

class MetaStream;

class Octree_Triangles {
public:
    static constexpr const char kMetaTypeName[] = "class Octree_Triangles";
    static constexpr int kMaxIndexBuffers = 10;
    static constexpr int kMaxDepth = 16;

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
        int32_t mNumIndex = 0;

        static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData);
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    Octree_Triangles() = default;
    Octree_Triangles(const Octree_Triangles &other);
    Octree_Triangles &operator=(const Octree_Triangles &) = delete;
    ~Octree_Triangles() { Free(); }

    // Frees the tree and the index buffers.
    void Free();

    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    OTNode *mpRoot = nullptr;
    SWIndexBuffer *mIndexBuffers[kMaxIndexBuffers] = {};
    int32_t mNumIndexBuffers = 0;
};
