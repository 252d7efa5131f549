// The movie library on Theora, Vorbis and Ogg: opening and demultiplexing, pacing, the plane
// copies, the sound queue and its stream.
#include "Platform/Movie/Bink.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "Platform/Audio/Fmod.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/Time/PlatformTime.h"

namespace {

constexpr uint32_t kMaxPictureSide = 4096;
constexpr uint32_t kMaxFramesPerSecond = 1000;
constexpr uint32_t kReadChunk = 4096;
// Pages a scan for the next packet of one stream reads at most before the file counts as broken
// (a stream whose pages never come).
constexpr int kMaxPagesPerPacket = 4096;
// The sound queue holds this many seconds.
constexpr uint32_t kQueueSeconds = 1;
// Pages the sound may read ahead of the pictures in one frame.
constexpr int kMaxSoundPagesPerFrame = 16;
// The raw stream's reported size: endless for every purpose of the sound layer.
constexpr unsigned int kEndlessStreamBytes = 0x7FFFFFF0u;

BINKMEMALLOC gAlloc = nullptr;
BINKMEMFREE gFree = nullptr;
BINKFILECALLBACKS gFiles;
uint32_t (*gClock)() = nullptr;
BINKSNDSYSOPEN (*gSoundOpen)(uintptr_t) = nullptr;
uintptr_t gSoundParam = 0;

uint32_t Now() { return gClock != nullptr ? gClock() : PlatformTime::GetMilliseconds(); }

void *LayerAlloc(uint32_t size) {
    if (gAlloc != nullptr)
        return gAlloc(size);
    return ::operator new(size, std::nothrow);
}
void LayerFree(void *block) {
    if (block == nullptr)
        return;
    if (gFree != nullptr)
        gFree(block);
    else
        ::operator delete(block);
}

} // namespace

// The sound queue the raw stream plays from: 16-bit interleaved frames written on the caller's
// thread, read on the sound layer's threads.
struct BinkSoundQueue {
    std::mutex mLock;
    int16_t *mpSamples = nullptr;
    uint32_t mCapacity = 0; // samples
    uint32_t mRead = 0;
    uint32_t mCount = 0;
    int32_t mChannels = 0;
    int32_t mRate = 0;
};

struct BinkMovie {
    BINK mHandle;
    void *mpFile = nullptr;
    uint64_t mFileSize = 0;
    bool mbFileEnded = false;
    ogg_sync_state mSync;
    ogg_stream_state mVideo;
    ogg_stream_state mAudio;
    bool mbHasAudio = false;
    int32_t mVideoHeadersToSkip = 0;
    int32_t mAudioHeadersToSkip = 0;
    th_info mInfo;
    th_comment mComment;
    th_setup_info *mpSetup = nullptr;
    th_dec_ctx *mpDecoder = nullptr;
    // The alpha: a second Theora stream of the picture's size, whose luma is the alpha plane.
    ogg_stream_state mAlpha;
    bool mbHasAlpha = false;
    int32_t mAlphaHeadersToSkip = 0;
    th_info mAlphaInfo;
    th_comment mAlphaComment;
    th_setup_info *mpAlphaSetup = nullptr;
    th_dec_ctx *mpAlphaDecoder = nullptr;
    vorbis_info mVorbisInfo;
    vorbis_comment mVorbisComment;
    vorbis_dsp_state mVorbisDsp;
    vorbis_block mVorbisBlock;
    bool mbVorbisReady = false;
    BINKFRAMEBUFFERS *mpBuffers = nullptr;
    uint32_t mCurrent = 1; // the frame the next BinkDoFrame decodes
    uint32_t mStart = 0;   // when frame 1 of this pass was due
    bool mbPaused = false;
    uint32_t mPausedAt = 0;
    bool mbLate = false;
    uint32_t mCopies = 0;
    // Sound.
    BinkSoundQueue mQueue;
    FMOD::Sound *mpSound = nullptr;
    FMOD::Channel *mpChannel = nullptr;
    bool mbSoundTried = false;
    float mGain = 1.0f;
};

