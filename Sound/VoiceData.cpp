// Voice lines: the stored form, the on-demand decoding with its one-packet cache, and the
// enciphering of the stored packets.
#include "Sound/VoiceData.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include <speex/speex.h>

#include "Core/Blowfish.h"
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Sound/HeaderStream.h"
#include "Sound/SoundSystem.h"

namespace {

// Turns a voice line's stored Speex packets into 16-bit samples on demand, and writes lines back
// to disk. Load checks the header with IsSound and sizes the read buffer, PrepareDecoder makes a
// decoder the caller owns, and DecodePacket, DecodeRange and DecodeSamples all end in DecodeInto,
// which fetches, deciphers and decodes one packet. EncipherPackets fills the in-memory copy that
// Save writes after a header, while Resave replaces the header and keeps the packets in the file.
// The open file, the read buffer and the packet cache are shared between calls, so decoding and
// saving hold the voice data lock.
std::atomic<uint64_t> gDecodeCount{0};

// The samples of the packet decoded last for the start or the end of a range, with the line and
// the packet they belong to (under the voice data lock).
struct PacketCache {
    // Owner and packet form the cache key, and a hit needs both to match. Null and -1 match no
    // line, since packets count from 0.
    const VoiceData *owner = nullptr;
    int32_t packet = -1;
    int16_t samples[VoiceData::kMaxPacketSamples] = {};
};
PacketCache gCache;

// The key setup runs once, on first use; C++ makes the initialisation of a local static
// thread-safe, and later calls share the result.
const Blowfish &DataCipher() {
    static const Blowfish cipher = [] {
        Blowfish made;
        made.Init();
        return made;
    }();
    return cipher;
}

// Sample numbers beyond any voice line's: far enough inside 64 bits that a count added to them
// cannot overflow.
constexpr double kFarthestSample = 4611686018427387904.0; // 2^62

// The sample at `seconds` x `rate`: its integer part, except that a product a rounding error
// short of a whole sample counts as that sample. Times are the caller's floats: one that is not a
// number is before the line (-1), and products past +-2^62 stop there, so the conversion to an
// integer is always defined.
int64_t SampleAt(double rate, double seconds) {
    const double exact = rate * seconds;
    if (std::isnan(exact))
        return -1;
    // Infinite products are caught by this test and the next one too.
    if (exact >= kFarthestSample)
        return static_cast<int64_t>(kFarthestSample);
    if (exact <= -kFarthestSample)
        return -static_cast<int64_t>(kFarthestSample);
    // For example, 0.7f seconds at 8000 Hz gives about 5599.9999; that is within 0.001 of 5600, so
    // the answer is 5600 where plain truncation would give 5599.
    const double nearest = std::floor(exact + 0.5);
    if (std::fabs(exact - nearest) < 1e-3)
        return static_cast<int64_t>(nearest);
    // The cast truncates towards zero, so a product of -0.5 becomes sample 0, not -1.
    return static_cast<int64_t>(exact);
}

} // namespace

// mpFile and mpOwnerInfo are not in this list and stay null in the copy, so each line closes only
// a file it opened itself. A new member has to be added here by hand or copies will lose it.
VoiceData::VoiceData(const VoiceData &other)
    : mbEncrypted(other.mbEncrypted), mLength(other.mLength), mAllPacketsSize(other.mAllPacketsSize),
      mPacketSamples(other.mPacketSamples), mSampleRate(other.mSampleRate), mMode(other.mMode),
      mPacketPositions(other.mPacketPositions), mPacketCopy(other.mPacketCopy), mReadBuffer(other.mReadBuffer),
      mFileName(other.mFileName), mDataOffset(other.mDataOffset) {}

VoiceData::~VoiceData() {
    // Held for the cache test as well as the close, because another line may be decoding into the
    // cache at this moment.
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    CloseFile();
    // A later line made at this address must not find these samples as its own.
    if (gCache.owner == this) {
        gCache.owner = nullptr;
        gCache.packet = -1;
    }
}

// Relaxed order is enough because the count guards no other data.
uint64_t VoiceData::GetDecodeCount() { return gDecodeCount.load(std::memory_order_relaxed); }

