// Effect binaries: the "k7fxb" file, the effect made from the entry of this platform, the
// variant cache and the calls forwarded to the effect.
#include "Render/Device/K7EffectBinary.h"

#include "Core/Console.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/Symbol.h"
#include "Render/Device/K7Effect.h"
#include "Render/Device/K7EffectManager.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

// The fewest bytes a stored entry takes: its block size and its class Symbol's hash.
constexpr uint32_t kMinEntryBytes = 12;

// 0: the record that holds the binary; its sizes when the binary counts video memory.
int EffectBinarySetHandleObjectInfo(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr)
        return eMetaOpFail;
    auto *binary = static_cast<K7EffectBinary *>(pObj);
    auto *record = static_cast<HandleObjectInfo *>(pUserData);
    // A null record is stored as well, which leaves the binary without an owner; only the sizes
    // below need a real one.
    binary->SetOwner(record);
    if (record != nullptr && binary->GetVideoMemorySize() != 0) {
        record->SetHeapSize(sizeof(K7EffectBinary));
        record->SetVramSize(static_cast<uint32_t>(binary->GetVideoMemorySize()));
    }
    return eMetaOpSucceed;
}

// Reads one entry inside its block: the class Symbol, then the entry by its class. Answers the
// entry, or null when the class is not an effect data class known here (the block is skipped).
K7EffectBinaryData *ReadEntry(MetaStream &stream, int32_t effectType) {
    // Null has two meanings for the caller: with the stream still good the entry was skipped, with
    // the stream failed the whole read is over.
    Symbol className;
    if (PerformMetaSerialize(&className, &stream) == eMetaOpFail || stream.HasFailed())
        return nullptr;
    MetaClassDescription *base = GetMetaClassDescription<K7EffectBinaryData>();
    MetaClassDescription *dataClass = MetaClassDescription::FindByHash(className);
    // Only effect data classes are made from a file's name: any other registered type would be
    // read and then taken for an entry.
    void *object = nullptr;
    if (dataClass != nullptr && dataClass->IsDerivedFrom(base))
        object = dataClass->New();
    if (object == nullptr) {
        // A Symbol keeps no text: the quotes stay empty.
        ConsoleOut(0, "Render") << "In Effect " << K7EffectManager::GetEffectName(effectType)
                                << ", Unrecognized K7EffectData ''\n";
        // The stream is not marked failed here, so the loop in MetaOperation_Serialize can go on
        // with the next block.
        stream.SeekToBlockMark();
        return nullptr;
    }
    // The base part need not start where the object does, so both pointers are kept: `object` goes
    // with dataClass for reading and deleting, `entry` is what the list holds.
    auto *entry = static_cast<K7EffectBinaryData *>(dataClass->CastToBase(object, base));
    if (entry == nullptr || PerformMetaSerialize(object, dataClass, nullptr, &stream) == eMetaOpFail ||
        stream.HasFailed()) {
        dataClass->Delete(object);
        // A null answer alone would look like a skipped class, so a failed entry must also fail
        // the stream.
        if (!stream.HasFailed())
            stream.SetFailed("an effect data entry did not read whole");
        return nullptr;
    }
    return entry;
}

} // namespace

K7EffectBinary::K7EffectBinary(int32_t type, uint32_t features, uint32_t variance)
    : mVersion(1), mEffectType(type), mEffectFeatures(features), mEffectVariance(variance) {}

K7EffectBinary::~K7EffectBinary() {
    // Each entry is unlinked before it is deleted, so the list never points at a freed node.
    while (K7EffectBinaryData *entry = mData.GetHead()) {
        mData.Remove(entry);
        delete entry;
    }
    delete mpEffect;
    mpEffect = nullptr;
    // The recent answers point at handles inside mVariants, so they are dropped before the map is
    // cleared.
    for (RecentVariant &recent : mRecent)
        recent = RecentVariant();
    mSelfKnown = 0;
    mVariants.Clear();
    mpOwner = nullptr;
}

// --- Entries ---------------------------------------------------------------------------------

void K7EffectBinary::AddData(K7EffectBinaryData *data) {
    if (data != nullptr)
        mData.AddTail(data);
}

