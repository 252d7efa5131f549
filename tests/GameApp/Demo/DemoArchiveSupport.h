// Test support for reading the packed demo: an installed game's folders with the demo's archive
// "demo.qvarch" as the build packed it (the test target names its folder in DEMO_ARCHIVE_DIR)
// mounted on the file system, every type registered, the language subsystem installed and live
// preferences made (tests/Language/LocalizedGameSupport.h); a fixture that wants "Localized"
// folders names them in LocalizedFolders(). The tear-down lets the current language database and
// every cached object go before the archive is taken off, so nothing read from it outlives it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Resource/Archive/QVArchive.h"
#include "tests/Language/LocalizedGameSupport.h"

namespace demo_archive_test {

class DemoArchiveFixture : public language_test::LocalizedGameFixture {
protected:
    void SetUp() override {
        LocalizedGameFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Start(LocalizedFolders()));
        mArchive = std::make_unique<QVArchive>();
        mArchive->ReadHeader(String(DEMO_ARCHIVE_DIR "\\demo.qvarch"));
        ASSERT_TRUE(mArchive->IsValid()) << DEMO_ARCHIVE_DIR;
        mpFileSystem->AddDirectory(mArchive.get(), true);
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        mpCache->FlushAll();
        if (mArchive != nullptr)
            mpFileSystem->RemoveDirectoryA(mArchive.get());
        mArchive.reset();
        LocalizedGameFixture::TearDown();
    }

    // The folders under "Localized" the game starts with.
    virtual std::vector<std::string> LocalizedFolders() const { return {}; }

    std::unique_ptr<QVArchive> mArchive;
};

} // namespace demo_archive_test
