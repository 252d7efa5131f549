// Set-up shared by the render benchmarks: a windowed render device made by RenderDevice on a
// graphics backend (the call recorder or llvmpipe) with the console quiet, and a folder of
// effect binaries mounted as the game data in a file system with an object cache (what
// effects found by name need).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/File/PlatformFolder.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "tools/effect-pack/EffectPack.h"

// A fresh device state, then a windowed device of the size on the backend; false when it
// cannot be made.
inline bool StartBenchDevice(D3D9BackendKind backend, float width, float height) {
    ConsoleOut().SetThreshold(-1);
    RenderDevice::ResetProcessDefaults();
    K7Effect::ResetParameterBlockCache();
    K7RenderStateBlock::InitializeLayout();
    K7SamplerStateBlock::InitializeLayout();
    D3D9Configuration configuration;
    configuration.backend = backend;
    D3D9SetConfiguration(configuration);
    RenderDeviceState &state = RenderDevice::GetState();
    state.mbWindowed = true;
    state.mWindowSize = Vector2(width, height);
    return RenderDevice::Create(nullptr);
}

// The binaries of an effect-packer manifest written into a temporary folder, mounted as the
// game data with an object cache; everything goes again with the folder.
class BenchDataFolder {
public:
    // False when the manifest does not pack or a binary cannot be written.
    bool Mount(const std::string &manifest) {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        char pattern[] = "/tmp/render-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        mRoot = pattern;
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        if (!effect_pack::ParseManifest(manifest, ".", binaries, error))
            return false;
        for (std::unique_ptr<K7EffectBinary> &binary : binaries)
            if (effect_pack::WriteBinary(*binary, mRoot).empty())
                return false;
        mFolder.Initialize(String((mRoot + "/").c_str()), false, 0);
        mFileSystem.AddDirectory(&mFolder, true);
        mFileSystem.SetRootDirectory(FileSysBase::eRootGameData, &mFolder);
        mpCache = std::make_unique<ObjCacheMgr>();
        mbMounted = true;
        return true;
    }
    ~BenchDataFolder() {
        if (mbMounted) {
            mpCache->FlushAll();
            HandleObjectInfo::FreeUnusedRecords();
            mpCache.reset();
            mFileSystem.ClearRoots();
            mFileSystem.RemoveDirectoryA(&mFolder);
        }
        if (!mRoot.empty())
            PlatformFolder::RemoveTree(mRoot.c_str());
    }

private:
    std::string mRoot;
    FileSysBase mFileSystem;
    DirectoryWin32 mFolder;
    std::unique_ptr<ObjCacheMgr> mpCache;
    bool mbMounted = false;
};
