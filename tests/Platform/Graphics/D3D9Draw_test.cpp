// Pixels drawn through the graphics layer on Mesa's llvmpipe: shaders assembled from Direct3D
// assembly, the fixed draw path, and every render state the render device sets, each checked on
// the resulting pixels (exact where Direct3D 9 defines the value, golden PNGs for whole frames).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Graphics/GraphicsTestSupport.h"
#include "Platform/D3D9/D3D9Formats.h"

using namespace graphics_test;

namespace {

// The vertex of the fixed draw path: position, colour, one texture coordinate (24 bytes).
struct FixedVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};
static_assert(sizeof(FixedVertex) == 24);

// Clip-space position of a Direct3D screen coordinate (pixel centres on integers).
float ClipX(float px, UINT width) { return px / static_cast<float>(width) * 2.0f - 1.0f; }
float ClipY(float py, UINT height) { return 1.0f - py / static_cast<float>(height) * 2.0f; }

// Draws the rectangle of pixels [x0, x1) x [y0, y1) through the fixed path, with texture
// coordinates (u0, v0)-(u1, v1) spread over it. Identity transforms make positions clip space.
void DrawRect(IDirect3DDevice9 *device, float x0, float y0, float x1, float y1, D3DCOLOR color, float z = 0.5f,
              float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1, D3DCOLOR color2 = 0, bool clockwise = true) {
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    UINT w = vp.Width, h = vp.Height;
    // Edges on pixel boundaries: Direct3D 9 puts pixel centres on integers, so boundaries sit
    // at -0.5.
    float l = ClipX(x0 - 0.5f - vp.X, w), r = ClipX(x1 - 0.5f - vp.X, w);
    float t = ClipY(y0 - 0.5f - vp.Y, h), b = ClipY(y1 - 0.5f - vp.Y, h);
    D3DCOLOR bottom = color2 ? color2 : color;
    FixedVertex quad[4] = {{l, t, z, color, u0, v0}, {r, t, z, color, u1, v0}, {r, b, z, bottom, u1, v1},
                           {l, b, z, bottom, u0, v1}};
    if (!clockwise) {
        std::swap(quad[1], quad[3]);
    }
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(FixedVertex)), D3D_OK);
}

void ExpectPixel(const Image &image, UINT x, UINT y, int r, int g, int b, int a = -1, int tolerance = 1) {
    const uint8_t *p = image.At(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << "blue at " << x << "," << y;
    if (a >= 0) {
        EXPECT_NEAR(p[3], a, tolerance) << "alpha at " << x << "," << y;
    }
}

IDirect3DVertexShader9 *MakeVertexShader(IDirect3DDevice9 *device, const std::vector<DWORD> &tokens) {
    IDirect3DVertexShader9 *shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(tokens.data(), static_cast<UINT>(tokens.size() * 4), &shader), D3D_OK);
    return shader;
}

IDirect3DPixelShader9 *MakePixelShader(IDirect3DDevice9 *device, const std::vector<DWORD> &tokens) {
    IDirect3DPixelShader9 *shader = nullptr;
    EXPECT_EQ(device->CreatePixelShader(tokens.data(), static_cast<UINT>(tokens.size() * 4), &shader), D3D_OK);
    return shader;
}

// The shader pair that passes the vertex colour through (position and colour in, vs_2_0 and
// ps_2_0).
IDirect3DVertexShader9 *ColourVertexShader(IDirect3DDevice9 *device) {
    return MakeVertexShader(device, Assemble("vs_2_0\n"
                                             "dcl_position v0\n"
                                             "dcl_color v1\n"
                                             "mov oPos, v0\n"
                                             "mov oD0, v1\n"));
}

IDirect3DPixelShader9 *ColourPixelShader(IDirect3DDevice9 *device) {
    return MakePixelShader(device, Assemble("ps_2_0\n"
                                            "dcl v0\n"
                                            "mov oC0, v0\n"));
}

IDirect3DTexture9 *MakeTexture(IDirect3DDevice9 *device, UINT width, UINT height, const std::vector<D3DCOLOR> &texels,
                               D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(device->CreateTexture(width, height, 1, 0, format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < height; ++y) {
        std::memcpy(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch, &texels[y * width], width * 4);
    }
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return texture;
}

// Fixed-path state the render device uses: no lighting.
void Begin(IDirect3DDevice9 *device, D3DCOLOR clear = D3DCOLOR_ARGB(255, 0, 0, 0)) {
    ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
}

void End(IDirect3DDevice9 *device) { ASSERT_EQ(device->EndScene(), D3D_OK); }

// --- Shaders from assembly ------------------------------------------------------------------

struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
};

TEST(D3D9Draw, VertexColouredTriangle) {
    DeviceHolder device;
    IDirect3DVertexShader9 *vs = ColourVertexShader(device.Get());
    IDirect3DPixelShader9 *ps = ColourPixelShader(device.Get());
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // Clockwise on screen: top, bottom right, bottom left.
    const ColorVertex triangle[3] = {{0.0f, 0.8f, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0)},
                                     {0.8f, -0.8f, 0.5f, D3DCOLOR_ARGB(255, 0, 255, 0)},
                                     {-0.8f, -0.8f, 0.5f, D3DCOLOR_ARGB(255, 0, 0, 255)}};
    IDirect3DVertexBuffer9 *vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(triangle), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void *data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, triangle, sizeof(triangle));
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    Begin(device.Get(), D3DCOLOR_ARGB(255, 32, 32, 32));
    ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetStreamSource(0, vb, 0, sizeof(ColorVertex)), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    EXPECT_TRUE(MatchesGolden(frame, "vertex_coloured_triangle"));
    ExpectPixel(frame, 0, 0, 32, 32, 32);
    const uint8_t *centre = frame.At(32, 36);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 200);  // inside: a mix of the three colours

    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    vb->Release();
    declaration->Release();
    vs->Release();
    ps->Release();
}

