#pragma once
#include "Platform/Files.h"     // allowed
