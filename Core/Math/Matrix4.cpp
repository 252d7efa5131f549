// Matrix builders, products and inverses.
#include "Core/Math/Matrix4.h"

#include <cmath>
#include <utility>

Matrix4 Matrix4::Zero()
{
    // The struct has no initialisers, so a fresh matrix holds indeterminate floats; the builders
    // that set just a few elements start from this one because of that.
    Matrix4 r;
    for (auto& row : r.m)
        for (float& v : row)
            v = 0.0f;
    return r;
}

Matrix4 Matrix4::Identity()
{
    Matrix4 r = Zero();
    r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
    return r;
}

Matrix4 Matrix4::UniformScale(float s) { return Scale(s, s, s); }

Matrix4 Matrix4::Scale(float sx, float sy, float sz)
{
    Matrix4 r = Zero();
    r.m[0][0] = sx;
    r.m[1][1] = sy;
    r.m[2][2] = sz;
    r.m[3][3] = 1.0f;
    return r;
}

Matrix4 Matrix4::Translation(const Vector3& t)
{
    Matrix4 r = Identity();
    r.m[3][0] = t.x;
    r.m[3][1] = t.y;
    r.m[3][2] = t.z;
    return r;
}

// Overwrites all sixteen elements and does not normalise q, so q must be of unit length for the
// result to be a pure rotation. With q = (0, 0, 0.7071, 0.7071), z2 and wz are both 0.5, row 0
// becomes (0, 1, 0), and the x axis turns onto +y.
void Matrix4::SetRotation(const Quaternion& q)
{
    const float x2 = q.x * q.x, y2 = q.y * q.y, z2 = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // The transpose of the column-vector rotation matrix, for row vectors.
    m[0][0] = 1.0f - 2.0f * y2 - 2.0f * z2; m[0][1] = 2.0f * xy + 2.0f * wz; m[0][2] = 2.0f * xz - 2.0f * wy; m[0][3] = 0.0f;
    m[1][0] = 2.0f * xy - 2.0f * wz; m[1][1] = 1.0f - 2.0f * x2 - 2.0f * z2; m[1][2] = 2.0f * yz + 2.0f * wx; m[1][3] = 0.0f;
    m[2][0] = 2.0f * xz + 2.0f * wy; m[2][1] = 2.0f * yz - 2.0f * wx; m[2][2] = 1.0f - 2.0f * x2 - 2.0f * y2; m[2][3] = 0.0f;
    m[3][0] = 0.0f; m[3][1] = 0.0f; m[3][2] = 0.0f; m[3][3] = 1.0f;
}

void Matrix4::SetRotationTranslation(const Quaternion& q, const Vector3& t)
{
    // Has to come first: it resets the last row to (0, 0, 0, 1), which is what lets the additions
    // below act as plain stores.
    SetRotation(q);
    m[3][0] += t.x;
    m[3][1] += t.y;
    m[3][2] += t.z;
}

void Matrix4::SetScaleRotationTranslation(float s, const Quaternion& q, const Vector3& t)
{
    SetScaleRotationTranslation3(Vector3(s, s, s), q, t);
}

void Matrix4::SetScaleRotationTranslation3(const Vector3& s, const Quaternion& q, const Vector3& t)
{
    // SetRotation's matrix with row i scaled by s_i (diag(s, 1) * R), written in one pass: this
    // builds every bone matrix of every skinned draw.
    const float x2 = q.x * q.x, y2 = q.y * q.y, z2 = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    // Row i is what the i-th coordinate of a row vector multiplies, so scaling rows applies the
    // scale before the rotation, along the object's own axes. The translation row stays unscaled.
    m[0][0] = (1.0f - 2.0f * y2 - 2.0f * z2) * s.x; m[0][1] = (2.0f * xy + 2.0f * wz) * s.x; m[0][2] = (2.0f * xz - 2.0f * wy) * s.x; m[0][3] = 0.0f;
    m[1][0] = (2.0f * xy - 2.0f * wz) * s.y; m[1][1] = (1.0f - 2.0f * x2 - 2.0f * z2) * s.y; m[1][2] = (2.0f * yz + 2.0f * wx) * s.y; m[1][3] = 0.0f;
    m[2][0] = (2.0f * xz + 2.0f * wy) * s.z; m[2][1] = (2.0f * yz - 2.0f * wx) * s.z; m[2][2] = (1.0f - 2.0f * x2 - 2.0f * y2) * s.z; m[2][3] = 0.0f;
    // Adding to 0.0f turns a translation of -0.0f into +0.0f, the same result
    // SetRotationTranslation gives.
    m[3][0] = 0.0f + t.x; m[3][1] = 0.0f + t.y; m[3][2] = 0.0f + t.z; m[3][3] = 1.0f;
}

// w and h are the extents of the view volume at the near plane. The 1 in m[2][3] copies view z
// into the output w, and depth after the divide runs from 0 at n to 1 at f: with n = 1 and f = 5,
// z = 5 gives 6.25 - 1.25 = 5, over w = 5. n and f must differ.
Matrix4 Matrix4::PerspectiveLH(float w, float h, float n, float f)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2.0f * n / w;
    r.m[1][1] = 2.0f * n / h;
    r.m[2][2] = f / (f - n);
    r.m[2][3] = 1.0f;
    r.m[3][2] = -n * f / (f - n);
    return r;
}

