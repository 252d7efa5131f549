// Test support for reading the packed demo: an installed game's folders with the demo's archive
// "demo.qvarch" as the build packed it (the test target names its folder in DEMO_ARCHIVE_DIR)
// mounted on the file system, every type registered, the language subsystem installed and live
// preferences made. The tear-down lets the current language database and every cached object go
// before the archive is taken off, so nothing read from it outlives it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Resource/Archive/QVArchive.h"
#include "tests/GameApp/GameAppTestSupport.h"
#include "Types/TypeRegistration.h"

namespace demo_archive_test {

class DemoArchiveFixture : public gameapp_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        MakeGameData();
        MountAll();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        mArchive = std::make_unique<QVArchive>();
        mArchive->ReadHeader(String(DEMO_ARCHIVE_DIR "\\demo.qvarch"));
        ASSERT_TRUE(mArchive->IsValid()) << DEMO_ARCHIVE_DIR;
        mpFileSystem->AddDirectory(mArchive.get(), true);
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        mpCache->FlushAll();
        mpFileSystem->RemoveDirectoryA(mArchive.get());
        mArchive.reset();
        GameEngine::ReleasePreferences();
        EngineFixture::TearDown();
    }

    std::unique_ptr<QVArchive> mArchive;
};

} // namespace demo_archive_test