// A quad with texture coordinates drawn by a vertex shader that passes them through, sampled by
// a ps_2_0 pixel shader; the texels must land 1:1 on pixels (pixel centres on integers).
TEST(D3D9Draw, TexturedQuadMapsTexelsOneToOne) {
    DeviceHolder device;
    IDirect3DVertexShader9 *vs = MakeVertexShader(device.Get(), Assemble("vs_2_0\n"
                                                                         "dcl_position v0\n"
                                                                         "dcl_texcoord v1\n"
                                                                         "mov oPos, v0\n"
                                                                         "mov oT0, v1\n"));
    IDirect3DPixelShader9 *ps = MakePixelShader(device.Get(), Assemble("ps_2_0\n"
                                                                        "dcl t0.xy\n"
                                                                        "dcl_2d s0\n"
                                                                        "texld r0, t0, s0\n"
                                                                        "mov oC0, r0\n"));
    // 8 x 8 texels, every one a different colour.
    std::vector<D3DCOLOR> texels(64);
    for (UINT i = 0; i < 64; ++i) {
        texels[i] = D3DCOLOR_ARGB(255, (i % 8) * 32, (i / 8) * 32, 255 - i * 3);
    }
    IDirect3DTexture9 *texture = MakeTexture(device.Get(), 8, 8, texels);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // Pixels [8, 40) x [8, 40): each texel covers 4 x 4 pixels. Positions and texture
    // coordinates live in two streams.
    float l = ClipX(7.5f, 64), r = ClipX(39.5f, 64), t = ClipY(7.5f, 64), b = ClipY(39.5f, 64);
    const float positions[] = {l, t, 0.5f, r, t, 0.5f, r, b, 0.5f, l, b, 0.5f};
    const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    IDirect3DVertexBuffer9 *positionBuffer = nullptr, *uvBuffer = nullptr;
    IDirect3DIndexBuffer9 *indexBuffer = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(positions), 0, 0, D3DPOOL_MANAGED, &positionBuffer, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(uvs), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         &uvBuffer, nullptr),
              D3D_OK);
    // The render device keeps its index buffers in system memory.
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_SYSTEMMEM,
                                        &indexBuffer, nullptr),
              D3D_OK);
    void *data = nullptr;
    ASSERT_EQ(positionBuffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, positions, sizeof(positions));
    positionBuffer->Unlock();
    ASSERT_EQ(uvBuffer->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    std::memcpy(data, uvs, sizeof(uvs));
    uvBuffer->Unlock();
    ASSERT_EQ(indexBuffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices, sizeof(indices));
    indexBuffer->Unlock();

    Begin(device.Get(), D3DCOLOR_ARGB(255, 0, 0, 0));
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetTexture(0, texture);
    device->SetStreamSource(0, positionBuffer, 0, 12);
    device->SetStreamSource(1, uvBuffer, 0, 8);
    device->SetIndices(indexBuffer);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    EXPECT_TRUE(MatchesGolden(frame, "textured_quad"));
    for (UINT ty = 0; ty < 8; ++ty) {
        for (UINT tx = 0; tx < 8; ++tx) {
            D3DCOLOR c = texels[ty * 8 + tx];
            for (UINT corner = 0; corner < 4; ++corner) {
                UINT px = 8 + tx * 4 + (corner & 1) * 3, py = 8 + ty * 4 + (corner >> 1) * 3;
                ExpectPixel(frame, px, py, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255, 0);
            }
        }
    }
    ExpectPixel(frame, 7, 8, 0, 0, 0);
    ExpectPixel(frame, 40, 39, 0, 0, 0);
    ExpectPixel(frame, 8, 40, 0, 0, 0);

    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    for (D3D9Unknown *object : std::initializer_list<D3D9Unknown *>{positionBuffer, uvBuffer, indexBuffer, texture,
                                                                    declaration, vs, ps}) {
        object->Release();
    }
}

// Skinning picks a bone per vertex from a blend-index stream of D3DCOLOR values. Direct3D 9
// fetches D3DCOLOR bytes B, G, R, A (memory order) as (R, G, B, A), so the shader reads the first
// byte from .z; any other swizzle picks another bone and moves the triangle.
TEST(D3D9Draw, SkinnedTriangleReadsBoneIndicesFromD3DColorStream) {
    DeviceHolder device;
    // c0.x = 255.001953 x 4: index byte to register offset (four registers per bone).
    std::vector<DWORD> vsTokens = AssembleWithArray("vs_2_0\n"
                                                    "def c0, 1020.0078, 0, 0, 1\n"
                                                    "dcl_position v0\n"
                                                    "dcl_blendindices v1\n"
                                                    "mul r0, v1.zyxw, c0.x\n"
                                                    "mova a0.x, r0.x\n"
                                                    "m4x4 oPos, v0, c10[a0.x]\n"
                                                    "mov oD0, c1\n",
                                                    "bones", 10, 16);
    IDirect3DVertexShader9 *vs = MakeVertexShader(device.Get(), vsTokens);
    IDirect3DPixelShader9 *ps = MakePixelShader(device.Get(), Assemble("ps_2_0\n"
                                                                        "dcl v0\n"
                                                                        "mov oC0, v0\n"));
    // Four bones, each a translation (stored transposed: m4x4 dots the rows with the vertex).
    float bones[4][4][4] = {};
    const float offsets[4][2] = {{-0.9f, 0.9f}, {0.9f, 0.9f}, {-0.5f, -0.5f}, {0.9f, -0.9f}};
    for (int bone = 0; bone < 4; ++bone) {
        for (int i = 0; i < 4; ++i) {
            bones[bone][i][i] = 1.0f;
        }
        bones[bone][0][3] = offsets[bone][0];
        bones[bone][1][3] = offsets[bone][1];
    }
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    ASSERT_EQ(device->SetVertexShaderConstantF(10, &bones[0][0][0], 16), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantF(1, colour, 1), D3D_OK);

    // A small triangle around the origin; every vertex's first byte names bone 2, the other
    // bytes name bones 0, 1 and 3.
    const float positions[] = {0.0f, 0.3f, 0.5f, 0.3f, -0.3f, 0.5f, -0.3f, -0.3f, 0.5f};
    const uint8_t indexBytes[] = {2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3};
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {4, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    IDirect3DVertexBuffer9 *positionBuffer = nullptr, *indexStream = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(positions), 0, 0, D3DPOOL_MANAGED, &positionBuffer, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(indexBytes), 0, 0, D3DPOOL_MANAGED, &indexStream, nullptr), D3D_OK);
    void *data = nullptr;
    positionBuffer->Lock(0, 0, &data, 0);
    std::memcpy(data, positions, sizeof(positions));
    positionBuffer->Unlock();
    indexStream->Lock(0, 0, &data, 0);
    std::memcpy(data, indexBytes, sizeof(indexBytes));
    indexStream->Unlock();

    Begin(device.Get());
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetStreamSource(0, positionBuffer, 0, 12);
    device->SetStreamSource(4, indexStream, 0, 4);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    EXPECT_TRUE(MatchesGolden(frame, "skinned_triangle"));
    // Bone 2 moves the triangle to (-0.5, -0.5): its centre lands at pixel (16, 48).
    ExpectPixel(frame, 16, 49, 255, 128, 0);
    ExpectPixel(frame, 48, 16, 0, 0, 0);  // bone 1's place stays empty
    ExpectPixel(frame, 16, 16, 0, 0, 0);  // bone 0's
    ExpectPixel(frame, 58, 58, 0, 0, 0);  // bone 3's

    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(4, nullptr, 0, 0);
    device->SetVertexDeclaration(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (D3D9Unknown *object :
         std::initializer_list<D3D9Unknown *>{positionBuffer, indexStream, declaration, vs, ps}) {
        object->Release();
    }
}

