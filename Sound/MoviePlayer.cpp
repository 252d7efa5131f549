// The movie player module: keys, the frame step, the plane textures, the scratch region and the
// memory callbacks, the idle release, the module file.
#include "Sound/MoviePlayer.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <thread>

#include "Core/Console.h"
#include "Core/ConsoleGlobal.h"
#include "Core/File/FileInterface.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Thread.h"
#include "Core/Timer.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "Platform/Debug/DebugOutput.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Sound/SoundSystem.h"

namespace {

// Plays Bink movies into textures shown on an agent's mesh, driven by five keys of the agent's
// property set. SetAgent registers a setter for each key; the setters mainly record state, and
// Update later opens the pending movie, creates its plane textures and decodes a frame when one is
// due. All players sit in one global list, which UpdateAll, PauseAll and ReleaseIdle walk. They
// share one scratch region for the movie library's memory, with the heap as fallback. PrepareLayer
// must have set the library's callbacks before a movie opens, so both constructors call it.
struct Keys {
    Symbol mName{"Movie name"};
    Symbol mTextureName{"Movie texture name"};
    Symbol mLooping{"Movie looping"};
    Symbol mPlaying{"Movie playing"};
    Symbol mVolumeScale{"Movie volume scale"};
};
// The keys are never deleted, so a reference from here stays valid even while static objects are
// destroyed at exit.
const Keys &K() {
    static const Keys *s = new Keys();
    return *s;
}

// The global list and the id counter.
MoviePlayer *gHead = nullptr;
MoviePlayer *gTail = nullptr;
int32_t gCount = 0;
int32_t gNextId = 0;
bool gLayerReady = false;
// The application pause (PauseAll): movies stay paused through it, even those that open or are
// told to play meanwhile.
bool gApplicationPaused = false;

// One region for all players with no lock around it: the memory callbacks are expected on the main
// thread, and gForeignCallbacks counts those that are not.
MoviePlayer::ScratchState gScratch;
std::atomic<int32_t> gForeignCallbacks{0};

// The movie layer's file access through the engine's file system.
void *MovieFileOpen(const char *name, uint64_t *size) {
    FileSysBase *files = FileSysBase::GetInstance();
    if (files == nullptr)
        return nullptr;
    FileInterface *file = files->OpenFile(String(name), FileInterface::eModeRead, 1);
    if (file == nullptr)
        return nullptr;
    // A negative size is handed on as 0, so the cast to unsigned cannot turn it into a huge
    // length.
    const int32_t bytes = file->GetSize();
    *size = bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    return file;
}
int64_t MovieFileRead(void *handle, void *buffer, uint32_t bytes) {
    return static_cast<FileInterface *>(handle)->Read(buffer, bytes);
}
bool MovieFileSeek(void *handle, uint64_t position) {
    // The engine's Seek takes a signed 32-bit position, so anything from 2 GiB up is refused here
    // instead of being cast to a negative offset.
    if (position > 0x7FFFFFFF)
        return false;
    auto *file = static_cast<FileInterface *>(handle);
    return file->Seek(static_cast<int32_t>(position), 0) == static_cast<int32_t>(position);
}
// When the file system is already gone, the file object is deleted directly so that it does not
// leak.
void MovieFileClose(void *handle) {
    if (FileSysBase *files = FileSysBase::GetInstance())
        files->CloseFile(static_cast<FileInterface *>(handle));
    else
        delete static_cast<FileInterface *>(handle);
}

FMOD::System *CurrentSoundSystem() { return SoundSystem::GetSystem(); }

// Movies pace on the engine's frame clock: the frame timer's total time in milliseconds.
uint32_t FrameClockMs() { return static_cast<uint32_t>(std::llround(double(FrameTimer::Get().GetTotalTime()) * 1000.0)); }

// The first construction in the run prepares the movie layer.
void PrepareLayer() {
    if (gLayerReady)
        return;
    gLayerReady = true;
    if (FileSysBase *files = FileSysBase::GetInstance())
        files->SetCurrentRootDirectory(1);
    // Set before any movie opens, because a block must be freed through the same pair that
    // allocated it.
    BinkSetMemory(&MoviePlayer::AllocCallback, &MoviePlayer::FreeCallback);
    BINKFILECALLBACKS callbacks;
    callbacks.mpOpen = &MovieFileOpen;
    callbacks.mpRead = &MovieFileRead;
    callbacks.mpSeek = &MovieFileSeek;
    callbacks.mpClose = &MovieFileClose;
    BinkSetFileSystem(callbacks);
    BinkSetClock(&FrameClockMs);
    // The second argument is the address of a function, not of a sound system, so the current
    // system can be asked for when it is needed.
    BinkSetSoundSystem(&BinkOpenFmodSound, reinterpret_cast<uintptr_t>(&CurrentSoundSystem));
}

// The main thread when the engine recorded one, else the thread of the first call.
void CheckMainThread() {
    // Set by whichever thread calls first; it decides the result only while no main thread id is
    // recorded.
    static const std::thread::id sFirst = std::this_thread::get_id();
    const bool foreign = Thread::GetMainThreadId() != 0 ? !Thread::IsMainThread() : std::this_thread::get_id() != sFirst;
    if (foreign) {
        // Atomic, since this line runs off the main thread. Where assert is compiled out, the call
        // is counted and the allocation or free goes on.
        gForeignCallbacks.fetch_add(1);
        assert(!"movie memory callback off the main thread");
    }
}

class MovieHooks final : public ResourceMovieHooks {
public:
    void ReleaseFinishedMovies() override { MoviePlayer::ReleaseIdle(); }
};
MovieHooks &Hooks() {
    static MovieHooks *s = new MovieHooks();
    return *s;
}

} // namespace

