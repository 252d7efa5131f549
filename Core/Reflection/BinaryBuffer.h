// BinaryBuffer: an owned block of bytes (its data on the engine heap and its size). Stored as a
// signed 32-bit size followed by the bytes.
// Invariant: mpData is null exactly when mDataSize is 0; the size is never negative.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

class BinaryBuffer {
public:
    void *mpData = nullptr;
    int32_t mDataSize = 0;

    BinaryBuffer() = default;
    BinaryBuffer(const BinaryBuffer &other);
    BinaryBuffer &operator=(const BinaryBuffer &other);
    ~BinaryBuffer() { Clear(); }

    void Clear();
    // Replaces the contents with n bytes copied from `source` (left uninitialised without a
    // source). n <= 0 leaves the buffer empty. Answers false when the heap has no block.
    bool SetData(int32_t n, const void *source);

    static constexpr const char kMetaTypeName[] = "class BinaryBuffer";
    // No class flags; the member mDataSize (the data pointer is not described); its serialiser
    // (operation 20) is installed with the other core serialisers.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
