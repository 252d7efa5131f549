// Palette classes and groups: lookups, editing, the weighted group choice, copies, the stored
// form with its repairs, and the dependent-resource load.
#include "Acting/ActingPaletteClass.h"

#include "Acting/ActingDescribe.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Platform/CRT/WinCRT.h"

// ---- Groups -------------------------------------------------------------------------------------

MetaClassDescription *ActingPaletteGroup::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<ActingPaletteGroup>();
}

void ActingPaletteGroup::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static because the descriptions must outlive this call; each member and base needs one of
    // its own.
    static MetaMemberDescription sOwner, sName, sIdle, sTalking, sWeight, sIn, sOut, sOverride;
    const ActingPaletteGroup probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<ActingPaletteGroup>(pDesc)
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", ActingDescribe::BaseOffsetOf<UID::Owner>(probe))
        .Member<String>(sName, "mName", OffsetOf(probe, &ActingPaletteGroup::mName))
        .Member<AnimOrChore>(sIdle, "mIdle", OffsetOf(probe, &ActingPaletteGroup::mIdle))
        .Member<AnimOrChore>(sTalking, "mTalkingIdle", OffsetOf(probe, &ActingPaletteGroup::mTalkingIdle))
        .Member<float>(sWeight, "mWeight", OffsetOf(probe, &ActingPaletteGroup::mWeight))
        .Member<AnimOrChore>(sIn, "mTransitionIn", OffsetOf(probe, &ActingPaletteGroup::mTransitionIn))
        .Member<AnimOrChore>(sOut, "mTransitionOut", OffsetOf(probe, &ActingPaletteGroup::mTransitionOut))
        .Member<float>(sOverride, "mIdleTransitionTimeOverride",
                       OffsetOf(probe, &ActingPaletteGroup::mIdleTransitionTimeOverride));
}

// ---- Classes: life ------------------------------------------------------------------------------

ActingPaletteClass::ActingPaletteClass() { CreateDefaultPaletteGroup(); }

// The base copies run first, so this class already has its own override set when
// CopyEverythingFrom parents the copied palettes to it. No default group is made here; the groups
// come from the source.
ActingPaletteClass::ActingPaletteClass(const ActingPaletteClass &other)
    : UID::Generator(other), UID::Owner(other), ActingOverridablePropOwner(other) {
    CopyEverythingFrom(other);
}

ActingPaletteClass &ActingPaletteClass::operator=(const ActingPaletteClass &other) {
    // Needed because CopyEverythingFrom deletes this object's groups and palettes before it reads
    // the other's.
    if (&other == this)
        return *this;
    // The bases are assigned before the contents for the same reason as in the copy constructor:
    // the palettes are parented to the override set that the base assignment leaves in place.
    UID::Generator::operator=(other);
    UID::Owner::operator=(other);
    ActingOverridablePropOwner::operator=(other);
    CopyEverythingFrom(other);
    return *this;
}

ActingPaletteClass::~ActingPaletteClass() {
    // No status may outlive the class it plays.
    DeleteStatusesOfClass(this);
    DeleteAllPalettes();
    DeleteAllGroups();
}

MetaClassDescription *ActingPaletteClass::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<ActingPaletteClass>();
}

// Leaves mDefaultPaletteGroupID and mPendingGroupID as they are, so callers that go on using the
// class must set them or add matching groups.
void ActingPaletteClass::DeleteAllGroups() {
    for (Ptr<ActingPaletteGroup> &group : mPaletteGroupPtrs)
        delete group.get();
    mPaletteGroupPtrs.Clear();
}

// Deletes the palettes, and with them their resources. Pointers handed out by GetPalette or
// GetPalettesOfGroup are dead afterwards.
void ActingPaletteClass::DeleteAllPalettes() {
    for (Ptr<ActingPalette> &palette : mPalettePtrs)
        delete palette.get();
    mPalettePtrs.Clear();
}

