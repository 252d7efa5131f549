// SceneTempTargets: the two scene-sized temporary targets of a frame, a colour target (pool kind
// 4) and a depth buffer the size of the back buffer. Each is taken from the device's pools on the
// first request of a frame and given back by Release at the end of the frame; one process-wide
// holder, made empty on first use.
// Invariant: a held target or depth buffer is in use in its pool. Main thread only.
#pragma once

class K7RenderTarget;
class K7ZBuffer;

class SceneTempTargets {
public:
    static SceneTempTargets &Get();

    // Null when the pool cannot make one.
    K7RenderTarget *GetColorTarget();
    K7ZBuffer *GetDepthBuffer();
    // Both back to their pools.
    void Release();

private:
    K7RenderTarget *mpColorTarget = nullptr;
    K7ZBuffer *mpDepthBuffer = nullptr;
};
