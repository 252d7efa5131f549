// The base behaviour of animated values and the base's description.
#include "Animation/Values/AnimationValueInterfaceBase.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

int AnimationValueInterfaceBase::Serialize(AnimationLoadContext &context, uint16_t) {
    MetaStream *stream = context.mpStream;
    if (stream == nullptr)
        return eMetaOpFail;
    MetaClassDescription *description = GetMetaClassDescription();
    void *object = GetObjectAddress();
    // The lookup moves the found operation to the front of the list, so the next value of this
    // class finds it at once.
    if (MetaOperation serialize = description->GetOperation(eMetaOpSerialize))
        return serialize(object, description, nullptr, stream);
    return MetaOperation_SerializeDefault(object, description, nullptr, stream);
}

void AnimationValueInterfaceBase::AddValue(PlaybackController *, Ptr<AnimationValueInterfaceBase> value, float,
                                           AnimationValueAddRange range) {
    value.reset();
    range.mpReference.reset();
}

MetaClassDescription *AnimationValueInterfaceBase::GetMetaClassDescription() {
    return ::GetMetaClassDescription<AnimationValueInterfaceBase>();
}

namespace {

// A concrete value, only to measure where the base's fields lie.
struct OffsetProbe final : AnimationValueInterfaceBase {
    MetaClassDescription *GetValueClassDescription() override { return nullptr; }
    void ComputeValue(void *, float, float) override {}
};

} // namespace

void AnimationValueInterfaceBase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sFlags;
    const OffsetProbe probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<AnimationValueInterfaceBase>(pDesc)
        .ObjectFunctions(&AnimationValueObjectFunctions<AnimationValueInterfaceBase>::sTable)
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &AnimationValueInterfaceBase::mName))
        .Member<int>(sFlags, "mFlags", OffsetOf(probe, &AnimationValueInterfaceBase::mFlags));
}

void AnimationValueResolveConcreteObject(void **ppObj, MetaClassDescription **ppDesc) {
    if (ppObj == nullptr || *ppObj == nullptr)
        return;
    auto *value = static_cast<AnimationValueInterfaceBase *>(*ppObj);
    MetaClassDescription *description = value->GetMetaClassDescription();
    *ppObj = value->GetObjectAddress();
    if (ppDesc != nullptr)
        *ppDesc = description;
}
