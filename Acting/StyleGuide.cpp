// Style guides: their classes, the stored form with the older form's conversion and the repairs,
// the dependent resources, the default acting preference file; style-guide references.
#include "Acting/StyleGuide.h"

#include "Acting/ActingDescribe.h"
#include "Acting/ActingPrefs.h"
#include "Acting/StyleGuideMapper.h"
#include "Core/Console.h"
#include "Core/Containers/Set.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/ModulePropertySetFile.h"
#include "Resource/PropertySet/PropertySet.h"

#include <algorithm>

// ---- Life ---------------------------------------------------------------------------------------

StyleGuide::StyleGuide() {
    // Runs ahead of the preference test, so a guide built while no preferences are loaded still
    // gets its keys.
    CreateDefaultKeys();
    if (ActingPrefs::GetPrefs() == nullptr)
        return;
    const ActingPrefKeys &k = GetActingPrefKeys();
    // The second argument of each getter is the fallback for that key.
    SetFadeTime(ActingPrefs::GetFloat(k.mFadeTimeDefault, 0.25f));
    SetPreDelay(ActingPrefs::GetFloat(k.mPreDelayDefault, 0.0f));
    SetPostDelay(ActingPrefs::GetFloat(k.mPostDelayDefault, 0.0f));
    SetPriority(ActingPrefs::GetInt(k.mPriorityDefault, 30));
    *GetScaleRange() = ActingPrefs::GetRange(k.mScaleRangeDefault, TRange<float>(1.0f, 1.0f));
    *GetContributionRange() = ActingPrefs::GetRange(k.mContributionRangeDefault, TRange<float>(1.0f, 1.0f));
}

StyleGuide::~StyleGuide() { DeleteAllClasses(); }

MetaClassDescription *StyleGuide::GetObjectMetaClassDescription() const {
    return GetMetaClassDescription<StyleGuide>();
}

