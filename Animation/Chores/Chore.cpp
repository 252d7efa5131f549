// Chores: the stored form, the edits and queries, and the chore's type operations.
#include "Animation/Chores/Chore.h"

#include <new>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

// The fewest bytes one stored resource or agent record takes in any stream (a file that keeps no
// block sizes included): the bound a stored count must fit in before anything is made for it.
constexpr uint32_t kMinResourceBytes = 40;
constexpr uint32_t kMinAgentBytes = 40;

// Grows `array` by `step` slots when it is full (the growth rules of the chore's lists).
template <class T> void GrowWhenFull(DCArray<T> &array, int32_t step) {
    // The test is for exact fullness, so a list with spare slots is left alone and the step
    // matters only on the append that would overflow it.
    if (array.GetSize() == array.GetCapacity())
        array.GrowBy(step);
}

// Used as a growth step this doubles a list but never adds fewer than ten slots: capacity 0 grows
// to 10, 10 to 20, 20 to 40.
int32_t TenOrCapacity(int32_t capacity) { return capacity > 10 ? capacity : 10; }

Chore *AsChore(void *pObj) { return static_cast<Chore *>(pObj); }

// A null pUserData is accepted here, unlike in the neighbouring operations: it clears the chore's
// link to its record.
int ChoreSetOwnerInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    AsChore(pObj)->SetOwnerInfo(static_cast<HandleObjectInfo *>(pUserData));
    return eMetaOpSucceed;
}

int ChoreGetLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = AsChore(pObj)->mLength;
    return eMetaOpSucceed;
}

// The chores whose resources are being preloaded, innermost first (links live on the stack). A
// chore that plays itself, directly or through other chores, is preloaded once.
struct PreloadLink {
    const Chore *mpChore;
    const PreloadLink *mpOuter;
};
const PreloadLink *gPreloading = nullptr;

// Preloads every resource in list order while the chore's own record is locked, so the chore is
// not unloaded by a load that one of its resources starts.
int ChoreLoadDependants(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    Chore &chore = *AsChore(pObj);
    // Finding the chore already in the chain counts as success, because the outer call is still
    // working through its resources. If A plays B and B plays A, the inner request for A returns
    // here and the recursion ends.
    for (const PreloadLink *link = gPreloading; link != nullptr; link = link->mpOuter)
        if (link->mpChore == &chore)
            return eMetaOpSucceed;
    const PreloadLink self{&chore, gPreloading};
    gPreloading = &self;
    // The head of the chain points at a local of this call, so it must be put back before the call
    // returns. Doing that in a destructor covers every way out of the function.
    struct Unlink {
        const PreloadLink *mpOuter;
        ~Unlink() { gPreloading = mpOuter; }
    } unlink{self.mpOuter};
    HandleObjectInfo *owner = chore.GetOwnerInfo();
    // The chore's own pointer to its record is uncounted, so a Ptr is held across the loop for the
    // unlock that follows it. A chore without a record is preloaded too, just without the lock.
    Ptr<HandleObjectInfo> keep(owner);
    if (owner != nullptr)
        owner->ModifyLockCount(1);
    for (int i = 0; i < chore.GetNumResources(); ++i)
        chore.GetResource(i)->Preload();
    if (owner != nullptr)
        owner->ModifyLockCount(-1);
    return eMetaOpSucceed;
}

// The two lists are not among the described members (only their counts are), so the default walk
// does not reach the records and they are visited by hand. The answer travels in pUserData; the
// results of the nested calls are not looked at.
int ChoreObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    Chore &chore = *AsChore(pObj);
    auto *state = static_cast<MetaOpObjectStateData *>(pUserData);
    MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData);
    for (int i = 0; i < chore.GetNumResources(); ++i)
        ChoreResource::FoldObjectState(chore.GetResource(i), state);
    MetaClassDescription *agentType = GetMetaClassDescription<ChoreAgent>();
    for (int i = 0; i < chore.GetNumAgents(); ++i)
        PerformMetaOperation(chore.GetChoreAgent(i), agentType, nullptr, eMetaOpObjectState, pUserData);
    return eMetaOpSucceed;
}

