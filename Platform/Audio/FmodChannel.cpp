// Channels (handles of slots) and channel groups: every call resolves its handle under the
// system's lock, changes the slot or group and passes the result down to the OpenAL sources.
#include <cmath>
#include <cstring>

#include "Platform/Audio/FmodInternal.h"

using namespace fmod_internal;

namespace {

// A handle's slot: FMOD_OK when it still names a playing channel (the slot index in `slot`).
FMOD_RESULT Resolve(const FMOD::Channel *channel, SystemImpl *system, int &slot) {
    // The order of the tests matters: slot is checked against mChannelCount before it indexes
    // mSlots. A slot remembers one stolen generation, so if generation 8 took the slot from 7,
    // handle 7 answers FMOD_ERR_CHANNEL_STOLEN and an older handle, say 5, answers
    // FMOD_ERR_INVALID_HANDLE.
    uint32_t generation = 0;
    if (system == nullptr || !system->mbInitialized || !FmodChannelTable::Decode(channel, slot, generation) ||
        slot >= system->mChannelCount)
        return FMOD_ERR_INVALID_HANDLE;
    const Slot &s = system->mSlots[slot];
    if (s.inUse && s.generation == generation)
        return FMOD_OK;
    if (s.hasStolen && s.stolenGeneration == generation)
        return FMOD_ERR_CHANNEL_STOLEN;
    return FMOD_ERR_INVALID_HANDLE;
}

// Holds the lock of the one system and resolves the handle.
class ChannelCall {
public:
    // In a Channel method `this` is a slot and generation packed into a pointer, not an object, so
    // it may only be decoded here, never read through. The lock is held for as long as this object
    // lives, which covers the whole calling method.
    explicit ChannelCall(const FMOD::Channel *channel) : mpSystem(CurrentSystem()), mLock(mpSystem) {
        mResult = Resolve(channel, mpSystem, mSlot);
    }
    // System, TheSlot and Index may be used only after this answered FMOD_OK; otherwise the system
    // can be null and the slot index meaningless.
    FMOD_RESULT Result() const { return mResult; }
    SystemImpl &System() { return *mpSystem; }
    Slot &TheSlot() { return mpSystem->mSlots[mSlot]; }
    int Index() const { return mSlot; }

private:
    // Members are built in the order declared, so mpSystem must stay above mLock, which is
    // constructed from it.
    SystemImpl *mpSystem;
    SystemLock mLock;
    int mSlot = -1;
    FMOD_RESULT mResult = FMOD_ERR_INVALID_HANDLE;
};

// Refuses NaN, infinities and negative values; zero passes and there is no upper limit.
bool IsUsable(float value) { return std::isfinite(value) && value >= 0.0f; }

// The sound's mode has the last word: without FMOD_LOOP_NORMAL even a channel count of -1 gives 0,
// so the sound plays once.
int ChannelEffectiveLoops(const SoundImpl &sound, int channelLoops) {
    return (sound.mMode & FMOD_LOOP_NORMAL) != 0 ? channelLoops : 0;
}

// The frame of the sound the channel plays now.
int64_t CurrentFrame(SystemImpl &system, int index) {
    const Slot &slot = system.mSlots[index];
    const SoundImpl &sound = *slot.sound;
    // Starts at 0 so that a failed query, which writes nothing, still gives a defined position.
    ALint offset = 0;
    alGetSourcei(slot.source, AL_SAMPLE_OFFSET, &offset);
    if (!sound.mbStream) {
        // Loops queued as copies count on past the length.
        return sound.mLengthFrames > 0 ? offset % sound.mLengthFrames : 0;
    }
    // The offset counts from the first buffer still queued.
    int64_t left = offset;
    // Walks the queue to the buffer that holds the offset. With two queued buffers of 11025 frames
    // starting at 22050 and 33075, offset 15000 passes the first, leaves 3975, and answers 33075 +
    // 3975 = 37050.
    for (int i = 0; i < sound.mQueued; ++i) {
        if (left < sound.mQueue[i].frames)
            return sound.mQueue[i].startFrame + left;
        left -= sound.mQueue[i].frames;
    }
    // Reached when nothing is queued or the offset lies at or past the end of the queued frames.
    return sound.mNextFrame;
}

} // namespace

