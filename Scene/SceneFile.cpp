// The "scene" file and the descriptions of the scene and its entries.
//
// A scene file is the default member walk over the scene (runtime state and the entry list are
// skipped: member flag 0x1) followed by one block: an int32 entry count, then each entry by its
// own walk (its name, then its scene properties in the "prop" body form). Reading rebuilds the
// name index (the first entry of a name is indexed) and drops transient entries. Every count is
// bounded by the bytes left, and a failed read answers failure so the cache reports the file.
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Scene/Agent.h"
#include "Scene/AgentKeys.h"
#include "Scene/Scene.h"

namespace {

// The fewest bytes a stored entry takes: the size words of its name and property-set blocks.
constexpr uint32_t kMinEntryBytes = 8;

bool IsTransient(Scene::AgentInfo *entry) {
    bool transient = false;
    entry->mAgentSceneProps.GetKeyValue<bool>(AgentKeys::Transient(), transient, 1);
    return transient;
}

// ---- Scene::AgentInfo ------------------------------------------------------------------------------

int SerializeAgentInfo(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto *entry = static_cast<Scene::AgentInfo *>(pObj);
    // The parents borrowed from referenced scenes are theirs to store, not this entry's.
    const bool borrowed = stream->IsWrite() && !entry->mhSourceScene.IsNull() &&
                          entry->mhSourceScene.GetHandleObjectInfo()->mpObject != nullptr;
    if (borrowed)
        Scene::UnlinkReferencedAgentProperties(entry);
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    entry->mAgentNameSymbol = Symbol(entry->mAgentName);
    entry->mAgentSceneProps.mPropertyFlags.mFlags |= Scene::ePropsFromFile;
    if (borrowed)
        Scene::LinkReferencedAgentProperties(entry);
    return result;
}

// ---- Scene --------------------------------------------------------------------------------------------

// The scene's object functions: a copy is a fresh, empty scene.
const MetaObjectFunctions kSceneFunctions = {
    []() -> void * { return new (std::nothrow) Scene(); },
    [](void *p) { delete static_cast<Scene *>(p); },
    [](void *p) { new (p) Scene(); },
    [](void *d, const void *) { new (d) Scene(); },
    [](void *p) { static_cast<Scene *>(p)->~Scene(); },
    nullptr,
};

int SceneLength(void *, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = 1.0f;
    return eMetaOpSucceed;
}

int SceneSetName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    static_cast<Scene *>(pObj)->mName = *static_cast<const String *>(pUserData);
    return eMetaOpSucceed;
}

int SceneDisplayName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = String("Scene: ") + static_cast<Scene *>(pObj)->mName;
    return eMetaOpSucceed;
}

int SceneSetRecord(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    static_cast<Scene *>(pObj)->mpOwnRecord = static_cast<HandleObjectInfo *>(pUserData);
    return eMetaOpSucceed;
}

int SceneNothing(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

int Scene::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Scene &scene = *static_cast<Scene *>(pObj);
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
    MetaClassDescription *entryType = GetMetaClassDescription<AgentInfo>();
    // The scene properties read with the entries finish loading (their parents attached) together,
    // once the whole list is read.
    PropertySet::BeginPostLoad();
    stream->BeginBlock();
    if (stream->IsWrite()) {
        int32_t count = scene.mAgentList.GetCount();
        stream->SerializeCount(count, kMinEntryBytes, "scene agent");
        for (AgentInfo *entry = scene.mAgentList.GetHead(); entry != nullptr; entry = LinkedList<AgentInfo, 0>::Next(entry))
            if (PerformMetaSerialize(entry, entryType, nullptr, stream) == eMetaOpFail)
                ok = false;
    } else {
        int32_t count = 0;
        if (!stream->SerializeCount(count, kMinEntryBytes, "scene agent"))
            ok = false;
        for (int32_t i = 0; ok && i < count; ++i) {
            auto *entry = new AgentInfo();
            if (PerformMetaSerialize(entry, entryType, nullptr, stream) == eMetaOpFail || stream->HasFailed()) {
                delete entry;
                ok = false;
                break;
            }
            scene.mAgentList.AddTail(entry);
        }
    }
    stream->EndBlock();
    PropertySet::EndPostLoad();
    if (stream->HasFailed())
        ok = false;
    if (stream->IsRead()) {
        // A reference names its resource by its extension: one that is not a scene would be
        // taken for one. A reference to the scene itself would lock its own record for good.
        for (int32_t i = scene.mReferencedScenes.GetSize() - 1; i >= 0; --i) {
            HandleObjectInfo *record = scene.mReferencedScenes[i].GetHandleObjectInfo();
            if (record == nullptr)
                continue;
            if (record->GetType() != GetMetaClassDescription<Scene>()) {
                ConsoleOut(0) << "Scene \"" << scene.mName << "\": \"" << record->GetName() << "\" is not a scene.\n";
                scene.mReferencedScenes.RemoveAt(i);
            } else if (record->GetName().EqualsNoCase(stream->GetFileName()) || record->GetName().EqualsNoCase(scene.mName)) {
                ConsoleOut(0) << "Scene \"" << scene.mName << "\" cannot reference itself.\n";
                scene.mReferencedScenes.RemoveAt(i);
            }
        }
        scene.RebuildAgentIndex();
        // Transient entries belong to the run that made them, never to the file.
        for (AgentInfo *entry = scene.mAgentList.GetHead(); entry != nullptr;) {
            AgentInfo *next = LinkedList<AgentInfo, 0>::Next(entry);
            if (IsTransient(entry))
                scene.DestroyEntry(entry);
            entry = next;
        }
    }
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The scene and its entries are not standard-layout (virtual destructor, several bases); their
// members sit at fixed offsets that offsetof reports as the compiler lays them out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

void Scene::AgentInfo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent, sName, sProps;
    MetaBuilder<AgentInfo>(pDesc)
        .Operation<eMetaOpSerialize>(&SerializeAgentInfo)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", int32_t(offsetof(AgentInfo, mpAgent)))
        .Member<String>(sName, "mAgentName", int32_t(offsetof(AgentInfo, mAgentName)))
        .Member<PropertySet>(sProps, "mAgentSceneProps", int32_t(offsetof(AgentInfo, mAgentSceneProps)));
}

