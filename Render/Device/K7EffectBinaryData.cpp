// The data entries of effect binaries: their descriptions (the stored form is the member walk
// over them), their object functions and the effect each entry class makes.
#include "Render/Device/K7EffectBinaryData.h"

#include <cstddef>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Render/Device/K7HlslEffect_D3D.h"

namespace {

// The object functions of the two classes no object is made of: New gives null, Construct and
// CopyConstruct do nothing, deletion and destruction go through the virtual destructor, and the
// cast finds the concrete object and its description.
template <class T> struct AbstractEntryFunctions {
    // p must be the address of a T, because a cast from void * adjusts nothing. The virtual
    // destructor then starts at the most derived class, so a K7EffectBinaryDataHlsl_D3D deleted
    // here frees its arrays too.
    static void Delete(void *p) { delete static_cast<T *>(p); }
    // Runs the same virtual destructor but leaves the storage to whoever owns it.
    static void Destroy(void *p) { static_cast<T *>(p)->~T(); }
    static constexpr MetaObjectFunctions Make() {
        MetaObjectFunctions f;
        f.New = []() -> void * { return nullptr; };
        f.Construct = [](void *) {};
        f.CopyConstruct = [](void *, const void *) {};
        f.Delete = &Delete;
        f.Destroy = &Destroy;
        f.CastToConcreteObject = &MetaObjectFunctionsOf<T>::CastToConcrete;
        return f;
    }
    // One constant table per T, built at compile time. The descriptions take its address, so it
    // has to be a static object and not just a value returned by Make.
    static constexpr MetaObjectFunctions sTable = Make();
};

// The offset of a class's base part (0 here: every entry class derives along one line).
template <class Derived, class Base> int32_t BaseOffset() {
    // Only raw storage: no Derived is constructed. That is enough for a non-virtual base, whose
    // place is fixed by the type; a virtual base would be looked up through a live object and
    // could not be measured this way.
    alignas(Derived) unsigned char storage[sizeof(Derived)];
    auto *derived = reinterpret_cast<Derived *>(storage);
    // The cast moves the pointer to the Base part, and its distance from the start of the storage
    // is the offset: a base 16 bytes in would give 16. Starting from a null pointer would not
    // work, since casting null gives null whatever the layout.
    return static_cast<int32_t>(reinterpret_cast<unsigned char *>(static_cast<Base *>(derived)) - storage);
}

} // namespace

// --- Entry classes ---------------------------------------------------------------------------

K7Effect *K7EffectBinaryData::CreateEffect(K7EffectBinary *) { return nullptr; }

// The leading :: picks the global template; inside the class the plain name finds this member
// function first. As the function is virtual, a call through a base pointer gives the description
// of the object's own class.
MetaClassDescription *K7EffectBinaryData::GetMetaClassDescription() const {
    return ::GetMetaClassDescription<K7EffectBinaryData>();
}

MetaClassDescription *K7EffectBinaryDataCg::GetMetaClassDescription() const {
    return ::GetMetaClassDescription<K7EffectBinaryDataCg>();
}

MetaClassDescription *K7EffectBinaryDataHlsl_D3D::GetMetaClassDescription() const {
    return ::GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>();
}

K7Effect *K7EffectBinaryDataHlsl_D3D::CreateEffect(K7EffectBinary *binary) {
    return K7HlslEffect_D3D::Create(*this, binary);
}

// --- Descriptions ----------------------------------------------------------------------------

void K7VertexDeclaration::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Member records are static so that they outlive this call, as the description built from them
    // does.
    static MetaMemberDescription sFlags;
    MetaBuilder<K7VertexDeclaration>(pDesc).Member<ULong32>(sFlags, "mStreamFlags",
                                                            offsetof(K7VertexDeclaration, mStreamFlags));
}

void K7EffectBinaryData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sPlatform;
    using ContainerMeta::OffsetOf;
    // The base has a virtual table, so its member is measured on a live object. The probe is of
    // the one entry class with a default constructor, and the cast to the base makes the offset
    // count from the base part.
    const K7EffectBinaryDataHlsl_D3D probe;
    MetaBuilder<K7EffectBinaryData>(pDesc)
        .ObjectFunctions(&AbstractEntryFunctions<K7EffectBinaryData>::sTable)
        .Member<int32_t>(sPlatform, "mPlatform", OffsetOf(static_cast<const K7EffectBinaryData &>(probe),
                                                          &K7EffectBinaryData::mPlatform));
}

void K7EffectBinaryDataCg::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sTechniques, sSamplers;
    using ContainerMeta::OffsetOf;
    const K7EffectBinaryDataHlsl_D3D probe;
    const K7EffectBinaryDataCg &cg = probe;
    // The order of these calls is the stored order: the base's mPlatform, then the techniques,
    // then the sampler states. Moving one would make existing binaries read wrongly.
    MetaBuilder<K7EffectBinaryDataCg>(pDesc)
        .ObjectFunctions(&AbstractEntryFunctions<K7EffectBinaryDataCg>::sTable)
        .BaseClass<K7EffectBinaryData>(sBase, "Baseclass_K7EffectBinaryData",
                                       BaseOffset<K7EffectBinaryDataCg, K7EffectBinaryData>())
        .Member<DCArray<Technique>>(sTechniques, "mTechniques", OffsetOf(cg, &K7EffectBinaryDataCg::mTechniques))
        .Member<DCArray<SamplerState>>(sSamplers, "mSamplerState", OffsetOf(cg, &K7EffectBinaryDataCg::mSamplerState));
}

