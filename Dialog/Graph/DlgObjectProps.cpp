// Object property sets of dialog objects, the property-group maps and the dialog-system settings.
#include "Dialog/Graph/DlgObjectProps.h"

#include <cstdint>

#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Dialog/Graph/DlgNode.h"
#include "Language/LanguageResProxy.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {


// The order is the stored order: reading and writing both walk this array, so the sets follow the
// flags as 1, 2, 4. Each value is a single bit and serves both as the kind and as its mask in
// mFlags.
constexpr int32_t kKinds[3] = {DlgObjectProps::eUserProps, DlgObjectProps::eProductionProps,
                               DlgObjectProps::eThirdProps};

// A concrete owner, only to take member offsets from a live object.
class OwnerProbe final : public DlgObjectPropsOwner {
public:
    bool CollectParentProps(int32_t, Set<Handle<PropertySet>> &) override { return false; }
};

} // namespace

// --- DlgObjectProps ----------------------------------------------------------------------------

DlgObjectProps::DlgObjectProps(const DlgObjectProps &other) { CopyFrom(other, true); }

// Copying deletes the target's sets and imports the source's keys into new ones, so two objects
// never share a PropertySet and each destructor deletes only its own.
DlgObjectProps &DlgObjectProps::operator=(const DlgObjectProps &other) {
    if (this != &other)
        CopyFrom(other, true);
    return *this;
}

// Answers the address of the slot rather than the set, so GetProps and DeleteProps can replace the
// pointer through the non-const overload. A kind must be exactly one bit: 0 or a combination such
// as 3 answers null, and callers must check for that before dereferencing.
PropertySet *const *DlgObjectProps::SlotOf(int32_t kind) const {
    switch (kind) {
    case eUserProps: return &mpUserProps;
    case eProductionProps: return &mpProductionProps;
    case eThirdProps: return &mpThirdProps;
    default: return nullptr;
    }
}

// Only the set's own keys count. A set that exists merely to carry parents is therefore empty
// here, and is neither stored nor part of the object state.
bool DlgObjectProps::IsEmptySet(PropertySet *set) { return set == nullptr || set->mKeyMap.IsEmpty(); }

// Creates on demand, so calling this just to look changes the object; PeekProps is the query
// without side effects. The set stays owned by this object, and the pointer is good until the kind
// is deleted, copied over or read again.
PropertySet *DlgObjectProps::GetProps(int32_t kind) {
    PropertySet **slot = SlotOf(kind);
    if (slot == nullptr)
        return nullptr;
    if (*slot == nullptr)
        *slot = new PropertySet();
    mFlags.Set(static_cast<uint32_t>(kind));
    return *slot;
}

// A kind that is unknown or already missing is harmless: deleting null does nothing and the bit is
// simply cleared again. The slot is emptied before the delete, so it never points at a destroyed
// set.
void DlgObjectProps::DeleteProps(int32_t kind) {
    PropertySet **slot = SlotOf(kind);
    if (slot == nullptr)
        return;
    PropertySet *doomed = *slot;
    *slot = nullptr;
    delete doomed;
    mFlags.Clear(static_cast<uint32_t>(kind));
}

void DlgObjectProps::DeleteAllProps() {
    for (int32_t kind : kKinds)
        DeleteProps(kind);
}

// With clearFirst false the keys are imported into whatever sets already exist, and kinds the
// source lacks stay as they are. A source set without keys still makes an empty set here, because
// GetProps creates it before the import.
void DlgObjectProps::CopyFrom(const DlgObjectProps &other, bool clearFirst) {
    // Without this check a clearing self-copy would delete the very sets it is about to import
    // from.
    if (&other == this)
        return;
    if (clearFirst)
        DeleteAllProps();
    for (int32_t kind : kKinds) {
        PropertySet *source = other.PeekProps(kind);
        if (source != nullptr)
            GetProps(kind)->ImportKeysFrom(*source, false, false, Handle<PropertySet>());
    }
}

// The parents of a keyless set go with it; RefreshParents makes the set again if property groups
// still apply.
void DlgObjectProps::DropIfEmpty(int32_t kind) {
    PropertySet *set = PeekProps(kind);
    if (set != nullptr && IsEmptySet(set))
        DeleteProps(kind);
}