namespace {

// --- Reading ------------------------------------------------------------------------------

// Reads the next page of the file into `page`; false at the end or on a read failure (which
// sets the movie's read error).
bool ReadPage(BinkMovie &m, ogg_sync_state &sync, ogg_page &page) {
    for (;;) {
        const int got = ogg_sync_pageout(&sync, &page);
        if (got == 1)
            return true;
        // got < 0: bytes skipped to the next capture pattern; keep reading.
        if (m.mbFileEnded)
            return false;
        char *buffer = ogg_sync_buffer(&sync, kReadChunk);
        if (buffer == nullptr)
            return false;
        const int64_t read = gFiles.mpRead(m.mpFile, buffer, kReadChunk);
        if (read < 0) {
            m.mbFileEnded = true;
            m.mHandle.ReadError = 1;
            return false;
        }
        if (read == 0)
            m.mbFileEnded = true;
        else
            ogg_sync_wrote(&sync, static_cast<long>(read));
    }
}

void PageIn(BinkMovie &m, ogg_page &page) {
    const int serial = ogg_page_serialno(&page);
    if (serial == m.mVideo.serialno)
        ogg_stream_pagein(&m.mVideo, &page);
    else if (m.mbHasAlpha && serial == m.mAlpha.serialno)
        ogg_stream_pagein(&m.mAlpha, &page);
    else if (m.mbHasAudio && serial == m.mAudio.serialno)
        ogg_stream_pagein(&m.mAudio, &page);
}

// The next data packet of a picture stream (the picture's or the alpha's; headers of a rewound
// pass dropped); false when the file ends first.
bool NextPicturePacket(BinkMovie &m, ogg_stream_state &stream, int32_t &headersToSkip, ogg_packet &packet) {
    for (int pages = 0; pages <= kMaxPagesPerPacket;) {
        const int got = ogg_stream_packetout(&stream, &packet);
        if (got == 1) {
            if (headersToSkip > 0) {
                --headersToSkip;
                continue;
            }
            return true;
        }
        if (got < 0)
            continue; // a gap in the stream: the next whole packet follows
        ogg_page page;
        if (!ReadPage(m, m.mSync, page))
            return false;
        PageIn(m, page);
        ++pages;
    }
    return false;
}

// --- Sound --------------------------------------------------------------------------------

FMOD_RESULT QueueOpen(const char *, unsigned int *size, void **handle, void *userdata) {
    *size = kEndlessStreamBytes;
    *handle = userdata;
    return FMOD_OK;
}
FMOD_RESULT QueueClose(void *, void *) { return FMOD_OK; }
FMOD_RESULT QueueSeek(void *, unsigned int, void *) { return FMOD_OK; }
// Plays what the queue holds and silence after it, so the stream never ends on its own.
FMOD_RESULT QueueRead(void *handle, void *buffer, unsigned int bytes, unsigned int *read, void *) {
    auto *queue = static_cast<BinkSoundQueue *>(handle);
    auto *out = static_cast<int16_t *>(buffer);
    const uint32_t wanted = bytes / 2;
    uint32_t done = 0;
    {
        std::lock_guard<std::mutex> lock(queue->mLock);
        while (done < wanted && queue->mCount > 0) {
            const uint32_t run = std::min({wanted - done, queue->mCount, queue->mCapacity - queue->mRead});
            std::memcpy(out + done, queue->mpSamples + queue->mRead, run * 2);
            done += run;
            queue->mRead = (queue->mRead + run) % queue->mCapacity;
            queue->mCount -= run;
        }
    }
    std::memset(out + done, 0, (wanted - done) * 2);
    *read = wanted * 2;
    return FMOD_OK;
}

uint32_t QueueRoom(BinkSoundQueue &queue) {
    std::lock_guard<std::mutex> lock(queue.mLock);
    return queue.mCapacity - queue.mCount;
}

void QueuePush(BinkSoundQueue &queue, const int16_t *samples, uint32_t count) {
    std::lock_guard<std::mutex> lock(queue.mLock);
    count = std::min(count, queue.mCapacity - queue.mCount);
    for (uint32_t i = 0; i < count; ++i)
        queue.mpSamples[(queue.mRead + queue.mCount + i) % queue.mCapacity] = samples[i];
    queue.mCount += count;
}

// Decodes the sound packets at hand while the queue has room.
void DecodeSound(BinkMovie &m) {
    if (!m.mbVorbisReady || m.mQueue.mpSamples == nullptr)
        return;
    const int channels = m.mQueue.mChannels;
    int16_t chunk[1024];
    int pages = 0;
    for (;;) {
        float **pcm = nullptr;
        int frames = vorbis_synthesis_pcmout(&m.mVorbisDsp, &pcm);
        if (frames > 0) {
            const uint32_t room = QueueRoom(m.mQueue) / static_cast<uint32_t>(channels);
            if (room == 0)
                return;
            frames = std::min<int>({frames, static_cast<int>(room), 1024 / channels});
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c) {
                    const float v = std::clamp(pcm[c][i], -1.0f, 1.0f);
                    chunk[i * channels + c] = static_cast<int16_t>(std::lrint(v * 32767.0f));
                }
            QueuePush(m.mQueue, chunk, static_cast<uint32_t>(frames * channels));
            vorbis_synthesis_read(&m.mVorbisDsp, frames);
            continue;
        }
        ogg_packet packet;
        const int got = ogg_stream_packetout(&m.mAudio, &packet);
        if (got < 0)
            continue;
        if (got == 0) {
            // Keep half the queue ahead: read on while the sound's pages lag the pictures'.
            ogg_page page;
            if (++pages > kMaxSoundPagesPerFrame || QueueRoom(m.mQueue) < m.mQueue.mCapacity / 2 ||
                !ReadPage(m, m.mSync, page))
                return;
            PageIn(m, page);
            continue;
        }
        if (m.mAudioHeadersToSkip > 0) {
            --m.mAudioHeadersToSkip;
            continue;
        }
        if (vorbis_synthesis(&m.mVorbisBlock, &packet) == 0)
            vorbis_synthesis_blockin(&m.mVorbisDsp, &m.mVorbisBlock);
    }
}

