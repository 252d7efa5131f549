// Acting overrides: the owner's set and parent, its typed keys, its stored form and its copies;
// the acting resource.
#include "Acting/ActingOverridablePropOwner.h"

#include "Acting/ActingDescribe.h"
#include "Acting/ActingPrefs.h"
#include "Core/Containers/DArray.h"
#include "Core/File/FileInterface.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/PropertySet/PropertySet.h"

// ---- ResourceGroups -----------------------------------------------------------------------------

namespace {

// Ignores its arguments and reports success; ResourceGroups registers it as its whole answer to
// eMetaOpMarker4.
int SucceedForOwner(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void ResourceGroups::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGroups;
    // A real object is needed only to measure where mGroups lies inside the class.
    const ResourceGroups probe;
    MetaBuilder<ResourceGroups>(pDesc)
        .Operation<eMetaOpMarker4>(&SucceedForOwner)
        .Member<Map<String, float>>(sGroups, "mGroups", ContainerMeta::OffsetOf(probe, &ResourceGroups::mGroups));
}

// ---- The owner ----------------------------------------------------------------------------------

ActingOverridablePropOwner::ActingOverridablePropOwner(const ActingOverridablePropOwner &other)
    : mhParent(other.mhParent) {
    // mhParent is already set by the initialiser, so the new set is linked to the parent as soon
    // as it is made. A source without a set leaves the copy without one.
    if (other.mpOverrideProperties != nullptr)
        EnsureOverrideProperties()->ImportKeysFrom(*other.mpOverrideProperties, false, false, Handle<PropertySet>());
}

ActingOverridablePropOwner &ActingOverridablePropOwner::operator=(const ActingOverridablePropOwner &other) {
    // Unlike copy construction, assignment passes no new parent, so the destination keeps its own
    // and takes over only the overrides. Assigning an owner to itself does nothing.
    other.CopyOverridesTo(*this, Handle<PropertySet>());
    return *this;
}

ActingOverridablePropOwner::~ActingOverridablePropOwner() { DestroyOverrideProperties(); }

MetaClassDescription *ActingOverridablePropOwner::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<ActingOverridablePropOwner>();
}

void ActingOverridablePropOwner::DestroyOverrideProperties() {
    delete mpOverrideProperties; // back to the pool "PropertySet"
    // Nulled so that EnsureOverrideProperties can build a fresh set later. mhParent is left alone
    // and is attached again to that new set.
    mpOverrideProperties = nullptr;
}

// Links the set to mhParent and may be called at any time: it does nothing without a set, without
// a parent, or when the link is already there.
void ActingOverridablePropOwner::AttachParent() {
    if (mpOverrideProperties != nullptr && !mhParent.IsNull() && !mpOverrideProperties->IsMyParent(mhParent, true))
        mpOverrideProperties->AddParent(mhParent, false);
}

// The only place that makes the set, so the parent link cannot be forgotten. The getters come
// through here too, which means that even reading a value gives the owner a set, though possibly
// an empty one.
PropertySet *ActingOverridablePropOwner::EnsureOverrideProperties() {
    if (mpOverrideProperties == nullptr) {
        mpOverrideProperties = new PropertySet();
        AttachParent();
    }
    return mpOverrideProperties;
}

void ActingOverridablePropOwner::SetParentProperties(const Handle<PropertySet> &parent) {
    Handle<PropertySet> held(parent); // the argument may be the handle this call replaces
    // The old parents are taken off the set before the handle changes. Without a set only the
    // handle is kept, and the link is made when the set is. A null handle leaves the set without
    // parents.
    if (mpOverrideProperties != nullptr)
        mpOverrideProperties->ClearParents();
    mhParent = held;
    AttachParent();
}

// Makes the set if need be, so there is something to refer to. The set still belongs to this
// owner, and DestroyOverrideProperties deletes it.
Handle<PropertySet> ActingOverridablePropOwner::GetOverridePropertiesHandle() {
    return EnsureOverrideProperties()->GetHandle();
}

