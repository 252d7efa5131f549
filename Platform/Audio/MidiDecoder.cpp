// MIDI through fluidsynth: the file is read whole through the source, checked by our own parser
// (every chunk and event inside its bounds, tempo changes collected), and played by a fluidsynth
// player on its own synthesiser at 48 kHz stereo, clocked by the samples rendered, so that what
// it renders does not depend on how the reads are cut. The bank the sound names is read through
// the same file callbacks and handed to fluidsynth's loaders (DLS through libinstpatch) from a
// memory file; without it, or when it does not load, the system's General MIDI SoundFont plays.
// That SoundFont and the synthesisers' settings are made once for the process, and the font is
// lent to every synthesiser (loading it costs far more than a synthesiser). A seek starts a new
// synthesiser and player, so that it renders as a decoder opened afresh and sought there renders:
// a reset synthesiser would still hand out the rest of the block it rendered before, go on with
// its dither where it was, and its voices keep filter state from the notes they played before
// (fluidsynth 2.3 resets neither), so no synthesiser is used for a second start. A seek back to
// the start is the exception: what a synthesiser renders from the start of the file is what any
// fresh one renders, so the first seconds it rendered are kept and replayed, and it goes on after
// them.
// The length is the time of the last event by the file's tempo map.
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include <fluidsynth.h>

#include "Platform/Audio/AudioDecoder.h"

namespace fmod_internal {

namespace {

// Larger files are not MIDI files a game plays.
constexpr int64_t kMaxMidiBytes = 16 << 20;
constexpr int64_t kMaxBankBytes = 256 << 20;
constexpr int kMaxTracks = 1024;
constexpr int kMaxTempoChanges = 65536;
constexpr double kMaxSeconds = 3600.0;
// Frames rendered from the start that a decoder keeps for a seek back there (two seconds).
constexpr int64_t kMaxReplayFrames = 2 * kMidiRate;

const char *const kGeneralMidiSoundFonts[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
};

struct Tempo {
    int64_t tick;
    uint32_t microsecondsPerQuarter;
};

// The timing of a MIDI file: ticks per quarter note, the tempo changes in tick order, the tick of
// the last event.
class MidiTiming {
public:
    ~MidiTiming() { LayerFree(mpTempos); }

    // False when anything lies outside its chunk or the file, or the file is not one fluidsynth
    // plays (SMPTE time, a header of another length, no track).
    bool Parse(const uint8_t *data, int64_t size) {
        if (size < 14 || std::memcmp(data, "MThd", 4) != 0 || Be32(data + 4) != 6)
            return false;
        const int format = Be16(data + 8);
        const int tracks = Be16(data + 10);
        mDivision = Be16(data + 12);
        if (format > 2 || tracks < 1 || tracks > kMaxTracks || mDivision == 0 || (mDivision & 0x8000) != 0)
            return false;
        int64_t pos = 14;
        int found = 0;
        while (found < tracks) {
            if (size - pos < 8)
                return false;
            const int64_t length = Be32(data + pos + 4);
            if (length > size - pos - 8)
                return false;
            const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
            pos += 8;
            if (isTrack) {
                if (!ParseTrack(data + pos, length))
                    return false;
                ++found;
            }
            pos += length;
        }
        SortTempos();
        return Seconds(mLastTick) <= kMaxSeconds;
    }

    double Seconds(int64_t tick) const {
        double seconds = 0.0;
        int64_t at = 0;
        uint32_t tempo = 500000;
        for (int i = 0; i < mTempoCount && mpTempos[i].tick < tick; ++i) {
            seconds += static_cast<double>(mpTempos[i].tick - at) * tempo / (1e6 * mDivision);
            at = mpTempos[i].tick;
            tempo = mpTempos[i].microsecondsPerQuarter;
        }
        return seconds + static_cast<double>(tick - at) * tempo / (1e6 * mDivision);
    }

    int64_t TickAt(double seconds) const {
        double at = 0.0;
        int64_t tick = 0;
        uint32_t tempo = 500000;
        for (int i = 0; i < mTempoCount; ++i) {
            const double next = at + static_cast<double>(mpTempos[i].tick - tick) * tempo / (1e6 * mDivision);
            if (next > seconds)
                break;
            at = next;
            tick = mpTempos[i].tick;
            tempo = mpTempos[i].microsecondsPerQuarter;
        }
        return tick + static_cast<int64_t>((seconds - at) * 1e6 * mDivision / tempo);
    }

    int64_t GetLastTick() const { return mLastTick; }

private:
    static uint32_t Be32(const uint8_t *p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    }
    static int Be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

