// The skinning parameter block and its per-frame matrix cache.
#include "Render/Device/K7EffectSkinningInterface.h"

#include <cstring>

#include "Animation/Chores/SkeletonInstance.h"
#include "Core/Math/Quaternion.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/LinearHeap.h"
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

void FillMatrices(K7EffectSkinningInterface::CacheEntry &entry) {
    const Vector3 &scale = entry.mScale;
    Matrix4 scaleOnly;
    scaleOnly.SetScaleRotationTranslation3(scale, Quaternion::Identity(), Vector3(0.0f, 0.0f, 0.0f));
    SkeletonInstance *instance = entry.mpSkeletonInstance;
    for (int32_t j = 0; instance == nullptr && j < entry.mMatrixCount; ++j)
        entry.mpMatrices[j] = scaleOnly;
    if (instance == nullptr)
        return;

    Quaternion r = Quaternion::Identity();
    Vector3 t(0.0f, 0.0f, 0.0f);
    if (Node *root = instance->GetRootNode()) {
        const Transform &world = root->GetGlobalTransform();
        r = world.mRot;
        t = world.mTrans;
    }
    const Quaternion rInverse = r.Conjugate();
    const int32_t boneCount = instance->GetBoneCount();
    const DCArray<D3DMesh::PaletteEntry> &palette = entry.mpMesh->mBonePalettes[entry.mPaletteIndex];
    for (int32_t j = 0; j < entry.mMatrixCount; ++j) {
        const int32_t boneIndex = palette[j].mSkeletonIndex;
        SkeletonInstance::Bone *bone = boneIndex < boneCount ? instance->GetBone(boneIndex) : nullptr;
        if (bone == nullptr || bone->mpNode == nullptr) {
            entry.mpMatrices[j] = scaleOnly;
            continue;
        }
        const Transform &boneWorld = bone->mpNode->GetGlobalTransform();
        // The bone relative to the agent, then the bind pose undone.
        const Vector3 position = rInverse * (boneWorld.mTrans - t);
        const Quaternion rotation = rInverse * boneWorld.mRot;
        const Quaternion bindInverse = bone->mBindRotation.Conjugate();
        const Vector3 unbind = bindInverse * (-bone->mBindPosition);
        entry.mpMatrices[j].SetScaleRotationTranslation3(scale, rotation * bindInverse, rotation * unbind + position);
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
    for (CacheEntry *entry = *link; entry != nullptr; entry = entry->mpNext) {
        if (entry->mpSkeletonInstance != skeletonInstance)
            continue;
        if (entry->mpMesh == mesh && entry->mPaletteIndex == paletteIndex && ScaleMatches(entry->mScale, scale))
            return entry;
        after = &entry->mpNext;
    }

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
        if (Node *root = skeletonInstance->GetRootNode())
            root->GetGlobalTransform();
        skeletonInstance->UpdatePose();
        count = 0;
        if (mesh != nullptr) {
            mesh->ResolveBonePalettes(skeletonInstance->GetSkeletonHandle());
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
        for (int32_t j = 0; j < count; ++j)
            new (&entry->mpMatrices[j]) Matrix4(Matrix4::Identity());
        entry->mMatrixCount = count;
        FillMatrices(*entry);
    }

    // After the entries of the same skeleton instance, else at the head.
    CacheEntry **at = after != nullptr ? after : link;
    entry->mpNext = *at;
    *at = entry;
    ++gCache.mEntryCount;
    ++gCache.mComputed;
    return entry;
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
