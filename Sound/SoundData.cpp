// Sound data: names resolved to files, implementations made on demand, use counting, the
// idle-unload list and the trimming of the layer's memory.
#include "Sound/SoundData.h"

#include <new>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/Sync/CriticalSection.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Sound/SoundSystem.h"

namespace {

// The idle-unload list and the two locks of trimming (made by static initialisers).
struct ImplList {
    // The head is the least recently used sound and the first candidate for unloading. Register
    // and BeginUse put entries at the tail.
    SoundDataImpl *head = nullptr;
    SoundDataImpl *tail = nullptr;
    int32_t count = 0;
};
ImplList gList;
// Trimming holds this lock while ReleaseSound takes it again on the same thread, so it has to
// allow re-entry. Where both locks are needed, gTrimLock is taken first.
PlatformCriticalSection gListLock{4000};
PlatformCriticalSection gTrimLock{4000};
bool gTrimming = false;

// Implementations are built by placement new in the data's own storage, so a new kind needs its
// own check here.
static_assert(sizeof(SoundDataFmodImpl) <= SoundData::kImplStorageSize, "the storage holds every implementation");
static_assert(sizeof(SoundDataVoxImpl) <= SoundData::kImplStorageSize, "the storage holds every implementation");
static_assert(sizeof(SoundDataAudImpl) <= SoundData::kImplStorageSize, "the storage holds every implementation");

int32_t LayerMemoryInUse() { return FmodMemoryInUse(); }

} // namespace

// --- Implementations -----------------------------------------------------------------------------

SoundDataImpl::~SoundDataImpl() { ReleaseSound(); }

float SoundDataImpl::GetLength() {
    if (mpSound == nullptr)
        return 0.0f;
    unsigned int milliseconds = 0;
    mpSound->getLength(&milliseconds, FMOD_TIMEUNIT_MS);
    return static_cast<float>(milliseconds) / 1000.0f;
}

// The implementation must not hold a sound already, or it would be linked twice; Open releases the
// old one first. A non-null mpSound therefore doubles as the mark of being listed.
void SoundDataImpl::Register(FMOD::Sound *sound) {
    mpSound = sound;
    if (sound == nullptr)
        return;
    PlatformCriticalSectionLock lock(gListLock);
    mpPrev = gList.tail;
    mpNext = nullptr;
    if (gList.tail != nullptr)
        gList.tail->mpNext = this;
    else
        gList.head = this;
    gList.tail = this;
    ++gList.count;
}

// A null sound means not listed, so a second call does nothing and the destructor can call this
// after an earlier release.
void SoundDataImpl::ReleaseSound() {
    if (mpSound == nullptr)
        return;
    PlatformCriticalSectionLock lock(gListLock);
    if (mpPrev != nullptr)
        mpPrev->mpNext = mpNext;
    else
        gList.head = mpNext;
    if (mpNext != nullptr)
        mpNext->mpPrev = mpPrev;
    else
        gList.tail = mpPrev;
    mpPrev = mpNext = nullptr;
    --gList.count;
    mpSound->release();
    mpSound = nullptr;
}

SoundDataImpl *SoundDataImpl::GetListHead() { return gList.head; }
int32_t SoundDataImpl::GetListCount() { return gList.count; }

void SoundDataImpl::ReleaseAllSounds() {
    PlatformCriticalSectionLock lock(gListLock);
    // The loop ends because ReleaseSound unlinks the head. The implementations themselves survive
    // without a sound, and CreateImpl does not reopen them while they exist.
    while (gList.head != nullptr)
        gList.head->ReleaseSound();
}

void SoundDataFmodImpl::Open(const String &name, uint32_t flags) {
    ReleaseSound();
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    info.dlsname = "PellowBank2.dls";
    const FMOD_MODE mode = FMOD_SOFTWARE | FMOD_LOWMEM;
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Sound *sound = nullptr;
    // Streaming is the default: flags 0 stream, 1 (load into memory) loads, and 2 or 3 stream
    // because the stream flag wins.
    mbStreamed = (flags & SoundData::eFlagStream) != 0 || (flags & SoundData::eFlagLoadIntoMemory) == 0;
    // This value stays when there is no system, so the code below registers a null sound as it
    // does for a failed open.
    FMOD_RESULT result = FMOD_ERR_UNINITIALIZED;
    if (system != nullptr)
        result = mbStreamed ? system->createStream(name.c_str(), mode, &info, &sound)
                            : system->createSound(name.c_str(), mode, &info, &sound);
    if (result == FMOD_ERR_FORMAT)
        ConsoleOut(0) << "SoundDataFmodImpl::Open" << ": No decoder reads \"" << name << "\"\n";
    Register(result == FMOD_OK ? sound : nullptr);
    if (mpSound != nullptr) {
        // The channel's own loop count decides later.
        mpSound->setMode(FMOD_LOOP_NORMAL);
        mpSound->setLoopCount(-1);
    }
}

// --- Sound data ---------------------------------------------------------------------------------

