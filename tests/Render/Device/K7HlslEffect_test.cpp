// The register-level effect on the call recorder: register ranges per group and side, uploads of
// only the changed groups and sides, blocks skipped by their hashes, textures and sampler states
// set only when they change (sRGB only with gamma-correct rendering), streams at their elements'
// offsets, the technique fall-back, the clamped array setters, and the entries creation refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/Math/Color.h"
#include "Render/Device/K7EffectStats.h"
#include "tests/Render/Device/EffectTestSupport.h"

using namespace effect_test;

namespace {

// Runs each test against a recorded device: a test builds an effect from manifest text with Make,
// clears the recorder, does one step and compares the calls that step left behind. The fixture
// keeps the binary of the last effect made, so a test works with one effect at a time.
class HlslEffect : public EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a device that did not start.
        ASSERT_TRUE(Start());
    }
    void TearDown() override {
        // Released by hand, because the member itself would be destroyed only after TearDown, when
        // the base fixture has already been taken down.
        mpBinary.reset();
        EffectTest::TearDown();
    }

    // The effect of a one-effect manifest (kept with its binary).
    K7HlslEffect_D3D *Make(const std::string &manifest) {
        // Replaces the binary of an earlier call, so an effect pointer from that call must not be
        // used any more. Tests end the pass and technique of the old effect first.
        mpBinary = PackOne(manifest);
        if (mpBinary == nullptr)
            return nullptr;
        // A refused effect comes back as null and the cast keeps it null, so callers can check the
        // result of Make for both kinds of failure.
        return static_cast<K7HlslEffect_D3D *>(mpBinary->GetEffect());
    }

    // Gives an object the name it has in the recorded calls, so that an expected call line can be
    // put together from it.
    std::string Name(const D3D9Resource *object) { return D3D9TraceArg(object).text; }

    std::unique_ptr<K7EffectBinary> mpBinary;
};

// A pass binding the given parameters (vertex and pixel lines) with trivial shaders.
std::string PassWith(const std::string &bindings, const std::string &extra = "") {
    // The bindings follow the two programs of the pass, one per line, and have to bring their own
    // line ends. Text in extra comes after them.
    return std::string("pass\nstreams 0x3\nvs\n") + kTransformVs3 + "end\nps\n" + kTintedTexturePs3 + "end\n" + bindings +
           extra;
}

// A range runs from the lowest register bound in the group to the last one used, gaps included.
// With sWorldMatrix at 20 to 23 and sViewMatrix at 4 to 7 it starts at 4 and counts 24 - 4 = 20,
// so the unbound registers 8 to 19 are in it. Groups are numbered like the block masks, and a side
// without constants has first 0 and count 0.
TEST_F(HlslEffect, RegisterRangesCoverEachGroupsParametersPerSide) {
    const struct {
        const char *bindings;
        int side; // 0 vertex, 1 pixel
        int group;
        int first;
        int count;
    } cases[] = {
        // A 4 x 4 matrix alone at register 10.
        {"vertex sWorldViewProjectionMatrix 10\n", 0, 0, 10, 4},
        {"vertex sWorldViewProjectionMatrix 10\n", 1, 0, 0, 0},
        // From the lowest register to the last row of the highest parameter.
        {"vertex sWorldMatrix 20\nvertex sViewMatrix 4\n", 0, 0, 4, 20},
        {"vertex sCameraPosition 2\nvertex sWorldMatrix 40\n", 0, 0, 2, 42},
        // Nine vectors, and a float taking a whole register.
        {"vertex eSHParam 30\n", 0, 4, 30, 9},
        {"pixel sMaterialReflectivity 7\n", 1, 2, 7, 1},
        // The pixel side only.
        {"pixel sMaterialDiffuseColor 0\n", 1, 2, 0, 1},
        {"pixel sMaterialDiffuseColor 0\n", 0, 2, 0, 0},
        // Textures take no constant registers.
        {"pixel Sampler_sDiffuseMap 3\n", 1, 3, 0, 0},
        {"pixel Sampler_sDiffuseMap 3\npixel sTextureMatrix0 5\n", 1, 3, 5, 1},
        // Eighteen matrices.
        {"vertex sSkinningMatrices 100\n", 0, 1, 100, 72},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bindings);
        K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + PassWith(c.bindings));
        ASSERT_NE(effect, nullptr);
        const K7HlslEffect_D3D::Pass &pass = effect->GetTechniqueAt(0)->mPasses[0];
        // The same group has one range per side, since a parameter may be bound for one shader and
        // not for the other.
        const K7HlslEffect_D3D::RegisterRange &range = c.side == 0 ? pass.mVertexRanges[c.group] : pass.mPixelRanges[c.group];
        EXPECT_EQ(range.mFirst, c.first);
        EXPECT_EQ(range.mCount, c.count);
    }
}

