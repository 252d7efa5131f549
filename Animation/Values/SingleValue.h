// SingleValue<T>: a constant animated value: one T, the same answer at every time. Its stored
// form is the value's own (T's operation 20, else T's member walk); the name and flags are not
// part of it (the animation that holds the value stores them).
// Invariant: a new value holds T's default (the identity rotation, opaque black, the default
// phoneme key, empty texts and handles, no vertex buffer).
#pragma once

#include <string>
#include <utility>

#include "Animation/Values/AnimatedValueInterface.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

template <class T> class SingleValue : public AnimationValueInterfaceBase {
public:
    T mValue = T();

    SingleValue() = default;
    explicit SingleValue(const T &value) : mValue(value) {}

    void SetValue(const T &value) { mValue = value; }

    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<T>(); }
    // *pComputedValue is a ComputedValue<T>; time and contribution are not used.
    void ComputeValue(void *pComputedValue, float, float) override {
        WriteComputedValue(*static_cast<ComputedValue<T> *>(pComputedValue), mValue, IsAdditive());
    }
    bool IsConstant() const override { return true; }
    bool IsEmpty() const override { return false; }
    MetaClassDescription *GetMetaClassDescription() override { return ::GetMetaClassDescription<SingleValue>(); }

    // Operation 20: the value alone, through T's serialiser; answers what that answered, and
    // failure when the stream failed under it (a short stream). A failed read leaves the value as
    // it was.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        auto *stream = static_cast<MetaStream *>(pUserData);
        if (pObj == nullptr || stream == nullptr)
            return eMetaOpFail;
        auto *value = static_cast<SingleValue *>(static_cast<AnimationValueInterfaceBase *>(pObj));
        MetaClassDescription *type = ::GetMetaClassDescription<T>();
        if (stream->IsWrite())
            return PerformMetaSerialize(&value->mValue, type, nullptr, stream);
        T read = value->mValue;
        const int result = PerformMetaSerialize(&read, type, nullptr, stream);
        if (result == eMetaOpFail || stream->HasFailed())
            return eMetaOpFail;
        value->mValue = std::move(read);
        return result;
    }

    // One member, "Baseclass_AnimationValueInterfaceBase"; operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        DescribeConstantValue<SingleValue>(pDesc, &MetaOperation_Serialize);
    }

    // The description of a constant class V: its object functions, the base alone as its one
    // member, and its stored form as operation 20.
    template <class V> static void DescribeConstantValue(MetaClassDescription *pDesc, MetaOperation serialize) {
        MetaBuilder<V>(pDesc).template Operation<eMetaOpSerialize>(serialize);
        DescribeValueClass<V>(pDesc);
    }
};

template <class T> struct MetaTypeName<SingleValue<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class SingleValue", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
