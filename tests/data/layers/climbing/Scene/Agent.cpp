#include "Scene/Agent.h"           // allowed
#include "Render/Scene/SceneRenderer.h" // allowed
#include "Acting/Style.h"          // allowed
#include "ScriptAPI/ScriptArgs.h"  // climbs: ScriptAPI sits on the tier