void K7EffectBinaryDataHlsl_D3D::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase;
    // No abstract function table is set here, unlike in the two bases: this is the entry class
    // objects are made of. It adds no members, so its stored form is that of K7EffectBinaryDataCg.
    MetaBuilder<K7EffectBinaryDataHlsl_D3D>(pDesc).BaseClass<K7EffectBinaryDataCg>(
        sBase, "Baseclass_K7EffectBinaryDataCg", BaseOffset<K7EffectBinaryDataHlsl_D3D, K7EffectBinaryDataCg>());
}

// The records that hold arrays (a container base with a virtual table) take their offsets from
// a live record.
void K7EffectBinaryDataCg::Technique::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sTechnique, sPasses;
    using ContainerMeta::OffsetOf;
    const Technique probe;
    MetaBuilder<Technique>(pDesc)
        // Equal when the number and the passes are: the bytes hold the padding after the number,
        // which a copy leaves as fresh memory held it, and the pass array's storage address.
        .Operation<eMetaOpEquivalence>(&MetaOperation_EquivalenceMemberwise)
        .Member<int32_t>(sTechnique, "mTechnique", OffsetOf(probe, &Technique::mTechnique))
        .Member<DCArray<Pass>>(sPasses, "mPasses", OffsetOf(probe, &Technique::mPasses));
}

void K7EffectBinaryDataCg::Pass::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVertexProgram, sFragmentProgram, sDecl, sVertexParameters, sFragmentParameters,
        sVertexConstants, sFragmentConstants, sStateBlock, sStateMask;
    using ContainerMeta::OffsetOf;
    const Pass probe;
    // Several neighbours share a type: the two programs, the parameter lists, the constant lists,
    // and the state block and its mask. Exchanging such a pair would still compile, but would
    // swap, say, the vertex and pixel shader code on reading.
    MetaBuilder<Pass>(pDesc)
        .Member<BinaryBuffer>(sVertexProgram, "mVertexProgram", OffsetOf(probe, &Pass::mVertexProgram))
        .Member<BinaryBuffer>(sFragmentProgram, "mFragmentProgram", OffsetOf(probe, &Pass::mFragmentProgram))
        .Member<K7VertexDeclaration>(sDecl, "mVertexDecl", OffsetOf(probe, &Pass::mVertexDecl))
        .Member<DCArray<ParameterLocation>>(sVertexParameters, "mVertexParameters",
                                            OffsetOf(probe, &Pass::mVertexParameters))
        .Member<DCArray<ParameterLocation>>(sFragmentParameters, "mFragmentParameters",
                                            OffsetOf(probe, &Pass::mFragmentParameters))
        .Member<DCArray<ConstAssignment>>(sVertexConstants, "mVertexConstants", OffsetOf(probe, &Pass::mVertexConstants))
        .Member<DCArray<ConstAssignment>>(sFragmentConstants, "mFragmentConstants",
                                          OffsetOf(probe, &Pass::mFragmentConstants))
        .Member<K7RenderStateBlock>(sStateBlock, "mStateBlock", OffsetOf(probe, &Pass::mStateBlock))
        .Member<K7RenderStateBlock>(sStateMask, "mStateMask", OffsetOf(probe, &Pass::mStateMask));
}

void K7EffectBinaryDataCg::ParameterLocation::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sParameter, sLocation;
    // Two plain integers side by side: parameter 64 at sampler stage 2 is stored as 40 00 00 00 02
    // 00 00 00.
    MetaBuilder<ParameterLocation>(pDesc)
        .Member<int32_t>(sParameter, "mParameter", offsetof(ParameterLocation, mParameter))
        .Member<int32_t>(sLocation, "mLocation", offsetof(ParameterLocation, mLocation));
}

void K7EffectBinaryDataCg::ConstAssignment::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sLocation, sValue;
    MetaBuilder<ConstAssignment>(pDesc)
        .Member<int32_t>(sLocation, "mLocation", offsetof(ConstAssignment, mLocation))
        .Member<SArray<float, 4>>(sValue, "mValue", offsetof(ConstAssignment, mValue));
}

void K7EffectBinaryDataCg::SamplerState::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sParameter, sBlock, sMask;
    // No member has a size prefix, so a record takes 12 bytes, and two take 24 after the count.
    MetaBuilder<SamplerState>(pDesc)
        .Member<int32_t>(sParameter, "mParameter", offsetof(SamplerState, mParameter))
        .Member<K7SamplerStateBlock>(sBlock, "mStateBlock", offsetof(SamplerState, mStateBlock))
        .Member<K7SamplerStateBlock>(sMask, "mStateMask", offsetof(SamplerState, mStateMask));
}
