// Keys of the keyboard as the original platform numbers them (virtual keys), from SDL's key
// events. Letters follow the keyboard layout (the key that types 'q' is 'Q' on every layout), and
// so do ASCII punctuation marks outside the top row: a key that types ',' is VK_OEM_COMMA wherever
// it sits (the AZERTY key beside 'n', Dvorak's key left of 'p'). A letter key whose layout types
// no ASCII character (Cyrillic, Greek) is the US letter of its position. The top row's digits and
// the other keys follow their position on a US keyboard, the numeric keypad follows
// Num Lock (digits with it on, navigation keys with it off), and modifier keys give the generic
// VK_SHIFT, VK_CONTROL and VK_MENU as key messages do; the sided codes come from
// SidedVirtualKey for the key-state table.
// Invariant: every key SDL reports maps to one virtual key or to 0 (no key).
#pragma once

#include <cstdint>

namespace PlatformKeys {

// sdlScancode and sdlKeycode as in SDL_Keysym; numLock whether Num Lock is on.
int VirtualKeyFromSdl(int sdlScancode, int32_t sdlKeycode, bool numLock);
// VK_LSHIFT / VK_RSHIFT, VK_LCONTROL / VK_RCONTROL, VK_LMENU / VK_RMENU for the modifier keys;
// 0 for every other key.
int SidedVirtualKey(int sdlScancode);
// Whether the original platform marks the key as extended (lParam bit 24): the right-hand Ctrl
// and Alt, the navigation block, the arrows, keypad Enter and keypad '/'.
bool IsExtendedKey(int sdlScancode);

} // namespace PlatformKeys
