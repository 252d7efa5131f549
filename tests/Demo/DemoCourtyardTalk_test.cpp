// The keeper's talk in the demo: started from the graph dialogs' switch folder (as run-demo.sh
// starts the game by default), the engine runs in this process on the demo's packed data on
// 125 ms frames. After the greeting and the language round trip the courtyard's thread runs
// "courtyard_talk.dlog": each node that begins is printed with its kind and id, the two choices
// it offers are printed ("choice N: ...") and shown on text agents "choice_1" and "choice_2",
// and once the talk ends the thread prints "conversation over" and the game-logic key "Archive
// Unlocked" ("archive unlocked: true" after the keeper's answer) and goes on to the save. A choice
// is picked as a click on its text picks it (the boot script's SelectTalkChoice); with nothing
// picked for five seconds the thread takes the last one, "Say goodbye".
// Node ids are the symbols of the recipe's node names (demo/dialogs/courtyard_talk.dlog.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Skeletons/SkeletonInstance.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "Resource/Rules/GameLogic.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Window/GameWindow.h"
#include "Language/Font.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "Render/Device/RenderDevice.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Cursor.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "tests/Demo/DemoChoicePixel.h"
#include "tests/Demo/DemoGraphDialogs.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Demo/DemoTextPixels.h"

namespace {

constexpr int kStepMs = 125;

// The line the boot script prints when a node of that kind and recipe name begins.
std::string NodeLine(const char *kind, const char *name) {
    return std::string("dialog node: ") + kind + " (dlg_id: " + std::to_string(DlgObjID(Symbol(name)).GetValue()) +
           ")";
}

class DemoCourtyardTalk : public demo_test::DemoGraphDialogsFixture {
protected:
    void StartWithGraphDialogs() { DemoGraphDialogsFixture::StartWithGraphDialogs(kStepMs); }

    // The offered choices' lines ("choice N: ...", not the "choice N picked" lines).
    std::vector<std::string> OfferedChoices() {
        std::vector<std::string> offered;
        for (const std::string &line : Printed("choice "))
            if (line.find(" picked: ") == std::string::npos)
                offered.push_back(line);
        return offered;
    }

};

TEST_F(DemoCourtyardTalk, TheTalkRunsAfterTheLanguageRoundTripAndBeforeTheSave) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("SaveGame wrote ", 600), -1) << "the courtyard's thread reached the save";
    const int start = IndexOf(NodeLine("start", "talk-start"));
    ASSERT_NE(start, -1) << "the talk started";
    EXPECT_LT(IndexOf("language: english"), start) << "after the language round trip";
    const int greet = IndexOf(NodeLine("exchange", "talk-greet"), start);
    EXPECT_GT(greet, start);
    EXPECT_GT(IndexOf(NodeLine("choices", "talk-pick"), start), greet);
    const int over = IndexOf("conversation over");
    EXPECT_GT(over, greet);
    EXPECT_LT(over, IndexOf(Printed("SaveGame wrote ").front())) << "the talk ends before the save";
    EXPECT_EQ(Printed("conversation over").size(), 1u);
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_1")), nullptr) << "no choice is left on the screen";
}

