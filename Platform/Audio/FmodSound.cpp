// Sounds: creation (a loaded sound decoded whole into one OpenAL buffer, or a stream keeping its
// decoder and four quarter-second buffers), the stream queue's refill, restart and position, and
// the Sound calls.
#include "Platform/Audio/FmodInternal.h"

namespace fmod_internal {

namespace {

// Loaded sounds stop growing here, whatever the memory callbacks would give.
constexpr int64_t kMaxLoadedBytes = int64_t(1) << 30;

// Turns decoded audio into OpenAL buffers and starts it on channel slots. Create opens a decoder
// and passes it either to LoadWhole, which drains it into one buffer and drops it, or to
// SetUpStream, which keeps it for later. playSound takes a slot and queues the loaded buffer, or
// calls RestartStream, which rewinds the decoder and lets RefillStream fill the queue. After that,
// a stream keeps sounding only as long as RefillStream is called again in time. The queue, the
// free list and the slots are shared state, so the public calls hold the system's lock while they
// touch them.
ALenum FormatOf(int channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

// Decodes every frame into one buffer handed to OpenAL; the decoder is released either way.
FMOD_RESULT LoadWhole(SoundImpl *sound, AudioDecoder *decoder) {
    const int64_t frameBytes = BytesPerFrame(*sound);
    // A length the file states may be an estimate (or a lie): the block starts at most ten
    // seconds long and grows as the samples come.
    int64_t capacity = decoder->GetLengthFrames() > 0 ? decoder->GetLengthFrames() : sound->mRate;
    // Clamping the frame count before it is multiplied also keeps an absurd stated length from
    // overflowing the byte count. At 48000 Hz stereo the first block is at most 480000 frames, or
    // 1920000 bytes.
    if (capacity > int64_t(10) * sound->mRate)
        capacity = int64_t(10) * sound->mRate;
    if (capacity * frameBytes > kMaxLoadedBytes)
        capacity = kMaxLoadedBytes / frameBytes;
    int16_t *samples = static_cast<int16_t *>(LayerAlloc(static_cast<size_t>(capacity * frameBytes)));
    FMOD_RESULT result = samples != nullptr ? FMOD_OK : FMOD_ERR_MEMORY;
    int64_t frames = 0;
    while (result == FMOD_OK) {
        // A full block grows before the next Read, because only a Read that answers 0 tells that
        // the data has ended. At the size limit the loop stops without an error, and the sound
        // keeps the samples that fitted.
        if (frames == capacity) {
            if (capacity * frameBytes >= kMaxLoadedBytes)
                break;
            int64_t grown = capacity * 2;
            // The last growth is cut to the limit: for stereo, 2^30 / 4 = 268435456 frames.
            if (grown * frameBytes > kMaxLoadedBytes)
                grown = kMaxLoadedBytes / frameBytes;
            // LayerRealloc leaves the old block alone when it fails, so samples is overwritten
            // only after the check and can still be freed below.
            int16_t *moved = static_cast<int16_t *>(LayerRealloc(samples, static_cast<size_t>(grown * frameBytes)));
            if (moved == nullptr) {
                result = FMOD_ERR_MEMORY;
                break;
            }
            samples = moved;
            capacity = grown;
        }
        const int64_t got = decoder->Read(samples + frames * sound->mChannels, capacity - frames);
        if (got < 0) {
            // Data that stops decoding part-way keeps what decoded before.
            if (frames == 0)
                result = FMOD_ERR_FORMAT;
            break;
        }
        if (got == 0)
            break;
        frames += got;
    }
    LayerDelete(decoder);
    if (result == FMOD_OK && frames == 0)
        result = FMOD_ERR_FORMAT;
    if (result == FMOD_OK) {
        alGetError();
        alGenBuffers(1, &sound->mBuffer);
        if (alGetError() == AL_NO_ERROR)
            alBufferData(sound->mBuffer, sound->mFormat, samples, static_cast<ALsizei>(frames * frameBytes), sound->mRate);
        if (alGetError() != AL_NO_ERROR) {
            if (sound->mBuffer != 0)
                alDeleteBuffers(1, &sound->mBuffer);
            sound->mBuffer = 0;
            result = FMOD_ERR_MEMORY;
        }
    }
    // alBufferData has copied the samples into OpenAL's own storage, so the block is no longer
    // needed. After a failed first allocation samples is null, which LayerFree accepts.
    LayerFree(samples);
    if (result == FMOD_OK) {
        // The number of frames really decoded replaces the length the decoder stated, so getLength
        // answers what can be heard.
        sound->mLengthFrames = frames;
        sound->mResidentBytes = frames * frameBytes;
        AddResidentBytes(sound->mResidentBytes);
    }
    return result;
}

FMOD_RESULT SetUpStream(SoundImpl *sound, AudioDecoder *decoder) {
    // The sound owns the decoder from the first line on, so a failure further down leaves it to
    // ReleaseSound.
    sound->mpDecoder = decoder;
    // At 44100 Hz this gives 11025 frames, which is 44100 bytes in stereo; the four buffers then
    // count as 176400 bytes. The floor of 64 frames applies to rates below 256 Hz.
    sound->mStagingFrames = sound->mRate / kStreamBufferDivisor;
    if (sound->mStagingFrames < 64)
        sound->mStagingFrames = 64;
    const int64_t bytes = sound->mStagingFrames * BytesPerFrame(*sound);
    sound->mpStaging = static_cast<int16_t *>(LayerAlloc(static_cast<size_t>(bytes)));
    if (sound->mpStaging == nullptr)
        return FMOD_ERR_MEMORY;
    alGetError();
    alGenBuffers(kStreamBuffers, sound->mStreamBuffers);
    if (alGetError() != AL_NO_ERROR) {
        // Zeroed names mark that there are no buffers to delete, and mFreeCount is still 0.
        for (ALuint &b : sound->mStreamBuffers)
            b = 0;
        return FMOD_ERR_MEMORY;
    }
    for (int i = 0; i < kStreamBuffers; ++i)
        sound->mFreeBuffers[i] = sound->mStreamBuffers[i];
    sound->mFreeCount = kStreamBuffers;
    // The queue's samples count as held from the start, as OpenAL holds them while it plays.
    sound->mResidentBytes = kStreamBuffers * bytes;
    AddResidentBytes(sound->mResidentBytes);
    return FMOD_OK;
}

// The loops a channel of this sound plays: none unless the sound's mode loops.
int SoundEffectiveLoops(const SoundImpl &sound, int channelLoops) {
    // The answer is the number of repeats after the first pass: 0 plays once, 2 plays three times,
    // -1 repeats without end.
    return (sound.mMode & FMOD_LOOP_NORMAL) != 0 ? channelLoops : 0;
}

FMOD_RESULT Create(FMOD::System *system, const char *name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO *exinfo,
                   FMOD::Sound **sound, bool stream) {
    SystemImpl *self = static_cast<SystemImpl *>(system);
    SystemLock lock(self);
    if (sound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *sound = nullptr;
    if (!self->mbInitialized)
        return FMOD_ERR_UNINITIALIZED;
    DecoderRequest request;
    request.name = name;
    request.mode = mode;
    request.exinfo = exinfo;
    request.files = self->mFiles;
    AudioDecoder *decoder = nullptr;
    const FMOD_RESULT opened = OpenDecoder(request, &decoder);
    if (opened != FMOD_OK)
        return opened;
    SoundImpl *made = LayerNew<SoundImpl>();
    if (made == nullptr) {
        // No sound exists yet to own the decoder, so it is deleted here; from the set-up call on,
        // LoadWhole or the sound takes care of it.
        LayerDelete(decoder);
        return FMOD_ERR_MEMORY;
    }
    made->mpSystem = self;
    made->mMode = mode;
    made->mbStream = stream;
    made->mChannels = decoder->GetChannels();
    made->mRate = decoder->GetRate();
    made->mFormat = FormatOf(made->mChannels);
    made->mLengthFrames = decoder->GetLengthFrames();
    const FMOD_RESULT result = stream ? SetUpStream(made, decoder) : LoadWhole(made, decoder);
    // Linked first, so that releasing it undoes whatever part of the set-up happened.
    made->mpNext = self->mpSounds;
    if (self->mpSounds != nullptr)
        self->mpSounds->mpPrev = made;
    self->mpSounds = made;
    if (result != FMOD_OK) {
        self->ReleaseSound(made);
        return result;
    }
    *sound = made;
    return FMOD_OK;
}

} // namespace

// Empties the source's queue and returns its buffers to the free list, so that a restart can fill
// all of them again. It leaves mPlayingSlot and the decoder's position alone, and does nothing for
// a stream without a slot.
void SystemImpl::StopStreamSource(SoundImpl *sound) {
    if (sound->mPlayingSlot < 0)
        return;
    const ALuint source = mSlots[sound->mPlayingSlot].source;
    // OpenAL refuses to change AL_BUFFER on a playing or paused source, so the stop has to come
    // first.
    alSourceStop(source);
    // A stopped source gives its whole queue back.
    alSourcei(source, AL_BUFFER, 0);
    for (int i = 0; i < sound->mQueued; ++i)
        sound->mFreeBuffers[sound->mFreeCount++] = sound->mQueue[i].buffer;
    sound->mQueued = 0;
}

// Drops what is queued and plays on from the given frame, with the loop count taken afresh from
// the slot. When the seek fails it answers false, with the source already stopped and its queue
// empty.
bool SystemImpl::RestartStream(SoundImpl *sound, int64_t frame) {
    StopStreamSource(sound);
    // A decoder that has not been read yet is already at frame 0. Skipping the seek there lets
    // data that cannot seek be played once.
    if (!(frame == 0 && sound->mbAtStart) && !sound->mpDecoder->Seek(frame))
        return false;
    sound->mNextFrame = frame;
    sound->mbEndOfData = false;
    if (sound->mPlayingSlot >= 0)
        sound->mLoopsLeft = SoundEffectiveLoops(*sound, mSlots[sound->mPlayingSlot].loopCount);
    RefillStream(sound);
    return true;
}

// Takes back the buffers the source has finished, decodes into the free ones and restarts a source
// that ran dry. It needs mPlayingSlot to be set and does nothing otherwise.
void SystemImpl::RefillStream(SoundImpl *sound) {
    if (sound->mPlayingSlot < 0)
        return;
    Slot &slot = mSlots[sound->mPlayingSlot];
    const ALuint source = slot.source;
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // OpenAL gives processed buffers back oldest first, which matches the front of mQueue;
    // shifting the rest down keeps both lists in step. They must leave before a restart, since
    // playing a stopped source begins again at the first buffer still queued.
    for (; processed > 0 && sound->mQueued > 0; --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        for (int i = 1; i < sound->mQueued; ++i)
            sound->mQueue[i - 1] = sound->mQueue[i];
        --sound->mQueued;
        sound->mFreeBuffers[sound->mFreeCount++] = buffer;
    }
    const int64_t frameBytes = BytesPerFrame(*sound);
    bool wrappedEmpty = false;
    while (sound->mFreeCount > 0 && !sound->mbEndOfData) {
        const int64_t got = sound->mpDecoder->Read(sound->mpStaging, sound->mStagingFrames);
        sound->mbAtStart = false;
        // 0 is the end of the data and may start another loop, while a negative answer is a
        // decoding failure and ends the stream at once.
        if (got <= 0) {
            // Back to the start for another loop, unless a whole pass gave nothing.
            if (got == 0 && sound->mLoopsLeft != 0 && !wrappedEmpty && sound->mNextFrame > 0 &&
                sound->mpDecoder->Seek(0)) {
                // Endless streams stay at -1. With a count of 2 the stream wraps at 2 and at 1,
                // then finds 0 and ends after three passes.
                if (sound->mLoopsLeft > 0)
                    --sound->mLoopsLeft;
                // Set until a Read gives frames again, so a sound that is empty after the seek
                // cannot spin here forever.
                wrappedEmpty = true;
                sound->mNextFrame = 0;
                continue;
            }
            sound->mbEndOfData = true;
            break;
        }
        wrappedEmpty = false;
        const ALuint buffer = sound->mFreeBuffers[--sound->mFreeCount];
        alBufferData(buffer, sound->mFormat, sound->mpStaging, static_cast<ALsizei>(got * frameBytes), sound->mRate);
        alSourceQueueBuffers(source, 1, &buffer);
        // The start frame is stored with each buffer, because mNextFrame already runs ahead of
        // what is heard by the length of the queue. The last buffer of a pass may be shorter than
        // the staging block.
        sound->mQueue[sound->mQueued++] = SoundImpl::Queued{buffer, sound->mNextFrame, static_cast<int>(got)};
        sound->mNextFrame += got;
    }
    // A paused stream is still filled, so it has data ready when it resumes, but it must not be
    // started here.
    if (sound->mQueued == 0 || slot.ended || IsEffectivelyPaused(sound->mPlayingSlot))
        return;
    ALint state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // Starting (its first buffers just came), or running again after the queue ran dry.
    if (state == AL_INITIAL || state == AL_STOPPED) {
        alSourcePlay(source);
        slot.started = true;
    }
}

// The caller must hold the system's lock, since Create relinks this list under it.
void SystemImpl::RefillStreams() {
    for (SoundImpl *sound = mpSounds; sound != nullptr; sound = sound->mpNext)
        if (sound->mbStream && sound->mPlayingSlot >= 0)
            RefillStream(sound);
}

} // namespace fmod_internal

using namespace fmod_internal;

namespace FMOD {

namespace {
SoundImpl *SoundImplOf(Sound *sound) { return static_cast<SoundImpl *>(sound); }
} // namespace

FMOD_RESULT System::createSound(const char *name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO *exinfo, Sound **sound) {
    return Create(this, name, mode, exinfo, sound, false);
}

FMOD_RESULT System::createStream(const char *name, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO *exinfo, Sound **sound) {
    return Create(this, name, mode, exinfo, sound, true);
}

FMOD_RESULT System::playSound(FMOD_CHANNELINDEX channelid, Sound *sound, bool paused, Channel **channel) {
    SystemImpl *self = static_cast<SystemImpl *>(this);
    SystemLock lock(self);
    if (channel != nullptr)
        *channel = nullptr;
    if (!self->mbInitialized)
        return FMOD_ERR_UNINITIALIZED;
    SoundImpl *played = SoundImplOf(sound);
    // Only FMOD_CHANNEL_FREE is accepted, so callers cannot choose a slot, and a sound of another
    // system is refused.
    if (played == nullptr || played->mpSystem != self || channelid != FMOD_CHANNEL_FREE)
        return FMOD_ERR_INVALID_PARAM;
    // The result is used as an index without a check, so TakeSlot must answer a valid slot for any
    // sound.
    const int index = self->TakeSlot(played);
    Slot &slot = self->mSlots[index];
    slot.sound = played;
    slot.group = self->mpMaster;
    slot.volume = 1.0f;
    slot.frequency = static_cast<float>(played->mRate);
    slot.paused = paused;
    slot.loopCount = played->mLoopCount;
    slot.reverb = FMOD_REVERB_CHANNELPROPERTIES();
    slot.userData = nullptr;
    slot.callback = nullptr;
    // The source outlives the sounds played on it. Rewinding puts it in the initial state, where
    // the old buffer may be detached, and the pitch goes back to 1 to match slot.frequency being
    // the sound's own rate.
    alSourceRewind(slot.source);
    alSourcei(slot.source, AL_BUFFER, 0);
    alSourcef(slot.source, AL_PITCH, 1.0f);
    const int loops = SoundEffectiveLoops(*played, slot.loopCount);
    if (played->mbStream) {
        // This has to precede RestartStream: without a slot RefillStream returns at once and
        // nothing would be queued.
        played->mPlayingSlot = index;
        // Streams loop by seeking their decoder in RefillStream. Looping on the source would
        // repeat the queued buffers, and none would ever count as processed.
        alSourcei(slot.source, AL_LOOPING, AL_FALSE);
        if (!self->RestartStream(played, 0)) {
            self->FreeSlot(index);
            return FMOD_ERR_FILE_BAD;
        }
    } else {
        // A counted loop is made of copies in the queue: a count of 2 queues the buffer three
        // times, a count of 100 stops at 64. An endless loop queues one copy and leaves the
        // repeating to AL_LOOPING.
        const int copies = loops > 0 ? (loops + 1 < kMaxQueuedLoops ? loops + 1 : kMaxQueuedLoops) : 1;
        for (int i = 0; i < copies; ++i)
            alSourceQueueBuffers(slot.source, 1, &played->mBuffer);
        alSourcei(slot.source, AL_LOOPING, loops == -1 ? AL_TRUE : AL_FALSE);
    }
    slot.endless = !played->mbStream && loops == -1;
    self->ApplySend(index);
    self->ApplyGain(index);
    self->ApplyPlayState(index);
    // The handle is written last, so any failure above leaves the caller with null.
    if (channel != nullptr)
        *channel = FmodChannelTable::Handle(index, slot.generation);
    return FMOD_OK;
}

// 66150 frames at 44100 Hz answer 1500 ms or 66150 samples. A stream that does not know its length
// answers 0, and sample counts beyond 32 bits stop at 0xFFFFFFFF.
FMOD_RESULT Sound::getLength(unsigned int *length, FMOD_TIMEUNIT lengthtype) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    if (length == nullptr || (lengthtype != FMOD_TIMEUNIT_MS && lengthtype != FMOD_TIMEUNIT_PCM))
        return FMOD_ERR_INVALID_PARAM;
    const int64_t frames = self->mLengthFrames > 0 ? self->mLengthFrames : 0;
    if (lengthtype == FMOD_TIMEUNIT_MS)
        *length = FramesToMilliseconds(frames, self->mRate);
    else
        *length = static_cast<unsigned int>(frames > 0xFFFFFFFFll ? 0xFFFFFFFFll : frames);
    return FMOD_OK;
}

FMOD_RESULT Sound::setMode(FMOD_MODE mode) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    // Only the loop bits change after creation.
    self->mMode = (self->mMode & ~FMOD_MODE(FMOD_LOOP_OFF | FMOD_LOOP_NORMAL)) | (mode & (FMOD_LOOP_OFF | FMOD_LOOP_NORMAL));
    // When both loop bits are given, off wins; when neither is given, both are cleared and the
    // sound does not loop either.
    if ((mode & FMOD_LOOP_OFF) != 0)
        self->mMode &= ~FMOD_MODE(FMOD_LOOP_NORMAL);
    return FMOD_OK;
}

FMOD_RESULT Sound::getMode(FMOD_MODE *mode) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    if (mode == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mode = self->mMode;
    return FMOD_OK;
}

FMOD_RESULT Sound::setLoopCount(int loopcount) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    if (loopcount < -1)
        return FMOD_ERR_INVALID_PARAM;
    // playSound copies this into the slot, so a new count reaches the next play and leaves the
    // slots' own counts as they are.
    self->mLoopCount = loopcount;
    return FMOD_OK;
}

