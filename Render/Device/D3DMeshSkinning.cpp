// A mesh's skinning and vertex-animation tables (the record descriptions, palette binding, the
// vertex-animation lookup) and its per-vertex alpha stream (made, averaged, painted).
// Every table index taken from a file is checked where it is used.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7VertexBuffer.h"

// --- Record descriptions ----------------------------------------------------------------------

namespace {

// 9 of the records that hold maps and index arrays: equal when every member is. A byte
// comparison of the whole record (the default) would compare the containers' storage addresses,
// so two equal records would never be equal.
int MemberwiseEquivalence(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    // The verdict travels back in data->mbEqual; the return value only tells whether the
    // comparison could be made.
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr || pDesc == nullptr)
        return eMetaOpFail;
    // With either object null the records count as unequal and the loop below never starts, so no
    // offset is added to a null pointer.
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr;
    // The walk ends at the first member that differs, since mbEqual is part of the condition.
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr && data->mbEqual; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        auto *mine = static_cast<char *>(pObj) + m->mOffset;
        const auto *other = static_cast<const char *>(data->mpOther) + m->mOffset;
        // Index arrays are compared here element by element; every other member type goes through
        // its equivalence operation further down.
        if (type == GetMetaClassDescription<DArray<int32_t>>()) {
            const auto &a = *reinterpret_cast<const DArray<int32_t> *>(mine);
            const auto &b = *reinterpret_cast<const DArray<int32_t> *>(other);
            // The sizes are compared first because std::equal takes its length from a alone and
            // would read past the end of a shorter b.
            data->mbEqual = a.GetSize() == b.GetSize() && std::equal(a.begin(), a.end(), b.begin());
            continue;
        }
        MetaOpEquivalenceData member;
        member.mpOther = other;
        // Each member is compared with the description of its own type, so a map is handled as a
        // map and not as raw bytes of this record.
        PerformMetaOperation(mine, type, m, eMetaOpEquivalence, &MetaOperation_EquivalenceDefault, &member);
        data->mbEqual = member.mbEqual;
    }
    return eMetaOpSucceed;
}

} // namespace

// mSkeletonIndex is left out of serialization because it depends on the skeleton in use;
// ResolveBonePalettes fills it from mBoneName.
void D3DMesh::PaletteEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sIndex;
    using R = PaletteEntry;
    MetaBuilder<R>(pDesc)
        .Member<Symbol>(sName, "mBoneName", int32_t(offsetof(R, mBoneName)))
        .Member<int32_t>(sIndex, "mSkeletonIndex", int32_t(offsetof(R, mSkeletonIndex)), eMetaMemberNotSerialized);
}

// As with the palette entries, the skeleton index is not serialized, so its value does not come
// from the file; the bone name and texture index do.
void D3DMesh::BoneEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sTexture, sIndex;
    using R = BoneEntry;
    MetaBuilder<R>(pDesc)
        .Member<Symbol>(sName, "mBoneName", int32_t(offsetof(R, mBoneName)))
        .Member<unsigned int>(sTexture, "mTextureIndex", int32_t(offsetof(R, mTextureIndex)))
        .Member<unsigned int>(sIndex, "mSkeletonIndex", int32_t(offsetof(R, mSkeletonIndex)), eMetaMemberNotSerialized);
}

// Plain members and a fixed array of three bone indices, so offsetof is enough here, unlike in the
// records below that hold containers.
void D3DMesh::SkinningEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVerts, sCount, sBones;
    using R = SkinningEntry;
    MetaBuilder<R>(pDesc)
        .Member<unsigned int>(sVerts, "mNumVerts", int32_t(offsetof(R, mNumVerts)))
        .Member<unsigned int>(sCount, "mBoneCount", int32_t(offsetof(R, mBoneCount)))
        .Member<SArray<uint16_t, 3>>(sBones, "mBoneIndex", int32_t(offsetof(R, mBoneIndex)));
}

void D3DMesh::VertexAnimation::InitMetaClassDescription(MetaClassDescription *pDesc) {
    using R = VertexAnimation;
    static MetaMemberDescription sName, sGroups, sStart, sCount;
    // Offsets are measured on a real object, since offsetof is only conditionally supported for
    // types that are not standard layout. R must therefore be default constructible.
    const R probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<R>(pDesc)
        .Operation<eMetaOpEquivalence>(&MemberwiseEquivalence)
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &R::mName))
        .Member<Map<Symbol, float>>(sGroups, "mResourceGroupMembership", OffsetOf(probe, &R::mResourceGroupMembership))
        .Member<int32_t>(sStart, "mStartIndex", OffsetOf(probe, &R::mStartIndex))
        .Member<int32_t>(sCount, "mNumVertices", OffsetOf(probe, &R::mNumVertices));
}

