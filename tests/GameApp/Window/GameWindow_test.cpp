// The game window on SDL's off-screen driver: creation from the preferences, the window's own
// messages (close, activation, power, Alt+Enter, Alt+F4, the end of a move), the play and
// system-message modes turning messages into input events, coordinates and cursors.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "GameApp/Window/GameWindow.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Device.h"
#include "GameApp/Window/GameWindowModes.h"
#include "GameApp/Window/GameWindowServices.h"
#include "GameApp/Window/InputEvents.h"
#include "GameApp/Window/MessagePump.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

// An address made from a plain number. The tests compare it and do not dereference it, so no real
// agent is needed.
Agent *const kAgent = reinterpret_cast<Agent *>(0x1234);
// Ignores the position and the flag, so an event carrying kAgent shows that the pick service was
// asked, not where it was asked to look.
Agent *PickFake(int, int, bool) { return kAgent; }
// Reports the middle of the default 800 x 450 client area, which is why button events are expected
// at 400 / 800 = 0.5 and 225 / 450 = 0.5. A different default size would need different numbers
// here.
bool CursorAtCentre(int, int &x, int &y) {
    x = 400;
    y = 225;
    return true;
}
// Kept outside the fixture so that a test can change the answer after the services are installed.
// SetUp puts it back to false, so one test's setting does not reach the next.
bool gMultiple = false;
bool Multiple() { return gMultiple; }

// The engine's integer rectangle as the type registrations describe it ("class Rect": left,
// right, top, bottom), made here at run time when no registration has described it yet.
struct RectShape {
    // The order here is left, right, top, bottom, while the WindowRect values further down are
    // written left, top, right, bottom. Values cannot be carried between the two by position.
    int32_t left = 0;
    int32_t right = 0;
    int32_t top = 0;
    int32_t bottom = 0;
};

// Looks the type up first, so a second call in the same process gets the existing description
// instead of registering the name twice. Tests that write the default window preferences call it
// beforehand, because "Game Window Position" is stored as a value of this type.
MetaClassDescription *RectDescription() {
    Symbol hash(MetaClassDescription::CleanTypeName("class Rect"));
    if (MetaClassDescription *found = MetaClassDescription::FindByHash(hash))
        return found;
    MetaClassDescription *desc = MetaClassDescription::NewRuntimeDescription("class Rect");
    // The size and the function table must both be those of RectShape, because the position test
    // casts the stored data to that struct.
    desc->mClassSize = sizeof(RectShape);
    desc->mpVTable = &MetaObjectFunctionsOf<RectShape>::sTable;
    const char *const names[] = {"left", "right", "top", "bottom"};
    // Names and offsets are paired by index in the loop below, so the two arrays must keep the
    // same order. With offsetof the offsets follow the struct if its layout changes.
    const int32_t offsets[] = {offsetof(RectShape, left), offsetof(RectShape, right), offsetof(RectShape, top),
                               offsetof(RectShape, bottom)};
    for (int i = 0; i < 4; ++i)
        desc->AddMember(MetaMemberDescription::NewRuntimeMember(names[i], offsets[i], &GetMetaClassDescription<int32_t>, 0));
    return desc;
}

// Owns at most one window at a time through mpWindow. Each test starts with an empty input queue,
// known services, no quit flag and an unpaused engine, since these live in static state that
// outlasts a single test.
class GameWindowTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // SDL reads this hint when its video part starts, so it has to be set before the first
        // window is made.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        InputEvents::ClearQueue();
        InputEvents::SetHandler(nullptr, nullptr);
        gMultiple = false;
        GameWindowServices services;
        services.mPickAgent = &PickFake;
        services.mGetCursorObjectPos = &CursorAtCentre;
        services.mIsMultipleCursors = &Multiple;
        // Installed before any window exists, so creation already runs against these functions.
        // Tests that need others copy the set with Get, change the copy and install it again.
        GameWindowHooks::Install(services);
        MessagePump::SetQuitReceived(false);
        GameEngine::SetPaused(false);
    }
    // The window goes first, while the services and the engine are still there. The flush then
    // drops what its destruction may have queued, the default services replace this file's
    // functions, and input is switched back on because system-message mode turns it off. The base
    // class is torn down last.
    void TearDown() override {
        delete mpWindow;
        mpWindow = nullptr;
        Flush();
        GameWindowHooks::Install(GameWindowServices());
        InputEvents::ClearQueue();
        InputEvents::SetInputEnabled(true);
        EngineFixture::TearDown();
    }

    // Overwrites mpWindow, so a test that opens a second window has to delete the first one
    // itself. The flush removes the messages of the creation, which leaves the queue holding just
    // what the test posts.
    GameWindow_SDL &Open() {
        mpWindow = new GameWindow_SDL();
        EXPECT_TRUE(mpWindow->Exists());
        Flush();
        return *mpWindow;
    }
    // The steps build on each other: the data must exist before it is mounted, and the live set
    // must exist before preferences are loaded into it. A failed ASSERT leaves this helper but not
    // the calling test.
    void StartPreferences() {
        MakeGameData();
        MountAll();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ASSERT_TRUE(GameEngine::LoadPreferences());
    }
    // Drops every waiting message.
    void Flush() {
        WindowMessage message;
        // The argument true takes each message off the queue, which is what ends the loop. With
        // false, Peek would leave the message in place and find it again.
        while (PlatformMessages::Peek(message, true)) {
        }
    }
    // Delivers the message at once and returns the window's answer. PlatformMessages::Post instead
    // leaves it in the queue until MessagePump::PumpMessages runs, so the two reach the window by
    // different routes.
    int64_t Send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) {
        return mpWindow->GetPlatformWindow().Send(message, wParam, lParam);
    }
    // Calls the message map directly with map number 0. The return value says whether the window
    // consumed the message, and result separately holds the answer it gave.
    bool Handled(uint32_t message, uint64_t wParam, int64_t lParam, int64_t &result) {
        return mpWindow->ProcessWindowMessage(mpWindow->GetHWND(), message, wParam, lParam, result, 0);
    }
    // Empties the queue as it reads, so a second call returns only what was posted in between. An
    // empty result therefore proves that nothing new arrived.
    std::vector<InputEvent> Events() {
        std::vector<InputEvent> events;
        InputEvent event;
        while (InputEvents::TakeEvent(event))
            events.push_back(event);
        return events;
    }
    // Also drains the queue through Events, so a test that needs the positions as well must call
    // Events and take the codes from that copy. For keys and buttons the second number is 0 for a
    // press and 1 for a release.
    std::vector<std::pair<int, int>> Codes() {
        std::vector<std::pair<int, int>> codes;
        for (const InputEvent &event : Events())
            codes.push_back({event.mCode, event.mEvent});
        return codes;
    }
    WindowRect Client() { return mpWindow->GetClientRect(); }

    // Owned by the fixture and deleted in TearDown. A test that deletes the window itself must set
    // this to null, or it would be deleted twice.
    GameWindow_SDL *mpWindow = nullptr;
};

