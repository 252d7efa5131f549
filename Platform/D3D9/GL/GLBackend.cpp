// OpenGL backend: resources as GL objects, state applied by difference, draws, clears, blits.
// The extension prototypes come with the library's GL_GLEXT_PROTOTYPES (CMakeLists.txt).
#include "Platform/D3D9/GL/GLBackend.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "Platform/D3D9/D3D9Backend.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/D3D9/GL/GLContext.h"

namespace {

// --- Formats --------------------------------------------------------------------------------

enum class Widen : uint8_t { None, L6V5U5, X8L8V8U8 };

struct GLFormat {
    GLenum internal = 0;
    GLenum format = 0;
    GLenum type = 0;
    bool compressed = false;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    Widen widen = Widen::None;
};

GLFormat MapFormat(D3DFORMAT format) {
    GLFormat f;
    auto swizzle = [&f](GLint r, GLint g, GLint b, GLint a) {
        f.swizzle[0] = r;
        f.swizzle[1] = g;
        f.swizzle[2] = b;
        f.swizzle[3] = a;
    };
    switch (format) {
    case D3DFMT_A8R8G8B8: f = {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE}; break;
    case D3DFMT_X8R8G8B8: f = {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case D3DFMT_R8G8B8: f = {GL_SRGB8, GL_BGR, GL_UNSIGNED_BYTE}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case D3DFMT_A8B8G8R8: f = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}; break;
    case D3DFMT_X8B8G8R8: f = {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    // Packed 16-bit words: GL's reversed BGRA orders put blue in the low bits and alpha (or the
    // unused bits) at the top, as Direct3D's A1R5G5B5 and A4R4G4B4 do; 5_6_5 puts red on top.
    case D3DFMT_R5G6B5: f = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case D3DFMT_X1R5G5B5: f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case D3DFMT_A1R5G5B5: f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}; break;
    case D3DFMT_A4R4G4B4: f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}; break;
    case D3DFMT_X4R4G4B4: f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}; swizzle(GL_RED, GL_GREEN, GL_BLUE, GL_ONE); break;
    case D3DFMT_A8: f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE}; swizzle(GL_ZERO, GL_ZERO, GL_ZERO, GL_RED); break;
    case D3DFMT_L8: f = {GL_R8, GL_RED, GL_UNSIGNED_BYTE}; swizzle(GL_RED, GL_RED, GL_RED, GL_ONE); break;
    case D3DFMT_A8L8: f = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}; swizzle(GL_RED, GL_RED, GL_RED, GL_GREEN); break;
    case D3DFMT_V8U8: f = {GL_RG8_SNORM, GL_RG, GL_BYTE}; swizzle(GL_RED, GL_GREEN, GL_ONE, GL_ONE); break;
    case D3DFMT_L6V5U5: f = {GL_RGBA16F, GL_RGBA, GL_FLOAT}; f.widen = Widen::L6V5U5; break;
    case D3DFMT_X8L8V8U8: f = {GL_RGBA16F, GL_RGBA, GL_FLOAT}; f.widen = Widen::X8L8V8U8; break;
    case D3DFMT_A16B16G16R16F: f = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}; break;
    case D3DFMT_R32F: f = {GL_R32F, GL_RED, GL_FLOAT}; swizzle(GL_RED, GL_ONE, GL_ONE, GL_ONE); break;
    case D3DFMT_DXT1: f = {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, 0, true}; break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: f = {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, true}; break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: f = {GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, true}; break;
    default: break;
    }
    return f;
}

// Formats GL has no texture format for, widened to four floats (signed channels / 15, / 127).
void WidenLevel(Widen widen, const uint8_t *src, UINT width, UINT height, std::vector<float> &out) {
    out.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        float *d = &out[i * 4];
        if (widen == Widen::L6V5U5) {
            uint16_t v = static_cast<uint16_t>(src[i * 2] | src[i * 2 + 1] << 8);
            int u5 = v & 0x1F, v5 = (v >> 5) & 0x1F;
            if (u5 >= 16) u5 -= 32;
            if (v5 >= 16) v5 -= 32;
            d[0] = std::max(-1.0f, u5 / 15.0f);
            d[1] = std::max(-1.0f, v5 / 15.0f);
            d[2] = ((v >> 10) & 0x3F) / 63.0f;
        } else {
            const uint8_t *p = src + i * 4;
            d[0] = std::max(-1.0f, static_cast<int8_t>(p[0]) / 127.0f);
            d[1] = std::max(-1.0f, static_cast<int8_t>(p[1]) / 127.0f);
            d[2] = p[2] / 255.0f;
        }
        d[3] = 1.0f;
    }
}

