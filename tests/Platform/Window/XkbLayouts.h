// Keyboard layouts as SDL2's X11 driver (Debian 12's SDL 2.26) reports them, computed from the
// layouts' xkb descriptions with libxkbcommon (rules "evdev", model "pc105", as an X server of
// the distribution loads them): for each typing key, the key code SDL_GetKeyFromScancode gives its
// scancode. SDL reads each X key's first keysym of the layout's group and
//  - takes the keysym's character when it has one (Latin-1 keysyms are their own character,
//    Unicode keysyms carry theirs, the older national ranges map through a table);
//  - otherwise names the key by the scancode its keysym suggests, which for a dead key or a key
//    without a symbol is no scancode at all: the key code 0 | SDLK_SCANCODE_MASK;
//  - when it starts under the layout, moves a key whose keysym is a modifier (Neo's level-3 keys
//    are AltGr) to that modifier's scancode: its own scancode is then made by no key and keeps
//    SDL's default key code. After a change of layout such a key keeps its scancode, which gets
//    the modifier's key code. The tables here are those of SDL started under the layout;
//  - gives the number row's scancodes their digits whatever the layout types there.
// Tests check this against SDL itself under an X server (XkbLayoutsXServer_test.cpp).
#pragma once

#include <SDL2/SDL_keyboard.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xkb_layouts {

// SDL's key code for each scancode.
using SdlLayout = std::array<int32_t, SDL_NUM_SCANCODES>;

// An X key by its xkb name and the scancode SDL's X11 driver gives it on an evdev server.
struct NamedKey {
    const char *name;
    SDL_Scancode scancode;
};

// The typing keys: the number row, the three letter rows with their punctuation, the key left of
// Z on a 105-key keyboard (LSGT), and the extra keys of the Brazilian and Japanese keyboards.
inline const std::vector<NamedKey> &TypingKeys() {
    static const std::vector<NamedKey> keys = {
        {"TLDE", SDL_SCANCODE_GRAVE},      {"AE01", SDL_SCANCODE_1},          {"AE02", SDL_SCANCODE_2},
        {"AE03", SDL_SCANCODE_3},          {"AE04", SDL_SCANCODE_4},          {"AE05", SDL_SCANCODE_5},
        {"AE06", SDL_SCANCODE_6},          {"AE07", SDL_SCANCODE_7},          {"AE08", SDL_SCANCODE_8},
        {"AE09", SDL_SCANCODE_9},          {"AE10", SDL_SCANCODE_0},          {"AE11", SDL_SCANCODE_MINUS},
        {"AE12", SDL_SCANCODE_EQUALS},     {"AD01", SDL_SCANCODE_Q},          {"AD02", SDL_SCANCODE_W},
        {"AD03", SDL_SCANCODE_E},          {"AD04", SDL_SCANCODE_R},          {"AD05", SDL_SCANCODE_T},
        {"AD06", SDL_SCANCODE_Y},          {"AD07", SDL_SCANCODE_U},          {"AD08", SDL_SCANCODE_I},
        {"AD09", SDL_SCANCODE_O},          {"AD10", SDL_SCANCODE_P},          {"AD11", SDL_SCANCODE_LEFTBRACKET},
        {"AD12", SDL_SCANCODE_RIGHTBRACKET}, {"BKSL", SDL_SCANCODE_BACKSLASH}, {"AC01", SDL_SCANCODE_A},
        {"AC02", SDL_SCANCODE_S},          {"AC03", SDL_SCANCODE_D},          {"AC04", SDL_SCANCODE_F},
        {"AC05", SDL_SCANCODE_G},          {"AC06", SDL_SCANCODE_H},          {"AC07", SDL_SCANCODE_J},
        {"AC08", SDL_SCANCODE_K},          {"AC09", SDL_SCANCODE_L},          {"AC10", SDL_SCANCODE_SEMICOLON},
        {"AC11", SDL_SCANCODE_APOSTROPHE}, {"LSGT", SDL_SCANCODE_NONUSBACKSLASH}, {"AB01", SDL_SCANCODE_Z},
        {"AB02", SDL_SCANCODE_X},          {"AB03", SDL_SCANCODE_C},          {"AB04", SDL_SCANCODE_V},
        {"AB05", SDL_SCANCODE_B},          {"AB06", SDL_SCANCODE_N},          {"AB07", SDL_SCANCODE_M},
        {"AB08", SDL_SCANCODE_COMMA},      {"AB09", SDL_SCANCODE_PERIOD},     {"AB10", SDL_SCANCODE_SLASH},
        {"AB11", SDL_SCANCODE_INTERNATIONAL1}, {"AE13", SDL_SCANCODE_INTERNATIONAL3},
    };
    return keys;
}

// SDL's character of a keysym (0: none), by the ranges SDL's own table covers.
inline uint32_t SdlCharacterOfKeysym(xkb_keysym_t keysym) {
    if ((keysym & 0xFF000000u) == 0x01000000u)
        return keysym & 0x00FFFFFFu;
    if (keysym > 0 && keysym < 0x100)
        return keysym;
    struct Range {
        xkb_keysym_t first, last;
    };
    static const Range kTabled[] = {
        {0x1A1, 0x1FF}, {0x2A1, 0x2FE}, {0x3A2, 0x3FE}, {0x4A1, 0x4DF}, {0x590, 0x5FE},
        {0x680, 0x6FF}, {0x7A1, 0x7F9}, {0x8A4, 0x8FE}, {0x9DF, 0x9F8}, {0xAA1, 0xAFE},
        {0xCDF, 0xCFA}, {0xDA1, 0xDF9}, {0xEA0, 0xEFF}, {0x12A1, 0x12FE}, {0x13BC, 0x13BE},
        {0x14A1, 0x14FF}, {0x15D0, 0x15F6}, {0x16A0, 0x16F6}, {0x1E9F, 0x1EFF}, {0x20A0, 0x20AC},
    };
    for (const Range &range : kTabled)
        if (keysym >= range.first && keysym <= range.last)
            return xkb_keysym_to_utf32(keysym);
    return 0;
}

