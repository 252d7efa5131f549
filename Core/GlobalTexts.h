// Texts that several subsystems share and that exist before start-up: constants, so they need
// no construction and outlive every user.
#pragma once

// A dialog id travels to scripts as this prefix followed by the id in unsigned decimal, and a
// script argument in that form is read back as the id.
inline constexpr char kDlgObjIDScriptPrefix[] = "dlg_id: ";

// The resource name under which the localisation opens the language lookup map.
inline constexpr char kLanguageLookupMapName[] = "LanguageLookup.llm";

// The dialog runtime continues the Symbol of a dialog object's id with these characters to name
// the object's visibility state key.
inline constexpr char kVisibilityEndText[] = "vis died off";
