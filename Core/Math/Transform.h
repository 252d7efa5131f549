// A rotation then a translation: world = RotateVector(local, mRot) + mTrans.
#pragma once

#include "Core/Math/Quaternion.h"

class MetaClassDescription;

struct Transform {
    static constexpr const char kMetaTypeName[] = "class Transform";
    // No class flags; members mRot, mTrans; text and parse answer 1 and change nothing.
    static void InitMetaClassDescription(MetaClassDescription* pDesc);

    Quaternion mRot;
    Vector3 mTrans;

    Vector3 Apply(const Vector3& local) const { return mRot * local + mTrans; }
    // The inverse: a world point carried into the local frame.
    Vector3 ToLocal(const Vector3& world) const { return mRot.Conjugate() * (world - mTrans); }
};