// fovy is the full vertical angle in radians, and aspect is width over height. An angle of pi/2
// gives k = 1, and an aspect of 2 then halves the x scale to 0.5.
Matrix4 Matrix4::PerspectiveFovLH(float fovy, float aspect, float n, float f)
{
    const float k = 1.0f / std::tan(fovy * 0.5f);
    Matrix4 r = Zero();
    r.m[0][0] = k / aspect;
    r.m[1][1] = k;
    r.m[2][2] = f / (f - n);
    r.m[2][3] = 1.0f;
    r.m[3][2] = -n * f / (f - n);
    return r;
}

// Output w stays 1, so depth is linear in z: n = 1 and f = 5 give 0.25 * z - 0.25, which is 0 at
// the near plane and 1 at the far one.
Matrix4 Matrix4::OrthoLH(float w, float h, float n, float f)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2.0f / w;
    r.m[1][1] = 2.0f / h;
    r.m[2][2] = 1.0f / (f - n);
    r.m[3][2] = -n / (f - n);
    r.m[3][3] = 1.0f;
    return r;
}

// Maps x from l..rt and y from b..t onto -1..1; with l = 0 and rt = 800, x = 800 gives 2 - 1 = 1.
// Neither pair may coincide, nor may n and f.
Matrix4 Matrix4::OrthoOffCenter(float l, float rt, float b, float t, float n, float f)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2.0f / (rt - l);
    r.m[1][1] = 2.0f / (t - b);
    r.m[2][2] = 1.0f / (f - n);
    r.m[3][0] = -(rt + l) / (rt - l);
    r.m[3][1] = -(t + b) / (t - b);
    r.m[3][2] = -n / (f - n);
    r.m[3][3] = 1.0f;
    return r;
}

// Here the view looks down negative z, so m[2][3] is -1 to make the output w positive for points
// in front. n and f are still positive distances: z = -n gives depth 0 and z = -f gives 1.
Matrix4 Matrix4::PerspectiveRH(float w, float h, float n, float f)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2.0f * n / w;
    r.m[1][1] = 2.0f * n / h;
    r.m[2][2] = f / (n - f);
    r.m[2][3] = -1.0f;
    r.m[3][2] = n * f / (n - f);
    return r;
}

Matrix4 Matrix4::PerspectiveFovRH(float fovy, float aspect, float n, float f)
{
    const float k = 1.0f / std::tan(fovy * 0.5f);
    Matrix4 r = Zero();
    r.m[0][0] = k / aspect;
    r.m[1][1] = k;
    r.m[2][2] = f / (n - f);
    r.m[2][3] = -1.0f;
    r.m[3][2] = n * f / (n - f);
    return r;
}

Matrix4 Matrix4::OrthoRH(float w, float h, float n, float f)
{
    Matrix4 r = Zero();
    r.m[0][0] = 2.0f / w;
    r.m[1][1] = 2.0f / h;
    r.m[2][2] = 1.0f / (n - f);
    r.m[3][2] = n / (n - f);
    r.m[3][3] = 1.0f;
    return r;
}

Matrix4 Matrix4::OrthoOffCenterRH(float l, float rt, float b, float t, float n, float f)
{
    // Handedness affects the two depth terms alone, so the x and y mapping is reused and just
    // those two are replaced.
    Matrix4 r = OrthoOffCenter(l, rt, b, t, n, f);
    r.m[2][2] = 1.0f / (n - f);
    r.m[3][2] = n / (n - f);
    return r;
}

namespace {

// Determinant of the 3x3 minor of `a` that leaves out row `skipRow` and column `skipCol`.
float Minor(const Matrix4& a, int skipRow, int skipCol)
{
    // The kept indices in ascending order, so skipping row 1 gives rows 0, 2, 3. Both skip
    // arguments must lie in 0..3, since otherwise four indices would be written into three slots.
    int rows[3], cols[3];
    for (int i = 0, k = 0; i < 4; ++i)
        if (i != skipRow)
            rows[k++] = i;
    for (int j = 0, k = 0; j < 4; ++j)
        if (j != skipCol)
            cols[k++] = j;
    auto e = [&](int r, int c) { return a.m[rows[r]][cols[c]]; };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1))
         - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0))
         + e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

float Cofactor(const Matrix4& a, int row, int col)
{
    const float minor = Minor(a, row, col);
    return ((row + col) & 1) ? -minor : minor;
}

} // namespace

Matrix4 Matrix4::Multiply(const Matrix4& a, const Matrix4& b)
{
    // The product is built in a local because operator*= passes its own matrix as a, and writing
    // in place would destroy elements still to be read.
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

Matrix4 Matrix4::Add(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][j] + b.m[i][j];
    return r;
}

Matrix4 Matrix4::Subtract(const Matrix4& a, const Matrix4& b)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][j] - b.m[i][j];
    return r;
}

