// The demo game's first picture: the engine runs in this process on the demo's packed data (the
// archive the build made), off-screen on llvmpipe, with the render device installed as the
// executable installs it; the first presented frame is read back from the front buffer and
// compared with its golden PNG and with the demo's "Background Color" (0.1, 0.2, 0.3) packed by
// truncation: (25, 51, 76).
//
// The demo's install values (beside the engine) make a new player's game open in a window, so
// the device comes up on the 800 x 450 window, which sits at the top left of the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Render/Device/K7HlslEffect_D3D.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/Demo/DemoTestSupport.h"

using namespace graphics_test;

namespace {

class DemoFirstFrame : public demo_test::DemoFixture {
protected:
    DemoFirstFrame() : DemoFixture(D3D9BackendKind::OpenGLHeadless) {}
};

TEST_F(DemoFirstFrame, TheFirstPresentedFrameIsTheDemosBackgroundColour) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    const RenderDeviceState &state = RenderDevice::GetState();
    ASSERT_NE(state.mpDevice, nullptr);
    EXPECT_TRUE(state.mbReady);
    EXPECT_EQ(state.mClearColor, Color(0.1f, 0.2f, 0.3f, 0.0f)) << "the demo's preference";
    EXPECT_TRUE(state.mbWindowed);
    EXPECT_EQ(state.mBackBufferWidth, 800);
    EXPECT_EQ(state.mBackBufferHeight, 450);
    GameEngine::Loop();

    // The display as the front buffer shows it, the window at its top left.
    IDirect3DDevice9 *device = state.mpDevice;
    const D3DDISPLAYMODE desktop = device->Profile().displayMode;
    IDirect3DSurface9 *surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(desktop.Width, desktop.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &surface, nullptr),
              D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, surface), D3D_OK);
    Image screen = ReadSurface(device, surface);
    surface->Release();
    Image frame;
    frame.width = static_cast<UINT>(state.mBackBufferWidth);
    frame.height = static_cast<UINT>(state.mBackBufferHeight);
    ASSERT_LE(frame.width, screen.width);
    ASSERT_LE(frame.height, screen.height);
    for (UINT y = 0; y < frame.height; ++y)
        frame.rgba.insert(frame.rgba.end(), screen.At(0, y), screen.At(0, y) + frame.width * 4);
    for (UINT y : {0u, frame.height / 2, frame.height - 1})
        for (UINT x : {0u, frame.width / 2, frame.width - 1}) {
            const uint8_t *p = frame.At(x, y);
            EXPECT_EQ(p[0], 25) << x << "," << y;
            EXPECT_EQ(p[1], 51) << x << "," << y;
            EXPECT_EQ(p[2], 76) << x << "," << y;
        }
    EXPECT_TRUE(MatchesGolden(frame, "demo_first_frame"));
}

// The start chooses the quality level once: 5 on two or more processors, 4 on one (3 only without
// hardware vertex shaders, which llvmpipe has). Level 5 takes the first supported technique from 4,
// level 4 from 5; the demo's probe has techniques 0 (shader model 3.0) and 3 (2.0), and any other
// number runs the first, so the start selects technique 4 (or 5) and the probe draws it with its
// technique 0 pass. The probe loads from the archive and nothing logs a failed effect.
TEST_F(DemoFirstFrame, TheStartsQualityLevelSelectsATechniqueTheProbeDrawsWithItsFirst) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    engine_test::OutputCapture output;
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ASSERT_NE(RenderDevice::GetState().mpDevice, nullptr);
    EXPECT_FALSE(RenderDevice::GetState().mbNoHardwareVertexShaders);
    const int32_t processors = GameEngine::GetProcessorCount();
    const bool several = processors >= 2;
    EXPECT_EQ(K7EffectManager::GetQualityLevel(), several ? 5 : 4) << processors << " processors";
    EXPECT_EQ(K7EffectManager::GetDetailLevel(), several ? 0 : 2);
    EXPECT_EQ(K7EffectManager::GetCurrentTechnique(), several ? 4 : 5);
    EXPECT_EQ(output.Text().find("Failed to load effect"), std::string::npos) << output.Text();

    // The probe by its file name, as the archive holds it, and the pass the selected technique
    // runs: technique 0's, in shader model 3.0.
    Handle<K7EffectBinary> probe = K7EffectManager::GetEffectVariant(0, 0x7F, 0);
    ASSERT_NE(probe.GetObject(), nullptr);
    // (The archive keeps its names in lower case; the cache finds them in any case.)
    std::string name(probe.GetHandleObjectInfo()->GetName().c_str());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(name, "normalmap3lights_skn_bmp_env_scm_lgt_amb_spc.k7fxb");
    auto *effect = dynamic_cast<K7HlslEffect_D3D *>(probe.GetObject()->GetEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetTechniqueCount(), 2);
    EXPECT_EQ(effect->GetTechniqueIndex(K7EffectManager::GetCurrentTechnique()), -1) << "no technique of its own";
    ASSERT_EQ(effect->BeginCurrentTechnique(), 1);
    effect->BeginPass(0);
    const K7HlslEffect_D3D::Pass *pass = effect->GetCurrentPass();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass, &effect->GetTechniqueAt(effect->GetTechniqueIndex(0))->mPasses[0]);
    ASSERT_NE(pass->mpVertexShader, nullptr);
    ASSERT_NE(pass->mpPixelShader, nullptr);
    // The version token of the bytecode: 0xFFFE0300 is vs_3_0, 0xFFFF0300 ps_3_0.
    EXPECT_EQ(pass->mpVertexShader->Translation().version, 0xFFFE0300u);
    EXPECT_EQ(pass->mpPixelShader->Translation().version, 0xFFFF0300u);
    effect->EndPass();
    effect->EndTechnique();

    // The start's frames run with it; the demo's after effects load from the archive by name.
    GameEngine::Loop();
    for (const char *name : {"FX_Simple.k7fxb", "FX_Color.k7fxb", "FX_Levels.k7fxb"}) {
        Handle<K7EffectBinary> binary;
        binary.SetByName(String(name), GetMetaClassDescription<K7EffectBinary>());
        K7EffectBinary *loaded = binary.GetObject();
        ASSERT_NE(loaded, nullptr) << name;
        ASSERT_NE(loaded->GetEffect(), nullptr) << name;
        EXPECT_TRUE(loaded->GetEffect()->IsTechniqueSupported(0)) << name;
        EXPECT_TRUE(loaded->GetEffect()->IsTechniqueSupported(3)) << name;
    }
    EXPECT_EQ(output.Text().find("Failed to load effect"), std::string::npos) << output.Text();
}

} // namespace