// Rebuilds the parent list from scratch, so a group that no longer applies drops out. The set's
// own keys are not touched.
void DlgObjectProps::RefreshParents(int32_t kind, DlgObjectPropsOwner &owner) {
    Set<Handle<PropertySet>> parents;
    owner.CollectParentProps(kind, parents);
    if (PropertySet *set = PeekProps(kind))
        set->ClearParents();
    // With no parents to hold, no set is created. If some exist, the GetProps call below may make
    // an empty set only to carry them; such a set is not written, and comes back through the
    // refresh that follows a read.
    if (parents.IsEmpty())
        return;
    PropertySet *set = GetProps(kind);
    if (set == nullptr)
        return;
    for (const Handle<PropertySet> &parent : parents)
        set->AddParent(parent, false);
}

// The third kind is left out because the settings hold group maps for the user and production
// kinds only.
void DlgObjectProps::RefreshAllParents(DlgObjectPropsOwner &owner) {
    RefreshParents(eUserProps, owner);
    RefreshParents(eProductionProps, owner);
}

// Adds to proxies without clearing it, so one set can gather from many objects. The pointers lead
// to values held by the property set, so they must not outlive it or the key. A kind without a set
// answers 0 and none is created.
int32_t DlgObjectProps::CollectLangResProxies(int32_t kind, Set<LanguageResProxy *> &proxies) {
    PropertySet *set = PeekProps(kind);
    if (set == nullptr)
        return 0;
    MetaClassDescription *proxyType = GetMetaClassDescription<LanguageResProxy>();
    Set<Symbol> keys;
    set->GetKeys(keys, false);
    int32_t found = 0;
    for (const Symbol &key : keys) {
        // Types are compared by the address of their description, so only keys of exactly this
        // type pass.
        if (set->GetKeyMetaClassDescription(key) != proxyType)
            continue;
        if (LanguageResProxy *proxy = set->GetKeyValuePtr<LanguageResProxy>(key, true)) {
            proxies.Insert(proxy);
            // Counts keys, whatever Insert did, so the total can exceed the growth of proxies when
            // a pointer was already there, as when the same object is gathered twice.
            ++found;
        }
    }
    return found;
}

int32_t DlgObjectProps::CollectAllLangResProxies(Set<LanguageResProxy *> &proxies) {
    int32_t found = 0;
    for (int32_t kind : kKinds)
        found += CollectLangResProxies(kind, proxies);
    return found;
}

int DlgObjectProps::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                            void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto &props = *static_cast<DlgObjectProps *>(pObj);
    MetaClassDescription *setType = GetMetaClassDescription<PropertySet>();
    // The write works on a local copy of the flags. For example, with mFlags 7 and a production
    // set without keys, 7 & ~2 gives 5, and the stream gets 5, the user set and the third set.
    if (stream->IsWrite()) {
        // Sets without keys are left out with their bits cleared; the object keeps them.
        uint32_t flags = props.mFlags.mFlags;
        for (int32_t kind : kKinds)
            if (IsEmptySet(props.PeekProps(kind)))
                flags &= ~static_cast<uint32_t>(kind);
        stream->WriteBytes(&flags, 4);
        bool ok = true;
        for (int32_t kind : kKinds)
            if ((flags & static_cast<uint32_t>(kind)) != 0)
                ok = PerformMetaSerialize(props.PeekProps(kind), setType, nullptr, stream) != eMetaOpFail && ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    uint32_t flags = 0;
    if (stream->ReadBytes(&flags, 4) != 4)
        return eMetaOpFail;
    // Old sets go first, since deleting them clears bits in mFlags; done after the next line, it
    // would erase the flags just read. A failed read of the flags returned earlier and leaves the
    // object as it was.
    props.DeleteAllProps();
    props.mFlags.mFlags = flags;
    for (int32_t kind : kKinds) {
        if ((flags & static_cast<uint32_t>(kind)) == 0)
            continue;
        // GetProps creates the set to read into; the kind comes from kKinds, so it is never null.
        PropertySet *set = props.GetProps(kind);
        if (PerformMetaSerialize(set, setType, nullptr, stream) == eMetaOpFail || stream->HasFailed())
            return eMetaOpFail;
    }
    return eMetaOpSucceed;
}

int DlgObjectProps::MetaOperation_ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                              void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    auto &props = *static_cast<DlgObjectProps *>(pObj);
    // A copy of the flags, so that an object with a keyless set reports the same state as one
    // without the set. The loop below clears those bits, and the flags then go ahead of the sets
    // they announce.
    Flags flags = props.mFlags;
    for (int32_t kind : kKinds)
        if (IsEmptySet(props.PeekProps(kind)))
            flags.Clear(static_cast<uint32_t>(kind));
    bool ok = PerformMetaOperation(&flags, GetMetaClassDescription<Flags>(), nullptr, eMetaOpObjectState, pUserData) !=
              eMetaOpFail;
    for (int32_t kind : kKinds)
        if (flags.Test(static_cast<uint32_t>(kind)))
            ok = PerformMetaOperation(props.PeekProps(kind), GetMetaClassDescription<PropertySet>(), nullptr,
                                      eMetaOpObjectState, pUserData) != eMetaOpFail &&
                 ok;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