SoundData::~SoundData() {
    // Kept or not, the implementation goes with the data: it lives in this object's storage and
    // may be listed.
    DestroyImpl();
    // The implementation has already left the list, so this trim cannot meet the data being
    // destroyed.
    SoundSystem::TrimMemory(false);
    mpOwnerInfo = nullptr;
}

// The exact name wins over its twins. For a missing "a.ogg" the tries are "a.vox", "a.aud",
// "a.wav" and "a.mid", in that order.
String SoundData::ResolveName(const String &name) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || name.empty())
        return String();
    if (fileSystem->ExistFile(name))
        return name;
    for (const char *extension : {"vox", "aud", "wav", "mid"}) {
        String twin = name;
        twin.SetExtension(extension);
        if (fileSystem->ExistFile(twin))
            return twin;
    }
    return String();
}

// Does nothing once an implementation exists, even one whose open gave no sound. Another attempt
// at the file needs DestroyImpl first.
void SoundData::CreateImpl() {
    if (mpImpl != nullptr)
        return;
    // Room is made before the open. Trimming afterwards could unload the new sound at once, since
    // its use count may still be 0.
    SoundSystem::TrimMemory(false);
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->PrefetchFile(mName, 0);
    // The engine reads voice lines and engine audio itself (the end of the name decides, case
    // and all); the layer opens every other file.
    SoundDataImpl *impl;
    if (mName.EndsWith("vox"))
        impl = new (mImplStorage) SoundDataVoxImpl();
    else if (mName.EndsWith("aud"))
        impl = new (mImplStorage) SoundDataAudImpl();
    else
        impl = new (mImplStorage) SoundDataFmodImpl();
    mpImpl = impl;
    // The owner has to be set before Open, which may list the implementation: the trim walk
    // follows the owner of a listed entry without a null check.
    impl->mpOwner = this;
    impl->Open(mName, mFlags);
}

float SoundData::GetLength() {
    CreateImpl();
    return mpImpl != nullptr ? mpImpl->GetLength() : 0.0f;
}

// Fetching the sound counts no use. Until BeginUse succeeds, a trim may release the sound behind
// the returned pointer.
FMOD::Sound *SoundData::GetFmodSound() {
    CreateImpl();
    return mpImpl != nullptr ? mpImpl->GetSound() : nullptr;
}

bool SoundData::BeginUse() {
    if (mpImpl != nullptr) {
        // The count is tested before it is raised, so two overlapping uses of a stream pass
        // (counts 0 and 1) and a third, finding 2, is refused.
        if (mUseCount > 1 && mpImpl->IsStreamed()) {
            ConsoleOut(0) << "Sound \"" << mName << "\" is streamed multiple times!\n";
            return false;
        }
        // An implementation without a sound is not in the list, so there is nothing to move.
        if (mpImpl->GetSound() != nullptr) {
            // The most recently used goes last.
            PlatformCriticalSectionLock lock(gListLock);
            SoundDataImpl *impl = mpImpl;
            // Being listed but not the tail guarantees a next entry, which is why mpNext is used
            // below without a null check.
            if (gList.tail != impl) {
                if (impl->mpPrev != nullptr)
                    impl->mpPrev->mpNext = impl->mpNext;
                else
                    gList.head = impl->mpNext;
                impl->mpNext->mpPrev = impl->mpPrev;
                impl->mpPrev = gList.tail;
                impl->mpNext = nullptr;
                gList.tail->mpNext = impl;
                gList.tail = impl;
            }
        }
    }
    // The use counts even when there is no implementation or no sound yet, so it still has to be
    // matched by EndUse.
    ++mUseCount;
    return true;
}

void SoundData::EndUse(bool voiceLine) {
    // An end without a counted use (a use that was refused) changes nothing.
    if (mUseCount <= 0)
        return;
    --mUseCount;
    // Other data stays loaded at count 0, ready for a quick replay, until a trim needs its memory.
    if (mUseCount == 0 && voiceLine && (mFlags & eFlagKeep) == 0)
        UnloadImpl();
}

// The use count is not checked here. The callers in this file, EndUse and the trim walk, come here
// with the count at 0.
void SoundData::UnloadImpl() {
    if ((mFlags & eFlagKeep) == 0)
        DestroyImpl();
    SoundSystem::TrimMemory(false);
}

// The pointer is cleared first, so the data no longer refers to an implementation being torn down.
// The destructor is called by hand because the object sits in mImplStorage; deleting it would free
// memory that was not allocated separately.
void SoundData::DestroyImpl() {
    if (mpImpl == nullptr)
        return;
    SoundDataImpl *impl = mpImpl;
    mpImpl = nullptr;
    impl->~SoundDataImpl();
}

// Adds this data to running totals: a set holding 2 sounds and 3.0 s becomes 3 and 4.5 s after a
// 1.5 s sound. GetLength may open the file to find out.
void SoundData::AddStatistics(PropertySet &set) {
    const Symbol count("Number of Sounds"), length("Sound Length");
    int32_t sounds = 0;
    float seconds = 0.0f;
    set.GetKeyValue<int32_t>(count, sounds, 1);
    set.GetKeyValue<float>(length, seconds, 1);
    set.SetKeyValue<int32_t>(count, sounds + 1);
    set.SetKeyValue<float>(length, seconds + GetLength());
}