// --- The blend modes of the render device ---------------------------------------------------

// Each row: alpha test enable, alpha function, alpha reference, blend enable, blend op, source
// and destination factor, as the render device's blend-mode table sets them.
struct BlendMode {
    const char *name;
    DWORD alphaTest, alphaFunc, alphaRef, blend, op, src, dst;
};
const BlendMode kBlendModes[] = {
    {"Normal", 0, D3DCMP_ALWAYS, 0, 0, 1, 2, 1},
    {"Alpha", 0, D3DCMP_ALWAYS, 0, 1, 1, 5, 6},
    {"Alpha Alpha Test", 1, 5, 127, 1, 1, 5, 6},
    {"Alpha Test", 1, 5, 127, 0, 1, 2, 1},
    {"Inverse Alpha Test", 1, 2, 128, 0, 1, 2, 1},
    {"Add", 0, D3DCMP_ALWAYS, 0, 1, 1, 2, 2},
    {"Multiply", 0, D3DCMP_ALWAYS, 0, 1, 1, 9, 1},
    {"Inverse Multiply", 0, D3DCMP_ALWAYS, 0, 1, 1, 1, 4},
    {"Alpha Add", 0, D3DCMP_ALWAYS, 0, 1, 1, 5, 2},
    {"Alpha Subtract", 0, D3DCMP_ALWAYS, 0, 1, 3, 5, 2},
};

TEST(D3D9Draw, BlendModeTable) {
    DeviceOptions options;
    options.width = 160;
    options.height = 32;
    DeviceHolder device(options);
    // Background (64, 128, 192); each mode draws colour (204, 102, 51) in a 16-pixel column
    // with alpha rising from 0 at the top to 255 at the bottom.
    Begin(device.Get(), D3DCOLOR_ARGB(255, 64, 128, 192));
    for (int i = 0; i < 10; ++i) {
        const BlendMode &m = kBlendModes[i];
        device->SetRenderState(D3DRS_ALPHATESTENABLE, m.alphaTest);
        device->SetRenderState(D3DRS_ALPHAFUNC, m.alphaFunc);
        device->SetRenderState(D3DRS_ALPHAREF, m.alphaRef);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, m.blend);
        device->SetRenderState(D3DRS_BLENDOP, m.op);
        device->SetRenderState(D3DRS_SRCBLEND, m.src);
        device->SetRenderState(D3DRS_DESTBLEND, m.dst);
        DrawRect(device.Get(), i * 16.0f, 0, i * 16.0f + 16, 32, D3DCOLOR_ARGB(0, 204, 102, 51), 0.5f, 0, 0, 1, 1,
                 D3DCOLOR_ARGB(255, 204, 102, 51));
    }
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    EXPECT_TRUE(MatchesGolden(frame, "blend_modes"));
    // Known values in the bottom row (alpha close to 1) and the top row (alpha close to 0).
    ExpectPixel(frame, 8, 31, 204, 102, 51, -1, 2);     // normal: the colour
    ExpectPixel(frame, 8 + 16 * 3, 0, 64, 128, 192);    // alpha test: transparent top discarded
    ExpectPixel(frame, 8 + 16 * 4, 31, 64, 128, 192);   // inverse alpha test: opaque bottom discarded
    ExpectPixel(frame, 8 + 16 * 5, 16, 255, 230, 243, -1, 2);  // add: clamped sum
    ExpectPixel(frame, 8 + 16 * 6, 16, 51, 51, 38, -1, 2);     // multiply: 64x204/255 ...
    ExpectPixel(frame, 8 + 16 * 9, 0, 61, 126, 191, -1, 2);    // alpha subtract: alpha 4/255 at the top row
}

// --- Render states on pixels ----------------------------------------------------------------

TEST(D3D9Draw, DepthTestAndDepthWrite) {
    DeviceHolder device;
    Begin(device.Get());
    DrawRect(device.Get(), 0, 0, 32, 64, D3DCOLOR_ARGB(255, 255, 0, 0), 0.25f);    // near, left half
    DrawRect(device.Get(), 0, 0, 64, 32, D3DCOLOR_ARGB(255, 0, 255, 0), 0.75f);    // far, top half
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    DrawRect(device.Get(), 0, 32, 64, 64, D3DCOLOR_ARGB(255, 0, 0, 255), 0.5f);    // mid, bottom, no write
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    DrawRect(device.Get(), 16, 40, 64, 48, D3DCOLOR_ARGB(255, 255, 255, 0), 0.9f);  // passes only where depth < 0.9
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    DrawRect(device.Get(), 28, 28, 36, 36, D3DCOLOR_ARGB(255, 255, 255, 255), 0.99f);  // no test at all
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 10, 10, 255, 0, 0);     // far green behind the near red
    ExpectPixel(frame, 50, 10, 0, 255, 0);
    ExpectPixel(frame, 10, 50, 255, 0, 0);     // blue is behind red
    ExpectPixel(frame, 40, 50, 0, 0, 255);     // blue where nothing was near
    ExpectPixel(frame, 20, 44, 255, 255, 0);   // GREATER passes over red's depth 0.25
    ExpectPixel(frame, 56, 44, 0, 0, 255);     // and fails over blue: blue left the cleared 1.0
    ExpectPixel(frame, 32, 32, 255, 255, 255);
}