K7EffectBinaryData *K7EffectBinary::FindData(MetaClassDescription *dataClass, int32_t platform) const {
    // The class must be the very same one; an entry of a derived class does not match. With
    // several matches the earliest in the list wins, which for a loaded binary is file order.
    for (K7EffectBinaryData *entry = mData.GetHead(); entry != nullptr; entry = LinkedList<K7EffectBinaryData, 0>::Next(entry))
        if (entry->GetMetaClassDescription() == dataClass && (platform == 1 || entry->mPlatform == platform))
            return entry;
    return nullptr;
}

K7EffectBinaryData *K7EffectBinary::FindDataByPlatform(int32_t platform) const {
    for (K7EffectBinaryData *entry = mData.GetHead(); entry != nullptr; entry = LinkedList<K7EffectBinaryData, 0>::Next(entry))
        if (entry->mPlatform == platform)
            return entry;
    // No entry carries this platform number once the loop is through, so this lookup can only
    // succeed for platform 1, which FindData takes as any platform.
    return FindData(GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>(), platform);
}

K7EffectBinaryData *K7EffectBinary::FindDataOfClass(MetaClassDescription *dataClass) const {
    return FindData(dataClass, 1);
}

void K7EffectBinary::RemoveData(MetaClassDescription *dataClass) {
    for (K7EffectBinaryData *entry = mData.GetHead(); entry != nullptr;) {
        // The successor is read before the entry may be deleted, since its link goes with it.
        K7EffectBinaryData *next = LinkedList<K7EffectBinaryData, 0>::Next(entry);
        if (entry->GetMetaClassDescription() == dataClass) {
            mData.Remove(entry);
            delete entry;
        }
        entry = next;
    }
}

// --- The effect ------------------------------------------------------------------------------

K7Effect *K7EffectBinary::MakeEffect() {
    // Failure is not remembered: mpEffect stays null when there is no entry or CreateEffect
    // answers null, so the next GetEffect comes here again and, without an entry, prints the
    // message again.
    K7EffectBinaryData *entry =
        FindData(GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>(), K7EffectBinaryData::kPlatformPC);
    if (entry == nullptr) {
        ConsoleOut(0) << "Shader " << mEffectType << " does not support this platform.\n";
        return nullptr;
    }
    // The binary takes over the entry's size, which EffectBinarySetHandleObjectInfo reads when it
    // reports to the record.
    SetVideoMemorySize(entry->GetVideoMemorySize());
    mpEffect = entry->CreateEffect(this);
    if (mpEffect != nullptr)
        mpEffect->Initialize();
    return mpEffect;
}

void K7EffectBinary::SetEffect(K7Effect *effect) {
    // Without this test, setting the effect already held would delete it and then keep the
    // dangling pointer.
    if (effect == mpEffect)
        return;
    delete mpEffect;
    mpEffect = effect;
    if (mpEffect != nullptr)
        mpEffect->Initialize();
}

uint64_t K7EffectBinary::NextAnswerSerial() {
    // Starts at 1 and never wraps in practice: a serial and a complement never meet.
    static uint64_t last = 0;
    return ++last;
}

void K7EffectBinary::FollowIdentity() {
    // The identity fields are public and the serialiser writes them in place, so a change can only
    // be noticed by comparing with the copy. FindVariant calls this before it stores an answer;
    // otherwise new answers would sit beside ones found for another identity.
    if (mRecentType == mEffectType && mRecentFeatures == mEffectFeatures && mRecentVariance == mEffectVariance)
        return;
    for (RecentVariant &recent : mRecent)
        recent = RecentVariant();
    mSelfKnown = 0;
    // A fresh serial is drawn even if the identity later returns to an earlier value, so a number
    // a caller kept from before the change cannot match again.
    mAnswerSerial = NextAnswerSerial();
    mRecentType = mEffectType;
    mRecentFeatures = mEffectFeatures;
    mRecentVariance = mEffectVariance;
}