// Makes an exact copy of the contents, unlike CopyFrom, which gives the class a new id. The bases
// are left to the callers. The old groups and palettes are deleted, so the source must be another
// object.
void ActingPaletteClass::CopyEverythingFrom(const ActingPaletteClass &other) {
    mName = other.mName;
    mAlternateNames = other.mAlternateNames;
    mDefaultPaletteGroupID = other.mDefaultPaletteGroupID;
    mFlags = other.mFlags;
    mPendingGroupID = other.mPendingGroupID;
    DeleteAllGroups();
    for (const Ptr<ActingPaletteGroup> &group : other.mPaletteGroupPtrs)
        mPaletteGroupPtrs.Add(Ptr<ActingPaletteGroup>(new ActingPaletteGroup(*group)));
    DeleteAllPalettes();
    UID::Generator scratchIds; // the copies keep the source palettes' ids
    for (const Ptr<ActingPalette> &palette : other.mPalettePtrs) {
        auto *copy = new ActingPalette();
        palette->CopyTo(*copy, scratchIds, GetOverridePropertiesHandle());
        // CopyTo has just given the copy a scratch id; the source's id goes back so that
        // FindPaletteByUID finds the same palette in both classes.
        copy->SetUniqueID(palette->GetUniqueID());
        // CopyTo leaves mFlags out, so it is copied separately.
        copy->mFlags = palette->mFlags;
        mPalettePtrs.Add(Ptr<ActingPalette>(copy));
    }
}

// ---- Classes: lookups and editing ---------------------------------------------------------------

ActingPaletteGroup *ActingPaletteClass::GetGroup(int32_t index) const {
    const Ptr<ActingPaletteGroup> *group = mPaletteGroupPtrs.ElementAt(index);
    return group != nullptr ? group->get() : nullptr;
}

ActingPalette *ActingPaletteClass::GetPalette(int32_t index) const {
    const Ptr<ActingPalette> *palette = mPalettePtrs.ElementAt(index);
    return palette != nullptr ? palette->get() : nullptr;
}

// Falls back to the first group when the default id names none, and gives null only when there are
// no groups.
ActingPaletteGroup *ActingPaletteClass::GetDefaultPaletteGroup() const {
    if (ActingPaletteGroup *group = FindPaletteGroupByUID(mDefaultPaletteGroupID))
        return group;
    return GetGroup(0);
}

ActingPaletteGroup *ActingPaletteClass::FindPaletteGroupByUID(int32_t id) const {
    for (const Ptr<ActingPaletteGroup> &group : mPaletteGroupPtrs)
        if (group->GetUniqueID() == id)
            return group.get();
    return nullptr;
}

// Letter case is ignored, and the first match wins if names repeat.
ActingPaletteGroup *ActingPaletteClass::FindPaletteGroupByName(const String &name) const {
    for (const Ptr<ActingPaletteGroup> &group : mPaletteGroupPtrs)
        if (group->mName.EqualsNoCase(name))
            return group.get();
    return nullptr;
}

ActingPalette *ActingPaletteClass::FindPaletteByUID(int32_t id) const {
    for (const Ptr<ActingPalette> &palette : mPalettePtrs)
        if (palette->GetUniqueID() == id)
            return palette.get();
    return nullptr;
}

// Does not check the name for duplicates or emptiness. Groups and palettes draw their ids from the
// same generator, the class itself, so fresh ids do not clash between the two.
ActingPaletteGroup *ActingPaletteClass::CreatePaletteGroup(const String &name) {
    auto *group = new ActingPaletteGroup();
    group->mName = name;
    group->mWeight = 1.0f;
    group->SetUniqueID(GetNextUniqueID(true));
    mPaletteGroupPtrs.Add(Ptr<ActingPaletteGroup>(group));
    return group;
}

// Adds a group even when others exist and makes it the default; the former default stays as an
// ordinary group.
ActingPaletteGroup *ActingPaletteClass::CreateDefaultPaletteGroup() {
    ActingPaletteGroup *group = CreatePaletteGroup(String(kDefaultGroupName));
    mDefaultPaletteGroupID = group->GetUniqueID();
    return group;
}

ActingPaletteGroup *ActingPaletteClass::AddPaletteGroup(const String &name) {
    if (!name.empty())
        return CreatePaletteGroup(name);
    // Tries numbers upward from 1 until one is free. With "New Group 1" and "new group 2" present,
    // the result is "New Group 3", as the lookup ignores letter case. The loop ends because the
    // groups are finite in number.
    for (int32_t n = 1;; ++n) {
        String candidate("New Group ");
        candidate.AppendInt(n);
        if (FindPaletteGroupByName(candidate) == nullptr)
            return CreatePaletteGroup(candidate);
    }
}