GLenum CompareFunc(DWORD f) {
    static const GLenum kMap[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return f <= 8 ? kMap[f] : GL_ALWAYS;
}

GLenum BlendFactor(DWORD f) {
    switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

// The "both" factors set the destination from the source factor.
void BlendPair(DWORD src, DWORD dst, GLenum &s, GLenum &d) {
    if (src == D3DBLEND_BOTHSRCALPHA) {
        s = GL_SRC_ALPHA;
        d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        s = GL_ONE_MINUS_SRC_ALPHA;
        d = GL_SRC_ALPHA;
    } else {
        s = BlendFactor(src);
        d = BlendFactor(dst);
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
    static const GLenum kMap[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    return type <= 6 ? kMap[type] : GL_POINTS;
}

void ColorToFloats(D3DCOLOR c, float out[4]) {
    out[0] = ((c >> 16) & 0xFF) / 255.0f;
    out[1] = ((c >> 8) & 0xFF) / 255.0f;
    out[2] = (c & 0xFF) / 255.0f;
    out[3] = ((c >> 24) & 0xFF) / 255.0f;
}

// --- Where Direct3D's screen lands on GL's ---------------------------------------------------

// The offset, in clip-space units per unit of w, that every vertex position gets after its
// vertex shader (the fixed one and every translated one add d3d_PositionFixup.xy * w): the one
// place where Direct3D's screen coordinates are mapped onto GL's window coordinates.
//
// Direct3D 9 puts pixel centres on integer coordinates, GL half a pixel further on, so positions
// move about half a pixel right and down (under the upper-left clip origin GL's window y grows
// downwards, as Direct3D's does). A pixel whose centre lies exactly on an edge is Direct3D's by
// its top-left rule: drawn on a top edge (horizontal, the primitive below it) or a left edge,
// not on a bottom or right edge. GL leaves that tie to the implementation, and Mesa breaks it by
// a top-left rule of GL's own upward y axis, which here is Direct3D's bottom-left. So the move
// falls short of half a pixel by two subpixel steps across and one step down: every pixel
// centre then lies a little right of and below the point Direct3D tests, which puts it inside
// top and left edges and outside bottom and right ones, and no edge through a centre is a tie
// any more. That is exact for horizontal and vertical edges and for sloped ones as flat as one
// in two (a slope of exactly one in two is GL's own tie again, which is right for edges that are
// not horizontal); of a flatter sloped edge through pixel centres, those pixels may fall to the
// other side. The steps are GL's subpixel steps, so the rasteriser keeps them when it snaps.
// The offset is .xy of the uniform d3d_PositionFixup; .zw holds half the viewport's size.
void PositionFixup(const D3DVIEWPORT9 &viewport, float subpixelStep, float out[4]) {
    out[0] = (1.0f - 4.0f * subpixelStep) / static_cast<float>(viewport.Width);
    out[1] = -(1.0f - 2.0f * subpixelStep) / static_cast<float>(viewport.Height);
    out[2] = 0.5f * static_cast<float>(viewport.Width);
    out[3] = 0.5f * static_cast<float>(viewport.Height);
}

// --- The built-in shader pair of the fixed draw path -----------------------------------------

const char *const kFixedVertexShader = R"(#version 120
attribute vec4 d3d_Position;
attribute vec4 d3d_Color;
attribute vec4 d3d_TexCoord;
uniform mat4 d3d_WorldViewProj;
void d3d_shader_main()
{
    gl_Position = d3d_WorldViewProj * vec4(d3d_Position.xyz, 1.0);
    gl_FrontColor = d3d_Color;
    gl_TexCoord[0] = d3d_TexCoord;
}
)";

// Stage 0 as Direct3D 9 sets it up: colour MODULATE (texture x diffuse), alpha SELECTARG1 (the
// texture's alpha). A stage without a texture passes its input, the diffuse colour, through.
const char *const kFixedPixelShader = R"(#version 120
uniform sampler2D d3d_Texture0;
uniform float d3d_UseTexture;
void main()
{
    if (d3d_UseTexture > 0.5) {
        vec4 texel = texture2D(d3d_Texture0, gl_TexCoord[0].xy);
        gl_FragColor = vec4(gl_Color.rgb * texel.rgb, texel.a);
    } else {
        gl_FragColor = gl_Color;
    }
}
)";

// --- Programs -------------------------------------------------------------------------------

struct AttributeSlot {
    uint8_t usage;
    uint8_t index;
    GLint location;
};

struct Program {
    GLuint name = 0;
    bool linked = false;
    const D3D9ShaderTranslation *vs = nullptr;  // null: the fixed vertex shader
    const D3D9ShaderTranslation *ps = nullptr;  // null: the fixed pixel shader
    GLuint vsShader = 0;
    GLuint psShader = 0;
    std::vector<AttributeSlot> attributes;
    GLint vsConstants = -1;
    GLint psConstants = -1;
    GLint fixup = -1;
    GLint lineEndPass = -1;
    GLint worldViewProj = -1;
    GLint useTexture = -1;
    uint64_t vsConstantVersion = 0;
    uint64_t psConstantVersion = 0;
    uint64_t viewportVersion = 0;
    uint64_t transformVersion = 0;
    uint32_t textureBound = 2;  // last d3d_UseTexture value sent (2 = none yet)
};

GLuint CompileShader(GLenum kind, const char *source, std::string &log) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[1024] = {};
        glGetShaderInfoLog(shader, sizeof(text) - 1, nullptr, text);
        log = text;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// --- The backend ----------------------------------------------------------------------------

class GLBackend final : public D3D9Backend {
public:
    explicit GLBackend(std::unique_ptr<GLContext> context) : mContext(std::move(context)) {}
    ~GLBackend() override { Shutdown(); }

    HRESULT Initialize(IDirect3DDevice9 &device, const D3DPRESENT_PARAMETERS &parameters) override;
    HRESULT Reset(const D3DPRESENT_PARAMETERS &parameters) override;
    void Shutdown() override;

    HRESULT CreateTexture(IDirect3DTexture9 &texture) override;
    HRESULT CreateSurface(IDirect3DSurface9 &surface) override;
    HRESULT CreateBuffer(D3D9Buffer &buffer) override;
    HRESULT CreateShader(D3D9Shader &shader) override;
    HRESULT CreateQuery(IDirect3DQuery9 &query) override;
    void DestroyResource(D3D9Resource &resource) override;

    void UploadTextureLevel(IDirect3DTexture9 &texture, UINT level) override;
    void UploadBuffer(D3D9Buffer &buffer, UINT begin, UINT end, bool discarded) override;

    HRESULT Draw(const D3D9DrawCall &call) override;
    HRESULT Clear(const std::vector<RECT> &rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT StretchRect(IDirect3DSurface9 &source, const RECT &sourceRect, IDirect3DSurface9 &dest,
                        const RECT &destRect, D3DTEXTUREFILTERTYPE filter) override;
    HRESULT ReadSurface(IDirect3DSurface9 &surface, std::vector<uint8_t> &bytes) override;
    HRESULT WriteSurface(IDirect3DSurface9 &surface, const uint8_t *bytes) override;
    HRESULT Present() override;
    HRESULT ReadFrontBuffer(const D3DDISPLAYMODE &mode, uint8_t *destination, size_t pitch) override;
    void BeginQuery(IDirect3DQuery9 &query) override;
    void EndQuery(IDirect3DQuery9 &query) override;
    HRESULT QueryResult(IDirect3DQuery9 &query, bool flush, DWORD &count) override;
    D3D9BackendStats Stats() const override { return mStats; }

private:
    struct Attachment {
        GLuint texture = 0;
        GLint level = 0;
        bool operator==(const Attachment &o) const { return texture == o.texture && level == o.level; }
    };
    Attachment AttachmentOf(const IDirect3DSurface9 *surface) const;
    void AllocateBackBuffer(const D3DPRESENT_PARAMETERS &parameters);
    void ApplyTargets();
    void ApplyRenderStates();
    void ApplySamplers();
    void ApplyTextures(const Program &program);
    Program *UseProgram();
    void ApplyVertexInputs(const Program &program, const D3D9DrawCall &call);
    void ApplyUniforms(Program &program);
    void DrawLineEnds(const Program &program, const D3D9DrawCall &call);
    void Enable(GLenum cap, bool on, int8_t &shadow);
    void ForgetProgramsOf(GLuint shader);
    void EndScene();
    void EndDriversOwnScene();
    void ReleaseFinishedScenes(bool wait);
    void ReleaseAllScenes();
    bool SamplesRenderTarget() const;
    void CountDrawInScene(const D3D9DrawCall &call);

    std::unique_ptr<GLContext> mContext;
    IDirect3DDevice9 *mpDevice = nullptr;
    D3D9BackendStats mStats;
    bool mbInitialized = false;

    GLuint mVertexArray = 0;
    GLuint mDrawFramebuffer = 0;
    GLuint mReadFramebuffer = 0;
    GLuint mCopyFramebuffer = 0;
    GLuint mBackBuffer = 0;
    GLuint mFrontBuffer = 0;
    UINT mBackWidth = 0;
    UINT mBackHeight = 0;
    bool mbFrontValid = false;
    // Mesa's software rasterisers (llvmpipe, softpipe): their anisotropic sampling loops per pixel
    // over probes whose count follows the footprint's proportions, and a long thin footprint
    // (coordinates stretched a million times along one screen axis, as a coordinate projected
    // toward its vanishing point is) kept a rasteriser thread in that loop for minutes on a
    // 64 x 64 frame while the frame waited for it: a whole engine stalled behind one draw. On
    // them anisotropic filtering is sampled as linear filtering.
    bool mbSoftwareRasterizer = false;
    // llvmpipe frees the fence of a finished scene as soon as it reads the fence's count complete,
    // which it does without the fence's lock, while the rasteriser thread that completed it may
    // still be inside its signal: the fence's mutex held, its waiters being woken. A busy machine
    // can stop that thread right there; it then writes into freed memory (heap corruption) or
    // waits forever on a condition variable that is no longer one (a frozen game). The last
    // reference to a fence goes when the next scene is queued or when the scene is reused,
    // before anything outside can tell that the signal has ended, so no order of calls alone
    // avoids it. Holding a reference does: on llvmpipe every scene ends here (EndScene), before
    // any call that would end it inside the driver, and a sync object holds its fence until a
    // later fence is complete, which its rasteriser threads reach only after leaving the earlier
    // signal. The pixels are the same; only where scenes end moves, to places the driver would
    // have ended them anyway or nearly so.
    bool mbHoldSceneFences = false;
    // Commands went to the driver since the last EndScene (it may hold an open scene).
    bool mbSceneOpen = false;
    // The fragment textures may be handed to the driver again at the next draw (a binding, the
    // program, a sampler or a texture's contents changed); the driver then ends the scene if one
    // of them is a target an unfinished scene draws into.
    bool mbTexturesMayRebind = true;
    // What the open scene holds, so that it ends before the driver would have to restart it for
    // want of room (its limits: 36 MiB of commands, 64 MiB of referenced textures).
    uint64_t mSceneVertices = 0;
    uint64_t mSceneTextureBytes = 0;
    std::vector<GLuint> mSceneTextures;
    // Per ended scene: a sync object that holds its fence, and a twin that is asked whether the
    // fence is complete (asking drops the twin's own reference; 0 once it said so).
    struct HeldScene {
        GLsync holder;
        GLsync probe;
    };
    // Oldest first, in a fixed ring: holding fences costs the engine's heap nothing per frame.
    // EndScene waits for the rasteriser before more than 32 are held.
    struct HeldScenes {
        static constexpr size_t kCapacity = 64;
        HeldScene items[kCapacity] = {};
        size_t first = 0;
        size_t count = 0;
        size_t size() const { return count; }
        HeldScene &operator[](size_t i) { return items[(first + i) % kCapacity]; }
        void push_back(const HeldScene &held) { items[(first + count++) % kCapacity] = held; }
        void pop_front() {
            first = (first + 1) % kCapacity;
            --count;
        }
        void clear() { first = count = 0; }
    };
    HeldScenes mHeldScenes;
    float mSubpixelStep = 1.0f / 256.0f;  // of a pixel, the finest position the rasteriser keeps
    GLuint mSamplers[kD3D9MaxSamplers] = {};
    GLuint mFixedVertexShader = 0;
    GLuint mFixedPixelShader = 0;
    std::unordered_map<uint64_t, Program> mPrograms;
    GLuint mActiveQuery = 0;

    // What GL was last told (-1 / ~0 = unknown).
    Attachment mAttachedColor[kD3D9MaxRenderTargets];
    GLuint mAttachedDepth = ~0u;
    int8_t mDepthTest = -1, mBlend = -1, mAlphaTest = -1, mCull = -1, mSrgbWrite = -1, mScissor = -1;
    DWORD mAppliedStates[D3DRS_COUNT];
    bool mbStatesKnown = false;
    GLuint mBoundTextures[kD3D9MaxSamplers] = {};
    GLuint mCurrentProgram = 0;
    GLuint mBoundArrayBuffer = ~0u;
    GLuint mBoundElementBuffer = ~0u;
    uint32_t mEnabledAttributes = 0;
    const Program *mInputsProgram = nullptr;  // program whose inputs the attribute state feeds
    const IDirect3DVertexDeclaration9 *mInputsDeclaration = nullptr;
    D3DVIEWPORT9 mAppliedViewport;
    bool mbViewportKnown = false;

    // Change counters that tell programs what to upload again.
    uint64_t mVsConstantVersion = 1;
    uint64_t mPsConstantVersion = 1;
    uint64_t mViewportVersion = 1;
    uint64_t mTransformVersion = 1;
};

void GLBackend::Enable(GLenum cap, bool on, int8_t &shadow) {
    if (shadow != (on ? 1 : 0)) {
        if (on) {
            glEnable(cap);
        } else {
            glDisable(cap);
        }
        shadow = on ? 1 : 0;
        ++mStats.stateCalls;
    }
}

HRESULT GLBackend::Initialize(IDirect3DDevice9 &device, const D3DPRESENT_PARAMETERS &parameters) {
    mpDevice = &device;
    mContext->MakeCurrent();
    glGenVertexArrays(1, &mVertexArray);
    glBindVertexArray(mVertexArray);
    glGenFramebuffers(1, &mDrawFramebuffer);
    glGenFramebuffers(1, &mReadFramebuffer);
    glGenFramebuffers(1, &mCopyFramebuffer);
    glGenSamplers(kD3D9MaxSamplers, mSamplers);
    for (UINT i = 0; i < kD3D9MaxSamplers; ++i) {
        glBindSampler(i, mSamplers[i]);
    }
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Direct3D's front faces wind clockwise on screen. GL judges winding in its window
    // coordinates, where the upper-left origin keeps Direct3D's screen orientation.
    glFrontFace(GL_CW);
    const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    mbSoftwareRasterizer =
        renderer != nullptr && (std::strstr(renderer, "llvmpipe") != nullptr || std::strstr(renderer, "softpipe") != nullptr);
    mbHoldSceneFences = renderer != nullptr && std::strstr(renderer, "llvmpipe") != nullptr;
    mSceneTextures.reserve(kD3D9MaxSamplers * 8);
    GLint subpixelBits = 0;
    glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
    mSubpixelStep = std::ldexp(1.0f, -std::clamp<GLint>(subpixelBits, 4, 12));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mDrawFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mReadFramebuffer);
    std::string log;
    mFixedVertexShader = CompileShader(GL_VERTEX_SHADER, (std::string(kFixedVertexShader) + kD3D9VertexShaderEnd).c_str(), log);
    mFixedPixelShader = CompileShader(GL_FRAGMENT_SHADER, kFixedPixelShader, log);
    if (!mFixedVertexShader || !mFixedPixelShader) {
        std::fprintf(stderr, "GLBackend: built-in shaders: %s\n", log.c_str());
        return D3DERR_NOTAVAILABLE;
    }
    AllocateBackBuffer(parameters);
    mbInitialized = true;
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_NOTAVAILABLE;
}

void GLBackend::AllocateBackBuffer(const D3DPRESENT_PARAMETERS &parameters) {
    EndScene();
    for (GLuint *texture : {&mBackBuffer, &mFrontBuffer}) {
        if (!*texture) {
            glGenTextures(1, texture);
        }
        glBindTexture(GL_TEXTURE_2D, *texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, static_cast<GLsizei>(parameters.BackBufferWidth),
                     static_cast<GLsizei>(parameters.BackBufferHeight), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    for (GLuint &bound : mBoundTextures) {
        bound = ~0u;
    }
    mBackWidth = parameters.BackBufferWidth;
    mBackHeight = parameters.BackBufferHeight;
    mbFrontValid = false;
    // A new back buffer starts black.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mCopyFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mBackBuffer, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mDrawFramebuffer);
    EndDriversOwnScene();
    mScissor = mSrgbWrite = -1;
    mbStatesKnown = false;
    for (Attachment &a : mAttachedColor) {
        a = Attachment{~0u, 0};
    }
    mAttachedDepth = ~0u;
}

HRESULT GLBackend::Reset(const D3DPRESENT_PARAMETERS &parameters) {
    mContext->MakeCurrent();
    AllocateBackBuffer(parameters);
    return D3D_OK;
}

void GLBackend::Shutdown() {
    if (!mbInitialized) {
        return;
    }
    mbInitialized = false;
    mContext->MakeCurrent();
    ReleaseAllScenes();
    for (auto &entry : mPrograms) {
        glDeleteProgram(entry.second.name);
    }
    mPrograms.clear();
    glDeleteShader(mFixedVertexShader);
    glDeleteShader(mFixedPixelShader);
    glDeleteSamplers(kD3D9MaxSamplers, mSamplers);
    glDeleteTextures(1, &mBackBuffer);
    glDeleteTextures(1, &mFrontBuffer);
    GLuint framebuffers[] = {mDrawFramebuffer, mReadFramebuffer, mCopyFramebuffer};
    glDeleteFramebuffers(3, framebuffers);
    glDeleteVertexArrays(1, &mVertexArray);
}

// --- Scenes of the software rasteriser ------------------------------------------------------

// Ends the driver's open scene (glFenceSync flushes it) and holds its fence: the holder keeps a
// reference until ReleaseFinishedScenes lets go. A second sync object on the same fence is the
// one asked about it later. Nothing is done when no command went out since the last end.
void GLBackend::EndScene() {
    if (!mbHoldSceneFences || !mbSceneOpen) {
        return;
    }
    GLsync holder = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    GLsync probe = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    mHeldScenes.push_back({holder, probe});
    mbSceneOpen = false;
    mSceneVertices = 0;
    mSceneTextureBytes = 0;
    mSceneTextures.clear();
    // A rasteriser far behind: wait for it rather than hold fences without end.
    ReleaseFinishedScenes(mHeldScenes.size() > 32);
}

// After a call that may draw by itself inside the driver (a blit, a copy or an upload it does
// through a target of its own, a read-back, a present): holds that scene's fence too.
void GLBackend::EndDriversOwnScene() {
    mbSceneOpen = true;
    EndScene();
}

// Lets go of every held fence older than the newest one known complete (its rasteriser threads
// have left the older fences' signals for good). Only probes are asked: asking drops the probe's
// reference, which is never the last one while its holder lives. With `wait`, waits for the
// oldest fence not known complete first.
void GLBackend::ReleaseFinishedScenes(bool wait) {
    if (wait) {
        for (size_t i = 0; i < mHeldScenes.size(); ++i) {
            HeldScene &held = mHeldScenes[i];
            if (held.probe) {
                while (glClientWaitSync(held.probe, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) == GL_TIMEOUT_EXPIRED) {
                }
                glDeleteSync(held.probe);
                held.probe = 0;
                break;
            }
        }
    }
    size_t complete = mHeldScenes.size();
    for (size_t i = mHeldScenes.size(); i-- > 0;) {
        HeldScene &held = mHeldScenes[i];
        if (!held.probe) {
            complete = i;
            break;
        }
        GLenum answer = glClientWaitSync(held.probe, 0, 0);
        if (answer == GL_ALREADY_SIGNALED || answer == GL_CONDITION_SATISFIED) {
            glDeleteSync(held.probe);
            held.probe = 0;
            complete = i;
            break;
        }
    }
    if (complete == mHeldScenes.size()) {
        return;
    }
    for (size_t i = 0; i < complete; ++i) {
        glDeleteSync(mHeldScenes[0].holder);
        if (mHeldScenes[0].probe) {
            glDeleteSync(mHeldScenes[0].probe);
        }
        mHeldScenes.pop_front();
    }
}

// Waits for every scene, then lets go of every fence but through the driver's own reference to
// the newest, which it keeps.
void GLBackend::ReleaseAllScenes() {
    if (!mbHoldSceneFences) {
        return;
    }
    mbSceneOpen = true;
    EndScene();
    glFinish();
    for (size_t i = 0; i < mHeldScenes.size(); ++i) {
        glDeleteSync(mHeldScenes[i].holder);
        if (mHeldScenes[i].probe) {
            glDeleteSync(mHeldScenes[i].probe);
        }
    }
    mHeldScenes.clear();
}

// Whether a fragment texture about to be handed to the driver is a render target: the driver
// ends its open scene to draw with one that an unfinished scene still draws into.
bool GLBackend::SamplesRenderTarget() const {
    const D3D9DeviceState &s = mpDevice->State();
    for (UINT i = 0; i < kD3D9MaxSamplers; ++i) {
        if (s.textures[i] && (s.textures[i]->Usage() & D3DUSAGE_RENDERTARGET)) {
            return true;
        }
    }
    return false;
}

// Keeps the open scene inside the driver's limits with room to spare: it ends before a draw
// that would take it past 49152 vertices (or indices) or 32 MiB of textures (the driver restarts
// a scene by itself at 36 MiB of commands or 64 MiB of textures, out of this layer's reach).
void GLBackend::CountDrawInScene(const D3D9DrawCall &call) {
    const D3D9DeviceState &s = mpDevice->State();
    uint64_t bytes = 0;
    for (UINT i = 0; i < kD3D9MaxSamplers; ++i) {
        const IDirect3DTexture9 *texture = s.textures[i];
        if (!texture || !texture->mBackend.name ||
            std::find(mSceneTextures.begin(), mSceneTextures.end(), texture->mBackend.name) != mSceneTextures.end()) {
            continue;
        }
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            bytes += D3D9LevelSize(texture->Format(), D3D9MipDimension(texture->Width(), level),
                                   D3D9MipDimension(texture->Height(), level));
        }
    }
    if (mSceneVertices + call.vertexCount > 49152 || mSceneTextureBytes + bytes > (32u << 20)) {
        EndScene();
    }
    mbSceneOpen = true;
    mSceneVertices += call.vertexCount;
    mSceneTextureBytes += bytes;
    for (UINT i = 0; i < kD3D9MaxSamplers; ++i) {
        const IDirect3DTexture9 *texture = s.textures[i];
        if (texture && texture->mBackend.name &&
            std::find(mSceneTextures.begin(), mSceneTextures.end(), texture->mBackend.name) == mSceneTextures.end()) {
            mSceneTextures.push_back(texture->mBackend.name);
        }
    }
}

// --- Resources ------------------------------------------------------------------------------

HRESULT GLBackend::CreateTexture(IDirect3DTexture9 &texture) {
    mContext->MakeCurrent();
    GLFormat f = MapFormat(texture.Format());
    if (!f.internal) {
        return D3DERR_INVALIDCALL;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    mBoundTextures[0] = name;
    UINT levels = texture.GetLevelCount();
    for (UINT level = 0; level < levels; ++level) {
        GLsizei w = static_cast<GLsizei>(D3D9MipDimension(texture.Width(), level));
        GLsizei h = static_cast<GLsizei>(D3D9MipDimension(texture.Height(), level));
        if (f.compressed) {
            std::vector<uint8_t> zero(D3D9LevelSize(texture.Format(), w, h), 0);
            glCompressedTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), f.internal, w, h, 0,
                                   static_cast<GLsizei>(zero.size()), zero.data());
        } else {
            glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), static_cast<GLint>(f.internal), w, h, 0, f.format,
                         f.type, nullptr);
        }
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    texture.mBackend.name = name;
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        mBoundTextures[0] = ~0u;
        texture.mBackend.name = 0;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    if (texture.LevelSurface(0)->HasCpuData()) {
        for (UINT level = 0; level < levels; ++level) {
            UploadTextureLevel(texture, level);
        }
    }
    return D3D_OK;
}

void GLBackend::UploadTextureLevel(IDirect3DTexture9 &texture, UINT level) {
    mContext->MakeCurrent();
    IDirect3DSurface9 *surface = texture.LevelSurface(level);
    if (!surface || !surface->HasCpuData() || !texture.mBackend.name) {
        return;
    }
    GLFormat f = MapFormat(texture.Format());
    const D3DSURFACE_DESC &d = surface->Desc();
    EndScene();  // the driver ends an open scene that reads the texture
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.mBackend.name);
    mBoundTextures[0] = texture.mBackend.name;
    mbTexturesMayRebind = true;
    const std::vector<uint8_t> &bytes = surface->CpuData();
    GLsizei w = static_cast<GLsizei>(d.Width), h = static_cast<GLsizei>(d.Height);
    if (f.compressed) {
        glCompressedTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, f.internal,
                                  static_cast<GLsizei>(bytes.size()), bytes.data());
    } else if (f.widen != Widen::None) {
        std::vector<float> wide;
        WidenLevel(f.widen, bytes.data(), d.Width, d.Height, wide);
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, GL_RGBA, GL_FLOAT, wide.data());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, w, h, f.format, f.type, bytes.data());
    }
    EndDriversOwnScene();
    ++mStats.uploadCalls;
}