// --- Trimming ---------------------------------------------------------------------------------------

namespace {

// Everything but the per-frame case, kept out of line so that case costs one read.
[[gnu::noinline]] int32_t TrimMemoryAboveThreshold(bool force) {
    PlatformCriticalSectionLock trim(gTrimLock);
    // Reached again from inside a trim (an unload trims too): nothing to do.
    if (gTrimming)
        return 0;
    const int32_t before = LayerMemoryInUse();
    int32_t now = before;
    if (before > static_cast<int32_t>(SoundSystem::kTrimThreshold) || force) {
        gTrimming = true;
        PlatformCriticalSectionLock lock(gListLock);
        for (SoundDataImpl *impl = gList.head; impl != nullptr;) {
            // Read before the unload, which destroys the implementation and clears its links.
            SoundDataImpl *next = impl->GetNext();
            SoundData *data = impl->GetOwner();
            if (data->GetUseCount() == 0) {
                // Kept data passes through here too; UnloadImpl leaves it alone and the walk goes
                // on.
                data->UnloadImpl();
                now = LayerMemoryInUse();
                // The walk stops once use drops below the threshold, which spares the more
                // recently used sounds. With a threshold of 12 MiB, 14 in use and idle sounds of
                // 1.5 each, it goes to 12.5, then 11, stops and answers 3 MiB. A forced trim
                // visits the whole list.
                if (now < static_cast<int32_t>(SoundSystem::kTrimThreshold) && !force)
                    break;
            }
            impl = next;
        }
        gTrimming = false;
    }
    return before - now;
}

} // namespace

int32_t SoundSystem::TrimMemory(bool force) {
    // The per-frame case, below the threshold: one read of the count and nothing else (a trim
    // running on would answer 0 all the same).
    if (!force && LayerMemoryInUse() <= static_cast<int32_t>(kTrimThreshold))
        return 0;
    return TrimMemoryAboveThreshold(force);
}

// --- Description ----------------------------------------------------------------------------------

namespace {

SoundData *AsData(void *pObj) { return static_cast<SoundData *>(pObj); }

int OpSetOwnerInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    // The pointer is stored as given, and the data does not free it; a null argument clears it.
    AsData(pObj)->SetOwnerInfo(static_cast<HandleObjectInfo *>(pUserData));
    return eMetaOpSucceed;
}
// Opens the file ahead of its first use. Success says that the implementation exists, not that a
// sound was opened.
int OpLoadDependents(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    AsData(pObj)->CreateImpl();
    return eMetaOpSucceed;
}
int OpSucceed(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }
int OpAnswerZero(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData != nullptr)
        *static_cast<int32_t *>(pUserData) = 0;
    return eMetaOpSucceed;
}

} // namespace

// Makes the data object without opening a sound. It carries the resolved name, so a request for a
// missing "a.wav" may give data named "a.vox", and CreateImpl then picks the voice implementation.
int SoundData::MetaOperation_Load(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    const String resolved = ResolveName(request->mFileName);
    if (resolved.empty()) {
        request->mbResult = false;
        return eMetaOpFail;
    }
    request->mpObject = new (std::nothrow) SoundData(resolved);
    request->mbResult = request->mpObject != nullptr;
    return request->mbResult ? eMetaOpSucceed : eMetaOpFail;
}

// Uses the same resolving as Load, so a twin counts as existing. A missing file is a successful
// operation with a false result, whereas Load fails.
int SoundData::MetaOperation_Exists(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpExistsData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    request->mbResult = !ResolveName(request->mName).empty();
    return eMetaOpSucceed;
}

int SoundData::MetaOperation_Length(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = AsData(pObj)->GetLength();
    return eMetaOpSucceed;
}

int SoundData::MetaOperation_AddStatistics(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                           void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    AsData(pObj)->AddStatistics(*static_cast<PropertySet *>(pUserData));
    return eMetaOpSucceed;
}

// The preload operation just reports success; it is the load-dependants operation that makes the
// implementation.
void SoundData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<SoundData>(pDesc)
        .Operation<eMetaOpLoad>(&MetaOperation_Load)
        .Operation<eMetaOpAddToChoreInstance>(&MetaOperation_PlayOnController)
        .Operation<eMetaOpExists>(&MetaOperation_Exists)
        .Operation<eMetaOpGetLength>(&MetaOperation_Length)
        .Operation<eMetaOpSetHandleObjectInfo>(&OpSetOwnerInfo)
        .Operation<eMetaOpPreloadDependantResources>(&OpSucceed)
        .Operation<eMetaOpMarker17>(&OpSucceed)
        .Operation<eMetaOpMarker30>(&OpAnswerZero)
        .Operation<eMetaOpLoadDependantResources>(&OpLoadDependents)
        .Operation<eMetaOpMarker16>(&OpSucceed)
        .Operation<eMetaOpAddLengthToProperties>(&MetaOperation_AddStatistics);
}
