// Test support for textures and buffers: a render device made by RenderDevice on the graphics
// layer's recorder (CPU copies of every managed texture and buffer, no GL) or on llvmpipe, a
// memory file system for meta streams and the object cache, the console recorded with levels and
// channels, and helpers that write an object with the engine's writer and read bytes back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"
#include "Types/TypeRegistration.h"

namespace texture_test {

inline std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
inline std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); }
inline std::string F32(float f) { return std::string(reinterpret_cast<const char *>(&f), 4); }
inline std::string Text(const std::string &text) { return U32(static_cast<uint32_t>(text.size())) + text; }
// A member block: its size (counting itself), then the content.
inline std::string Block(const std::string &content) { return U32(static_cast<uint32_t>(content.size() + 4)) + content; }
inline uint32_t ReadU32(const std::string &bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
    }

    void TearDown() override {
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }

    // A windowed device of the size on the backend, with the adapter of the profile; its calls go
    // to mRecorder unless `record` is false.
    bool StartDevice(D3D9BackendKind backend = D3D9BackendKind::Recorder,
                     const D3D9CapsProfile &profile = D3D9CapsProfile::Default(), int width = 64, int height = 64,
                     bool record = true) {
        D3D9Configuration configuration;
        configuration.backend = backend;
        configuration.profile = profile;
        configuration.recorder = record ? &mRecorder : nullptr;
        D3D9SetConfiguration(configuration);
        RenderDeviceState &state = RenderDevice::GetState();
        state.mbWindowed = true;
        state.mWindowSize = Vector2(static_cast<float>(width), static_cast<float>(height));
        return RenderDevice::Create(nullptr);
    }

    // The whole file the engine's writer makes of an object (plain form), kept as NAME.
    template <class T> std::string WriteFile(T &object, const std::string &name = "written.d3dtx") {
        {
            MetaStream stream;
            if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
                return "<failed>";
            stream.SetScrambled(false);
            if (PerformMetaSerialize(&object, &stream) == eMetaOpFail || !stream.Close())
                return "<failed>";
        }
        return mFs.mDirectory.Get(name);
    }
    // The body of that file (after the magic and the class table).
    template <class T> std::string WriteBody(T &object) {
        std::string file = WriteFile(object);
        mHeader = file.substr(0, 8 + 12 * static_cast<size_t>(ReadU32(file, 4)));
        return file.substr(mHeader.size());
    }
    // Reads a body behind the header of the last file written; answers whether the object read
    // and the stream stayed sound.
    template <class T> bool ReadBody(const std::string &body, T &object, const std::string &name = "read.d3dtx") {
        mFs.mDirectory.Put(name, mHeader + body);
        MetaStream stream;
        if (!stream.Open(String(name.c_str()), MetaStream::eMetaStream_Read))
            return false;
        const int result = PerformMetaSerialize(&object, &stream);
        return result != eMetaOpFail && !stream.HasFailed();
    }

    // Calls of the recorder's trace that start with a prefix ("CreateTexture(").
    size_t CountOf(const std::string &prefix) const {
        size_t n = 0;
        for (const std::string &line : mRecorder.Lines())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // Whether a console line (without its newline) was written, optionally at a level and on a
    // channel.
    bool Logged(const std::string &text, int level = -1, const char *channel = nullptr) {
        std::string wanted = text;
        if (!wanted.empty() && wanted.back() == '\n')
            wanted.pop_back();
        for (const filesystem_test::LoggedLine &line : mConsole.Get()) {
            std::string got = line.text;
            if (!got.empty() && got.back() == '\n')
                got.pop_back();
            if (got == wanted && (level < 0 || line.level == level) && (channel == nullptr || line.channel == channel))
                return true;
        }
        return false;
    }

public:
    // Level 0 of a texture as bytes in its own format (rows tightly packed).
    static std::vector<uint8_t> LevelBytes(K7Texture &texture, int level = 0) {
        std::vector<uint8_t> bytes;
        IDirect3DTexture9 *t = texture.GetD3DTexture();
        if (t == nullptr)
            return bytes;
        t->Device()->ReadSurfaceBytes(t->LevelSurface(static_cast<UINT>(level)), bytes);
        return bytes;
    }
    // Fills level 0 of an A8R8G8B8 (or X8R8G8B8) texture from 0xAARRGGBB words.
    static void Fill(K7Texture &texture, const std::vector<uint32_t> &pixels) {
        int32_t pitch = 0;
        auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
        ASSERT_NE(bits, nullptr);
        for (uint32_t y = 0; y < texture.mHeight; ++y)
            std::memcpy(bits + static_cast<size_t>(y) * pitch, &pixels[y * texture.mWidth], texture.mWidth * 4);
        texture.Unlock(0);
    }

protected:
    filesystem_test::ConsoleRecorder mConsole;
    metastream_test::MemoryFileSystem mFs;
    D3D9CallRecorder mRecorder;
    std::string mHeader;
};

} // namespace texture_test