HRESULT GLBackend::CreateSurface(IDirect3DSurface9 &surface) {
    mContext->MakeCurrent();
    if (!surface.IsDepthStencil()) {
        return D3DERR_INVALIDCALL;
    }
    GLuint name = 0;
    glGenRenderbuffers(1, &name);
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, static_cast<GLsizei>(surface.Desc().Width),
                          static_cast<GLsizei>(surface.Desc().Height));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (surface.mBackend.name) {
        // Re-created for a reset: the old storage goes; the attachment must be made again.
        EndScene();
        glDeleteRenderbuffers(1, &surface.mBackend.name);
        mAttachedDepth = ~0u;
    }
    surface.mBackend.name = name;
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

HRESULT GLBackend::CreateBuffer(D3D9Buffer &buffer) {
    mContext->MakeCurrent();
    GLuint name = 0;
    glGenBuffers(1, &name);
    glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    bool dynamic = (buffer.Usage() & D3DUSAGE_DYNAMIC) != 0;
    glBufferData(GL_COPY_WRITE_BUFFER, buffer.Length(), buffer.Data(), dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    buffer.mBackend.name = name;
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_OUTOFVIDEOMEMORY;
}

void GLBackend::UploadBuffer(D3D9Buffer &buffer, UINT begin, UINT end, bool discarded) {
    mContext->MakeCurrent();
    if (!buffer.mBackend.name || end <= begin) {
        return;
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.mBackend.name);
    if (discarded) {
        // Fresh storage, so a draw still reading the old contents is not waited for.
        glBufferData(GL_COPY_WRITE_BUFFER, buffer.Length(), nullptr, GL_STREAM_DRAW);
    }
    glBufferSubData(GL_COPY_WRITE_BUFFER, begin, end - begin, buffer.Data() + begin);
    ++mStats.uploadCalls;
}

HRESULT GLBackend::CreateShader(D3D9Shader &shader) {
    mContext->MakeCurrent();
    std::string log;
    GLuint name = CompileShader(shader.IsPixelShader() ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER,
                                shader.Translation().glsl.c_str(), log);
    if (!name) {
        std::fprintf(stderr, "GLBackend: shader does not compile: %s\n", log.c_str());
        return D3DERR_INVALIDCALL;
    }
    shader.mBackend.name = name;
    return D3D_OK;
}

HRESULT GLBackend::CreateQuery(IDirect3DQuery9 &query) {
    mContext->MakeCurrent();
    GLuint name = 0;
    glGenQueries(1, &name);
    query.mBackend.name = name;
    return D3D_OK;
}

void GLBackend::ForgetProgramsOf(GLuint shader) {
    for (auto it = mPrograms.begin(); it != mPrograms.end();) {
        if (it->second.vsShader == shader || it->second.psShader == shader) {
            if (mInputsProgram == &it->second) {
                mInputsProgram = nullptr;
            }
            if (mCurrentProgram == it->second.name) {
                glUseProgram(0);
                mCurrentProgram = 0;
            }
            glDeleteProgram(it->second.name);
            it = mPrograms.erase(it);
        } else {
            ++it;
        }
    }
}

void GLBackend::DestroyResource(D3D9Resource &resource) {
    if (!mbInitialized) {
        return;
    }
    GLuint name = resource.mBackend.name;
    if (!name) {
        return;
    }
    mContext->MakeCurrent();
    // Deleting an attached target changes the driver's targets, deleting a query may end the
    // open scene: either ends it here first.
    if (resource.Kind() == D3D9ResourceKind::Texture || resource.Kind() == D3D9ResourceKind::Surface ||
        resource.Kind() == D3D9ResourceKind::Query) {
        EndScene();
    }
    switch (resource.Kind()) {
    case D3D9ResourceKind::Texture:
        for (GLuint &bound : mBoundTextures) {
            bound = bound == name ? ~0u : bound;
        }
        for (Attachment &a : mAttachedColor) {
            a = a.texture == name ? Attachment{~0u, 0} : a;
        }
        glDeleteTextures(1, &name);
        break;
    case D3D9ResourceKind::Surface:
        if (mAttachedDepth == name) {
            mAttachedDepth = ~0u;
        }
        glDeleteRenderbuffers(1, &name);
        break;
    case D3D9ResourceKind::VertexBuffer:
    case D3D9ResourceKind::IndexBuffer:
        mBoundArrayBuffer = mBoundArrayBuffer == name ? ~0u : mBoundArrayBuffer;
        mInputsProgram = nullptr;  // attribute pointers may name the buffer
        mBoundElementBuffer = mBoundElementBuffer == name ? ~0u : mBoundElementBuffer;
        glDeleteBuffers(1, &name);
        break;
    case D3D9ResourceKind::VertexShader:
    case D3D9ResourceKind::PixelShader:
        ForgetProgramsOf(name);
        glDeleteShader(name);
        break;
    case D3D9ResourceKind::Query:
        if (mActiveQuery == name) {
            glEndQuery(GL_SAMPLES_PASSED);
            mActiveQuery = 0;
        }
        glDeleteQueries(1, &name);
        break;
    default: break;
    }
    resource.mBackend.name = 0;
}

// --- State application ----------------------------------------------------------------------

GLBackend::Attachment GLBackend::AttachmentOf(const IDirect3DSurface9 *surface) const {
    if (!surface) {
        return {};
    }
    if (surface->Container()) {
        return {surface->Container()->mBackend.name, static_cast<GLint>(surface->Level())};
    }
    return {mBackBuffer, 0};  // the only stand-alone colour target is the back buffer
}

void GLBackend::ApplyTargets() {
    const D3D9DeviceState &s = mpDevice->State();
    GLenum buffers[kD3D9MaxRenderTargets];
    GLsizei count = 0;
    bool changed = false;
    for (UINT i = 0; i < kD3D9MaxRenderTargets; ++i) {
        Attachment a = AttachmentOf(s.renderTargets[i]);
        if (!(a == mAttachedColor[i])) {
            EndScene();  // the driver ends the scene at a new target; it ends here instead
            glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, a.texture, a.level);
            mAttachedColor[i] = a;
            changed = true;
            ++mStats.bindCalls;
        }
        buffers[i] = a.texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        count = a.texture ? static_cast<GLsizei>(i + 1) : count;
    }
    GLuint depth = s.depthStencil ? s.depthStencil->mBackend.name : 0;
    if (depth != mAttachedDepth) {
        EndScene();
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        mAttachedDepth = depth;
        ++mStats.bindCalls;
    }
    if (changed) {
        glDrawBuffers(count, buffers);
    }
}

