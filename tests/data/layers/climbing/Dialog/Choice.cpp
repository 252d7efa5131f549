#include "Dialog/Choice.h"                   // allowed: its own library
#include <vector>                            // allowed: no folder of the tree
#include <Scene/Agent.h>                     // allowed: beside it on the engine tier
#include "Dialog/../Core/Strings.h"          // allowed: a lower layer, by a detour
#include <ScriptAPI/ScriptArgs.h>            // climbs: the angle form of a header of the tree
#include "Dialog/../ScriptAPI/ScriptArgs.h"  // climbs: ".." leaves Dialog for ScriptAPI
#include "../Launcher/Launcher.h"            // climbs: beside its own folder, as the compiler looks first
#include "Scene/../Types/Registration.h"     // climbs: no Dialog/Scene, so from the top folder
