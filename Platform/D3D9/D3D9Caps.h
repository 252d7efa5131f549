// The capability profile of the simulated display adapter: what the Direct3D 9 object reports
// (shader versions, capability bits, formats, display modes, multisample levels) and how device
// creation answers. Tests build a profile to drive every fall-back of device creation; the
// default profile describes what the OpenGL backend really renders.
// Invariant: the device never accepts a resource format or state that its profile refuses, so a
// profile that reports less than the backend can do behaves like the weaker adapter it models.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

struct D3D9CapsProfile {
    // Adapters. GetDeviceCaps answers D3DERR_NOTAVAILABLE for an adapter whose entry is false.
    std::vector<bool> adapterHasCaps = {true};
    std::string adapterDescription = "OpenGL (Mesa llvmpipe)";

    DWORD vertexShaderVersion = D3DVS_VERSION(3, 0);  // 0 = no vertex shaders
    DWORD pixelShaderVersion = D3DPS_VERSION(3, 0);
    DWORD maxTextureBlendStages = 8;
    DWORD maxSimultaneousTextures = 8;
    DWORD textureOpCaps = D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR |
                          D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE;
    DWORD textureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                              D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                              D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                              D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    DWORD maxAnisotropy = 16;
    DWORD maxTextureSize = 8192;

    // Formats accepted by CheckDeviceFormat for textures with usage 0 (and therefore by
    // CreateTexture), for render targets, and for sRGB reads and writes.
    std::vector<D3DFORMAT> textureFormats = {
        D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5,      D3DFMT_A1R5G5B5,
        D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8,       D3DFMT_A8B8G8R8,      D3DFMT_X8B8G8R8,
        D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_V8U8,     D3DFMT_L6V5U5,        D3DFMT_X8L8V8U8,
        D3DFMT_R32F,     D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5,          D3DFMT_A16B16G16R16F};
    std::vector<D3DFORMAT> renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A16B16G16R16F,
                                                  D3DFMT_R32F};
    std::vector<D3DFORMAT> srgbReadFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT3,
                                              D3DFMT_DXT5};
    std::vector<D3DFORMAT> srgbWriteFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8};

    // Display: the current mode and the X8R8G8B8 modes adapter 0 enumerates, in order.
    D3DDISPLAYMODE displayMode = {1280, 720, 60, D3DFMT_X8R8G8B8};
    std::vector<D3DDISPLAYMODE> displayModes = {{800, 600, 60, D3DFMT_X8R8G8B8},
                                                {1024, 768, 60, D3DFMT_X8R8G8B8},
                                                {1280, 720, 60, D3DFMT_X8R8G8B8},
                                                {1280, 1024, 60, D3DFMT_X8R8G8B8},
                                                {1920, 1080, 60, D3DFMT_X8R8G8B8}};
    bool displayModeAvailable = true;  // false: GetAdapterDisplayMode fails

    // Quality levels per multisample type (index = D3DMULTISAMPLE_TYPE, 0 = not supported).
    // The GL backend reports them but renders with one sample.
    std::array<DWORD, 17> multisampleQualityLevels = {};

    bool occlusionQueries = true;
    // What CreateDevice answers; anything but D3D_OK makes creation fail with that code.
    HRESULT createDeviceResult = D3D_OK;

    // The profile of the OpenGL backend.
    static D3D9CapsProfile Default() { return D3D9CapsProfile(); }

    bool SupportsTextureFormat(D3DFORMAT format) const;
    bool SupportsRenderTargetFormat(D3DFORMAT format) const;
    bool SupportsSrgbRead(D3DFORMAT format) const;
    bool SupportsSrgbWrite(D3DFORMAT format) const;
    // The record GetDeviceCaps fills for adapter `adapter`.
    D3DCAPS9 MakeCaps(UINT adapter) const;
};
