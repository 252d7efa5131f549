// The reverb preset table: 27 entries, each a display name and the sound layer's standard reverb
// preset of the same place ("Off", no reverb, then "Generic" to "Psychotic"), indexed by the
// number of a SoundReverbPreset. Built on first use; never changes.
#pragma once

#include "Platform/Audio/Fmod.h"
#include "Sound/SoundReverbPreset.h"

struct ReverbPresetTableEntry {
    const char *mpName;
    FMOD_REVERB_PROPERTIES mProperties;
};

namespace ReverbPresetTable {

constexpr int kEntryCount = SoundReverbPreset::kPresetCount;
static_assert(kEntryCount == FMOD_STANDARD_REVERB_PRESET_COUNT, "one preset of the layer per entry");

// The entry of a preset number; null outside 0 to 26.
const ReverbPresetTableEntry *Get(int preset);

} // namespace ReverbPresetTable
