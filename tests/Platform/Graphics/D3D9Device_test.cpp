// The device's rules without pixels: the capability profile, device loss and reset, reference
// counting, refused arguments, the recorder's trace and redundant-state filtering.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Platform/Graphics/GraphicsTestSupport.h"

using namespace graphics_test;

namespace {

// Options for tests that look at answers, counts and states and need nothing drawn. A DeviceHolder
// made without options takes its own defaults instead, as the forced-loss and filtering tests do.
DeviceOptions Recording() {
    DeviceOptions options;
    options.backend = D3D9BackendKind::Recorder;
    return options;
}

// --- The capability profile -----------------------------------------------------------------

TEST(D3D9Caps, ProfileDrivesTheDirect3DObject) {
    D3D9Configuration configuration;
    configuration.backend = D3D9BackendKind::Recorder;
    // A reference into `configuration`: the lines below fill the profile in place, and they have
    // to come before D3D9Create, which is handed the whole configuration.
    D3D9CapsProfile &p = configuration.profile;
    // One entry for each adapter. The length of the list gives the adapter count of 2, and the
    // first entry makes adapter 0 answer NOTAVAILABLE for its capabilities while adapter 1 gives
    // them.
    p.adapterHasCaps = {false, true};
    p.vertexShaderVersion = D3DVS_VERSION(1, 1);
    p.pixelShaderVersion = D3DPS_VERSION(1, 4);
    p.textureOpCaps = D3DTEXOPCAPS_BUMPENVMAP;
    p.maxAnisotropy = 4;
    p.srgbReadFormats = {D3DFMT_A8R8G8B8};
    // The middle mode has another format on purpose. Asked for X8R8G8B8, the object must count 2
    // modes and number them without the middle one, so that index 1 is 1024x768 and index 2 is
    // past the end.
    p.displayModes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
    p.multisampleQualityLevels[D3DMULTISAMPLE_NONMASKABLE] = 3;
    IDirect3D9 *d3d = D3D9Create(configuration);
    EXPECT_EQ(d3d->GetAdapterCount(), 2u);
    D3DCAPS9 caps;
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.AdapterOrdinal, 1u);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(1, 1));
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(1, 4));
    EXPECT_EQ(caps.TextureOpCaps, D3DTEXOPCAPS_BUMPENVMAP);
    EXPECT_EQ(caps.MaxAnisotropy, 4u);
    // An adapter that does not exist is a wrong call, INVALIDCALL, unlike adapter 0, which exists
    // but has no capabilities to give.
    EXPECT_EQ(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);

    // Adapter 0 serves for the mode and format questions although its capabilities are
    // unavailable; the one does not depend on the other.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1024u);
    EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode), D3DERR_INVALIDCALL);

    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE,
                                     D3DFMT_A8R8G8B8),
              D3D_OK);
    // DXT1 is missing from srgbReadFormats, so the question about sRGB reading is refused for it.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE,
                                     D3DFMT_DXT1),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L6V5U5), D3D_OK);
    // R8G8B8 is the format of one display mode in the profile, but that does not make it a texture
    // format.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8),
              D3DERR_NOTAVAILABLE);

    // Starts at a value that no answer gives, so the 3 must have been written by the call. The
    // refused call after it must in turn replace that 3 with 0.
    DWORD levels = 99;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                              &levels),
              D3D_OK);
    EXPECT_EQ(levels, 3u);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, 4, &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(levels, 0u);
    d3d->Release();
}

