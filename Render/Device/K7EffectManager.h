// The effect manager: the set-up the device runs at every creation and reset, the shut-down, and
// the process's effect quality level (which technique the effects draw with and the detail
// level of the screen passes).
//
// So far the manager's life and its quality figures; the effects it loads come with the effect
// system. Invariants: the quality level starts at 9 (the finest); the detail level is the one
// the level's row gives (9 → 0, 8 and 7 → 1, 6 and 5 → 0, 4 → 2, any other → 3).
#pragma once

#include <cstdint>

class K7EffectManager {
public:
    // The set-up of a creation or reset (true: the manager exists afterwards).
    static bool Create();
    static void Shutdown();
    static bool Exists();

    static void SetQualityLevel(int32_t level);
    static int32_t GetQualityLevel();
    // The detail level of the current quality level.
    static int32_t GetDetailLevel();

    K7EffectManager() = delete;
};
