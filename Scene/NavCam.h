// NavCam: the navigation camera module, which moves its camera agent by itself (following,
// orbiting, framing a conversation, riding a track). So far its mode, the type of the key
// "NavCam - Mode"; the module comes with the navigation cameras.
#pragma once

#include <cstdint>

#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/MetaClassDescription.h"

class NavCam {
public:
    static constexpr const char kMetaTypeName[] = "class NavCam";

    // The mode of a navigation camera. Its text forms are the value names, exactly.
    struct EnumMode : public EnumBase {
        static constexpr const char kMetaTypeName[] = "class NavCam::EnumMode";
        enum : int32_t {
            eNone = 1,
            eLookAt = 2,
            eOrbit = 3,
            eAnimation_Track = 4,
            eAnimation_Time = 5,
            eAnimation_Pos_ProceduralLookAt = 6,
            eScenePosition = 7,
            eDynamicConversationCamera = 8,
        };

        EnumMode() = default;
        explicit EnumMode(int32_t value) : mVal(value) {}
        friend bool operator==(const EnumMode &a, const EnumMode &b) { return a.mVal == b.mVal; }

        // An enum wrapper (class flags 0x8008): "mVal" (enum values eDynamicConversationCamera
        // down to eNone) before "Baseclass_EnumBase"; operations 6, 10 and 23.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);

        int32_t mVal = 0;
    };
};