    // A variable-length number of at most four bytes inside [p, end).
    static bool Number(const uint8_t *&p, const uint8_t *end, uint32_t &value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p >= end)
                return false;
            const uint8_t byte = *p++;
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool ParseTrack(const uint8_t *p, int64_t length) {
        const uint8_t *end = p + length;
        int64_t tick = 0;
        uint8_t running = 0;
        while (p < end) {
            uint32_t delta = 0;
            if (!Number(p, end, delta))
                return false;
            tick += delta;
            if (tick > 0x7FFFFFFF || p >= end)
                return false;
            uint8_t status = *p;
            if ((status & 0x80) != 0)
                ++p;
            else if (running != 0)
                status = running;
            else
                return false;
            if (status == 0xFF) {
                if (p >= end)
                    return false;
                const uint8_t type = *p++;
                uint32_t size = 0;
                if (!Number(p, end, size) || size > static_cast<uint64_t>(end - p))
                    return false;
                if (type == 0x51 && size == 3) {
                    const uint32_t tempo = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
                    if (tempo == 0 || !AddTempo(tick, tempo))
                        return false;
                }
                p += size;
                running = 0;
                if (tick > mLastTick)
                    mLastTick = tick;
                if (type == 0x2F)
                    return true; // the end of the track; what follows is not read
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                uint32_t size = 0;
                if (!Number(p, end, size) || size > static_cast<uint64_t>(end - p))
                    return false;
                p += size;
                running = 0;
            } else if (status > 0xF0) {
                return false;
            } else {
                const int bytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (end - p < bytes)
                    return false;
                for (int i = 0; i < bytes; ++i)
                    if ((p[i] & 0x80) != 0)
                        return false;
                p += bytes;
                running = status;
            }
            if (tick > mLastTick)
                mLastTick = tick;
        }
        return true;
    }

    bool AddTempo(int64_t tick, uint32_t tempo) {
        if (mTempoCount == kMaxTempoChanges)
            return false;
        if (mTempoCount == mTempoCapacity) {
            const int capacity = mTempoCapacity == 0 ? 16 : mTempoCapacity * 2;
            Tempo *grown = static_cast<Tempo *>(LayerRealloc(mpTempos, sizeof(Tempo) * capacity));
            if (grown == nullptr)
                return false;
            mpTempos = grown;
            mTempoCapacity = capacity;
        }
        mpTempos[mTempoCount++] = Tempo{tick, tempo};
        return true;
    }

    // Stable, so that of two changes at one tick the later in the file wins.
    void SortTempos() {
        for (int i = 1; i < mTempoCount; ++i) {
            const Tempo t = mpTempos[i];
            int j = i;
            for (; j > 0 && mpTempos[j - 1].tick > t.tick; --j)
                mpTempos[j] = mpTempos[j - 1];
            mpTempos[j] = t;
        }
    }

    int mDivision = 96;
    int64_t mLastTick = 0;
    Tempo *mpTempos = nullptr;
    int mTempoCount = 0;
    int mTempoCapacity = 0;
};

void SilenceFluidsynth() {
    static const bool sDone = [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)sDone;
}

// The settings of every synthesiser and player, made once for the process and never changed
// after (a synthesiser registers itself for changes of some settings; none ever comes). Null
// when fluidsynth has no memory for them.
fluid_settings_t *SharedSettings() {
    static fluid_settings_t *const sSettings = [] {
        SilenceFluidsynth();
        fluid_settings_t *settings = new_fluid_settings();
        if (settings == nullptr)
            return settings;
        fluid_settings_setnum(settings, "synth.sample-rate", kMidiRate);
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        fluid_settings_setint(settings, "synth.cpu-cores", 1);
        fluid_settings_setstr(settings, "player.timing-source", "sample");
        return settings;
    }();
    return sSettings;
}

// The font's state (the samples loaded, who holds them) is not guarded by fluidsynth: every
// synthesiser of the process works under this lock, so that two sound systems on two threads
// take turns.
std::mutex &SynthesiserLock() {
    static std::mutex sLock;
    return sLock;
}

// The system's General MIDI SoundFont, loaded once on a synthesiser kept for the process: the font
// reads a preset's samples through that synthesiser's loader when some synthesiser first chooses
// the preset, and keeps them while any does. Each decoder's synthesiser borrows the font and gives
// it back before it goes. Null when no General MIDI SoundFont loads.
fluid_sfont_t *GeneralMidiSoundFont() {
    struct Holder {
        fluid_synth_t *synth = nullptr;
        fluid_sfont_t *font = nullptr;
    };
    static const Holder sHolder = [] {
        Holder holder;
        fluid_settings_t *settings = SharedSettings();
        holder.synth = settings != nullptr ? new_fluid_synth(settings) : nullptr;
        if (holder.synth == nullptr)
            return holder;
        for (const char *path : kGeneralMidiSoundFonts) {
            if (access(path, R_OK) != 0)
                continue;
            const int id = fluid_synth_sfload(holder.synth, path, 1);
            if (id != FLUID_FAILED) {
                holder.font = fluid_synth_get_sfont_by_id(holder.synth, id);
                break;
            }
        }
        return holder;
    }();
    return sHolder.font;
}

class MidiDecoder final : public AudioDecoder {
public:
    explicit MidiDecoder(AudioSource *source) : mpSource(source) {
        mChannels = 2;
        mRate = kMidiRate;
    }
    ~MidiDecoder() override {
        Release();
        LayerDelete(mpSource);
    }