using CodeList = std::vector<std::pair<int, int>>;

TEST_F(GameWindowTest, WithoutAWindowCoordinatesAreZeroAndNothingIsPicked) {
    ASSERT_EQ(GameWindow::Get(), nullptr);
    EXPECT_EQ(GameWindow::PixelToNormalised(400.0f, 225.0f), Vector2(0.0f, 0.0f));
    // Values other than zero show that the outputs are left untouched, which a start at 0 could
    // not tell apart from being set to zero.
    int x = 7, y = 8;
    GameWindow::NormalisedToPixel(0.5f, 0.5f, x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(GameWindow::PickAgent(1, 1, true), nullptr);
    EXPECT_EQ(GameWindow::GetCursorPosNormalised(0), Vector2(0.0f, 0.0f));
}

// No preferences are loaded here, so the size and the title are the built-in defaults.
TEST_F(GameWindowTest, TheWindowStartsHiddenAt800By450InPlayModeWithTheGameName) {
    GameWindow_SDL &window = Open();
    EXPECT_EQ(GameWindow::Get(), &window);
    EXPECT_NE(window.GetHWND(), nullptr);
    EXPECT_EQ(Client().right, 800);
    EXPECT_EQ(Client().bottom, 450);
    EXPECT_EQ(window.GetPlatformWindow().GetTitle(), "Quorvel Games");
    EXPECT_FALSE(window.GetPlatformWindow().IsVisible());
    window.Show(true);
    EXPECT_TRUE(window.GetPlatformWindow().IsVisible());
    ASSERT_NE(window.GetModes(), nullptr);
    EXPECT_EQ(window.GetModes()->GetMode(), GameWindow_GameMode::ePlay);
    EXPECT_TRUE(InputEvents::IsInputEnabled());
    EXPECT_FALSE(window.GetShowSystemCursor());
    // Normalised coordinates are fractions of the client size: 400 / 800 and 225 / 450 both give
    // 0.5. The way back gives 0.25 * 800 = 200 and 1.0 * 450 = 450, so 1.0 maps to the edge itself
    // and not to the last pixel.
    EXPECT_EQ(GameWindow::PixelToNormalised(400.0f, 225.0f), Vector2(0.5f, 0.5f));
    int x = 0, y = 0;
    GameWindow::NormalisedToPixel(0.25f, 1.0f, x, y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 450);
}

TEST_F(GameWindowTest, TheStoredSizeAndNameApplyAndAMissingOrDamagedSizeKeepsTheDefault) {
    StartPreferences();
    PropertySet *live = GameEngine::GetPrefsSet();
    ASSERT_NE(live, nullptr);
    // No "Window Size" at all: the default, not a window without pixels.
    Open();
    EXPECT_EQ(Client().right, 800);
    EXPECT_EQ(Client().bottom, 450);
    // The stored size and name are applied while a window is being made, so each case deletes the
    // old window and opens a new one.
    delete mpWindow;
    mpWindow = nullptr;

    live->SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(640.0f, 360.0f));
    live->SetKeyValue<String>(Symbol("Game Window Name"), String("Test Game"));
    GameWindow_SDL &window = Open();
    EXPECT_EQ(Client().right, 640);
    EXPECT_EQ(Client().bottom, 360);
    EXPECT_EQ(window.GetPlatformWindow().GetTitle(), "Test Game");
    delete mpWindow;
    mpWindow = nullptr;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each value fails in its own way: no pixels, a negative width, not a number, and positive but
    // far too large. NaN needs its own case because every ordered comparison with it is false, so
    // a check such as width <= 0 would let it pass.
    for (Vector2 bad : {Vector2(0.0f, 0.0f), Vector2(-5.0f, 300.0f), Vector2(nan, 300.0f), Vector2(1e9f, 1e9f)}) {
        live->SetKeyValue<Vector2>(Symbol("Window Size"), bad);
        // Clears earlier output so that the message found below belongs to this round and not to
        // the previous bad value.
        mConsole.Clear();
        Open();
        EXPECT_EQ(Client().right, 800);
        EXPECT_EQ(Client().bottom, 450);
        EXPECT_TRUE(Logged("holds no usable size"));
        delete mpWindow;
        mpWindow = nullptr;
    }
}

