// The skeleton resource: its descriptions, the checks after reading and the rest data Prepare
// derives.
#include "Animation/Skeletons/Skeleton.h"

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

// mBoneType is described as an int32_t with the enum flag, so its two values also go by the names
// "eBoneType_Ball" and "eBoneType_Hinge". Each name here is paired with its value by hand, so a
// new bone type needs its own EnumValue line.
void BoneContraints::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sType, sAxis, sRange;
    static MetaEnumDescription sBall, sHinge;
    MetaBuilder<BoneContraints>(pDesc)
        .Member<int32_t>(sType, "mBoneType", int32_t(offsetof(BoneContraints, mBoneType)), eMetaMemberEnum)
        .EnumValue(sBall, "eBoneType_Ball", eBoneType_Ball)
        .EnumValue(sHinge, "eBoneType_Hinge", eBoneType_Hinge)
        .Member<Vector3>(sAxis, "mHingeAxis", int32_t(offsetof(BoneContraints, mHingeAxis)))
        .Member<SArray<TRange<float>, 3>>(sRange, "mAxisRange", int32_t(offsetof(BoneContraints, mAxisRange)));
}

void Skeleton::Entry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    using E = Skeleton::Entry;
    static MetaMemberDescription sJoint, sParentName, sParent, sLength, sPos, sQuat, sRest, sGlobalScale, sLocalScale,
        sAnimScale, sGroups, sConstraints, sFlags;
    const E probe;
    using ContainerMeta::OffsetOf;
    // mBoneLength is kept out of the stored form because Prepare derives it again from mLocalPos.
    // mRestXform is stored, and checked after reading, although Prepare then overwrites it.
    // mBoneVector and mHomogenizeRotation, which Prepare also fills, are not described here at
    // all.
    MetaBuilder<E>(pDesc)
        .Member<Symbol>(sJoint, "mJointName", OffsetOf(probe, &E::mJointName))
        .Member<Symbol>(sParentName, "mParentName", OffsetOf(probe, &E::mParentName))
        .Member<int32_t>(sParent, "mParentIndex", OffsetOf(probe, &E::mParentIndex))
        .Member<float>(sLength, "mBoneLength", OffsetOf(probe, &E::mBoneLength), eMetaMemberNotSerialized)
        .Member<Vector3>(sPos, "mLocalPos", OffsetOf(probe, &E::mLocalPos))
        .Member<Quaternion>(sQuat, "mLocalQuat", OffsetOf(probe, &E::mLocalQuat))
        .Member<Transform>(sRest, "mRestXform", OffsetOf(probe, &E::mRestXform))
        .Member<Vector3>(sGlobalScale, "mGlobalTranslationScale", OffsetOf(probe, &E::mGlobalTranslationScale))
        .Member<Vector3>(sLocalScale, "mLocalTranslationScale", OffsetOf(probe, &E::mLocalTranslationScale))
        .Member<Vector3>(sAnimScale, "mAnimTranslationScale", OffsetOf(probe, &E::mAnimTranslationScale))
        .Member<Map<String, float>>(sGroups, "mResourceGroupMembership", OffsetOf(probe, &E::mResourceGroupMembership))
        .Member<BoneContraints>(sConstraints, "mConstraints", OffsetOf(probe, &E::mConstraints))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &E::mFlags));
}

void Skeleton::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sEntries;
    // Not a standard-layout class: the offset is measured on a live object.
    const Skeleton probe;
    MetaBuilder<Skeleton>(pDesc)
        .Extension("skl")
        .Operation<eMetaOpSerialize>(&Skeleton::MetaOperation_Serialize)
        .Member<DCArray<Entry>>(sEntries, "mEntries", ContainerMeta::OffsetOf(probe, &Skeleton::mEntries));
}