// Each class is deleted through its Ptr and the array is then cleared, so no entry is left for a
// deleted object. mDefPaletteClassID is not touched: a caller that goes on using the guide must
// set it again, as CopyFrom does at its end.
void StyleGuide::DeleteAllClasses() {
    for (Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        delete c.get();
    mPaletteClassPtrs.Clear();
}

// ---- Classes ------------------------------------------------------------------------------------

ActingPaletteClass *StyleGuide::GetPaletteClass(int32_t index) const {
    // A null element pointer becomes a null class. The serializer depends on this when it asks for
    // class 0 of a guide that may be empty, or for a stored default index that may be out of
    // range.
    const Ptr<ActingPaletteClass> *c = mPaletteClassPtrs.ElementAt(index);
    return c != nullptr ? c->get() : nullptr;
}

// GetDefaultPaletteClass goes through this search, so a default id that no longer names a class
// gives null and not a stale pointer.
ActingPaletteClass *StyleGuide::FindPaletteClassByUID(int32_t id) const {
    for (const Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        if (c->GetUniqueID() == id)
            return c.get();
    return nullptr;
}

ActingPaletteClass *StyleGuide::FindPaletteClass(const String &name) const {
    for (const Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        if (c->mName.EqualsNoCase(name))
            return c.get();
    // The second pass starts after the first has seen all the classes, so a real name beats an
    // alternate name that stands earlier. If class 0 is "sad" with the alternate "happy" and class
    // 1 is "happy", then "happy" finds class 1.
    for (const Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        for (const String &alternate : c->mAlternateNames)
            if (alternate.EqualsNoCase(name))
                return c.get();
    return nullptr;
}

// Draws an id from the guide's own counter, links the class to the guide's overrides and hands
// ownership to the array. CopyFrom and the serializer replace the drawn id afterwards; they pass
// false, as otherwise the default could be recorded under an id that is about to change.
ActingPaletteClass *StyleGuide::CreatePaletteClass(bool defaultWhenOnly) {
    auto *c = new ActingPaletteClass();
    c->SetUniqueID(GetNextUniqueID(true));
    c->SetParentProperties(GetOverridePropertiesHandle());
    mPaletteClassPtrs.Add(Ptr<ActingPaletteClass>(c));
    // Tested after the Add, so a size of 1 means that the new class is the sole one.
    if (defaultWhenOnly && mPaletteClassPtrs.GetSize() == 1)
        mDefPaletteClassID = c->GetUniqueID();
    return c;
}

bool StyleGuide::SetDefaultPaletteClass(int32_t id) {
    // An id without a class is refused and the present default stays as it was.
    if (FindPaletteClassByUID(id) == nullptr)
        return false;
    mDefPaletteClassID = id;
    return true;
}

void StyleGuide::RemovePaletteClass(int32_t id) {
    String removedName;
    bool removed = false;
    // Goes from the end to the start, so RemoveAt does not shift entries that are still to be
    // visited. The loop does not stop at a match.
    for (int32_t i = mPaletteClassPtrs.GetSize() - 1; i >= 0; --i)
        if (mPaletteClassPtrs[i]->GetUniqueID() == id) {
            // The name is copied before the delete because the warning below still needs it.
            removedName = mPaletteClassPtrs[i]->mName;
            removed = true;
            delete mPaletteClassPtrs[i].get();
            mPaletteClassPtrs.RemoveAt(i);
        }
    // Removing a class that is not the default, or an id that is not found, ends here without a
    // message.
    if (!removed || id != mDefPaletteClassID)
        return;
    ConsoleBase &out = ConsoleOut(0);
    out << "Warning, removing default palette class \"" << removedName << "\" in style guide.";
    // The removed entry has already left the array, so index 0 is the first survivor. With ids 3,
    // 4, 5 and default 3, removing 3 makes 4 the default.
    if (ActingPaletteClass *first = GetPaletteClass(0)) {
        out << "  Setting new default palette class to \"" << first->mName << "\"\n";
        mDefPaletteClassID = first->GetUniqueID();
    } else {
        out << "  No palette classes remain, no default specified for this style guide\n";
        mDefPaletteClassID = UID::kInvalidID;
    }
}

// Finds the class by its reserved name or creates it on first use. It is created with false, so
// even in an empty guide it does not become the default.
ActingPaletteClass *StyleGuide::GetUserPaletteClass() {
    if (ActingPaletteClass *c = FindPaletteClass(String(kUserClassName)))
        return c;
    ActingPaletteClass *c = CreatePaletteClass(false);
    c->mName = kUserClassName;
    return c;
}

void StyleGuide::CopyFrom(const StyleGuide &source) {
    // Without this test, copying a guide onto itself would delete the very classes that are about
    // to be read.
    if (&source == this)
        return;
    DeleteAllClasses();
    source.CopyOverridesTo(*this, Handle<PropertySet>());
    for (const Ptr<ActingPaletteClass> &from : source.mPaletteClassPtrs) {
        ActingPaletteClass *c = CreatePaletteClass(false);
        c->CopyFrom(*from, *this, GetOverridePropertiesHandle());
        // The copy keeps the source's id in place of the one just drawn, so the default id taken
        // over below, and references that hold a class id, find the matching class.
        c->SetUniqueID(from->GetUniqueID());
    }
    // Copied after the loop, because each CreatePaletteClass call draws from this guide's counter.
    // Set earlier, the counter would end up past the source's value.
    miNextUniqueID = source.miNextUniqueID;
    mDefPaletteClassID = source.mDefPaletteClassID;
    mbGeneratesLookAts = source.mbGeneratesLookAts;
}

// Empties the classes of their palettes but keeps the classes themselves; the answer is success in
// every case.
int StyleGuide::RemoveAllPalettes() {
    for (Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        c->RemoveAllPalettes();
    return eMetaOpSucceed;
}

void StyleGuide::ResetPendingPaletteGroups() {
    for (Ptr<ActingPaletteClass> &c : mPaletteClassPtrs)
        c->ResetPendingGroup();
}

// ---- Stored form --------------------------------------------------------------------------------

int StyleGuide::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData) {
    // Handles both directions: the member walk, then the class records, then the repairs of ids,
    // default and parents. A failure is remembered in ok and does not leave the method early, so
    // the repairs run on whatever was read.
    auto *guide = static_cast<StyleGuide *>(pObj);
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (guide == nullptr || stream == nullptr)
        return eMetaOpFail;
    // The bit has to be set before the walk, since mFlags is one of the members that the walk
    // writes.
    const bool writing = stream->IsWrite();
    if (writing)
        guide->mFlags.Set(kClassesAfterMembers);
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, stream) != eMetaOpFail;

    bool updated = false, converted = false;
    if (!guide->mFlags.Test(kClassesAfterMembers)) {
        // The older form: the classes came by value; they become owned classes with their ids.
        for (ActingPaletteClass &old : guide->mPaletteClasses) {
            // A write has just set the bit, so this conversion happens on reads alone. The old id
            // is kept aside and put back after the copy, because CreatePaletteClass gives the new
            // class an id of its own.
            const int32_t id = old.GetUniqueID();
            ActingPaletteClass *c = guide->CreatePaletteClass(false);
            c->CopyFrom(old, *guide, guide->GetOverridePropertiesHandle());
            c->SetUniqueID(id);
        }
        // The by-value array is emptied once its classes are owned, so a later write does not
        // store them a second time. Taking from the end avoids shifting the rest.
        while (!guide->mPaletteClasses.IsEmpty())
            guide->mPaletteClasses.RemoveAt(guide->mPaletteClasses.GetSize() - 1);
        updated = converted = true;
    }
    guide->mFlags.Set(kClassesAfterMembers);

    // On a write this is the number to store; on a read of the current form SerializeCount
    // replaces it with the stored number.
    int32_t count = guide->mPaletteClassPtrs.GetSize();
    if (writing) {
        stream->SerializeCount(count, ActingPaletteClass::kMinStoredBytes, "acting palette class");
        MetaClassDescription *type = GetMetaClassDescription<ActingPaletteClass>();
        // The serialize call stands before "&& ok", so the remaining classes are still written
        // after one has failed. The read loop below does the opposite and stops at the first
        // failure, as the position of the next record is then unknown.
        for (Ptr<ActingPaletteClass> &c : guide->mPaletteClassPtrs)
            ok = PerformMetaSerialize(c.get(), type, nullptr, stream) != eMetaOpFail && ok;
    } else if (!converted) {
        // Reached for the current form only: an older file has no count after its members, so a
        // converted guide must not try to read one. After a failed walk the short circuit leaves
        // the count unread.
        if (ok && stream->SerializeCount(count, ActingPaletteClass::kMinStoredBytes, "acting palette class")) {
            // Ids drawn for the fresh classes are given back: the stored ids replace them.
            const int32_t next = guide->GetNextUniqueID(true);
            MetaClassDescription *type = GetMetaClassDescription<ActingPaletteClass>();
            for (int32_t i = 0; i < count && ok; ++i)
                ok = PerformMetaSerialize(guide->CreatePaletteClass(false), type, nullptr, stream) != eMetaOpFail;
            // Must come before the id repair below, which draws from this counter ids that are
            // meant to stay.
            guide->miNextUniqueID = next;
        } else {
            ok = false;
        }
    }

    for (Ptr<ActingPaletteClass> &c : guide->mPaletteClassPtrs)
        if (c->GetUniqueID() < 1) {
            ConsoleOut(0) << "Warning: While serializing ActingPaletteClass \"" << c->mName
                          << "\", unique ID not found.  Updating...\n";
            c->SetUniqueID(guide->GetNextUniqueID(true));
        }
    const String &streamName = stream->GetFileName();
    // An index other than -1 comes from the older form and is turned into an id. With class ids 4,
    // 7, 9, index 2 gives 9, while index 5 is out of range and falls back to 4. This follows the
    // id repair, so the id taken here is final.
    if (guide->mDefPaletteClassIndex != -1) {
        if (ActingPaletteClass *c = guide->GetPaletteClass(guide->mDefPaletteClassIndex)) {
            guide->mDefPaletteClassID = c->GetUniqueID();
        } else if (ActingPaletteClass *first = guide->GetPaletteClass(0)) {
            guide->mDefPaletteClassID = first->GetUniqueID();
            ConsoleOut(0) << "Warning, invalid default palette class specified for StyleGuide \"" << streamName
                          << "\".  Setting default to be ActingPaletteClass \"" << first->mName << "\"\n";
        }
        // Cleared so that the conversion is not repeated and the next write stores -1.
        guide->mDefPaletteClassIndex = -1;
        updated = true;
    }
    // Last resort for a default id that names no class. It comes after the index conversion, so a
    // default found there is kept; an empty guide is left without one.
    if (ActingPaletteClass *first = guide->GetPaletteClass(0);
        first != nullptr && guide->GetDefaultPaletteClass() == nullptr) {
        guide->mDefPaletteClassID = first->GetUniqueID();
        ConsoleOut(0) << "Warning, no default palette class specified for StyleGuide \"" << streamName
                      << "\".  Setting default to be ActingPaletteClass \"" << first->mName << "\"\n";
    }
    // CreatePaletteClass has already set this parent, but the class contents were read after that.
    // Setting it again once reading is over keeps the inheritance whatever the records held.
    const Handle<PropertySet> parent = guide->GetOverridePropertiesHandle();
    for (Ptr<ActingPaletteClass> &c : guide->mPaletteClassPtrs)
        c->SetParentProperties(parent);
    if (updated)
        ConsoleOut(0) << "Updated StyleGuide: \"" << streamName << "\" to most recent version.\n";
    // The stream's own failure state is asked as well, so the result does not depend on the walks
    // alone having noticed a short read.
    if (stream->IsRead() && stream->HasFailed())
        ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

int StyleGuide::MetaOperation_LoadDependentResources(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                     void *) {
    auto *guide = static_cast<StyleGuide *>(pObj);
    if (guide == nullptr)
        return eMetaOpFail;
    // A class that fails does not keep the others from loading; the failure is reported by name
    // and shows in the final answer.
    bool all = true;
    MetaClassDescription *type = GetMetaClassDescription<ActingPaletteClass>();
    for (Ptr<ActingPaletteClass> &c : guide->mPaletteClassPtrs) {
        if (PerformMetaOperation(c.get(), type, nullptr, eMetaOpLoadDependantResources, nullptr) != eMetaOpFail)
            continue;
        all = false;
        String name;
        // The name is asked for through the reflection operation. If that fails too, no message is
        // printed, but the result is still a failure.
        if (PerformMetaOperation(c.get(), type, nullptr, eMetaOpGetObjectName, &name) != eMetaOpFail)
            ConsoleOut(0) << "\"" << name << "\": Failed to load all dependant resources.\n";
    }
    return all ? eMetaOpSucceed : eMetaOpFail;
}

int StyleGuide::MetaOperation_CollectResourceNames(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                   void *pUserData) {
    auto *guide = static_cast<StyleGuide *>(pObj);
    auto *names = static_cast<Set<String> *>(pUserData);
    if (guide == nullptr || names == nullptr)
        return eMetaOpFail;
    // Names are added to what the set already holds, so one set can gather the names of several
    // guides.
    for (Ptr<ActingPaletteClass> &c : guide->mPaletteClassPtrs) {
        for (Ptr<ActingPaletteGroup> &group : c->mPaletteGroupPtrs)
            for (const AnimOrChore *value : {&group->mIdle, &group->mTransitionIn, &group->mTransitionOut})
                names->Insert(value->GetName());
        for (Ptr<ActingPalette> &palette : c->mPalettePtrs)
            for (Ptr<ActingResource> &resource : palette->mResourcePtrs)
                names->Insert(resource->GetName());
    }
    // Unset animations and resources may have put in an empty name; removing it once here saves a
    // test at each insert.
    names->Remove(String());
    return eMetaOpSucceed;
}

// ---- The default acting preference file ---------------------------------------------------------

void StyleGuide::FillDefaultAutoActingPrefs(PropertySet &set) {
    const ActingPrefKeys &k = GetActingPrefKeys();
    const TRange<float> one(1.0f, 1.0f);
    // The template argument fixes the type stored under the key, and it has to agree with the
    // getter that reads it: the constructor uses GetInt for the priority and GetFloat for the fade
    // time.
    set.SetKeyValue<int>(k.mLookAtBasePriority, 50);
    set.SetKeyValue<int>(k.mLookPriorityIncrement, 10);
    set.SetKeyValue<float>(k.mLookAtFadeTime, 0.3f);
    // The fade time, the two delays, the priority and the two ranges are the keys that the
    // StyleGuide constructor reads. Their values here equal its fallbacks (0.25, 0, 0, 30 and 1 to
    // 1), so change both places together.
    set.SetKeyValue<float>(k.mFadeTimeDefault, 0.25f);
    set.SetKeyValue<float>(k.mLookAtStrength, 1.0f);
    set.SetKeyValue<float>(k.mPreDelayDefault, 0.0f);
    set.SetKeyValue<float>(k.mPostDelayDefault, 0.0f);
    set.SetKeyValue<int>(k.mPriorityDefault, 30);
    set.SetKeyValue<TRange<float>>(k.mScaleRangeDefault, one);
    set.SetKeyValue<TRange<float>>(k.mContributionRangeDefault, one);
    set.SetKeyValue<float>(k.mPauseDefaultLength, 2.0f);
    set.SetKeyValue<float>(k.mMinDelayTalking, 0.0f);
    set.SetKeyValue<float>(k.mMaxDelayTalking, 1.0f);
    set.SetKeyValue<float>(k.mMinDelayListening, 0.0f);
    set.SetKeyValue<float>(k.mMaxDelayListening, 1.0f);
    set.SetKeyValue<float>(k.mMinDelayAlways, 0.0f);
    set.SetKeyValue<float>(k.mMaxDelayAlways, 1.0f);
    set.SetKeyValue<bool>(k.mValidateCommandsOnEntry, true);
    set.SetKeyValue<float>(k.mStyleIdleTransitionTime, 0.5f);
    set.SetKeyValue<float>(k.mStyleIdleTransitionInOverride, -1.0f);
    set.SetKeyValue<float>(k.mStyleIdleTransitionOutOverride, -1.0f);
    set.SetKeyValue<float>(k.mStyleBaseIdleTransitionTime, 0.5f);
    set.SetKeyValue<float>(k.mTalkingIdleTransitionTime, 0.1f);
    set.SetKeyValue<bool>(k.mValidateVoice, true);
    set.SetKeyValue<String>(k.mPreviewAgent, String());
    set.SetKeyValue<String>(k.mPreviewLipSync, String());
}

bool StyleGuide::WriteDefaultAutoActingPrefs() {
    // The filler is passed as a function, so the list of keys and values is kept in one place.
    return WriteDefaultPropertySetFile("Properties\\Preferences\\", kAutoActingPrefsName, &FillDefaultAutoActingPrefs);
}

void StyleGuide::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, because the builder takes these by reference and the class description outlives this
    // call.
    static MetaMemberDescription sGenerator, sProps, sDefault, sLookAts, sClassPtrs, sFlags, sClasses, sIndex;
    // A style guide is made by the cache (or tools), never copied.
    static constexpr MetaObjectFunctions kFunctions = [] {
        MetaObjectFunctions f = MetaObjectFunctionsOf<StyleGuide>::Make();
        // Agrees with the deleted copy constructor. Copying a guide goes through CopyFrom, which
        // builds new owned classes and does not share pointers.
        f.CopyConstruct = nullptr;
        return f;
    }();
    // A real guide, built just to measure member offsets; its constructor runs in full, including
    // the reading of preferences if they are loaded.
    const StyleGuide probe;
    using ActingDescribe::BaseOffsetOf;
    using ContainerMeta::OffsetOf;
    // The order of the entries is the order of the stored walk, so moving one changes the file
    // format. mPaletteClassPtrs is marked as not serialized because MetaOperation_Serialize stores
    // the classes itself. The by-value array and the index stay registered so that older files can
    // still be read.
    MetaBuilder<StyleGuide>(pDesc)
        .Extension(kExtension)
        .ObjectFunctions(&kFunctions)
        .Operation<eMetaOpLoadDependantResources>(&MetaOperation_LoadDependentResources)
        .Operation<eMetaOpStyleGuideWalk>(&MetaOperation_CollectResourceNames)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .BaseClass<UID::Generator>(sGenerator, "Baseclass_UID::Generator", BaseOffsetOf<UID::Generator>(probe))
        .BaseClass<ActingOverridablePropOwner>(sProps, "Baseclass_ActingOverridablePropOwner",
                                               BaseOffsetOf<ActingOverridablePropOwner>(probe))
        .Member<int>(sDefault, "mDefPaletteClassID", OffsetOf(probe, &StyleGuide::mDefPaletteClassID))
        .Member<bool>(sLookAts, "mbGeneratesLookAts", OffsetOf(probe, &StyleGuide::mbGeneratesLookAts))
        .Member<DCArray<Ptr<ActingPaletteClass>>>(sClassPtrs, "mPaletteClassPtrs",
                                                  OffsetOf(probe, &StyleGuide::mPaletteClassPtrs),
                                                  eMetaMemberNotSerialized)
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &StyleGuide::mFlags))
        .Member<DCArray<ActingPaletteClass>>(sClasses, "mPaletteClasses", OffsetOf(probe, &StyleGuide::mPaletteClasses),
                                             eMetaMemberEditorOnly)
        .Member<int>(sIndex, "mDefPaletteClassIndex", OffsetOf(probe, &StyleGuide::mDefPaletteClassIndex),
                     eMetaMemberEditorOnly);
}

// ---- References ---------------------------------------------------------------------------------

ActingPaletteClass *StyleGuideRef::GetPaletteClass() const {
    if (mhStyleGuide.IsNull())
        return nullptr;
    StyleGuide *guide = mhStyleGuide.GetObject();
    return guide != nullptr ? guide->FindPaletteClassByUID(mPaletteClassUID) : nullptr;
}

void StyleGuideRef::SetPaletteClassUID(int32_t id) {
    // Stored before the check, so the id stays as given while there is no guide, or none that
    // loads, to check it against.
    mPaletteClassUID = id;
    if (id == UID::kInvalidID || mhStyleGuide.IsNull())
        return;
    StyleGuide *guide = mhStyleGuide.GetObject();
    if (guide == nullptr || guide->FindPaletteClassByUID(id) != nullptr)
        return;
    ConsoleOut(0) << "StyleGuideRef::SetPaletteClassUID" << ": Warning, palette class with id \"" << id
                  << "\" does not exist in style guide \"" << mhStyleGuide.GetObjectName()
                  << "\".  Setting to uninitialized...\n";
    mPaletteClassUID = UID::kInvalidID;
}

void StyleGuideRef::SetPaletteClassGroupUID(int32_t id) {
    mPaletteClassGroupUID = id;
    if (id == UID::kInvalidID)
        return;
    // The group is looked up in the class that mPaletteClassUID names now, so set the class before
    // the group. Without a class the group id is kept unchecked.
    ActingPaletteClass *c = GetPaletteClass();
    if (c == nullptr || c->FindPaletteGroupByUID(id) != nullptr)
        return;
    ConsoleOut(0) << "StyleGuideRef::SetPaletteClassGroupUID" << ": Warning, palette class group with id \"" << id
                  << "\" does not exist in style guide \"" << mhStyleGuide.GetObjectName()
                  << "\".  Setting to uninitialized...\n";
    mPaletteClassGroupUID = UID::kInvalidID;
}

void StyleGuideRef::SetStyleGuide(const Handle<StyleGuide> &guide) {
    mhStyleGuide = guide;
    // The handle is kept even if no object comes from it; the class id then keeps its former
    // value. mOverridden is not reset, so a reference that was already substituted is not
    // substituted again.
    StyleGuide *object = mhStyleGuide.IsNull() ? nullptr : mhStyleGuide.GetObject();
    if (object == nullptr)
        return;
    ActingPaletteClass *c = object->GetDefaultPaletteClass();
    SetPaletteClassUID(c != nullptr ? c->GetUniqueID() : UID::kInvalidID);
}

void StyleGuideRef::ApplyStyleGuideOverride() {
    // Each early return in this method leaves the reference unchanged and mOverridden false, so a
    // later call tries again.
    if (mOverridden || mhStyleGuide.IsNull())
        return;
    StyleGuide *guide = mhStyleGuide.GetObject();
    if (guide == nullptr)
        return;
    const Handle<StyleGuide> substitute = StyleGuideMapper::FindOverride(mhStyleGuide);
    StyleGuide *other = substitute.IsNull() ? nullptr : substitute.GetObject();
    if (other == nullptr)
        return;
    // Fetched while mhStyleGuide still names the original guide, since GetPaletteClass looks the
    // id up there.
    ActingPaletteClass *current = GetPaletteClass();
    if (current == nullptr)
        return;
    ActingPaletteClass *target = nullptr;
    // The default class maps to the substitute's default, whatever the two are called. Other
    // classes are matched by name, because ids are handed out per guide and mean nothing in
    // another one.
    if (current == guide->GetDefaultPaletteClass()) {
        target = other->GetDefaultPaletteClass();
    } else {
        // Compares the classes' own names, not their alternates, and stops at the first match. A
        // current class "angry" finds "Angry" in a substitute that holds "calm" and "Angry"; with
        // no match the reference keeps its original guide.
        for (int32_t i = 0; i < other->GetNumPaletteClasses() && target == nullptr; ++i)
            if (other->GetPaletteClass(i)->mName.EqualsNoCase(current->mName))
                target = other->GetPaletteClass(i);
    }
    if (target == nullptr)
        return;
    // The handle has to change first: SetPaletteClassUID checks the id against mhStyleGuide and
    // would reset an id that the original guide lacks.
    mhStyleGuide = substitute;
    SetPaletteClassUID(target->GetUniqueID());
    // Set only after a successful change. It stops chains: if the map sends A to B and B to C, a
    // reference to A stays at B.
    mOverridden = true;
}

int StyleGuideRef::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                           void *pUserData) {
    auto *ref = static_cast<StyleGuideRef *>(pObj);
    if (ref == nullptr)
        return eMetaOpFail;
    const int walked = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData);
    // Turns the older index into an id. With class ids 4 and 7, index 1 gives 7; an index out of
    // range takes the guide's default class and prints a warning.
    if (ref->mPaletteClassIndex != -1) {
        StyleGuide *guide = ref->mhStyleGuide.IsNull() ? nullptr : ref->mhStyleGuide.GetObject();
        if (guide != nullptr) {
            if (ActingPaletteClass *c = guide->GetPaletteClass(ref->mPaletteClassIndex)) {
                ref->mPaletteClassUID = c->GetUniqueID();
            } else if (ActingPaletteClass *fallback = guide->GetDefaultPaletteClass()) {
                ref->mPaletteClassUID = fallback->GetUniqueID();
                ConsoleOut(0) << "Warning, bad ActingPaletteClass index in StyleGuideRef object.  Using default "
                                 "ActingPaletteClass\n";
            }
        }
        ConsoleOut(0) << "Updated StyleGuideRef to most recent version.\n";
        ref->mPaletteClassIndex = -1;
    }
    return walked == eMetaOpFail ? eMetaOpFail : eMetaOpSucceed;
}

