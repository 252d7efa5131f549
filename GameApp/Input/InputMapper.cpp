// Input mappers: mappings, activation, handlers, the global lists and the "imap" description.
// The queue and the dispatch are in InputDispatch.cpp.
#include "GameApp/Input/InputMapper.h"

#include <cstddef>
#include <utility>

#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/Input/InputMapperInternal.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Script/ScriptManager.h"

// ---- Global lists --------------------------------------------------------------------------------

LinkedList<InputMapper, 0> &InputMapperLists::Pending() {
    // A function-local static is built on first use, so the list is already constructed even when
    // a mapper activates during the static initialisation of another source file.
    static LinkedList<InputMapper, 0> sList;
    return sList;
}

LinkedList<InputMapper, 0> &InputMapperLists::Active() {
    static LinkedList<InputMapper, 0> sList;
    return sList;
}

// Returns the pointer by reference because Unlink has to move it while a dispatch is walking the
// active list. Null means there is no position to maintain.
InputMapper *&InputMapperLists::DispatchCursor() {
    static InputMapper *spCursor = nullptr;
    return spCursor;
}

const LinkedList<InputMapper, 0> &InputMapper::GetActiveMappers() { return InputMapperLists::Active(); }
const LinkedList<InputMapper, 0> &InputMapper::GetNewlyActiveMappers() { return InputMapperLists::Pending(); }

// mList selects the list to remove from, so it must agree with real membership. Resetting it to
// eListNone makes a second call harmless and lets LinkInto accept the mapper again.
void InputMapper::Unlink() {
    switch (mList) {
    case eListPending:
        InputMapperLists::Pending().Remove(this);
        break;
    case eListActive: {
        InputMapper *&cursor = InputMapperLists::DispatchCursor();
        // The successor has to be read while this node is still linked. With active mappers A, B,
        // C and the cursor at B, unlinking B moves the cursor to C, while unlinking A leaves it at
        // B.
        if (cursor == this)
            cursor = LinkedList<InputMapper, 0>::Next(this);
        InputMapperLists::Active().Remove(this);
        break;
    }
    case eListNone:
        break;
    }
    mList = eListNone;
}

void InputMapper::LinkInto(ListId list) {
    // A mapper that already sits in a list is refused, so moving it takes an Unlink first. This
    // keeps it from being linked twice through its single set of links.
    if (list == eListNone || mList != eListNone)
        return;
    LinkedList<InputMapper, 0> &target = list == eListPending ? InputMapperLists::Pending() : InputMapperLists::Active();
    // The list id is recorded only after the list accepted the node, so a failed append leaves the
    // mapper marked as being in no list.
    if (target.AddTail(this))
        mList = list;
}

// ---- EventMapping -----------------------------------------------------------------------------------

InputMapper::EventMapping::EventMapping(const EventMapping &other)
    : mInputCode(other.mInputCode), mEvent(other.mEvent), mScriptFunction(other.mScriptFunction),
      mControllerIndexOverride(other.mControllerIndexOverride) {}

InputMapper::EventMapping &InputMapper::EventMapping::operator=(const EventMapping &other) {
    // Without this test a self-assignment would throw away the mapping's own reference and
    // callbacks before copying.
    if (this == &other)
        return *this;
    // The cached reference belongs to the old function name and the callbacks to the old mapping,
    // so both go before the fields change. The target ends with reference 0 and no callbacks.
    ReleaseFunctionRef();
    DeleteCallbacks();
    mInputCode = other.mInputCode;
    mEvent = other.mEvent;
    mScriptFunction = other.mScriptFunction;
    mControllerIndexOverride = other.mControllerIndexOverride;
    return *this;
}

// The default member initialisers have already set the reference to 0 and left the callback list
// empty, which is the state TakeFrom needs.
InputMapper::EventMapping::EventMapping(EventMapping &&other) noexcept { TakeFrom(other); }

InputMapper::EventMapping &InputMapper::EventMapping::operator=(EventMapping &&other) noexcept {
    if (this != &other) {
        ReleaseFunctionRef();
        DeleteCallbacks();
        TakeFrom(other);
    }
    return *this;
}

InputMapper::EventMapping::~EventMapping() {
    ReleaseFunctionRef();
    DeleteCallbacks();
}

