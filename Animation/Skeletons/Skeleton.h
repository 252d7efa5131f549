// Skeleton: the skeleton resource ("skl"): the joint hierarchy of a character. Every joint has a
// name, a parent (by index into the entries; negative for a joint under the instance's root), its
// rest transform relative to the parent and the per-axis scales that relate animation data to this
// skeleton. SkeletonInstance (SkeletonInstance.h) is the posed copy an agent carries.
//
// The stored form is the member walk over the descriptions: one block holding the entries, each
// entry its names, parent index, local position and rotation, a block with the rest transform, the
// three scales, a block with the resource-group weights, a block with the joint limits and the
// flags. The bone length is never stored (a loaded bone has 1.0 until Prepare measures it).
//
// Reading checks what an instance relies on: every parent index is negative or names another
// entry, the parent links form no cycle, and every number is finite, with positions and scales
// within kLimit, animation translation scales not below 1e-6 and unit rest rotations. A file that
// breaks one fails to load with a console line that names the joint.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/SArray.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector3.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

// The joint limits of one bone, read by inverse kinematics.
struct BoneContraints {
    static constexpr const char kMetaTypeName[] = "struct BoneContraints";
    enum BoneType : int32_t { eBoneType_Hinge = 0, eBoneType_Ball = 1 };

    BoneContraints() {
        for (int i = 0; i < 3; ++i)
            mAxisRange[i] = TRange<float>(-3.1415927f, 3.1415927f);
    }

    int32_t mBoneType = eBoneType_Ball;
    Vector3 mHingeAxis{0.0f, 1.0f, 0.0f};
    SArray<TRange<float>, 3> mAxisRange;

    // Members "mBoneType" (enum: "eBoneType_Ball" 1, "eBoneType_Hinge" 0), "mHingeAxis", "mAxisRange".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class Skeleton {
public:
    static constexpr const char kMetaTypeName[] = "class Skeleton";
    // Positions and scales beyond this are refused when reading: chains of them would overflow.
    static constexpr float kLimit = 1.0e6f;

    struct Entry {
        static constexpr const char kMetaTypeName[] = "struct Skeleton::Entry";

        Entry() = default;
        // A joint of that name under the root, everything else at its default.
        explicit Entry(const Symbol &jointName) : mJointName(jointName) {}

        Symbol mJointName;
        Symbol mParentName;
        int32_t mParentIndex = -1;
        float mBoneLength = 1.0f;                  // never stored; Prepare measures it
        Vector3 mBoneVector{0.0f, 0.0f, 0.0f};     // not described; Prepare sets it
        Quaternion mHomogenizeRotation;            // not described; Prepare sets it
        Vector3 mLocalPos{0.0f, 0.0f, 0.0f};
        Quaternion mLocalQuat;
        Transform mRestXform;
        Vector3 mGlobalTranslationScale{1.0f, 1.0f, 1.0f};
        Vector3 mLocalTranslationScale{1.0f, 1.0f, 1.0f};
        Vector3 mAnimTranslationScale{1.0f, 1.0f, 1.0f};
        Map<String, float> mResourceGroupMembership;
        BoneContraints mConstraints;
        Flags mFlags;

        // Thirteen members in stored order, "mBoneLength" with member flag 0x1.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // The index of the first entry whose joint name is `name`, searching in order; -1 for none.
    int32_t FindEntryIndex(const Symbol &name) const {
        for (int32_t i = 0; i < mEntries.GetSize(); ++i)
            if (mEntries[i].mJointName == name)
                return i;
        return -1;
    }

    // Computes the derived rest data once: every entry's rest transform in the root's frame, its
    // bone length and vector, and the rotation that turns the bone direction seen by
    // non-scaled animation data into the real one. Does nothing once done.
    void Prepare();
    bool IsPrepared() const { return mbPrepared; }

    // The first entry that breaks what an instance relies on (see the file comment), with the
    // reason; -1 when every entry is sound.
    int32_t FindUnsoundEntry(const char **reason) const;

    bool mbPrepared = false; // not stored
    DCArray<Entry> mEntries;

    // Extension "skl"; one member "mEntries"; operation 20 reads and writes the member walk and
    // checks the entries after reading.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
};