TEST_F(HlslEffect, TheTechniqueFallsBackToTheFirst) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3) + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    // GetTechniqueIndex reports exact matches, hence -1 for 5. BeginTechnique, GetPassCount and
    // IsTechniqueSupported take the first technique for a number the effect lacks, and so answer
    // for technique 0 here.
    EXPECT_EQ(effect->GetTechniqueIndex(0), 0);
    EXPECT_EQ(effect->GetTechniqueIndex(5), -1);
    // The result is the number of passes, which tells a caller how many times to run BeginPass and
    // EndPass.
    EXPECT_EQ(effect->BeginTechnique(5), 2);
    EXPECT_EQ(effect->GetPassCount(7), 2);
    EXPECT_TRUE(effect->IsTechniqueSupported(3));
    effect->BeginPass(1);
    EXPECT_EQ(effect->GetCurrentPass(), &effect->GetTechniqueAt(0)->mPasses[1]);
    effect->EndPass();
    effect->EndTechnique();
    // Two techniques: each number finds its own.
    effect = Make("effect Simple\ntechnique 3\n" + TexturedPass(2) + "technique 0\n" + TexturedPass(3) + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetPassCount(0), 2);
    EXPECT_EQ(effect->GetPassCount(3), 1);
    // First means first in the manifest, not lowest number: 6 falls back to technique 3 with its
    // one pass, not to technique 0 with two.
    EXPECT_EQ(effect->GetPassCount(6), 1) << "the first technique of the file";
    // No technique at all.
    effect = Make("effect Simple\n");
    ASSERT_NE(effect, nullptr);
    // Zero passes keep a caller's pass loop from running at all.
    EXPECT_EQ(effect->BeginTechnique(0), 0);
    EXPECT_FALSE(effect->IsTechniqueSupported(0));
}

