// The frame's draw, block and upload counts.
#include "Render/Device/K7EffectStats.h"

constinit int32_t K7EffectStats::sDraws = 0;
constinit int32_t K7EffectStats::sBlocks = 0;
constinit int32_t K7EffectStats::sUploads = 0;

void K7EffectStats::ResetFrame() {
    sDraws = 0;
    sBlocks = 0;
    sUploads = 0;
}
