// A rotation then a translation: world = RotateVector(local, mRot) + mTrans.
#pragma once

#include "Core/Math/Quaternion.h"

struct Transform {
    Quaternion mRot;
    Vector3 mTrans;

    Vector3 Apply(const Vector3& local) const { return mRot * local + mTrans; }
    // The inverse: a world point carried into the local frame.
    Vector3 ToLocal(const Vector3& world) const { return mRot.Conjugate() * (world - mTrans); }
};
