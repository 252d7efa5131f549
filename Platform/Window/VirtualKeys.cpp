// SDL scancodes and keycodes to virtual keys.
#include "Platform/Window/VirtualKeys.h"

#include <SDL2/SDL_keyboard.h>

#include <algorithm>
#include <vector>

#include "Platform/Window/WindowMessages.h"

namespace PlatformKeys {

static_assert(kScancodeCount == SDL_NUM_SCANCODES, "one entry per SDL scancode");

namespace {

struct ScancodeKey {
    SDL_Scancode scancode;
    int key;
};

// The US places of the keys that are not letters, digits, function keys or the keypad's digits: the
// code of every other key, and the place of each punctuation key (which may end with another
// code on a layout).
constexpr ScancodeKey kFixedKeys[] = {
    {SDL_SCANCODE_RETURN, VK_RETURN},       {SDL_SCANCODE_RETURN2, VK_RETURN},
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE},       {SDL_SCANCODE_BACKSPACE, VK_BACK},
    {SDL_SCANCODE_TAB, VK_TAB},             {SDL_SCANCODE_SPACE, VK_SPACE},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},   {SDL_SCANCODE_PAUSE, VK_PAUSE},
    {SDL_SCANCODE_INSERT, VK_INSERT},       {SDL_SCANCODE_HOME, VK_HOME},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR},        {SDL_SCANCODE_DELETE, VK_DELETE},
    {SDL_SCANCODE_END, VK_END},             {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
    {SDL_SCANCODE_RIGHT, VK_RIGHT},         {SDL_SCANCODE_LEFT, VK_LEFT},
    {SDL_SCANCODE_DOWN, VK_DOWN},           {SDL_SCANCODE_UP, VK_UP},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK}, {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY}, {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
    {SDL_SCANCODE_KP_PLUS, VK_ADD},         {SDL_SCANCODE_KP_ENTER, VK_RETURN},
    {SDL_SCANCODE_KP_CLEAR, VK_CLEAR},      {SDL_SCANCODE_CLEAR, VK_CLEAR},
    {SDL_SCANCODE_APPLICATION, VK_APPS},    {SDL_SCANCODE_LGUI, VK_LWIN},
    {SDL_SCANCODE_RGUI, VK_RWIN},           {SDL_SCANCODE_LCTRL, VK_CONTROL},
    {SDL_SCANCODE_RCTRL, VK_CONTROL},       {SDL_SCANCODE_LSHIFT, VK_SHIFT},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT},        {SDL_SCANCODE_LALT, VK_MENU},
    {SDL_SCANCODE_RALT, VK_MENU},           {SDL_SCANCODE_SELECT, VK_SELECT},
    {SDL_SCANCODE_EXECUTE, VK_EXECUTE},     {SDL_SCANCODE_HELP, VK_HELP},
    {SDL_SCANCODE_SLEEP, VK_SLEEP},         {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1},     {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA},     {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},   {SDL_SCANCODE_SLASH, VK_OEM_2},
    {SDL_SCANCODE_GRAVE, VK_OEM_3},         {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5},     {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},  {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
    {SDL_SCANCODE_KP_COMMA, VK_SEPARATOR},
};

// The code whose mark the key code is: the unshifted marks of the US keys of VK_OEM_1 to
// VK_OEM_7, and '+', which VK_OEM_PLUS is named after; 0 for any other key code.
int MarkKey(int32_t keycode) {
    switch (keycode) {
    case ';': return VK_OEM_1;
    case '=': case '+': return VK_OEM_PLUS;
    case ',': return VK_OEM_COMMA;
    case '-': return VK_OEM_MINUS;
    case '.': return VK_OEM_PERIOD;
    case '/': return VK_OEM_2;
    case '`': return VK_OEM_3;
    case '[': return VK_OEM_4;
    case '\\': return VK_OEM_5;
    case ']': return VK_OEM_6;
    case '\'': return VK_OEM_7;
    default: return 0;
    }
}

// The keypad's digit keys with Num Lock off.
int KeypadNavigation(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_KP_0: return VK_INSERT;
    case SDL_SCANCODE_KP_1: return VK_END;
    case SDL_SCANCODE_KP_2: return VK_DOWN;
    case SDL_SCANCODE_KP_3: return VK_NEXT;
    case SDL_SCANCODE_KP_4: return VK_LEFT;
    case SDL_SCANCODE_KP_5: return VK_CLEAR;
    case SDL_SCANCODE_KP_6: return VK_RIGHT;
    case SDL_SCANCODE_KP_7: return VK_HOME;
    case SDL_SCANCODE_KP_8: return VK_UP;
    case SDL_SCANCODE_KP_9: return VK_PRIOR;
    case SDL_SCANCODE_KP_PERIOD: return VK_DELETE;
    default: return 0;
    }
}