// --- Life --------------------------------------------------------------------------------------

MoviePlayer::MoviePlayer() {
    PrepareLayer();
    LinkAtTail();
}

// The copy joins the list as a player of its own with a new id. It registers no property
// callbacks, so later key changes reach it only after SetAgent is called on it.
MoviePlayer::MoviePlayer(const MoviePlayer &other)
    : mpAgent(other.mpAgent), mMovieName(other.mMovieName), mTextureName(other.mTextureName), mpBink(other.mpBink),
      mFrameBuffers(other.mFrameBuffers), mbFrameReady(other.mbFrameReady), mbLooping(other.mbLooping),
      mbPlaying(other.mbPlaying), mbOpenPending(other.mbOpenPending), mVolumeScale(other.mVolumeScale),
      mpTextureSlot(other.mpTextureSlot), mpController(other.mpController), mbForcedFrame(other.mbForcedFrame) {
    // A copy shares nothing it would free: the movie, its planes and the slot stay the
    // original's; the copy opens its own movie when it plays.
    mpBink = nullptr;
    // With the slot null, SetTextureName still searches the mesh when given the copied name, as
    // its early return for a non-empty name needs a bound slot.
    mpTextureSlot = nullptr;
    mbFrameReady = false;
    mbOpenPending = !mMovieName.empty();
    PrepareLayer();
    LinkAtTail();
}

// ClearTextureSlot and RemoveCallbacks reach the mesh and the property set through mpAgent, so it
// is cleared only after both.
MoviePlayer::~MoviePlayer() {
    Close();
    ClearTextureSlot();
    RemoveCallbacks();
    Unlink();
    mpController = nullptr;
    mpAgent = nullptr;
}

void MoviePlayer::LinkAtTail() {
    mId = gNextId;
    // Ids run from 0 to 4095 and then start again at 0, so an id is not unique once more than 4096
    // players have been made.
    gNextId = gNextId >= 4095 ? 0 : gNextId + 1;
    mpPrev = gTail;
    mpNext = nullptr;
    if (gTail != nullptr)
        gTail->mpNext = this;
    else
        gHead = this;
    gTail = this;
    ++gCount;
}

void MoviePlayer::Unlink() {
    if (mpPrev != nullptr)
        mpPrev->mpNext = mpNext;
    else if (gHead == this)
        gHead = mpNext;
    if (mpNext != nullptr)
        mpNext->mpPrev = mpPrev;
    else if (gTail == this)
        gTail = mpPrev;
    mpPrev = mpNext = nullptr;
    --gCount;
}

MoviePlayer *MoviePlayer::GetFirst() { return gHead; }
int32_t MoviePlayer::GetCount() { return gCount; }

