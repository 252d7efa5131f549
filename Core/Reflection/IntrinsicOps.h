// The meta operations of the builtin number types and String: comparison (41), equivalence (9),
// object state (15), parse (10), print (23), conversion (6), interpolation (12), arithmetic (42)
// and the marker 14, installed by the first phase of the start-up registration.
// Invariant: numbers print and parse as the original platform's C runtime does (32-bit long,
// "%ld" of 0xFFFFFFFF is "-1"); floats are equivalent only when their bit patterns are.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaRegistration.h"

// The operation sets of the intrinsic types, one installer per id, in the order the start-up
// registration runs them: serialise (20), print (23), parse (10), the marker 14, object state
// (15), equivalence (9), interpolation (12), conversion (6), comparison (41), arithmetic (42).
// Each builds the descriptions it touches when they are not built yet; a type's own earlier
// installation of an id stays in force, so running an installer again is harmless.
void InstallIntrinsicSerializeOperations();
void InstallIntrinsicToStringOperations();
void InstallIntrinsicFromStringOperations();
void InstallIntrinsicOperation14();
void InstallIntrinsicObjectStateOperations();
void InstallIntrinsicEquivalenceOperations();
void InstallIntrinsicInterpolateOperations();
void InstallIntrinsicConvertOperations();
void InstallIntrinsicComparisonOperations();
void InstallIntrinsicArithmeticOperations();

// All of the above in order, then operation 48 of the core's animatable value types.
void InitializeIntrinsicMetaOperations();

// The core's part of the start-up registration (one phase per call, see MetaRegistration.h):
// the operations phase runs InitializeIntrinsicMetaOperations; the types phase describes the
// builtins, String, Symbol, Flags, the math values, BinaryBuffer, ToolProps, EnumBase, the fixed
// arrays and the container instances whose elements are core types; the core has no resource
// types. Its one list of core types is here, in CoreTypeDescriptions.cpp.
void InitializeCoreMetaClassDescriptions(MetaRegistrationPhase phase);

// Interpolation of the math types, installed by their own descriptions' builders.
int MetaOperation_InterpolateVector3(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_InterpolateQuaternion(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
