// AnimOrChore: copies, locks, naming, lengths, its operations and the description.
#include "Animation/Chores/AnimOrChore.h"

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

// Keeps an animation handle and a chore handle in one value together with the locks taken through
// them. A lock is changed on whatever record a handle leads to at that moment, so each change of
// the handles here first releases the old locks and only then re-points. SetAnimation and SetChore
// do this through Retarget, which takes the locks again afterwards; SetByName and Clear leave the
// value unlocked. The static functions further down adapt these methods to the reflection
// operations, and InitMetaClassDescription installs them.
void ChangeLock(const HandleBase &handle, int32_t delta) {
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->ModifyLockCount(delta);
}

} // namespace

// The flag itself is not copied: mbLocked starts false, so Lock really takes this copy's own
// locks. Copying the flag would make the destructor give back locks that were never taken.
AnimOrChore::AnimOrChore(const AnimOrChore &other) : mhAnim(other.mhAnim), mhChore(other.mhChore) {
    if (other.mbLocked)
        Lock();
}

AnimOrChore &AnimOrChore::operator=(const AnimOrChore &other) {
    // Without this test, Unlock would also clear other.mbLocked, the same flag, and a locked value
    // assigned to itself would end up unlocked.
    if (this == &other)
        return *this;
    // Has to come before the handles change, since afterwards the old records could no longer be
    // reached to give their locks back.
    Unlock();
    mhAnim = other.mhAnim;
    mhChore = other.mhChore;
    if (other.mbLocked)
        Lock();
    return *this;
}

// The body runs before the member handles are destroyed, so Unlock still reaches the records.
AnimOrChore::~AnimOrChore() { Unlock(); }

// The flag makes repeated calls harmless: two Lock calls add one lock per record, and one Unlock
// removes it. An empty value can be locked too; ChangeLock skips a handle without a record and the
// flag is still set. Code that writes mhAnim or mhChore directly while the flag is set would make
// the later Unlock hit the wrong record.
void AnimOrChore::Lock() {
    if (mbLocked)
        return;
    ChangeLock(mhAnim, 1);
    ChangeLock(mhChore, 1);
    mbLocked = true;
}

void AnimOrChore::Unlock() {
    if (!mbLocked)
        return;
    ChangeLock(mhAnim, -1);
    ChangeLock(mhChore, -1);
    mbLocked = false;
}

bool AnimOrChore::IsValid() const {
    return ChoreResource::IsObjectPresent(mhAnim) || ChoreResource::IsObjectPresent(mhChore);
}

void AnimOrChore::Clear() {
    Unlock();
    mhAnim.Clear();
    mhChore.Clear();
}

String AnimOrChore::GetName() const {
    if (!mhAnim.GetObjectName().empty())
        return mhAnim.GetObjectName();
    return mhChore.GetObjectName();
}

// Runs `change` with no locks held. The state is remembered first because Unlock resets mbLocked;
// the final Lock then counts on the records the handles lead to after the change.
template <class F> void AnimOrChore::Retarget(F change) {
    const bool locked = mbLocked;
    Unlock();
    change();
    if (locked)
        Lock();
}

void AnimOrChore::SetAnimation(const Handle<Animation> &animation) {
    Retarget([&] {
        // Read before the clears: in value.SetAnimation(value.mhAnim) the argument is the very
        // handle emptied below, and would have no record left to give.
        HandleObjectInfo *record = animation.GetHandleObjectInfo();
        Ptr<HandleObjectInfo> keep(record); // the source may be one of this value's own handles
        mhAnim.Clear();
        mhChore.Clear();
        mhAnim.SetObjectInfo(record);
    });
}

void AnimOrChore::SetChore(const Handle<Chore> &chore) {
    Retarget([&] {
        HandleObjectInfo *record = chore.GetHandleObjectInfo();
        // Holds the record across both clears, for the case where `chore` is this value's own
        // mhChore and its reference might be the last one.
        Ptr<HandleObjectInfo> keep(record);
        mhAnim.Clear();
        mhChore.Clear();
        mhChore.SetObjectInfo(record);
    });
}

// Clear also drops the lock and nothing here takes it again, so a locked value must be locked anew
// by the caller. For example, "walk.chore" fills mhChore, while "walk.Chore" leaves both handles
// empty.
void AnimOrChore::SetByName(const String &name) {
    Clear();
    const String extension = name.Extension();
    MetaClassDescription *choreType = GetMetaClassDescription<Chore>();
    MetaClassDescription *animationType = GetMetaClassDescription<Animation>();
    // Exact comparison: a name whose extension is written in capitals names nothing.
    if (choreType->mpExt != nullptr && extension == choreType->mpExt)
        mhChore.SetByName(name, choreType);
    else if (animationType->mpExt != nullptr && extension == animationType->mpExt)
        mhAnim.SetByName(name, animationType);
}

