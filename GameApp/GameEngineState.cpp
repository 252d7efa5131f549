// The engine state record's life.
#include "GameApp/GameEngineState.h"

#include "Core/ConsoleGlobal.h"

GameEngineState *GameEngineState::spInstance = nullptr;

GameEngineState::GameEngineState() {
    mConsole.SetEnabled(true);
    spInstance = this;
}

void GameEngineState::PublishConsole() { SetGlobalConsole(&mConsole); }

GameEngineState::~GameEngineState() {
    if (spInstance == this)
        spInstance = nullptr;
    // The members go in reverse order; the console clears the global pointer when it goes.
}
