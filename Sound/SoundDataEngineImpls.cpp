// The implementations of the sound data the engine reads itself: voice lines decoded on demand
// into a raw stream, and engine audio played by the layer from after its header.
#include <speex/speex.h>

#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/Sync/CriticalSection.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "Sound/VoiceData.h"

// --- Voice lines ----------------------------------------------------------------------------------

SoundDataVoxImpl::~SoundDataVoxImpl() {
    // The layer's sound goes first: while it exists the stream thread can still call FileRead,
    // which uses the decoder that Release frees.
    ReleaseSound();
    Release();
}

// Frees decoder, bits and voice data under the lock the callbacks take, so nothing is freed in the
// middle of a decode. The nulled pointers allow a second call, and a read that still arrives finds
// no voice data and answers FMOD_ERR_FILE_BAD.
void SoundDataVoxImpl::Release() {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceFileLock());
    // The decoder goes before the bits are deleted, because ReleaseDecoder is handed both.
    if (mpDecoder != nullptr)
        VoiceData::ReleaseDecoder(mpBits, mpDecoder);
    mpDecoder = nullptr;
    delete mpBits;
    mpBits = nullptr;
    delete mpVoiceData;
    mpVoiceData = nullptr;
}

float SoundDataVoxImpl::GetLength() { return mpVoiceData != nullptr ? mpVoiceData->mLength : 0.0f; }

// Loads the line, prepares its decoder, then has the layer create a raw sound whose bytes FileRead
// decodes. If the voice data or the decoder fails, nothing stays loaded and GetLength answers 0;
// if only the layer refuses, the voice data stays, and GetLength with it, until the next Open or
// the destructor.
void SoundDataVoxImpl::Open(const String &name, uint32_t flags) {
    ReleaseSound();
    Release();
    VoiceData *voice = VoiceData::Load(name);
    if (voice == nullptr)
        return;
    mpVoiceData = voice;
    mpBits = new SpeexBits();
    if (!voice->PrepareDecoder(mpBits, &mpDecoder)) {
        ConsoleOut(0, nullptr) << "SoundDataVoxImpl::Open" << "Failed to create " << name << "\n";
        Release();
        return;
    }
    // Set before the sound is created, since the layer opens and may read through the callbacks
    // inside the create call.
    mLastPacket = -1;
    mPosition = 0;

    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    // Raw data has no header to read, so channels, rate and format must be given. One channel of
    // 16 bits makes two bytes a sample, the factor FileOpen and FileRead count with.
    info.numchannels = 1;
    info.defaultfrequency = voice->mSampleRate;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.useropen = &FileOpen;
    info.userclose = &FileClose;
    info.userread = &FileRead;
    info.userseek = &FileSeek;
    info.userdata = this;
    // The stream flag wins over the memory flag. With neither set the length decides: a line of 3
    // seconds streams, one of 0.4 seconds is created as a whole sound.
    mbStreamed = (flags & SoundData::eFlagStream) != 0 ||
                 (voice->mLength > 0.5f && (flags & SoundData::eFlagLoadIntoMemory) == 0);
    const FMOD_MODE mode = FMOD_SOFTWARE | FMOD_OPENRAW | FMOD_LOWMEM;
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Sound *sound = nullptr;
    FMOD_RESULT result = FMOD_ERR_UNINITIALIZED;
    // The open callback finds this implementation in the create info's user data (no global:
    // the layer's stream thread may read another line while this one opens).
    if (system != nullptr)
        result = mbStreamed ? system->createStream(name.c_str(), mode, &info, &sound)
                            : system->createSound(name.c_str(), mode, &info, &sound);
    if (result != FMOD_OK) {
        ConsoleOut(0, nullptr) << "SoundDataVoxImpl::Open" << "Failed to create " << name << "\n";
        return;
    }
    Register(sound);
    sound->setMode(FMOD_LOOP_NORMAL);
    // A loop count of -1 repeats without end and 0 plays once, even though the mode is looping.
    sound->setLoopCount(voice->mLength > 0.5f ? -1 : 0);
}

FMOD_RESULT SoundDataVoxImpl::FileOpen(const char *, unsigned int *filesize, void **handle, void *userdata) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceFileLock());
    auto *impl = static_cast<SoundDataVoxImpl *>(userdata);
    if (impl == nullptr || impl->mpVoiceData == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    const VoiceData &voice = *impl->mpVoiceData;
    // The size of the decoded PCM, not of the stored voice data: 2.5 seconds at 16000 samples a
    // second give 80000 bytes.
    if (filesize != nullptr)
        *filesize = static_cast<unsigned int>(static_cast<double>(voice.mSampleRate) *
                                              static_cast<double>(voice.mLength) * 2.0);
    if (handle != nullptr)
        *handle = impl;
    return FMOD_OK;
}

// The handle is the implementation itself, which the layer does not own, so there is nothing to
// free.
FMOD_RESULT SoundDataVoxImpl::FileClose(void *, void *) { return FMOD_OK; }

FMOD_RESULT SoundDataVoxImpl::FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread,
                                       void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceFileLock());
    auto *impl = static_cast<SoundDataVoxImpl *>(handle);
    if (impl == nullptr || impl->mpVoiceData == nullptr || buffer == nullptr)
        return FMOD_ERR_FILE_BAD;
    // Byte positions are sample numbers times two: the range is addressed in samples exactly.
    const int64_t first = impl->mPosition / 2;
    // With mPosition at 640 and 320 bytes wanted, the range is samples 320 to 480: 160 samples of
    // two bytes.
    impl->mpVoiceData->DecodeSamples(impl->mpBits, impl->mpDecoder, impl->mLastPacket, first, first + sizebytes / 2,
                                     buffer, sizebytes);
    impl->mPosition += sizebytes;
    if (bytesread != nullptr)
        *bytesread = sizebytes;
    return FMOD_OK;
}

