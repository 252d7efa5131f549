// Operation 20 of the math values that store their floats themselves: Vector3 (x, y, z) and
// Quaternion (x, y, z, w), each float as its 4 bytes in member order. The descriptions of these
// types install them (InstallMathSerializers does it for a description built elsewhere).
// Vector2 and Color have no serialiser of their own: the default member walk stores their
// floats (both carry class flag 0x2, so no block surrounds them).
// Invariant: a read that gets fewer bytes than the value holds answers 0.
#pragma once

#include "Core/Reflection/MetaClassDescription.h"

int MetaOperation_SerializeVector3(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData);
int MetaOperation_SerializeQuaternion(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                      void *pUserData);

// Installs the two serialisers on the given descriptions (either may be null) and records the
// bytes they always move (12 and 16), for the bounded readers of containers.
void InstallMathSerializers(MetaClassDescription *pVector3Desc, MetaClassDescription *pQuaternionDesc);
