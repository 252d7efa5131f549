// The render step's figures of one frame: draws, parameter blocks applied and constant uploads.
// The frame clears them before it renders; benchmarks and the status line read them.
#pragma once

#include <cstdint>

class K7EffectStats {
public:
    static void CountDraw() { ++sDraws; }
    static void CountBlock() { ++sBlocks; }
    static void CountUpload() { ++sUploads; }
    static void ResetFrame();
    static int32_t GetDraws() { return sDraws; }
    static int32_t GetBlocks() { return sBlocks; }
    static int32_t GetUploads() { return sUploads; }

    K7EffectStats() = delete;

private:
    static int32_t sDraws;
    static int32_t sBlocks;
    static int32_t sUploads;
};
