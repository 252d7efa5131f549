// The exchange node, its lines and the exchange chore-agent remap.
#include "Dialog/Graph/DlgNodeExchange.h"

#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"

// --- Lines ----------------------------------------------------------------------------------------

MetaClassDescription *DlgLine::GetObjectMetaClassDescription() const { return GetMetaClassDescription<DlgLine>(); }

// The base and member offsets are measured on a live default-built DlgLine, so they follow the
// real layout. The member records are static because they must stay valid after this call returns.
void DlgLine::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sProxy;
    const DlgLine probe;
    MetaBuilder<DlgLine>(pDesc)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", DlgBaseOffset<DlgLine, UID::Owner>(probe))
        .Member<LanguageResProxy>(sProxy, "mLangResProxy", DlgFieldOffset<DlgLine>(probe, &DlgLine::mLangResProxy));
}

MetaClassDescription *DlgLineCollection::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgLineCollection>();
}

DlgLine *DlgLineCollection::GetLine(int32_t id) { return mLines.GetValue(id); }

// Both steps belong together: the restarted generator hands out old ids again, so a line still
// held under 1 would collide with the next one made. Pointers from GetLine are dead afterwards.
// Node entries are not touched here; ClearLines purges them after this call.
void DlgLineCollection::Clear() {
    mLines = Map<int, DlgLine>();
    Reset();
}

void DlgLineCollection::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator, sLines;
    const DlgLineCollection probe;
    MetaBuilder<DlgLineCollection>(pDesc)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator",
                                   DlgBaseOffset<DlgLineCollection, UID::Generator>(probe))
        .Member<Map<int, DlgLine>>(sLines, "mLines", DlgFieldOffset<DlgLineCollection>(probe, &DlgLineCollection::mLines));
}

// --- The exchange node --------------------------------------------------------------------------

DlgNodeExchange::DlgNodeExchange(const DlgNodeExchange &other)
    : DlgNodeKind<DlgNodeExchange>(other), mhChore(other.mhChore), mEntries(other.mEntries) {
    // The copy owns collections of its own; its bits say which exist.
    mFlags.mFlags &= ~uint32_t(eHasNotes | eHasLines);
    // The pointers start out null through their member initializers, so a source without a
    // collection leaves this node with a null pointer and a clear bit.
    if (other.mpNoteCollection != nullptr) {
        // A deep copy is required: both destructors delete their collection, so a shared pointer
        // would be deleted twice.
        mpNoteCollection = new NoteCollection(*other.mpNoteCollection);
        mFlags.mFlags |= eHasNotes;
    }
    if (other.mpLineCollection != nullptr) {
        mpLineCollection = new DlgLineCollection(*other.mpLineCollection);
        mFlags.mFlags |= eHasLines;
    }
}

DlgNodeExchange::~DlgNodeExchange() {
    DeleteNoteCollection();
    DeleteLineCollection();
}

// Deleting null does nothing, so this may run without a collection, and resetting the pointer lets
// the destructor call it again. Entries that named the lines stay; ClearLines purges them
// afterwards.
void DlgNodeExchange::DeleteLineCollection() {
    delete mpLineCollection;
    mpLineCollection = nullptr;
    mFlags.mFlags &= ~uint32_t(eHasLines);
}

void DlgNodeExchange::DeleteNoteCollection() {
    delete mpNoteCollection;
    mpNoteCollection = nullptr;
    mFlags.mFlags &= ~uint32_t(eHasNotes);
}

NoteCollection *DlgNodeExchange::GetOrCreateNoteCollection() {
    if (mpNoteCollection == nullptr) {
        mpNoteCollection = new NoteCollection();
        mFlags.mFlags |= eHasNotes;
    }
    return mpNoteCollection;
}

DlgLineCollection *DlgNodeExchange::GetOrCreateLineCollection() {
    if (mpLineCollection == nullptr) {
        mpLineCollection = new DlgLineCollection();
        mFlags.mFlags |= eHasLines;
    }
    return mpLineCollection;
}

DlgLine *DlgNodeExchange::GetLine(int32_t id) { return GetOrCreateLineCollection()->GetLine(id); }

