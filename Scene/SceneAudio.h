// The scene audio values: engine-wide factors that the scene keys of the open scenes' own agents
// set and the sound system reads each frame. Each volume group's volume is the product of the
// sound system's own two factors and the group's factor here; the reverb preset is applied by its
// number in the preset table, at the reverb scale. They are not per scene: the scene agent whose
// key callback ran last decides.
//
// Start values: every factor 1.0, preset 0 ("Off"), scale 1.0. A negative (or NaN) factor or
// scale is refused and the old value stays; a preset number outside the table (below 0, above
// 26) is refused too, with a console line for one above the table, so the sound system never
// indexes past its table. Main thread only.
#pragma once

#include <cstdint>

namespace SceneAudio {

enum Group : int32_t { eMaster, eVoice, eSFX, eMusic, eAmbient, eGroupCount };

float GetFactor(Group group);
// Answers whether the factor was taken.
bool SetFactor(Group group, float factor);

int32_t GetReverbPreset();
bool SetReverbPreset(int32_t preset);

float GetReverbScale();
bool SetReverbScale(float scale);

// Back to the start values (engine restart, tests).
void Reset();

} // namespace SceneAudio
