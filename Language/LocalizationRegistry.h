// LocalizationRegistry: the localisation names of a language database, each with a flag index from
// 0 to 23 (the bit 8 + index of a LocalizeInfo). Two maps kept in step: name to index
// (`mFlagIndexMap`) and index to name (`mFlagIndexMapReverse`).
// Invariant: at most 24 names; every name has one index and every index one name.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "Core/String.h"

class MetaClassDescription;

class LocalizationRegistry {
public:
    static constexpr const char kMetaTypeName[] = "class LocalizationRegistry";
    static constexpr int32_t kMaxFlags = 24;

    Map<String, int32_t> mFlagIndexMap;
    Map<int32_t, String> mFlagIndexMapReverse;

    // The index of a name; -1 when it is not registered.
    int32_t FindFlagIndex(const String &name) const;
    // The name of an index; empty when none has it.
    String GetFlagName(int32_t index) const;
    bool IsRegistered(const String &name) const { return FindFlagIndex(name) >= 0; }
    // Registers the name under the lowest free index and answers it; -1 when all 24 are taken.
    // It does not look for the name first.
    int32_t AddFlag(const String &name);
    // Registers each name not yet registered; false when one could not be; `added` tells whether
    // any was added.
    bool AddFlags(const Set<String> &names, bool &added);
    void Clear();

    // Members "mFlagIndexMap", "mFlagIndexMapReverse".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
