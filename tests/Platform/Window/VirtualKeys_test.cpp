// Virtual keys from SDL's key symbols under other keyboard layouts: what a layout types decides
// letters and ASCII punctuation, the position decides the rest; over a whole layout, as SDL's X11
// driver reports the layouts Debian ships (computed with libxkbcommon), no two keys share a code.
#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Platform/Window/VirtualKeys.h"
#include "Platform/Window/WindowMessages.h"
#include "tests/Platform/Window/XkbLayouts.h"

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

// --- Whole layouts ---------------------------------------------------------------------------

struct XkbName {
    const char *layout;
    const char *variant;
};

std::string NameOf(const XkbName &name) {
    return std::string(name.layout) + (name.variant[0] != '\0' ? "(" + std::string(name.variant) + ")" : "");
}

// The Latin-script layouts of Debian's xkb-data that the engine's players use most.
const XkbName kLatinLayouts[] = {
    {"us", ""},    {"us", "intl"}, {"us", "dvorak"}, {"gb", ""}, {"de", ""},    {"de", "neo"}, {"fr", ""},
    {"fr", "bepo"}, {"be", ""},    {"ch", ""},       {"ch", "fr"}, {"it", ""},  {"es", ""},    {"pt", ""},
    {"br", ""},    {"nl", ""},     {"se", ""},       {"no", ""}, {"dk", ""},    {"fi", ""},    {"pl", ""},
    {"cz", ""},    {"sk", ""},     {"hu", ""},       {"tr", ""}, {"tr", "f"},   {"ca", ""},    {"latam", ""},
};

struct ComputedLayout {
    xkb_layouts::SdlLayout sdl{};
    PlatformKeys::LayoutKeys keys{};
    std::vector<SDL_Scancode> typing;
};

// Each layout is computed once per process.
const ComputedLayout &Compute(const XkbName &name) {
    static std::map<std::string, ComputedLayout> *sComputed = new std::map<std::string, ComputedLayout>();
    auto found = sComputed->find(NameOf(name));
    if (found != sComputed->end())
        return found->second;
    ComputedLayout out;
    std::string why;
    xkb_layouts::Layout computed = xkb_layouts::SdlLayoutFromXkb(name.layout, name.variant, why);
    EXPECT_EQ(why, "") << NameOf(name);
    out.sdl = computed.sdl;
    out.typing = computed.typing;
    // The 48 typing keys of a 105-key keyboard, less those a layout makes modifiers (Neo's AltGr
    // beside Return).
    EXPECT_GE(out.typing.size(), 47u) << NameOf(name) << ": the layout's typing keys were not found";
    PlatformKeys::KeyLayout layout{};
    for (int scancode = 0; scancode < PlatformKeys::kScancodeCount; ++scancode)
        layout[scancode] = out.sdl[scancode];
    out.keys = PlatformKeys::VirtualKeysOfLayout(layout);
    return sComputed->emplace(NameOf(name), out).first->second;
}

// The code each mark of a US keyboard's punctuation keys stands for (the platform's own names:
// VK_OEM_PLUS, VK_OEM_COMMA, VK_OEM_MINUS and VK_OEM_PERIOD are the '+', ',', '-' and '.' keys of
// any country; the others are named by the US key's unshifted mark).
const std::map<int32_t, int> kMarkCodes = {
    {';', VK_OEM_1}, {'=', VK_OEM_PLUS}, {'+', VK_OEM_PLUS}, {',', VK_OEM_COMMA}, {'-', VK_OEM_MINUS},
    {'.', VK_OEM_PERIOD}, {'/', VK_OEM_2}, {'`', VK_OEM_3}, {'[', VK_OEM_4}, {'\\', VK_OEM_5}, {']', VK_OEM_6},
    {'\'', VK_OEM_7},
};

// The platform's OEM codes: the named ones and those it leaves to keyboard makers.
bool IsOemCode(int key) {
    return (key >= VK_OEM_1 && key <= VK_OEM_3) || (key >= VK_OEM_4 && key <= VK_OEM_8) || key == VK_OEM_102 ||
           (key >= 0x92 && key <= 0x96) || key == 0xE1 || key == 0xE3 || key == 0xE4 || key == 0xE6 ||
           (key >= 0xE9 && key <= 0xF5);
}

