// Localisation values, the language names and the game language switch (LocalizeInfo.h), and the
// localisation registry (LocalizationRegistry.h).
#include "Language/LocalizeInfo.h"

#include <bitset>

#include "Core/Console.h"
#include "Core/Containers/Map.h"
#include "Core/Containers/Set.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Platform.h"
#include "Language/LocalizationRegistry.h"
#include "Platform/File/PlatformPath.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"

namespace {

// The order is part of the data: a language's number is its position plus one, so "english" is 1,
// "german" 2 and "traditional chinese" 15. Inserting or moving a name changes what existing
// numbers mean; a new one belongs at the end.
constexpr const char *kLanguageNames[] = {"english", "german",     "french",         "italian",
                                          "japanese", "korean",    "polish",         "russian",
                                          "czech",   "spanish",    "portuguese",     "dutch",
                                          "hungarian", "simple chinese", "traditional chinese"};
// Must equal the number of names above: a larger value makes the loops below read past the table,
// a smaller one leaves the last names unknown.
constexpr int kLanguageCount = 15;
// The 32 flag bits less the low 8. It has to agree with LocalizationRegistry::kMaxFlags, because
// indices given out by the registry are passed straight to SetLocalizationActive.
constexpr int kMaxLocalizations = 24;

// Built on the first call and never deleted, so the map stays usable while other static objects
// are being destroyed.
const Map<String, int> &IndexByName() {
    static const Map<String, int> *sMap = [] {
        auto *map = new Map<String, int>();
        for (int i = 0; i < kLanguageCount; ++i)
            (*map)[String(kLanguageNames[i])] = i + 1;
        return map;
    }();
    return *sMap;
}

// The reverse of IndexByName, filled from the same table. GetLanguageName hands out references
// into it, so its entries must not change once built.
const Map<int, String> &NameByIndex() {
    static const Map<int, String> *sMap = [] {
        auto *map = new Map<int, String>();
        for (int i = 0; i < kLanguageCount; ++i)
            (*map)[i + 1] = String(kLanguageNames[i]);
        return map;
    }();
    return *sMap;
}

// Empty when there is no preference set.
String GameLanguagePreference() {
    String language;
    if (PropertySet *prefs = GameEngine::GetPrefsSet())
        prefs->GetKeyValue<String>(Symbol("Game Language"), language, 1);
    return language;
}

// A database file name's language: the part after its last '_' (the whole name without one),
// without its extension.
String FileLanguage(const String &file) {
    // For example "menu_german.landb" is cut to "german.landb" and then to "german".
    String name = file.FileName();
    const size_t underscore = name.find_last_of('_');
    if (underscore != String::npos)
        name = name.substr(underscore + 1);
    name.RemoveExtension();
    return name;
}

} // namespace

// --- LocalizationRegistry -------------------------------------------------------------------

int32_t LocalizationRegistry::FindFlagIndex(const String &name) const {
    const int32_t *index = mFlagIndexMap.GetValue(name);
    return index != nullptr ? *index : -1;
}

String LocalizationRegistry::GetFlagName(int32_t index) const {
    const String *name = mFlagIndexMapReverse.GetValue(index);
    return name != nullptr ? *name : String();
}

// Takes the lowest gap: with 0, 1 and 3 in use the answer is 2. Callers look the name up first,
// since adding a registered name again would leave its old index in the reverse map and break the
// one-to-one pairing.
int32_t LocalizationRegistry::AddFlag(const String &name) {
    std::bitset<kMaxFlags> used;
    // The range test keeps a stray index out of bitset::set, which throws for a position beyond
    // its size.
    for (const auto &entry : mFlagIndexMapReverse)
        if (entry.first >= 0 && entry.first < kMaxFlags)
            used.set(static_cast<size_t>(entry.first));
    for (int32_t index = 0; index < kMaxFlags; ++index) {
        if (used.test(static_cast<size_t>(index)))
            continue;
        mFlagIndexMap[name] = index;
        mFlagIndexMapReverse[index] = name;
        return index;
    }
    return -1;
}