void ApplyChannelState(BinkMovie &m) {
    if (m.mpChannel == nullptr)
        return;
    m.mpChannel->setVolume(m.mGain);
    m.mpChannel->setPaused(m.mbPaused);
}

void StartSound(BinkMovie &m) {
    if (!m.mbVorbisReady || gSoundOpen == nullptr)
        return;
    auto *system = reinterpret_cast<FMOD::System *>(gSoundOpen(gSoundParam));
    if (system == nullptr)
        return;
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = sizeof(info);
    info.numchannels = m.mQueue.mChannels;
    info.defaultfrequency = m.mQueue.mRate;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.useropen = &QueueOpen;
    info.userclose = &QueueClose;
    info.userread = &QueueRead;
    info.userseek = &QueueSeek;
    info.userdata = &m.mQueue;
    if (system->createStream("movie", FMOD_OPENRAW | FMOD_LOOP_OFF | FMOD_SOFTWARE, &info, &m.mpSound) != FMOD_OK) {
        m.mpSound = nullptr;
        PlatformDebugOutput::Write("Movie sound: the sound layer refused the stream\n");
        return;
    }
    if (system->playSound(FMOD_CHANNEL_FREE, m.mpSound, true, &m.mpChannel) != FMOD_OK)
        m.mpChannel = nullptr;
    ApplyChannelState(m);
}

void StopSound(BinkMovie &m) {
    if (m.mpChannel != nullptr)
        m.mpChannel->stop();
    m.mpChannel = nullptr;
    if (m.mpSound != nullptr)
        m.mpSound->release();
    m.mpSound = nullptr;
}

// --- Opening ------------------------------------------------------------------------------

// Drops the alpha stream: the movie plays without alpha.
void DropAlpha(BinkMovie &m, const char *why) {
    PlatformDebugOutput::Printf("Movie alpha: %s, playing without alpha\n", why);
    if (m.mAlpha.body_data != nullptr)
        ogg_stream_clear(&m.mAlpha);
    m.mbHasAlpha = false;
}