// The types given here must be the ones the getters and setters ask for: int for the priority,
// float for the three times, TRange<float> for the two ranges and ResourceGroups for the groups.
void ActingOverridablePropOwner::CreateDefaultKeys() {
    const ActingPrefKeys &k = GetActingPrefKeys();
    PropertySet *set = EnsureOverrideProperties();
    set->CreateKey(k.mPriority, GetMetaClassDescription<int>());
    set->CreateKey(k.mFadeTime, GetMetaClassDescription<float>());
    set->CreateKey(k.mPreDelay, GetMetaClassDescription<float>());
    set->CreateKey(k.mPostDelay, GetMetaClassDescription<float>());
    set->CreateKey(k.mScaleRange, GetMetaClassDescription<TRange<float>>());
    set->CreateKey(k.mContributionRange, GetMetaClassDescription<TRange<float>>());
    set->CreateKey(k.mResourceGroups, GetMetaClassDescription<ResourceGroups>());
}

void ActingOverridablePropOwner::CopyOverridesTo(ActingOverridablePropOwner &dest,
                                                 const Handle<PropertySet> &newParent) const {
    // Needed because the steps below clear the destination's set before importing from the source;
    // with one object on both sides the overrides would be lost.
    if (&dest == this)
        return;
    // The destination's future parents: the new one when it can be had, else the ones it has.
    // Kept by record, not by name: free-standing sets all have the empty name.
    DArray<Handle<PropertySet>> parents;
    auto collect = [&parents](const Handle<PropertySet> &h) {
        // The same record is taken once only, so a parent listed twice still counts as one when
        // the size is tested at the end.
        for (const Handle<PropertySet> &p : parents)
            if (p.GetHandleObjectInfo() == h.GetHandleObjectInfo())
                return;
        parents.Add(h);
    };
    // The first source that applies is used alone: the new parent, else the parents of the
    // destination's set, else its stored handle. They are collected now because the steps below
    // clear the parents or delete the set.
    if (!newParent.IsNull() && PropertySet::IsUsable(newParent) && newParent.GetObject() != nullptr) {
        collect(newParent);
    } else if (dest.mpOverrideProperties != nullptr) {
        for (const Handle<PropertySet> &p : dest.mpOverrideProperties->mParentList)
            collect(p);
    } else if (!dest.mhParent.IsNull()) {
        collect(dest.mhParent);
    }
    if (mpOverrideProperties != nullptr) {
        PropertySet *set = dest.EnsureOverrideProperties();
        // The copy replaces and does not merge: keys that only the destination had are gone
        // afterwards.
        set->Clear();
        set->ImportKeysFrom(*mpOverrideProperties, false, false, Handle<PropertySet>());
        // EnsureOverrideProperties may just have attached the old mhParent, so the set is left
        // without parents until the final choice below.
        set->ClearParents();
    } else {
        // No set in the source means no overrides, and the destination must end up the same.
        dest.DestroyOverrideProperties();
    }
    // The collected list holds handles of its own, so clearing this one does not lose the parent
    // about to be set.
    dest.mhParent.Clear();
    // mhParent has room for a single parent, so one is set only when exactly one record was
    // collected. With none, or with two different ones, the destination is left without a parent.
    if (parents.GetSize() == 1)
        dest.SetParentProperties(parents[0]);
}

int32_t ActingOverridablePropOwner::GetPriority() {
    // Preset to the answer for a missing key. The other value getters follow the same pattern with
    // kDefaultFadeTime and kNoDelay.
    int value = kNoPriority;
    EnsureOverrideProperties()->GetKeyValue<int>(GetActingPrefKeys().mPriority, value, 1);
    return value;
}

float ActingOverridablePropOwner::GetFadeTime() {
    float value = kDefaultFadeTime;
    EnsureOverrideProperties()->GetKeyValue<float>(GetActingPrefKeys().mFadeTime, value, 1);
    return value;
}