TEST_F(HlslEffect, APixelOnlyParameterUploadsOnlyThePixelRange) {
    // The tests rely on what TexturedPass binds: parameter 37 (a matrix) at vertex register 10,
    // 108 (the diffuse colour) at pixel register 0 and the diffuse map, 64, at stage 0.
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    // Cleared after BeginPass, so the calls counted below come from Draw alone.
    mRecorder.Clear();
    TestBlock material({VectorValue(108, 0.25f, 0.5f, 0.75f, 1.0f)});
    K7RenderInst draw;
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = &material;
    effect->Draw(draw);
    EXPECT_EQ(material.mApplied, 1);
    // The material block was applied, but the pass binds none of its parameters on the vertex
    // side, so that range is empty and nothing is sent there.
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF("), 0u);
    EXPECT_EQ(Calls("SetPixelShaderConstantF("),
              std::vector<std::string>{"SetPixelShaderConstantF(0, {0.25,0.5,0.75,1}, 1) -> D3D_OK"});
    // The shadow is the effect's own copy of the constant registers. GetPixelShadow gives the
    // floats of one register, so index 2 is the third component of register 0.
    const float *shadow = K7HlslEffect_D3D::GetPixelShadow(0);
    EXPECT_EQ(shadow[2], 0.75f);
    // A float parameter fills its register with the value.
    effect->EndPass();
    // The first effect is ended before Make replaces its binary.
    effect->EndTechnique();
    effect = Make("effect Simple\ntechnique 0\n" + PassWith("vertex sScreenAspectRatio 3\n"));
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    mRecorder.Clear();
    TestBlock textures({BlockValue{54, 1, {1.5f}, nullptr}});
    // Parameter 54 belongs to the textures group, so the value travels in that block and the
    // material slot is emptied.
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = nullptr;
    draw.mpParameters[K7EffectParameterInterface::eTextures] = &textures;
    effect->Draw(draw);
    EXPECT_EQ(Calls("SetVertexShaderConstantF("),
              std::vector<std::string>{"SetVertexShaderConstantF(3, {1.5,1.5,1.5,1.5}, 1) -> D3D_OK"});
    effect->EndPass();
    effect->EndTechnique();
}

// Follows one effect through a series of draws. For each group the effect remembers the block
// applied last; a block with the same hash is skipped, and the reset at the end of a pass makes it
// forget. The order of the draws matters, as each expects what the one before left.
TEST_F(HlslEffect, UnchangedBlocksAreSkippedUntilThePassResetsThem) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    TestBlock matrices({MatrixValue(37, kIdentity)});
    TestBlock material({VectorValue(108, 1, 1, 1, 1)});
    TestBlock lights({VectorValue(4, 1, 0, 0, 1)}); // a group the effect does not use
    K7RenderInst draw;
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &matrices;
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = &material;
    draw.mpParameters[K7EffectParameterInterface::eLights] = &lights;
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    // The counters run on across draws, so they are set to zero before the first one that is
    // counted.
    K7EffectStats::ResetFrame();
    mRecorder.Clear();
    effect->Draw(draw);
    EXPECT_EQ(matrices.mApplied, 1);
    EXPECT_EQ(material.mApplied, 1);
    // The pass binds no light parameter, so the block is passed over without being applied.
    EXPECT_EQ(lights.mApplied, 0);
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF(10, "), 1u);
    EXPECT_EQ(CountCalls("SetPixelShaderConstantF(0, "), 1u);
    // Two blocks, matrices and material, with one upload each: the first on the vertex side, the
    // second on the pixel side.
    EXPECT_EQ(K7EffectStats::GetBlocks(), 2);
    EXPECT_EQ(K7EffectStats::GetUploads(), 2);
    // A second draw with blocks of the same hashes (another block object of equal values too).
    TestBlock sameMatrices({MatrixValue(37, kIdentity)});
    // Another object with equal values: the hash decides whether a block is new, not its address.
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &sameMatrices;
    mRecorder.Clear();
    effect->Draw(draw);
    EXPECT_EQ(sameMatrices.mApplied, 0);
    EXPECT_EQ(material.mApplied, 1);
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF("), 0u);
    EXPECT_EQ(CountCalls("SetPixelShaderConstantF("), 0u);
    // Still 2 from the first draw, so skipped blocks are not counted.
    EXPECT_EQ(K7EffectStats::GetBlocks(), 2);
    // A changed block is applied with the one applied before it.
    TestBlock tint({VectorValue(108, 0.5f, 0.5f, 0.5f, 1)});
    draw.mpParameters[K7EffectParameterInterface::eMaterial] = &tint;
    effect->Draw(draw);
    EXPECT_EQ(tint.mApplied, 1);
    // The block is handed the one applied before it, which must therefore still exist at this
    // point. Here material lives to the end of the test.
    EXPECT_EQ(tint.mpLastPrevious, &material);
    EXPECT_EQ(sameMatrices.mApplied, 0);
    // After the pass ends with the reset, everything is applied again.
    effect->EndPassAndResetParameters();
    effect->BeginPass(0);
    mRecorder.Clear();
    effect->Draw(draw);
    EXPECT_EQ(sameMatrices.mApplied, 1);
    EXPECT_EQ(tint.mApplied, 2);
    // After the reset there is no earlier block to compare with, so the block gets null and has to
    // write all its values.
    EXPECT_EQ(tint.mpLastPrevious, nullptr);
    EXPECT_EQ(CountCalls("SetVertexShaderConstantF("), 1u);
    // A block that was never hashed (hash 0) is not taken for one applied after a reset.
    effect->EndPassAndResetParameters();
    effect->BeginPass(0);
    TestBlock unhashed({MatrixValue(37, kIdentity)});
    // Set by hand to 0, so that a state that has forgotten its blocks meets the hash most easily
    // confused with it.
    unhashed.mStateHash = 0;
    draw.mpParameters[K7EffectParameterInterface::eMatrices] = &unhashed;
    effect->Draw(draw);
    EXPECT_EQ(unhashed.mApplied, 1);
    effect->EndPass();
    effect->EndTechnique();
}

TEST_F(HlslEffect, TexturesBindOnceAndAgainAfterTheTechniqueEnds) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    K7Texture texture;
    FillTexture(texture, 2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
    const std::string bind = "SetTexture(0, " + Name(texture.GetD3DTexture()) + ") -> D3D_OK";
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    mRecorder.Clear();
    EXPECT_TRUE(effect->SetTexture(64, &texture));
    // The second call reaches no device, yet answers true: the result says that the pass binds the
    // parameter, not that something changed.
    EXPECT_TRUE(effect->SetTexture(64, &texture));
    EXPECT_EQ(Calls("SetTexture("), std::vector<std::string>{bind});
    // One bit per stage; stage 0 alone gives 1.
    EXPECT_EQ(effect->GetUsedStages(), 1u);
    // Parameters the pass does not bind, and constants, answer false.
    EXPECT_FALSE(effect->SetTexture(65, &texture));
    // Parameter 37 is bound by the pass, but as a matrix, so it has no sampler stage.
    EXPECT_FALSE(effect->SetTexture(37, &texture));
    effect->EndPass();
    // Cleared between the two calls, so the unbinding seen below belongs to EndTechnique and not
    // to EndPass.
    mRecorder.Clear();
    effect->EndTechnique();
    EXPECT_EQ(Calls("SetTexture("), std::vector<std::string>{"SetTexture(0, null) -> D3D_OK"});
    EXPECT_EQ(CountCalls("SetVertexShader(null)"), 1u);
    EXPECT_EQ(CountCalls("SetPixelShader(null)"), 1u);
    EXPECT_EQ(CountCalls("SetIndices(null)"), 1u);
    EXPECT_EQ(effect->GetUsedStages(), 0u);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    mRecorder.Clear();
    effect->SetTexture(64, &texture);
    // Ending the technique unbound the stage, so the same texture has to be sent again. The
    // remembered sampler states outlive the technique, which is why none of them follow.
    EXPECT_EQ(Calls("SetTexture("), std::vector<std::string>{bind});
    // The sampler states were set the first time and have not changed since.
    EXPECT_EQ(CountCalls("SetSamplerState("), 0u);
    // A texture without a device texture unbinds the stage.
    K7Texture empty;
    mRecorder.Clear();
    effect->SetTexture(64, &empty);
    // Both calls come down to null. The first unbinds the stage and the second finds it unbound,
    // so one call is recorded.
    effect->SetTexture(64, nullptr);
    EXPECT_EQ(Calls("SetTexture("), std::vector<std::string>{"SetTexture(0, null) -> D3D_OK"});
    effect->EndPass();
    effect->EndTechnique();
    EXPECT_TRUE(effect->SetTextureBySlot(0, &texture) == false) << "no pass is current";
}

// The state set for a stage is the texture's own, with the fields given by the effect laid over
// it. Texture a asks for wrap in U and for filtering, but the effect wins: U is set to 3 (clamp)
// and the three filters to 1 (point). V has no override and stays at 1 (wrap).
TEST_F(HlslEffect, SamplerStatesMergeTheEffectsOverTheTexturesAndChangeFieldByField) {
    RenderDevice::GetState().mbGammaCorrect = false;
    // The effect clamps U and turns filtering off for the diffuse map.
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3) +
                                    "sampler sDiffuseMap AddressU 0\nsampler sDiffuseMap Filtered 0\n");
    ASSERT_NE(effect, nullptr);
    // The mask marks which fields the effect gave. Without it a given value of 0, as for AddressU
    // here, could not be told from a field left out.
    EXPECT_EQ(effect->GetDefaultSamplerMask(0).GetField(K7SamplerStateBlock::eAddressU), 0xFu);
    K7Texture a, b;
    FillTexture(a, 1, 1, {0xFF808080u});
    FillTexture(b, 1, 1, {0xFF404040u});
    // Texture a: wrap, wrap, filtered, white border, sRGB; texture b the same but clamped in V.
    a.mSamplerState = K7SamplerStateBlock(0);
    a.mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 1);
    a.mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 1);
    a.mSamplerState.SetField(K7SamplerStateBlock::eFiltered, 1);
    a.mSamplerState.SetField(K7SamplerStateBlock::eBorder, 1);
    a.mSamplerState.SetField(K7SamplerStateBlock::eSRGB, 1);
    b.mSamplerState = a.mSamplerState;
    // After this, V is the one field in which b differs from a, so changing from a to b should
    // cost a single call.
    b.mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    mRecorder.Clear();
    effect->SetTexture(64, &a);
    // The cache knows nothing yet: every field is set (sRGB not: gamma-correct rendering is off).
    EXPECT_EQ(Calls("SetSamplerState("),
              (std::vector<std::string>{"SetSamplerState(0, D3DSAMP_ADDRESSU, 3) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_ADDRESSV, 1) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFFFFFF) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_MINFILTER, 1) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_MIPFILTER, 1) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_MAGFILTER, 1) -> D3D_OK"}));
    mRecorder.Clear();
    effect->SetTexture(64, &b);
    EXPECT_EQ(Calls("SetSamplerState("),
              std::vector<std::string>{"SetSamplerState(0, D3DSAMP_ADDRESSV, 3) -> D3D_OK"});
    effect->EndPass();
    effect->EndTechnique();

    // With gamma-correct rendering the sRGB field is set too, as it changes.
    RenderDevice::GetState().mbGammaCorrect = true;
    // Makes the cache forget what it set. Without the request, states left from the first half of
    // the test would be skipped and the count below would be lower.
    RenderDevice::GetState().mbSamplerCacheResetRequested = true;
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    mRecorder.Clear();
    effect->SetTexture(64, &a);
    EXPECT_EQ(CountCalls("SetSamplerState(0, D3DSAMP_SRGBTEXTURE, 1)"), 1u);
    // The six calls from above and the one for sRGB.
    EXPECT_EQ(CountCalls("SetSamplerState("), 7u) << "every field again after the cache reset";
    // Now b differs from a in two fields, V and sRGB, and two calls are expected.
    b.mSamplerState.SetField(K7SamplerStateBlock::eSRGB, 0);
    mRecorder.Clear();
    effect->SetTexture(64, &b);
    EXPECT_EQ(Calls("SetSamplerState("),
              (std::vector<std::string>{"SetSamplerState(0, D3DSAMP_ADDRESSV, 3) -> D3D_OK",
                                        "SetSamplerState(0, D3DSAMP_SRGBTEXTURE, 0) -> D3D_OK"}));
    effect->EndPass();
    effect->EndTechnique();
    // The flag lives in the device state and not in the effect, so it would otherwise stay on
    // after this test.
    RenderDevice::GetState().mbGammaCorrect = false;
}

