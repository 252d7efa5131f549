// Palettes: their resources, the gesture choice, the first-action delays, copies and the stored
// form; the two enum wrappers of a palette.
#include "Acting/ActingPalette.h"

#include "Acting/ActingDescribe.h"
#include "Acting/ActingPrefs.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/PropertySet/PropertySet.h"

// A new palette has mActiveDuring at eTalking, so its first-action delay is taken from the talking
// preferences to match. Changing mActiveDuring later does not refresh the range;
// SetFirstActionDelayDefaults has to be called for that.
ActingPalette::ActingPalette() { SetFirstActionDelayDefaults(EnumActiveDuring::eTalking); }

ActingPalette::ActingPalette(int32_t groupMembershipUID) : mGroupMembershipUID(groupMembershipUID) {
    SetFirstActionDelayDefaults(EnumActiveDuring::eTalking);
}

// The palette owns its resources through these pointers, so it deletes them by hand. This happens
// before the base destructor runs, while the override set that the resources' sets inherit from
// still exists.
ActingPalette::~ActingPalette() {
    for (Ptr<ActingResource> &resource : mResourcePtrs)
        delete resource.get();
    mResourcePtrs.Clear();
}

MetaClassDescription *ActingPalette::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<ActingPalette>();
}

// Appends without looking for an equal name, so duplicates are possible. An empty name leaves
// mResource untouched; the stored-form reader relies on that, because it fills the new resource
// itself. The palette keeps ownership of the returned pointer.
ActingResource *ActingPalette::AddResource(const String &name) {
    auto *resource = new ActingResource(GetOverridePropertiesHandle());
    mResourcePtrs.Add(Ptr<ActingResource>(resource));
    if (!name.empty())
        resource->mResource.SetByName(name);
    return resource;
}

ActingResource *ActingPalette::FindResource(const String &name) const {
    for (const Ptr<ActingResource> &resource : mResourcePtrs)
        if (resource->GetName().EqualsNoCase(name))
            return resource.get();
    return nullptr;
}

// An index for which the array has no element gives null instead of a bad access, so callers may
// pass an index that has gone stale.
ActingResource *ActingPalette::GetResource(int32_t index) const {
    const Ptr<ActingResource> *resource = mResourcePtrs.ElementAt(index);
    return resource != nullptr ? resource->get() : nullptr;
}

// The index must be valid, since it is used unchecked. Later resources move down by one, and the
// remembered choice moves with them: with 3 remembered, deleting 1 leaves 2, deleting 3 leaves -1,
// and deleting 5 leaves 3.
void ActingPalette::DeleteResourceAt(int32_t index) {
    delete mResourcePtrs[index].get();
    mResourcePtrs.RemoveAt(index);
    // The remembered choice follows its resource, or is forgotten with it.
    if (mLastChosenIndex == index)
        mLastChosenIndex = -1;
    else if (mLastChosenIndex > index)
        --mLastChosenIndex;
}

void ActingPalette::RemoveResource(const String &name) {
    // Runs from the end because DeleteResourceAt shifts the later elements down; going forward
    // would skip the one that slides into the freed place. Every match is removed, not just the
    // first.
    for (int32_t i = mResourcePtrs.GetSize() - 1; i >= 0; --i)
        if (mResourcePtrs[i]->GetName().EqualsNoCase(name))
            DeleteResourceAt(i);
}

// Renames each match, unlike FindResource, which stops at the first. Only what the resource plays
// changes; its overrides and its used mark stay.
void ActingPalette::RenameResource(const String &oldName, const String &newName) {
    for (Ptr<ActingResource> &resource : mResourcePtrs)
        if (resource->GetName().EqualsNoCase(oldName))
            resource->mResource.SetByName(newName);
}

bool ActingPalette::HasValidResource() const {
    for (const Ptr<ActingResource> &resource : mResourcePtrs)
        if (resource->mResource.IsValid())
            return true;
    return false;
}

void ActingPalette::ClearUsedMarks() {
    for (Ptr<ActingResource> &resource : mResourcePtrs)
        resource->mRuntimeFlags &= ~ActingResource::kUsed;
}

