// The exchange node: the node that makes characters speak. It names an authored chore and an
// ordered list of entries, each naming a line of the node's own line collection or a note of its
// note collection; with the lines (DlgLine, DlgLineCollection) and the process-wide remap of
// exchange chore agents.
//
// Invariants: bit 0x1 of mFlags is set exactly while a note collection exists, bit 0x2 exactly
// while a line collection exists; the file form relies on them. Stored form: mhChore, the node
// part, mEntries, then the note block (bit 0x1) and the line block (bit 0x2). Writing first
// deletes an empty collection and the entries that named it, so an empty collection is never
// written. A copy holds copies of the collections with the matching bits. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Map.h"
#include "Core/String.h"
#include "Core/UID.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Language/LanguageResProxy.h"
#include "Language/Note.h"

class DlgLine : public UID::Owner {
public:
    static constexpr const char kMetaTypeName[] = "class DlgLine";

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    // Members "Baseclass_UID::Owner" (0x10), "mLangResProxy".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    LanguageResProxy mLangResProxy;
};

class DlgLineCollection : public UID::Generator {
public:
    static constexpr const char kMetaTypeName[] = "class DlgLineCollection";

    MetaClassDescription *GetObjectMetaClassDescription() const override;
    // The line held under the id, or null; valid until the line is erased.
    DlgLine *GetLine(int32_t id);
    bool IsEmpty() const { return mLines.IsEmpty(); }
    // Erases every line and restarts the generator at 1.
    void Clear();

    // Members "Baseclass_UID::Generator" (0x10), "mLines".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    Map<int, DlgLine> mLines;
};

class DlgNodeExchange : public DlgNodeKind<DlgNodeExchange> {
public:
    static constexpr const char kMetaTypeName[] = "class DlgNodeExchange";
    static constexpr int32_t kTypeID = 4;
    static constexpr uint32_t kClassFlags = 0x51;
    enum CollectionBit : uint32_t { eHasNotes = 0x1, eHasLines = 0x2 };

    struct Entry {
        static constexpr const char kMetaTypeName[] = "struct DlgNodeExchange::Entry";
        enum EntryType : int32_t { eLine = 1, eNote = 2 };

        int32_t mID = 0;
        int32_t mType = 0;

        // Members "mID" (int), "mType" (int, enumeration 0x40: eNote 2, eLine 1, in that order).
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    DlgNodeExchange() = default;
    // Copies of the other node's collections, with the matching bits.
    DlgNodeExchange(const DlgNodeExchange &other);
    DlgNodeExchange &operator=(const DlgNodeExchange &) = delete;
    ~DlgNodeExchange() override;

    // Made (and its bit set) when there is none.
    NoteCollection *GetOrCreateNoteCollection();
    DlgLineCollection *GetOrCreateLineCollection();
    DlgLineCollection *PeekLineCollection() const { return mpLineCollection; }
    NoteCollection *PeekNoteCollection() const { return mpNoteCollection; }
    // Through GetOrCreateLineCollection: asking a node without lines leaves an empty collection.
    DlgLine *GetLine(int32_t id);
    // Through GetOrCreateNoteCollection likewise: the note under the id, or null.
    Note *GetNote(int32_t id);
    // Appends the ids of the entries of that type, in entry order; answers how many.
    int32_t CollectEntryIDs(int32_t type, DCArray<int> &ids) const;
    // Deletes (or empties) the collection, then purges the entries; deleting clears the bit.
    void ClearLines(bool deleteCollection);
    void ClearNotes(bool deleteCollection);
    // Removes every line or note entry whose line or note does not exist; other types stay.
    void PurgeDanglingEntries();
    // The text of the first line entry whose line exists; `text` stays when there is none.
    void GetFirstLineText(String &text);

    // The lines' records in ascending line-id order; answers the number of lines.
    int32_t CollectLangResProxies(Set<LanguageResProxy *> &proxies) override;

    // Members "mhChore", "Baseclass_DlgNode" (0x10), "mEntries" (0x20); operations 20 and 28
    // (the node, then its notes, then its lines).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                          void *pUserData);

    Handle<Chore> mhChore;
    DCArray<Entry> mEntries;

private:
    void DeleteLineCollection();
    void DeleteNoteCollection();

    NoteCollection *mpNoteCollection = nullptr;
    DlgLineCollection *mpLineCollection = nullptr;
};

// Agent names of authored exchange chores mapped to the world agents that play them.
namespace DlgExchangeChoreAgentRemap {
Map<String, String> &Get();
void Assign(const Map<String, String> &source);
void Clear();
} // namespace DlgExchangeChoreAgentRemap
