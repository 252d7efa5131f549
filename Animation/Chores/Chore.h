// Chore: the chore resource. What exists so far is the named type that chore handles refer to
// (an AnimOrChore's chore, keyframed chore-handle values); a chore never loads yet: its data,
// stored form and extension come with chores.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

class Chore {
public:
    static constexpr const char kMetaTypeName[] = "class Chore";
};
