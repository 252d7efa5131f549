// The controller table: PlatformInputMapper, a counted table of pairs
// PlatformInputMapper::EventMapping (freed with the release of its last counted reference), turns
// the controller codes of game controllers (InputCodes.h: Xbox, Wii, PS3 and touch families)
// into engine input codes. One controller code
// may yield several engine codes (Xbox A is pad button 0 and also the left mouse button), and the
// same table lists, for each engine code, the controller buttons that give it (the suffix of
// GetInputCodeName). The table is built in code by PlatformInputMapper::Init at start-up; no file
// is read for it.
//
// Invariants: the one instance lives in PlatformInputMapper::sInstance from Init until
// PlatformInputMapper::Shutdown or the process exit; its table has exactly the 50 rows of Init in
// their order and is never edited; the object lives while a counted pointer holds it (a second
// Init replaces the instance, and the old one is deleted when its last holder lets go).
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"

class Agent;
class InputMapper;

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

// A counted copy of PlatformInputMapper::sInstance (null before PlatformInputMapper::Init).
Ptr<PlatformInputMapper> GetPlatformInputMapper();

// The controllers post their buttons through the controller table.
inline void PostPlatformInputEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent,
                                   int32_t controller, InputMapper *filterMapper) {
    PlatformInputMapper::PostEvent(platformCode, kind, x, y, agent, controller, filterMapper);
}
