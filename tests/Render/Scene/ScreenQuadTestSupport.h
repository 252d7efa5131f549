// Test support for the screen quads: a one-colour texture written into the game data with the
// engine's writer, the vertex-shader matrices a recorded frame wrote (the rows at c10..c13), and
// the fixture of the pictures drawn on llvmpipe with the "Text" effect the quads use.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Render/Device/K7Texture.h"
#include "Scene/Camera.h"
#include "tests/Render/Device/EffectTestSupport.h"

namespace quad_test {

// Point-sampled, clamped: each texel covers whole pixels.
inline void Sharpen(K7Texture &texture) {
    texture.mSamplerState.SetField(K7SamplerStateBlock::eFiltered, 0);
    texture.mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 0);
    texture.mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
}

// Pictures on llvmpipe: the "Text" effect's techniques 0 and 3 written into the game data, fixed
// cameras removed afterwards, and a pixel compared channel by channel within a tolerance.
class GoldenTest : public effect_test::EffectTest {
protected:
    void SetUp() override {
        EffectTest::SetUp();
        UseLlvmpipe();
        WriteEffects("effect Text\ntechnique 0\n" + effect_test::TexturedPass(3) + "technique 3\n" +
                     effect_test::TexturedPass(2));
    }
    void TearDown() override {
        Camera::DeleteFixedCameras();
        EffectTest::TearDown();
    }

    static void ExpectPixel(const graphics_test::Image &image, int x, int y, int r, int g, int b, int tolerance = 2) {
        const uint8_t *p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
        EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
        EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
    }
};

// A size x size texture of one 0xAARRGGBB colour, written as `name` into the folder.
inline void WriteTexture(const std::filesystem::path &folder, const std::string &name, int size, uint32_t argb) {
    K7Texture texture;
    texture.Create(size, size, true, false);
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            std::memcpy(bits + y * pitch + x * 4, &argb, 4);
    texture.Unlock(0);
    texture.mName = String(name.c_str());
    MetaStream stream;
    ASSERT_TRUE(stream.Open(String((folder / name).string().c_str()), MetaStream::eMetaStream_Write));
    EXPECT_EQ(PerformMetaSerialize(&texture, &stream), eMetaOpSucceed);
    EXPECT_TRUE(stream.Close());
}

// Every matrix written to c10 in the trace, in order, as 16 floats.
inline std::vector<std::vector<float>> WrittenMatrices(const D3D9CallRecorder &recorder) {
    std::vector<std::vector<float>> all;
    for (const std::string &line : recorder.Lines()) {
        if (line.rfind("SetVertexShaderConstantF(10,", 0) != 0)
            continue;
        std::vector<float> rows;
        std::stringstream values(line.substr(line.find('{') + 1));
        float v = 0.0f;
        char separator = 0;
        while (values >> v) {
            rows.push_back(v);
            values >> separator;
            if (separator == '}')
                break;
        }
        all.push_back(rows);
    }
    return all;
}

} // namespace quad_test