// SDL names the key left of Z with an empty text.
std::string PlaceName(SDL_Scancode scancode) {
    const std::string name = SDL_GetScancodeName(scancode);
    return name.empty() ? "scancode " + std::to_string(static_cast<int>(scancode)) : name;
}

std::string KeyText(int32_t keycode) {
    if (keycode > ' ' && keycode < 0x7F)
        return std::string("'") + static_cast<char>(keycode) + "'";
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(keycode));
    return text;
}

TEST(VirtualKeysOfLayout, EveryKeyOfALatinLayoutHasACodeOfItsOwnAndLettersAreTheirKeys) {
    for (const XkbName &name : kLatinLayouts) {
        const ComputedLayout &layout = Compute(name);
        std::map<int, SDL_Scancode> owner;
        for (SDL_Scancode scancode : layout.typing) {
            const int key = layout.keys[scancode];
            const int32_t typed = layout.sdl[scancode];
            const std::string where = NameOf(name) + " " + PlaceName(scancode) + " typing " + KeyText(typed);
            EXPECT_NE(key, 0) << where;
            auto [previous, inserted] = owner.emplace(key, scancode);
            EXPECT_TRUE(inserted) << where << " shares the code 0x" << std::hex << key << " with "
                                  << PlaceName(previous->second);
            if (typed >= 'a' && typed <= 'z') {
                EXPECT_EQ(key, 'A' + (typed - 'a')) << where;
            } else if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
                EXPECT_EQ(key, scancode == SDL_SCANCODE_0 ? '0' : '1' + (scancode - SDL_SCANCODE_1)) << where;
            } else if (scancode == SDL_SCANCODE_NONUSBACKSLASH) {
                EXPECT_EQ(key, VK_OEM_102) << where;
            } else {
                EXPECT_TRUE(IsOemCode(key)) << where << " gives 0x" << std::hex << key;
            }
        }
        // Where only one key types the marks of a code unshifted, that key has the code (the key
        // left of Z keeps VK_OEM_102 whatever it types).
        std::map<int, std::vector<SDL_Scancode>> markKeys;
        for (SDL_Scancode scancode : layout.typing) {
            auto mark = kMarkCodes.find(layout.sdl[scancode]);
            if (mark != kMarkCodes.end() && scancode != SDL_SCANCODE_NONUSBACKSLASH)
                markKeys[mark->second].push_back(scancode);
        }
        for (const auto &[code, scancodes] : markKeys) {
            if (scancodes.size() == 1) {
                EXPECT_EQ(layout.keys[scancodes[0]], code)
                    << NameOf(name) << " " << PlaceName(scancodes[0]) << " types "
                    << KeyText(layout.sdl[scancodes[0]]);
            }
        }
    }
}