float ActingOverridablePropOwner::GetPreDelay() {
    float value = kNoDelay;
    EnsureOverrideProperties()->GetKeyValue<float>(GetActingPrefKeys().mPreDelay, value, 1);
    return value;
}

float ActingOverridablePropOwner::GetPostDelay() {
    float value = kNoDelay;
    EnsureOverrideProperties()->GetKeyValue<float>(GetActingPrefKeys().mPostDelay, value, 1);
    return value;
}

// Writes into the owner's own set, made here if this is the first override. The key and type must
// stay the same as in GetPriority; the setters below pair with their getters likewise.
void ActingOverridablePropOwner::SetPriority(int32_t value) {
    EnsureOverrideProperties()->SetKeyValue<int>(GetActingPrefKeys().mPriority, value);
}
void ActingOverridablePropOwner::SetFadeTime(float value) {
    EnsureOverrideProperties()->SetKeyValue<float>(GetActingPrefKeys().mFadeTime, value);
}
void ActingOverridablePropOwner::SetPreDelay(float value) {
    EnsureOverrideProperties()->SetKeyValue<float>(GetActingPrefKeys().mPreDelay, value);
}
void ActingOverridablePropOwner::SetPostDelay(float value) {
    EnsureOverrideProperties()->SetKeyValue<float>(GetActingPrefKeys().mPostDelay, value);
}

namespace {

template <class T> T *ValueInChain(PropertySet *set, const Symbol &key) {
    // A key is created only when this lookup finds none. Asking for a range or for the groups can
    // therefore add a key to the owner's set, which then no longer counts as empty when the owner
    // is stored.
    if (T *found = set->GetKeyValuePtr<T>(key, true))
        return found;
    set->CreateKey(key, GetMetaClassDescription<T>());
    return set->GetKeyValuePtr<T>(key, false);
}

} // namespace

// Answers a pointer to the stored value and not a copy, so a change made through it changes the
// property itself. GetContributionRange and GetResourceGroups do the same.
TRange<float> *ActingOverridablePropOwner::GetScaleRange() {
    return ValueInChain<TRange<float>>(EnsureOverrideProperties(), GetActingPrefKeys().mScaleRange);
}

TRange<float> *ActingOverridablePropOwner::GetContributionRange() {
    return ValueInChain<TRange<float>>(EnsureOverrideProperties(), GetActingPrefKeys().mContributionRange);
}

ResourceGroups *ActingOverridablePropOwner::GetResourceGroups() {
    return ValueInChain<ResourceGroups>(EnsureOverrideProperties(), GetActingPrefKeys().mResourceGroups);
}

