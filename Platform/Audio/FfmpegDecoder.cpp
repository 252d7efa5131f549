// Every kind the layer does not read itself (WAV, AIFF, MP3, WMA, the audio of WMV, tracker
// modules through the libopenmpt demuxer) through FFmpeg: libavformat reads the source through a
// custom I/O context, libavcodec decodes the best audio stream, libswresample turns each frame
// into 16-bit interleaved mono (one channel) or stereo (two or more) at the stream's first rate.
// Seeking goes to the packet before the wanted frame, then decodes and drops up to it; a format
// that gives no timestamps is decoded from the start instead.
// Invariant: mNextFrame is the stream position of the first frame waiting in mpPending (or of
// the next frame decoded when none waits).
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "Platform/Audio/AudioDecoder.h"

namespace fmod_internal {

namespace {

constexpr int kIoBufferSize = 16384;
// Packets in a row that decode to nothing or fail before the data counts as ended.
constexpr int kMaxFailures = 1000;

int ReadPacket(void *opaque, uint8_t *buffer, int size) {
    const int64_t got = static_cast<AudioSource *>(opaque)->Read(buffer, size);
    if (got < 0)
        return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t SeekPacket(void *opaque, int64_t offset, int whence) {
    AudioSource *source = static_cast<AudioSource *>(opaque);
    if ((whence & AVSEEK_SIZE) != 0)
        return source->Size();
    whence &= ~AVSEEK_FORCE;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += source->Tell();
    else if (whence == SEEK_END)
        target += source->Size();
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    return source->Seek(target) ? target : AVERROR(EIO);
}

class FfmpegDecoder final : public AudioDecoder {
public:
    explicit FfmpegDecoder(AudioSource *source) : mpSource(source) {}
    ~FfmpegDecoder() override {
        Release();
        LayerDelete(mpSource);
    }

    void DetachSource() {
        Release();
        mpSource = nullptr;
    }

    FMOD_RESULT Open() {
        unsigned char *ioBuffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
        if (ioBuffer == nullptr)
            return FMOD_ERR_MEMORY;
        mpIo = avio_alloc_context(ioBuffer, kIoBufferSize, 0, mpSource, &ReadPacket, nullptr, &SeekPacket);
        if (mpIo == nullptr) {
            av_free(ioBuffer);
            return FMOD_ERR_MEMORY;
        }
        mpFormat = avformat_alloc_context();
        if (mpFormat == nullptr)
            return FMOD_ERR_MEMORY;
        mpFormat->pb = mpIo;
        mpFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The name's extension helps the probe; the bytes come from the source only.
        if (avformat_open_input(&mpFormat, mpSource->GetName(), nullptr, nullptr) < 0) {
            mpFormat = nullptr; // freed by the failed open
            return FMOD_ERR_FORMAT;
        }
        if (avformat_find_stream_info(mpFormat, nullptr) < 0)
            return FMOD_ERR_FORMAT;
        const AVCodec *codec = nullptr;
        mStream = av_find_best_stream(mpFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (mStream < 0 || codec == nullptr)
            return FMOD_ERR_FORMAT;
        for (unsigned i = 0; i < mpFormat->nb_streams; ++i)
            if (static_cast<int>(i) != mStream)
                mpFormat->streams[i]->discard = AVDISCARD_ALL;
        AVStream *stream = mpFormat->streams[mStream];
        mpCodec = avcodec_alloc_context3(codec);
        if (mpCodec == nullptr || avcodec_parameters_to_context(mpCodec, stream->codecpar) < 0)
            return FMOD_ERR_FORMAT;
        mpCodec->thread_count = 1;
        if (avcodec_open2(mpCodec, codec, nullptr) < 0)
            return FMOD_ERR_FORMAT;
        const int channels = mpCodec->ch_layout.nb_channels;
        if (channels < 1 || mpCodec->sample_rate < kMinRate || mpCodec->sample_rate > kMaxRate)
            return FMOD_ERR_FORMAT;
        mChannels = channels == 1 ? 1 : 2;
        mRate = mpCodec->sample_rate;
        mpPacket = av_packet_alloc();
        mpFrame = av_frame_alloc();
        if (mpPacket == nullptr || mpFrame == nullptr)
            return FMOD_ERR_MEMORY;
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            mLengthFrames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, mRate});
        else if (mpFormat->duration != AV_NOPTS_VALUE && mpFormat->duration > 0)
            mLengthFrames = av_rescale_q(mpFormat->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, mRate});
        return FMOD_OK;
    }

    int64_t Read(int16_t *out, int64_t frames) override {
        int64_t done = 0;
        while (done < frames) {
            if (mPendingPos < mPendingFrames) {
                const int64_t n = frames - done < mPendingFrames - mPendingPos ? frames - done : mPendingFrames - mPendingPos;
                std::memcpy(out + done * mChannels, mpPending + mPendingPos * mChannels,
                            static_cast<size_t>(n) * mChannels * sizeof(int16_t));
                done += n;
                mPendingPos += static_cast<int>(n);
                mNextFrame += n;
                continue;
            }
            const int decoded = DecodeMore();
            if (decoded < 0)
                return done > 0 ? done : -1;
            if (decoded == 0)
                break;
        }
        return done;
    }