// Does nothing for an agent that has no node or does not inherit the module's set. SetAgent comes
// before AddObjData, so the player is already bound to its keys when the node receives it.
void MoviePlayer::AttachToAgent(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    auto *player = new MoviePlayer();
    player->SetAgent(agent);
    agent->mpNode->AddObjData<MoviePlayer>(player, Symbol());
}

// Finds the property set through mpAgent, so it must run before mpAgent changes; SetAgent and the
// destructor keep to that order. Clearing the flag first makes a second call do nothing.
void MoviePlayer::RemoveCallbacks() {
    if (!mbFollowsKeys)
        return;
    mbFollowsKeys = false;
    if (Agent *agent = mpAgent.get())
        if (PropertySet *props = agent->GetProperties())
            props->RemoveAllCallbacks(this);
}

void MoviePlayer::SetAgent(Agent *agent) {
    RemoveCallbacks();
    mpAgent = agent;
    PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr;
    if (props == nullptr)
        return;
    const Keys &k = K();
    props->AddCallback<MoviePlayer, String>(k.mName, this, &MoviePlayer::SetMovieName);
    props->AddCallback<MoviePlayer, String>(k.mTextureName, this, &MoviePlayer::SetTextureName);
    props->AddCallback<MoviePlayer, bool>(k.mLooping, this, &MoviePlayer::SetLooping);
    props->AddCallback<MoviePlayer, bool>(k.mPlaying, this, &MoviePlayer::SetPlaying);
    props->AddCallback<MoviePlayer, float>(k.mVolumeScale, this, &MoviePlayer::SetVolumeScale);
    mbFollowsKeys = true;
    // Registering alone would leave the player at its defaults until a key next changed; this runs
    // the new callbacks so that values already in the set take effect.
    props->CallCallbacksOf(this, 1);
}

// --- Keys --------------------------------------------------------------------------------------

void MoviePlayer::SetMovieName(const String &name) {
    FileSysBase *files = FileSysBase::GetInstance();
    String resolved = name;
    if (!name.empty() && files != nullptr && files->ResolvePath(resolved)) {
        // ResolvePath only tests the name; the name as given is stored and later opened. With "a"
        // playing, setting "a" again changes nothing, while "b" marks an open as pending and
        // Update closes "a" when it opens "b". An empty or unresolved name closes the movie at
        // once.
        if (!(name == mMovieName)) {
            mMovieName = name;
            mbOpenPending = true;
            mbFrameReady = false;
        }
        return;
    }
    if (!name.empty())
        ConsoleOut(0) << "Failed to set movie \"" << name << "\".\n";
    mbOpenPending = false;
    mbFrameReady = false;
    mMovieName = String();
    Close();
}

void MoviePlayer::ClearTextureSlot() {
    // The slot is written only while it is still an entry of the agent's mesh: the mesh may have
    // rebuilt its entries (a new mesh) or gone since the slot was bound.
    Agent *agent = mpAgent.get();
    RenderObject_Mesh *mesh =
        mpTextureSlot != nullptr && agent != nullptr && agent->mpNode
            ? agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false)
            : nullptr;
    // Addresses are compared before the slot is read, since it may point into memory the mesh has
    // given up. The mpMoviePlayer test leaves the entry alone when another player has claimed it
    // since.
    if (mesh != nullptr)
        for (int32_t i = 0; i < mesh->mTextureInstances.GetSize(); ++i)
            if (&mesh->mTextureInstances[i] == mpTextureSlot && mpTextureSlot->mpMoviePlayer == this)
                mpTextureSlot->mpMoviePlayer = nullptr;
    mpTextureSlot = nullptr;
}

void MoviePlayer::SetTextureName(const String &name) {
    // The same name returns early only when it is bound or empty. A name that found no entry, for
    // example because the mesh came later, is looked up again when it is set once more.
    if (name == mTextureName && (mpTextureSlot != nullptr || name.empty()))
        return;
    ClearTextureSlot();
    Agent *agent = mpAgent.get();
    if (agent != nullptr && agent->mpNode)
        if (auto *mesh = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol(), false)) {
            const Symbol wanted(name);
            for (int32_t i = 0; i < mesh->mTextureInstances.GetSize(); ++i) {
                RenderObject_Mesh::TextureInstance &entry = mesh->mTextureInstances[i];
                if (entry.mTextureNameSymbol == wanted) {
                    entry.mpMoviePlayer = this;
                    mpTextureSlot = &entry;
                    break;
                }
            }
        }
    mTextureName = name;
}