void GLBackend::ApplyRenderStates() {
    const DWORD *rs = mpDevice->State().renderStates;
    DWORD *applied = mAppliedStates;
    auto changed = [&](D3DRENDERSTATETYPE state) { return !mbStatesKnown || rs[state] != applied[state]; };
    auto anyChanged = [&](std::initializer_list<D3DRENDERSTATETYPE> states) {
        for (D3DRENDERSTATETYPE state : states) {
            if (changed(state)) {
                return true;
            }
        }
        return false;
    };
    Enable(GL_DEPTH_TEST, rs[D3DRS_ZENABLE] != D3DZB_FALSE, mDepthTest);
    if (changed(D3DRS_ZWRITEENABLE)) {
        glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        ++mStats.stateCalls;
    }
    if (changed(D3DRS_ZFUNC)) {
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
        ++mStats.stateCalls;
    }
    Enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0, mBlend);
    if (anyChanged({D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA,
                    D3DRS_SEPARATEALPHABLENDENABLE})) {
        GLenum s, d, sa, da;
        BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], s, d);
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], sa, da);
        } else {
            sa = s;
            da = d;
        }
        glBlendFuncSeparate(s, d, sa, da);
        ++mStats.stateCalls;
    }
    if (anyChanged({D3DRS_BLENDOP, D3DRS_BLENDOPALPHA, D3DRS_SEPARATEALPHABLENDENABLE})) {
        GLenum op = BlendEquation(rs[D3DRS_BLENDOP]);
        glBlendEquationSeparate(op, rs[D3DRS_SEPARATEALPHABLENDENABLE] ? BlendEquation(rs[D3DRS_BLENDOPALPHA]) : op);
        ++mStats.stateCalls;
    }
    if (changed(D3DRS_BLENDFACTOR)) {
        float c[4];
        ColorToFloats(rs[D3DRS_BLENDFACTOR], c);
        glBlendColor(c[0], c[1], c[2], c[3]);
        ++mStats.stateCalls;
    }
    if (changed(D3DRS_COLORWRITEENABLE)) {
        DWORD m = rs[D3DRS_COLORWRITEENABLE];
        glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        ++mStats.stateCalls;
    }
    // Direct3D culls the winding it names: clockwise (front) or counter-clockwise (back).
    Enable(GL_CULL_FACE, rs[D3DRS_CULLMODE] != D3DCULL_NONE, mCull);
    if (changed(D3DRS_CULLMODE) && rs[D3DRS_CULLMODE] != D3DCULL_NONE) {
        glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK);
        ++mStats.stateCalls;
    }
    Enable(GL_ALPHA_TEST, rs[D3DRS_ALPHATESTENABLE] != 0, mAlphaTest);
    if (anyChanged({D3DRS_ALPHAFUNC, D3DRS_ALPHAREF})) {
        glAlphaFunc(CompareFunc(rs[D3DRS_ALPHAFUNC]), static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
        ++mStats.stateCalls;
    }
    Enable(GL_FRAMEBUFFER_SRGB, rs[D3DRS_SRGBWRITEENABLE] != 0, mSrgbWrite);
    std::memcpy(mAppliedStates, rs, sizeof(mAppliedStates));
    mbStatesKnown = true;
}

