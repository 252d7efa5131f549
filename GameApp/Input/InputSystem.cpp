// The input subsystem's start-up, shutdown and installed entries.
#include "GameApp/Input/InputSystem.h"

#include "GameApp/Input/DeviceCursors.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "GameApp/Window/GameWindowServices.h"
#include "GameApp/Window/InputEvents.h"
#include "Script/ScriptHooks.h"

namespace {

// Serves both as the installed window handler and as the direct call in Initialize that drains
// early events, so both kinds enter the mapper queue the same way. The second argument is unused,
// which is why null is passed for it.
void TakeWindowEvent(const InputEvent &event, void *) {
    InputMapper::PostEvent(event.mCode, event.mEvent, event.mX, event.mY, event.mpAgent, event.mController,
                           event.mpFilterMapper);
}

bool DeviceCursorPos(int slot, float &x, float &y) {
    // An index of -1 means the slot has no device cursor. x and y are then left unwritten, so a
    // caller must test the result before using them.
    if (DeviceCursors::GetDeviceCursorIndex(slot) == -1)
        return false;
    const Vector2 position = DeviceCursors::GetDeviceCursorPos(slot);
    x = position.x;
    y = position.y;
    return true;
}

bool PadCursorIfActive(float &x, float &y) {
    if (GameController::IsJoystickEnabled())
        return false;
    const Vector2 position = GameController::GetPadCursorPos();
    x = position.x;
    y = position.y;
    return true;
}

void InstallEntries(bool install) {
    // Works on a copy of the current table and changes just the six cursor entries, so entries
    // that other code put there survive both installing and removal.
    GameWindowServices services = GameWindowHooks::Get();
    services.mGetDeviceCursorCount = install ? &DeviceCursors::GetDeviceCursorCount : nullptr;
    services.mGetDeviceCursorIndex = install ? &DeviceCursors::GetDeviceCursorIndex : nullptr;
    services.mGetDeviceCursorPos = install ? &DeviceCursorPos : nullptr;
    services.mSetDeviceCursorPos = install ? &DeviceCursors::SetDeviceCursorPos : nullptr;
    services.mGetPadCursorIfActive = install ? &PadCursorIfActive : nullptr;
    services.mSetPadCursor = install ? &GameController::SetPadCursorPos : nullptr;
    GameWindowHooks::Install(services);
    GetScriptHooks().mpReleaseInputMapperReferences = install ? &InputMapper::ReleaseAllHandlerReferences : nullptr;
    InputEvents::SetHandler(install ? &TakeWindowEvent : nullptr, nullptr);
}

} // namespace

namespace InputSystem {

void Initialize(std::unique_ptr<GameControllerSystem> controllers, std::unique_ptr<RawMouseSource> mice) {
    InstallEntries(true);
    // Whatever the window posted before the queue existed joins it now, in order.
    InputEvent early;
    // The handler is already installed at this point. The loop ends when TakeEvent reports that
    // nothing is left, and each early event is posted before the next is taken.
    while (InputEvents::TakeEvent(early))
        TakeWindowEvent(early, nullptr);
    // The engine's start-up order: the game controllers, the separate mice, the platform mapping.
    GameController::InitGameControllers(std::move(controllers));
    DeviceCursors::RegisterRawInputDevices(std::move(mice));
    PlatformInputMapper::Init();
}

void Shutdown() {
    InputMapper::ReleaseAll();
    InputMapper::DiscardQueuedEvents();
    InputMapper::ResetRolloverStatus();
    // The entries go before the controllers and mice shut down, so the window holds no pointers
    // into the cursor code once its devices are dropped.
    InstallEntries(false);
    GameController::Shutdown();
    DeviceCursors::Shutdown();
    PlatformInputMapper::Shutdown();
}

} // namespace InputSystem