// Refuses an id that names no group, so the default cannot be pointed at nothing through this
// call.
bool ActingPaletteClass::SetDefaultPaletteGroup(int32_t id) {
    if (FindPaletteGroupByUID(id) == nullptr)
        return false;
    mDefaultPaletteGroupID = id;
    return true;
}

// The palettes of the group are either deleted or moved to the default group, and only then is the
// group deleted. The default group is refused because it is where the other groups' palettes end
// up.
void ActingPaletteClass::RemovePaletteGroup(int32_t id, bool deletePalettes) {
    if (id == mDefaultPaletteGroupID) {
        ConsoleOut(0) << "Warning: Removing the default Acting Palette Group is not permitted\n";
        return;
    }
    // Ids are collected first because RemovePalette shrinks mPalettePtrs, which must not happen
    // while it is being walked.
    DArray<int32_t> members;
    for (const Ptr<ActingPalette> &palette : mPalettePtrs)
        if (palette->mGroupMembershipUID == id)
            members.Add(palette->GetUniqueID());
    for (int32_t paletteID : members) {
        if (deletePalettes) {
            RemovePalette(paletteID);
        } else if (ActingPalette *palette = FindPaletteByUID(paletteID)) {
            ActingPaletteGroup *fallback = GetDefaultPaletteGroup();
            palette->mGroupMembershipUID = fallback != nullptr ? fallback->GetUniqueID() : UID::kInvalidID;
        }
    }
    for (int32_t i = 0; i < mPaletteGroupPtrs.GetSize(); ++i)
        if (mPaletteGroupPtrs[i]->GetUniqueID() == id) {
            delete mPaletteGroupPtrs[i].get();
            mPaletteGroupPtrs.RemoveAt(i);
            break;
        }
    // A choice held by ChoosePaletteGroupByWeight must not outlive its group, or the next call
    // would look up an id that is gone and return null.
    if (mPendingGroupID == id)
        mPendingGroupID = UID::kInvalidID;
}

// The new palette starts in the default group, with an id from this class and its overrides
// inheriting from the class's. The class owns it.
ActingPalette *ActingPaletteClass::CreatePalette() {
    auto *palette = new ActingPalette(mDefaultPaletteGroupID);
    palette->SetUniqueID(GetNextUniqueID(true));
    palette->SetParentProperties(GetOverridePropertiesHandle());
    mPalettePtrs.Add(Ptr<ActingPalette>(palette));
    return palette;
}

// Stops after the first match, as ids are meant to be unique. An unknown id does nothing.
void ActingPaletteClass::RemovePalette(int32_t id) {
    for (int32_t i = 0; i < mPalettePtrs.GetSize(); ++i)
        if (mPalettePtrs[i]->GetUniqueID() == id) {
            delete mPalettePtrs[i].get();
            mPalettePtrs.RemoveAt(i);
            return;
        }
}

void ActingPaletteClass::RemoveAllPalettes() { DeleteAllPalettes(); }

// Fills `out` with pointers to the class's own palettes, not copies. The class still owns them, so
// the list must not be used after one of them is removed.
void ActingPaletteClass::GetPalettesOfGroup(int32_t id, DCArray<Ptr<ActingPalette>> &out) const {
    out.Clear();
    for (const Ptr<ActingPalette> &palette : mPalettePtrs)
        if (palette->mGroupMembershipUID == id)
            out.Add(palette);
}

// True as soon as one palette has a valid resource; group weights and membership play no part.
bool ActingPaletteClass::HasPlayableResource() const {
    for (const Ptr<ActingPalette> &palette : mPalettePtrs)
        if (palette->HasValidResource())
            return true;
    return false;
}

