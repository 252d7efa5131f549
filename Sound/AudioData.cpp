// Engine audio headers: the stored form, the resave, and the loading that keeps each file's own
// data offset.
#include "Sound/AudioData.h"

#include <cmath>
#include <memory>

#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Sound/HeaderStream.h"

namespace {

// Reads and writes engine audio files, in which a small header is followed by the sound data. The
// header becomes an AudioData, while the sound is only located, by offset and size. Serialization
// works out that span when reading, Load sets it from the end of the header, and Save and Resave
// renew it from what was written. This helper moves a value as raw bytes in either direction, so
// it suits only plain types, and the width and order of the fields passed to it make up the stored
// form.
template <class T> void Move(MetaStream &stream, T &value) {
    if (stream.IsWrite())
        stream.WriteBytes(&value, sizeof value);
    else
        stream.ReadBytes(&value, sizeof value);
}

} // namespace

AudioData *AudioData::Load(const String &name) {
    int32_t end = -1;
    int32_t fileSize = 0;
    std::unique_ptr<AudioData> data = header_stream::ReadObject<AudioData>(name, end, fileSize);
    if (data == nullptr)
        return nullptr; // the stream named the file and its fault
    // A header that ends exactly at the file's end passes and gives a data size of 0.
    if (end > fileSize || !std::isfinite(data->mLength)) {
        ConsoleOut(0, nullptr) << "AudioData: \"" << name << "\" is not engine audio that can be played\n";
        return nullptr;
    }
    data->mFileName = name;
    // With a header ending at 120 in a file of 1000 bytes, the data starts at 120 and is 880 bytes
    // long.
    data->mDataOffset = end;
    data->mDataSize = fileSize - end;
    // The caller owns the returned object and has to delete it.
    return data.release();
}

bool AudioData::Save(const String &name, const std::string &ogg, bool scrambled) {
    const int32_t at = header_stream::WriteObject(name, this, GetMetaClassDescription<AudioData>(), ogg.data(),
                                                  static_cast<uint32_t>(ogg.size()), scrambled);
    // The members change only after a successful write, so a failed save leaves the object
    // describing its earlier file.
    if (at < 0)
        return false;
    mFileName = name;
    mDataOffset = at;
    mDataSize = static_cast<int32_t>(ogg.size());
    return true;
}

bool AudioData::Resave(bool scrambled) {
    int32_t rawBytes = 0;
    const int32_t at =
        header_stream::Rewrite(mFileName, mDataOffset, this, GetMetaClassDescription<AudioData>(), scrambled, rawBytes);
    if (at < 0)
        return false;
    // A new header may differ in length, which moves the data, so the old offset must not be used
    // after this.
    mDataOffset = at;
    mDataSize = rawBytes;
    return true;
}

int AudioData::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    AudioData &data = *static_cast<AudioData *>(pObj);
    if (stream->IsRead()) {
        // Reading into a used object must not keep old format values. The extra size is not among
        // the fields moved below, so it is set here.
        data.mFormat = WaveFormat();
        data.mFormat.mExtraSize = kReadExtraSize;
    }
    int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    WaveFormat &format = data.mFormat;
    Move(*stream, format.mChannels);
    Move(*stream, format.mBitsPerSample);
    Move(*stream, format.mSamplesPerSec);
    Move(*stream, format.mAvgBytesPerSec);
    Move(*stream, format.mBlockAlign);
    Move(*stream, format.mFormatTag);
    // These eight bytes are written as zeros and ignored on reading, but must still be moved, or
    // the data offset taken below would be wrong.
    int32_t unused[2] = {0, 0};
    Move(*stream, unused[0]);
    Move(*stream, unused[1]);
    if (stream->IsRead()) {
        if (stream->HasFailed())
            result = eMetaOpFail;
        // This is the file being read, distinct from mFilename, which is a stored member.
        data.mFileName = stream->GetFileName();
        // The position marks the start of the data only because every header field has been read
        // by now.
        data.mDataOffset = stream->GetPosition();
        FileInterface *file = stream->GetFile();
        data.mDataSize = file != nullptr ? file->GetSize() - data.mDataOffset : 0;
    }
    return result;
}

void AudioData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFilename, sLength;
    // The instance exists only to measure member offsets.
    const AudioData probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<AudioData>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpRewriteHeader>(&header_stream::MetaOperation_Resave<AudioData>)
        .Operation<eMetaOpLoad>(&header_stream::MetaOperation_Load<AudioData>)
        .Member<String>(sFilename, "mFilename", OffsetOf(probe, &AudioData::mFilename))
        .Member<float>(sLength, "mLength", OffsetOf(probe, &AudioData::mLength));
}
