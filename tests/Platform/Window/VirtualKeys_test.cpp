// Virtual keys from SDL's key symbols under other keyboard layouts: what a layout types decides
// letters and ASCII punctuation, the position decides the rest.
#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include "Platform/Window/VirtualKeys.h"
#include "Platform/Window/WindowMessages.h"

namespace {

struct KeyCase {
    const char *what;
    SDL_Scancode scancode; // where the key sits, as on a US keyboard
    SDL_Keycode typed;     // what the layout types there, unshifted
    int expected;
};

TEST(VirtualKeys, LettersAndPunctuationFollowTheLayoutAndTheRestThePosition) {
    const KeyCase cases[] = {
        // A US keyboard.
        {"US a", SDL_SCANCODE_A, SDLK_a, 'A'},
        {"US comma", SDL_SCANCODE_COMMA, SDLK_COMMA, VK_OEM_COMMA},
        {"US semicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, VK_OEM_1},
        {"US quote", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE, VK_OEM_7},
        // French AZERTY: the key at the US M types ',' and the one at the US ';' types 'm'.
        {"AZERTY comma", SDL_SCANCODE_M, SDLK_COMMA, VK_OEM_COMMA},
        {"AZERTY m", SDL_SCANCODE_SEMICOLON, SDLK_m, 'M'},
        {"AZERTY a", SDL_SCANCODE_Q, SDLK_a, 'A'},
        {"AZERTY q", SDL_SCANCODE_A, SDLK_q, 'Q'},
        {"AZERTY z", SDL_SCANCODE_W, SDLK_z, 'Z'},
        {"AZERTY w", SDL_SCANCODE_Z, SDLK_w, 'W'},
        {"AZERTY semicolon", SDL_SCANCODE_COMMA, SDLK_SEMICOLON, VK_OEM_1},
        {"AZERTY top-row 1", SDL_SCANCODE_1, SDLK_AMPERSAND, '1'},
        {"AZERTY top-row 6", SDL_SCANCODE_6, SDLK_MINUS, '6'},
        // US Dvorak: the top letter row starts with ' , . and the bottom one with ;.
        {"Dvorak quote", SDL_SCANCODE_Q, SDLK_QUOTE, VK_OEM_7},
        {"Dvorak comma", SDL_SCANCODE_W, SDLK_COMMA, VK_OEM_COMMA},
        {"Dvorak period", SDL_SCANCODE_E, SDLK_PERIOD, VK_OEM_PERIOD},
        {"Dvorak semicolon", SDL_SCANCODE_Z, SDLK_SEMICOLON, VK_OEM_1},
        {"Dvorak p", SDL_SCANCODE_R, SDLK_p, 'P'},
        {"Dvorak s", SDL_SCANCODE_SEMICOLON, SDLK_s, 'S'},
        {"Dvorak slash", SDL_SCANCODE_LEFTBRACKET, SDLK_SLASH, VK_OEM_2},
        // German QWERTZ: '+' beside 'ü', 'ö' where the US ';' is.
        {"QWERTZ z", SDL_SCANCODE_Y, SDLK_z, 'Z'},
        {"QWERTZ plus", SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, VK_OEM_PLUS},
        {"QWERTZ minus", SDL_SCANCODE_SLASH, SDLK_MINUS, VK_OEM_MINUS},
        {"QWERTZ o-umlaut", SDL_SCANCODE_SEMICOLON, 0xF6, VK_OEM_1},
        // Russian: the letters are Cyrillic, so the keys are the US letters of their positions.
        {"Cyrillic ef", SDL_SCANCODE_A, 0x444, 'A'},
        {"Cyrillic ya", SDL_SCANCODE_Z, 0x44F, 'Z'},
        {"Cyrillic be", SDL_SCANCODE_COMMA, 0x431, VK_OEM_COMMA},
        // An ASCII mark on a letter key that no US key types unshifted.
        {"mark on a letter key", SDL_SCANCODE_M, SDLK_EXCLAIM, VK_OEM_8},
        // Keys whose code is an ASCII control character keep their position.
        {"return", SDL_SCANCODE_RETURN, SDLK_RETURN, VK_RETURN},
        {"space", SDL_SCANCODE_SPACE, SDLK_SPACE, VK_SPACE},
        {"tab", SDL_SCANCODE_TAB, SDLK_TAB, VK_TAB},
    };
    for (const KeyCase &c : cases)
        EXPECT_EQ(PlatformKeys::VirtualKeyFromSdl(c.scancode, c.typed, true), c.expected) << c.what;
}

TEST(VirtualKeys, TheKeypadFollowsNumLockWhateverItsCode) {
    EXPECT_EQ(PlatformKeys::VirtualKeyFromSdl(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, true), VK_DECIMAL);
    EXPECT_EQ(PlatformKeys::VirtualKeyFromSdl(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, false), VK_DELETE);
    // A layout whose keypad separator types ',' (German) keeps the keypad's keys.
    EXPECT_EQ(PlatformKeys::VirtualKeyFromSdl(SDL_SCANCODE_KP_PERIOD, SDLK_COMMA, true), VK_DECIMAL);
}

} // namespace
