// The game window's message modes. The window hands every message it does not handle itself to
// its current mode, and the frame's drawing calls go there too. The window holds one
// GameWindow_GameMode, which owns the concrete modes and forwards to the current one:
// GameWindow_PlayMode turns key and mouse messages into input events (InputEvents.h) and draws
// the engine's cursors; GameWindow_SystemMessageMode keeps input off and consumes key releases.
// The engine starts in play mode and nothing in it switches modes; SetMode(2) enters the system
// message mode and SetMode(1) returns.
// Invariants: exactly one handler is current; leaving a mode calls its OnExit before the next
// mode's OnEnter, so the input switch and the cursor flag always match the current mode.
#pragma once

#include <cstdint>

#include "Platform/Window/WindowMessages.h"

class CGameWinMessageMap {
public:
    virtual ~CGameWinMessageMap() = default;
    virtual void OnEnter() = 0;
    virtual void OnExit() = 0;
    virtual void DrawOverlay() = 0;
    virtual void OnRenderScene() {}
    virtual void OnFramePresented() {}
    virtual void SpareHookA() {}
    virtual void SpareHookB() {}
    virtual bool ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam,
                                      int64_t &lResult, uint32_t mapId) = 0;
};

class GameWindow_PlayMode : public CGameWinMessageMap {
public:
    void OnEnter() override;
    void OnExit() override;
    void DrawOverlay() override;
    bool ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam, int64_t &lResult,
                              uint32_t mapId) override;
};

class GameWindow_SystemMessageMode : public CGameWinMessageMap {
public:
    void OnEnter() override;
    void OnExit() override;
    void DrawOverlay() override {}
    bool ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam, int64_t &lResult,
                              uint32_t mapId) override;
};

class GameWindow_GameMode : public CGameWinMessageMap {
public:
    enum Mode { eNone = 0, ePlay = 1, eSystemMessage = 2, eModeCount = 3 };

    GameWindow_GameMode();
    ~GameWindow_GameMode() override;
    GameWindow_GameMode(const GameWindow_GameMode &) = delete;
    GameWindow_GameMode &operator=(const GameWindow_GameMode &) = delete;

    void SetMode(int index);
    int GetMode() const { return mCurrent; }

    void OnEnter() override;
    void OnExit() override;
    void DrawOverlay() override;
    // Scene rendering is not forwarded.
    void OnRenderScene() override {}
    void OnFramePresented() override;
    void SpareHookA() override;
    void SpareHookB() override;
    bool ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam, int64_t &lResult,
                              uint32_t mapId) override;

private:
    CGameWinMessageMap *Current() const;

    int mCurrent = ePlay;
    CGameWinMessageMap *mModeHandlers[eModeCount] = {};
};