// Reads the headers from the file's start: the first Theora stream (the picture), a second
// Theora stream (the alpha) and the first Vorbis stream. False when no picture stream's headers
// complete.
bool ReadHeaders(BinkMovie &m) {
    bool video = false;
    bool videoDone = false;
    int audioHeaders = 0;
    int alphaHeaders = 0;
    int pages = 0;
    while (!videoDone) {
        ogg_page page;
        if (!ReadPage(m, m.mSync, page) || ++pages > kMaxPagesPerPacket)
            return false;
        if (ogg_page_bos(&page)) {
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&page));
            ogg_stream_pagein(&probe, &page);
            ogg_packet packet;
            bool kept = false;
            if (ogg_stream_packetpeek(&probe, &packet) == 1) {
                if (!video && th_decode_headerin(&m.mInfo, &m.mComment, &m.mpSetup, &packet) > 0) {
                    ogg_stream_packetout(&probe, &packet);
                    std::memcpy(&m.mVideo, &probe, sizeof(probe));
                    video = kept = true;
                } else if (video && !m.mbHasAlpha && alphaHeaders == 0 &&
                           th_decode_headerin(&m.mAlphaInfo, &m.mAlphaComment, &m.mpAlphaSetup, &packet) > 0) {
                    ogg_stream_packetout(&probe, &packet);
                    std::memcpy(&m.mAlpha, &probe, sizeof(probe));
                    m.mbHasAlpha = kept = true;
                    alphaHeaders = 1;
                } else if (!m.mbHasAudio && vorbis_synthesis_headerin(&m.mVorbisInfo, &m.mVorbisComment, &packet) == 0) {
                    ogg_stream_packetout(&probe, &packet);
                    std::memcpy(&m.mAudio, &probe, sizeof(probe));
                    m.mbHasAudio = kept = true;
                    audioHeaders = 1;
                }
            }
            if (!kept)
                ogg_stream_clear(&probe);
            continue;
        }
        if (!video)
            continue; // data before any picture stream began
        PageIn(m, page);
        ogg_packet packet;
        while (!videoDone && ogg_stream_packetpeek(&m.mVideo, &packet) == 1) {
            const int r = th_decode_headerin(&m.mInfo, &m.mComment, &m.mpSetup, &packet);
            if (r < 0)
                return false;
            if (r == 0)
                videoDone = true; // the first picture packet: it stays for the decoder
            else
                ogg_stream_packetout(&m.mVideo, &packet);
        }
        while (m.mbHasAlpha && alphaHeaders < 3 && ogg_stream_packetout(&m.mAlpha, &packet) == 1) {
            if (th_decode_headerin(&m.mAlphaInfo, &m.mAlphaComment, &m.mpAlphaSetup, &packet) <= 0) {
                DropAlpha(m, "bad Theora header");
                break;
            }
            ++alphaHeaders;
        }
        while (m.mbHasAudio && audioHeaders < 3 && ogg_stream_packetout(&m.mAudio, &packet) == 1) {
            if (vorbis_synthesis_headerin(&m.mVorbisInfo, &m.mVorbisComment, &packet) != 0) {
                PlatformDebugOutput::Write("Movie sound: bad Vorbis header, playing without sound\n");
                ogg_stream_clear(&m.mAudio);
                m.mbHasAudio = false;
                break;
            }
            ++audioHeaders;
        }
    }
    if (m.mbHasAlpha && alphaHeaders < 3)
        DropAlpha(m, "the headers did not come before the first picture");
    if (m.mbHasAudio && audioHeaders < 3) {
        // The sound headers did not come before the first picture: play without sound.
        ogg_stream_clear(&m.mAudio);
        m.mbHasAudio = false;
    }
    return video;
}

// The frame count: the last granule position of the picture stream over the whole file.
uint32_t CountFrames(BinkMovie &m) {
    if (!gFiles.mpSeek(m.mpFile, 0))
        return 0;
    m.mbFileEnded = false;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    int64_t last = -1;
    ogg_page page;
    while (ReadPage(m, sync, page))
        if (ogg_page_serialno(&page) == m.mVideo.serialno && ogg_page_granulepos(&page) >= 0)
            last = std::max<int64_t>(last, ogg_page_granulepos(&page));
    ogg_sync_clear(&sync);
    if (last < 0 || m.mpDecoder == nullptr)
        return 0;
    const int64_t frame = th_granule_frame(m.mpDecoder, last);
    return frame < 0 || frame >= 0x7FFFFFFF ? 0 : static_cast<uint32_t>(frame + 1);
}

// Back to the file's start; the header packets of both streams are dropped as they come again.
bool Rewind(BinkMovie &m) {
    if (!gFiles.mpSeek(m.mpFile, 0))
        return false;
    m.mbFileEnded = false;
    ogg_sync_reset(&m.mSync);
    ogg_stream_reset(&m.mVideo);
    m.mVideoHeadersToSkip = 3;
    if (m.mbHasAlpha) {
        ogg_stream_reset(&m.mAlpha);
        m.mAlphaHeadersToSkip = 3;
    }
    if (m.mbHasAudio) {
        ogg_stream_reset(&m.mAudio);
        m.mAudioHeadersToSkip = 3;
    }
    if (m.mbVorbisReady)
        vorbis_synthesis_restart(&m.mVorbisDsp);
    return true;
}

