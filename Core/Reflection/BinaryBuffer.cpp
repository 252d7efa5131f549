// BinaryBuffer: deep copies, clearing and replacing of an owned byte block on the engine heap.
// Invariant: every block the buffer holds is freed exactly once (by Clear or a replacement).
#include "Core/Reflection/BinaryBuffer.h"

#include <cstddef>
#include <cstring>

#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"

BinaryBuffer::BinaryBuffer(const BinaryBuffer &other) { SetData(other.mDataSize, other.mpData); }

BinaryBuffer &BinaryBuffer::operator=(const BinaryBuffer &other) {
    if (&other != this)
        SetData(other.mDataSize, other.mpData);
    return *this;
}

void BinaryBuffer::Clear() {
    Heap::Free(mpData);
    mpData = nullptr;
    mDataSize = 0;
}

bool BinaryBuffer::SetData(int32_t n, const void *source) {
    // Copying from our own bytes: keep them until the new block holds them.
    void *old = mpData;
    mpData = nullptr;
    mDataSize = 0;
    bool ok = true;
    if (n > 0) {
        void *data = Heap::Alloc(static_cast<size_t>(n));
        if (data == nullptr) {
            ok = false;
        } else {
            if (source != nullptr)
                std::memcpy(data, source, static_cast<size_t>(n));
            mpData = data;
            mDataSize = n;
        }
    }
    Heap::Free(old);
    return ok;
}

void BinaryBuffer::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sDataSize;
    MetaBuilder<BinaryBuffer>(pDesc).Member<int32_t>(sDataSize, "mDataSize", offsetof(BinaryBuffer, mDataSize));
}