// The other methods lean on these checks: ascending positions within mAllPacketsSize mean that
// GetPacketLength is never negative and that each packet lies inside the packet bytes.
bool VoiceData::IsSound(int64_t fileBytes) const {
    if (mMode < 0 || mMode > 2 || mPacketSamples < 1 || mPacketSamples > kMaxPacketSamples || mSampleRate <= 0)
        return false;
    // The finiteness test is needed because a NaN length would pass the comparison with 0.
    if (!std::isfinite(mLength) || mLength < 0.0f)
        return false;
    // The stream's byte size must fit the 32-bit size the layer is given.
    if (static_cast<double>(mSampleRate) * static_cast<double>(mLength) * 2.0 > 2147483647.0)
        return false;
    if (mAllPacketsSize < 0 || (fileBytes >= 0 && mAllPacketsSize > fileBytes))
        return false;
    // Starting from 0 makes a negative first position fail. Equal neighbours pass as an empty
    // packet: with 100 bytes, positions 0, 40, 40 give lengths 40, 0 and 60, while 0, 50, 40 is
    // refused.
    int32_t previous = 0;
    for (int32_t i = 0; i < mPacketPositions.GetSize(); ++i) {
        const int32_t position = *mPacketPositions.ElementAt(i);
        if (position < previous || position > mAllPacketsSize)
            return false;
        previous = position;
    }
    return true;
}

int32_t VoiceData::GetPacketLength(int32_t index) const {
    const int32_t count = mPacketPositions.GetSize();
    if (index < 0 || index >= count)
        return 0;
    // With positions 0, 40, 90 and 120 packet bytes, the lengths are 40, 50 and 30; the last one
    // has no next position and ends at mAllPacketsSize.
    const int32_t next = index + 1 < count ? *mPacketPositions.ElementAt(index + 1) : mAllPacketsSize;
    return next - *mPacketPositions.ElementAt(index);
}

// The caller owns the returned line. Only the header is taken in here; packets are read later,
// through a file that EnsureFile opens when needed.
VoiceData *VoiceData::Load(const String &name) {
    int32_t end = -1;
    int32_t fileSize = 0;
    std::unique_ptr<VoiceData> data = header_stream::ReadObject<VoiceData>(name, end, fileSize);
    if (data == nullptr)
        return nullptr; // the stream named the file and its fault
    // What remains after the header is the room for packets: a 10000-byte file whose header ends
    // at 200 can hold at most 9800 packet bytes.
    if (!data->IsSound(static_cast<int64_t>(fileSize) - end)) {
        ConsoleOut(0, nullptr) << "VoiceData: \"" << name << "\" is not a voice line that can be played\n";
        return nullptr;
    }
    // Packet positions count from this offset, so it must be the exact end of the header.
    data->mDataOffset = end;
    data->mFileName = name;
    // DecodeInto never grows the read buffer and refuses a packet longer than it, so it has to fit
    // the largest one.
    int32_t largest = 0;
    for (int32_t i = 0; i < data->GetPacketCount(); ++i)
        largest = std::max(largest, data->GetPacketLength(i));
    data->mReadBuffer.assign(static_cast<size_t>(largest), 0);
    return data.release();
}

// The file stays open in mpFile for the packets that follow. A line built in memory has no name
// and so nothing to open.
bool VoiceData::EnsureFile() {
    if (mpFile != nullptr)
        return true;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || mFileName.empty())
        return false;
    mpFile = fileSystem->OpenFile(mFileName, FileInterface::eModeRead, 1);
    return mpFile != nullptr;
}

void VoiceData::CloseFile() {
    if (mpFile == nullptr)
        return;
    // With no file system left to take the handle back, it is deleted here so that it does not
    // leak.
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->CloseFile(mpFile);
    else
        delete mpFile;
    // Null lets EnsureFile open the file again by name later.
    mpFile = nullptr;
}

