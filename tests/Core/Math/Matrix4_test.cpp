// Matrix builders, products and the two inverses.
#include "Core/Math/MathUtil.h"
#include "Core/Math/Matrix4.h"

#include <gtest/gtest.h>

namespace {

// Checks Matrix4 by comparing whole matrices element by element, where an eps of 0 demands equal
// values. Sample supplies one awkward matrix for the inverse and in-place tests, while the other
// tests build simple matrices whose results can be worked out by hand. Points are row vectors, so
// translation sits in the last row and a product applies its left factor first.
void ExpectMatrixNear(const Matrix4& a, const Matrix4& b, float eps)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.m[i][j], b.m[i][j], eps) << "element " << i << j;
}

Matrix4 Sample()
{
    Matrix4 m;
    // The three scales differ, so swapped axes would show, and the rotation axis is already unit
    // length: 0.36 + 0.64 = 1.
    m.SetScaleRotationTranslation3(Vector3(1.5f, 0.5f, 2.0f), Quaternion(Vector3(0.6f, 0.0f, 0.8f), 0.7f),
                                   Vector3(3, -1, 4));
    m.m[0][3] = 0.1f; // make it projective so the inverses have work to do
    return m;
}

} // namespace

TEST(Matrix4, InverseOfSingularIsIdentity)
{
    // A matrix without an inverse yields the identity from both routines, so a caller cannot tell
    // this case from the result alone.
    ExpectMatrixNear(Matrix4::Inverse(Matrix4::Zero()), Matrix4::Identity(), 0.0f);
    ExpectMatrixNear(Matrix4::InverseGaussJordan(Matrix4::Zero()), Matrix4::Identity(), 0.0f);
    ExpectMatrixNear(Matrix4::Inverse(Matrix4::Scale(2, 2, 2)), Matrix4::Scale(0.5f, 0.5f, 0.5f), 0.0f);
}

TEST(Matrix4, InversesAgreeAndUndoTheMatrix)
{
    const Matrix4 m = Sample();
    const Matrix4 a = Matrix4::Inverse(m);
    const Matrix4 b = Matrix4::InverseGaussJordan(m);
    ExpectMatrixNear(a, b, 1e-5f);
    ExpectMatrixNear(m * a, Matrix4::Identity(), 1e-5f);
    // Divide acts as a product with the inverse of its second operand, so a matrix divided by
    // itself gives the identity.
    ExpectMatrixNear(Matrix4::Divide(m, m), Matrix4::Identity(), 1e-5f);

    Matrix4 sim;
    // InverseSimilarity gets a matrix with one uniform scale and no projective term, unlike
    // Sample.
    sim.SetScaleRotationTranslation(2.0f, Quaternion(Vector3::Up, 0.3f), Vector3(1, 2, 3));
    ExpectMatrixNear(sim * Matrix4::InverseSimilarity(sim), Matrix4::Identity(), 1e-5f);
}

TEST(Matrix4, InPlaceFormsMatchOutOfPlace)
{
    Matrix4 m = Sample();
    const Matrix4 expected = Matrix4::Multiply(m, m);
    // Source and destination are the same object here. Writing elements before the old ones have
    // been read would corrupt the product.
    m *= m;
    ExpectMatrixNear(m, expected, 0.0f);
}

TEST(Matrix4, DeterminantIsProductOfScales)
{
    EXPECT_FLOAT_EQ(Matrix4::Determinant(Matrix4::Scale(2, 3, 4)), 24.0f);
    EXPECT_FLOAT_EQ(Matrix4::Determinant(Matrix4::Translation(Vector3(5, 6, 7))), 1.0f);
}

TEST(Matrix4, TransformsFollowRowVectorConvention)
{
    Matrix4 m;
    m.SetScaleRotationTranslation(2.0f, Quaternion::Identity(), Vector3(1, 2, 3));
    // The scale comes first and the translation is not scaled: (1, 0, 0) becomes (2, 0, 0), then
    // (3, 2, 3).
    const Vector3 p = m.TransformPoint(Vector3(1, 0, 0));
    EXPECT_EQ(p, Vector3(3, 2, 3));

    Matrix4 r;
    r.SetRotation(Quaternion(Vector3::Up, kHalfPi));
    const Vector3 q = r.TransformPoint(Vector3::Forward);
    EXPECT_NEAR(q.x, 1.0f, 1e-6f);
    EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);

    // Translation applied after rotation: A*B applies A first.
    const Matrix4 tr = Matrix4::Multiply(r, Matrix4::Translation(Vector3(0, 0, 5)));
    // Forward turns to (1, 0, 0) and then moves to (1, 0, 5). In the opposite order it would move
    // to (0, 0, 6) first and end up at (6, 0, 0).
    const Vector3 t = tr.TransformPoint(Vector3::Forward);
    EXPECT_NEAR(t.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.z, 5.0f, 1e-6f);
}

TEST(Matrix4, LookAtAndProjections)
{
    const Matrix4 view = Matrix4::LookAtRH(Vector3(0, 0, 5), Vector3::Zero, Vector3::Up);
    // The target lies 5 units ahead of the eye, and a right-handed view looks down negative Z,
    // hence z = -5.
    const Vector3 o = view.TransformPoint(Vector3::Zero);
    EXPECT_NEAR(o.x, 0.0f, 1e-6f);
    EXPECT_NEAR(o.y, 0.0f, 1e-6f);
    EXPECT_NEAR(o.z, -5.0f, 1e-6f);

    const Matrix4 p = Matrix4::PerspectiveFovRH(kHalfPi, 1.0f, 1.0f, 100.0f);
    // The vertical scale is 1 / tan(45 degrees) = 1, and an aspect ratio of 1 gives x the same
    // scale.
    EXPECT_NEAR(p.m[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-6f);
    EXPECT_EQ(p.m[2][3], -1.0f);
    EXPECT_EQ(p.m[3][3], 0.0f);
}

TEST(Matrix4, IsIdentityToleranceIsStrict)
{
    // The difference must be less than the tolerance, so at 0 even an exact identity fails (0 < 0
    // is false), and an error of 0.01 fails at 0.01.
    EXPECT_FALSE(Matrix4::Identity().IsIdentity(0.0f));
    EXPECT_TRUE(Matrix4::Identity().IsIdentity(1e-6f));
    Matrix4 m = Matrix4::Identity();
    m.m[2][1] = 0.01f;
    EXPECT_FALSE(m.IsIdentity(0.01f));
    EXPECT_TRUE(m.IsIdentity(0.02f));
}
