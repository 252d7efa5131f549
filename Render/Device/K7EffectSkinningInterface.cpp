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

// The bucket heads are the cache's only way in. The entries themselves sit in the render frame
// heap, so ClearCache must run before that memory is handed out again, or the heads would lead
// into reused storage.
struct SkinningCache {
    K7EffectSkinningInterface::CacheEntry *mpBuckets[kBucketCount] = {};
    int32_t mEntryCount = 0;
    int64_t mComputed = 0;
};

SkinningCache gCache;

// The shift by 4 drops low address bits that tend to be equal, and the XOR mixes in higher ones.
// Address 0x12345670 gives 0x67 ^ 0x45 = 0x22, bucket 34. The final mask works only while
// kBucketCount is a power of two. A null instance lands in bucket 0.
int BucketOf(const SkeletonInstance *instance) {
    const auto address = reinterpret_cast<uintptr_t>(instance);
    return static_cast<int>(((address >> 4) ^ (address >> 12)) & (kBucketCount - 1));
}

// The limit applies to the squared distance, so scales closer than 0.0001 count as equal: a
// difference of 0.00005 on one axis gives 2.5e-9 and matches, 0.0002 gives 4e-8 and does not.
bool ScaleMatches(const Vector3 &a, const Vector3 &b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz < 1e-8f;
}

// The hot loop's steps, here so they inline: the Hamilton product (left factor first) and the
// column-vector rotation matrix of a quaternion (C v rotates v; the row-vector matrix of the
// engine is its transpose), by the same formulas as Quaternion and Matrix4.
inline Quaternion Multiply(const Quaternion &a, const Quaternion &b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

struct Rotation3 {
    float c[3][3];

    // The formulas hold for unit quaternions only. A quarter turn about z (z = w = 0.7071) gives
    // c[0][1] = -1 and c[1][0] = 1, so Apply takes the x axis to the y axis.
    explicit Rotation3(const Quaternion &q) {
        const float x2 = q.x * q.x, y2 = q.y * q.y, z2 = q.z * q.z;
        const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
        const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
        c[0][0] = 1.0f - 2.0f * y2 - 2.0f * z2; c[0][1] = 2.0f * xy - 2.0f * wz; c[0][2] = 2.0f * xz + 2.0f * wy;
        c[1][0] = 2.0f * xy + 2.0f * wz; c[1][1] = 1.0f - 2.0f * x2 - 2.0f * z2; c[1][2] = 2.0f * yz - 2.0f * wx;
        c[2][0] = 2.0f * xz - 2.0f * wy; c[2][1] = 2.0f * yz + 2.0f * wx; c[2][2] = 1.0f - 2.0f * x2 - 2.0f * y2;
    }
    Vector3 Apply(const Vector3 &v) const {
        return {c[0][0] * v.x + c[0][1] * v.y + c[0][2] * v.z, c[1][0] * v.x + c[1][1] * v.y + c[1][2] * v.z,
                c[2][0] * v.x + c[2][1] * v.y + c[2][2] * v.z};
    }
};

// Needs mpMatrices allocated and mMatrixCount set. With an instance it also needs a mesh and a
// valid palette index, which GetSkinningMatrices ensures by calling it only for a count above 0.
void FillMatrices(K7EffectSkinningInterface::CacheEntry &entry) {
    const Vector3 &scale = entry.mScale;
    Matrix4 scaleOnly;
    scaleOnly.SetScaleRotationTranslation3(scale, Quaternion::Identity(), Vector3(0.0f, 0.0f, 0.0f));
    SkeletonInstance *instance = entry.mpSkeletonInstance;
    if (instance == nullptr) {
        for (int32_t j = 0; j < entry.mMatrixCount; ++j)
            entry.mpMatrices[j] = scaleOnly;
        return;
    }

    Quaternion r = Quaternion::Identity();
    Vector3 t(0.0f, 0.0f, 0.0f);
    if (Node *root = instance->GetRootNode()) {
        const Transform &world = root->GetGlobalTransform();
        r = world.mRot;
        t = world.mTrans;
    }
    // The conjugate is the inverse only for a unit rotation. It takes world space to the agent's
    // space, so the matrices do not depend on where the agent stands.
    const Quaternion rInverse = r.Conjugate();
    const Rotation3 toAgent(rInverse);
    const float s[3] = {scale.x, scale.y, scale.z};
    const int32_t boneCount = instance->GetBoneCount();
    const DCArray<D3DMesh::PaletteEntry> &palette = entry.mpMesh->mBonePalettes[entry.mPaletteIndex];
    for (int32_t j = 0; j < entry.mMatrixCount; ++j) {
        const int32_t boneIndex = palette[j].mSkeletonIndex;
        // An index at or past the instance's bone count, or a bone without a node, falls back to
        // the scale-only matrix, so every palette slot still gets a usable matrix.
        SkeletonInstance::Bone *bone = boneIndex < boneCount ? instance->GetBone(boneIndex) : nullptr;
        if (bone == nullptr || bone->mpNode == nullptr) {
            entry.mpMatrices[j] = scaleOnly;
            continue;
        }
        const Transform &boneWorld = bone->mpNode->GetGlobalTransform();
        // The bone relative to the agent (P, R1), then the bind pose (c, u) undone: the rotation
        // R1 c^-1, the translation R1 (c^-1 (-u)) + P, which is (R1 c^-1) (-u) + P.
        const Vector3 position = toAgent.Apply(boneWorld.mTrans - t);
        const Quaternion rotation = Multiply(Multiply(rInverse, boneWorld.mRot), bone->mBindRotation.Conjugate());
        const Rotation3 c(rotation);
        const Vector3 turned = c.Apply(bone->mBindPosition);
        Matrix4 &m = entry.mpMatrices[j];
        // Writes the transpose of c, since the engine multiplies row vectors. Row i is scaled by
        // s[i], so the scale acts on the vertex before the rotation; the translation row below
        // stays unscaled.
        for (int i = 0; i < 3; ++i) {
            m.m[i][0] = c.c[0][i] * s[i];
            m.m[i][1] = c.c[1][i] * s[i];
            m.m[i][2] = c.c[2][i] * s[i];
            m.m[i][3] = 0.0f;
        }
        // With no rotation, a bone bound at height 2 that now stands at height 3 above the agent
        // gives 3 - 2 = 1: its vertices rise by one.
        m.m[3][0] = position.x - turned.x;
        m.m[3][1] = position.y - turned.y;
        m.m[3][2] = position.z - turned.z;
        m.m[3][3] = 1.0f;
    }
}

} // namespace