TEST_F(GameWindowTest, AltEnterTogglesFullScreenAndStoresIt) {
    StartPreferences();
    GameWindow_SDL &window = Open();
    ASSERT_TRUE(GameWindow::IsWindowed());
    // The count is static and may already have been raised, so the test compares against this
    // start value and not against zero.
    int resets = GameWindow::GetPendingResetCount();
    // The low part of lParam is the repeat count 1, and the added bit says that Alt is held. The
    // answer 1 means the key was consumed.
    EXPECT_EQ(Send(WM_SYSKEYDOWN, VK_RETURN, 1 | KF_ALTDOWN_BIT), 1);
    EXPECT_FALSE(GameWindow::IsWindowed());
    EXPECT_TRUE(window.GetPlatformWindow().IsFullscreen());
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets + 1);
    // Starts as the opposite of the expected value, so reading false shows that the preference was
    // really stored.
    bool windowed = true;
    ASSERT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue<bool>(Symbol("Windowed"), windowed, 1));
    EXPECT_FALSE(windowed);
    // Full screen: the client rectangle is the full-screen size, not the stored rectangle.
    Vector2 size = GameWindow::GetFullscreenSize();
    EXPECT_EQ(Client().right, static_cast<int>(size.x));
    EXPECT_EQ(Client().bottom, static_cast<int>(size.y));
    SetWindowed(false);
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets + 1) << "already full screen: nothing";
    SetWindowed(true);
    EXPECT_TRUE(GameWindow::IsWindowed());
    EXPECT_FALSE(window.GetPlatformWindow().IsFullscreen());
    EXPECT_EQ(Client().right, 800);
}

// A window that records the look's fields as they are written.
class StyleWindow : public GameWindow {
public:
    StyleWindow() : GameWindow(this) {}
    int GetCursorCount() override { return 1; }
    void GetCursorPos(int, int &, int &) override {}
    std::vector<std::pair<int, bool>> mWrites;

protected:
    // Notes each write in order instead of changing a real window. The base class calls it for the
    // fields whose value differs from the current look, so the length of mWrites is the number of
    // changes.
    void WriteStyleField(GameWindowStyle::Field field, bool on) override { mWrites.emplace_back(field, on); }
};

TEST_F(GameWindowTest, AChangeOfLookWritesEachChangedFieldOnce) {
    // This window is a local object and Open is not called, so mpWindow stays null and TearDown
    // has nothing to delete.
    StyleWindow window;
    using W = std::vector<std::pair<int, bool>>;
    // A new window is windowed: the windowed look writes nothing.
    window.ApplyWindowedStyle();
    EXPECT_EQ(window.mWrites, W{});
    // Full screen: no frame, a pop-up over the display, topmost, no taskbar entry of its own.
    window.ApplyFullscreenStyle();
    EXPECT_EQ(window.mWrites, (W{{GameWindowStyle::eBorder, false},
                                 {GameWindowStyle::eFullscreen, true},
                                 {GameWindowStyle::eTopmost, true},
                                 {GameWindowStyle::eTaskbar, false}}));
    window.mWrites.clear();
    window.ApplyFullscreenStyle();
    EXPECT_EQ(window.mWrites, W{}) << "unchanged fields are not written again";
    window.ApplyWindowedStyle();
    EXPECT_EQ(window.mWrites, (W{{GameWindowStyle::eBorder, true},
                                 {GameWindowStyle::eFullscreen, false},
                                 {GameWindowStyle::eTopmost, false},
                                 {GameWindowStyle::eTaskbar, true}}));
    // The toggle applies the look of the mode it switches to.
    window.mWrites.clear();
    // The windowed switch is static and may be in either state here, while this window currently
    // has the windowed look. Starting windowed, the first toggle goes to full screen and writes 4
    // fields, and the second writes 4 more, making 8. Starting in full screen, the first toggle
    // asks for the look the window already has and writes 0, and the second writes 4.
    const bool windowed = GameWindow::IsWindowed();
    GameWindow::ToggleWindowed(false);
    EXPECT_EQ(window.mWrites.size(), windowed ? 4u : 0u);
    GameWindow::ToggleWindowed(false);
    EXPECT_EQ(window.mWrites.size(), windowed ? 8u : 4u);
    // Whatever the starting state, the full-screen field must end up as the opposite of the static
    // switch.
    EXPECT_EQ(window.GetStyle().mFields[GameWindowStyle::eFullscreen], !GameWindow::IsWindowed());
}

TEST_F(GameWindowTest, TheFullScreenSizeChangesOnlyForARealDifference) {
    StartPreferences();
    Open();
    SetFullscreenSize(Vector2(1280.0f, 720.0f));
    int resets = GameWindow::GetPendingResetCount();
    // Both sides differ by about 0.0005, so the squared distance is about 2 * 0.00000025 = 5e-7.
    // That is under the 1e-6 limit and counts as the same size.
    SetFullscreenSize(Vector2(1280.0005f, 720.0005f));
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets) << "squared distance below 1e-6";
    SetFullscreenSize(Vector2(1024.0f, 768.0f));
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets + 1);
    EXPECT_EQ(GameWindow::GetFullscreenSize(), Vector2(1024.0f, 768.0f));
    Vector2 stored;
    ASSERT_TRUE(GameEngine::GetPrefsSet()->GetKeyValue<Vector2>(Symbol("Fullscreen Size"), stored, 1));
    EXPECT_EQ(stored, Vector2(1024.0f, 768.0f));
}

