// InputMapper: a named resource (extension "imap") that maps pairs of an engine input code
// (InputCodes.h) and an event kind to script functions, and the one queue every input event
// travels through. Devices and the game window post raw events (PostEvent); once per frame
// DispatchEvents polls the devices, lets newly activated mappers join, tracks the agent under the
// pointer and hands each queued event to each active mapper, which calls the script function of
// every matching mapping with an event table (CallScriptFunction). A mapper may hold handler
// tables: then the function name is called as a method of each handler instead.
//
// Stored form: a meta stream of `mName` and `mMappedEvents` (an int32 count, then per mapping its
// code, kind, function name and controller override). Cached function references and native
// callbacks are never stored.
//
// Lists: an active mapper is in exactly one of two lists, the pending list (activated since the
// last dispatch) or the active list (receives events, in the order mappers became active); an
// inactive mapper is in neither. The dispatch moves pending mappers over at its start, so a
// mapper activated during a script call receives events from the next dispatch on.
//
// Ownership: a mapping owns its cached function reference and its native callbacks; a mapper
// owns the handler references it holds and releases them when it deactivates (a deactivated
// mapper keeps no handler table alive in the script state). An active cached mapper holds a lock
// on its resource record, so the cache never unloads it while it is active, and the dispatch
// holds another for the length of each call into it.
//
// Invariants: main thread only; every dispatch empties the queue, an event is delivered at most
// once, and events posted during a dispatch are delivered in the same pass; a mapper removed from
// the active list during a dispatch is never called again in that pass.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Set.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class Agent;
class FunctionBase;
class HandleObjectInfo;

class InputMapper : public ListNode<InputMapper, 0> {
public:
    static constexpr const char kMetaTypeName[] = "class InputMapper";

    // One queued input event (the queue's element).
    struct RawEvent;
    // A native function called with each event a mapping matches, after its script function.
    using EventCallback = void (*)(const RawEvent &event);

    // One mapping: (code, kind) -> a script function name, possibly holding "<AGENT>".
    struct EventMapping {
        static constexpr const char kMetaTypeName[] = "struct InputMapper::EventMapping";

        int32_t mInputCode = 0;
        int32_t mEvent = 0;
        String mScriptFunction;
        // Reference of the global function named by mScriptFunction, 0 when none is cached.
        int32_t mFunctionRef = 0;
        // Native callbacks (Function1<RawEvent> records from the "Function1" pool), owned.
        LinkedList<FunctionBase, 0> mCallbacks;
        int32_t mControllerIndexOverride = -1;

        EventMapping() = default;
        // A copy takes the stored members only: no reference and no callbacks (each mapping
        // owns its own).
        EventMapping(const EventMapping &other);
        EventMapping &operator=(const EventMapping &other);
        // Moving hands the reference and the callbacks over with the mapping.
        EventMapping(EventMapping &&other) noexcept;
        EventMapping &operator=(EventMapping &&other) noexcept;
        // Releases the reference and deletes the callbacks.
        ~EventMapping();

        void ReleaseFunctionRef();

        // Members "mInputCode" and "mEvent" (enum flag 0x40, no values), "mScriptFunction",
        // "mControllerIndexOverride".
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

    private:
        void TakeFrom(EventMapping &other) noexcept;
        void DeleteCallbacks();
    };

    InputMapper();
    // Deactivates the mapper first, then frees its mappings (their references with them).
    ~InputMapper();
    InputMapper(const InputMapper &) = delete;
    InputMapper &operator=(const InputMapper &) = delete;

    // Extension "imap"; members "mName" then "mMappedEvents"; operations 20 (the member walk),
    // 22 (set the name), 0 (attach the owning record), 16 (nothing).
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    const String &GetName() const { return mName; }
    void SetName(const String &name) { mName = name; }
    HandleObjectInfo *GetObjectInfo() const { return mpObjectInfo; }
    void SetObjectInfo(HandleObjectInfo *record) { mpObjectInfo = record; }

    // ---- Activation and handlers ----------------------------------------------------------
    bool IsActive() const { return mbActive; }
    // See the header comment: true appends the mapper to the pending list (once), false takes it
    // out of both lists and releases its handler references. Either way the cached function
    // references are dropped, so names are looked up again.
    void SetActive(bool active);
    // Inserts a handler reference (the mapper owns it from now on); the first one activates.
    void AddHandler(int32_t ref);
    // Erases and releases a handler reference; when none is left the mapper deactivates.
    void RemoveHandler(int32_t ref);
    const Set<int> &GetHandlers() const { return mHandlers; }
    bool IsPending() const { return mList == eListPending; }

