// Chore resources: the stored form with the embedded object, preloading and releasing the object,
// and the descriptions of the resource and its block.
#include "Animation/Chores/ChoreResource.h"

#include <cstdio>

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

// Embedded objects nest (a chore embedding a chore embedding ...): deeper than this is refused,
// so a hostile file cannot exhaust the stack.
constexpr int kMaxEmbeddedDepth = 16;
// Counts the embedded reads now on the stack, over all resources and streams. ReadEmbeddedObject
// tests it before raising it, so the outermost object sees 0, the sixteenth nested level sees 15
// and is read, and the seventeenth sees 16 and is refused.
int sEmbeddedDepth = 0;

// Prints the hash as 16 hex digits padded with zeros, which with the terminator fits the 24-byte
// buffer. It only reports; the caller marks the stream as failed.
void ReportType(MetaStream &stream, const char *what, uint64_t hash) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    ConsoleOut(0) << "(\"" << stream.GetFileName() << "\") Embedded chore resource: " << what << " (" << text
                  << ").\n";
}

// One stored type: an 8-byte hash, or in the older form the type's name as a String.
bool ReadTypeHash(MetaStream &stream, bool byName, uint64_t &hash) {
    // The stored name is cleaned and passed through the legacy mapping before it is hashed, so
    // that a name from an older file can still match the hash of a current description.
    if (byName) {
        String name;
        if (stream.SerializeString(name) == eMetaOpFail)
            return false;
        hash = Symbol(MetaClassDescription::MapLegacyTypeName(MetaClassDescription::CleanTypeName(name))).mCrc64;
        return true;
    }
    // A short read returns false, so the caller stops before it looks up a partly filled hash.
    return stream.ReadBytes(&hash, 8) == 8;
}

} // namespace

ChoreResource::ChoreResource() { mResourceProperties.mPropertyFlags.mFlags |= 0x4; }

// mpChore and mControlAnimation are left out of the list, so they start at their defaults. A
// member added to the class must be added here too, or copies will silently get its default value.
ChoreResource::ChoreResource(const ChoreResource &other)
    : mVersion(other.mVersion), mResName(other.mResName), mResLength(other.mResLength), mPriority(other.mPriority),
      mFlags(other.mFlags), mResourceGroup(other.mResourceGroup), mhObject(other.mhObject),
      mBlocks(other.mBlocks), mbNoPose(other.mbNoPose),
      mbEmbedded(other.mbEmbedded), mbEnabled(other.mbEnabled), mbIsAgentResource(other.mbIsAgentResource),
      mbViewGraphs(other.mbViewGraphs), mbViewEmptyGraphs(other.mbViewEmptyGraphs),
      mbViewProperties(other.mbViewProperties), mbViewResourceGroups(other.mbViewResourceGroups),
      mAAStatus(other.mAAStatus), mResourceProperties(other.mResourceProperties),
      mResourceGroupInclude(other.mResourceGroupInclude) {
    // Assigned on its own so the copy ends up with exactly the source's property flags, whatever
    // copying the set does with them. The 0x4 from the default constructor is not added here.
    mResourceProperties.mPropertyFlags = other.mResourceProperties.mPropertyFlags;
    // The control animation's values stay with the source: they may live in its value block and
    // read its key buffer, which an animation never shares. The copy keeps the animation's own
    // members and no curves.
    const Animation &control = other.mControlAnimation;
    mControlAnimation.mFlags = control.mFlags;
    mControlAnimation.mVersion = control.mVersion;
    mControlAnimation.mName = control.mName;
    mControlAnimation.mLength = control.mLength;
    mControlAnimation.mAdditiveMask = control.mAdditiveMask;
}

ChoreResource::~ChoreResource() { ReleaseObject(); }

// The tests run from cheap to costly: the record's own pointer and flags settle most cases in
// memory, and Exists() is asked only when they say nothing. A record already marked as failed is
// not asked again. A handle without a record counts as absent.
bool ChoreResource::IsObjectPresent(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    if (record == nullptr)
        return false;
    if (record->GetObjectPointer() != nullptr ||
        record->HasFlags(HandleObjectInfo::eLoading | HandleObjectInfo::eLoaded | HandleObjectInfo::eExists))
        return true;
    return !record->IsFailed() && record->Exists();
}

void ChoreResource::Preload() {
    if (!mbEnabled || !IsObjectPresent(mhObject))
        return;
    HandleObjectInfo *record = mhObject.GetHandleObjectInfo();
    // Keeps a counted reference for the rest of the function, so the record stays valid even if
    // loading the object or its dependants changes this resource's handle.
    Ptr<HandleObjectInfo> keep(record);
    // The result of Load is not looked at here; a load that failed shows up below as a null
    // object.
    if (!mhObject.IsReady())
        record->Load();
    void *object = mhObject.GetObject();
    MetaClassDescription *type = record->GetType();
    if (object == nullptr || type == nullptr)
        return;
    // The operation is looked up first, so a type that offers none is left alone after its object
    // has loaded.
    if (MetaOperation loadDependants = type->GetOperation(eMetaOpLoadDependantResources))
        loadDependants(object, type, nullptr, nullptr);
}

