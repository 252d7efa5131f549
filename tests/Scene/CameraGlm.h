// GLM's side of the camera tests: our vectors and rotations as GLM's, and the view matrix GLM
// builds for a camera node at a place and rotation (the node looks along its +Z, up is its +Y).
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Core/Math/Matrix4.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector3.h"

namespace camera_test {

// In double, for the expected angles (the engine's own kPi is a float).
constexpr double kPiDouble = 3.14159265358979323846;

inline glm::vec3 G(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }
inline glm::quat G(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
// Element [r][c] of ours as GLM's [r][c]: a row-vector matrix reads as GLM's column-vector one,
// so GLM's products of these compose in the same order as ours.
inline glm::mat4 G(const Matrix4 &m) {
    glm::mat4 g;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            g[r][c] = m.m[r][c];
    return g;
}

inline glm::mat4 GlmView(const Vector3 &position, const Quaternion &rotation) {
    const glm::quat q = G(rotation);
    return glm::lookAtRH(G(position), G(position) + q * glm::vec3(0, 0, 1), q * glm::vec3(0, 1, 0));
}

} // namespace camera_test
