// The Beckmann lookup texture.
#include "Render/Scene/BeckmannLookup.h"

#include "Render/Device/K7Texture.h"
#include "Render/Scene/SceneStaticResources.h"
#include "Resource/ObjCache/Handle.h"

namespace {
// Never destroyed at exit: the object cache may be gone by then; the renderer's shutdown lets
// the lock go while the cache still exists.
HandleLock<K7Texture> &BeckmannHandle() {
    static auto *handle = new HandleLock<K7Texture>();
    return *handle;
}
} // namespace

K7Texture *GetBeckmannLookupTexture() {
    HandleLock<K7Texture> &handle = BeckmannHandle();
    if (handle.IsNull()) {
        InstallSceneStaticResourcesRelease();
        handle.SetByName(String("beckmann_lookup.d3dtx"));
    }
    return handle.GetObject();
}

void ReleaseBeckmannLookupTexture() { BeckmannHandle().Clear(); }
