// Graphics-layer benchmarks: the processor time a draw costs through the Direct3D 9 layer.
//
// One frame is 2,000 draws of a small quad. Before each draw one render state changes (the depth
// function, every draw) and four vertex constants are set (the quad's transform, read by m4x4 in
// a vs_2_0 shader); the frame ends with Present. The counter cpu_us_per_draw is the main
// thread's processor time per draw (llvmpipe rasterises on threads of its own; what its driver
// does on the calling thread counts, alike on both sides).
// - BM_LayerDraws/llvmpipe: through the layer on its OpenGL backend (Mesa's llvmpipe, off-screen).
// - BM_DirectGLDraws: the anchor, the same frame issued straight to OpenGL: the GLSL the layer
//   makes of the same shaders, the layer's formats (sRGB-capable colour texture, 24-bit depth
//   with stencil, upper-left clip origin, the same vertex layout) and exactly the GL calls the
//   layer issues for it (a depth function, the constant upload, the draw; the copy to the front
//   buffer at Present). glCallsPerDraw shows both sides issue the same number of calls.
// - BM_LayerDraws/recorder: through the layer on the call recorder, which draws nothing: the
//   layer's own checks and state keeping alone.
// - BM_LayerDrawsRedundantStates: the llvmpipe frame with every state and constant set twice;
//   the second sets must reach GL as nothing (glCallsPerDraw stays that of BM_LayerDraws).
#define GL_GLEXT_PROTOTYPES 1
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/D3D9/GL/GLContext.h"
#include "bench/BenchAnchor.h"

namespace {

constexpr int kDraws = 2000;
constexpr UINT kSize = 256;

// vs_2_0: dcl_position v0; dcl_color v1; m4x4 oPos, v0, c0; mov oD0, v1.
const DWORD kVertexShader[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x8000000A,
                               0x900F0001, 0x03000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x02000001,
                               0xD00F0000, 0x90E40001, 0x0000FFFF};
// ps_2_0: dcl v0; mov oC0, v0.
const DWORD kPixelShader[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0x900F0000,
                              0x02000001, 0x800F0800, 0x90E40000, 0x0000FFFF};

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
};
const Vertex kQuad[4] = {{0, 0, 0.5f, 0xFFFF8040u}, {1, 0, 0.5f, 0xFFFF8040u}, {1, -1, 0.5f, 0xFFFF8040u},
                         {0, -1, 0.5f, 0xFFFF8040u}};

// The four constant registers of draw i: rows of a transform that scales the unit quad to a
// few pixels and moves it along a grid.
std::vector<float> Transforms() {
    std::vector<float> all(static_cast<size_t>(kDraws) * 16, 0.0f);
    for (int i = 0; i < kDraws; ++i) {
        float *m = &all[static_cast<size_t>(i) * 16];
        const float s = 0.03f;
        m[0] = s;
        m[3] = -1.0f + static_cast<float>(i % 60) * 0.033f;
        m[5] = s;
        m[7] = 1.0f - static_cast<float>(i / 60 % 60) * 0.033f;
        m[10] = 1.0f;
        m[15] = 1.0f;
    }
    return all;
}

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "GraphicsBench: %s\n", what);
    std::abort();
}

DWORD DepthFunction(int i) { return (i & 1) ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS; }

// --- Through the layer ------------------------------------------------------------------------

struct LayerScene {
    IDirect3D9 *d3d = nullptr;
    IDirect3DDevice9 *device = nullptr;
    IDirect3DVertexBuffer9 *vb = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    IDirect3DVertexShader9 *vs = nullptr;
    IDirect3DPixelShader9 *ps = nullptr;
    std::vector<float> transforms = Transforms();

    explicit LayerScene(D3D9BackendKind backend) {
        D3D9Configuration configuration;
        configuration.backend = backend;
        d3d = D3D9Create(configuration);
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = kSize;
        pp.BackBufferHeight = kSize;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device))) {
            Fail("no device");
        }
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              D3DDECL_END()};
        if (FAILED(device->CreateVertexDeclaration(elements, &declaration)) ||
            FAILED(device->CreateVertexShader(kVertexShader, sizeof(kVertexShader), &vs)) ||
            FAILED(device->CreatePixelShader(kPixelShader, sizeof(kPixelShader), &ps)) ||
            FAILED(device->CreateVertexBuffer(sizeof(kQuad), 0, 0, D3DPOOL_MANAGED, &vb, nullptr))) {
            Fail("the layer refused the scene");
        }
        void *data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memcpy(data, kQuad, sizeof(kQuad));
        vb->Unlock();
        device->SetVertexDeclaration(declaration);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    }
    ~LayerScene() {
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetVertexDeclaration(nullptr);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        for (D3D9Unknown *object : std::initializer_list<D3D9Unknown *>{vb, declaration, vs, ps, device, d3d}) {
            object->Release();
        }
    }
    void Frame(bool twice) {
        device->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            for (int repeat = 0; repeat < (twice ? 2 : 1); ++repeat) {
                device->SetRenderState(D3DRS_ZFUNC, DepthFunction(i));
                device->SetVertexShaderConstantF(0, &transforms[static_cast<size_t>(i) * 16], 4);
            }
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        }
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

