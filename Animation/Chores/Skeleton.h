// Skeleton: the skeleton resource. What exists so far is what meshes bind their bone palettes
// with: the ordered list of joint entries and the lookup of an entry by its joint name. Its
// stored form and extension come with skeletons.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"

class Skeleton {
public:
    static constexpr const char kMetaTypeName[] = "class Skeleton";

    struct Entry {
        Symbol mJointName;
    };

    // The index of the first entry whose joint name is `name`, searching in order; -1 for none.
    int32_t FindEntryIndex(const Symbol &name) const {
        for (int32_t i = 0; i < mEntries.GetSize(); ++i)
            if (mEntries[i].mJointName == name)
                return i;
        return -1;
    }

    DArray<Entry> mEntries;
};
