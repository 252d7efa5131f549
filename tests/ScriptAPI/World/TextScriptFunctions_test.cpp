// The text and rollover script functions in a script state, on a room with the text agent
// "Sign1" (the text module, a font of letters 10 wide, the space 5 and lines 20 high): keys set
// and read, colours that are not tables (reported, nothing written), sizes as absolute values,
// lines as a table, pages, the pacing controller and its name, the rollover callbacks of cursors
// that exist or not, and the colour swaps between the rollover keys and the scene's values.
#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "GameApp/GameEngine.h"
#include "Language/Font.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Cursor.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Scene/CameraTestSupport.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace camera_test;

namespace {

class TextScripts : public CameraFixture {
protected:
    void SetUp() override {
        CameraFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetTextScriptFunctions());
        ScriptManager::AddFunctionList(&GetRolloverScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        Cursor::DeleteAll();
        Cursor::Initialize();
        Cursor::Create();
        gbTextRenderEmptyChars = false;
        gTextRefreshFrame = -1;
        auto *font = new Font();
        font->mHeight = 20.0f;
        for (int code = 0; code < Font::kGlyphCount; ++code) {
            Font::GlyphInfo g;
            g.mGlyph = {0.0f, 0.1f, 0.0f, 0.1f};
            g.mWidth = code == ' ' ? 5.0f : 10.0f;
            g.mHeight = 20.0f;
            font->mGlyphInfo.Add(g);
        }
        mpCache->AddCachedObject(String("box.font"), font);
        SetAgentModuleAttach(AgentModule::eText, &RenderObject_Text::Attach);
        ASSERT_TRUE(RenderObject_Text::CreateModulePropertySet(String("M:\\")));
        InitModulePropertySets();
        WriteRoom({{"cam", Vector3(0, 0, -10)}}, {}, {"Plain"}, [&](Scene &scene) {
            Scene::AgentInfo *sign = scene.AddAgent(String("Sign1"), GetModulePropertySet(AgentModule::eText));
            sign->mAgentSceneProps.SetKeyValue<Handle<Font>>(Symbol("Text Font"), Handle<Font>(String("box.font")));
            sign->mAgentSceneProps.SetKeyValue<Color>(Symbol("Rollover Text Color"), Color(1, 0, 0, 1));
        });
        ASSERT_NE(Open("room.scene"), nullptr);
        PropertySet::ProcessModifiedSets();
        mpSign = FindAgent("Sign1");
        ASSERT_NE(mpSign, nullptr);
        mpText = mpSign->mpNode->GetObjData<RenderObject_Text>(Symbol(), false);
        ASSERT_NE(mpText, nullptr);
    }
    void TearDown() override {
        Scene::ShutdownAll();
        SetAgentModuleAttach(AgentModule::eText, nullptr);
        Cursor::DeleteAll();
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetTextScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetRolloverScriptFunctions());
        gbTextRenderEmptyChars = false;
        gTextRefreshFrame = -1;
        CameraFixture::TearDown();
    }
    std::string Run(const std::string &code) {
        const std::string error = script_test::RunChunk(ScriptManager::GetState(), code);
        PropertySet::ProcessModifiedSets();
        return error;
    }
    template <class T> T Key(const char *name) {
        T value{};
        EXPECT_TRUE(mpSign->GetProperties()->GetKeyValue<T>(Symbol(name), value, 1)) << name;
        return value;
    }

    Agent *mpSign = nullptr;
    RenderObject_Text *mpText = nullptr;
};