// The target must hold no reference and no callbacks on entry: the reference is overwritten
// without being released, and the callbacks are appended to whatever is there. Move assignment
// therefore clears both first.
void InputMapper::EventMapping::TakeFrom(EventMapping &other) noexcept {
    mInputCode = other.mInputCode;
    mEvent = other.mEvent;
    mScriptFunction = std::move(other.mScriptFunction);
    // The source drops to 0, so its destructor does not release the same reference a second time.
    mFunctionRef = std::exchange(other.mFunctionRef, 0);
    mControllerIndexOverride = other.mControllerIndexOverride;
    // The callbacks are relinked one by one: the list records its ends, not a shared node.
    while (FunctionBase *callback = other.mCallbacks.RemoveHead())
        mCallbacks.AddTail(callback);
}

void InputMapper::EventMapping::ReleaseFunctionRef() {
    // The field is zeroed before the release runs. With reference 7, the field becomes 0 and then
    // 7 is released, so a repeated or nested call finds nothing to do.
    if (mFunctionRef != 0)
        ScriptManager::ReleaseReference(std::exchange(mFunctionRef, 0));
}

void InputMapper::EventMapping::DeleteCallbacks() {
    // Each callback leaves the list before it is deleted, so the list never links to a freed node.
    while (FunctionBase *callback = mCallbacks.RemoveHead())
        delete callback;
}

void InputMapper::EventMapping::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCode, sEvent, sFunction, sOverride;
    MetaBuilder<EventMapping>(pDesc)
        .Member<int>(sCode, "mInputCode", int32_t(offsetof(EventMapping, mInputCode)), eMetaMemberEnum)
        .Member<int>(sEvent, "mEvent", int32_t(offsetof(EventMapping, mEvent)), eMetaMemberEnum)
        .Member<String>(sFunction, "mScriptFunction", int32_t(offsetof(EventMapping, mScriptFunction)))
        .Member<int>(sOverride, "mControllerIndexOverride", int32_t(offsetof(EventMapping, mControllerIndexOverride)));
}

// ---- InputMapper --------------------------------------------------------------------------------------

InputMapper::InputMapper() = default;

InputMapper::~InputMapper() {
    // Deactivation comes first because it still needs the record pointer to give back its lock,
    // and it takes the mapper out of its list before the links are destroyed.
    SetActive(false);
    ForgetQueuedFilters();
    mpObjectInfo = nullptr;
}

void InputMapper::DropFunctionReferences() {
    for (EventMapping &mapping : mMappedEvents)
        mapping.ReleaseFunctionRef();
}

// Empties the set without changing the active state; callers that want deactivation do that
// themselves. For a set of -1 and 5, only 5 is released, but both entries are gone afterwards.
void InputMapper::ReleaseHandlerReferences() {
    for (int ref : mHandlers)
        if (ref != -1)
            ScriptManager::ReleaseReference(ref);
    mHandlers.Clear();
}

void InputMapper::SetActive(bool active) {
    // Repeating the current state does nothing: a second activation takes no second lock and does
    // not move the mapper to the end of the pending list.
    if (active == mbActive)
        return;
    DropFunctionReferences();
    // The flag changes before the handlers, lock and lists are touched, so a nested call asking
    // for the same state returns at once.
    mbActive = active;
    if (active) {
        if (mpObjectInfo != nullptr)
            mpObjectInfo->ModifyLockCount(1);
        // LinkInto refuses a mapper that is still linked, so one found in the active list has to
        // leave it before it can join the pending list.
        if (mList == eListActive)
            Unlink();
        LinkInto(eListPending);
        return;
    }
    // A deactivated mapper keeps no handler table alive.
    ReleaseHandlerReferences();
    if (mpObjectInfo != nullptr)
        mpObjectInfo->ModifyLockCount(-1);
    Unlink();
}

void InputMapper::AddHandler(int32_t ref) {
    // Only the step from no handlers to one activates. With 12 already held, adding 15 makes the
    // size 2 and leaves the state alone. Deactivation clears the set, so the next handler added
    // counts as the first again.
    if (mHandlers.Insert(ref) && mHandlers.GetSize() == 1)
        SetActive(true);
}

void InputMapper::RemoveHandler(int32_t ref) {
    // The reference is released only if the set really held it, so an unknown value cannot cost
    // someone else's reference.
    if (mHandlers.Remove(ref) && ref != -1)
        ScriptManager::ReleaseReference(ref);
    // This test runs even when nothing was removed, so calling this on a mapper that is active
    // without handlers deactivates it.
    if (mHandlers.IsEmpty())
        SetActive(false);
}

