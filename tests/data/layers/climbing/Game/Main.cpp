#include "ScriptAPI/ScriptArgs.h" // allowed
#include "Launcher/Launcher.h"    // allowed
#include "Types/Registration.h"   // allowed
#include "Platform/Files.h"       // allowed
