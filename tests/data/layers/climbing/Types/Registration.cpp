#include "Acting/Style.h"      // allowed