float AnimOrChore::GetLength() const {
    if (ChoreResource::IsObjectPresent(mhAnim)) {
        // Presence picks the branch, not the object: a present animation whose object comes back
        // null gives 0 without trying the chore.
        const Animation *animation = mhAnim.GetObject();
        return animation != nullptr ? animation->mLength : 0.0f;
    }
    if (ChoreResource::IsObjectPresent(mhChore)) {
        const Chore *chore = mhChore.GetObject();
        return chore != nullptr ? chore->mLength : 0.0f;
    }
    return 0.0f;
}

// The pointer is untyped, so callers pair it with GetObjectDescription. Both test the animation
// first and must keep the same order, or an object would be read as the wrong type.
void *AnimOrChore::GetObject() const {
    if (Animation *animation = mhAnim.GetObject())
        return animation;
    return mhChore.GetObject();
}

MetaClassDescription *AnimOrChore::GetObjectDescription() const {
    // With neither object available this still answers Chore, so the description alone does not
    // prove that there is an object.
    return mhAnim.GetObject() != nullptr ? GetMetaClassDescription<Animation>() : GetMetaClassDescription<Chore>();
}

int AnimOrChore::LoadDependantResourcesOf(HandleBase &handle, MetaClassDescription *pHandleType) {
    const int answer = PerformMetaOperation(&handle, pHandleType, nullptr, eMetaOpLoadDependantResources, nullptr);
    if (answer == eMetaOpFail) {
        String name;
        // The name is asked for through the handle type's own operation, since only a HandleBase
        // is known here. If that fails too, no message is written, but the failure is still
        // returned.
        if (PerformMetaOperation(&handle, pHandleType, nullptr, eMetaOpGetObjectName, &name) != eMetaOpFail)
            ConsoleOut(0) << "\"" << name << "\": Failed to load all dependant resources.\n";
    }
    return answer;
}

namespace {

AnimOrChore *AsValue(void *pObj) { return static_cast<AnimOrChore *>(pObj); }

int ValueToString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<String *>(pUserData) = AsValue(pObj)->GetName();
    return eMetaOpSucceed;
}

int ValueFromString(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // Goes through SetByName, so reading a value from text leaves it unlocked, and a name with an
    // unknown extension empties it yet still reports success.
    AsValue(pObj)->SetByName(*static_cast<const String *>(pUserData));
    return eMetaOpSucceed;
}

int ValueEquivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpOther == nullptr)
        return eMetaOpFail;
    // Compares names, unlike operator==, which compares the handles. The return code only says
    // that the comparison ran; the result is in mbEqual.
    data->mbEqual = AsValue(pObj)->NameEquals(*static_cast<const AnimOrChore *>(data->mpOther));
    return eMetaOpSucceed;
}

int ValueConvertFrom(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    auto *data = static_cast<MetaOpConvertFromData *>(pUserData);
    if (pObj == nullptr || data == nullptr || data->mpFrom == nullptr)
        return eMetaOpFail;
    // Descriptions are matched by address, so just these two exact handle types are taken here and
    // the rest goes to the default conversion. Both setters keep the value's lock state.
    if (data->mpFromDescription == GetMetaClassDescription<Handle<Animation>>()) {
        AsValue(pObj)->SetAnimation(*static_cast<const Handle<Animation> *>(data->mpFrom));
        return eMetaOpSucceed;
    }
    if (data->mpFromDescription == GetMetaClassDescription<Handle<Chore>>()) {
        AsValue(pObj)->SetChore(*static_cast<const Handle<Chore> *>(data->mpFrom));
        return eMetaOpSucceed;
    }
    return MetaOperation_ConvertFromDefault(pObj, pDesc, pContext, pUserData);
}

int ValueLoadDependants(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
    if (pObj == nullptr)
        return eMetaOpFail;
    AnimOrChore &value = *AsValue(pObj);
    // A named animation decides the answer alone; the chore is tried only when the animation's
    // name is empty. A value naming nothing succeeds, having nothing to load.
    if (!value.mhAnim.GetObjectName().empty())
        return AnimOrChore::LoadDependantResourcesOf(value.mhAnim, GetMetaClassDescription<Handle<Animation>>());
    if (!value.mhChore.GetObjectName().empty())
        return AnimOrChore::LoadDependantResourcesOf(value.mhChore, GetMetaClassDescription<Handle<Chore>>());
    return eMetaOpSucceed;
}

} // namespace

void AnimOrChore::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAnim, sChore;
    // A real object to measure member offsets on; it is never locked, so its destructor gives
    // nothing back.
    const AnimOrChore probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<AnimOrChore>(pDesc)
        .ClassFlags(eMetaClassFlag4)
        .Operation<eMetaOpConvertFrom>(&ValueConvertFrom)
        .Operation<eMetaOpEquivalence>(&ValueEquivalence)
        .Operation<eMetaOpFromString>(&ValueFromString)
        .Operation<eMetaOpLoadDependantResources>(&ValueLoadDependants)
        .Operation<eMetaOpToString>(&ValueToString)
        .Member<Handle<Animation>>(sAnim, "mhAnim", OffsetOf(probe, &AnimOrChore::mhAnim))
        .Member<Handle<Chore>>(sChore, "mhChore", OffsetOf(probe, &AnimOrChore::mhChore));
}