TEST(VirtualKeysOfLayout, TheKeysThatSharedACodeHaveTheirOwn) {
    struct Case {
        XkbName name;
        const char *what;
        SDL_Scancode scancode;
        int32_t typed;  // what the layout types there, as SDL reports it (a dead key: no character)
        int expected;   // the code it must have, or 0
        int notWanted;  // a code it must not have, or 0
    };
    const int32_t dead = SDL_SCANCODE_TO_KEYCODE(SDL_SCANCODE_UNKNOWN);
    const Case cases[] = {
        // The key left of Z on a 105-key keyboard.
        {{"us", ""}, "105-key US <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"de", ""}, "German <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"fr", ""}, "French <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"es", ""}, "Spanish <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"it", ""}, "Italian <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"pl", ""}, "Polish <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"se", ""}, "Swedish <", SDL_SCANCODE_NONUSBACKSLASH, '<', VK_OEM_102, 0},
        {{"gb", ""}, "British \\", SDL_SCANCODE_NONUSBACKSLASH, '\\', VK_OEM_102, 0},
        // AZERTY: ';' and ':' are two keys; ',' beside 'n'.
        {{"fr", ""}, "AZERTY ;", SDL_SCANCODE_COMMA, ';', VK_OEM_1, 0},
        {{"fr", ""}, "AZERTY :", SDL_SCANCODE_PERIOD, ':', 0, VK_OEM_1},
        {{"fr", ""}, "AZERTY ,", SDL_SCANCODE_M, ',', VK_OEM_COMMA, 0},
        {{"fr", ""}, "AZERTY a", SDL_SCANCODE_Q, 'a', 'A', 0},
        {{"fr", ""}, "AZERTY m", SDL_SCANCODE_SEMICOLON, 'm', 'M', 0},
        // German: ß is not '-', the dead acute is not '+'.
        {{"de", ""}, "German -", SDL_SCANCODE_SLASH, '-', VK_OEM_MINUS, 0},
        {{"de", ""}, "German ß", SDL_SCANCODE_MINUS, 0xDF, 0, VK_OEM_MINUS},
        {{"de", ""}, "German +", SDL_SCANCODE_RIGHTBRACKET, '+', VK_OEM_PLUS, 0},
        {{"de", ""}, "German dead acute", SDL_SCANCODE_EQUALS, dead, 0, VK_OEM_PLUS},
        // The apostrophe key and the key right of the home row.
        {{"es", ""}, "Spanish '", SDL_SCANCODE_MINUS, '\'', VK_OEM_7, 0},
        {{"es", ""}, "Spanish dead acute", SDL_SCANCODE_APOSTROPHE, dead, 0, VK_OEM_7},
        {{"it", ""}, "Italian '", SDL_SCANCODE_MINUS, '\'', VK_OEM_7, 0},
        {{"it", ""}, "Italian à", SDL_SCANCODE_APOSTROPHE, 0xE0, 0, VK_OEM_7},
        {{"pt", ""}, "Portuguese '", SDL_SCANCODE_MINUS, '\'', VK_OEM_7, 0},
        {{"pt", ""}, "Portuguese º", SDL_SCANCODE_APOSTROPHE, 0xBA, 0, VK_OEM_7},
        {{"ch", ""}, "Swiss '", SDL_SCANCODE_MINUS, '\'', VK_OEM_7, 0},
        {{"ch", ""}, "Swiss ä", SDL_SCANCODE_APOSTROPHE, 0xE4, 0, VK_OEM_7},
        // Czech: ';' left of 1 and 'ů' beside 'l'.
        {{"cz", ""}, "Czech ;", SDL_SCANCODE_GRAVE, ';', VK_OEM_1, 0},
        {{"cz", ""}, "Czech ů", SDL_SCANCODE_SEMICOLON, 0x16F, 0, VK_OEM_1},
        // Turkish: ',' beside Return, 'ö' and 'ç' where the US ',' and '.' are, '.' where '/' is.
        {{"tr", ""}, "Turkish ,", SDL_SCANCODE_BACKSLASH, ',', VK_OEM_COMMA, 0},
        {{"tr", ""}, "Turkish ö", SDL_SCANCODE_COMMA, 0xF6, 0, VK_OEM_COMMA},
        {{"tr", ""}, "Turkish .", SDL_SCANCODE_SLASH, '.', VK_OEM_PERIOD, 0},
        {{"tr", ""}, "Turkish ç", SDL_SCANCODE_PERIOD, 0xE7, 0, VK_OEM_PERIOD},
        // Letter places that type no ASCII letter are not the US letters of their places.
        {{"fr", "bepo"}, "bépo é", SDL_SCANCODE_W, 0xE9, 0, 'W'},
        {{"fr", "bepo"}, "bépo w", SDL_SCANCODE_RIGHTBRACKET, 'w', 'W', 0},
        {{"fr", "bepo"}, "bépo è", SDL_SCANCODE_T, 0xE8, 0, 'T'},
        {{"fr", "bepo"}, "bépo à", SDL_SCANCODE_Z, 0xE0, 0, 'Z'},
        {{"fr", "bepo"}, "bépo dead ^", SDL_SCANCODE_Y, dead, 0, 'Y'},
        {{"de", "neo"}, "Neo ü", SDL_SCANCODE_Z, 0xFC, 0, 'Z'},
        {{"de", "neo"}, "Neo ö", SDL_SCANCODE_X, 0xF6, 0, 'X'},
        {{"de", "neo"}, "Neo ä", SDL_SCANCODE_C, 0xE4, 0, 'C'},
        {{"tr", ""}, "Turkish ı", SDL_SCANCODE_I, 0x131, 0, 'I'},
        {{"tr", ""}, "Turkish i", SDL_SCANCODE_APOSTROPHE, 'i', 'I', 0},
        // What the punctuation of AZERTY and Dvorak gave stays.
        {{"us", "dvorak"}, "Dvorak '", SDL_SCANCODE_Q, '\'', VK_OEM_7, 0},
        {{"us", "dvorak"}, "Dvorak ,", SDL_SCANCODE_W, ',', VK_OEM_COMMA, 0},
        {{"us", "dvorak"}, "Dvorak .", SDL_SCANCODE_E, '.', VK_OEM_PERIOD, 0},
        {{"us", "dvorak"}, "Dvorak ;", SDL_SCANCODE_Z, ';', VK_OEM_1, 0},
    };
    for (const Case &c : cases) {
        const ComputedLayout &layout = Compute(c.name);
        ASSERT_EQ(layout.sdl[c.scancode], c.typed) << c.what << ": the layout types something else there";
        if (c.expected != 0) {
            EXPECT_EQ(layout.keys[c.scancode], c.expected) << c.what;
        }
        if (c.notWanted != 0) {
            EXPECT_NE(layout.keys[c.scancode], c.notWanted) << c.what;
        }
    }
}