Note *DlgNodeExchange::GetNote(int32_t id) { return GetOrCreateNoteCollection()->GetNote(id); }

// The array is not emptied first. With entries (5, line), (2, note), (7, line) and type eLine, 5
// and 7 are appended and 2 is returned; an id named twice is appended twice.
int32_t DlgNodeExchange::CollectEntryIDs(int32_t type, DCArray<int> &ids) const {
    int32_t added = 0;
    for (const Entry &entry : mEntries)
        if (entry.mType == type) {
            ids.Add(entry.mID);
            ++added;
        }
    return added;
}

// Purging comes after the lines are gone, since it tests entries against what still exists.
// Without a collection nothing is purged, so line entries that already dangled remain.
void DlgNodeExchange::ClearLines(bool deleteCollection) {
    if (mpLineCollection != nullptr) {
        if (deleteCollection)
            DeleteLineCollection();
        else
            mpLineCollection->Clear();
        PurgeDanglingEntries();
    }
    // Also reached without a collection, where it removes a bit that was set with no collection
    // behind it.
    if (deleteCollection)
        mFlags.mFlags &= ~uint32_t(eHasLines);
}

void DlgNodeExchange::ClearNotes(bool deleteCollection) {
    if (mpNoteCollection != nullptr) {
        if (deleteCollection)
            DeleteNoteCollection();
        else
            mpNoteCollection->Clear();
        PurgeDanglingEntries();
    }
    if (deleteCollection)
        mFlags.mFlags &= ~uint32_t(eHasNotes);
}

void DlgNodeExchange::PurgeDanglingEntries() {
    int32_t i = 0;
    while (i < mEntries.GetSize()) {
        // The collections are read directly, because the node's own GetNote and GetLine would
        // create an empty collection just by asking.
        const Entry &entry = mEntries[i];
        bool dangling = false;
        if (entry.mType == Entry::eNote)
            dangling = mpNoteCollection == nullptr || mpNoteCollection->GetNote(entry.mID) == nullptr;
        else if (entry.mType == Entry::eLine)
            dangling = mpLineCollection == nullptr || mpLineCollection->GetLine(entry.mID) == nullptr;
        // The index advances only past a kept entry, as removal brings another entry to position
        // i. With two dangling entries followed by a good one, i stays 0 for both removals and
        // then becomes 1.
        if (dangling)
            mEntries.RemoveElement(i);
        else
            ++i;
    }
}

void DlgNodeExchange::GetFirstLineText(String &text) {
    for (const Entry &entry : mEntries) {
        if (entry.mType != Entry::eLine)
            continue;
        if (DlgLine *line = GetLine(entry.mID)) {
            text = line->mLangResProxy.GetText(true);
            return;
        }
    }
}

int32_t DlgNodeExchange::CollectLangResProxies(Set<LanguageResProxy *> &proxies) {
    // The set receives addresses inside the map's lines, so they hold only until a line is erased.
    // The count is of lines, even when a record was already in the set.
    if (mpLineCollection == nullptr)
        return 0;
    for (auto &entry : mpLineCollection->mLines)
        proxies.Insert(&entry.second.mLangResProxy);
    return mpLineCollection->mLines.GetSize();
}

