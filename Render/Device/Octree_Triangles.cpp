// The triangle octree's stored form and life.
#include "Render/Device/Octree_Triangles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

// Depth of the node being read or written (main thread only, like every mesh load).
int gNodeDepth = 0;

// Marks the stream failed with a readable reason and returns false, which callers drop with a
// comma expression so they can return eMetaOpFail on the same line.
bool Refuse(MetaStream &stream, const char *what, long long value) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "triangle octree: %s (%lld)", what, value);
    stream.SetFailed(reason);
    return false;
}

} // namespace

// --- Life -------------------------------------------------------------------------------------

Octree_Triangles::OTNode::OTNode(const OTNode &other)
    : mBoundingBox(other.mBoundingBox), mBeginIndex(other.mBeginIndex), mNumPrimitives(other.mNumPrimitives),
      mIndexBufferID(other.mIndexBufferID), mbHasIndexBuffer(other.mbHasIndexBuffer),
      mbHasChildren(other.mbHasChildren), mNumDuplicatedTrianges(other.mNumDuplicatedTrianges),
      mPercentageDuplicatedTriangles(other.mPercentageDuplicatedTriangles), mTriangles(other.mTriangles),
      mbLeaf(other.mbLeaf), mpOctree(other.mpOctree) {
    // Children are copied recursively, so the copy owns its own subtree and either tree can be
    // deleted first.
    for (int i = 0; i < 8; ++i)
        if (other.mpChildren[i] != nullptr)
            mpChildren[i] = new OTNode(*other.mpChildren[i]);
}

Octree_Triangles::OTNode::~OTNode() {
    for (OTNode *&child : mpChildren) {
        delete child;
        child = nullptr;
    }
}

// The copy is sized to the indices in use, not to kIndexBufferCapacity, and its mpWrite stays
// null, so it is for reading. Build puts fresh buffers in the slots before it appends anything.
Octree_Triangles::SWIndexBuffer::SWIndexBuffer(const SWIndexBuffer &other) : mNumIndex(other.mNumIndex) {
    if (other.mpData != nullptr && mNumIndex > 0) {
        mpData = static_cast<uint16_t *>(Heap::Alloc(static_cast<size_t>(mNumIndex) * 2));
        if (mpData != nullptr)
            std::memcpy(mpData, other.mpData, static_cast<size_t>(mNumIndex) * 2);
        else
            mNumIndex = 0;
    }
}

Octree_Triangles::SWIndexBuffer::~SWIndexBuffer() { Heap::Free(mpData); }

// The build inputs mpIndices and mpPositions are not owned, so both octrees point at the same
// arrays; the tree and the index buffers are duplicated.
Octree_Triangles::Octree_Triangles(const Octree_Triangles &other)
    : mpIndices(other.mpIndices), mFirstIndex(other.mFirstIndex), mNumIndices(other.mNumIndices),
      mpPositions(other.mpPositions), mNumPositions(other.mNumPositions), mNumIndexBuffers(other.mNumIndexBuffers) {
    if (other.mpRoot != nullptr)
        mpRoot = new OTNode(*other.mpRoot);
    for (int i = 0; i < kMaxIndexBuffers; ++i)
        if (other.mIndexBuffers[i] != nullptr)
            mIndexBuffers[i] = new SWIndexBuffer(*other.mIndexBuffers[i]);
}

// Leaves mNumIndexBuffers as it was. Reading fills it in again right after this call, and
// RangeIsSound checks for an empty slot as well as the count.
void Octree_Triangles::Free() {
    delete mpRoot;
    mpRoot = nullptr;
    for (SWIndexBuffer *&buffer : mIndexBuffers) {
        delete buffer;
        buffer = nullptr;
    }
}

// --- Build ------------------------------------------------------------------------------------

BoundingBox Octree_Triangles::OTNode::GetOctantBox(int i) const {
    // Halved before they are added: the same values as (min + max) / 2 and (max - min) / 2 (halving
    // is exact), but a box far out on an axis (min + max beyond the float range) keeps a finite
    // centre instead of one at infinity whose octants never shrink.
    const Vector3 c = mBoundingBox.mMin * 0.5f + mBoundingBox.mMax * 0.5f;
    const Vector3 h = mBoundingBox.mMax * 0.5f - mBoundingBox.mMin * 0.5f;
    // Bit 4 of i selects the x side, bit 2 y and bit 1 z; a set bit goes to the negative side. For
    // a box from 0 to 8 on each axis, c and h are 4; i = 5 gives the corner (0, 8, 0) and so the
    // box (0, 4, 0) to (4, 8, 4).
    const Vector3 corner(c.x + ((i & 4) != 0 ? -h.x : h.x), c.y + ((i & 2) != 0 ? -h.y : h.y),
                         c.z + ((i & 1) != 0 ? -h.z : h.z));
    BoundingBox box;
    // The corner may lie on either side of the centre on each axis, so the two are sorted to keep
    // mMin at or below mMax.
    box.mMin = Vector3(std::min(c.x, corner.x), std::min(c.y, corner.y), std::min(c.z, corner.z));
    box.mMax = Vector3(std::max(c.x, corner.x), std::max(c.y, corner.y), std::max(c.z, corner.z));
    return box;
}

