// SingleVector3Value: a constant Vector3 whose stored form is one packed 32-bit word: x, y and z
// as 10-bit codes (bits 0-9, 10-19, 20-29) over a symmetric range R chosen by bits 30-31 (0: 1.0,
// 1: 1.5, 2: 2.0); code q decodes to -R + 2R q / 1023, clamped. The word 0xFFFFFFFF is an escape
// after which the plain vector follows (three floats). The engine writes only the escape form,
// which keeps every vector exactly.
// A word of range index 3 other than the escape is refused: the read fails and the value stays.
// It answers as a SingleValue<Vector3>; only its stored form and description are its own.
#pragma once

#include <cstdint>

#include "Animation/Values/SingleValue.h"
#include "Core/Math/Vector3.h"

class SingleVector3Value : public SingleValue<Vector3> {
public:
    static constexpr const char kMetaTypeName[] = "class SingleVector3Value";
    static constexpr uint32_t kEscape = 0xFFFFFFFFu;

    // The vector of a packed word; false for a word of range index 3 (the escape included).
    static bool DecodeWord(uint32_t word, Vector3 &out);

    MetaClassDescription *GetMetaClassDescription() override {
        return ::GetMetaClassDescription<SingleVector3Value>();
    }

    // Operation 20: reads the packed word (and the plain vector after the escape); writes the
    // escape and the plain vector. Fails on a short stream or a refused word.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData);
    // One member, "Baseclass_AnimationValueInterfaceBase"; operation 20.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        DescribeConstantValue<SingleVector3Value>(pDesc, &MetaOperation_Serialize);
    }
};