// An index without a resource changes nothing, not even the remembered choice. Otherwise the mark
// keeps the resource out of the coming choices until the marks clear.
void ActingPalette::MarkResourceUsed(int32_t index) {
    ActingResource *resource = GetResource(index);
    if (resource == nullptr)
        return;
    resource->mRuntimeFlags |= ActingResource::kUsed;
    mLastChosenIndex = index;
}

// Returns an index without marking it, so the caller must pass it to MarkResourceUsed for the
// rotation to advance. Calling it can still change state: when every resource is marked, it clears
// the marks.
int32_t ActingPalette::ChooseResourceIndex() {
    const int32_t count = mResourcePtrs.GetSize();
    if (count == 0)
        return -1; // nothing to choose: the marks would clear and the search start again for ever
    DArray<int32_t> candidates;
    // The first pass works with the marks as they are. If it finds no candidate, the marks are
    // cleared and the second pass finds all resources free.
    for (int pass = 0; pass < 2; ++pass) {
        candidates.Clear();
        for (int32_t i = 0; i < count; ++i)
            if ((mResourcePtrs[i]->mRuntimeFlags & ActingResource::kUsed) == 0)
                candidates.Add(i);
        // All unmarked means a new round is starting, so the last choice is taken out to avoid
        // playing it twice in a row. With three resources and 2 chosen last, only 0 and 1 remain.
        // A single resource is exempt, or nothing would be left to choose.
        if (candidates.GetSize() == count && count > 1) {
            for (int32_t j = 0; j < candidates.GetSize(); ++j)
                if (candidates[j] == mLastChosenIndex) {
                    candidates.RemoveAt(j);
                    break;
                }
        }
        if (!candidates.IsEmpty()) {
            const int32_t n = candidates.GetSize();
            // Scales the draw to 0..1 with both ends included. For three candidates, a draw of
            // 16383 gives 1.49 and so k = 1; a draw of 32767 gives k = 3, which the limit below
            // brings back to 2, the last candidate.
            const double r = double(WinCRT::Rand()) / 32767.0;
            const int32_t k = int32_t(double(n) * r);
            return candidates[k < n - 1 ? k : n - 1];
        }
        ClearUsedMarks();
    }
    return -1; // not reached: after the marks clear every resource is a candidate
}

// Picks the pair of preference keys for the given value and reads both ends of the range, with 0
// for a key the preferences lack. mActiveDuring itself is not touched.
void ActingPalette::SetFirstActionDelayDefaults(int32_t activeDuring) {
    // Without preferences the range keeps what it had, so palettes can be constructed before the
    // preferences exist.
    if (ActingPrefs::GetPrefs() == nullptr)
        return;
    const ActingPrefKeys &k = GetActingPrefKeys();
    const Symbol *minKey = nullptr, *maxKey = nullptr;
    switch (activeDuring) {
    case EnumActiveDuring::eAlways: minKey = &k.mMinDelayAlways, maxKey = &k.mMaxDelayAlways; break;
    case EnumActiveDuring::eTalking: minKey = &k.mMinDelayTalking, maxKey = &k.mMaxDelayTalking; break;
    case EnumActiveDuring::eListening: minKey = &k.mMinDelayListening, maxKey = &k.mMaxDelayListening; break;
    default: break;
    }
    // Stays 0 to 0 for a value outside the enum, because no keys are chosen then.
    TRange<float> range(0.0f, 0.0f);
    if (minKey != nullptr) {
        range.min = ActingPrefs::GetFloat(*minKey, 0.0f);
        range.max = ActingPrefs::GetFloat(*maxKey, 0.0f);
    }
    mFirstActionDelayRange = range;
}

