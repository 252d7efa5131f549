// What the rooms above the device have it do at moments only the device knows. The device never
// names what they keep: each room installs its entry when it first makes something the moment
// concerns (until then there is nothing to do), and an entry left null is skipped.
// Main thread only.
#pragma once

#include <cstdint>

class K7RenderTarget;

struct RenderDeviceHooks {
    // Before the device destroys or replaces an after effect: the pass records built on them go.
    void (*mpDropPassRecords)() = nullptr;
    // When the device is released (before a reset) and at shutdown: the screen passes' camera goes.
    void (*mpReleaseAfterEffectCamera)() = nullptr;
    // When the effect manager shuts down: what the parameter blocks cached in the frame heap goes.
    void (*mpEffectManagerShutdown)() = nullptr;
    // When the device is ready after a creation or a reset: every camera takes the new aspect ratio.
    void (*mpDeviceReady)() = nullptr;
    // Shadow map k of the first visible open scene that has more than k (null when none has).
    K7RenderTarget *(*mpOpenSceneShadowMap)(int32_t k) = nullptr;
    // When the device is released (before a reset) and at shutdown: the shadow code's depth buffer
    // goes back to the pool, and every scene forgets its shadow maps.
    void (*mpReleaseShadowDepthBuffer)() = nullptr;
    // When the device releases its static resources, before its own: the cursors let their
    // textures go.
    void (*mpReleaseCursorTextures)() = nullptr;
    // The same moment, after the device's own: scene rendering's device objects go.
    void (*mpReleaseSceneStaticResources)() = nullptr;

    static RenderDeviceHooks &Get() {
        static RenderDeviceHooks sHooks;
        return sHooks;
    }
    // Runs an entry when it is installed.
    static void Run(void (*RenderDeviceHooks::*entry)()) {
        if (void (*function)() = Get().*entry)
            function();
    }
};
