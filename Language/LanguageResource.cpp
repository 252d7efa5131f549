// Descriptions of the language records and the note.
#include "Language/LanguageResource.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"
#include "Language/Note.h"

// The records have handles, texts and a counted pointer among their fields; none has a virtual
// table or a virtual base, so offsetof gives the fields' real offsets.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// Lines live only inside a database: nothing makes one on its own (New answers null) or deletes
// one (Delete does nothing).
void NoDeleteLine(void *) {}

constexpr MetaObjectFunctions MakeLineFunctions() {
    MetaObjectFunctions f = MetaObjectFunctionsOf<LanguageResource>::sTable;
    f.New = nullptr;
    f.Delete = &NoDeleteLine;
    return f;
}
constexpr MetaObjectFunctions kLineFunctions = MakeLineFunctions();

// Operations 4 and 32 of a note have nothing to do.
int NoteNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

// A note resolves through its own virtual getter; it has no resolution function of its own.
constexpr MetaObjectFunctions MakeNoteFunctions() {
    MetaObjectFunctions f = MetaObjectFunctionsOf<Note>::sTable;
    f.CastToConcreteObject = nullptr;
    return f;
}
constexpr MetaObjectFunctions kNoteFunctions = MakeNoteFunctions();

} // namespace

void LanguageResource::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sId, sPrefix, sText, sAnimation, sVoice, sShared, sAllowSharing, sNoAnim, sLipsync,
        sFlags;
    static MetaFlagDescription sSilent, sVoiced, sHideSubtitles, sIgnoreText, sSynthesized;
    MetaBuilder<LanguageResource>(pDesc)
        .Extension("langres")
        .ObjectFunctions(&kLineFunctions)
        .Member<int32_t>(sId, "mId", offsetof(LanguageResource, mId))
        .Member<String>(sPrefix, "mPrefix", offsetof(LanguageResource, mPrefix))
        .Member<String>(sText, "mText", offsetof(LanguageResource, mText))
        .Member<Handle<Animation>>(sAnimation, "mhAnimation", offsetof(LanguageResource, mhAnimation))
        .Member<Handle<SoundData>>(sVoice, "mhVoiceData", offsetof(LanguageResource, mhVoiceData))
        .Member<bool>(sShared, "mShared", offsetof(LanguageResource, mShared))
        .Member<bool>(sAllowSharing, "mAllowSharing", offsetof(LanguageResource, mAllowSharing))
        .Member<bool>(sNoAnim, "mbNoAnim", offsetof(LanguageResource, mbNoAnim))
        .Member<Ptr<Animation>>(sLipsync, "mpLipsyncAnimation", offsetof(LanguageResource, mpLipsyncAnimation))
        .Member<Flags>(sFlags, "mFlags", offsetof(LanguageResource, mFlags), eMetaMemberFlagNames)
        .FlagName(sSilent, "Is Silent", eIsSilent)
        .FlagName(sVoiced, "Is Voiced", eIsVoiced)
        .FlagName(sHideSubtitles, "Hide Subtitles", eHideSubtitles)
        .FlagName(sIgnoreText, "Lipsync ignore text", eLipsyncIgnoreText)
        .FlagName(sSynthesized, "Synthesized", eSynthesized);
}

void LanguageDatabase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sResources;
    MetaBuilder<LanguageDatabase>(pDesc)
        .Extension("langdb")
        .Member<Map<int32_t, LanguageResource>>(sResources, "mLanguageResources",
                                                offsetof(LanguageDatabase, mLanguageResources));
}

void Note::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator, sOwner, sEntries, sName;
    const Note probe;
    const UID::Generator &generator = probe;
    const UID::Owner &owner = probe;
    auto offset = [&](const void *part) {
        return int32_t(static_cast<const char *>(part) - reinterpret_cast<const char *>(&probe));
    };
    MetaBuilder<Note>(pDesc)
        .Extension("note")
        .ObjectFunctions(&kNoteFunctions)
        .Operation<eMetaOpMarker4>(&NoteNothing)
        .Operation<eMetaOpMarker32>(&NoteNothing)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", offset(&generator))
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", offset(&owner))
        .Member<DCArray<Ptr<Entry>>>(sEntries, "mEntries", ContainerMeta::OffsetOf(probe, &Note::mEntries),
                                     eMetaMemberNotSerialized)
        .Member<String>(sName, "mName", ContainerMeta::OffsetOf(probe, &Note::mName));
}
