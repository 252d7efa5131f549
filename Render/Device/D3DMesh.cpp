// The mesh object: its life (construction, the deep copy, buffers), the "d3dmesh" body
// (operation 20), the checks a read mesh passes before it is handed out, the size report
// (operation 0) and the description with its thirty members.
#include "Render/Device/D3DMesh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

// One vertex stream: its flag bit, its buffer kind, the device slot it feeds (-1: none) with the
// element's component count and type, and the smallest vertex that holds the element.
struct StreamInfo {
    uint32_t mBit;
    // Several streams can share one buffer kind: normals, tangents and smooth normals are all
    // eDirections, and the four texture coordinate sets are all eTexCoords. So mBit, not mType,
    // tells streams apart.
    int32_t mType;
    int32_t mSlot;
    int32_t mComponents;
    int32_t mComponentType;
    // Bytes the raw element takes: three floats are 12, two floats 8, four unsigned bytes 4.
    // SerializeBuffers refuses a read stream whose vertices are smaller, since element access
    // would then run past each vertex.
    int32_t mMinVertSize;
};

// The widest vertex a compressed stream may have (its decoded element and room to spare).
constexpr int32_t kMaxCompressedVertSize = 256;

// In file order.
constexpr StreamInfo kStreams[D3DMesh::kStreamCount] = {
    {D3DMesh::ePositions, K7VertexBuffer::ePositions, 0, 3, K7VertexBuffer::eFloat, 12},
    {D3DMesh::eNormals, K7VertexBuffer::eDirections, 2, 3, K7VertexBuffer::eFloat, 12},
    {D3DMesh::eBlendWeights, K7VertexBuffer::eBlendWeights, 3, 3, K7VertexBuffer::eFloat, 12},
    {D3DMesh::eBlendIndices, K7VertexBuffer::eBlendIndices, 4, 4, K7VertexBuffer::eUnsignedByte, 4},
    {D3DMesh::eTexCoords0, K7VertexBuffer::eTexCoords, 1, 2, K7VertexBuffer::eFloat, 8},
    {D3DMesh::eTexCoords1, K7VertexBuffer::eTexCoords, 9, 2, K7VertexBuffer::eFloat, 8},
    {D3DMesh::eTexCoords2, K7VertexBuffer::eTexCoords, -1, 2, K7VertexBuffer::eFloat, 8},
    {D3DMesh::eTexCoords3, K7VertexBuffer::eTexCoords, -1, 2, K7VertexBuffer::eFloat, 8},
    {D3DMesh::eTangents, K7VertexBuffer::eDirections, 7, 3, K7VertexBuffer::eFloat, 12},
    {D3DMesh::eVertexAlpha, K7VertexBuffer::eVertexAlpha, 5, 1, K7VertexBuffer::eFloat, 4},
    {D3DMesh::eSmoothNormals, K7VertexBuffer::eDirections, 8, 3, K7VertexBuffer::eFloat, 12},
};

// The mesh-load linear heap (alignment 4), used only when the scratch arena refuses.
LinearHeap &MeshLoadHeap() {
    // Made on the first call and never deleted, so it stays usable even while other static objects
    // are being destroyed at exit.
    static LinearHeap *spHeap = new LinearHeap();
    return *spHeap;
}

// Marks the stream as failed with a reason that names the mesh and the offending value. It returns
// false in every case, so a check can refuse and leave its function in one return statement.
bool Refuse(MetaStream &stream, const D3DMesh &mesh, const char *what, long long value) {
    char reason[256];
    // snprintf cuts the text at 255 characters and ends it with a null, so a very long mesh name
    // shortens the reason but cannot overrun the buffer.
    std::snprintf(reason, sizeof reason, "mesh \"%s\": %s (%lld)", mesh.mName.c_str(), what, value);
    stream.SetFailed(reason);
    return false;
}

} // namespace

// Working memory for loading a mesh. The caller doesn't free single blocks:
// MetaOperation_Serialize rewinds the scratch arena and empties the fallback heap once the buffers
// are through, so no pointer from here may be kept beyond that.
void *MeshScratchAlloc(int32_t n) {
    if (n < 0)
        return nullptr;
    // Rounds up to a multiple of 4: 5 becomes (5 + 3) & ~3 = 8, 8 stays 8, and 0 stays 0.
    const int32_t rounded = (n + 3) & ~3;
    if (void *scratch = GameEngine::ScratchAlloc(rounded))
        return scratch;
    return MeshLoadHeap().Alloc(rounded, 4);
}

// Frees every fallback block at once, whoever asked for it; blocks from the scratch arena are not
// touched here.
void MeshScratchFreeHeap() { MeshLoadHeap().FreeAll(); }

