// Notes, their entries, the category registry, note collections and their stored forms.
#include "Language/Note.h"

#include <cstddef>

#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Math/Rect.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// The least stored size of an entry (five members, each in a block: the id, three empty texts
// and the date's ten bytes) and of a note (three blocks and its entry count): counts are bounded
// by them against the bytes left.
constexpr uint32_t kNoteEntryMinBytes = 8 + 8 + 14 + 8 + 8;
// The sum is 28, so a claimed count of 10 notes needs at least 280 more bytes in the stream.
// Storing less per note without lowering this number would make the reader turn down good files.
constexpr uint32_t kNoteMinBytes = 8 + 8 + 8 + 4;

// The map and the id generator sit together because they must be emptied together, as ClearAll
// does. The map's key is the name as it was first registered; lookups compare mName without case
// instead of using the key.
struct NoteCategoryRegistry {
    Map<String, NoteCategory> mCategories;
    UID::Generator mGenerator;
};

// Built on the first call, so a category can be registered before main without depending on the
// order in which statics are set up.
NoteCategoryRegistry &NoteCategories() {
    static NoteCategoryRegistry sRegistry;
    return sRegistry;
}

// The file name of a stream without folders, split at its last '.'.
void NoteSplitStreamName(const String &streamName, String &base, String &extension) {
    String name = streamName;
    // Both separators count, and the folders go first so that a dot in a folder name cannot be
    // taken for the extension. "Notes/v1.2/intro.note" becomes "intro.note", then base "intro" and
    // extension "note"; "a.b.note" gives "a.b" and "note".
    const size_t slash = name.find_last_of("\\/");
    if (slash != String::npos)
        name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // Without a dot the whole name is the base. The extension is cleared because the caller's
    // string may hold an earlier value.
    if (dot == String::npos) {
        base = name;
        extension.clear();
        return;
    }
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
}

// Serves both directions: the default member walk handles the ids and the name, then the count and
// the entries follow by hand. The order here is the stored order, so reading and writing must
// change together.
int NoteSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *note = static_cast<Note *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (note == nullptr || stream == nullptr)
        return eMetaOpFail;
    const bool reading = stream->IsRead();
    if (reading)
        note->ClearEntries();
    // Both id bases and the name.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpSucceed)
        return eMetaOpFail;
    // The entry count (missing entries are not stored).
    int32_t count = 0;
    // Has to count by the same test as the write loop below, which skips empty slots. A count that
    // included them would send the reader past the last entry.
    for (int32_t i = 0; i < note->mEntries.GetSize(); ++i)
        count += note->mEntries[i] ? 1 : 0;
    if (!stream->SerializeCount(count, kNoteEntryMinBytes, "note entry"))
        return eMetaOpFail;
    // Reading creates entries through the generator; its stored next id is put back after.
    const int32_t kept = reading ? note->GetNextUniqueID(true) : 0;
    MetaClassDescription *entryType = GetMetaClassDescription<Note::Entry>();
    int result = eMetaOpSucceed;
    if (reading) {
        for (int32_t i = 0; i < count && result == eMetaOpSucceed; ++i) {
            // AddEntry puts the entry into the note before it is read, so a failed read leaves
            // nothing unowned. The fresh id, author and date it fills in are overwritten by the
            // stored members.
            Note::Entry *entry = note->AddEntry();
            result = PerformMetaSerialize(entry, entryType, nullptr, stream);
            // The stream's own failure state is checked as well as the result, so the loop also
            // stops when the walk reports success on a stream that has already failed.
            if (stream->HasFailed())
                result = eMetaOpFail;
        }
        // 5.1
        note->miNextUniqueID = kept;
        // 5.2-5.3: a note resource named unlike its file takes the file's name.
        String base, extension;
        NoteSplitStreamName(stream->GetFileName(), base, extension);
        // Case is ignored, so "Intro" in "intro.note" stays as it is, while "draft" in that file
        // becomes "intro". The extension test leaves notes inside other files, such as those of a
        // collection, with their own names. Only the note in memory changes.
        if (!base.EqualsNoCase(note->mName) && extension.EqualsNoCase(String("note"))) {
            ConsoleOut(0) << "Warning, serialized note \"" << stream->GetFileName()
                          << "\" has incorrect internal name.  Updating... \n";
            note->mName = base;
        }
    } else {
        for (int32_t i = 0; i < note->mEntries.GetSize() && result == eMetaOpSucceed; ++i)
            if (Note::Entry *entry = note->mEntries[i].get())
                result = PerformMetaSerialize(entry, entryType, nullptr, stream);
    }
    return result;
}

int NoteCollectionSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                            void *pUserData) {
    auto *collection = static_cast<NoteCollection *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (collection == nullptr || stream == nullptr)
        return eMetaOpFail;
    const bool reading = stream->IsRead();
    // Must come before the default walk: Clear also resets the generator, which would wipe out the
    // next id that the walk reads.
    if (reading)
        collection->Clear();
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpSucceed)
        return eMetaOpFail;
    int32_t count = 0;
    for (const auto &entry : collection->mNotes)
        count += entry.second ? 1 : 0;
    if (!stream->SerializeCount(count, kNoteMinBytes, "note"))
        return eMetaOpFail;
    MetaClassDescription *noteType = GetMetaClassDescription<Note>();
    // Each note goes through its own serialize operation, NoteSerialize, so its entries are
    // written straight after its members.
    if (!reading) {
        for (const auto &entry : collection->mNotes)
            if (Note *note = entry.second.get())
                if (PerformMetaSerialize(note, noteType, nullptr, stream) != eMetaOpSucceed)
                    return eMetaOpFail;
        return eMetaOpSucceed;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Created directly and not through AddNote, so the collection's generator does not move
        // and its stored next id needs no putting back. Until it is in the map, this function owns
        // the note and has to delete it on failure; notes read earlier stay in the collection.
        auto *note = new Note();
        if (PerformMetaSerialize(note, noteType, nullptr, stream) != eMetaOpSucceed || stream->HasFailed()) {
            delete note;
            return eMetaOpFail;
        }
        // One id twice: the later note wins.
        const int32_t id = note->GetUniqueID();
        if (Ptr<Note> *old = collection->mNotes.GetValue(id)) {
            delete old->get();
            *old = note;
        } else {
            collection->mNotes.Insert(id, Ptr<Note>(note));
        }
    }
    return eMetaOpSucceed;
}

// Answers success and touches nothing, so the two marker operations it is registered for have no
// effect on a note.
int NoteNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// A note resolves through its own virtual getter; it has no resolution function of its own.
constexpr MetaObjectFunctions MakeNoteFunctions() {
    // Works on a copy, so the general table for Note keeps its function and only the copy has the
    // null entry.
    MetaObjectFunctions f = MetaObjectFunctionsOf<Note>::sTable;
    f.CastToConcreteObject = nullptr;
    return f;
}
// Has static storage because its address is handed to the builder in
// Note::InitMetaClassDescription.
constexpr MetaObjectFunctions kNoteFunctions = MakeNoteFunctions();

void NoteFillToolPrefs(PropertySet &set) {
    set.SetKeyValue<String>(Symbol("Note User Name"), String());
    set.SetKeyValue<String>(Symbol("Note Current Category"), String());
    set.SetKeyValue<bool>(Symbol("Note Filter By Category"), false);
    // The default editor window is 500 wide (600 - 100) and 350 high (450 - 100).
    Rect position;
    position.left = 100;
    position.right = 600;
    position.top = 100;
    position.bottom = 450;
    set.SetKeyValue<Rect>(Symbol("Note Editor Position"), position);
}

} // namespace

// --- Note -----------------------------------------------------------------------------------------

Note &Note::operator=(const Note &other) {
    // Without this test, assigning a note to itself would delete the very entries it is about to
    // copy.
    if (this != &other) {
        ClearEntries();
        mName = other.mName;
        for (int32_t i = 0; i < other.mEntries.GetSize(); ++i) {
            const Entry *source = other.mEntries[i].get();
            if (source == nullptr)
                continue;
            // Every entry is duplicated, because each note deletes its own entries and a shared
            // one would be deleted twice. Empty slots are dropped, so the copy can have fewer
            // slots than the source.
            auto *entry = new Entry(*source);
            mEntries.Add(Ptr<Entry>(entry));
        }
    }
    // The copy takes the source's id instead of a new one; NoteCollection's assignment relies on
    // this when it files copies by id. With the next id copied too, AddEntry on the copy continues
    // from the source's numbering.
    miUniqueID = other.miUniqueID;
    miNextUniqueID = other.miNextUniqueID;
    return *this;
}

Note::~Note() { ClearEntries(); }

// Deletes the entries first, while the list still points to them; an empty slot does no harm,
// since deleting null does nothing. The generator is left alone, so later entries do not start
// again from the first id.
void Note::ClearEntries() {
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
        delete mEntries[i].get();
    mEntries.Clear();
}

Note::Entry *Note::AddEntry() {
    auto *entry = new Entry();
    entry->miUniqueID = GetNextUniqueID(true);
    // The author stays empty when there is no preference set or it lacks the key.
    if (PropertySet *prefs = GameEngine::GetPrefsSet()) {
        String author;
        if (prefs->GetKeyValue<String>(Symbol("Note User Name"), author, 1))
            entry->mAuthor = author;
    }
    mEntries.Add(Ptr<Entry>(entry));
    return entry;
}