namespace FMOD {

FMOD_RESULT Channel::setPaused(bool paused) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    // ApplyPlayState is given only the index, so the new flag has to be in the slot before the
    // call.
    call.TheSlot().paused = paused;
    call.System().ApplyPlayState(call.Index());
    return FMOD_OK;
}

// Answers the channel's own flag as setPaused stored it; the pause of a group is kept separately
// in that group's mbPaused.
FMOD_RESULT Channel::getPaused(bool *paused) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (paused == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *paused = call.TheSlot().paused;
    return FMOD_OK;
}

FMOD_RESULT Channel::setVolume(float volume) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    // Checked before anything is stored, so a refused volume leaves the earlier one in force.
    if (!IsUsable(volume))
        return FMOD_ERR_INVALID_PARAM;
    call.TheSlot().volume = volume;
    call.System().ApplyGain(call.Index());
    return FMOD_OK;
}

FMOD_RESULT Channel::getVolume(float *volume) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = call.TheSlot().volume;
    return FMOD_OK;
}

FMOD_RESULT Channel::setFrequency(float frequency) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (!IsUsable(frequency))
        return FMOD_ERR_INVALID_PARAM;
    Slot &slot = call.TheSlot();
    // The request is kept before the pitch is limited, so getFrequency answers what was asked. For
    // a sound of 8000 Hz, a request of 4000000 Hz gives pitch 500, which is cut to 255, while
    // getFrequency still says 4000000.
    slot.frequency = frequency;
    // Relative to the sound's own rate: 22050 Hz on a 44100 Hz sound gives 0.5, half speed and an
    // octave down.
    float pitch = frequency / static_cast<float>(slot.sound->mRate);
    // OpenAL Soft steps a source at most 255 frames per output frame.
    if (pitch > 255.0f)
        pitch = 255.0f;
    alSourcef(slot.source, AL_PITCH, pitch);
    return FMOD_OK;
}

FMOD_RESULT Channel::getFrequency(float *frequency) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (frequency == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *frequency = call.TheSlot().frequency;
    return FMOD_OK;
}

FMOD_RESULT Channel::setPosition(unsigned int position, FMOD_TIMEUNIT postype) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (postype != FMOD_TIMEUNIT_MS && postype != FMOD_TIMEUNIT_PCM)
        return FMOD_ERR_INVALID_PARAM;
    Slot &slot = call.TheSlot();
    SoundImpl &sound = *slot.sound;
    // Widened to 64 bits before multiplying, since 100000 ms at 44100 Hz already makes a product
    // of 4410000000, past 32 bits. The division rounds down: 1500 ms gives frame 66150.
    const int64_t frame =
        postype == FMOD_TIMEUNIT_MS ? static_cast<int64_t>(position) * sound.mRate / 1000 : static_cast<int64_t>(position);
    // The last valid position is length - 1. Frame 0 is let through for an empty sound, and a
    // negative length skips the check altogether.
    if (sound.mLengthFrames >= 0 && frame >= sound.mLengthFrames && !(frame == 0 && sound.mLengthFrames == 0))
        return FMOD_ERR_INVALID_PARAM;
    // A loaded sound has its samples in OpenAL already, so moving the source's offset is enough. A
    // stream has only a few buffers queued and must be refilled from the new frame.
    if (!sound.mbStream) {
        alSourcei(slot.source, AL_SAMPLE_OFFSET, static_cast<ALint>(frame));
        return FMOD_OK;
    }
    if (!call.System().RestartStream(&sound, frame)) {
        // The decoder could not get there: the channel ends at the next update.
        sound.mbEndOfData = true;
        return FMOD_ERR_FILE_BAD;
    }
    // The stream was started afresh, so its source is brought back in line with the pause state of
    // the channel and its groups.
    call.System().ApplyPlayState(call.Index());
    return FMOD_OK;
}

