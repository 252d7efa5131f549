// SingleQuaternionValue: a constant rotation whose stored form is one packed 32-bit word
// (Quaternion::Pack32 / Unpack32): the signs of x, y and z (bits 0-2), an 11-bit code c of w
// (w = 1 - (c / 2047)^2, c = 0 the identity) and an 18-bit index of the direction of (x, y, z)
// over one octant (rows of pitch, each row spread in yaw). Writing normalises the held rotation
// (the value keeps the normalised rotation) and codes q and -q alike.
// It answers as a SingleValue<Quaternion>; only its stored form and description are its own.
#pragma once

#include "Animation/Values/SingleValue.h"
#include "Core/Math/Quaternion.h"

class SingleQuaternionValue : public SingleValue<Quaternion> {
public:
    static constexpr const char kMetaTypeName[] = "class SingleQuaternionValue";

    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<SingleQuaternionValue>();
    }

    // Operation 20: the packed word. Fails on a short stream (the value stays then).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // One member, "Baseclass_AnimationValueInterfaceBase"; operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        DescribeConstantValue<SingleQuaternionValue>(pDesc, &MetaOperation_Serialize);
    }
};
