// The material block: the specular curve fit (checked against the fit computed again in double
// precision from its description), the scene's specular adjustment, fog from the scene or the
// render object's override, the shadow-intensity default, hashing and applying by the effect's
// parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Render/Scene/K7EffectMaterialInterface.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Scene.h"
#include "tests/Render/Scene/BlockTestSupport.h"

namespace {

using block_test::ExpectFloats;
using block_test::RecordingBlockEffect;

// The fit of x^e by (o + s x)^k, step by step as described, in double precision: the knot is
// bisected until the largest deviations below and above it agree within 0.0001.
struct ReferenceFit {
    // These starting values stand when FitInDouble returns early: s = 1 and o = 0 make the base x
    // itself.
    double s = 1.0, o = 0.0;
};
// Each pass picks a knot d between 0 and 1 and makes the curve meet x^e at d and at 1. It then
// measures the largest gap on either side of d and moves d until the two gaps match. The lambdas
// read fit by reference, so they follow each pass's new s and o.
ReferenceFit FitInDouble(double e, double k) {
    ReferenceFit fit;
    if (k > e)
        return fit;
    // The base is cut off at 0 because an even power such as k = 2 would turn a negative base back
    // into a positive value.
    auto F = [&](double x) {
        const double b = fit.o + fit.s * x;
        return b < 0.0 ? 0.0 : std::pow(b, k);
    };
    // The slope of the fit minus the slope of x^e. Where it crosses zero the gap between the
    // curves is at its largest. Left of -o / s the fit is flat at 0, so it has no slope there.
    auto D = [&](double x) {
        const double slope = x < -fit.o / fit.s ? 0.0 : k * fit.s * std::pow(fit.o + fit.s * x, k - 1.0);
        return slope - e * std::pow(x, e - 1.0);
    };
    double lo = 0.0, hi = 1.0;
    for (int pass = 0; pass < 200; ++pass) {
        const double d = (lo + hi) / 2.0;
        // Makes o + s d equal d^(e/k), and the next line makes o + s equal 1. With e = 4, k = 2
        // and d = 0.5: s = (0.25 - 1) / (0.5 - 1) = 1.5 and o = -0.5, so the fit at 0.5 is 0.25^2
        // = 0.0625, which is 0.5^4.
        fit.s = (std::pow(d, e / k) - 1.0) / (d - 1.0);
        fit.o = 1.0 - fit.s;
        double a = 0.0, b = d, u = d / 2.0;
        // Below the knot the fit lies under x^e: the difference first falls, then climbs back to 0
        // at d. A negative D therefore means the lowest point is further right. From a width of
        // 0.5 this takes 13 halvings.
        while (b - a > 0.0001) {
            u = (a + b) / 2.0;
            (D(u) < 0.0 ? a : b) = u;
        }
        const double e1 = std::fabs(F(u) - std::pow(u, e));
        // Above the knot the fit lies over x^e, so the difference rises first and the test on D is
        // the other way round.
        a = d;
        b = 1.0;
        double v = (a + b) / 2.0;
        while (b - a > 0.0001) {
            v = (a + b) / 2.0;
            (D(v) > 0.0 ? a : b) = v;
        }
        const double e2 = std::fabs(F(v) - std::pow(v, e));
        // If the gap above is the larger one, the knot moves up, which shortens the upper stretch;
        // otherwise it moves down.
        if (std::fabs(e1 - e2) <= 0.0001)
            break;
        (e2 > e1 ? lo : hi) = d;
    }
    return fit;
}

// One scene, one mesh object and one triangle set shared by the steps of a test. Tests change
// these inputs and fill a block from them, so a change reaches the block only with the next
// SetFromTriangleSet.
class MaterialBlock : public ::testing::Test {
protected:
    void SetUp() override {
        mObject.mpScene = &mScene;
        // A parameter of 1 gives the exponent 1 / (1 * 1) = 1 and so the plain s = 1, o = 0, which
        // keeps the curve search out of tests that are not about it.
        mSet.mfEccentricity = 1.0f;
    }
    // Runs before the members are destroyed, so the object is already detached from the scene when
    // its destructor runs.
    void TearDown() override { mObject.mpScene = nullptr; }

