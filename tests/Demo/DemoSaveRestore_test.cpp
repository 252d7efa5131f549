// A save that brings the courtyard back: the engine runs the demo in this process on its packed
// data at 125 ms frames, with the sound system on the loopback device (the screen's movie player
// needs it). After the demo's own course (greeting, save, restore) the test walks the hero to a
// place it picks, turns the sign to its second page (which sends the parrot onto the crate), lets
// the intro movie hold its last frame, and writes a numbered save; then it moves and changes all
// of that and loads the save with the demo's F9 handler. Every saved agent must stand where it
// stood, the hero at the picked place and the parrot on the crate's top (the crate of the
// courtyard's scene file stands at (-1, 0, 0), a box of side 1 on its centre's height 0.5); the
// sign must show, and the console name, its second page ("Mind the parrot!", line 21 of the
// English database); and the screen must show the intro's last frame (frame 24 of the movie's
// recipe) again, the same picture it showed before the save.
// A second test: every start writes a numbered save, and only the newest three numbered saves
// stay; saves named otherwise stay whatever their names hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Scene/Agent.h"
#include "tests/Demo/DemoScreenSupport.h"

namespace {

const std::string kRestoredLine = "The boot script runs again: the game was restored from its save (loaded is true).";

struct Place {
    Vector3 position;
    Quaternion rotation;
};

class DemoSaveRestore : public demo_test::DemoSoundFixture {
protected:
    // The local place of every agent there is, by name.
    static std::map<std::string, Place> Places() {
        std::map<std::string, Place> places;
        for (Agent *agent = Agent::GetAgentList().GetHead(); agent != nullptr; agent = Agent::AgentList::Next(agent))
            if (agent->mpNode)
                places[agent->mName.c_str()] = Place{agent->mpNode->mLocal.mTrans, agent->mpNode->mLocal.mRot};
        return places;
    }
    static Vector3 WorldPosition(const char *name) {
        Agent *agent = Agent::FindAgent(Symbol(name));
        EXPECT_NE(agent, nullptr) << name;
        return agent != nullptr ? agent->GetWorldPosition() : Vector3(1e9f, 1e9f, 1e9f);
    }
    static void ExpectAt(const char *name, float x, float y, float z) {
        const Vector3 at = WorldPosition(name);
        EXPECT_NEAR(at.x, x, 1e-3f) << name;
        EXPECT_NEAR(at.y, y, 1e-3f) << name;
        EXPECT_NEAR(at.z, z, 1e-3f) << name;
    }
    // The page the sign's text object shows (0-based), or -1.
    static int SignPageShown() {
        Agent *sign = Agent::FindAgent(Symbol("sign"));
        RenderObject_Text *text = sign != nullptr && sign->mpNode
                                      ? sign->mpNode->GetObjData<RenderObject_Text>(Symbol(), false)
                                      : nullptr;
        return text != nullptr ? text->GetDisplayedPage() : -1;
    }
    // The current Y plane of the screen's movie, byte for byte (empty without one).
    static std::vector<uint8_t> ScreenPicture() {
        MoviePlayer *player = PlayerOf("screen");
        K7Texture *y = player != nullptr ? player->GetPlaneTexture(0) : nullptr;
        int32_t pitch = 0;
        auto *data = static_cast<const uint8_t *>(y != nullptr ? y->Lock(0, &pitch) : nullptr);
        if (data == nullptr)
            return {};
        std::vector<uint8_t> rows;
        for (int row = 0; row < demo_test::kMovieHeight; ++row)
            rows.insert(rows.end(), data + row * pitch, data + row * pitch + demo_test::kMovieWidth);
        y->Unlock(0);
        return rows;
    }
    // Runs frames until the screen's movie stands on its last frame (it plays 2 s from its
    // opening); false when it does not within `frames`.
    bool RunUntilTheScreenHoldsItsLastFrame(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            GameEngine::Loop();
            MoviePlayer *player = PlayerOf("screen");
            if (player != nullptr && player->HasFrame() && !player->GetPlaying() &&
                demo_test::MovieFrameShown(player) == demo_test::kMovieFrames)
                return true;
        }
        return false;
    }
    void Run(const std::string &command) { ScriptManager::ExecuteCommand(String(command.c_str())); }
    std::string UserFolder() {
        FileSysBase *fs = FileSysBase::GetInstance();
        EXPECT_NE(fs, nullptr);
        return fs != nullptr ? fs->GetRootDirectoryName(FileStore::eRootUser).c_str() : std::string();
    }
};

