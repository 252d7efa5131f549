// The cursor pass: once per frame in play mode, while the system pointer is inside the game
// window (the window's pointer-outside flag clear), every visible cursor is rolled over the agent
// under it (when the agent picked differs from the one the cursor is over, the cursor rolls off
// the old one and on the new one; over no agent it rolls off), then drawn: its texture (or the
// first cursor's when its own cannot be had) as a square of its size in its colour, alpha
// blended, at its position within the drawing area (the letterboxed viewport under the forced
// aspect ratio, else the client area), clamped to the area, turned bottom-up and moved by the
// cursor's hot spot. Invisible cursors neither roll over nor draw.
// Main thread only.
#pragma once

class Cursor;

namespace CursorPass {

// The rollover half of the pass for every visible cursor.
void UpdateRollovers();
// The rollover of one cursor.
void UpdateRollover(Cursor &cursor);
// The game window's per-frame overlay in play mode: rollovers and drawing.
void DrawCursors();

} // namespace CursorPass