// The talk offers its choices and holds until one is taken: a choice waits on the player's input
// (DlgSelectChoice sets it) and shows its display text.
TEST_F(DemoCourtyardTalk, TheFirstChoiceLeadsToTheArchiveBranch) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1) << "the talk offered its two choices";
    // The language round trip comes first, then the talk.
    EXPECT_EQ(Printed("language: ").size(), 2u);
    const int start = IndexOf(NodeLine("start", "talk-start"));
    ASSERT_NE(start, -1);
    EXPECT_LT(IndexOf("language: english"), start);
    EXPECT_NE(IndexOf(NodeLine("exchange", "talk-greet"), start), -1);
    EXPECT_NE(IndexOf(NodeLine("choices", "talk-pick"), start), -1);

    // Each shows the first line it leads to (the hero's question, the hero's farewell: records 4
    // and 6 of demo/language/courtyard_talk.landb.txt, read from the game language's database)
    // and its display text; the choices' presentation defaults are in the game's data.
    const std::vector<std::string> offered = OfferedChoices();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], "choice 1: What lies behind the archive door? [Ask about the archive]");
    EXPECT_EQ(offered[1], "choice 2: Farewell, keeper. [Say goodbye]");
    EXPECT_TRUE(Printed("MetaStream::Open: ").empty()) << Printed("MetaStream::Open: ").front();
    // Each offered choice is on the screen on its own text agent.
    EXPECT_NE(Agent::FindAgent(Symbol("choice_1")), nullptr);
    EXPECT_NE(Agent::FindAgent(Symbol("choice_2")), nullptr);

    // The player picks the first choice (what a click on "choice_1" does).
    ScriptManager::ExecuteCommand(String("SelectTalkChoice(1)"));
    EXPECT_EQ(Printed("choice 1 picked: ").size(), 1u);
    const int picked = static_cast<int>(Printed().size());
    // The agents a script destroys leave the scene by the next frame.
    GameEngine::Loop();
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_1")), nullptr) << "the choices leave the screen once one is picked";
    ASSERT_NE(RunUntil("archive unlocked: ", 400), -1);
    // The asked branch, node by node (the recipe's chain): the question, the key, the jump into
    // the shared chain, its conditional taking the key's case, the keeper's answer and the unlock,
    // then back after the jump to the exit; then the thread's lines.
    int at = picked;
    for (const std::string &want :
         {NodeLine("exchange", "talk-archive"), NodeLine("logic", "talk-key"), NodeLine("jump", "talk-jump"),
          NodeLine("conditional", "talk-shared"), NodeLine("exchange", "talk-answer"), NodeLine("logic", "talk-unlock"),
          NodeLine("exit", "talk-end"), std::string("conversation over"), std::string("archive unlocked: true")}) {
        const int found = IndexOf(want, at);
        ASSERT_NE(found, -1) << "missing, or out of order: " << want;
        at = found + 1;
    }
    EXPECT_EQ(IndexOf(NodeLine("exchange", "talk-farewell")), -1) << "the goodbye branch never began";
    bool unlocked = false, carried = false;
    ASSERT_TRUE(GetGameLogicProperties()->GetKeyValue<bool>(Symbol("Archive Unlocked"), unlocked, 1));
    ASSERT_TRUE(GetGameLogicProperties()->GetKeyValue<bool>(Symbol("Brass Key Carried"), carried, 1));
    EXPECT_TRUE(unlocked);
    EXPECT_TRUE(carried);
    EXPECT_TRUE(Printed("no choice picked").empty());
    // After the talk the thread goes on to the save.
    ASSERT_NE(RunUntil("SaveGame wrote ", 200), -1);
    EXPECT_LT(IndexOf("conversation over"), IndexOf(Printed("SaveGame wrote ").front()));
}

// Run without a display (as here), a choice waits five seconds for the player.
TEST_F(DemoCourtyardTalk, WithNoChoicePickedTheTalkSaysGoodbyeAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1);
    EXPECT_EQ(Printed("a choice waits "), (std::vector<std::string>{"a choice waits 5 s for the player"}));
    // Five seconds are 40 frames of 125 ms: nothing is picked before them.
    const int frames = RunUntil("no choice picked", 200);
    ASSERT_NE(frames, -1);
    EXPECT_GE(frames, 5000 / kStepMs - 1);
    EXPECT_LE(frames, 5000 / kStepMs + 2);
    EXPECT_EQ(Printed("no choice picked"), (std::vector<std::string>{"no choice picked: the talk takes choice 2"}));
    EXPECT_EQ(Printed("choice 2 picked: ").size(), 1u);
    ASSERT_NE(RunUntil("archive unlocked: ", 400), -1);
    EXPECT_NE(IndexOf(NodeLine("exchange", "talk-farewell")), -1) << "the goodbye branch began";
    EXPECT_EQ(IndexOf(NodeLine("exchange", "talk-archive")), -1);
    EXPECT_EQ(Printed("archive unlocked: "), (std::vector<std::string>{"archive unlocked: false"}));
    EXPECT_EQ(Agent::FindAgent(Symbol("choice_2")), nullptr);
    ASSERT_NE(RunUntil("SaveGame wrote ", 200), -1);
}