Handle<K7EffectBinary> K7EffectBinary::FindVariant(uint32_t variance) {
    // The asked variance is cut to what the type allows, and the features are then filtered for
    // that result. With allowed bits 0x3, asking for 0x7 gives v = 0x3; if this binary has
    // variance 0x3 and its features pass the filter unchanged, it answers itself.
    const uint32_t v = variance & K7EffectManager::GetAllowedVariance(mEffectType);
    const uint32_t f = K7EffectManager::FilterFeatures(mEffectFeatures, v);
    if ((f == mEffectFeatures && v == mEffectVariance) || !K7EffectManager::IsValidVariant(mEffectType, f, v)) {
        FollowIdentity();
        if (!AnswersItself(variance)) {
            // A variance that answered this binary is forgotten to make room.
            if ((mSelfKnown >> mSelfNext & 1u) != 0)
                mAnswerSerial = NextAnswerSerial();
            // The variance is kept as asked, not as masked, because GetVariant compares before any
            // masking. In the example above 0x7 is stored, so the next request for 0x7 is answered
            // inline.
            mSelfAsked[mSelfNext] = variance;
            mSelfKnown |= 1u << mSelfNext;
            // The four entries are used as a ring: after index 3 comes index 0, so the oldest one
            // is replaced.
            mSelfNext = (mSelfNext + 1) % kRecentVariants;
        }
        return Handle<K7EffectBinary>(mpOwner);
    }
    // The map is keyed by the masked variance, so different requests that mask to the same bits
    // share one handle, while each can have its own recent entry.
    const Handle<K7EffectBinary> *cached = mVariants.GetValue(ULong32(v));
    if (cached == nullptr) {
        // A variant whose object cannot be reached is handed back but not cached, so a later
        // request looks it up again. This keeps the rule that mVariants holds only handles whose
        // objects were present.
        Handle<K7EffectBinary> handle = K7EffectManager::GetEffectVariant(mEffectType, f, v);
        HandleObjectInfo *record = handle.GetHandleObjectInfo();
        // Reaching the object stamps the record and loads it when it may.
        if (record == nullptr || record->ReachObject() == nullptr)
            return handle;
        // The pointer is taken to the map's copy, because the local handle ends with this block
        // while mRecent keeps the pointer.
        cached = &(mVariants[ULong32(v)] = handle);
    }
    // Remembered for the identity it was found with (forgetting the rest when that changed).
    FollowIdentity();
    // Overwriting a filled entry drops an answer a caller may have built on, so the serial
    // changes. Filling an empty one leaves the earlier answers standing, and the serial stays.
    if (mRecent[mRecentNext].mpHandle != nullptr)
        mAnswerSerial = NextAnswerSerial();
    mRecent[mRecentNext] = RecentVariant{variance, cached, cached->GetHandleObjectInfo()};
    mRecentNext = (mRecentNext + 1) % kRecentVariants;
    return *cached;
}

// --- Forwarded to the effect -----------------------------------------------------------------

K7EffectParameterMask K7EffectBinary::GetParameterMask() {
    // Asking may create the effect, as GetEffect does for the forwarded calls here; without one
    // the answer is an empty mask.
    K7Effect *effect = GetEffect();
    return effect != nullptr ? effect->GetParameterMask() : K7EffectParameterMask();
}

bool K7EffectBinary::UsesParameterGroup(int32_t index) {
    K7Effect *effect = GetEffect();
    return effect != nullptr && effect->GetParameterMask().Intersects(K7EffectParameters::GetMask(index));
}

// This is decided by the type number alone, so no effect is made for it and it works on a binary
// without a usable entry.
bool K7EffectBinary::UsesSpecialParameters() const { return K7Effect::IsSpecialParameterType(mEffectType); }

int32_t K7EffectBinary::GetPassCount() {
    K7Effect *effect = GetEffect();
    return effect != nullptr ? effect->GetCurrentPassCount() : 0;
}

int32_t K7EffectBinary::Begin() {
    K7Effect *effect = GetEffect();
    // Without an effect no lock is taken, and End leaves the count alone in the same case. Each
    // Begin that finds an effect needs one End, or the record's lock count stays raised.
    if (effect == nullptr)
        return 0;
    if (mpOwner != nullptr)
        mpOwner->ModifyLockCount(1);
    return effect->BeginCurrentTechnique();
}

void K7EffectBinary::End() {
    K7Effect *effect = GetEffect();
    if (effect == nullptr)
        return;
    // The technique ends before the lock is released, the reverse of the order in Begin, so the
    // lock covers all use of the effect.
    effect->EndTechnique();
    if (mpOwner != nullptr)
        mpOwner->ModifyLockCount(-1);
}