TEST(D3D9Caps, CreateDeviceAnswersTheProfilesFailure) {
    // Each failure gets a configuration and a Direct3D object of its own, and CreateDevice has to
    // hand the profile's code back unchanged.
    for (HRESULT failure : {D3DERR_OUTOFVIDEOMEMORY, D3DERR_DEVICELOST, D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL}) {
        D3D9Configuration configuration;
        configuration.backend = D3D9BackendKind::Recorder;
        configuration.profile.createDeviceResult = failure;
        IDirect3D9 *d3d = D3D9Create(configuration);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        // A marker that is not null and is not dereferenced: a failed CreateDevice must overwrite
        // it with null, which a pointer that began as null could not show.
        IDirect3DDevice9 *device = reinterpret_cast<IDirect3DDevice9 *>(1);
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device), failure);
        EXPECT_EQ(device, nullptr);
        d3d->Release();
    }
    // No vertex shaders: only software vertex processing creates a device.
    D3D9Configuration configuration;
    configuration.backend = D3D9BackendKind::Recorder;
    configuration.profile.vertexShaderVersion = 0;
    // Takes away the answer to the display mode query as well. Creating a device does not need
    // that answer: the windowed device below still gets X8R8G8B8 for its back buffer.
    configuration.profile.displayModeAvailable = false;
    IDirect3D9 *d3d = D3D9Create(configuration);
    D3DDISPLAYMODE mode;
    EXPECT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3DERR_NOTAVAILABLE);
    D3DPRESENT_PARAMETERS pp;
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 32;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9 *device = nullptr;
    // Mixed processing is refused because the profile has no vertex shader version; the same
    // parameters succeed with software processing in the next call.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);  // UNKNOWN in a window takes the display format
    EXPECT_EQ(device->SetSoftwareVertexProcessing(TRUE), D3D_OK);
    // Asking for software processing again is accepted, but leaving it is not, as this device was
    // created for software processing alone.
    EXPECT_EQ(device->SetSoftwareVertexProcessing(FALSE), D3DERR_INVALIDCALL);
    // A vertex shader beyond the profile's version is refused.
    std::vector<DWORD> tokens = Assemble("vs_1_1\ndcl_position v0\nmov oPos, v0\n");
    // The profile's version is 0, so even vs_1_1 is too high. The size is passed in bytes, four to
    // a token.
    IDirect3DVertexShader9 *vs = nullptr;
    EXPECT_EQ(device->CreateVertexShader(tokens.data(), static_cast<UINT>(tokens.size() * 4), &vs), D3DERR_INVALIDCALL);
    // A count of 0 shows that the refused shader left no reference on the device.
    EXPECT_EQ(device->Release(), 0u);
    d3d->Release();
}

// --- Loss and reset -------------------------------------------------------------------------

TEST(D3D9Loss, ForcedLossFollowsTheDirect3DSequence) {
    DeviceHolder device;
    IDirect3DVertexBuffer9 *dynamic = nullptr;
    // An object in the default pool stands in the way of Reset until it is released; the managed
    // texture below does not and is kept throughout.
    ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &dynamic, nullptr),
              D3D_OK);
    // A managed texture holding a known texel survives the reset.
    IDirect3DTexture9 *managed = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // 4 x 4 texels of 4 bytes each, 64 bytes written in one piece, which takes a pitch of 16
    // bytes.
    std::memset(locked.pBits, 0x5A, 4 * 4 * 4);
    managed->UnlockRect(0);
    // Held on purpose, as the second thing that must block the reset.
    IDirect3DSurface9 *back = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);

    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    // The 2 is the number of TestCooperativeLevel calls that answer DEVICELOST before one answers
    // DEVICENOTRESET. The Present and the Reset in between use up neither of them.
    device->InjectDeviceLoss(2);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = device.Parameters();
    EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);  // still lost
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // Being ready for a reset is not enough to present: Present goes on answering DEVICELOST until
    // Reset has succeeded.
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Drawing on a lost device succeeds without effect.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);

    // The default-pool buffer and the back-buffer reference both block the reset.
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    // A refused Reset changes nothing about the loss; the device still waits for one, which can be
    // tried again.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    // The two blockers go one at a time. With the buffer gone the Reset is refused once more, so
    // the back-buffer reference is shown to block it by itself.
    EXPECT_EQ(dynamic->Release(), 0u);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(back->Release(), 0u);
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // Managed contents survive; states are back at their defaults.
    ASSERT_EQ(managed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // With 16 bytes to a row, byte 17 is the second byte of the second row, so the check looks
    // past the first row of the texture.
    EXPECT_EQ(static_cast<uint8_t *>(locked.pBits)[17], 0x5A);
    managed->UnlockRect(0);
    EXPECT_EQ(device->State().renderStates[D3DRS_CULLMODE], D3DCULL_CCW);
    managed->Release();
}

