// The game window's preference keys in the live preference set (parents searched on reads,
// writes overwrite). Every call does nothing (reads answer false) while the preferences are not
// loaded, which is how the window runs before the preferences exist.
#pragma once

#include "Core/Math/Vector2.h"
#include "Core/String.h"

class PropertySet;

namespace WindowPrefs {

bool IsLoaded();
bool GetVector2(const char *key, Vector2 &out);
void SetVector2(const char *key, const Vector2 &value);
bool GetString(const char *key, String &out);
void SetBool(const char *key, bool value);
// "Game Window Position": a rectangle whose left and top are the window's top-left corner.
bool GetWindowPosition(int &left, int &top);
void SetWindowPosition(int left, int top, int right, int bottom);
// Stores a Rect value (left, right, top, bottom) in any set; false when the Rect type is not
// described (the type registrations have not run).
bool SetRect(PropertySet &set, const char *key, int left, int right, int top, int bottom);

} // namespace WindowPrefs