bool IsKeypadDigitKey(SDL_Scancode scancode) {
    return (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0) || scancode == SDL_SCANCODE_KP_PERIOD;
}

// The code of a key by its place alone, on a US keyboard (the keypad with Num Lock on).
int PlaceKey(SDL_Scancode scancode) {
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 'A' + (scancode - SDL_SCANCODE_A);
    // The top row's digits ('1'..'9', then '0').
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0)
        return '0';
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return VK_F1 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return VK_F1 + 12 + (scancode - SDL_SCANCODE_F13);
    if (IsKeypadDigitKey(scancode)) {
        if (scancode == SDL_SCANCODE_KP_PERIOD)
            return VK_DECIMAL;
        if (scancode == SDL_SCANCODE_KP_0)
            return VK_NUMPAD0;
        return VK_NUMPAD0 + 1 + (scancode - SDL_SCANCODE_KP_1);
    }
    for (const ScancodeKey &entry : kFixedKeys)
        if (entry.scancode == scancode)
            return entry.key;
    return 0;
}

// The keys whose code follows the layout: the letter rows, the punctuation block, the key left of
// Z (VK_OEM_102 always) and the extra keys of the Brazilian and Japanese keyboards (which have no
// US place). The ISO '#' key (SDL_SCANCODE_NONUSHASH) is the backslash key of a keyboard that
// tells them apart, and takes its code.
bool FollowsTheLayout(SDL_Scancode scancode) {
    return (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) ||
           (scancode >= SDL_SCANCODE_MINUS && scancode <= SDL_SCANCODE_SLASH && scancode != SDL_SCANCODE_NONUSHASH) ||
           scancode == SDL_SCANCODE_NONUSBACKSLASH || scancode == SDL_SCANCODE_INTERNATIONAL1 ||
           scancode == SDL_SCANCODE_INTERNATIONAL3;
}

bool IsAsciiLetter(int32_t keycode) { return keycode >= 'a' && keycode <= 'z'; }
bool IsAsciiMark(int32_t keycode) { return keycode > ' ' && keycode < 0x7F; }
bool IsCharacter(int32_t keycode) { return keycode > 0 && (keycode & SDLK_SCANCODE_MASK) == 0; }

// The platform's codes for keys that differ between layouts, in the order a key left without a
// code of its own takes them: the named OEM codes (the first eleven are the engine's input codes
// of the punctuation keys), then the OEM-specific codes.
constexpr int kSpareKeys[] = {
    VK_OEM_1, VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS, VK_OEM_PERIOD, VK_OEM_2, VK_OEM_3, VK_OEM_4,
    VK_OEM_5, VK_OEM_6, VK_OEM_7, VK_OEM_8, VK_OEM_102,
    0x92, 0x93, 0x94, 0x95, 0x96, 0xE1, 0xE3, 0xE4, 0xE6,
    0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
};

// One key's claim to a code, strongest first: by rank, then (among keys claiming one code at one
// rank) by `order`, then by scancode.
struct Claim {
    int rank;
    int order;
    int scancode;
    int key;
};

enum ClaimRank {
    eTypesTheLetter = 1, // the key types the code's ASCII letter
    eTypesTheMark,       // the key types the code's mark unshifted
    eSitsAtThePlace,     // the key sits at the code's US place
    eTypesAnotherMark,   // a letter place typing an ASCII mark no code stands for: VK_OEM_8
};

// A key's claims on a layout, strongest first.
int ClaimsOf(SDL_Scancode scancode, int32_t keycode, bool latin, Claim out[3]) {
    const int sc = static_cast<int>(scancode);
    const int place = PlaceKey(scancode);
    const bool letterPlace = scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z;
    int count = 0;
    if (latin && IsAsciiLetter(keycode))
        out[count++] = {eTypesTheLetter, 0, sc, 'A' + (keycode - 'a')};
    if (latin && MarkKey(keycode) != 0) {
        const int key = MarkKey(keycode);
        // '+' before '=' for VK_OEM_PLUS; then the key at the code's US place.
        const int order = (keycode == '=' ? 2 : 0) + (place == key ? 0 : 1);
        out[count++] = {eTypesTheMark, order, sc, key};
    }
    if (place != 0 && (!latin || !letterPlace))
        out[count++] = {eSitsAtThePlace, 0, sc, place};
    if (latin && letterPlace && count == 0 && IsAsciiMark(keycode))
        out[count++] = {eTypesAnotherMark, 0, sc, VK_OEM_8};
    return count;
}

} // namespace