// Overrides come first, then the plain values, and the resources last, since their copies inherit
// from dest's own override set. mFlags is not copied; a caller that wants it must copy it, as
// ActingPaletteClass::CopyEverythingFrom does.
void ActingPalette::CopyTo(ActingPalette &dest, UID::Generator &ids, const Handle<PropertySet> &newParent) const {
    // Copying onto itself would delete the resources below before they could be copied.
    if (&dest == this)
        return;
    CopyOverridesTo(dest, newParent);
    // Always draws a new id. Callers that need the source's id set it again afterwards.
    dest.SetUniqueID(ids.GetNextUniqueID(true));
    dest.mName = mName;
    dest.mTimeBetweenActions = mTimeBetweenActions;
    dest.mFirstActionDelayRange = mFirstActionDelayRange;
    dest.mSpilloutBufPreRange = mSpilloutBufPreRange;
    dest.mSpilloutBufPostRange = mSpilloutBufPostRange;
    dest.mFirstActionEndRel = mFirstActionEndRel;
    dest.mActiveDuring = mActiveDuring;
    dest.mGroupMembershipUID = mGroupMembershipUID;
    dest.mLastChosenIndex = mLastChosenIndex;
    while (!dest.mResourcePtrs.IsEmpty())
        dest.DeleteResourceAt(0);
    const Handle<PropertySet> destSet = dest.GetOverridePropertiesHandle();
    for (const Ptr<ActingResource> &resource : mResourcePtrs) {
        // AddResource gives dest a resource of its own with the right name; CopyTo then brings
        // over the overrides and the resource, parented to dest's set and not to this palette's.
        ActingResource *copy = dest.AddResource(resource->GetName());
        resource->CopyTo(*copy, destSet);
    }
}

int ActingPalette::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData) {
    auto *palette = static_cast<ActingPalette *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (palette == nullptr || stream == nullptr)
        return eMetaOpFail;
    // Set before the member walk so that the written mFlags already carries the bit.
    if (stream->IsWrite())
        palette->mFlags.Set(kSerialized);
    // Handles the described members only. The resource array is described as not serialised, so
    // its count and records follow by hand below.
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;
    // Set again because a read has just replaced mFlags with the stored value, which may lack the
    // bit.
    palette->mFlags.Set(kSerialized);
    int32_t count = palette->mResourcePtrs.GetSize();
    // The minimum record size lets a read refuse an impossible count before anything is allocated:
    // with 120 bytes left, at 12 bytes each, no more than 10 resources can follow.
    if (ok && stream->SerializeCount(count, ActingResource::kMinStoredBytes, "acting resource")) {
        MetaClassDescription *resourceType = GetMetaClassDescription<ActingResource>();
        if (stream->IsWrite()) {
            // Writing goes on after a failed resource and reports the failure at the end, while
            // the read loop below stops at the first one, since the position of the next record is
            // then unknown.
            for (Ptr<ActingResource> &resource : palette->mResourcePtrs)
                if (PerformMetaSerialize(resource.get(), resourceType, nullptr, stream) == eMetaOpFail)
                    ok = false;
        } else {
            for (int32_t i = 0; i < count && ok; ++i)
                ok = PerformMetaSerialize(palette->AddResource(String()), resourceType, nullptr, stream) != eMetaOpFail;
        }
    } else {
        ok = false;
    }
    // Stored property sets carry no parents, so the link from each resource to the palette's set
    // is made here. It runs after a failure too, which leaves the resources already read attached.
    const Handle<PropertySet> parent = palette->GetOverridePropertiesHandle();
    for (Ptr<ActingResource> &resource : palette->mResourcePtrs)
        resource->SetParentProperties(parent);
    // A read can run into trouble without any single operation answering failure, so the stream's
    // own state has the last word.
    if (stream->IsRead() && stream->HasFailed())
        ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int ActingPalette::MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                        void *) {
    auto *palette = static_cast<ActingPalette *>(pObj);
    if (palette == nullptr)
        return eMetaOpFail;
    // A failure is remembered but does not end the loop, so the remaining resources still get
    // loaded.
    bool all = true;
    // AnimOrChore's own operation names what failed to load. A resource whose type has nothing
    // more to load answers "not handled", which counts as loaded, as in every member walk.
    for (Ptr<ActingResource> &resource : palette->mResourcePtrs)
        if (PerformMetaOperation(&resource->mResource, GetMetaClassDescription<AnimOrChore>(), nullptr,
                                 eMetaOpLoadDependantResources, nullptr) == eMetaOpFail)
            all = false;
    return all ? eMetaOpSucceed : eMetaOpFail;
}

