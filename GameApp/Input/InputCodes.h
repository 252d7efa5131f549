// Input codes: the one integer numbering of every input the engine reports, whatever device it
// comes from (keys, mouse buttons, pointer movement, wheel steps, pad buttons, sticks, touch
// gestures), and the display names of codes. Input mappings match events by code; scripts see
// the code as the field "code" of every input event and its name through GetInputCodeName.
//
// Keys are their Windows virtual-key numbers (8 to 222); everything else lies above 255.
// Controllers of other families report their own controller codes (0x1100 Xbox, 0x1200 Wii,
// 0x1300 PS3, 0x1400 touch); PlatformInputMapper.h turns those into engine codes.
//
// Invariants: the numbers never change (stored input mappers, save games and scripts hold
// them); the name table has exactly 149 rows and answers " - UNKNOWN - " for every other code.
#pragma once

#include <cstdint>

#include "Core/String.h"

// Engine input codes beyond the virtual-key range (keys use their virtual-key numbers).
enum InputCode : int32_t {
    eInputNone = 0,
    eInputEnter = 256,
    eInputButton0 = 512, // pad buttons 0 to 11: 512 to 523
    eInputButton6 = 518, // Back or Select
    eInputButton7 = 519, // Start
    eInputButton11 = 523,
    eInputDPadUp = 524,
    eInputDPadDown = 525,
    eInputDPadRight = 526,
    eInputDPadLeft = 527,
    eInputMouseLeftButton = 768,
    eInputMouseRightButton = 769,
    eInputMouseMiddleButton = 770,
    eInputMouseXButton = 771,
    eInputMouseDoubleLeftButton = 772,
    eInputMouseMove = 784,
    eInputMouseRollover = 800,
    eInputMouseWheelUp = 801,
    eInputMouseWheelDown = 802,
    eInputLeftStickMove = 1024,
    eInputRightStickMove = 1025,
    eInputTriggerMove = 1026,
    eInputGesture2TouchSingleTap = 1280,
    eInputGesture2TouchDoubleTap = 1281,
    eInputGesture1TouchSwipeLeft = 1296,
    eInputGesture2TouchesSwipeDown = 1303,
};

// Event kinds: what happened to the input.
enum InputEventKind : int32_t {
    eInputBegin = 0, // pressed, entered, moved
    eInputEnd = 1,   // released, left, and one-shot events (double click, wheel step)
};

// Controller codes of the other platforms' game controllers.
enum PlatformInputCode : int32_t {
    eXboxA = 0x1100,
    eXboxB = 0x1101,
    eXboxX = 0x1102,
    eXboxY = 0x1103,
    eXboxL = 0x1104,
    eXboxR = 0x1105,
    eXboxLeftTrigger = 0x1106,
    eXboxRightTrigger = 0x1107,
    eXboxStart = 0x1108,
    eXboxBack = 0x1109,
    eXboxLeftStick = 0x110A,
    eXboxRightStick = 0x110B,
    eXboxLeft = 0x110C,
    eXboxRight = 0x110D,
    eXboxUp = 0x110E,
    eXboxDown = 0x110F,
    eWiiA = 0x1200,
    eWiiZ = 0x120C,
    ePS3Square = 0x1300,
    ePS3Down = 0x130F,
    eIPhoneDoubleTap = 0x1400,
};

// The name of every code that has none.
inline constexpr const char kUnknownInputCodeName[] = " - UNKNOWN - ";

// The table name of an engine code (" - UNKNOWN - " when it has none), followed, once the
// platform input mapper exists and maps controller codes to this code, by " (", their names in
// table order separated by ", ", and ")".
String GetInputCodeName(int32_t code);
// The name of a controller code (" - UNKNOWN - " when it has none).
String GetPlatformInputCodeName(int32_t code);

// The bare table name of an engine code: static text, null when the code has no name.
const char *FindInputCodeName(int32_t code);
// The number of rows of the name table.
int32_t GetInputCodeNameCount();
