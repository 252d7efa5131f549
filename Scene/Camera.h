// Cameras. So far what the render device asks of them: every camera recomputes its aspect ratio
// when the back buffer or the window changes size.
#pragma once

class Camera {
public:
    static void UpdateAllAspectRatios();
};
