// Pixel conversion for D3DX: any known format to four floats per pixel and back, scaling with
// the D3DX filters, sRGB transfer, and DXT through libsquish.
//
// Channel rules (what a format lacks reads as Direct3D 9 samples it): colour formats without
// alpha give alpha 1; A8 gives (0, 0, 0, a); luminance gives (l, l, l, a); V8U8 gives
// (u, v, 1, 1) and the luminance bump formats (u, v, l, 1); R32F gives (r, 1, 1, 1). Writing
// luminance takes 0.2125 r + 0.7154 g + 0.0721 b. 8-bit channels round to nearest.
#pragma once

#include <cstddef>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

struct D3DXFloatImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<float> rgba;  // width x height x 4, row 0 first
    float *At(UINT x, UINT y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const float *At(UINT x, UINT y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Decodes the rectangle `rect` of a level stored with `pitch` bytes per row (block rows for DXT).
// False for an unknown format.
bool D3DXDecodePixels(D3DFORMAT format, const uint8_t *bytes, size_t pitch, UINT levelWidth, UINT levelHeight,
                      const RECT &rect, D3DXFloatImage &out);

// Encodes the image into `out`, tightly packed (the format's own pitch). False for an unknown
// format.
bool D3DXEncodePixels(const D3DXFloatImage &image, D3DFORMAT format, std::vector<uint8_t> &out);

// DXT blocks (DXT1 to DXT5) of 8-bit r, g, b, a pixels, tightly packed; false for another format.
bool D3DXCompressBlocks(const uint8_t *rgba, UINT width, UINT height, D3DFORMAT format, std::vector<uint8_t> &out);

// Scales to the given size with a D3DX filter (low byte of `filter`: NONE copies without
// scaling and leaves the rest transparent black, POINT takes the nearest pixel, every other
// filter averages the covered area when shrinking and interpolates linearly when growing).
// The sRGB bits make the filter work on linear values.
D3DXFloatImage D3DXScaleImage(const D3DXFloatImage &source, UINT width, UINT height, DWORD filter);

float D3DXSrgbToLinear(float value);
float D3DXLinearToSrgb(float value);
