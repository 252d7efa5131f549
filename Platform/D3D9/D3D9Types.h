// The Direct3D 9 vocabulary the render device speaks: result codes, formats, render and sampler
// states, pools, usages, lock flags and the plain records passed through the interface.
// Every number is Direct3D 9's own documented value, because the engine stores these numbers
// packed in its files (texture formats in "d3dtx", render-state fields in effect binaries) and
// hands them to the device unchanged. Only what the render device uses is declared; a value
// outside this set is refused by the device with D3DERR_INVALIDCALL.
#pragma once

#include <cstdint>

using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LONG = int32_t;
using HRESULT = int32_t;
using D3DCOLOR = uint32_t;
using HWND = void *;
using HANDLE = void *;

#ifndef TRUE
// The guard keeps a TRUE that an earlier header has already defined. A BOOL is a plain 32-bit
// integer here, so a test against zero is sounder than a comparison with TRUE, which the value 2
// would fail.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;

// --- Result codes ---------------------------------------------------------------------------
constexpr HRESULT D3DResult(uint32_t code) { return static_cast<HRESULT>(0x88760000u | code); }
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT S_OK = 0;
// Positive, so SUCCEEDED accepts it just as it accepts S_OK. Code that must tell the two apart, as
// when a Direct3D 9 query has no result yet, has to compare with S_FALSE itself.
constexpr HRESULT S_FALSE = 1;
// Written unsigned because the literal does not fit a signed 32-bit integer; the cast keeps the
// bits, and the set top bit makes the value negative, which is what FAILED tests.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
// D3DResult ORs the code into the low half of the word, so a code must stay below 0x10000. 2072 is
// 0x818, giving 0x88760818.
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = D3DResult(2072);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = D3DResult(380);
constexpr HRESULT D3DERR_WASSTILLDRAWING = D3DResult(540);
constexpr HRESULT D3DERR_NOTFOUND = D3DResult(2150);
constexpr HRESULT D3DERR_MOREDATA = D3DResult(2151);
constexpr HRESULT D3DERR_DEVICELOST = D3DResult(2152);
constexpr HRESULT D3DERR_DEVICENOTRESET = D3DResult(2153);
constexpr HRESULT D3DERR_NOTAVAILABLE = D3DResult(2154);
constexpr HRESULT D3DERR_INVALIDDEVICE = D3DResult(2155);
// 2156 is 0x86C, so this is 0x8876086C, the number to look for when a refused call shows up in
// hexadecimal.
constexpr HRESULT D3DERR_INVALIDCALL = D3DResult(2156);
constexpr HRESULT D3DERR_DRIVERINVALIDCALL = D3DResult(2157);
// Looks at the sign alone, so codes outside this list are sorted correctly too.
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// --- Formats (D3DFORMAT) --------------------------------------------------------------------
using D3DFORMAT = uint32_t;
// Puts the first character in the lowest byte, so the code reads in order in little-endian memory:
// 'D','X','T','1' gives 0x31545844. Going through uint8_t first stops a negative char from
// sign-extending over the other bytes, and widening to uint32_t before the shift keeps the top
// character out of a signed int's sign bit.
constexpr D3DFORMAT MakeFourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
constexpr D3DFORMAT D3DFMT_R8G8B8 = 20;
// Channels are named from the top byte down, the same layout D3DCOLOR_ARGB packs. In little-endian
// memory the bytes therefore run blue, green, red, alpha.
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
constexpr D3DFORMAT D3DFMT_A8 = 28;
constexpr D3DFORMAT D3DFMT_X4R4G4B4 = 30;
// Red and blue trade places against D3DFMT_A8R8G8B8: the bytes in little-endian memory run red,
// green, blue, alpha. Treating one format as the other swaps the two colours.
constexpr D3DFORMAT D3DFMT_A8B8G8R8 = 32;
constexpr D3DFORMAT D3DFMT_X8B8G8R8 = 33;
constexpr D3DFORMAT D3DFMT_L8 = 50;
constexpr D3DFORMAT D3DFMT_A8L8 = 51;
// U and V are signed, for bump offsets, unlike the colour formats above; the luminance in the two
// mixed formats that follow is unsigned.
constexpr D3DFORMAT D3DFMT_V8U8 = 60;
constexpr D3DFORMAT D3DFMT_L6V5U5 = 61;
constexpr D3DFORMAT D3DFMT_X8L8V8U8 = 62;
constexpr D3DFORMAT D3DFMT_D24S8 = 75;
constexpr D3DFORMAT D3DFMT_INDEX16 = 101;
constexpr D3DFORMAT D3DFMT_INDEX32 = 102;
constexpr D3DFORMAT D3DFMT_A16B16G16R16F = 113;
constexpr D3DFORMAT D3DFMT_R32F = 114;
// Block-compressed formats hold 4x4 pixel blocks, 8 bytes each for DXT1 and 16 for DXT2 to DXT5,
// so sizes go by blocks: a 256x256 DXT1 level is 64 x 64 x 8 = 32768 bytes. As character codes
// they are far above the small format numbers and cannot collide with them.
constexpr D3DFORMAT D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1');
// DXT2 shares its block layout with DXT3, and DXT4 with DXT5; the difference is that the colours
// of DXT2 and DXT4 are already multiplied by alpha.
constexpr D3DFORMAT D3DFMT_DXT2 = MakeFourCC('D', 'X', 'T', '2');
constexpr D3DFORMAT D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3');
constexpr D3DFORMAT D3DFMT_DXT4 = MakeFourCC('D', 'X', 'T', '4');
constexpr D3DFORMAT D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5');