// On failure the decoder state is null and the bits are not initialised, which is the case
// ReleaseDecoder recognises.
bool VoiceData::PrepareDecoder(SpeexBits *bits, void **decoderState) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    *decoderState = nullptr;
    if (mMode < 0 || mMode >= SPEEX_NB_MODES)
        return false;
    const SpeexMode *mode = speex_lib_get_mode(mMode);
    void *state = mode != nullptr ? speex_decoder_init(mode) : nullptr;
    if (state == nullptr)
        return false;
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    int frame = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    if (frame < 1 || frame > kMaxPacketSamples) {
        // The bits are not set up yet, so only the state has to be freed.
        speex_decoder_destroy(state);
        return false;
    }
    // The decoder's own frame size replaces the stored one: Speex writes a whole frame per packet,
    // and the buffers and sample positions are counted in mPacketSamples.
    mPacketSamples = frame;
    int rate = mSampleRate;
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_bits_init(bits);
    *decoderState = state;
    // A failed open does not fail the call: packets may come from the in-memory copy, and
    // otherwise DecodeInto tries the file again and reports the failure.
    EnsureFile();
    return true;
}

void VoiceData::ReleaseDecoder(SpeexBits *bits, void *decoderState) {
    // A null state means PrepareDecoder failed before it set up the bits, so they must not be
    // destroyed either.
    if (decoderState == nullptr)
        return;
    speex_bits_destroy(bits);
    speex_decoder_destroy(decoderState);
}

// The caller holds the voice data lock and passes an index inside the line. GetPacketLength
// answers 0 outside it, which would not keep ElementAt from being called with a bad index.
void VoiceData::DecodeInto(SpeexBits *bits, void *decoderState, int32_t index, int16_t *samples) {
    // The target may still hold another packet's samples, so it is cleared first; a failed packet
    // then plays as silence instead of a repeat.
    std::memset(samples, 0, static_cast<size_t>(mPacketSamples) * sizeof(int16_t));
    const int32_t length = GetPacketLength(index);
    bool ok = false;
    uint8_t *bytes = nullptr;
    if (length >= 0 && static_cast<size_t>(length) <= mReadBuffer.size()) {
        const int32_t position = *mPacketPositions.ElementAt(index);
        if (!mPacketCopy.empty()) {
            // Packets enciphered in memory and not saved yet are read from the copy.
            if (static_cast<size_t>(position) + static_cast<size_t>(length) <= mPacketCopy.size()) {
                // Copied rather than decoded in place, because DecryptBuffer changes the bytes it
                // is given and the copy must stay enciphered for Save.
                std::memcpy(mReadBuffer.data(), mPacketCopy.data() + position, static_cast<size_t>(length));
                bytes = mReadBuffer.data();
            }
        } else if (EnsureFile()) {
            // The file's lock keeps the seek and the read together, so that no other user of the
            // handle moves the position between them.
            mpFile->Lock();
            // With packets starting at 200, a packet at position 90 is read from 290.
            const int32_t at = mDataOffset + position;
            if (mpFile->Seek(at, FileInterface::eSeekBegin) == at &&
                (length == 0 || mpFile->Read(mReadBuffer.data(), static_cast<uint32_t>(length)) ==
                                    static_cast<uint32_t>(length)))
                bytes = mReadBuffer.data();
            mpFile->Unlock();
        }
    }
    if (bytes != nullptr) {
        // Must mirror EncipherPackets exactly. Packets 0, 64, 128 and so on qualify; of 43 bytes
        // the first 40 are deciphered and the last 3 are plain already, and a packet of 8 bytes or
        // fewer is left alone.
        if (mbEncrypted && index % kEncipherPeriod == 0 && length > 8)
            DataCipher().DecryptBuffer(bytes, Blowfish::WholeBlockBytes(static_cast<size_t>(length)));
        speex_bits_read_from(bits, reinterpret_cast<char *>(bytes), length);
        // Speex answers 0 only for a decoded frame; the end of the data and a corrupt stream both
        // count as failure here.
        ok = speex_decode_int(decoderState, bits, samples) == 0;
    }
    // Failed attempts are counted too.
    gDecodeCount.fetch_add(1, std::memory_order_relaxed);
    if (!ok) {
        String name = mpFile != nullptr ? mpFile->GetName() : String();
        if (name.empty())
            name = mFileName;
        ConsoleOut(0, nullptr) << "Failed to decode " << name << "\n";
    }
}