void DlgObjectProps::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sFlags;
    const DlgObjectProps probe;
    MetaBuilder<DlgObjectProps>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpObjectState>(&MetaOperation_ObjectState)
        .Operation<eMetaOpMarker4>(&DlgMetaOperationSucceed)
        .Member<Flags>(sFlags, "mFlags", DlgFieldOffset<DlgObjectProps>(probe, &DlgObjectProps::mFlags));
}

// --- DlgObjectPropsOwner -----------------------------------------------------------------------

int DlgObjectPropsOwner::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData) {
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    auto *stream = static_cast<MetaStream *>(pUserData);
    // Reading replaces the property sets, and their parents come from the current settings, so
    // they are collected again here. A write or a failed read skips this.
    if (pObj != nullptr && stream != nullptr && stream->IsRead() && result != eMetaOpFail && !stream->HasFailed()) {
        auto *owner = static_cast<DlgObjectPropsOwner *>(pObj);
        owner->mDlgObjectProps.RefreshAllParents(*owner);
    }
    return result;
}

void DlgObjectPropsOwner::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sProps;
    // DlgObjectPropsOwner is abstract and cannot be instantiated, hence the derived probe; the
    // offset is still measured from the DlgObjectPropsOwner part.
    const OwnerProbe probe;
    MetaBuilder<DlgObjectPropsOwner>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Member<DlgObjectProps>(sProps, "mDlgObjectProps",
                                DlgFieldOffset<DlgObjectPropsOwner>(probe, &DlgObjectPropsOwner::mDlgObjectProps));
}

// --- Group definitions and their maps ----------------------------------------------------------

MetaClassDescription *DlgObjectPropsMap::GroupDefinition::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<GroupDefinition>();
}

int DlgObjectPropsMap::GroupDefinition::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                                MetaMemberDescription *pContext, void *pUserData) {
    const int result = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj != nullptr && stream != nullptr && stream->IsRead()) {
        // Version 1 stored the categories as 1, 2, 3. A corrupt value near the top of the range
        // wraps in 32 bits rather than overflowing.
        auto *definition = static_cast<GroupDefinition *>(pObj);
        // Adding 999 maps 1, 2, 3 to 1000, 1001, 1002, which are eAllObjects, eAllNodes and
        // eAllChildren. Setting mVer to 2 keeps the shift from being applied twice and makes the
        // next write store the new form.
        if (definition->mVer == 1) {
            definition->mGroupCat = static_cast<int32_t>(static_cast<uint32_t>(definition->mGroupCat) + 999u);
            definition->mVer = 2;
        }
    }
    return result;
}

void DlgObjectPropsMap::GroupDefinition::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sOwner, sCat, sVer, sProps;
    const GroupDefinition probe;
    MetaBuilder<GroupDefinition>(pDesc)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpMarker4>(&DlgMetaOperationSucceed)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", DlgBaseOffset<GroupDefinition, UID::Owner>(probe))
        .Member<int32_t>(sCat, "mGroupCat", DlgFieldOffset<GroupDefinition>(probe, &GroupDefinition::mGroupCat),
                         eMetaMemberEditorOnly)
        .Member<int32_t>(sVer, "mVer", DlgFieldOffset<GroupDefinition>(probe, &GroupDefinition::mVer),
                         eMetaMemberEditorOnly)
        .Member<Handle<PropertySet>>(sProps, "mhProps",
                                     DlgFieldOffset<GroupDefinition>(probe, &GroupDefinition::mhProps),
                                     eMetaMemberEditorOnly);
}

MetaClassDescription *DlgObjectPropsMap::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<DlgObjectPropsMap>();
}

// The map keeps ownership: the returned pointer is for filling in the category and property set,
// and dies with Clear, RemoveGroupDefinition or a read into the map.
DlgObjectPropsMap::GroupDefinition *DlgObjectPropsMap::AddGroupDefinition() {
    auto *definition = new GroupDefinition();
    definition->SetUniqueID(GetNextUniqueID(true));
    mGroupDefinitions.Add(Ptr<GroupDefinition>(definition));
    return definition;
}

void DlgObjectPropsMap::Clear() {
    for (Ptr<GroupDefinition> &definition : mGroupDefinitions) {
        GroupDefinition *doomed = definition.get();
        // The Ptr lets go before the object is deleted, so the array never refers to a destroyed
        // definition.
        definition = nullptr;
        delete doomed;
    }
    mGroupDefinitions.Clear();
    // Restarting the ids is fine only because no definition is left that could hold one.
    Reset();
}

