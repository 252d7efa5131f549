// The time-scale mark's entry.
#include "Animation/Chores/TimeScaleMarks.h"

namespace {
// Holds one replaceable callback and forwards owners to it; constant initialisation makes it null
// before any dynamic initialiser runs.
constinit TimeScaleMarks::Marker sMarker = nullptr;
} // namespace

void TimeScaleMarks::InstallMarker(Marker marker) { sMarker = marker; }

void TimeScaleMarks::MarkOwnerChanged(const WeakPointerID *owner) {
    if (owner != nullptr && sMarker != nullptr)
        sMarker(owner);
}
