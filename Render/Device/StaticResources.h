// The device objects the engine makes itself rather than loading them: the plain white and black
// textures that stand in for missing ones, the bump-map lookup table, two sphere environment
// maps, a vertex stream of constant ones and a cache of spot-falloff textures; with scene
// rendering's share (Render/Scene/SceneStaticResources.h): the toon ramps and the screen-quad
// buffers.
//
// InitStaticResources makes them at the end of every device creation and reset, in a fixed
// order: the screen quads (once), white, black, lookup, the two environment maps (each made anew,
// replacing the one before), the constant-one stream (once), the toon ramps (anew).
// RenderDevice::ReleaseStaticResources frees everything at shutdown, the falloff cache included.
// Invariants: between a creation and the release there is exactly one of each; cached falloff
// textures and the constant-one stream live in the managed pool and survive resets.
#pragma once

class K7Texture;
class K7VertexBuffer;

void InitStaticResources();
// The device's share of RenderDevice::ReleaseStaticResources: everything above but the scene
// renderer's toon ramps and screen quads.
void ReleaseDeviceStaticResources();

// "Static White Texture", 4 x 4 texels (1, 1, 1, 1); null before the first creation.
K7Texture *GetStaticWhiteTexture();
// "Static Black Texture", 4 x 4 texels (0, 0, 0, 0); what a missing texture binds.
K7Texture *GetStaticBlackTexture();
// The 256 x 256 bump-map lookup table.
K7Texture *GetStaticLookupTexture();
// "Static Diffuse Env Map" (contrast 127) and "Static Diffuse Bump Lightmap Env Map" (40).
K7Texture *GetStaticDiffuseEnvMap();
K7Texture *GetStaticBumpLightmapEnvMap();
// 65535 vertices of one float 1.0 feeding stream 5 (vertex alpha) for meshes that have none.
K7VertexBuffer *GetConstantOneStream();
// Cached spot-falloff textures (for tests and reports).
int GetSpotFalloffTextureCount();
