// The selection highlight of a selectable agent: the screen outside the agent's "Extents Min" to
// "Extents Max" box, projected by its scene's active camera, is dimmed.
#pragma once

#include <cstdint>

class Agent;

// The pixel rectangle of the highlight in the area being drawn into (its offsets not added):
// false, with nothing written, when the agent is not marked selectable by its AfterEffect module,
// lacks either key, has no active camera, has a corner at or behind the camera plane, or
// truncates to no width or no height.
bool ComputeSelectionRect(Agent *agent, int32_t &x, int32_t &y, int32_t &width, int32_t &height);
