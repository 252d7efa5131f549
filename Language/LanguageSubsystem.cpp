// The language code's entries in the engine's hook tables.
#include "Language/LanguageSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "Dialog/Graph/Dlg.h"
#include "GameApp/PreferenceReactions.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResource.h"
#include "Language/LocalizeInfo.h"
#include "Language/Note.h"
#include "Language/Subtitle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

// The returned database is dropped, so this hook serves only for what GetCurrent does on the way
// to its answer.
void LoadCurrent() { (void)LanguageDatabase::GetCurrent(); }

// Clears the non-purgeable mark on the current database's record and leaves that database current;
// ShutdownLanguage is the step that releases it. A handle without a record is passed over.
void UnpinCurrent() {
    Handle<LanguageDatabase> current = LanguageDatabase::GetCurrentHandle();
    if (HandleObjectInfo *record = current.GetHandleObjectInfo())
        record->SetNonPurgeable(false);
}

// Relies on language numbers starting at 1, which leaves 0 free to mean an unknown name.
bool IsLanguageName(const String &name) { return LocalizeInfo::GetLanguageIndex(name) != 0; }

// The shutdown lets go of the current classic database and of the remembered lookup map.
void ShutdownLanguage() {
    LanguageDatabase::ReleaseCurrent();
    LanguageLookupMap::ReleaseLookupMap();
}

} // namespace

void InstallLanguageSubsystem() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpLanguageDatabaseLoadCurrent = &LoadCurrent;
    hooks.mpLanguageDatabaseReleaseCurrent = &UnpinCurrent;
    hooks.mpLanguageDatabaseShutdown = &ShutdownLanguage;
    // Unlike the hooks above, which are written in place through a reference, this is a copy: four
    // entries are replaced and Install puts the whole set back, so entries set elsewhere survive.
    PreferenceReactions reactions = PreferenceHooks::Get();
    reactions.mSetCurrentLanguageDatabase = &LanguageDatabase::SetCurrent;
    reactions.mEnableLocalizedDirectories = &LocalizeInfo::EnableLocalizedDirectories;
    reactions.mIsLanguageName = &IsLanguageName;
    reactions.mRefreshDialogLanguages = &Dlg::OnGameLanguageChanged;
    PreferenceHooks::Install(reactions);
    InstallSubtitleHooks();
    InstallNoteHooks();
}