void ChoreResource::ReleaseObject() {
    if (mbIsAgentResource || mhObject.IsNull())
        return;
    // An embedded object belongs to its own record, which deletes it when its last handle has
    // gone; this resource only lets go of its handle.
    mhObject.Clear();
}

void ChoreResource::FoldObjectState(ChoreResource *resource, MetaOpObjectStateData *state) {
    PerformMetaOperation(resource, GetMetaClassDescription<ChoreResource>(), nullptr, eMetaOpObjectState, state);
}

// Writes the concrete type's hash, the handle type's hash and then the object, the order in which
// ReadEmbeddedObject takes them. Without an object or a type it fails before writing a byte.
bool ChoreResource::WriteEmbeddedObject(MetaStream &stream) {
    HandleObjectInfo *record = mhObject.GetHandleObjectInfo();
    void *object = mhObject.GetObject();
    MetaClassDescription *handleType = record != nullptr ? record->GetType() : nullptr;
    if (object == nullptr || handleType == nullptr)
        return false;
    MetaClassDescription *concrete = handleType;
    // Both arguments go in by address, so the call can move the object pointer and the type
    // together to the concrete type. handleType keeps the type the handle was declared with, since
    // both hashes are stored.
    handleType->CallObjectFunction(&object, &concrete);
    uint64_t hashes[2] = {concrete->mHash, handleType->mHash};
    stream.WriteBytes(hashes, sizeof hashes);
    return PerformMetaSerialize(object, concrete, nullptr, &stream) != eMetaOpFail;
}

// Relies on the member walk having run already: mVersion selects the form of the hashes and
// mResName names the new record. Until that record exists this function owns the object, so each
// failure after New must delete it.
bool ChoreResource::ReadEmbeddedObject(MetaStream &stream) {
    uint64_t concreteHash = 0, handleHash = 0;
    const bool byName = mVersion == 0;
    if (!ReadTypeHash(stream, byName, concreteHash) || !ReadTypeHash(stream, byName, handleHash))
        return false;
    MetaClassDescription *concrete = MetaClassDescription::FindByHash(concreteHash);
    MetaClassDescription *handleType = MetaClassDescription::FindByHash(handleHash);
    // The checks form one chain because each needs the ones before it: IsDerivedFrom is reached
    // only with both descriptions found. The first problem wins, so one line is printed.
    const char *problem = nullptr;
    uint64_t named = 0;
    if (concrete == nullptr) {
        problem = "unknown type";
        named = concreteHash;
    } else if (handleType == nullptr) {
        problem = "unknown handle type";
        named = handleHash;
    } else if (!concrete->IsDerivedFrom(handleType)) {
        problem = "type does not derive from the handle's type";
        named = concreteHash;
    } else if (sEmbeddedDepth >= kMaxEmbeddedDepth) {
        problem = "objects nested too deeply";
        named = concreteHash;
    }
    void *object = problem == nullptr ? concrete->New() : nullptr;
    if (problem == nullptr && object == nullptr) {
        problem = "type cannot be made";
        named = concreteHash;
    }
    if (problem != nullptr) {
        ReportType(stream, problem, named);
        // The stored object has no length in front of it here, so its bytes cannot be skipped and
        // the whole stream has to fail.
        stream.SetFailed();
        return false;
    }
    // Raised only around the nested read, with no return in between, so the count is restored when
    // that read fails as well.
    ++sEmbeddedDepth;
    const int read = PerformMetaSerialize(object, concrete, nullptr, &stream);
    --sEmbeddedDepth;
    if (read == eMetaOpFail || stream.HasFailed()) {
        concrete->Delete(object);
        return false;
    }
    // The base part may lie at another address than the whole object. The record gets the pointer
    // that fits handleType, while the failure path below deletes through the original pointer and
    // the concrete type.
    void *asHandleType = concrete->CastToBase(object, handleType);
    HandleObjectInfo *record = HandleObjectInfo::Create(mResName, handleType, asHandleType);
    if (record == nullptr) {
        concrete->Delete(object);
        stream.SetFailed("no memory for an embedded object's record");
        return false;
    }
    // The object was read out of the chore's own stream and has no file of its own to be loaded
    // from again, so a sweep must not unload it.
    record->mFlags |= HandleObjectInfo::eNonPurgeable | HandleObjectInfo::eLoaded;
    mhObject.SetObjectInfo(record);
    PerformMetaOperation(asHandleType, handleType, nullptr, eMetaOpSetHandleObjectInfo, record);
    return true;
}

