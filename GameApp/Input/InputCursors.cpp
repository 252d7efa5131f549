// Cursor positions for the input code, and the input hooks' storage.
#include "GameApp/Input/InputCursors.h"

#include "GameApp/Input/InputHooks.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowServices.h"

// Finds a cursor's position through the scene's installed hook or, without one, through the game
// window. The normalised form takes its pixels from the same lookup, so both follow one source.
InputHooks &GetInputHooks() {
    static InputHooks sHooks;
    return sHooks;
}

namespace InputCursors {

void GetCursorDevicePos(int index, int &x, int &y) {
    x = 0;
    y = 0;
    const GameWindowServices &services = GameWindowHooks::Get();
    if (services.mGetCursorObjectPos != nullptr) {
        // A failed hook may have written x or y already, so both return to 0; the window is not
        // asked instead.
        if (!services.mGetCursorObjectPos(index, x, y)) {
            x = 0;
            y = 0;
        }
        return;
    }
    if (GameWindow *window = GameWindow::Get())
        window->GetCursorPos(index, x, y);
}

Vector2 GetCursorObjectPosition(int index) {
    if (GameWindow::Get() == nullptr)
        return Vector2(0.0f, 0.0f);
    int x = 0, y = 0;
    GetCursorDevicePos(index, x, y);
    return GameWindow::PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
}

} // namespace InputCursors
