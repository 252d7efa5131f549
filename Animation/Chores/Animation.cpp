// The animation's description.
#include "Animation/Chores/Animation.h"

#include "Core/Reflection/MetaBuilder.h"

// Looks up an animation's values by name and describes its stored members to the reflection
// system. FindValue walks mValues in order, skipping null entries, and a value that fails the type
// or kind test does not end the search, so a later one of the same name can still match.
AnimationValueInterfaceBase *Animation::FindValue(const Symbol &name, MetaClassDescription *valueType,
                                                 int kind) const {
    for (const Ptr<AnimationValueInterfaceBase> &value : mValues) {
        AnimationValueInterfaceBase *v = value.get();
        if (v == nullptr || v->mName != name)
            continue;
        if (valueType != nullptr && v->GetValueClassDescription() != valueType)
            continue;
        // kAnyKind is INT32_MIN, so kind 0 remains an ordinary filter and does not mean "any".
        if (kind != kAnyKind && v->GetKind() != kind)
            continue;
        return v;
    }
    return nullptr;
}

void Animation::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVersion, sFlags, sName, sLength, sAdditive, sValues;
    // Serves only to measure the member offsets.
    const Animation probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Animation>(pDesc)
        .Extension("anm")
        .Member<int32_t>(sVersion, "mVersion", OffsetOf(probe, &Animation::mVersion))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &Animation::mFlags))
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &Animation::mName))
        .Member<float>(sLength, "mLength", OffsetOf(probe, &Animation::mLength))
        .Member<float>(sAdditive, "mAdditiveMask", OffsetOf(probe, &Animation::mAdditiveMask))
        .Member<DCArray<Ptr<AnimationValueInterfaceBase>>>(sValues, "mValues", OffsetOf(probe, &Animation::mValues),
                                                           eMetaMemberNotSerialized);
}
