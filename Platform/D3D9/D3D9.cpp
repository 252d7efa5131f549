// The Direct3D 9 object over the capability profile, and device creation.
#include "Platform/D3D9/D3D9.h"

#include <cstring>

#include "Platform/D3D9/D3D9Backend.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/D3D9/GL/GLBackend.h"

// Answers adapter, mode, format and capability questions from a stored capability profile instead
// of from real hardware, and builds devices on a chosen backend. A configuration is copied into
// the object at creation, so later changes to the process-wide one reach only objects created
// afterwards. The query methods share a pattern: assume failure, check the arguments, fill the
// output from the profile, then trace the result just before returning it. CreateDevice goes
// further: it picks a backend, hands it to a new device, and publishes the device only once
// validation and initialization have both succeeded.
#define TRACE(result, name, ...) D3D9_TRACE(mConfiguration.recorder, result, name, __VA_ARGS__)

namespace {

// A function-local static is built on first use, so another static initializer can set or read the
// configuration without depending on initialization order across source files.
D3D9Configuration &ProcessConfiguration() {
    static D3D9Configuration configuration;
    return configuration;
}

}  // namespace

void D3D9SetConfiguration(const D3D9Configuration &configuration) { ProcessConfiguration() = configuration; }

// Hands out a reference to the live object, not a snapshot: a later D3D9SetConfiguration changes
// what the holder sees.
const D3D9Configuration &D3D9GetConfiguration() { return ProcessConfiguration(); }

// The process configuration is read at this moment, so it has to be set before this call to have
// an effect on the returned object.
IDirect3D9 *Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) {
        return nullptr;
    }
    return D3D9Create(ProcessConfiguration());
}

// The constructor and destructor are private, so this friend is the way to make an object, and
// callers cannot simply delete it.
IDirect3D9 *D3D9Create(const D3D9Configuration &configuration) { return new IDirect3D9(configuration); }

// Shared argument check. It does not trace, which leaves its callers to record one entry with
// their final result. Callers also rely on it to bound the index before they use
// adapterHasCaps[adapter].
HRESULT IDirect3D9::CheckAdapter(UINT adapter, D3DDEVTYPE deviceType) const {
    if (adapter >= mConfiguration.profile.adapterHasCaps.size() || deviceType != D3DDEVTYPE_HAL) {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

UINT IDirect3D9::GetAdapterCount() {
    UINT count = static_cast<UINT>(mConfiguration.profile.adapterHasCaps.size());
    D3D9TraceCount(mConfiguration.recorder, count, "GetAdapterCount", {});
    return count;
}

HRESULT IDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (identifier && adapter < mConfiguration.profile.adapterHasCaps.size()) {
        *identifier = D3DADAPTER_IDENTIFIER9();
        // Copying at most size - 1 characters leaves the last byte as the fresh structure had it,
        // so an overlong description is cut short and still ends in a zero.
        std::strncpy(identifier->Description, mConfiguration.profile.adapterDescription.c_str(),
                     sizeof(identifier->Description) - 1);
        std::strncpy(identifier->Driver, "engine-d3d9-gl", sizeof(identifier->Driver) - 1);
        std::strncpy(identifier->DeviceName, "\\\\.\\DISPLAY1", sizeof(identifier->DeviceName) - 1);
        hr = D3D_OK;
    }
    TRACE(hr, "GetAdapterIdentifier", adapter, flags);
    return hr;
}

// Applies the same format filter as EnumAdapterModes, so for a known adapter the valid mode
// indices there run from 0 to this count minus 1. An unknown adapter gives 0.
UINT IDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    UINT count = 0;
    if (adapter < mConfiguration.profile.adapterHasCaps.size()) {
        for (const D3DDISPLAYMODE &mode : mConfiguration.profile.displayModes) {
            count += mode.Format == format ? 1 : 0;
        }
    }
    D3D9TraceCount(mConfiguration.recorder, count, "GetAdapterModeCount", {adapter, D3D9FormatName(format)});
    return count;
}