void MoviePlayer::SetPlaying(const bool &playing) {
    // Keeps what was asked for even during the application pause, so PauseAll(false) can resume
    // just the movies that should run. BinkPause takes 1 to pause and 0 to resume.
    mbPlaying = playing;
    if (mpBink != nullptr)
        BinkPause(mpBink, playing && !gApplicationPaused ? 0 : 1);
}

// Writes the key instead of mbPlaying, so the property set agrees with the player; the callback
// registered in SetAgent brings the value back to SetPlaying. Without an agent or property set it
// does nothing.
void MoviePlayer::SetPlayingKey(bool playing) {
    Agent *agent = mpAgent.get();
    if (PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr)
        props->SetKeyValue<bool>(K().mPlaying, playing);
}

// --- The frame step ----------------------------------------------------------------------------

int32_t MoviePlayer::ComputeVolume(float categoryProduct, float scale) {
    // As an integer first (truncated), then 0 below 1 and 65536 above 65535; a product too large
    // for an integer (or not a number) counts as above or below.
    const float v = categoryProduct * scale * 32768.0f;
    // The negated test also sends NaN to 0. With the module's default scale of 2.0, a category
    // volume of 0.25 gives 0.25 * 2 * 32768 = 16384, 0.5 gives 32768 and 1.0 reaches the cap of
    // 65536.
    if (!(v >= 1.0f))
        return 0;
    if (v >= 65536.0f)
        return 65536;
    const int32_t volume = static_cast<int32_t>(v);
    return volume > 65535 ? 65536 : volume;
}

void MoviePlayer::Update() {
    // An open waits until the player is told to play, so a movie that is only named holds no file
    // or memory.
    if (mbOpenPending && mbPlaying) {
        // Cleared before the attempt, so a failed open is not tried again every frame.
        mbOpenPending = false;
        Close();
        // Taken before BinkOpen, because the library allocates through AllocCallback while it
        // opens the movie.
        AcquireScratch();
        mpBink = BinkOpen(mMovieName.c_str(), kOpenFlags);
        if (mpBink == nullptr) {
            ConsoleOut(0) << "Failed to open movie \"" << mMovieName << "\".\n";
            ReleaseScratch();
            mbPlaying = false;
            SetPlayingKey(false);
            return;
        }
        // The order is fixed: the library reports the plane sizes and which planes it needs, the
        // textures are made from that, and their buffers are then registered with it.
        BinkGetFrameBuffersInfo(mpBink, &mFrameBuffers);
        CreatePlaneTextures();
        BinkRegisterFrameBuffers(mpBink, &mFrameBuffers);
        // Applies the pause state to the new movie, so one opened during the application pause
        // starts paused.
        SetPlaying(mbPlaying);
    }
    if (mpBink != nullptr) {
        BinkSetVolume(mpBink, 0, ComputeVolume(SoundSystem::GetGroupVolume(SoundSystem::eCategorySound), mVolumeScale));
        DecodeFrame();
    }
}

void MoviePlayer::DecodeFrame() {
    // BinkWait is non-zero while the next frame is not yet due; the last picture then stays.
    if (mpBink == nullptr || BinkWait(mpBink))
        return;
    LockPlanes();
    BinkDoFrame(mpBink);
    // When decoding lags behind the clock, late frames are passed over without being shown. They
    // are still decoded, since later frames build on them.
    while (BinkShouldSkip(mpBink)) {
        BinkNextFrame(mpBink);
        if (mpBink->ReadError) {
            // The early return has to unlock as well, or the textures would stay locked.
            UnlockPlanes();
            return;
        }
        BinkDoFrame(mpBink);
    }
    UnlockPlanes();
    // Tested before BinkNextFrame moves the frame number on. In a movie of 100 frames it holds
    // once frame 100 is decoded.
    if (mpBink->FrameNum == mpBink->Frames && !mbLooping) {
        // Paused now, and the key follows at its dispatch.
        SetPlaying(false);
        SetPlayingKey(false);
    }
    BinkNextFrame(mpBink);
    if (!mpBink->ReadError)
        mbFrameReady = true;
}

