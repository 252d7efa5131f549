// The render device's entries in the engine, the game window and the object cache.
#include "Render/RenderEntries.h"

#include <algorithm>
#include <cstdint>

#include "GameApp/EngineSubsystems.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ResourceHooks.h"

namespace {

class DeviceResourceHooks final : public ResourceRenderHooks {
public:
    int32_t GetVramInUse() override {
        return static_cast<int32_t>(std::min<int64_t>(K7RenderResource::GetTotalVideoMemory(), INT32_MAX));
    }
    bool IsDeviceReady() override { return RenderDevice::GetState().mbReady; }
};

DeviceResourceHooks &ResourceEntries() {
    static DeviceResourceHooks *sHooks = new DeviceResourceHooks();
    return *sHooks;
}

bool IsResetPending() { return RenderDevice::GetState().mbResetRequested; }
bool BeginScene(int) { return RenderDevice::BeginScene(); }
int GetShaderLevel() { return RenderDevice::GetState().mShaderLevel; }
void Release() { RenderDevice::Shutdown(); }
void ResetDeviceObjects() { RenderDevice::Create(nullptr); }
void RecreateRenderTargets() {
    if (RenderDevice::GetState().mShaderLevel >= 2)
        RenderDevice::InitSlots();
}
// An engine restart keeps the device but drops what holds resource handles.
void ReleaseResources() {
    RenderDevice::DestroyAfterEffects();
    K7EffectManager::Shutdown();
}

bool IsWindowed() { return RenderDevice::GetState().mbWindowed; }
Vector2 GetFullscreenSize() { return RenderDevice::GetState().mFullscreenSize; }
void StoreFullscreenSize(const Vector2 &size) { RenderDevice::SetFullscreenSize(size); }

} // namespace

void InstallRenderDeviceEntries() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpRenderStateKeyInitFieldTable = &K7RenderStateBlock::InitializeLayout;
    hooks.mpRenderStateKeyInitShortKeyTable = &K7SamplerStateBlock::InitializeLayout;
    hooks.mpRenderDeviceCreate = &RenderDevice::Create;
    hooks.mpRenderDeviceReleaseRenderTargets = &RenderDevice::ReleaseSlots;
    hooks.mpRenderDeviceRecreateRenderTargets = &RecreateRenderTargets;
    hooks.mpRenderDeviceResetDeviceObjects = &ResetDeviceObjects;
    hooks.mpRenderDeviceIsResetPending = &IsResetPending;
    hooks.mpRenderDeviceClearBackBuffer = &RenderDevice::ClearBackBuffer;
    hooks.mpRenderDeviceBeginScene = &BeginScene;
    hooks.mpRenderDeviceEndScene = &RenderDevice::EndScene;
    hooks.mpRenderDevicePresent = &RenderDevice::Present;
    hooks.mpRenderDeviceGetPixelShaderLevel = &GetShaderLevel;
    hooks.mpRenderDeviceRelease = &Release;
    hooks.mpRenderDeviceReleaseResources = &ReleaseResources;
    hooks.mpRenderDeviceDeleteDefaultCamera = &RenderDevice::DestroyAfterEffectCamera;
    hooks.mpEffectStatsResetFrame = &K7EffectStats::ResetFrame;
    hooks.mpRenderFrameHeapReset = &RenderFrameHeap::Reset;

    GameWindowServices services = GameWindowHooks::Get();
    services.mIsDeviceActive = &RenderDevice::IsActive;
    services.mIsWindowed = &IsWindowed;
    services.mToggleWindowed = &RenderDevice::ToggleWindowed;
    services.mGetFullscreenSize = &GetFullscreenSize;
    services.mSetFullscreenSize = &StoreFullscreenSize;
    services.mApplyWindowSize = &RenderDevice::ApplyWindowSize;
    services.mRequestReset = &RenderDevice::RequestReset;
    services.mGetViewportRect = &RenderDevice::GetViewportRect;
    GameWindowHooks::Install(services);

    ResourceRenderHooks::Install(&ResourceEntries());
}

void RemoveRenderDeviceEntries() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpRenderStateKeyInitFieldTable = nullptr;
    hooks.mpRenderStateKeyInitShortKeyTable = nullptr;
    hooks.mpRenderDeviceCreate = nullptr;
    hooks.mpRenderDeviceReleaseRenderTargets = nullptr;
    hooks.mpRenderDeviceRecreateRenderTargets = nullptr;
    hooks.mpRenderDeviceResetDeviceObjects = nullptr;
    hooks.mpRenderDeviceIsResetPending = nullptr;
    hooks.mpRenderDeviceClearBackBuffer = nullptr;
    hooks.mpRenderDeviceBeginScene = nullptr;
    hooks.mpRenderDeviceEndScene = nullptr;
    hooks.mpRenderDevicePresent = nullptr;
    hooks.mpRenderDeviceGetPixelShaderLevel = nullptr;
    hooks.mpRenderDeviceRelease = nullptr;
    hooks.mpRenderDeviceReleaseResources = nullptr;
    hooks.mpRenderDeviceDeleteDefaultCamera = nullptr;
    hooks.mpEffectStatsResetFrame = nullptr;
    hooks.mpRenderFrameHeapReset = nullptr;

    GameWindowServices services = GameWindowHooks::Get();
    services.mIsDeviceActive = nullptr;
    services.mIsWindowed = nullptr;
    services.mToggleWindowed = nullptr;
    services.mGetFullscreenSize = nullptr;
    services.mSetFullscreenSize = nullptr;
    services.mApplyWindowSize = nullptr;
    services.mRequestReset = nullptr;
    services.mGetViewportRect = nullptr;
    GameWindowHooks::Install(services);

    ResourceRenderHooks::Install(nullptr);
}
