// Save games made with a render device: the device's entries capture the screen into the save
// game's texture, the save carries it as a thumbnail behind its stream (found from the trailer
// at the end of the file), and reading the thumbnail back gives the captured picture. Before
// anything is captured the texture holds no picture and a save has no trailer.
#include <cstring>

#include "GameApp/SaveGame.h"
#include "Render/RenderEntries.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Core/File/FileStore.h"
#include "tests/Render/Device/TextureTestSupport.h"

using namespace texture_test;

namespace {

class SaveGameThumbnail : public TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        mpCache = new ObjCacheMgr();
        mFs.mFileSystem.SetRootDirectory(FileStore::eRootUser, &mFs.mDirectory);
        mSavedHooks = SaveGameHooks::Get();
        SaveGameHooks::Get() = SaveGameHooks();
        InstallRenderDeviceEntries();
    }
    void TearDown() override {
        RemoveRenderDeviceEntries();
        SaveGameHooks::Get() = mSavedHooks;
        mpCache->ReleaseAllNonPurgeable();
        mpCache->FlushAll();
        delete mpCache;
        HandleObjectInfo::FreeUnusedRecords();
        TextureTest::TearDown();
    }

    // A full-screen 640 x 480 device on llvmpipe showing one colour.
    bool ShowColour(const Color &colour) {
        D3D9CapsProfile profile = D3D9CapsProfile::Default();
        profile.displayMode = {640, 480, 60, D3DFMT_X8R8G8B8};
        profile.displayModes.push_back(profile.displayMode);
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::OpenGLHeadless;
        configuration.profile = profile;
        D3D9SetConfiguration(configuration);
        RenderDeviceState &state = RenderDevice::GetState();
        state.mbWindowed = false;
        state.mFullscreenSize = Vector2(640, 480);
        if (!RenderDevice::Create(nullptr) || !RenderDevice::BeginScene())
            return false;
        RenderDevice::ClearColorRect(RenderRect{640, 480, 0, 0}, false, colour);
        RenderDevice::EndScene();
        RenderDevice::Present();
        return true;
    }

    ObjCacheMgr *mpCache = nullptr;
    SaveGameHooks mSavedHooks;
};

TEST_F(SaveGameThumbnail, ASaveMadeWithADeviceCarriesTheCapturedScreen) {
    ASSERT_NE(SaveGameHooks::Get().mpCaptureScreen, nullptr);
    ASSERT_TRUE(ShowColour(Color(0, 1, 0, 1)));

    // Nothing captured yet: no thumbnail, no trailer.
    ASSERT_TRUE(SaveGame::Save(String("plain"), true));
    const std::string plain = mFs.mDirectory.Get("plain.save");
    ASSERT_GE(plain.size(), 8u);
    EXPECT_NE(plain.substr(plain.size() - 4), "EVAS");

    SaveGame::CacheSaveGameImage();
    ASSERT_TRUE(SaveGame::Save(String("thumb"), true));
    const std::string file = mFs.mDirectory.Get("thumb.save");
    ASSERT_GT(file.size(), plain.size() + 8);
    EXPECT_EQ(file.substr(file.size() - 4), "EVAS");
    int32_t offset = -1;
    std::memcpy(&offset, file.data() + file.size() - 8, 4);
    // The thumbnail starts where the save's own bytes end.
    EXPECT_EQ(static_cast<size_t>(offset), plain.size());

    HandleBase image = SaveGame::GetSaveGameImage(String("thumb"));
    auto *thumbnail = static_cast<K7Texture *>(image.GetObject());
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->mWidth, 256u);
    EXPECT_EQ(thumbnail->mHeight, 256u);
    EXPECT_EQ(thumbnail->mD3DFormat, static_cast<int32_t>(D3DFMT_DXT1));
    std::vector<uint32_t> pixels(256 * 256);
    thumbnail->ReadPixels(0, pixels.data(), 256, 256);
    for (int y : {0, 100, 255})
        for (int x : {0, 170, 255})
            EXPECT_EQ(pixels[y * 256 + x] & 0xFFFFFF, 0x00FF00u) << x << "," << y;
}

} // namespace
