// VoiceData: a voice line ("vox"): a described header followed by Speex packets, every 64th of
// them enciphered when the line says so. The packets stay compressed on disk and in memory; a
// voice implementation (SoundDataVoxImpl) decodes them into 16-bit mono samples one packet at a
// time as the sound layer asks for bytes, so a line never exists decoded as a whole.
//
// The file: a meta stream holding the members (mbEncrypted, mLength, mAllPacketsSize,
// mPacketSamples, mSampleRate, mMode, mPacketPositions), then, raw and never part of the stream,
// mAllPacketsSize packet bytes; packet i runs from mPacketPositions[i] to the next position (the
// last to mAllPacketsSize). In an enciphered line each packet whose index is a multiple of 64
// and which is longer than 8 bytes has its first (length - length % 8) bytes enciphered with the
// data cipher under its default key.
//
// Nothing from the file is trusted: a line loads only when its positions ascend within
// mAllPacketsSize, its packets fit in the file, mMode names a Speex mode (0 to 2), mPacketSamples
// is 1 to 1024, mSampleRate is positive and mLength finite and at least 0 (and its sample count
// fits a 32-bit byte size); otherwise the load fails with one console line naming the file.
// Packets are read into a buffer sized at load.
//
// Threads: every operation runs under the sound system's voice data lock; the one-packet cache
// of DecodeRange is shared by every line under it.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Containers/DArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class FileInterface;
class HandleObjectInfo;
class MetaStream;
struct SpeexBits;

class VoiceData {
public:
    static constexpr const char kMetaTypeName[] = "class VoiceData";
    // Packets whose index is a multiple of this are the enciphered ones.
    static constexpr int32_t kEncipherPeriod = 64;
    // The most samples one packet may hold (the size of the packet cache).
    static constexpr int32_t kMaxPacketSamples = 1024;

    VoiceData() = default;
    // Takes over the members, the positions, the name and the data offset; the copy opens its
    // own file when it needs one (an open file is not shared).
    VoiceData(const VoiceData &other);
    VoiceData &operator=(const VoiceData &) = delete;
    // Closes the file and forgets the packet cache's samples when they are this line's.
    ~VoiceData();

    // Loads the line of that name (see the file comment); null, with one console line, when it
    // does not load or is not sound.
    static VoiceData *Load(const String &name);

    // Whether the members make a line that can be decoded safely (see the file comment);
    // `fileBytes`: the bytes the file holds after the header (negative: not checked).
    bool IsSound(int64_t fileBytes) const;

    // Makes a decoder for mMode with enhancement on, takes its frame size into mPacketSamples,
    // gives it mSampleRate and opens the file when none is open. The caller owns both (free them
    // with ReleaseDecoder). False when no decoder can be made for the line.
    bool PrepareDecoder(SpeexBits *bits, void **decoderState);
    static void ReleaseDecoder(SpeexBits *bits, void *decoderState);

    // Decodes packet `index` into mPacketSamples samples; answers mPacketSamples x 2. A packet
    // that cannot be read or decoded writes "Failed to decode " and the file's name; its samples
    // are what the decoder left (zeros when it wrote none).
    int32_t DecodePacket(SpeexBits *bits, void *decoderState, int32_t index, int16_t *samples);

    // Fills `bytes` bytes of 16-bit samples from `start` seconds for `duration` seconds: the
    // packets the range touches, each decoded at most once when consecutive ranges split it
    // (the packet holding a range's start or end is kept in the one-packet cache), the decoder
    // reset whenever decoding does not continue from the packet it decoded last; zeros past the
    // last packet. `lastPacket`: the index of the last packet this decoder decoded (-1 at start).
    void DecodeRange(SpeexBits *bits, void *decoderState, int32_t &lastPacket, float start, float duration,
                     void *buffer, uint32_t bytes);
    // The same range given in samples (what the stream callbacks use: their byte positions are
    // exact sample numbers, which seconds in floating point are not).
    void DecodeSamples(SpeexBits *bits, void *decoderState, int32_t &lastPacket, int64_t firstSample,
                       int64_t endSample, void *buffer, uint32_t bytes);

    // For a line not yet enciphered: writes "Encrypting \"NAME\"\n", reads the packet bytes
    // from the file into the in-memory copy, enciphers the packets the layout names and sets
    // mbEncrypted. A later save writes that copy. False when the packets cannot be read.
    bool EncipherPackets();

    // The packet bytes a save writes after the header (the caller's own, e.g. a tool's encoder
    // output); the positions and mAllPacketsSize must describe them.
    void SetPacketBytes(std::vector<uint8_t> bytes) { mPacketCopy = std::move(bytes); }
    const std::vector<uint8_t> &GetPacketBytes() const { return mPacketCopy; }

    // Writes the file `name`: the header in the plain form, unless `scrambled`, then the
    // in-memory packet bytes raw. False when it could not be written.
    bool Save(const String &name, bool scrambled = false);
    // Rewrites the line's own file: a new header (plain unless `scrambled`), then every byte
    // that followed the old header, unchanged; the file's access state is restored after.
    bool Resave(bool scrambled = false);

    int32_t GetPacketCount() const { return mPacketPositions.GetSize(); }
    // The stored bytes of packet `index` (0 outside).
    int32_t GetPacketLength(int32_t index) const;
    int32_t GetDataOffset() const { return mDataOffset; }
    const String &GetFileName() const { return mFileName; }
    HandleObjectInfo *GetOwnerInfo() const { return mpOwnerInfo; }

    // Packets decoded by every line since the start (a count for tests and benchmarks).
    static uint64_t GetDecodeCount();

    // Operations 20, 11, 17, 0, 29 and 25 (the type registration gives the extension "vox").
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_Length(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    static int MetaOperation_AttachInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);

    // Described members, in the stored order.
    bool mbEncrypted = false;
    float mLength = 0.0f;
    int32_t mAllPacketsSize = 0;
    int32_t mPacketSamples = 0;
    int32_t mSampleRate = 0;
    int32_t mMode = 0;
    DArray<int> mPacketPositions;

private:
    // Opens the file by name when none is open; false when it does not open.
    bool EnsureFile();
    void CloseFile();
    // Reads the packet bytes from the file; false on a short read.
    bool ReadAllPackets(std::vector<uint8_t> &bytes);
    // Decodes `index` into `samples` (the reset rule applied by the caller).
    void DecodeInto(SpeexBits *bits, void *decoderState, int32_t index, int16_t *samples);

    std::vector<uint8_t> mPacketCopy;
    std::vector<uint8_t> mReadBuffer; // the largest packet's bytes, sized at load
    HandleObjectInfo *mpOwnerInfo = nullptr;
    FileInterface *mpFile = nullptr;
    String mFileName;
    int32_t mDataOffset = 0;
};