int ChoreSetObjectName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    AsChore(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

// As with the object state, the default walk covers the described members only, and the loops add
// the resources and then the agents, each under its own type description.
int ChoreCollectTyped(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    Chore &chore = *AsChore(pObj);
    MetaOperation_CollectTypedDefault(pObj, pDesc, pContext, pUserData);
    MetaClassDescription *resourceType = GetMetaClassDescription<ChoreResource>();
    MetaClassDescription *agentType = GetMetaClassDescription<ChoreAgent>();
    for (int i = 0; i < chore.GetNumResources(); ++i)
        PerformMetaOperation(chore.GetResource(i), resourceType, nullptr, eMetaOpCollectTyped, pUserData);
    for (int i = 0; i < chore.GetNumAgents(); ++i)
        PerformMetaOperation(chore.GetChoreAgent(i), agentType, nullptr, eMetaOpCollectTyped, pUserData);
    return eMetaOpSucceed;
}

// Reads one resource or agent record into a new object. The record joins the chore before it is
// read, so whatever it makes (an embedded object's record) is the chore's to release however the
// read ends.
template <class T>
bool ReadRecord(Chore &chore, bool (Chore::*add)(T *), MetaStream &stream, MetaClassDescription *type) {
    // Allocation does not throw. Running out of memory is turned into a failed stream, which stops
    // the read loops in MetaOperation_Serialize.
    auto *record = new (std::nothrow) T();
    if (record == nullptr) {
        stream.SetFailed("no memory for a chore record");
        return false;
    }
    // The record must not be deleted here: the add method has already deleted it when it answers
    // false.
    if (!(chore.*add)(record)) {
        stream.SetFailed("no memory for a chore record");
        return false;
    }
    // Both tests are needed, since the operation may answer something other than failure while the
    // stream itself has been marked failed.
    const bool ok = PerformMetaSerialize(record, type, nullptr, &stream) != eMetaOpFail && !stream.HasFailed();
    // Adding the record set this pointer already; it is set again so that it names this chore
    // whatever the read did to the record's members.
    record->SetChore(&chore);
    return ok;
}

} // namespace

// `chore` must not be null, as it is dereferenced once a record exists. The caller must not use
// its pointer after an empty handle comes back, because the chore is gone by then.
Handle<Chore> Chore::WrapUnnamed(Chore *chore) {
    Handle<Chore> handle;
    HandleObjectInfo *record = HandleObjectInfo::Create(String(), GetMetaClassDescription<Chore>(), chore);
    if (record == nullptr) {
        delete chore;
        return handle;
    }
    handle.SetObjectInfo(record);
    chore->SetOwnerInfo(record);
    return handle;
}

// The counts and the record pointer are deliberately absent from the initialisers. The counts
// start at 0 and are set by each add from the list's real size, and the copy belongs to no cache
// record until SetOwnerInfo is called on it.
Chore::Chore(const Chore &other)
    : mName(other.mName), mFlags(other.mFlags), mLength(other.mLength), mEditorProps(other.mEditorProps),
      mRenderDelay(other.mRenderDelay), mSynchronizedToLocalization(other.mSynchronizedToLocalization),
      mChoreSceneFile(other.mChoreSceneFile), mDependencies(other.mDependencies) {
    // The flags are assigned explicitly, so they match the source's whatever the property set's
    // own copy does with them.
    mEditorProps.mPropertyFlags = other.mEditorProps.mPropertyFlags;
    for (int i = 0; i < other.GetNumResources(); ++i)
        if (auto *copy = new (std::nothrow) ChoreResource(*other.GetResource(i)))
            AddResource(copy);
    // An agent's copied indices are positions in the resource list, which is why the resources are
    // appended in the source's order.
    for (int i = 0; i < other.GetNumAgents(); ++i)
        if (auto *copy = new (std::nothrow) ChoreAgent(*other.GetChoreAgent(i)))
            AddAgent(copy);
}