TEST_F(TextScripts, TheTextKeysAreSetAndRead) {
    ASSERT_EQ(Run("TextSet('Sign1', 'abc def') assert(TextGet('Sign1') == 'abc def') "
                  "assert(TextGet('Nobody') == nil)"),
              "");
    EXPECT_EQ(std::string(mpText->mText.c_str()), "abc def");
    ASSERT_EQ(Run("TextSetKerning('Sign1', 1.5) TextSetScale('Sign1', 2) TextSetWidth('Sign1', 0.4) "
                  "TextSetMinWidth('Sign1', 3) assert(TextGetMinWidth('Sign1') == 3) TextEnableBackground('Sign1', true)"),
              "");
    EXPECT_EQ(Key<float>("Text Kerning"), 1.5f);
    EXPECT_EQ(mpText->mScale, 2.0f);
    EXPECT_EQ(mpText->mWrapWidth, 40.0f);
    EXPECT_TRUE(Key<bool>("Text Background"));
    ASSERT_EQ(Run("TextSetBackgroundColor('Sign1', {r = 0.25, g = 0.5, b = 0.75, a = 1}) "
                  "local c = TextGetBackgroundColor('Sign1') assert(c.r == 0.25 and c.b == 0.75)"),
              "");
    // A colour that is not a table is reported and writes nothing (not black).
    mLog.Clear();
    ASSERT_EQ(Run("TextSetColor('Sign1', 'red') TextSetBackgroundColor('Sign1', 7)"), "");
    EXPECT_TRUE(Logged("Color parameter is not a lua table!"));
    const Color text = Key<Color>("Text Color");
    EXPECT_EQ(text.r, 1.0f);
    EXPECT_EQ(text.g, 1.0f);
    EXPECT_EQ(Key<Color>("Text Background Color").r, 0.25f);
    // A font that does not load leaves the key.
    ASSERT_EQ(Run("TextSetFont('Sign1', 'missing.font')"), "");
    EXPECT_EQ(Key<Handle<Font>>("Text Font").GetObjectName(), String("box.font"));
}

TEST_F(TextScripts, SizesAreAbsoluteAndLinesComeAsATable) {
    ASSERT_EQ(Run("TextSet('Sign1', 'abc def') TextSetWidth('Sign1', 0.4)"), "");
    // One line: the height is -20 in the layout, 20 to the script; the empty string measures
    // the current text.
    ASSERT_EQ(Run("h = TextGetHeight('Sign1', 'ab') h2 = TextGetHeight('Sign1', '') w = TextGetWidth('Sign1', 'ab')"),
              "");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "h"), "20");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "h2"), "0");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "w"), "20");
    ASSERT_EQ(Run("local lines = TextGetLines('Sign1') assert(#lines == 2) "
                  "assert(lines[1] == 'abc ') assert(lines[2] == 'def') "
                  "assert(TextGetNumLines('Sign1') == 2) assert(TextGetNumLines('Sign1', 'a\\nb\\nc') == 3) "
                  "assert(TextGetLineHeight('Sign1') == 20) "
                  "assert(select('#', TextGetLines('Nobody')) == 0) assert(TextGetNumLines('Nobody') == 0)"),
              "");
}

// The agent's keys reach its text object when the frame dispatches the modified sets; a measure
// taken right after TextSet, in the same script run, is of the text just set (the line "abc de"
// is 3 x 10 + 5 + 2 x 10 = 55 wide; "a b c d" on four lines is (3 - 1) x 20 high).
TEST_F(TextScripts, MeasuresRightAfterTextSetAreOfTheTextJustSet) {
    ASSERT_EQ(Run("TextSet('Sign1', 'abc')"), "");
    ASSERT_EQ(Run("TextSet('Sign1', 'abc de') w = TextGetWidth('Sign1') n = TextGetNumLines('Sign1') "
                  "l = TextGetLines('Sign1')[1] "
                  "TextSet('Sign1', 'a\\nb\\nc\\nd') h = TextGetHeight('Sign1') m = TextGetNumLines('Sign1')"),
              "");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "w"), "55");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "n"), "1");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "l"), "abc de");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "h"), "40");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "m"), "4");
    // A wrap width set in the same run counts too: at 0.4 (40 glyph units) "abc de" breaks at the
    // space, its first line 30 wide.
    ASSERT_EQ(Run("TextSet('Sign1', 'abc de') TextSetWidth('Sign1', 0.4) p = TextGetNumLines('Sign1') "
                  "q = TextGetWidth('Sign1')"),
              "");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "p"), "2");
    EXPECT_EQ(script_test::GlobalText(ScriptManager::GetState(), "q"), "30");
}

