// The type-independent steps of the keyframed-value reader.
#include "Animation/Values/KeyframedValueReader.h"

#include <cinttypes>
#include <cstdio>

#include "Core/Reflection/SerializeCoreTypes.h"
#include "Core/Reflection/SerializedVersionInfo.h"

namespace KeyframedValueReader {

bool ReadsDirectly(MetaStream &stream, MetaClassDescription *pDesc) {
    // A writing or already failed stream answers false here, so MetaOperation_Serialize hands it
    // to the default member walk.
    if (!stream.IsRead() || stream.HasFailed())
        return false;
    const MetaStream::ClassEntry *entry = stream.GetVersionInfo(pDesc);
    const SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    // A type absent from the stream's class table, or one without version info, also goes to the
    // walk.
    return entry != nullptr && info != nullptr && entry->mVersionCrc == info->mVersionCrc;
}

ValueForm FormOf(MetaClassDescription *pValueDesc, MetaStream &stream, uint32_t valueBytes) {
    ValueForm form;
    form.mSize = valueBytes;
    form.mbBlocked = (pValueDesc->mFlags & eMetaClassNoBlock) == 0;
    form.mbPlain = MetaContainerSerialize::MovesPlainBytes(pValueDesc, valueBytes);
    form.mMinBytes = GetMinimumSerializedSize(pValueDesc);
    // Plain values leave mSerialize unset; ReadValue calls it only when mbPlain is false.
    if (!form.mbPlain)
        form.mSerialize = MetaContainerSerialize::Resolve(pValueDesc, &stream);
    return form;
}

bool ReadHeader(MetaStream &stream, Symbol &name, uint32_t &flags) {
    const bool blocks = stream.HasTrackInfo();
    if (blocks) {
        stream.BeginBlock(); // the typed value part
        stream.BeginBlock(); // the value interface inside it
    }
    bool ok = SerializeSymbolValue(stream, name, GetMetaClassDescription<Symbol>()) != eMetaOpFail;
    // The read stands left of && so it runs even after a failed name, and both blocks are still
    // closed below.
    ok = stream.ReadBytes(&flags, 4) == 4 && ok;
    if (blocks) {
        stream.EndBlock();
        stream.EndBlock();
    }
    return ok && !stream.HasFailed();
}

int32_t ReadSampleCount(MetaStream &stream, const ValueForm &form) {
    int32_t count = 0;
    if (stream.ReadBytes(&count, 4) != 4 || stream.HasFailed())
        return -1;
    // ReadStored gives up on -1, but on 0 it carries on and closes the samples' block.
    if (count <= 0)
        return 0;
    // time, interpolation character, tangent mode, the value's block word, the value
    const uint64_t each = 9u + (stream.HasTrackInfo() && form.mbBlocked ? 4u : 0u) + form.mMinBytes;
    const uint64_t left = stream.GetBytesLeft();
    // The product is taken in 64 bits so a huge count cannot wrap past the check. With an
    // unblocked 4-byte value each sample takes 9 + 0 + 4 = 13 bytes, so 10 samples need 130.
    if (static_cast<uint64_t>(count) * each > left) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "%" PRId32 " keyframed samples cannot fit in the %" PRIu64 " bytes left",
                      count, left);
        stream.SetFailed(reason);
        return -1;
    }
    return count;
}

} // namespace KeyframedValueReader
