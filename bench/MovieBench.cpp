// Benchmarks of the movie player on a 640 x 360, 30 frames per second movie the movie tool
// writes (3 s, looping), with its planes on the render device's recorder:
// - one frame: MoviePlayer::DecodeFrame (the frame's packet decoded, the three planes copied into
//   the locked plane textures) against libtheora driven by hand on the same packets
//   (th_decode_packetin, th_decode_ycbcr_out) with the same three texture locks, row copies and
//   unlocks;
// - 30 s of the movie at its rate (900 frames): the engine-heap calls after the open, counted
//   (expected 0: the movie's own memory came from the scratch region or the heap at open).
#include <benchmark/benchmark.h>

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cstring>
#include <string>
#include <vector>

#include "Core/Heap.h"
#include "Core/Timer.h"
#include "Platform/Debug/DebugOutput.h"
#include "Render/Device/K7Texture.h"
#include "Sound/MoviePlayer.h"
#include "bench/BenchAnchor.h"
#include "bench/RenderBenchSupport.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"
#include "tools/movie-tool/MovieWriter.h"

namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 30, kFrames = 90;

uint32_t gClock = 0;
uint32_t ReadClock() { return gClock; }
bool NotSuspended() { return false; }
void Quiet(const char *, void *) {}

const std::vector<uint8_t> &Movie() {
    static const std::vector<uint8_t> bytes = [] {
        movie_tool::MovieRecipe recipe;
        recipe.width = kWidth;
        recipe.height = kHeight;
        recipe.fpsNumerator = kFps;
        recipe.frames = kFrames;
        recipe.sound = false;
        recipe.quality = 40;
        return movie_tool::WriteMovie(recipe);
    }();
    return bytes;
}

// The movie player on the recorder device, the movie in a memory folder, on a clock it moves.
struct MovieWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files
    metastream_test::MemoryFileSystem files;
    bool ok = false;
    MovieWorld() {
        PlatformDebugOutput::SetSink(&Quiet, nullptr);
        InitializeAllMetaClassDescriptions();
        ok = StartBenchDevice(D3D9BackendKind::Recorder, 64.0f, 64.0f);
        files.mDirectory.Put("bench.ogv", std::string(Movie().begin(), Movie().end()));
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
    }
    ~MovieWorld() {
        FrameTimer::Get() = FrameTimer();
        RenderDevice::Shutdown();
        PlatformDebugOutput::SetSink(nullptr, nullptr);
    }
    // One frame period on the frame clock (33 or 34 ms, so frames never come late).
    static void Advance(int64_t frame) {
        gClock = static_cast<uint32_t>((frame * 1000 + kFps - 1) / kFps);
        FrameTimer::Get().Update();
    }
};

void StartPlayer(MoviePlayer &player) {
    player.SetLooping(true);
    player.SetPlaying(true);
    player.SetMovieName(String("bench.ogv"));
    player.Update(); // opens and decodes frame 1
}

void BM_MoviePlayerDecodeFrame(benchmark::State &state) {
    SetAnchor(state, "BM_TheoraDecodeByHand");
    MovieWorld world;
    if (!world.ok || Movie().empty()) {
        state.SkipWithError("no device or no movie");
        return;
    }
    MoviePlayer player;
    gClock = 0;
    StartPlayer(player);
    if (player.GetMovie() == nullptr) {
        state.SkipWithError("the movie did not open");
        return;
    }
    int64_t frame = 1;
    for (auto _ : state) {
        state.PauseTiming();
        MovieWorld::Advance(frame++);
        state.ResumeTiming();
        player.DecodeFrame();
    }
    benchmark::DoNotOptimize(player.GetPlaneTexture(0));
}
BENCHMARK(BM_MoviePlayerDecodeFrame)->Unit(benchmark::kMicrosecond);

// The same frames' packets, demultiplexed beforehand, decoded by libtheora and copied into three
// locked textures by hand.
void BM_TheoraDecodeByHand(benchmark::State &state) {
    MovieWorld world;
    if (!world.ok || Movie().empty()) {
        state.SkipWithError("no device or no movie");
        return;
    }
    // Demultiplex the picture stream's packets (headers first).
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, long(Movie().size()));
    std::memcpy(buffer, Movie().data(), Movie().size());
    ogg_sync_wrote(&sync, long(Movie().size()));
    std::vector<std::vector<unsigned char>> packets;
    std::vector<ogg_packet> shapes;
    ogg_stream_state stream;
    bool haveStream = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!haveStream) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet op;
        while (ogg_stream_packetout(&stream, &op) == 1) {
            packets.emplace_back(op.packet, op.packet + op.bytes);
            shapes.push_back(op);
        }
    }
    th_info info;
    th_comment comment;
    th_setup_info *setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    size_t next = 0;
    for (; next < packets.size(); ++next) {
        ogg_packet op = shapes[next];
        op.packet = packets[next].data();
        if (th_decode_headerin(&info, &comment, &setup, &op) <= 0)
            break;
    }
    const size_t firstData = next;
    th_dec_ctx *decoder = th_decode_alloc(&info, setup);
    K7Texture planes[3];
    const int widths[3] = {kWidth, kWidth / 2, kWidth / 2}, heights[3] = {kHeight, kHeight / 2, kHeight / 2};
    for (int p = 0; p < 3; ++p)
        planes[p].CreateAlphaOnly(widths[p], heights[p], nullptr, nullptr);
    for (auto _ : state) {
        if (next >= packets.size()) {
            state.PauseTiming();
            th_decode_free(decoder);
            decoder = th_decode_alloc(&info, setup);
            next = firstData;
            state.ResumeTiming();
        }
        ogg_packet op = shapes[next];
        op.packet = packets[next].data();
        ++next;
        th_decode_packetin(decoder, &op, nullptr);
        th_ycbcr_buffer picture;
        th_decode_ycbcr_out(decoder, picture);
        const int order[3] = {0, 2, 1}; // Y, Cr, Cb
        for (int p = 0; p < 3; ++p) {
            int32_t pitch = 0;
            auto *out = static_cast<unsigned char *>(planes[p].Lock(0, &pitch));
            const th_img_plane &in = picture[order[p]];
            if (out != nullptr)
                for (int row = 0; row < heights[p]; ++row)
                    std::memcpy(out + size_t(row) * pitch, in.data + ptrdiff_t(row) * in.stride, size_t(widths[p]));
            planes[p].Unlock(0);
        }
    }
    th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
}
BENCHMARK(BM_TheoraDecodeByHand)->Unit(benchmark::kMicrosecond);

// 30 s at the movie's rate: engine-heap calls after the open.
void BM_MoviePlayerThirtySecondsHeapCalls(benchmark::State &state) {
    MovieWorld world;
    if (!world.ok || Movie().empty()) {
        state.SkipWithError("no device or no movie");
        return;
    }
    uint64_t calls = 0;
    for (auto _ : state) {
        MoviePlayer player;
        gClock = 0;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
        StartPlayer(player);
        const uint64_t before = Heap::GetThreadCallCount();
        for (int64_t frame = 1; frame < 30 * kFps; ++frame) {
            MovieWorld::Advance(frame);
            player.Update();
        }
        calls += Heap::GetThreadCallCount() - before;
    }
    state.counters["heap_calls"] = static_cast<double>(calls);
    if (calls != 0)
        state.SkipWithError("the engine heap was called after the open");
}
BENCHMARK(BM_MoviePlayerThirtySecondsHeapCalls)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