int ActingOverridablePropOwner::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                        MetaMemberDescription *pContext, void *pUserData) {
    auto *owner = static_cast<ActingOverridablePropOwner *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (owner == nullptr || stream == nullptr)
        return eMetaOpFail;
    const bool writing = stream->IsWrite();
    // Remembered before the marker is touched, as the older form has to be read again from here.
    const int32_t start = stream->GetPosition();
    PropertySet *set = owner->mpOverrideProperties;
    // An empty set is treated like a missing one, so a set made merely by reading a value is not
    // written. When a marked record is read, the stored flags replace this value.
    owner->mSerializationFlags.mFlags = set == nullptr || set->mKeyMap.IsEmpty() ? kNoOverrideSet : 0;

    // Written form: the marker, then the described members, which are the flags, then the property
    // set unless the flags say there is none. An owner with two overrides has flags 0 and writes
    // all three parts; one without overrides stops after the flags.
    uint32_t marker = writing ? kMarker : 0;
    const bool markerOk = writing ? stream->WriteBytes(&marker, 4) == 4 : stream->ReadBytes(&marker, 4) == 4;
    if (!markerOk)
        return eMetaOpFail;
    // True whenever writing, since the marker was just set to this value, so the older form below
    // concerns reading only.
    if (marker == kMarker) {
        if (MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) == eMetaOpFail)
            return eMetaOpFail;
        if ((owner->mSerializationFlags.mFlags & kNoOverrideSet) != 0)
            return eMetaOpSucceed;
    } else {
        // The older form: those four bytes began the property-set record. A stream that cannot
        // step back (a scrambled one) cannot read this form.
        stream->Seek(start, FileInterface::eSeekBegin);
        // The position is checked because a stream may ignore the Seek; reading on from the wrong
        // place would take the set's data four bytes late.
        if (stream->GetPosition() != start) {
            stream->SetFailed("an acting override set of the older form cannot be read from this stream");
            return eMetaOpFail;
        }
    }

    set = owner->EnsureOverrideProperties();
    set->ClearParents(); // never stored; reading keeps none from the file either
    bool ok;
    if (writing) {
        // A set that refuses to be written (its flags say so) would leave the flags above
        // promising a set that is not there: the owner cannot be stored.
        ok = PerformMetaSerialize(set, GetMetaClassDescription<PropertySet>(), nullptr, stream) == eMetaOpSucceed;
    } else {
        // Switched on for this one read and off again whatever its result, so later uses of the
        // set are not affected.
        set->SetReadForKeysOnly(true);
        ok = PerformMetaSerialize(set, GetMetaClassDescription<PropertySet>(), nullptr, stream) != eMetaOpFail;
        set->SetReadForKeysOnly(false);
        set->ClearParents();
    }
    // The parents were cleared above for writing as well as for reading, so the link to mhParent
    // is restored in both cases, and also after a failure.
    owner->AttachParent();
    // A read can report no failure and yet leave the stream marked as failed, so the stream is
    // asked as well.
    return ok && !(stream->IsRead() && stream->HasFailed()) ? eMetaOpSucceed : eMetaOpFail;
}

void ActingOverridablePropOwner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags;
    // Only derived objects are made: no New and no Construct.
    static constexpr MetaObjectFunctions kFunctions = [] {
        MetaObjectFunctions f = MetaObjectFunctionsOf<ActingOverridablePropOwner>::Make();
        f.New = nullptr;
        f.Construct = nullptr;
        return f;
    }();
    // Used only to measure the member's offset. Just the flags are described: the set goes through
    // MetaOperation_Serialize, and mhParent is not described, so the default pass does not store
    // it.
    const ActingOverridablePropOwner probe;
    MetaBuilder<ActingOverridablePropOwner>(pDesc)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<Flags>(sFlags, "mSerializationFlags",
                       ContainerMeta::OffsetOf(probe, &ActingOverridablePropOwner::mSerializationFlags));
}

// ---- ActingResource -----------------------------------------------------------------------------

ActingResource::ActingResource(const ActingResource &other)
    : ActingOverridablePropOwner(other), mResource(other.mResource), mRuntimeFlags(other.mRuntimeFlags) {}

MetaClassDescription *ActingResource::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<ActingResource>();
}

// Copies the overrides under the parent rules of CopyOverridesTo, and then the resource. The
// destination keeps its own mRuntimeFlags, whereas the copy constructor takes those over too.
void ActingResource::CopyTo(ActingResource &dest, const Handle<PropertySet> &newParent) const {
    CopyOverridesTo(dest, newParent);
    dest.mResource = mResource;
}

void ActingResource::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sResource;
    // Both offsets are measured on this object, the one of the base part included, so they follow
    // the class if its layout changes. mRuntimeFlags is left out of the description and so is not
    // stored with the described members.
    const ActingResource probe;
    MetaBuilder<ActingResource>(pDesc)
        .BaseClass<ActingOverridablePropOwner>(sBase, "Baseclass_ActingOverridablePropOwner",
                                               ActingDescribe::BaseOffsetOf<ActingOverridablePropOwner>(probe))
        .Member<AnimOrChore>(sResource, "mResource", ContainerMeta::OffsetOf(probe, &ActingResource::mResource));
}
