// The hardware exits: the five reasons for leaving the game that a console-style platform
// reports (reset, power, channel, data screen, manual). The desktop uses the reset only: the
// script function ResetSystemHardware sets the reset kind 0x20 and requests the reset exit; the
// next poll triggers it, which asks the platform for a restart of the engine.
//
// Each exit is enabled while its enable count is at least 1 (1 at construction); suspending and
// resuming nest through the count, so two suspensions need two resumptions. A requested exit
// that cannot trigger now (disabled) stays requested and fires at the first poll after it is
// enabled again.
//
// Invariants: one process-wide instance of each exit, made before the engine starts and kept
// across restarts; Poll never re-enters the exit it is handling (mbTriggering).
#pragma once

#include <cstdint>

#include "GameApp/GameEngine.h"

class GameEngine::HardwareExit {
public:
    HardwareExit() = default;
    virtual ~HardwareExit();
    HardwareExit(const HardwareExit &) = delete;
    HardwareExit &operator=(const HardwareExit &) = delete;

    virtual void Request() { mbRequested = true; }
    virtual bool IsRequested() { return mbRequested; }
    // The exit's action; only the reset has one.
    virtual void Trigger() {}
    virtual bool IsAcknowledged() { return mbAcknowledged; }
    virtual bool Acknowledge() {
        mbAcknowledged = true;
        return true;
    }
    virtual bool CanTrigger() { return IsEnabled(); }
    virtual void Enable(bool on) { mEnableCount += on ? 1 : -1; }
    virtual bool IsEnabled() { return mEnableCount >= 1; }
    // Handles a requested exit: false at once while it is being handled, when it is not
    // requested, or (unless forced) when it cannot trigger; otherwise acknowledges it, triggers
    // it and answers true.
    virtual bool Poll(bool force);
    virtual bool IsPending() { return IsRequested() && CanTrigger(); }

    int32_t GetEnableCount() const { return mEnableCount; }

    int32_t mEnableCount = 1;
    bool mbAcknowledged = false;
    bool mbRequested = false;
    bool mbTriggering = false;
};

class GameEngine::HardwareExitReset : public GameEngine::HardwareExit {
public:
    // Clears the request and asks the platform for a restart.
    void Trigger() override;
};

class GameEngine::HardwareExitPower : public GameEngine::HardwareExit {};

class GameEngine::HardwareExitChannel : public GameEngine::HardwareExit {
public:
    // Asks the reset exit too when its own answer is false, and answers false all the same.
    bool IsPending() override;
};

class GameEngine::HardwareExitDataScreen : public GameEngine::HardwareExit {};
class GameEngine::HardwareExitManual : public GameEngine::HardwareExit {};

GameEngine::HardwareExitReset *GetHardwareExitReset();
GameEngine::HardwareExitPower *GetHardwareExitPower();
GameEngine::HardwareExitChannel *GetHardwareExitChannel();
GameEngine::HardwareExitDataScreen *GetHardwareExitDataScreen();
GameEngine::HardwareExitManual *GetHardwareExitManual();

// What the script function SuspendSystemExits does: Enable(!suspend) on all five exits.
void SuspendSystemExits(bool suspend);
// What the script function ResetSystemHardware does: reset kind 0x20 and a reset request.
void RequestHardwareReset();
// What the script function GetResetCode reports: 2 for the reset kind 0x20, 3 for 0x40, else 1.
int GetResetCodeForScripts();
