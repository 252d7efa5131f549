// The device objects the engine makes itself rather than loading them: the plain white and black
// textures that stand in for missing ones, the bump-map lookup table, two sphere environment
// maps, a vertex stream of constant ones, a cache of spot-falloff textures, the toon ramps
// ("ToonTexture_2" to "ToonTexture_7": 64 x 64 gradients of that many bands from (0.7, 0.7, 0.7,
// 1.0) to white, read with clamped addressing) and the two shared screen-quad buffers (four
// positions (0,0,1), (0,1,1), (1,1,1), (1,0,1) in slot 0; four texture coordinates (0,1), (0,0),
// (1,0), (1,1) in slot 1), made once and kept until the render layer shuts down.
//
// InitStaticResources makes them at the end of every device creation and reset, in a fixed
// order: the screen quads (once), white, black, lookup, the two environment maps (each made anew,
// replacing the one before), the constant-one stream (once), the toon ramps (anew).
// RenderDevice::ReleaseStaticResources frees everything at shutdown, the falloff cache included.
// Invariants: between a creation and the release there is exactly one of each; cached falloff
// textures and the constant-one stream live in the managed pool and survive resets;
// GetToonTexture hands out only ramps this file holds.
#pragma once

class K7Texture;
class K7VertexBuffer;

void InitStaticResources();
// The device's share of RenderDevice::ReleaseStaticResources: everything above but the toon
// ramps and the screen quads, which have releases of their own.
void ReleaseDeviceStaticResources();
// Makes the six toon ramps, replacing those held before.
void CreateToonTextures();
void ReleaseToonTextures();
// Makes the two screen-quad buffers when they do not exist.
void CreateScreenQuadBuffers();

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
