// The effect manager's life and quality level.
#include "Render/Device/K7EffectManager.h"

namespace {
constinit bool sExists = false;
constinit int32_t sQualityLevel = 9;
} // namespace

bool K7EffectManager::Create() {
    sExists = true;
    return true;
}

void K7EffectManager::Shutdown() { sExists = false; }
bool K7EffectManager::Exists() { return sExists; }
void K7EffectManager::SetQualityLevel(int32_t level) { sQualityLevel = level; }
int32_t K7EffectManager::GetQualityLevel() { return sQualityLevel; }

int32_t K7EffectManager::GetDetailLevel() {
    switch (sQualityLevel) {
    case 9:
    case 6:
    case 5:
        return 0;
    case 8:
    case 7:
        return 1;
    case 4:
        return 2;
    default:
        return 3;
    }
}
