// The engine-wide scene audio values.
#include "Scene/SceneAudio.h"

#include "Core/Console.h"
#include "Sound/SoundReverbPreset.h"

namespace {

struct AudioValues {
    // One start value for each group: a group added before eGroupCount without a sixth value here
    // would start at 0.0, not 1.0.
    float mFactors[SceneAudio::eGroupCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    int32_t mReverbPreset = 0;
    float mReverbScale = 1.0f;
};
// Initialised at compile time, so code that runs during static initialisation in another file
// already reads the start values.
constinit AudioValues sValues;

// 0 or more; a NaN compares false and is refused with the negative values.
bool IsUsable(float value) { return value >= 0.0f; }

} // namespace

float SceneAudio::GetFactor(Group group) {
    // A group outside the enum, eGroupCount included, reads as 1.0, which leaves a product
    // unchanged.
    return group >= 0 && group < eGroupCount ? sValues.mFactors[group] : 1.0f;
}

bool SceneAudio::SetFactor(Group group, float factor) {
    if (group < 0 || group >= eGroupCount || !IsUsable(factor))
        return false;
    sValues.mFactors[group] = factor;
    return true;
}

int32_t SceneAudio::GetReverbPreset() { return sValues.mReverbPreset; }

bool SceneAudio::SetReverbPreset(int32_t preset) {
    if (preset < 0)
        return false;
    // The table is indexed from 0, so a number equal to the count is already one too far.
    if (preset >= SoundReverbPreset::kPresetCount) {
        ConsoleOut(0) << "Scene Audio Reverb: there is no reverb preset " << int(preset) << " (0 to "
                      << int(SoundReverbPreset::kPresetCount - 1) << "); the preset stays "
                      << int(sValues.mReverbPreset) << ".\n";
        return false;
    }
    sValues.mReverbPreset = preset;
    return true;
}

float SceneAudio::GetReverbScale() { return sValues.mReverbScale; }

bool SceneAudio::SetReverbScale(float scale) {
    if (!IsUsable(scale))
        return false;
    sValues.mReverbScale = scale;
    return true;
}

// Assigning a fresh struct keeps the start values in one place, its member initialisers.
void SceneAudio::Reset() { sValues = AudioValues(); }