TEST_F(GameWindowTest, AltF4QuitsWithCodeOneAndOtherSystemKeysDoNothing) {
    Open();
    int64_t result = 0;
    // The casts give the list one element type, since a character and the key constants would
    // otherwise not agree. Each key is consumed with the answer 1 although it does nothing.
    for (uint64_t key : {static_cast<uint64_t>('X'), static_cast<uint64_t>(VK_F10), static_cast<uint64_t>(VK_MENU)}) {
        EXPECT_TRUE(Handled(WM_SYSKEYDOWN, key, 1 | KF_ALTDOWN_BIT, result)) << key;
        EXPECT_EQ(result, 1);
    }
    WindowMessage message;
    // Peek with false just looks, and finding nothing shows that none of the three keys posted a
    // quit. It must run before Alt+F4 is sent.
    EXPECT_FALSE(PlatformMessages::Peek(message, false));
    EXPECT_TRUE(Handled(WM_SYSKEYDOWN, VK_F4, 1 | KF_ALTDOWN_BIT, result));
    ASSERT_TRUE(PlatformMessages::Peek(message, true));
    EXPECT_EQ(message.mMessage, WM_QUIT);
    // For WM_QUIT, wParam is the exit code of the program.
    EXPECT_EQ(message.mWParam, 1u);
    EXPECT_TRUE(Codes().empty());
}

TEST_F(GameWindowTest, AHeldKeyPostsOnePressAndOneRelease) {
    Open();
    WindowHandle hwnd = mpWindow->GetHWND();
    // Posted and pumped instead of sent, so the keys pass through the message pump as real ones
    // do.
    PlatformMessages::Post(hwnd, WM_KEYDOWN, 'A', 1);
    PlatformMessages::Post(hwnd, WM_KEYDOWN, 'A', 1 | KF_REPEAT_BIT);
    PlatformMessages::Post(hwnd, WM_KEYDOWN, 'A', 1 | KF_REPEAT_BIT);
    // A release carries the repeat bit too, because the key was down before it. The bit may
    // therefore drop a message only when it is a key press, or the {65, 1} expected below would be
    // lost.
    PlatformMessages::Post(hwnd, WM_KEYUP, 'A', 1 | KF_REPEAT_BIT | KF_UP_BIT);
    MessagePump::PumpMessages();
    EXPECT_EQ(Codes(), (CodeList{{65, 0}, {65, 1}}));
    // Even when a repeat reaches the mode, it posts nothing.
    int64_t result = 0;
    // Goes straight to the window and past the pump. The repeat is consumed but adds no event.
    EXPECT_TRUE(Handled(WM_KEYDOWN, VK_SPACE, 1 | KF_REPEAT_BIT, result));
    EXPECT_TRUE(Events().empty());
    // Keys outside the translation table post code 0; mouse-button keys become their codes.
    Send(WM_KEYDOWN, VK_LBUTTON, 1);
    Send(WM_KEYDOWN, 106, 1);
    EXPECT_EQ(Codes(), (CodeList{{768, 0}, {0, 0}}));
}

TEST_F(GameWindowTest, ButtonsAndTheWheelPostTheirCodesWithTheCursorAndThePickedAgent) {
    Open();
    // The messages name the point 1, 1 but the events are expected at 0.5, 0.5. Button positions
    // come from the cursor service and not from lParam.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MakePointLParam(1, 1));
    Send(WM_LBUTTONUP, 0, MakePointLParam(1, 1));
    // A double click takes the place of the second press: it posts 772 with event 1, not another
    // {768, 0}. The release after it still posts {768, 1}, so releases of 768 can outnumber its
    // presses.
    Send(WM_LBUTTONDBLCLK, MK_LBUTTON, MakePointLParam(1, 1));
    Send(WM_LBUTTONUP, 0, MakePointLParam(1, 1));
    Send(WM_RBUTTONDOWN);
    Send(WM_RBUTTONUP);
    Send(WM_MBUTTONDOWN);
    Send(WM_MBUTTONUP);
    // The wheel movement is the signed upper half of wParam. 0x0078 is 120 and gives code 801,
    // while 0xFF88 is -120 as a signed 16-bit number and gives 802.
    Send(WM_MOUSEWHEEL, static_cast<uint64_t>(0x0078) << 16);
    Send(WM_MOUSEWHEEL, static_cast<uint64_t>(0xFF88) << 16);
    std::vector<InputEvent> events = Events();
    CodeList codes;
    for (const InputEvent &event : events)
        codes.push_back({event.mCode, event.mEvent});
    EXPECT_EQ(codes, (CodeList{{768, 0}, {768, 1}, {772, 1}, {768, 1}, {769, 0}, {769, 1}, {770, 0}, {770, 1}, {801, 1},
                            {802, 1}}));
    // Holds for the wheel events as well as the buttons: each takes its position from the cursor
    // service and names no controller and no filter mapper.
    for (const InputEvent &event : events) {
        EXPECT_FLOAT_EQ(event.mX, 0.5f);
        EXPECT_FLOAT_EQ(event.mY, 0.5f);
        EXPECT_EQ(event.mController, -1);
        EXPECT_EQ(event.mpFilterMapper, nullptr);
    }
    // The picked agent goes with every button; the window must be active to pick.
    EXPECT_EQ(events[0].mpAgent, mpWindow->IsActive() ? kAgent : nullptr);
}