// --- Device creation ------------------------------------------------------------------------
using D3DDEVTYPE = uint32_t;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;

constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x02;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x04;
constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
// Direct3D 9 expects exactly one of the software, hardware and mixed flags, and
// D3DCREATE_PUREDEVICE goes only with the hardware one.
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

using D3DMULTISAMPLE_TYPE = uint32_t;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;
// Not a sample count: with this type the quality level selects the mode. From 2 upwards the number
// is the sample count itself, as in D3DMULTISAMPLE_16_SAMPLES.
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONMASKABLE = 1;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_16_SAMPLES = 16;

using D3DSWAPEFFECT = uint32_t;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_DISCARD = 1;

constexpr DWORD D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL = 0x2;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
// The top bit rather than a count of retraces, so it must not be compared as a number with
// D3DPRESENT_INTERVAL_ONE; it asks for presentation without waiting.
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

using D3DBACKBUFFER_TYPE = uint32_t;
constexpr D3DBACKBUFFER_TYPE D3DBACKBUFFER_TYPE_MONO = 0;

// --- Capabilities ---------------------------------------------------------------------------
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) { return 0xFFFE0000u | major << 8 | minor; }
// The high word tells the kinds apart, 0xFFFF for pixel and 0xFFFE for vertex shaders; ps_3_0 is
// 0xFFFF0300. Tokens of one kind compare in version order, but a comparison across kinds says
// nothing about the version. Neither argument is masked, so a minor above 255 would spill into the
// major.
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) { return 0xFFFF0000u | major << 8 | minor; }
// The mask drops the kind in the high word: 0xFFFE0300 shifted right by 8 is 0xFFFFFE03, which
// leaves 3. Vertex and pixel shaders of one model give the same answer.
constexpr DWORD D3DSHADER_VERSION_MAJOR(DWORD version) { return (version >> 8) & 0xFF; }
constexpr DWORD D3DSHADER_VERSION_MINOR(DWORD version) { return version & 0xFF; }

// The bit for a texture operation is one shifted left by its D3DTEXTUREOP number less one:
// modulate is operation 4, hence 1 << 3 = 8.
constexpr DWORD D3DTEXOPCAPS_MODULATE = 0x00000008;
constexpr DWORD D3DTEXOPCAPS_MODULATE2X = 0x00000010;
constexpr DWORD D3DTEXOPCAPS_MODULATEALPHA_ADDCOLOR = 0x00020000;
constexpr DWORD D3DTEXOPCAPS_BUMPENVMAP = 0x00200000;
constexpr DWORD D3DTEXOPCAPS_BUMPENVMAPLUMINANCE = 0x00400000;