void Destroy(BinkMovie *m) {
    StopSound(*m);
    if (m->mpDecoder != nullptr)
        th_decode_free(m->mpDecoder);
    th_setup_free(m->mpSetup);
    th_info_clear(&m->mInfo);
    th_comment_clear(&m->mComment);
    if (m->mpAlphaDecoder != nullptr)
        th_decode_free(m->mpAlphaDecoder);
    th_setup_free(m->mpAlphaSetup);
    th_info_clear(&m->mAlphaInfo);
    th_comment_clear(&m->mAlphaComment);
    if (m->mAlpha.body_data != nullptr)
        ogg_stream_clear(&m->mAlpha);
    if (m->mbVorbisReady) {
        vorbis_block_clear(&m->mVorbisBlock);
        vorbis_dsp_clear(&m->mVorbisDsp);
    }
    vorbis_comment_clear(&m->mVorbisComment);
    vorbis_info_clear(&m->mVorbisInfo);
    if (m->mbHasAudio)
        ogg_stream_clear(&m->mAudio);
    if (m->mVideo.body_data != nullptr)
        ogg_stream_clear(&m->mVideo);
    ogg_sync_clear(&m->mSync);
    if (m->mpFile != nullptr)
        gFiles.mpClose(m->mpFile);
    void *samples = m->mQueue.mpSamples;
    m->~BinkMovie();
    LayerFree(samples);
    LayerFree(m);
}

// Milliseconds from frame 1 to frame k (1-based) at the movie's rate, wrapping as the 32-bit clock
// does. The product takes up to 73 bits (k below 2^31, the rate's divisor below 2^32), so it is
// formed in 128.
uint32_t FrameTime(const BinkMovie &m, uint64_t k) {
    const unsigned __int128 product = static_cast<unsigned __int128>(k - 1) * 1000u * m.mHandle.FrameRateDiv;
    return static_cast<uint32_t>(static_cast<uint64_t>(product / m.mHandle.FrameRate));
}

// Whether the clock has reached frame k of this pass.
bool IsDue(const BinkMovie &m, uint64_t k) {
    return static_cast<int32_t>(Now() - m.mStart - FrameTime(m, k)) >= 0;
}

// The part of a decoded plane that holds the picture.
struct PlaneRect {
    uint32_t x, y, width, height;
};

// The chroma samples (4:2:0) that the picture's pixels fall on. A picture that starts at an odd
// column or row starts in the second half of a chroma sample, so its chroma can take one column
// or row more than half its width or height rounded up (row 1 of 46 rows: chroma rows 0 to 23).
PlaneRect ChromaRect(const th_info &info) {
    const uint32_t x = info.pic_x / 2;
    const uint32_t y = info.pic_y / 2;
    return {x, y, (info.pic_x + info.pic_width + 1) / 2 - x, (info.pic_y + info.pic_height + 1) / 2 - y};
}

// Copies the rectangle into a plane of the caller's, which holds planeWidth x planeHeight bytes
// at its pitch: never more rows or columns than the plane has.
void CopyPlane(const th_img_plane &source, PlaneRect rect, uint32_t planeWidth, uint32_t planeHeight,
               const BINKPLANE &target) {
    const uint32_t width = std::min(rect.width, planeWidth);
    const uint32_t height = std::min(rect.height, planeHeight);
    const uint32_t x = rect.x, y = rect.y;
    if (target.Buffer == nullptr || target.BufferPitch < width)
        return;
    auto *out = static_cast<unsigned char *>(target.Buffer);
    const unsigned char *in = source.data + static_cast<ptrdiff_t>(y) * source.stride + x;
    for (uint32_t row = 0; row < height; ++row)
        std::memcpy(out + static_cast<size_t>(row) * target.BufferPitch, in + static_cast<ptrdiff_t>(row) * source.stride,
                    width);
}

} // namespace

void BinkSetMemory(BINKMEMALLOC alloc, BINKMEMFREE free) {
    gAlloc = alloc;
    gFree = free;
}

void BinkSetFileSystem(const BINKFILECALLBACKS &callbacks) { gFiles = callbacks; }

void BinkSetClock(uint32_t (*clock)()) { gClock = clock; }

