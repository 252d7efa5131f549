// The guard of the frame's render step: one byte, set while a frame is being rendered, so that a
// render step reached from inside another (a script or a callback that renders) does nothing.
// The render device's frame helpers and GameEngine::RenderFrame share it.
// Invariant: the byte is set exactly between a successful Enter and the matching Leave.
#pragma once

class RenderFrameGuard {
public:
    // Sets the byte and answers true when it was clear; answers false when a frame is already
    // being rendered.
    static bool Enter();
    static void Leave();
    static bool IsRendering();

    RenderFrameGuard() = delete;
};
