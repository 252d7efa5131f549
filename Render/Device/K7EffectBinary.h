// K7EffectBinary: the "k7fxb" resource, one precompiled effect variant. It holds the variant's
// identity (effect type, feature and variance bits), a list of platform data entries
// (K7EffectBinaryData.h), the effect object made on first use from the entry of this platform
// (K7Effect.h), and a cache of sibling variants of the same type and features reached from it.
//
// File form: a meta stream whose body is
//   mStateCrc uint32, mVersion int32, mEffectType int32, mEffectFeatures uint32,
//   mEffectVariance uint32 (the member walk; all plain), then an int32 entry count n, then n
//   blocks, each holding the entry's class Symbol (8 bytes and its debug string) and the entry
//   itself by its class's serialiser.
// Writing stamps the current effect state CRC, whatever the object held; reading never compares
// it. An entry whose class is not registered, or is not an effect data class, is skipped by its
// block with "In Effect NAME, Unrecognized K7EffectData ''" on "Render", and the rest loads.
//
// The binary is a render resource: the device-lost pass deletes its effect (made again on the
// next GetEffect). Variants reached through GetVariant stay cached, and so loaded, for the
// binary's life.
//
// Invariants: the effect, when it exists, was made from an entry of platform 2 of this binary;
// the variant cache holds only handles whose objects were present when they were cached; every
// use of mEffectType (a number from the file) goes through the manager's bounded lookups.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/TypeName.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7EffectParameters.h"
#include "Render/Device/K7RenderResource.h"
#include "Resource/ObjCache/Handle.h"

class HandleObjectInfo;
class K7Effect;

class K7EffectBinary : public K7RenderResource {
public:
    static constexpr const char kMetaTypeName[] = "class K7EffectBinary";

    K7EffectBinary() = default;
    K7EffectBinary(int32_t type, uint32_t features, uint32_t variance);
    K7EffectBinary(const K7EffectBinary &) = delete;
    K7EffectBinary &operator=(const K7EffectBinary &) = delete;
    // Deletes every entry, the effect and the variant cache.
    ~K7EffectBinary() override;

    // The effect object, made on first use from the Direct3D 9 entry; null (with "Shader N does
    // not support this platform.") when there is none, or when its entry was refused.
    K7Effect *GetEffect() { return mpEffect != nullptr ? mpEffect : MakeEffect(); }
    // Replaces the effect by `effect` (initialised here; the binary owns it).
    void SetEffect(K7Effect *effect);
    // The sibling variant of this type and features with another variance (masked with the
    // type's allowed variance); this binary itself for its own variance or an invalid one.
    // Inline for its hits: a variance asked for recently answers the cached handle it found.
    Handle<K7EffectBinary> GetVariant(uint32_t variance) {
        if (mRecentType == mEffectType && mRecentFeatures == mEffectFeatures && mRecentVariance == mEffectVariance) {
            for (const RecentVariant &recent : mRecent)
                if (recent.mpHandle != nullptr && recent.mAsked == variance)
                    return *recent.mpHandle;
            if (AnswersItself(variance))
                return Handle<K7EffectBinary>(mpOwner);
        }
        return FindVariant(variance);
    }
    // The record of the variant GetVariant answered recently for this variance, or null. No
    // handle is made (nothing is counted): the record stays alive as long as this binary, whose
    // variant cache holds its handle. For callers that reach the variant at once.
    HandleObjectInfo *GetRecentVariantRecord(uint32_t variance) const {
        if (mRecentType == mEffectType && mRecentFeatures == mEffectFeatures && mRecentVariance == mEffectVariance) {
            for (const RecentVariant &recent : mRecent)
                if (recent.mpHandle != nullptr && recent.mAsked == variance)
                    return recent.mpRecord;
            if (AnswersItself(variance))
                return mpOwner;
        }
        return nullptr;
    }

    // A number that stays the same while every answer of GetRecentVariantRecord stays the same:
    // drawn from a process-wide count when the binary is made and again whenever it forgets or
    // replaces a recent answer, so no two binaries (nor a binary made later at the same address)
    // share it. While the identity was written in place since the answers were found, it reads
    // as its complement. A caller that keeps what an answer led to keeps this number beside it.
    uint64_t GetAnswerSerial() const {
        const bool followed =
            mRecentType == mEffectType && mRecentFeatures == mEffectFeatures && mRecentVariance == mEffectVariance;
        return followed ? mAnswerSerial : ~mAnswerSerial;
    }

