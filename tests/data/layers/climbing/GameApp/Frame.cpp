#include "Script/Manager.h"    // allowed
#include "Types/Registration.h" // climbs: Types sits on the tier
