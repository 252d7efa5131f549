// Script-driven moves of agents (Physics::State records, run by Physics::Manager). So far the one
// step the scenes need: closing every scene clears the move states; no states are kept yet.
#pragma once

namespace Physics {

class Manager {
public:
    // Pops every script-driven move state, restoring its agent's placement when asked.
    static void ClearStates(bool restore);
};

} // namespace Physics
