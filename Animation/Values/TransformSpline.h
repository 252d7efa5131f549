// TransformSpline: the curve of four transforms: the rotations follow a QuaternionSpline (not
// normalised here) and the translations a Catmull-Rom cubic, at the same u. Keyframed and
// compressed transform tracks evaluate their curves with it.
#pragma once

#include "Animation/Values/CatmullRomCoefficients.h"
#include "Animation/Values/QuaternionSpline.h"
#include "Core/Math/Transform.h"

class TransformSpline {
public:
    TransformSpline(const Transform &p0, const Transform &p1, const Transform &p2, const Transform &p3)
        : mRotation(p0.mRot, p1.mRot, p2.mRot, p3.mRot), mTranslation(p0.mTrans, p1.mTrans, p2.mTrans, p3.mTrans) {}
    Transform Evaluate(float u) const {
        Transform t;
        t.mRot = mRotation.Evaluate(u);
        t.mTrans = mTranslation.Evaluate(u);
        return t;
    }

private:
    QuaternionSpline mRotation;
    CatmullRomCoefficients<Vector3> mTranslation;
};