// A full registry does not stop the loop, and names already present count as success. With 23
// indices taken and two new names, one is added and the other is not: the result is false while
// `added` is true.
bool LocalizationRegistry::AddFlags(const Set<String> &names, bool &added) {
    added = false;
    bool all = true;
    for (const String &name : names) {
        if (IsRegistered(name))
            continue;
        if (AddFlag(name) < 0)
            all = false;
        else
            added = true;
    }
    return all;
}

void LocalizationRegistry::Clear() {
    mFlagIndexMap.Clear();
    mFlagIndexMapReverse.Clear();
}

// --- LocalizeInfo: the value ------------------------------------------------------------------

bool LocalizeInfo::IsLocalizationActive(int32_t index) const {
    // Index 23 reaches bit 31, the last one; a larger index would shift by 32 or more, which is
    // undefined, and a negative one could land in the low byte.
    if (index < 0 || index >= kMaxLocalizations)
        return false;
    return (mFlags.mFlags & (1u << (8 + index))) != 0;
}

// An index out of range is ignored without notice. The low 8 bits are never touched here.
void LocalizeInfo::SetLocalizationActive(int32_t index, bool active) {
    if (index < 0 || index >= kMaxLocalizations)
        return;
    const uint32_t bit = 1u << (8 + index);
    mFlags.mFlags = active ? (mFlags.mFlags | bit) : (mFlags.mFlags & ~bit);
}

// The low bytes must be equal and every localization bit of this value must also be set in the
// other; extra bits in the other do not count. With this value holding indices 0 and 2 and the
// other 0, 1 and 2, the score is 3; asked the other way round it is 0. A match without
// localizations scores 1, so 0 always means no match.
int LocalizeInfo::GetMatchScore(const LocalizeInfo &other) const {
    if ((mFlags.mFlags & 0xFFu) != (other.mFlags.mFlags & 0xFFu))
        return 0;
    const uint32_t mine = mFlags.mFlags & ~0xFFu;
    if ((other.mFlags.mFlags & mine) != mine)
        return 0;
    return 1 + static_cast<int>(std::bitset<32>(mine).count());
}

// Rebuilds the value from nothing, so earlier bits do not survive. The registry may grow, as open
// localizations it lacks are added to it.
void LocalizeInfo::SetFromPreferences(LocalizationRegistry &registry) {
    mFlags.mFlags = 0;
    SetLanguage(static_cast<uint8_t>(GetLanguageIndex(GameLanguagePreference())));
    Map<String, bool> languages, others;
    GameEngine::GetLocalizations(languages, others);
    // Only the second map is read; the language has already come from the preference.
    for (const auto &entry : others) {
        if (!entry.second)
            continue;
        String name = entry.first;
        // Lowered before both the lookup and the registration, so spellings that differ only in
        // case share one index.
        name.ToLower();
        int32_t index = registry.FindFlagIndex(name);
        if (index < 0)
            index = registry.AddFlag(name);
        if (index < 0) {
            ConsoleOut(0) << "Warning, unable to find registration for localization \"" << name
                          << "\" in the given localization registry\n";
            continue;
        }
        SetLocalizationActive(index, true);
    }
}

// Language names are tried before the registry. A language replaces the one held, while a
// localization adds its bit to those already set. With `registerName` false the registry is left
// unchanged and an unregistered name fails.
bool LocalizeInfo::AddName(LocalizationRegistry &registry, const String &name, bool registerName) {
    const int language = GetLanguageIndex(name);
    if (language != 0) {
        SetLanguage(static_cast<uint8_t>(language));
        return true;
    }
    int32_t index = registry.FindFlagIndex(name);
    if (index < 0) {
        if (!registerName)
            return false;
        index = registry.AddFlag(name);
        if (index < 0)
            return false;
    }
    SetLocalizationActive(index, true);
    return true;
}

// Goes on after a failure, so `info` keeps every name that did resolve even when the answer is
// false.
bool LocalizeInfo::AddNames(LocalizationRegistry &registry, const DCArray<String> &names, LocalizeInfo &info,
                            bool registerName) {
    bool all = true;
    for (int i = 0; i < names.GetSize(); ++i)
        if (!info.AddName(registry, names[i], registerName))
            all = false;
    return all;
}