void MoviePlayer::Close() {
    if (mpBink == nullptr)
        return;
    // BinkClose comes first, while the plane buffers it was given still exist. ReleaseScratch
    // comes last, because FreeCallback needs the region's bounds to recognise blocks returned
    // during the close.
    BinkClose(mpBink);
    mpBink = nullptr;
    ReleasePlaneTextures();
    // Nothing of the closed movie is shown again: the planes' record and the frame go with it,
    // so a reopened movie shows nothing until its own first frame is decoded.
    mFrameBuffers = BINKFRAMEBUFFERS();
    mbFrameReady = false;
    ReleaseScratch();
}

void MoviePlayer::UpdateAll() {
    for (MoviePlayer *p = gHead; p != nullptr;) {
        // Read before Update, so the walk goes on even if p leaves the list during its own step.
        MoviePlayer *next = p->mpNext;
        p->Update();
        p = next;
    }
}

void MoviePlayer::PauseAll(bool pause) {
    gApplicationPaused = pause;
    // Players without an open movie need no call: Update ends an open with SetPlaying, which reads
    // gApplicationPaused. On resume, movies whose mbPlaying is false stay paused.
    for (MoviePlayer *p = gHead; p != nullptr; p = p->mpNext)
        if (p->mpBink != nullptr)
            BinkPause(p->mpBink, pause || !p->mbPlaying ? 1 : 0);
}

void MoviePlayer::ReleaseIdle() {
    for (MoviePlayer *p = gHead; p != nullptr; p = p->mpNext) {
        HBINK bink = p->mpBink;
        if (bink == nullptr || p->mbPlaying)
            continue;
        // Only a movie not yet started or at its end is released; one stopped at frame 40 of 100
        // is kept, as reopening would lose its place.
        if (bink->FrameNum == 0 || (bink->FrameNum == bink->Frames && !p->mbLooping)) {
            ConsoleOut(0) << "Releasing movie " << p->mMovieName << "\n";
            p->Close();
            // Lets Update open the movie again when it is next told to play.
            p->mbOpenPending = true;
        }
    }
}

// --- Planes ------------------------------------------------------------------------------------

void MoviePlayer::CreatePlaneTextures() {
    const int32_t sets = mFrameBuffers.TotalFrames < kSetCount ? mFrameBuffers.TotalFrames : kSetCount;
    for (int32_t s = 0; s < sets; ++s) {
        BINKFRAMEPLANESET &set = mFrameBuffers.Frames[s];
        BINKPLANE *planes[4] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
        for (int32_t p = 0; p < 4; ++p) {
            if (!planes[p]->Allocate)
                continue;
            // Planes 0 and 3, Y and alpha, share one buffer size; the two colour planes have their
            // own.
            const bool full = p == 0 || p == 3;
            const int32_t w = static_cast<int32_t>(full ? mFrameBuffers.YABufferWidth : mFrameBuffers.cRcBBufferWidth);
            const int32_t h = static_cast<int32_t>(full ? mFrameBuffers.YABufferHeight : mFrameBuffers.cRcBBufferHeight);
            void *data = nullptr;
            int32_t pitch = 0;
            mFrameSets[s][p].CreateAlphaOnly(w, h, &data, &pitch);
            planes[p]->Buffer = data;
            planes[p]->BufferPitch = static_cast<uint32_t>(pitch);
        }
    }
}

void MoviePlayer::LockPlanes() {
    for (int32_t s = 0; s < kSetCount; ++s) {
        BINKFRAMEPLANESET &set = mFrameBuffers.Frames[s];
        BINKPLANE *planes[4] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
        for (int32_t p = 0; p < 4; ++p) {
            if (p == 3 && !planes[p]->Allocate)
                continue;
            int32_t pitch = 0;
            // Address and pitch are taken anew at each lock, since BinkDoFrame writes to whatever
            // Buffer holds at that moment.
            planes[p]->Buffer = mFrameSets[s][p].Lock(0, &pitch);
            planes[p]->BufferPitch = static_cast<uint32_t>(pitch);
        }
    }
}

