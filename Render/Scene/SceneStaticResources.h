// Scene rendering's share of the device's static resources: the toon ramps ("ToonTexture_2" to
// "ToonTexture_7": 64 x 64 gradients of that many bands from (0.7, 0.7, 0.7, 1.0) to white, read
// with clamped addressing), made anew at every device creation and reset; and the two shared
// screen-quad buffers (four positions (0,0,1), (0,1,1), (1,1,1), (1,0,1) in slot 0; four texture
// coordinates (0,1), (0,0), (1,0), (1,1) in slot 1), made once and kept until the render layer
// shuts down. RenderDevice::ReleaseStaticResources frees them with the device's own.
// Invariant: GetToonTexture hands out only textures this file holds.
#pragma once

// Makes the six toon ramps, replacing those held before.
void CreateToonTextures();
void ReleaseToonTextures();
// Makes the two screen-quad buffers when they do not exist.
void CreateScreenQuadBuffers();
