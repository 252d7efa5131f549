#include "Types/Registration.h" // allowed: beside it on the tier
#include "Sound/Sound.h"        // allowed