    void DetachSource() {
        Release();
        mpSource = nullptr;
    }

    FMOD_RESULT Open(const char *bankName, const FileCallbacks &files) {
        const std::lock_guard<std::mutex> lock(SynthesiserLock());
        const int64_t size = mpSource->Size();
        if (size < 14 || size > kMaxMidiBytes)
            return FMOD_ERR_FORMAT;
        mpData = static_cast<uint8_t *>(LayerAlloc(static_cast<size_t>(size)));
        if (mpData == nullptr)
            return FMOD_ERR_MEMORY;
        if (!mpSource->Seek(0) || mpSource->Read(mpData, size) != size)
            return FMOD_ERR_FILE_BAD;
        mDataSize = size;
        if (!mTiming.Parse(mpData, size))
            return FMOD_ERR_FORMAT;
        mLengthFrames = static_cast<int64_t>(mTiming.Seconds(mTiming.GetLastTick()) * mRate + 0.5);
        // A file without a timed event has nothing to play.
        if (mLengthFrames <= 0)
            return FMOD_ERR_FORMAT;

        if (SharedSettings() == nullptr)
            return FMOD_ERR_MEMORY;
        // The named bank once into a memory file; each synthesiser loads it from there.
        mbOwnBank = CopyBank(bankName, files);
        if (!StartSynth())
            return FMOD_ERR_FORMAT;
        return StartPlayer() ? FMOD_OK : FMOD_ERR_FORMAT;
    }

    int64_t Read(int16_t *out, int64_t frames) override {
        const std::lock_guard<std::mutex> lock(SynthesiserLock());
        if (frames > mLengthFrames - mPosition)
            frames = mLengthFrames - mPosition;
        int64_t done = 0;
        // Back at the start: what the synthesiser rendered before, then on from where it is.
        if (mbReplayable && mPosition < mRendered) {
            const int64_t n = frames < mRendered - mPosition ? frames : mRendered - mPosition;
            std::memcpy(out, mpReplay + mPosition * 2, static_cast<size_t>(n) * 2 * sizeof(int16_t));
            done = n;
        }
        while (done < frames) {
            const int n = static_cast<int>(frames - done > 0x10000 ? 0x10000 : frames - done);
            int16_t *at = out + done * 2;
            if (fluid_synth_write_s16(mpSynth, n, at, 0, 2, at, 1, 2) != FLUID_OK) {
                DropReplay();
                return done > 0 ? done : -1;
            }
            Keep(at, n);
            done += n;
        }
        mPosition += done;
        return done;
    }

    bool Seek(int64_t frame) override {
        const std::lock_guard<std::mutex> lock(SynthesiserLock());
        if (frame < 0 || frame > mLengthFrames)
            return false;
        if (frame == mPosition)
            return true;
        if (frame == 0 && mbReplayable) {
            mPosition = 0;
            return true;
        }
        // A new synthesiser and a player that starts at the tick of the frame.
        const int64_t tick = frame == 0 ? 0 : mTiming.TickAt(static_cast<double>(frame) / mRate);
        if (!StartSynth() || !StartPlayer(static_cast<int>(tick > 0x7FFFFFFF ? 0x7FFFFFFF : tick)))
            return false;
        mPosition = frame;
        // Only a synthesiser that renders from the start renders what a seek back there replays.
        if (frame != 0)
            DropReplay();
        return true;
    }

private:
    // Frames the synthesiser just rendered from the start, kept for a seek back there while they
    // are within the first seconds (the rest are not kept).
    void Keep(const int16_t *frames, int64_t n) {
        if (!mbReplayable)
            return;
        if (mRendered + n > kMaxReplayFrames) {
            DropReplay();
            return;
        }
        if (mRendered + n > mReplayCapacity) {
            const int64_t capacity = mRendered + n > kMaxReplayFrames / 4 ? kMaxReplayFrames : kMaxReplayFrames / 4;
            auto *grown = static_cast<int16_t *>(LayerRealloc(mpReplay, static_cast<size_t>(capacity) * 2 * sizeof(int16_t)));
            if (grown == nullptr) {
                DropReplay();
                return;
            }
            mpReplay = grown;
            mReplayCapacity = capacity;
        }
        std::memcpy(mpReplay + mRendered * 2, frames, static_cast<size_t>(n) * 2 * sizeof(int16_t));
        mRendered += n;
    }