// --- Life -------------------------------------------------------------------------------------

D3DMesh::D3DMesh() = default;

// The first stamp is 1, so 0 can stand for a mesh without one. The counter is a plain int, so
// calls must not overlap between threads.
int32_t D3DMesh::NextLoadStamp() {
    static int32_t sNext = 0;
    return ++sNext;
}

// Copies the values member by member; the buffers and batches are left out because sharing those
// pointers would make two destructors delete them, and CopyFrom makes new ones instead. A member
// added to the class has to be added to this list too, or copies silently get its default.
D3DMesh::D3DMesh(const D3DMesh &other)
    : mName(other.mName), mVersion(other.mVersion), mbDeformable(other.mbDeformable),
      mBoundingBox(other.mBoundingBox), mBoundingSphere(other.mBoundingSphere), mTriangleSets(other.mTriangleSets),
      mVertexAnimations(other.mVertexAnimations), mBonePalettes(other.mBonePalettes),
      mSkinningData(other.mSkinningData), mBoneData(other.mBoneData), mbLightmaps(other.mbLightmaps),
      mbLowQualityRender(other.mbLowQualityRender), mbVertexAlphaSupport(other.mbVertexAlphaSupport),
      mbMeshHasVertexAlpha(other.mbMeshHasVertexAlpha), mTriangleStripState(other.mTriangleStripState),
      mbMeshHasSmoothNormalsSupport(other.mbMeshHasSmoothNormalsSupport),
      mAnimatedVertexCount(other.mAnimatedVertexCount), mFlags(other.mFlags),
      mDiffuseTextureNames(other.mDiffuseTextureNames), mDetailTextureNames(other.mDetailTextureNames),
      mLightmapTextureNames(other.mLightmapTextureNames), mBumpmapTextureNames(other.mBumpmapTextureNames),
      mEnvironmentTextureNames(other.mEnvironmentTextureNames), mbToonRendering(other.mbToonRendering),
      mbToonLighting(other.mbToonLighting), mToonOutlineSize(other.mToonOutlineSize),
      mToonMaxZConstOutlineSize(other.mToonMaxZConstOutlineSize),
      mToonMinZConstOutlineSize(other.mToonMinZConstOutlineSize),
      mToolAnimatedVertexEntries(other.mToolAnimatedVertexEntries),
      mToolAnimatedVertexGroupEntries(other.mToolAnimatedVertexGroupEntries), mRestPositions(other.mRestPositions),
      mRestNormals(other.mRestNormals), mEffectQualityLevel(other.mEffectQualityLevel),
      mEffectParameterMask(other.mEffectParameterMask), mbBonePalettesResolved(other.mbBonePalettesResolved),
      mExtentMin(other.mExtentMin), mExtentMax(other.mExtentMax) {
    CopyFrom(other);
}

// Buffers and batches of the copy's own: each buffer a new one holding the source's bytes.
void D3DMesh::CopyFrom(const D3DMesh &other) {
    // The pointers are overwritten without deleting what they held, so this mesh must hold no
    // buffers or batches yet, as is the case in the copy constructor.
    if (other.mpIndices != nullptr) {
        mpIndices = new K7IndexBuffer();
        // Locking changes the source buffer even though the source mesh is const: the const covers
        // the mesh's pointer, not the buffer behind it.
        K7IndexBuffer &from = *other.mpIndices;
        mpIndices->mFlags = from.mFlags;
        // An empty source still gives the copy a buffer object with the same format and usage, but
        // nothing is locked or copied. The source is locked last, so a failed Create leaves it
        // unlocked.
        if (mpIndices->Create(from.mNumIndicies, from.mFormat, from.mUsage) && from.mNumIndicies > 0 &&
            from.Lock()) {
            if (mpIndices->Lock()) {
                std::memcpy(mpIndices->mpLockedData, from.mpLockedData,
                            static_cast<size_t>(from.mNumIndicies) * static_cast<size_t>(from.mIndexSize));
                mpIndices->Unlock();
            }
            // Reached whether or not the copy could be locked, so the source's lock is released on
            // both paths.
            from.Unlock();
        }
    }
    for (const StreamInfo &info : kStreams) {
        K7VertexBuffer *from = other.GetStream(info.mBit);
        if (from == nullptr)
            continue;
        auto *copy = new K7VertexBuffer();
        StreamOf(info.mBit) = copy;
        // Init takes only count, size, kind and usage, so the flags and the vertex elements have
        // to be carried over separately.
        copy->mFlags = from->mFlags;
        std::copy(std::begin(from->mElements), std::end(from->mElements), std::begin(copy->mElements));
        // Bytes are copied only for eStatic buffers. With any other usage the copy gets the same
        // size and layout, but not the source's current contents.
        if (copy->Init(from->mNumVerts, from->mVertSize, from->mType, from->mUsage) && from->mNumVerts > 0 &&
            from->mUsage == K7VertexBuffer::eStatic && from->Lock(true)) {
            if (copy->Lock(false)) {
                std::memcpy(copy->mpLockedData, from->mpLockedData,
                            static_cast<size_t>(from->mNumVerts) * static_cast<size_t>(from->mVertSize));
                copy->Unlock();
            }
            from->Unlock();
        }
    }
    // Batches are rebuilt from the copied triangle sets, not copied, because each mesh deletes its
    // own. A source without batches gives a copy without them.
    if (!other.mTriangleSetBatches.IsEmpty())
        BuildTriangleSetBatches();
}

