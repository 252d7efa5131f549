// AnimOrChore: copies, locks and the description.
#include "Animation/Chores/AnimOrChore.h"

#include "Core/Reflection/MetaBuilder.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

void ChangeLock(const HandleBase &handle, int32_t delta) {
    if (HandleObjectInfo *record = handle.GetHandleObjectInfo())
        record->ModifyLockCount(delta);
}

} // namespace

AnimOrChore::AnimOrChore(const AnimOrChore &other) : mhAnim(other.mhAnim), mhChore(other.mhChore) {
    if (other.mbLocked)
        Lock();
}

AnimOrChore &AnimOrChore::operator=(const AnimOrChore &other) {
    if (this == &other)
        return *this;
    Unlock();
    mhAnim = other.mhAnim;
    mhChore = other.mhChore;
    if (other.mbLocked)
        Lock();
    return *this;
}

AnimOrChore::~AnimOrChore() { Unlock(); }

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

namespace {

bool NamesResource(const HandleBase &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr && (record->GetObjectPointer() != nullptr || record->IsLoaded() || record->Exists());
}

} // namespace

bool AnimOrChore::IsValid() const { return NamesResource(mhAnim) || NamesResource(mhChore); }

void AnimOrChore::Clear() {
    Unlock();
    mhAnim.Clear();
    mhChore.Clear();
}

String AnimOrChore::GetName() const {
    if (!mhAnim.IsNull())
        return mhAnim.GetObjectName();
    return mhChore.GetObjectName();
}

void AnimOrChore::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAnim, sChore;
    const AnimOrChore probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<AnimOrChore>(pDesc)
        .ClassFlags(eMetaClassFlag4)
        .Member<Handle<Animation>>(sAnim, "mhAnim", OffsetOf(probe, &AnimOrChore::mhAnim))
        .Member<Handle<Chore>>(sChore, "mhChore", OffsetOf(probe, &AnimOrChore::mhChore));
}