// Draws a group with a chance in proportion to its weight. With `keep`, the draw is held, and the
// next call returns the same group without drawing. A call with true and then one with false give
// the same group; a third draws anew.
ActingPaletteGroup *ActingPaletteClass::ChoosePaletteGroupByWeight(bool keep) {
    if (mPendingGroupID == UID::kInvalidID) {
        float sum = 0.0f;
        for (const Ptr<ActingPaletteGroup> &group : mPaletteGroupPtrs)
            sum += group->mWeight;
        const float r = float(WinCRT::Rand()) / 32767.0f;
        // The target is a point on the line of all weights laid end to end, and the loop finds the
        // group whose stretch contains it. For weights 1 and 3 the sum is 4: a draw of 8191 gives
        // 0.9999 and picks the first group, 8192 gives 1.00003 and picks the second.
        const float target = sum * r;
        float running = 0.0f;
        for (const Ptr<ActingPaletteGroup> &group : mPaletteGroupPtrs) {
            running += group->mWeight;
            // The small margin keeps a leading group of weight 0 from being picked when the draw
            // is 0. If all weights are 0, no group passes and the answer is null.
            if (running > target + 0.000001f) {
                mPendingGroupID = group->GetUniqueID();
                break;
            }
        }
    }
    // Looked up by id on each call, since a held choice is stored as an id and not as a pointer.
    ActingPaletteGroup *chosen = mPendingGroupID != UID::kInvalidID ? FindPaletteGroupByUID(mPendingGroupID) : nullptr;
    if (!keep)
        mPendingGroupID = UID::kInvalidID;
    return chosen;
}

// Replaces this class's contents with the source's under the given parent and takes a new class id
// from `ids`. Groups and palettes get fresh objects, while the palettes keep the source's ids, so
// group membership and lookups by id still work.
void ActingPaletteClass::CopyFrom(const ActingPaletteClass &source, UID::Generator &ids,
                                  const Handle<PropertySet> &parent) {
    // The deletions below would otherwise destroy the source.
    if (&source == this)
        return;
    source.CopyOverridesTo(*this, parent);
    DeleteAllGroups();
    // CreatePaletteGroup makes and registers the group, then the assignment puts the source
    // group's values over the ones it was made with.
    for (const Ptr<ActingPaletteGroup> &group : source.mPaletteGroupPtrs)
        *CreatePaletteGroup(group->mName) = *group;
    // Comes after the groups, whose creation draws ids from this same generator, and so replaces
    // whatever they used up. The palettes below draw from the source's counter onward.
    miNextUniqueID = source.miNextUniqueID;
    mDefaultPaletteGroupID = source.mDefaultPaletteGroupID;
    mAlternateNames = source.mAlternateNames;
    mName = source.mName;
    DeleteAllPalettes();
    for (const Ptr<ActingPalette> &palette : source.mPalettePtrs) {
        ActingPalette *copy = CreatePalette();
        palette->CopyTo(*copy, *this, GetOverridePropertiesHandle());
        // CreatePalette and CopyTo each drew an id for the copy; the source's id replaces both.
        copy->SetUniqueID(palette->GetUniqueID());
    }
    SetUniqueID(ids.GetNextUniqueID(true));
}

// ---- Classes: stored form -----------------------------------------------------------------------