TEST(D3D9Draw, CullModes) {
    DeviceHolder device;
    Begin(device.Get());
    // Default: counter-clockwise triangles are culled, clockwise ones drawn.
    DrawRect(device.Get(), 0, 0, 16, 16, D3DCOLOR_ARGB(255, 255, 0, 0), 0.5f, 0, 0, 1, 1, 0, true);
    DrawRect(device.Get(), 16, 0, 32, 16, D3DCOLOR_ARGB(255, 255, 0, 0), 0.5f, 0, 0, 1, 1, 0, false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    DrawRect(device.Get(), 0, 16, 16, 32, D3DCOLOR_ARGB(255, 0, 255, 0), 0.5f, 0, 0, 1, 1, 0, true);
    DrawRect(device.Get(), 16, 16, 32, 32, D3DCOLOR_ARGB(255, 0, 255, 0), 0.5f, 0, 0, 1, 1, 0, false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    DrawRect(device.Get(), 0, 32, 16, 48, D3DCOLOR_ARGB(255, 0, 0, 255), 0.5f, 0, 0, 1, 1, 0, true);
    DrawRect(device.Get(), 16, 32, 32, 48, D3DCOLOR_ARGB(255, 0, 0, 255), 0.5f, 0, 0, 1, 1, 0, false);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 8, 8, 255, 0, 0);
    ExpectPixel(frame, 24, 8, 0, 0, 0);
    ExpectPixel(frame, 8, 24, 0, 0, 0);
    ExpectPixel(frame, 24, 24, 0, 255, 0);
    ExpectPixel(frame, 8, 40, 0, 0, 255);
    ExpectPixel(frame, 24, 40, 0, 0, 255);
}

TEST(D3D9Draw, ColourWriteMaskAndAlphaTest) {
    DeviceHolder device;
    Begin(device.Get(), D3DCOLOR_ARGB(16, 32, 64, 96));
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
    DrawRect(device.Get(), 0, 0, 32, 32, D3DCOLOR_ARGB(200, 255, 255, 255));
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Alpha rises over the rows; GREATER 127 keeps the lower half.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 127);
    DrawRect(device.Get(), 32, 0, 64, 64, D3DCOLOR_ARGB(0, 0, 255, 0), 0.5f, 0, 0, 1, 1, D3DCOLOR_ARGB(255, 0, 255, 0));
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 10, 10, 255, 64, 96, 200);
    ExpectPixel(frame, 10, 40, 32, 64, 96, 16);
    ExpectPixel(frame, 48, 20, 32, 64, 96);
    ExpectPixel(frame, 48, 40, 0, 255, 0);
    // The edge falls where the interpolated alpha passes 127: between rows 31 and 32.
    EXPECT_EQ(frame.At(48, 31)[1], 64);
    EXPECT_EQ(frame.At(48, 32)[1], 255);
}

TEST(D3D9Draw, SeparateAlphaBlendingAndBlendFactor) {
    DeviceHolder device;
    Begin(device.Get(), D3DCOLOR_ARGB(128, 100, 100, 100));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // Colour: src x 1 + dst x 1; alpha: src x 0 + dst x 0 (separate), so alpha becomes 0.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
    DrawRect(device.Get(), 0, 0, 32, 32, D3DCOLOR_ARGB(255, 50, 60, 70));
    // Alpha: src x 1 - dst x 1 with the reverse-subtract alpha op.
    device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_REVSUBTRACT);
    DrawRect(device.Get(), 32, 0, 64, 32, D3DCOLOR_ARGB(28, 50, 60, 70));
    // Blend factor: src x factor + dst x (1 - factor), factor (64, 128, 192) per channel.
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVBLENDFACTOR);
    device->SetRenderState(D3DRS_BLENDFACTOR, D3DCOLOR_ARGB(255, 64, 128, 192));
    DrawRect(device.Get(), 0, 32, 32, 64, D3DCOLOR_ARGB(255, 255, 255, 255));
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 10, 10, 150, 160, 170, 0);
    ExpectPixel(frame, 40, 10, 150, 160, 170, 100);
    // 255 x f + 100 x (1 - f): f = 64/255 -> 139, 128/255 -> 178, 192/255 -> 217.
    ExpectPixel(frame, 10, 40, 139, 178, 217);
}

// A 2 x 2 texture (red, green / blue, white) drawn with texture coordinates from -1 to 2 over
// 48 x 48 pixels: each texture repeat covers 16 x 16 pixels.
Image DrawAddressed(DeviceHolder &device, DWORD address, D3DCOLOR border, DWORD filter) {
    IDirect3DTexture9 *texture = MakeTexture(device.Get(), 2, 2,
                                             {D3DCOLOR_ARGB(255, 255, 0, 0), D3DCOLOR_ARGB(255, 0, 255, 0),
                                              D3DCOLOR_ARGB(255, 0, 0, 255), D3DCOLOR_ARGB(255, 255, 255, 255)});
    Begin(device.Get());
    device->SetTexture(0, texture);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
    device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, border);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    DrawRect(device.Get(), 0, 0, 48, 48, D3DCOLOR_ARGB(255, 255, 255, 255), 0.5f, -1, -1, 2, 2);
    End(device.Get());
    device->SetTexture(0, nullptr);
    texture->Release();
    return ReadBackBuffer(device.Get());
}

TEST(D3D9Draw, SamplerAddressingAndFiltering) {
    DeviceHolder device;
    Image wrap = DrawAddressed(device, D3DTADDRESS_WRAP, 0, D3DTEXF_POINT);
    ExpectPixel(wrap, 4, 4, 255, 0, 0);      // (-1, -1) wraps to red
    ExpectPixel(wrap, 12, 4, 0, 255, 0);
    ExpectPixel(wrap, 20, 4, 255, 0, 0);
    ExpectPixel(wrap, 44, 44, 255, 255, 255);
    Image clamp = DrawAddressed(device, D3DTADDRESS_CLAMP, 0, D3DTEXF_POINT);
    ExpectPixel(clamp, 2, 2, 255, 0, 0);     // clamped to the top-left texel
    ExpectPixel(clamp, 46, 2, 0, 255, 0);
    ExpectPixel(clamp, 2, 46, 0, 0, 255);
    ExpectPixel(clamp, 46, 46, 255, 255, 255);
    Image border = DrawAddressed(device, D3DTADDRESS_BORDER, D3DCOLOR_ARGB(255, 255, 0, 255), D3DTEXF_POINT);
    ExpectPixel(border, 4, 4, 255, 0, 255);
    ExpectPixel(border, 20, 20, 255, 0, 0);  // inside [0, 1]: the texture
    ExpectPixel(border, 44, 20, 255, 0, 255);
    EXPECT_TRUE(MatchesGolden(border, "sampler_border"));
    // Linear filtering blends neighbouring texels: halfway between red and green in the
    // middle of the first row's repeat.
    Image linear = DrawAddressed(device, D3DTADDRESS_CLAMP, 0, D3DTEXF_LINEAR);
    const uint8_t *mid = linear.At(24, 18);
    EXPECT_GT(mid[0], 60);
    EXPECT_GT(mid[1], 60);
    ExpectPixel(linear, 2, 2, 255, 0, 0);
    EXPECT_TRUE(MatchesGolden(linear, "sampler_linear_clamp"));
}