// The default operation does the reading or writing; the joints are checked afterwards, and only
// on a read, because only then can the indices and numbers come from outside. One unsound joint
// rejects the whole skeleton.
int Skeleton::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                      void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (result == eMetaOpFail || !stream->IsRead())
        return result;
    Skeleton &skeleton = *static_cast<Skeleton *>(pObj);
    const char *reason = nullptr;
    const int32_t bad = skeleton.FindUnsoundEntry(&reason);
    if (bad < 0)
        return result;
    // A Symbol keeps no text: the joint is named by its index and its name's hash.
    char name[64];
    std::snprintf(name, sizeof(name), "%d (name 0x%016llx)", bad,
                  static_cast<unsigned long long>(skeleton.mEntries[bad].mJointName.GetCRC()));
    ConsoleOut(0) << "Skeleton joint " << name << " " << reason << "; the skeleton is not loaded\n";
    // Emptied so that a caller holding the object after the failure finds no joints, rather than
    // parent indices that lead out of the array. It comes after the message is built, which still
    // reads the bad entry.
    skeleton.mEntries.Clear();
    return eMetaOpFail;
}

namespace {

// Animation translations are divided by these scales.
constexpr float kSmallestScale = 1.0e-6f;

bool Finite(float f) { return std::isfinite(f); }
// The limit itself is accepted, for either sign; a NaN or an infinity in one component refuses the
// whole vector.
bool Bounded(const Vector3 &v, float limit) {
    return Finite(v.x) && Finite(v.y) && Finite(v.z) && std::fabs(v.x) <= limit && std::fabs(v.y) <= limit &&
           std::fabs(v.z) <= limit;
}
bool UnitRotation(const Quaternion &q) {
    if (!Finite(q.x) || !Finite(q.y) || !Finite(q.z) || !Finite(q.w))
        return false;
    const float length2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // The tolerance is on the squared length, which saves a root: 0.99 to 1.01 squared admits
    // lengths from about 0.995 to 1.005.
    return std::fabs(length2 - 1.0f) <= 0.01f;
}

} // namespace

// Returns the index of the first unsound joint, or -1 with a null reason when there is none. The
// checks of single joints run over the whole list before the search for cycles, which uses the
// parent indices to index mEntries and so needs them proved to be below the count.
int32_t Skeleton::FindUnsoundEntry(const char **reason) const {
    const int32_t count = mEntries.GetSize();
    const char *why = nullptr;
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; ++i) {
        const Entry &e = mEntries[i];
        // A negative parent index marks a root and passes. With 5 joints, joint 2 may name -1, 0,
        // 1, 3 or 4 as its parent, but not 2 or 5.
        if (e.mParentIndex >= count || e.mParentIndex == i)
            why = e.mParentIndex == i ? "is its own parent" : "has a parent index beyond the joints";
        else if (!Bounded(e.mLocalPos, kLimit) || !Bounded(e.mRestXform.mTrans, kLimit))
            why = "has a position that is not a finite number within range";
        else if (!UnitRotation(e.mLocalQuat) || !UnitRotation(e.mRestXform.mRot))
            why = "has a rotation that is not a unit quaternion";
        else if (!Bounded(e.mGlobalTranslationScale, kLimit) || !Bounded(e.mLocalTranslationScale, kLimit) ||
                 !Bounded(e.mAnimTranslationScale, kLimit) || std::fabs(e.mAnimTranslationScale.x) < kSmallestScale ||
                 std::fabs(e.mAnimTranslationScale.y) < kSmallestScale ||
                 std::fabs(e.mAnimTranslationScale.z) < kSmallestScale)
            why = "has a translation scale that is not a finite number within range";
        if (why != nullptr)
            found = i;
    }
    // Cycles: walking up from any joint reaches a root within `count` steps.
    for (int32_t i = 0; i < count && found < 0; ++i) {
        int32_t at = i;
        // The loop makes at most count + 1 moves. In a chain of 3 joints the lowest one leaves
        // through its root's negative index on move 3, so an index still at 0 or above afterwards
        // means the walk is going round.
        for (int32_t steps = 0; at >= 0 && steps <= count; ++steps)
            at = mEntries[at].mParentIndex;
        if (at >= 0) {
            found = i;
            why = "is in a cycle of parents";
        }
    }
    if (reason != nullptr)
        *reason = why;
    return found;
}

