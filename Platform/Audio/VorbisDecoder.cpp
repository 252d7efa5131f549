// Ogg Vorbis through libvorbisfile, reading through the source (so from the data offset, through
// the engine's callbacks). Samples are ov_read's: 16-bit little-endian, interleaved. A chained
// file whose later links change the channel count or rate ends where the change begins, so the
// format stays the first link's.
#include <cerrno>
#include <cstdio>

#include <vorbis/vorbisfile.h>

#include "Platform/Audio/AudioDecoder.h"

namespace fmod_internal {

namespace {

// Follows fread's contract: the result counts whole items of `size` bytes. libvorbisfile tells a
// failed read from the end of the data by errno when the result is 0, so a failure sets EIO and a
// good read must clear any value left from earlier.
size_t ReadCallback(void *ptr, size_t size, size_t nmemb, void *datasource) {
    if (size == 0 || nmemb == 0)
        return 0;
    const int64_t got = static_cast<AudioSource *>(datasource)->Read(ptr, static_cast<int64_t>(size * nmemb));
    if (got < 0) {
        errno = EIO;
        return 0;
    }
    errno = 0;
    return static_cast<size_t>(got) / size;
}

// Turns fseek's three origins into the absolute offset the source wants. A -1 for the seek
// libvorbisfile tries while opening makes it treat the file as a stream that cannot be sought, and
// then Open stores no length.
int SeekCallback(void *datasource, ogg_int64_t offset, int whence) {
    AudioSource *source = static_cast<AudioSource *>(datasource);
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += source->Tell();
    else if (whence == SEEK_END)
        target += source->Size();
    else if (whence != SEEK_SET)
        return -1;
    return source->Seek(target) ? 0 : -1;
}

long TellCallback(void *datasource) { return static_cast<long>(static_cast<AudioSource *>(datasource)->Tell()); }

class VorbisDecoder final : public AudioDecoder {
public:
    explicit VorbisDecoder(AudioSource *source) : mpSource(source) {}
    ~VorbisDecoder() override {
        // ov_clear runs while the source is still alive. The callbacks hold no close function, so
        // it frees only libvorbisfile's state and the source is deleted separately.
        if (mbOpen)
            ov_clear(&mFile);
        LayerDelete(mpSource);
    }

    FMOD_RESULT Open() {
        const ov_callbacks callbacks = {&ReadCallback, &SeekCallback, nullptr, &TellCallback};
        // A failed open leaves nothing to clear, hence mbOpen is set only afterwards.
        if (ov_open_callbacks(mpSource, &mFile, nullptr, 0, callbacks) != 0)
            return FMOD_ERR_FORMAT;
        mbOpen = true;
        const vorbis_info *info = ov_info(&mFile, -1);
        if (info == nullptr || info->channels < 1 || info->channels > 2 || info->rate < kMinRate || info->rate > kMaxRate)
            return FMOD_ERR_FORMAT;
        mChannels = info->channels;
        mRate = static_cast<int>(info->rate);
        mLink = -1;
        // Without seeking the length is unknown; OV_EINVAL is negative, so it ends as -1 just like
        // an error from ov_pcm_total.
        const ogg_int64_t total = ov_seekable(&mFile) ? ov_pcm_total(&mFile, -1) : OV_EINVAL;
        mLengthFrames = total >= 0 ? total : -1;
        return FMOD_OK;
    }

    int64_t Read(int16_t *out, int64_t frames) override {
        if (mbEnded)
            return 0;
        const int64_t frameBytes = 2 * static_cast<int64_t>(mChannels);
        char *bytes = reinterpret_cast<char *>(out);
        int64_t done = 0;
        const int64_t wanted = frames * frameBytes;
        while (done < wanted) {
            int link = 0;
            // Requests are capped at 65536 bytes so that they fit ov_read's int. 20000 stereo
            // frames are 80000 bytes: the first request is for 65536, and later ones for what is
            // left.
            const int64_t ask = wanted - done > 0x10000 ? 0x10000 : wanted - done;
            // ov_read may return less than asked, so the loop goes on until the request is filled,
            // the data ends or an error comes.
            const long got = ov_read(&mFile, bytes + done, static_cast<int>(ask), 0, 2, 1, &link);
            if (got == OV_HOLE)
                continue; // a gap in the data: vorbisfile resynchronised, go on
            // Frames decoded before the error are still handed over; -1 means that this call
            // produced none.
            if (got < 0)
                return done > 0 ? done / frameBytes : -1;
            if (got == 0) {
                mbEnded = true;
                break;
            }
            // mLink starts at -1, so the first block is checked too. On a mismatch the bytes just
            // written to `out` are not added to `done`, so the caller never counts them.
            if (link != mLink) {
                const vorbis_info *info = ov_info(&mFile, link);
                if (info == nullptr || info->channels != mChannels || info->rate != mRate) {
                    mbEnded = true;
                    break;
                }
                mLink = link;
            }
            done += got;
        }
        return done / frameBytes;
    }

    bool Seek(int64_t frame) override {
        // A position equal to the length is accepted. With an unknown length only negative frames
        // are refused here.
        if (frame < 0 || (mLengthFrames >= 0 && frame > mLengthFrames))
            return false;
        if (frame == 0 && !ov_seekable(&mFile))
            return false;
        if (ov_pcm_seek(&mFile, frame) != 0)
            return false;
        // Cleared only after a successful seek, so that Read works again after the end; a failed
        // one leaves the ended state as it was.
        mbEnded = false;
        return true;
    }

    void DetachSource() {
        if (mbOpen)
            ov_clear(&mFile);
        mbOpen = false;
        // With the pointer dropped, the destructor cannot delete a source that still belongs to
        // the caller.
        mpSource = nullptr;
    }

private:
    AudioSource *mpSource;
    OggVorbis_File mFile{};
    bool mbOpen = false;
    bool mbEnded = false;
    int mLink = -1;
};

} // namespace

FMOD_RESULT OpenVorbisDecoder(AudioSource *source, AudioDecoder **decoder) {
    // The decoder owns the source only once this function returns FMOD_OK; on both failure paths
    // it stays the caller's.
    VorbisDecoder *vorbis = LayerNew<VorbisDecoder>(source);
    if (vorbis == nullptr)
        return FMOD_ERR_MEMORY;
    const FMOD_RESULT result = vorbis->Open();
    if (result != FMOD_OK) {
        // The source goes back to the caller, which releases it.
        vorbis->DetachSource();
        LayerDelete(vorbis);
        return result;
    }
    *decoder = vorbis;
    return FMOD_OK;
}

} // namespace fmod_internal