TEST(D3D9Draw, SrgbReadAndWrite) {
    DeviceHolder device;
    IDirect3DTexture9 *texture = MakeTexture(device.Get(), 1, 1, {D3DCOLOR_ARGB(255, 128, 188, 64)});
    Begin(device.Get());
    device->SetTexture(0, texture);
    DrawRect(device.Get(), 0, 0, 16, 16, D3DCOLOR_ARGB(255, 255, 255, 255));  // raw
    device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
    DrawRect(device.Get(), 16, 0, 32, 16, D3DCOLOR_ARGB(255, 255, 255, 255));  // decoded to linear
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    DrawRect(device.Get(), 32, 0, 48, 16, D3DCOLOR_ARGB(255, 255, 255, 255));  // decoded, encoded back
    device->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
    device->SetTexture(0, nullptr);
    DrawRect(device.Get(), 48, 0, 64, 16, D3DCOLOR_ARGB(255, 55, 128, 13));  // linear colour encoded
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
    End(device.Get());
    texture->Release();
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 8, 8, 128, 188, 64);
    ExpectPixel(frame, 24, 8, 55, 128, 13);   // sRGB 128 -> 0.2158, 188 -> 0.5029, 64 -> 0.0513
    ExpectPixel(frame, 40, 8, 128, 188, 64);
    ExpectPixel(frame, 56, 8, 128, 188, 64);
}

// Stage 0's defaults: colour MODULATE (texture x diffuse), alpha SELECTARG1 (the texture's
// alpha alone). A stage without a texture passes the diffuse colour through.
TEST(D3D9Draw, FixedPathStageZeroDefaults) {
    DeviceHolder device;
    IDirect3DTexture9 *texture = MakeTexture(device.Get(), 1, 1, {D3DCOLOR_ARGB(200, 255, 128, 64)});
    Begin(device.Get());
    device->SetTexture(0, texture);
    DrawRect(device.Get(), 0, 0, 16, 16, D3DCOLOR_ARGB(64, 128, 255, 255));
    device->SetTexture(0, nullptr);
    DrawRect(device.Get(), 16, 0, 32, 16, D3DCOLOR_ARGB(64, 128, 255, 255));
    End(device.Get());
    texture->Release();
    Image frame = ReadBackBuffer(device.Get());
    // 255 x 128 / 255, 128 x 255 / 255, 64 x 255 / 255; alpha 200, not 200 x 64 / 255 = 50.
    ExpectPixel(frame, 8, 8, 128, 128, 64, 200);
    ExpectPixel(frame, 24, 8, 128, 255, 255, 64);
}

// 16-bit textures sample as Direct3D 9 widens them: c x 255 / (2^bits - 1) per channel, alpha
// 1 where the format has none; stage 0 gives the texel's alpha and colour under white.
TEST(D3D9Draw, SixteenBitTexturesSample) {
    struct Case {
        const char *name;
        D3DFORMAT format;
        uint16_t texels[2];
        D3DCOLOR expected[2];
    };
    const Case cases[] = {
        {"R5G6B5", D3DFMT_R5G6B5, {0xF81F, 0x8410},
         {D3DCOLOR_ARGB(255, 255, 0, 255), D3DCOLOR_ARGB(255, 132, 130, 132)}},
        {"X1R5G5B5", D3DFMT_X1R5G5B5, {0x03E0, 0x4210},
         {D3DCOLOR_ARGB(255, 0, 255, 0), D3DCOLOR_ARGB(255, 132, 132, 132)}},
        {"A1R5G5B5", D3DFMT_A1R5G5B5, {0x7C1F, 0x83E0},
         {D3DCOLOR_ARGB(0, 255, 0, 255), D3DCOLOR_ARGB(255, 0, 255, 0)}},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, {0x1234, 0xF0F0},
         {D3DCOLOR_ARGB(17, 34, 51, 68), D3DCOLOR_ARGB(255, 0, 255, 0)}},
        {"X4R4G4B4", D3DFMT_X4R4G4B4, {0x1234, 0x0F0F},
         {D3DCOLOR_ARGB(255, 34, 51, 68), D3DCOLOR_ARGB(255, 255, 0, 255)}},
    };
    DeviceHolder device;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9 *texture = nullptr;
        ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        std::memcpy(locked.pBits, c.texels, sizeof(c.texels));
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        Begin(device.Get());
        device->SetTexture(0, texture);
        DrawRect(device.Get(), 0, 0, 32, 16, D3DCOLOR_ARGB(255, 255, 255, 255));
        device->SetTexture(0, nullptr);
        End(device.Get());
        texture->Release();
        Image frame = ReadBackBuffer(device.Get());
        for (int i = 0; i < 2; ++i) {
            D3DCOLOR e = c.expected[i];
            ExpectPixel(frame, 8 + 16 * i, 8, (e >> 16) & 0xFF, (e >> 8) & 0xFF, e & 0xFF, e >> 24, 0);
        }
    }
}

TEST(D3D9Draw, RenderTargetTextureAndStretchRectFromBackBuffer) {
    DeviceHolder device;
    IDirect3DTexture9 *target = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9 *targetSurface = nullptr, *back = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &targetSurface), D3D_OK);
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    // Draw into the texture: a 32 x 32 target sets a 32 x 32 viewport.
    ASSERT_EQ(device->SetRenderTarget(0, targetSurface), D3D_OK);
    D3DVIEWPORT9 vp;
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 32u);
    EXPECT_EQ(vp.Height, 32u);
    Begin(device.Get(), D3DCOLOR_ARGB(255, 0, 0, 255));
    DrawRect(device.Get(), 0, 0, 16, 32, D3DCOLOR_ARGB(255, 255, 255, 0));
    End(device.Get());
    // Back to the back buffer and use the target as a texture.
    ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    Begin(device.Get());
    device->SetTexture(0, target);
    DrawRect(device.Get(), 0, 0, 32, 32, D3DCOLOR_ARGB(255, 255, 255, 255));
    device->SetTexture(0, nullptr);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 4, 4, 255, 255, 0);
    ExpectPixel(frame, 20, 4, 0, 0, 255);
    ExpectPixel(frame, 40, 40, 0, 0, 0);
    // Copy the back buffer's top-left 32 x 32 into the texture, then read the texture back.
    RECT source = {16, 0, 48, 32};
    ASSERT_EQ(device->StretchRect(back, &source, targetSurface, nullptr, D3DTEXF_NONE), D3D_OK);
    Image copied = ReadSurface(device.Get(), targetSurface);
    ExpectPixel(copied, 0, 0, 0, 0, 255);     // back buffer (16, 0)
    ExpectPixel(copied, 20, 0, 0, 0, 0);      // back buffer (36, 0)
    targetSurface->Release();
    back->Release();
    target->Release();
}

