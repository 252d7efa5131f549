// The shadow state of one shadow-casting light.
#include "Render/Scene/K7ShadowLight.h"

#include "Render/Scene/LightInstance.h"

bool K7ShadowLight::IsCameraEnabled(int32_t i) const {
    if (i < 0 || i >= kMaxCameras || i >= GetCameraCount() || !mCameras[static_cast<size_t>(i)].mbEnabled)
        return false;
    return mpLight == nullptr || mpLight->IsShadowCameraVisible(i);
}
