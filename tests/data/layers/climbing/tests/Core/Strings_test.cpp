#include "Game/Main.h"         // allowed: tests are no library
