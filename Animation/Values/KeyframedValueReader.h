// The direct reader of keyframed values: the steps of KeyframedValue<T>'s operation 20 that do
// not depend on T. Keyframed values are written by the default member walk; reading the same
// bytes straight, without the walk's per-member dispatch, is what loading an animation spends
// most of its time on.
// The stored form, as the walk writes it (blocks only in files that keep block sizes, see
// MetaStream::HasTrackInfo; "value blocks" only when the value type is not plain data, class
// flag 0x2):
//   block { block { name (Symbol), flags (int32) } }
//   [value block] { minimum }   [value block] { maximum }
//   block { count N (int32), N x { time (float), interpolate ('1' true, anything else false),
//                                  tangent mode (int32), [value block] { value } } }
// The reciprocals of the samples are not stored: the reader derives them from the times.
// The reader takes a stream only when the stream's class table records the type with the
// running program's version; anything else goes to the member walk, which reports it.
// Invariant: every count is checked against the bytes left before anything is built for it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Symbol.h"

namespace KeyframedValueReader {

// Whether `stream` is read and records the keyframed type `pDesc` with its current version CRC.
bool ReadsDirectly(MetaStream &stream, MetaClassDescription *pDesc);

// How one value of the value type moves: in a block or bare, as its plain bytes or through its
// serialiser (its operation 20, else the member walk, resolved once per value).
struct ValueForm {
    MetaContainerSerialize::ElementSerializer mSerialize;
    uint32_t mSize = 0;      // the bytes of a plain value (the value type's own size)
    uint32_t mMinBytes = 0;  // the fewest bytes one stored value takes
    bool mbBlocked = false;  // in a block of its own (in files that keep block sizes)
    bool mbPlain = false;    // moves as its bytes
};
// `valueBytes` is the size of the value in memory: a value moves as its bytes only when its
// description gives that same size, so a plain read never writes past the value.
ValueForm FormOf(MetaClassDescription *pValueDesc, MetaStream &stream, uint32_t valueBytes);

// Reads one value in place; answers a meta-operation result.
template <class T> inline int ReadValue(MetaStream &stream, T *value, const ValueForm &form, bool blocks) {
    const bool blocked = blocks && form.mbBlocked;
    if (blocked)
        stream.BeginBlock();
    int result;
    if (form.mbPlain)
        result = stream.ReadBytes(value, sizeof(T)) == sizeof(T) ? eMetaOpSucceed : eMetaOpFail;
    else
        result = form.mSerialize(value, &stream);
    if (blocked)
        stream.EndBlock();
    return result;
}

// The name and flags with their two blocks.
bool ReadHeader(MetaStream &stream, Symbol &name, uint32_t &flags);

// The sample count after the samples' block has begun. A count above 0 that cannot fit in the
// bytes left fails the stream with a message; a count of 0 or less answers 0 (nothing to read).
// Answers the count, or -1 when the stream failed.
int32_t ReadSampleCount(MetaStream &stream, const ValueForm &form);

// One sample's time, interpolation flag and tangent mode.
inline bool ReadSampleHead(MetaStream &stream, float &time, bool &interpolate, int32_t &mode) {
    char head[9];
    if (stream.ReadBytes(head, 9) != 9)
        return false;
    std::memcpy(&time, head, 4);
    interpolate = head[4] == '1';
    std::memcpy(&mode, head + 5, 4);
    return true;
}

// One sample whose value is plain bytes (taken for values of at most kMaxPlainValue), from its
// 9 + sizeof(T) stored bytes.
constexpr uint32_t kMaxPlainValue = 32;
template <class T>
inline void DecodePlainSample(const uint8_t *bytes, float &time, bool &interpolate, int32_t &mode, T *value) {
    std::memcpy(&time, bytes, 4);
    interpolate = bytes[4] == '1';
    std::memcpy(&mode, bytes + 5, 4);
    std::memcpy(static_cast<void *>(value), bytes + 9, sizeof(T)); // plain bytes: the caller checked
}
// The same sample in one read from the stream.
template <class T>
inline bool ReadPlainSample(MetaStream &stream, float &time, bool &interpolate, int32_t &mode, T *value) {
    constexpr uint32_t kBytes = 9 + sizeof(T);
    uint8_t bytes[kBytes];
    if (stream.ReadBytes(bytes, kBytes) != kBytes)
        return false;
    DecodePlainSample(bytes, time, interpolate, mode, value);
    return true;
}

} // namespace KeyframedValueReader
