// Note: the "note" resource, a named collection of note entries whose ids come from the note's
// own generator; the note itself is also an id owner. The type description fixes the stored
// members (both id bases, then the name); the entries are kept out of the member walk and travel
// through the note's own serialiser, which the language system adds with the entry record.
// Invariants: a note's entries are its own; the note answers its own type description through
// its virtual getter, so either id base resolves to the whole note.
#pragma once

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/UID.h"

class Note : public UID::Generator, public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class Note";

    // One entry of a note (the language system defines it).
    struct Entry;

    Note() = default;
    // Constructed as a new note, then assigned from the source.
    Note(const Note &other) : UID::Generator(), UID::Owner() { *this = other; }
    Note &operator=(const Note &) = default;
    ~Note() override = default;

    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<Note>(); }

    DCArray<Ptr<Entry>> mEntries;
    String mName;
    String mText; // not a member

    // Extension "note"; members "Baseclass_UID::Generator", "Baseclass_UID::Owner", "mEntries"
    // (member flag 0x1), "mName"; operations 4 and 32 (both do nothing).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

META_TYPE_NAME(Note::Entry, "class Note::Entry");
