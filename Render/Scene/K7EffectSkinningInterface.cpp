// The skinning parameter block and its per-frame matrix cache.
#include "Render/Scene/K7EffectSkinningInterface.h"

#include <cstring>

#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Core/Math/Quaternion.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Scene/Node.h"

namespace {

// Buckets by skeleton-instance address: a frame holds a few hundred entries, and emptying is
// clearing the heads.
constexpr int kBucketCount = 256;

struct SkinningCache {
    K7EffectSkinningInterface::CacheEntry *mpBuckets[kBucketCount] = {};
    int32_t mEntryCount = 0;
    int64_t mComputed = 0;
};

SkinningCache gCache;

int BucketOf(const SkeletonInstance *instance) {
    const auto address = reinterpret_cast<uintptr_t>(instance);
    return static_cast<int>(((address >> 4) ^ (address >> 12)) & (kBucketCount - 1));
}

bool ScaleMatches(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz < 1e-8f;
}

// The palette's matrices: each palette entry's joint matrix (the skeleton instance's skinning
// matrices, one per joint, which the instance keeps while its pose reads alike, brought up to date
// by the instance's first entry of the frame and shared by the others) with the scale applied
// first; an entry whose joint the skeleton lacks gets the scale alone.
void FillMatrices(K7EffectSkinningInterface::CacheEntry &entry, const Matrix4 *sharedJoints) {
    const Vector3 &scale = entry.mScale;
    Matrix4 scaleOnly;
    scaleOnly.SetScaleRotationTranslation3(scale, Quaternion::Identity(), Vector3(0.0f, 0.0f, 0.0f));
    SkeletonInstance *instance = entry.mpSkeletonInstance;
    const int32_t jointCount = instance != nullptr ? instance->GetNodeCount() : 0;
    const Matrix4 *joints = nullptr;
    if (jointCount > 0)
        joints = sharedJoints != nullptr && sharedJoints == instance->GetSkinningMatrices()
                     ? sharedJoints
                     : instance->ComputeSkinningMatrices();
    entry.mpJointMatrices = joints;
    if (joints == nullptr) {
        for (int32_t j = 0; j < entry.mMatrixCount; ++j)
            entry.mpMatrices[j] = scaleOnly;
        return;
    }
    const float s[3] = {scale.x, scale.y, scale.z};
    const DCArray<D3DMesh::PaletteEntry> &palette = entry.mpMesh->mBonePalettes[entry.mPaletteIndex];
    for (int32_t j = 0; j < entry.mMatrixCount; ++j) {
        const int32_t jointIndex = palette[j].mSkeletonIndex;
        if (jointIndex < 0 || jointIndex >= jointCount) {
            entry.mpMatrices[j] = scaleOnly;
            continue;
        }
        const Matrix4 &joint = joints[jointIndex];
        Matrix4 &m = entry.mpMatrices[j];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k)
                m.m[i][k] = joint.m[i][k] * s[i];
        for (int k = 0; k < 4; ++k)
            m.m[3][k] = joint.m[3][k];
    }
}

} // namespace

void K7EffectSkinningInterface::SetSkinning(SkeletonInstance *skeletonInstance, D3DMesh *mesh, int32_t paletteIndex,
                                            const Vector3 &scale) {
    mpSkeletonInstance = skeletonInstance;
    mpMesh = mesh;
    mPaletteIndex = paletteIndex;
    mScale = scale;
}

