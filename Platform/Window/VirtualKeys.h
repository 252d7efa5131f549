// Keys of the keyboard as the original platform numbers them (virtual keys), from SDL's key
// events. On the original platform every key of a layout has a code of its own, so the codes are
// worked out for the whole current layout at once (VirtualKeysOfLayout), from the key code SDL
// gives each scancode:
//  - a key that types an ASCII letter is that letter (the key that types 'q' is 'Q' on every
//    layout);
//  - a key that types one of the marks the codes VK_OEM_1 to VK_OEM_7 stand for (on a US keyboard
//    the unshifted ; = , - . / ` [ \ ] ', and '+', which VK_OEM_PLUS is named after) is that
//    mark's code wherever it sits (the AZERTY key beside 'n', Dvorak's key left of 'p'); of two
//    keys typing marks of one code, the one typing '+' rather than '=', else the one at the code's
//    US place, keeps it. A shifted mark (':', '<', ...) claims nothing;
//  - the key left of Z on a 105-key keyboard is VK_OEM_102 whatever it types;
//  - every other key of the letter rows and the punctuation block keeps the code of its US place
//    when no key took it that way; a letter place whose key types no ASCII letter (AZERTY's 'ù',
//    bépo's 'é', a dead key) never takes a letter, which another key of the layout types;
//  - a key still without a code gets the first of the platform's OEM codes that no key of the
//    layout gives (VK_OEM_1 ... VK_OEM_8, VK_OEM_102, then the OEM-specific codes), in scancode
//    order, so the same layout always gives the same codes.
// On a layout whose letters are not Latin (Cyrillic, Greek: no key types an ASCII letter), every
// key keeps the code of its US place, as the original platform gives there. The top row's digits
// and the other keys follow their place on a US keyboard, the numeric keypad follows Num Lock
// (digits with it on, navigation keys with it off), and modifier keys give the generic VK_SHIFT,
// VK_CONTROL and VK_MENU as key messages do; the sided codes come from SidedVirtualKey for the
// key-state table.
// Invariant: within one layout, no two keys of the letter rows and the punctuation block share a
// code; every scancode maps to one virtual key or to 0 (no key).
#pragma once

#include <array>
#include <cstdint>

namespace PlatformKeys {

// The number of SDL scancodes (SDL_NUM_SCANCODES).
constexpr int kScancodeCount = 512;
// A keyboard layout as SDL reports it: the key code of every scancode (SDL_GetKeyFromScancode).
using KeyLayout = std::array<int32_t, kScancodeCount>;
// The virtual key of every scancode under one layout (0: no key); the keypad's as with Num Lock on.
using LayoutKeys = std::array<uint8_t, kScancodeCount>;

// The codes of every key of the layout, as described above.
LayoutKeys VirtualKeysOfLayout(const KeyLayout &layout);
// The virtual key of a key event under the layout whose codes `keys` are; numLock whether Num
// Lock is on.
int VirtualKeyOfLayout(const LayoutKeys &keys, int sdlScancode, bool numLock);
// The code one key asks for by itself, from where it sits and what it types (sdlScancode and
// sdlKeycode as in SDL_Keysym): what VirtualKeysOfLayout gives it on a Latin layout unless another
// key has the stronger claim to that code, except that a letter place typing no ASCII character
// asks for its US letter and one typing another ASCII mark for VK_OEM_8. For a key whose layout
// is not known.
int VirtualKeyFromSdl(int sdlScancode, int32_t sdlKeycode, bool numLock);
// VK_LSHIFT / VK_RSHIFT, VK_LCONTROL / VK_RCONTROL, VK_LMENU / VK_RMENU for the modifier keys;
// 0 for every other key.
int SidedVirtualKey(int sdlScancode);
// Whether the original platform marks the key as extended (lParam bit 24): the right-hand Ctrl
// and Alt, the navigation block, the arrows, keypad Enter and keypad '/'.
bool IsExtendedKey(int sdlScancode);

} // namespace PlatformKeys