// When Inverse finds a zero determinant it returns the identity, so the quotient is then a itself.
Matrix4 Matrix4::Divide(const Matrix4& a, const Matrix4& b) { return Multiply(a, Inverse(b)); }

float Matrix4::Determinant(const Matrix4& a)
{
    // Expansion along the last row.
    float det = 0.0f;
    for (int j = 0; j < 4; ++j)
        det += a.m[3][j] * Cofactor(a, 3, j);
    return det;
}

Matrix4 Matrix4::Inverse(const Matrix4& a)
{
    const float det = Determinant(a);
    // An exact test with no tolerance: a tiny determinant still goes through the division and
    // gives very large elements, and a NaN one passes its NaN on.
    if (det == 0.0f)
        return Identity();
    const float inv = 1.0f / det;
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = Cofactor(a, j, i) * inv; // adjugate = transposed cofactors
    return r;
}

// Works in place: r starts as a copy of a, and each pass replaces one column of it with a column
// of the inverse, so no second matrix is needed.
Matrix4 Matrix4::InverseGaussJordan(const Matrix4& a)
{
    Matrix4 r = a;
    // Counts how often each index has served as pivot. One array covers both rows and columns
    // because every pivot is swapped onto the diagonal.
    int pivotUse[4] = {0, 0, 0, 0};
    int swapRow[4], swapCol[4];
    for (int pass = 0; pass < 4; ++pass) {
        // Below any absolute value, so even an all-zero remainder selects an element and is then
        // caught by the zero pivot test.
        float best = -1.0f;
        int pr = 0, pc = 0;
        for (int i = 0; i < 4; ++i) {
            if (pivotUse[i] == 1)
                continue;
            for (int j = 0; j < 4; ++j) {
                if (pivotUse[j] == 0) {
                    // Ties go to the later element, so compare with >=.
                    if (std::fabs(r.m[i][j]) >= best) {
                        best = std::fabs(r.m[i][j]);
                        pr = i;
                        pc = j;
                    }
                } else if (pivotUse[j] > 1) {
                    // Reached when NaN elements fail every >= test: pr and pc then stay 0, and
                    // index 0 gets counted as pivot twice.
                    return Identity();
                }
            }
        }
        ++pivotUse[pc];
        if (pr != pc)
            for (int k = 0; k < 4; ++k)
                std::swap(r.m[pr][k], r.m[pc][k]);
        swapRow[pass] = pr;
        swapCol[pass] = pc;
        if (r.m[pc][pc] == 0.0f)
            return Identity();
        const float inv = 1.0f / r.m[pc][pc];
        // The pivot's own column would reduce to an identity column, so its slot is reused for the
        // inverse: a pivot of 4 becomes 1 and is then scaled to 0.25.
        r.m[pc][pc] = 1.0f;
        for (int k = 0; k < 4; ++k)
            r.m[pc][k] *= inv;
        for (int i = 0; i < 4; ++i) {
            if (i == pc)
                continue;
            const float factor = r.m[i][pc];
            // Cleared after saving the factor, so that the subtraction leaves the inverse's
            // element here instead of a cancelled zero.
            r.m[i][pc] = 0.0f;
            for (int k = 0; k < 4; ++k)
                r.m[i][k] -= r.m[pc][k] * factor;
        }
    }
    // Swapping rows of the input amounts to swapping columns of its inverse, so the recorded swaps
    // are undone on columns, last one first.
    for (int pass = 3; pass >= 0; --pass)
        if (swapRow[pass] != swapCol[pass])
            for (int k = 0; k < 4; ++k)
                std::swap(r.m[k][swapRow[pass]], r.m[k][swapCol[pass]]);
    return r;
}

Matrix4 Matrix4::InverseSimilarity(const Matrix4& a)
{
    // One over the squared scale, taken from row 0 alone, so the scale must be uniform and
    // nonzero. Transposing leaves a factor s in each element, and k turns it into 1/s: for a scale
    // of 2, 2 * 0.25 = 0.5.
    const float k = 1.0f / (a.m[0][0] * a.m[0][0] + a.m[0][1] * a.m[0][1] + a.m[0][2] * a.m[0][2]);
    Matrix4 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[j][i] * k;
        r.m[i][3] = 0.0f;
    }
    // Needs the finished 3x3 part of r, since the inverse translation is the negated original sent
    // through it: a scale of 2 with an offset of 6 gives -3.
    for (int j = 0; j < 3; ++j)
        r.m[3][j] = -(a.m[3][0] * r.m[0][j] + a.m[3][1] * r.m[1][j] + a.m[3][2] * r.m[2][j]);
    r.m[3][3] = 1.0f;
    return r;
}

Matrix4 Matrix4::Transpose(const Matrix4& a)
{
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[j][i];
    return r;
}

bool Matrix4::IsIdentity(float e) const
{
    // The comparison is negated so that a NaN element counts as a mismatch; being strict, it also
    // makes e = 0 fail even for an exact identity.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(m[i][j] - (i == j ? 1.0f : 0.0f)) < e))
                return false;
    return true;
}