TEST(D3D9Draw, ClearIsClippedToTheViewport) {
    DeviceHolder device;
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 20, 30), 1.0f, 0), D3D_OK);
    D3DVIEWPORT9 vp;
    vp.X = 16;
    vp.Y = 8;
    vp.Width = 32;
    vp.Height = 16;
    ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 200, 100, 50), 1.0f, 0), D3D_OK);
    // A rectangle reaching past the viewport is cut to it.
    RECT rect = {0, 20, 64, 64};
    ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 255, 0), 1.0f, 0), D3D_OK);
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 15, 8, 10, 20, 30);
    ExpectPixel(frame, 16, 8, 200, 100, 50);
    ExpectPixel(frame, 47, 19, 200, 100, 50);
    ExpectPixel(frame, 48, 8, 10, 20, 30);
    ExpectPixel(frame, 16, 20, 0, 255, 0);
    ExpectPixel(frame, 47, 23, 0, 255, 0);
    ExpectPixel(frame, 10, 22, 10, 20, 30);
    ExpectPixel(frame, 20, 24, 10, 20, 30);
    EXPECT_TRUE(MatchesGolden(frame, "clear_viewport"));
}

TEST(D3D9Draw, OcclusionQueryCountsPixels) {
    DeviceHolder device;
    IDirect3DQuery9 *query = nullptr;
    ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
    Begin(device.Get());
    DrawRect(device.Get(), 0, 0, 20, 64, D3DCOLOR_ARGB(255, 255, 0, 0), 0.2f);
    ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
    // 10 x 10 pixels, the left 5 columns behind the nearer rectangle.
    DrawRect(device.Get(), 15, 10, 25, 20, D3DCOLOR_ARGB(255, 0, 255, 0), 0.6f);
    ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
    End(device.Get());
    DWORD count = 0;
    HRESULT hr = S_FALSE;
    for (int tries = 0; tries < 1000 && hr == S_FALSE; ++tries) {
        hr = query->GetData(&count, sizeof(count), D3DGETDATA_FLUSH);
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(query->GetData(nullptr, 0, 0), S_OK);
    query->Release();
}

TEST(D3D9Draw, FrontBufferCaptureShowsThePresentedFrameAtTheWindowPlace) {
    DeviceOptions options;
    options.profile.displayMode = {96, 80, 60, D3DFMT_X8R8G8B8};
    options.windowX = 20;
    options.windowY = 10;
    options.width = 32;
    options.height = 16;
    DeviceHolder device(options);
    IDirect3DSurface9 *capture = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(96, 80, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &capture, nullptr), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 250, 120, 10), 1.0f, 0), D3D_OK);
    // Nothing presented yet: the desktop is black.
    ASSERT_EQ(device->GetFrontBufferData(0, capture), D3D_OK);
    Image before = ReadSurface(device.Get(), capture);
    ExpectPixel(before, 25, 15, 0, 0, 0, 255);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 255), 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->GetFrontBufferData(0, capture), D3D_OK);
    Image after = ReadSurface(device.Get(), capture);
    ExpectPixel(after, 20, 10, 250, 120, 10, 255);
    ExpectPixel(after, 51, 25, 250, 120, 10, 255);
    ExpectPixel(after, 19, 10, 0, 0, 0, 255);
    ExpectPixel(after, 52, 25, 0, 0, 0, 255);
    ExpectPixel(after, 20, 26, 0, 0, 0, 255);
    // A surface of another size or pool is refused.
    IDirect3DSurface9 *small = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
    EXPECT_EQ(device->GetFrontBufferData(0, small), D3DERR_INVALIDCALL);
    small->Release();
    capture->Release();
}

TEST(D3D9Draw, FixedPathUsesTheTransforms) {
    DeviceHolder device;
    // World scales by 0.5, view moves right by 0.5; projection is the identity.
    D3DMATRIX world{}, view{};
    world.m[0][0] = world.m[1][1] = world.m[2][2] = 0.5f;
    world.m[3][3] = 1.0f;
    for (int i = 0; i < 4; ++i) {
        view.m[i][i] = 1.0f;
    }
    view.m[3][0] = 0.5f;
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    Begin(device.Get());
    // The whole clip square shrinks to [-0.5, 0.5] and moves right to [0, 1]: columns from 32,
    // rows 16 to 48. Those edges run through pixel centres: the left and top ones are drawn,
    // the bottom one is not.
    FixedVertex quad[4] = {{-1, 1, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0), 0, 0},
                           {1, 1, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0), 1, 0},
                           {1, -1, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0), 1, 1},
                           {-1, -1, 0.5f, D3DCOLOR_ARGB(255, 255, 0, 0), 0, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(FixedVertex)), D3D_OK);
    End(device.Get());
    Image frame = ReadBackBuffer(device.Get());
    ExpectPixel(frame, 40, 32, 255, 0, 0);
    ExpectPixel(frame, 32, 16, 255, 0, 0);
    ExpectPixel(frame, 63, 47, 255, 0, 0);
    ExpectPixel(frame, 31, 32, 0, 0, 0);
    ExpectPixel(frame, 40, 15, 0, 0, 0);
    ExpectPixel(frame, 40, 48, 0, 0, 0);
}


// --- Rasterisation rules --------------------------------------------------------------------

// A triangle in Direct3D screen pixels (pixel centres on integers).
struct ScreenTriangle {
    float x[3], y[3];
};

// Direct3D 9's fill rule, evaluated exactly: a pixel is drawn when its centre lies inside the
// triangle, or on an edge that is a top edge (horizontal, the triangle below it) or a left edge
// (not horizontal, the triangle to its right).
bool CoversPixel(const ScreenTriangle &t, int px, int py) {
    double area = (double(t.x[1]) - t.x[0]) * (double(t.y[2]) - t.y[0]) - (double(t.y[1]) - t.y[0]) * (double(t.x[2]) - t.x[0]);
    if (area == 0) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        // Walked so that the inside is where the edge function is positive (clockwise on a
        // screen whose y grows downwards).
        double x0 = t.x[i], y0 = t.y[i], x1 = t.x[j], y1 = t.y[j];
        if (area < 0) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        double dx = x1 - x0, dy = y1 - y0;
        double e = dx * (py - y0) - dy * (px - x0);
        bool topOrLeft = (dy == 0 && dx > 0) || dy < 0;
        if (e < 0 || (e == 0 && !topOrLeft)) {
            return false;
        }
    }
    return true;
}

struct FillCase {
    const char *name;
    D3DVIEWPORT9 viewport;
    std::vector<ScreenTriangle> triangles;
    int coveredPixels;  // counted by hand from the rule
};