int ActingPaletteClass::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc,
                                                MetaMemberDescription *pContext, void *pUserData) {
    auto *c = static_cast<ActingPaletteClass *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (c == nullptr || stream == nullptr)
        return eMetaOpFail;
    const bool writing = stream->IsWrite();
    if (writing) {
        // Set before the walk so that the written flags include the bit.
        c->mFlags.Set(kSerialized);
    } else {
        // The constructor made a default group, which would otherwise stay in front of the groups
        // read from the stream.
        c->DeleteAllGroups();
        // Cleared so that data without a default id is noticed by the repair below and does not
        // keep the id of the deleted group.
        c->mDefaultPaletteGroupID = UID::kInvalidID;
    }
    // Covers the described members and bases. Palettes and groups are described as not serialised
    // and follow as two counted lists, palettes first.
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;
    c->mFlags.Set(kSerialized);

    // Palettes: ids drawn for the fresh ones are given back (the stored ids replace them).
    int32_t palettes = c->mPalettePtrs.GetSize();
    // On a read the count is checked against the bytes left, at 64 or more for each palette,
    // before any palette is made.
    if (ok && stream->SerializeCount(palettes, ActingPalette::kMinStoredBytes, "acting palette")) {
        MetaClassDescription *type = GetMetaClassDescription<ActingPalette>();
        if (writing) {
            // The call stands before `&& ok` so that a palette is still written after an earlier
            // one failed. The read loop does the reverse and stops at the first failure.
            for (Ptr<ActingPalette> &palette : c->mPalettePtrs)
                ok = PerformMetaSerialize(palette.get(), type, nullptr, stream) != eMetaOpFail && ok;
        } else {
            const int32_t next = c->GetNextUniqueID(true);
            for (int32_t i = 0; i < palettes && ok; ++i)
                ok = PerformMetaSerialize(c->CreatePalette(), type, nullptr, stream) != eMetaOpFail;
            // Each CreatePalette call moved the counter on. Putting it back leaves no gap for ids
            // that the stored ones have replaced.
            c->miNextUniqueID = next;
        }
    } else {
        ok = false;
    }
    int32_t groups = c->mPaletteGroupPtrs.GetSize();
    // Skipped once the palettes have failed, because the stream is then not known to stand at the
    // group count.
    if (ok && stream->SerializeCount(groups, ActingPaletteGroup::kMinStoredBytes, "acting palette group")) {
        MetaClassDescription *type = GetMetaClassDescription<ActingPaletteGroup>();
        if (writing) {
            for (Ptr<ActingPaletteGroup> &group : c->mPaletteGroupPtrs)
                ok = PerformMetaSerialize(group.get(), type, nullptr, stream) != eMetaOpFail && ok;
        } else {
            // Each group's stored name replaces the one it is made with: no search for a free
            // "New Group N" name, whose cost grew with the square of the groups the file holds.
            const int32_t next = c->GetNextUniqueID(true);
            for (int32_t i = 0; i < groups && ok; ++i)
                ok = PerformMetaSerialize(c->CreatePaletteGroup(String()), type, nullptr, stream) != eMetaOpFail;
            c->miNextUniqueID = next;
        }
    } else {
        ok = false;
    }

    // Repairs, in this order; each marks the class updated.
    bool updated = false;
    // The order of the repairs matters: a group must exist first, ids must be valid before the
    // default is looked up by id, and the default must be valid before palettes are moved to it.
    // They run on writing as well as on reading.
    if (c->mPaletteGroupPtrs.IsEmpty()) {
        c->CreateDefaultPaletteGroup();
        updated = true;
    }
    // An id below 1 counts as missing. A new one comes from the class's generator, which by now
    // holds the counter read from the stream.
    for (Ptr<ActingPalette> &palette : c->mPalettePtrs)
        if (palette->GetUniqueID() < 1) {
            ConsoleOut(0) << "Warning: While serializing ActingPalette \"" << palette->mName
                          << "\", unique ID not found.  Updating...\n";
            palette->SetUniqueID(c->GetNextUniqueID(true));
            updated = true;
        }
    // Palettes refer to their group by id, so a group whose id changes here is no longer found by
    // its former members; the last repair moves those to the default group.
    for (Ptr<ActingPaletteGroup> &group : c->mPaletteGroupPtrs)
        if (group->GetUniqueID() < 1) {
            ConsoleOut(0) << "Warning: While serializing ActingPaletteGroup \"" << group->mName
                          << "\", unique ID not found.  Updating...\n";
            group->SetUniqueID(c->GetNextUniqueID(true));
            updated = true;
        }
    // Reached when the stored default id is absent or names no group. The first group takes over,
    // and its id is valid because the loop above has run.
    if (!c->mPaletteGroupPtrs.IsEmpty() && c->FindPaletteGroupByUID(c->mDefaultPaletteGroupID) == nullptr) {
        ActingPaletteGroup *first = c->GetGroup(0);
        c->mDefaultPaletteGroupID = first->GetUniqueID();
        ConsoleOut(0) << "ActingPaletteClass::MetaOperation_Serialize"
                      << ": Warning, no default palette group specified in ActingPaletteClass \"" << c->mName
                      << "\", setting \"" << first->mName << "\" as default.\n";
        updated = true;
    }
    // A palette whose group does not exist would never be found through a group, so it joins the
    // default one.
    for (Ptr<ActingPalette> &palette : c->mPalettePtrs)
        if (c->FindPaletteGroupByUID(palette->mGroupMembershipUID) == nullptr) {
            palette->mGroupMembershipUID = c->mDefaultPaletteGroupID;
            updated = true;
        }
    // Stored sets have no parents, so each palette is linked to the class's set here. The palettes
    // have already linked their resources to their own sets, which completes the chain from
    // resource to class.
    const Handle<PropertySet> parent = c->GetOverridePropertiesHandle();
    for (Ptr<ActingPalette> &palette : c->mPalettePtrs)
        palette->SetParentProperties(parent);
    // One message for the class, however many repairs were made.
    if (updated)
        ConsoleOut(0) << "Updated Acting Palette Class: \"" << c->mName << "\" to most recent version.\n";
    // The stream's failed state overrides the single answers; the repairs above have still been
    // made, so the object stays consistent.
    if (stream->IsRead() && stream->HasFailed())
        ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int ActingPaletteClass::MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *,
                                                             MetaMemberDescription *, void *) {
    auto *c = static_cast<ActingPaletteClass *>(pObj);
    if (c == nullptr)
        return eMetaOpFail;
    // The groups' idles and transitions load too, but only the palettes decide the answer;
    // AnimOrChore's own operation names what failed to load.
    MetaClassDescription *valueType = GetMetaClassDescription<AnimOrChore>();
    for (Ptr<ActingPaletteGroup> &group : c->mPaletteGroupPtrs)
        for (AnimOrChore *value : {&group->mIdle, &group->mTransitionIn, &group->mTransitionOut})
            PerformMetaOperation(value, valueType, nullptr, eMetaOpLoadDependantResources, nullptr);
    // One failed palette makes the whole answer a failure, but the loop goes on so that the others
    // load too.
    bool all = true;
    MetaClassDescription *paletteType = GetMetaClassDescription<ActingPalette>();
    for (Ptr<ActingPalette> &palette : c->mPalettePtrs) {
        if (PerformMetaOperation(palette.get(), paletteType, nullptr, eMetaOpLoadDependantResources, nullptr) !=
            eMetaOpFail)
            continue;
        all = false;
        String name;
        // The palette's description supplies the name for the message. If it cannot, the failure
        // still counts and only the message is left out.
        if (PerformMetaOperation(palette.get(), paletteType, nullptr, eMetaOpGetObjectName, &name) != eMetaOpFail)
            ConsoleOut(0) << "\"" << name << "\": Failed to load all dependant resources.\n";
    }
    return all ? eMetaOpSucceed : eMetaOpFail;
}

