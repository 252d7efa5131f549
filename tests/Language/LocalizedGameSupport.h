// Test support for the language on an installed game: the folders of an installed game with its
// "Pack/default/" data (tests/GameApp/GameAppTestSupport.h), every type registered and the
// language subsystem installed. Start() makes the "Localized" folders a test asks for, mounts the
// roots as the start-up does and makes the live preferences; a test that wants more folders in the
// tree makes them before it starts. The tear-down lets the current language database and every
// cached object go before the file system does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "tests/GameApp/GameAppTestSupport.h"
#include "Types/TypeRegistration.h"

namespace language_test {

class LocalizedGameFixture : public gameapp_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        InitializeAllMetaClassDescriptions();
        InstallLanguageSubsystem();
        MakeGameData();
    }
    void TearDown() override {
        LanguageDatabase::ReleaseCurrent();
        mpCache->FlushAll();
        EngineFixture::TearDown();
    }

    // The named folders under "Localized" in the game data, then the game opened on them.
    void Start(const std::vector<std::string> &localized) {
        for (const std::string &folder : localized)
            mTree.MakeFolder("start/Pack/default/Localized/" + folder);
        ASSERT_NO_FATAL_FAILURE(MountAll());
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
    }
};

} // namespace language_test
