// K7EffectSkinningInterface: the parameter block that hands a skinned triangle set's bone
// matrices to its effect as "sSkinningMatrices" (142, at most 18 matrices). The matrices of one
// bone palette depend only on the skeleton instance, the mesh, the palette index and the mesh
// scale, and the batches of one character share them, so they are computed once a frame into a
// per-frame cache and the block holds only the key. The joints' matrices the palettes are taken
// from are the skeleton instance's own, which it keeps while its pose reads alike.
//
// Cache: entries and their matrices live in the frame's linear heap (RenderFrameHeap), so
// building the cache allocates nothing from the general heap; the frame renderer empties it
// (ClearCache) after the present and before the heap is reset, which must stay in that order:
// an entry outlives neither. Lookups go by the skeleton instance's address (several entries per
// instance), then mesh, palette and a scale within a squared distance of 1e-8.
//
// A matrix carries a mesh vertex from its bone's bind pose to the bone's current pose relative to
// the agent, after scaling by the mesh scale: without a skeleton instance every one of the 18 is
// the scale alone, as is the matrix of a palette entry naming a bone the skeleton lacks. A
// palette of more than 18 entries gives its first 18 (the parameter holds no more).
#pragma once

#include <cstdint>

#include "Core/Math/Matrix4.h"
#include "Core/Math/Vector3.h"
#include "Render/Device/K7EffectParameterInterface.h"
#include "Resource/ObjCache/Handle.h"

class D3DMesh;
class Skeleton;
class SkeletonInstance;

class K7EffectSkinningInterface final : public K7EffectParameterInterface {
public:
    static constexpr int32_t kSkinningParameter = 142; // "sSkinningMatrices"
    static constexpr int32_t kMaxMatrices = 18;

    struct CacheEntry {
        SkeletonInstance *mpSkeletonInstance = nullptr;
        D3DMesh *mpMesh = nullptr;
        int32_t mPaletteIndex = 0;
        Vector3 mScale;
        int32_t mMatrixCount = 0;
        Matrix4 *mpMatrices = nullptr;
        // The instance's matrices, one per joint (its kept array), shared by the entries of one
        // instance.
        const Matrix4 *mpJointMatrices = nullptr;
        CacheEntry *mpNext = nullptr;
    };

    K7EffectSkinningInterface() = default;

    void SetSkinning(SkeletonInstance *skeletonInstance, D3DMesh *mesh, int32_t paletteIndex, const Vector3 &scale);

    // The cache entry of a key, computed when the cache has none; null only when the frame heap
    // cannot give memory.
    static const CacheEntry *GetSkinningMatrices(SkeletonInstance *skeletonInstance, D3DMesh *mesh,
                                                 int32_t paletteIndex, const Vector3 &scale);
    // Matches a mesh's palettes to a skeleton, once; a skeleton that cannot be reached resolves
    // nothing (the next call tries again).
    static void ResolveBonePalettes(D3DMesh &mesh, const Handle<Skeleton> &skeleton);
    // Empties the cache (its memory goes with the frame heap's reset).
    static void ClearCache();
    // Entries computed since the process started (reports, tests, benchmarks).
    static int64_t GetComputedEntryCount();

    // The six words of the key (references as two words each on 64 bits); variance stays 0.
    uint32_t ComputeStateHash() override;
    // Sets 142 with the entry's matrices when it has any; usedMask and previous are not read.
    void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                         const K7EffectParameterInterface *previous) override;

    SkeletonInstance *mpSkeletonInstance = nullptr;
    D3DMesh *mpMesh = nullptr;
    int32_t mPaletteIndex = 0;
    Vector3 mScale = Vector3(0.0f, 0.0f, 0.0f);
};