void MoviePlayer::UnlockPlanes() {
    for (int32_t s = 0; s < kSetCount; ++s) {
        BINKFRAMEPLANESET &set = mFrameBuffers.Frames[s];
        BINKPLANE *planes[4] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
        for (int32_t p = 0; p < 4; ++p) {
            // A non-null Buffer marks a locked plane. Nulling it below keeps locks and unlocks
            // paired and leaves no stale address behind.
            if (planes[p]->Buffer != nullptr)
                mFrameSets[s][p].Unlock(0);
            planes[p]->Buffer = nullptr;
        }
    }
}

void MoviePlayer::ReleasePlaneTextures() {
    for (auto &set : mFrameSets)
        for (K7Texture &texture : set)
            texture.Clear();
}

K7Texture *MoviePlayer::GetPlaneTexture(int32_t plane) const {
    if (plane < 0 || plane >= kPlaneCount)
        return nullptr;
    // A texture given through SetPlaneTexture wins over the movie's own, even with no movie open.
    if (mpTestPlanes[plane] != nullptr)
        return mpTestPlanes[plane];
    if (mpBink == nullptr)
        return nullptr;
    // This FrameNum is the index of a buffer set, not the movie's frame number in mpBink; an index
    // out of range falls back to set 0. A non-null result does not mean that a frame has been
    // decoded: mbFrameReady tells that.
    const uint32_t set = mFrameBuffers.FrameNum < uint32_t(kSetCount) ? mFrameBuffers.FrameNum : 0;
    return const_cast<K7Texture *>(&mFrameSets[set][plane]);
}

void MoviePlayer::SetPlaneTexture(int32_t plane, K7Texture *texture) {
    if (plane >= 0 && plane <= kAlphaPlane)
        mpTestPlanes[plane] = texture;
}

K7Texture *MoviePlayer::GetAlphaPlane() const {
    if (mpTestPlanes[kAlphaPlane] != nullptr)
        return mpTestPlanes[kAlphaPlane];
    if (mpBink == nullptr)
        return nullptr;
    const uint32_t set = mFrameBuffers.FrameNum < uint32_t(kSetCount) ? mFrameBuffers.FrameNum : 0;
    return mFrameBuffers.Frames[set].APlane.Allocate ? const_cast<K7Texture *>(&mFrameSets[set][3]) : nullptr;
}

// --- Movie memory ------------------------------------------------------------------------------

const MoviePlayer::ScratchState &MoviePlayer::GetScratchState() { return gScratch; }
int32_t MoviePlayer::GetForeignThreadCallbacks() { return gForeignCallbacks.load(); }

void MoviePlayer::AcquireScratch() {
    if (mbHoldsScratch)
        return;
    if (gScratch.holders > 0) {
        ++gScratch.holders;
        mbHoldsScratch = true;
        return;
    }
    // The region is taken only when nothing in it is in use, because ReleaseScratch later sets its
    // used count to 0. Otherwise the player goes on without a share and its allocations come from
    // the heap.
    if (GameEngine::ScratchIsLocked() || GameEngine::ScratchGetUsed() != 0 ||
        GameEngine::ScratchGetFree() <= kScratchReserve)
        return;
    const int32_t size = GameEngine::ScratchGetFree() - kScratchReserve;
    char *start = static_cast<char *>(GameEngine::ScratchAlloc(size));
    if (start == nullptr)
        return;
    // Blocks are handed out 32-byte aligned.
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(start) & 31u;
    // For a start address ending in 0x0C, misaligned is 12 and skip is 20; a size of 1000 then
    // leaves 980, rounded down to 960.
    const int32_t skip = misaligned != 0 ? static_cast<int32_t>(32 - misaligned) : 0;
    gScratch.start = start + skip;
    gScratch.size = (size - skip) & ~31;
    gScratch.used = 0;
    gScratch.blocks = 0;
    gScratch.holders = 1;
    mbHoldsScratch = true;
}

void MoviePlayer::ReleaseScratch() {
    if (!mbHoldsScratch)
        return;
    mbHoldsScratch = false;
    // Only the last holder gives the region back. Resetting gScratch makes start null, which sends
    // later allocations to the heap.
    if (gScratch.holders > 0 && --gScratch.holders == 0) {
        GameEngine::ScratchSetUsed(0);
        gScratch = ScratchState();
    }
}