void SetPerDrawCounters(benchmark::State &state) {
    // kDraws per iteration as a rate, inverted: processor seconds per draw.
    state.counters["cpu_us_per_draw"] = benchmark::Counter(
        kDraws, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SetGlCallCounter(benchmark::State &state, const D3D9BackendStats &before, const D3D9BackendStats &after) {
    const double draws = static_cast<double>(after.draws - before.draws);
    const uint64_t calls = (after.stateCalls - before.stateCalls) + (after.uploadCalls - before.uploadCalls) +
                           (after.bindCalls - before.bindCalls) + (after.draws - before.draws);
    state.counters["glCallsPerDraw"] = draws > 0 ? static_cast<double>(calls) / draws : 0.0;
}

void BM_LayerDraws(benchmark::State &state) {
    const bool gl = state.range(0) != 0;
    LayerScene scene(gl ? D3D9BackendKind::OpenGLHeadless : D3D9BackendKind::Recorder);
    scene.Frame(false);
    const D3D9BackendStats before = scene.device->GetBackendStats();
    for (auto _ : state) {
        scene.Frame(false);
    }
    SetPerDrawCounters(state);
    if (gl) {
        SetGlCallCounter(state, before, scene.device->GetBackendStats());
        SetAnchor(state, "BM_DirectGLDraws");
    }
}
// llvmpipe renders on threads of its own, which the calling thread waits for: on a busy machine
// the figures of single repetitions spread widely, and the least of them (with
// --benchmark_repetitions) is the one least disturbed.
double Least(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_LayerDraws)->ArgName("llvmpipe")->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);
BENCHMARK(BM_LayerDraws)->ArgName("recorder")->Arg(0)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

void BM_LayerDrawsRedundantStates(benchmark::State &state) {
    LayerScene scene(D3D9BackendKind::OpenGLHeadless);
    scene.Frame(false);
    const D3D9BackendStats before = scene.device->GetBackendStats();
    for (auto _ : state) {
        scene.Frame(true);
    }
    SetPerDrawCounters(state);
    SetGlCallCounter(state, before, scene.device->GetBackendStats());
}
BENCHMARK(BM_LayerDrawsRedundantStates)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

// --- Straight to OpenGL -----------------------------------------------------------------------

GLuint Compile(GLenum kind, const std::string &source) {
    GLuint shader = glCreateShader(kind);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        Fail("the layer's GLSL does not compile here");
    }
    return shader;
}

// The frame as the layer issues it, written by hand against GL: what the layer sets up once is
// set up once here, and each draw makes the three calls the layer makes for it.
void BM_DirectGLDraws(benchmark::State &state) {
    std::unique_ptr<GLContext> context = GLContext::CreateHeadless();
    if (!context) {
        Fail("no OpenGL context");
    }
    context->MakeCurrent();
    D3D9ShaderTranslation vsGlsl, psGlsl;
    std::string error;
    if (FAILED(D3D9TranslateShader(kVertexShader, std::size(kVertexShader), false, vsGlsl, error)) ||
        FAILED(D3D9TranslateShader(kPixelShader, std::size(kPixelShader), true, psGlsl, error))) {
        Fail(error.c_str());
    }
    // The layer's conventions: upper-left origin and depth 0..1, clockwise front faces, a sampler
    // object on each of the 16 units, one framebuffer to draw and one to read.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    GLuint samplers[16];
    glGenSamplers(16, samplers);
    for (GLuint unit = 0; unit < 16; ++unit) {
        glBindSampler(unit, samplers[unit]);
    }
    GLuint program = glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, vsGlsl.glsl), ps = Compile(GL_FRAGMENT_SHADER, psGlsl.glsl);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    // Attributes as the layer binds them: the position first, then the others in order.
    std::vector<D3D9ShaderTranslation::Input> inputs = vsGlsl.inputs;
    std::stable_sort(inputs.begin(), inputs.end(), [](const auto &a, const auto &b) {
        return (a.usage == D3DDECLUSAGE_POSITION && a.index == 0) > (b.usage == D3DDECLUSAGE_POSITION && b.index == 0);
    });
    for (size_t i = 0; i < inputs.size(); ++i) {
        glBindAttribLocation(program, static_cast<GLuint>(i), inputs[i].name.c_str());
    }
    glLinkProgram(program);
    glUseProgram(program);
    const GLint constants = glGetUniformLocation(program, vsGlsl.constantArrayName.c_str());
    GLint subpixelBits = 8;
    glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
    const float step = std::ldexp(1.0f, -std::clamp<GLint>(subpixelBits, 4, 12));
    glUniform4f(glGetUniformLocation(program, "d3d_PositionFixup"), (1.0f - 4.0f * step) / kSize,
                -(1.0f - 2.0f * step) / kSize, 0.5f * kSize, 0.5f * kSize);
    // The back buffer, its front copy and the automatic depth surface, in the layer's formats.
    GLuint framebuffer, readFramebuffer, buffers[2], depth, vao, vbo;
    glGenTextures(2, buffers);
    for (GLuint texture : buffers) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, kSize, kSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glGenFramebuffers(1, &framebuffer);
    glGenFramebuffers(1, &readFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, buffers[0], 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    glViewport(0, 0, kSize, kSize);
    glDepthRange(0.0, 1.0);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);  // Direct3D's default culls counter-clockwise triangles
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void *>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const std::vector<float> transforms = Transforms();
    static const GLenum kDepth[] = {GL_ALWAYS, GL_LEQUAL};
    uint64_t calls = 0;
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            glDepthFunc(kDepth[i & 1]);
            glUniform4fv(constants, 4, &transforms[static_cast<size_t>(i) * 16]);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        glCopyImageSubData(buffers[0], GL_TEXTURE_2D, 0, 0, 0, 0, buffers[1], GL_TEXTURE_2D, 0, 0, 0, 0, kSize, kSize, 1);
        calls += 3 * kDraws;
    }
    SetPerDrawCounters(state);
    state.counters["glCallsPerDraw"] = static_cast<double>(calls) / (static_cast<double>(state.iterations()) * kDraws);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteFramebuffers(1, &readFramebuffer);
    glDeleteSamplers(16, samplers);
    glDeleteTextures(2, buffers);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
}
BENCHMARK(BM_DirectGLDraws)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Least);

}  // namespace
