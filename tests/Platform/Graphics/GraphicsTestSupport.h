// Shared pieces of the graphics-layer tests: devices on the headless GL backend or the
// recorder, shaders assembled from Direct3D assembly by MojoShader's assembler, back-buffer
// read-back, and comparison of frames with golden PNGs.
//
// Golden images live in tests/data/graphics/<name>.png. A frame matches when every channel of
// every pixel is within kGoldenTolerance of the golden one, except at most kGoldenOutliers of
// the pixels (edge pixels whose coverage a different CPU path of llvmpipe may round the other
// way). Set ENGINE_UPDATE_GOLDENS=1 to rewrite the goldens from the current frames; a
// mismatching frame is written next to the build as <name>.actual.png for review.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/D3DX/D3DX9.h"

namespace graphics_test {

constexpr int kGoldenTolerance = 3;          // per channel, of 255
constexpr double kGoldenOutliers = 0.002;    // fraction of pixels allowed beyond the tolerance

// An image with r, g, b, a bytes per pixel, row 0 at the top.
struct Image {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *At(UINT x, UINT y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Assembles Direct3D shader assembly; fails the test on an assembler error.
std::vector<DWORD> Assemble(const std::string &source);
// The same with a constant array declared (register range) so relative addressing is allowed.
std::vector<DWORD> AssembleWithArray(const std::string &source, const char *name, UINT firstRegister, UINT registers);

struct DeviceOptions {
    D3D9BackendKind backend = D3D9BackendKind::OpenGLHeadless;
    UINT width = 64;
    UINT height = 64;
    bool depth = true;
    D3D9CapsProfile profile = D3D9CapsProfile::Default();
    D3D9CallRecorder *recorder = nullptr;
    int windowX = 0;
    int windowY = 0;
};

// A Direct3D object and a windowed device made from the options; released at the end.
class DeviceHolder {
public:
    explicit DeviceHolder(const DeviceOptions &options = DeviceOptions());
    ~DeviceHolder();
    IDirect3DDevice9 *operator->() const { return mpDevice; }
    IDirect3DDevice9 *Get() const { return mpDevice; }
    IDirect3D9 *D3D() const { return mpD3D; }
    D3DPRESENT_PARAMETERS Parameters() const { return mParameters; }

private:
    IDirect3D9 *mpD3D = nullptr;
    IDirect3DDevice9 *mpDevice = nullptr;
    D3DPRESENT_PARAMETERS mParameters;
};

// Reads a surface of the device (render target or back buffer) as an RGBA image.
Image ReadSurface(IDirect3DDevice9 *device, IDirect3DSurface9 *surface);
Image ReadBackBuffer(IDirect3DDevice9 *device);

// Compares with tests/data/graphics/<name>.png (see the header comment).
::testing::AssertionResult MatchesGolden(const Image &image, const std::string &name);

// Saves an image as PNG (for goldens and failures).
bool SavePng(const Image &image, const std::string &path);
bool LoadPng(const std::string &path, Image &image);

std::string DataPath(const std::string &relative);

}  // namespace graphics_test
