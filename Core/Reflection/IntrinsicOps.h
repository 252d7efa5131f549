// The meta operations of the builtin number types and String: comparison (41), equivalence (9),
// object state (15), parse (10), print (23), conversion (6), interpolation (12), arithmetic (42)
// and the marker 14, installed by one registration step at start-up.
// Invariant: numbers print and parse as the original platform's C runtime does (32-bit long,
// "%ld" of 0xFFFFFFFF is "-1"); floats are equivalent only when their bit patterns are.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

// Installs the intrinsic operations on their types. A type's own earlier installation of an id
// stays in force. Runs once at start-up, before the engine's types are described; running it
// again is harmless.
void InitializeIntrinsicMetaOperations();

// The core part of the start-up registration: describes the builtins, String, Symbol, Flags,
// Vector2, PropertyValue, BinaryBuffer, ToolProps and EnumBase, then installs the intrinsic
// operations. The type registrations call it before describing the engine's own types.
void InitializeCoreMetaClassDescriptions();

// Interpolation of the math types, installed by their own descriptions' builders.
int MetaOperation_InterpolateVector3(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_InterpolateQuaternion(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