void GLBackend::ApplySamplers() {
    D3D9DeviceState &state = mpDevice->MutableState();
    uint32_t mask = state.dirtySamplerMask;
    for (UINT i = 0; mask; ++i, mask >>= 1) {
        if (!(mask & 1)) {
            continue;
        }
        const DWORD *ss = state.samplerStates[i];
        GLuint sampler = mSamplers[i];
        auto address = [](DWORD a) {
            return a == D3DTADDRESS_CLAMP ? GL_CLAMP_TO_EDGE : a == D3DTADDRESS_BORDER ? GL_CLAMP_TO_BORDER : GL_REPEAT;
        };
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, address(ss[D3DSAMP_ADDRESSU]));
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, address(ss[D3DSAMP_ADDRESSV]));
        float border[4];
        ColorToFloats(ss[D3DSAMP_BORDERCOLOR], border);
        glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
        GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_POINT) {
            minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        } else if (ss[D3DSAMP_MIPFILTER] == D3DTEXF_LINEAR) {
            minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        }
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
        bool anisotropic = !mbSoftwareRasterizer && (ss[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC ||
                                                     ss[D3DSAMP_MAGFILTER] == D3DTEXF_ANISOTROPIC);
        float anisotropy = anisotropic ? static_cast<float>(std::min<DWORD>(ss[D3DSAMP_MAXANISOTROPY], 16)) : 1.0f;
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
        glSamplerParameteri(sampler, GL_TEXTURE_SRGB_DECODE_EXT, ss[D3DSAMP_SRGBTEXTURE] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
        mStats.stateCalls += 8;
    }
    mbTexturesMayRebind = mbTexturesMayRebind || state.dirtySamplerMask != 0;
    state.dirtySamplerMask = 0;
}