void ActingPaletteClass::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGenerator, sOwner, sProps, sName, sPalettes, sGroups, sAlternates, sDefault, sFlags;
    // A complete class object, used only to measure offsets. Its constructor makes a default
    // group, and its destructor removes that again at the end of this call.
    const ActingPaletteClass probe;
    using ActingDescribe::BaseOffsetOf;
    using ContainerMeta::OffsetOf;
    // The palette and group arrays are described, so generic code can see them, but marked as not
    // serialised because MetaOperation_Serialize stores them itself. mPendingGroupID is not
    // described, so a held group choice is not stored.
    MetaBuilder<ActingPaletteClass>(pDesc)
        .Operation<eMetaOpLoadDependantResources>(&MetaOperation_LoadDependentResources)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", BaseOffsetOf<UID::Generator>(probe))
        .BaseClass<UID::Owner>(sOwner, "Baseclass_UID::Owner", BaseOffsetOf<UID::Owner>(probe))
        .BaseClass<ActingOverridablePropOwner>(sProps, "Baseclass_ActingOverridablePropOwner",
                                               BaseOffsetOf<ActingOverridablePropOwner>(probe))
        .Member<String>(sName, "mName", OffsetOf(probe, &ActingPaletteClass::mName))
        .Member<DCArray<Ptr<ActingPalette>>>(sPalettes, "mPalettePtrs", OffsetOf(probe, &ActingPaletteClass::mPalettePtrs),
                                             eMetaMemberNotSerialized)
        .Member<DCArray<Ptr<ActingPaletteGroup>>>(sGroups, "mPaletteGroupPtrs",
                                                  OffsetOf(probe, &ActingPaletteClass::mPaletteGroupPtrs),
                                                  eMetaMemberNotSerialized)
        .Member<DCArray<String>>(sAlternates, "mAlternateNames", OffsetOf(probe, &ActingPaletteClass::mAlternateNames))
        .Member<int>(sDefault, "mDefaultPaletteGroupID", OffsetOf(probe, &ActingPaletteClass::mDefaultPaletteGroupID))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &ActingPaletteClass::mFlags));
}
