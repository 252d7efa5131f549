// Texture and index-buffer benchmarks, each beside the same work done without the engine's
// layer, on the graphics layer's recorder (the processor's share; every managed texture is kept
// in memory):
// - a 2048 x 2048 "d3dtx" texture (DXT5 and A8R8G8B8, mip levels in the file) loaded by name
//   through the object cache, against D3DXCreateTextureFromFileInMemoryEx on the same DDS bytes;
// - K7Texture::Compress of a 1024 x 1024 A8R8G8B8 image (DXT5) against libsquish called directly
//   with the same fitting;
// - a mesh-sized compressed index block read into a K7IndexBuffer (members, device buffer, one
//   lock, decoding) against a plain decoder of the same block written from its description.
#include <benchmark/benchmark.h>

#include <squish.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchAnchor.h"
#include "RenderBenchSupport.h"
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3DX/D3DX9.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"
#include "bench/HeldWorld.h"

namespace {

// A recording device with a memory folder for meta streams and the object cache.
struct TextureWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    bool ok = false;

    explicit TextureWorld(D3D9BackendKind backend = D3D9BackendKind::Recorder) {
        InitializeAllMetaClassDescriptions();
        ok = StartBenchDevice(backend, 64.0f, 64.0f);
    }
    ~TextureWorld() {
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        RenderDevice::Shutdown();
        RenderDevice::ResetProcessDefaults();
        D3D9SetConfiguration(D3D9Configuration());
    }
};

// Arguments: the format (0 DXT5, 1 A8R8G8B8) and the backend (0 the recorder, 1 llvmpipe).
D3DFORMAT FormatOf(int64_t arg) { return arg == 0 ? D3DFMT_DXT5 : D3DFMT_A8R8G8B8; }
D3D9BackendKind BackendOf(int64_t arg) { return arg == 0 ? D3D9BackendKind::Recorder : D3D9BackendKind::OpenGLHeadless; }

size_t LevelSize(IDirect3DTexture9 *texture, DWORD level) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(level, &desc);
    return D3D9LevelSize(desc.Format, desc.Width, desc.Height);
}

// A 2048 x 2048 texture of the format with its mip levels, painted, as a d3dtx file (the plain
// form) in the world's folder; answers the DDS bytes of its image record.
std::string MakeTextureFile(TextureWorld &world, D3DFORMAT format) {
    K7Texture texture;
    texture.Create(2048, 2048, true, true);
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    for (int32_t y = 0; y < 2048; ++y)
        for (int32_t x = 0; x < 2048; ++x) {
            uint8_t *p = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 4;
            p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y),
            p[3] = static_cast<uint8_t>(x + y);
        }
    texture.Unlock(0);
    if (format == D3DFMT_DXT5) {
        // Painted blocks copied into DXT5 without fitting them: the loaders only move blocks.
        IDirect3DTexture9 *blocks = nullptr;
        OutsideLibrary([&] {
            return D3DXCreateTexture(RenderDevice::GetDevice(), 2048, 2048, 0, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &blocks);
        });
        for (DWORD level = 0; level < blocks->GetLevelCount(); ++level) {
            std::vector<uint8_t> bytes(LevelSize(blocks, level));
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
            blocks->Device()->WriteSurfaceBytes(blocks->LevelSurface(level), bytes.data(), bytes.size());
        }
        texture.AttachD3DTexture(blocks);
        blocks->Release();
    } else {
        texture.GenerateMipMaps();
    }
    texture.mName = "bench.d3dtx";
    texture.mbEmbedMipMaps = true;
    {
        MetaStream out;
        out.Open("M:\\bench.d3dtx", MetaStream::eMetaStream_Write);
        out.SetScrambled(false);
        PerformMetaSerialize(&texture, &out);
        out.Close();
    }
    const std::string file = world.fs.mDirectory.Get("bench.d3dtx");
    const size_t dds = file.find("DDS ");
    uint32_t n = 0;
    std::memcpy(&n, file.data() + dds - 4, 4);
    return file.substr(dds, n);
}

