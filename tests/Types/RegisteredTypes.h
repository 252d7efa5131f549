// Test support for the type registration: the descriptions on the global list, a text dump of
// a description's whole content (to compare two start-ups), and which registered types can be
// made and stored generically. Shared by the tests, the fuzz target and the benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

namespace typereg_test {

// Every description on the global list, in list order.
inline std::vector<MetaClassDescription *> ListedDescriptions() {
    std::vector<MetaClassDescription *> list;
    for (MetaClassDescription *d = MetaClassDescription::GetFirstDescription(); d != nullptr;
         d = d->mpNextMetaClassDescription)
        list.push_back(d);
    return list;
}

inline std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}
inline std::string Address(const void *p) { return Hex(reinterpret_cast<uintptr_t>(p)); }
template <class F> std::string FunctionAddress(F f) { return Hex(reinterpret_cast<uintptr_t>(f)); }

// One line per description: name, hash, flags, size, extension, object functions, members (name,
// offset, flags but the resolved mark, type getter, value lists) and operations by id. Member
// types are not resolved, so dumping builds nothing.
inline std::string Dump(MetaClassDescription *d) {
    std::string line = d->GetTypeName().c_str();
    line.append(" hash=").append(Hex(d->mHash)).append(" flags=").append(Hex(d->mFlags));
    line.append(" size=").append(std::to_string(d->mClassSize));
    line.append(" ext=").append(d->mpExt != nullptr ? d->mpExt : "-");
    if (const MetaObjectFunctions *f = d->mpVTable) {
        line.append(" fns=").append(FunctionAddress(f->New)).append(",").append(FunctionAddress(f->Delete));
        line.append(",").append(FunctionAddress(f->Construct));
        line.append(",").append(FunctionAddress(f->CopyConstruct));
        line.append(",").append(FunctionAddress(f->Destroy));
        line.append(",").append(FunctionAddress(f->CastToConcreteObject));
    }
    for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        line.append(" [").append(m->mpName).append("@").append(std::to_string(m->mOffset));
        line.append(" f=").append(Hex(m->mFlags & ~uint32_t(eMetaMemberTypeResolved)));
        line.append(" t=").append(FunctionAddress(m->mpGetMemberType));
        line.append(" host=").append(m->mpHostClass == d ? "self" : "other");
        for (MetaEnumDescription *e = m->mpEnumDescriptions; e != nullptr; e = e->mpNext) {
            line.append(" ").append(e->mpEnumName).append("=").append(std::to_string(e->mEnumIntValue));
            line.append("/").append(Hex(e->mFlags));
        }
        for (MetaFlagDescription *b = m->mpFlagDescriptions; b != nullptr; b = b->mpNext)
            line.append(" ").append(b->mpFlagName).append("=").append(Hex(uint32_t(b->mFlagValue)));
        line += "]";
    }
    std::vector<std::string> operations;
    for (MetaOperationDescription *r = d->mMetaOperationsList; r != nullptr; r = r->mpNext)
        operations.push_back(std::to_string(r->id) + ":" + FunctionAddress(r->mpOpFn));
    std::sort(operations.begin(), operations.end());
    for (const std::string &op : operations)
        line += " op" + op;
    return line;
}

// The dump of every listed description, sorted by line.
inline std::vector<std::string> DumpAll() {
    std::vector<std::string> lines;
    for (MetaClassDescription *d : ListedDescriptions())
        lines.push_back(Dump(d));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Types whose objects generic code can make (New) and that the default walk or their own
// serialiser stores.
inline bool CanMake(MetaClassDescription *d) { return d->mpVTable != nullptr && d->mpVTable->New != nullptr; }
inline bool IsStored(MetaClassDescription *d) { return (d->mFlags & eMetaClassNotSerialized) == 0; }

} // namespace typereg_test