// The player clicks the first choice's text. Where it shows is worked out here from the font's
// advances, the text's placement rules and the camera (by hand with glm): its anchor is the agent's
// place (0.5, 2.27, 0.6), between the title and the characters, seen through the courtyard's
// camera, the line "1. Ask about the archive" is centred on it at half the font's size (the reference screen is the window's 800 x 450, so a
// glyph unit is a pixel), its bottom on the anchor, on a panel widened by 8 units across and 5 up
// and down; kept on the screen, the anchor stays 0.025 of the screen from its sides, the line
// counted at 0.001 of the screen per glyph unit. The scene's pixel centres lie on whole
// coordinates; the after effects read the picture twice on the way to the screen, each read half
// way between pixels, so a screen pixel holds a quarter, a half and a quarter of the scene pixels
// two, one and none to its left (and the same upwards): the panel shows one pixel right of and
// below its place in the scene. The test checks the panel's colour inside it and at its left edge,
// the agent's selection box seen through the camera against the panel (within a pixel), and a
// click in the middle of the line; and that the panel covers nothing of the movie screen.
TEST_F(DemoCourtyardTalk, AClickOnTheFirstChoiceTextPicksIt) {
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1);
    GameEngine::Loop(); // the choices are drawn
    ASSERT_TRUE(Printed("choice 1 picked").empty());
    Agent *choice = Agent::FindAgent(Symbol("choice_1"));
    ASSERT_NE(choice, nullptr);
    Font *font = Handle<Font>(String("demo_sans.font")).GetObject();
    ASSERT_NE(font, nullptr);

    // The main camera's projection, by hand. The camera stands where its conversation mode puts
    // it: on the line from its aim (the visitor at the origin raised by the target offset
    // (0, 0.45, 0)) toward "cam_nav" at (-2, 4, 10), 6.6 from the aim, which it sees in the middle
    // of the window (demo/scenes/courtyard.scene.txt).
    Camera *camera = choice->GetCamera();
    ASSERT_NE(camera, nullptr);
    Agent *eye = camera->GetAgent();
    ASSERT_NE(eye, nullptr);
    const Transform &place = eye->GetWorldTransform();
    const glm::vec3 origin(place.mTrans.x, place.mTrans.y, place.mTrans.z);
    const glm::vec3 aim(0.0f, 0.45f, 0.0f);
    const glm::vec3 standing = aim + glm::normalize(glm::vec3(-2.0f, 4.0f, 10.0f) - aim) * 6.6f;
    EXPECT_LT(glm::length(origin - standing), 1e-4f) << "the camera settled";
    const glm::quat turn(place.mRot.w, place.mRot.x, place.mRot.y, place.mRot.z);
    ASSERT_NE(GameWindow::Get(), nullptr);
    WindowRect rect = GameWindow::Get()->GetClientRect();
    if (RenderDevice::GetState().mbForceAspectRatio) {
        ASSERT_TRUE(RenderDevice::GetViewportRect(rect));
    }
    ASSERT_EQ(rect.Width(), 800);
    ASSERT_EQ(rect.Height(), 450);
    const double w = 800.0, h = 450.0;
    const double vertical = double(camera->mHFOV) / (4.0 / 3.0) * 3.14159265358979323846 / 180.0;
    const double f = (h * 0.5) / std::tan(vertical * 0.5);
    auto project = [&](const glm::vec3 &world, double &px, double &py) {
        const glm::vec3 local = glm::conjugate(turn) * (world - origin);
        EXPECT_GT(local.z, 0.0f);
        px = w * 0.5 - f * local.x / local.z;
        py = h * 0.5 - f * local.y / local.z;
    };
    double aimX = 0.0, aimY = 0.0;
    project(aim, aimX, aimY);
    EXPECT_NEAR(aimX, w * 0.5, 0.01);
    EXPECT_NEAR(aimY, h * 0.5, 0.01);

    // The panel in the scene's pixels.
    const std::string line = "1. Ask about the archive";
    double advances = 0.0;
    for (char c : line)
        advances += font->GetGlyph(static_cast<unsigned char>(c)).mWidth;
    double nodeX = 0.0, anchorY = 0.0;
    project(glm::vec3(0.5f, 2.27f, 0.6f), nodeX, anchorY);
    const double kept = std::clamp(nodeX / w, 0.0005 * advances + 0.025, 0.975 - 0.0005 * advances);
    const double anchorX = kept * w;
    const double left = anchorX - (advances * 0.5 + 8.0) * 0.5, right = anchorX + (advances * 0.5 + 8.0) * 0.5;
    const double top = anchorY - (font->mHeight + 5.0) * 0.5, bottom = anchorY + 5.0 * 0.5;
    ASSERT_TRUE(left > 0 && right < w && top > 0 && bottom < h) << left << " " << right << " " << top << " " << bottom;

    // The choice covers nothing of the movie screen: the screen's corners (demo/meshes/screen.mesh.txt:
    // 1.2 wide and 0.675 high about its agent's place) seen through the camera lie apart from the panel.
    Agent *screen = Agent::FindAgent(Symbol("screen"));
    ASSERT_NE(screen, nullptr);
    const Transform &screenPlace = screen->GetWorldTransform();
    const glm::quat screenTurn(screenPlace.mRot.w, screenPlace.mRot.x, screenPlace.mRot.y, screenPlace.mRot.z);
    double screenLeft = 1e9, screenRight = -1e9, screenTop = 1e9, screenBottom = -1e9;
    for (const glm::vec2 &corner : {glm::vec2(-0.6f, 0.3375f), glm::vec2(0.6f, 0.3375f), glm::vec2(-0.6f, -0.3375f),
                                   glm::vec2(0.6f, -0.3375f)}) {
        double px = 0.0, py = 0.0;
        project(glm::vec3(screenPlace.mTrans.x, screenPlace.mTrans.y, screenPlace.mTrans.z) +
                    screenTurn * glm::vec3(corner, 0.0f),
                px, py);
        screenLeft = std::min(screenLeft, px);
        screenRight = std::max(screenRight, px);
        screenTop = std::min(screenTop, py);
        screenBottom = std::max(screenBottom, py);
    }
    EXPECT_TRUE(right < screenLeft || left > screenRight || bottom < screenTop || top > screenBottom)
        << "the panel (" << left << ", " << top << ")-(" << right << ", " << bottom << ") and the screen ("
        << screenLeft << ", " << screenTop << ")-(" << screenRight << ", " << screenBottom << ")";

    // On the screen, where each pixel shows its own scene pixel. Inside: a pixel on the panel left
    // of the first letter (which begins 4 pixels in), half way down the line. At the left edge:
    // the panel's first pixel (the first whose centre lies inside it) shows the panel, the pixel
    // left of it what lies left of the panel, as the screen shows it three pixels further left.
    const double panel[3] = {0.08, 0.1, 0.22};
    const int insideX = static_cast<int>(std::ceil(left)) + 2;
    const int insideY = static_cast<int>(std::floor(anchorY - font->mHeight * 0.25));
    const int edgeX = static_cast<int>(std::ceil(left));
    const graphics_test::Image frame = PresentedFrame();
    ASSERT_TRUE(edgeX >= 4 && insideY >= 0 && insideX < static_cast<int>(frame.width) &&
                insideY < static_cast<int>(frame.height));
    const uint8_t *inside = frame.At(static_cast<UINT>(insideX), static_cast<UINT>(insideY));
    const uint8_t *edge = frame.At(static_cast<UINT>(edgeX), static_cast<UINT>(insideY));
    const uint8_t *before = frame.At(static_cast<UINT>(edgeX - 1), static_cast<UINT>(insideY));
    const uint8_t *outside = frame.At(static_cast<UINT>(edgeX - 4), static_cast<UINT>(insideY));
    for (int c = 0; c < 3; ++c) {
        const double want =
            255.0 * (demo_test::kTitleTint[c] * demo_test::kTitleOpacity + panel[c] * (1.0 - demo_test::kTitleOpacity));
        EXPECT_NEAR(inside[c], want, 2.0) << "channel " << c << " at (" << insideX << ", " << insideY
                                          << "): " << int(inside[0]) << " " << int(inside[1]) << " " << int(inside[2]);
        EXPECT_NEAR(edge[c], want, 2.0) << "channel " << c << " at (" << edgeX << ", " << insideY << ")";
        EXPECT_NEAR(before[c], outside[c], 2.0) << "channel " << c << " at (" << edgeX - 1 << ", " << insideY << ")";
    }

    // The selection box seen through the camera: each side of the rectangle round its eight
    // corners lies within a pixel of the panel's in the scene (where a click is picked).
    const Selectable *selectable = choice->mpNode->GetObjData<Selectable>(Symbol(), false);
    ASSERT_NE(selectable, nullptr);
    const BoundingBox &box = selectable->mBoundingBox;
    const Transform &frameOf = choice->GetWorldTransform();
    const glm::quat spin(frameOf.mRot.w, frameOf.mRot.x, frameOf.mRot.y, frameOf.mRot.z);
    const glm::vec3 base(frameOf.mTrans.x, frameOf.mTrans.y, frameOf.mTrans.z);
    EXPECT_LT(glm::length(base - glm::vec3(0.5f, 2.27f, 0.6f)), 1e-5f);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 local((corner & 1) ? box.mMax.x : box.mMin.x, (corner & 2) ? box.mMax.y : box.mMin.y,
                              (corner & 4) ? box.mMax.z : box.mMin.z);
        double px = 0.0, py = 0.0;
        project(base + spin * local, px, py);
        minX = std::min(minX, px);
        maxX = std::max(maxX, px);
        minY = std::min(minY, py);
        maxY = std::max(maxY, py);
    }
    EXPECT_NEAR(minX, left, 1.0);
    EXPECT_NEAR(maxX, right, 1.0);
    EXPECT_NEAR(minY, top, 1.0);
    EXPECT_NEAR(maxY, bottom, 1.0);

    // The click, in the middle of the line, as the window hands it on (where the engine process
    // test clicks it).
    const int clickX = demo_test::kFirstChoicePixelX, clickY = demo_test::kFirstChoicePixelY;
    EXPECT_LT(std::abs(clickX - anchorX), 2.0) << "across the middle of the line";
    EXPECT_TRUE(clickX > left + 20 && clickX < right - 20 && clickY > top + 5 && clickY < bottom - 5)
        << clickX << ", " << clickY;
    Cursor *cursor = Cursor::Get(0);
    if (cursor == nullptr)
        cursor = Cursor::Create();
    ASSERT_NE(cursor, nullptr);
    cursor->SetPos(clickX + rect.left, clickY + rect.top);
    const bool inputWasEnabled = InputMapper::IsInputEnabled();
    InputMapper::SetInputEnabled(true);
    // What the window posts for a press of the left button: the agent the pick finds under the
    // pointer (the pick the window's services use).
    Agent *picked = Selectable::PickAgentAt(clickX + rect.left, clickY + rect.top, true);
    ASSERT_EQ(picked, choice) << "the first choice is under the pointer";
    // Where the classic dialogs' process test clicks the second choice, the pick finds it.
    EXPECT_EQ(Selectable::PickAgentAt(demo_test::kSecondChoicePixelX + rect.left,
                                      demo_test::kSecondChoicePixelY + rect.top, true),
              Agent::FindAgent(Symbol("choice_2")));
    InputMapper::PostEvent(eInputMouseLeftButton, 0, float(clickX) / float(w), float(clickY) / float(h), picked, -1,
                           nullptr);
    GameEngine::Loop();
    InputMapper::SetInputEnabled(inputWasEnabled);
    EXPECT_EQ(Printed("choice 1 picked: "), (std::vector<std::string>{"choice 1 picked: Ask about the archive"}));
    ASSERT_NE(RunUntil("conversation over", 400), -1);
    EXPECT_NE(IndexOf(NodeLine("exchange", "talk-archive")), -1) << "the asked branch began";
    EXPECT_TRUE(Printed("no choice picked").empty());
}