void BM_LayerLoadDds2048(benchmark::State &state) {
    TextureWorld world(BackendOf(state.range(1)));
    const D3DFORMAT format = FormatOf(state.range(0));
    const std::string dds = MakeTextureFile(world, format);
    for (auto _ : state) {
        IDirect3DTexture9 *texture = nullptr;
        D3DXCreateTextureFromFileInMemoryEx(RenderDevice::GetDevice(), dds.data(), static_cast<UINT>(dds.size()), 2048,
                                            2048, D3DX_DEFAULT, 0, format, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                            nullptr, nullptr, &texture);
        benchmark::DoNotOptimize(texture);
        texture->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dds.size()));
}
BENCHMARK(BM_LayerLoadDds2048)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_TextureLoad2048(benchmark::State &state) {
    TextureWorld world(BackendOf(state.range(1)));
    const D3DFORMAT format = FormatOf(state.range(0));
    const std::string dds = MakeTextureFile(world, format);
    for (auto _ : state) {
        {
            Handle<K7Texture> handle = world.cache.RetrieveObject("bench.d3dtx", nullptr);
            K7Texture *texture = handle.GetObject();
            if (texture == nullptr || texture->mD3DFormat != static_cast<int32_t>(format)) {
                state.SkipWithError("the texture did not load");
                break;
            }
        }
        world.cache.ReleaseAllNonPurgeable();
        world.cache.FlushAll();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dds.size()));
    SetAnchor(state, "BM_LayerLoadDds2048/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)));
}
BENCHMARK(BM_TextureLoad2048)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// --- Compression --------------------------------------------------------------------------------

std::vector<uint8_t> Picture1024() {
    std::vector<uint8_t> rgba(1024u * 1024 * 4);
    for (uint32_t y = 0; y < 1024; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            uint8_t *p = &rgba[(static_cast<size_t>(y) * 1024 + x) * 4];
            p[0] = static_cast<uint8_t>(x / 4 + y / 8), p[1] = static_cast<uint8_t>(y / 4), p[2] = static_cast<uint8_t>((x ^ y) / 8),
            p[3] = static_cast<uint8_t>(255 - x / 8);
        }
    return rgba;
}

void BM_SquishCompress1024(benchmark::State &state) {
    const std::vector<uint8_t> rgba = Picture1024();
    std::vector<uint8_t> blocks(static_cast<size_t>(squish::GetStorageRequirements(1024, 1024, squish::kDxt5)));
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), 1024, 1024, blocks.data(), squish::kDxt5 | squish::kColourClusterFit);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_SquishCompress1024)->Unit(benchmark::kMillisecond);

void BM_TextureCompress1024(benchmark::State &state) {
    TextureWorld world;
    const std::vector<uint8_t> rgba = Picture1024();
    for (auto _ : state) {
        state.PauseTiming();
        K7Texture texture;
        texture.Create(1024, 1024, true, false);
        int32_t pitch = 0;
        auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
        for (size_t i = 0; i < 1024u * 1024; ++i) {
            bits[i * 4 + 0] = rgba[i * 4 + 2], bits[i * 4 + 1] = rgba[i * 4 + 1], bits[i * 4 + 2] = rgba[i * 4],
                         bits[i * 4 + 3] = rgba[i * 4 + 3];
        }
        texture.Unlock(0);
        state.ResumeTiming();
        texture.Compress();
        benchmark::DoNotOptimize(texture.GetD3DTexture());
    }
    SetAnchor(state, "BM_SquishCompress1024");
}
BENCHMARK(BM_TextureCompress1024)->Unit(benchmark::kMillisecond);

// --- Compressed indices -------------------------------------------------------------------------

constexpr int32_t kGrid = 250; // a 250 x 250 vertex grid (16-bit indices): 372,006 indices

// The index list of the grid's triangles, and its compressed block: the first index, then runs of
// up to 127 deltas at the width the largest of them needs.
struct IndexBlock {
    std::vector<uint16_t> indices;
    std::string block;
};

IndexBlock MakeIndexBlock() {
    IndexBlock b;
    for (int32_t y = 0; y + 1 < kGrid; ++y)
        for (int32_t x = 0; x + 1 < kGrid; ++x) {
            const auto v = static_cast<uint16_t>(y * kGrid + x);
            const uint16_t right = v + 1, down = static_cast<uint16_t>(v + kGrid);
            for (uint16_t i : {v, down, right, right, down, static_cast<uint16_t>(down + 1)})
                b.indices.push_back(i);
        }
    std::string bits;
    uint64_t count = 0;
    auto put = [&](uint32_t value, uint32_t width) {
        for (uint32_t i = 0; i < width; ++i, ++count) {
            if (count % 8 == 0)
                bits.push_back('\0');
            if ((value >> i) & 1)
                bits.back() = static_cast<char>(bits.back() | (1 << (count % 8)));
        }
    };
    for (size_t at = 1; at < b.indices.size();) {
        const size_t run = std::min<size_t>(127, b.indices.size() - at);
        uint32_t width = 0;
        for (size_t i = at; i < at + run; ++i) {
            const int32_t delta = int32_t(b.indices[i]) - int32_t(b.indices[i - 1]);
            while ((1u << width) <= static_cast<uint32_t>(std::abs(delta)))
                ++width;
        }
        put(width, 4);
        put(static_cast<uint32_t>(run), 7);
        for (size_t i = at; i < at + run; ++i) {
            const int32_t delta = int32_t(b.indices[i]) - int32_t(b.indices[i - 1]);
            put(delta < 0 ? 1 : 0, 1);
            put(static_cast<uint32_t>(std::abs(delta)), width);
        }
        at += run;
    }
    bits.resize((bits.size() + 3) / 4 * 4, '\0');
    const uint16_t first = b.indices[0];
    const auto length = static_cast<int32_t>(bits.size());
    b.block.append(reinterpret_cast<const char *>(&first), 2);
    b.block.append(reinterpret_cast<const char *>(&length), 4);
    b.block += bits;
    return b;
}