// This path neither resets the decoder nor touches the cache. Speex carries state from packet to
// packet, so the caller should ask for packets in order. An index outside the line leaves the
// samples untouched, though the answer is the same.
int32_t VoiceData::DecodePacket(SpeexBits *bits, void *decoderState, int32_t index, int16_t *samples) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    if (index >= 0 && index < GetPacketCount() && decoderState != nullptr)
        DecodeInto(bits, decoderState, index, samples);
    return mPacketSamples * 2;
}

void VoiceData::DecodeRange(SpeexBits *bits, void *decoderState, int32_t &lastPacket, float start, float duration,
                            void *buffer, uint32_t bytes) {
    const double rate = static_cast<double>(mSampleRate);
    const int64_t first = SampleAt(rate, static_cast<double>(start));
    // The end is converted from the absolute time, so adjoining ranges meet. A start and a
    // duration of 1.5 samples each give samples 1 to 3; converting the duration alone would end at
    // 2 and drop one.
    const int64_t end = SampleAt(rate, static_cast<double>(start) + static_cast<double>(duration));
    DecodeSamples(bits, decoderState, lastPacket, first, end, buffer, bytes);
}

void VoiceData::DecodeSamples(SpeexBits *bits, void *decoderState, int32_t &lastPacket, int64_t s0, int64_t s1,
                              void *buffer, uint32_t bytes) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    auto *out = static_cast<uint8_t *>(buffer);
    // Only whole samples are copied; an odd last byte is zeroed at the end.
    const int64_t room = bytes / 2;
    int64_t limit = 0;
    // Caps the range to the buffer: from sample 100, 800 bytes hold 400 samples, so the end is at
    // most 500. If the sum overflows, no 64-bit end can lie beyond it and no cap is needed.
    if (!__builtin_add_overflow(s0, room, &limit) && s1 > limit)
        s1 = limit;
    size_t written = 0; // samples
    const int64_t n = mPacketSamples;
    const int64_t lastIndex = GetPacketCount() - 1;
    // A hit leaves both the decoder and lastPacket alone. If another decoder filled the cache,
    // lastPacket will not match for the next packet, and the decoder is reset there.
    auto decodeCached = [&](int32_t p) {
        if (gCache.owner == this && gCache.packet == p)
            return;
        // Speex predicts from the packet before, so after a jump the old state would spoil the new
        // packet. The decoder is also reset when the cache holds another line's packet or none.
        if (p != lastPacket + 1 || gCache.owner != this)
            speex_decoder_ctl(decoderState, SPEEX_RESET_STATE, nullptr);
        DecodeInto(bits, decoderState, p, gCache.samples);
        lastPacket = p;
        gCache.owner = this;
        gCache.packet = p;
    };
    auto copy = [&](const int16_t *from, int64_t count) {
        // The count is 0 for an empty range, or for one that starts exactly where the last packet
        // ends.
        if (count <= 0)
            return;
        std::memcpy(out + written * 2, from, static_cast<size_t>(count) * 2);
        written += static_cast<size_t>(count);
    };
    // A refused request, such as the start of -1 that SampleAt gives for a NaN time, skips
    // decoding and gets a buffer of zeros.
    if (decoderState != nullptr && n >= 1 && n <= kMaxPacketSamples && lastIndex >= 0 && s0 >= 0 && s1 >= s0) {
        const int64_t p0 = std::min(s0 / n, lastIndex);
        const int64_t p1 = std::min(s1 / n, lastIndex);
        int16_t direct[kMaxPacketSamples];
        // With 160 samples per packet, the range 100 to 500 touches packets 0 to 3: 60 samples
        // from packet 0 through the cache, all of packets 1 and 2 directly, and 20 from packet 3
        // through the cache, 400 in all.
        for (int64_t p = p0; p <= p1; ++p) {
            const int64_t o = p * n;
            if (o <= s0) {
                if (o + n < s0)
                    break; // the range starts beyond the data
                decodeCached(static_cast<int32_t>(p));
                copy(gCache.samples + (s0 - o), std::min(n, s1 - o) - (s0 - o));
            } else if (o + n < s1) {
                // A packet wholly inside the range is used up at once, so it goes to the local
                // buffer and the cache is left as it is.
                if (p != lastPacket + 1)
                    speex_decoder_ctl(decoderState, SPEEX_RESET_STATE, nullptr);
                DecodeInto(bits, decoderState, static_cast<int32_t>(p), direct);
                lastPacket = static_cast<int32_t>(p);
                copy(direct, n);
            } else {
                // This packet reaches the range's end and is cached because the next range is
                // likely to begin inside it. The count is at most n, since packets that end
                // earlier took the branch above.
                decodeCached(static_cast<int32_t>(p));
                copy(gCache.samples, s1 - o);
                break;
            }
        }
    }
    // Fills whatever was not decoded: time past the last packet, a refused request or an odd byte.
    if (written * 2 < bytes)
        std::memset(out + written * 2, 0, bytes - written * 2);
}