void K7EffectBinary::BeginPass(int32_t pass) {
    if (K7Effect *effect = GetEffect())
        effect->BeginPass(pass);
}

void K7EffectBinary::EndPass() {
    if (K7Effect *effect = GetEffect())
        effect->EndPassAndResetParameters();
}

void K7EffectBinary::OnDeviceLost() {
    if (mpEffect == nullptr || mpOwner == nullptr)
        return;
    delete mpEffect;
    mpEffect = nullptr;
    // With entries at hand, MakeEffect can build the effect again on the next GetEffect. A binary
    // whose effect came through SetEffect may have none, and then only a reload can bring it back.
    if (mData.IsEmpty())
        mpOwner->Reload();
}

// --- Stored form -----------------------------------------------------------------------------

int K7EffectBinary::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                            void *pUserData) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    K7EffectBinary &binary = *static_cast<K7EffectBinary *>(pObj);
    // The stamp must come before the default serialiser, which writes mStateCrc as part of the
    // member walk.
    if (stream->IsWrite())
        binary.mStateCrc = K7EffectManager::GetStateCRC();
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
    if (stream->IsWrite()) {
        int32_t count = binary.mData.GetCount();
        stream->WriteBytes(&count, 4);
        MetaClassDescription *symbolType = GetMetaClassDescription<Symbol>();
        for (K7EffectBinaryData *entry = binary.mData.GetHead(); entry != nullptr;
             entry = LinkedList<K7EffectBinaryData, 0>::Next(entry)) {
            MetaClassDescription *dataClass = entry->GetMetaClassDescription();
            // This Symbol is what ReadEntry looks up with FindByHash, so renaming an entry class
            // makes its stored entries unrecognised.
            Symbol className = dataClass->GetTypeSymbol();
            stream->BeginBlock();
            // A failed entry only clears `ok`: its block is still closed and the remaining entries
            // are written, so blocks stay paired, and the failure is reported at the end.
            if (PerformMetaSerialize(&className, symbolType, nullptr, stream) == eMetaOpFail ||
                PerformMetaSerialize(entry->GetObjectAddress(), dataClass, nullptr, stream) == eMetaOpFail)
                ok = false;
            stream->EndBlock();
        }
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }
    int32_t count = 0;
    // The member walk has to succeed first, as the count directly follows the members.
    if (!ok || !stream->SerializeCount(count, kMinEntryBytes, "effect data entry"))
        return eMetaOpFail;
    for (int32_t i = 0; i < count && !stream->HasFailed(); ++i) {
        stream->BeginBlock();
        if (stream->HasFailed())
            break;
        // The effect type was already read by the member walk, so a message about a skipped entry
        // can name the effect. A null entry is not an error in itself; the loop condition stops
        // only on a failed stream.
        if (K7EffectBinaryData *entry = ReadEntry(*stream, binary.mEffectType))
            binary.mData.AddTail(entry);
        stream->EndBlock();
    }
    return stream->HasFailed() ? eMetaOpFail : eMetaOpSucceed;
}

void K7EffectBinary::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sCrc, sVersion, sType, sFeatures, sVariance;
    using ContainerMeta::OffsetOf;
    // OffsetOf measures the members on a real object, which is all the probe is for. Making it
    // uses up one answer serial, which does no harm because serials need only differ.
    const K7EffectBinary probe;
    MetaBuilder<K7EffectBinary>(pDesc)
        .Extension("k7fxb")
        .ClassFlags(eMetaClassDeviceResource)
        .Operation<eMetaOpSerialize>(&K7EffectBinary::MetaOperation_Serialize)
        .Operation<eMetaOpSetHandleObjectInfo>(&EffectBinarySetHandleObjectInfo)
        .Member<ULong32>(sCrc, "mStateCrc", OffsetOf(probe, &K7EffectBinary::mStateCrc))
        .Member<int32_t>(sVersion, "mVersion", OffsetOf(probe, &K7EffectBinary::mVersion))
        .Member<int32_t>(sType, "mEffectType", OffsetOf(probe, &K7EffectBinary::mEffectType))
        .Member<ULong32>(sFeatures, "mEffectFeatures", OffsetOf(probe, &K7EffectBinary::mEffectFeatures))
        .Member<ULong32>(sVariance, "mEffectVariance", OffsetOf(probe, &K7EffectBinary::mEffectVariance));
}
