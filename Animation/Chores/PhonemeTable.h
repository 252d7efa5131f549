// PhonemeTable: the lip-sync resource that names the animation or chore each phoneme plays. What
// exists so far is the named type that phoneme-table handles refer to (the lip-sync module's
// "Phoneme Table" key, animated values and computed values of such handles); its entries, its
// stored form and its extension come with lip sync.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class PhonemeTable {
public:
    static constexpr const char kMetaTypeName[] = "class PhonemeTable";
};
