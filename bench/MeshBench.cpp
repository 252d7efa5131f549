// Mesh benchmarks, each beside the same work done without the engine's mesh code, on the graphics
// layer's recorder (the processor's share):
// - a 100,000-vertex mesh (positions, normals, texture coordinates; a 400 x 250 grid whose
//   triangles cover the vertices 16-bit indices reach) loaded by name through the object cache,
//   its streams raw and compressed by the test encoder, against reading the same file bytes and
//   filling the same layer buffers (three vertex buffers and the index buffer) by hand: copied
//   when raw, decoded (with the normals' reference directions) when compressed;
// - TriangleSet::GetEffect of a cached variant for 2,000 triangle sets a frame, against a
//   std::unordered_map from each set's effect handle to the variant's effect.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchAnchor.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/File/PlatformFolder.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Render/Device/MeshStreamEncoder.h"
#include "tools/effect-pack/EffectPack.h"
#include "tools/mesh-tool/MeshSource.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

// A recording device with a memory folder for meta streams and the object cache (no effect
// manager: the mesh's effect choices find nothing and cost nothing).
struct MeshWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    bool ok = false;

    MeshWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        ok = RenderDevice::CreateRecording({.mWindowSize = Vector2(64.0f, 64.0f), .mbResourcesOnly = false});
    }
    ~MeshWorld() {
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }
};

constexpr int32_t kColumns = 400, kRows = 250, kVertices = kColumns * kRows;

struct GridMesh {
    std::vector<std::array<float, 3>> points, normals;
    std::vector<std::array<float, 2>> uvs;
    int32_t indexCount = 0;
    std::string raw, compressed;
};

// The grid as mesh-tool source, built and written plain by the engine's writer as "grid.d3dmesh";
// the compressed form swaps its three stream blocks for the test encoder's.
GridMesh MakeGrid(MeshWorld &world) {
    GridMesh g;
    std::string source = "set -1 Normal\n";
    for (int32_t y = 0; y < kRows; ++y)
        for (int32_t x = 0; x < kColumns; ++x) {
            const float px = static_cast<float>(x) * 0.1f, py = static_cast<float>(y) * 0.1f;
            const float pz = 0.25f * std::sin(px) * std::cos(py);
            // The surface's normal: (-dz/dx, -dz/dy, 1), normalised.
            const float nx = -0.25f * std::cos(px) * std::cos(py), ny = 0.25f * std::sin(px) * std::sin(py);
            const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
            g.points.push_back({px, py, pz});
            g.normals.push_back({nx / length, ny / length, 1.0f / length});
            g.uvs.push_back({static_cast<float>(x) / (kColumns - 1), static_cast<float>(y) / (kRows - 1)});
            source += "vertex " + std::to_string(px) + " " + std::to_string(py) + " " + std::to_string(pz) + " " +
                      std::to_string(nx / length) + " " + std::to_string(ny / length) + " " +
                      std::to_string(1.0f / length) + " " + std::to_string(g.uvs.back()[0]) + " " +
                      std::to_string(g.uvs.back()[1]) + "\n";
        }
    for (int32_t y = 0; y + 1 < kRows; ++y)
        for (int32_t x = 0; x + 1 < kColumns; ++x) {
            const int32_t v = y * kColumns + x, down = v + kColumns;
            if (down + 1 > 65535)
                continue;
            source += "tri " + std::to_string(v) + " " + std::to_string(down) + " " + std::to_string(v + 1) + "\n";
            source += "tri " + std::to_string(v + 1) + " " + std::to_string(down) + " " + std::to_string(down + 1) + "\n";
            g.indexCount += 6;
        }
    D3DMesh mesh;
    std::string error;
    if (!mesh_tool::BuildMesh(source, "grid.d3dmesh", mesh, error))
        return g;
    {
        MetaStream out;
        out.Open("M:\\grid.d3dmesh", MetaStream::eMetaStream_Write);
        out.SetScrambled(false);
        PerformMetaSerialize(&mesh, &out);
        out.Close();
    }
    g.raw = world.fs.mDirectory.Get("grid.d3dmesh");
    // Read back the text's rounding so both forms carry the same values.
    for (int32_t i = 0; i < kVertices; ++i) {
        const char *p = g.raw.data() + g.raw.size() - (16 + static_cast<size_t>(kVertices) * 8) -
                        (16 + static_cast<size_t>(kVertices) * 12) * 2 + 16 + static_cast<size_t>(i) * 12;
        std::memcpy(g.points[static_cast<size_t>(i)].data(), p, 12);
    }
    std::vector<std::array<float, 2>> angles;
    for (const auto &n : g.normals)
        angles.push_back(mesh_test::AnglesOf(n));
    g.compressed = mesh_test::CompressTail(
        g.raw, 13 + 2 * g.indexCount,
        {{kVertices, 12, 1, mesh_test::EncodePositions(g.points)},
         {kVertices, 12, 2, mesh_test::EncodePairs(angles, mesh_test::PairKind::eNormals)},
         {kVertices, 8, 3, mesh_test::EncodePairs(g.uvs, mesh_test::PairKind::eTexCoords)}});
    return g;
}