// Only stores the inputs. The matrices are looked up when the block is applied, so both pointers
// must still be valid then, and the stored hash stays as it was until ComputeStateHash runs.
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
    // Ends up at the next-link of the last entry of the same instance, so a new entry goes in
    // behind its siblings: a chain A1, B1 becomes A1, A2, B1.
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
        // The result is dropped here; FillMatrices reads the root's transform again. The pose is
        // updated on a cache miss only, so an entry already cached keeps the pose it was computed
        // with until ClearCache.
        if (Node *root = skeletonInstance->GetRootNode())
            root->GetGlobalTransform();
        skeletonInstance->UpdatePose();
        count = 0;
        if (mesh != nullptr) {
            // Must come before FillMatrices, which reads the mSkeletonIndex of each palette entry.
            mesh->ResolveBonePalettes(skeletonInstance->GetSkeletonHandle());
            if (const DCArray<D3DMesh::PaletteEntry> *palette = mesh->mBonePalettes.ElementAt(paletteIndex))
                count = palette->GetSize();
        }
        // The parameter holds 18 matrices; a larger palette would write past its registers.
        if (count > kMaxMatrices)
            count = kMaxMatrices;
    }
    // With a count of 0 the entry is still linked, without matrices, so the next equal request is
    // answered from the cache and ApplyParameters sends nothing.
    if (count > 0) {
        entry->mpMatrices = static_cast<Matrix4 *>(heap.Alloc(static_cast<int32_t>(sizeof(Matrix4)) * count, 4));
        if (entry->mpMatrices == nullptr)
            return nullptr;
        // Every matrix is written below (Matrix4 is plain data: no construction needed).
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
    // Each linked entry raises the count, so 0 means that all heads are already null.
    if (gCache.mEntryCount == 0)
        return;
    std::memset(gCache.mpBuckets, 0, sizeof(gCache.mpBuckets));
    gCache.mEntryCount = 0;
}

int64_t K7EffectSkinningInterface::GetComputedEntryCount() { return gCache.mComputed; }

// Hashes the inputs, not the matrices, so a change of pose leaves it the same. The scale goes in
// exactly, without the tolerance of ScaleMatches: 1.0 and 1.00005 share a cache entry but can hash
// differently.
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
    // A null entry means the frame heap had no room; nothing is sent then and the constants keep
    // their earlier values.
    const CacheEntry *entry = GetSkinningMatrices(mpSkeletonInstance, mpMesh, mPaletteIndex, mScale);
    if (entry != nullptr && entry->mMatrixCount > 0)
        effect->SetMatrixArray(kSkinningParameter, entry->mMatrixCount, &entry->mpMatrices[0].m[0][0]);
}