// Minification, mip and magnification bits start at bits 8, 16 and 24. Within a group the shift is
// the D3DTEXTUREFILTERTYPE value less one: anisotropic is 3, so 0x100 << 2 = 0x400.
constexpr DWORD D3DPTFILTERCAPS_MINFPOINT = 0x00000100;
constexpr DWORD D3DPTFILTERCAPS_MINFLINEAR = 0x00000200;
constexpr DWORD D3DPTFILTERCAPS_MINFANISOTROPIC = 0x00000400;
constexpr DWORD D3DPTFILTERCAPS_MIPFPOINT = 0x00010000;
constexpr DWORD D3DPTFILTERCAPS_MIPFLINEAR = 0x00020000;
constexpr DWORD D3DPTFILTERCAPS_MAGFPOINT = 0x01000000;
constexpr DWORD D3DPTFILTERCAPS_MAGFLINEAR = 0x02000000;
constexpr DWORD D3DPTFILTERCAPS_MAGFANISOTROPIC = 0x04000000;

// The capability fields the render device reads (a subset of the Direct3D 9 record).
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType = 0;
    UINT AdapterOrdinal = 0;
    DWORD TextureOpCaps = 0;
    DWORD TextureFilterCaps = 0;
    DWORD MaxAnisotropy = 0;
    DWORD MaxTextureBlendStages = 0;
    DWORD MaxSimultaneousTextures = 0;
    DWORD MaxStreams = 0;
    DWORD NumSimultaneousRTs = 0;
    // A full version token, to be compared with D3DVS_VERSION results. The default 0 lies below
    // them all, so an unfilled record reports no shader support.
    DWORD VertexShaderVersion = 0;
    DWORD MaxVertexShaderConst = 0;
    DWORD PixelShaderVersion = 0;
    DWORD MaxTextureWidth = 0;
    DWORD MaxTextureHeight = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
    // Zeroed arrays start out as empty strings. A writer must leave room for the terminating zero:
    // 511 characters here, 31 in DeviceName.
    char Driver[512] = {};
    char Description[512] = {};
    char DeviceName[32] = {};
    DWORD VendorId = 0;
    DWORD DeviceId = 0;
};

struct D3DDISPLAYMODE {
    UINT Width = 0;
    UINT Height = 0;
    UINT RefreshRate = 0;
    D3DFORMAT Format = D3DFMT_UNKNOWN;
};

struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth = 0;
    UINT BackBufferHeight = 0;
    D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
    UINT BackBufferCount = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    // The default 0 is not D3DSWAPEFFECT_DISCARD, so the caller has to choose the swap effect.
    D3DSWAPEFFECT SwapEffect = 0;
    HWND hDeviceWindow = nullptr;
    BOOL Windowed = FALSE;
    BOOL EnableAutoDepthStencil = FALSE;
    // Has a meaning only when EnableAutoDepthStencil is set.
    D3DFORMAT AutoDepthStencilFormat = D3DFMT_UNKNOWN;
    DWORD Flags = 0;
    UINT FullScreen_RefreshRateInHz = 0;
    UINT PresentationInterval = 0;
};

// --- Resources ------------------------------------------------------------------------------
using D3DPOOL = uint32_t;
// Direct3D 9 wants resources in this pool released before a device reset, while managed ones
// survive it. Being 0, it is also what an unfilled D3DSURFACE_DESC reports.
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;

constexpr DWORD D3DUSAGE_RENDERTARGET = 0x00000001;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x00000002;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x00000008;
constexpr DWORD D3DUSAGE_SOFTWAREPROCESSING = 0x00000010;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x00000200;
// The two query bits belong to format-support checks, not to the creation of a resource.
constexpr DWORD D3DUSAGE_QUERY_SRGBREAD = 0x00010000;
constexpr DWORD D3DUSAGE_QUERY_SRGBWRITE = 0x00040000;

using D3DRESOURCETYPE = uint32_t;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;
constexpr D3DRESOURCETYPE D3DRTYPE_VERTEXBUFFER = 6;
constexpr D3DRESOURCETYPE D3DRTYPE_INDEXBUFFER = 7;

constexpr DWORD D3DLOCK_READONLY = 0x00000010;
// Gives up the old contents, so the caller must write everything it will later draw from.
constexpr DWORD D3DLOCK_DISCARD = 0x00002000;

// Right and bottom are exclusive in Direct3D: {0, 0, 64, 32} covers 64 by 32 pixels, and width is
// right minus left.
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