TEST_F(HlslEffect, WithGammaOffTheSrgbSamplerStateIsNeverSet) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    K7Texture textures[3];
    for (int i = 0; i < 3; ++i) {
        FillTexture(textures[i], 1, 1, {0xFF000000u});
        // Gives 0, 1, 0, so the field changes with each texture and would cause a call each time
        // if it were not held back.
        textures[i].mSamplerState.SetField(K7SamplerStateBlock::eSRGB, static_cast<uint32_t>(i & 1));
    }
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    for (K7Texture &texture : textures)
        effect->SetTexture(64, &texture);
    // The recorder is not cleared in this test, so the count also covers BeginTechnique and
    // BeginPass.
    EXPECT_EQ(CountCalls("SetSamplerState(0, D3DSAMP_SRGBTEXTURE"), 0u);
    effect->EndPass();
    effect->EndTechnique();
}

TEST_F(HlslEffect, StreamsComeFromTheElementsAndBindOnlyWhenTheyChange) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    // One block of vertices: position (12 bytes) and texture coordinate (8 bytes).
    const float quad[4][5] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}, {-1, -1, 0.5f, 0, 1}};
    K7VertexBuffer vertices;
    // A row is 5 floats, so the stride is 20 bytes. Stream 0 reads 3 floats from offset 0 and
    // stream 1 reads 2 floats from offset 12 of the same buffer, which is why both expected stream
    // calls name one buffer.
    FillVertexBuffer(vertices, quad, 4, 20, {{0, 0, 3}, {1, 12, 2}});
    K7IndexBuffer indices;
    FillIndexBuffer(indices, {0, 1, 2, 0, 2, 3});
    K7RenderInst draw;
    K7RenderInst::VertexBufferLink link{&vertices, nullptr};
    draw.AddVertexBuffer(link);
    // Starts at index 0 and draws 2 triangles. The start and the triangle count appear as the last
    // two arguments of the recorded draw.
    K7RenderInst::Range range{0, 2, 4, nullptr};
    draw.AddRange(range);
    draw.mpIndexBuffer = &indices;
    draw.mMinIndex = 0;
    draw.mMaxIndex = 3;
    // Direct3D 9 accepts draw calls only between BeginScene and EndScene.
    RenderDevice::BeginScene();
    effect->BeginTechnique(0);
    // Cleared after BeginTechnique: the declaration and the two shaders counted below are set by
    // BeginPass.
    mRecorder.Clear();
    effect->BeginPass(0);
    EXPECT_EQ(CountCalls("SetVertexDeclaration("), 1u);
    EXPECT_EQ(CountCalls("SetVertexShader(vs#"), 1u);
    EXPECT_EQ(CountCalls("SetPixelShader(ps#"), 1u);
    mRecorder.Clear();
    effect->Draw(draw);
    const std::string vb = Name(vertices.mpVertexBuffer);
    EXPECT_EQ(Calls("SetStreamSource("), (std::vector<std::string>{"SetStreamSource(0, " + vb + ", 0, 20) -> D3D_OK",
                                                                   "SetStreamSource(1, " + vb + ", 12, 20) -> D3D_OK"}));
    EXPECT_EQ(Calls("SetIndices("), std::vector<std::string>{"SetIndices(" + Name(indices.mpIndexBuffer) + ") -> D3D_OK"});
    EXPECT_EQ(Calls("DrawIndexedPrimitive("),
              std::vector<std::string>{"DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2) -> D3D_OK"});
    // Again: only the draw.
    mRecorder.Clear();
    // The second triangle of the quad on its own: one triangle from index 3. Ranges are drawn in
    // the order in which they were added.
    K7RenderInst::Range second{3, 1, 4, nullptr};
    draw.AddRange(second);
    effect->Draw(draw);
    // Buffers, offsets and stride are the same as in the last draw, so neither streams nor indices
    // are set again.
    EXPECT_EQ(CountCalls("SetStreamSource("), 0u);
    EXPECT_EQ(CountCalls("SetIndices("), 0u);
    EXPECT_EQ(Calls("DrawIndexedPrimitive("),
              (std::vector<std::string>{"DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2) -> D3D_OK",
                                        "DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 1) -> D3D_OK"}));
    // The end of the pass unbinds the streams it read.
    mRecorder.Clear();
    effect->EndPass();
    EXPECT_EQ(Calls("SetStreamSource("), (std::vector<std::string>{"SetStreamSource(0, null, 0, 0) -> D3D_OK",
                                                                   "SetStreamSource(1, null, 0, 0) -> D3D_OK"}));
    // Without indices the ranges are plain draws (of vertices 0..2 and 1..3 here).
    effect->BeginPass(0);
    draw.mpIndexBuffer = nullptr;
    // The range was added long before, yet the change takes effect in the next draw: the draw
    // refers to this object and does not hold a copy, so a range has to live as long as the draw
    // uses it.
    range.mCount = 1;
    // Without indices the start counts vertices. There are four of them, so a triangle may start
    // at 1 at the latest; the old start of 3 would read past the buffer.
    second.mStart = 1;
    mRecorder.Clear();
    effect->Draw(draw);
    EXPECT_EQ(Calls("DrawPrimitive("), (std::vector<std::string>{"DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1) -> D3D_OK",
                                                                 "DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1) -> D3D_OK"}));
    effect->EndPass();
    effect->EndTechnique();
    RenderDevice::EndScene();
}