// The anchor: the file's bytes read, then the index buffer and the three streams made on the
// layer and filled from the blocks at the file's end.
void BM_MeshHandFilled100k(benchmark::State &state) {
    MeshWorld world;
    const GridMesh g = MakeGrid(world);
    if (!world.ok || g.raw.empty()) {
        state.SkipWithError("the grid was not made");
        return;
    }
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    const size_t indexBytes = 2 * static_cast<size_t>(g.indexCount);
    const size_t streamBytes[3] = {static_cast<size_t>(kVertices) * 12, static_cast<size_t>(kVertices) * 12,
                                   static_cast<size_t>(kVertices) * 8};
    for (auto _ : state) {
        const std::string bytes = world.fs.mDirectory.Get("grid.d3dmesh");
        size_t at = bytes.size() - (13 + indexBytes + 48 + streamBytes[0] + streamBytes[1] + streamBytes[2]) + 13;
        IDirect3DIndexBuffer9 *indices = nullptr;
        device->CreateIndexBuffer(static_cast<UINT>(indexBytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                  &indices, nullptr);
        void *data = nullptr;
        indices->Lock(0, 0, &data, 0);
        std::memcpy(data, bytes.data() + at, indexBytes);
        indices->Unlock();
        at += indexBytes;
        IDirect3DVertexBuffer9 *streams[3] = {};
        for (int s = 0; s < 3; ++s) {
            at += 16;
            device->CreateVertexBuffer(static_cast<UINT>(streamBytes[s]), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED,
                                       &streams[s], nullptr);
            streams[s]->Lock(0, 0, &data, 0);
            std::memcpy(data, bytes.data() + at, streamBytes[s]);
            streams[s]->Unlock();
            at += streamBytes[s];
        }
        benchmark::DoNotOptimize(streams);
        for (IDirect3DVertexBuffer9 *stream : streams)
            stream->Release();
        indices->Release();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}
BENCHMARK(BM_MeshHandFilled100k)->Unit(benchmark::kMillisecond);

// --- The compressed anchor: the same bytes decoded by hand ---------------------------------------

// Fields least significant bit first; a 64-bit load per field where eight bytes remain.
struct HandBits {
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint64_t at = 0;
    uint32_t Read(uint32_t n) {
        if (n == 0)
            return 0;
        uint64_t word = 0;
        const size_t byte = static_cast<size_t>(at >> 3);
        std::memcpy(&word, data + byte, byte + 8 <= size ? 8 : size - byte);
        at += n;
        return static_cast<uint32_t>((word >> ((at - n) & 7)) & ((uint64_t(1) << n) - 1));
    }
    float Float() {
        const uint32_t word = Read(32);
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }
};

// A block's scale: a code of R bits over [lo, hi] when flagged, else a raw float.
float HandScale(HandBits &bits, uint32_t codeBits, float lo, float hi) {
    if (bits.Read(1) == 0)
        return bits.Float();
    const uint32_t q = bits.Read(codeBits), m = static_cast<uint32_t>((uint64_t(1) << codeBits) - 1);
    return q == m ? hi : static_cast<float>(double(lo) + double(hi - lo) * double(q) / double(m));
}

// -s + 2s (q / m), in double and rounded once.
struct HandField {
    uint32_t width = 0;
    double twice = 0.0, negated = 0.0, m = 1.0;
    void Set(uint32_t w, float s) {
        width = w;
        twice = 2.0f * s;
        negated = -s;
        m = static_cast<double>((uint64_t(1) << w) - 1);
    }
    float Read(HandBits &bits) const {
        return width == 0 ? 0.0f : static_cast<float>(negated + twice * (double(bits.Read(width)) / m));
    }
};

void HandStore(uint8_t *to, size_t i, uint32_t stride, const float *v, size_t n) {
    std::memcpy(to + i * stride, v, n * 4);
}

// A position frame into `to`: running positions from (0, 0, 0).
void HandPositions(HandBits bits, uint8_t *to, uint32_t count, uint32_t stride) {
    const uint32_t codeBits = bits.Read(4);
    uint32_t widthBits[3];
    for (uint32_t &w : widthBits)
        w = bits.Read(3);
    const uint32_t runBits = bits.Read(4);
    const float lo = bits.Float(), hi = bits.Float();
    float p[3] = {0, 0, 0};
    for (uint32_t i = 0; i < count;) {
        const float scale = HandScale(bits, codeBits, lo, hi);
        HandField f[3];
        for (int c = 0; c < 3; ++c)
            f[c].Set(bits.Read(widthBits[c]), scale);
        for (uint32_t last = i + bits.Read(runBits); i < last; ++i) {
            if (bits.Read(1) == 0)
                for (int c = 0; c < 3; ++c)
                    p[c] += f[c].Read(bits);
            HandStore(to, i, stride, p, 3);
        }
    }
}

// A two-field element after its header (R, two width sizes, run bits; min, max, first pair):
// `vertex` turns each vertex's pair of fields (and its flag, when `flagged`) into its values.
template <class Vertex>
void HandPairs(const uint8_t *header, uint32_t count, bool flagged, Vertex vertex) {
    float floats[4];
    std::memcpy(floats, header + 4, 16);
    uint32_t n = 0;
    std::memcpy(&n, header + 20, 4);
    HandBits bits{header + 24, n, 0};
    for (uint32_t i = 1; i < count;) {
        const float scale = HandScale(bits, header[0], floats[0], floats[1]);
        HandField f[2];
        for (int c = 0; c < 2; ++c)
            f[c].Set(bits.Read(header[1 + c]), scale);
        for (uint32_t last = i + bits.Read(header[3]); i < last; ++i) {
            const bool flag = flagged && bits.Read(1) != 0;
            const float d0 = f[0].Read(bits), d1 = f[1].Read(bits);
            vertex(i, flag, d0, d1);
        }
    }
}

void HandNormal(uint8_t *to, size_t i, float theta, float phi) {
    const float sp = std::sin(phi);
    const float n[3] = {std::cos(theta) * sp, std::sin(theta) * sp, std::cos(phi)};
    HandStore(to, i, 12, n, 3);
}

// The anchor of the compressed load: the file's bytes read, the index buffer and the three
// streams made on the layer, positions and texture coordinates decoded straight into their
// buffers, the normals' reference directions (per vertex, the normalised mean of the unit normals
// of its triangles, as angles; an unused vertex repeats the one before) computed from the index
// buffer and the positions, and the normals decoded against them. Before timing, its buffers are
// compared with the mesh the engine loads from the same bytes.
void BM_MeshHandDecoded100k(benchmark::State &state) {
    MeshWorld world;
    const GridMesh g = MakeGrid(world);
    if (!world.ok || g.raw.empty()) {
        state.SkipWithError("the grid was not made");
        return;
    }
    world.fs.mDirectory.Put("grid.d3dmesh", g.compressed);
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    const size_t indexBytes = 2 * static_cast<size_t>(g.indexCount);
    const size_t rawStreams = static_cast<size_t>(kVertices) * (12 + 12 + 8);
    // The members before the index buffer are the raw file's.
    const size_t members = g.raw.size() - (13 + indexBytes + 48 + rawStreams);
    const UINT streamBytes[3] = {kVertices * 12, kVertices * 12, kVertices * 8};
    std::vector<float> decoded[3];
    auto decode = [&](bool keep) {
        const std::string bytes = world.fs.mDirectory.Get("grid.d3dmesh");
        const auto *file = reinterpret_cast<const uint8_t *>(bytes.data());
        size_t at = members + 13;
        IDirect3DIndexBuffer9 *indices = nullptr;
        device->CreateIndexBuffer(static_cast<UINT>(indexBytes), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                  &indices, nullptr);
        void *data = nullptr;
        indices->Lock(0, 0, &data, 0);
        std::memcpy(data, file + at, indexBytes);
        indices->Unlock();
        at += indexBytes;
        IDirect3DVertexBuffer9 *streams[3] = {};
        for (int s = 0; s < 3; ++s)
            device->CreateVertexBuffer(streamBytes[s], D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &streams[s], nullptr);
        // Positions.
        at += 16;
        uint32_t n = 0;
        std::memcpy(&n, file + at, 4);
        streams[0]->Lock(0, 0, &data, 0);
        HandPositions(HandBits{file + at + 4, n, 0}, static_cast<uint8_t *>(data), kVertices, 12);
        streams[0]->Unlock();
        at += 4 + n;
        // Reference directions from the locked indices and positions.
        at += 16;
        std::vector<float> sums(static_cast<size_t>(kVertices) * 3, 0.0f), references(static_cast<size_t>(kVertices) * 2, 0.0f);
        std::vector<int32_t> counts(kVertices, 0);
        void *indexData = nullptr, *positionData = nullptr;
        indices->Lock(0, 0, &indexData, D3DLOCK_READONLY);
        streams[0]->Lock(0, 0, &positionData, D3DLOCK_READONLY);
        const auto *index = static_cast<const uint16_t *>(indexData);
        const auto *position = static_cast<const float *>(positionData);
        for (int32_t k = 0; k < g.indexCount; k += 3) {
            const uint32_t i[3] = {index[k], index[k + 1], index[k + 2]};
            const float *p0 = position + 3 * i[0], *p1 = position + 3 * i[1], *p2 = position + 3 * i[2];
            const float e1[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
            const float e2[3] = {p0[0] - p2[0], p0[1] - p2[1], p0[2] - p2[2]};
            float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            if (length >= 1e-20f)
                for (float &v : c)
                    v /= length;
            for (uint32_t v : i) {
                for (int d = 0; d < 3; ++d)
                    sums[3 * v + d] += c[d];
                ++counts[v];
            }
        }
        streams[0]->Unlock();
        indices->Unlock();
        for (int32_t v = 0; v < kVertices; ++v) {
            float *record = references.data() + 2 * v;
            if (counts[v] == 0) {
                if (v > 0) {
                    record[0] = record[-2];
                    record[1] = record[-1];
                }
                continue;
            }
            float a[3];
            for (int d = 0; d < 3; ++d)
                a[d] = sums[3 * v + d] / static_cast<float>(counts[v]);
            const float length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
            if (length >= 1e-20f)
                for (float &x : a)
                    x /= length;
            record[0] = a[0] == 0.0f && a[1] == 0.0f ? 0.0f : std::atan2(a[1], a[0]);
            record[1] = a[2] >= 1.0f ? 0.0f : a[2] <= -1.0f ? 3.1415927f : std::acos(a[2]);
        }
        // Normals against their references.
        const uint8_t *header = file + at;
        std::memcpy(&n, header + 20, 4);
        streams[1]->Lock(0, 0, &data, 0);
        auto *normals = static_cast<uint8_t *>(data);
        float first[2];
        std::memcpy(first, header + 12, 8);
        float theta = first[0], phi = first[1];
        HandNormal(normals, 0, theta, phi);
        HandPairs(header, kVertices, true, [&](uint32_t i, bool continues, float d0, float d1) {
            theta = (continues ? theta : references[2 * i]) + d0;
            phi = (continues ? phi : references[2 * i + 1]) + d1;
            HandNormal(normals, i, theta, phi);
        });
        streams[1]->Unlock();
        at += 24 + n;
        // Texture coordinates.
        at += 16;
        header = file + at;
        streams[2]->Lock(0, 0, &data, 0);
        auto *uvs = static_cast<uint8_t *>(data);
        float uv[2];
        std::memcpy(uv, header + 12, 8);
        HandStore(uvs, 0, 8, uv, 2);
        HandPairs(header, kVertices, false, [&](uint32_t i, bool, float d0, float d1) {
            uv[0] += d0;
            uv[1] += d1;
            HandStore(uvs, i, 8, uv, 2);
        });
        streams[2]->Unlock();
        for (int s = 0; keep && s < 3; ++s) {
            streams[s]->Lock(0, 0, &data, D3DLOCK_READONLY);
            decoded[s].assign(static_cast<const float *>(data), static_cast<const float *>(data) + streamBytes[s] / 4);
            streams[s]->Unlock();
        }
        benchmark::DoNotOptimize(streams);
        for (IDirect3DVertexBuffer9 *stream : streams)
            stream->Release();
        indices->Release();
    };
    decode(true);
    {
        Handle<D3DMesh> handle(world.cache.RetrieveObject("grid.d3dmesh", GetMetaClassDescription<D3DMesh>()));
        D3DMesh *mesh = handle.GetObject();
        K7VertexBuffer *buffers[3] = {mesh != nullptr ? mesh->mpPositions : nullptr, mesh != nullptr ? mesh->mpNormals : nullptr,
                                      mesh != nullptr ? mesh->mpTexCoords0 : nullptr};
        for (int s = 0; s < 3; ++s) {
            if (buffers[s] == nullptr || !buffers[s]->Lock(true)) {
                state.SkipWithError("the engine did not load the grid");
                return;
            }
            const auto *engine = static_cast<const float *>(buffers[s]->mpLockedData);
            for (size_t i = 0; i < decoded[s].size(); ++i)
                if (!(std::fabs(engine[i] - decoded[s][i]) <= 1e-4f)) {
                    buffers[s]->Unlock();
                    state.SkipWithError("the hand decoder and the engine disagree");
                    return;
                }
            buffers[s]->Unlock();
        }
    }
    world.cache.ReleaseAllNonPurgeable();
    world.cache.FlushAll();
    for (auto _ : state)
        decode(false);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
}
BENCHMARK(BM_MeshHandDecoded100k)->Unit(benchmark::kMillisecond);

// Argument: 0 raw streams, 1 compressed streams.
void BM_MeshLoad100k(benchmark::State &state) {
    MeshWorld world;
    const GridMesh g = MakeGrid(world);
    if (!world.ok || g.raw.empty()) {
        state.SkipWithError("the grid was not made");
        return;
    }
    const bool compressed = state.range(0) != 0;
    world.fs.mDirectory.Put("grid.d3dmesh", compressed ? g.compressed : g.raw);
    for (auto _ : state) {
        {
            Handle<D3DMesh> handle(world.cache.RetrieveObject("grid.d3dmesh", GetMetaClassDescription<D3DMesh>()));
            D3DMesh *mesh = handle.GetObject();
            if (mesh == nullptr || mesh->GetNumVerts() != kVertices || mesh->mpPositions->IsCompressed() != compressed) {
                state.SkipWithError("the mesh did not load");
                break;
            }
        }
        world.cache.ReleaseAllNonPurgeable();
        world.cache.FlushAll();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVertices);
    SetAnchor(state, compressed ? "BM_MeshHandDecoded100k" : "BM_MeshHandFilled100k");
}
BENCHMARK(BM_MeshLoad100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- Effects of triangle sets -------------------------------------------------------------------

const char kManifest[] = "technique 0\npass\nstreams 0x3\n"
                         "vs\nvs_3_0\ndcl_position v0\ndcl_texcoord0 v1\ndcl_position o0\ndcl_texcoord0 o1\n"
                         "mul r0, v0.x, c10\nmad r0, v0.y, c11, r0\nmad r0, v0.z, c12, r0\nadd o0, r0, c13\n"
                         "mov o1, v1\nend\n"
                         "ps\nps_3_0\ndcl_texcoord0 v0\ndcl_2d s0\ntexld r0, v0, s0\nmul oC0, r0, c0\nend\n"
                         "vertex sWorldViewProjectionMatrix 10\npixel sMaterialDiffuseColor 0\n"
                         "pixel Sampler_sDiffuseMap 0\n";
constexpr uint32_t kTwoLights = 0x2;
constexpr int32_t kSets = 2000, kMainPass = 3;

// The main effect (type 0, no features) and its two-light variant packed into a folder of their
// own, mounted as the game data; 2,000 triangle sets whose main pass slots hold the effect.
struct SetsWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    std::string root;
    FileSysBase fileSystem;
    DirectoryWin32 folder;
    std::unique_ptr<ObjCacheMgr> cache;
    std::vector<D3DMesh::TriangleSet> sets;
    bool ok = false;

    SetsWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        RenderDevice::ResetProcessDefaults();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        char pattern[] = "/tmp/mesh-bench-XXXXXX";
        root = mkdtemp(pattern);
        const std::string manifest = std::string("effect NormalMap3Lights features 0x0 variance 0\n") + kManifest +
                                     "effect NormalMap3Lights features 0x0 variance 0x2\n" + kManifest;
        std::vector<std::unique_ptr<K7EffectBinary>> binaries;
        std::string error;
        if (!effect_pack::ParseManifest(manifest, ".", binaries, error) || binaries.size() != 2)
            return;
        for (std::unique_ptr<K7EffectBinary> &binary : binaries)
            if (effect_pack::WriteBinary(*binary, root).empty())
                return;
        folder.Initialize(String((root + "/").c_str()), false, 0);
        fileSystem.AddDirectory(&folder, true);
        fileSystem.SetRootDirectory(FileSysBase::eRootGameData, &folder);
        cache = std::make_unique<ObjCacheMgr>();
        K7EffectManager::Create();
        const Handle<K7EffectBinary> main = K7EffectManager::GetEffectVariant(0, 0, 0);
        sets.resize(kSets);
        for (D3DMesh::TriangleSet &set : sets)
            set.mPassEffects[kMainPass] = main;
        ok = sets[0].GetEffect(kMainPass, kTwoLights) != nullptr &&
             sets[0].GetEffect(kMainPass, kTwoLights) != sets[0].GetEffect(kMainPass, 0);
    }
    ~SetsWorld() {
        sets.clear();
        K7EffectManager::Shutdown();
        cache->FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        cache.reset();
        fileSystem.ClearRoots();
        fileSystem.RemoveDirectoryA(&folder);
        PlatformFolder::RemoveTree(root.c_str());
        RenderDevice::ResetProcessDefaults();
    }
};

void BM_TriangleSetGetEffect2000(benchmark::State &state) {
    SetsWorld world;
    if (!world.ok) {
        state.SkipWithError("the effects did not load");
        return;
    }
    for (auto _ : state)
        for (const D3DMesh::TriangleSet &set : world.sets)
            benchmark::DoNotOptimize(set.GetEffect(kMainPass, kTwoLights));
    SetAnchor(state, "BM_EffectHandleMap2000");
}
BENCHMARK(BM_TriangleSetGetEffect2000)->Unit(benchmark::kMicrosecond);

// The anchor: each set's slot handle looked up in a hash map from the handle's record to the
// variant's effect.
void BM_EffectHandleMap2000(benchmark::State &state) {
    SetsWorld world;
    if (!world.ok) {
        state.SkipWithError("the effects did not load");
        return;
    }
    std::unordered_map<const HandleObjectInfo *, K7Effect *> effects;
    effects.emplace(world.sets[0].mPassEffects[kMainPass].GetHandleObjectInfo(),
                    world.sets[0].GetEffect(kMainPass, kTwoLights));
    effects.emplace(nullptr, nullptr);
    for (auto _ : state)
        for (const D3DMesh::TriangleSet &set : world.sets)
            benchmark::DoNotOptimize(effects.find(set.mPassEffects[kMainPass].GetHandleObjectInfo())->second);
}
BENCHMARK(BM_EffectHandleMap2000)->Unit(benchmark::kMicrosecond);

} // namespace
