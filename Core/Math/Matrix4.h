// 4x4 float transform, stored row after row, used with row vectors: a point p maps as
// (x, y, z, 1) * M, so translation sits in m30..m32 and A*B applies A first, then B.
#pragma once

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"

struct Matrix4 {
    float m[4][4];

    static Matrix4 Identity();
    static Matrix4 Zero();
    static Matrix4 UniformScale(float s);
    static Matrix4 Scale(float sx, float sy, float sz);
    static Matrix4 Translation(const Vector3& t);

    void SetRotation(const Quaternion& q);
    void SetRotationTranslation(const Quaternion& q, const Vector3& t);
    void SetScaleRotationTranslation(float s, const Quaternion& q, const Vector3& t);
    void SetScaleRotationTranslation3(const Vector3& s, const Quaternion& q, const Vector3& t);

    static Matrix4 PerspectiveLH(float w, float h, float n, float f);
    static Matrix4 PerspectiveFovLH(float fovy, float aspect, float n, float f);
    static Matrix4 OrthoLH(float w, float h, float n, float f);
    static Matrix4 OrthoOffCenter(float l, float r, float b, float t, float n, float f);
    static Matrix4 PerspectiveRH(float w, float h, float n, float f);
    static Matrix4 PerspectiveFovRH(float fovy, float aspect, float n, float f);
    static Matrix4 OrthoRH(float w, float h, float n, float f);
    static Matrix4 OrthoOffCenterRH(float l, float r, float b, float t, float n, float f);
    // The look-at matrices (D3DX's): z the normalised axis (at - eye, or eye - at for the
    // right-handed form), x = normalise(up × z), y = z × x, each normalisation skipped below a
    // length of 1e-20. Inline: cameras rebuild their view with it whenever their node moves.
    static Matrix4 LookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) { return LookAt(eye, at - eye, up); }
    static Matrix4 LookAtRH(const Vector3& eye, const Vector3& at, const Vector3& up) { return LookAt(eye, eye - at, up); }
    static Matrix4 LookAt(const Vector3& eye, const Vector3& zAxis, const Vector3& up)
    {
        const Vector3 z = zAxis.NormalizedOrSelf();
        const Vector3 x = Vector3::Cross(up, z).NormalizedOrSelf();
        const Vector3 y = Vector3::Cross(z, x);
        Matrix4 r;
        r.m[0][0] = x.x; r.m[1][0] = x.y; r.m[2][0] = x.z;
        r.m[0][1] = y.x; r.m[1][1] = y.y; r.m[2][1] = y.z;
        r.m[0][2] = z.x; r.m[1][2] = z.y; r.m[2][2] = z.z;
        r.m[0][3] = r.m[1][3] = r.m[2][3] = 0.0f;
        r.m[3][0] = -Vector3::Dot(x, eye);
        r.m[3][1] = -Vector3::Dot(y, eye);
        r.m[3][2] = -Vector3::Dot(z, eye);
        r.m[3][3] = 1.0f;
        return r;
    }

    static Matrix4 Multiply(const Matrix4& a, const Matrix4& b);
    static Matrix4 Add(const Matrix4& a, const Matrix4& b);
    static Matrix4 Subtract(const Matrix4& a, const Matrix4& b);
    // a * b^-1, with b inverted by Inverse.
    static Matrix4 Divide(const Matrix4& a, const Matrix4& b);
    Matrix4& operator*=(const Matrix4& b) { return *this = Multiply(*this, b); }
    Matrix4& operator+=(const Matrix4& b) { return *this = Add(*this, b); }
    Matrix4& operator-=(const Matrix4& b) { return *this = Subtract(*this, b); }
    Matrix4& operator/=(const Matrix4& b) { return *this = Divide(*this, b); }
    Matrix4 operator*(const Matrix4& b) const { return Multiply(*this, b); }

    // Adjugate over determinant; a determinant of exactly 0 gives the identity.
    static Matrix4 Inverse(const Matrix4& a);
    // Gauss-Jordan with full pivoting; a singular matrix gives the identity.
    static Matrix4 InverseGaussJordan(const Matrix4& a);
    // For rotation times uniform scale plus translation only.
    static Matrix4 InverseSimilarity(const Matrix4& a);
    static Matrix4 Transpose(const Matrix4& a);
    static float Determinant(const Matrix4& a);
    // Every element within e (strictly) of the identity's.
    bool IsIdentity(float e) const;

    // (x, y, z, 1) * M, dropping w. Inline: bulk transforms vectorise only when this is visible.
    Vector3 TransformPoint(const Vector3& p) const
    {
        return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
    }
    // (x, y, z, 0) * M.
    Vector3 TransformVector(const Vector3& v) const
    {
        return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0],
                v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
                v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
    }
};
