// The mark a time-scale owner (a scene, an agent) leaves on the playback controllers it scales
// when its time scale changes: flag 0x100000 on every controller whose time-scale owner it is, so
// that each controller takes the new scale at its next advance. The playback controllers install
// the walk that sets the flag; until they do there is no controller to mark and marking does
// nothing. Main thread only.
#pragma once

#include <cstdint>

class WeakPointerID;

namespace TimeScaleMarks {

// The controller flag that marks a changed time scale of the controller's owner.
constexpr uint32_t kTimeScaleChanged = 0x100000;

// Sets kTimeScaleChanged on every controller whose time-scale owner is `owner`.
using Marker = void (*)(const WeakPointerID *owner);

// Installs the controllers' walk (null takes it out again).
void InstallMarker(Marker marker);
// Marks the controllers of `owner` (nothing for a null owner or without an installed walk).
void MarkOwnerChanged(const WeakPointerID *owner);

} // namespace TimeScaleMarks