// Searches in list order and answers null for an unknown id. The note still owns the entry, so the
// pointer is dead once the entry is removed, the list is cleared or the note is assigned to.
Note::Entry *Note::GetEntry(int32_t id) const {
    for (int32_t i = 0; i < mEntries.GetSize(); ++i)
        if (mEntries[i] && mEntries[i]->miUniqueID == id)
            return mEntries[i].get();
    return nullptr;
}

void Note::RemoveEntry(int32_t id) {
    for (int32_t i = 0; i < mEntries.GetSize(); ++i) {
        if (mEntries[i] && mEntries[i]->miUniqueID == id) {
            delete mEntries[i].get();
            mEntries.RemoveElement(i);
            // Leaves at once because the removal has shifted the later entries down; an unknown id
            // changes nothing.
            return;
        }
    }
}

bool Note::WriteToolPrefs() {
    return WriteDefaultPropertySetFile("Preferences\\", kToolPrefsName, &NoteFillToolPrefs, FileSysBase::eRootTool);
}

MetaClassDescription *Note::Entry::GetObjectMetaClassDescription() const { return GetMetaClassDescription<Note::Entry>(); }

void Note::Entry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sAuthor, sStamp, sCategory, sText;
    // An object made only for measuring: the distance from its start to each base and member gives
    // the offsets the descriptions need.
    const Entry probe;
    const UID::Owner &owner = probe;
    const int32_t ownerOffset =
        int32_t(reinterpret_cast<const char *>(&owner) - reinterpret_cast<const char *>(&probe));
    // The order of these calls is the order in which an entry is stored. The five parts are also
    // the ones added up in kNoteEntryMinBytes, so a change here has to be carried over to that
    // sum.
    MetaBuilder<Entry>(pDesc)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", ownerOffset)
        .Member<String>(sAuthor, "mAuthor", ContainerMeta::OffsetOf(probe, &Entry::mAuthor))
        .Member<DateStamp>(sStamp, "mStamp", ContainerMeta::OffsetOf(probe, &Entry::mStamp))
        .Member<String>(sCategory, "mCategory", ContainerMeta::OffsetOf(probe, &Entry::mCategory))
        .Member<String>(sText, "mText", ContainerMeta::OffsetOf(probe, &Entry::mText));
}

void Note::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator, sOwner, sEntries, sName;
    const Note probe;
    const UID::Generator &generator = probe;
    const UID::Owner &owner = probe;
    // Note has two bases that both hold data, so they cannot both start at offset 0; each is
    // measured from the probe.
    auto offset = [&](const void *part) {
        return int32_t(static_cast<const char *>(part) - reinterpret_cast<const char *>(&probe));
    };
    // mEntries is described but flagged as not serialized, since NoteSerialize writes the entries
    // itself; without the flag the default walk would take them as well.
    MetaBuilder<Note>(pDesc)
        .Extension("note")
        .ObjectFunctions(&kNoteFunctions)
        .Operation<eMetaOpMarker4>(&NoteNothing)
        .Operation<eMetaOpMarker32>(&NoteNothing)
        .Operation<eMetaOpSerialize>(&NoteSerialize)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", offset(&generator))
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", offset(&owner))
        .Member<DCArray<Ptr<Entry>>>(sEntries, "mEntries", ContainerMeta::OffsetOf(probe, &Note::mEntries),
                                     eMetaMemberNotSerialized)
        .Member<String>(sName, "mName", ContainerMeta::OffsetOf(probe, &Note::mName));
}

// --- NoteCategory ---------------------------------------------------------------------------------

MetaClassDescription *NoteCategory::GetObjectMetaClassDescription() const { return GetMetaClassDescription<NoteCategory>(); }

bool NoteCategory::Add(const String &name, const Color &color) {
    NoteCategoryRegistry &registry = NoteCategories();
    for (const auto &entry : registry.mCategories) {
        if (entry.second.mName.EqualsNoCase(name)) {
            ConsoleOut(1) << "Warning, Note Category with name \"" << name << "\" already exists\n";
            return false;
        }
    }
    NoteCategory category;
    // The id is drawn after the scan, so a refused name uses none up.
    category.miUniqueID = registry.mGenerator.GetNextUniqueID(true);
    category.mName = name;
    category.mColor = color;
    registry.mCategories[name] = category;
    return true;
}

// Points into the registry, so changes to the colour take effect there, and ClearAll makes the
// pointer invalid. Changing mName through it would leave the map key at the old name.
NoteCategory *NoteCategory::Find(const String &name) {
    for (auto &entry : NoteCategories().mCategories)
        if (entry.second.mName.EqualsNoCase(name))
            return &entry.second;
    return nullptr;
}

NoteCategory *NoteCategory::FindByID(int32_t id) {
    for (auto &entry : NoteCategories().mCategories)
        if (entry.second.miUniqueID == id)
            return &entry.second;
    return nullptr;
}