D3DMesh::~D3DMesh() { DestroyBuffers(); }

// Deletes all that the mesh owns through pointers and leaves them null, so it can run repeatedly:
// before a read, after a failed read and again in the destructor.
void D3DMesh::DestroyBuffers() {
    delete mpIndices;
    mpIndices = nullptr;
    for (const StreamInfo &info : kStreams) {
        K7VertexBuffer *&stream = StreamOf(info.mBit);
        delete stream;
        stream = nullptr;
    }
    for (TriangleSetBatch *batch : mTriangleSetBatches)
        delete batch;
    mTriangleSetBatches.Clear();
}

// Returns a reference to the pointer itself, so callers can create, delete or clear a stream in
// place. The argument must be exactly one stream bit.
K7VertexBuffer *&D3DMesh::StreamOf(uint32_t bit) {
    switch (bit) {
    case ePositions: return mpPositions;
    case eNormals: return mpNormals;
    case eSmoothNormals: return mpSmoothNormals;
    case eBlendWeights: return mpBlendWeights;
    case eBlendIndices: return mpBlendIndices;
    case eTexCoords0: return mpTexCoords0;
    case eTexCoords1: return mpTexCoords1;
    case eTexCoords2: return mpTexCoords2;
    case eTexCoords3: return mpTexCoords3;
    case eTangents: return mpTangents;
    // Stands for eVertexAlpha, but also catches every value not listed above. A new stream needs
    // its own case here, or it would share the vertex alpha pointer.
    default: return mpVertexAlpha;
    }
}

// The position stream sets the vertex count of the mesh; on reading, SerializeBuffers holds the
// other streams to it.
int32_t D3DMesh::GetNumVerts() const { return mpPositions != nullptr ? mpPositions->mNumVerts : 0; }

// --- The body ---------------------------------------------------------------------------------