TEST_F(GameWindowTest, ThePointerLeavingPostsAnEndAndShowsTheSystemCursor) {
    GameWindow_SDL &window = Open();
    EXPECT_FALSE(window.GetShowSystemCursor());
    // The event is expected at 0, 0 although the cursor service would answer with the centre, so a
    // leaving pointer does not ask for a position.
    Send(WM_MOUSELEAVE);
    std::vector<InputEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mCode, 784);
    EXPECT_EQ(events[0].mEvent, 1);
    EXPECT_EQ(events[0].mX, 0.0f);
    EXPECT_EQ(events[0].mY, 0.0f);
    EXPECT_TRUE(window.GetShowSystemCursor());
    // Activation hides the system cursor again, which undoes what the leaving pointer did.
    Send(WM_ACTIVATE, WA_ACTIVE);
    EXPECT_FALSE(window.GetShowSystemCursor());
    // A move is posted only while the window is active.
    Send(WM_MOUSEMOVE, 0, MakePointLParam(200, 45));
    events = Events();
    // The test does not force the window to be active, so it checks the rule for whichever state
    // it finds.
    if (window.IsActive()) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].mCode, 784);
        EXPECT_FLOAT_EQ(events[0].mX, 0.25f);
        EXPECT_FLOAT_EQ(events[0].mY, 0.1f);
    } else {
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(GameWindowTest, WithMultipleCursorsTheMouseMessagesPostNothingButKeysStillDo) {
    Open();
    // Changed after the window is open, which shows that the service is asked while messages are
    // handled and not just at creation.
    gMultiple = true;
    Send(WM_LBUTTONDOWN);
    Send(WM_LBUTTONUP);
    Send(WM_MOUSEWHEEL, static_cast<uint64_t>(0x0078) << 16);
    Send(WM_MOUSELEAVE);
    Send(WM_KEYDOWN, 'K', 1);
    EXPECT_EQ(Codes(), (CodeList{{'K', 0}}));
}

TEST_F(GameWindowTest, SystemMessageModeKeepsInputOffAndConsumesKeyReleases) {
    GameWindow_SDL &window = Open();
    // Leaving play mode shows the system cursor and entering this mode turns input off, so the two
    // checks below cover both halves of the change.
    window.GetModes()->SetMode(GameWindow_GameMode::eSystemMessage);
    EXPECT_FALSE(InputEvents::IsInputEnabled());
    EXPECT_TRUE(window.GetShowSystemCursor()) << "play mode's exit shows the cursor";
    int64_t result = 0;
    // A release is consumed with the answer 1, while a press and a mouse button are reported as
    // not handled and go on to the default handling. None of the three becomes an input event.
    EXPECT_TRUE(Handled(WM_KEYUP, 'A', 1, result));
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(Handled(WM_KEYDOWN, 'A', 1, result));
    EXPECT_FALSE(Handled(WM_LBUTTONDOWN, 0, 0, result));
    EXPECT_TRUE(Events().empty());
    // Input posted by anyone while it is off is dropped.
    InputEvents::Post(65, 0, 0.0f, 0.0f, nullptr, -1, nullptr);
    EXPECT_TRUE(Events().empty());
    // Sets the mode that is already active. A single change back to play mode must still switch
    // input on, so repeated calls do not add up.
    window.GetModes()->SetMode(GameWindow_GameMode::eSystemMessage);
    window.GetModes()->SetMode(GameWindow_GameMode::ePlay);
    EXPECT_TRUE(InputEvents::IsInputEnabled());
    EXPECT_FALSE(window.GetShowSystemCursor());
    Send(WM_KEYUP, 'A', 1);
    EXPECT_EQ(Codes(), (CodeList{{65, 1}}));
}

TEST_F(GameWindowTest, CloseReleasesTheModesAndTheWindowAndNothingReachesAModeAfter) {
    GameWindow_SDL &window = Open();
    // Taken before the close, because the window no longer exists once the messages are pumped.
    WindowHandle hwnd = window.GetHWND();
    PlatformMessages::Post(hwnd, WM_CLOSE, 0, 0);
    // Queued behind the close, so it is still waiting when the modes are released. It must be
    // dropped without reaching a mode.
    PlatformMessages::Post(hwnd, WM_KEYDOWN, 'A', 1);
    MessagePump::PumpMessages();
    EXPECT_TRUE(MessagePump::IsQuitReceived());
    // The static pointer is cleared although the object itself is still alive, which is why window
    // can still be used in the next checks.
    EXPECT_EQ(GameWindow::Get(), nullptr);
    EXPECT_EQ(window.GetModes(), nullptr);
    EXPECT_FALSE(window.Exists()) << "the default handling destroyed the window";
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(GameWindow::PixelToNormalised(1.0f, 1.0f), Vector2(0.0f, 0.0f));
    // After the close the object deletes itself when told to destroy.
    window.Destroy();
    mpWindow = nullptr;
}

TEST_F(GameWindowTest, ActivationAndPowerMessagesDriveThePauseSwitch) {
    Open();
    int64_t result = 0;
    // wParam 0 means the application lost activation and 1 that it gained it. Pausing and the
    // active flag change together here, whereas the power messages below are checked for the pause
    // alone.
    EXPECT_TRUE(Handled(WM_ACTIVATEAPP, 0, 0, result));
    EXPECT_TRUE(GameEngine::IsPaused());
    EXPECT_FALSE(MessagePump::IsApplicationActive());
    EXPECT_TRUE(Handled(WM_ACTIVATEAPP, 1, 0, result));
    EXPECT_FALSE(GameEngine::IsPaused());
    EXPECT_TRUE(MessagePump::IsApplicationActive());
    EXPECT_TRUE(Handled(WM_POWERBROADCAST, PBT_APMSUSPEND, 0, result));
    EXPECT_TRUE(GameEngine::IsPaused());
    // Sent while the engine is paused by the suspend message, so an event that wrongly resumed it
    // would show up here.
    EXPECT_TRUE(Handled(WM_POWERBROADCAST, 9, 0, result));
    EXPECT_TRUE(GameEngine::IsPaused()) << "other power events change nothing";
    EXPECT_TRUE(Handled(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0, result));
    EXPECT_FALSE(GameEngine::IsPaused());
    EXPECT_TRUE(Handled(WM_DEVICECHANGE, 7, 0, result));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Handled(WM_MOVE, 0, 0, result));
    // Not consumed, so character messages are left to the default handling. Key input reaches the
    // game through the key-down and key-up messages.
    EXPECT_FALSE(Handled(WM_CHAR, 'a', 0, result));
    EXPECT_FALSE(mpWindow->ProcessWindowMessage(mpWindow->GetHWND(), WM_KEYUP, 'A', 1, result, 1)) << "other maps";
}