// The scancode of a modifier keysym, to which SDL moves the key that has it (0: not one).
inline SDL_Scancode ModifierScancode(xkb_keysym_t keysym) {
    switch (keysym) {
    case XKB_KEY_ISO_Level3_Shift: return SDL_SCANCODE_RALT;
    case XKB_KEY_Mode_switch: return SDL_SCANCODE_MODE;
    case XKB_KEY_Shift_L: return SDL_SCANCODE_LSHIFT;
    case XKB_KEY_Shift_R: return SDL_SCANCODE_RSHIFT;
    case XKB_KEY_Control_L: return SDL_SCANCODE_LCTRL;
    case XKB_KEY_Control_R: return SDL_SCANCODE_RCTRL;
    case XKB_KEY_Alt_L: return SDL_SCANCODE_LALT;
    case XKB_KEY_Alt_R: return SDL_SCANCODE_RALT;
    case XKB_KEY_Super_L: return SDL_SCANCODE_LGUI;
    case XKB_KEY_Super_R: return SDL_SCANCODE_RGUI;
    case XKB_KEY_Caps_Lock: return SDL_SCANCODE_CAPSLOCK;
    case XKB_KEY_Hyper_R: return SDL_SCANCODE_APPLICATION;
    default: return SDL_SCANCODE_UNKNOWN;
    }
}

// SDL's default key code of a typing key's scancode (what it keeps when no key makes it).
inline int32_t DefaultKeyCode(SDL_Scancode scancode) {
    static const char kPunctuation[] = "-=[]\\#;'`,./"; // SDL_SCANCODE_MINUS .. SDL_SCANCODE_SLASH
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 'a' + (scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0)
        return '0';
    if (scancode >= SDL_SCANCODE_MINUS && scancode <= SDL_SCANCODE_SLASH)
        return kPunctuation[scancode - SDL_SCANCODE_MINUS];
    return SDL_SCANCODE_TO_KEYCODE(scancode);
}

// A layout as SDL reports it: the key code of every scancode (each starts as SDL's default key
// code for it: the typing keys' as above, every other key its scancode as a key code, which the
// virtual keys do not read; then the typing keys get what SDL makes of the layout's first
// keysyms), and the scancodes at which a key of the layout types: the typing keys that have a
// keysym, less those SDL moved to a modifier.
struct Layout {
    SdlLayout sdl{};
    std::vector<SDL_Scancode> typing;
    // The typing keys SDL moved to a modifier, with the modifier's scancode.
    std::vector<std::pair<SDL_Scancode, SDL_Scancode>> moved;
};

// Computes the layout (`variant` may be empty); `why` says what failed, empty on success.
inline Layout SdlLayoutFromXkb(const std::string &layout, const std::string &variant, std::string &why) {
    Layout out;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode)
        out.sdl[scancode] = DefaultKeyCode(static_cast<SDL_Scancode>(scancode));
    why.clear();
    static xkb_context *sContext = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (sContext == nullptr) {
        why = "libxkbcommon made no context";
        return out;
    }
    xkb_rule_names names = {};
    names.rules = "evdev";
    names.model = "pc105";
    names.layout = layout.c_str();
    names.variant = variant.c_str();
    xkb_keymap *keymap = xkb_keymap_new_from_names(sContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        why = "libxkbcommon has no layout " + layout + (variant.empty() ? "" : "(" + variant + ")") +
              " (are the Debian packages xkb-data and libxkbcommon-dev installed?)";
        return out;
    }
    for (const NamedKey &key : TypingKeys()) {
        const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, key.name);
        const xkb_keysym_t *syms = nullptr;
        const int count = code == XKB_KEYCODE_INVALID ? 0 : xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        const xkb_keysym_t keysym = count > 0 ? syms[0] : XKB_KEY_NoSymbol;
        const SDL_Scancode modifier = ModifierScancode(keysym);
        if (const uint32_t character = SdlCharacterOfKeysym(keysym))
            out.sdl[key.scancode] = static_cast<int32_t>(character);
        else if (modifier != SDL_SCANCODE_UNKNOWN) {
            out.sdl[modifier] = SDL_SCANCODE_TO_KEYCODE(modifier);
            out.moved.emplace_back(key.scancode, modifier);
        }
        else
            out.sdl[key.scancode] = SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_UNKNOWN);
        if (count > 0 && modifier == SDL_SCANCODE_UNKNOWN)
            out.typing.push_back(key.scancode);
    }
    for (int digit = SDL_SCANCODE_1; digit <= SDL_SCANCODE_0; ++digit)
        out.sdl[digit] = DefaultKeyCode(static_cast<SDL_Scancode>(digit));
    xkb_keymap_unref(keymap);
    return out;
}

} // namespace xkb_layouts
