#include "Render/Device/Device.h" // allowed
#include "Scene/Agent.h"          // allowed: the tier includes itself