TEST_F(GameWindowTest, TheEndOfAResizeStoresTheWindowSizeOnlyWhenItChanged) {
    StartPreferences();
    GameWindow_SDL &window = Open();
    PropertySet *live = GameEngine::GetPrefsSet();
    // Stores the size the window already has, so the first end of a resize finds no difference and
    // asks for no reset.
    live->SetKeyValue<Vector2>(Symbol("Window Size"), Vector2(800.0f, 450.0f));
    int resets = GameWindow::GetPendingResetCount();
    Send(WM_EXITSIZEMOVE);
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets);
    // Changes the client area directly. The new size is checked in the preferences after the
    // end-of-resize message, and that one difference accounts for one more reset.
    window.GetPlatformWindow().ResizeClient(700, 400);
    Send(WM_EXITSIZEMOVE);
    Vector2 stored;
    ASSERT_TRUE(live->GetKeyValue<Vector2>(Symbol("Window Size"), stored, 1));
    EXPECT_EQ(stored, Vector2(700.0f, 400.0f));
    EXPECT_EQ(GameWindow::GetPendingResetCount(), resets + 1);
    EXPECT_EQ(Client().right, 700);
}

TEST_F(GameWindowTest, TheStoredPositionIsRestoredAndTheEndOfAMoveStoresIt) {
    // Must come before the defaults are written, since the position key needs a description for
    // its rectangle. The pointer is kept to check the type of the stored value later.
    MetaClassDescription *rect = RectDescription();
    StartPreferences();
    PropertySet *live = GameEngine::GetPrefsSet();
    SetDefaultWindowPrefs(*live);
    GameWindow_SDL &window = Open();
    int x = 0, y = 0;
    window.GetWindowPos(x, y);
    EXPECT_EQ(x, 30) << "made at 30, 30";
    EXPECT_EQ(y, 30);
    // A new window opens at 30, 30 whatever is stored. Moving it to the stored place is a separate
    // call.
    GameWindow::RestorePosition();
    window.GetWindowPos(x, y);
    EXPECT_EQ(x, 20) << "the default \"Game Window Position\" is left 20, top 124";
    EXPECT_EQ(y, 124);
    window.SetWindowPos(300, 200);
    Send(WM_EXITSIZEMOVE);
    PropertySet::KeyInfo *key = live->GetKeyInfo(Symbol("Game Window Position"), false, true);
    ASSERT_NE(key, nullptr);
    // Confirms the type before the cast below, which is valid only if the value really holds this
    // rectangle.
    ASSERT_EQ(key->mValue.GetDescription(), rect);
    const auto *stored = static_cast<const RectShape *>(key->mValue.GetData());
    EXPECT_EQ(stored->left, 300);
    EXPECT_EQ(stored->top, 200);
    // A second window shows that the position comes back from the preferences and not from the old
    // object. From here on window refers to a deleted object, so the position is read through
    // mpWindow.
    delete mpWindow;
    mpWindow = nullptr;
    Open();
    GameWindow::RestorePosition();
    mpWindow->GetWindowPos(x, y);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 200);
}

TEST_F(GameWindowTest, TheDefaultWindowSetIsWrittenWithEveryKey) {
    RectDescription();
    // Has to be set before the defaults are made, because "Windowed" takes its value from it. It
    // is switched off again at the end, as the flag is static.
    GameEngine::SetSafeStart(true);
    MakeGameData();
    MountAll();
    ASSERT_TRUE(CreateDefaultPrefs());
    ASSERT_TRUE(mTree.Exists("start/Pack/default/Properties/Preferences/prefs_gamewindow.prop"));
    // Fetches the set by name through a handle, so the checks read it the way other code would ask
    // for it.
    PropertySet *set = Handle<PropertySet>(String("prefs_gamewindow.prop")).GetObject();
    ASSERT_NE(set, nullptr);
    Vector2 size;
    ASSERT_TRUE(set->GetKeyValue<Vector2>(Symbol("Window Size"), size, 0));
    EXPECT_EQ(size, Vector2(800.0f, 450.0f));
    ASSERT_TRUE(set->GetKeyValue<Vector2>(Symbol("Fullscreen Size"), size, 0));
    EXPECT_EQ(size, Vector2(800.0f, 450.0f));
    String name;
    ASSERT_TRUE(set->GetKeyValue<String>(Symbol("Game Window Name"), name, 0));
    EXPECT_EQ(name, "Quorvel Games");
    // This and quality below start with values other than the expected ones, so a read that wrote
    // nothing would be noticed.
    bool windowed = false;
    ASSERT_TRUE(set->GetKeyValue<bool>(Symbol("Windowed"), windowed, 0));
    EXPECT_TRUE(windowed) << "the safe-start flag";
    int quality = 5;
    ASSERT_TRUE(set->GetKeyValue<int>(Symbol("Fullscreen anti-aliasing quality"), quality, 0));
    EXPECT_EQ(quality, 0);
    // For these keys the test checks presence alone and leaves their values open.
    for (const char *key : {"Background Color", "Force software vertex processing", "Lightmaps only", "Base Texture only",
                            "Low Quality Render", "Progressive Mode", "Game Window Position"})
        EXPECT_TRUE(set->ExistKey(Symbol(key), false)) << key;
    GameEngine::SetSafeStart(false);
}