TEST_F(HlslEffect, ThePassRenderStateOverridesTheDrawsUnderItsMask) {
    // The pass gives two fields. One of them is 0 and must still win over the draw's 1, so the
    // mask decides, not whether the value is zero.
    K7HlslEffect_D3D *effect =
        Make("effect Simple\ntechnique 0\n" + TexturedPass(3) + "state CullMode 1\nstate ZWriteEnable 0\n");
    ASSERT_NE(effect, nullptr);
    K7RenderInst draw;
    draw.mRenderState.SetField(K7RenderStateBlock::eCullMode, 3);
    draw.mRenderState.SetField(K7RenderStateBlock::eZWriteEnable, 1);
    draw.mRenderState.SetField(K7RenderStateBlock::eAlphaRef, 77);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    effect->Draw(draw);
    const K7RenderStateBlock &applied = RenderDevice::GetCurrentRenderStateBlock();
    EXPECT_EQ(applied.GetField(K7RenderStateBlock::eCullMode), 1u);
    EXPECT_EQ(applied.GetField(K7RenderStateBlock::eZWriteEnable), 0u);
    // The pass leaves this field out, so the draw's value comes through.
    EXPECT_EQ(applied.GetField(K7RenderStateBlock::eAlphaRef), 77u);
    effect->EndPass();
    effect->EndTechnique();
}

