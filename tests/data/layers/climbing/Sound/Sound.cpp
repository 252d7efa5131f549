#include "Scene/Agent.h"       // allowed
#include "Launcher/Launcher.h" // climbs: Launcher sits on the tier