TEST_F(GameWindowTest, CursorsFollowTheControllerAndTheSeparateMice) {
    GameWindow_SDL &window = Open();
    EXPECT_EQ(window.GetCursorCount(), 1);
    EXPECT_EQ(window.GetCursorIndexOfDevice(0), 0);
    EXPECT_EQ(window.FindCursorSlot(0), 0);
    EXPECT_EQ(window.FindCursorSlot(3), -1);
    int x = -7, y = -8;
    // With a single cursor, an unknown index leaves the outputs as they were. With separate mice
    // the last check of this test expects 0, 0 instead.
    window.GetCursorPos(1, x, y);
    EXPECT_EQ(x, -7) << "no cursor 1: the output is left alone";
    EXPECT_EQ(y, -8);
    GameWindowServices services = GameWindowHooks::Get();
    services.mGetPadCursorIfActive = [](float &px, float &py) {
        // The fractions are cut off, not rounded: 640.7 becomes 640. The mouse position 10.9 below
        // likewise becomes 10.
        px = 640.7f;
        py = 480.2f;
        return true;
    };
    GameWindowHooks::Install(services);
    window.GetCursorPos(0, x, y);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 480);
    gMultiple = true;
    services.mGetPadCursorIfActive = nullptr;
    services.mGetDeviceCursorCount = [] { return 2; };
    // Slot 0 holds cursor 5 and slot 1 holds cursor 3. FindCursorSlot searches the other way
    // round, so cursor 3 is found in slot 1.
    services.mGetDeviceCursorIndex = [](int slot) { return slot == 0 ? 5 : (slot == 1 ? 3 : -1); };
    services.mGetDeviceCursorPos = [](int slot, float &px, float &py) {
        if (slot != 1)
            return false;
        px = 10.9f;
        py = 20.1f;
        return true;
    };
    GameWindowHooks::Install(services);
    EXPECT_EQ(window.GetCursorCount(), 2);
    EXPECT_EQ(window.FindCursorSlot(3), 1);
    // The argument is used as a slot number here: slot 1 answers with its position although no
    // slot holds cursor 1.
    window.GetCursorPos(1, x, y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // x still holds 10 from the call before, so reading 0 proves that the output was written.
    window.GetCursorPos(7, x, y);
    EXPECT_EQ(x, 0) << "a slot outside the table is 0, 0";
}

struct CursorMoves {
    // Collects the calls in order as text. It is reached through a static object because the
    // lambdas that fill it capture nothing, and the test has to clear it since it outlives the
    // test.
    std::vector<std::string> mCalls;
    static CursorMoves &Get() {
        static CursorMoves moves;
        return moves;
    }
};

