// Animation: the "anm" resource, a named set of animated values with a length. It never plays
// itself: a playback controller gives the time and weight, and the animation manager or a chore
// hands each value to the mixer of what it animates. Runtime objects that carry value lists of
// their own (navigation cameras and the like) derive from it and reuse its list and release.
//
// The stored form: the member walk (version, flags, name, length, additive mask; the values are
// kept out of it), then one block: the value count C and, in a file (never in what we write),
// the values and their extras:
//   version 4:   int32 key-buffer size S, int32 group count G, G headers {8-byte type hash,
//                u16 count n, u16 value version}, then the values of each group in order,
//                built side by side in one heap block and reading their compressed keys from
//                the shared key buffer of S bytes;
//   versions 0-3: int32 G, then per group the type (a String in version 0, else an 8-byte hash),
//                int32 n and n values, each its own heap object;
//   version >= 3: C flag words; version >= 2: u16 L, then L bytes of Huffman-coded names (the
//                table comes from the archive the file sits in) or, when L is 0, C 8-byte names.
// An animation without a name takes its file's name.
//
// Reading is bounded: an unknown or non-value group type, a count larger than the bytes left,
// values that want more of the key buffer than it holds, or coded names without a table fail
// the load. Extras are read only while the block still holds bytes (what we write holds only C)
// and are given only to values that were made; the mixer-ownership and refresh bits (0x4000,
// 0x8000) and the not-owned bit (0x20000) are never taken from a file: they would hand the
// animation's values to mixers or to nobody.
//
// Ownership: the animation owns every value except those flagged kFlagNotOwned; a value inside
// the value block is destroyed in place, any other is deleted. Moving an animation moves its
// values, blocks and buffer; copying one is not possible.
// Invariants: mValueBlockSize is 0 exactly when there is no value block; every value in the
// value block lies wholly inside it.
#pragma once

#include <cstdint>

#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Containers/DCArray.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

class MetaStream;

class Animation {
public:
    static constexpr const char kMetaTypeName[] = "class Animation";
    // The version every writer stores.
    static constexpr int32_t kCurrentVersion = 4;
    // A value the animation lists but does not own (it neither deletes nor destroys it).
    static constexpr uint32_t kFlagNotOwned = 0x20000;
    // Bits of a value's flag word never taken from a file: mixer ownership and refresh belong to
    // mixers, and a value made from the file is always the animation's own.
    static constexpr uint32_t kFlagsNeverStored = AnimationValueInterfaceBase::kFlagMixerOwned |
                                                  AnimationValueInterfaceBase::kFlagMixerDirty | kFlagNotOwned;

    Animation() = default;
    // Takes the source's name, length, values, value block and key buffer; the source is left
    // empty. Flags start at 0; version and additive mask are not taken over.
    Animation(Animation &&other) noexcept;
    Animation(const Animation &) = delete;
    Animation &operator=(const Animation &) = delete;
    virtual ~Animation();

    virtual MetaClassDescription *GetObjectMetaClassDescription() const { return GetMetaClassDescription<Animation>(); }

    // In memory the flags precede the version; the stored order puts the version first.
    Flags mFlags;
    int32_t mVersion = 0;
    Symbol mName;
    float mLength = 0.0f;
    float mAdditiveMask = 0.0f;
    DCArray<Ptr<AnimationValueInterfaceBase>> mValues;

    // The kind a FindValue caller passes to accept any kind.
    static constexpr int kAnyKind = 0;
    // The first value of mValues named `name`, of the value type `valueType` when given and of
    // the kind `kind` unless 0 (compared as a signed byte: 0x80 and -128 are one kind); null
    // when there is none.
    AnimationValueInterfaceBase *FindValue(const Symbol &name, MetaClassDescription *valueType = nullptr,
                                           int kind = kAnyKind) const;

    // Empties the list, destroying the owned values, frees the value block and the key buffer
    // and sets the length to 0.
    void ReleaseValues();
    // Takes `value` out of the list (later values move down) and destroys it unless it is not
    // owned; a value that is not in the list is left alone.
    void RemoveValue(AnimationValueInterfaceBase *value);

    // The object-cache record of the loaded resource, null for an animation that is no resource.
    Ptr<HandleObjectInfo> GetHandleInfo() const;
    HandleObjectInfo *GetOwnerRecord() const { return mpOwnerRecord; }
    // Operation 0: the object cache names the record that owns this animation.
    void SetOwnerRecord(HandleObjectInfo *record) { mpOwnerRecord = record; }
    const uint8_t *GetValueBlock() const { return mpValueBlock; }
    int32_t GetValueBlockSize() const { return mValueBlockSize; }
    const uint8_t *GetKeyBuffer() const { return mpKeyBuffer; }

    // The stored form (see the header); answers whether everything was read or written.
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    // The same form, but a write stores the values whole in the version-4 layout (no key buffer;
    // groups by each value's own description in the order they first appear, each value through
    // its own operation 20, then the flag words and plain names). For animations whose values
    // carry no keys of their own (the procedural ones), so that they read back with their values.
    static int SerializeWithValues(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData);

    // Operation 3 (user data: the ChoreAgentInst being filled): adds every value of the
    // animation and of the agent's companion animations to the agent instance under its current
    // resource controller. Answers 1.
    static int MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *pDesc,
                                                 MetaMemberDescription *pContext, void *pUserData);

    // Extension "anm"; members "mVersion", "mFlags", "mName", "mLength", "mAdditiveMask",
    // "mValues" (member flag 0x1); operations 0, 11, 15, 20, 22.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    friend struct AnimationReader;

    static int SerializeForm(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                             void *pUserData, bool writeValues);
    bool WriteValues(MetaStream &stream);

    bool InValueBlock(const AnimationValueInterfaceBase *value) const;
    void DestroyValue(AnimationValueInterfaceBase *value);

    uint8_t *mpValueBlock = nullptr;
    int32_t mValueBlockSize = 0;
    uint8_t *mpKeyBuffer = nullptr;
    HandleObjectInfo *mpOwnerRecord = nullptr;
};
