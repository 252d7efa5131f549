// The fixture the classic dialog tests share: a scene fixture with the dialog manager's hooks
// installed and the manager started, and a script state that has the classic dialog functions
// (script threads on, results as values). Its tear-down leaves no run, callback, timed text,
// behaviour switch, chore agent remap or controller for the next test. Resources are built in
// memory with the resource's own editing calls (Item names an item and gives it exchanges).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Periodic.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "GameApp/GameEngine.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

namespace classic_dialog_test {

class ClassicDialogFixture : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        DialogResource::InitializeElementDefaults();
        InstallDialogManagerHooks();
        DialogManager::Get().Initialize();
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetDialogScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
    }
    void TearDown() override {
        DialogManager::Get().SetChoreAgentRemap(Map<String, String>());
        DialogManager::Get().ResetForTests();
        DialogUI::Get().Clear();
        DialogUI::Get().ClearAllCallbacks();
        DialogUI::GetTimedTextFlags() = 0;
        ResetDialogSystemSwitch();
        if (mbOwnPrefs)
            GameEngine::ReleasePreferences();
        ScriptManager::Shutdown();
        PlaybackController::KillAll();
        SceneFixture::TearDown();
    }

    // Set by a test that made live preferences: they go at the tear-down.
    bool mbOwnPrefs = false;

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }

    // One frame: the per-frame objects (timed texts, the dialog UI), then the manager.
    void Frame() {
        Periodic::UpdateAll();
        DialogManager::Get().Update();
    }

    static DialogItem *Item(DialogItem *item, const char *name, int exchanges = 1) {
        item->mName = String(name);
        for (int i = 0; i < exchanges; ++i)
            item->AddExchange();
        return item;
    }
};

} // namespace classic_dialog_test