// Records are taken from the end, and each leaves its list before it is deleted, so no list slot
// ever refers to a dead object. RemoveResource is not used because renumbering the agents' indices
// is pointless when the agents go too.
Chore::~Chore() {
    while (!mResources.IsEmpty()) {
        ChoreResource *last = mResources[mResources.GetSize() - 1].get();
        mResources.RemoveAt(mResources.GetSize() - 1);
        delete last;
    }
    while (!mAgents.IsEmpty()) {
        ChoreAgent *last = mAgents[mAgents.GetSize() - 1].get();
        mAgents.RemoveAt(mAgents.GetSize() - 1);
        delete last;
    }
    mDependencies.Clear();
}

// An empty `out` grows to 8 slots and then doubles. Names may repeat within a chore, so the answer
// is a list of indices rather than one.
bool Chore::FindResourcesByName(const String &name, DCArray<int> &out) const {
    out.Clear();
    for (int i = 0; i < GetNumResources(); ++i) {
        if (!mResources[i]->mResName.EqualsNoCase(name))
            continue;
        GrowWhenFull(out, out.GetCapacity() > 0 ? out.GetCapacity() : 8);
        out.Add(i);
    }
    return !out.IsEmpty();
}

// The range check lets callers pass FindAgent's -1 straight in and get null; GetResource makes no
// such check.
ChoreAgent *Chore::GetChoreAgent(int index) const {
    return index >= 0 && index < mAgents.GetSize() ? mAgents[index].get() : nullptr;
}

int Chore::FindAgent(const String &name) const {
    for (int i = 0; i < mAgents.GetSize(); ++i)
        if (mAgents[i]->mAgentName.EqualsNoCase(name))
            return i;
    return -1;
}

// `out` is not emptied first, unlike in FindResourcesByName, so names from several chores can be
// gathered in one list.
void Chore::GetAgentNames(DCArray<String> &out) const {
    for (int i = 0; i < mAgents.GetSize(); ++i) {
        GrowWhenFull(out, TenOrCapacity(out.GetCapacity()));
        out.Add(mAgents[i]->mAgentName);
    }
}

// With length 0, a resource whose blocks end at 6 and then 4 and whose latest control key is at 5
// gives 5: the 6 is passed over because that block is not last. A chore without resources gets 0.
void Chore::SetLength(float length) {
    if (length > 0.0f) {
        mLength = length;
        return;
    }
    // The search keeps a running maximum in mLength itself, so the old length has to be cleared or
    // the chore could never become shorter.
    mLength = 0.0f;
    for (int i = 0; i < GetNumResources(); ++i) {
        ChoreResource &resource = *mResources[i];
        // The last block counts, not the one that ends latest.
        if (!resource.mBlocks.IsEmpty()) {
            const float end = resource.mBlocks[resource.mBlocks.GetSize() - 1].mEndTime;
            if (end > mLength)
                mLength = end;
        }
        for (const Ptr<AnimationValueInterfaceBase> &value : resource.mControlAnimation.mValues) {
            if (value.get() == nullptr)
                continue;
            const float end = value->GetMaxKeyTime();
            if (end > mLength)
                mLength = end;
        }
    }
}

// Whatever the answer, the caller has given the resource up; after false the pointer is dead. The
// back pointer and the count are touched only once the list has accepted it.
bool Chore::AddResource(ChoreResource *resource) {
    if (resource == nullptr)
        return false;
    GrowWhenFull(mResources, TenOrCapacity(mResources.GetCapacity()));
    if (!mResources.Add(Ptr<ChoreResource>(resource))) {
        delete resource; // no room: the chore took it over and lets it go at once
        return false;
    }
    resource->SetChore(this);
    mNumResources = mResources.GetSize();
    return true;
}

