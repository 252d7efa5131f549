// A graph-dialog fixture with the engine's own node and child kinds registered (with the language
// subsystem and the live preferences they reach), and the dialog file of every node and child kind
// that the tests keep (tests/data/dialogs/every_kind.dlog, DlgVersionNumbers_test.cpp).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "tests/Dialog/Graph/DlgTestSupport.h"

namespace dlg_test {

class EngineKindsFixture : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ClearDlgNodeAndChildClasses();
        RegisterDlgNodeAndChildClasses();
    }
    void TearDown() override {
        ClearDlgNodeAndChildClasses();
        ResetDialogSystemSwitch();
        GameEngine::ReleasePreferences();
        DialogFixture::TearDown();
    }

    static std::string EveryKindPath() { return std::string(ENGINE_SOURCE_DIR) + "/tests/data/dialogs/every_kind.dlog"; }
    static std::string ReadEveryKind() {
        std::ifstream in(EveryKindPath(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The kept dialog of every kind, put into the memory folder under `name` and loaded by the
    // object cache; null when it does not load.
    Dlg *LoadEveryKind(const char *name) {
        mFs.mDirectory.Put(name, ReadEveryKind());
        return Handle<Dlg>(String(name)).GetObject();
    }
};

} // namespace dlg_test
