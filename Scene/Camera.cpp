// Cameras' reaction to a new picture size. No camera exists before the scenes make them, so
// there is none to update yet.
#include "Scene/Camera.h"

void Camera::UpdateAllAspectRatios() {}
