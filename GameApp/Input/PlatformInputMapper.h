// The controller table's operations: PlatformInputMapper (its record, with the table rows and the
// counted release, is GameApp/InputMapper.h) turns the controller codes of game controllers
// (InputCodes.h: Xbox, Wii, PS3 and touch families) into engine input codes. One controller code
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

#include "Core/Containers/Ptr.h"
#include "GameApp/InputMapper.h"

class Agent;
class InputMapper;

// A counted copy of PlatformInputMapper::sInstance (null before PlatformInputMapper::Init).
Ptr<PlatformInputMapper> GetPlatformInputMapper();

// The controllers post their buttons through the controller table.
inline void PostPlatformInputEvent(int32_t platformCode, int32_t kind, float x, float y, Agent *agent,
                                   int32_t controller, InputMapper *filterMapper) {
    PlatformInputMapper::PostEvent(platformCode, kind, x, y, agent, controller, filterMapper);
}