TEST_F(TextScripts, PagesAndThePacingController) {
    ASSERT_EQ(Run("TextSet('Sign1', 'aa bb cc dd') TextSetWidth('Sign1', 0.3)"), "");
    mpSign->GetProperties()->SetKeyValue<int32_t>(Symbol("Text Max Lines To Display"), 1);
    PropertySet::ProcessModifiedSets();
    ASSERT_EQ(Run("assert(TextGetNumPages('Sign1') == 4) assert(TextGetCurPage('Sign1') == 0) "
                  "TextSetCurPage('Sign1', 4) assert(TextGetCurPage('Sign1') == 0) "
                  "TextSetCurPage('Sign1', -1) assert(TextGetCurPage('Sign1') == 0) "
                  "TextSetCurPage('Sign1', 2.7) assert(TextGetCurPage('Sign1') == 2) "
                  "assert(TextGetNumPages('Nobody') == nil) assert(TextAdvancePage('Sign1') == false)"),
              "");
    ASSERT_EQ(Run("first = TextCreatePlaybackController('Sign1') second = TextCreatePlaybackController('Sign1') "
                  "assert(first ~= nil and second ~= nil) assert(TextCreatePlaybackController('Nobody') == nil)"),
              "");
    PlaybackController *controller = mpText->GetPlaybackController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mName, Symbol("ScriptTextPBC_Sign1"));
    EXPECT_EQ(controller->GetLength(), 0.0f);
    controller->SetLength(10.75f);
    ASSERT_EQ(Run("assert(TextAdvancePage('Sign1') == true)"), "");
}

TEST_F(TextScripts, RolloverCallbacksAndSwaps) {
    Cursor::Create();
    ASSERT_EQ(Run("RolloverSetRolledOnCallback('On') RolloverSetRolledOffCallback('Off', 1)"), "");
    EXPECT_EQ(Cursor::Get(0)->mRolledOnCallback, String("On"));
    EXPECT_EQ(Cursor::Get(1)->mRolledOffCallback, String("Off"));
    EXPECT_TRUE(Cursor::Get(0)->mRolledOffCallback.empty());
    mLog.Clear();
    ASSERT_EQ(Run("RolloverSetRolledOnCallback('Far', 5)"), "");
    EXPECT_TRUE(Logged("Cursor 5 does not exist"));
    // Off, with no "Text Color" among the scene's values: the agent's own stays.
    Agent *plain = FindAgent("Plain");
    ASSERT_NE(plain, nullptr);
    plain->GetProperties()->SetKeyValue<Color>(Symbol("Text Color"), Color(0, 1, 0, 1));
    ASSERT_EQ(Run("RolloverEnableTextColor('Plain', false) RolloverEnableTextColor('Plain', true)"), "");
    Color own;
    ASSERT_TRUE(plain->GetProperties()->GetKeyValue<Color>(Symbol("Text Color"), own, 1));
    EXPECT_EQ(own.r, 0.0f);
    EXPECT_EQ(own.g, 1.0f);
    // On: the rollover colour; off: the scene's value (the module's white, through its parents).
    ASSERT_EQ(Run("RolloverEnableTextColor('Sign1', true)"), "");
    EXPECT_EQ(Key<Color>("Text Color").r, 1.0f);
    EXPECT_EQ(Key<Color>("Text Color").g, 0.0f);
    EXPECT_EQ(mpText->mColor.g, 0.0f);
    ASSERT_EQ(Run("RolloverEnableTextColor('Sign1', false)"), "");
    EXPECT_EQ(Key<Color>("Text Color").g, 1.0f);
    ASSERT_EQ(Run("assert(RolloverGetText('Sign1') == nil) RolloverResetStatus()"), "");
    ASSERT_EQ(Run("TextRenderEmptyChars(true) TextRefreshRenderedText()"), "");
    EXPECT_TRUE(gbTextRenderEmptyChars);
    EXPECT_EQ(gTextRefreshFrame, GameEngine::GetFrameIndex());
}

} // namespace