FMOD_RESULT Channel::getPosition(unsigned int *position, FMOD_TIMEUNIT postype) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (position == nullptr || (postype != FMOD_TIMEUNIT_MS && postype != FMOD_TIMEUNIT_PCM))
        return FMOD_ERR_INVALID_PARAM;
    // The frame is worked out once and then converted, so both units describe the same moment. In
    // the PCM branch it is clamped to 0 to 0xFFFFFFFF, because the caller's integer is narrower
    // than the 64-bit frame.
    const int64_t frame = CurrentFrame(call.System(), call.Index());
    if (postype == FMOD_TIMEUNIT_MS)
        *position = FramesToMilliseconds(frame, call.TheSlot().sound->mRate);
    else
        *position = static_cast<unsigned int>(frame < 0 ? 0 : frame > 0xFFFFFFFFll ? 0xFFFFFFFFll : frame);
    return FMOD_OK;
}

FMOD_RESULT Channel::getCurrentSound(Sound **sound) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (sound == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *sound = call.TheSlot().sound;
    return FMOD_OK;
}

FMOD_RESULT Channel::setLoopCount(int loopcount) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (loopcount < -1)
        return FMOD_ERR_INVALID_PARAM;
    Slot &slot = call.TheSlot();
    // The raw count is stored, so getLoopCount answers what was set even when the sound's mode
    // does not allow looping.
    slot.loopCount = loopcount;
    const int loops = ChannelEffectiveLoops(*slot.sound, loopcount);
    // A stream's remaining loops live in the sound itself, which works because a stream plays on
    // one channel at a time. Setting them replaces what was left rather than adding to it. For a
    // loaded sound AL_LOOPING is a plain switch without a count, so only -1 turns it on.
    if (slot.sound->mbStream)
        slot.sound->mLoopsLeft = loops;
    else
        alSourcei(slot.source, AL_LOOPING, loops == -1 ? AL_TRUE : AL_FALSE);
    // Has to change together with AL_LOOPING above; it stays false for streams, whose looping is
    // not done by the source.
    slot.endless = !slot.sound->mbStream && loops == -1;
    return FMOD_OK;
}

FMOD_RESULT Channel::getLoopCount(int *loopcount) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (loopcount == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *loopcount = call.TheSlot().loopCount;
    return FMOD_OK;
}

FMOD_RESULT Channel::setChannelGroup(ChannelGroup *channelgroup) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    GroupImpl *group = static_cast<GroupImpl *>(channelgroup);
    // Null takes the channel out of its group and back to the master group, so a slot is not left
    // without a group by this call.
    if (group == nullptr)
        group = call.System().mpMaster;
    if (group->mpSystem != &call.System())
        return FMOD_ERR_INVALID_PARAM;
    call.TheSlot().group = group;
    // Both are needed: the new group chain can differ from the old one in volume and mute, which
    // act on the gain, and in pause, which acts on the play state.
    call.System().ApplyGain(call.Index());
    call.System().ApplyPlayState(call.Index());
    return FMOD_OK;
}

FMOD_RESULT Channel::getChannelGroup(ChannelGroup **channelgroup) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = call.TheSlot().group;
    return FMOD_OK;
}

FMOD_RESULT Channel::setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES *prop) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (prop == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    call.TheSlot().reverb = *prop;
    // Room sets the reverb send and Direct the dry level, so the send and the gain are both
    // recomputed. A Room of -2000 gives a send gain of 10^(-2000 / 2000) = 0.1.
    call.System().ApplySend(call.Index());
    call.System().ApplyGain(call.Index());
    return FMOD_OK;
}

FMOD_RESULT Channel::getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES *prop) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (prop == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *prop = call.TheSlot().reverb;
    return FMOD_OK;
}

FMOD_RESULT Channel::setUserData(void *userdata) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    call.TheSlot().userData = userdata;
    return FMOD_OK;
}

FMOD_RESULT Channel::getUserData(void **userdata) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (userdata == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *userdata = call.TheSlot().userData;
    return FMOD_OK;
}

FMOD_RESULT Channel::setCallback(FMOD_CHANNEL_CALLBACK callback) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    // Only stored here; it is called later from System::update, with the lock released, so it may
    // call back into the layer.
    call.TheSlot().callback = callback;
    return FMOD_OK;
}