namespace {

// The movie library's allocator lines are a developer's aid: they reach the debug output only
// when the console's threshold admits debug lines, not in a player's run.
constexpr int32_t kAllocatorLineLevel = 1;

bool AllocatorLinesShown() {
    const ConsoleBase *console = GetGlobalConsole();
    return console != nullptr && console->GetThreshold() >= kAllocatorLineLevel;
}

void AllocatorLine(const char *text) {
    if (AllocatorLinesShown())
        PlatformDebugOutput::Write(text);
}

} // namespace

void *MoviePlayer::AllocCallback(uint32_t size) {
    CheckMainThread();
    // 100 bytes become 128. A size near the 32-bit limit wraps to a small number; the rounded >=
    // size test then skips the region and the heap is asked for the unrounded size.
    const uint32_t rounded = (size + 31u) & ~31u;
    if (gScratch.start != nullptr && rounded >= size &&
        static_cast<int64_t>(gScratch.used) + rounded <= static_cast<int64_t>(gScratch.size)) {
        char *block = gScratch.start + gScratch.used;
        gScratch.used += static_cast<int32_t>(rounded);
        ++gScratch.blocks;
        if (AllocatorLinesShown())
            PlatformDebugOutput::Printf("Bink Alloc %d from TempBuffer\n", static_cast<int>(rounded));
        return block;
    }
    if (AllocatorLinesShown())
        PlatformDebugOutput::Printf("Bink Alloc %d from Heap\n", static_cast<int>(rounded));
    return Heap::Alloc(rounded >= size ? rounded : size);
}

void MoviePlayer::FreeCallback(void *block) {
    CheckMainThread();
    if (block == nullptr)
        return;
    char *p = static_cast<char *>(block);
    // The address alone tells where a block came from.
    if (gScratch.start != nullptr && p >= gScratch.start && p < gScratch.start + gScratch.size) {
        AllocatorLine("Bink Free to TempBuffer\n");
        // Space is not reused block by block: after blocks of 128 and 64 bytes, used stays at 192
        // until both are freed, then drops to 0.
        if (--gScratch.blocks <= 0) {
            gScratch.blocks = 0;
            AllocatorLine("  TempBuffer is empty\n");
            gScratch.used = 0;
        }
        return;
    }
    AllocatorLine("Bink Free to Heap\n");
    Heap::Free(block);
}

// --- Installation, module file, description ------------------------------------------------------

void MoviePlayer::Install() {
    // Connects the module to the engine without touching the movie layer, which the first
    // constructor prepares.
    SetAgentModuleAttach(AgentModule::eMoviePlayer, &MoviePlayer::AttachToAgent);
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpMoviePlayerUpdateAll = &MoviePlayer::UpdateAll;
    hooks.mpMoviePlayerPauseAll = &MoviePlayer::PauseAll;
    ResourceMovieHooks::Install(&Hooks());
}

void MoviePlayer::Uninstall() {
    // Otherwise a pause in force now would still hold movies after a later Install.
    gApplicationPaused = false;
    SetAgentModuleAttach(AgentModule::eMoviePlayer, nullptr);
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpMoviePlayerUpdateAll = nullptr;
    hooks.mpMoviePlayerPauseAll = nullptr;
    // Removed only while they are still this module's hooks, so a replacement installed since then
    // stays.
    if (&ResourceMovieHooks::Get() == &Hooks())
        ResourceMovieHooks::Install(nullptr);
}

void MoviePlayer::FillModulePropertySet(PropertySet &set) {
    // The same five keys that SetAgent listens to, so the module's set holds a default for each.
    const Keys &k = K();
    set.SetKeyValue<String>(k.mName, String());
    set.SetKeyValue<String>(k.mTextureName, String());
    set.SetKeyValue<bool>(k.mLooping, false);
    set.SetKeyValue<bool>(k.mPlaying, false);
    set.SetKeyValue<float>(k.mVolumeScale, 2.0f);
    set.mPropertyFlags.mFlags |= kModulePropertySetFlag;
}

bool MoviePlayer::WriteDefaultProperties() {
    return WriteDefaultPropertySetFile("Properties\\Modules\\", kModuleFileName, &FillModulePropertySet);
}

void MoviePlayer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // No members are described; constructing the builder is all that is needed, and the cast marks
    // it as used.
    MetaBuilder<MoviePlayer> builder(pDesc);
    static_cast<void>(builder);
}