std::vector<FillCase> FillCases() {
    auto viewport = [](DWORD x, DWORD y, DWORD w, DWORD h) {
        D3DVIEWPORT9 vp;
        vp.X = x;
        vp.Y = y;
        vp.Width = w;
        vp.Height = h;
        return vp;
    };
    D3DVIEWPORT9 whole = viewport(0, 0, 64, 64);
    // Eight triangles around (40, 40) whose shared spokes are horizontal, vertical and diagonal.
    std::vector<ScreenTriangle> fan;
    const float ring[9][2] = {{48, 40}, {48, 48}, {40, 48}, {32, 48}, {32, 40}, {32, 32}, {40, 32}, {48, 32}, {48, 40}};
    for (int i = 0; i < 8; ++i) {
        fan.push_back({{40, ring[i][0], ring[i + 1][0]}, {40, ring[i][1], ring[i + 1][1]}});
    }
    return {
        // Rows 2..9 and columns 2..9, each pixel once: the diagonal's pixels go to the second
        // triangle, whose left edge it is.
        {"square split down to the left", whole, {{{2, 10, 2}, {2, 2, 10}}, {{10, 10, 2}, {2, 10, 10}}}, 64},
        {"square split down to the right", whole, {{{2, 10, 10}, {2, 2, 10}}, {{2, 10, 2}, {2, 10, 10}}}, 64},
        // A clip-space square filling the viewport (16, 8, 32 x 16): all of its 512 pixels.
        {"viewport filled", viewport(16, 8, 32, 16), {{{16, 48, 48}, {8, 8, 24}}, {{16, 48, 16}, {8, 24, 24}}}, 512},
        {"fan of eight", whole, fan, 256},
        // A lone triangle with a vertex on a pixel centre (not drawn: it lies on a right edge too)
        // and the others between centres.
        {"lone triangle", whole, {{{20, 26.5f, 20}, {4, 9, 13.5f}}}, -1},
    };
}

enum class FillPath { Fixed, Shader };

// Draws the case's triangles adding 1, 2, 4, ... to the red channel, one value per triangle,
// so every pixel tells which triangles covered it.
Image DrawFillCase(DeviceHolder &device, const FillCase &c, FillPath path) {
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    if (path == FillPath::Shader) {
        vs = ColourVertexShader(device.Get());
        ps = ColourPixelShader(device.Get());
    }
    D3DVIEWPORT9 whole;
    whole.Width = whole.Height = 64;
    EXPECT_EQ(device->SetViewport(&whole), D3D_OK);
    Begin(device.Get());
    EXPECT_EQ(device->SetViewport(&c.viewport), D3D_OK);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    const float w = static_cast<float>(c.viewport.Width), h = static_cast<float>(c.viewport.Height);
    const float vx = static_cast<float>(c.viewport.X), vy = static_cast<float>(c.viewport.Y);
    // The fixed path maps screen pixels through an orthographic projection, as the render
    // device does; the shader receives the same positions already in clip space.
    D3DMATRIX projection{};
    projection.m[0][0] = 2.0f / w;
    projection.m[1][1] = -2.0f / h;
    projection.m[2][2] = 1.0f;
    projection.m[3][0] = -1.0f - 2.0f * vx / w;
    projection.m[3][1] = 1.0f + 2.0f * vy / h;
    projection.m[3][3] = 1.0f;
    if (path == FillPath::Fixed) {
        EXPECT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    } else {
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
    }
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    for (size_t i = 0; i < c.triangles.size(); ++i) {
        const ScreenTriangle &t = c.triangles[i];
        D3DCOLOR colour = D3DCOLOR_ARGB(255, 1u << i, 0, 0);
        FixedVertex v[3];
        for (int k = 0; k < 3; ++k) {
            float x = t.x[k], y = t.y[k];
            if (path == FillPath::Shader) {
                x = ClipX(x - vx, c.viewport.Width);
                y = ClipY(y - vy, c.viewport.Height);
            }
            v[k] = {x, y, 0.5f, colour, 0, 0};
        }
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(FixedVertex)), D3D_OK);
    }
    End(device.Get());
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) {
        identity.m[i][i] = 1.0f;
    }
    device->SetTransform(D3DTS_PROJECTION, &identity);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    if (vs) {
        vs->Release();
        ps->Release();
    }
    return ReadBackBuffer(device.Get());
}

TEST(D3D9Draw, FillRuleIsTopLeftOnBothPaths) {
    DeviceHolder device;
    for (FillPath path : {FillPath::Fixed, FillPath::Shader}) {
        for (const FillCase &c : FillCases()) {
            SCOPED_TRACE(std::string(c.name) + (path == FillPath::Fixed ? " (fixed path)" : " (shaders)"));
            Image frame = DrawFillCase(device, c, path);
            int covered = 0, wrong = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    bool inViewport = x >= int(c.viewport.X) && x < int(c.viewport.X + c.viewport.Width) &&
                                      y >= int(c.viewport.Y) && y < int(c.viewport.Y + c.viewport.Height);
                    int expected = 0;
                    for (size_t i = 0; i < c.triangles.size(); ++i) {
                        expected += inViewport && CoversPixel(c.triangles[i], x, y) ? 1 << i : 0;
                    }
                    int red = frame.At(x, y)[0];
                    covered += red != 0;
                    if (red != expected && ++wrong <= 8) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": triangles " << red << ", expected " << expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            if (c.coveredPixels >= 0) {
                EXPECT_EQ(covered, c.coveredPixels);
            }
        }
    }
}


