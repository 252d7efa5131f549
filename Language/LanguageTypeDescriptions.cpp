// The language system's registration.
#include "Language/LanguageTypeDescriptions.h"

#include "Language/Font.h"
#include "Language/LanguageResource.h"
#include "Language/Note.h"

void InitializeLanguageMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        // The language system's entry of the engine's type list, then its other described types.
        MetaRegisterTypes<Map<int32_t, LanguageResource>>();
        MetaRegisterTypes<LanguageResourceProxy::ModRes, Map<int32_t, LanguageResourceProxy::ModRes>,
                          DCArray<Ptr<Note::Entry>>>();
        // A font's glyph records and its embedded texture pages.
        MetaRegisterTypes<TRect<float>, Font::GlyphInfo, DCArray<Font::GlyphInfo>, DCArray<K7Texture>>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<LanguageResource, HandleLock<LanguageResource>, LanguageDatabase, Handle<LanguageDatabase>,
                          Note, Handle<Note>>();
        MetaRegisterTypes<Font, Handle<Font>>();
        break;
    }
}