TEST(D3D9Loss, ResetReturnsStatesAndBindingsToDefaults) {
    DeviceHolder device(Recording());
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    // Confirms that the default is TRUE before it is changed to FALSE, so that the TRUE seen after
    // the reset can be told from a state that had no effect.
    EXPECT_EQ(device->State().renderStates[D3DRS_LASTPIXEL], static_cast<DWORD>(TRUE));
    ASSERT_EQ(device->SetRenderState(D3DRS_LASTPIXEL, FALSE), D3D_OK);
    device->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    IDirect3DTexture9 *texture = nullptr;
    // Zero levels asks for the full chain, 4x4, 2x2 and 1x1, hence the 3 expected next.
    ASSERT_EQ(device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 3u);
    // From the Release below on, this binding is all that keeps the texture. Once Reset has
    // unbound it, `texture` must not be used again.
    device->SetTexture(2, texture);
    // Released while bound: the device's binding keeps it until the reset unbinds it.
    EXPECT_EQ(texture->Release(), 0u);
    D3DVIEWPORT9 vp = {1, 1, 8, 8, 0.0f, 1.0f};
    device->SetViewport(&vp);
    D3DPRESENT_PARAMETERS pp = device.Parameters();
    // A width other than the one the device began with. The viewport and the back buffer can then
    // be seen to follow the new parameters and not the old size.
    pp.BackBufferWidth = 48;
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->State().renderStates[D3DRS_ZFUNC], D3DCMP_LESSEQUAL);
    EXPECT_EQ(device->State().renderStates[D3DRS_LASTPIXEL], static_cast<DWORD>(TRUE));
    EXPECT_EQ(device->State().samplerStates[3][D3DSAMP_ADDRESSU], D3DTADDRESS_WRAP);
    EXPECT_EQ(device->State().textures[2], nullptr);
    D3DVIEWPORT9 now;
    device->GetViewport(&now);
    // The small viewport set before is gone: the new one starts at 0 and spans the whole width of
    // the new back buffer.
    EXPECT_EQ(now.Width, 48u);
    EXPECT_EQ(now.X, 0u);
    IDirect3DSurface9 *back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    EXPECT_EQ(back->Desc().Width, 48u);
    back->Release();
}

// --- Reference counts -----------------------------------------------------------------------

TEST(D3D9Objects, CountsFollowDirect3D) {
    DeviceHolder device(Recording());
    IDirect3DTexture9 *texture = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    // AddRef and Release answer the count after the change. The level adds one to the 2 seen here,
    // so the texture's Release goes from 3 to 2, and releasing the level brings it to 1.
    EXPECT_EQ(texture->AddRef(), 2u);
    IDirect3DSurface9 *level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    EXPECT_EQ(texture->Release(), 2u);  // the level's reference counts on its texture
    EXPECT_EQ(level->Release(), 1u);
    // Objects keep their device alive.
    EXPECT_EQ(device->AddRef(), 3u);
    EXPECT_EQ(device->Release(), 2u);
    EXPECT_EQ(texture->Release(), 0u);
    IDirect3DSwapChain9 *chain = nullptr;
    ASSERT_EQ(device->GetSwapChain(0, &chain), D3D_OK);
    D3DPRESENT_PARAMETERS pp;
    ASSERT_EQ(chain->GetPresentParameters(&pp), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, 64u);
    // The count reaches 0 while the device lives on: it covers the references handed out, not the
    // device's own use of the chain.
    EXPECT_EQ(chain->Release(), 0u);
}