struct D3DLOCKED_RECT {
    // Bytes from one row to the next, which may exceed width times pixel size, so copies must step
    // by it row by row. For the DXT formats a row is a row of blocks, four pixels high.
    int32_t Pitch = 0;
    void *pBits = nullptr;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format = D3DFMT_UNKNOWN;
    D3DRESOURCETYPE Type = 0;
    DWORD Usage = 0;
    D3DPOOL Pool = 0;
    D3DMULTISAMPLE_TYPE MultiSampleType = D3DMULTISAMPLE_NONE;
    DWORD MultiSampleQuality = 0;
    UINT Width = 0;
    UINT Height = 0;
};

// --- Render states (D3DRENDERSTATETYPE) and their values -------------------------------------
using D3DRENDERSTATETYPE = uint32_t;
constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
constexpr D3DRENDERSTATETYPE D3DRS_ZWRITEENABLE = 14;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHATESTENABLE = 15;
constexpr D3DRENDERSTATETYPE D3DRS_LASTPIXEL = 16;
constexpr D3DRENDERSTATETYPE D3DRS_SRCBLEND = 19;
constexpr D3DRENDERSTATETYPE D3DRS_DESTBLEND = 20;
constexpr D3DRENDERSTATETYPE D3DRS_CULLMODE = 22;
constexpr D3DRENDERSTATETYPE D3DRS_ZFUNC = 23;
// Compared with alpha on a scale of 0 to 255, not 0 to 1.
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAREF = 24;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAFUNC = 25;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHABLENDENABLE = 27;
constexpr D3DRENDERSTATETYPE D3DRS_LIGHTING = 137;
constexpr D3DRENDERSTATETYPE D3DRS_MULTISAMPLEANTIALIAS = 161;
constexpr D3DRENDERSTATETYPE D3DRS_COLORWRITEENABLE = 168;
constexpr D3DRENDERSTATETYPE D3DRS_BLENDOP = 171;
constexpr D3DRENDERSTATETYPE D3DRS_BLENDFACTOR = 193;
constexpr D3DRENDERSTATETYPE D3DRS_SRGBWRITEENABLE = 194;
// While this is off, alpha blends with the colour factors and operation, and the three alpha
// states below have no effect.
constexpr D3DRENDERSTATETYPE D3DRS_SEPARATEALPHABLENDENABLE = 206;
constexpr D3DRENDERSTATETYPE D3DRS_SRCBLENDALPHA = 207;
constexpr D3DRENDERSTATETYPE D3DRS_DESTBLENDALPHA = 208;
constexpr D3DRENDERSTATETYPE D3DRS_BLENDOPALPHA = 209;
// A table with this many entries can be indexed by the state number directly, with unused slots in
// the gaps. Declaring a state above 209 means raising it.
constexpr uint32_t D3DRS_COUNT = 210;  // one past the highest render-state number

constexpr DWORD D3DZB_FALSE = 0;
constexpr DWORD D3DZB_TRUE = 1;

using D3DCMPFUNC = uint32_t;
// The incoming value stands on the left, the stored or reference value on the right. Numbering
// starts at 1, so a zeroed state names no function. The value less one is a mask of less (1),
// equal (2) and greater (4): D3DCMP_LESSEQUAL is 4, and 3 = 1 + 2.
constexpr D3DCMPFUNC D3DCMP_NEVER = 1;
constexpr D3DCMPFUNC D3DCMP_LESS = 2;
constexpr D3DCMPFUNC D3DCMP_EQUAL = 3;
constexpr D3DCMPFUNC D3DCMP_LESSEQUAL = 4;
constexpr D3DCMPFUNC D3DCMP_GREATER = 5;
constexpr D3DCMPFUNC D3DCMP_NOTEQUAL = 6;
constexpr D3DCMPFUNC D3DCMP_GREATEREQUAL = 7;
constexpr D3DCMPFUNC D3DCMP_ALWAYS = 8;

