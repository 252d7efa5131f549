// What the engine reaches the movement system through, installed once at start-up (the
// executable's main does it before the engine runs): the movers' and the walk animators' frame
// steps (EngineSubsystems) and the attach routines of the path-to and walk-animator modules.
// Invariant: installing twice installs the same entries.
#pragma once

void InstallMovementSubsystem();
