// SoundReverbPreset: the number of a reverb preset of the sound system's preset table, the type of
// the scene key "Scene Audio Reverb". The table has 27 entries, 0 ("Off") to 26 ("Psychotic");
// a number outside them names no preset.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

class SoundReverbPreset {
public:
    static constexpr const char kMetaTypeName[] = "class SoundReverbPreset";
    // The entries of the preset table.
    static constexpr int32_t kPresetCount = 27;

    SoundReverbPreset() = default;
    explicit SoundReverbPreset(int32_t preset) : mPreset(preset) {}
    friend bool operator==(const SoundReverbPreset &a, const SoundReverbPreset &b) { return a.mPreset == b.mPreset; }

    // Whether the number names an entry of the preset table.
    bool IsInTable() const { return mPreset >= 0 && mPreset < kPresetCount; }

    // One member, "mPreset" (int); no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mPreset = 0;
};
