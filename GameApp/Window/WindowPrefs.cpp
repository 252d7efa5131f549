// The window's preference keys. The preferences are not part of the engine yet: nothing is
// loaded, so every read falls back to the window's defaults.
#include "GameApp/Window/WindowPrefs.h"

namespace WindowPrefs {

bool IsLoaded() { return false; }
bool GetVector2(const char *, Vector2 &) { return false; }
void SetVector2(const char *, const Vector2 &) {}
bool GetString(const char *, String &) { return false; }
void SetBool(const char *, bool) {}
bool GetWindowPosition(int &, int &) { return false; }
void SetWindowPosition(int, int, int, int) {}

} // namespace WindowPrefs