void D3DMesh::AnimatedVertexEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    using R = AnimatedVertexEntry;
    static MetaMemberDescription sGroup, sSubGroup, sIndices, sGroups, sOffset;
    const R probe;
    using ContainerMeta::OffsetOf;
    // mBufferIndices is a DArray<int32_t>, the one type MemberwiseEquivalence compares itself. A
    // new member added here takes part in equality as soon as it is described.
    MetaBuilder<R>(pDesc)
        .Operation<eMetaOpEquivalence>(&MemberwiseEquivalence)
        .Member<Symbol>(sGroup, "mGroupName", OffsetOf(probe, &R::mGroupName))
        .Member<Symbol>(sSubGroup, "mSubGroupName", OffsetOf(probe, &R::mSubGroupName))
        .Member<DArray<int32_t>>(sIndices, "mBufferIndices", OffsetOf(probe, &R::mBufferIndices))
        .Member<Map<Symbol, float>>(sGroups, "mResourceGroupMembership", OffsetOf(probe, &R::mResourceGroupMembership))
        .Member<int32_t>(sOffset, "mBufferOffset", OffsetOf(probe, &R::mBufferOffset));
}

void D3DMesh::AnimatedVertexSubGroupEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    using R = AnimatedVertexSubGroupEntry;
    static MetaMemberDescription sName, sGroups, sIndices, sOffset, sCount;
    const R probe;
    using ContainerMeta::OffsetOf;
    // Equality covers the offset and count as well as the contents, so two subgroups with the same
    // indices but different mVertexOffset are unequal.
    MetaBuilder<R>(pDesc)
        .Operation<eMetaOpEquivalence>(&MemberwiseEquivalence)
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &R::mName))
        .Member<Map<Symbol, float>>(sGroups, "mResourceGroupMembership", OffsetOf(probe, &R::mResourceGroupMembership))
        .Member<DArray<int32_t>>(sIndices, "mVertexIndices", OffsetOf(probe, &R::mVertexIndices))
        .Member<int32_t>(sOffset, "mVertexOffset", OffsetOf(probe, &R::mVertexOffset))
        .Member<int32_t>(sCount, "mNumVertices", OffsetOf(probe, &R::mNumVertices));
}

void D3DMesh::AnimatedVertexGroupEntry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    using R = AnimatedVertexGroupEntry;
    static MetaMemberDescription sName, sEntries, sOffset;
    const R probe;
    using ContainerMeta::OffsetOf;
    // The subgroups sit in a map keyed by Symbol, so comparing two groups leads through the map's
    // operation to the subgroup records.
    MetaBuilder<R>(pDesc)
        .Operation<eMetaOpEquivalence>(&MemberwiseEquivalence)
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &R::mName))
        .Member<Map<Symbol, AnimatedVertexSubGroupEntry>>(sEntries, "mSubEntries", OffsetOf(probe, &R::mSubEntries))
        .Member<int32_t>(sOffset, "mVertexOffset", OffsetOf(probe, &R::mVertexOffset));
}

// --- Skeleton binding and vertex animations ---------------------------------------------------

void D3DMesh::ResolveBonePalettes(const std::function<int32_t(const Symbol &)> &boneIndexOf) {
    // The work must happen once only: the rigid path below overwrites mBoneMatrixIndex, and a
    // second pass would take a skeleton index for a palette slot.
    if (mbBonePalettesResolved)
        return;
    // Every palette entry gets its index before any triangle set is touched, because the sets copy
    // theirs from these entries. Whatever boneIndexOf returns is stored as it is, including its
    // answer for an unknown bone.
    for (DCArray<PaletteEntry> &palette : mBonePalettes)
        for (PaletteEntry &entry : palette)
            entry.mSkeletonIndex = boneIndexOf(entry.mBoneName);
    if ((mFlags.mFlags & eRigidBones) != 0) {
        for (TriangleSet &set : mTriangleSets) {
            // A palette or bone the mesh does not hold leaves the set as it was.
            const DCArray<PaletteEntry> *palette = mBonePalettes.ElementAt(set.mBonePaletteIndex);
            const PaletteEntry *entry = palette != nullptr ? palette->ElementAt(set.mBoneMatrixIndex) : nullptr;
            // Turns a palette slot into a skeleton index: if the set names slot 2 and that entry
            // resolved to bone 17, mBoneMatrixIndex changes from 2 to 17.
            if (entry != nullptr)
                set.mBoneMatrixIndex = entry->mSkeletonIndex;
        }
    }
    mbBonePalettesResolved = true;
}

