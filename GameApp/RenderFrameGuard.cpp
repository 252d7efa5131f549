// The render step's guard byte.
#include "GameApp/RenderFrameGuard.h"

#include <cstdint>

namespace {
constinit uint8_t sRendering = 0;
} // namespace

bool RenderFrameGuard::Enter() {
    if (sRendering != 0)
        return false;
    sRendering = 1;
    return true;
}

// Clears the byte unconditionally, with no nesting count, so a caller whose Enter answered false
// must not call this.
void RenderFrameGuard::Leave() { sRendering = 0; }

bool RenderFrameGuard::IsRendering() { return sRendering != 0; }
