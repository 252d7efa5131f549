// Input records: event copies and the descriptions of the event, the mapping pair and the
// counted mapper.
#include "GameApp/InputMapper.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

InputMapper::RawEvent &InputMapper::RawEvent::operator=(const RawEvent &other) {
    if (this == &other)
        return *this;
    mKey = other.mKey;
    mType = other.mType;
    mX = other.mX;
    mY = other.mY;
    mController = other.mController;
    // The filter keeps its block when it is large enough for the source's capacity.
    DArray<InputMapper *> &filter = mIMAPFilter;
    const DArray<InputMapper *> &source = other.mIMAPFilter;
    filter.mSize = 0;
    if (filter.mpStorage != nullptr && filter.mCapacity < source.mCapacity)
        filter.Release();
    const int32_t wanted = filter.mCapacity > source.mCapacity ? filter.mCapacity : source.mCapacity;
    if (source.mSize > 0) {
        if (filter.mpStorage == nullptr && !filter.GrowBy(wanted > source.mSize ? wanted : source.mSize))
            return *this; // no memory: the filter stays empty
        for (int32_t i = 0; i < source.mSize; ++i)
            filter.mpStorage[i] = source.mpStorage[i];
        filter.mSize = source.mSize;
    }
    mpObject = other.mpObject;
    return *this;
}

// The members of these records are plain fields of standard-layout structs.
void InputMapper::RawEvent::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sKey, sType, sX, sY, sController, sFilter;
    MetaBuilder<RawEvent>(pDesc)
        .Member<int32_t>(sKey, "mKey", offsetof(RawEvent, mKey), eMetaMemberEnum)
        .Member<int32_t>(sType, "mType", offsetof(RawEvent, mType), eMetaMemberEnum)
        .Member<float>(sX, "mX", offsetof(RawEvent, mX))
        .Member<float>(sY, "mY", offsetof(RawEvent, mY))
        .Member<int32_t>(sController, "mController", offsetof(RawEvent, mController))
        .Member<DArray<InputMapper *>>(sFilter, "mIMAPFilter", offsetof(RawEvent, mIMAPFilter));
}

void PlatformInputMapper::EventMapping::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPlatform, sInput;
    MetaBuilder<EventMapping>(pDesc)
        .Member<int32_t>(sPlatform, "mPlatformInputCode", offsetof(EventMapping, mPlatformInputCode))
        .Member<int32_t>(sInput, "mInputCode", offsetof(EventMapping, mInputCode));
}

void PtrModifyRefCount(PlatformInputMapper *mapper, int delta) {
    if (mapper == nullptr)
        return;
    if (delta < 0 && mapper->mRefCount <= 1) {
        delete mapper;
        return;
    }
    mapper->mRefCount += delta;
}
