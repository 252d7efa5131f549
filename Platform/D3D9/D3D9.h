// The Direct3D 9 object: adapters, capabilities, formats, display modes and device creation,
// answered from a capability profile (Platform/D3D9/D3D9Caps.h), and the process-wide choice of
// backend that Direct3DCreate9 uses.
//
// Backends: OpenGL on an off-screen EGL context (Mesa's llvmpipe renders it without a display),
// OpenGL on an SDL2 window (the window handle given to CreateDevice is the SDL_Window), or the
// recorder, which draws nothing and keeps the calls for state tests.
#pragma once

#include "Platform/D3D9/D3D9Caps.h"
#include "Platform/D3D9/D3D9Device.h"
#include "Platform/D3D9/D3D9Types.h"

class D3D9CallRecorder;

enum class D3D9BackendKind : uint8_t { OpenGLHeadless, OpenGLWindow, Recorder };

struct D3D9Configuration {
    D3D9BackendKind backend = D3D9BackendKind::OpenGLHeadless;
    D3D9CapsProfile profile = D3D9CapsProfile::Default();
    // Attached to every device the object creates (and receives the object's own calls).
    D3D9CallRecorder *recorder = nullptr;
    // Where an off-screen window sits on the simulated desktop (front-buffer captures).
    int windowX = 0;
    int windowY = 0;
};

// The configuration Direct3DCreate9 uses (the default: headless OpenGL, default profile).
void D3D9SetConfiguration(const D3D9Configuration &configuration);
const D3D9Configuration &D3D9GetConfiguration();

class IDirect3D9 : public D3D9Unknown {
public:
    UINT GetAdapterCount();
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier);
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format);
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *result);
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode);
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat);
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE type, DWORD *qualityLevels);
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9 *caps);
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9 **result);

    const D3D9Configuration &Configuration() const { return mConfiguration; }

private:
    explicit IDirect3D9(const D3D9Configuration &configuration) : mConfiguration(configuration) {}
    ~IDirect3D9() override = default;
    HRESULT CheckAdapter(UINT adapter, D3DDEVTYPE deviceType) const;

    D3D9Configuration mConfiguration;

    friend IDirect3D9 *D3D9Create(const D3D9Configuration &configuration);
};

// Direct3D 9's entry point: null unless `sdkVersion` is D3D_SDK_VERSION (32).
IDirect3D9 *Direct3DCreate9(UINT sdkVersion);
// The same with an explicit configuration.
IDirect3D9 *D3D9Create(const D3D9Configuration &configuration);
