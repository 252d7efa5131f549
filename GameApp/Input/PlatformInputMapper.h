// PlatformInputMapper: the fixed table that turns the controller codes of game controllers
// (InputCodes.h: Xbox, Wii, PS3 and touch families) into engine input codes. One controller code
// may yield several engine codes (Xbox A is pad button 0 and also the left mouse button), and the
// same table lists, for each engine code, the controller buttons that give it (the suffix of
// GetInputCodeName). The table is built in code by Init at start-up; no file is read for it.
//
// Invariants: the one instance lives in PlatformInputMapper::sInstance from Init until process
// exit; its table has exactly the 50 rows of Init in their order and is never edited; the
// object lives while a counted pointer holds it (a second Init replaces the instance, and the
// old one is deleted when its last holder lets go).
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/String.h"

class Agent;
class InputMapper;

class PlatformInputMapper {
public:
    static constexpr const char kMetaTypeName[] = "class PlatformInputMapper";

    // One row: a controller code and the engine code it yields.
    struct EventMapping {
        static constexpr const char kMetaTypeName[] = "struct PlatformInputMapper::EventMapping";
        int32_t mPlatformInputCode = 0;
        int32_t mInputCode = 0;
    };

    static constexpr int32_t kRowCount = 50;

    PlatformInputMapper() = default;
    PlatformInputMapper(const PlatformInputMapper &) = delete;
    PlatformInputMapper &operator=(const PlatformInputMapper &) = delete;

    // Makes a new instance with the 50 rows, stores it in sInstance and releases the previous
    // instance (deleted unless someone else still holds it).
    static void Init();
    // Releases the instance (the process exit does this; tests call it to start over).
    static void Shutdown();

    // Empties `out` and appends the controller code of every row that yields `inputCode`, in
    // table order.
    void GetPlatformInputCodes(int32_t inputCode, DCArray<int> &out) const;
    // Posts one input event (InputMapper::PostEvent) per row of the controller code, in table
    // order, with that row's engine code and the other arguments unchanged. Nothing without an
    // instance.
    static void PostEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent, int32_t controller,
                          InputMapper *filterMapper);

    const DCArray<EventMapping> &GetMappings() const { return mEventMappings; }
    int32_t GetRefCount() const { return mRefCount; }

    // Count hook of Ptr<PlatformInputMapper>: a release that brings the count to 0 deletes.
    void ModifyRefCount(int delta);

    // The single instance, held by one counted pointer.
    static Ptr<PlatformInputMapper> sInstance;

private:
    ~PlatformInputMapper() = default;
    void AddRow(int32_t platformCode, int32_t inputCode);

    int32_t mRefCount = 0;
    String mName; // nothing sets it
    DCArray<EventMapping> mEventMappings;
};

inline void PtrModifyRefCount(PlatformInputMapper *mapper, int delta) { mapper->ModifyRefCount(delta); }

// A counted copy of PlatformInputMapper::sInstance (null before PlatformInputMapper::Init).
Ptr<PlatformInputMapper> GetPlatformInputMapper();

// The controllers post their buttons through the controller table.
inline void PostPlatformInputEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent,
                                   int32_t controller, InputMapper *filterMapper) {
    PlatformInputMapper::PostEvent(platformCode, kind, x, y, agent, controller, filterMapper);
}