TEST_F(GameWindowTest, SettingACursorMovesThePadCursorOrTheDeviceCursorOfItsSlot) {
    GameWindow_SDL &window = Open();
    CursorMoves::Get().mCalls.clear();
    GameWindowServices services = GameWindowHooks::Get();
    services.mSetPadCursor = [](float x, float y) {
        CursorMoves::Get().mCalls.push_back("pad " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    };
    services.mSetDeviceCursorPos = [](int slot, int x, int y) {
        CursorMoves::Get().mCalls.push_back("device " + std::to_string(slot) + ":" + std::to_string(x) + "," +
                                            std::to_string(y));
    };
    GameWindowHooks::Install(services);
    // One cursor: index 0 is the pad cursor (the system pointer follows); others have no slot.
    window.SetCursorPos(0, 100, 50);
    window.SetCursorPos(1, 7, 7);
    EXPECT_EQ(CursorMoves::Get().mCalls, (std::vector<std::string>{"pad 100,50"}));

    // While the render device is active, positions are relative to its viewport.
    CursorMoves::Get().mCalls.clear();
    services.mIsDeviceActive = [] { return true; };
    services.mGetViewportRect = [](WindowRect &rect) {
        // The corner 16, 8 is added to each position: 100, 50 becomes 116, 58 and 1, 2 becomes 17,
        // 10.
        rect = WindowRect{16, 8, 656, 368};
        return true;
    };
    // Two mice: cursor 5 in slot 0, cursor 3 in slot 1.
    gMultiple = true;
    services.mGetDeviceCursorCount = [] { return 2; };
    services.mGetDeviceCursorIndex = [](int slot) { return slot == 0 ? 5 : (slot == 1 ? 3 : -1); };
    GameWindowHooks::Install(services);
    // Cursor 5 sits in slot 0, and setting it moves the pad cursor as well as the device cursor.
    // Cursor 3 in slot 1 moves its device cursor alone. The slot decides this, not the cursor's
    // number.
    window.SetCursorPos(5, 100, 50);
    window.SetCursorPos(3, 1, 2);
    window.SetCursorPos(0, 9, 9); // no slot holds cursor 0 now
    EXPECT_EQ(CursorMoves::Get().mCalls,
              (std::vector<std::string>{"pad 116,58", "device 0:116,58", "device 1:17,10"}));
}

TEST_F(GameWindowTest, TheCursorIsConfinedToTheWindowOrTheRenderViewportAndLetGo) {
    GameWindow_SDL &window = Open();
    SDL_Window *sdl = static_cast<SDL_Window *>(window.GetHWND());
    // Held in screen coordinates. It gives the expected size of the confinement and the base for
    // the rectangle passed in further down.
    WindowRect outer;
    ASSERT_TRUE(window.GetWindowRect(outer));
    // The confinement as the window system holds it, relative to the window.
    auto confinement = [&]() -> std::string {
        const SDL_Rect *rect = SDL_GetWindowMouseRect(sdl);
        // SDL returns null when the window has no mouse rectangle, which is how a released cursor
        // is recognised.
        if (rect == nullptr)
            return "none";
        return std::to_string(rect->x) + "," + std::to_string(rect->y) + " " + std::to_string(rect->w) + "x" +
               std::to_string(rect->h);
    };
    EXPECT_EQ(confinement(), "none");
    window.ConfineCursor(true);
    EXPECT_EQ(confinement(), "0,0 " + std::to_string(outer.Width()) + "x" + std::to_string(outer.Height()));
    window.ConfineCursor(false);
    EXPECT_EQ(confinement(), "none");
    // While the render device is active, the viewport counts from the window's top-left corner.
    GameWindowServices services = GameWindowHooks::Get();
    services.mIsDeviceActive = [] { return true; };
    services.mGetViewportRect = [](WindowRect &rect) {
        // Left 100, top 40, right 500, bottom 340: the size is 500 - 100 = 400 by 340 - 40 = 300,
        // placed at 100, 40 in the window.
        rect = WindowRect{100, 40, 500, 340};
        return true;
    };
    GameWindowHooks::Install(services);
    window.ConfineCursor(true);
    EXPECT_EQ(confinement(), "100,40 400x300");
    // Takes screen coordinates, so the window's own corner is added here and is gone again from
    // the result: 10, 20 with 60 - 10 = 50 on each side.
    window.ConfineCursorToRect(outer.left + 10, outer.top + 20, outer.left + 60, outer.top + 70);
    EXPECT_EQ(confinement(), "10,20 50x50");
    window.ConfineCursor(false);
    EXPECT_EQ(confinement(), "none");
}

// An icon file of one 1 x 1 image: a 24-bit bitmap of the colour (0xRRGGBB) with an opaque mask.
std::string OnePixelIcon(uint32_t rgb) {
    std::string out;
    // Writes the low byte first, as icon files require. u32 builds on it by writing the low half
    // and then the high half.
    auto u16 = [&](uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0), u16(1), u16(1);                   // directory: one image
    // The explicit length is needed because the text contains zero bytes, at which a plain string
    // literal would end.
    out += std::string("\x01\x01\x00\x00", 4); // 1 x 1, no palette
    // The image data is 48 bytes: a header of 40, a colour row of 4 and a mask row of 4. It starts
    // at 22, after the directory's 6 bytes and its one entry of 16.
    u16(1), u16(24), u32(48), u32(22);         // planes, bits, size, offset
    // The height is given as 2 because an icon's bitmap counts the colour rows and the mask rows
    // together.
    u32(40), u32(1), u32(2), u16(1), u16(24);  // bitmap header: 1 x (2 x 1), 24 bits
    // The fields above take 16 bytes, and these six zeros add 24 to complete the 40-byte header.
    for (int i = 0; i < 6; ++i)
        u32(0);
    // Written low byte first, 0x102030 becomes 30 20 10 00. The last byte doubles as the padding
    // that brings the 3-byte row to 4.
    u32(rgb);                                  // the row: blue, green, red, padding
    u32(0);                                    // the mask row: opaque
    return out;
}

TEST_F(GameWindowTest, TheIconComesFromGameAppIcoAndADamagedOneIsReported) {
    MakeGameData();
    mTree.Write("start/Pack/default/GameApp.ico", OnePixelIcon(0x102030));
    MountAll();
    Open();
    const PlatformIconFile::Image *icon = mpWindow->GetIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->mWidth, 1);
    EXPECT_EQ(icon->mHeight, 1);
    ASSERT_EQ(icon->mPixels.size(), 1u);
    // The colour is the one given to OnePixelIcon, with the opaque mask turned into the alpha
    // value 0xFF.
    EXPECT_EQ(icon->mPixels[0], 0xFF102030u);
    EXPECT_FALSE(Logged("could not be read"));
    delete mpWindow;
    mpWindow = nullptr;

    // Replaces the file after mounting, and the next window reads the new content. A bad icon is
    // reported but does not stop the window from being made.
    mTree.Write("start/Pack/default/GameApp.ico", "not an icon");
    Open();
    EXPECT_TRUE(mpWindow->Exists());
    EXPECT_EQ(mpWindow->GetIcon(), nullptr);
    EXPECT_TRUE(Logged("GameApp.ico\" could not be read (not an icon file); the window has no icon."));
}

TEST_F(GameWindowTest, TheGraphicsLayerRendersIntoTheGameWindowsHandle) {
    GameWindow_SDL &window = Open();
    window.Show(true);
    auto *sdl = static_cast<SDL_Window *>(window.GetHWND());
    // Checked before the device exists, as the starting point for the later check that creating
    // the device added the flag.
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u) << "no OpenGL is loaded for a window nothing draws in";
    D3D9Configuration configuration;
    configuration.backend = D3D9BackendKind::OpenGLWindow;
    IDirect3D9 *d3d = D3D9Create(configuration);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp;
    // The back buffer has the size of the default client area, so the picture fits the window
    // without scaling.
    pp.BackBufferWidth = 800;
    pp.BackBufferHeight = 450;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window.GetHWND();
    pp.Windowed = TRUE;
    IDirect3DDevice9 *device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window.GetHWND(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 160, 90), 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u) << "the device made the window OpenGL-capable";
    // Code that kept the handle from before the device was made can go on using it, since the
    // window was changed in place.
    EXPECT_EQ(window.GetHWND(), static_cast<void *>(sdl)) << "the same handle";
    EXPECT_TRUE(window.GetPlatformWindow().IsVisible());
    // Release returns the references left, so 0 shows that nothing else still holds the device.
    // The device goes before the object that created it.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

TEST(PostUpdateSwitch, StartsOffAndKeepsWhatIsSet) {
    EXPECT_FALSE(GetDoPostUpdateScriptCall());
    SetDoPostUpdateScriptCall(true);
    EXPECT_TRUE(GetDoPostUpdateScriptCall());
    // The switch is static, so it is put back to off for tests that run later in the same process,
    // including a repeat of this one.
    SetDoPostUpdateScriptCall(false);
}

} // namespace
