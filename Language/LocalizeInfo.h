// LocalizeInfo: a language and a set of active localisations in one 32-bit word (bits 0-7 the
// language index 1 to 15, 0 for none; bit 8 + i the localisation with flag index i of a
// LocalizationRegistry). Also the fifteen language names with their indices, and the game
// language: the preference "Game Language", the language folders under "Localized" and, in the
// data pack, the language database files that exist.
// Invariants: GetCurrentLanguage always answers a known language name ("english" when no
// language folder is open or the file system is not up); language indices outside 1 to 15 name
// no language. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/Reflection/Flags.h"
#include "Core/String.h"

class LocalizationRegistry;
class MetaClassDescription;

class LocalizeInfo {
public:
    static constexpr const char kMetaTypeName[] = "class LocalizeInfo";

    Flags mFlags;

    LocalizeInfo() = default;
    explicit LocalizeInfo(uint32_t value) : mFlags(value) {}

    void Clear() { mFlags.mFlags = 0; }
    void SetFlags(uint32_t value) { mFlags.mFlags = value; }
    uint32_t GetFlags() const { return mFlags.mFlags; }
    // Bits 0-7.
    void SetLanguage(uint8_t index) { mFlags.mFlags = (mFlags.mFlags & ~0xFFu) | index; }
    uint8_t GetLanguage() const { return static_cast<uint8_t>(mFlags.mFlags & 0xFFu); }
    // Bit 8 + index (indices 0 to 23; others answer false and change nothing).
    bool IsLocalizationActive(int32_t index) const;
    void SetLocalizationActive(int32_t index, bool active);
    void ClearLocalizations() { mFlags.mFlags &= 0xFFu; }

    // 0 when the languages differ or the other lacks one of this value's localisations; else 1
    // plus the number of this value's localisations.
    int GetMatchScore(const LocalizeInfo &other) const;
    // The value the preferences ask for: "Game Language" and every open localisation folder
    // (registered in the registry when new; a full registry warns once per name and call).
    void SetFromPreferences(LocalizationRegistry &registry);
    // A language name sets the language; any other name its registered flag (registering it
    // first when allowed). False, the value unchanged, when the name cannot be had.
    bool AddName(LocalizationRegistry &registry, const String &name, bool registerName);
    static bool AddNames(LocalizationRegistry &registry, const DCArray<String> &names, LocalizeInfo &info,
                         bool registerName);
    static bool CanResolveNames(LocalizationRegistry &registry, const DCArray<String> &names);
    // Writes the language and the active indices to the console.
    void DebugOutput() const;

    // --- Names --------------------------------------------------------------------------------
    // The index of a language name, exact and case-sensitive; 0 for any other name.
    static int GetLanguageIndex(const String &name);
    // The name of an index; the empty String for any other index.
    static const String &GetLanguageName(int index);

    // --- The game language --------------------------------------------------------------------
    // The first language folder, in ascending name order, that the "Game Language" preference
    // opens; "english" when there is none.
    static String GetCurrentLanguage();
    // Switches the game language: lower-cased ("english" when empty); in the data pack, when it
    // holds "landb" database files, one that a "_<language>.landb" file exists for (else the first
    // language such a file names, else "english"); stored in "Game Language"; its folder under
    // "Localized" opened when mounted; the open localisations brought in line.
    static void EnableLocalizedDirectories(const String &language);

    // Member "mFlags".
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
