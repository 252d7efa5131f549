// The small value types that render-object, light and text keys carry: each one int, described so
// that property sets, the generic operations and scripts can hold and convert them.
// - ZTestFunction: a depth comparison as the device numbers it (1 never, 2 less, 3 equal, 4 less
//   or equal, 5 greater, 6 not equal, 7 greater or equal, 8 always); new values are 4. The mesh
//   renderer copies it unchanged into the depth-function field of its render state.
// - CameraFacingTypes: how a camera-facing mesh turns towards the camera (0 or 1); new values 0.
// - LightType: the kind of a light (0 directional, 1 point, 2 local ambient, 3 directional casting
//   shadows, 4 point casting shadows); from text by name, letter case ignored; new values 0.
// - TextAlignmentType: a text's alignment bits (2 centred, 1 left, 4 right, 8 top, 16 middle,
//   32 bottom, 0 none); from text by exact name; new values 0.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

struct ZTestFunction {
    static constexpr const char kMetaTypeName[] = "struct ZTestFunction";
    enum : int32_t { eNever = 1, eLess, eEqual, eLessEqual, eGreater, eNotEqual, eGreaterEqual, eAlways };

    // Member "mZTestType" (int); operations 4 and 34, which change nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mZTestType = eLessEqual;
};

struct CameraFacingTypes {
    static constexpr const char kMetaTypeName[] = "struct CameraFacingTypes";

    // Member "mCameraFacingType" (int); operation 4, which changes nothing.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    int32_t mCameraFacingType = 0;
};

struct LightType {
    static constexpr const char kMetaTypeName[] = "struct LightType";
    enum : int32_t {
        eDirectional = 0,
        ePoint = 1,
        eLocalAmbient = 2,
        eDirectionalShadows = 3,
        ePointShadows = 4,
    };

    // Member "mLightType" (int); operations 4 and 34 (no change) and 10: from a name, letter case
    // ignored; an unknown name answers 0 and leaves the value.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_FromString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData);

    int32_t mLightType = eDirectional;
};

struct TextAlignmentType {
    static constexpr const char kMetaTypeName[] = "struct TextAlignmentType";
    enum : int32_t {
        eNone = 0,
        eLeftJustified = 1,
        eCentered = 2,
        eRightJustified = 4,
        eTop = 8,
        eMiddle = 16,
        eBottom = 32,
    };

    // Member "mAlignmentType" (int); operations 4 and 34 (no change) and 10: from an exact name; an
    // unknown name leaves the value, says so on the console and still answers 1.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
    static int MetaOperation_FromString(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData);

    int32_t mAlignmentType = eNone;
};