bool VoiceData::ReadAllPackets(std::vector<uint8_t> &bytes) {
    bytes.assign(static_cast<size_t>(mAllPacketsSize), 0);
    // A line without packet bytes succeeds without opening a file.
    if (bytes.empty())
        return true;
    if (!EnsureFile())
        return false;
    mpFile->Lock();
    const bool ok = mpFile->Seek(mDataOffset, FileInterface::eSeekBegin) == mDataOffset &&
                    mpFile->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    mpFile->Unlock();
    return ok;
}

bool VoiceData::EncipherPackets() {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    // A second pass would encipher the packets twice, while reading deciphers them once.
    if (mbEncrypted)
        return true;
    ConsoleOut(0, nullptr) << "Encrypting \"" << mFileName << "\"\n";
    // A copy of the right size, such as one given to SetPacketBytes, is used as it stands. After a
    // failed read it must be cleared, because ReadAllPackets has already given it full size and
    // DecodeInto and Save would take its bytes for packets.
    if (mPacketCopy.size() != static_cast<size_t>(mAllPacketsSize) && !ReadAllPackets(mPacketCopy)) {
        mPacketCopy.clear();
        return false;
    }
    // A line of 130 packets has packets 0, 64 and 128 enciphered.
    for (int32_t i = 0; i < GetPacketCount(); i += kEncipherPeriod) {
        const int32_t length = GetPacketLength(i);
        const int32_t position = *mPacketPositions.ElementAt(i);
        if (length > 8 && position >= 0 && static_cast<size_t>(position) + length <= mPacketCopy.size())
            DataCipher().EncryptBuffer(mPacketCopy.data() + position, Blowfish::WholeBlockBytes(length));
    }
    // Set only once the bytes are enciphered, so a failed read leaves the line marked plain.
    mbEncrypted = true;
    return true;
}

namespace {

// Set while a save writes the header alone (its packets follow outside the stream).
thread_local bool tHeaderOnly = false;

// Clears the flag on every way out of a save. The flag is per thread, so a line serialised on
// another thread still writes its packets. The destructor sets false instead of the former value,
// so a nested scope would end the outer one early.
class HeaderOnly {
public:
    HeaderOnly() { tHeaderOnly = true; }
    ~HeaderOnly() { tHeaderOnly = false; }
    HeaderOnly(const HeaderOnly &) = delete;
    HeaderOnly &operator=(const HeaderOnly &) = delete;
};

} // namespace

bool VoiceData::Save(const String &name, bool scrambled) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    // A line fresh from Load holds no packet bytes in memory and is refused, unless it has none at
    // all; EncipherPackets or SetPacketBytes has to supply them first.
    if (mPacketCopy.size() != static_cast<size_t>(mAllPacketsSize))
        return false;
    // The line's own file must not be open for reading while it is overwritten.
    if (name == mFileName)
        CloseFile();
    // WriteObject is handed the packets separately; without this flag MetaOperation_Serialize
    // would write them into the stream as well.
    HeaderOnly headerOnly;
    const int32_t at = header_stream::WriteObject(name, this, GetMetaClassDescription<VoiceData>(), mPacketCopy.data(),
                                                  static_cast<uint32_t>(mPacketCopy.size()), scrambled);
    if (at < 0)
        return false;
    // Name and offset change together, and only after a successful write, since an offset holds
    // only for its own file.
    mFileName = name;
    mDataOffset = at;
    return true;
}