    void DropReplay() {
        LayerFree(mpReplay);
        mpReplay = nullptr;
        mReplayCapacity = 0;
        mRendered = 0;
        mbReplayable = false;
    }

    // A new synthesiser in place of the one there was (and its player), with the sound's own bank
    // or the General MIDI SoundFont lent to it. It renders from the start until a seek says
    // otherwise, so what it renders is kept for a seek back there.
    bool StartSynth() {
        StopSynth();
        DropReplay();
        mpSynth = new_fluid_synth(SharedSettings());
        if (mpSynth == nullptr)
            return false;
        mbReplayable = true;
        if (mbOwnBank) {
            if (LoadOwnBank())
                return true;
            mbOwnBank = false; // it will not load on the next synthesiser either
        }
        fluid_sfont_t *font = GeneralMidiSoundFont();
        if (font == nullptr || fluid_synth_add_sfont(mpSynth, font) == FLUID_FAILED)
            return false;
        mbFontLent = true;
        return true;
    }

    void StopSynth() {
        StopPlayer();
        if (mpSynth == nullptr)
            return;
        // The lent font goes back first: deleting a synthesiser deletes the fonts it holds.
        if (mbFontLent)
            fluid_synth_remove_sfont(mpSynth, GeneralMidiSoundFont());
        mbFontLent = false;
        delete_fluid_synth(mpSynth);
        mpSynth = nullptr;
    }

    void StopPlayer() {
        if (mpPlayer == nullptr)
            return;
        fluid_player_stop(mpPlayer);
        delete_fluid_player(mpPlayer);
        mpPlayer = nullptr;
    }

    // A player of the file on the synthesiser, from `tick` on. The seek is asked for before the
    // player plays: once it plays, fluidsynth refuses a seek until it has rendered a block.
    bool StartPlayer(int tick = 0) {
        StopPlayer();
        mpPlayer = new_fluid_player(mpSynth);
        if (mpPlayer == nullptr || fluid_player_add_mem(mpPlayer, mpData, static_cast<size_t>(mDataSize)) != FLUID_OK ||
            (tick > 0 && fluid_player_seek(mpPlayer, tick) != FLUID_OK) || fluid_player_play(mpPlayer) != FLUID_OK)
            return false;
        mPosition = 0;
        return true;
    }

    // The named bank through the file callbacks, into a memory file fluidsynth's loaders open.
    bool CopyBank(const char *bankName, const FileCallbacks &files) {
        if (bankName == nullptr || bankName[0] == '\0' || files.open == nullptr)
            return false;
        AudioSource bank;
        if (bank.Open(bankName, files, 0) != FMOD_OK || bank.Size() <= 0 || bank.Size() > kMaxBankBytes)
            return false;
        mBankFile = memfd_create("sound-bank", MFD_CLOEXEC);
        if (mBankFile < 0)
            return false;
        char chunk[65536];
        for (;;) {
            const int64_t got = bank.Read(chunk, sizeof chunk);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (write(mBankFile, chunk, static_cast<size_t>(got)) != got)
                return false;
        }
        return true;
    }

    bool LoadOwnBank() {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", mBankFile);
        return fluid_synth_sfload(mpSynth, path, 1) != FLUID_FAILED;
    }

    void Release() {
        {
            const std::lock_guard<std::mutex> lock(SynthesiserLock());
            StopSynth();
        }
        DropReplay();
        if (mBankFile >= 0)
            close(mBankFile);
        mBankFile = -1;
        LayerFree(mpData);
        mpData = nullptr;
    }

    AudioSource *mpSource;
    uint8_t *mpData = nullptr;
    int64_t mDataSize = 0;
    MidiTiming mTiming;
    fluid_synth_t *mpSynth = nullptr;
    fluid_player_t *mpPlayer = nullptr;
    int mBankFile = -1;
    bool mbOwnBank = false;
    bool mbFontLent = false;
    int64_t mPosition = 0;
    // What the synthesiser rendered since it started at the start of the file, while replayable:
    // mRendered frames (its own position), interleaved.
    int16_t *mpReplay = nullptr;
    int64_t mReplayCapacity = 0;
    int64_t mRendered = 0;
    bool mbReplayable = false;
};

} // namespace

FMOD_RESULT OpenMidiDecoder(AudioSource *source, const char *bankName, const FileCallbacks &files,
                            AudioDecoder **decoder) {
    MidiDecoder *midi = LayerNew<MidiDecoder>(source);
    if (midi == nullptr)
        return FMOD_ERR_MEMORY;
    const FMOD_RESULT result = midi->Open(bankName, files);
    if (result != FMOD_OK) {
        midi->DetachSource();
        LayerDelete(midi);
        return result;
    }
    *decoder = midi;
    return FMOD_OK;
}

} // namespace fmod_internal
