// The operations and descriptions of the two vertex-sample value types.
#include "Animation/Mixers/K7VertexBufferSample.h"

#include "Animation/Mixers/VertexSampleMixer.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

template <class T, class A>
int K7VertexBufferSample<T, A>::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                        void *pUserData) {
    auto *value = static_cast<K7VertexBufferSample *>(pObj);
    if (value == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // Saving un-shares too: the value's own buffer is what goes to the stream.
    if (!value->MakeUnique())
        return eMetaOpFail;
    return PerformMetaSerialize(value->GetSampleData(), ::GetMetaClassDescription<K7VertexSampleDataBase>(), nullptr,
                                static_cast<MetaStream *>(pUserData));
}

template <class T, class A>
int K7VertexBufferSample<T, A>::MetaOperation_CreateAnimMixer(void *, MetaClassDescription *, MetaMemberDescription *,
                                                              void *pUserData) {
    auto *request = static_cast<MetaOpCreateAnimMixerData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    request->mpResult = AnimationMixer<K7VertexBufferSample>::CreateMixer(request->mRequest);
    // A request for no mixer is answered; a mixer that could not be made is a failure.
    return request->mRequest != 0 || request->mpResult != nullptr ? eMetaOpSucceed : eMetaOpFail;
}

template <class T, class A> void K7VertexBufferSample<T, A>::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<K7VertexBufferSample>(pDesc)
        .template Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .template Operation<eMetaOpCreateAnimMixer>(&MetaOperation_CreateAnimMixer);
}

template class K7VertexBufferSample<K7PositionSampleData, K7HeapAllocator>;
template class K7VertexBufferSample<K7NormalSampleData, K7HeapAllocator>;
