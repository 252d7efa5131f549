// Cursor objects and rollover: a new cursor's look against the module set's, the list's indices,
// positions told to the window only on change, devices followed only while enabled, looks read
// from property sets (the texture cleared by a set without one), handles and their locks let go;
// rolling on and off agents with and without the rollover module, by script function and by look,
// through the cursor pass with the window's picking.
#include <gtest/gtest.h>

#include "Render/Device/K7Texture.h"
#include "Render/Scene/CursorPass.h"
#include "tests/Scene/PickTestSupport.h"

using namespace pick_test;

namespace {

// A window that records the positions it is told and hands out device positions of its own.
class DeviceWindow : public camera_test::TestWindow {
public:
    // The 800 by 600 size fixes the numbers the tests expect: pixel (200, 150) is (0.25, 0.25) of
    // the window, and (400, 300) is its centre.
    DeviceWindow() : TestWindow(800, 600) {}
    int GetCursorCount() override { return static_cast<int>(mDevices.size()); }
    // Device and cursor indices are the same here, so entry i of mDevices drives cursor i.
    int GetCursorIndexOfDevice(int device) override { return device; }
    // The index is not checked; callers must stay below GetCursorCount(), which is 0 until a test
    // fills mDevices.
    void GetCursorPos(int device, int &x, int &y) override {
        x = mDevices[static_cast<size_t>(device)].first;
        y = mDevices[static_cast<size_t>(device)].second;
    }
    // Packs a position into one int so that an entry compares as a pair: (200, 150) becomes
    // 2000150. This is unambiguous only while y lies in 0 to 9999.
    void SetCursorPos(int index, int x, int y) override { mTold.push_back({index, x * 10000 + y}); }
    std::vector<std::pair<int, int>> mDevices;
    std::vector<std::pair<int, int>> mTold;
};

// Swaps the fixture's window for a DeviceWindow and starts the cursor list, so each test begins
// with cursor 0 already made.
class Cursors : public PickFixture {
protected:
    void SetUp() override {
        PickFixture::SetUp();
        mpWindow.reset();
        mpDevices = new DeviceWindow();
        Cursor::Initialize();
    }
    // The cursors go first, while the window and the base fixture's object cache still exist. The
    // window is a raw pointer owned here, so it is deleted by hand.
    void TearDown() override {
        Cursor::DeleteAll();
        delete mpDevices;
        PickFixture::TearDown();
    }
    Handle<K7Texture> Texture(const char *name) {
        return Handle<K7Texture>(mpCache->RetrieveObject(String(name), GetMetaClassDescription<K7Texture>()));
    }
    DeviceWindow *mpDevices = nullptr;
};

TEST_F(Cursors, ANewCursorHasItsOwnLookAndTheModuleSetAnother) {
    // SetUp has already called Initialize, so this second call must not add another cursor.
    Cursor::Initialize();
    ASSERT_EQ(Cursor::GetCount(), 1) << "start-up makes one cursor, once";
    Cursor *first = Cursor::GetFirst();
    EXPECT_EQ(first->GetIndex(), 0);
    EXPECT_EQ(first->GetSize(), 24.0f);
    float x = 0, y = 0;
    first->GetOffset(x, y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 1.0f);
    EXPECT_EQ(first->GetColor(), Color(1, 1, 1, 1));
    EXPECT_FALSE(first->IsVisible());
    EXPECT_TRUE(first->IsEnabled());
    first->SetProperties(mCursorModule);
    EXPECT_EQ(first->GetSize(), 32.0f);
    first->GetOffset(x, y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(Cursors, IndicesFollowTheListAndMissingCursorsAreNull) {
    Cursor *second = Cursor::Create();
    EXPECT_EQ(second->GetIndex(), 1);
    EXPECT_EQ(GetCursor(1), second);
    EXPECT_EQ(GetCursor(-1), nullptr);
    // The count is the first index past the end, so this and INT32_MAX check the upper bound, as
    // -1 checks the lower.
    EXPECT_EQ(GetCursor(Cursor::GetCount()), nullptr);
    EXPECT_EQ(GetCursor(INT32_MAX), nullptr);
    // Starting from 7 shows that the call writes zeros for a missing cursor instead of leaving its
    // outputs alone.
    int32_t x = 7, y = 7;
    GetCursorDevicePos(5, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(GetCursorPos(-1), Vector2(0, 0));
}

TEST_F(Cursors, OnlyAChangedPositionIsToldToTheWindow) {
    Cursor *cursor = Cursor::GetFirst();
    cursor->SetPos(200, 150);
    cursor->SetPos(200, 150);
    ASSERT_EQ(mpDevices->mTold.size(), 1u);
    EXPECT_EQ(mpDevices->mTold[0], std::make_pair(0, 200 * 10000 + 150));
    EXPECT_EQ(GetCursorPos(0), Vector2(0.25f, 0.25f));
}

TEST_F(Cursors, EnabledCursorsFollowTheirDevicesAndDisabledOnesStay) {
    Cursor::Create();
    mpDevices->mDevices = {{10, 20}, {30, 40}};
    // Device 1 stands at (30, 40), so cursor 1 would visibly move if being disabled did not hold
    // it.
    GetCursor(1)->SetEnabled(false);
    Cursor::UpdateFromDevices();
    int32_t x = 0, y = 0;
    GetCursor(0)->GetPos(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 20));
    GetCursor(1)->GetPos(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0)) << "a disabled cursor keeps its position";
    EXPECT_TRUE(mpDevices->mTold.empty()) << "following a device tells the window nothing";
}

TEST_F(Cursors, ASetWithoutATextureClearsItAndKeepsWhatItLacks) {
    Handle<K7Texture> arrow = Texture("arrow.d3dtx");
    Handle<PropertySet> look = MakeProp("look.prop", {Value<float>("Cursor Size", 40.0f), Value<Handle<K7Texture>>("Cursor Texture", arrow)});
    Handle<PropertySet> plain = MakeProp("plain.prop", {Value<Color>("Cursor Color", Color(1, 0, 0, 1))});
    Cursor *cursor = Cursor::GetFirst();
    // Neither set carries an offset, so this value must survive both SetProperties calls.
    cursor->SetOffset(3, 4);
    cursor->SetProperties(look);
    EXPECT_EQ(cursor->GetSize(), 40.0f);
    EXPECT_EQ(cursor->GetTexture().GetObjectName(), String("arrow.d3dtx"));
    // The local handle and the one stored in "look" add no lock; the single lock is the cursor's.
    EXPECT_EQ(arrow.GetHandleObjectInfo()->mLockCount, 1);
    // "plain" has only a colour. A missing texture is cleared and its lock released, while a
    // missing size keeps the 40 taken from "look".
    cursor->SetProperties(plain);
    EXPECT_TRUE(cursor->GetTexture().IsNull());
    EXPECT_EQ(arrow.GetHandleObjectInfo()->mLockCount, 0);
    EXPECT_EQ(cursor->GetSize(), 40.0f);
    float x = 0, y = 0;
    cursor->GetOffset(x, y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(cursor->GetColor(), Color(1, 0, 0, 1));
    // A set that cannot be loaded leaves the look as it is.
    cursor->SetTexture(arrow);
    cursor->SetProperties(Handle<PropertySet>(mpCache->RetrieveObject("missing.prop", nullptr)));
    EXPECT_EQ(cursor->GetTexture().GetObjectName(), String("arrow.d3dtx"));
    EXPECT_EQ(cursor->GetColor(), Color(1, 0, 0, 1));
}

TEST_F(Cursors, ReleasingAllHandlesUnlocksEveryTexture) {
    Handle<K7Texture> arrow = Texture("arrow.d3dtx"), hand = Texture("hand.d3dtx");
    Cursor::Create();
    GetCursor(0)->SetTexture(arrow);
    GetCursor(1)->SetTexture(hand);
    // After the two SetTexture calls each texture has one lock. The module set has no texture, so
    // this drops hand to 0; the next line then takes arrow to 0 and hand back to 1.
    GetCursor(1)->SetProperties(mCursorModule);
    GetCursor(0)->SetTexture(hand);
    EXPECT_EQ(arrow.GetHandleObjectInfo()->mLockCount, 0) << "the lock moved with the texture";
    EXPECT_EQ(hand.GetHandleObjectInfo()->mLockCount, 1) << "cursor 1's set has no texture";
    Cursor::ReleaseAllHandles();
    EXPECT_EQ(hand.GetHandleObjectInfo()->mLockCount, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(GetCursor(i)->GetTexture().IsNull());
        EXPECT_TRUE(GetCursor(i)->mhProperties.IsNull());
        EXPECT_TRUE(GetCursor(i)->mhCurrentProperties.IsNull());
    }
}

// ---- Rollover ---------------------------------------------------------------------------------

class Rollovers : public Cursors {
protected:
    void SetUp() override {
        Cursors::SetUp();
        StartScripts();
        // 48 differs from the module set's 32, so the cursor's size alone tells which look is in
        // force.
        mBigLook = MakeProp("big.prop", {Value<float>("Cursor Size", 48.0f)});
        // "a" at the centre, "b" to the right, "plain" (no rollover module) to the left.
        OpenThings({{"a", Vector3(0, 0, 0), {"module_selectable.prop", "module_rollover.prop"}},
                    {"b", Vector3(3, 0, 0), {"module_selectable.prop", "module_rollover.prop"},
                     {Value<Handle<PropertySet>>("Rollover Cursor Props", mBigLook)}},
                    {"plain", Vector3(-3, 0, 0)}});
        mpCursor = Cursor::GetFirst();
        mpCursor->SetProperties(mCursorModule);
        // A new cursor is invisible, and invisible cursors do not roll over.
        mpCursor->SetVisible(true);
        PixelOf(Vector3(3, 0, 0), mBx, mBy);
        PixelOf(Vector3(-3, 0, 0), mPlainX, mPlainY);
        // Run returns an empty string on success. The functions exist for every test here, but run
        // only once a cursor is given their names.
        ASSERT_EQ(Run("function On(agent) log('on') end function Off(agent) log('off') end"), "");
    }
    void TearDown() override {
        // The handle is a member and would otherwise outlive the base fixture's teardown.
        mBigLook.Clear();
        Cursors::TearDown();
    }
    // Moves the cursor and runs the cursor pass's rollover.
    void PointAt(int x, int y) {
        // The position is written directly, not through SetPos, so the window is told nothing.
        mpCursor->mPosX = x;
        mpCursor->mPosY = y;
        CursorPass::UpdateRollovers();
    }
    Agent *Over() { return mpCursor->GetRolloverAgent().get(); }

    Handle<PropertySet> mBigLook;
    Cursor *mpCursor = nullptr;
    int mBx = 0, mBy = 0, mPlainX = 0, mPlainY = 0;
};

TEST_F(Rollovers, FromOneAgentToAnotherRollsOffBeforeRollingOn) {
    mpCursor->SetRolledOnCallback(String("On"));
    mpCursor->SetRolledOffCallback(String("Off"));
    PointAt(400, 300);
    EXPECT_EQ(Over(), FindAgent("a"));
    EXPECT_EQ(Calls(), "on;");
    PointAt(400, 300);
    EXPECT_EQ(Calls(), "on;") << "still over it";
    PointAt(mBx, mBy);
    EXPECT_EQ(Over(), FindAgent("b"));
    EXPECT_EQ(Calls(), "on;off;on;");
    // "b" has a look of size 48, but a named rolled-on function takes the place of the look
    // switch.
    EXPECT_EQ(mpCursor->GetSize(), 32.0f) << "with a rolled-on function the look stays";
    // An agent without the module: off, and not on.
    PointAt(mPlainX, mPlainY);
    EXPECT_EQ(Over(), nullptr);
    EXPECT_EQ(Calls(), "on;off;on;off;");
    PointAt(10, 10);
    EXPECT_EQ(Calls(), "on;off;on;off;");
}

TEST_F(Rollovers, WithoutNamesTheAgentsLookIsTakenAndGivenBack) {
    PointAt(mBx, mBy);
    EXPECT_EQ(mpCursor->GetSize(), 48.0f);
    PointAt(10, 10);
    EXPECT_EQ(mpCursor->GetSize(), 32.0f) << "the cursor's own set again";
    EXPECT_EQ(Over(), nullptr);
    // "a" has no cursor set: its roll-on leaves the look.
    PointAt(400, 300);
    EXPECT_EQ(Over(), FindAgent("a"));
    EXPECT_EQ(mpCursor->GetSize(), 32.0f);
    // Size 32 alone could hide a switch to another set of equal size, so the handle records are
    // compared too.
    EXPECT_EQ(mpCursor->mhCurrentProperties.GetHandleObjectInfo(), mCursorModule.GetHandleObjectInfo());
}

TEST_F(Rollovers, AResetLeavesTheLookAndTheNextRollOffRestoresNothing) {
    PointAt(mBx, mBy);
    // The reset forgets the agent without giving the look back. The later move off "b" then has no
    // agent to roll off, so 48 stays.
    Cursor::ResetAllRollovers();
    EXPECT_EQ(Over(), nullptr);
    EXPECT_EQ(mpCursor->GetSize(), 48.0f);
    PointAt(10, 10);
    EXPECT_EQ(mpCursor->GetSize(), 48.0f) << "roll off finds no agent";
}

TEST_F(Rollovers, AfterAScriptResetNoFunctionRunsUntilNamedAgain) {
    ASSERT_EQ(Run("function On(agent) log('on') end"), "");
    mpCursor->SetRolledOnCallback(String("On"));
    ScriptManager::Shutdown();
    ScriptManager::Initialize(); // set-up clears every cursor's function names
    mbScripts = true;
    // The new script state has lost the earlier definitions, so calls, log and On are made again.
    // On exists once more, which shows that the empty log comes from the cleared name and not from
    // a missing function.
    ASSERT_EQ(Run("calls = '' function log(t) calls = calls .. t .. ';' end function On(agent) log('on') end"), "");
    PointAt(mBx, mBy);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(mpCursor->GetSize(), 48.0f) << "the look switches instead";
}

TEST_F(Rollovers, InvisibleCursorsNeverRollOver) {
    mpCursor->SetVisible(false);
    // At this pixel a visible cursor would take the look of "b" and grow to 48.
    PointAt(mBx, mBy);
    EXPECT_EQ(Over(), nullptr);
    EXPECT_EQ(mpCursor->GetSize(), 32.0f);
}

TEST_F(Rollovers, ADeletedAgentRollsOffWithoutACall) {
    ASSERT_EQ(Run("function Off(agent) log('off') end"), "");
    // Only the rolled-off function is named, so rolling on "b" still switches the look to 48.
    mpCursor->SetRolledOffCallback(String("Off"));
    PointAt(mBx, mBy);
    ASSERT_EQ(Run("DeleteAgentNamed('b')"), "");
    PointAt(400, 300);
    EXPECT_EQ(Calls(), "") << "the agent is gone: no function and no look restored";
    EXPECT_EQ(Over(), FindAgent("a"));
    // Nothing restored the look when "b" went, and "a" has no cursor set to replace it, so the
    // size taken from "b" remains.
    EXPECT_EQ(mpCursor->GetSize(), 48.0f);
}

} // namespace
