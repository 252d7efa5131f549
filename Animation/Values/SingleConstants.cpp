// The packed constants: their stored forms and descriptions.
#include "Animation/Values/SingleQuaternionValue.h"
#include "Animation/Values/SingleVector3Value.h"

#include "Core/Math/Quantize.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace {

// The value behind an object pointer of a packed constant's description.
template <class V> V *ValueOf(void *pObj) { return static_cast<V *>(static_cast<AnimationValueInterfaceBase *>(pObj)); }

// Moves the word in the direction the stream is open for: a write leaves `word` as it was, a read
// replaces it.
bool MoveWord(MetaStream &stream, uint32_t &word) {
    if (stream.IsWrite())
        return stream.WriteBytes(&word, 4) == 4;
    return stream.ReadBytes(&word, 4) == 4 && !stream.HasFailed();
}

} // namespace

// Example: 0x400003FF has range index 1, so R is 1.5; x has code 1023 and gives 1.5, while y and z
// have code 0 and give -1.5.
bool SingleVector3Value::DecodeWord(uint32_t word, Vector3 &out) {
    static constexpr float kRanges[3] = {1.0f, 1.5f, 2.0f};
    const uint32_t rangeIndex = word >> 30;
    // Two bits can hold 3, which has no entry in kRanges; `out` is left untouched then.
    if (rangeIndex > 2)
        return false;
    const float r = kRanges[rangeIndex];
    out = Vector3(DequantizeFloat(word & 0x3FF, 10, -r, r), DequantizeFloat((word >> 10) & 0x3FF, 10, -r, r),
                  DequantizeFloat((word >> 20) & 0x3FF, 10, -r, r));
    return true;
}

int SingleVector3Value::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    SingleVector3Value *value = ValueOf<SingleVector3Value>(pObj);
    MetaClassDescription *vector = ::GetMetaClassDescription<Vector3>();
    // Starting from the escape serves writing: MoveWord sends it unchanged and the branch below
    // then writes the plain vector. When reading, the stored word replaces it.
    uint32_t word = kEscape;
    if (!MoveWord(*stream, word))
        return eMetaOpFail;
    if (word == kEscape) {
        const int result = PerformMetaSerialize(&value->mValue, vector, nullptr, stream);
        return stream->IsRead() && stream->HasFailed() ? eMetaOpFail : result;
    }
    // Only a read gets this far. Decoding into a local keeps the held vector when the word is
    // refused.
    Vector3 decoded;
    if (!DecodeWord(word, decoded))
        return eMetaOpFail;
    value->mValue = decoded;
    return eMetaOpSucceed;
}

int SingleQuaternionValue::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                   void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    SingleQuaternionValue *value = ValueOf<SingleQuaternionValue>(pObj);
    uint32_t word = 0;
    // Packing works on the held rotation itself, so a write can leave it normalised.
    if (stream->IsWrite())
        word = value->mValue.Pack32();
    if (!MoveWord(*stream, word))
        return eMetaOpFail;
    // Only a read replaces the value; after a write the object does not take on the rounding of
    // the packed form.
    if (stream->IsRead())
        value->mValue = Quaternion::Unpack32(word);
    return eMetaOpSucceed;
}
