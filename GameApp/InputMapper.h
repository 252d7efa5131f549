// Input records: InputMapper::RawEvent, one queued input event (key or button, event kind,
// position, controller, the mappers it is filtered to and a weak pointer to the object it
// concerns); PlatformInputMapper, a counted table that maps the platform's input codes to the
// engine's, with its pairs PlatformInputMapper::EventMapping; and their descriptions. The input
// mapping itself (what queues events and fills the tables) builds on these.
//
// Invariants: a RawEvent's filter is its own storage (copies never share it); copies of an event
// share its weak pointer's slot, each holding one count on it; a PlatformInputMapper is freed
// with the release of its last counted reference.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Containers/WeakPtr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "GameApp/Input/InputMapper.h"

class Agent;

// The mapper class itself is GameApp/Input/InputMapper.h; its queued event is defined here.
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

class PlatformInputMapper {
public:
    static constexpr const char kMetaTypeName[] = "class PlatformInputMapper";

    struct EventMapping {
        static constexpr const char kMetaTypeName[] = "struct PlatformInputMapper::EventMapping";
        int32_t mPlatformInputCode = 0;
        int32_t mInputCode = 0;
        // Members "mPlatformInputCode", "mInputCode"; no class flags, no operations.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    int32_t mRefCount = 0;
    String mName;
    DCArray<EventMapping> mEventMappings;

    // Made on the engine heap; freed by the release of its last counted reference.
    static PlatformInputMapper *Create() { return new PlatformInputMapper(); }

    // The table's operations (GameApp/Input/PlatformInputMapper.h).
    static constexpr int32_t kRowCount = 50;
    static void Init();
    static void Shutdown();
    void GetPlatformInputCodes(int32_t inputCode, DCArray<int> &out) const;
    static void PostEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent, int32_t controller,
                          InputMapper *filterMapper);
    static Ptr<PlatformInputMapper> sInstance;

private:
    PlatformInputMapper() = default;
    ~PlatformInputMapper() = default;
    friend void PtrModifyRefCount(PlatformInputMapper *mapper, int delta);
};

// The count hook of Ptr<PlatformInputMapper>: +1 counts a holder; -1 drops one, and the holder
// that held the last count destroys and frees the mapper.
void PtrModifyRefCount(PlatformInputMapper *mapper, int delta);
