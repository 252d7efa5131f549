// The triangle octree's stored form and life.
#include "Render/Scene/Octree_Triangles.h"

#include <algorithm>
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

// Marks the stream as failed with a readable reason. Callers put it before a comma and
// eMetaOpFail, so the refusal and the operation's result fit in one return statement.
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
      mPercentageDuplicatedTriangles(other.mPercentageDuplicatedTriangles) {
    // Each child is copied through this same constructor, so the whole subtree is duplicated;
    // empty slots stay null.
    for (int i = 0; i < 8; ++i)
        if (other.mpChildren[i] != nullptr)
            mpChildren[i] = new OTNode(*other.mpChildren[i]);
}

// Deleting a child runs this destructor again, so one delete of the root frees the whole tree.
Octree_Triangles::OTNode::~OTNode() {
    for (OTNode *&child : mpChildren) {
        delete child;
        child = nullptr;
    }
}

Octree_Triangles::SWIndexBuffer::SWIndexBuffer(const SWIndexBuffer &other) : mNumIndex(other.mNumIndex) {
    if (other.mpData != nullptr && mNumIndex > 0) {
        mpData = static_cast<uint16_t *>(Heap::Alloc(static_cast<size_t>(mNumIndex) * 2));
        // If the allocation fails, the count drops to zero so that it never promises indices the
        // copy does not hold.
        if (mpData != nullptr)
            std::memcpy(mpData, other.mpData, static_cast<size_t>(mNumIndex) * 2);
        else
            mNumIndex = 0;
    }
}

Octree_Triangles::SWIndexBuffer::~SWIndexBuffer() { Heap::Free(mpData); }

Octree_Triangles::Octree_Triangles(const Octree_Triangles &other) : mNumIndexBuffers(other.mNumIndexBuffers) {
    if (other.mpRoot != nullptr)
        mpRoot = new OTNode(*other.mpRoot);
    // Goes over all ten slots rather than mNumIndexBuffers, so every buffer the source owns is
    // copied whatever its count says.
    for (int i = 0; i < kMaxIndexBuffers; ++i)
        if (other.mIndexBuffers[i] != nullptr)
            mIndexBuffers[i] = new SWIndexBuffer(*other.mIndexBuffers[i]);
}

// Can be called repeatedly, because each pointer is nulled after its delete. The destructor uses
// it, and so does a read into an octree that already holds data. mNumIndexBuffers is left alone;
// on a read the member walk replaces it.
void Octree_Triangles::Free() {
    delete mpRoot;
    mpRoot = nullptr;
    for (SWIndexBuffer *&buffer : mIndexBuffers) {
        delete buffer;
        buffer = nullptr;
    }
}

// --- Stored form ------------------------------------------------------------------------------