    // ---- Mappings (indices outside the array are ignored) ----------------------------------
    int32_t GetMappingCount() const { return mMappedEvents.GetSize(); }
    const EventMapping *GetMapping(int32_t index) const { return mMappedEvents.ElementAt(index); }
    const DCArray<EventMapping> &GetMappings() const { return mMappedEvents; }
    void AddEvent(int32_t code, int32_t kind, const String &function, int32_t controllerOverride);
    void AddEvent(int32_t code, int32_t kind, EventCallback callback, int32_t controllerOverride);
    void AddEventCallback(int32_t index, EventCallback callback);
    void DeleteEvent(int32_t index);
    void SetInput(int32_t index, int32_t code);
    void SetEvent(int32_t index, int32_t kind);
    void SetControllerOverride(int32_t index, int32_t value);
    // Stores the name cut at its last "(" (of at most its first 999 characters), so OnAction()
    // is stored as OnAction, and drops the cached reference.
    void SetCallback(int32_t index, const String &name);

    // ---- The queue and the dispatch (InputDispatch.cpp) ------------------------------------
    // The input switch: while off nothing is queued and the dispatch discards the queue. It is
    // the game window's switch, which its message modes drive.
    static void SetInputEnabled(bool enabled);
    static bool IsInputEnabled();
    // Queues an event (nothing while input is off). It refers to the agent when one is given and
    // is delivered only to the filter mapper when one is given.
    static void PostEvent(int32_t code, int32_t kind, float x, float y, Agent *agent, int32_t controller,
                          InputMapper *filterMapper);
    // The per-frame step: device polls, pending mappers join, rollover, delivery, queue emptied.
    static void DispatchEvents();
    // One mapper handles one event: every matching mapping calls its script function (or its
    // handlers' methods) with an event table, then its native callbacks.
    void CallScriptFunction(const RawEvent &event);
    static int32_t GetQueuedEventCount();
    // Destroys every queued event unseen (shutdown).
    static void DiscardQueuedEvents();
    static const RawEvent *GetQueuedEvent(int32_t index);
    // Forgets the agent under the pointer without posting anything.
    static void ResetRolloverStatus();

    // ---- Global releases -----------------------------------------------------------------
    // Shutdown: empties the handlers of every active, then every pending, mapper and
    // deactivates it.
    static void ReleaseAll();
    // Script-state shutdown: releases every handler reference (and every cached function
    // reference) of the active and the pending mappers; the mappers stay active.
    static void ReleaseAllHandlerReferences();

    static const LinkedList<InputMapper, 0> &GetActiveMappers();
    static const LinkedList<InputMapper, 0> &GetNewlyActiveMappers();

private:
    enum ListId : uint8_t { eListNone, eListPending, eListActive };

    EventMapping *Mapping(int32_t index) { return mMappedEvents.ElementAt(index); }
    // Makes queued events filtered to this (dying) mapper reach no mapper at all.
    void ForgetQueuedFilters();
    static FunctionBase *MakeCallback(EventCallback callback);
    void ReleaseHandlerReferences();
    void DropFunctionReferences();
    // Takes the mapper out of whichever list holds it (moving a running dispatch past it).
    void Unlink();
    void LinkInto(ListId list);
    friend struct InputMapperLists;

    Set<int> mHandlers;
    String mName;
    bool mbActive = false;
    ListId mList = eListNone;
    DCArray<EventMapping> mMappedEvents;
    HandleObjectInfo *mpObjectInfo = nullptr; // the owning record, not counted
};

// One queued input event: key or button, event kind, position, controller, the mappers it is
// filtered to and a weak pointer to the object it concerns. Its filter is its own storage (copies
// never share it); copies of an event share its weak pointer's slot, each holding one count on it.
struct InputMapper::RawEvent {
    static constexpr const char kMetaTypeName[] = "struct InputMapper::RawEvent";

    // Set by the code that queues the event; a new event starts at zero.
    int32_t mKey = 0;        // the input code
    int32_t mType = 0;       // the event kind
    float mX = 0.0f;
    float mY = 0.0f;
    int32_t mController = 0; // the controller index
    // Not a member: fills the gap before the filter, so the record has no indeterminate
    // padding bytes (the default equivalence compares records byte by byte).
    int32_t mReserved = 0;
    DArray<InputMapper *> mIMAPFilter;
    WeakPtr<WeakPointerID> mpObject; // the object the event concerns (not a member)

    RawEvent() = default;
    // Copies the five leading members, gives the copy its own filter storage of the
    // source's capacity, and shares the weak pointer's slot (its count grows by 1).
    RawEvent(const RawEvent &other) = default;
    // Copies the five leading members; the filter keeps its storage when that holds the
    // source's capacity (capacity = the larger of the two); the weak pointer takes the
    // source's slot (counted first, so the old slot is released safely).
    RawEvent &operator=(const RawEvent &other);

    // Members "mKey", "mType" (enumeration members with empty value lists), "mX", "mY",
    // "mController", "mIMAPFilter"; no class flags, no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
