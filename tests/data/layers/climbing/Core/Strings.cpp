#include "Core/Strings.h"      // allowed: its own library
#include "Platform/Files.h"    // allowed: a lower layer
#include "Resource/Handle.h"   // climbs: Resource sits above Core