// Ids start over along with the map, so an id kept from before the call may later belong to a
// different category.
void NoteCategory::ClearAll() {
    NoteCategories().mCategories.Clear();
    NoteCategories().mGenerator.Reset();
}

const Map<String, NoteCategory> &NoteCategory::GetRegistry() { return NoteCategories().mCategories; }

void NoteCategory::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sName, sColor;
    const NoteCategory probe;
    const UID::Owner &owner = probe;
    const int32_t ownerOffset =
        int32_t(reinterpret_cast<const char *>(&owner) - reinterpret_cast<const char *>(&probe));
    MetaBuilder<NoteCategory>(pDesc)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", ownerOffset)
        .Member<String>(sName, "mName", ContainerMeta::OffsetOf(probe, &NoteCategory::mName))
        .Member<Color>(sColor, "mColor", ContainerMeta::OffsetOf(probe, &NoteCategory::mColor));
}

// --- NoteCollection -------------------------------------------------------------------------------

NoteCollection &NoteCollection::operator=(const NoteCollection &other) {
    // Clear would otherwise delete the source's notes when a collection is assigned to itself.
    if (this != &other) {
        Clear();
        for (const auto &entry : other.mNotes) {
            if (!entry.second)
                continue;
            auto *copy = new Note(*entry.second);
            // Filed under the id the copy carries, which matches the source's key for notes that
            // came from AddNote or from a stream.
            mNotes.Insert(copy->GetUniqueID(), Ptr<Note>(copy));
        }
    }
    // Comes after Clear, which has reset the generator, so that new notes continue from the
    // source's numbering.
    miNextUniqueID = other.miNextUniqueID;
    return *this;
}

NoteCollection::~NoteCollection() { Clear(); }

MetaClassDescription *NoteCollection::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<NoteCollection>();
}

Note *NoteCollection::GetNote(int32_t id) const {
    const Ptr<Note> *note = mNotes.GetValue(id);
    return note != nullptr ? note->get() : nullptr;
}

// With clear false the ids are added to those already in the set, which lets a caller gather them
// from several collections.
void NoteCollection::GetNoteIDs(Set<int32_t> &ids, bool clear) const {
    if (clear)
        ids.Clear();
    for (const auto &entry : mNotes)
        ids.Insert(entry.first);
}

int32_t NoteCollection::AddNote(Note **outNote) {
    auto *note = new Note();
    const int32_t id = GetNextUniqueID(true);
    note->miUniqueID = id;
    // The id can be taken already, because the next id and the notes' ids are read from a stream
    // separately. The new note then replaces the old one, and pointers to the old note become
    // invalid.
    if (Ptr<Note> *old = mNotes.GetValue(id)) {
        delete old->get();
        *old = note;
    } else {
        mNotes.Insert(id, Ptr<Note>(note));
    }
    if (outNote != nullptr)
        *outNote = note;
    return id;
}

bool NoteCollection::RemoveNote(int32_t id) {
    Ptr<Note> *note = mNotes.GetValue(id);
    if (note == nullptr)
        return false;
    // Deleted before the map slot goes, since the pointer is read from that slot.
    delete note->get();
    mNotes.Remove(id);
    return true;
}

void NoteCollection::Clear() {
    for (auto &entry : mNotes)
        delete entry.second.get();
    mNotes.Clear();
    // Numbering restarts here, so a caller that wants to keep a next id must set it after Clear.
    Reset();
}

// Compares the category text stored in the entries and does not consult the NoteCategory registry,
// so unregistered names are found too. An empty name matches an entry that has no category.
bool NoteCollection::HasCategory(const String &name) const {
    for (const auto &entry : mNotes) {
        const Note *note = entry.second.get();
        if (note == nullptr)
            continue;
        for (int32_t i = 0; i < note->mEntries.GetSize(); ++i)
            if (note->mEntries[i] && note->mEntries[i]->mCategory.EqualsNoCase(name))
                return true;
    }
    return false;
}

void NoteCollection::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator, sNotes;
    const NoteCollection probe;
    const UID::Generator &generator = probe;
    const int32_t generatorOffset =
        int32_t(reinterpret_cast<const char *>(&generator) - reinterpret_cast<const char *>(&probe));
    // As with a note's entries, mNotes is flagged as not serialized because
    // NoteCollectionSerialize stores the notes after the default walk.
    MetaBuilder<NoteCollection>(pDesc)
        .Operation<eMetaOpSerialize>(&NoteCollectionSerialize)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", generatorOffset)
        .Member<Map<int32_t, Ptr<Note>>>(sNotes, "mNotes", ContainerMeta::OffsetOf(probe, &NoteCollection::mNotes),
                                         eMetaMemberNotSerialized);
}

// Only stores the function's address; the categories stay until the hook is called.
void InstallNoteHooks() { EngineSubsystems::Get().mpNoteCategoryClearAll = &NoteCategory::ClearAll; }
