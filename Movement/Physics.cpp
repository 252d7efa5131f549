// Script-driven moves.
#include "Movement/Physics.h"

void Physics::Manager::ClearStates(bool) {}
