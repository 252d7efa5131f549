// Test support for compressed animation tracks: a bit writer over the engine's BitBuffer for
// assembling streams field by field, the stream envelope, and a reader that puts stored track
// bytes behind a stream file and hands a track a key block of a given size.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Values/AnimationLoadContext.h"
#include "Core/Bits/BitBuffer.h"
#include "Core/Reflection/MetaStream.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace track_test {

// Fields appended least significant bit first.
class BitWriter {
public:
    BitWriter() { mBits.Allocate(1 << 20); }
    BitWriter &Put(uint32_t value, uint32_t width) {
        mBits.WriteBits(value, width);
        return *this;
    }
    BitWriter &Float(float f) {
        mBits.WriteFloat(f);
        return *this;
    }
    uint32_t Position() const { return mBits.GetPosition(); }
    // The bytes written so far (the last one padded with zeros).
    std::string Bytes() const {
        return std::string(reinterpret_cast<const char *>(mBits.GetData()), (mBits.GetPosition() + 7) / 8);
    }

private:
    BitBuffer mBits;
};

// A stream in its envelope: a length byte (255 and a 16-bit length when it does not fit or when
// asked), then the bytes.
inline std::string Envelope(const std::string &bytes, bool escape = false) {
    std::string out;
    if (bytes.size() >= 255 || escape) {
        out.push_back(char(255));
        out.push_back(char(bytes.size() & 0xFF));
        out.push_back(char(bytes.size() >> 8));
    } else {
        out.push_back(char(bytes.size()));
    }
    return out + bytes;
}

inline std::string U16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string U32(uint32_t v) {
    std::string out;
    metastream_test::AppendU32(out, v);
    return out;
}
inline std::string F32(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return U32(w);
}
inline uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline float FromBits(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Stored bytes behind a plain stream file (with the given class table, in a folder whose files
// carry neither block sizes nor debug strings: a memory folder of its own, or the one given),
// and a key block of exactly `blockSize` bytes. Readers alive at the same time share one folder
// (a memory file system is in use only while it is the newest one).
class Reader {
public:
    explicit Reader(const std::string &stored, uint32_t blockSize,
                    const std::vector<MetaClassDescription *> &classes = {},
                    metastream_test::MemoryDirectory *folder = nullptr)
        : mBlock(blockSize, 0xCD), mBlockSize(blockSize) {
        if (folder == nullptr) {
            mpOwnFs = std::make_unique<metastream_test::MemoryFileSystem>();
            folder = &mpOwnFs->mDirectory;
        }
        folder->mbTrackInfo = false;
        folder->mbDebugStrings = false;
        static int sCount = 0;
        const std::string name = "track" + std::to_string(++sCount) + ".bin";
        folder->Put(name, metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                                          metastream_test::ClassesOf(classes), stored));
        mOpened = mStream.Open(name.c_str(), MetaStream::eMetaStream_Read);
    }

    bool IsOpen() const { return mOpened; }
    MetaStream &Stream() { return mStream; }
    AnimationLoadContext Context() {
        return AnimationLoadContext(&mStream, mBlockSize > 0 ? mBlock.data() : nullptr, mBlockSize);
    }
    uint8_t *Block() { return mBlock.data(); }

    // Reads a value through its Serialize slot; answers its result and the block bytes it took.
    template <class V> int Read(V &value, uint32_t *used = nullptr) {
        AnimationLoadContext context = Context();
        const int result = value.Serialize(context, 0);
        if (used != nullptr)
            *used = context.mKeyBlockUsed;
        return result;
    }

private:
    std::unique_ptr<metastream_test::MemoryFileSystem> mpOwnFs;
    std::vector<uint8_t> mBlock;
    uint32_t mBlockSize = 0;
    MetaStream mStream;
    bool mOpened = false;
};

} // namespace track_test
