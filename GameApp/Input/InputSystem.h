// The input subsystem's start-up and shutdown, for the engine's initialisation and shutdown:
// the controller table, the separate mice, the game controller, and the entries the input code
// installs in the layers around it (the game window's raw events go to the input queue; the
// window asks the device cursors and the pad cursor; the script state's shutdown drops the
// mappers' script references).
// Invariant: after Shutdown nothing of the input code is reachable through those entries, and a
// later Initialize starts from the same state as the first.
#pragma once

#include <memory>

class GameControllerSystem;
class RawMouseSource;

namespace InputSystem {

// Start-up. `controllers` and `mice` replace the system's own devices (tests); null chooses
// SDL2's controllers and the input devices (or the system mouse).
void Initialize(std::unique_ptr<GameControllerSystem> controllers = nullptr,
                std::unique_ptr<RawMouseSource> mice = nullptr);
// Deactivates every mapper, empties the queue and drops the devices and the entries.
void Shutdown();

} // namespace InputSystem
