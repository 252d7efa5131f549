// The start-up registration of type descriptions. Lookups by file extension and by type-name hash
// search only descriptions that are already built, so at start-up every subsystem describes its
// types once, in a fixed order: one registration function per subsystem, next to its code, and
// one list of those functions (InitializeAllMetaClassDescriptions, at the top of the program).
// No description registers itself from a static object: static libraries drop unreferenced
// objects, and link order would decide which installer of an operation comes first.
// Invariants: each type is named in exactly one registration; a registration builds its
// descriptions through their getters, which build a description only while its initialised flag
// is clear, so running a registration twice, or after something reached a type early, changes
// nothing.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

// The three phases of the start-up registration, run in this order: the operation sets of the
// intrinsic and animatable value types, the described types, and last the resource types with
// their handles and the animated-value descriptions of every animatable type.
enum class MetaRegistrationPhase { eOperations, eTypes, eResources };

// One subsystem's registration: it describes the subsystem's own types (each exactly once, in a
// fixed order) for the phase it is given. It is called once per phase and per start-up, after
// the registrations of the subsystems below it.
using MetaSubsystemRegistration = void (*)(MetaRegistrationPhase phase);

// Runs every phase over the registrations in the given order: the phase order first, then the
// order of the list. Each entry builds its descriptions through their getters, so a description
// that something reached earlier is left as it is.
void RunMetaRegistrations(const MetaSubsystemRegistration *registrations, int count);
template <int N> void RunMetaRegistrations(const MetaSubsystemRegistration (&registrations)[N]) {
    RunMetaRegistrations(registrations, N);
}

// Registers types by building their descriptions through their getters, in argument order.
template <class... T> void MetaRegisterTypes() { (GetMetaClassDescription<T>(), ...); }