// Lines follow the diamond-exit rule: a pixel is drawn when the line leaves the diamond around
// its centre, so a line ending on a pixel centre leaves that last pixel out, unless
// D3DRS_LASTPIXEL (TRUE by default) asks for it. Each line adds 1 to the red channel, so a
// pixel drawn twice shows.
TEST(D3D9Draw, LastPixelOfLines) {
    DeviceHolder device;
    IDirect3DVertexShader9 *vs = ColourVertexShader(device.Get());
    IDirect3DPixelShader9 *ps = ColourPixelShader(device.Get());
    const D3DCOLOR one = D3DCOLOR_ARGB(255, 1, 0, 0);
    // Screen pixels; the fixed path maps them with an orthographic projection, the shaders get
    // clip space.
    const FixedVertex list[] = {{2, 5, 0.5f, one, 0, 0}, {10, 5, 0.5f, one, 0, 0},
                                {30, 2, 0.5f, one, 0, 0}, {30, 9, 0.5f, one, 0, 0},
                                // Ends between pixel centres, outside every diamond: pixel
                                // (9, 40) is the line's own, and no more is added.
                                {2, 40, 0.5f, one, 0, 0}, {9.4f, 40.4f, 0.5f, one, 0, 0}};
    const FixedVertex strip[] = {{2, 20, 0.5f, one, 0, 0}, {10, 20, 0.5f, one, 0, 0}, {10, 28, 0.5f, one, 0, 0}};
    const uint16_t indices[] = {0, 1, 2, 3};
    D3DMATRIX projection{};
    projection.m[0][0] = 2.0f / 64;
    projection.m[1][1] = -2.0f / 64;
    projection.m[2][2] = 1.0f;
    projection.m[3][0] = -1.0f;
    projection.m[3][1] = 1.0f;
    projection.m[3][3] = 1.0f;
    D3DMATRIX identity{};
    for (int i = 0; i < 4; ++i) {
        identity.m[i][i] = 1.0f;
    }
    for (bool shaders : {false, true}) {
        for (DWORD lastPixel : {TRUE, FALSE}) {
            SCOPED_TRACE(std::string(shaders ? "shaders" : "fixed path") + (lastPixel ? ", last pixel" : ", no last pixel"));
            FixedVertex l[6], s[3];
            std::memcpy(l, list, sizeof(l));
            std::memcpy(s, strip, sizeof(s));
            if (shaders) {
                for (FixedVertex *v : {&l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &s[0], &s[1], &s[2]}) {
                    v->x = ClipX(v->x, 64);
                    v->y = ClipY(v->y, 64);
                }
            }
            Begin(device.Get());
            device->SetTransform(D3DTS_PROJECTION, shaders ? &identity : &projection);
            device->SetVertexShader(shaders ? vs : nullptr);
            device->SetPixelShader(shaders ? ps : nullptr);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
            ASSERT_EQ(device->SetRenderState(D3DRS_LASTPIXEL, lastPixel), D3D_OK);
            device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 3, l, sizeof(FixedVertex)), D3D_OK);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, s, sizeof(FixedVertex)), D3D_OK);
            // The first two lines again, indexed and 40 pixels lower.
            FixedVertex lower[4];
            std::memcpy(lower, l, sizeof(lower));
            for (FixedVertex &v : lower) {
                v.y = shaders ? v.y - 80.0f / 64 : v.y + 40;
            }
            IDirect3DVertexBuffer9 *vb = nullptr;
            IDirect3DIndexBuffer9 *ib = nullptr;
            ASSERT_EQ(device->CreateVertexBuffer(sizeof(lower), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
            ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
            void *data = nullptr;
            vb->Lock(0, 0, &data, 0);
            std::memcpy(data, lower, sizeof(lower));
            vb->Unlock();
            ib->Lock(0, 0, &data, 0);
            std::memcpy(data, indices, sizeof(indices));
            ib->Unlock();
            device->SetStreamSource(0, vb, 0, sizeof(FixedVertex));
            device->SetIndices(ib);
            ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_LINELIST, 0, 0, 4, 0, 2), D3D_OK);
            End(device.Get());
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetIndices(nullptr);
            vb->Release();
            ib->Release();
            Image frame = ReadBackBuffer(device.Get());
            // Expected pixels, from the rule: lines from centre to centre cover the centres
            // they start on and pass, and the one they end on only with the last pixel.
            std::vector<int> expected(64 * 64, 0);
            auto run = [&](int x0, int y0, int x1, int y1) {
                int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
                for (int k = 0; k < n + (lastPixel ? 1 : 0); ++k) {
                    expected[(y0 + (y1 - y0) * k / n) * 64 + x0 + (x1 - x0) * k / n] += 1;
                }
            };
            run(2, 5, 10, 5);
            run(30, 2, 30, 9);
            run(2, 45, 10, 45);
            run(30, 42, 30, 49);
            // The strip's middle vertex is drawn once, as the second line's start.
            for (int x = 2; x <= 9; ++x) {
                expected[20 * 64 + x] += 1;
                expected[40 * 64 + x] += 1;
            }
            run(10, 20, 10, 28);
            int wrong = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    int red = frame.At(x, y)[0];
                    if (red != expected[y * 64 + x] && ++wrong <= 8) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": drawn " << red << " times, expected "
                                      << expected[y * 64 + x];
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetTransform(D3DTS_PROJECTION, &identity);
    vs->Release();
    ps->Release();
}

}  // namespace

namespace {

// A 64 x 64 texture with its whole mip chain, each level a red and blue checker of single texels.
IDirect3DTexture9 *MakeMippedChecker(IDirect3DDevice9 *device) {
    const UINT size = 64;
    IDirect3DTexture9 *texture = nullptr;
    EXPECT_EQ(device->CreateTexture(size, size, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    if (texture == nullptr)
        return nullptr;
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
        D3DLOCKED_RECT locked;
        EXPECT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
        const UINT side = std::max(1u, size >> level);
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x)
                reinterpret_cast<DWORD *>(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch)[x] =
                    ((x ^ y) & 1) != 0 ? 0xFFFF0000u : 0xFF0000FFu;
        EXPECT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    return texture;
}

} // namespace

// Mesa's software rasteriser samples an anisotropic footprint with a loop whose length follows the
// footprint's proportions: a long thin one (texture coordinates that stretch a million times along
// one screen axis and not at all along the other, as a coordinate projected toward its vanishing
// point does) held the rasteriser for minutes on one small frame, and the frame with it. There
// anisotropic filtering is drawn as linear filtering: both frames are the same, and drawn at once.
TEST(D3D9Draw, AnisotropicFilteringOnTheSoftwareRasteriserDrawsAsLinearFiltering) {
    DeviceHolder device;
    IDirect3DTexture9 *texture = MakeMippedChecker(device.Get());
    ASSERT_NE(texture, nullptr);
    const struct {
        const char *name;
        float u[4], v[4];
    } cases[] = {
        {"the texture once over the quad", {0, 1, 1, 0}, {0, 0, 1, 1}},
        {"a long thin footprint", {0, 1e6f, 1e6f, 0}, {0, 1e-6f, 1e-6f, 0}},
        {"a footprint long in both directions", {0, 1e6f, 1e6f, 0}, {0, 0, 1e6f, 1e6f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Image frames[2];
        for (int anisotropic = 0; anisotropic < 2; ++anisotropic) {
            Begin(device.Get());
            ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
            const DWORD filter = anisotropic ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
            ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MINFILTER, filter), D3D_OK);
            ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter), D3D_OK);
            ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), D3D_OK);
            ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4), D3D_OK);
            FixedVertex quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFF, c.u[0], c.v[0]},
                                   {1, 1, 0.5f, 0xFFFFFFFF, c.u[1], c.v[1]},
                                   {1, -1, 0.5f, 0xFFFFFFFF, c.u[2], c.v[2]},
                                   {-1, -1, 0.5f, 0xFFFFFFFF, c.u[3], c.v[3]}};
            ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(FixedVertex)), D3D_OK);
            End(device.Get());
            frames[anisotropic] = ReadBackBuffer(device.Get());
        }
        ASSERT_EQ(frames[0].width, 64u);
        EXPECT_TRUE(frames[0].rgba == frames[1].rgba);
    }
    device->SetTexture(0, nullptr);
    texture->Release();
}