// Each array is cut to the size of its parameter. A neighbour placed directly behind it holds the
// marker 9, and a write that ran over would replace it.
TEST_F(HlslEffect, ArraySettersNeverWritePastTheirParameter) {
    // The eighteen matrices at 0..71 with a colour right after them, and a colour at 100 with
    // another right after it.
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" +
                                    PassWith("vertex sSkinningMatrices 0\nvertex sLight0Color 72\n"
                                             "vertex sLight1Color 100\nvertex sLight2Color 101\n"));
    ASSERT_NE(effect, nullptr);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    const float marker[4] = {9, 9, 9, 9};
    ASSERT_TRUE(effect->SetVector(4, marker));
    ASSERT_TRUE(effect->SetVector(8, marker));
    // Twenty matrices need 80 registers, but the parameter has 18 * 4 = 72. The last two are
    // dropped, and register 71 holds the last row that is written.
    std::vector<float> twenty(16 * 20, 1.0f);
    EXPECT_TRUE(effect->SetMatrixArray(142, 20, twenty.data()));
    EXPECT_EQ(K7HlslEffect_D3D::GetVertexShadow(71)[3], 1.0f);
    EXPECT_EQ(K7HlslEffect_D3D::GetVertexShadow(72)[0], 9.0f) << "the 19th matrix is not written";
    std::vector<float> five(4 * 5, 2.0f);
    // Five vectors are offered to a parameter of one, so register 100 takes the first and 101
    // keeps its marker.
    EXPECT_TRUE(effect->SetVectorArray(6, 5, five.data()));
    EXPECT_EQ(K7HlslEffect_D3D::GetVertexShadow(100)[0], 2.0f);
    EXPECT_EQ(K7HlslEffect_D3D::GetVertexShadow(101)[0], 9.0f);
    // A matrix into a one-register parameter writes its first row only.
    EXPECT_TRUE(effect->SetMatrix(6, kIdentity.data()));
    EXPECT_EQ(K7HlslEffect_D3D::GetVertexShadow(101)[0], 9.0f);
    // The answer tells whether the parameter is bound, whatever the count, so a negative count
    // still gives true.
    EXPECT_TRUE(effect->SetVectorArray(6, -3, five.data()));
    EXPECT_FALSE(effect->SetVector(5, marker)) << "not bound";
    // 149 is the first number past the table. Like -1 it gets false, as a parameter does that the
    // pass leaves unbound.
    EXPECT_FALSE(effect->SetVector(149, marker));
    EXPECT_FALSE(effect->SetVector(-1, marker));
    effect->EndPass();
    EXPECT_FALSE(effect->SetVector(4, marker)) << "no pass";
    effect->EndTechnique();
}

TEST_F(HlslEffect, ColoursGoLinearWithGammaCorrectRendering) {
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3));
    ASSERT_NE(effect, nullptr);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    // Switched on after BeginPass: the flag is read when the colour is set, not when the pass
    // begins.
    RenderDevice::GetState().mbGammaCorrect = true;
    EXPECT_TRUE(effect->SetColor(108, Color(0.5f, 0.25f, 1.0f, 0.5f), false));
    // Points into the shadow itself, so the later checks see new values without asking for the
    // pointer again. With the power 2.2, 0.5 becomes about 0.218 and 0.25 about 0.047.
    const float *c = K7HlslEffect_D3D::GetPixelShadow(0);
    EXPECT_NEAR(c[0], std::pow(0.5f, 2.2f), 1e-5);
    EXPECT_NEAR(c[1], std::pow(0.25f, 2.2f), 1e-5);
    EXPECT_NEAR(c[2], 1.0f, 1e-6);
    EXPECT_EQ(c[3], 0.5f) << "alpha as it is";
    // With true as the last argument the colour is stored as given, even with gamma-correct
    // rendering on.
    effect->SetColor(108, Color(0.5f, 0.25f, 1.0f, 0.5f), true);
    EXPECT_EQ(c[0], 0.5f);
    RenderDevice::GetState().mbGammaCorrect = false;
    effect->SetColor(108, Color(0.5f, 0.25f, 1.0f, 0.5f), false);
    EXPECT_EQ(c[0], 0.5f);
    // The last argument fills the fourth component of the register.
    effect->SetVector3(108, Vector3(1, 2, 3), 4);
    EXPECT_EQ(c[3], 4.0f);
    effect->EndPass();
    effect->EndTechnique();
}

