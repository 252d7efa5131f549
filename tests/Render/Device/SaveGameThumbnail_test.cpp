// Save games made with a render device: the device's entries capture the screen into the save
// game's texture, the save carries it as a thumbnail behind its stream (found from the trailer
// at the end of the file), and reading the thumbnail back gives the captured picture. Before
// anything is captured the texture holds no picture and a save has no trailer. The save-game
// script functions do the same from a script.
#include <cstring>

#include "GameApp/SaveGame.h"
#include "Render/RenderEntries.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Core/File/FileStore.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"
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

    // A full-screen 640 x 480 device on llvmpipe showing one colour, or two: `colour` in the left
    // `split` columns and `right` in the others.
    bool ShowColour(const Color &colour, int split = 640, const Color &right = Color(0, 0, 0, 1)) {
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
        RenderDevice::ClearColorRect(RenderRect{split, 480, 0, 0}, false, colour);
        if (split < 640)
            RenderDevice::ClearColorRect(RenderRect{640 - split, 480, split, 0}, false, right);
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

// From a script: CacheSaveGameImage captures the frame (its left 320 columns red, its right 320
// blue), SaveGame writes it with the save, and GetSaveGameImage gives the thumbnail's texture:
// the frame scaled from 640 x 480 to 256 x 256, so source column 320 falls on thumbnail column
// 128, and every row is red left of it and blue right of it (the columns beside the seam, which
// the scaling may blend, are not looked at).
TEST_F(SaveGameThumbnail, TheScriptFunctionsCaptureSaveAndReadTheFrameScaledDown) {
    ASSERT_TRUE(ShowColour(Color(1, 0, 0, 1), 320, Color(0, 0, 1, 1)));
    ScriptManager::AddFunctionList(&GetSaveGameScriptFunctions());
    ScriptManager::AddFunctionList(&GetResourceScriptFunctions());
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(script_test::RunChunk(L, "CacheSaveGameImage() name = SaveGame('scripted') "
                                       "image = ResourceGetName(GetSaveGameImage(name)) "
                                       "none = GetSaveGameImage('nothing.save')"),
              "");
    EXPECT_EQ(script_test::GlobalText(L, "name"), "scripted.save");
    EXPECT_EQ(script_test::GlobalText(L, "none"), "nil");
    const std::string imageName = script_test::GlobalText(L, "image");
    HandleBase image = mpCache->FindCachedObjectOrEmpty(String(imageName.c_str()));
    auto *thumbnail = static_cast<K7Texture *>(image.GetObject());
    ASSERT_NE(thumbnail, nullptr) << imageName;
    EXPECT_EQ(thumbnail->mWidth, 256u);
    EXPECT_EQ(thumbnail->mHeight, 256u);
    std::vector<uint32_t> pixels(256 * 256);
    thumbnail->ReadPixels(0, pixels.data(), 256, 256);
    for (int y : {0, 37, 128, 255}) {
        for (int x : {0, 64, 120})
            EXPECT_EQ(pixels[y * 256 + x] & 0xFFFFFF, 0xFF0000u) << x << "," << y;
        for (int x : {136, 200, 255})
            EXPECT_EQ(pixels[y * 256 + x] & 0xFFFFFF, 0x0000FFu) << x << "," << y;
    }
    image.Clear();
    ScriptManager::Shutdown();
    ScriptManager::RemoveFunctionList(&GetSaveGameScriptFunctions());
    ScriptManager::RemoveFunctionList(&GetResourceScriptFunctions());
}

} // namespace
