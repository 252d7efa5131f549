// PropertyValue: construction, copy and destruction of the held value through its description,
// inline up to 28 bytes, on the engine heap above.
// Invariant: a heap block exists exactly while a non-inline value is held.
#include "Core/Reflection/PropertyValue.h"


#include "Core/Heap.h"

PropertyValue::PropertyValue(const PropertyValue &other) { Assign(other); }

PropertyValue &PropertyValue::operator=(const PropertyValue &other) {
    Assign(other);
    return *this;
}

PropertyValue::~PropertyValue() { Clear(); }

bool PropertyValue::FitsInline(const MetaClassDescription *pDesc) {
    // Descriptions do not record alignment; anything that fits is at most max_align_t aligned.
    return pDesc != nullptr && pDesc->mClassSize <= kInlineSize;
}

void *PropertyValue::GetData() {
    if (mpDataDescription == nullptr)
        return nullptr;
    return FitsInline(mpDataDescription) ? static_cast<void *>(mInline) : mpHeapData;
}

void PropertyValue::Clear() {
    if (mpDataDescription == nullptr)
        return;
    MetaClassDescription *desc = mpDataDescription;
    void *data = GetData();
    mpDataDescription = nullptr;
    desc->Destroy(data);
    if (!FitsInline(desc))
        Heap::Free(data);
}

bool PropertyValue::SetData(MetaClassDescription *pDesc, const void *pSource) {
    if (pSource != nullptr && mpDataDescription != nullptr) {
        // Copying from our own value: take the copy before the old value is destroyed.
        const char *begin = static_cast<const char *>(GetData());
        const char *src = static_cast<const char *>(pSource);
        if (src >= begin && src < begin + mpDataDescription->mClassSize) {
            PropertyValue copy;
            if (!copy.SetData(pDesc, pSource))
                return false;
            return SetData(pDesc, copy.GetData());
        }
    }
    Clear();
    if (pDesc == nullptr)
        return false;
    const MetaObjectFunctions *fns = pDesc->mpVTable;
    bool canMake = fns != nullptr && (pSource != nullptr ? fns->CopyConstruct != nullptr : fns->Construct != nullptr);
    if (!canMake)
        return false;
    void *data = mInline;
    if (!FitsInline(pDesc)) {
        data = Heap::Alloc(pDesc->mClassSize);
        if (data == nullptr)
            return false;
        mpHeapData = data;
    }
    if (pSource != nullptr)
        fns->CopyConstruct(data, pSource);
    else
        fns->Construct(data);
    mpDataDescription = pDesc;
    return true;
}

void PropertyValue::Assign(const PropertyValue &other) {
    if (&other == this)
        return;
    if (other.mpDataDescription == nullptr) {
        Clear();
        return;
    }
    SetData(other.mpDataDescription, other.GetData());
}
