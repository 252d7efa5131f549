// Unique ids: UID::Generator hands out 32-bit ids to the entries of one collection (notes, dialog
// lines, dialog object properties); UID::Owner holds the id of one object. Both are described
// types with a virtual table, so ids are saved with their owners and a base part of a derived
// record (a Note is both) resolves to its whole object.
// Invariants: a generator never hands out 0x7FFFFFFF (or anything above it): when its next id
// reaches that value it wraps to 1 with a console line; an owner's id is -1 (UID::InvalidID)
// until a generator gives it one.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

namespace UID {

// The id that stands for no id.
constexpr int32_t kInvalidID = -1;
inline int32_t InvalidID() { return kInvalidID; }

class Generator {
public:
    static constexpr const char kMetaTypeName[] = "class UID::Generator";
    // The id after which the generator starts again at 1; it is never handed out.
    static constexpr int32_t kWrapID = 0x7FFFFFFF;

    Generator() = default;
    Generator(const Generator &) = default;
    Generator &operator=(const Generator &) = default;
    virtual ~Generator() = default;

    virtual MetaClassDescription *GetObjectMetaClassDescription() const;

    // The next id is 1 again.
    void Reset() { miNextUniqueID = 1; }
    // The id the next request gives; with `advance` it is taken (the next request gives the one
    // after it). Wraps to 1, with "Wrapping unique ID generator around to beginning...", when
    // the next id has reached kWrapID.
    int32_t GetNextUniqueID(bool advance);

    // Member "miNextUniqueID" (int); no class flags, no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t miNextUniqueID = 1;
};

class Owner {
public:
    static constexpr const char kMetaTypeName[] = "class UID::Owner";

    Owner() = default;
    // Takes the generator's next id (same wrap rule) and advances the generator.
    explicit Owner(Generator &generator) : miUniqueID(generator.GetNextUniqueID(true)) {}
    Owner(const Owner &) = default;
    Owner &operator=(const Owner &) = default;
    virtual ~Owner() = default;

    virtual MetaClassDescription *GetObjectMetaClassDescription() const;

    int32_t GetUniqueID() const { return miUniqueID; }
    void SetUniqueID(int32_t id) { miUniqueID = id; }

    // Member "miUniqueID" (int, member flag 0x20); no class flags, no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t miUniqueID = kInvalidID;
};

} // namespace UID