    bool Seek(int64_t frame) override {
        if (frame < 0 || (mLengthFrames >= 0 && frame > mLengthFrames))
            return false;
        AVStream *stream = mpFormat->streams[mStream];
        const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        int64_t ts = 0;
        if (frame > 0 && TimestampOfFrame(frame, mRate, start, stream->time_base.num, stream->time_base.den, ts) &&
            Restart(ts, frame, true) && SkipTo(frame))
            return true;
        // From the start, counting frames (no timestamps to trust).
        return Restart(start, frame, false) && SkipTo(frame);
    }

private:
    // Back to the packet at or before ts; decoding then resumes from there. With `timed`, the
    // first frame's timestamp gives its position, else it counts as frame 0.
    bool Restart(int64_t ts, int64_t target, bool timed) {
        if (av_seek_frame(mpFormat, mStream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            (timed || av_seek_frame(mpFormat, mStream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0))
            return false;
        avcodec_flush_buffers(mpCodec);
        mPendingPos = mPendingFrames = 0;
        mbFlushing = mbDrained = false;
        mFailures = 0;
        mbPlaceFromTimestamp = timed;
        mbMisplaced = false;
        mNextFrame = 0;
        mTarget = target;
        return true;
    }

    // Decodes and drops frames up to the target; false when the frame the seek landed on lies
    // after the target (or had no timestamp), so the caller starts over from the beginning.
    bool SkipTo(int64_t target) {
        while (mNextFrame + (mPendingFrames - mPendingPos) <= target || mbPlaceFromTimestamp) {
            if (mPendingPos < mPendingFrames) {
                mNextFrame += mPendingFrames - mPendingPos;
                mPendingPos = mPendingFrames;
                continue;
            }
            const int decoded = DecodeMore();
            if (mbMisplaced)
                return false;
            if (decoded <= 0)
                return decoded == 0 && mNextFrame == target && !mbPlaceFromTimestamp;
        }
        if (mNextFrame > target)
            return false;
        mPendingPos += static_cast<int>(target - mNextFrame);
        mNextFrame = target;
        return true;
    }

    // Decodes the next frame into mpPending: the frames converted (> 0), 0 at the end, -1 when
    // the data cannot be decoded any further.
    int DecodeMore() {
        while (!mbDrained) {
            const int received = avcodec_receive_frame(mpCodec, mpFrame);
            if (received == 0) {
                const int converted = Convert();
                av_frame_unref(mpFrame);
                if (converted < 0)
                    return -1;
                if (mbMisplaced)
                    return 0;
                if (converted > 0) {
                    mFailures = 0;
                    return converted;
                }
                if (++mFailures > kMaxFailures)
                    mbDrained = true;
                continue;
            }
            if (received == AVERROR_EOF) {
                mbDrained = true;
                break;
            }
            if (received != AVERROR(EAGAIN)) {
                if (++mFailures > kMaxFailures)
                    mbDrained = true;
                if (mbFlushing)
                    mbDrained = true;
                continue;
            }
            if (mbFlushing) {
                mbDrained = true;
                break;
            }
            const int read = av_read_frame(mpFormat, mpPacket);
            if (read < 0) {
                // The end of the data (or a read that failed): drain what the codec holds.
                mbFlushing = true;
                avcodec_send_packet(mpCodec, nullptr);
                continue;
            }
            if (mpPacket->stream_index == mStream && avcodec_send_packet(mpCodec, mpPacket) < 0 &&
                ++mFailures > kMaxFailures)
                mbDrained = true;
            av_packet_unref(mpPacket);
        }
        return 0;
    }

    // The decoded frame into mpPending (replacing what was there): the frames written.
    int Convert() {
        const int inRate = mpFrame->sample_rate > 0 ? mpFrame->sample_rate : mRate;
        if (mpFrame->nb_samples <= 0 || mpFrame->ch_layout.nb_channels < 1 || inRate < kMinRate || inRate > kMaxRate)
            return 0;
        if (mbPlaceFromTimestamp) {
            mbPlaceFromTimestamp = false;
            const int64_t pts = mpFrame->best_effort_timestamp;
            AVStream *stream = mpFormat->streams[mStream];
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            if (pts == AV_NOPTS_VALUE ||
                !FrameOfTimestamp(pts, start, stream->time_base.num, stream->time_base.den, mRate, mNextFrame)) {
                mbMisplaced = true;
                return 0;
            }
            if (mNextFrame > mTarget) {
                mbMisplaced = true;
                return 0;
            }
        }
        if (!ConfigureResampler(inRate))
            return -1;
        const int room = swr_get_out_samples(mpResampler, mpFrame->nb_samples);
        if (room <= 0)
            return 0;
        if (room > mPendingCapacity) {
            int16_t *grown = static_cast<int16_t *>(
                LayerRealloc(mpPending, static_cast<size_t>(room) * mChannels * sizeof(int16_t)));
            if (grown == nullptr)
                return -1;
            mpPending = grown;
            mPendingCapacity = room;
        }
        uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(mpPending)};
        const int got = swr_convert(mpResampler, outPlanes, room, const_cast<const uint8_t **>(mpFrame->extended_data),
                                    mpFrame->nb_samples);
        mPendingPos = 0;
        mPendingFrames = got > 0 ? got : 0;
        return mPendingFrames;
    }

    // A converter from the frame's own format to the layer's; made again when a frame's format
    // differs from the one before (resampling then keeps the stream's first rate).
    bool ConfigureResampler(int inRate) {
        const AVChannelLayout &in = mpFrame->ch_layout;
        if (mpResampler != nullptr && inRate == mResamplerRate && mpFrame->format == mResamplerFormat &&
            av_channel_layout_compare(&in, &mResamplerLayout) == 0)
            return true;
        swr_free(&mpResampler);
        av_channel_layout_uninit(&mResamplerLayout);
        AVChannelLayout inLayout{};
        if (in.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&inLayout, in.nb_channels);
        else if (av_channel_layout_copy(&inLayout, &in) < 0)
            return false;
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, mChannels);
        const bool made = swr_alloc_set_opts2(&mpResampler, &outLayout, AV_SAMPLE_FMT_S16, mRate, &inLayout,
                                              static_cast<AVSampleFormat>(mpFrame->format), inRate, 0, nullptr) >= 0 &&
                          swr_init(mpResampler) >= 0;
        av_channel_layout_uninit(&inLayout);
        if (!made) {
            swr_free(&mpResampler);
            return false;
        }
        mResamplerRate = inRate;
        mResamplerFormat = mpFrame->format;
        av_channel_layout_copy(&mResamplerLayout, &in);
        return true;
    }

