// Scene rendering's device objects that go with the device's static resources: the Beckmann
// lookup texture's handle and the dynamic light-map target. Whatever makes one of them first has
// the device release them with its own (RenderDevice::ReleaseStaticResources).
#pragma once

void InstallSceneStaticResourcesRelease();