int DlgNodeExchange::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                             void *pUserData) {
    auto *node = static_cast<DlgNodeExchange *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    // Empty collections are never stored: they go, with the entries that named them.
    if (node->mpNoteCollection != nullptr && node->mpNoteCollection->mNotes.IsEmpty()) {
        // This cleanup has to precede the default pass below, which stores mEntries: by then no
        // entry names the deleted collection.
        node->DeleteNoteCollection();
        node->PurgeDanglingEntries();
    }
    if (node->mpLineCollection != nullptr && node->mpLineCollection->IsEmpty()) {
        node->DeleteLineCollection();
        node->PurgeDanglingEntries();
    }
    const bool writing = stream->IsWrite();
    if (writing) {
        // The bits say exactly which collections exist (a bit set by hand without one is not
        // followed by a block).
        node->mFlags.mFlags &= ~uint32_t(eHasNotes | eHasLines);
        if (node->mpNoteCollection != nullptr)
            node->mFlags.mFlags |= eHasNotes;
        if (node->mpLineCollection != nullptr)
            node->mFlags.mFlags |= eHasLines;
    }
    // On reading, this pass replaces mFlags with the stored bits, and they decide which blocks
    // follow: 0x3 means notes then lines, 0x2 means lines only.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    if ((node->mFlags.mFlags & eHasNotes) != 0) {
        // Old contents are dropped so the block loads into a fresh collection. Deletion clears
        // eHasNotes and the creation below sets it again; eHasLines is untouched and still holds
        // the stored value for the next test.
        if (!writing)
            node->DeleteNoteCollection();
        NoteCollection *notes = node->GetOrCreateNoteCollection();
        if (PerformMetaSerialize(notes, GetMetaClassDescription<NoteCollection>(), nullptr, stream) == eMetaOpFail ||
            stream->HasFailed())
            return eMetaOpFail;
    } else if (!writing) {
        node->DeleteNoteCollection();
    }
    // The line block follows the note block in both directions, so the two cannot be swapped
    // without breaking stored nodes. A failure returns at once and can leave a node partly read.
    if ((node->mFlags.mFlags & eHasLines) != 0) {
        if (!writing)
            node->DeleteLineCollection();
        DlgLineCollection *lines = node->GetOrCreateLineCollection();
        if (PerformMetaSerialize(lines, GetMetaClassDescription<DlgLineCollection>(), nullptr, stream) == eMetaOpFail ||
            stream->HasFailed())
            return eMetaOpFail;
    } else if (!writing) {
        node->DeleteLineCollection();
    }
    return eMetaOpSucceed;
}

int DlgNodeExchange::MetaOperation_CollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                                void *pUserData) {
    auto *node = static_cast<DlgNodeExchange *>(pObj);
    // The collections are not in the member list, so the default pass does not reach them and each
    // is forwarded by hand. The results of these passes are ignored.
    MetaOperation_CollectTypedDefault(pObj, pDesc, pContext, pUserData);
    if (node->mpNoteCollection != nullptr)
        PerformMetaOperation(node->mpNoteCollection, GetMetaClassDescription<NoteCollection>(), nullptr,
                             eMetaOpCollectTyped, pUserData);
    if (node->mpLineCollection != nullptr)
        PerformMetaOperation(node->mpLineCollection, GetMetaClassDescription<DlgLineCollection>(), nullptr,
                             eMetaOpCollectTyped, pUserData);
    return eMetaOpSucceed;
}

void DlgNodeExchange::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // The order mhChore, node part, mEntries is the stored order, so moving a line in this chain
    // changes the file form.
    static MetaMemberDescription sChore, sNode, sEntries;
    const DlgNodeExchange probe;
    MetaBuilder<DlgNodeExchange>(pDesc)
        .ClassFlags(eMetaClassFlag8)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpCollectTyped>(&MetaOperation_CollectTyped)
        .Member<Handle<Chore>>(sChore, "mhChore", DlgFieldOffset<DlgNodeExchange>(probe, &DlgNodeExchange::mhChore))
        .BaseClass<DlgNode>(sNode, "Baseclass_DlgNode", DlgBaseOffset<DlgNodeExchange, DlgNode>(probe))
        .Member<DCArray<Entry>>(sEntries, "mEntries", DlgFieldOffset<DlgNodeExchange>(probe, &DlgNodeExchange::mEntries),
                                eMetaMemberEditorOnly);
}

// --- The chore-agent remap ------------------------------------------------------------------------

Map<String, String> &DlgExchangeChoreAgentRemap::Get() {
    // Built on the first call and shared by the whole process; callers get a reference and can
    // change the map directly.
    static Map<String, String> sRemap;
    return sRemap;
}

void DlgExchangeChoreAgentRemap::Assign(const Map<String, String> &source) {
    // Skips the copy when the caller passes the reference from Get back in.
    if (&source != &Get())
        Get() = source;
}

void DlgExchangeChoreAgentRemap::Clear() { Get() = Map<String, String>(); }
