// PropertyValue: a typed value cell (the value's type description and storage). A value whose
// type is at most 28 bytes (and needs no stricter alignment than the cell gives) lives inside the
// cell; a larger one lives in a heap block whose address the cell holds. The cell owns its
// value and creates, copies and destroys it only through the description's object functions.
// Invariant: mpDataDescription is null exactly when the cell is empty; when it is not, the
// value is constructed at GetData() and IsInline() says where that is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

class PropertyValue {
public:
    static constexpr uint32_t kInlineSize = 28;
    static constexpr size_t kInlineAlign = alignof(std::max_align_t);

    PropertyValue() = default;
    PropertyValue(const PropertyValue &other);
    PropertyValue &operator=(const PropertyValue &other);
    ~PropertyValue();

    // Destroys the held value (freeing its heap block) and empties the cell.
    void Clear();
    // Holds a new value of the described type: a copy of `pSource` when given, else a default
    // one. Answers false (and leaves the cell empty) when the type cannot be made that way.
    // The source may be the cell's own value.
    bool SetData(MetaClassDescription *pDesc, const void *pSource = nullptr);
    // A copy of the other cell's value and type; an empty other cell empties this one.
    void Assign(const PropertyValue &other);

    MetaClassDescription *GetDescription() const { return mpDataDescription; }
    bool IsEmpty() const { return mpDataDescription == nullptr; }
    // Whether a value of this type is kept inside the cell.
    static bool FitsInline(const MetaClassDescription *pDesc);
    bool IsInline() const { return mpDataDescription != nullptr && FitsInline(mpDataDescription); }
    // The value's address, or null when empty.
    void *GetData();
    const void *GetData() const { return const_cast<PropertyValue *>(this)->GetData(); }

    // Typed access: null unless the cell holds exactly a T.
    template <class T> T *Get() {
        return mpDataDescription == GetMetaClassDescription<T>() ? static_cast<T *>(GetData()) : nullptr;
    }
    template <class T> bool Set(const T &value) { return SetData(GetMetaClassDescription<T>(), &value); }

    static constexpr const char kMetaTypeName[] = "class PropertyValue";

    MetaClassDescription *mpDataDescription = nullptr;

private:
    union {
        alignas(kInlineAlign) unsigned char mInline[kInlineSize];
        void *mpHeapData;
    };
};