HRESULT IDirect3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *result) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result && adapter < mConfiguration.profile.adapterHasCaps.size()) {
        UINT seen = 0;
        for (const D3DDISPLAYMODE &m : mConfiguration.profile.displayModes) {
            // The index counts matching modes only, because seen advances just when the format
            // matches. With modes X8R8G8B8, R5G6B5, X8R8G8B8 and mode 1, the first entry raises
            // seen to 1, the second is skipped and the third is returned. Running off the end
            // leaves D3DERR_INVALIDCALL.
            if (m.Format == format && seen++ == mode) {
                *result = m;
                hr = D3D_OK;
                break;
            }
        }
    }
    TRACE(hr, "EnumAdapterModes", adapter, D3D9FormatName(format), mode);
    return hr;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (mode && adapter < mConfiguration.profile.adapterHasCaps.size()) {
        // From here the arguments are good, so a failure now means the profile has no current mode
        // to report, which callers can tell apart from a bad call.
        hr = D3DERR_NOTAVAILABLE;
        if (mConfiguration.profile.displayModeAvailable) {
            *mode = mConfiguration.profile.displayMode;
            hr = D3D_OK;
        }
    }
    TRACE(hr, "GetAdapterDisplayMode", adapter);
    return hr;
}

// Separates two kinds of refusal: a bad adapter, device type or adapter format is
// D3DERR_INVALIDCALL, while a well-formed question with a negative answer is D3DERR_NOTAVAILABLE.
HRESULT IDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    const D3D9CapsProfile &p = mConfiguration.profile;
    HRESULT hr = CheckAdapter(adapter, deviceType);
    if (SUCCEEDED(hr) && adapterFormat != D3DFMT_X8R8G8B8 && adapterFormat != D3DFMT_A8R8G8B8) {
        hr = D3DERR_INVALIDCALL;
    }
    if (SUCCEEDED(hr)) {
        bool ok = resourceType == D3DRTYPE_TEXTURE || resourceType == D3DRTYPE_SURFACE;
        DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE;
        // A usage bit outside the known set makes the answer negative instead of being ignored, so
        // a caller is not told that an unexamined usage works.
        ok = ok && (usage & ~known) == 0;
        // Render targets and plain textures are looked up in separate format lists. The sRGB
        // queries below are additional conditions: a render target asked with
        // D3DUSAGE_QUERY_SRGBWRITE must pass both tests.
        ok = ok && ((usage & D3DUSAGE_RENDERTARGET) ? p.SupportsRenderTargetFormat(checkFormat)
                                                    : p.SupportsTextureFormat(checkFormat));
        ok = ok && (!(usage & D3DUSAGE_QUERY_SRGBREAD) || p.SupportsSrgbRead(checkFormat));
        ok = ok && (!(usage & D3DUSAGE_QUERY_SRGBWRITE) || p.SupportsSrgbWrite(checkFormat));
        hr = ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    TRACE(hr, "CheckDeviceFormat", adapter, deviceType, D3D9FormatName(adapterFormat), D3D9Hex(usage), resourceType,
          D3D9FormatName(checkFormat));
    return hr;
}