    void Release() {
        swr_free(&mpResampler);
        av_channel_layout_uninit(&mResamplerLayout);
        av_frame_free(&mpFrame);
        av_packet_free(&mpPacket);
        avcodec_free_context(&mpCodec);
        if (mpFormat != nullptr)
            avformat_close_input(&mpFormat);
        if (mpIo != nullptr) {
            av_freep(&mpIo->buffer);
            avio_context_free(&mpIo);
        }
        LayerFree(mpPending);
        mpPending = nullptr;
        mPendingCapacity = mPendingFrames = mPendingPos = 0;
    }

    AudioSource *mpSource;
    AVIOContext *mpIo = nullptr;
    AVFormatContext *mpFormat = nullptr;
    AVCodecContext *mpCodec = nullptr;
    AVPacket *mpPacket = nullptr;
    AVFrame *mpFrame = nullptr;
    SwrContext *mpResampler = nullptr;
    AVChannelLayout mResamplerLayout{};
    int mResamplerRate = 0;
    int mResamplerFormat = -1;
    int mStream = -1;
    int16_t *mpPending = nullptr;
    int mPendingCapacity = 0;
    int mPendingFrames = 0;
    int mPendingPos = 0;
    int64_t mNextFrame = 0;
    int64_t mTarget = 0;
    int mFailures = 0;
    bool mbFlushing = false;
    bool mbDrained = false;
    bool mbPlaceFromTimestamp = false;
    bool mbMisplaced = false;
};

} // namespace

bool FrameOfTimestamp(int64_t pts, int64_t start, int tbNum, int tbDen, int rate, int64_t &frame) {
    int64_t fromStart = 0;
    if (tbNum <= 0 || tbDen <= 0 || rate <= 0 || __builtin_sub_overflow(pts, start, &fromStart))
        return false;
    // av_rescale_q answers INT64_MIN for a result beyond 64 bits.
    const int64_t value = av_rescale_q(fromStart, AVRational{tbNum, tbDen}, AVRational{1, rate});
    if (value == INT64_MIN)
        return false;
    frame = value;
    return true;
}

bool TimestampOfFrame(int64_t frame, int rate, int64_t start, int tbNum, int tbDen, int64_t &ts) {
    if (tbNum <= 0 || tbDen <= 0 || rate <= 0)
        return false;
    const int64_t offset = av_rescale_q(frame, AVRational{1, rate}, AVRational{tbNum, tbDen});
    return offset != INT64_MIN && !__builtin_add_overflow(start, offset, &ts);
}

FMOD_RESULT OpenFfmpegDecoder(AudioSource *source, AudioDecoder **decoder) {
    static const bool sQuiet = [] {
        // Broken files are expected input; the layer reports them by its result alone.
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)sQuiet;
    FfmpegDecoder *ffmpeg = LayerNew<FfmpegDecoder>(source);
    if (ffmpeg == nullptr)
        return FMOD_ERR_MEMORY;
    const FMOD_RESULT result = ffmpeg->Open();
    if (result != FMOD_OK) {
        ffmpeg->DetachSource();
        LayerDelete(ffmpeg);
        return result;
    }
    *decoder = ffmpeg;
    return FMOD_OK;
}

} // namespace fmod_internal