int D3DMesh::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                     void *pUserData) {
    auto *mesh = static_cast<D3DMesh *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (mesh == nullptr || stream == nullptr)
        return eMetaOpFail;
    const bool reading = stream->IsRead();
    if (reading) {
        // What the mesh held goes; the file says what it holds now.
        mesh->DestroyBuffers();
        mesh->mRestPositions.Clear();
        mesh->mRestNormals.Clear();
        mesh->mbBonePalettesResolved = false;
    } else {
        mesh->mVersion = 1;
        // On writing, the stream bits are worked out afresh from the buffers that exist, while the
        // other flags are kept. A stale bit would make the reader expect a block that was never
        // written.
        uint32_t bits = mesh->mFlags.mFlags & ~uint32_t(eStreamBits);
        if (mesh->mpIndices != nullptr)
            bits |= eIndices;
        for (const StreamInfo &info : kStreams)
            if (mesh->GetStream(info.mBit) != nullptr)
                bits |= info.mBit;
        mesh->mFlags.mFlags = bits;
    }
    // The described members go first because they include mFlags and the vertex alpha and smooth
    // normals switches, which tell SerializeBuffers what blocks follow in the file.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    if ((mesh->mFlags.mFlags & eBlendWeights) != 0)
        mesh->mbDeformable = true;

    // The mark is restored before the result is looked at, so success and failure both give back
    // the scratch memory taken while the buffers moved.
    const int32_t scratchMark = GameEngine::ScratchGetUsed();
    const bool moved = mesh->SerializeBuffers(*stream);
    GameEngine::ScratchSetUsed(scratchMark);
    MeshScratchFreeHeap();
    // Validate runs only on reading and only after all buffers have moved, since it compares the
    // triangle sets, palettes and indices with one another.
    if (!moved || stream->HasFailed() || (reading && !mesh->Validate(*stream))) {
        // A failed read leaves no half-filled buffers behind. A failed write leaves the mesh's
        // buffers alone, as they are still the live data.
        if (reading)
            mesh->DestroyBuffers();
        return eMetaOpFail;
    }

    if (reading) {
        // Tells each buffer which device slot its data feeds. Texture coordinate sets 2 and 3 have
        // slot -1, so they are loaded but get no vertex element.
        for (const StreamInfo &info : kStreams)
            if (K7VertexBuffer *buffer = mesh->GetStream(info.mBit); buffer != nullptr && info.mSlot >= 0)
                buffer->SetVertexElement(info.mSlot, 0, info.mComponents, info.mComponentType);
        if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
            cache->CheckLoadBudget();
        // The extents span all three axes in one pair of numbers and are never narrower than -0.5
        // to 0.5. A box minimum of (-2, 0, -1) gives -2, while (1, 1, 1) gives -0.5.
        mesh->mExtentMin = std::min({-0.5f, mesh->mBoundingBox.mMin.x, mesh->mBoundingBox.mMin.y,
                                     mesh->mBoundingBox.mMin.z});
        mesh->mExtentMax = std::max({0.5f, mesh->mBoundingBox.mMax.x, mesh->mBoundingBox.mMax.y,
                                     mesh->mBoundingBox.mMax.z});
    }
    const RenderDeviceState &device = RenderDevice::GetState();
    // The value read from the file does not last: the current device state replaces it here,
    // before the triangle sets choose their effects.
    mesh->mbLowQualityRender = device.mbLowQualityForced || device.mbLowQualityRender;
    if (reading) {
        for (TriangleSet &set : mesh->mTriangleSets)
            mesh->ChooseTriangleSetEffects(set);
        // The mesh's mask is the union of its sets' masks. Union only adds, so without the clear a
        // mesh read a second time would keep bits from its former sets.
        mesh->mEffectParameterMask.Clear();
        for (TriangleSet &set : mesh->mTriangleSets)
            mesh->mEffectParameterMask.Union(set.mParameterMask);
        // DestroyBuffers removed any earlier batches at the start of the read, so these are built
        // from the new triangle sets alone.
        mesh->BuildTriangleSetBatches();
    }
    return eMetaOpSucceed;
}

// Moves the index block and then the vertex streams, in either direction. On reading, the flag
// bits decide which buffers are created; on writing, those bits were just derived from the
// buffers, so none is created.
bool D3DMesh::SerializeBuffers(MetaStream &stream) {
    const bool reading = stream.IsRead();
    const uint32_t bits = mFlags.mFlags;
    if ((bits & eIndices) != 0 && mpIndices == nullptr)
        mpIndices = new K7IndexBuffer();
    if (mpIndices != nullptr) {
        if (PerformMetaSerialize(mpIndices, &stream) == eMetaOpFail || stream.HasFailed())
            return false;
        if (!mpIndices->SerializeIndexData(stream))
            return Refuse(stream, *this, "the index block cannot be read", mpIndices->mNumIndicies);
    }
    // The order of kStreams matters beyond the file layout. Positions come first so that later
    // streams can be checked against their count, and normals and texture coordinates 0 come
    // before tangents, whose decoding reads them.
    for (const StreamInfo &info : kStreams) {
        // Vertex alpha and smooth normals are stored only when the mesh says it supports them.
        if (info.mBit == eVertexAlpha && !mbVertexAlphaSupport)
            continue;
        if (info.mBit == eSmoothNormals && !mbMeshHasSmoothNormalsSupport)
            continue;
        K7VertexBuffer *&buffer = StreamOf(info.mBit);
        if ((bits & info.mBit) != 0 && buffer == nullptr)
            buffer = new K7VertexBuffer();
        if (buffer == nullptr)
            continue;
        // The buffer's own description (its count, vertex size and flags among others) has to be
        // in before its data, because the checks below judge the size by it.
        if (PerformMetaSerialize(buffer, &stream) == eMetaOpFail || stream.HasFailed())
            return false;
        if (reading) {
            // The kind comes from the table, so whatever the file said about it has no effect on
            // how the stream is decoded. As an example of the bound on compressed positions below,
            // 10 bytes left allow at most 80 vertices.
            buffer->mType = info.mType;
            if (buffer->mNumVerts < 0 || buffer->mVertSize < info.mMinVertSize)
                return Refuse(stream, *this, "a vertex stream's vertices are too small for its data", buffer->mVertSize);
            // A compressed block fills 8 or 12 bytes of each vertex and the file supplies nothing
            // for the rest, so a few bytes of it could ask for gigabytes of buffer.
            if (buffer->IsCompressed() && buffer->mVertSize > kMaxCompressedVertSize)
                return Refuse(stream, *this, "a compressed vertex stream's vertices are too large", buffer->mVertSize);
            // Every position of a compressed block takes at least its one flag bit, so the bytes
            // left bound the count before its buffer is made (the other streams must match it).
            if (info.mBit == ePositions && buffer->IsCompressed() &&
                static_cast<uint64_t>(buffer->mNumVerts) > 8ull * stream.GetBytesLeft())
                return Refuse(stream, *this, "a compressed position stream counts more vertices than its bytes hold",
                              buffer->mNumVerts);
            // All streams describe the same vertices, so an index that is good for the positions
            // is good for the others as well. This is what lets Validate test indices against the
            // position count alone.
            if (mpPositions != nullptr && buffer != mpPositions && buffer->mNumVerts != mpPositions->mNumVerts)
                return Refuse(stream, *this, "a vertex stream's count differs from the positions'", buffer->mNumVerts);
            // Without positions there is no count to check the stream against, and compressed
            // directions have nothing to be computed from.
            if (info.mBit != ePositions && mpPositions == nullptr)
                return Refuse(stream, *this, "a vertex stream comes without positions", buffer->mNumVerts);
        }
        // The general reason is given only when the stream has not failed yet, so a more exact one
        // set deeper down is not followed by this one.
        if (!SerializeStream(stream, info.mBit)) {
            if (!stream.HasFailed())
                Refuse(stream, *this, "a vertex stream's block cannot be read", static_cast<long long>(info.mBit));
            return false;
        }
    }
    return true;
}

