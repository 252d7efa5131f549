// Scene rendering's share of the release of the device's static resources.
#include "Render/Scene/SceneStaticResources.h"

#include "Render/Device/RenderDeviceHooks.h"
#include "Render/Scene/BeckmannLookup.h"
#include "Render/Scene/DynamicLightMapTarget.h"

namespace {

void ReleaseSceneStaticResources() {
    // The renderer's lookup table is a cache resource it keeps locked while the device lives.
    ReleaseBeckmannLookupTexture();
    // Not one of the static resources, but a device object of scene rendering's that must not
    // outlive the device.
    DynamicLightMapTarget::Release();
}

} // namespace

void InstallSceneStaticResourcesRelease() {
    RenderDeviceHooks::Get().mpReleaseSceneStaticResources = &ReleaseSceneStaticResources;
}