TEST_F(DemoSaveRestore, ALoadPutsEveryAgentOnItsSavedPlaceTheSignOnItsPageAndTheScreenOnItsFrame) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    for (int frame = 0; frame < 2000 && mConsole->Count(kRestoredLine) == 0; ++frame)
        GameEngine::Loop();
    ASSERT_EQ(mConsole->Count(kRestoredLine), 1);
    // The course's own restore shows the intro's last frame too, not the screen's own texture.
    ASSERT_TRUE(RunUntilTheScreenHoldsItsLastFrame(40)) << "the restored screen shows the intro again";

    // The player's doings: the hero walks to a place of the floor, the sign turns to its second
    // page and the parrot flies onto the crate (1.5 s).
    Run("PathAgentTo('hero', {x = 2.5, y = 0, z = 1.5})");
    for (int frame = 0; frame < 80 && IndexOf("hero arrived at (2.5000, 0.0000, 1.5000)") < 0; ++frame)
        GameEngine::Loop();
    ASSERT_GE(IndexOf("hero arrived at (2.5000, 0.0000, 1.5000)"), 0);
    Run("OnSignPage({})");
    ASSERT_GE(RunUntil("landed: parrot", 40), 0);
    ExpectAt("hero", 2.5f, 0.0f, 1.5f);
    ExpectAt("parrot", -1.0f, 0.5f, 0.0f);
    EXPECT_EQ(SignPageShown(), 1);
    const std::vector<uint8_t> picture = ScreenPicture();
    ASSERT_EQ(picture.size(), size_t(demo_test::kMovieWidth * demo_test::kMovieHeight));
    EXPECT_EQ(demo_test::MovieFrameShown(PlayerOf("screen")), demo_test::kMovieFrames);

    mConsole->Clear();
    Run("print('saved: ' .. tostring(SaveGameIncremental('Courtyard', false)))");
    ASSERT_EQ(mConsole->Count("saved: Courtyard - 02.save"), 1);
    const std::map<std::string, Place> saved = Places();

    // Everything changes: the hero walks off, the sign turns back, the parrot is put elsewhere.
    Run("AgentSetPos('hero', {x = 0.5, y = 0, z = 2}) OnSignPage({}) AgentSetWorldPos('parrot', {x = 3, y = 1, z = 0})");
    GameEngine::Loop();
    ExpectAt("hero", 0.5f, 0.0f, 2.0f);
    ExpectAt("parrot", 3.0f, 1.0f, 0.0f);

    // F9: the newest numbered save. The courtyard's thread says the sign's page once the agents
    // stand: nothing has moved them since (the crate turns only a second after the restore).
    mConsole->Clear();
    Run("OnLoadNewestSave({})");
    ASSERT_GE(RunUntil("sign: page", 60), 0);
    EXPECT_EQ(mConsole->Count("loading Courtyard - 02.save"), 1);
    ASSERT_EQ(mConsole->Count(kRestoredLine), 1);
    EXPECT_EQ(Printed("sign: page"), std::vector<std::string>{"sign: page 2 of 2: Mind the parrot!"});
    ExpectAt("hero", 2.5f, 0.0f, 1.5f);
    ExpectAt("parrot", -1.0f, 0.5f, 0.0f);
    // Every agent the save holds (the agents of the scenes' files; those made at run time, such
    // as a lamp's shadow camera, are not saved) stands as it stood.
    const std::map<std::string, Place> restored = Places();
    const DCArray<SaveGame::AgentInfo> &entries = SaveGame::GetLastRestored().mAgentInfo;
    EXPECT_GE(entries.GetSize(), 20) << "the courtyard's agents and its cast's";
    for (int32_t i = 0; i < entries.GetSize(); ++i) {
        const std::string name = entries[i].mAgentName.c_str();
        const auto before = saved.find(name), after = restored.find(name);
        ASSERT_NE(before, saved.end()) << name;
        ASSERT_NE(after, restored.end()) << name;
        EXPECT_NEAR(after->second.position.x, before->second.position.x, 1e-4f) << name;
        EXPECT_NEAR(after->second.position.y, before->second.position.y, 1e-4f) << name;
        EXPECT_NEAR(after->second.position.z, before->second.position.z, 1e-4f) << name;
        const Quaternion &q = before->second.rotation;
        demo_test::ExpectRotation(after->second.rotation, glm::quat(q.w, q.x, q.y, q.z), name.c_str());
    }
    // Drawn: the sign shows the page the console names.
    GameEngine::Loop();
    EXPECT_EQ(SignPageShown(), 1);

    // The screen holds the intro's last frame again, the picture it showed when the game was saved.
    ASSERT_TRUE(RunUntilTheScreenHoldsItsLastFrame(40));
    EXPECT_EQ(ScreenPicture(), picture);
}

TEST_F(DemoSaveRestore, OnlyTheNewestThreeNumberedSavesStay) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(125));
    const std::string folder = UserFolder();
    ASSERT_FALSE(folder.empty());
    // Earlier starts' numbered saves, and saves the player named otherwise.
    const std::vector<std::string> numbered = {"Courtyard - 01.save", "Courtyard - 02.save", "Courtyard - 03.save",
                                               "Courtyard - 04.save", "Courtyard - 05.save"};
    const std::vector<std::string> others = {"Courtyard - 07 backup.save", "Courtyard.save", "Courtyard - .save",
                                             "Keep Courtyard - 06.save"};
    for (const std::vector<std::string> *names : {&numbered, &others})
        for (const std::string &name : *names)
            std::ofstream(folder + name, std::ios::binary) << "not a save of this start";

    for (int frame = 0; frame < 2000 && mConsole->Count(kRestoredLine) == 0; ++frame)
        GameEngine::Loop();
    ASSERT_EQ(mConsole->Count(kRestoredLine), 1);
    // The next number follows the highest one any "Courtyard" save holds (7 of the backup).
    ASSERT_EQ(mConsole->Count("numbered save: Courtyard - 08.save"), 1);

    std::set<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".save")
            left.insert(entry.path().filename().string());
    const std::set<std::string> expected = {"Courtyard - 04.save", "Courtyard - 05.save", "Courtyard - 08.save",
                                            "Courtyard - 07 backup.save", "Courtyard.save", "Courtyard - .save",
                                            "Keep Courtyard - 06.save", "demo.save"};
    EXPECT_EQ(left, expected);
    EXPECT_EQ(Printed("removed old save: "),
              (std::vector<std::string>{"removed old save: Courtyard - 03.save", "removed old save: Courtyard - 02.save",
                                        "removed old save: Courtyard - 01.save"}));
}

} // namespace