// --- Refused arguments ----------------------------------------------------------------------

TEST(D3D9BadInput, EveryRefusedCallAnswersInvalidCall) {
    // The parts of this test build on each other: the table leaves no scene open and nothing
    // locked, the lock checks fill the buffers, the draws use that content, and the queries come
    // last because they lose the device for good.
    DeviceHolder device(Recording());
    IDirect3DDevice9 *d = device.Get();
    // Eight floats are two constant registers, as many as the row starting at 255 passes. The rows
    // that cast the array to a rectangle or a matrix do so to have a pointer that is not null.
    float constants[8] = {};
    IDirect3DTexture9 *texture = nullptr;
    IDirect3DVertexBuffer9 *vb = nullptr;
    IDirect3DIndexBuffer9 *ib = nullptr;
    IDirect3DSurface9 *surface = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    // 48 bytes are four vertices of 12 bytes, and the 12 bytes of the index buffer are six 16-bit
    // indices. The limits tried by the draws further down follow from these two sizes.
    ASSERT_EQ(d->CreateVertexBuffer(48, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    ASSERT_EQ(d->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM, &ib, nullptr), D3D_OK);
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    const D3DVERTEXELEMENT9 position[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    ASSERT_EQ(d->CreateVertexDeclaration(position, &declaration), D3D_OK);
    // Different streams do not help: two elements with the same usage and usage index collide.
    const D3DVERTEXELEMENT9 duplicate[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                           {1, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_POSITION, 0},
                                           D3DDECL_END()};
    const D3DVERTEXELEMENT9 badStream[] = {{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 badType[] = {{0, 0, 9, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // These stay null unless a call that should be refused creates an object. Rows of one kind
    // share a pointer, so the checks after the table cover them together.
    IDirect3DVertexDeclaration9 *unused = nullptr;
    IDirect3DTexture9 *unusedTexture = nullptr;
    IDirect3DVertexBuffer9 *unusedVb = nullptr;
    IDirect3DIndexBuffer9 *unusedIb = nullptr;
    IDirect3DSurface9 *unusedSurface = nullptr;
    D3DLOCKED_RECT locked;
    void *bytes = nullptr;
    // Keeps an answer beside the words that name its row, so that a failure tells which call it
    // was.
    struct Case {
        const char *what;
        HRESULT result;
    };
    // The calls are made while the table is built, from top to bottom, and not in the loop below.
    // A row must therefore leave no state that changes a later answer. Several sit just past a
    // limit: registers 255 and 256 of 256, bytes 40 to 55 of a 48-byte buffer, four levels where
    // 4x4 has three.
    const Case cases[] = {
        {"stream 16", d->SetStreamSource(16, vb, 0, 12)},
        {"stream offset past the end", d->SetStreamSource(0, vb, 52, 12)},
        {"stage 16", d->SetTexture(16, texture)},
        {"sampler 16", d->SetSamplerState(16, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP)},
        {"mirror addressing", d->SetSamplerState(0, D3DSAMP_ADDRESSU, 2)},
        {"unknown render state", d->SetRenderState(999, 0)},
        {"z function 0", d->SetRenderState(D3DRS_ZFUNC, 0)},
        {"blend factor 16", d->SetRenderState(D3DRS_SRCBLEND, 16)},
        {"cull mode 4", d->SetRenderState(D3DRS_CULLMODE, 4)},
        {"vertex constants past 256", d->SetVertexShaderConstantF(255, constants, 2)},
        {"pixel constants past 224", d->SetPixelShaderConstantF(224, constants, 1)},
        {"null constants", d->SetVertexShaderConstantF(0, nullptr, 1)},
        {"zero-sized texture", d->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"unsupported format", d->CreateTexture(4, 4, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"depth format as texture", d->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"DXT not a multiple of 4", d->CreateTexture(5, 5, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"too many levels", d->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"managed render target", d->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &unusedTexture, nullptr)},
        {"zero-sized vertex buffer", d->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &unusedVb, nullptr)},
        {"managed dynamic buffer", d->CreateVertexBuffer(16, D3DUSAGE_DYNAMIC, 0, D3DPOOL_MANAGED, &unusedVb, nullptr)},
        {"index format", d->CreateIndexBuffer(16, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &unusedIb, nullptr)},
        {"depth surface format", d->CreateDepthStencilSurface(8, 8, D3DFMT_A8R8G8B8, 0, 0, FALSE, &unusedSurface, nullptr)},
        {"duplicate element", d->CreateVertexDeclaration(duplicate, &unused)},
        {"element stream 16", d->CreateVertexDeclaration(badStream, &unused)},
        {"element type", d->CreateVertexDeclaration(badType, &unused)},
        {"null elements", d->CreateVertexDeclaration(nullptr, &unused)},
        {"lock level 1 of 1", texture->LockRect(1, &locked, nullptr, 0)},
        {"unlock without lock", texture->UnlockRect(0)},
        {"discard on a static buffer", vb->Lock(0, 0, &bytes, D3DLOCK_DISCARD)},
        {"lock past the end", vb->Lock(40, 16, &bytes, 0)},
        {"buffer unlock without lock", vb->Unlock()},
        {"render target 0 null", d->SetRenderTarget(0, nullptr)},
        {"render target 4", d->SetRenderTarget(4, nullptr)},
        {"end scene outside a scene", d->EndScene()},
        {"draw outside a scene", d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)},
        {"clear with null rects", d->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0)},
        {"clear flags 0", d->Clear(0, nullptr, 0, 0, 1.0f, 0)},
        {"clear depth 2", d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 2.0f, 0)},
        {"present with a rectangle", d->Present(reinterpret_cast<const RECT *>(constants), nullptr, nullptr, nullptr)},
        {"FVF other than the fixed one", d->SetFVF(D3DFVF_XYZ)},
        {"transform 7", d->SetTransform(7, reinterpret_cast<const D3DMATRIX *>(constants))},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, D3DERR_INVALIDCALL) << c.what;
    }
    EXPECT_EQ(unused, nullptr);
    EXPECT_EQ(unusedTexture, nullptr);
    EXPECT_EQ(unusedVb, nullptr);
    EXPECT_EQ(unusedIb, nullptr);
    EXPECT_EQ(unusedSurface, nullptr);
    // Slot 1 exists but is empty, which is answered with NOTFOUND; an invalid slot would be a
    // different matter.
    IDirect3DSurface9 *none = nullptr;
    EXPECT_EQ(d->GetRenderTarget(1, &none), D3DERR_NOTFOUND);

    // Locks: a second lock of a locked level is refused; buffers nest.
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    // Four corners of x, y and z, 48 bytes, which fill the buffer exactly.
    float triangle[12] = {0, 0, 0.5f, 1, 0, 0.5f, 0, 1, 0.5f, 1, 1, 0.5f};
    std::memcpy(bytes, triangle, sizeof(triangle));
    // A vertex buffer counts its locks, so this second one needs an Unlock of its own: two succeed
    // below, and a surplus one is refused, as the table has shown.
    EXPECT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &bytes, 0), D3D_OK);
    // Two triangles over all four vertices. The highest index is 3, which the refused draws below
    // rely on.
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(bytes, indices, sizeof(indices));
    ib->Unlock();

    // Draws: null stream, no index buffer, indices outside the declared range or the buffer.
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // no declaration
    // What a draw needs is bound piece by piece, with a draw after each step, so each refusal has
    // a single cause: first no declaration, then no stream, later no indices.
    d->SetVertexDeclaration(declaration);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // null stream 0
    d->SetStreamSource(0, vb, 0, 12);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1), D3DERR_INVALIDCALL);  // vertex 4 beyond 4 vertices
    // Zero primitives and an unknown primitive type are both refused, although all that a draw
    // needs is bound by now.
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawPrimitive(7, 0, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices
    d->SetIndices(ib);
    // After the type come base vertex, lowest index, number of vertices, first index and number of
    // primitives. Here 2 triangles read 6 indices, and all must lie in [0, 4). Each call after it
    // breaks one limit; the fourth starts at index 3 and would need 9 of the 6.
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 2), D3DERR_INVALIDCALL);  // index 3 outside [0, 3)
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // base 1: vertex 4
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);  // past 6 indices
    // Base -1 with a lowest index of 1 keeps the declared range inside the buffer, so the refusal
    // comes from the index 0 that the triangles use.
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -1, 1, 3, 0, 2), D3DERR_INVALIDCALL);  // index 0 below min
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, nullptr, 12), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // a locked buffer is not drawn
    // Ends the lock, so that the buffer is free again for the rest of the test.
    vb->Unlock();
    // No depth surface: depth clears are refused.
    d->SetDepthStencilSurface(nullptr);
    // The same call is in order with a depth surface: 1.0 is a valid depth, in contrast to the 2.0
    // in the table.
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->EndScene(), D3D_OK);

    // Surfaces the CPU does not hold cannot be locked.
    IDirect3DTexture9 *target = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
    EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    // This surface serves a different refusal: it was created as a plain one, so it cannot become
    // a render target.
    ASSERT_EQ(d->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
    EXPECT_EQ(d->SetRenderTarget(0, surface), D3DERR_INVALIDCALL);  // not a render target
    IDirect3DTexture9 *system = nullptr;
    // Creating a texture in system memory is allowed; binding it to a stage for drawing is what
    // gets refused.
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &system, nullptr), D3D_OK);
    EXPECT_EQ(d->SetTexture(0, system), D3DERR_INVALIDCALL);

    // Queries: no result while building; a lost device answers DEVICELOST.
    IDirect3DQuery9 *query = nullptr;
    // Without a place for the result the call just asks whether the query type is supported, and
    // it creates nothing. An unsupported type, as in the next line, answers NOTAVAILABLE and not
    // INVALIDCALL.
    EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, nullptr), D3D_OK);
    EXPECT_EQ(d->CreateQuery(8, &query), D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    EXPECT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    DWORD count = 0;
    // The query has begun but not ended, so there is no result to fetch yet.
    EXPECT_EQ(query->GetData(&count, 4, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    // Two bytes are too few for the DWORD result, and this is refused even though the query has
    // ended.
    EXPECT_EQ(query->GetData(&count, 2, 0), D3DERR_INVALIDCALL);
    d->InjectDeviceLoss();
    // Size and state are in order now, so the loss is what decides the answer.
    EXPECT_EQ(query->GetData(&count, 4, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
    // A scene can still be opened on a lost device, and the draw in it reports success.
    ASSERT_EQ(d->BeginScene(), D3D_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);  // lost: nothing happens
    d->EndScene();

    // The device's bindings hold references too. They are undone first, so that the Release calls
    // in the loop are not outlasted by a binding.
    d->SetStreamSource(0, nullptr, 0, 0);
    d->SetIndices(nullptr);
    d->SetVertexDeclaration(nullptr);
    // Releases objects of different interfaces through their common base, in one list.
    for (D3D9Unknown *object : std::initializer_list<D3D9Unknown *>{query, system, surface, target, declaration, texture, vb, ib}) {
        object->Release();
    }
}

// --- The recorder ---------------------------------------------------------------------------

TEST(D3D9Recorder, ScriptedSequenceMatchesTheGoldenTrace) {
    // Declared outside the block below so that it outlives the device, which writes to it through
    // the pointer in the options. Its text is read after the device has gone.
    D3D9CallRecorder recorder;
    DeviceOptions options = Recording();
    options.recorder = &recorder;
    options.width = 32;
    options.height = 16;
    {
        // Results are not checked in this block, since the recorded text is what counts. Adding,
        // removing or reordering a call here changes the trace and calls for a new golden file.
        DeviceHolder device(options);
        IDirect3DDevice9 *d = device.Get();
        D3DCAPS9 caps;
        device.D3D()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
        IDirect3DTexture9 *texture = nullptr;
        d->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        d->SetRenderState(D3DRS_BLENDFACTOR, D3DCOLOR_ARGB(255, 1, 2, 3));
        d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, D3DCOLOR_ARGB(0, 255, 0, 0));
        d->SetTexture(0, texture);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
        d->BeginScene();
        // Each vertex has 6 floats, 24 bytes, which matches the vertex format set below: 12 for
        // the position, 4 for the colour and 8 for one pair of texture coordinates. A fan of 2
        // triangles takes the 4 vertices.
        const float quad[4][6] = {};
        d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 24);
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        // The second half of the script takes the device through a loss: a Present while lost, two
        // level checks, then the Reset.
        d->InjectDeviceLoss();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        d->TestCooperativeLevel();
        d->TestCooperativeLevel();
        D3DPRESENT_PARAMETERS pp = device.Parameters();
        d->Reset(&pp);
        // The texture is unbound and released while the device still exists, so both steps come
        // before the holder's end.
        d->SetTexture(0, nullptr);
        texture->Release();
    }
    std::string golden = DataPath("graphics/recorder_trace.txt");
    // Exactly "1" rewrites the golden file from this run. The comparison below then reads back
    // what was just written, so such a run proves nothing about the trace; the changed file has to
    // be looked at instead.
    const char *update = std::getenv("ENGINE_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        // The stream is a temporary that closes at the end of the statement, so the text is
        // completely written before the file is opened for reading.
        std::ofstream(golden) << recorder.Text();
    }
    // If the file cannot be opened, the expected text stays empty and the comparison fails against
    // any recorded call.
    std::ifstream in(golden);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(recorder.Text(), expected.str());
}

// --- Redundant state changes ----------------------------------------------------------------

TEST(D3D9Filtering, AStateSetTwiceToTheSameValueCostsNoGLCall) {
    // Made with the holder's default options and not with Recording(), because the counts read
    // below are those of the backend's state calls.
    DeviceHolder device;
    const float quad[4][6] = {};
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // This draw brings the backend up to date with the device's states, so the counts taken after
    // it are a settled starting point.
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 24), D3D_OK);
    D3D9BackendStats before = device->GetBackendStats();
    // This and the next two set the values that a new device already has; nothing in this test has
    // changed them before.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);  // already the value
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    // States are applied when something is drawn, so the counts are compared after a draw and not
    // straight after the Set calls.
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 24), D3D_OK);
    D3D9BackendStats same = device->GetBackendStats();
    EXPECT_EQ(same.stateCalls, before.stateCalls);
    // Set to another value and back before the draw: still nothing to do.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    // The filter has to compare with what the backend was last given. Comparing each Set call with
    // the one before it would see two changes here.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 24), D3D_OK);
    EXPECT_EQ(device->GetBackendStats().stateCalls, same.stateCalls);
    // A real change costs exactly one call.
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, 24), D3D_OK);
    // One state differs from what the backend holds, so the count goes up by exactly 1 and the
    // unchanged states are not sent along.
    EXPECT_EQ(device->GetBackendStats().stateCalls, same.stateCalls + 1);
    // The filter leaves draws alone: all four calls in this test are counted, though three of them
    // follow no real change or just one.
    EXPECT_EQ(device->GetBackendStats().draws, 4u);
    ASSERT_EQ(device->EndScene(), D3D_OK);
}

}  // namespace