void GLBackend::ApplyTextures(const Program &program) {
    (void)program;
    const D3D9DeviceState &s = mpDevice->State();
    for (UINT i = 0; i < kD3D9MaxSamplers; ++i) {
        GLuint name = s.textures[i] ? s.textures[i]->mBackend.name : 0;
        if (mBoundTextures[i] != name) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, name);
            mBoundTextures[i] = name;
            mbTexturesMayRebind = true;
            ++mStats.bindCalls;
        }
    }
}

Program *GLBackend::UseProgram() {
    const D3D9DeviceState &s = mpDevice->State();
    GLuint vsName = s.vertexShader ? s.vertexShader->mBackend.name : 0;
    GLuint psName = s.pixelShader ? s.pixelShader->mBackend.name : 0;
    uint64_t key = static_cast<uint64_t>(vsName) << 32 | psName;
    auto found = mPrograms.find(key);
    if (found == mPrograms.end()) {
        Program program;
        program.vs = s.vertexShader ? &s.vertexShader->Translation() : nullptr;
        program.ps = s.pixelShader ? &s.pixelShader->Translation() : nullptr;
        program.vsShader = vsName ? vsName : mFixedVertexShader;
        program.psShader = psName ? psName : mFixedPixelShader;
        program.name = glCreateProgram();
        glAttachShader(program.name, program.vsShader);
        glAttachShader(program.name, program.psShader);
        if (program.vs) {
            // Position first, so generic attribute 0 is always one the shader reads.
            std::vector<D3D9ShaderTranslation::Input> inputs = program.vs->inputs;
            std::stable_sort(inputs.begin(), inputs.end(), [](const auto &a, const auto &b) {
                return (a.usage == D3DDECLUSAGE_POSITION && a.index == 0) > (b.usage == D3DDECLUSAGE_POSITION && b.index == 0);
            });
            GLint location = 0;
            for (const auto &input : inputs) {
                glBindAttribLocation(program.name, static_cast<GLuint>(location), input.name.c_str());
                program.attributes.push_back({input.usage, input.index, location++});
            }
        } else {
            glBindAttribLocation(program.name, 0, "d3d_Position");
            glBindAttribLocation(program.name, 1, "d3d_Color");
            glBindAttribLocation(program.name, 2, "d3d_TexCoord");
            program.attributes = {{D3DDECLUSAGE_POSITION, 0, 0}, {D3DDECLUSAGE_COLOR, 0, 1}, {D3DDECLUSAGE_TEXCOORD, 0, 2}};
        }
        glLinkProgram(program.name);
        GLint ok = GL_FALSE;
        glGetProgramiv(program.name, GL_LINK_STATUS, &ok);
        program.linked = ok == GL_TRUE;
        if (!program.linked) {
            char text[1024] = {};
            glGetProgramInfoLog(program.name, sizeof(text) - 1, nullptr, text);
            std::fprintf(stderr, "GLBackend: shaders do not link: %s\n", text);
        } else {
            glUseProgram(program.name);
            mCurrentProgram = program.name;
            if (program.vs) {
                program.vsConstants = glGetUniformLocation(program.name, program.vs->constantArrayName.c_str());
            } else {
                program.worldViewProj = glGetUniformLocation(program.name, "d3d_WorldViewProj");
            }
            if (program.ps) {
                program.psConstants = glGetUniformLocation(program.name, program.ps->constantArrayName.c_str());
                for (const auto &sampler : program.ps->samplers) {
                    glUniform1i(glGetUniformLocation(program.name, sampler.name.c_str()), sampler.index);
                }
            } else {
                glUniform1i(glGetUniformLocation(program.name, "d3d_Texture0"), 0);
                program.useTexture = glGetUniformLocation(program.name, "d3d_UseTexture");
            }
            program.fixup = glGetUniformLocation(program.name, "d3d_PositionFixup");
            program.lineEndPass = glGetUniformLocation(program.name, "d3d_LineEndPass");
        }
        found = mPrograms.emplace(key, std::move(program)).first;
    }
    Program &program = found->second;
    if (!program.linked) {
        return nullptr;
    }
    if (mCurrentProgram != program.name) {
        glUseProgram(program.name);
        mCurrentProgram = program.name;
        mbTexturesMayRebind = true;
        ++mStats.bindCalls;
    }
    return &program;
}

void GLBackend::ApplyUniforms(Program &program) {
    const D3D9DeviceState &s = mpDevice->State();
    float gathered[kD3D9VertexShaderConstants][4];
    auto upload = [&](GLint location, const D3D9ShaderTranslation &t, const float (*constants)[4], UINT limit) {
        size_t n = std::min<size_t>(t.constantRegisters.size(), kD3D9VertexShaderConstants);
        for (size_t i = 0; i < n; ++i) {
            UINT reg = t.constantRegisters[i];
            if (reg < limit) {
                std::memcpy(gathered[i], constants[reg], sizeof(gathered[i]));
            } else {
                std::memset(gathered[i], 0, sizeof(gathered[i]));
            }
        }
        glUniform4fv(location, static_cast<GLsizei>(n), &gathered[0][0]);
        ++mStats.uploadCalls;
    };
    if (program.vs && program.vsConstants >= 0 && program.vsConstantVersion != mVsConstantVersion) {
        upload(program.vsConstants, *program.vs, s.vertexConstants, kD3D9VertexShaderConstants);
        program.vsConstantVersion = mVsConstantVersion;
    }
    if (program.ps && program.psConstants >= 0 && program.psConstantVersion != mPsConstantVersion) {
        upload(program.psConstants, *program.ps, s.pixelConstants, kD3D9PixelShaderConstants);
        program.psConstantVersion = mPsConstantVersion;
    }
    if (program.fixup >= 0 && program.viewportVersion != mViewportVersion) {
        float fixup[4];
        PositionFixup(s.viewport, mSubpixelStep, fixup);
        glUniform4fv(program.fixup, 1, fixup);
        program.viewportVersion = mViewportVersion;
        ++mStats.uploadCalls;
    }
    if (program.worldViewProj >= 0 && program.transformVersion != mTransformVersion) {
        // Row vectors: p x (world x view x projection). Sent untransposed, GL's column-major
        // reading makes "matrix * vector" in GLSL compute exactly that product.
        float wv[4][4], wvp[4][4];
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    sum += s.world.m[r][k] * s.view.m[k][c];
                }
                wv[r][c] = sum;
            }
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    sum += wv[r][k] * s.projection.m[k][c];
                }
                wvp[r][c] = sum;
            }
        }
        glUniformMatrix4fv(program.worldViewProj, 1, GL_FALSE, &wvp[0][0]);
        program.transformVersion = mTransformVersion;
        ++mStats.uploadCalls;
    }
    if (program.useTexture >= 0) {
        uint32_t use = s.textures[0] && s.textures[0]->mBackend.name ? 1 : 0;
        if (program.textureBound != use) {
            glUniform1f(program.useTexture, static_cast<float>(use));
            program.textureBound = use;
            ++mStats.uploadCalls;
        }
    }
}

void GLBackend::ApplyVertexInputs(const Program &program, const D3D9DrawCall &call) {
    const D3D9DeviceState &s = mpDevice->State();
    uint32_t enabled = 0;
    for (const AttributeSlot &slot : program.attributes) {
        const D3DVERTEXELEMENT9 *element = nullptr;
        for (const D3DVERTEXELEMENT9 &e : call.declaration->Elements()) {
            if (e.Usage == slot.usage && e.UsageIndex == slot.index) {
                element = &e;
                break;
            }
        }
        GLuint location = static_cast<GLuint>(slot.location);
        if (!element) {
            // An input the declaration does not feed reads a constant: white for the fixed
            // colour, (0, 0, 0, 1) otherwise.
            if (slot.usage == D3DDECLUSAGE_COLOR && !program.vs) {
                glVertexAttrib4f(location, 1, 1, 1, 1);
            } else {
                glVertexAttrib4f(location, 0, 0, 0, 1);
            }
            continue;
        }
        const D3D9StreamBinding &binding = s.streams[element->Stream];
        GLuint buffer = binding.buffer->mBackend.name;
        if (buffer != mBoundArrayBuffer) {
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            mBoundArrayBuffer = buffer;
            ++mStats.bindCalls;
        }
        const void *offset = reinterpret_cast<const void *>(static_cast<uintptr_t>(binding.offset + element->Offset));
        GLsizei stride = static_cast<GLsizei>(binding.stride);
        switch (element->Type) {
        case D3DDECLTYPE_D3DCOLOR:
            // Bytes B, G, R, A in memory fetch as (R, G, B, A), as Direct3D 9 defines.
            glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, offset);
            break;
        default:
            glVertexAttribPointer(location, static_cast<GLint>(element->Type + 1), GL_FLOAT, GL_FALSE, stride, offset);
            break;
        }
        ++mStats.bindCalls;
        enabled |= 1u << location;
    }
    uint32_t change = enabled ^ mEnabledAttributes;
    for (GLuint i = 0; change; ++i, change >>= 1) {
        if (change & 1) {
            if (enabled & (1u << i)) {
                glEnableVertexAttribArray(i);
            } else {
                glDisableVertexAttribArray(i);
            }
            ++mStats.stateCalls;
        }
    }
    mEnabledAttributes = enabled;
}