// A slot number stands for a texture parameter, and the texture goes to the stage that the pass
// gives that parameter. False covers slots whose parameter the pass does not bind as well as
// numbers outside the slots, such as -1.
TEST_F(HlslEffect, RenderTargetSlotsNameTheirTextureParameters) {
    K7HlslEffect_D3D *effect = Make("effect FX_Glow\ntechnique 0\n" +
                                    PassWith("pixel Sampler_sRenderTargetMap 0\npixel Sampler_sGlowMap 1\n"
                                             "pixel Sampler_sTempTextureMap 2\npixel Sampler_sDepthOfFieldMap 3\n"));
    ASSERT_NE(effect, nullptr);
    effect->BeginTechnique(0);
    effect->BeginPass(0);
    K7Texture texture;
    FillTexture(texture, 1, 1, {0xFF000000u});
    const struct {
        int slot;
        bool bound;
    } slots[] = {{0, true}, {1, false}, {5, true}, {6, true}, {7, false}, {9, false}, {22, false}, {23, true}, {-1, false}};
    for (const auto &s : slots)
        EXPECT_EQ(effect->SetTextureBySlot(s.slot, &texture), s.bound) << s.slot;
    // The four slots that answered true reached four different stages, 0 to 3, so four bits are
    // set.
    EXPECT_EQ(effect->GetUsedStages(), 0xFu);
    effect->EndPass();
    effect->EndTechnique();
}

// The first three cases sit exactly on the limit and are accepted: a matrix at vertex register 252
// ends at 255, a vector may use pixel register 223, and a sampler stage 15. One step further is
// refused. The size counts as well as the start: sSkinningMatrices at 200 would need registers up
// to 271.
TEST_F(HlslEffect, EntriesWithNumbersOutsideTheirTablesAreRefused) {
    const struct {
        const char *lines;
        const char *message;
    } cases[] = {
        {"technique 0\n!pass!vertex sWorldMatrix 252\n", nullptr},
        {"technique 0\n!pass!pixel sLight0Color 223\n", nullptr},
        {"technique 0\n!pass!pixel Sampler_sDiffuseMap 15\n", nullptr},
        {"technique 0\n!pass!vertex sWorldMatrix 253\n", "Effect Simple: vertex register 253 of parameter 31 is out of range\n"},
        {"technique 0\n!pass!pixel sLight0Color 224\n", "Effect Simple: pixel register 224 of parameter 4 is out of range\n"},
        {"technique 0\n!pass!vertex sSkinningMatrices 200\n",
         "Effect Simple: vertex register 200 of parameter 142 is out of range\n"},
        {"technique 0\n!pass!pixel Sampler_sDiffuseMap 16\n",
         "Effect Simple: sampler stage 16 of parameter 64 is out of range\n"},
    };
    for (const auto &c : cases) {
        std::string lines = c.lines;
        // Puts the text of a whole pass in place of the six characters of the mark, so the binding
        // line of the case directly follows the pass programs.
        lines.replace(lines.find("!pass!"), 6, PassWith(""));
        // Shortens the trace to the binding line, which is all that follows the last program.
        SCOPED_TRACE(lines.substr(lines.rfind("end\n") + 4));
        // Cleared for each case, so a message from an earlier one cannot satisfy the check.
        mConsole.Clear();
        K7HlslEffect_D3D *effect = Make("effect Simple\n" + lines);
        if (c.message == nullptr) {
            EXPECT_NE(effect, nullptr);
        } else {
            EXPECT_EQ(effect, nullptr);
            EXPECT_TRUE(LoggedLine(c.message, "Render"));
        }
    }
    // Numbers no manifest can give: set in the entry itself.
    const struct {
        int what;
        int value;
        const char *message;
    } raw[] = {
        {0, 8, "Effect Simple: technique 8 is out of range\n"},
        {0, -1, "Effect Simple: technique -1 is out of range\n"},
        {1, 149, "Effect Simple: parameter 149 is out of range\n"},
        {1, -7, "Effect Simple: parameter -7 is out of range\n"},
        {2, 63, "Effect Simple: sampler parameter 63 is out of range\n"},
        {2, 101, "Effect Simple: sampler parameter 101 is out of range\n"},
    };
    for (const auto &r : raw) {
        SCOPED_TRACE(r.message);
        mConsole.Clear();
        // The sampler line is there so that the entry has a first sampler state to change. Sampler
        // states accept the textures 64 to 100; 63 and 101 are their neighbours.
        mpBinary = PackOne("effect Simple\ntechnique 0\n" + TexturedPass(3) + "sampler sDiffuseMap AddressU 0\n");
        // The entry must be changed before GetEffect is called, as that call builds the effect
        // from it and checks the numbers.
        K7EffectBinaryDataHlsl_D3D *entry = EntryOf(*mpBinary);
        if (r.what == 0)
            entry->mTechniques[0].mTechnique = r.value;
        else if (r.what == 1)
            entry->mTechniques[0].mPasses[0].mFragmentParameters[0].mParameter = r.value;
        else
            entry->mSamplerState[0].mParameter = r.value;
        EXPECT_EQ(mpBinary->GetEffect(), nullptr);
        EXPECT_TRUE(LoggedLine(r.message, "Render"));
    }
    // A negative location binds nothing.
    mpBinary = PackOne("effect Simple\ntechnique 0\n" + TexturedPass(3));
    EntryOf(*mpBinary)->mTechniques[0].mPasses[0].mFragmentParameters[0].mLocation = -5;
    auto *effect = static_cast<K7HlslEffect_D3D *>(mpBinary->GetEffect());
    ASSERT_NE(effect, nullptr);
    // The binding is dropped and the effect is still made: the parameter has register -1 and is
    // missing from the mask, while the texture of the same pass stays.
    EXPECT_EQ(effect->GetTechniqueAt(0)->mPasses[0].mPixelRegisters[108], -1);
    EXPECT_FALSE(effect->GetParameterMask().Test(108));
    EXPECT_TRUE(effect->GetParameterMask().Test(64));
}