// Counts the nodes below this one: a leaf gives 0, a node with eight leaves gives 8, and splitting
// one of those leaves makes it 16.
int32_t Octree_Triangles::OTNode::CountNodes() const {
    if (!mbHasChildren)
        return 0;
    int32_t count = 8;
    for (const OTNode *child : mpChildren)
        if (child != nullptr)
            count += child->CountNodes();
    return count;
}

// Gives every slot a buffer object without memory; AllocateIndices adds the memory when a slot is
// first needed.
void Octree_Triangles::ResetIndexBuffers() {
    for (SWIndexBuffer *&buffer : mIndexBuffers) {
        delete buffer;
        buffer = new SWIndexBuffer();
    }
    mNumIndexBuffers = 0;
}

// Deletes the slots that got no memory. AllocateIndices moves to a slot only after the ones before
// it have memory, so the slots kept form an unbroken run from 0. The count is therefore also the
// upper bound for buffer IDs, which RangeIsSound and the serialize loop rely on.
void Octree_Triangles::CompactIndexBuffers() {
    mNumIndexBuffers = 0;
    for (SWIndexBuffer *&buffer : mIndexBuffers) {
        if (buffer != nullptr && buffer->mpData != nullptr) {
            ++mNumIndexBuffers;
            continue;
        }
        delete buffer;
        buffer = nullptr;
    }
}

// First fit from slot 0, so a small request can still land in an early buffer after a larger one
// has moved on. The three outputs are set only on success.
bool Octree_Triangles::AllocateIndices(int32_t n, uint16_t *&write, int32_t &bufferID, int32_t &beginIndex) {
    if (n < 0)
        return false;
    for (int32_t b = 0; b < kMaxIndexBuffers; ++b) {
        if (mIndexBuffers[b] == nullptr)
            mIndexBuffers[b] = new SWIndexBuffer();
        SWIndexBuffer &buffer = *mIndexBuffers[b];
        if (buffer.mpData == nullptr) {
            // The full capacity is taken at once, so the data does not move as the buffer fills
            // and earlier write pointers stay valid.
            buffer.mpData = static_cast<uint16_t *>(Heap::Alloc(static_cast<size_t>(kIndexBufferCapacity) * 2));
            if (buffer.mpData == nullptr)
                return false;
            buffer.mpWrite = buffer.mpData;
            buffer.mNumIndex = 0;
        }
        // With 65,000 indices in use, a request for 534 still fits and one for 600 tries the next
        // slot.
        if (buffer.mNumIndex + n <= kMaxIndicesInUse) {
            write = buffer.mpWrite;
            bufferID = b;
            // The start has to be read before the count grows by n.
            beginIndex = buffer.mNumIndex;
            buffer.mNumIndex += n;
            buffer.mpWrite += n;
            return true;
        }
    }
    return false;
}

// Copies the node's triangles into a reserved range as a flat run of indices, three per triangle.
// The node's range fields change only once the reservation has succeeded.
bool Octree_Triangles::FillIndexBuffer(OTNode &node) {
    const size_t n = node.mTriangles.size();
    if (3 * n > 65535)
        return false;
    uint16_t *write = nullptr;
    int32_t bufferID = 0, begin = 0;
    if (!AllocateIndices(static_cast<int32_t>(3 * n), write, bufferID, begin))
        return false;
    node.mNumPrimitives = static_cast<int32_t>(n);
    node.mIndexBufferID = bufferID;
    node.mBeginIndex = begin;
    for (const Triangle &triangle : node.mTriangles)
        for (uint16_t index : triangle.mIndex)
            *write++ = index;
    return true;
}