// --- Drawing --------------------------------------------------------------------------------

HRESULT GLBackend::Draw(const D3D9DrawCall &call) {
    mContext->MakeCurrent();
    D3D9DeviceState &state = mpDevice->MutableState();
    uint32_t dirty = state.dirty;
    if (dirty & kD3D9DirtyTargets) {
        ApplyTargets();
    }
    if (dirty & kD3D9DirtyRenderStates) {
        ApplyRenderStates();
    }
    if (dirty & kD3D9DirtySamplers) {
        ApplySamplers();
    }
    if (dirty & kD3D9DirtyViewport) {
        const D3DVIEWPORT9 &vp = state.viewport;
        if (!mbViewportKnown || std::memcmp(&vp, &mAppliedViewport, sizeof(vp)) != 0) {
            glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
                       static_cast<GLsizei>(vp.Height));
            glDepthRange(vp.MinZ, vp.MaxZ);
            mAppliedViewport = vp;
            mbViewportKnown = true;
            ++mViewportVersion;
            mStats.stateCalls += 2;
        }
    }
    if (dirty & kD3D9DirtyVertexConstants) {
        ++mVsConstantVersion;
    }
    if (dirty & kD3D9DirtyPixelConstants) {
        ++mPsConstantVersion;
    }
    if (dirty & kD3D9DirtyTransforms) {
        ++mTransformVersion;
    }
    state.dirty = 0;
    Enable(GL_SCISSOR_TEST, false, mScissor);
    Program *program = UseProgram();
    if (!program) {
        return D3DERR_INVALIDCALL;
    }
    ApplyTextures(*program);
    ApplyUniforms(*program);
    // Attribute pointers change only with the streams, the declaration or the program.
    if ((dirty & (kD3D9DirtyStreams | kD3D9DirtyDeclaration)) || program != mInputsProgram ||
        call.declaration != mInputsDeclaration) {
        ApplyVertexInputs(*program, call);
        mInputsProgram = program;
        mInputsDeclaration = call.declaration;
    }
    if (mbHoldSceneFences) {
        if (mbTexturesMayRebind && SamplesRenderTarget()) {
            EndScene();
        }
        CountDrawInScene(call);
    }
    mbTexturesMayRebind = false;
    GLenum mode = PrimitiveMode(call.type);
    if (call.indexed) {
        GLuint elements = state.indices->mBackend.name;
        if (elements != mBoundElementBuffer) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elements);
            mBoundElementBuffer = elements;
            ++mStats.bindCalls;
        }
        UINT size = state.indices->IndexSize();
        glDrawRangeElementsBaseVertex(mode, call.minVertexIndex, call.minVertexIndex + call.numVertices - 1,
                                      static_cast<GLsizei>(call.vertexCount),
                                      size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                      reinterpret_cast<const void *>(static_cast<uintptr_t>(call.startIndex) * size),
                                      call.baseVertexIndex);
    } else {
        glDrawArrays(mode, static_cast<GLint>(call.startVertex), static_cast<GLsizei>(call.vertexCount));
    }
    if ((call.type == D3DPT_LINELIST || call.type == D3DPT_LINESTRIP) && state.renderStates[D3DRS_LASTPIXEL]) {
        DrawLineEnds(*program, call);
    }
    ++mStats.draws;
    return D3D_OK;
}

// GL's lines, like Direct3D's, leave out the pixel whose diamond holds a line's end; Direct3D
// draws it while D3DRS_LASTPIXEL is set. The ends are drawn again as points (the vertex
// shader's end clips those outside such a diamond): every line's second vertex in a list, the
// last vertex of a strip.
void GLBackend::DrawLineEnds(const Program &program, const D3D9DrawCall &call) {
    if (program.lineEndPass < 0) {
        return;
    }
    glUniform1f(program.lineEndPass, 1.0f);
    const bool list = call.type == D3DPT_LINELIST;
    const GLsizei ends = list ? static_cast<GLsizei>(call.vertexCount / 2) : 1;
    // Position of each end among the call's vertices (or indices).
    auto end = [&](GLsizei k) { return static_cast<uintptr_t>(list ? 2 * k + 1 : call.vertexCount - 1); };
    std::vector<GLsizei> counts(static_cast<size_t>(ends), 1);
    if (call.indexed) {
        const UINT size = mpDevice->State().indices->IndexSize();
        std::vector<const void *> offsets(static_cast<size_t>(ends));
        std::vector<GLint> bases(static_cast<size_t>(ends), call.baseVertexIndex);
        for (GLsizei k = 0; k < ends; ++k) {
            offsets[static_cast<size_t>(k)] = reinterpret_cast<const void *>((call.startIndex + end(k)) * size);
        }
        glMultiDrawElementsBaseVertex(GL_POINTS, counts.data(), size == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                      offsets.data(), ends, bases.data());
    } else {
        std::vector<GLint> firsts(static_cast<size_t>(ends));
        for (GLsizei k = 0; k < ends; ++k) {
            firsts[static_cast<size_t>(k)] = static_cast<GLint>(call.startVertex + end(k));
        }
        glMultiDrawArrays(GL_POINTS, firsts.data(), counts.data(), ends);
    }
    glUniform1f(program.lineEndPass, 0.0f);
    mStats.uploadCalls += 2;
}