LayoutKeys VirtualKeysOfLayout(const KeyLayout &layout) {
    LayoutKeys keys{};
    for (int scancode = 0; scancode < kScancodeCount; ++scancode)
        if (!FollowsTheLayout(static_cast<SDL_Scancode>(scancode)))
            keys[scancode] = static_cast<uint8_t>(PlaceKey(static_cast<SDL_Scancode>(scancode)));

    // The keys that follow the layout and are there: the extra keys only where the layout types
    // something on them.
    std::vector<SDL_Scancode> present;
    bool latin = false;
    for (int scancode = 0; scancode < kScancodeCount; ++scancode) {
        const SDL_Scancode sc = static_cast<SDL_Scancode>(scancode);
        if (!FollowsTheLayout(sc))
            continue;
        if ((sc == SDL_SCANCODE_INTERNATIONAL1 || sc == SDL_SCANCODE_INTERNATIONAL3) && !IsCharacter(layout[scancode]))
            continue;
        present.push_back(sc);
        latin = latin || IsAsciiLetter(layout[scancode]);
    }

    std::array<bool, 256> taken{};
    auto give = [&](SDL_Scancode scancode, int key) {
        keys[scancode] = static_cast<uint8_t>(key);
        taken[key] = true;
    };
    give(SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102);

    // Every claim of every key, settled strongest first: a key keeps the first of its claims
    // that no stronger claim of another key took.
    std::vector<Claim> claims;
    for (SDL_Scancode scancode : present) {
        if (scancode == SDL_SCANCODE_NONUSBACKSLASH)
            continue;
        Claim own[3];
        const int count = ClaimsOf(scancode, layout[scancode], latin, own);
        claims.insert(claims.end(), own, own + count);
    }
    std::sort(claims.begin(), claims.end(), [](const Claim &a, const Claim &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.order != b.order)
            return a.order < b.order;
        return a.scancode < b.scancode;
    });
    for (const Claim &claim : claims)
        if (keys[claim.scancode] == 0 && !taken[claim.key])
            give(static_cast<SDL_Scancode>(claim.scancode), claim.key);

    // The keys left without a code, in scancode order.
    for (SDL_Scancode scancode : present) {
        if (keys[scancode] != 0)
            continue;
        for (int spare : kSpareKeys)
            if (!taken[spare]) {
                give(scancode, spare);
                break;
            }
    }
    keys[SDL_SCANCODE_NONUSHASH] = keys[SDL_SCANCODE_BACKSLASH] != 0 ? keys[SDL_SCANCODE_BACKSLASH] : VK_OEM_5;
    return keys;
}

int VirtualKeyOfLayout(const LayoutKeys &keys, int sdlScancode, bool numLock) {
    if (sdlScancode < 0 || sdlScancode >= kScancodeCount)
        return 0;
    const SDL_Scancode scancode = static_cast<SDL_Scancode>(sdlScancode);
    if (!numLock && IsKeypadDigitKey(scancode))
        return KeypadNavigation(scancode);
    return keys[sdlScancode];
}

int VirtualKeyFromSdl(int sdlScancode, int32_t sdlKeycode, bool numLock) {
    SDL_Scancode scancode = static_cast<SDL_Scancode>(sdlScancode);
    // Letters as the layout types them.
    if (IsAsciiLetter(sdlKeycode))
        return 'A' + (sdlKeycode - 'a');
    // The top row, the function keys and the keypad by place.
    if ((scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) ||
        (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) ||
        (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) || IsKeypadDigitKey(scancode))
        return !numLock && IsKeypadDigitKey(scancode) ? KeypadNavigation(scancode) : PlaceKey(scancode);
    // Punctuation as the layout types it.
    if (const int mark = MarkKey(sdlKeycode))
        return mark;
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        // Any other ASCII mark on a letter key is a mark too, not the US letter of its position.
        if (IsAsciiMark(sdlKeycode))
            return VK_OEM_8;
        // A layout whose letters are not Latin: the US letter of the key's position.
        return PlaceKey(scancode);
    }
    return PlaceKey(scancode);
}

int SidedVirtualKey(int sdlScancode) {
    switch (static_cast<SDL_Scancode>(sdlScancode)) {
    case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
    case SDL_SCANCODE_LALT: return VK_LMENU;
    case SDL_SCANCODE_RALT: return VK_RMENU;
    default: return 0;
    }
}

bool IsExtendedKey(int sdlScancode) {
    switch (static_cast<SDL_Scancode>(sdlScancode)) {
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_INSERT:
    case SDL_SCANCODE_DELETE:
    case SDL_SCANCODE_HOME:
    case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP:
    case SDL_SCANCODE_PAGEDOWN:
    case SDL_SCANCODE_LEFT:
    case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_UP:
    case SDL_SCANCODE_DOWN:
    case SDL_SCANCODE_KP_ENTER:
    case SDL_SCANCODE_KP_DIVIDE:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_APPLICATION:
        return true;
    default:
        return false;
    }
}

} // namespace PlatformKeys
