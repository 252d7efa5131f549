// LocalizeInfo: the game's languages and localisations. So far only the current language: the
// lower-case name of the language whose folder under "Localized" is open, read by the launcher
// for its locale cookie.
// Invariant: the answer is always one of the known language names; "english" when no language
// folder is open (or the file system is not up yet).
#pragma once

#include "Core/String.h"

class LocalizeInfo {
public:
    // The first language folder, in ascending name order, that the "Game Language" preference
    // opens; "english" when there is none.
    static String GetCurrentLanguage();
};