// The decoder as the block's description reads it: 32-bit words, each field taking the rest of
// its word as its low part and the rest from the next word.
void PlainDecode(const std::string &block, int32_t count, uint16_t *out) {
    uint16_t first;
    int32_t length;
    std::memcpy(&first, block.data(), 2);
    std::memcpy(&length, block.data() + 2, 4);
    const auto *words = reinterpret_cast<const uint8_t *>(block.data() + 6);
    uint32_t cursor = 0;
    auto field = [&](uint32_t width) -> uint32_t {
        if (width == 0)
            return 0;
        uint32_t word, value;
        std::memcpy(&word, words + (cursor / 32) * 4, 4);
        const uint32_t offset = cursor % 32, low = 32 - offset;
        value = word >> offset;
        if (width > low) {
            std::memcpy(&word, words + (cursor / 32 + 1) * 4, 4);
            value |= word << low;
        }
        cursor += width;
        return width == 32 ? value : value & ((1u << width) - 1);
    };
    int32_t v = first;
    out[0] = first;
    int32_t produced = 1;
    while (produced < count) {
        const uint32_t width = field(4), run = field(7);
        for (uint32_t i = 0; i < run; ++i) {
            const uint32_t sign = field(1), magnitude = field(width);
            v = sign != 0 ? v - static_cast<int32_t>(magnitude) : v + static_cast<int32_t>(magnitude);
            out[produced++] = static_cast<uint16_t>(v);
        }
    }
}

void BM_PlainIndexDecoder(benchmark::State &state) {
    const IndexBlock b = MakeIndexBlock();
    std::vector<uint16_t> out(b.indices.size());
    for (auto _ : state) {
        PlainDecode(b.block, static_cast<int32_t>(b.indices.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    if (out != b.indices)
        state.SkipWithError("the plain decoder is wrong");
    state.counters["ns/index"] =
        benchmark::Counter(static_cast<double>(b.indices.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainIndexDecoder)->Unit(benchmark::kMicrosecond);

void BM_IndexBufferCompressed(benchmark::State &state) {
    TextureWorld world;
    const IndexBlock b = MakeIndexBlock();
    K7IndexBuffer buffer;
    // The file: the members (compressed 16-bit indices), then the block.
    buffer.mFormat = 101;
    buffer.mNumIndicies = static_cast<int32_t>(b.indices.size());
    {
        MetaStream out;
        out.Open("M:\\indices.bin", MetaStream::eMetaStream_Write);
        out.SetScrambled(false);
        PerformMetaSerialize(&buffer, &out);
        out.Close();
    }
    std::string file = world.fs.mDirectory.Get("indices.bin");
    file[file.size() - 4] = 1; // the compressed bit of mFlags
    world.fs.mDirectory.Put("indices.bin", file + b.block);
    MetaStream in;
    in.Open("indices.bin", MetaStream::eMetaStream_Read);
    const int32_t start = in.GetPosition();
    for (auto _ : state) {
        in.Seek(start, FileInterface::eSeekBegin);
        PerformMetaSerialize(&buffer, &in);
        if (!buffer.SerializeIndexData(in)) {
            state.SkipWithError("the block did not read");
            break;
        }
    }
    if (buffer.Lock()) {
        if (std::memcmp(buffer.mpLockedData, b.indices.data(), b.indices.size() * 2) != 0)
            state.SkipWithError("the indices differ");
        buffer.Unlock();
    }
    state.counters["ns/index"] =
        benchmark::Counter(static_cast<double>(b.indices.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
    SetAnchor(state, "BM_PlainIndexDecoder");
}
BENCHMARK(BM_IndexBufferCompressed)->Unit(benchmark::kMicrosecond);

} // namespace