// Sends one stream to the coder for its kind. The buffer must exist already: SerializeBuffers
// creates it, or skips the stream, before calling.
bool D3DMesh::SerializeStream(MetaStream &stream, uint32_t bit) {
    K7VertexBuffer &buffer = *StreamOf(bit);
    switch (bit) {
    case ePositions:
        return buffer.SerializePositions(stream, *this);
    case eNormals:
    case eTangents: {
        const bool normals = bit == eNormals;
        // Writing and raw data need no reference directions, so the coder gets null; they are
        // worked out only to decode compressed normals or tangents.
        if (stream.IsWrite() || !buffer.IsCompressed())
            return buffer.SerializeDirections(stream, *this, nullptr, normals);
        // Reference directions, zeroed, one pair per position.
        const int32_t count = GetNumVerts();
        // Eight bytes are two floats for each position, so 100 vertices take 800 bytes. The
        // minimum of one pair keeps the request from being empty when the mesh has no vertices.
        TempBuffer references(std::max(count, 1) * 8);
        if (references.GetData() == nullptr)
            return Refuse(stream, *this, "no memory for reference directions", count);
        std::memset(references.GetData(), 0, static_cast<size_t>(std::max(count, 1)) * 8);
        auto *refs = static_cast<float *>(references.GetData());
        // The block is decoded only once the references are ready; if preparing them fails, the
        // reason is already set on the stream.
        return PrepareReferences(stream, normals, refs) && buffer.SerializeDirections(stream, *this, refs, normals);
    }
    case eBlendWeights:
        return buffer.SerializeBlendWeights(stream, *this);
    case eTexCoords0:
    case eTexCoords1:
    case eTexCoords2:
    case eTexCoords3:
        return buffer.SerializeTexCoords(stream, *this);
    default:
        // Blend indices, vertex alpha and smooth normals are always raw.
        if (stream.IsRead() && buffer.IsCompressed())
            return Refuse(stream, *this, "a stream that is always raw is marked compressed", static_cast<long long>(bit));
        return buffer.SerializeVertexData(stream);
    }
}