FMOD_RESULT Sound::getLoopCount(int *loopcount) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    if (loopcount == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *loopcount = self->mLoopCount;
    return FMOD_OK;
}

// Each pointer may be null. The frequency and volume are the ones playSound gives a new slot; pan
// and priority are fixed answers.
FMOD_RESULT Sound::getDefaults(float *frequency, float *volume, float *pan, int *priority) {
    SoundImpl *self = SoundImplOf(this);
    SystemLock lock(self->mpSystem);
    if (frequency != nullptr)
        *frequency = static_cast<float>(self->mRate);
    if (volume != nullptr)
        *volume = 1.0f;
    if (pan != nullptr)
        *pan = 0.0f;
    if (priority != nullptr)
        *priority = 128;
    return FMOD_OK;
}

FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE *openstate, unsigned int *percentbuffered, bool *starving) {
    SoundImpl *self = SoundImplOf(this);
    SystemImpl *system = self->mpSystem;
    SystemLock lock(system);
    const bool streaming = self->mbStream && self->mPlayingSlot >= 0;
    unsigned int percent = 100;
    bool dry = false;
    if (streaming) {
        const ALuint source = system->mSlots[self->mPlayingSlot].source;
        ALint processed = 0, state = AL_INITIAL;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // Processed buffers are still in mQueue until the next refill, so they are subtracted:
        // four queued with one played out leave three, or 75 percent. Once the data has ended the
        // answer stays at 100, as nothing more will come.
        const int waiting = self->mQueued - processed;
        if (!self->mbEndOfData)
            percent = static_cast<unsigned int>(waiting * 100 / kStreamBuffers);
        // A stopped source with data still to come has run dry; after the end of the data,
        // stopping is normal.
        dry = state == AL_STOPPED && !self->mbEndOfData;
    }
    if (openstate != nullptr)
        *openstate = streaming ? FMOD_OPENSTATE_STREAMING : FMOD_OPENSTATE_READY;
    if (percentbuffered != nullptr)
        *percentbuffered = percent;
    if (starving != nullptr)
        *starving = dry;
    return FMOD_OK;
}

FMOD_RESULT Sound::release() {
    SoundImpl *self = SoundImplOf(this);
    // The system is read out first, because the sound must not be touched after ReleaseSound,
    // while the lock still has to be given back.
    SystemImpl *system = self->mpSystem;
    SystemLock lock(system);
    system->ReleaseSound(self);
    return FMOD_OK;
}

} // namespace FMOD
