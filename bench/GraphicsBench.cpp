// Graphics-layer benchmarks on Mesa's llvmpipe, off-screen.
// - 1000 small draws with state changes between them (blend on/off, depth function, texture),
//   through the Direct3D 9 layer and the same draws issued to OpenGL directly: the difference
//   per draw is the layer's overhead.
// - The same draws with every state set twice: redundant sets must add no GL call; the counter
//   glStateCallsPerDraw shows what reaches GL.
// Each iteration ends with a full finish so both sides pay for the same rendering.
#define GL_GLEXT_PROTOTYPES 1
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <memory>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/GL/GLContext.h"

namespace {

constexpr int kDraws = 1000;

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

// A 2 x 2-pixel quad at a place that moves with the draw index.
void QuadAt(int i, Vertex out[4]) {
    float x = -1.0f + static_cast<float>(i % 30) * 0.06f, y = 1.0f - static_cast<float>(i / 30 % 30) * 0.06f;
    const float s = 0.03f;
    Vertex q[4] = {{x, y, 0.5f, 0xFFFF8040u, 0, 0},
                   {x + s, y, 0.5f, 0xFFFF8040u, 1, 0},
                   {x + s, y - s, 0.5f, 0xFFFF8040u, 1, 1},
                   {x, y - s, 0.5f, 0xFFFF8040u, 0, 1}};
    std::memcpy(out, q, sizeof(q));
}

struct LayerScene {
    IDirect3D9 *d3d = nullptr;
    IDirect3DDevice9 *device = nullptr;
    IDirect3DVertexBuffer9 *vb = nullptr;
    IDirect3DTexture9 *textures[2] = {};

    LayerScene() {
        d3d = D3D9Create(D3D9Configuration());
        D3DPRESENT_PARAMETERS pp;
        pp.BackBufferWidth = 256;
        pp.BackBufferHeight = 256;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
        device->CreateVertexBuffer(kDraws * 4 * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
        void *data = nullptr;
        vb->Lock(0, 0, &data, 0);
        for (int i = 0; i < kDraws; ++i) {
            QuadAt(i, static_cast<Vertex *>(data) + i * 4);
        }
        vb->Unlock();
        for (int t = 0; t < 2; ++t) {
            device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr);
            D3DLOCKED_RECT locked;
            textures[t]->LockRect(0, &locked, nullptr, 0);
            std::memset(locked.pBits, t ? 0x80 : 0xFF, 64);
            textures[t]->UnlockRect(0);
        }
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    }
    ~LayerScene() {
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetTexture(0, nullptr);
        vb->Release();
        textures[0]->Release();
        textures[1]->Release();
        device->Release();
        d3d->Release();
    }
    void Frame(bool twice) {
        device->BeginScene();
        for (int i = 0; i < kDraws; ++i) {
            for (int repeat = 0; repeat < (twice ? 2 : 1); ++repeat) {
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
                device->SetRenderState(D3DRS_ZFUNC, (i & 2) ? D3DCMP_LESSEQUAL : D3DCMP_ALWAYS);
                device->SetTexture(0, textures[(i >> 2) & 1]);
            }
            device->DrawPrimitive(D3DPT_TRIANGLEFAN, static_cast<UINT>(i * 4), 2);
        }
        device->EndScene();
        // Reading one pixel waits for the frame, as glFinish does on the direct side.
        std::vector<uint8_t> bytes;
        IDirect3DSurface9 *back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        device->ReadSurfaceBytes(back, bytes);
        back->Release();
    }
};

void BM_LayerDraws(benchmark::State &state) {
    LayerScene scene;
    for (auto _ : state) {
        scene.Frame(false);
    }
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayerDraws)->Unit(benchmark::kMillisecond);

void BM_LayerDrawsRedundantStates(benchmark::State &state) {
    LayerScene scene;
    scene.Frame(false);
    D3D9BackendStats before = scene.device->GetBackendStats();
    for (auto _ : state) {
        scene.Frame(true);
    }
    D3D9BackendStats after = scene.device->GetBackendStats();
    double draws = static_cast<double>(after.draws - before.draws);
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["glStateCallsPerDraw"] = static_cast<double>(after.stateCalls - before.stateCalls) / draws;
    state.counters["glBindCallsPerDraw"] = static_cast<double>(after.bindCalls - before.bindCalls) / draws;
}
BENCHMARK(BM_LayerDrawsRedundantStates)->Unit(benchmark::kMillisecond);

// The same frame written against OpenGL by hand: one program, one buffer, the same toggles.
void BM_DirectGLDraws(benchmark::State &state) {
    std::unique_ptr<GLContext> context = GLContext::CreateHeadless();
    context->MakeCurrent();
    const char *vsSource = "#version 120\nattribute vec3 p; attribute vec4 c; attribute vec2 t;\n"
                           "void main() { gl_Position = vec4(p, 1.0); gl_FrontColor = c; gl_TexCoord[0] = vec4(t, 0, 1); }\n";
    const char *psSource = "#version 120\nuniform sampler2D s;\n"
                           "void main() { gl_FragColor = gl_Color * texture2D(s, gl_TexCoord[0].xy); }\n";
    GLuint program = glCreateProgram();
    for (auto [kind, source] : {std::pair<GLenum, const char *>{GL_VERTEX_SHADER, vsSource}, {GL_FRAGMENT_SHADER, psSource}}) {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
    }
    glBindAttribLocation(program, 0, "p");
    glBindAttribLocation(program, 1, "c");
    glBindAttribLocation(program, 2, "t");
    glLinkProgram(program);
    glUseProgram(program);
    GLuint framebuffer, color, depth, vao, vbo, textures[2];
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 256, 256);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, 256, 256);
    glGenTextures(2, textures);
    for (int t = 0; t < 2; ++t) {
        std::vector<uint8_t> texels(64, t ? 0x80 : 0xFF);
        glBindTexture(GL_TEXTURE_2D, textures[t]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    std::vector<Vertex> vertices(kDraws * 4);
    for (int i = 0; i < kDraws; ++i) {
        QuadAt(i, &vertices[i * 4]);
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void *>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void *>(16));
    for (GLuint i = 0; i < 3; ++i) {
        glEnableVertexAttribArray(i);
    }
    glEnable(GL_DEPTH_TEST);
    glBlendFunc(GL_ONE, GL_ZERO);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            if (i & 1) {
                glEnable(GL_BLEND);
            } else {
                glDisable(GL_BLEND);
            }
            glDepthFunc((i & 2) ? GL_LEQUAL : GL_ALWAYS);
            glBindTexture(GL_TEXTURE_2D, textures[(i >> 2) & 1]);
            glDrawArrays(GL_TRIANGLE_FAN, i * 4, 4);
        }
        uint8_t pixel[4];
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    }
    state.counters["draws/s"] = benchmark::Counter(kDraws, benchmark::Counter::kIsIterationInvariantRate);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(2, textures);
    glDeleteTextures(1, &color);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteProgram(program);
}
BENCHMARK(BM_DirectGLDraws)->Unit(benchmark::kMillisecond);

}  // namespace