bool StyleGuideRef::Equals(const StyleGuideRef &other) const {
    if (!mhStyleGuide.Equals(other.mhStyleGuide) || mPaletteClassUID != other.mPaletteClassUID ||
        mPaletteClassGroupUID != other.mPaletteClassGroupUID || mOverridden != other.mOverridden ||
        mPaletteClassIndex != other.mPaletteClassIndex || mPalettesUsed.GetSize() != other.mPalettesUsed.GetSize())
        return false;
    // This form of std::equal takes its length from the first range alone, so the size comparison
    // above is what keeps it from running past the end of the second.
    return std::equal(mPalettesUsed.begin(), mPalettesUsed.end(), other.mPalettesUsed.begin());
}

int StyleGuideRef::MetaOperation_Equivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                             void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    // The verdict goes into mbEqual, while the return value tells only that a comparison was made.
    // A null on either side counts as not equal, even when both are null.
    data->mbEqual = pObj != nullptr && data->mpOther != nullptr &&
                    static_cast<const StyleGuideRef *>(pObj)->Equals(*static_cast<const StyleGuideRef *>(data->mpOther));
    return eMetaOpSucceed;
}

namespace {

int SucceedForStyleGuide(void *, MetaClassDescription *, MetaMemberDescription *, void *) { return eMetaOpSucceed; }

} // namespace

