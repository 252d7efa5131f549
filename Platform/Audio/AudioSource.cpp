// The file a decoder reads, over the file callbacks: the data offset hidden, reads bounded by the
// size the open callback answered, and a seek issued only when the position really moves.
#include <cstdio>

#include "Platform/Audio/AudioDecoder.h"
#include "Platform/File/PlatformFile.h"

namespace fmod_internal {

namespace {

// AudioSource turns a set of C file callbacks into a bounded byte stream, and the Disk functions
// are one such set, built on PlatformFile. Two positions are kept: the one the decoder sees, which
// Seek merely records, and the one the callbacks have reached, which Read brings into line before
// it asks for bytes. Open has to succeed before Read or Seek can, and Close may be called at any
// time.
FMOD_RESULT DiskOpen(const char *name, unsigned int *filesize, void **handle, void *) {
    PlatformFile *file = LayerNew<PlatformFile>();
    if (file == nullptr)
        return FMOD_ERR_MEMORY;
    int64_t size = -1;
    // The order matters: the size is asked for only once the file is open. A size that cannot be
    // had counts as not found.
    if (name == nullptr || !file->Open(name, PlatformFile::eModeRead) || (size = file->GetSize()) < 0) {
        LayerDelete(file);
        return FMOD_ERR_FILE_NOTFOUND;
    }
    *filesize = static_cast<unsigned int>(size);
    *handle = file;
    return FMOD_OK;
}

FMOD_RESULT DiskClose(void *handle, void *) {
    LayerDelete(static_cast<PlatformFile *>(handle));
    return FMOD_OK;
}

// A partial read reports both its count and the end of the file: with 1000 bytes left, asking for
// 4096 gives 1000 and FMOD_ERR_FILE_EOF, which AudioSource::Read accepts as success.
FMOD_RESULT DiskRead(void *handle, void *buffer, unsigned int sizebytes, unsigned int *bytesread, void *) {
    const int64_t got = static_cast<PlatformFile *>(handle)->Read(buffer, sizebytes);
    if (got < 0) {
        *bytesread = 0;
        return FMOD_ERR_FILE_BAD;
    }
    *bytesread = static_cast<unsigned int>(got);
    return got < sizebytes ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT DiskSeek(void *handle, unsigned int pos, void *) {
    // PlatformFile takes the position as int32_t, so a larger one would not survive the cast.
    if (pos > 0x7FFFFFFFu)
        return FMOD_ERR_FILE_BAD;
    return static_cast<PlatformFile *>(handle)->Seek(static_cast<int32_t>(pos), PlatformFile::eOriginBegin) < 0
               ? FMOD_ERR_FILE_BAD
               : FMOD_OK;
}

} // namespace

FileCallbacks DiskFileCallbacks() {
    FileCallbacks callbacks;
    callbacks.open = &DiskOpen;
    callbacks.close = &DiskClose;
    callbacks.read = &DiskRead;
    callbacks.seek = &DiskSeek;
    return callbacks;
}

FMOD_RESULT AudioSource::Open(const char *name, const FileCallbacks &callbacks, uint32_t dataOffset) {
    Close();
    if (callbacks.open == nullptr || callbacks.read == nullptr || callbacks.seek == nullptr)
        return FMOD_ERR_INVALID_PARAM;
    // The copy is cut to 255 characters, but the open callback below still gets the full name.
    std::snprintf(mName, sizeof mName, "%s", name != nullptr ? name : "");
    unsigned int size = 0;
    void *handle = nullptr;
    const FMOD_RESULT opened = callbacks.open(name, &size, &handle, callbacks.userdata);
    // Only "not found" and "out of memory" pass through; any other code from the callback becomes
    // "not found".
    if (opened != FMOD_OK)
        return opened == FMOD_ERR_FILE_NOTFOUND || opened == FMOD_ERR_MEMORY ? opened : FMOD_ERR_FILE_NOTFOUND;
    // Stored before the offset check, so that the Close there reaches the callback that owns the
    // handle.
    mCallbacks = callbacks;
    mpHandle = handle;
    mbOpen = true;
    if (dataOffset > size) {
        Close();
        return FMOD_ERR_FILE_BAD;
    }
    // With a size of 1000 and an offset of 44, the decoder sees 956 bytes and its position 0 is
    // byte 44 of the file. An offset equal to the size gives an empty source.
    mOffset = dataOffset;
    mSize = static_cast<int64_t>(size) - dataOffset;
    mPosition = 0;
    // The callbacks start at the file's start; the first read seeks to the data.
    mFilePosition = 0;
    return FMOD_OK;
}

void AudioSource::Close() {
    // The flag decides, not the handle, because a callback may succeed with a null handle. A
    // second Close does nothing.
    if (mbOpen && mCallbacks.close != nullptr)
        mCallbacks.close(mpHandle, mCallbacks.userdata);
    mbOpen = false;
    mpHandle = nullptr;
}

int64_t AudioSource::Read(void *buffer, int64_t n) {
    // Zero bytes wanted, or a position at the end, answers 0; a closed source or a negative count
    // answers -1.
    if (!mbOpen || n <= 0 || mPosition >= mSize)
        return mbOpen && n >= 0 ? 0 : -1;
    if (n > mSize - mPosition)
        n = mSize - mPosition;
    const int64_t wanted = mOffset + mPosition;
    if (mFilePosition != wanted) {
        if (mCallbacks.seek(mpHandle, static_cast<unsigned int>(wanted), mCallbacks.userdata) != FMOD_OK) {
            // No wanted position is negative, so -1 makes the next Read seek again. mPosition
            // stays where it was.
            mFilePosition = -1;
            return -1;
        }
        mFilePosition = wanted;
    }
    int64_t total = 0;
    char *out = static_cast<char *>(buffer);
    while (total < n) {
        // The callback counts in unsigned int, so a large request goes out in pieces of at most
        // 0x40000000 bytes.
        const unsigned int chunk = static_cast<unsigned int>(n - total > 0x40000000 ? 0x40000000 : n - total);
        unsigned int got = 0;
        const FMOD_RESULT result = mCallbacks.read(mpHandle, out + total, chunk, &got, mCallbacks.userdata);
        // A count above the chunk cannot be true and is treated as a failed read.
        if ((result != FMOD_OK && result != FMOD_ERR_FILE_EOF) || got > chunk) {
            mFilePosition = -1;
            return -1;
        }
        total += got;
        mFilePosition += got;
        if (got < chunk)
            break; // the file is shorter than its size said
    }
    mPosition += total;
    return total;
}

// No callback runs here, so a seek that the callbacks refuse shows up as -1 from the next Read.
// The end itself is a valid position.
bool AudioSource::Seek(int64_t position) {
    if (!mbOpen || position < 0 || position > mSize)
        return false;
    mPosition = position;
    return true;
}

} // namespace fmod_internal
