// SArray<T,N>: exactly N elements of T stored in place, with no count, no base and no virtual
// table. Invariant: all N elements are always constructed; an index outside [0, N) reaches none
// through the checked accessor.
#pragma once

#include "Core/Reflection/TypeName.h"
#include "Core/Reflection/SerializeContainers.h"

#include <string>

template <class T, int N> class SArray {
    static_assert(N > 0, "an SArray holds at least one element");

public:
    T mData[N]{};

    static constexpr int GetSize() { return N; }
    T &operator[](int i) { return mData[i]; }
    const T &operator[](int i) const { return mData[i]; }
    // Element i, or null when i is outside the array.
    T *GetElement(int i) { return (i >= 0 && i < N) ? &mData[i] : nullptr; }
    const T *GetElement(int i) const { return (i >= 0 && i < N) ? &mData[i] : nullptr; }
    T *begin() { return mData; }
    T *end() { return mData + N; }
    const T *begin() const { return mData; }
    const T *end() const { return mData + N; }

    // No members; the saved form (operation 20) is the N elements in index order, no count.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) { ContainerSerializer<SArray>::Install(pDesc); }

    friend bool operator==(const SArray &a, const SArray &b) {
        for (int i = 0; i < N; ++i)
            if (!(a.mData[i] == b.mData[i]))
                return false;
        return true;
    }
};

template <class T, int N> struct MetaTypeName<SArray<T, N>> {
    static const char *Get() {
        static const std::string count = std::to_string(N);
        static const std::string s = MetaComposeTemplateName("class SArray", {MetaTypeName<T>::Get(), count.c_str()});
        return s.c_str();
    }
};