// A dry run: the bits go into a scratch value that is thrown away, and passing false keeps the
// registry from growing.
bool LocalizeInfo::CanResolveNames(LocalizationRegistry &registry, const DCArray<String> &names) {
    LocalizeInfo scratch;
    return AddNames(registry, names, scratch, false);
}

void LocalizeInfo::DebugOutput() const {
    ConsoleBase &out = ConsoleOut(0);
    out << "LocalizeInfo debug output\n------------------------\n";
    out << "Language: " << GetLanguageName(GetLanguage()) << "\n";
    out << "Active localization indices:\n";
    bool first = true;
    for (int32_t index = 0; index < kMaxLocalizations; ++index) {
        if (!IsLocalizationActive(index))
            continue;
        if (!first)
            out << ", ";
        out << index;
        first = false;
    }
    out << "\n\n";
}

// --- Names ------------------------------------------------------------------------------------

int LocalizeInfo::GetLanguageIndex(const String &name) {
    const int *index = IndexByName().GetValue(name);
    return index != nullptr ? *index : 0;
}

const String &LocalizeInfo::GetLanguageName(int index) {
    // The result is a reference, so an unknown index needs an empty string that outlives the call.
    static const String *sEmpty = new String();
    const String *name = NameByIndex().GetValue(index);
    return name != nullptr ? *name : *sEmpty;
}

// --- The game language ------------------------------------------------------------------------

String LocalizeInfo::GetCurrentLanguage() {
    // Asks which localizations are open, not what the preference says; "english" is the answer
    // when none is.
    Map<String, bool> languages, others;
    GameEngine::GetLocalizations(languages, others);
    // The map is ordered by name, so the first open one is the first in ascending order.
    for (const auto &entry : languages)
        if (entry.second)
            return entry.first;
    return String("english");
}

// Settles on a language first, then stores it in the preferences, then opens its folder. The later
// steps use the settled name, which may differ from the one asked for.
void LocalizeInfo::EnableLocalizedDirectories(const String &name) {
    String language = name;
    language.ToLower();
    if (language.empty())
        language = "english";
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    Platform *platform = Platform::GetInstance();
    if (platform != nullptr && platform->IsRunningFromPack() && fileSystem != nullptr) {
        Set<String> files;
        fileSystem->GetFileNamesWithExtension(files, String("landb"));
        // The leading underscore makes the language a whole part of the file name: "_german.landb"
        // matches "menu_german.landb" but not "oldgerman.landb".
        const String suffix = String("_") + language + ".landb";
        bool found = false;
        String fallback;
        for (const String &file : files) {
            String lower = file;
            lower.ToLower();
            if (lower.EndsWith(suffix)) {
                found = true;
                break;
            }
            // Remembers the first known language met, but the search continues because a later
            // file may still match the one asked for.
            if (fallback.empty()) {
                String candidate = FileLanguage(lower);
                if (IsKnownLanguageName(candidate))
                    fallback = candidate;
            }
        }
        // A game without graph-dialog databases (a classic game) has no files to check the
        // language against: its language stays as asked rather than falling to "english".
        if (!found && !files.IsEmpty())
            language = fallback.empty() ? String("english") : fallback;
    }
    if (PropertySet *prefs = GameEngine::GetPrefsSet()) {
        // Written only when it differs, so asking for the stored language again leaves the
        // preferences alone.
        if (GameLanguagePreference() != language)
            prefs->SetKeyValue<String>(Symbol("Game Language"), language);
    }
    if (fileSystem != nullptr) {
        const String path = fileSystem->GetRootDirectoryName(FileStore::eRootGameData) + "Localized\\" + language + "\\";
        // Named as the disk has the folder (the one the file system opened): the built path
        // mixes the data root's separators with the ones added here.
        if (Ptr<FileSys_Directory> folder = fileSystem->FindDirectory(path); folder != nullptr) {
            ConsoleOut(0) << "Enabled Localized directory " << PlatformPath::ToNative(folder->GetFullName().c_str()).c_str()
                          << "\n";
            // Reached only when the folder was found; the update below runs in either case.
            GameEngine::SetOpenLocalization(language, true);
        }
    }
    GameEngine::UpdateOpenLocalizations();
}