HRESULT GLBackend::Clear(const std::vector<RECT> &rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    mContext->MakeCurrent();
    D3D9DeviceState &state = mpDevice->MutableState();
    if (state.dirty & kD3D9DirtyTargets) {
        ApplyTargets();
        state.dirty &= ~kD3D9DirtyTargets;
    }
    // A clear writes every channel and the raw colour, whatever the masks and sRGB state say;
    // the affected GL state is put back from the shadow afterwards.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    Enable(GL_FRAMEBUFFER_SRGB, false, mSrgbWrite);
    Enable(GL_SCISSOR_TEST, true, mScissor);
    float c[4];
    ColorToFloats(color, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(z);
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
    GLbitfield mask = ((flags & D3DCLEAR_TARGET) ? GL_COLOR_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_ZBUFFER) ? GL_DEPTH_BUFFER_BIT : 0) |
                      ((flags & D3DCLEAR_STENCIL) ? GL_STENCIL_BUFFER_BIT : 0);
    for (const RECT &r : rects) {
        glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
        glClear(mask);
    }
    mbSceneOpen = true;
    if (mbStatesKnown) {
        DWORD m = mAppliedStates[D3DRS_COLORWRITEENABLE];
        glColorMask((m & 1) != 0, (m & 2) != 0, (m & 4) != 0, (m & 8) != 0);
        glDepthMask(mAppliedStates[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        Enable(GL_FRAMEBUFFER_SRGB, mAppliedStates[D3DRS_SRGBWRITEENABLE] != 0, mSrgbWrite);
    }
    return D3D_OK;
}

HRESULT GLBackend::StretchRect(IDirect3DSurface9 &source, const RECT &sourceRect, IDirect3DSurface9 &dest,
                               const RECT &destRect, D3DTEXTUREFILTERTYPE filter) {
    mContext->MakeCurrent();
    EndScene();
    GLuint temporary = 0;
    Attachment from = AttachmentOf(&source);
    if (source.HasCpuData()) {
        // An off-screen plain surface: its bytes go through a texture of their own.
        GLFormat f = MapFormat(source.Desc().Format);
        if (f.compressed || f.widen != Widen::None || !f.internal) {
            return D3DERR_INVALIDCALL;
        }
        glGenTextures(1, &temporary);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, temporary);
        mBoundTextures[0] = temporary;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal), static_cast<GLsizei>(source.Desc().Width),
                     static_cast<GLsizei>(source.Desc().Height), 0, f.format, f.type, source.CpuData().data());
        from = {temporary, 0};
    }
    Attachment to = AttachmentOf(&dest);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mCopyFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, to.texture, to.level);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from.texture, from.level);
    Enable(GL_SCISSOR_TEST, false, mScissor);
    Enable(GL_FRAMEBUFFER_SRGB, false, mSrgbWrite);
    glBlitFramebuffer(sourceRect.left, sourceRect.top, sourceRect.right, sourceRect.bottom, destRect.left, destRect.top,
                      destRect.right, destRect.bottom, GL_COLOR_BUFFER_BIT,
                      filter == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mDrawFramebuffer);
    if (temporary) {
        glDeleteTextures(1, &temporary);
        mBoundTextures[0] = ~0u;
    }
    mbStatesKnown = mbStatesKnown && mAppliedStates[D3DRS_SRGBWRITEENABLE] == 0;
    mpDevice->MutableState().dirty |= kD3D9DirtyRenderStates;
    EndDriversOwnScene();
    mbTexturesMayRebind = true;
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GLBackend::ReadSurface(IDirect3DSurface9 &surface, std::vector<uint8_t> &bytes) {
    mContext->MakeCurrent();
    const D3DSURFACE_DESC &d = surface.Desc();
    GLFormat f = MapFormat(d.Format);
    if (!f.internal || f.compressed || f.widen != Widen::None) {
        return D3DERR_INVALIDCALL;
    }
    Attachment a = AttachmentOf(&surface);
    bytes.assign(D3D9LevelSize(d.Format, d.Width, d.Height), 0);
    EndScene();
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, a.texture, a.level);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, static_cast<GLsizei>(d.Width), static_cast<GLsizei>(d.Height), f.format, f.type, bytes.data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    EndDriversOwnScene();
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GLBackend::WriteSurface(IDirect3DSurface9 &surface, const uint8_t *bytes) {
    mContext->MakeCurrent();
    const D3DSURFACE_DESC &d = surface.Desc();
    GLFormat f = MapFormat(d.Format);
    if (!f.internal || f.compressed || f.widen != Widen::None) {
        return D3DERR_INVALIDCALL;
    }
    Attachment a = AttachmentOf(&surface);
    EndScene();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, a.texture);
    mBoundTextures[0] = a.texture;
    mbTexturesMayRebind = true;
    glTexSubImage2D(GL_TEXTURE_2D, a.level, 0, 0, static_cast<GLsizei>(d.Width), static_cast<GLsizei>(d.Height),
                    f.format, f.type, bytes);
    EndDriversOwnScene();
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT GLBackend::Present() {
    mContext->MakeCurrent();
    EndScene();
    glCopyImageSubData(mBackBuffer, GL_TEXTURE_2D, 0, 0, 0, 0, mFrontBuffer, GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLsizei>(mBackWidth), static_cast<GLsizei>(mBackHeight), 1);
    mbFrontValid = true;
    if (mContext->HasWindow()) {
        // The window's framebuffer has its origin at the bottom: this blit is the one flip.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mBackBuffer, 0);
        Enable(GL_SCISSOR_TEST, false, mScissor);
        Enable(GL_FRAMEBUFFER_SRGB, false, mSrgbWrite);
        glBlitFramebuffer(0, 0, static_cast<GLint>(mBackWidth), static_cast<GLint>(mBackHeight), 0,
                          static_cast<GLint>(mBackHeight), static_cast<GLint>(mBackWidth), 0, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mDrawFramebuffer);
        mpDevice->MutableState().dirty |= kD3D9DirtyRenderStates;
        mbStatesKnown = false;
        EndDriversOwnScene();
        mContext->Swap();
        EndDriversOwnScene();
    }
    return D3D_OK;
}

HRESULT GLBackend::ReadFrontBuffer(const D3DDISPLAYMODE &mode, uint8_t *destination, size_t pitch) {
    mContext->MakeCurrent();
    for (UINT y = 0; y < mode.Height; ++y) {
        uint8_t *row = destination + y * pitch;
        for (UINT x = 0; x < mode.Width; ++x) {
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0;
            row[x * 4 + 3] = 0xFF;
        }
    }
    if (!mbFrontValid) {
        return D3D_OK;
    }
    std::vector<uint8_t> front(static_cast<size_t>(mBackWidth) * mBackHeight * 4);
    EndScene();
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, mFrontBuffer, 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, static_cast<GLsizei>(mBackWidth), static_cast<GLsizei>(mBackHeight), GL_BGRA, GL_UNSIGNED_BYTE,
                 front.data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    EndDriversOwnScene();
    int originX = 0, originY = 0;
    mContext->GetWindowOrigin(originX, originY);
    for (UINT y = 0; y < mBackHeight; ++y) {
        int64_t dy = static_cast<int64_t>(originY) + y;
        if (dy < 0 || dy >= mode.Height) {
            continue;
        }
        for (UINT x = 0; x < mBackWidth; ++x) {
            int64_t dx = static_cast<int64_t>(originX) + x;
            if (dx < 0 || dx >= mode.Width) {
                continue;
            }
            uint8_t *to = destination + static_cast<size_t>(dy) * pitch + static_cast<size_t>(dx) * 4;
            const uint8_t *from = &front[(static_cast<size_t>(y) * mBackWidth + x) * 4];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 0xFF;
        }
    }
    return glGetError() == GL_NO_ERROR ? D3D_OK : D3DERR_INVALIDCALL;
}

// --- Queries --------------------------------------------------------------------------------

void GLBackend::BeginQuery(IDirect3DQuery9 &query) {
    mContext->MakeCurrent();
    if (mActiveQuery) {
        glEndQuery(GL_SAMPLES_PASSED);  // GL counts one occlusion query at a time
    }
    // The driver waits for a query's earlier count before counting again, ending the open scene.
    mbSceneOpen = mbSceneOpen || mActiveQuery != 0;
    EndScene();
    glBeginQuery(GL_SAMPLES_PASSED, query.mBackend.name);
    mbSceneOpen = true;
    mActiveQuery = query.mBackend.name;
    query.mBackend.aux = 1;
}

void GLBackend::EndQuery(IDirect3DQuery9 &query) {
    mContext->MakeCurrent();
    if (mActiveQuery == query.mBackend.name) {
        glEndQuery(GL_SAMPLES_PASSED);
        mActiveQuery = 0;
        mbSceneOpen = true;
    }
}

HRESULT GLBackend::QueryResult(IDirect3DQuery9 &query, bool flush, DWORD &count) {
    mContext->MakeCurrent();
    if (!query.mBackend.aux) {
        count = 0;  // never counted (issued while the device was lost)
        return S_OK;
    }
    if (mActiveQuery == query.mBackend.name) {
        glEndQuery(GL_SAMPLES_PASSED);
        mActiveQuery = 0;
        mbSceneOpen = true;
    }
    // The driver ends the open scene to count.
    EndScene();
    GLuint available = 0;
    glGetQueryObjectuiv(query.mBackend.name, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available && flush) {
        // A flushing read waits for the work the count depends on, so a caller that polls
        // with the flush flag always gets its answer.
        glFinish();
        glGetQueryObjectuiv(query.mBackend.name, GL_QUERY_RESULT_AVAILABLE, &available);
    }
    if (!available) {
        return S_FALSE;
    }
    GLuint result = 0;
    glGetQueryObjectuiv(query.mBackend.name, GL_QUERY_RESULT, &result);
    count = result;
    return S_OK;
}

}  // namespace

std::unique_ptr<D3D9Backend> D3D9CreateGLBackend(const D3D9Configuration &configuration, HWND window) {
    std::unique_ptr<GLContext> context;
    if (configuration.backend == D3D9BackendKind::OpenGLWindow) {
        context = GLContext::CreateForWindow(static_cast<SDL_Window *>(window));
    } else {
        context = GLContext::CreateHeadless();
        if (context) {
            context->SetOrigin(configuration.windowX, configuration.windowY);
        }
    }
    if (!context) {
        return nullptr;
    }
    return std::make_unique<GLBackend>(std::move(context));
}