int ChoreResource::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    ChoreResource &resource = *static_cast<ChoreResource *>(pObj);

    if (stream->IsWrite()) {
        // Set before the member walk, because the walk stores it and the reader uses it to expect
        // 8-byte hashes instead of names.
        resource.mVersion = 1;
        // An object that cannot be had is written (and reads back) as not embedded.
        if (resource.mbEmbedded && resource.mhObject.GetObject() == nullptr)
            resource.mbEmbedded = false;
        bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
        // WriteEmbeddedObject stands on the left of the && so that it runs even when the member
        // walk has failed; either failure makes the result a failure.
        if (resource.mbEmbedded)
            ok = resource.WriteEmbeddedObject(*stream) && ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }

    // A record whose members did not read whole cannot be trusted to say what follows.
    if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail || stream->HasFailed())
        return eMetaOpFail;
    bool ok = true;
    if (resource.mbEmbedded) {
        // Drops the handle the member walk has just read. If the embedded read then fails, the
        // handle stays empty instead of naming some other object.
        resource.mhObject.Clear();
        ok = resource.ReadEmbeddedObject(*stream);
    } else if (!resource.mbIsAgentResource && !resource.mResName.empty() &&
               resource.mhObject.GetObjectName().empty()) {
        // Reached when the stored handle has no name but the resource does: the resource's name
        // then serves as the object's name, and its extension selects the type.
        String extension = resource.mResName.Extension();
        resource.mhObject.SetByName(resource.mResName, MetaClassDescription::FindByExtension(extension.c_str()));
    }
    // Comes last so that an embedded object's bytes are still consumed and the stream stands at
    // the next record, even though the handle is then emptied.
    if (resource.mbIsAgentResource)
        resource.mhObject.Clear();
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

void ChoreResource::Block::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sStart, sEnd, sLooping, sScale, sSelected;
    // The stored block is 4 + 4 + 1 + 4 = 13 bytes: three floats and one bool, without padding.
    // mbSelected is described but flagged as not serialised, so it adds nothing.
    MetaBuilder<Block>(pDesc)
        .Member<float>(sStart, "mStartTime", int32_t(offsetof(Block, mStartTime)))
        .Member<float>(sEnd, "mEndTime", int32_t(offsetof(Block, mEndTime)))
        .Member<bool>(sLooping, "mbLoopingBlock", int32_t(offsetof(Block, mbLoopingBlock)))
        .Member<float>(sScale, "mScale", int32_t(offsetof(Block, mScale)))
        .Member<bool>(sSelected, "mbSelected", int32_t(offsetof(Block, mbSelected)), eMetaMemberNotSerialized);
}

// The order of the Member calls is the file format: moving, adding or removing a serialised one
// changes how existing files are read.
void ChoreResource::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sChore, sVersion, sResName, sResLength, sPriority, sFlags, sGroup, sObject,
        sControl, sBlocks, sNoPose, sEmbedded, sEnabled, sAgentResource, sViewGraphs, sViewEmptyGraphs,
        sViewProperties, sViewGroups, sProperties, sGroupInclude, sStatus;
    // A real object to measure member offsets on, since this class, unlike the plain Block, holds
    // members of class type with mixed layouts.
    const ChoreResource probe;
    using ContainerMeta::OffsetOf;
    using R = ChoreResource;
    // The serialised order: the status comes last although it precedes the properties in memory.
    MetaBuilder<R>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<Ptr<Chore>>(sChore, "mpChore", OffsetOf(probe, &R::mpChore))
        .Member<int32_t>(sVersion, "mVersion", OffsetOf(probe, &R::mVersion))
        .Member<String>(sResName, "mResName", OffsetOf(probe, &R::mResName))
        .Member<float>(sResLength, "mResLength", OffsetOf(probe, &R::mResLength))
        .Member<int32_t>(sPriority, "mPriority", OffsetOf(probe, &R::mPriority))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &R::mFlags))
        .Member<String>(sGroup, "mResourceGroup", OffsetOf(probe, &R::mResourceGroup))
        .Member<HandleBase>(sObject, "mhObject", OffsetOf(probe, &R::mhObject))
        .Member<Animation>(sControl, "mControlAnimation", OffsetOf(probe, &R::mControlAnimation))
        .Member<DCArray<Block>>(sBlocks, "mBlocks", OffsetOf(probe, &R::mBlocks))
        .Member<bool>(sNoPose, "mbNoPose", OffsetOf(probe, &R::mbNoPose))
        .Member<bool>(sEmbedded, "mbEmbedded", OffsetOf(probe, &R::mbEmbedded))
        .Member<bool>(sEnabled, "mbEnabled", OffsetOf(probe, &R::mbEnabled))
        .Member<bool>(sAgentResource, "mbIsAgentResource", OffsetOf(probe, &R::mbIsAgentResource))
        .Member<bool>(sViewGraphs, "mbViewGraphs", OffsetOf(probe, &R::mbViewGraphs))
        .Member<bool>(sViewEmptyGraphs, "mbViewEmptyGraphs", OffsetOf(probe, &R::mbViewEmptyGraphs))
        .Member<bool>(sViewProperties, "mbViewProperties", OffsetOf(probe, &R::mbViewProperties))
        .Member<bool>(sViewGroups, "mbViewResourceGroups", OffsetOf(probe, &R::mbViewResourceGroups))
        .Member<PropertySet>(sProperties, "mResourceProperties", OffsetOf(probe, &R::mResourceProperties))
        .Member<Map<String, float>>(sGroupInclude, "mResourceGroupInclude", OffsetOf(probe, &R::mResourceGroupInclude))
        .Member<int32_t>(sStatus, "mAAStatus", OffsetOf(probe, &R::mAAStatus), eMetaMemberEnum);
}