    // Fills, hashes and applies the block to an effect using `used`.
    block_test::Writes Apply(K7EffectMaterialInterface &block, std::initializer_list<int> used) {
        block.SetFromTriangleSet(mSet, &mObject);
        block.ComputeStateHash();
        RecordingBlockEffect effect(used);
        block.ApplyParameters(&effect, effect.Mask(), nullptr);
        return effect.Log();
    }

    Scene mScene;
    RenderObject_Mesh mObject{nullptr};
    D3DMesh::TriangleSet mSet;
};

TEST_F(MaterialBlock, ANewBlockAppliesOpaqueBlackDiffuseAndItsDefaults) {
    K7EffectMaterialInterface block;
    EXPECT_EQ(block.GetStateHash(), 0u);
    EXPECT_EQ(block.GetVarianceFlags(), 0u);
    RecordingBlockEffect effect;
    // The expected list fixes the order of the writes as well as which parameters are written.
    block.ApplyParameters(&effect, effect.Mask(), nullptr);
    // Always written whatever the effect uses; nothing of the specular group, outline or fog.
    EXPECT_EQ(effect.Order(), (std::vector<int32_t>{109, 120, 106, 108, 107}));
    ExpectFloats(effect.Last(108), {0, 0, 0, 1});
    ExpectFloats(effect.Last(107), {0, 0, 1, 0});
}

TEST_F(MaterialBlock, SpecularParameterOneIsTheStraightLine) {
    K7EffectMaterialInterface block;
    block_test::Writes effect = Apply(block, {104});
    EXPECT_EQ(block.mSpecularExponent, 1.0f);
    ExpectFloats(effect.Last(104), {1, 0, 0, 0});
    // The first three numbers are the specular colour, black here, and the fourth is the specular
    // parameter, 1. Only 104 was asked for; 105 comes with it.
    ExpectFloats(effect.Last(105), {0, 0, 0, 1});
}

TEST_F(MaterialBlock, SpecularParameterZeroHasTheFlooredExponent) {
    K7EffectMaterialInterface block;
    block.SetFromTriangleSet(mSet, &mObject);
    mSet.mfEccentricity = 0.0f;
    block.SetFromTriangleSet(mSet, &mObject);
    // The squared parameter is held at 0.000001 or more, so 0 gives 1 / 0.000001 = 1000000 instead
    // of a division by zero.
    EXPECT_FLOAT_EQ(block.mSpecularExponent, 1000000.0f);
    EXPECT_TRUE(std::isfinite(block.mSpecularFitScale));
    EXPECT_TRUE(std::isfinite(block.mSpecularFitOffset));
    EXPECT_NEAR(block.mSpecularFitScale + block.mSpecularFitOffset, 1.0f, 1e-4f) << "the curve passes (1, 1)";
}

// The block keeps its last fit and searches again only when the parameter differs, which the fit
// count makes visible.
TEST_F(MaterialBlock, ARepeatedParameterFitsOnce) {
    K7EffectMaterialInterface block;
    mSet.mfEccentricity = 0.3f;
    block.SetFromTriangleSet(mSet, &mObject);
    const float s = block.mSpecularFitScale;
    block.SetFromTriangleSet(mSet, &mObject);
    EXPECT_EQ(block.GetFitCount(), 1);
    mSet.mfEccentricity = 0.25f;
    block.SetFromTriangleSet(mSet, &mObject);
    EXPECT_EQ(block.GetFitCount(), 2);
    EXPECT_NE(block.mSpecularFitScale, s);
}

TEST_F(MaterialBlock, TheFitAgreesWithTheFitInDoublePrecision) {
    // Exponents of typical materials: parameters 0.2 to 0.7.
    for (float parameter : {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f}) {
        // 0.2 gives 25 and 0.7 about 2.04, so every exponent here is above the power 2 and none
        // takes the early return.
        const float e = 1.0f / (parameter * parameter);
        float s = 0, o = 0;
        const int passes = K7EffectMaterialInterface::FitSpecularCurve(e, 2.0f, s, o);
        const ReferenceFit expected = FitInDouble(e, 2.0);
        EXPECT_NEAR(s, expected.s, 2e-3 * std::fabs(expected.s)) << parameter;
        // The tolerance is scaled by s, not o: with o = 1 - s an error in s shows up in o at the
        // same size, even where o itself is close to 0.
        EXPECT_NEAR(o, expected.o, 2e-3 * std::fabs(expected.s)) << parameter;
        EXPECT_GE(passes, 1);
        EXPECT_LE(passes, K7EffectMaterialInterface::kMaxFitPasses);
    }
}

TEST_F(MaterialBlock, TheKnotSearchEndsEvenWhenTheDeviationsNeverMeet) {
    // Huge exponents squeeze the knot against 1, where it stops moving in float precision long
    // before the deviations agree: the passes are bounded and the last fit stands.
    for (float e : {1000000.0f, 40000.0f, 2500.0f, 2.0f, std::numeric_limits<float>::infinity()}) {
        float s = -7, o = -7;
        // The list also holds the edge where e equals the power, and infinity, which the floored
        // division can never produce and only a direct call can pass.
        const int passes = K7EffectMaterialInterface::FitSpecularCurve(e, 2.0f, s, o);
        EXPECT_LE(passes, K7EffectMaterialInterface::kMaxFitPasses) << e;
        EXPECT_TRUE(std::isfinite(s)) << e;
        EXPECT_TRUE(std::isfinite(o)) << e;
    }
    // Among the parameters of a material slider (steps of 0.0005) some reach the bound.
    int bounded = 0;
    // Runs from 0.0005 to 1. The first step squares to 0.00000025 and is lifted to the floor of
    // 0.000001.
    for (int i = 1; i <= 2000; ++i) {
        const float parameter = static_cast<float>(i) * 0.0005f;
        float s = 0, o = 0;
        const int passes =
            K7EffectMaterialInterface::FitSpecularCurve(1.0f / std::fmax(parameter * parameter, 0.000001f), 2.0f, s, o);
        // ASSERT rather than EXPECT, so a broken fit stops the test at once instead of reporting
        // up to 2000 times.
        ASSERT_LE(passes, K7EffectMaterialInterface::kMaxFitPasses);
        ASSERT_TRUE(std::isfinite(s) && std::isfinite(o)) << parameter;
        bounded += passes == K7EffectMaterialInterface::kMaxFitPasses ? 1 : 0;
    }
    EXPECT_GE(bounded, 1) << "no parameter needed the bound";
}

TEST_F(MaterialBlock, BadSpecularParametersApplyFiniteValues) {
    for (float parameter : {-0.5f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        // A new block for each parameter, so its fit count starts afresh.
        K7EffectMaterialInterface block;
        mSet.mfEccentricity = parameter;
        block_test::Writes effect = Apply(block, {104});
        for (float v : effect.Last(104))
            EXPECT_TRUE(std::isfinite(v)) << parameter;
        // A NaN one reads as 1 and fits once however often it comes.
        block.SetFromTriangleSet(mSet, &mObject);
        // NaN never equals itself, so comparing the raw parameter with the last one would fit
        // again on every fill.
        EXPECT_EQ(block.GetFitCount(), 1) << parameter;
    }
    // A negative one fits like its magnitude (the exponent squares it).
    K7EffectMaterialInterface negative, positive;
    // Both signs give 1 / 0.25 = 4, so the two scales must be identical, not just close.
    mSet.mfEccentricity = -0.5f;
    negative.SetFromTriangleSet(mSet, &mObject);
    mSet.mfEccentricity = 0.5f;
    positive.SetFromTriangleSet(mSet, &mObject);
    EXPECT_EQ(negative.mSpecularFitScale, positive.mSpecularFitScale);
}

TEST_F(MaterialBlock, TheScenesSpecularAdjustment) {
    mSet.mSpecularColor = Color(0.5f, 0.25f, 1.0f, 1.0f);
    mSet.mfReflectivity = 0.4f;
    mSet.mfEccentricity = 0.5f;
    mScene.mbSpecularMultiplierEnabled = true;
    mScene.mSpecularColorMultiplier = 2.0f;
    mScene.mSpecularIntensityMultiplier = 3.0f;
    // Multiplying the exponent by 4 is the same as halving the parameter: 0.5 becomes 0.25, and
    // the exponent goes from 1 / 0.25 = 4 to 1 / 0.0625 = 16.
    mScene.mSpecularExponentMultiplier = 4.0f;
    K7EffectMaterialInterface block;
    block_test::Writes effect = Apply(block, {105});
    // All four components scaled; the parameter divided by sqrt(4).
    EXPECT_EQ(block.mSpecularColor, Color(1.0f, 0.5f, 2.0f, 2.0f));
    ExpectFloats(effect.Last(105), {1.0f, 0.5f, 2.0f, 0.25f});
    // 0.4 * 3 = 1.2. The third number of 104 carries the scaled reflectivity, while 106 keeps the
    // unscaled 0.4.
    EXPECT_FLOAT_EQ(effect.Last(104)[2], 1.2f) << "the scaled reflectivity";
    ExpectFloats(effect.Last(106), {0.4f}, "the reflectivity as the material has it");
    // A factor of 0 or below cannot divide by zero.
    mScene.mSpecularExponentMultiplier = -1.0f;
    K7EffectMaterialInterface floored;
    floored.SetFromTriangleSet(mSet, &mObject);
    EXPECT_TRUE(std::isfinite(floored.mSpecularFitScale));
    // The divisor stops at 0.000001, so the parameter becomes 0.5 / 0.000001 = 500000.
    EXPECT_FLOAT_EQ(floored.mSpecularParameter, 0.5f * 1000000.0f);
}

TEST_F(MaterialBlock, BumpShadowGlowAndOutlineValues) {
    mSet.mfBumpHeight = 1.0f;
    mSet.mReceiveShadowIntensity = -1.0f;
    mSet.mGlowIntensity = 0.75f;
    mSet.mToonOutlineColor = Color(0.1f, 0.2f, 0.3f, 1.0f);
    mObject.mRecShadowsIntensity = 0.3f;
    K7EffectMaterialInterface block;
    block_test::Writes effect = Apply(block, {110, 111});
    // A bump height of 1 gives 2.6 in the first two numbers, where the new block had 0; the last
    // two stay 1 and 0.
    ExpectFloats(effect.Last(107), {2.6f, 2.6f, 1.0f, 0.0f});
    ExpectFloats(effect.Last(109), {0.3f}, "-1 takes the render object's default");
    ExpectFloats(effect.Last(120), {0.75f});
    ExpectFloats(effect.Last(110), {0.1f, 0.2f, 0.3f, 1.0f});
    ExpectFloats(effect.Last(111), {0.0f});
    mSet.mReceiveShadowIntensity = 0.7f;
    // Apply returns a new log each time, so the checks below see only this second pass.
    effect = Apply(block, {});
    ExpectFloats(effect.Last(109), {0.7f}, "any other value is used unchanged");
    EXPECT_FALSE(effect.Wrote(110));
    EXPECT_FALSE(effect.Wrote(111));
}

TEST_F(MaterialBlock, OneParameterOfTheSpecularGroupBringsTheSpecularPair) {
    K7EffectMaterialInterface block;
    block_test::Writes fogOnly = Apply(block, {112});
    EXPECT_TRUE(fogOnly.Wrote(104));
    EXPECT_TRUE(fogOnly.Wrote(105));
    EXPECT_TRUE(fogOnly.Wrote(112));
    EXPECT_FALSE(fogOnly.Wrote(113));
    // The block is filled with the same values as before; only the effect's parameters differ, and
    // 31 is outside the group.
    block_test::Writes none = Apply(block, {31});
    EXPECT_FALSE(none.Wrote(104));
    EXPECT_FALSE(none.Wrote(105));
}

TEST_F(MaterialBlock, FogFromTheSceneOrTheObjectsOverride) {
    mScene.mbFogEnabled = true;
    mScene.mFogColor = Color(0.5f, 0.5f, 0.5f, 1.0f);
    mScene.mFogNearPlane = 2.0f;
    mScene.mFogFarPlane = 9.0f;
    K7EffectMaterialInterface block;
    block_test::Writes effect = Apply(block, {112, 113, 114});
    EXPECT_EQ(block.GetVarianceFlags(), 0x20000u);
    ExpectFloats(effect.Last(113), {2.0f});
    ExpectFloats(effect.Last(114), {9.0f});
    mObject.mbFogOverride = true;
    mObject.mbFogMeshEnabled = false;
    mObject.mFogMeshNearPlane = 4.0f;
    // The same block is filled again, so the flag must be cleared as well as set. The override
    // replaces the scene's fog as a whole: it is off although the scene's is on, yet the near
    // distance of 4 is still written.
    effect = Apply(block, {113});
    EXPECT_EQ(block.GetVarianceFlags(), 0u);
    ExpectFloats(effect.Last(113), {4.0f});
}

TEST_F(MaterialBlock, PivotSphericalNormalsAndScattering) {
    mSet.mToonSphericalNormals = true;
    mSet.mToonSphericalNormalCenter = Vector3(1, 2, 3);
    mSet.mSubsurfaceScateringRadius = 0.5f;
    K7EffectMaterialInterface block;
    block_test::Writes effect = Apply(block, {145, 146, 115});
    // The centre is a point, so its fourth number is 1; the flag below goes out as the float 1.
    ExpectFloats(effect.Last(145), {1, 2, 3, 1});
    ExpectFloats(effect.Last(146), {1.0f});
    ExpectFloats(effect.Last(115), {0.5f, 0, 0, 0});
}

TEST_F(MaterialBlock, TheHashCoversTheParameterWordsOnly) {
    // Two separate blocks filled alike must hash alike, so nothing particular to one object may
    // enter the hash.
    K7EffectMaterialInterface a, b;
    mSet.mfEccentricity = 0.4f;
    a.SetFromTriangleSet(mSet, &mObject);
    b.SetFromTriangleSet(mSet, &mObject);
    EXPECT_EQ(a.ComputeStateHash(), b.ComputeStateHash());
    EXPECT_NE(a.GetStateHash(), 0u);
    // The derived fit is not folded.
    b.mSpecularFitScale += 1.0f;
    EXPECT_EQ(a.ComputeStateHash(), b.ComputeStateHash());
    // The fog byte, the last word (scattering) and the diffuse colour are.
    for (auto change : {+[](K7EffectMaterialInterface &m) { m.mbFogEnabled = true; },
                        +[](K7EffectMaterialInterface &m) { m.mSubsurfaceScattering = 1.0f; },
                        +[](K7EffectMaterialInterface &m) { m.mDiffuseColor.g = 1.0f; }}) {
        // Each change is made to a fresh copy, so every one has to alter the hash by itself.
        K7EffectMaterialInterface c = a;
        // The + before each lambda turns it into a plain function pointer, which gives the braced
        // list a single element type.
        change(c);
        EXPECT_NE(c.ComputeStateHash(), a.ComputeStateHash());
    }
}

} // namespace
