// DynamicLightMapTarget: the render target into which scene rendering draws the light of dynamic
// lights over light-mapped surfaces, read by the effects as "sDynamicLightMap". It is made on
// first use at the back-buffer size times a scale, and made again when the back buffer changed
// size or a device reset took its texture; when it cannot be made there is none and the effects
// go without it.
// Main thread only; the one target is process-wide.
#pragma once


class K7RenderTarget;

class DynamicLightMapTarget {
public:
    // The target, made when needed; null when it cannot be made (no device, no memory).
    static K7RenderTarget *Get();
    // The fraction of the back buffer's width and height the target takes (1 at start).
    static void SetScale(float scale);
    static float GetScale();
    // Destroys the target (device shutdown, tests); the next Get makes it again.
    static void Release();

    DynamicLightMapTarget() = delete;
};
