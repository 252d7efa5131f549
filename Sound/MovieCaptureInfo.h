// MovieCaptureInfo: the settings of a movie capture: frames per second and the video compressor
// (a four-character code). Only the values and their description live here; no capture is made.
#pragma once

#include <cstdint>

#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/MetaClassDescription.h"

class MovieCaptureInfo {
public:
    static constexpr const char kMetaTypeName[] = "class MovieCaptureInfo";

    // The compressor; text forms are the value names, exactly.
    struct EnumCompressorType : public EnumBase {
        static constexpr const char kMetaTypeName[] = "class MovieCaptureInfo::EnumCompressorType";
        enum : int32_t { eIV50 = 5, eMSVC = 4, eIV32 = 3, eCVID = 2, eUncompressed = 1 };
        EnumCompressorType() = default;
        explicit EnumCompressorType(int32_t value) : mVal(value) {}
        // An enum wrapper (class flags 0x8008): "mVal" with its five value names, then
        // "Baseclass_EnumBase"; operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
        int32_t mVal = eUncompressed;
    };

    // Members "mFPS", "mCType"; operation 4 answers 1.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mFPS = 30;
    EnumCompressorType mCType;
};