// Works in two passes: first the world transform of every joint, then the rest data of each entry,
// which needs its own and its parent's. The work is done once; while mbPrepared stands, later
// changes to the entries are not picked up.
void Skeleton::Prepare() {
    if (mbPrepared)
        return;
    const int32_t count = mEntries.GetSize();
    // World transforms below an identity root, parents first whatever the order of the entries.
    std::vector<Transform> world(static_cast<size_t>(count));
    std::vector<uint8_t> done(static_cast<size_t>(count), 0);
    std::vector<int32_t> chain;
    const Transform root;
    // Turns a negative, out-of-range or self-naming parent into -1, so entries that never went
    // through the check after reading still index within the arrays.
    auto parentOf = [&](int32_t i) {
        const int32_t p = mEntries[i].mParentIndex;
        return p >= 0 && p < count && p != i ? p : -1;
    };
    for (int32_t i = 0; i < count; ++i) {
        chain.clear();
        // Gathers the joint and its ancestors up to the first one already done. If joint 0 has
        // parent 2 and joint 2 is a root, the chain is 0, 2 and the reverse walk below computes 2
        // before 0. The size test ends the climb in a cycle.
        for (int32_t at = i; at >= 0 && !done[static_cast<size_t>(at)] && int32_t(chain.size()) <= count;
             at = parentOf(at))
            chain.push_back(at);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const Entry &e = mEntries[*it];
            const int32_t p = parentOf(*it);
            // A link of a cycle (never in a skeleton that was read) hangs under the root.
            const Transform &parent = p >= 0 && done[static_cast<size_t>(p)] ? world[static_cast<size_t>(p)] : root;
            Transform &w = world[static_cast<size_t>(*it)];
            // The local position is in the parent's axes, so it is turned before it is added:
            // under a parent at (0, 1, 0) turned 90 degrees about +y, a local (0, 0, 2) lands at
            // (2, 1, 0).
            w.mTrans = parent.mTrans + parent.mRot * e.mLocalPos;
            w.mRot = parent.mRot * e.mLocalQuat;
            done[static_cast<size_t>(*it)] = 1;
        }
    }

    for (int32_t i = 0; i < count; ++i) {
        Entry &e = mEntries[i];
        const Transform &w = world[static_cast<size_t>(i)];
        const int32_t p = parentOf(i);
        const Transform &parent = p >= 0 ? world[static_cast<size_t>(p)] : root;
        e.mRestXform = w;
        e.mBoneLength = e.mLocalPos.Length();
        e.mBoneVector = e.mLocalPos;
        // The bone's offset brought back into its parent's axes. The conjugate stands for the
        // inverse only because the rotations are of unit length.
        Vector3 d = parent.mRot.Conjugate() * (w.mTrans - parent.mTrans);
        const float dLength = d.Length();
        // A joint lying on its parent has no direction; its vector stays zero instead of being
        // divided by zero.
        if (dLength >= 1e-20f)
            d = d * (1.0f / dLength);
        // The bone's direction once each axis is divided by its animation scale. For d = (0.6,
        // 0.8, 0) and scales (1, 2, 1) this is (0.6, 0.4, 0), or (0.832, 0.555, 0) at unit length.
        // Reading refuses scales smaller than 1e-6 in magnitude, which keeps the divisors off
        // zero.
        Vector3 s(d.x / e.mAnimTranslationScale.x, d.y / e.mAnimTranslationScale.y, d.z / e.mAnimTranslationScale.z);
        const float sLength = s.Length();
        if (sLength >= 1e-20f)
            s = s * (1.0f / sLength);
        const float c = Vector3::Dot(s, d);
        // With equal positive scales the two directions agree and mHomogenizeRotation is left as
        // it was. Rounding can push the cosine slightly past 1 or -1, where acos would give NaN,
        // hence this test and the clamp below.
        if (c < 1.0f) {
            const float angle = std::acos(c < -1.0f ? -1.0f : c);
            Vector3 axis = Vector3::Cross(s, d);
            const float axisLength = axis.Length();
            if (axisLength >= 1e-20f)
                axis = axis * (1.0f / axisLength);
            const float h = std::sin(angle * 0.5f);
            // The rotation that takes s onto d, in axis and half-angle form; in the example above
            // the cosine is 0.943, a turn of about 19.4 degrees about +z.
            Quaternion q(axis.x * h, axis.y * h, axis.z * h, std::cos(angle * 0.5f));
            // Also settles the joint without a direction: its cosine is 0 and its axis zero, so q
            // is (0, 0, 0, 0.707), which becomes the identity here.
            q.Normalize();
            e.mHomogenizeRotation = q;
        }
    }
    mbPrepared = true;
}
