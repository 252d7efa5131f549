// The movie library the engine plays movies through, in the call shapes the engine was written
// against (memory and sound-output set-up, open, frame-buffer info and registration, wait, do
// frame, should skip, next frame, pause, volume, close), built on Theora video with Vorbis sound
// in Ogg (libtheora, libvorbis, libogg).
//
// Files: every byte is read through the file callbacks the caller installs (BinkSetFileSystem;
// the engine's file system, so movies in archives play). Pages are demultiplexed as they are
// needed; the first Theora stream is the picture, the first Vorbis stream the sound.
//
// Pictures: the caller registers two sets of four planes (Y, cR, cB, A) and fills each plane's
// memory and pitch before every BinkDoFrame; BinkDoFrame decodes the current frame and copies
// each plane of libtheora's output once into the set after the current one, which then becomes
// current (libtheora keeps its own reference frames, so this copy is the one the layer makes).
// The planes are 4:2:0: Y and A of the picture size, cR and cB half of it rounded up. Theora
// carries no alpha of its own: a movie with alpha holds a second Theora stream of the picture's
// size, frame for frame, whose luma is the alpha (its chroma is not used); only such a movie asks
// for the A plane. An alpha stream of another size, or whose headers do not come before the
// picture's first frame, is passed over (one debugger line) and the movie plays without alpha.
//
// Pacing: frame k (1-based) of a playing movie is due (k-1) frame periods after it started, on
// the clock the caller installs (BinkSetClock, milliseconds; the platform clock by default);
// paused time does not count. BinkWait answers nonzero while the next frame is not due; a frame
// decoded while the frame after it is already due is late: its packets are decoded (Theora
// needs them as reference) but nothing is copied into the planes, and BinkShouldSkip answers
// nonzero. After the last frame BinkNextFrame wraps to frame 1, unless the movie is paused, which
// is how a caller holds a non-looping movie on its last frame.
//
// Sound: decoded on the caller's thread in BinkDoFrame into a queue that a raw 16-bit stream of
// the sound layer (Platform/Audio/Fmod.h) plays from, outside the channel groups, at the volume
// BinkSetVolume gives (0 to 65536, 32768 unity). Mono and stereo only; other layouts play silent.
//
// Memory: every buffer of the layer's own comes from the caller's callbacks, and only inside
// BinkOpen, BinkDoFrame and BinkClose, on the caller's thread; libtheora, libvorbis and libogg
// keep their decoder state on the C heap, which they give no way to redirect.
//
// Bad files: a file that is not Ogg, has no Theora stream, a picture of 0 or above 4096 x 4096,
// a frame rate of 0 or above 1000 frames per second, or a non-4:2:0 layout does not open (one
// debugger line says why). A file that ends early sets ReadError at the frame it ends in.
//
// Threads: every call comes from one thread (the engine's main thread); the sound stream's
// callbacks take the queue's own lock.
#pragma once

#include <cstdint>

struct BINKPLANE {
    int32_t Allocate = 0;      // the layer wants this plane
    void *Buffer = nullptr;    // the caller's memory for it (locked texture)
    uint32_t BufferPitch = 0;  // bytes per row
};

struct BINKFRAMEPLANESET {
    BINKPLANE YPlane;
    BINKPLANE cRPlane;
    BINKPLANE cBPlane;
    BINKPLANE APlane;
};

constexpr int32_t BINKMAXFRAMEBUFFERS = 2;

struct BINKFRAMEBUFFERS {
    int32_t TotalFrames = 0;   // the number of plane sets (2)
    uint32_t YABufferWidth = 0;
    uint32_t YABufferHeight = 0;
    uint32_t cRcBBufferWidth = 0;
    uint32_t cRcBBufferHeight = 0;
    uint32_t FrameNum = 0;     // the set holding the picture to show
    BINKFRAMEPLANESET Frames[BINKMAXFRAMEBUFFERS];
};

struct BinkMovie;

// What the caller reads of an open movie.
struct BINK {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Frames = 0;       // frames in the movie
    uint32_t FrameNum = 0;     // the frame last decoded, 1-based (0 before the first)
    uint32_t FrameRate = 0;    // frames per FrameRateDiv seconds
    uint32_t FrameRateDiv = 1;
    int32_t ReadError = 0;     // the file ended or could not be read inside a frame
    BinkMovie *mpMovie = nullptr;
};
using HBINK = BINK *;

// Memory: blocks of at least `size` bytes; null when none is left.
using BINKMEMALLOC = void *(*)(uint32_t size);
using BINKMEMFREE = void (*)(void *block);
void BinkSetMemory(BINKMEMALLOC alloc, BINKMEMFREE free);

// Files: open answers a handle (null: no such file) and its size; read answers the bytes read
// (fewer at the end, negative on a failure); seek is from the start and answers success.
struct BINKFILECALLBACKS {
    void *(*mpOpen)(const char *name, uint64_t *size) = nullptr;
    int64_t (*mpRead)(void *handle, void *buffer, uint32_t bytes) = nullptr;
    bool (*mpSeek)(void *handle, uint64_t position) = nullptr;
    void (*mpClose)(void *handle) = nullptr;
};
void BinkSetFileSystem(const BINKFILECALLBACKS &callbacks);

// The clock in milliseconds (null: the platform clock).
void BinkSetClock(uint32_t (*clock)());

// Sound output: `open` is called with `param` for each movie that has sound; BinkOpenFmodSound
// plays it on the sound layer's system that `param` names (a function answering the system, so
// the output follows the system's start and shutdown); 0 for `open` plays no sound.
using BINKSNDSYSOPEN = uintptr_t;
BINKSNDSYSOPEN BinkOpenFmodSound(uintptr_t param);
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN (*open)(uintptr_t), uintptr_t param);

// Open flags the engine passes: caller-supplied frame buffers (0x400) and no frame-buffer
// allocation of the layer's own (0x200000). Other bits are ignored.
constexpr uint32_t BINKNOFRAMEBUFFERS = 0x400;
constexpr uint32_t BINKNOFILLIOBUF = 0x200000;

// Null when the file cannot be opened or is not a playable movie.
HBINK BinkOpen(const char *name, uint32_t flags);
void BinkClose(HBINK bink);
void BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS *buffers);
void BinkRegisterFrameBuffers(HBINK bink, BINKFRAMEBUFFERS *buffers);
int32_t BinkWait(HBINK bink);
int32_t BinkDoFrame(HBINK bink);
int32_t BinkShouldSkip(HBINK bink);
void BinkNextFrame(HBINK bink);
int32_t BinkPause(HBINK bink, int32_t pause);
// 0 to 65536, 32768 unity; the track is the sound track's index (0).
void BinkSetVolume(HBINK bink, uint32_t track, int32_t volume);

// For tests: the sound's current gain (volume / 32768), and the frames whose planes were copied.
float BinkGetSoundGain(HBINK bink);
uint32_t BinkGetPlaneCopyCount(HBINK bink);
