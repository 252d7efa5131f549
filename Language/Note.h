// Notes: annotations of dialog content. A Note is a named list of entries (author, date, category,
// text), each with an id from the note's own generator; the note itself is an id owner. Notes
// live in NoteCollections (which dialog exchanges own and save inside their dialog files) or as
// "note" resources of their own. Categories are registered by name and colour in one global
// registry (NoteCategory). The note editor's settings are the tool file "tool_note.prop".
//
// Stored forms: a note is its member walk (the generator's next id, its own id, its name), then an
// int32 entry count and the entries (each its member walk: id, author, the date's nine fields,
// category, text). A collection is its generator's next id, an int32 note count and the notes in
// ascending id order. Reading bounds every count by the bytes left; a collection that holds one
// id twice keeps the later note.
//
// Invariants: a note owns its entries and a collection its notes (both delete them); the label
// (mText) is neither stored nor copied; the category registry holds no two names that are equal
// ignoring case. Main thread only.
#pragma once

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/Set.h"
#include "Core/DateStamp.h"
#include "Core/Math/Color.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/UID.h"

class Note : public UID::Generator, public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class Note";
    static constexpr const char kToolPrefsName[] = "tool_note.prop";

    // One entry of a note.
    struct Entry : public UID::Owner {
        static constexpr const char kMetaTypeName[] = "class Note::Entry";
        String mAuthor;
        // The local time of its creation.
        DateStamp mStamp = DateStamp::FromTime(std::time(nullptr));
        String mCategory;
        String mText;

        MetaClassDescription *GetObjectMetaClassDescription() const override;
        // Members "Baseclass_UID::Owner", "mAuthor", "mStamp", "mCategory", "mText".
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    Note() = default;
    // Constructed as a new note, then assigned from the source.
    Note(const Note &other) : UID::Generator(), UID::Owner() { *this = other; }
    // Unless it is the same note: the entries and the name copied. Always: the note's own id and
    // its generator's next id. The label stays.
    Note &operator=(const Note &other);
    ~Note() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override { return GetMetaClassDescription<Note>(); }

    // Deletes every entry.
    void ClearEntries();
    // A new entry with the next entry id, stamped now, authored by "Note User Name" of the
    // preferences when they can be reached; appended.
    Entry *AddEntry();
    Entry *GetEntry(int32_t id) const;
    void RemoveEntry(int32_t id);
    // Writes "tool_note.prop" with its four keys at their defaults into the tool folder's
    // "Preferences" (made writable for the write, read-only after); false when it cannot.
    static bool WriteToolPrefs();

    DCArray<Ptr<Entry>> mEntries;
    String mName;
    String mText; // the label: not a member

    // Extension "note"; members "Baseclass_UID::Generator", "Baseclass_UID::Owner", "mEntries"
    // (member flag 0x1), "mName"; operations 4 and 32 (both do nothing) and 20 (the entries).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class NoteCategory : public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class NoteCategory";

    String mName;
    Color mColor = Color(0.0f, 0.0f, 0.0f, 1.0f);

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    // Registers the category under its name with the registry's next id. A name equal to a
    // registered one ignoring case writes "Warning, Note Category with name \"<name>\" already
    // exists\n" at level 1 and keeps the first; answers whether it was added.
    static bool Add(const String &name, const Color &color);
    static NoteCategory *Find(const String &name);
    static NoteCategory *FindByID(int32_t id);
    // Empties the registry and restarts its generator (the engine's shutdown).
    static void ClearAll();
    static const Map<String, NoteCategory> &GetRegistry();

    // Members "Baseclass_UID::Owner", "mName", "mColor".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

class NoteCollection : public UID::Generator {
public:
    static constexpr const char kMetaTypeName[] = "class NoteCollection";

    NoteCollection() = default;
    NoteCollection(const NoteCollection &other) : UID::Generator() { *this = other; }
    // Unless it is the same collection: every note copied under its id. Always: the next id.
    NoteCollection &operator=(const NoteCollection &other);
    ~NoteCollection() override;

    MetaClassDescription *GetObjectMetaClassDescription() const override;

    Note *GetNote(int32_t id) const;
    void GetNoteIDs(Set<int32_t> &ids, bool clear) const;
    // A new empty note under the next id; answers the id (and the note when asked).
    int32_t AddNote(Note **outNote = nullptr);
    bool RemoveNote(int32_t id);
    // Deletes every note; the next id is 1 again.
    void Clear();
    // Whether an entry of any note is filed under the category (case ignored).
    bool HasCategory(const String &name) const;

    Map<int32_t, Ptr<Note>> mNotes;

    // Members "Baseclass_UID::Generator", "mNotes" (member flag 0x1); operation 20 (the notes).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};

// The note categories' entry of the engine's shutdown hooks.
void InstallNoteHooks();
