#pragma once
#include "Scene/Agent.h"       // allowed: on the tier, over it
#include "GameApp/Frame.h"     // allowed
