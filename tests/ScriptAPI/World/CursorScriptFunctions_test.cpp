// CursorSetTexture and CursorHide in a script state: the texture handle is set by name (with the
// texture type's extension added when it is left out), the cursor shows and hides, the index
// picks the cursor, and an index without a cursor changes nothing.
#include "tests/Scene/SceneTestSupport.h"

#include "Render/Device/K7Texture.h"
#include "Scene/Cursor.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Script/ScriptRunSupport.h"

using namespace scene_test;

namespace {

class CursorScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ScriptManager::SetThreadedScriptCalls(false);
        ScriptManager::AddFunctionList(&GetCursorScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        Cursor::DeleteAll();
        Cursor::Initialize();
        Cursor::Create();
    }
    void TearDown() override {
        Cursor::DeleteAll();
        ScriptManager::Shutdown();
        ScriptManager::RemoveFunctionList(&GetCursorScriptFunctions());
        SceneFixture::TearDown();
    }
    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
};

TEST_F(CursorScripts, TheTextureAndVisibilityOfTheCursorOfAnIndex) {
    Cursor *first = Cursor::Get(0), *second = Cursor::Get(1);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->IsVisible()) << "a new cursor is hidden";
    ASSERT_EQ(Run("CursorSetTexture('arrow.d3dtx') CursorHide(false)"), "");
    EXPECT_EQ(first->GetTexture().GetObjectName(), String("arrow.d3dtx"));
    EXPECT_TRUE(first->IsVisible());
    EXPECT_TRUE(second->GetTexture().IsNull());
    EXPECT_FALSE(second->IsVisible());
    ASSERT_EQ(Run("CursorSetTexture('hand', 1) CursorHide(false, 1) CursorHide(true)"), "");
    EXPECT_EQ(second->GetTexture().GetObjectName(), String("hand.d3dtx"));
    EXPECT_TRUE(second->IsVisible());
    EXPECT_FALSE(first->IsVisible());
    EXPECT_EQ(first->GetTexture().GetObjectName(), String("arrow.d3dtx"));
    // No cursor 5: nothing changes and the script goes on.
    ASSERT_EQ(Run("CursorSetTexture('other', 5) CursorHide(false, 5) done = true"), "");
    EXPECT_FALSE(first->IsVisible());
    EXPECT_EQ(Cursor::GetCount(), 2);
}

} // namespace