HRESULT IDirect3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT surfaceFormat,
                                               BOOL windowed, D3DMULTISAMPLE_TYPE type, DWORD *qualityLevels) {
    HRESULT hr = CheckAdapter(adapter, deviceType);
    // This range check has to come before the table lookup below, which uses type as its index.
    if (SUCCEEDED(hr) && type > D3DMULTISAMPLE_16_SAMPLES) {
        hr = D3DERR_INVALIDCALL;
    }
    if (SUCCEEDED(hr)) {
        // No multisampling counts as one quality level whatever the table holds, so only the
        // format can make that case fail.
        DWORD levels = type == D3DMULTISAMPLE_NONE ? 1 : mConfiguration.profile.multisampleQualityLevels[type];
        bool formatOk = D3D9IsColorFormat(surfaceFormat) || surfaceFormat == D3DFMT_D24S8;
        hr = levels > 0 && formatOk ? D3D_OK : D3DERR_NOTAVAILABLE;
        // The level count is written once the arguments are valid, as 0 when the combination is
        // unavailable. After D3DERR_INVALIDCALL it is left untouched.
        if (qualityLevels) {
            *qualityLevels = SUCCEEDED(hr) ? levels : 0;
        }
    }
    TRACE(hr, "CheckDeviceMultiSampleType", adapter, deviceType, D3D9FormatName(surfaceFormat),
          static_cast<int32_t>(windowed), type);
    return hr;
}

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9 *caps) {
    HRESULT hr = caps ? CheckAdapter(adapter, deviceType) : D3DERR_INVALIDCALL;
    if (SUCCEEDED(hr)) {
        if (mConfiguration.profile.adapterHasCaps[adapter]) {
            *caps = mConfiguration.profile.MakeCaps(adapter);
        } else {
            hr = D3DERR_NOTAVAILABLE;
        }
    }
    TRACE(hr, "GetDeviceCaps", adapter, deviceType);
    return hr;
}

// Cheap checks come first, so no backend or device is built for a call that the arguments or the
// profile already rule out.
HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9 **result) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
    }
    DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                        D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one processing flag must be set. Software and hardware together match none of the
    // three comparisons, and neither does a call with no flag, so both end as D3DERR_INVALIDCALL.
    bool oneProcessingMode = processing == D3DCREATE_SOFTWARE_VERTEXPROCESSING ||
                             processing == D3DCREATE_HARDWARE_VERTEXPROCESSING ||
                             processing == D3DCREATE_MIXED_VERTEXPROCESSING;
    if (result && parameters && oneProcessingMode && SUCCEEDED(CheckAdapter(adapter, deviceType))) {
        const D3D9CapsProfile &profile = mConfiguration.profile;
        // A failure code in the profile is returned as it stands, which lets a configuration make
        // device creation fail with a chosen error.
        if (FAILED(profile.createDeviceResult)) {
            hr = profile.createDeviceResult;
        } else if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && profile.vertexShaderVersion == 0) {
            hr = D3DERR_NOTAVAILABLE;  // hardware vertex processing without vertex shaders
        } else {
            // The window in the present parameters takes precedence; the focus window is the
            // fallback when that one is null.
            HWND window = parameters->hDeviceWindow ? parameters->hDeviceWindow : focusWindow;
            std::unique_ptr<D3D9Backend> backend;
            if (mConfiguration.backend == D3D9BackendKind::Recorder) {
                backend = D3D9CreateRecordingBackend();
            } else {
                backend = D3D9CreateGLBackend(mConfiguration, window);
            }
            if (!backend) {
                hr = D3DERR_NOTAVAILABLE;
            } else {
                // Ownership of the backend moves into the device, so the local pointer is empty
                // from here on.
                auto *device = new IDirect3DDevice9(this, std::move(backend), profile, window, behaviorFlags);
                // Attached before validation and initialization, so the device already has its
                // recorder when those two run.
                device->SetRecorder(mConfiguration.recorder);
                // Both steps work on a copy, which is written back only on success. A failed
                // creation leaves the caller's parameters as they were.
                D3DPRESENT_PARAMETERS p = *parameters;
                hr = device->ValidatePresentParameters(p);
                if (SUCCEEDED(hr)) {
                    hr = device->Initialize(p);
                }
                if (SUCCEEDED(hr)) {
                    *parameters = p;
                    *result = device;
                } else {
                    // The device is given up through its reference count, and the caller's pointer
                    // keeps the null stored at the top.
                    device->Release();
                }
            }
        }
    }
    // Runs after the write-back, so on success the size shown is the one the device was
    // initialized with, not necessarily the one requested.
    TRACE(hr, "CreateDevice", adapter, deviceType, focusWindow ? "hwnd" : "null", D3D9Hex(behaviorFlags),
          parameters ? std::to_string(parameters->BackBufferWidth) + "x" + std::to_string(parameters->BackBufferHeight)
                     : std::string("null"));
    return hr;
}

#undef TRACE
