// The demo's textures: the engine starts in this process on the demo's packed data (the archive
// the build made, with the textures texture-tool made from demo/textures/*.png) and loads
// "crate.d3dtx" by name through its object cache. Its size, format and mip levels are the tool's
// choices for an opaque PNG (DXT1, mip-mapped), and its top level is the PNG compressed by
// libsquish called directly here.
#include <gtest/gtest.h>

#include <squish.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3DX/D3DXImageFile.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/GameApp/Engine/EngineTestSupport.h"
#include "tests/Demo/DemoTestSupport.h"

using demo_test::ReadAll;

namespace {

class DemoTextures : public demo_test::DemoFixture {
protected:
    DemoTextures() : DemoFixture(D3D9BackendKind::Recorder) {}
};

TEST_F(DemoTextures, TheCrateLoadsFromThePackedDataAsTheToolMadeItFromItsPng) {
    PlaceDemo();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(GameEngine::Initialize(nullptr));
    ASSERT_NE(RenderDevice::GetDevice(), nullptr);

    const std::string png = ReadAll(std::string(ENGINE_SOURCE_DIR) + "/demo/textures/crate.png");
    std::vector<uint8_t> rgba;
    UINT width = 0, height = 0;
    std::string error;
    ASSERT_TRUE(D3DXReadPng(png.data(), png.size(), rgba, width, height, error)) << error;

    ObjCacheMgr *cache = ObjCacheMgr::GetInstance();
    ASSERT_NE(cache, nullptr);
    Handle<K7Texture> handle = cache->RetrieveObject("crate.d3dtx", nullptr);
    K7Texture *crate = handle.GetObject();
    ASSERT_NE(crate, nullptr) << "crate.d3dtx loads by name";
    EXPECT_EQ(crate->mName, String("crate.d3dtx"));
    EXPECT_EQ(crate->mImportName, String("crate.png"));
    EXPECT_EQ(crate->mWidth, width);
    EXPECT_EQ(crate->mHeight, height);
    EXPECT_EQ(crate->mD3DFormat, static_cast<int32_t>(D3DFMT_DXT1)) << "an opaque image compresses to DXT1";
    EXPECT_EQ(crate->mAlphaMode, K7Texture::eTxNoAlpha);
    EXPECT_EQ(crate->GetLevelCount(), 7) << "mip-mapped: the chain is made at loading";

    std::vector<uint8_t> expected(static_cast<size_t>(squish::GetStorageRequirements(64, 64, squish::kDxt1)));
    squish::CompressImage(rgba.data(), 64, 64, expected.data(), squish::kDxt1 | squish::kColourClusterFit);
    IDirect3DTexture9 *texture = crate->GetD3DTexture();
    ASSERT_NE(texture, nullptr);
    std::vector<uint8_t> top;
    ASSERT_EQ(texture->Device()->ReadSurfaceBytes(texture->LevelSurface(0), top), D3D_OK);
    EXPECT_EQ(top, expected);

    // Decoded, the pixels are the PNG's within DXT1's error: a few levels on average.
    std::vector<uint8_t> decoded(rgba.size());
    squish::DecompressImage(decoded.data(), 64, 64, top.data(), squish::kDxt1);
    double sum = 0.0;
    for (size_t i = 0; i < rgba.size(); ++i)
        sum += std::abs(int(decoded[i]) - int(rgba[i]));
    EXPECT_LE(sum / static_cast<double>(rgba.size()), 3.0);
}

} // namespace