void Scene::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sTimeScale, sActive, sHidden, sName, sAgents, sReferences, sAfterEffects, sGlow,
        sShadowOn, sShadowSize, sShadowC, sShadowB, sShadowZMin, sShadowZMax, sColorOn, sColor, sColorOpacity,
        sLevelsOn, sLevelsBlack, sLevelsWhite, sLevelsIntensity;
    MetaBuilder<Scene>(pDesc)
        .Extension("scene")
        .ObjectFunctions(&kSceneFunctions)
        .Operation<eMetaOpSerialize>(&Scene::MetaOperation_Serialize)
        .Operation<eMetaOpGetLength>(&SceneLength)
        .Operation<eMetaOpSetObjectName>(&SceneSetName)
        .Operation<eMetaOpGetObjectName>(&SceneDisplayName)
        .Operation<eMetaOpSetHandleObjectInfo>(&SceneSetRecord)
        .Operation<eMetaOpPreloadDependantResources>(&SceneNothing)
        .Member<float>(sTimeScale, "mTimeScale", int32_t(offsetof(Scene, mTimeScale)), eMetaMemberNotSerialized)
        .Member<bool>(sActive, "mbActive", int32_t(offsetof(Scene, mbActive)), eMetaMemberNotSerialized)
        .Member<bool>(sHidden, "mbHidden", int32_t(offsetof(Scene, mbHidden)))
        .Member<String>(sName, "mName", int32_t(offsetof(Scene, mName)))
        .Member<LinkedList<AgentInfo, 0>>(sAgents, "mAgentList", int32_t(offsetof(Scene, mAgentList)),
                                          eMetaMemberNotSerialized)
        .Member<DCArray<HandleLock<Scene>>>(sReferences, "mReferencedScenes", int32_t(offsetof(Scene, mReferencedScenes)))
        .Member<bool>(sAfterEffects, "mbAfterEffectEnabled", int32_t(offsetof(Scene, mbAfterEffectEnabled)))
        .Member<Color>(sGlow, "mGlowClearColor", int32_t(offsetof(Scene, mGlowClearColor)))
        .Member<bool>(sShadowOn, "mb2DShadowEnabled", int32_t(offsetof(Scene, mb2DShadowEnabled)))
        .Member<float>(sShadowSize, "m2DShadowSize", int32_t(offsetof(Scene, m2DShadowSize)))
        .Member<float>(sShadowC, "m2DShadowCIntensity", int32_t(offsetof(Scene, m2DShadowCIntensity)))
        .Member<float>(sShadowB, "m2DShadowBIntensity", int32_t(offsetof(Scene, m2DShadowBIntensity)))
        .Member<float>(sShadowZMin, "m2DShadowZMin", int32_t(offsetof(Scene, m2DShadowZMin)))
        .Member<float>(sShadowZMax, "m2DShadowZMax", int32_t(offsetof(Scene, m2DShadowZMax)))
        .Member<bool>(sColorOn, "mFXColorActive", int32_t(offsetof(Scene, mFXColorActive)))
        .Member<Color>(sColor, "mFXColor", int32_t(offsetof(Scene, mFXColor)))
        .Member<float>(sColorOpacity, "mFXColorOpacity", int32_t(offsetof(Scene, mFXColorOpacity)))
        .Member<bool>(sLevelsOn, "mFXLevelsActive", int32_t(offsetof(Scene, mFXLevelsActive)))
        .Member<float>(sLevelsBlack, "mFXLevelsBlack", int32_t(offsetof(Scene, mFXLevelsBlack)))
        .Member<float>(sLevelsWhite, "mFXLevelsWhite", int32_t(offsetof(Scene, mFXLevelsWhite)))
        .Member<float>(sLevelsIntensity, "mFXLevelsIntensity", int32_t(offsetof(Scene, mFXLevelsIntensity)));
}