BINKSNDSYSOPEN BinkOpenFmodSound(uintptr_t param) {
    if (param == 0)
        return 0;
    auto system = reinterpret_cast<FMOD::System *(*)()>(param);
    return reinterpret_cast<BINKSNDSYSOPEN>(system());
}

int32_t BinkSetSoundSystem(BINKSNDSYSOPEN (*open)(uintptr_t), uintptr_t param) {
    gSoundOpen = open;
    gSoundParam = param;
    return 1;
}

HBINK BinkOpen(const char *name, uint32_t) {
    if (name == nullptr || gFiles.mpOpen == nullptr || gFiles.mpRead == nullptr || gFiles.mpSeek == nullptr ||
        gFiles.mpClose == nullptr)
        return nullptr;
    uint64_t size = 0;
    void *file = gFiles.mpOpen(name, &size);
    if (file == nullptr)
        return nullptr;
    void *block = LayerAlloc(sizeof(BinkMovie));
    if (block == nullptr) {
        gFiles.mpClose(file);
        return nullptr;
    }
    auto *m = new (block) BinkMovie();
    m->mpFile = file;
    m->mFileSize = size;
    ogg_sync_init(&m->mSync);
    std::memset(&m->mVideo, 0, sizeof(m->mVideo));
    std::memset(&m->mAudio, 0, sizeof(m->mAudio));
    std::memset(&m->mAlpha, 0, sizeof(m->mAlpha));
    th_info_init(&m->mInfo);
    th_comment_init(&m->mComment);
    th_info_init(&m->mAlphaInfo);
    th_comment_init(&m->mAlphaComment);
    vorbis_info_init(&m->mVorbisInfo);
    vorbis_comment_init(&m->mVorbisComment);
    m->mVideo.serialno = -1;

    const auto fail = [&](const char *why) -> HBINK {
        PlatformDebugOutput::Printf("Movie \"%s\": %s\n", name, why);
        Destroy(m);
        return nullptr;
    };
    if (!ReadHeaders(*m))
        return fail("no Theora picture stream");
    const th_info &info = m->mInfo;
    if (info.pic_width == 0 || info.pic_height == 0 || info.pic_width > kMaxPictureSide ||
        info.pic_height > kMaxPictureSide || info.frame_width > kMaxPictureSide + 16 ||
        info.frame_height > kMaxPictureSide + 16)
        return fail("the picture is empty or larger than 4096 x 4096");
    if (info.pixel_fmt != TH_PF_420)
        return fail("the picture is not 4:2:0");
    if (info.fps_numerator == 0 || info.fps_denominator == 0 ||
        static_cast<uint64_t>(info.fps_numerator) > static_cast<uint64_t>(kMaxFramesPerSecond) * info.fps_denominator)
        return fail("the frame rate is 0 or above 1000 frames per second");
    m->mpDecoder = th_decode_alloc(&m->mInfo, m->mpSetup);
    if (m->mpDecoder == nullptr)
        return fail("the picture stream's set-up is broken");
    if (m->mbHasAlpha) {
        const th_info &alpha = m->mAlphaInfo;
        if (alpha.pic_width != info.pic_width || alpha.pic_height != info.pic_height ||
            alpha.frame_width > kMaxPictureSide + 16 || alpha.frame_height > kMaxPictureSide + 16)
            DropAlpha(*m, "its size is not the picture's");
        else if ((m->mpAlphaDecoder = th_decode_alloc(&m->mAlphaInfo, m->mpAlphaSetup)) == nullptr)
            DropAlpha(*m, "its set-up is broken");
    }
    if (m->mbHasAudio) {
        if (m->mVorbisInfo.channels < 1 || m->mVorbisInfo.channels > 2 || m->mVorbisInfo.rate < 8000 ||
            m->mVorbisInfo.rate > 192000) {
            PlatformDebugOutput::Printf("Movie \"%s\": %d sound channels at %ld Hz, playing without sound\n", name,
                                        m->mVorbisInfo.channels, m->mVorbisInfo.rate);
        } else if (vorbis_synthesis_init(&m->mVorbisDsp, &m->mVorbisInfo) == 0) {
            vorbis_block_init(&m->mVorbisDsp, &m->mVorbisBlock);
            m->mbVorbisReady = true;
        }
        if (!m->mbVorbisReady) {
            // Its pages are passed over from now on rather than kept.
            ogg_stream_clear(&m->mAudio);
            m->mbHasAudio = false;
        }
    }
    m->mHandle.Width = info.pic_width;
    m->mHandle.Height = info.pic_height;
    m->mHandle.FrameRate = info.fps_numerator;
    m->mHandle.FrameRateDiv = info.fps_denominator;
    m->mHandle.mpMovie = m;
    m->mHandle.Frames = CountFrames(*m);
    if (m->mHandle.ReadError != 0)
        return fail("the file cannot be read");
    if (m->mHandle.Frames == 0)
        return fail("no frames");
    if (!Rewind(*m))
        return fail("the file cannot be read again from its start");
    if (m->mbVorbisReady) {
        m->mQueue.mChannels = m->mVorbisInfo.channels;
        m->mQueue.mRate = static_cast<int32_t>(m->mVorbisInfo.rate);
        m->mQueue.mCapacity = static_cast<uint32_t>(m->mQueue.mRate * m->mQueue.mChannels) * kQueueSeconds;
        m->mQueue.mpSamples = static_cast<int16_t *>(LayerAlloc(m->mQueue.mCapacity * 2));
    }
    m->mStart = Now();
    return &m->mHandle;
}