FMOD_RESULT Channel::isPlaying(bool *isplaying) {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    if (isplaying == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    const Slot &slot = call.TheSlot();
    // For a loaded sound the source is asked as well, because it can stop before the next update
    // marks the slot ended. A paused source still counts as playing. Streams rely on the flag
    // alone, since their source also stops when the queue merely runs dry.
    bool playing = !slot.ended;
    if (playing && slot.started && !slot.sound->mbStream) {
        ALint state = AL_PLAYING;
        alGetSourcei(slot.source, AL_SOURCE_STATE, &state);
        playing = state != AL_STOPPED;
    }
    *isplaying = playing;
    return FMOD_OK;
}

FMOD_RESULT Channel::stop() {
    ChannelCall call(this);
    if (call.Result() != FMOD_OK)
        return call.Result();
    // From here on the handle is stale, and further calls through it are refused by Resolve.
    call.System().FreeSlot(call.Index());
    return FMOD_OK;
}

// --- Channel groups -----------------------------------------------------------------------------

namespace {
// Unlike a channel handle, a group pointer is the real object and is read before the lock is
// taken, so it must not be used after the group's release.
GroupImpl *Group(ChannelGroup *group) { return static_cast<GroupImpl *>(group); }
} // namespace

FMOD_RESULT System::createChannelGroup(const char *name, ChannelGroup **channelgroup) {
    SystemImpl *self = static_cast<SystemImpl *>(this);
    SystemLock lock(self);
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = nullptr;
    if (!self->mbInitialized)
        return FMOD_ERR_UNINITIALIZED;
    GroupImpl *group = LayerNew<GroupImpl>();
    if (group == nullptr)
        return FMOD_ERR_MEMORY;
    group->mpSystem = self;
    group->mpParent = self->mpMaster;
    // Incremented before use, so serials start above 0, the value from which Child begins its
    // search. They give the order among siblings, which the list cannot, as new groups go in at
    // its head.
    group->mPlacedSerial = ++self->mGroupSerial;
    // Copies at most one byte less than the array holds, so a longer name is cut and the final
    // byte is left untouched.
    std::strncpy(group->mName, name != nullptr ? name : "", sizeof group->mName - 1);
    group->mpNext = self->mpGroups;
    self->mpGroups = group;
    *channelgroup = group;
    return FMOD_OK;
}

FMOD_RESULT System::getMasterChannelGroup(ChannelGroup **channelgroup) {
    SystemImpl *self = static_cast<SystemImpl *>(this);
    SystemLock lock(self);
    if (channelgroup == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *channelgroup = self->mpMaster;
    // Before the master group exists the caller gets null together with FMOD_ERR_UNINITIALIZED.
    return self->mpMaster != nullptr ? FMOD_OK : FMOD_ERR_UNINITIALIZED;
}

FMOD_RESULT ChannelGroup::addGroup(ChannelGroup *child) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    GroupImpl *group = Group(child);
    if (group == nullptr || group == self || group == self->mpSystem->mpMaster || group->mpSystem != self->mpSystem)
        return FMOD_ERR_INVALID_PARAM;
    // A group never becomes its own ancestor.
    for (const GroupImpl *up = self; up != nullptr; up = up->mpParent)
        if (up == group)
            return FMOD_ERR_INVALID_PARAM;
    // The tree exists only in mpParent; mpGroups is one flat list, so moving a group needs no
    // relinking. The fresh serial puts it last among its new siblings, even when it was already a
    // child of this group.
    group->mpParent = self;
    group->mPlacedSerial = ++self->mpSystem->mGroupSerial;
    // Every source is recomputed, since a group's new ancestors affect the channels of the groups
    // below it too.
    self->mpSystem->ApplyAll();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setVolume(float volume) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (!IsUsable(volume))
        return FMOD_ERR_INVALID_PARAM;
    // Set every frame by the engine: an unchanged volume touches no source.
    if (volume == self->mVolume)
        return FMOD_OK;
    // The value must be stored before ApplyAll, which takes no arguments and works from the state
    // of the groups.
    self->mVolume = volume;
    self->mpSystem->ApplyAll();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getVolume(float *volume) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (volume == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *volume = self->mVolume;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setPaused(bool paused) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    self->mbPaused = paused;
    self->mpSystem->ApplyAll();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getPaused(bool *paused) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (paused == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *paused = self->mbPaused;
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::setMute(bool mute) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    self->mbMuted = mute;
    self->mpSystem->ApplyAll();
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getMute(bool *mute) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (mute == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *mute = self->mbMuted;
    return FMOD_OK;
}

namespace {
// The index-th group below `parent` in the order they were placed there; null past the last.
GroupImpl *Child(GroupImpl *parent, int index, int *count) {
    // Each pass picks the smallest serial above the last one. For children with serials 5, 2 and 9
    // and index 1, the passes find 2, then 5, which is the answer, then 9, and the fourth finds
    // none, leaving a count of 3.
    GroupImpl *found = nullptr;
    int seen = 0;
    uint64_t after = 0;
    // A selection by serial: the lists are a handful of groups.
    for (;;) {
        GroupImpl *next = nullptr;
        for (GroupImpl *g = parent->mpSystem->mpGroups; g != nullptr; g = g->mpNext)
            if (g->mpParent == parent && g->mPlacedSerial > after && (next == nullptr || g->mPlacedSerial < next->mPlacedSerial))
                next = g;
        if (next == nullptr)
            break;
        // The loop goes on after a match because the count needs every child. A negative index
        // matches nothing and gives null.
        if (seen == index)
            found = next;
        ++seen;
        after = next->mPlacedSerial;
    }
    if (count != nullptr)
        *count = seen;
    return found;
}
} // namespace

FMOD_RESULT ChannelGroup::getNumGroups(int *numgroups) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (numgroups == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // Index -1 asks for the count alone.
    Child(self, -1, numgroups);
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::getGroup(int index, ChannelGroup **group) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (group == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    *group = Child(self, index, nullptr);
    // An index below 0 or past the last child gives null and FMOD_ERR_INVALID_PARAM.
    return *group != nullptr ? FMOD_OK : FMOD_ERR_INVALID_PARAM;
}

FMOD_RESULT ChannelGroup::getName(char *name, int namelen) {
    GroupImpl *self = Group(this);
    SystemLock lock(self->mpSystem);
    if (name == nullptr || namelen < 1)
        return FMOD_ERR_INVALID_PARAM;
    // With namelen 4, "Music" comes out as "Mus" and its terminator. A shorter name is padded with
    // zeros, so the buffer must really have namelen bytes. With namelen 1 only the terminator is
    // written.
    std::strncpy(name, self->mName, static_cast<size_t>(namelen) - 1);
    name[namelen - 1] = '\0';
    return FMOD_OK;
}

FMOD_RESULT ChannelGroup::release() {
    GroupImpl *self = Group(this);
    // Copied out first because the group is deleted before the last use of the system below.
    SystemImpl *system = self->mpSystem;
    SystemLock lock(system);
    if (self == system->mpMaster)
        return FMOD_ERR_INVALID_PARAM;
    // Child groups and playing channels are handed to the master group before the deletion;
    // otherwise their pointers would name freed memory when gains are next computed.
    for (GroupImpl *g = system->mpGroups; g != nullptr; g = g->mpNext)
        if (g->mpParent == self)
            g->mpParent = system->mpMaster;
    for (int i = 0; i < system->mChannelCount; ++i)
        if (system->mSlots[i].inUse && system->mSlots[i].group == self)
            system->mSlots[i].group = system->mpMaster;
    // Walks the links rather than the groups, so removing the head of the list needs no special
    // case.
    for (GroupImpl **link = &system->mpGroups; *link != nullptr; link = &(*link)->mpNext)
        if (*link == self) {
            *link = self->mpNext;
            // Leaving at once matters, as the link now names the following group, which the loop
            // step would otherwise skip or, at the end of the list, read through null.
            break;
        }
    LayerDelete(self);
    // Runs last, when nothing refers to the deleted group any more, so the moved channels lose its
    // volume, mute and pause.
    system->ApplyAll();
    return FMOD_OK;
}

} // namespace FMOD