void StyleGuideRef::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sGuide, sClass, sGroup, sOverridden, sIndex, sUsed;
    const StyleGuideRef probe;
    using ContainerMeta::OffsetOf;
    // The six members registered here are the six that Equals compares; a new member needs adding
    // in both places.
    MetaBuilder<StyleGuideRef>(pDesc)
        .Operation<eMetaOpMarker4>(&SucceedForStyleGuide)
        .Operation<eMetaOpSerialize>(&MetaOperation_Serialize)
        .Operation<eMetaOpEquivalence>(&MetaOperation_Equivalence)
        .Member<Handle<StyleGuide>>(sGuide, "mhStyleGuide", OffsetOf(probe, &StyleGuideRef::mhStyleGuide))
        .Member<int>(sClass, "mPaletteClassUID", OffsetOf(probe, &StyleGuideRef::mPaletteClassUID))
        .Member<int>(sGroup, "mPaletteClassGroupUID", OffsetOf(probe, &StyleGuideRef::mPaletteClassGroupUID))
        .Member<bool>(sOverridden, "mOverridden", OffsetOf(probe, &StyleGuideRef::mOverridden), eMetaMemberEditorOnly)
        .Member<int>(sIndex, "mPaletteClassIndex", OffsetOf(probe, &StyleGuideRef::mPaletteClassIndex),
                     eMetaMemberEditorOnly)
        .Member<DArray<bool>>(sUsed, "mPalettesUsed", OffsetOf(probe, &StyleGuideRef::mPalettesUsed),
                              eMetaMemberEditorOnly);
}