// The packets come from the file, not from the in-memory copy, so the result of EncipherPackets
// has to be stored with Save.
bool VoiceData::Resave(bool scrambled) {
    PlatformCriticalSectionLock lock(SoundSystem::GetVoiceDataLock());
    // The open file is closed before its file is rewritten; it opens again when a packet is read.
    CloseFile();
    HeaderOnly headerOnly;
    int32_t rawBytes = 0;
    const int32_t at =
        header_stream::Rewrite(mFileName, mDataOffset, this, GetMetaClassDescription<VoiceData>(), scrambled, rawBytes);
    if (at < 0)
        return false;
    // The new header may differ in size from the old one, which moves the packets.
    mDataOffset = at;
    return true;
}

// --- Operations ---------------------------------------------------------------------------------

int VoiceData::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    VoiceData &data = *static_cast<VoiceData *>(pObj);
    // The members go first: when writing, the packets must follow them, and when reading, the
    // stream position afterwards is where the packets begin.
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (stream->IsWrite()) {
        if (!tHeaderOnly && !data.mPacketCopy.empty()) {
            // The packets are raw after the header, never scrambled: a stream that carries them
            // is written in the plain form.
            stream->SetScrambled(false);
            stream->WriteBytes(data.mPacketCopy.data(), static_cast<uint32_t>(data.mPacketCopy.size()));
        }
    } else {
        // The packets are not read here; the name and offset are enough for DecodeInto to find
        // them later.
        data.mFileName = stream->GetFileName();
        data.mDataOffset = stream->GetPosition();
    }
    return result;
}

// Answers from the header into the caller's float, without reading a packet.
int VoiceData::MetaOperation_Length(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = static_cast<VoiceData *>(pObj)->mLength;
    return eMetaOpSucceed;
}

int VoiceData::MetaOperation_AttachInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                        void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    // Only the pointer is stored and the destructor does not free it, so the line does not own the
    // info.
    static_cast<VoiceData *>(pObj)->mpOwnerInfo = static_cast<HandleObjectInfo *>(pUserData);
    return eMetaOpSucceed;
}

namespace {
int SucceedDoingNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }
} // namespace

void VoiceData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static storage keeps the member descriptions alive after this call returns.
    static MetaMemberDescription sEncrypted, sLength, sAllPacketsSize, sPacketSamples, sSampleRate, sMode,
        sPositions;
    // A real object from which the member offsets are measured.
    const VoiceData probe;
    using ContainerMeta::OffsetOf;
    // The members are added in their stored order; reordering them would change the layout of the
    // header.
    MetaBuilder<VoiceData>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpGetLength>(&MetaOperation_Length)
        .Operation<eMetaOpMarker17>(&SucceedDoingNothing)
        .Operation<eMetaOpSetHandleObjectInfo>(&MetaOperation_AttachInfo)
        .Operation<eMetaOpRewriteHeader>(&header_stream::MetaOperation_Resave<VoiceData>)
        .Operation<eMetaOpLoad>(&header_stream::MetaOperation_Load<VoiceData>)
        .Member<bool>(sEncrypted, "mbEncrypted", OffsetOf(probe, &VoiceData::mbEncrypted))
        .Member<float>(sLength, "mLength", OffsetOf(probe, &VoiceData::mLength))
        .Member<int32_t>(sAllPacketsSize, "mAllPacketsSize", OffsetOf(probe, &VoiceData::mAllPacketsSize))
        .Member<int32_t>(sPacketSamples, "mPacketSamples", OffsetOf(probe, &VoiceData::mPacketSamples))
        .Member<int32_t>(sSampleRate, "mSampleRate", OffsetOf(probe, &VoiceData::mSampleRate))
        .Member<int32_t>(sMode, "mMode", OffsetOf(probe, &VoiceData::mMode))
        .Member<DArray<int>>(sPositions, "mPacketPositions", OffsetOf(probe, &VoiceData::mPacketPositions));
}