// Decodes nothing; the next FileRead works out its sample range from the new position.
FMOD_RESULT SoundDataVoxImpl::FileSeek(void *handle, unsigned int pos, void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceFileLock());
    auto *impl = static_cast<SoundDataVoxImpl *>(handle);
    if (impl == nullptr)
        return FMOD_ERR_FILE_BAD;
    impl->mPosition = pos;
    return FMOD_OK;
}

// --- Engine audio -----------------------------------------------------------------------------------

SoundDataAudImpl::~SoundDataAudImpl() {
    ReleaseSound();
    delete mpAudioData;
}

// Works as the voice lines' Open does, but the layer decodes the Ogg Vorbis data itself and the
// callbacks only hand it file bytes. A file that does not load leaves no sound and a null
// mpAudioData.
void SoundDataAudImpl::Open(const String &name, uint32_t flags) {
    ReleaseSound();
    delete mpAudioData;
    // Every file is loaded for its own data offset: headers differ in length.
    mpAudioData = AudioData::Load(name);
    if (mpAudioData == nullptr)
        return;
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    // The layer starts reading here, past the engine's header, where the Ogg data begins.
    info.fileoffset = static_cast<unsigned int>(mpAudioData->GetDataOffset());
    info.suggestedsoundtype = FMOD_SOUND_TYPE_OGGVORBIS;
    info.useropen = &FileOpen;
    info.userclose = &FileClose;
    info.userread = &FileRead;
    info.userseek = &FileSeek;
    // Only the memory flag without the stream flag gives a whole sound; unlike voice lines, length
    // plays no part.
    mbStreamed = (flags & SoundData::eFlagStream) != 0 || (flags & SoundData::eFlagLoadIntoMemory) == 0;
    const FMOD_MODE mode = FMOD_SOFTWARE | FMOD_LOWMEM;
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::Sound *sound = nullptr;
    FMOD_RESULT result = FMOD_ERR_UNINITIALIZED;
    if (system != nullptr)
        result = mbStreamed ? system->createStream(name.c_str(), mode, &info, &sound)
                            : system->createSound(name.c_str(), mode, &info, &sound);
    if (result != FMOD_OK) {
        ConsoleOut(0, nullptr) << "SoundDataAudImpl::Open" << "Failed to create " << name << "\n";
        return;
    }
    Register(sound);
    sound->setMode(FMOD_LOOP_NORMAL);
    unsigned int milliseconds = 0;
    sound->getLength(&milliseconds, FMOD_TIMEUNIT_MS);
    // The length is known only once the layer has opened the file. 500 ms is not above the limit
    // and plays once; 501 ms loops.
    sound->setLoopCount(static_cast<float>(milliseconds) / 1000.0f > 0.5f ? -1 : 0);
}

FMOD_RESULT SoundDataAudImpl::FileOpen(const char *name, unsigned int *filesize, void **handle, void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetAudioFileLock());
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    FileInterface *file =
        fileSystem != nullptr && name != nullptr ? fileSystem->OpenFile(String(name), FileInterface::eModeRead, 1)
                                                 : nullptr;
    if (file == nullptr)
        return FMOD_ERR_FILE_NOTFOUND;
    file->Lock();
    const int32_t size = file->GetSize();
    file->Unlock();
    // The size counts the header too, because the create info's file offset is applied to the
    // whole file. A negative size is reported as 0.
    if (filesize != nullptr)
        *filesize = size > 0 ? static_cast<unsigned int>(size) : 0u;
    *handle = file;
    return FMOD_OK;
}

FMOD_RESULT SoundDataAudImpl::FileClose(void *handle, void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetAudioFileLock());
    auto *file = static_cast<FileInterface *>(handle);
    if (file == nullptr)
        return FMOD_ERR_FILE_BAD;
    // Without a file system to take the file back, it is deleted here so that it does not leak.
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->CloseFile(file);
    else
        delete file;
    return FMOD_OK;
}

FMOD_RESULT SoundDataAudImpl::FileRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread,
                                       void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetAudioFileLock());
    auto *file = static_cast<FileInterface *>(handle);
    if (file == nullptr)
        return FMOD_ERR_FILE_BAD;
    const uint32_t got = file->Read(buffer, sizebytes);
    if (bytesread != nullptr)
        *bytesread = got;
    // A short read still reports its bytes: with 1000 left of 4096 wanted, bytesread is 1000 and
    // the answer is end of file.
    return got < sizebytes ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT SoundDataAudImpl::FileSeek(void *handle, unsigned int pos, void *) {
    PlatformCriticalSectionLock lock(SoundSystem::GetAudioFileLock());
    auto *file = static_cast<FileInterface *>(handle);
    if (file == nullptr)
        return FMOD_ERR_FILE_BAD;
    // Seek answers the position it reached; any other than the one wanted is reported as a bad
    // file.
    return file->Seek(static_cast<int32_t>(pos), FileInterface::eSeekBegin) == static_cast<int32_t>(pos)
               ? FMOD_OK
               : FMOD_ERR_FILE_BAD;
}
