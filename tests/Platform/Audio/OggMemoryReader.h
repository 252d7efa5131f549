// libvorbisfile's reading callbacks over Ogg Vorbis bytes held in memory: what the tests' direct
// decodes and the benchmarks' anchors open their files with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <vorbis/vorbisfile.h>

struct OggMemoryReader {
    const std::string *bytes = nullptr;
    size_t position = 0;

    static size_t Read(void *p, size_t size, size_t n, void *d) {
        OggMemoryReader &r = *static_cast<OggMemoryReader *>(d);
        const size_t take = std::min(size * n, r.bytes->size() - r.position);
        std::memcpy(p, r.bytes->data() + r.position, take);
        r.position += take;
        return take / size;
    }
    static int Seek(void *d, ogg_int64_t offset, int whence) {
        OggMemoryReader &r = *static_cast<OggMemoryReader *>(d);
        const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r.position : r.bytes->size();
        r.position = static_cast<size_t>(static_cast<int64_t>(base) + offset);
        return 0;
    }
    static long Tell(void *d) { return static_cast<long>(static_cast<OggMemoryReader *>(d)->position); }
    // The callbacks for ov_open_callbacks with this reader as its data source.
    static ov_callbacks Callbacks() { return {&Read, &Seek, nullptr, &Tell}; }
};
