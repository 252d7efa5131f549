// The Beckmann lookup texture of scene rendering, "beckmann_lookup.d3dtx": a table the lit
// shaders read for the specular distribution instead of computing it. It is loaded through the
// object cache on first use and kept (locked) until the scene renderer lets it go.
// Invariant: GetBeckmannLookupTexture answers null, without a console line of its own, when the
// game's data has no such file (shaders that do not sample it lose nothing). Main thread only.
#pragma once

class K7Texture;

// The lookup texture, loaded on first use; null when it cannot be reached.
K7Texture *GetBeckmannLookupTexture();
// Lets the texture go (renderer shutdown, tests); the next use loads it again.
void ReleaseBeckmannLookupTexture();