const K7EffectSkinningInterface::CacheEntry *
K7EffectSkinningInterface::GetSkinningMatrices(SkeletonInstance *skeletonInstance, D3DMesh *mesh, int32_t paletteIndex,
                                               const Vector3 &scale) {
    CacheEntry **link = &gCache.mpBuckets[BucketOf(skeletonInstance)];
    CacheEntry **after = nullptr;
    const Matrix4 *sharedJoints = nullptr;
    for (CacheEntry *entry = *link; entry != nullptr; entry = entry->mpNext) {
        if (entry->mpSkeletonInstance != skeletonInstance)
            continue;
        if (entry->mpMesh == mesh && entry->mPaletteIndex == paletteIndex && ScaleMatches(entry->mScale, scale))
            return entry;
        after = &entry->mpNext;
        if (entry->mpJointMatrices != nullptr)
            sharedJoints = entry->mpJointMatrices;
    }

    // Entries live in the frame heap: the effect manager's shutdown must empty the cache too.
    RenderDeviceHooks::Get().mpEffectManagerShutdown = &ClearCache;
    LinearHeap &heap = RenderFrameHeap::Get();
    auto *entry = static_cast<CacheEntry *>(heap.Alloc(static_cast<int32_t>(sizeof(CacheEntry)), 4));
    if (entry == nullptr)
        return nullptr;
    new (entry) CacheEntry();
    entry->mpSkeletonInstance = skeletonInstance;
    entry->mpMesh = mesh;
    entry->mPaletteIndex = paletteIndex;
    entry->mScale = scale;

    int32_t count = kMaxMatrices;
    if (skeletonInstance != nullptr) {
        skeletonInstance->Update();
        count = 0;
        if (mesh != nullptr) {
            ResolveBonePalettes(*mesh, skeletonInstance->GetSkeletonHandle());
            if (const DCArray<D3DMesh::PaletteEntry> *palette = mesh->mBonePalettes.ElementAt(paletteIndex))
                count = palette->GetSize();
        }
        // The parameter holds 18 matrices; a larger palette would write past its registers.
        if (count > kMaxMatrices)
            count = kMaxMatrices;
    }
    if (count > 0) {
        entry->mpMatrices = static_cast<Matrix4 *>(heap.Alloc(static_cast<int32_t>(sizeof(Matrix4)) * count, 4));
        if (entry->mpMatrices == nullptr)
            return nullptr;
        // Every matrix is written below (Matrix4 is plain data: no construction needed).
        entry->mMatrixCount = count;
        FillMatrices(*entry, sharedJoints);
    }

    // After the entries of the same skeleton instance, else at the head.
    CacheEntry **at = after != nullptr ? after : link;
    entry->mpNext = *at;
    *at = entry;
    ++gCache.mEntryCount;
    ++gCache.mComputed;
    return entry;
}

void K7EffectSkinningInterface::ResolveBonePalettes(D3DMesh &mesh, const Handle<Skeleton> &skeleton) {
    if (mesh.mbBonePalettesResolved)
        return;
    const Skeleton *bones = skeleton.GetObject();
    if (bones == nullptr)
        return;
    mesh.ResolveBonePalettes([bones](const Symbol &name) { return bones->FindEntryIndex(name); });
}

void K7EffectSkinningInterface::ClearCache() {
    if (gCache.mEntryCount == 0)
        return;
    std::memset(gCache.mpBuckets, 0, sizeof(gCache.mpBuckets));
    gCache.mEntryCount = 0;
}

int64_t K7EffectSkinningInterface::GetComputedEntryCount() { return gCache.mComputed; }

uint32_t K7EffectSkinningInterface::ComputeStateHash() {
    uint32_t h = K7StateHash::kOffsetBasis;
    h = K7StateHash::FoldPointer(h, mpSkeletonInstance);
    h = K7StateHash::FoldPointer(h, mpMesh);
    h = K7StateHash::FoldWord(h, static_cast<uint32_t>(mPaletteIndex));
    h = K7StateHash::FoldFloat(h, mScale.x);
    h = K7StateHash::FoldFloat(h, mScale.y);
    h = K7StateHash::FoldFloat(h, mScale.z);
    mStateHash = h;
    return h;
}

void K7EffectSkinningInterface::ApplyParameters(K7Effect *effect, const K7EffectParameterMask &,
                                                const K7EffectParameterInterface *) {
    const CacheEntry *entry = GetSkinningMatrices(mpSkeletonInstance, mpMesh, mPaletteIndex, mScale);
    if (entry != nullptr && entry->mMatrixCount > 0)
        effect->SetMatrixArray(kSkinningParameter, entry->mMatrixCount, &entry->mpMatrices[0].m[0][0]);
}