// The hero asks about the archive: the exchange plays "hero_ask.chore", whose lip sync moves the
// hero's jaw. From the frame the exchange begins (at 50 ms frames from the pick on), in the hold of
// each of the line's phoneme keys (give or take a frame, as the chore's clock starts with the
// node) the jaw stands off where it stood as the exchange began; once the keeper answers, the
// hero's jaw has no lip sync and moves from frame to frame no more than its idle breath moves it.
TEST_F(DemoCourtyardTalk, TheHerosJawMovesWhileItAsksAboutTheArchive) {
    const std::vector<demo_test::PhonemeHold> keys = demo_test::PhonemeHolds("chores/hero_ask.chore.txt");
    ASSERT_EQ(keys.size(), 3u) << "AA, EE and MM";
    ASSERT_NO_FATAL_FAILURE(StartWithGraphDialogs());
    ASSERT_NE(RunUntil("choice 2: ", 400), -1);
    constexpr int kFrameMs = 50;
    engine_test::ClockStep() = kFrameMs;
    ScriptManager::ExecuteCommand(String("SelectTalkChoice(1)"));
    const std::string asks = NodeLine("exchange", "talk-archive"), answers = NodeLine("exchange", "talk-answer");
    std::vector<std::pair<int, Quaternion>> jaw; // (frames since the exchange began, the jaw's rotation)
    int began = -1, answered = -1;
    for (int frame = 0; frame < 400 && (answered < 0 || frame < answered + 10); ++frame) {
        GameEngine::Loop();
        if (began < 0 && IndexOf(asks) != -1)
            began = frame;
        if (answered < 0 && IndexOf(answers) != -1)
            answered = frame;
        if (began < 0)
            continue;
        Agent *hero = Agent::FindAgent(Symbol("hero"));
        ASSERT_NE(hero, nullptr);
        SkeletonInstance *skeleton = SkeletonInstance::Find(hero);
        ASSERT_NE(skeleton, nullptr);
        skeleton->Update();
        Node *bone = hero->FindNodeByName(Symbol("jaw"));
        ASSERT_NE(bone, nullptr);
        jaw.emplace_back(frame - began, bone->mLocal.mRot);
    }
    ASSERT_GE(began, 0) << "the hero's exchange began";
    ASSERT_GT(answered, began) << "then the keeper's answer";
    const Quaternion start = jaw.front().second;
    const double step = kFrameMs / 1000.0;
    for (const demo_test::PhonemeHold &key : keys) {
        double farthest = 0.0;
        for (const auto &[frame, rotation] : jaw) {
            const double t = frame * step;
            if (t >= key.from + step && t <= key.to)
                farthest = std::max(farthest, demo_test::AngleBetween(rotation, start));
        }
        EXPECT_GT(farthest, 1.0) << key.phoneme << " at " << key.from;
    }
    for (size_t i = 1; i < jaw.size(); ++i) {
        if (jaw[i - 1].first > answered - began) {
            EXPECT_LT(demo_test::AngleBetween(jaw[i].second, jaw[i - 1].second), 0.1) << "frame " << jaw[i].first;
        }
    }
}

} // namespace
