// Test support for the screen quads: a one-colour texture written into the game data with the
// engine's writer, and the vertex-shader matrices a recorded frame wrote (the rows at c10..c13).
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
#include "Render/Device/K7Texture.h"

namespace quad_test {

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