using D3DBLEND = uint32_t;
constexpr D3DBLEND D3DBLEND_ZERO = 1;
constexpr D3DBLEND D3DBLEND_ONE = 2;
constexpr D3DBLEND D3DBLEND_SRCCOLOR = 3;
constexpr D3DBLEND D3DBLEND_INVSRCCOLOR = 4;
constexpr D3DBLEND D3DBLEND_SRCALPHA = 5;
constexpr D3DBLEND D3DBLEND_INVSRCALPHA = 6;
constexpr D3DBLEND D3DBLEND_DESTALPHA = 7;
constexpr D3DBLEND D3DBLEND_INVDESTALPHA = 8;
constexpr D3DBLEND D3DBLEND_DESTCOLOR = 9;
constexpr D3DBLEND D3DBLEND_INVDESTCOLOR = 10;
constexpr D3DBLEND D3DBLEND_SRCALPHASAT = 11;
// As the source factor this sets both sides, source alpha and its inverse, and the destination
// factor is ignored; the next value does the same with the two exchanged.
constexpr D3DBLEND D3DBLEND_BOTHSRCALPHA = 12;
constexpr D3DBLEND D3DBLEND_BOTHINVSRCALPHA = 13;
constexpr D3DBLEND D3DBLEND_BLENDFACTOR = 14;
constexpr D3DBLEND D3DBLEND_INVBLENDFACTOR = 15;

using D3DBLENDOP = uint32_t;
constexpr D3DBLENDOP D3DBLENDOP_ADD = 1;
// Source minus destination; D3DBLENDOP_REVSUBTRACT is destination minus source. Minimum and
// maximum ignore the blend factors.
constexpr D3DBLENDOP D3DBLENDOP_SUBTRACT = 2;
constexpr D3DBLENDOP D3DBLENDOP_REVSUBTRACT = 3;
constexpr D3DBLENDOP D3DBLENDOP_MIN = 4;
constexpr D3DBLENDOP D3DBLENDOP_MAX = 5;

using D3DCULL = uint32_t;
constexpr D3DCULL D3DCULL_NONE = 1;
// Names the winding that is thrown away, not the one that counts as front.
constexpr D3DCULL D3DCULL_CW = 2;
constexpr D3DCULL D3DCULL_CCW = 3;

// Red is the lowest bit here, whereas a D3DCOLOR holds blue lowest, so the mask cannot be derived
// by channel position. All four channels together are 0xF.
constexpr DWORD D3DCOLORWRITEENABLE_RED = 0x1;
constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 0x2;
constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 0x4;
constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 0x8;

// --- Sampler and texture-stage states -------------------------------------------------------
using D3DSAMPLERSTATETYPE = uint32_t;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSU = 1;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_ADDRESSV = 2;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_BORDERCOLOR = 4;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAGFILTER = 5;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MINFILTER = 6;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MIPFILTER = 7;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_MAXANISOTROPY = 10;
constexpr D3DSAMPLERSTATETYPE D3DSAMP_SRGBTEXTURE = 11;
constexpr uint32_t D3DSAMP_COUNT = 12;  // one past the highest sampler-state number

using D3DTEXTUREADDRESS = uint32_t;
constexpr D3DTEXTUREADDRESS D3DTADDRESS_WRAP = 1;
constexpr D3DTEXTUREADDRESS D3DTADDRESS_CLAMP = 3;
constexpr D3DTEXTUREADDRESS D3DTADDRESS_BORDER = 4;

using D3DTEXTUREFILTERTYPE = uint32_t;
// As the mip filter this turns mipmapping off, leaving the top level in use.
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_NONE = 0;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_POINT = 1;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_LINEAR = 2;
constexpr D3DTEXTUREFILTERTYPE D3DTEXF_ANISOTROPIC = 3;

// Texture-stage states are stored and handed back; the fixed draw path always applies stage 0's
// defaults (colour: texture x diffuse; alpha: the texture's), which is all the engine relies on.
using D3DTEXTURESTAGESTATETYPE = uint32_t;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_CONSTANT = 32;

// --- Transforms, viewports, primitives ------------------------------------------------------
using D3DTRANSFORMSTATETYPE = uint32_t;
constexpr D3DTRANSFORMSTATETYPE D3DTS_VIEW = 2;
constexpr D3DTRANSFORMSTATETYPE D3DTS_PROJECTION = 3;
// Far above the view and projection numbers, so a table sized for those two does not reach it.
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD = 256;

