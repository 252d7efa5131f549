// The names of input codes and controller codes. The engine-code table is built once, sorted by
// code, and searched by bisection; five runs of it (digits, letters, number-pad digits, function
// keys, pad buttons) follow a rule and are generated, the other 79 rows are spelled out.
#include "GameApp/Input/InputCodes.h"

#include <algorithm>
#include <string>
#include <vector>

#include "GameApp/Input/PlatformInputMapper.h"

namespace {

// Turns two separate numberings into display names. Engine codes go through one sorted table,
// controller codes through an array per family, indexed by the distance from the family's first
// code. GetInputCodeName joins the two: it takes the engine name, asks the platform mapper which
// controller codes stand for that engine code and appends their names. The table is built on the
// first lookup and only read afterwards.
struct NamedCode {
    int32_t mCode;
    const char *mpName;
};

// The rows that follow no rule, exactly as spelled (the name table's spellings, "Delp" and
// "Snapshot" included, are what scripts compare against).
constexpr NamedCode kSpelledRows[] = {
    {0, "None"},
    {8, "Backspace"},
    {9, "Tab"},
    {12, "Clear"},
    {13, "Return"},
    {16, "Shift"},
    {17, "Control"},
    {18, "Alt"},
    {19, "Pause"},
    {20, "Caps Lock"},
    {27, "Escape"},
    {32, "Space Bar"},
    {33, "Page Up"},
    {34, "Page Down"},
    {35, "End"},
    {36, "Home"},
    {37, "Left"},
    {38, "Up"},
    {39, "Right"},
    {40, "Down"},
    {42, "Print Screen"},
    {44, "Snapshot"},
    {45, "Insert"},
    {46, "Delete"},
    {47, "Delp"},
    {91, "Left Windows"},
    {92, "Right Windows"},
    {93, "Application"},
    {106, "NumberPad *"},
    {107, "NumberPad +"},
    {109, "NumberPad -"},
    {110, "NumberPad ."},
    {111, "NumberPad /"},
    {144, "Num Lock"},
    {145, "Scroll Lock"},
    {160, "Left Shift"},
    {161, "Right Shift"},
    {162, "Left Control"},
    {163, "Right Control"},
    {164, "Left Menu"},
    {165, "Right Menu"},
    {186, "Colon"},
    {187, "Equals"},
    {188, "Comma"},
    {189, "Minus"},
    {190, "Period"},
    {191, "Slash"},
    {192, "Tilde"},
    {219, "Left Bracket"},
    {220, "Backslash"},
    {221, "Right Bracket"},
    {222, "Quote"},
    {256, "Enter"},
    {524, "D-Pad Up"},
    {525, "D-Pad Down"},
    {526, "D-Pad Right"},
    {527, "D-Pad Left"},
    {768, "Mouse Left Button"},
    {769, "Mouse Right Button"},
    {770, "Mouse Middle Button"},
    {771, "Mouse X Button"},
    {772, "Mouse Double Left Button"},
    {784, "Mouse Move"},
    {800, "Mouse Rollover"},
    {801, "Mouse Wheel Up"},
    {802, "Mouse Wheel Down"},
    {1024, "Left stick move"},
    {1025, "Right stick move"},
    {1026, "Trigger move"},
    {1280, "Gesture 2-Touch Single Tap"},
    {1281, "Gesture 2-Touch Double Tap"},
    {1296, "Gesture 1-Touch Swipe Left"},
    {1297, "Gesture 1-Touch Swipe Up"},
    {1298, "Gesture 1-Touch Swipe Right"},
    {1299, "Gesture 1-Touch Swipe Down"},
    {1300, "Gesture 2-Touches Swipe Left"},
    {1301, "Gesture 2-Touches Swipe Up"},
    {1302, "Gesture 2-Touches Swipe Right"},
    {1303, "Gesture 2-Touches Swipe Down"},
};

// A run of codes named by a prefix and a counter.
struct NamedRun {
    int32_t mFirstCode;
    int32_t mCount;
    const char *mpPrefix;
    // Zero selects the decimal form, so the digit run must give the character '0' (48), not the
    // number 0.
    char mFirstCharacter; // letters and digits count in characters, the others in decimal numbers
    int32_t mFirstNumber;
};

// These runs give 10 + 26 + 10 + 12 + 12 = 70 rows, which with the 79 spelled rows makes 149. No
// code may appear both here and in the spelled rows: the lookup would return whichever row the
// sort happened to put first.
constexpr NamedRun kRuns[] = {
    {48, 10, "", '0', 0},            // "0" to "9"
    {65, 26, "", 'A', 0},            // "A" to "Z"
    {96, 10, "NumberPad ", 0, 0},    // "NumberPad 0" to "NumberPad 9"
    {112, 12, "F", 0, 1},            // "F1" to "F12"
    {512, 12, "Button ", 0, 0},      // "Button 0" to "Button 11"
};

class NameTable {
public:
    NameTable() {
        // All names are made before any row points at one. Growing the vector moves its strings,
        // and a short string keeps its text inside itself, so a pointer taken in this loop could
        // dangle after a later push_back.
        for (const NamedRun &run : kRuns)
            for (int32_t i = 0; i < run.mCount; ++i) {
                std::string name = run.mpPrefix;
                // For example, code 67 is 'A' + 2, "C", while code 123 is "F" followed by 1 + 11,
                // "F12".
                if (run.mFirstCharacter != 0)
                    name += static_cast<char>(run.mFirstCharacter + i);
                else
                    name += std::to_string(run.mFirstNumber + i);
                mGenerated.push_back(std::move(name));
            }
        // The second pass walks the runs in the same order as the first, so this counter alone
        // pairs each code with its name.
        size_t generated = 0;
        for (const NamedRun &run : kRuns)
            for (int32_t i = 0; i < run.mCount; ++i)
                mRows.push_back({run.mFirstCode + i, mGenerated[generated++].c_str()});
        for (const NamedCode &row : kSpelledRows)
            mRows.push_back(row);
        // The generated rows went in ahead of the spelled ones, so the codes are out of order
        // until here, and Find's bisection needs them ascending.
        std::sort(mRows.begin(), mRows.end(), [](const NamedCode &a, const NamedCode &b) { return a.mCode < b.mCode; });
    }

