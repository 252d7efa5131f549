// What the engine's frame reaches the movement system through, installed once at start-up (the
// executable's main does it before the engine runs): the movers' step (EngineSubsystems).
// Invariant: installing twice installs the same entries.
#pragma once

void InstallMovementSubsystem();