// Row-vector convention: a point p transforms as p x M; m[3] is the translation row.
struct D3DMATRIX {
    // The default is all zeros, not identity, and would send every point to zero, w included. A
    // move of 5 along x needs ones on the diagonal and m[3][0] = 5.
    float m[4][4] = {};
};

struct D3DVIEWPORT9 {
    DWORD X = 0;
    DWORD Y = 0;
    DWORD Width = 0;
    DWORD Height = 0;
    // Depth maps to MinZ + z x (MaxZ - MinZ), so the defaults leave it unchanged, while the
    // default width and height cover no pixels.
    float MinZ = 0.0f;
    float MaxZ = 1.0f;
};

using D3DPRIMITIVETYPE = uint32_t;
// Draws count primitives, and the type sets how many vertices that takes: for n primitives, n
// points, 2n for a line list, n + 1 for a line strip, 3n for a triangle list, n + 2 for a strip or
// fan. Ten triangles need 30 vertices as a list and 12 as a strip.
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// Flexible vertex format bits of the one fixed-function draw path.
constexpr DWORD D3DFVF_XYZ = 0x002;
// The bits fix the member order as well as the content: position, diffuse and one two-float
// texture coordinate make 0x142 and a vertex of 12 + 4 + 8 = 24 bytes.
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_TEX1 = 0x100;

// --- Vertex declarations --------------------------------------------------------------------
using D3DDECLTYPE = uint32_t;
// For the float types the value plus one is the number of floats: D3DDECLTYPE_FLOAT3 is 2 and
// takes 12 bytes. The rule ends before D3DDECLTYPE_D3DCOLOR, which is 4 bytes read as four
// channels from 0 to 1.
constexpr D3DDECLTYPE D3DDECLTYPE_FLOAT1 = 0;
constexpr D3DDECLTYPE D3DDECLTYPE_FLOAT2 = 1;
constexpr D3DDECLTYPE D3DDECLTYPE_FLOAT3 = 2;
constexpr D3DDECLTYPE D3DDECLTYPE_D3DCOLOR = 4;
constexpr D3DDECLTYPE D3DDECLTYPE_UNUSED = 17;

constexpr uint32_t D3DDECLMETHOD_DEFAULT = 0;

using D3DDECLUSAGE = uint32_t;
constexpr D3DDECLUSAGE D3DDECLUSAGE_POSITION = 0;
constexpr D3DDECLUSAGE D3DDECLUSAGE_BLENDWEIGHT = 1;
constexpr D3DDECLUSAGE D3DDECLUSAGE_BLENDINDICES = 2;
constexpr D3DDECLUSAGE D3DDECLUSAGE_NORMAL = 3;
constexpr D3DDECLUSAGE D3DDECLUSAGE_TEXCOORD = 5;
constexpr D3DDECLUSAGE D3DDECLUSAGE_TANGENT = 6;
constexpr D3DDECLUSAGE D3DDECLUSAGE_COLOR = 10;

// Eight bytes without padding. Unlike the records above it has no default values, so a local
// element left without an initializer holds indeterminate fields.
struct D3DVERTEXELEMENT9 {
    uint16_t Stream;
    uint16_t Offset;
    uint8_t Type;
    uint8_t Method;
    uint8_t Usage;
    uint8_t UsageIndex;
};
// Closes an element array, which carries no length of its own; a scan that does not meet it runs
// past the end. Stream 0xFF and the unused type mark it.
constexpr D3DVERTEXELEMENT9 D3DDECL_END() { return {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}; }

// --- Queries --------------------------------------------------------------------------------
using D3DQUERYTYPE = uint32_t;
constexpr D3DQUERYTYPE D3DQUERYTYPE_OCCLUSION = 9;
// End is the lower bit and begin the higher, the reverse of the order in which an occlusion query
// issues them.
constexpr DWORD D3DISSUE_END = 1u << 0;
constexpr DWORD D3DISSUE_BEGIN = 1u << 1;
constexpr DWORD D3DGETDATA_FLUSH = 1u << 0;

// Packs 8-bit channels into a D3DCOLOR word (alpha in the top byte).
constexpr D3DCOLOR D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    // Each channel is cut to its low 8 bits, not clamped: 256 becomes 0. D3DCOLOR_ARGB(255, 255,
    // 128, 0) gives 0xFFFF8000.
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}
