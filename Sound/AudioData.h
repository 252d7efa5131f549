// AudioData: the header of engine audio ("aud"): a described header followed by an Ogg Vorbis
// stream that the sound layer decodes from the header's end.
//
// The file: a meta stream holding the members mFilename and mLength, then the wave format as
// uint16 channel count, uint16 bits per sample, uint32 sample rate, uint32 average bytes per
// second, uint16 block align, uint16 format tag, then two int32 written as 0 (not kept when
// read); after the stream, raw and never part of it, the Ogg Vorbis data to the end of the file.
// Reading clears the wave format first and sets its extra size to 18.
//
// Each file keeps its own data offset (the position of its Ogg data), so files whose headers
// differ in length each open at their own data.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class HandleObjectInfo;

class AudioData {
public:
    static constexpr const char kMetaTypeName[] = "class AudioData";

    // The wave format of the audio, as the header stores it.
    struct WaveFormat {
        uint16_t mFormatTag = 0;
        uint16_t mChannels = 0;
        uint32_t mSamplesPerSec = 0;
        uint32_t mAvgBytesPerSec = 0;
        uint16_t mBlockAlign = 0;
        uint16_t mBitsPerSample = 0;
        uint16_t mExtraSize = 0;
    };
    static constexpr uint16_t kReadExtraSize = 18;

    AudioData() = default;
    // Copies every field: both strings, the length, the format, the owner (not counted), the
    // data offset and size.
    AudioData(const AudioData &) = default;
    AudioData &operator=(const AudioData &) = default;
    virtual ~AudioData() = default;

    // Loads the header of that name; null, with one console line, when it does not read.
    static AudioData *Load(const String &name);

    // Writes the file `name`: the header (plain unless `scrambled`), then `ogg` raw.
    bool Save(const String &name, const std::string &ogg, bool scrambled = false);
    // Rewrites the object's own file: a new header (plain unless `scrambled`), then every byte
    // that followed the old header, unchanged; the file's access state is restored after.
    bool Resave(bool scrambled = false);

    const String &GetFileName() const { return mFileName; }
    int32_t GetDataOffset() const { return mDataOffset; }
    int32_t GetDataSize() const { return mDataSize; }
    HandleObjectInfo *GetOwnerInfo() const { return mpOwnerInfo; }

    // Operations 20 and 29, and 25: the object cache's default load refuses a file with bytes
    // after its object, which an audio file always has. The type registration gives the
    // extension "aud".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);

    // Described members, in the stored order.
    String mFilename;
    float mLength = 0.0f;
    // Not described.
    WaveFormat mFormat;
    HandleObjectInfo *mpOwnerInfo = nullptr;
    String mFileName;
    int32_t mDataOffset = 0;
    int32_t mDataSize = 0;
};