void InputMapper::ReleaseAll() {
    // The head is fetched afresh on each pass because deactivation unlinks it. The active list is
    // drained first, so a mapper activated by a release along the way lands in the pending list
    // and is caught by the second round.
    for (LinkedList<InputMapper, 0> *list : {&InputMapperLists::Active(), &InputMapperLists::Pending()})
        while (InputMapper *mapper = list->GetHead()) {
            mapper->SetActive(false); // releases and empties its handlers first
            // SetActive returns early for a mapper whose flag is already false, which would leave
            // it at the head. The mapper itself is touched again only when the list still holds
            // it.
            if (list->GetHead() == mapper)
                mapper->Unlink(); // never loop on a mapper the list still holds
        }
}

void InputMapper::ReleaseAllHandlerReferences() {
    // Walking by Next works here because neither release unlinks a mapper. A handler added later
    // makes the size 1 again, and SetActive(true) then returns at once because the mapper is still
    // active.
    for (LinkedList<InputMapper, 0> *list : {&InputMapperLists::Active(), &InputMapperLists::Pending()})
        for (InputMapper *mapper = list->GetHead(); mapper != nullptr; mapper = LinkedList<InputMapper, 0>::Next(mapper)) {
            mapper->ReleaseHandlerReferences();
            // A cached function reference would name a value of the closed state.
            mapper->DropFunctionReferences();
        }
}

// ---- Mappings -------------------------------------------------------------------------------------------

void InputMapper::AddEvent(int32_t code, int32_t kind, const String &function, int32_t controllerOverride) {
    EventMapping *mapping = mMappedEvents.Emplace();
    if (mapping == nullptr)
        return;
    mapping->mInputCode = code;
    mapping->mEvent = kind;
    mapping->mScriptFunction = function;
    mapping->mControllerIndexOverride = controllerOverride;
}

void InputMapper::AddEvent(int32_t code, int32_t kind, EventCallback callback, int32_t controllerOverride) {
    AddEvent(code, kind, String(), controllerOverride);
    // An appended mapping is the last one, so its index is the size less one: with four mappings
    // it is 3. Its function name is empty, leaving only the native callback.
    AddEventCallback(mMappedEvents.GetSize() - 1, callback);
}

void InputMapper::AddEventCallback(int32_t index, EventCallback callback) {
    EventMapping *mapping = Mapping(index);
    if (mapping == nullptr || callback == nullptr)
        return;
    // The mapping's list takes ownership of the new record, and DeleteCallbacks frees it later.
    // Appending at the tail keeps callbacks in the order they were added.
    if (FunctionBase *made = MakeCallback(callback))
        mapping->mCallbacks.AddTail(made);
}

// Indices above the removed one shift: after deleting 1 from 0, 1, 2, the old mapping 2 answers to
// 1. To delete several by index, work from the highest down.
void InputMapper::DeleteEvent(int32_t index) {
    // The later mappings move down with their references and callbacks; the removed one's go.
    mMappedEvents.RemoveAt(index);
}

// The cached reference depends only on the function name, so changing the code, the kind or the
// override leaves it valid. Only SetCallback has to drop it.
void InputMapper::SetInput(int32_t index, int32_t code) {
    if (EventMapping *mapping = Mapping(index))
        mapping->mInputCode = code;
}

void InputMapper::SetEvent(int32_t index, int32_t kind) {
    if (EventMapping *mapping = Mapping(index))
        mapping->mEvent = kind;
}

void InputMapper::SetControllerOverride(int32_t index, int32_t value) {
    if (EventMapping *mapping = Mapping(index))
        mapping->mControllerIndexOverride = value;
}

void InputMapper::SetCallback(int32_t index, const String &name) {
    EventMapping *mapping = Mapping(index);
    if (mapping == nullptr)
        return;
    constexpr size_t kLongestName = 999;
    // The length cut comes before the bracket search, so a bracket past the first 999 characters
    // has no effect.
    String cut = name.size() > kLongestName ? String(name.substr(0, kLongestName)) : name;
    // Searching from the end removes only the last group: "Foo(a)(b)" becomes "Foo(a)". A name
    // without a bracket is stored whole, and one that starts with its only bracket becomes empty.
    const size_t bracket = cut.rfind('(');
    if (bracket != String::npos)
        cut.erase(bracket);
    // A kept reference would go on naming the previous function after the name changed. Native
    // callbacks stay attached.
    mapping->ReleaseFunctionRef();
    mapping->mScriptFunction = cut;
}

// ---- Description -------------------------------------------------------------------------------------