DlgObjectPropsMap::GroupDefinition *DlgObjectPropsMap::FindGroupDefinition(int32_t id) const {
    for (const Ptr<GroupDefinition> &definition : mGroupDefinitions)
        if (definition && definition->GetUniqueID() == id)
            return definition.get();
    return nullptr;
}

// An unknown id changes nothing. The id generator is not wound back, so the ids of the remaining
// definitions stay clear of later ones.
void DlgObjectPropsMap::RemoveGroupDefinition(int32_t id) {
    for (int32_t i = 0; i < mGroupDefinitions.GetSize(); ++i) {
        if (mGroupDefinitions[i] && mGroupDefinitions[i]->GetUniqueID() == id) {
            // The raw pointer is taken first because RemoveAt drops the array's reference.
            // Returning at once matters too, as the indices after i have shifted.
            GroupDefinition *doomed = mGroupDefinitions[i].get();
            mGroupDefinitions.RemoveAt(i);
            delete doomed;
            return;
        }
    }
}

// Definitions are duplicated and keep their ids, while the generator is worked out again from
// them: after copying ids 3 and 7 the next id is 8. Ids from kWrapID upward do not move it.
void DlgObjectPropsMap::Assign(const DlgObjectPropsMap &other) {
    if (&other == this)
        return;
    Clear();
    for (const Ptr<GroupDefinition> &source : other.mGroupDefinitions) {
        auto *definition = new GroupDefinition();
        definition->SetUniqueID(source->GetUniqueID());
        definition->mVer = source->mVer;
        definition->mGroupCat = source->mGroupCat;
        definition->mhProps = source->mhProps;
        mGroupDefinitions.Add(Ptr<GroupDefinition>(definition));
    }
    // Definitions added later never take an id a copied one has.
    for (const Ptr<GroupDefinition> &definition : mGroupDefinitions)
        if (definition->GetUniqueID() >= miNextUniqueID && definition->GetUniqueID() < kWrapID)
            miNextUniqueID = definition->GetUniqueID() + 1;
}

// Adds to props without clearing it, and answers true when a group applied even if its handle was
// already in the set. A category that is a plain type id matches on the number alone: 5 applies to
// node type 5 here and to child type 5 in CollectChildGroupProps.
bool DlgObjectPropsMap::CollectNodeGroupProps(int32_t nodeTypeID, Set<Handle<PropertySet>> &props) const {
    bool any = false;
    for (const Ptr<GroupDefinition> &definition : mGroupDefinitions) {
        if (definition && definition->AppliesToNode(nodeTypeID)) {
            props.Insert(definition->mhProps);
            any = true;
        }
    }
    return any;
}

bool DlgObjectPropsMap::CollectChildGroupProps(int32_t childTypeID, Set<Handle<PropertySet>> &props) const {
    bool any = false;
    for (const Ptr<GroupDefinition> &definition : mGroupDefinitions) {
        if (definition && definition->AppliesToChild(childTypeID)) {
            props.Insert(definition->mhProps);
            any = true;
        }
    }
    return any;
}

bool DlgObjectPropsMap::CollectNodeGroupProps(DlgNode &node, Set<Handle<PropertySet>> &props) const {
    return CollectNodeGroupProps(node.GetTypeID(), props);
}

bool DlgObjectPropsMap::CollectChildGroupProps(DlgChild &child, Set<Handle<PropertySet>> &props) const {
    return CollectChildGroupProps(child.GetTypeID(), props);
}