// Recursive step of Build: stores the node's triangles in an index buffer if asked, then either
// ends as a leaf or hands the triangles to eight children. True means the node was split; false
// covers leaves and nodes that got no index range.
bool Octree_Triangles::Subdivide(OTNode &node, float s, bool withIndexBuffer, int depth) {
    if (node.mTriangles.empty()) {
        node.mbLeaf = true;
        node.mbHasIndexBuffer = node.mbHasChildren = false;
        return false;
    }
    if (withIndexBuffer) {
        // On failure the node stays as constructed, a leaf without an index buffer or children,
        // and keeps its triangles in mTriangles.
        if (!FillIndexBuffer(node))
            return false;
        node.mbHasIndexBuffer = true;
    } else {
        node.mbHasIndexBuffer = false;
    }
    const BoundingBox first = node.GetOctantBox(0);
    // Half extents of a child octant, a quarter of this node's extents. With a root cube of 64, s
    // is 8: the root has h = 16 and splits, its children have h = 8 and split because the
    // comparison is strict, and their children have h = 4 and become leaves.
    const Vector3 h = (first.mMax - first.mMin) * 0.5f;
    // Coincident or non-finite positions give a size that never drops below the half extents, and
    // an octant whose half extents are not finite compares with nothing: neither splits. The depth
    // cap also keeps every built tree within what a reader accepts.
    const bool sizeUsable = s > 0.0f && std::isfinite(s);
    const bool octantUsable = std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z);
    // All three axes must be under s to stop, so a long thin box goes on splitting for its longest
    // axis. A node at depth kMaxDepth gets no children, which matches the limit the node
    // serializer enforces.
    if (!sizeUsable || !octantUsable || (s > h.x && s > h.y && s > h.z) || depth >= kMaxDepth) {
        node.mbHasChildren = false;
        node.mTriangles.clear();
        node.mTriangles.shrink_to_fit();
        node.mbLeaf = true;
        return false;
    }
    size_t childTriangles = 0;
    for (int i = 0; i < 8; ++i) {
        auto *child = new OTNode();
        child->mpOctree = this;
        child->mBoundingBox = node.GetOctantBox(i);
        // A triangle goes to each octant it touches, so one that crosses a boundary is listed more
        // than once.
        for (const Triangle &triangle : node.mTriangles)
            if (child->mBoundingBox.IntersectsTriangle(mpPositions[triangle.mIndex[0]], mpPositions[triangle.mIndex[1]],
                                                       mpPositions[triangle.mIndex[2]]))
                child->mTriangles.push_back(triangle);
        childTriangles += child->mTriangles.size();
        delete node.mpChildren[i];
        node.mpChildren[i] = child;
    }
    const size_t own = node.mTriangles.size();
    // If 100 triangles become 130 entries in the children, 30 are duplicates and the percentage is
    // 30. The division is defined because an empty node returned at the top.
    node.mNumDuplicatedTrianges = static_cast<int32_t>(childTriangles) - static_cast<int32_t>(own);
    node.mPercentageDuplicatedTriangles =
        100.0f * static_cast<float>(node.mNumDuplicatedTrianges) / static_cast<float>(own);
    // Each child asks for its own index range, so a triangle's indices are stored again at every
    // level below the root.
    for (OTNode *child : node.mpChildren)
        Subdivide(*child, s, true, depth + 1);
    node.mbHasChildren = true;
    // Clearing alone would keep the vector's capacity; the children hold their own lists by now.
    node.mTriangles.clear();
    node.mTriangles.shrink_to_fit();
    node.mbLeaf = false;
    return true;
}

// Collects the usable triangles and their bounds, splits them from the root down, then trims the
// buffer slots. Any earlier tree and buffers are dropped first.
bool Octree_Triangles::Build() {
    delete mpRoot;
    mpRoot = new OTNode();
    ResetIndexBuffers();
    mpRoot->mpOctree = this;

    // Whole triangles of the range whose three vertices exist; the rest cannot be placed.
    std::vector<Triangle> triangles;
    // Starts inside out so that the first vertex sets both ends. With no usable triangle it stays
    // that way, which does no harm to the split because Subdivide returns on an empty node before
    // it looks at the size.
    BoundingBox bounds{Vector3(1e10f, 1e10f, 1e10f), Vector3(-1e10f, -1e10f, -1e10f)};
    if (mpIndices != nullptr && mpPositions != nullptr && mFirstIndex >= 0) {
        // An incomplete last triangle is ignored: 8 indices give two triangles and leave two
        // indices over.
        for (int32_t i = 0; i + 2 < mNumIndices; i += 3) {
            Triangle triangle;
            bool usable = true;
            for (int k = 0; k < 3; ++k) {
                triangle.mIndex[k] = mpIndices[mFirstIndex + i + k];
                usable = usable && triangle.mIndex[k] < mNumPositions;
            }
            // Skipped before the bounds are touched, since its indices may point past the end of
            // mpPositions.
            if (!usable)
                continue;
            for (uint16_t index : triangle.mIndex) {
                const Vector3 &p = mpPositions[index];
                bounds.mMin = Vector3(std::min(bounds.mMin.x, p.x), std::min(bounds.mMin.y, p.y),
                                      std::min(bounds.mMin.z, p.z));
                bounds.mMax = Vector3(std::max(bounds.mMax.x, p.x), std::max(bounds.mMax.y, p.y),
                                      std::max(bounds.mMax.z, p.z));
            }
            triangles.push_back(triangle);
        }
    }
    const Vector3 extent = bounds.mMax - bounds.mMin;
    const float s = std::max(extent.x, std::max(extent.y, extent.z)) / 8.0f;
    mpRoot->mBoundingBox = bounds;
    mpRoot->mTriangles = std::move(triangles);
    // The root is built without an index range, so its mNumPrimitives stays 0 and its triangles
    // are found through its children.
    Subdivide(*mpRoot, s, false, 0);
    // Has to follow the split, which decides how many slots are in use.
    CompactIndexBuffers();
    return true;
}