// Follows the same ownership rule as AddResource: a non-null agent is either in the list
// afterwards or deleted.
bool Chore::AddAgent(ChoreAgent *agent) {
    if (agent == nullptr)
        return false;
    GrowWhenFull(mAgents, TenOrCapacity(mAgents.GetCapacity()));
    if (!mAgents.Add(Ptr<ChoreAgent>(agent))) {
        delete agent;
        return false;
    }
    agent->SetChore(this);
    mNumAgents = mAgents.GetSize();
    return true;
}

// An index out of range is ignored. The position must be passed to every agent exactly once per
// removal, since each call shifts the greater indices down again.
void Chore::RemoveResource(int index) {
    if (index < 0 || index >= mResources.GetSize())
        return;
    ChoreResource *resource = mResources[index].get();
    mResources.RemoveAt(index);
    for (int i = 0; i < mAgents.GetSize(); ++i)
        mAgents[i]->RemoveResourceIndex(index);
    delete resource;
    mNumResources = mResources.GetSize();
}

// Removing an agent shifts the positions of those after it, so an index obtained from FindAgent
// earlier may no longer fit. No renumbering is done here.
void Chore::RemoveAgent(int index) {
    if (index < 0 || index >= mAgents.GetSize())
        return;
    ChoreAgent *agent = mAgents[index].get();
    mAgents.RemoveAt(index);
    mNumAgents = mAgents.GetSize();
    delete agent;
}

// Each pass removes the front record, so both loops end and both counts come out as 0. Going
// through RemoveResource keeps the agents' indices in step until the agents are removed as well.
void Chore::RemoveAll() {
    while (!mResources.IsEmpty())
        RemoveResource(0);
    while (!mAgents.IsEmpty())
        RemoveAgent(0);
}

// Must run after all the resources are in, because the list's size is the limit. With three
// resources, an agent's {0, 3, -1, 2} becomes {0, 2} and two are counted as dropped. The position
// advances only when an entry is kept, since a removal moves the next entry into it.
void Chore::DropInvalidResourceIndices(const String &fileName) {
    int dropped = 0;
    for (int a = 0; a < mAgents.GetSize(); ++a) {
        DCArray<int> &indices = mAgents[a]->mResources;
        for (int i = 0; i < indices.GetSize();) {
            if (indices[i] < 0 || indices[i] >= mResources.GetSize()) {
                indices.RemoveAt(i);
                ++dropped;
            } else {
                ++i;
            }
        }
    }
    if (dropped > 0)
        ConsoleOut(0) << "Chore \"" << fileName << "\": dropped " << dropped
                      << " chore agent resource indices outside the resource list.\n";
}

