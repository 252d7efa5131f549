// The choice of decoder for a sound, and the raw decoder: 16-bit little-endian PCM in the layout
// the create info gives, read straight from the source.
#include <cstring>

#include "Platform/Audio/AudioDecoder.h"

namespace fmod_internal {

namespace {

// OpenDecoder settles which callbacks to use, opens an AudioSource over them and hands it to one
// opener, chosen by the mode, the suggested type or the first four bytes. On success the decoder
// owns the source; on failure OpenDecoder frees it. RawDecoder keeps no position of its own: Read
// and Seek both work from the source's byte position, which has to stay on a frame boundary.
class RawDecoder final : public AudioDecoder {
public:
    RawDecoder(AudioSource *source, int channels, int rate) : mpSource(source) {
        mChannels = channels;
        mRate = rate;
        // Bytes after the last whole frame are not counted: 10 bytes of stereo give 10 / 4 = 2
        // frames.
        mLengthFrames = source->Size() / (2 * channels);
    }
    ~RawDecoder() override { LayerDelete(mpSource); }

    int64_t Read(int16_t *out, int64_t frames) override {
        const int64_t frameBytes = 2 * static_cast<int64_t>(mChannels);
        const int64_t left = mLengthFrames - mpSource->Tell() / frameBytes;
        if (frames > left)
            frames = left;
        if (frames <= 0)
            return 0;
        const int64_t got = mpSource->Read(out, frames * frameBytes);
        if (got < 0)
            return -1;
        // A file shorter than its size said ends at its last whole frame.
        const int64_t whole = got / frameBytes;
        // If 10 stereo bytes arrive, 2 frames are whole and the source steps back 2 bytes;
        // otherwise the next Read would start inside a frame and mix up the channels.
        if (whole * frameBytes != got)
            mpSource->Seek(mpSource->Tell() - (got - whole * frameBytes));
        return whole;
    }

    // A frame equal to the length is accepted, and the next Read then answers 0.
    bool Seek(int64_t frame) override {
        return frame >= 0 && frame <= mLengthFrames && mpSource->Seek(frame * 2 * mChannels);
    }

private:
    AudioSource *mpSource;
};

} // namespace

// Every failure leaves the source with the caller, a failed allocation too, since the constructor
// has not run then.
FMOD_RESULT OpenRawDecoder(AudioSource *source, const FMOD_CREATESOUNDEXINFO &exinfo, AudioDecoder **decoder) {
    if (exinfo.format != FMOD_SOUND_FORMAT_PCM16 || exinfo.numchannels < 1 || exinfo.numchannels > 2 ||
        exinfo.defaultfrequency < kMinRate || exinfo.defaultfrequency > kMaxRate)
        return FMOD_ERR_FORMAT;
    RawDecoder *raw = LayerNew<RawDecoder>(source, exinfo.numchannels, exinfo.defaultfrequency);
    if (raw == nullptr)
        return FMOD_ERR_MEMORY;
    *decoder = raw;
    return FMOD_OK;
}

FMOD_RESULT OpenDecoder(const DecoderRequest &request, AudioDecoder **decoder) {
    *decoder = nullptr;
    const FMOD_CREATESOUNDEXINFO none;
    const FMOD_CREATESOUNDEXINFO &exinfo = request.exinfo != nullptr ? *request.exinfo : none;
    FileCallbacks files = request.files;
    // The callbacks are replaced as a set, because a handle from useropen has meaning only to its
    // own read, seek and close. A MIDI bank is looked for through the same set.
    if (exinfo.useropen != nullptr) {
        files.open = exinfo.useropen;
        files.close = exinfo.userclose;
        files.read = exinfo.userread;
        files.seek = exinfo.userseek;
        files.userdata = exinfo.userdata;
    }
    AudioSource *source = LayerNew<AudioSource>();
    if (source == nullptr)
        return FMOD_ERR_MEMORY;
    FMOD_RESULT result = source->Open(request.name, files, exinfo.fileoffset);
    if (result != FMOD_OK) {
        LayerDelete(source);
        return result;
    }
    // Tested before the signature, since raw samples have no header and may begin with any bytes.
    if ((request.mode & FMOD_OPENRAW) != 0) {
        result = OpenRawDecoder(source, exinfo, decoder);
        if (result != FMOD_OK)
            LayerDelete(source);
        return result;
    }
    char magic[4] = {};
    const int64_t got = source->Read(magic, sizeof magic);
    // The rewind lets the chosen opener see the header again. Fewer than 4 bytes is no error here:
    // such a file matches neither signature and goes to FFmpeg unless Vorbis was suggested.
    if (got < 0 || !source->Seek(0)) {
        LayerDelete(source);
        return FMOD_ERR_FILE_BAD;
    }
    // Each opener takes the source over when it succeeds and leaves it to us when it fails.
    if (exinfo.suggestedsoundtype == FMOD_SOUND_TYPE_OGGVORBIS || (got == 4 && std::memcmp(magic, "OggS", 4) == 0))
        result = OpenVorbisDecoder(source, decoder);
    else if (got == 4 && std::memcmp(magic, "MThd", 4) == 0)
        result = OpenMidiDecoder(source, exinfo.dlsname, files, decoder);
    else
        result = OpenFfmpegDecoder(source, decoder);
    if (result != FMOD_OK)
        LayerDelete(source);
    return result;
}

} // namespace fmod_internal