// --- Index ranges -----------------------------------------------------------------------------

bool Octree_Triangles::RangeIsSound(const OTNode &node) const {
    // Node loading does not check these fields, and cannot, because the index buffers come after
    // the whole tree in the stream. Test a loaded node here before using its range.
    if (node.mIndexBufferID < 0 || node.mIndexBufferID >= mNumIndexBuffers || node.mBeginIndex < 0 ||
        node.mNumPrimitives < 0)
        return false;
    const SWIndexBuffer *buffer = mIndexBuffers[node.mIndexBufferID];
    if (buffer == nullptr || buffer->mpData == nullptr)
        return false;
    // Done in 64 bits because a stored count of 800,000,000 triangles would overflow int32 when
    // multiplied by 3.
    return static_cast<int64_t>(node.mBeginIndex) + 3 * static_cast<int64_t>(node.mNumPrimitives) <= buffer->mNumIndex;
}

// --- Stored form ------------------------------------------------------------------------------

int Octree_Triangles::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                              void *pUserData) {
    auto *octree = static_cast<Octree_Triangles *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (octree == nullptr || stream == nullptr)
        return eMetaOpFail;
    // The old tree and buffers must go before reading, because the pointers to them are
    // overwritten below.
    if (stream->IsRead())
        octree->Free();
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    // Checked before the loop below, which uses the count to index the fixed array of slots.
    if (octree->mNumIndexBuffers < 0 || octree->mNumIndexBuffers > kMaxIndexBuffers)
        return Refuse(*stream, "index buffer count outside 0..10", octree->mNumIndexBuffers), eMetaOpFail;
    if (stream->IsRead())
        octree->mpRoot = new OTNode();
    // An octree without a tree (a new one) writes an empty root, so its file reads back.
    OTNode emptyRoot;
    gNodeDepth = 0;
    OTNode *root = octree->mpRoot != nullptr ? octree->mpRoot : &emptyRoot;
    if (PerformMetaSerialize(root, stream) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    for (int32_t i = 0; i < octree->mNumIndexBuffers; ++i) {
        SWIndexBuffer *&buffer = octree->mIndexBuffers[i];
        if (stream->IsRead())
            buffer = new SWIndexBuffer();
        // Stands in for an empty slot when writing, so the number of stored buffers still equals
        // mNumIndexBuffers.
        SWIndexBuffer empty;
        if (PerformMetaSerialize(buffer != nullptr ? buffer : &empty, stream) == eMetaOpFail || stream->HasFailed())
            return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

int Octree_Triangles::OTNode::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                      MetaMemberDescription *pContext, void *pUserData) {
    auto *node = static_cast<OTNode *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (node == nullptr || stream == nullptr)
        return eMetaOpFail;
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    if (!node->mbHasChildren)
        return eMetaOpSucceed;
    // Bounds the recursion when the nesting comes from a file. The root is at depth 0, so nodes at
    // depths 0 to 15 may have children and one at 16 may not.
    if (gNodeDepth >= kMaxDepth)
        return Refuse(*stream, "nodes nest too deep", gNodeDepth), eMetaOpFail;
    ++gNodeDepth;
    int result = eMetaOpSucceed;
    for (OTNode *&child : node->mpChildren) {
        if (stream->IsRead()) {
            delete child;
            child = new OTNode();
        }
        // A missing child fails the write, since a reader expects exactly eight after a node with
        // mbHasChildren set.
        if (child == nullptr || PerformMetaSerialize(child, stream) == eMetaOpFail || stream->HasFailed()) {
            result = eMetaOpFail;
            break;
        }
    }
    // Reached on failure too, which is why the loop breaks instead of returning.
    --gNodeDepth;
    // Adds a reason only if none was set deeper down, so the more precise message is kept.
    if (result == eMetaOpFail && !stream->HasFailed())
        Refuse(*stream, "a node lacks a child", 0);
    return result;
}

int Octree_Triangles::SWIndexBuffer::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                             MetaMemberDescription *pContext, void *pUserData) {
    auto *buffer = static_cast<SWIndexBuffer *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (buffer == nullptr || stream == nullptr)
        return eMetaOpFail;
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    // Widened first, because twice a large int32 count would overflow.
    const int64_t bytes = static_cast<int64_t>(buffer->mNumIndex) * 2;
    if (stream->IsWrite())
        return bytes == 0 || stream->WriteBytes(buffer->mpData, static_cast<uint32_t>(bytes)) == bytes ? eMetaOpSucceed
                                                                                                      : eMetaOpFail;
    Heap::Free(buffer->mpData);
    buffer->mpData = nullptr;
    // Tested before allocating, so a damaged count cannot ask for a huge block: 50,000 indices
    // need 100,000 bytes and are refused when only 80,000 are left.
    if (buffer->mNumIndex < 0 || bytes > static_cast<int64_t>(stream->GetBytesLeft())) {
        const int32_t count = buffer->mNumIndex;
        buffer->mNumIndex = 0;
        Refuse(*stream, "index count runs past the end", count);
        return eMetaOpFail;
    }
    if (bytes == 0)
        return eMetaOpSucceed;
    buffer->mpData = static_cast<uint16_t *>(Heap::Alloc(static_cast<size_t>(bytes)));
    if (buffer->mpData == nullptr) {
        // Keeps the count from promising indices that have no memory behind them.
        buffer->mNumIndex = 0;
        return eMetaOpFail;
    }
    return stream->ReadBytes(buffer->mpData, static_cast<uint32_t>(bytes)) == bytes ? eMetaOpSucceed : eMetaOpFail;
}

// --- Descriptions -----------------------------------------------------------------------------

void Octree_Triangles::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCount;
    // A default instance that serves only to measure the member's offset.
    const Octree_Triangles probe;
    MetaBuilder<Octree_Triangles>(pDesc)
        .Operation<eMetaOpSerialize>(&Octree_Triangles::MetaOperation_Serialize)
        .Member<int32_t>(sCount, "mNumIndexBuffers", ContainerMeta::OffsetOf(probe, &Octree_Triangles::mNumIndexBuffers));
}

