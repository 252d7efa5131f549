// Queries over the capability profile.
#include "Platform/D3D9/D3D9Caps.h"

#include <algorithm>

namespace {

// A linear search is enough for the short format lists of a profile. An empty list refuses every
// format, which is how a profile can switch a whole feature off.
bool Contains(const std::vector<D3DFORMAT> &list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

}  // namespace

bool D3D9CapsProfile::SupportsTextureFormat(D3DFORMAT format) const { return Contains(textureFormats, format); }

bool D3D9CapsProfile::SupportsRenderTargetFormat(D3DFORMAT format) const {
    return Contains(renderTargetFormats, format);
}

bool D3D9CapsProfile::SupportsSrgbRead(D3DFORMAT format) const { return Contains(srgbReadFormats, format); }

bool D3D9CapsProfile::SupportsSrgbWrite(D3DFORMAT format) const { return Contains(srgbWriteFormats, format); }

// Copies the profile into the record. MaxStreams, NumSimultaneousRTs and MaxVertexShaderConst are
// fixed here and cannot be lowered by a profile. The single maxTextureSize fills both dimensions,
// and the adapter number is passed through without being checked.
D3DCAPS9 D3D9CapsProfile::MakeCaps(UINT adapter) const {
    D3DCAPS9 caps;
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.AdapterOrdinal = adapter;
    caps.TextureOpCaps = textureOpCaps;
    caps.TextureFilterCaps = textureFilterCaps;
    caps.MaxAnisotropy = maxAnisotropy;
    caps.MaxTextureBlendStages = maxTextureBlendStages;
    caps.MaxSimultaneousTextures = maxSimultaneousTextures;
    caps.MaxStreams = 16;
    caps.NumSimultaneousRTs = 4;
    caps.VertexShaderVersion = vertexShaderVersion;
    caps.MaxVertexShaderConst = 256;
    caps.PixelShaderVersion = pixelShaderVersion;
    caps.MaxTextureWidth = maxTextureSize;
    caps.MaxTextureHeight = maxTextureSize;
    return caps;
}