void BinkClose(HBINK bink) {
    if (bink != nullptr && bink->mpMovie != nullptr)
        Destroy(bink->mpMovie);
}

void BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS *buffers) {
    if (bink == nullptr || buffers == nullptr)
        return;
    *buffers = BINKFRAMEBUFFERS();
    buffers->TotalFrames = BINKMAXFRAMEBUFFERS;
    buffers->YABufferWidth = bink->Width;
    buffers->YABufferHeight = bink->Height;
    // The chroma planes hold every chroma sample of the picture: at an odd place that can be one
    // more than half the picture rounded up.
    if (bink->mpMovie != nullptr) {
        const PlaneRect chroma = ChromaRect(bink->mpMovie->mInfo);
        buffers->cRcBBufferWidth = chroma.width;
        buffers->cRcBBufferHeight = chroma.height;
    } else {
        buffers->cRcBBufferWidth = (bink->Width + 1) / 2;
        buffers->cRcBBufferHeight = (bink->Height + 1) / 2;
    }
    buffers->FrameNum = 0;
    const int32_t alpha = bink->mpMovie != nullptr && bink->mpMovie->mbHasAlpha ? 1 : 0;
    for (BINKFRAMEPLANESET &set : buffers->Frames) {
        set.YPlane.Allocate = 1;
        set.cRPlane.Allocate = 1;
        set.cBPlane.Allocate = 1;
        set.APlane.Allocate = alpha; // only a movie with an alpha stream
    }
}

void BinkRegisterFrameBuffers(HBINK bink, BINKFRAMEBUFFERS *buffers) {
    if (bink != nullptr && bink->mpMovie != nullptr)
        bink->mpMovie->mpBuffers = buffers;
}

int32_t BinkWait(HBINK bink) {
    if (bink == nullptr || bink->mpMovie == nullptr)
        return 1;
    BinkMovie &m = *bink->mpMovie;
    return m.mbPaused || !IsDue(m, m.mCurrent) ? 1 : 0;
}