// Build state such as mTriangles, mbLeaf and mpOctree is not described, so a loaded node has their
// defaults; mbHasChildren is what tells whether it was split. The order of the members is the
// stored order.
void Octree_Triangles::OTNode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBox, sHasBuffer, sHasChildren, sDuplicated, sPercentage, sBegin, sCount, sBufferID;
    const OTNode probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<OTNode>(pDesc)
        .Operation<eMetaOpSerialize>(&OTNode::MetaOperation_Serialize)
        .Member<BoundingBox>(sBox, "mBoundingBox", OffsetOf(probe, &OTNode::mBoundingBox))
        .Member<bool>(sHasBuffer, "mbHasIndexBuffer", OffsetOf(probe, &OTNode::mbHasIndexBuffer))
        .Member<bool>(sHasChildren, "mbHasChildren", OffsetOf(probe, &OTNode::mbHasChildren))
        .Member<int32_t>(sDuplicated, "mNumDuplicatedTrianges", OffsetOf(probe, &OTNode::mNumDuplicatedTrianges))
        .Member<float>(sPercentage, "mPercentageDuplicatedTriangles",
                       OffsetOf(probe, &OTNode::mPercentageDuplicatedTriangles))
        .Member<int32_t>(sBegin, "mBeginIndex", OffsetOf(probe, &OTNode::mBeginIndex))
        .Member<int32_t>(sCount, "mNumPrimitives", OffsetOf(probe, &OTNode::mNumPrimitives))
        .Member<int32_t>(sBufferID, "mIndexBufferID", OffsetOf(probe, &OTNode::mIndexBufferID));
}

// Only the count is described; the indices depend on it for their length, so
// MetaOperation_Serialize handles them after the member walk.
void Octree_Triangles::SWIndexBuffer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCount;
    const SWIndexBuffer probe;
    MetaBuilder<SWIndexBuffer>(pDesc)
        .Operation<eMetaOpSerialize>(&SWIndexBuffer::MetaOperation_Serialize)
        .Member<int32_t>(sCount, "mNumIndex", ContainerMeta::OffsetOf(probe, &SWIndexBuffer::mNumIndex));
}
