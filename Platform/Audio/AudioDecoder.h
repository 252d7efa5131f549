// What the sound layer's decoders share: the layer's memory (every buffer from the engine's
// callbacks, counted), the file a decoder reads (through the engine's file callbacks or a
// sound's user callbacks, from its data offset), and the decoder interface that turns a file
// into 16-bit interleaved frames. Internal to Platform/Audio.
// Invariants: a decoder reads its file only through its AudioSource; positions and lengths are
// counted from the data offset; a decoder's format (channels 1 or 2, rate) never changes after
// it opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Platform/Audio/Fmod.h"

namespace fmod_internal {

// --- Memory ---------------------------------------------------------------------------------

// A block from the memory callbacks (malloc until FMOD_Memory_Initialize set them), counted in
// the statistics; null when the callback answered null, after the system callback heard of it.
void *LayerAlloc(size_t bytes);
// Null p allocates; on failure the old block stays valid and null is answered.
void *LayerRealloc(void *p, size_t bytes);
void LayerFree(void *p);
// Samples handed to OpenAL (positive) or taken back from it (negative).
void AddResidentBytes(int64_t delta);
// Whether memory callbacks may be set (no system exists).
bool MemoryCallbacksLocked();
void SetMemoryCallbacksLocked(bool locked);
// Raises the system callback's memory failure (set by the system while it exists).
void SetAllocationFailureHandler(void (*handler)());

template <class T, class... Args> T *LayerNew(Args &&...args) {
    void *memory = LayerAlloc(sizeof(T));
    return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template <class T> void LayerDelete(T *object) {
    if (object == nullptr)
        return;
    void *memory = object;
    if constexpr (std::is_polymorphic_v<T>)
        memory = dynamic_cast<void *>(object);
    object->~T();
    LayerFree(memory);
}

// --- The file a decoder reads ---------------------------------------------------------------

struct FileCallbacks {
    FMOD_FILE_OPENCALLBACK open = nullptr;
    FMOD_FILE_CLOSECALLBACK close = nullptr;
    FMOD_FILE_READCALLBACK read = nullptr;
    FMOD_FILE_SEEKCALLBACK seek = nullptr;
    void *userdata = nullptr;
};

// Callbacks over files on disk, for a system that was given none.
FileCallbacks DiskFileCallbacks();

class AudioSource {
public:
    AudioSource() = default;
    ~AudioSource() { Close(); }
    AudioSource(const AudioSource &) = delete;
    AudioSource &operator=(const AudioSource &) = delete;

    // FMOD_ERR_FILE_NOTFOUND when the open callback finds nothing, FMOD_ERR_FILE_BAD when the
    // data offset lies past the end of the file.
    FMOD_RESULT Open(const char *name, const FileCallbacks &callbacks, uint32_t dataOffset);
    void Close();
    // Up to n bytes from the current position: the count (0 at the end), or -1 after a failed
    // read (the position is then unknown until the next Seek).
    int64_t Read(void *buffer, int64_t n);
    // To a position from the data start; false past the end or when the seek callback fails.
    bool Seek(int64_t position);
    int64_t Tell() const { return mPosition; }
    int64_t Size() const { return mSize; }
    const char *GetName() const { return mName; }

private:
    FileCallbacks mCallbacks;
    void *mpHandle = nullptr;
    bool mbOpen = false;
    int64_t mOffset = 0;       // the data offset in the file
    int64_t mSize = 0;         // bytes after the data offset
    int64_t mPosition = 0;     // from the data offset
    int64_t mFilePosition = 0; // the callbacks' position in the whole file; -1 unknown
    char mName[256] = {};
};

// --- Decoders -------------------------------------------------------------------------------

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    int GetChannels() const { return mChannels; }
    int GetRate() const { return mRate; }
    // Frames in the whole sound; -1 when the file does not say.
    int64_t GetLengthFrames() const { return mLengthFrames; }
    // Up to `frames` frames into out (interleaved): the frames written, 0 at the end, -1 when
    // the data cannot be decoded any further.
    virtual int64_t Read(int16_t *out, int64_t frames) = 0;
    // The next Read starts at this frame; false when the decoder cannot get there.
    virtual bool Seek(int64_t frame) = 0;

protected:
    int mChannels = 0;
    int mRate = 0;
    int64_t mLengthFrames = -1;
};

// The rates and sizes every decoder keeps to.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;
// A MIDI file renders at this rate, stereo.
constexpr int kMidiRate = 48000;

// A stream's timestamps (in its time base tbNum / tbDen, counted from its start) and frames at
// `rate`, as the FFmpeg decoder places and seeks: rescaled as av_rescale_q does, rounding to the
// nearest. Timestamps and the start are whatever the file holds, so a difference, a sum or a
// rescaled value that does not fit in 64 bits gives no answer (false) instead of a wrong one.
bool FrameOfTimestamp(int64_t pts, int64_t start, int tbNum, int tbDen, int rate, int64_t &frame);
bool TimestampOfFrame(int64_t frame, int rate, int64_t start, int tbNum, int tbDen, int64_t &ts);

struct DecoderRequest {
    const char *name = nullptr;
    FMOD_MODE mode = FMOD_DEFAULT;
    const FMOD_CREATESOUNDEXINFO *exinfo = nullptr; // may be null
    FileCallbacks files;                            // the system's (the create info's replace them)
};

// Chooses the decoder: raw 16-bit data for FMOD_OPENRAW, Ogg Vorbis for "OggS" (or the
// suggested type), MIDI for "MThd", FFmpeg for the rest. The decoder owns the source it opened.
FMOD_RESULT OpenDecoder(const DecoderRequest &request, AudioDecoder **decoder);

FMOD_RESULT OpenRawDecoder(AudioSource *source, const FMOD_CREATESOUNDEXINFO &exinfo, AudioDecoder **decoder);
FMOD_RESULT OpenVorbisDecoder(AudioSource *source, AudioDecoder **decoder);
FMOD_RESULT OpenFfmpegDecoder(AudioSource *source, AudioDecoder **decoder);
// The bank is read through `files` when its name is given and the callbacks find it; otherwise
// the system's General MIDI SoundFont plays.
FMOD_RESULT OpenMidiDecoder(AudioSource *source, const char *bankName, const FileCallbacks &files,
                            AudioDecoder **decoder);

} // namespace fmod_internal
