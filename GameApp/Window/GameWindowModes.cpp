// The game window's message modes.
#include "GameApp/Window/GameWindowModes.h"

#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowServices.h"
#include "GameApp/Window/InputEvents.h"

namespace {

// Turns window messages into input events and routes them through whichever mode is current. The
// holder passes a message to its current handler; in play mode, key messages are posted directly,
// while button and wheel messages go through PostButton, which adds a cursor position and the
// agent under the cursor. The modes keep no state of their own: they act on the shared input
// switch, the window's cursor flag and the hooks in GameWindowHooks. A handler's return value
// tells the caller whether the message was consumed.
constexpr int kMouseMove = 784;
constexpr int kMouseLeftButton = 768;
constexpr int kMouseRightButton = 769;
constexpr int kMouseMiddleButton = 770;
constexpr int kMouseDoubleLeftButton = 772;
constexpr int kMouseWheelUp = 801;
constexpr int kMouseWheelDown = 802;

// An uninstalled hook counts as a single cursor, which leaves the ordinary mouse messages in use.
bool MultipleCursors() {
    const GameWindowServices &services = GameWindowHooks::Get();
    return services.mIsMultipleCursors != nullptr && services.mIsMultipleCursors();
}

// The agent under cursor 0, for button and wheel events.
Agent *PickedAgent() {
    GameWindow *window = GameWindow::Get();
    if (window == nullptr)
        return nullptr;
    int x = 0, y = 0;
    window->GetCursorPos(0, x, y);
    return GameWindow::PickAgent(x, y, true);
}

// The normalised position of cursor object 0 (the scene's cursor when it has one).
Vector2 CursorObjectPosition() {
    const GameWindowServices &services = GameWindowHooks::Get();
    int x = 0, y = 0;
    if (services.mGetCursorObjectPos != nullptr) {
        // Once the hook is installed its answer is final: a failed call gives (0, 0), and the
        // window's own cursor is used only when there is no hook.
        if (services.mGetCursorObjectPos(0, x, y))
            return GameWindow::PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
        return Vector2(0.0f, 0.0f);
    }
    return GameWindow::GetCursorPosNormalised(0);
}

// Event 0 marks a press and 1 a release. The position comes from the cursor object but the agent
// is picked at the window's cursor 0, so the two can refer to different points.
void PostButton(int code, int event) {
    Vector2 position = CursorObjectPosition();
    Agent *agent = PickedAgent();
    InputEvents::Post(code, event, position.x, position.y, agent, -1, nullptr);
}

} // namespace

// --- Play mode ---------------------------------------------------------------------------------

void GameWindow_PlayMode::OnEnter() {
    InputEvents::SetInputEnabled(true);
    if (GameWindow *window = GameWindow::Get())
        window->SetShowSystemCursor(false);
}

void GameWindow_PlayMode::OnExit() {
    InputEvents::SetInputEnabled(false);
    if (GameWindow *window = GameWindow::Get())
        window->SetShowSystemCursor(true);
}

void GameWindow_PlayMode::DrawOverlay() {
    const GameWindowServices &services = GameWindowHooks::Get();
    if (services.mDrawCursors != nullptr)
        services.mDrawCursors();
}

// Every message with a case here counts as handled with result 1, even when its conditions stop it
// from posting anything. Other messages return false and leave lResult untouched.
bool GameWindow_PlayMode::ProcessWindowMessage(WindowHandle, uint32_t message, uint64_t wParam, int64_t lParam,
                                               int64_t &lResult, uint32_t) {
    GameWindow *window = GameWindow::Get();
    bool multiple = MultipleCursors();
    switch (message) {
    case WM_ACTIVATE:
        if (wParam != 0 && window != nullptr)
            window->SetShowSystemCursor(false);
        break;
    case WM_INPUT:
        // With multiple cursors, raw input goes to the hook and the mouse cases below post
        // nothing.
        if (multiple) {
            const GameWindowServices &services = GameWindowHooks::Get();
            if (services.mHandleRawInput != nullptr)
                services.mHandleRawInput(lParam);
        }
        break;
    case WM_KEYDOWN:
        // A key that was already down is an auto-repeat: one press per hold.
        if ((lParam & KF_REPEAT_BIT) == 0)
            InputEvents::Post(TranslateVirtualKey(static_cast<int>(wParam)), 0, 0.0f, 0.0f, nullptr, -1, nullptr);
        break;
    case WM_KEYUP:
        // Key events carry no position or agent; event 1 is the release that matches the 0 posted
        // on key down.
        InputEvents::Post(TranslateVirtualKey(static_cast<int>(wParam)), 1, 0.0f, 0.0f, nullptr, -1, nullptr);
        break;
    case WM_MOUSEMOVE:
        if (!multiple && window != nullptr && window->IsActive()) {
            Vector2 position =
                GameWindow::PixelToNormalised(static_cast<float>(PointX(lParam)), static_cast<float>(PointY(lParam)));
            InputEvents::Post(kMouseMove, 0, position.x, position.y, nullptr, -1, nullptr);
            // One WM_MOUSELEAVE follows when the pointer leaves the client area.
            if (auto *pc = dynamic_cast<GameWindow_PC *>(window))
                pc->TrackMouseLeave();
            window->SetShowSystemCursor(false);
        }
        break;
    case WM_MOUSELEAVE:
        if (!multiple) {
            // Leaving the client area is posted as the move code with event 1 and a zero position,
            // so a receiver must check the event before using the coordinates.
            InputEvents::Post(kMouseMove, 1, 0.0f, 0.0f, nullptr, -1, nullptr);
            if (window != nullptr)
                window->SetShowSystemCursor(true);
        }
        break;
    case WM_LBUTTONDOWN:
        if (!multiple) {
            // Capture keeps mouse messages coming to this window during a drag, so the release
            // arrives even when it happens outside the client area.
            if (auto *pc = dynamic_cast<GameWindow_PC *>(window))
                pc->SetCapture();
            PostButton(kMouseLeftButton, 0);
        }
        break;
    case WM_LBUTTONUP:
        if (!multiple) {
            if (auto *pc = dynamic_cast<GameWindow_PC *>(window))
                pc->ReleaseCapture();
            // The window is looked up afresh after the capture is released, rather than relying on
            // the pointer fetched at the top.
            if (GameWindow::Get() != nullptr)
                PostButton(kMouseLeftButton, 1);
        }
        break;
    case WM_LBUTTONDBLCLK:
        // Windows sends this message in place of the second button-down, so the capture has to be
        // taken here too; the following button-up releases it.
        if (!multiple && window != nullptr) {
            if (auto *pc = dynamic_cast<GameWindow_PC *>(window))
                pc->SetCapture();
            PostButton(kMouseDoubleLeftButton, 1);
        }
        break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (!multiple && window != nullptr)
            PostButton(kMouseRightButton, message == WM_RBUTTONDOWN ? 0 : 1);
        break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        if (!multiple && window != nullptr)
            PostButton(kMouseMiddleButton, message == WM_MBUTTONDOWN ? 0 : 1);
        break;
    case WM_MOUSEWHEEL:
        if (!multiple && window != nullptr) {
            // The high word of wParam is a signed 16-bit delta read here as unsigned: 120 stays
            // 120 and means up, while -120 becomes 65416, which is above 0x7FFF and means down.
            uint32_t delta = static_cast<uint32_t>((wParam >> 16) & 0xFFFF);
            PostButton(delta < 0x7FFF ? kMouseWheelUp : kMouseWheelDown, 1);
        }
        break;
    default:
        return false;
    }
    lResult = 1;
    return true;
}