int32_t BinkDoFrame(HBINK bink) {
    if (bink == nullptr || bink->mpMovie == nullptr)
        return 0;
    BinkMovie &m = *bink->mpMovie;
    ogg_packet packet;
    if (!NextPicturePacket(m, m.mVideo, m.mVideoHeadersToSkip, packet)) {
        m.mHandle.ReadError = 1;
        m.mbLate = false;
        return 0;
    }
    ogg_int64_t granule = 0;
    const int decoded = th_decode_packetin(m.mpDecoder, &packet, &granule);
    // The alpha's packet of the same frame (Theora keeps references, so it is decoded even when
    // the frame is late).
    int alphaDecoded = -1;
    if (m.mbHasAlpha) {
        ogg_packet alphaPacket;
        if (!NextPicturePacket(m, m.mAlpha, m.mAlphaHeadersToSkip, alphaPacket)) {
            m.mHandle.ReadError = 1;
            m.mbLate = false;
            return 0;
        }
        alphaDecoded = th_decode_packetin(m.mpAlphaDecoder, &alphaPacket, nullptr);
    }
    DecodeSound(m);
    // The sound starts with its first decoded samples, so its stream does not begin with a
    // queue's worth of silence.
    if (m.mpSound == nullptr && !m.mbSoundTried && m.mQueue.mCount > 0) {
        m.mbSoundTried = true;
        StartSound(m);
    }
    // Late: the frame after this one is due already (the last frame is always shown).
    m.mbLate = m.mCurrent < bink->Frames && IsDue(m, uint64_t(m.mCurrent) + 1);
    bink->FrameNum = m.mCurrent;
    if (decoded < 0 || m.mbLate || m.mpBuffers == nullptr)
        return decoded < 0 ? 0 : 1;
    th_ycbcr_buffer picture;
    if (th_decode_ycbcr_out(m.mpDecoder, picture) != 0)
        return 0;
    BINKFRAMEBUFFERS &buffers = *m.mpBuffers;
    const int32_t sets = std::clamp(buffers.TotalFrames, 1, BINKMAXFRAMEBUFFERS);
    const uint32_t target = (buffers.FrameNum + 1) % static_cast<uint32_t>(sets);
    const BINKFRAMEPLANESET &set = buffers.Frames[target];
    const th_info &info = m.mInfo;
    const PlaneRect luma{info.pic_x, info.pic_y, info.pic_width, info.pic_height};
    const PlaneRect chroma = ChromaRect(info);
    // Each copy stays inside the plane sizes the caller's buffers were made with.
    CopyPlane(picture[0], luma, buffers.YABufferWidth, buffers.YABufferHeight, set.YPlane);
    // Theora's second plane is Cb and its third Cr.
    CopyPlane(picture[1], chroma, buffers.cRcBBufferWidth, buffers.cRcBBufferHeight, set.cBPlane);
    CopyPlane(picture[2], chroma, buffers.cRcBBufferWidth, buffers.cRcBBufferHeight, set.cRPlane);
    th_ycbcr_buffer alphaPicture;
    if (alphaDecoded >= 0 && th_decode_ycbcr_out(m.mpAlphaDecoder, alphaPicture) == 0)
        CopyPlane(alphaPicture[0], PlaneRect{m.mAlphaInfo.pic_x, m.mAlphaInfo.pic_y, info.pic_width, info.pic_height},
                  buffers.YABufferWidth, buffers.YABufferHeight, set.APlane);
    buffers.FrameNum = target;
    ++m.mCopies;
    return 1;
}

int32_t BinkShouldSkip(HBINK bink) {
    return bink != nullptr && bink->mpMovie != nullptr && bink->mpMovie->mbLate ? 1 : 0;
}

void BinkNextFrame(HBINK bink) {
    if (bink == nullptr || bink->mpMovie == nullptr)
        return;
    BinkMovie &m = *bink->mpMovie;
    m.mbLate = false;
    if (bink->ReadError != 0)
        return;
    if (m.mCurrent < bink->Frames) {
        ++m.mCurrent;
        return;
    }
    // After the last frame: the next pass starts where this one's frame after the last was due.
    m.mCurrent = 1;
    m.mStart += FrameTime(m, uint64_t(bink->Frames) + 1);
    if (!Rewind(m))
        bink->ReadError = 1;
}

int32_t BinkPause(HBINK bink, int32_t pause) {
    if (bink == nullptr || bink->mpMovie == nullptr)
        return 0;
    BinkMovie &m = *bink->mpMovie;
    const bool paused = pause != 0;
    if (paused != m.mbPaused) {
        const uint32_t now = Now();
        if (paused)
            m.mPausedAt = now;
        else
            m.mStart += now - m.mPausedAt; // paused time does not count
        m.mbPaused = paused;
        ApplyChannelState(m);
    }
    return m.mbPaused ? 1 : 0;
}

void BinkSetVolume(HBINK bink, uint32_t track, int32_t volume) {
    if (bink == nullptr || bink->mpMovie == nullptr || track != 0)
        return;
    BinkMovie &m = *bink->mpMovie;
    const float gain = static_cast<float>(std::clamp(volume, 0, 65536)) / 32768.0f;
    if (gain != m.mGain) {
        m.mGain = gain;
        ApplyChannelState(m);
    }
}

float BinkGetSoundGain(HBINK bink) { return bink != nullptr && bink->mpMovie != nullptr ? bink->mpMovie->mGain : 0.0f; }

uint32_t BinkGetPlaneCopyCount(HBINK bink) {
    return bink != nullptr && bink->mpMovie != nullptr ? bink->mpMovie->mCopies : 0;
}
