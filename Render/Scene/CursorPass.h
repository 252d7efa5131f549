// The cursor pass: once per frame in play mode, while the system pointer is inside the game
// window (the window's pointer-outside flag clear), every visible cursor is rolled over the agent
// under it: when the agent picked differs from the one the cursor is over, the cursor rolls off
// the old one and on the new one; over no agent it rolls off. Invisible cursors never roll over.
// Drawing each cursor's texture is the render instances' part of the pass and is not done here.
// Main thread only.
#pragma once

namespace CursorPass {

// The rollover half of the pass for every visible cursor.
void UpdateRollovers();
// The game window's per-frame overlay in play mode.
void DrawCursors();

} // namespace CursorPass