// A linear search in which the first animation of that name wins; null means there is none. The
// pointer leads into mVertexAnimations and lasts only until that array changes its storage.
const D3DMesh::VertexAnimation *D3DMesh::FindVertexAnimation(const Symbol &name) const {
    for (const VertexAnimation &animation : mVertexAnimations)
        if (animation.mName == name)
            return &animation;
    return nullptr;
}

// --- Vertex alpha -----------------------------------------------------------------------------

bool D3DMesh::CreateVertexAlphaBuffer() {
    mbVertexAlphaSupport = true;
    delete mpVertexAlpha;
    // From here on mpVertexAlpha is never null, even if Init or Lock fails; the averaging and
    // painting methods use the pointer after this call without testing it again.
    mpVertexAlpha = new K7VertexBuffer();
    // Four bytes a vertex, a single float of alpha. Lock is tried only once Init has succeeded.
    if (!mpVertexAlpha->Init(GetNumVerts(), 4, K7VertexBuffer::eVertexAlpha, K7VertexBuffer::eStatic) ||
        !mpVertexAlpha->Lock(false))
        return false;
    const float opaque = 1.0f;
    // Every vertex starts fully opaque, so a newly made stream averages 1 until something paints
    // it.
    for (int32_t i = 0; i < mpVertexAlpha->mNumVerts; ++i)
        mpVertexAlpha->WriteVertex(i, &opaque);
    return mpVertexAlpha->Unlock();
}

// Creates the stream if the mesh has none, so a call that looks like a plain query can change the
// mesh. Alphas of 1, 0.5 and 0 average 0.5.
float D3DMesh::GetAverageVertexAlpha() {
    if (mpVertexAlpha == nullptr)
        CreateVertexAlphaBuffer();
    // A stream read from a file may be shorter than the positions: only vertices both hold count.
    const int32_t n = std::min(GetNumVerts(), mpVertexAlpha->mNumVerts);
    // The count is tested before locking, so an empty mesh returns with nothing locked and the
    // division at the end never sees zero. Without readable data the mesh counts as opaque.
    if (n <= 0 || !mpVertexAlpha->Lock(true))
        return 1.0f;
    float sum = 0.0f;
    const auto *bytes = static_cast<const uint8_t *>(mpVertexAlpha->mpLockedData);
    for (int32_t i = 0; i < n; ++i) {
        float alpha;
        // Steps by the stream's own vertex size and takes the first four bytes; memcpy avoids any
        // demand on the alignment of the locked data.
        std::memcpy(&alpha, bytes + static_cast<size_t>(i) * static_cast<size_t>(mpVertexAlpha->mVertSize), 4);
        sum += alpha;
    }
    mpVertexAlpha->Unlock();
    return sum / static_cast<float>(n);
}

bool D3DMesh::PaintVertexAlpha(const Vector3 &centre, float radius, float strength) {
    if (mpVertexAlpha == nullptr)
        CreateVertexAlphaBuffer();
    if (mpPositions == nullptr)
        return mpVertexAlpha->Unlock();
    const bool positions = mpPositions->Lock(false);
    const bool alphas = mpVertexAlpha->Lock(false);
    if (positions && alphas) {
        // Both arrays are indexed by the same i, so the shorter of the two sets the limit.
        const int32_t n = std::min(GetNumVerts(), mpVertexAlpha->mNumVerts);
        const auto *points = static_cast<const uint8_t *>(mpPositions->mpLockedData);
        auto *values = static_cast<uint8_t *>(mpVertexAlpha->mpLockedData);
        for (int32_t i = 0; i < n; ++i) {
            Vector3 p;
            // Only the first twelve bytes of each position vertex are read, so wider vertices work
            // as well.
            std::memcpy(&p, points + static_cast<size_t>(i) * static_cast<size_t>(mpPositions->mVertSize), 12);
            const Vector3 d = p - centre;
            const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // The strict comparison leaves out vertices on the rim and makes a zero or negative
            // radius paint nothing, which also keeps the division below away from zero.
            if (radius > distance) {
                const float f = 1.0f - distance / radius;
                float alpha;
                uint8_t *at = values + static_cast<size_t>(i) * static_cast<size_t>(mpVertexAlpha->mVertSize);
                std::memcpy(&alpha, at, 4);
                // The squared falloff gives full strength at the centre and fades smoothly to the
                // rim: with radius 10, distance 5 and strength 0.8, f is 0.5 and alpha rises by
                // 0.2. A negative strength lowers alpha, and the clamp holds the result between 0
                // and 1.
                alpha = std::clamp(alpha + f * f * strength, 0.0f, 1.0f);
                std::memcpy(at, &alpha, 4);
            }
        }
    }
    mpPositions->Unlock();
    return mpVertexAlpha->Unlock();
}
