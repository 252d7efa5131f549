// Test support for the application: a temporary folder tree laid out as an installed game
// (start folder, "Pack/default/" game data, documents, configuration and install values), a real
// file system and object cache over it, the desktop platform object installed, a console that
// records every line, and helpers that write property sets as prop files with the engine's own
// writer.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameResourceHooks.h"
#include "GameApp/Platform.h"
#include "Platform/Registry/PlatformRegistry.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"

namespace gameapp_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::LoggedLine;
using filesystem_test::TempTree;

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Making a folder current may move the process into the temporary tree; it goes back.
        mWorkingFolder = PlatformFolder::GetCurrentDirectory();
        GameResourceHooks::InstallForApplication();
        mpFileSystem = new FileSysBase();
        mpCache = new ObjCacheMgr();
        GetMetaClassDescription<PropertySet>();
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, mTree.Disk("config"));
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, mTree.Disk("bin/install.reg"));
        mTree.MakeFolder("start");
        Platform_PC::SetStartDirectoryPath(String(mTree.Disk("start/").c_str()));
        GameEngine::SetExecutablePath(mTree.Disk("bin/krv").c_str());
        GameEngine::SetSafeStart(false);
        GameEngine::SetSubProjectIndex(0);
        mpPlatform = new Platform_PC();
        mpPlatform->SetDocumentsFolder(String(mTree.Disk("docs").c_str()));
        Platform::SetInstance(mpPlatform);
    }

    void TearDown() override {
        GameEngine::ReleasePreferences();
        PropertySet::ProcessModifiedSets();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfo::FreeUnusedRecords();
        GameEngine::ReleaseOwnedRoots();
        delete mpFileSystem;
        mpFileSystem = nullptr;
        delete mpPlatform;
        mpPlatform = nullptr;
        Platform_PC::SetStartDirectoryPath(String());
        GameEngine::SetExecutablePath(nullptr);
        GameEngine::SetSubProjectIndex(0);
        GameEngine::SetSafeStart(false);
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eCurrentUser, "");
        PlatformRegistry::SetLocation(PlatformRegistry::Root::eLocalMachine, "");
        // The application's cache hooks are one object for the process, installed again at every
        // start: a render delay this test left in them (a resume, a loading call) would hold the
        // next test's first frames back.
        ResourceAppHooks::Get().SetRenderSkipCount(0);
        ResourceAppHooks::Install(nullptr);
        PlatformFolder::ChangeDirectory(mWorkingFolder.c_str());
    }

    // The install values of the executable "krv".
    void SetInstallValues(const std::string &lines) {
        mTree.Write("bin/install.reg", "[Software\\Quorvel Games\\krv]\n" + lines);
    }

    // Writes a set as a prop file into a folder on disk (mounted for the moment of the write).
    bool WriteSetTo(PropertySet &set, const std::string &relativeFolder, const std::string &name) {
        mTree.MakeFolder(relativeFolder);
        auto *folder = new DirectoryWin32();
        folder->Initialize(String((mTree.Disk(relativeFolder) + "/").c_str()), false, 0);
        mpFileSystem->AddDirectory(folder, true);
        MetaStream stream;
        bool ok = stream.Open(folder->GetName() + name.c_str(), MetaStream::eMetaStream_Write) &&
                  PerformMetaSerialize(&set, &stream) == eMetaOpSucceed;
        ok = stream.Close() && ok;
        mpFileSystem->RemoveDirectoryA(folder);
        delete folder;
        return ok;
    }

    // The start of an installed game: start folder with "Pack/default/" and its preference sets.
    void MakeGameData() {
        mTree.MakeFolder("start/Pack/default/Properties/Preferences");
    }

    // Mounts the four roots as the start-up does.
    void MountAll() {
        ASSERT_TRUE(GameEngine::MountStartDirectory());
        ASSERT_TRUE(GameEngine::MountLocalizedFolders(String()));
        ASSERT_TRUE(GameEngine::MountUserDirectory(String()));
        ASSERT_TRUE(GameEngine::MountWorkingDirectory(String()));
    }

    // What a restart of the engine does to the platform: a new one, back in the start folder.
    void RestartPlatform() {
        GameEngine::ReleasePreferences();
        PropertySet::ProcessModifiedSets();
        GameEngine::ReleaseOwnedRoots();
        delete mpCache;
        HandleObjectInfo::FreeUnusedRecords();
        mpCache = new ObjCacheMgr();
        delete mpPlatform;
        mpPlatform = new Platform_PC();
        mpPlatform->SetDocumentsFolder(String(mTree.Disk("docs").c_str()));
        Platform::SetInstance(mpPlatform);
    }

    bool Logged(const std::string &fragment) { return mConsole.Contains(fragment); }

    std::string mWorkingFolder;
    TempTree mTree;
    ConsoleRecorder mConsole;
    FileSysBase *mpFileSystem = nullptr;
    ObjCacheMgr *mpCache = nullptr;
    Platform_PC *mpPlatform = nullptr;
};

} // namespace gameapp_test