int Octree_Triangles::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                              void *pUserData) {
    auto *octree = static_cast<Octree_Triangles *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (octree == nullptr || stream == nullptr)
        return eMetaOpFail;
    // The read below overwrites the root and slot pointers with new objects, so whatever they own
    // must be released first.
    if (stream->IsRead())
        octree->Free();
    // The member walk handles mNumIndexBuffers, which has to be known before the loop over the
    // buffers further down.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    // The count indexes a ten-slot array below, so it is checked before anything is allocated: 0
    // and 10 pass, -1 and 11 are refused. The check applies to writing as well.
    if (octree->mNumIndexBuffers < 0 || octree->mNumIndexBuffers > kMaxIndexBuffers)
        return Refuse(*stream, "index buffer count outside 0..10", octree->mNumIndexBuffers), eMetaOpFail;
    // The root belongs to the octree from this moment, so if a later step fails the partial tree
    // is still freed by Free.
    if (stream->IsRead())
        octree->mpRoot = new OTNode();
    // An octree without a tree (a new one) writes an empty root, so its file reads back.
    OTNode emptyRoot;
    // Every octree starts from depth zero, whatever an earlier one left behind.
    gNodeDepth = 0;
    OTNode *root = octree->mpRoot != nullptr ? octree->mpRoot : &emptyRoot;
    if (PerformMetaSerialize(root, stream) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    for (int32_t i = 0; i < octree->mNumIndexBuffers; ++i) {
        SWIndexBuffer *&buffer = octree->mIndexBuffers[i];
        if (stream->IsRead())
            buffer = new SWIndexBuffer();
        // Stands in for a null slot on writing. It stores a count of zero, so the file still holds
        // exactly as many buffers as mNumIndexBuffers announced.
        SWIndexBuffer empty;
        if (PerformMetaSerialize(buffer != nullptr ? buffer : &empty, stream) == eMetaOpFail || stream->HasFailed())
            return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

// Handles one node in pre-order: its own members first, then its eight children, each of which
// comes back here through PerformMetaSerialize. The flag mbHasChildren from the member walk
// decides whether any children follow.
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
    // The root sees depth 0, its children 1, and so on. Nodes at depths 0 to 15 may have children;
    // a node at depth 16 must be a leaf. This bounds the recursion when a file's flags would nest
    // without end.
    if (gNodeDepth >= kMaxDepth)
        return Refuse(*stream, "nodes nest too deep", gNodeDepth), eMetaOpFail;
    ++gNodeDepth;
    int result = eMetaOpSucceed;
    for (OTNode *&child : node->mpChildren) {
        // The new child is stored in its slot before it is read, so the parent owns it even if the
        // read fails halfway.
        if (stream->IsRead()) {
            delete child;
            child = new OTNode();
        }
        // All eight children are required, since the stored form has no mark for a missing one. On
        // writing, a null slot therefore fails the operation.
        if (child == nullptr || PerformMetaSerialize(child, stream) == eMetaOpFail || stream->HasFailed()) {
            result = eMetaOpFail;
            // Leaves the loop instead of returning, so the depth is counted down on failure too.
            break;
        }
    }
    --gNodeDepth;
    // Supplies a reason only when the stream has none yet, as when a null child stopped a write.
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
    // Widened to 64 bits before doubling: a count of 1073741824 needs 2147483648 bytes, one more
    // than an int32 can hold.
    const int64_t bytes = static_cast<int64_t>(buffer->mNumIndex) * 2;
    if (stream->IsWrite())
        return bytes == 0 || stream->WriteBytes(buffer->mpData, static_cast<uint32_t>(bytes)) == bytes ? eMetaOpSucceed
                                                                                                      : eMetaOpFail;
    // Only the write returns above, so from here on the old indices are dropped to make room for
    // those read.
    Heap::Free(buffer->mpData);
    buffer->mpData = nullptr;
    // Checked before allocating, so a damaged count cannot ask for a huge block. A count of 1000
    // needs 2000 bytes and is refused when 1500 are left.
    if (buffer->mNumIndex < 0 || bytes > static_cast<int64_t>(stream->GetBytesLeft())) {
        const int32_t count = buffer->mNumIndex;
        // The pointer is already null, so the count is cleared to match; the copy taken above
        // keeps the bad value for the message.
        buffer->mNumIndex = 0;
        Refuse(*stream, "index count runs past the end", count);
        return eMetaOpFail;
    }
    if (bytes == 0)
        return eMetaOpSucceed;
    buffer->mpData = static_cast<uint16_t *>(Heap::Alloc(static_cast<size_t>(bytes)));
    if (buffer->mpData == nullptr) {
        buffer->mNumIndex = 0;
        return eMetaOpFail;
    }
    // A short read fails, but the block stays with the buffer and its destructor frees it.
    return stream->ReadBytes(buffer->mpData, static_cast<uint32_t>(bytes)) == bytes ? eMetaOpSucceed : eMetaOpFail;
}

// --- Descriptions -----------------------------------------------------------------------------

void Octree_Triangles::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Only the count is a described member. The root and the buffers hang on pointers, so
    // MetaOperation_Serialize handles them itself.
    static MetaMemberDescription sCount;
    const Octree_Triangles probe;
    MetaBuilder<Octree_Triangles>(pDesc)
        .Operation<eMetaOpSerialize>(&Octree_Triangles::MetaOperation_Serialize)
        .Member<int32_t>(sCount, "mNumIndexBuffers", ContainerMeta::OffsetOf(probe, &Octree_Triangles::mNumIndexBuffers));
}

void Octree_Triangles::OTNode::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBox, sHasBuffer, sHasChildren, sDuplicated, sPercentage, sBegin, sCount, sBufferID;
    const OTNode probe;
    using ContainerMeta::OffsetOf;
    // The order of these members is the stored order and differs from the declaration order in the
    // struct. Moving a line here changes the file form.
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

void Octree_Triangles::SWIndexBuffer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCount;
    const SWIndexBuffer probe;
    MetaBuilder<SWIndexBuffer>(pDesc)
        .Operation<eMetaOpSerialize>(&SWIndexBuffer::MetaOperation_Serialize)
        .Member<int32_t>(sCount, "mNumIndex", ContainerMeta::OffsetOf(probe, &SWIndexBuffer::mNumIndex));
}
