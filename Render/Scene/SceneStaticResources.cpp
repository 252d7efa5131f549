// The release of every static resource, scene rendering's own device objects included.
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/BeckmannLookup.h"
#include "Render/Scene/DynamicLightMapTarget.h"
#include "Scene/Cursor.h"

void RenderDevice::ReleaseStaticResources() {
    // The cursors' textures are device resources too: their locks go with the device.
    Cursor::ReleaseAllHandles();
    ReleaseScreenQuadBuffers();
    ReleaseDeviceStaticResources();
    ReleaseToonTextures();
    // The renderer's lookup table is a cache resource it keeps locked while the device lives.
    ReleaseBeckmannLookupTexture();
    // Not one of the static resources, but a device object of scene rendering's that must not
    // outlive the device.
    DynamicLightMapTarget::Release();
}
