// Description builders: what a type's InitMetaClassDescription writes into its description, in
// the order every builder takes the steps: the extension (resource types only), the class flags
// (ORed in, never cleared), the object-function table, the operations in the order the type
// lists them, the members in chain order, and the value lists of enum and flag members.
//
//     void Sphere::InitMetaClassDescription(MetaClassDescription *pDesc) {
//         static MetaMemberDescription sCenter, sRadius;
//         MetaBuilder<Sphere>(pDesc)
//             .Member<Vector3>(sCenter, "mCenter", offsetof(Sphere, mCenter))
//             .Member<float>(sRadius, "mRadius", offsetof(Sphere, mRadius));
//     }
//
// Every record a builder links (operation, member, enum value, flag name) is static to the type,
// so a restart after MetaClassDescription::ShutdownAll (which zeroes them) fills the same records
// again. A member stores only the getter of its type: the description of a member type is built
// when the member is first used, never by the builder.
// Invariants: an operation id already on the description keeps its first function (the record
// of a second installation is not linked); members join the chain in the order they are added;
// the value records of a member keep the order they are added in.
#pragma once

#include <cstdint>

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaClassDescription.h"

// The getter a member or element of type M stores: M's own, except that every counted pointer
// is described as Ptr<PtrBase>.
template <class M> struct MetaTypeGetterOf {
    static constexpr MetaDescriptionGetter Get() { return &GetMetaClassDescription<M>; }
};
template <class T> struct MetaTypeGetterOf<Ptr<T>> {
    static constexpr MetaDescriptionGetter Get() { return &GetMetaClassDescription<Ptr<PtrBase>>; }
};
template <class M> constexpr MetaDescriptionGetter MetaTypeGetter() { return MetaTypeGetterOf<M>::Get(); }

template <class Owner> class MetaBuilder {
public:
    explicit MetaBuilder(MetaClassDescription *pDesc) : mpDesc(pDesc) {}

    MetaBuilder &Extension(const char *ext) {
        mpDesc->SetExtension(ext);
        return *this;
    }
    MetaBuilder &ClassFlags(uint32_t flags) {
        mpDesc->mFlags |= flags;
        return *this;
    }
    MetaBuilder &ObjectFunctions(const MetaObjectFunctions *table) {
        mpDesc->mpVTable = table;
        return *this;
    }
    // Installs fn under Id through the record private to (Owner, Id).
    template <int Id> MetaBuilder &Operation(MetaOperation fn) {
        InstallMetaOperation<Owner, Id>(mpDesc, fn);
        return *this;
    }

    MetaBuilder &Member(MetaMemberDescription &record, const char *name, int32_t offset, MetaDescriptionGetter type,
                        uint32_t flags = 0) {
        record.Init(name, offset, type, flags);
        mpDesc->AddMember(&record);
        mpLastMember = &record;
        mpLastEnum = nullptr;
        mpLastFlag = nullptr;
        return *this;
    }
    template <class M>
    MetaBuilder &Member(MetaMemberDescription &record, const char *name, int32_t offset, uint32_t flags = 0) {
        return Member(record, name, offset, MetaTypeGetter<M>(), flags);
    }
    // The embedded base part: "Baseclass_" followed by the base's name, member flag 0x10.
    template <class Base>
    MetaBuilder &BaseClass(MetaMemberDescription &record, const char *name, int32_t offset, uint32_t flags = 0) {
        return Member(record, name, offset, MetaTypeGetter<Base>(), flags | eMetaMemberBaseClass);
    }

    // A named value of the last member (an enum member, flag 0x40, or one with allowed texts,
    // 0x80), after the values added before it.
    MetaBuilder &EnumValue(MetaEnumDescription &record, const char *name, int32_t value, uint32_t flags = 0) {
        record = MetaEnumDescription{name, flags, value, nullptr};
        if (mpLastMember != nullptr)
            Append(mpLastMember->mpEnumDescriptions, mpLastEnum, record);
        return *this;
    }
    // A named bit of the last member (a flags member, flag 0x40000), after those added before.
    MetaBuilder &FlagName(MetaFlagDescription &record, const char *name, int32_t mask) {
        record = MetaFlagDescription{name, mask, nullptr};
        if (mpLastMember != nullptr)
            Append(mpLastMember->mpFlagDescriptions, mpLastFlag, record);
        return *this;
    }

    MetaClassDescription *Get() const { return mpDesc; }

private:
    // Links a value record after the last one of its list (at the head when it is the first).
    template <class Record> static void Append(Record *&head, Record *&last, Record &record) {
        (last != nullptr ? last->mpNext : head) = &record;
        last = &record;
    }

    MetaClassDescription *mpDesc;
    MetaMemberDescription *mpLastMember = nullptr;
    MetaEnumDescription *mpLastEnum = nullptr;
    MetaFlagDescription *mpLastFlag = nullptr;
};
