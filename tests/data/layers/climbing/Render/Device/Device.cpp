#include "GameApp/Frame.h"     // allowed
#include "Render/Scene/SceneRenderer.h" // climbs: scene rendering sits above the device
