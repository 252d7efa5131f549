// Matrix builders checked against glm, an independent implementation. Our matrices are for row
// vectors and glm's for column vectors, so ours is the transpose of glm's in mathematical terms,
// which makes the two element arrays identical (glm stores columns, we store rows).
#include "Core/Math/Matrix4.h"

#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

namespace {

void ExpectSame(const Matrix4& ours, const glm::mat4& theirs, const char* what)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(ours.m[i][j], theirs[i][j], 1e-5f) << what << " element " << i << j;
}

glm::vec3 G(const Vector3& v) { return {v.x, v.y, v.z}; }

} // namespace

TEST(MatrixAgainstGlm, Projections)
{
    ExpectSame(Matrix4::PerspectiveFovRH(0.9f, 1.6f, 0.5f, 200.0f), glm::perspectiveRH_ZO(0.9f, 1.6f, 0.5f, 200.0f),
               "PerspectiveFovRH");
    ExpectSame(Matrix4::PerspectiveFovLH(0.9f, 1.6f, 0.5f, 200.0f), glm::perspectiveLH_ZO(0.9f, 1.6f, 0.5f, 200.0f),
               "PerspectiveFovLH");
    ExpectSame(Matrix4::OrthoOffCenterRH(-4, 6, -2, 3, 0.25f, 50), glm::orthoRH_ZO(-4.0f, 6.0f, -2.0f, 3.0f, 0.25f, 50.0f),
               "OrthoOffCenterRH");
    ExpectSame(Matrix4::OrthoOffCenter(-4, 6, -2, 3, 0.25f, 50), glm::orthoLH_ZO(-4.0f, 6.0f, -2.0f, 3.0f, 0.25f, 50.0f),
               "OrthoOffCenter");
    // The width/height forms are the off-centre forms centred on the origin.
    ExpectSame(Matrix4::OrthoRH(8, 6, 1, 9), glm::orthoRH_ZO(-4.0f, 4.0f, -3.0f, 3.0f, 1.0f, 9.0f), "OrthoRH");
    ExpectSame(Matrix4::OrthoLH(8, 6, 1, 9), glm::orthoLH_ZO(-4.0f, 4.0f, -3.0f, 3.0f, 1.0f, 9.0f), "OrthoLH");
    ExpectSame(Matrix4::PerspectiveRH(2, 1.5f, 1, 9), glm::frustumRH_ZO(-1.0f, 1.0f, -0.75f, 0.75f, 1.0f, 9.0f),
               "PerspectiveRH");
    ExpectSame(Matrix4::PerspectiveLH(2, 1.5f, 1, 9), glm::frustumLH_ZO(-1.0f, 1.0f, -0.75f, 0.75f, 1.0f, 9.0f),
               "PerspectiveLH");
}

TEST(MatrixAgainstGlm, LookAt)
{
    const Vector3 eye(3, 4, -5), at(0.5f, 1, 2), up(0.1f, 1, 0);
    ExpectSame(Matrix4::LookAtRH(eye, at, up), glm::lookAtRH(G(eye), G(at), G(up)), "LookAtRH");
    ExpectSame(Matrix4::LookAtLH(eye, at, up), glm::lookAtLH(G(eye), G(at), G(up)), "LookAtLH");
}

TEST(MatrixAgainstGlm, RotationProductInverse)
{
    const Quaternion q(Vector3(0.48f, -0.6f, 0.64f), 1.1f);
    Matrix4 r;
    r.SetRotation(q);
    const glm::quat gq(q.w, q.x, q.y, q.z);
    ExpectSame(r, glm::mat4_cast(gq), "SetRotation");

    Matrix4 a;
    a.SetScaleRotationTranslation3(Vector3(1.5f, 0.5f, 2.0f), q, Vector3(3, -1, 4));
    const glm::mat4 ga = glm::translate(glm::mat4(1.0f), glm::vec3(3, -1, 4)) * glm::mat4_cast(gq) *
                         glm::scale(glm::mat4(1.0f), glm::vec3(1.5f, 0.5f, 2.0f));
    ExpectSame(a, ga, "SetScaleRotationTranslation3");

    const Matrix4 b = Matrix4::LookAtRH(Vector3(1, 2, 3), Vector3::Zero, Vector3::Up);
    const glm::mat4 gb = glm::lookAtRH(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 1, 0));
    // Row vectors: A*B applies A first; column vectors: gb*ga applies ga first.
    ExpectSame(Matrix4::Multiply(a, b), gb * ga, "Multiply");
    ExpectSame(Matrix4::Inverse(a), glm::inverse(ga), "Inverse");
    ExpectSame(Matrix4::InverseGaussJordan(a), glm::inverse(ga), "InverseGaussJordan");
    EXPECT_NEAR(Matrix4::Determinant(a), glm::determinant(ga), 1e-4f);
}