namespace {

int SerializeMapper(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    // Folds the result of the default walk into two values: anything other than eMetaOpFail is
    // reported as eMetaOpSucceed.
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail ? eMetaOpSucceed
                                                                                            : eMetaOpFail;
}

int SetMapperName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<InputMapper *>(pObj)->SetName(*static_cast<const String *>(pUserData));
    return eMetaOpSucceed;
}

int SetMapperRecord(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    auto *mapper = static_cast<InputMapper *>(pObj);
    auto *record = static_cast<HandleObjectInfo *>(pUserData);
    // A null record is accepted and detaches the mapper. Attaching takes no lock; SetActive locks
    // and unlocks whichever record is set at the time, so the record must stay the same from
    // activation to deactivation.
    mapper->SetObjectInfo(record);
    // The cache names only the objects it loads from another path; a mapper written without a
    // name of its own takes its resource's, which scripts see in the list of active mappers.
    if (record != nullptr && mapper->GetName().empty())
        mapper->SetName(record->GetName());
    return eMetaOpSucceed;
}

int NothingToDo(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void InputMapper::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sName, sMappings;
    // The list links come first, so the mapper is not standard-layout: offsets from a probe.
    const InputMapper probe;
    // The probe is never activated, so the SetActive(false) in its destructor returns at once and
    // touches no list. Handlers, the active flag and the record are run-time state and stay out of
    // the description.
    MetaBuilder<InputMapper>(pDesc)
        .Extension("imap")
        .Operation<eMetaOpSerialize>(&SerializeMapper)
        .Operation<eMetaOpSetObjectName>(&SetMapperName)
        .Operation<eMetaOpSetHandleObjectInfo>(&SetMapperRecord)
        .Operation<eMetaOpMarker16>(&NothingToDo)
        .Member<String>(sName, "mName", ContainerMeta::OffsetOf(probe, &InputMapper::mName))
        .Member<DCArray<EventMapping>>(sMappings, "mMappedEvents",
                                       ContainerMeta::OffsetOf(probe, &InputMapper::mMappedEvents));
}

// --- The queued event ---------------------------------------------------------------------

InputMapper::RawEvent &InputMapper::RawEvent::operator=(const RawEvent &other) {
    // Without this test a self-assignment would zero the filter's size and then copy nothing back,
    // losing the filter.
    if (this == &other)
        return *this;
    mKey = other.mKey;
    mType = other.mType;
    mX = other.mX;
    mY = other.mY;
    mController = other.mController;
    // The filter keeps its block when it is large enough for the source's capacity.
    DArray<InputMapper *> &filter = mIMAPFilter;
    const DArray<InputMapper *> &source = other.mIMAPFilter;
    // The size is zeroed before any allocation, so a failed one leaves an empty filter and not
    // stale mappers from the previous event.
    filter.mSize = 0;
    if (filter.mpStorage != nullptr && filter.mCapacity < source.mCapacity)
        filter.Release();
    // A block of capacity 8 is kept for a source of capacity 4. A filter without a block, copying
    // 3 entries from a source of capacity 4, asks for 4. An empty source allocates nothing.
    const int32_t wanted = filter.mCapacity > source.mCapacity ? filter.mCapacity : source.mCapacity;
    if (source.mSize > 0) {
        if (filter.mpStorage == nullptr && !filter.GrowBy(wanted > source.mSize ? wanted : source.mSize))
            return *this; // no memory: the filter stays empty
        // Only the pointers are copied; an event does not own the mappers it is filtered to, which
        // is why a dying mapper calls ForgetQueuedFilters.
        for (int32_t i = 0; i < source.mSize; ++i)
            filter.mpStorage[i] = source.mpStorage[i];
        filter.mSize = source.mSize;
    }
    mpObject = other.mpObject;
    return *this;
}

// The members of the event are plain fields of a standard-layout struct.
void InputMapper::RawEvent::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sKey, sType, sX, sY, sController, sFilter;
    MetaBuilder<RawEvent>(pDesc)
        .Member<int32_t>(sKey, "mKey", offsetof(RawEvent, mKey), eMetaMemberEnum)
        .Member<int32_t>(sType, "mType", offsetof(RawEvent, mType), eMetaMemberEnum)
        .Member<float>(sX, "mX", offsetof(RawEvent, mX))
        .Member<float>(sY, "mY", offsetof(RawEvent, mY))
        .Member<int32_t>(sController, "mController", offsetof(RawEvent, mController))
        .Member<DArray<InputMapper *>>(sFilter, "mIMAPFilter", offsetof(RawEvent, mIMAPFilter));
}
