// Value-math benchmarks: matrix product, quaternion slerp and point transforms, each beside the
// same operation written with glm (header-only, benchmark use only).
#include "Core/Math/Matrix4.h"
#include "Core/Math/Quaternion.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <vector>

namespace {

// The seed is the angle about the axis (0.6, 0, 0.8), which is unit length since 0.36 + 0.64 = 1.
// Scale and translation are fixed, so two samples differ only in their rotation.
Matrix4 SampleMatrix(float seed)
{
    Matrix4 m;
    m.SetScaleRotationTranslation3(Vector3(1.5f, 0.5f, 2.0f), Quaternion(Vector3(0.6f, 0.0f, 0.8f), seed),
                                   Vector3(3, -1, 4));
    return m;
}

void BM_Matrix4Multiply(benchmark::State& state)
{
    Matrix4 a = SampleMatrix(0.3f), b = SampleMatrix(0.7f);
    for (auto _ : state) {
        // Makes the compiler assume the inputs may have changed; otherwise the same product could
        // be computed once and lifted out of the loop.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        Matrix4 c = Matrix4::Multiply(a, b);
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Matrix4Multiply);

void BM_GlmMat4Multiply(benchmark::State& state)
{
    // Rotations alone, without SampleMatrix's scale and translation; the full 4x4 product does the
    // same arithmetic whatever the elements hold.
    glm::mat4 a = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0.6f, 0.0f, 0.8f));
    glm::mat4 b = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.6f, 0.0f, 0.8f));
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        // glm transforms column vectors, so b * a is the product that applies a first.
        glm::mat4 c = b * a;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_GlmMat4Multiply);

void BM_QuaternionSlerp(benchmark::State& state)
{
    Quaternion a(Vector3::Up, 0.3f), b(Vector3(0.6f, 0.0f, 0.8f), 1.2f);
    float f = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        Quaternion c = Quaternion::Slerp(a, b, f);
        benchmark::DoNotOptimize(c);
        // Sweeps the blend factor so that no single value is timed. The test runs after f was
        // used, so the last step of each sweep lies just above 1 before f returns to 0.
        f = f > 1.0f ? 0.0f : f + 0.001f;
    }
}
BENCHMARK(BM_QuaternionSlerp);

void BM_GlmQuatSlerp(benchmark::State& state)
{
    glm::quat a = glm::angleAxis(0.3f, glm::vec3(0, 1, 0)), b = glm::angleAxis(1.2f, glm::vec3(0.6f, 0.0f, 0.8f));
    float f = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        glm::quat c = glm::slerp(a, b, f);
        benchmark::DoNotOptimize(c);
        f = f > 1.0f ? 0.0f : f + 0.001f;
    }
}
BENCHMARK(BM_GlmQuatSlerp);

// 1,048,576 points; at 12 bytes per glm::vec3 that is 12 MiB read and 12 MiB written per pass, so
// memory traffic is part of the time.
constexpr size_t kPoints = 1 << 20;

void BM_Matrix4TransformPoints(benchmark::State& state)
{
    std::vector<Vector3> in(kPoints), out(kPoints);
    // The moduli are distinct primes, so a triple comes back only after 97 * 89 * 83 = 716,539
    // points. Point 100 is (3, 11, 17).
    for (size_t i = 0; i < kPoints; ++i)
        in[i] = Vector3(float(i % 97), float(i % 89), float(i % 83));
    const Matrix4 m = SampleMatrix(0.4f);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            out[i] = m.TransformPoint(in[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}
BENCHMARK(BM_Matrix4TransformPoints)->Unit(benchmark::kMillisecond);

void BM_GlmTransformPoints(benchmark::State& state)
{
    std::vector<glm::vec3> in(kPoints), out(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
        in[i] = glm::vec3(float(i % 97), float(i % 89), float(i % 83));
    const glm::mat4 m = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0.6f, 0.0f, 0.8f));
    for (auto _ : state) {
        // w = 1 lets the translation column take part, and the result's w is dropped without a
        // divide.
        for (size_t i = 0; i < kPoints; ++i)
            out[i] = glm::vec3(m * glm::vec4(in[i], 1.0f));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
}
BENCHMARK(BM_GlmTransformPoints)->Unit(benchmark::kMillisecond);

} // namespace
