// What the device asks of a backend once it has checked a call. The device owns all state and
// all rules; a backend only turns checked work into pixels (OpenGL) or into nothing at all (the
// recording backend). Every backend call comes from the device's thread.
#pragma once

#include <vector>

#include "Platform/D3D9/D3D9Device.h"

struct D3D9DrawCall {
    D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST;
    bool indexed = false;
    UINT vertexCount = 0;        // vertices the primitives use (non-indexed) / index count (indexed)
    UINT startVertex = 0;        // non-indexed
    int32_t baseVertexIndex = 0;  // indexed
    UINT minVertexIndex = 0;
    UINT numVertices = 0;
    UINT startIndex = 0;
    // The declaration to draw with (the current one, or the one SetFVF implies).
    const IDirect3DVertexDeclaration9 *declaration = nullptr;
};

class D3D9Backend {
public:
    virtual ~D3D9Backend() = default;

    // Creates the back buffer and automatic depth surface storage for the present parameters.
    virtual HRESULT Initialize(IDirect3DDevice9 &device, const D3DPRESENT_PARAMETERS &parameters) = 0;
    virtual HRESULT Reset(const D3DPRESENT_PARAMETERS &parameters) = 0;
    virtual void Shutdown() = 0;

    virtual HRESULT CreateTexture(IDirect3DTexture9 &texture) = 0;
    virtual HRESULT CreateSurface(IDirect3DSurface9 &surface) = 0;  // stand-alone target or depth surface
    virtual HRESULT CreateBuffer(D3D9Buffer &buffer) = 0;
    virtual HRESULT CreateShader(D3D9Shader &shader) = 0;
    virtual HRESULT CreateQuery(IDirect3DQuery9 &query) = 0;
    virtual void DestroyResource(D3D9Resource &resource) = 0;

    virtual void UploadTextureLevel(IDirect3DTexture9 &texture, UINT level) = 0;
    virtual void UploadBuffer(D3D9Buffer &buffer, UINT begin, UINT end, bool discarded) = 0;

    virtual HRESULT Draw(const D3D9DrawCall &call) = 0;
    virtual HRESULT Clear(const std::vector<RECT> &rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    virtual HRESULT StretchRect(IDirect3DSurface9 &source, const RECT &sourceRect, IDirect3DSurface9 &dest,
                                const RECT &destRect, D3DTEXTUREFILTERTYPE filter) = 0;
    // Bytes of a surface the CPU does not hold (render targets, the back buffer), in its format.
    virtual HRESULT ReadSurface(IDirect3DSurface9 &surface, std::vector<uint8_t> &bytes) = 0;
    virtual HRESULT WriteSurface(IDirect3DSurface9 &surface, const uint8_t *bytes) = 0;

    // Copies the back buffer to the front buffer (and shows it where there is a window).
    virtual HRESULT Present() = 0;
    // The desktop as an A8R8G8B8 image of the display mode's size, with the front buffer at
    // the window's place.
    virtual HRESULT ReadFrontBuffer(const D3DDISPLAYMODE &mode, uint8_t *destination, size_t pitch) = 0;

    virtual void BeginQuery(IDirect3DQuery9 &query) = 0;
    virtual void EndQuery(IDirect3DQuery9 &query) = 0;
    // S_OK with the count when the result is ready, S_FALSE while it is not.
    virtual HRESULT QueryResult(IDirect3DQuery9 &query, bool flush, DWORD &count) = 0;

    virtual D3D9BackendStats Stats() const = 0;
};