TEST_F(HlslEffect, ShadersTheDeviceRefusesLeaveTheirTechniqueUnsupported) {
    // The second technique's pixel shader reads an input it does not declare.
    K7HlslEffect_D3D *effect = Make("effect Simple\ntechnique 0\n" + TexturedPass(3) + "technique 3\npass\nstreams 0x1\n"
                                    "vs\nvs_2_0\ndcl_position v0\nmov oPos, v0\nend\nps\nps_2_0\nmov oC0, t0\nend\n");
    // One technique that fails does not cost the whole effect, so the pointer is still valid.
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(LoggedLine("Shader compile failed\n", "Render"));
    EXPECT_TRUE(effect->IsTechniqueSupported(0));
    EXPECT_FALSE(effect->IsTechniqueSupported(3));
    // Technique 3 exists, so its number does not fall back to the first technique; it is reported
    // as unsupported with no passes to run.
    EXPECT_EQ(effect->GetPassCount(3), 0);
    // A pass without programs keeps null shaders and is unsupported.
    mConsole.Clear();
    effect = Make("effect Simple\ntechnique 0\npass\nstreams 0x1\n");
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(LoggedLine("No vertex shader\n", "Render"));
    EXPECT_TRUE(LoggedLine("No pixel shader\n", "Render"));
    // Here the pass still counts, unlike after a failed compile, so the pass count alone does not
    // tell whether a technique can be used.
    EXPECT_EQ(effect->GetPassCount(0), 1);
    EXPECT_FALSE(effect->IsTechniqueSupported(0));
}

TEST_F(HlslEffect, TheBinaryForwardsToItsEffect) {
    mpBinary = PackOne("effect Simple\ntechnique 0\n" + TexturedPass(3) + TexturedPass(3));
    EXPECT_EQ(mpBinary->GetPassCount(), 2);
    // The effect binds a matrix and a material colour, and a shared bit with the group's mask is
    // enough for true. No light parameter is bound, so the last group gives false.
    EXPECT_TRUE(mpBinary->UsesParameterGroup(K7EffectParameters::eMaskMatrices));
    EXPECT_TRUE(mpBinary->UsesParameterGroup(K7EffectParameters::eMaskMaterial));
    EXPECT_FALSE(mpBinary->UsesParameterGroup(K7EffectParameters::eMaskLights));
    K7EffectParameterMask mask;
    for (int i : {37, 108, 64})
        mask.Set(i);
    EXPECT_EQ(mpBinary->GetParameterMask(), mask);
    // The binary's Begin takes no technique number and returns the pass count, as BeginTechnique
    // does on the effect.
    EXPECT_EQ(mpBinary->Begin(), 2);
    mpBinary->BeginPass(1);
    mpBinary->EndPass();
    mpBinary->End();
    // The device-lost pass drops the effect only from a binary the cache holds.
    K7Effect *effect = mpBinary->GetEffect();
    // PackOne made this binary directly and the test owns it, so the same effect must still be
    // there afterwards.
    mpBinary->OnDeviceLost();
    EXPECT_EQ(mpBinary->GetEffect(), effect);
}

} // namespace