// --- System-message mode -----------------------------------------------------------------------

void GameWindow_SystemMessageMode::OnEnter() { InputEvents::SetInputEnabled(false); }
void GameWindow_SystemMessageMode::OnExit() { InputEvents::SetInputEnabled(true); }

bool GameWindow_SystemMessageMode::ProcessWindowMessage(WindowHandle, uint32_t message, uint64_t, int64_t,
                                                        int64_t &lResult, uint32_t mapId) {
    // Only key releases for map 0 are consumed; everything else is reported as unhandled.
    if (message == WM_KEYUP && mapId == 0) {
        lResult = 1;
        return true;
    }
    return false;
}

// --- The mode holder ---------------------------------------------------------------------------

GameWindow_GameMode::GameWindow_GameMode() {
    // Slot eNone stays null. Play mode is already current through the member initialiser, but its
    // OnEnter does not run until the holder's own OnEnter is called.
    mModeHandlers[ePlay] = new GameWindow_PlayMode();
    mModeHandlers[eSystemMessage] = new GameWindow_SystemMessageMode();
}

GameWindow_GameMode::~GameWindow_GameMode() {
    // Iterating by reference lets each slot be cleared after its delete; deleting the null eNone
    // slot is harmless. No OnExit runs here.
    for (CGameWinMessageMap *&handler : mModeHandlers) {
        delete handler;
        handler = nullptr;
    }
}

// Returns null for eNone as well as for an index out of range, so each caller checks before
// forwarding.
CGameWinMessageMap *GameWindow_GameMode::Current() const {
    return mCurrent >= 0 && mCurrent < eModeCount ? mModeHandlers[mCurrent] : nullptr;
}

void GameWindow_GameMode::SetMode(int index) {
    // Choosing the current mode again does nothing, so OnEnter is not repeated. Index 0 is
    // accepted: the old mode exits and no handler takes its place.
    if (index == mCurrent || index < 0 || index >= eModeCount)
        return;
    if (CGameWinMessageMap *current = Current())
        current->OnExit();
    // The index changes between the two calls, so OnExit runs with the old mode current and
    // OnEnter with the new one. Going from 1 to 2 turns input off and shows the system cursor;
    // going back turns input on and hides it.
    mCurrent = index;
    if (CGameWinMessageMap *next = Current())
        next->OnEnter();
}

// Entering or leaving the holder itself passes to the selected mode without changing which one is
// selected.
void GameWindow_GameMode::OnEnter() {
    if (CGameWinMessageMap *current = Current())
        current->OnEnter();
}

void GameWindow_GameMode::OnExit() {
    if (CGameWinMessageMap *current = Current())
        current->OnExit();
}

void GameWindow_GameMode::DrawOverlay() {
    if (CGameWinMessageMap *current = Current())
        current->DrawOverlay();
}

void GameWindow_GameMode::OnFramePresented() {
    if (CGameWinMessageMap *current = Current())
        current->OnFramePresented();
}

void GameWindow_GameMode::SpareHookA() {
    if (CGameWinMessageMap *current = Current())
        current->SpareHookA();
}

void GameWindow_GameMode::SpareHookB() {
    if (CGameWinMessageMap *current = Current())
        current->SpareHookB();
}

// With no current handler the message is reported as unhandled and lResult keeps the caller's
// value.
bool GameWindow_GameMode::ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam,
                                               int64_t &lResult, uint32_t mapId) {
    CGameWinMessageMap *current = Current();
    return current != nullptr && current->ProcessWindowMessage(window, message, wParam, lParam, lResult, mapId);
}