// Ties each number to its text form, so 2 converts to "talking" and back through the EnumBase
// operations. A new value needs an entry here, a larger sValues and a case in
// SetFirstActionDelayDefaults.
void ActingPalette::EnumActiveDuring::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    static MetaEnumDescription sValues[3];
    MetaBuilder<EnumActiveDuring>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumActiveDuring, mVal)), eMetaMemberEnum)
        .EnumValue(sValues[0], "always", eAlways)
        .EnumValue(sValues[1], "talking", eTalking)
        .EnumValue(sValues[2], "listening", eListening)
        .BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}

// Built like EnumActiveDuring, with 1 as "beginning" and 2 as "end"; sValues needs one element for
// each value.
void ActingPalette::EnumEndRelativeTo::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sVal, sBase;
    static MetaEnumDescription sValues[2];
    MetaBuilder<EnumEndRelativeTo>(pDesc)
        .ClassFlags(eMetaClassEnumWrapper | eMetaClassFlag8)
        .Operation<eMetaOpConvertFrom>(&EnumBase::MetaOperation_ConvertFrom)
        .Operation<eMetaOpFromString>(&EnumBase::MetaOperation_FromString)
        .Operation<eMetaOpToString>(&EnumBase::MetaOperation_ToString)
        .Member<int>(sVal, "mVal", int32_t(offsetof(EnumEndRelativeTo, mVal)), eMetaMemberEnum)
        .EnumValue(sValues[0], "beginning", eBeginning)
        .EnumValue(sValues[1], "end", eEnd)
        .BaseClass<EnumBase>(sBase, "Baseclass_EnumBase", 0);
}

void ActingPalette::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sProps, sOwner, sName, sActive, sBetween, sFirst, sPre, sPost, sResources, sGroup,
        sFlags, sEndRel;
    // A real object to measure member and base offsets on. It lives only for this call, while the
    // static descriptions above remain.
    const ActingPalette probe;
    using ActingDescribe::BaseOffsetOf;
    using ContainerMeta::OffsetOf;
    MetaBuilder<ActingPalette>(pDesc)
        .Operation<eMetaOpLoadDependantResources>(&MetaOperation_LoadDependentResources)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .BaseClass<ActingOverridablePropOwner>(sProps, "Baseclass_ActingOverridablePropOwner",
                                               BaseOffsetOf<ActingOverridablePropOwner>(probe))
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", BaseOffsetOf<UID::Owner>(probe))
        .Member<String>(sName, "mName", OffsetOf(probe, &ActingPalette::mName))
        .Member<EnumActiveDuring>(sActive, "mActiveDuring", OffsetOf(probe, &ActingPalette::mActiveDuring))
        .Member<TRange<float>>(sBetween, "mTimeBetweenActions", OffsetOf(probe, &ActingPalette::mTimeBetweenActions))
        .Member<TRange<float>>(sFirst, "mFirstActionDelayRange", OffsetOf(probe, &ActingPalette::mFirstActionDelayRange))
        .Member<TRange<float>>(sPre, "mSpilloutBufPreRange", OffsetOf(probe, &ActingPalette::mSpilloutBufPreRange))
        .Member<TRange<float>>(sPost, "mSpilloutBufPostRange", OffsetOf(probe, &ActingPalette::mSpilloutBufPostRange))
        .Member<DCArray<Ptr<ActingResource>>>(sResources, "mResourcePtrs", OffsetOf(probe, &ActingPalette::mResourcePtrs),
                                              eMetaMemberNotSerialized)
        .Member<int>(sGroup, "mGroupMembershipUID", OffsetOf(probe, &ActingPalette::mGroupMembershipUID))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &ActingPalette::mFlags))
        .Member<EnumEndRelativeTo>(sEndRel, "mFirstActionEndRel", OffsetOf(probe, &ActingPalette::mFirstActionEndRel));
}
