// Fuzz target for shader bytecode: validation, MojoShader's translation and shader creation on
// a device whose backend compiles the GLSL (Mesa's llvmpipe, off-screen), so every stream that
// passes validation also goes through GL. Bit 0 of the first byte picks a pixel shader; bit 1
// puts a valid version token (shader model from bits 2-3) in front so the fuzzer reaches the
// instructions quickly. Any crash or sanitizer report is a fault, and so is a stream whose fate
// at the device differs from its translation's: one that translation refuses must not create,
// and one that translation accepts must create (on the GL device, so its GLSL compiles).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/Debug/DebugOutput.h"

namespace {

bool gCompiles = true;  // the device compiles GLSL (false: the recorder stands in)

IDirect3DDevice9 *Device() {
    static IDirect3DDevice9 *device = [] {
        // Refused shaders say why on the debug output; a run makes millions of them.
        PlatformDebugOutput::SetSink([](const char *, void *) {}, nullptr);
        D3D9Configuration configuration;
        IDirect3D9 *d3d = D3D9Create(configuration);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 16;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9 *d = nullptr;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d))) {
            // Without GL the recorder still runs validation and translation.
            gCompiles = false;
            d3d->Release();
            configuration.backend = D3D9BackendKind::Recorder;
            d3d = D3D9Create(configuration);
            d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
        }
        d3d->Release();  // the device keeps it
        return d;
    }();
    return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool pixel = (data[0] & 1) != 0;
    std::vector<DWORD> tokens;
    if (data[0] & 2) {
        static const DWORD kModels[4][2] = {{D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4)},
                                            {D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0)},
                                            {D3DVS_VERSION(2, 1), D3DPS_VERSION(2, 1)},
                                            {D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0)}};
        tokens.push_back(kModels[(data[0] >> 2) & 3][pixel ? 1 : 0]);
    }
    size_t words = (size - 1) / 4;
    size_t start = tokens.size();
    tokens.resize(start + words);
    if (words) {
        std::memcpy(&tokens[start], data + 1, words * 4);
    }
    D3D9ShaderTranslation translation;
    std::string error;
    HRESULT translated = D3D9TranslateShader(tokens.data(), tokens.size(), pixel, translation, error);
    UINT bytes = static_cast<UINT>(tokens.size() * sizeof(DWORD));
    IDirect3DDevice9 *device = Device();
    HRESULT created;
    if (pixel) {
        IDirect3DPixelShader9 *shader = nullptr;
        created = device->CreatePixelShader(tokens.data(), bytes, &shader);
        if (shader) {
            shader->Release();
        }
    } else {
        IDirect3DVertexShader9 *shader = nullptr;
        created = device->CreateVertexShader(tokens.data(), bytes, &shader);
        if (shader) {
            shader->Release();
        }
    }
    if (FAILED(translated) && SUCCEEDED(created)) {
        std::abort();  // the device accepted what translation refused
    }
    if (SUCCEEDED(translated) && FAILED(created) && gCompiles) {
        std::fprintf(stderr, "d3d9_shader: translated, but the device cannot create it\n%s\n", translation.glsl.c_str());
        std::abort();
    }
    return 0;
}