// Compressed directions are coded against directions the mesh computes from its own geometry:
// they need 16-bit indices and the streams the computation reads.
bool D3DMesh::PrepareReferences(MetaStream &stream, bool normals, float *references) {
    // The index block and the positions come earlier in the file than any directions, so if one is
    // missing here, the file does not have it.
    if (mpIndices == nullptr)
        return Refuse(stream, *this, "compressed directions need an index buffer", 0);
    // The reference computation takes uint16_t indices, so wider ones would be read as pairs of
    // halves.
    if (mpIndices->mFormat != K7IndexBuffer::kFormat16)
        return Refuse(stream, *this, "compressed directions need 16-bit indices", mpIndices->mFormat);
    if (mpPositions == nullptr)
        return Refuse(stream, *this, "compressed directions need positions", 0);
    // Tangent references are computed from normals and texture coordinates 0 as well as positions.
    // This check also makes it valid to use both pointers further down.
    if (!normals && (mpNormals == nullptr || mpTexCoords0 == nullptr))
        return Refuse(stream, *this, "compressed tangents need normals and texture coordinates", 0);
    const int32_t count = GetNumVerts();
    // With no vertices there is nothing to compute; the references stay as the caller zeroed them.
    if (count == 0)
        return true;
    if (!mpIndices->Lock())
        return Refuse(stream, *this, "the index buffer cannot be locked", 0);
    // For normals only the positions are locked: mpNormals is the buffer about to be filled, not a
    // source, and may not have texture coordinates beside it.
    bool ok = mpPositions->Lock(true) && (normals || (mpNormals->Lock(true) && mpTexCoords0->Lock(true)));
    // Stays as it is when a lock fails, because the computations below are then skipped.
    const char *reason = "a stream cannot be locked";
    if (ok) {
        const auto *indices = static_cast<const uint16_t *>(mpIndices->mpLockedData);
        const auto *positions = static_cast<const uint8_t *>(mpPositions->mpLockedData);
        // Positions, normals and texture coordinates are passed as bytes with their vertex size as
        // the step, since a vertex may be wider than its element.
        ok = normals ? ComputeReferenceNormals(positions, mpPositions->mVertSize, count, indices,
                                               mpIndices->mNumIndicies, references, reason)
                     : ComputeReferenceTangents(positions, mpPositions->mVertSize,
                                                static_cast<const uint8_t *>(mpNormals->mpLockedData),
                                                mpNormals->mVertSize,
                                                static_cast<const uint8_t *>(mpTexCoords0->mpLockedData),
                                                mpTexCoords0->mVertSize, count, indices, mpIndices->mNumIndicies,
                                                references, reason);
    }
    mpPositions->Unlock();
    if (!normals) {
        mpNormals->Unlock();
        mpTexCoords0->Unlock();
    }
    mpIndices->Unlock();
    return ok || Refuse(stream, *this, reason, 0);
}

// Checks how the parts of a read mesh refer to each other, so that code using it later can follow
// triangle set, palette and vertex numbers without testing them again. Each refusal also marks the
// stream as failed.
bool D3DMesh::Validate(MetaStream &stream) {
    if (mpPositions == nullptr) {
        // A mesh with nothing to draw (a new one saved) reads back; anything that needs vertices
        // needs positions.
        bool needsPositions = mpIndices != nullptr || !mTriangleSets.IsEmpty() || mAnimatedVertexCount != 0;
        for (const StreamInfo &info : kStreams)
            needsPositions = needsPositions || GetStream(info.mBit) != nullptr;
        if (needsPositions)
            return Refuse(stream, *this, "the mesh has no positions", static_cast<long long>(mFlags.mFlags));
        return true;
    }
    const int32_t vertices = GetNumVerts();
    // The count may equal the number of vertices, when all of them are animated.
    if (mAnimatedVertexCount < 0 || mAnimatedVertexCount > vertices)
        return Refuse(stream, *this, "more animated vertices than vertices", mAnimatedVertexCount);
    // With no index buffer the count is 0, so only triangle sets that start at 0 and draw nothing
    // can pass the range check.
    const int32_t indexCount = mpIndices != nullptr ? mpIndices->mNumIndicies : 0;
    const bool rigid = (mFlags.mFlags & eRigidBones) != 0;
    for (const TriangleSet &set : mTriangleSets) {
        // Worked out in 64 bits because the file supplies both numbers: 1,000,000,000 primitives
        // need 3,000,000,000 indices, which does not fit in 32 bits. In the normal case, start 6
        // with 2 primitives ends at 12 and needs a buffer of at least 12 indices.
        const int64_t end = static_cast<int64_t>(set.mStartIndex) + 3 * static_cast<int64_t>(set.mNumPrimitives);
        if (set.mStartIndex < 0 || set.mNumPrimitives < 0 || end > indexCount)
            return Refuse(stream, *this, "a triangle set's indices run past the index buffer", end);
        // -1 is accepted and means the set uses no palette. This test must stay ahead of the next
        // one, which uses the number to look into mBonePalettes.
        if (set.mBonePaletteIndex < -1 || set.mBonePaletteIndex >= mBonePalettes.GetSize())
            return Refuse(stream, *this, "a triangle set names a bone palette that does not exist",
                          set.mBonePaletteIndex);
        // The bone number matters only for rigid meshes, where a set names a single bone of its
        // palette; for other meshes it is not checked.
        if (rigid && set.mBonePaletteIndex >= 0 &&
            (set.mBoneMatrixIndex < 0 || set.mBoneMatrixIndex >= mBonePalettes[set.mBonePaletteIndex].GetSize()))
            return Refuse(stream, *this, "a triangle set names a bone its palette does not hold", set.mBoneMatrixIndex);
    }
    // Every index a triangle set draws names a vertex.
    if (indexCount > 0 && !mTriangleSets.IsEmpty()) {
        if (!mpIndices->Lock())
            return Refuse(stream, *this, "the index buffer cannot be locked", 0);
        // Anything but 4-byte indices is read as 16-bit.
        const bool wide = mpIndices->mIndexSize == 4;
        const void *data = mpIndices->mpLockedData;
        // Holds the first bad index, or -1 for none. It is 64 bits wide so that the largest 32-bit
        // index, 4294967295, is not mistaken for -1.
        int64_t bad = -1;
        for (const TriangleSet &set : mTriangleSets) {
            // Plain 32-bit arithmetic is enough here, because the loop above has shown that every
            // set ends within the index buffer.
            const int32_t end = set.mStartIndex + 3 * set.mNumPrimitives;
            // The test on bad ends this loop at the first bad index and keeps the loops of the
            // remaining sets from starting.
            for (int32_t i = set.mStartIndex; i < end && bad < 0; ++i) {
                const uint32_t index =
                    wide ? static_cast<const uint32_t *>(data)[i] : static_cast<const uint16_t *>(data)[i];
                if (index >= static_cast<uint32_t>(vertices))
                    bad = index;
            }
        }
        // Unlocked before the result is judged, so a refusal does not leave the buffer locked.
        mpIndices->Unlock();
        if (bad >= 0)
            return Refuse(stream, *this, "a triangle set's index names no vertex", bad);
    }
    return true;
}

