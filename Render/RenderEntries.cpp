// The render device's entries in the engine, the game window and the object cache.
#include "Render/RenderEntries.h"

#include <algorithm>
#include <cstdint>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/SaveGame.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Scene/AfterEffect.h"
#include "Render/Scene/CursorPass.h"
#include "Render/Scene/K7EffectSkinningInterface.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Render/Scene/RenderObject_Text.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Render/Scene/SceneAfterEffects.h"
#include "Render/Scene/SceneRenderer.h"
#include "Render/Scene/ScreenQuads.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "Resource/Rules/GameLogic.h"

namespace {

// Connects the renderer to layers that hold only tables of function pointers: the engine's
// subsystem hooks, the agent modules' attach functions, the window services, the object cache's
// interface and the save-game hooks. SetEntries goes through them all in one pass and stores
// either the real function or null, so installing and removing always cover the same slots. The
// small functions before it adapt device calls whose signature or state access doesn't fit a slot,
// and turn a type-erased handle into a texture for the thumbnail calls.
class DeviceResourceHooks final : public ResourceRenderHooks {
public:
    int32_t GetVramInUse() override {
        // The total is clamped before it is narrowed: 3221225472 is reported as 2147483647, where
        // a plain cast would turn it into a negative number.
        return static_cast<int32_t>(std::min<int64_t>(K7RenderResource::GetTotalVideoMemory(), INT32_MAX));
    }
    bool IsDeviceReady() override { return RenderDevice::GetState().mbReady; }
};

// Created on the first call and never deleted, so the pointer handed to Install stays valid even
// while other statics are destroyed at exit.
DeviceResourceHooks &ResourceEntries() {
    static DeviceResourceHooks *sHooks = new DeviceResourceHooks();
    return *sHooks;
}

bool IsResetPending() { return RenderDevice::GetState().mbResetRequested; }
// The slot passes an int that the device's own BeginScene doesn't take; the wrapper drops it.
bool BeginScene(int) { return RenderDevice::BeginScene(); }
int GetShaderLevel() { return RenderDevice::GetState().mShaderLevel; }
void Release() { RenderDevice::Shutdown(); }
// A reset goes through the same Create that the engine's create entry points at, here with a null
// argument.
void ResetDeviceObjects() { RenderDevice::Create(nullptr); }
void RecreateRenderTargets() {
    // Below shader level 2 the slots are not set up, so at level 1 this call does nothing.
    if (RenderDevice::GetState().mShaderLevel >= 2)
        RenderDevice::InitSlots();
}
// An engine restart keeps the device but drops what holds resource handles.
void ReleaseResources() {
    // The after effects hold handles to effect binaries, so they are destroyed before the effect
    // manager shuts down.
    RenderDevice::DestroyAfterEffects();
    K7EffectManager::Shutdown();
}

bool IsWindowed() { return RenderDevice::GetState().mbWindowed; }
Vector2 GetFullscreenSize() { return RenderDevice::GetState().mFullscreenSize; }
void StoreFullscreenSize(const Vector2 &size) { RenderDevice::SetFullscreenSize(size); }

// The save games' thumbnail: the screen captured into the cached texture, which counts as a
// picture only while it holds a device texture with image data; reading a thumbnail into it
// starts from an empty texture.
K7Texture *TextureOf(const HandleBase &handle) {
    MetaClassDescription *type = handle.GetTypeDescription();
    // The cast is valid only when the handle's description is exactly K7Texture's. A handle of
    // another class gives null, which the callers take as nothing to do or as no picture.
    return type == GetMetaClassDescription<K7Texture>() ? static_cast<K7Texture *>(handle.GetObject()) : nullptr;
}
void CaptureScreen(const HandleBase &handle) {
    if (K7Texture *texture = TextureOf(handle))
        texture->CaptureScreen();
}
bool HasCapturedImage(const HandleBase &handle) {
    K7Texture *texture = TextureOf(handle);
    // The null test has to come first because it guards both reads after it; a handle without a
    // texture therefore answers false.
    return texture != nullptr && texture->GetD3DTexture() != nullptr && texture->mbHasTextureData;
}
void ReleaseImageData(const HandleBase &handle) {
    if (K7Texture *texture = TextureOf(handle))
        texture->Clear();
}

// Installs every entry, or takes every one out again.
void SetEntries(bool on) {
    // The conditional takes the type of the function pointer passed in, so with on == false each
    // slot receives a null of its own pointer type and one list of assignments serves both
    // directions.
    auto entry = [on](auto function) { return on ? function : nullptr; };
    // This is a reference to the shared table, so each assignment takes effect at once, unlike the
    // window services below.
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpRenderStateKeyInitFieldTable = entry(&K7RenderStateBlock::InitializeLayout);
    hooks.mpRenderStateKeyInitShortKeyTable = entry(&K7SamplerStateBlock::InitializeLayout);
    hooks.mpRenderDeviceCreate = entry(&RenderDevice::Create);
    hooks.mpRenderDeviceReleaseRenderTargets = entry(&RenderDevice::ReleaseSlots);
    hooks.mpRenderDeviceRecreateRenderTargets = entry(&RecreateRenderTargets);
    hooks.mpRenderDeviceResetDeviceObjects = entry(&ResetDeviceObjects);
    hooks.mpRenderDeviceIsResetPending = entry(&IsResetPending);
    hooks.mpRenderDeviceClearBackBuffer = entry(&RenderDevice::ClearBackBuffer);
    hooks.mpRenderDeviceBeginScene = entry(&BeginScene);
    hooks.mpRenderDeviceEndScene = entry(&RenderDevice::EndScene);
    hooks.mpRenderDevicePresent = entry(&RenderDevice::Present);
    hooks.mpRenderDeviceGetPixelShaderLevel = entry(&GetShaderLevel);
    hooks.mpRenderDeviceRelease = entry(&Release);
    hooks.mpRenderDeviceReleaseResources = entry(&ReleaseResources);
    hooks.mpRenderDeviceDeleteDefaultCamera = entry(&SceneAfterEffects::DestroyAfterEffectCamera);
    hooks.mpEffectStatsResetFrame = entry(&K7EffectStats::ResetFrame);
    hooks.mpEffectManagerBeginFrame = entry(&K7EffectManager::BeginFrame);
    hooks.mpEffectManagerUpdate = entry(&K7EffectManager::Update);
    hooks.mpEffectManagerEndFrame = entry(&K7EffectManager::EndFrame);
    hooks.mpEffectSkinningClearCache = entry(&K7EffectSkinningInterface::ClearCache);
    hooks.mpRenderFrameHeapReset = entry(&RenderFrameHeap::Reset);
    // The cast names the signature without arguments, since an auto parameter can't deduce its
    // type from an overloaded name.
    hooks.mpShowSplashScreens = entry(static_cast<void (*)()>(&ShowSplashScreens));
    hooks.mpIsSplashScreenHeld = entry(&IsSplashScreenHeld);
    hooks.mpRenderScenes = entry(&SceneRenderer::RenderScenes);
    hooks.mpRenderWithAfterEffects = entry(&SceneRenderer::RenderWithAfterEffects);
    hooks.mpIsScaledFrameBufferEnabled = entry(&SceneRenderer::IsScaledFrameBufferEnabled);
    // Buckets draw their quad passes (every after-effect pass) over the shared screen quad.
    K7RenderBucket::SetQuadDrawer(entry(&DrawEffectQuad));
    // The scene renderer's agent modules: lights, meshes, viewports and the after-effect mark.
    SetAgentModuleAttach(AgentModule::eLight, entry(&LightInstance::AttachToAgent));
    SetAgentModuleAttach(AgentModule::eRenderable, entry(&RenderObject_Mesh::Attach));
    SetAgentModuleAttach(AgentModule::eViewport, entry(&RenderObject_Viewport::Attach));
    // The function stored here adds a module only to an agent that has a node and inherits the
    // module's property set.
    SetAgentModuleAttach(AgentModule::eAfterEffect, entry(&AfterEffect::Attach));
    // Text on agents, and the dialog module's keys (no component).
    SetAgentModuleAttach(AgentModule::eText, entry(&RenderObject_Text::Attach));
    SetAgentModuleAttach(AgentModule::eDialog, entry(&DialogModule::Attach));

    // This is a copy of the current services: fields not assigned below keep their values, and the
    // changes count only once Install receives the copy.
    GameWindowServices services = GameWindowHooks::Get();
    services.mIsDeviceActive = entry(&RenderDevice::IsActive);
    services.mIsWindowed = entry(&IsWindowed);
    services.mToggleWindowed = entry(&RenderDevice::ToggleWindowed);
    services.mGetFullscreenSize = entry(&GetFullscreenSize);
    services.mSetFullscreenSize = entry(&StoreFullscreenSize);
    services.mApplyWindowSize = entry(&RenderDevice::ApplyWindowSize);
    services.mRequestReset = entry(&RenderDevice::RequestReset);
    services.mGetViewportRect = entry(&RenderDevice::GetViewportRect);
    services.mDrawCursors = entry(&CursorPass::DrawCursors);
    GameWindowHooks::Install(services);

    // The cache takes an object with virtual methods instead of separate pointers, so removal
    // passes null for the whole object. A later installation hands over the same instance again.
    ResourceRenderHooks::Install(on ? &ResourceEntries() : nullptr);

    // Written in place through a reference, like the engine's table. All three functions go
    // through TextureOf, so they accept any handle and act only on a texture.
    SaveGameHooks &saves = SaveGameHooks::Get();
    saves.mpCaptureScreen = entry(&CaptureScreen);
    saves.mpHasCapturedImage = entry(&HasCapturedImage);
    saves.mpReleaseImageData = entry(&ReleaseImageData);
}

} // namespace

void InstallRenderDeviceEntries() { SetEntries(true); }
// Stores null in the slots and does not bring back whatever they held before installation.
void RemoveRenderDeviceEntries() { SetEntries(false); }
