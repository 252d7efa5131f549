// Cursor positions as the input code reads them: the scene's cursor objects when the scene has
// installed them (GameWindowServices), else the game window's own cursors. Without a window every
// position is 0, 0.
#pragma once

#include "Core/Math/Vector2.h"

namespace InputCursors {

// Pixel position of cursor `index` in the client area (0, 0 when there is none).
void GetCursorDevicePos(int index, int &x, int &y);
// The same normalised by the client size.
Vector2 GetCursorObjectPosition(int index);

} // namespace InputCursors
