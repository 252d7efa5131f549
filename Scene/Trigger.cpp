// Trigger modules.
#include "Scene/Trigger.h"

void Trigger::ResetAll() {}