    // Entries: the binary takes ownership of what it is given.
    void AddData(K7EffectBinaryData *data);
    // The first entry of the class on the platform (platform 1 matches any).
    K7EffectBinaryData *FindData(MetaClassDescription *dataClass, int32_t platform) const;
    // An entry of the platform of any class, else a Direct3D 9 entry as FindData finds it.
    K7EffectBinaryData *FindDataByPlatform(int32_t platform) const;
    K7EffectBinaryData *FindDataOfClass(MetaClassDescription *dataClass) const;
    void RemoveData(MetaClassDescription *dataClass);
    const LinkedList<K7EffectBinaryData, 0> &GetDataList() const { return mData; }
    void SetOwner(HandleObjectInfo *record) { mpOwner = record; }
    HandleObjectInfo *GetOwner() const { return mpOwner; }
    int32_t GetVariantCacheSize() const { return mVariants.GetSize(); }

    // Forwarded to the effect (nothing, 0 or false without one).
    K7EffectParameterMask GetParameterMask();
    bool UsesParameterGroup(int32_t index);
    bool UsesSpecialParameters() const;
    int32_t GetPassCount();
    // Locks the owner record for the technique's duration, then begins the current technique;
    // answers its pass count.
    int32_t Begin();
    void End();
    void BeginPass(int32_t pass);
    // Ends the pass and empties the effects' parameter-block cache.
    void EndPass();

    // Deletes the effect; a binary without entries has its record load it again.
    void OnDeviceLost() override;

    // Operation 20: the member walk, then the entries (see the header comment).
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // Extension "k7fxb", class flag 0x200000, operations 20 and 0, the five members in order.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // --- Fields, in the order the object keeps them ------------------------------------------
    ULong32 mStateCrc;
    int32_t mVersion = 0;
    int32_t mEffectType = 0;
    ULong32 mEffectFeatures;
    ULong32 mEffectVariance;

private:
    LinkedList<K7EffectBinaryData, 0> mData;
    // The record that holds this binary, set by operation 0. Not counted: the record outlives
    // the object it holds, and a count from its own object would keep it from ever being freed.
    HandleObjectInfo *mpOwner = nullptr;
    K7Effect *mpEffect = nullptr;
    Map<ULong32, Handle<K7EffectBinary>> mVariants;

    // The variance as asked for (before masking) and the entry of mVariants it answered. Entries
    // of mVariants stay where they are until the binary goes; the identity the answers were
    // worked out for is kept beside them, so a change of it leaves them unused.
    struct RecentVariant {
        uint32_t mAsked = 0;
        const Handle<K7EffectBinary> *mpHandle = nullptr;
        HandleObjectInfo *mpRecord = nullptr; // the handle's record
    };
    static constexpr int kRecentVariants = 4;
    RecentVariant mRecent[kRecentVariants];
    int32_t mRecentType = -1;
    uint32_t mRecentFeatures = 0;
    uint32_t mRecentVariance = 0;
    int32_t mRecentNext = 0; // the entry the next answer replaces
    uint64_t mAnswerSerial = NextAnswerSerial();
    static uint64_t NextAnswerSerial();
    // Variances asked recently that answered this binary itself (its own variance, or one that
    // makes no valid variant), for the same identity: a set whose effect type has no variants
    // asks with its lights' variance every draw. Bit i of mSelfKnown marks entry i filled.
    uint32_t mSelfAsked[kRecentVariants] = {};
    uint32_t mSelfKnown = 0;
    int32_t mSelfNext = 0;
    bool AnswersItself(uint32_t variance) const {
        for (int i = 0; i < kRecentVariants; ++i)
            if ((mSelfKnown >> i & 1u) != 0 && mSelfAsked[i] == variance)
                return true;
        return false;
    }
    // Starts the recent answers afresh when the identity they were worked out for changed.
    void FollowIdentity();

    // GetEffect when the effect is not made yet.
    K7Effect *MakeEffect();
    // GetVariant without its recent answers; remembers an answer found or made in mVariants.
    Handle<K7EffectBinary> FindVariant(uint32_t variance);
};