// --- Size report ------------------------------------------------------------------------------

int D3DMesh::MetaOperation_SetHandleObjectInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                               void *pUserData) {
    auto *mesh = static_cast<D3DMesh *>(pObj);
    auto *record = static_cast<HandleObjectInfo *>(pUserData);
    if (mesh == nullptr || record == nullptr)
        return eMetaOpFail;
    // Counts the mesh object and the elements of two of its arrays by their own size; memory that
    // those elements hold in turn is not followed.
    uint64_t heap = sizeof(D3DMesh) + static_cast<uint64_t>(mesh->mTriangleSets.GetSize()) * sizeof(TriangleSet) +
                    static_cast<uint64_t>(mesh->mVertexAnimations.GetSize()) * sizeof(VertexAnimation);
    uint64_t vram = 0;
    if (mesh->mpIndices != nullptr) {
        heap += sizeof(K7IndexBuffer);
        // A negative size is taken as 0; cast to unsigned as it is, it would become an enormous
        // number and swamp the total.
        vram += static_cast<uint64_t>(std::max(mesh->mpIndices->GetVideoMemorySize(), 0));
    }
    for (const StreamInfo &info : kStreams)
        if (const K7VertexBuffer *buffer = mesh->GetStream(info.mBit)) {
            heap += sizeof(K7VertexBuffer);
            vram += static_cast<uint64_t>(std::max(buffer->GetVideoMemorySize(), 0));
        }
    // A mesh whose buffers take no video memory leaves the record as it was, the heap size
    // included.
    if (vram != 0) {
        // The record takes 32-bit sizes, so the sums are capped: 5 GiB is reported as 4294967295
        // bytes, where a bare cast would wrap to 1 GiB.
        record->SetVramSize(static_cast<uint32_t>(std::min<uint64_t>(vram, UINT32_MAX)));
        record->SetHeapSize(static_cast<uint32_t>(std::min<uint64_t>(heap, UINT32_MAX)));
    }
    return eMetaOpSucceed;
}

// --- Description ------------------------------------------------------------------------------