    const char *Find(int32_t code) const {
        // The bisection stops at the first row whose code is not below the one asked for, which
        // need not be a match: 41 lands on the row of 42 and gives null, and a code above 1303
        // lands on the end.
        auto at = std::lower_bound(mRows.begin(), mRows.end(), code,
                                   [](const NamedCode &row, int32_t value) { return row.mCode < value; });
        return at != mRows.end() && at->mCode == code ? at->mpName : nullptr;
    }
    int32_t Count() const { return static_cast<int32_t>(mRows.size()); }

private:
    std::vector<std::string> mGenerated; // never changes size after construction
    std::vector<NamedCode> mRows;
};

const NameTable &Names() {
    static const NameTable *sTable = new NameTable(); // kept to process exit: names are read late
    return *sTable;
}

// Controller families: a first code and its names in code order.
struct ControllerFamily {
    int32_t mFirstCode;
    const char *const *mpNames;
    // Must equal the length of the name array, as it is the only bound on the index into it.
    int32_t mCount;
};

// Position is meaning here: "Xbox Start" is entry 8 and so names 0x1108. Inserting or reordering a
// name shifts the codes of those after it.
constexpr const char *kXboxNames[] = {"Xbox A",          "Xbox B",           "Xbox X",           "Xbox Y",
                                      "Xbox L",          "Xbox R",           "Xbox Left Trigger", "Xbox Right Trigger",
                                      "Xbox Start",      "Xbox Back",        "Xbox Left Stick",  "Xbox Right Stick",
                                      "Xbox Left",       "Xbox Right",       "Xbox Up",          "Xbox Down"};
constexpr const char *kWiiNames[] = {"Wii A",     "Wii B",    "Wii 1",     "Wii 2",  "Wii +", "Wii -", "Wii Home",
                                     "Wii Left",  "Wii Right", "Wii Up",   "Wii Down", "Wii C", "Wii Z"};
constexpr const char *kPS3Names[] = {"PS3 Square", "PS3 Triangle", "PS3 Circle", "PS3 Cross", "PS3 L1",    "PS3 L2",
                                     "PS3 L3",     "PS3 R1",       "PS3 R2",     "PS3 R3",    "PS3 Start", "PS3 Select",
                                     "PS3 Left",   "PS3 Right",    "PS3 Up",     "PS3 Down"};
constexpr const char *kTouchNames[] = {"IPhone Double Tap"};

constexpr ControllerFamily kFamilies[] = {
    {0x1100, kXboxNames, 16},
    {0x1200, kWiiNames, 13},
    {0x1300, kPS3Names, 16},
    {0x1400, kTouchNames, 1},
};

} // namespace

const char *FindInputCodeName(int32_t code) { return Names().Find(code); }

int32_t GetInputCodeNameCount() { return Names().Count(); }

String GetPlatformInputCodeName(int32_t code) {
    // 0x120C is 12 past the Wii family's first code and below its count of 13, so it gives "Wii
    // Z"; 0x120D fits no family and falls through to the unknown name.
    for (const ControllerFamily &family : kFamilies)
        if (code >= family.mFirstCode && code - family.mFirstCode < family.mCount)
            return String(family.mpNames[code - family.mFirstCode]);
    return String(kUnknownInputCodeName);
}

String GetInputCodeName(int32_t code) {
    const char *name = FindInputCodeName(code);
    // A code without a name still goes on with the unknown text, so controller names can follow
    // that too.
    String result(name != nullptr ? name : kUnknownInputCodeName);
    Ptr<PlatformInputMapper> mapper = GetPlatformInputMapper();
    if (!mapper)
        return result;
    DCArray<int> controllerCodes;
    mapper->GetPlatformInputCodes(code, controllerCodes);
    // Leaving here keeps an empty " ()" off the name.
    if (controllerCodes.IsEmpty())
        return result;
    result += " (";
    // Were the mapper to give 0x1100 and 0x1108 for code 13, the result would be "Return (Xbox A,
    // Xbox Start)".
    for (int32_t i = 0; i < controllerCodes.GetSize(); ++i) {
        if (i > 0)
            result += ", ";
        result += GetPlatformInputCodeName(controllerCodes[i]);
    }
    result += ")";
    return result;
}
