#pragma once
#include "Core/Strings.h"      // allowed