namespace {

// 27 and 26: the cache's first lock and last unlock change nothing in a mesh.
int MeshLockNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void D3DMesh::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // One description for each member registered below. They are static, so they outlive this
    // call.
    static MetaMemberDescription sName, sVersion, sDeformable, sBox, sSphere, sSets, sAnimations, sPalettes,
        sSkinning, sBones, sLightmaps, sLowQuality, sAlphaSupport, sHasAlpha, sStrip, sSmooth, sAnimated, sFlags,
        sDiffuse, sDetail, sLightmapNames, sBump, sEnvironment, sToon, sToonLighting, sOutline, sMaxZ, sMinZ,
        sToolEntries, sToolGroups;
    using M = D3DMesh;
    using ContainerMeta::OffsetOf;
    // A default mesh that serves only to measure where each member lies.
    const D3DMesh probe;
    // The buffers, rest arrays, effect parameter mask and extents are not registered as members.
    // MetaOperation_Serialize moves, clears or recomputes them itself, so a new member of that
    // sort needs handling there and not here.
    MetaBuilder<D3DMesh>(pDesc)
        .Extension("d3dmesh")
        .ClassFlags(eMetaClassDeviceResource)
        .Operation<eMetaOpLock>(&MeshLockNothing)
        .Operation<eMetaOpUnlock>(&MeshLockNothing)
        .Operation<eMetaOpSetHandleObjectInfo>(&D3DMesh::MetaOperation_SetHandleObjectInfo)
        .Operation<eMetaOpSerialize>(&D3DMesh::MetaOperation_Serialize)
        .Member<String>(sName, "mName", OffsetOf(probe, &M::mName))
        .Member<int32_t>(sVersion, "mVersion", OffsetOf(probe, &M::mVersion))
        .Member<bool>(sDeformable, "mbDeformable", OffsetOf(probe, &M::mbDeformable))
        .Member<BoundingBox>(sBox, "mBoundingBox", OffsetOf(probe, &M::mBoundingBox))
        .Member<Sphere>(sSphere, "mBoundingSphere", OffsetOf(probe, &M::mBoundingSphere))
        .Member<DCArray<TriangleSet>>(sSets, "mTriangleSets", OffsetOf(probe, &M::mTriangleSets))
        .Member<DCArray<VertexAnimation>>(sAnimations, "mVertexAnimations", OffsetOf(probe, &M::mVertexAnimations))
        .Member<DCArray<DCArray<PaletteEntry>>>(sPalettes, "mBonePalettes", OffsetOf(probe, &M::mBonePalettes))
        .Member<DCArray<SkinningEntry>>(sSkinning, "mSkinningData", OffsetOf(probe, &M::mSkinningData))
        .Member<DCArray<BoneEntry>>(sBones, "mBoneData", OffsetOf(probe, &M::mBoneData))
        .Member<bool>(sLightmaps, "mbLightmaps", OffsetOf(probe, &M::mbLightmaps))
        .Member<bool>(sLowQuality, "mbLowQualityRender", OffsetOf(probe, &M::mbLowQualityRender))
        .Member<bool>(sAlphaSupport, "mbVertexAlphaSupport", OffsetOf(probe, &M::mbVertexAlphaSupport))
        .Member<bool>(sHasAlpha, "mbMeshHasVertexAlpha", OffsetOf(probe, &M::mbMeshHasVertexAlpha))
        .Member<int32_t>(sStrip, "mTriangleStripState", OffsetOf(probe, &M::mTriangleStripState))
        .Member<bool>(sSmooth, "mbMeshHasSmoothNormalsSupport", OffsetOf(probe, &M::mbMeshHasSmoothNormalsSupport))
        .Member<int32_t>(sAnimated, "mAnimatedVertexCount", OffsetOf(probe, &M::mAnimatedVertexCount))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &M::mFlags))
        .Member<DCArray<String>>(sDiffuse, "mDiffuseTextureNames", OffsetOf(probe, &M::mDiffuseTextureNames))
        .Member<DCArray<String>>(sDetail, "mDetailTextureNames", OffsetOf(probe, &M::mDetailTextureNames))
        .Member<DCArray<String>>(sLightmapNames, "mLightmapTextureNames", OffsetOf(probe, &M::mLightmapTextureNames))
        .Member<DCArray<String>>(sBump, "mBumpmapTextureNames", OffsetOf(probe, &M::mBumpmapTextureNames))
        .Member<DCArray<String>>(sEnvironment, "mEnvironmentTextureNames",
                                 OffsetOf(probe, &M::mEnvironmentTextureNames))
        .Member<bool>(sToon, "mbToonRendering", OffsetOf(probe, &M::mbToonRendering))
        .Member<bool>(sToonLighting, "mbToonLighting", OffsetOf(probe, &M::mbToonLighting))
        .Member<float>(sOutline, "mToonOutlineSize", OffsetOf(probe, &M::mToonOutlineSize))
        .Member<float>(sMaxZ, "mToonMaxZConstOutlineSize", OffsetOf(probe, &M::mToonMaxZConstOutlineSize))
        .Member<float>(sMinZ, "mToonMinZConstOutlineSize", OffsetOf(probe, &M::mToonMinZConstOutlineSize))
        .Member<DCArray<AnimatedVertexEntry>>(sToolEntries, "mToolAnimatedVertexEntries",
                                              OffsetOf(probe, &M::mToolAnimatedVertexEntries))
        .Member<Map<Symbol, AnimatedVertexGroupEntry>>(sToolGroups, "mToolAnimatedVertexGroupEntries",
                                                       OffsetOf(probe, &M::mToolAnimatedVertexGroupEntries));
}
