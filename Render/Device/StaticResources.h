// The device objects the engine makes itself rather than loading them: the plain white and black
// textures that stand in for missing ones. InitStaticResources makes them anew at the end of
// every device creation and reset; RenderDevice::ReleaseStaticResources frees them at shutdown.
// Invariant: between a creation and the release there is exactly one of each.
#pragma once

class K7Texture;

void InitStaticResources();
// "Static White Texture", 4 x 4 texels (1, 1, 1, 1); null before the first creation.
K7Texture *GetStaticWhiteTexture();
// "Static Black Texture", 4 x 4 texels (0, 0, 0, 0); what a missing texture binds.
K7Texture *GetStaticBlackTexture();
