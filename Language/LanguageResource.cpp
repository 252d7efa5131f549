// Descriptions of the language records and the note.
#include "Language/LanguageResource.h"

#include <cstddef>
#include <cstdlib>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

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

int LineNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

int LineLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = static_cast<LanguageResource *>(pObj)->GetLength();
    return eMetaOpSucceed;
}

// The record a "langres" name stands for in the current database: null without a current
// database that loads (quietly), or with the warning when the database has no such id. `known`
// tells whether a current database was there to ask.
LanguageResource *FindNamedLine(const String &name, bool &known) {
    known = false;
    LanguageDatabase *database = LanguageDatabase::GetCurrent();
    if (database == nullptr)
        return nullptr;
    known = true;
    const int32_t id = static_cast<int32_t>(std::atoi(name.c_str()));
    LanguageResource *line = database->GetResource(id);
    if (line == nullptr)
        ConsoleOut(0) << "Warning, attempting to load non-existent language resource with id: " << id << "\n";
    return line;
}

// Loading a "langres" name binds the cache entry to the record of the current database; no file
// is read and the cache never owns the record (Delete does nothing).
int LineLoad(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    request->mbResult = false;
    bool known = false;
    LanguageResource *line = FindNamedLine(request->mFileName, known);
    if (line != nullptr) {
        request->mpObject = line;
        request->mbResult = true;
    }
    return eMetaOpSucceed;
}

int LineExists(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpExistsData *>(pUserData);
    if (request == nullptr)
        return eMetaOpFail;
    bool known = false;
    request->mbResult = FindNamedLine(request->mName, known) != nullptr;
    return eMetaOpSucceed;
}

// The member walk, then the name rebuilt from the line's own id (which also marks it modified).
int LineSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (pObj != nullptr) {
        auto *line = static_cast<LanguageResource *>(pObj);
        line->SetId(line->mId);
    }
    return result;
}

// The member walk, then the stream's name kept as the database's name, in both directions.
int DatabaseSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *database = static_cast<LanguageDatabase *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (database != nullptr && stream != nullptr && stream->IsRead())
        database->Clear();
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    if (database != nullptr) {
        database->InvalidateIndex();
        if (stream != nullptr)
            database->mDatabaseName = stream->GetFileName();
    }
    return result;
}

} // namespace

void LanguageResource::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sId, sPrefix, sText, sAnimation, sVoice, sShared, sAllowSharing, sNoAnim, sLipsync,
        sFlags;
    static MetaFlagDescription sSilent, sVoiced, sHideSubtitles, sIgnoreText, sSynthesized;
    MetaBuilder<LanguageResource>(pDesc)
        .Extension("langres")
        .ObjectFunctions(&kLineFunctions)
        .Operation<eMetaOpAddToChoreInstance>(&LanguageResource::MetaOperation_AddToChoreInst)
        .Operation<eMetaOpScriptLock>(&LineNothing)
        .Operation<eMetaOpScriptUnlock>(&LineNothing)
        .Operation<eMetaOpPreloadDependantResources>(&LineNothing)
        .Operation<eMetaOpGetLength>(&LineLength)
        .Operation<eMetaOpLoad>(&LineLoad)
        .Operation<eMetaOpExists>(&LineExists)
        .Operation<eMetaOpSerialize>(&LineSerialize)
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
        .Operation<eMetaOpSerialize>(&DatabaseSerialize)
        .Operation<eMetaOpMarker16>(&LineNothing)
        .Member<Map<int32_t, LanguageResource>>(sResources, "mLanguageResources",
                                                offsetof(LanguageDatabase, mLanguageResources));
}