TEST(VirtualKeysOfLayout, KeysOfANonLatinLayoutKeepTheCodesOfTheirUsPlaces) {
    // The US place of every key that follows the layout.
    std::map<SDL_Scancode, int> places = {
        {SDL_SCANCODE_GRAVE, VK_OEM_3},        {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
        {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
        {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6}, {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
        {SDL_SCANCODE_SEMICOLON, VK_OEM_1},    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
        {SDL_SCANCODE_COMMA, VK_OEM_COMMA},    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
        {SDL_SCANCODE_SLASH, VK_OEM_2},        {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
    };
    const char kUsLetters[] = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 26; ++i)
        places[static_cast<SDL_Scancode>(SDL_SCANCODE_A + i)] = kUsLetters[i] - 'a' + 'A';
    for (const XkbName name : {XkbName{"ru", ""}, XkbName{"gr", ""}}) {
        const ComputedLayout &layout = Compute(name);
        for (const auto &[scancode, key] : places)
            EXPECT_EQ(layout.keys[scancode], key) << NameOf(name) << " " << PlaceName(scancode) << " typing "
                                                  << KeyText(layout.sdl[scancode]);
    }
    // Russian '.' (where the US '/' is) is not 'ю' (where the US '.' is); Greek ';' is the Q place.
    const ComputedLayout &russian = Compute({"ru", ""});
    ASSERT_EQ(russian.sdl[SDL_SCANCODE_SLASH], '.');
    ASSERT_EQ(russian.sdl[SDL_SCANCODE_PERIOD], 0x44E);
    EXPECT_NE(russian.keys[SDL_SCANCODE_SLASH], russian.keys[SDL_SCANCODE_PERIOD]);
    const ComputedLayout &greek = Compute({"gr", ""});
    ASSERT_EQ(greek.sdl[SDL_SCANCODE_Q], ';');
    EXPECT_EQ(greek.keys[SDL_SCANCODE_Q], 'Q');
}

TEST(VirtualKeysOfLayout, TheOtherKeysFollowTheirPlaceAndTheKeypadNumLock) {
    const ComputedLayout &french = Compute({"fr", ""});
    // The top row types '&', 'é', '"'... unshifted; SDL and the codes give it its digits.
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_1, true), '1');
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_0, false), '0');
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_KP_4, true), VK_NUMPAD0 + 4);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_KP_4, false), VK_LEFT);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_KP_PERIOD, false), VK_DELETE);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_RETURN, true), VK_RETURN);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_LSHIFT, true), VK_SHIFT);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_F10, true), VK_F10);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, SDL_SCANCODE_UNKNOWN, true), 0);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, -1, true), 0);
    EXPECT_EQ(PlatformKeys::VirtualKeyOfLayout(french.keys, PlatformKeys::kScancodeCount, true), 0);
    // A keyboard that tells the ISO '#' key from the backslash key: they are one key.
    EXPECT_EQ(french.keys[SDL_SCANCODE_NONUSHASH], french.keys[SDL_SCANCODE_BACKSLASH]);
}

} // namespace