int Chore::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Chore &chore = *AsChore(pObj);
    MetaClassDescription *resourceType = GetMetaClassDescription<ChoreResource>();
    MetaClassDescription *agentType = GetMetaClassDescription<ChoreAgent>();

    if (stream->IsWrite()) {
        // The counts decide how many records follow; they are the lists' counts.
        chore.mNumResources = chore.mResources.GetSize();
        chore.mNumAgents = chore.mAgents.GetSize();
        bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
        // The call stands before `&& ok` so that every record is still written after an earlier
        // failure, while the failure itself is remembered.
        for (int i = 0; i < chore.mNumResources; ++i)
            ok = PerformMetaSerialize(chore.GetResource(i), resourceType, nullptr, stream) != eMetaOpFail && ok;
        for (int i = 0; i < chore.mNumAgents; ++i)
            ok = PerformMetaSerialize(chore.GetChoreAgent(i), agentType, nullptr, stream) != eMetaOpFail && ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }

    // The target may already hold records. They have to go before the member walk, since removing
    // them rewrites the counts that the walk is about to read.
    chore.RemoveAll();
    // Counts from a walk that did not read whole say nothing about what follows.
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail && !stream->HasFailed();
    // The stored counts are kept in locals because each add overwrites the members with the list's
    // current size: with 5 stored, mNumResources is 1 after the first record.
    const int32_t resources = chore.mNumResources, agents = chore.mNumAgents;
    if (ok) {
        // Three resources and two agents need at least 5 * 40 = 200 bytes. The sum is made in 64
        // bits because a large count times 40 would not fit in 32, and a negative count is taken
        // as 0 here and refused by the next test.
        const uint64_t need = static_cast<uint64_t>(resources < 0 ? 0 : resources) * kMinResourceBytes +
                              static_cast<uint64_t>(agents < 0 ? 0 : agents) * kMinAgentBytes;
        if (resources < 0 || agents < 0 || need > stream->GetBytesLeft()) {
            ConsoleOut(0) << "(\"" << stream->GetFileName() << "\") Chore counts of " << resources
                          << " resources and " << agents << " agents do not fit in the "
                          << static_cast<int64_t>(stream->GetBytesLeft()) << " bytes left.\n";
            stream->SetFailed();
            ok = false;
        }
    }
    // The first failure ends both loops. Resources come first, as they do when writing.
    for (int32_t i = 0; ok && i < resources; ++i)
        ok = ReadRecord<ChoreResource>(chore, &Chore::AddResource, *stream, resourceType);
    for (int32_t i = 0; ok && i < agents; ++i)
        ok = ReadRecord<ChoreAgent>(chore, &Chore::AddAgent, *stream, agentType);
    // After a broken read the counts describe what the lists really hold. If 5 were stored and the
    // third resource failed, the count is 3, as the failing record had joined before it was read.
    chore.mNumResources = chore.mResources.GetSize();
    chore.mNumAgents = chore.mAgents.GetSize();
    if (ok)
        chore.DropInvalidResourceIndices(stream->GetFileName());
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The order of the Member calls is the order in the stream, and it differs from the declaration
// order: mChoreSceneFile is stored before mRenderDelay. Reordering, adding or dropping a call
// changes the stored form.
void Chore::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sFlags, sLength, sNumResources, sNumAgents, sEditorProps, sSceneFile,
        sRenderDelay, sSynchronized, sDependencies;
    // Offsets are measured on a real, empty chore, which is destroyed again when the function
    // returns.
    const Chore probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Chore>(pDesc)
        .Extension("chore")
        .Operation<eMetaOpSetHandleObjectInfo>(&ChoreSetOwnerInfo)
        .Operation<eMetaOpAddToChoreInstance>(&MetaOperation_AddToChoreAgentInst)
        .Operation<eMetaOpGetLength>(&ChoreGetLength)
        .Operation<eMetaOpLoadDependantResources>(&ChoreLoadDependants)
        .Operation<eMetaOpObjectState>(&ChoreObjectState)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpSetObjectName>(&ChoreSetObjectName)
        .Operation<eMetaOpCollectTyped>(&ChoreCollectTyped)
        .Member<String>(sName, "mName", OffsetOf(probe, &Chore::mName))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &Chore::mFlags))
        .Member<float>(sLength, "mLength", OffsetOf(probe, &Chore::mLength))
        .Member<int32_t>(sNumResources, "mNumResources", OffsetOf(probe, &Chore::mNumResources))
        .Member<int32_t>(sNumAgents, "mNumAgents", OffsetOf(probe, &Chore::mNumAgents))
        .Member<PropertySet>(sEditorProps, "mEditorProps", OffsetOf(probe, &Chore::mEditorProps))
        .Member<String>(sSceneFile, "mChoreSceneFile", OffsetOf(probe, &Chore::mChoreSceneFile))
        .Member<int32_t>(sRenderDelay, "mRenderDelay", OffsetOf(probe, &Chore::mRenderDelay))
        .Member<Symbol>(sSynchronized, "mSynchronizedToLocalization",
                        OffsetOf(probe, &Chore::mSynchronizedToLocalization))
        .Member<DependencyLoader<1>>(sDependencies, "mDependencies", OffsetOf(probe, &Chore::mDependencies));
}
