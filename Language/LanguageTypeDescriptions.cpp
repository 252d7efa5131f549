// The language system's registration.
#include "Language/LanguageTypeDescriptions.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Language/Font.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageLookupMap.h"
#include "Language/LanguageResProxy.h"
#include "Language/LanguageResource.h"
#include "Language/LocalizationRegistry.h"
#include "Language/LocalizeInfo.h"
#include "Language/Note.h"
#include "Language/Subtitle.h"
#include "Dialog/Classic/DialogInstance.h"

void LocalizeInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags;
    MetaBuilder<LocalizeInfo>(pDesc).Member<Flags>(sFlags, "mFlags", offsetof(LocalizeInfo, mFlags));
}

// The maps are containers with a virtual table; their offsets are taken from an object.
void LocalizationRegistry::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sByName, sByIndex;
    const LocalizationRegistry probe;
    MetaBuilder<LocalizationRegistry>(pDesc)
        .Member<Map<String, int32_t>>(sByName, "mFlagIndexMap",
                                      ContainerMeta::OffsetOf(probe, &LocalizationRegistry::mFlagIndexMap))
        .Member<Map<int32_t, String>>(sByIndex, "mFlagIndexMapReverse",
                                      ContainerMeta::OffsetOf(probe, &LocalizationRegistry::mFlagIndexMapReverse));
}

void InitializeLanguageMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // The language system's entry of the engine's type list, then its other described types.
        MetaRegisterTypes<Map<int32_t, LanguageResource>>();
        MetaRegisterTypes<LanguageResourceProxy::ModRes, Map<int32_t, LanguageResourceProxy::ModRes>,
                          DCArray<Ptr<Note::Entry>>>();
        // Notes' entries, categories and collections; the subtitles and the dialog-instance id
        // their lines' controllers carry.
        MetaRegisterTypes<Note::Entry, NoteCategory, Map<String, NoteCategory>, Map<int32_t, Ptr<Note>>, NoteCollection,
                          Subtitle, DialogInstance::InstanceID>();
        MetaRegisterTypes<LocalizeInfo, LocalizationRegistry>();
        // The newer records and databases, their registers and lookup maps, and the proxies.
        MetaRegisterTypes<LanguageResLocal, DCArray<LanguageResLocal>, Map<ULong32, LanguageRes>, ProjectDatabaseIDPair,
                          DCArray<ProjectDatabaseIDPair>, Map<String, bool>, DCArray<Ptr<LanguageDB>>,
                          LanguageLookupMap::DlgIDSet, DCArray<LanguageLookupMap::DlgIDSet>, Set<ULong32>,
                          LanguageResProxy, LanguageResourceProxy>();
        // A font's glyph records and its embedded texture pages.
        MetaRegisterTypes<TRect<float>, Font::GlyphInfo, DCArray<Font::GlyphInfo>, DCArray<K7Texture>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<LanguageResource, HandleLock<LanguageResource>, LanguageDatabase, Handle<LanguageDatabase>,
                          Note, Handle<Note>>();
        MetaRegisterTypes<Font, Handle<Font>>();
        MetaRegisterTypes<LanguageRes, Handle<LanguageRes>, HandleLock<LanguageRes>, LanguageDB, Handle<LanguageDB>,
                          LanguageRegister, Handle<LanguageRegister>, LanguageLookupMap, Handle<LanguageLookupMap>>();
        break;
    }
}