int DlgObjectPropsMap::MetaOperation_Serialize(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                               void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    auto &map = *static_cast<DlgObjectPropsMap *>(pObj);
    MetaClassDescription *definitionType = GetMetaClassDescription<GroupDefinition>();
    if (stream->IsWrite()) {
        // The generator's next id is not stored; reading derives it from the loaded ids.
        int32_t count = map.mGroupDefinitions.GetSize();
        stream->WriteBytes(&count, 4);
        bool ok = true;
        for (const Ptr<GroupDefinition> &definition : map.mGroupDefinitions)
            ok = PerformMetaSerialize(definition.get(), definitionType, nullptr, stream) != eMetaOpFail && ok;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    // Clearing also restarts the generator, so the ids of the previous content have no effect on
    // the loaded map.
    map.Clear();
    int32_t count = 0;
    // A definition is at least its id, category, version and the handle's name length.
    if (!stream->SerializeCount(count, 16, "property group definitions"))
        return eMetaOpFail;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        auto *definition = new GroupDefinition();
        // The definition joins the map before it is read, so a read that fails halfway still
        // leaves it owned and Clear deletes it. The loop stops at the first failure, and the id
        // passes below then cover what was loaded.
        map.mGroupDefinitions.Add(Ptr<GroupDefinition>(definition));
        ok = PerformMetaSerialize(definition, definitionType, nullptr, stream) != eMetaOpFail && !stream->HasFailed();
    }
    // The generator continues past every loaded id, so a definition added later never shares one.
    for (const Ptr<GroupDefinition> &definition : map.mGroupDefinitions)
        if (definition->GetUniqueID() >= map.miNextUniqueID && definition->GetUniqueID() < kWrapID)
            map.miNextUniqueID = definition->GetUniqueID() + 1;
    // This pass must follow the one above. With loaded ids 4 and 2 and one invalid, the first pass
    // moves the next id to 5 and the invalid one gets 5; handing out ids earlier could repeat one
    // that was loaded.
    for (const Ptr<GroupDefinition> &definition : map.mGroupDefinitions)
        if (definition->GetUniqueID() == UID::kInvalidID)
            definition->SetUniqueID(map.GetNextUniqueID(true));
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

void DlgObjectPropsMap::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<DlgObjectPropsMap>(pDesc).Operation<eMetaOpSerialize>(&MetaOperation_Serialize);
}

// --- DlgSystemSettings -------------------------------------------------------------------------

DlgSystemSettings::DlgSystemSettings(bool withDefaultGroup) {
    // Without an object cache the named property set cannot be looked up, so both maps stay empty.
    if (!withDefaultGroup || ObjCacheMgr::GetInstance() == nullptr)
        return;
    Handle<PropertySet> presentation(String("module_dlg_choice_presentation.prop"));
    if (presentation.GetObject() != nullptr) {
        DlgObjectPropsMap::GroupDefinition *definition = mPropsMapUser.AddGroupDefinition();
        definition->mGroupCat = DlgObjectPropsMap::GroupDefinition::eAllChildren;
        definition->mhProps = presentation;
    }
}

Handle<DlgSystemSettings> DlgSystemSettings::GetHandle() { return Handle<DlgSystemSettings>(String(kResourceName)); }

namespace {
// Head of a stack of scopes linked through mpOuter; null outside every scope.
DlgSystemSettings::ReadScope *sInnermostReadScope = nullptr;
} // namespace

// The previous head is saved in mpOuter before this scope takes its place.
DlgSystemSettings::ReadScope::ReadScope() : mHandle(GetHandle()), mpOuter(sInnermostReadScope) {
    sInnermostReadScope = this;
}

// Restores the enclosing scope, which is right only if scopes end in the reverse order of their
// creation, as local variables do.
DlgSystemSettings::ReadScope::~ReadScope() { sInnermostReadScope = mpOuter; }

// Callers must handle null, and inside a scope too: a handle whose object cannot be had gives null
// without a second look-up by name.
DlgSystemSettings *DlgSystemSettings::Reach() {
    if (sInnermostReadScope != nullptr)
        return sInnermostReadScope->mHandle.GetObject();
    return GetHandle().GetObject();
}

DlgObjectPropsMap *DlgSystemSettings::GetPropsMap(int32_t kind) {
    if (kind == DlgObjectProps::eUserProps)
        return &mPropsMapUser;
    if (kind == DlgObjectProps::eProductionProps)
        return &mPropsMapProduction;
    return nullptr;
}

// Goes by name even inside a ReadScope. Only the definitions are deleted; parents already added to
// the objects' sets stay until their next refresh.
void DlgSystemSettings::ClearAll() {
    if (DlgSystemSettings *settings = GetHandle().GetObject()) {
        settings->mPropsMapUser.Clear();
        settings->mPropsMapProduction.Clear();
    }
}

void DlgSystemSettings::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sUser, sProduction;
    // Passing false matters: the default constructor would look up a property set resource merely
    // to measure offsets.
    const DlgSystemSettings probe(false);
    MetaBuilder<DlgSystemSettings>(pDesc)
        .Extension("dss")
        .Member<DlgObjectPropsMap>(sUser, "mPropsMapUser",
                                   DlgFieldOffset<DlgSystemSettings>(probe, &DlgSystemSettings::mPropsMapUser))
        .Member<DlgObjectPropsMap>(sProduction, "mPropsMapProduction",
                                   DlgFieldOffset<DlgSystemSettings>(probe, &DlgSystemSettings::mPropsMapProduction));
}
