// The animation resource: its values, their release, and the "anm" stored form.
#include "Animation/Playback/Animation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Bits/BitBuffer.h"
#include "Core/Bits/HuffmanTable.h"
#include "Core/Console.h"
#include "Core/Containers/Set.h"
#include "Core/File/FileInterface.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Core/String.h"
#include "Resource/ObjCache/HandleObjectInfo.h"

namespace {

// Values in the value block start on this boundary, whatever their class's size.
constexpr size_t kValueAlignment = alignof(std::max_align_t);

// Rounds up by adding one less than the boundary and masking off the low bits, which works because
// an alignment is a power of two. With a boundary of 16, a size of 40 becomes 48 and 48 stays 48.
// The size is widened first so that the addition is done in size_t.
size_t AlignedSize(uint32_t size) { return (size_t(size) + kValueAlignment - 1) & ~(kValueAlignment - 1); }

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

Animation::Animation(Animation &&other) noexcept
    : mName(other.mName), mLength(other.mLength), mValues(std::move(other.mValues)),
      mpValueBlock(std::exchange(other.mpValueBlock, nullptr)),
      mValueBlockSize(std::exchange(other.mValueBlockSize, 0)), mpKeyBuffer(std::exchange(other.mpKeyBuffer, nullptr)) {
    // The value list and the block its values may live in have to move together: DestroyValue
    // decides between a plain destructor call and delete by looking at the block pointer of the
    // animation that holds the value.
    other.mValues.Release();
}

// The values go first, while the block that may contain them and the list that names them still
// exist.
Animation::~Animation() {
    ReleaseValues();
    mpOwnerRecord = nullptr;
    mValues.Release();
}

// Tells whether a value was built inside the shared block, as a half-open range test: the block's
// first byte counts, the byte just past its end does not. std::less is used because it orders
// unrelated pointers consistently, which the built-in comparison does not promise. Without a block
// the answer is false.
bool Animation::InValueBlock(const AnimationValueInterfaceBase *value) const {
    const auto *address = reinterpret_cast<const uint8_t *>(value);
    std::less<const uint8_t *> before;
    return mpValueBlock != nullptr && !before(address, mpValueBlock) &&
           before(address, mpValueBlock + mValueBlockSize);
}

// Ends a value according to how it was made. One built in the value block gets only its
// destructor, since its storage is part of a larger allocation; one allocated by itself is
// deleted. Null values and those flagged as not owned are left alone.
void Animation::DestroyValue(AnimationValueInterfaceBase *value) {
    if (value == nullptr || (value->mFlags & kFlagNotOwned) != 0)
        return;
    if (InValueBlock(value))
        value->~AnimationValueInterfaceBase();
    else
        delete value;
}

// Empties the animation so that it can be filled again or destroyed. Each slot is cleared before
// its value is destroyed, so no Ptr in the list refers to an object that is already gone.
void Animation::ReleaseValues() {
    for (Ptr<AnimationValueInterfaceBase> &slot : mValues) {
        AnimationValueInterfaceBase *value = slot.get();
        slot = nullptr;
        DestroyValue(value);
    }
    mValues.Clear();
    // Freed only after the loop: the destructors of values in the block run on this memory, and
    // the values were loaded through a context that was given the key buffer.
    Heap::Free(mpValueBlock);
    Heap::Free(mpKeyBuffer);
    mpValueBlock = nullptr;
    mpKeyBuffer = nullptr;
    mValueBlockSize = 0;
    mLength = 0.0f;
}

// Takes out the first slot that holds this value and does nothing when there is none. The slot
// goes before the value is destroyed. A value from the value block does not give its bytes back
// here; they stay allocated until ReleaseValues frees the whole block.
void Animation::RemoveValue(AnimationValueInterfaceBase *value) {
    for (int32_t i = 0; i < mValues.GetSize(); ++i) {
        if (mValues[i].get() != value)
            continue;
        mValues.RemoveAt(i);
        DestroyValue(value);
        return;
    }
}

Ptr<HandleObjectInfo> Animation::GetHandleInfo() const { return Ptr<HandleObjectInfo>(mpOwnerRecord); }

// Linear search that returns the first match in list order, or null. kAnyKind and a null valueType
// each switch off their own test, so with both given the name alone decides.
AnimationValueInterfaceBase *Animation::FindValue(const Symbol &name, MetaClassDescription *valueType,
                                                 int kind) const {
    // The kind byte is signed: 0x80 and -128 name the same kind.
    const int8_t wanted = static_cast<int8_t>(static_cast<uint8_t>(kind & 0xFF));
    for (const Ptr<AnimationValueInterfaceBase> &held : mValues) {
        AnimationValueInterfaceBase *v = held.get();
        // The name rules out nearly every value, so it is tested first: the type asks each
        // value through a virtual call.
        if (v == nullptr || v->mName != name)
            continue;
        // The wildcard is tested on the kind as it was passed in, and the narrowed byte serves
        // only for the comparison with the value's own kind.
        if (kind != kAnyKind && v->GetKind() != wanted)
            continue;
        if (valueType != nullptr && v->GetValueClassDescription() != valueType)
            continue;
        return v;
    }
    return nullptr;
}

// ---- Reading ------------------------------------------------------------------------------------

// The reading half of the stored form, one step per section; every failure names the file.
struct AnimationReader {
    Animation &mAnim;
    MetaStream &mStream;
    // Used twice: ValueType checks a file's type against it, and the group readers cast each new
    // object to it.
    MetaClassDescription *mpBase = GetMetaClassDescription<AnimationValueInterfaceBase>();

    // Always returns false, so a caller can report and leave in one statement. Marking the stream
    // as failed also makes the final check in SerializeForm fail.
    bool Fail(const char *why) {
        ConsoleOut(0) << "Animation \"" << mStream.GetFileName() << "\": " << why << "\n";
        mStream.SetFailed();
        return false;
    }

    // A value type named by a file: it must be described and be an animated value that can be
    // built.
    MetaClassDescription *ValueType(uint64_t hash) {
        MetaClassDescription *type = MetaClassDescription::FindByHash(hash);
        // The function table is required because the readers build objects through the
        // description, and the size because ReadGroupsCurrent lays values out by it; a size of 0
        // would put several values at the same address.
        if (type == nullptr || !type->IsDerivedFrom(mpBase) || type->mpVTable == nullptr || type->mClassSize == 0)
            return nullptr;
        return type;
    }

    // Appends a value; the list grows by its capacity, at least 10 slots at a time.
    void Append(AnimationValueInterfaceBase *value) {
        DCArray<Ptr<AnimationValueInterfaceBase>> &values = mAnim.mValues;
        // A full list of 4 slots grows to 14, one of 40 to 80. SerializeForm has already made room
        // for the counted values, so this matters when the groups hold more than that count.
        if (values.GetSize() == values.GetCapacity())
            values.GrowBy(values.GetCapacity() > 10 ? values.GetCapacity() : 10);
        values.Emplace(value);
    }

    // Reads one value that is already built. The overrun mark is tested before the result so that
    // this case gets its own message; other failures return false without one.
    bool ReadValue(AnimationValueInterfaceBase *value, AnimationLoadContext &context, uint16_t version) {
        const int result = value->Serialize(context, version);
        if (context.mbOverrun)
            return Fail("its values read past the key buffer");
        return result != eMetaOpFail && !mStream.HasFailed();
    }

    // Reads the layout of version 4 and up: key buffer size, group count, all group headers, then
    // the values of all groups in header order. Having every header first lets all values share
    // one allocation. On failure, what was built so far stays in the animation, where
    // ReleaseValues finds it.
    bool ReadGroupsCurrent() {
        int32_t keyBytes = 0;
        int32_t groupCount = 0;
        // The limit below allows for a single stored byte taking up 4 in the buffer. With 100
        // bytes left after this number, up to 404 key bytes are accepted.
        mStream.ReadBytes(&keyBytes, 4);
        // Every byte of the key buffer comes from a stored key stream, whose pieces are rounded
        // up to 4 bytes: a buffer far larger than the bytes left is no buffer of this file.
        if (keyBytes < 0 || uint64_t(keyBytes) > 4ull * mStream.GetBytesLeft() + 4)
            return Fail("its key buffer is larger than the file");
        // 12 is the stored size of one group header: 8 bytes of type hash, 2 of count and 2 of
        // version.
        if (!mStream.SerializeCount(groupCount, 12, "animation value group"))
            return false;
        struct Group {
            MetaClassDescription *mpType;
            uint16_t mCount, mVersion;
        };
        std::vector<Group> groups;
        groups.reserve(size_t(groupCount));
        // Kept in 64 bits so that the sums over many groups do not wrap before they are checked
        // against the limits below.
        uint64_t valueCount = 0, blockBytes = 0;
        for (int32_t i = 0; i < groupCount; ++i) {
            uint64_t hash = 0;
            Group group{};
            mStream.ReadBytes(&hash, 8);
            mStream.ReadBytes(&group.mCount, 2);
            mStream.ReadBytes(&group.mVersion, 2);
            if (mStream.HasFailed())
                return false;
            group.mpType = ValueType(hash);
            if (group.mpType == nullptr)
                return Fail("a value group names no animated value type");
            valueCount += group.mCount;
            // Uses the same rounded size as the construction loop below. With a boundary of 16, 3
            // values of a 40-byte class take 3 * 48 = 144 bytes.
            blockBytes += group.mCount * AlignedSize(group.mpType->mClassSize);
            groups.push_back(group);
        }
        // Each value takes at least one stored byte.
        if (valueCount > mStream.GetBytesLeft())
            return Fail("it counts more values than its bytes hold");
        if (keyBytes > 0) {
            mAnim.mpKeyBuffer = static_cast<uint8_t *>(Heap::Alloc(size_t(keyBytes)));
            if (mAnim.mpKeyBuffer == nullptr)
                return Fail("there is no room for its key buffer");
            // Cleared so that bytes no key stream fills have a defined content.
            std::memset(mAnim.mpKeyBuffer, 0, size_t(keyBytes));
        }
        if (blockBytes > 0) {
            // The block size is kept in an int32_t, and InValueBlock relies on it to find the end
            // of the block.
            if (blockBytes > uint64_t(INT32_MAX))
                return Fail("its values are too large");
            mAnim.mpValueBlock = static_cast<uint8_t *>(Heap::AllocAligned(size_t(blockBytes), kValueAlignment));
            if (mAnim.mpValueBlock == nullptr)
                return Fail("there is no room for its values");
            mAnim.mValueBlockSize = int32_t(blockBytes);
        }
        // One context serves every group, because all of them draw on the same key buffer.
        AnimationLoadContext context(&mStream, mAnim.mpKeyBuffer, uint32_t(keyBytes));
        uint8_t *position = mAnim.mpValueBlock;
        for (const Group &group : groups) {
            for (uint16_t k = 0; k < group.mCount; ++k) {
                // Construct works at the start of the object, while the base part that the list
                // holds may lie further in. That is why position moves on from the object's start
                // and not from the cast pointer.
                group.mpType->Construct(position);
                auto *value = static_cast<AnimationValueInterfaceBase *>(group.mpType->CastToBase(position, mpBase));
                position += AlignedSize(group.mpType->mClassSize);
                if (value == nullptr)
                    return Fail("a value group names no animated value type");
                // Appended before it is read: a value whose reading fails is then already in the
                // list and gets destroyed with the others.
                Append(value);
                if (!ReadValue(value, context, group.mVersion))
                    return false;
            }
        }
        return true;
    }

    // Reads the layout of versions 0 to 3, where each group's values follow directly after its own
    // header. The total size is not known in advance, so each value is allocated by itself and
    // DestroyValue later deletes it.
    bool ReadGroupsOlder() {
        int32_t groupCount = 0;
        // A group is at least its type (4 bytes of a String or 8 of a hash) and its count.
        if (!mStream.SerializeCount(groupCount, 8, "animation value group"))
            return false;
        for (int32_t i = 0; i < groupCount; ++i) {
            uint64_t hash = 0;
            // Version 0 names the type in text, and the name's CRC gives the hash that later
            // versions store directly. Both then go through the same lookup.
            if (mAnim.mVersion == 0) {
                String typeName;
                if (mStream.SerializeString(typeName) == eMetaOpFail || mStream.HasFailed())
                    return false;
                hash = Symbol(typeName).GetCRC();
            } else {
                mStream.ReadBytes(&hash, 8);
            }
            int32_t count = 0;
            if (mStream.HasFailed() || !mStream.SerializeCount(count, 1, "animation value"))
                return false;
            MetaClassDescription *type = ValueType(hash);
            if (type == nullptr)
                return Fail("a value group names no animated value type");
            // There is no key buffer in these versions, so the context gets the stream alone.
            AnimationLoadContext context(&mStream);
            for (int32_t k = 0; k < count; ++k) {
                void *object = type->New();
                auto *value = static_cast<AnimationValueInterfaceBase *>(type->CastToBase(object, mpBase));
                if (value == nullptr) {
                    // The object has not reached the list yet, so nothing else would release it.
                    // It is deleted through its own type because the cast gave no base pointer to
                    // use.
                    type->Delete(object);
                    return Fail("there is no room for its values");
                }
                Append(value);
                // The group headers of this layout carry no version for their values, so 0 is
                // passed.
                if (!ReadValue(value, context, 0))
                    return false;
            }
        }
        return true;
    }

    // Flag words and names for the C values the file counts; only the values made take them.
    bool ReadExtras(int32_t count) {
        // The count comes from SerializeForm and the number made from the groups, and the two can
        // differ. With a count of 5 and 3 values made, given is 3; with a count of 3 and 5 made it
        // is 3 as well, and the last two values keep the flags and names they have.
        const int32_t made = mAnim.mValues.GetSize();
        const int32_t given = made < count ? made : count;
        // A stream that ends here is accepted: the values then simply keep their flags.
        if (mAnim.mVersion >= 3 && mStream.GetBytesLeft() > 0) {
            if (uint64_t(count) * 4 > mStream.GetBytesLeft())
                return Fail("its value flags pass the end of the file");
            // Runs over the full count, not just the given values, so that the stream stands at
            // the start of the names afterwards.
            for (int32_t i = 0; i < count; ++i) {
                uint32_t word = 0;
                mStream.ReadBytes(&word, 4);
                if (i < given)
                    mAnim.mValues[i]->mFlags = word;
            }
        }
        if (mAnim.mVersion >= 2 && mStream.GetBytesLeft() > 0) {
            // Selects the form of the names: a nonzero size means a block of Huffman codes of that
            // many bytes, zero means plain 8-byte hashes follow.
            uint16_t codedBytes = 0;
            mStream.ReadBytes(&codedBytes, 2);
            if (codedBytes > 0) {
                std::vector<uint8_t> coded(codedBytes);
                if (mStream.ReadBytes(coded.data(), codedBytes) != codedBytes)
                    return false;
                // The codes can be read only with the table of the file they came from, so a
                // stream without a file, or a file without a filled table, cannot supply names.
                FileInterface *file = mStream.GetFile();
                HuffmanTable *table = file != nullptr ? file->GetHuffmanTable() : nullptr;
                if (table == nullptr || table->GetRoot() == nullptr)
                    return Fail("its value names are coded but its file has no key table");
                BitBuffer bits;
                bits.Attach(coded.data(), codedBytes);
                // Stops at the given values, unlike the plain loops: the whole coded block has
                // already been taken from the stream, so codes left over need no skipping.
                for (int32_t i = 0; i < given; ++i) {
                    const uint64_t key = table->DecodeKey(bits);
                    // Tested after each key and before it is used, so a name decoded from beyond
                    // the last byte is never stored.
                    if (bits.HasOverrun())
                        return Fail("its coded value names end early");
                    mAnim.mValues[i]->mName = Symbol(key);
                }
            } else {
                if (uint64_t(count) * 8 > mStream.GetBytesLeft())
                    return Fail("its value names pass the end of the file");
                // Also runs over the full count, reading past the names of values that were not
                // made.
                for (int32_t i = 0; i < count; ++i) {
                    uint64_t key = 0;
                    mStream.ReadBytes(&key, 8);
                    if (i < given)
                        mAnim.mValues[i]->mName = Symbol(key);
                }
            }
        }
        return !mStream.HasFailed();
    }

    bool Read(int32_t count) {
        // Comes before the version test, so a form that holds only the count is accepted whatever
        // its version, and the value list stays as it was.
        if (mStream.GetBytesLeft() == 0)
            return true; // only the count: what our writer stores
        if (mAnim.mVersion < 0 || mAnim.mVersion > Animation::kCurrentVersion)
            return Fail("its version is unknown");
        // The extras are read only after complete groups, since they are matched to the values by
        // position.
        const bool valuesRead = mAnim.mVersion >= 4 ? ReadGroupsCurrent() : ReadGroupsOlder();
        const bool extrasRead = valuesRead && ReadExtras(count);
        // Has to follow ReadExtras, which replaces the whole flag word with the stored one. It
        // also runs after a failure, so values that were already made do not keep these bits
        // either.
        for (Ptr<AnimationValueInterfaceBase> &value : mAnim.mValues)
            value->mFlags &= ~Animation::kFlagsNeverStored;
        return extrasRead;
    }
};

// Writes the layout that ReadGroupsCurrent and then ReadExtras read back. Values are gathered by
// concrete type, in order of first appearance: A1, B1, A2 is stored as A1, A2, B1 and is read back
// in that order. A null slot makes it return false before it has written anything.
bool Animation::WriteValues(MetaStream &stream) {
    struct Group {
        MetaClassDescription *mpType;
        std::vector<AnimationValueInterfaceBase *> mValues;
    };
    std::vector<Group> groups;
    for (const Ptr<AnimationValueInterfaceBase> &held : mValues) {
        AnimationValueInterfaceBase *value = held.get();
        if (value == nullptr)
            return false;
        MetaClassDescription *type = value->GetMetaClassDescription();
        auto group = std::find_if(groups.begin(), groups.end(), [type](const Group &g) { return g.mpType == type; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{type, {}});
        group->mValues.push_back(value);
    }
    // A key buffer size of 0 makes the reader allocate none.
    const int32_t keyBytes = 0, groupCount = int32_t(groups.size());
    stream.WriteBytes(&keyBytes, 4);
    stream.WriteBytes(&groupCount, 4);
    for (const Group &group : groups) {
        const uint64_t hash = group.mpType->mHash;
        // The version stored here has to agree with the one passed to Serialize below, because the
        // reader hands it back to each value.
        const uint16_t count = uint16_t(group.mValues.size()), version = 0;
        stream.WriteBytes(&hash, 8);
        stream.WriteBytes(&count, 2);
        stream.WriteBytes(&version, 2);
    }
    AnimationLoadContext context(&stream);
    bool ok = true;
    // The call stands before the && so that the remaining values are still written after one has
    // failed; the failure is kept in ok.
    for (const Group &group : groups)
        for (AnimationValueInterfaceBase *value : group.mValues)
            ok = value->Serialize(context, 0) != eMetaOpFail && ok;
    // Flags, and names after them, follow the grouped order and not that of mValues, because the
    // reader assigns them by position in the order in which it built the values.
    for (const Group &group : groups)
        for (AnimationValueInterfaceBase *value : group.mValues) {
            const uint32_t word = value->mFlags & ~kFlagsNeverStored;
            stream.WriteBytes(&word, 4);
        }
    // Zero tells the reader that plain 8-byte hashes follow, which need no table.
    const uint16_t codedBytes = 0;
    stream.WriteBytes(&codedBytes, 2);
    for (const Group &group : groups)
        for (AnimationValueInterfaceBase *value : group.mValues) {
            const uint64_t name = value->mName.GetCRC();
            stream.WriteBytes(&name, 8);
        }
    return ok;
}

// The operation registered for the class. When writing, it stores the members and the number of
// values but not the values, so reading that form back gives an animation with an empty list.
int Animation::MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData) {
    return SerializeForm(pObj, pDesc, pContext, pUserData, false);
}

// Writes the values as well. When reading, it behaves exactly like MetaOperation_Serialize, since
// the stream's content decides what is read.
int Animation::SerializeWithValues(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    return SerializeForm(pObj, pDesc, pContext, pUserData, true);
}

// Shared by both entry points: first the described members, then a block with the value count and,
// where present, the values.
int Animation::SerializeForm(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                             void *pUserData, bool writeValues) {
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (pObj == nullptr || stream == nullptr)
        return eMetaOpFail;
    Animation &anim = *static_cast<Animation *>(pObj);
    // Set before the members are written, because mVersion is one of them and must describe the
    // layout WriteValues is about to produce.
    if (stream->IsWrite())
        anim.mVersion = kCurrentVersion;
    // When reading, this is what fills in mVersion, so it has to come before AnimationReader,
    // which picks its layout by it.
    bool ok = MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail && !stream->HasFailed();
    if (ok) {
        stream->BeginBlock();
        int32_t count = anim.mValues.GetSize();
        if (stream->IsWrite()) {
            stream->WriteBytes(&count, 4);
            // With no values, the block ends after the count, which Read accepts as complete.
            if (writeValues && count > 0)
                ok = anim.WriteValues(*stream);
        } else {
            // A count of values that take no bytes of their own (version 2 with coded names).
            ok = stream->SerializeCount(count, 0, "animation value");
            // Makes room once for all counted values, so that Append seldom has to grow the list.
            if (ok && count > 0)
                anim.mValues.GrowBy(count);
            AnimationReader reader{anim, *stream};
            ok = ok && reader.Read(count);
        }
        // Reached after a failure too, so that every BeginBlock gets its EndBlock.
        stream->EndBlock();
        ok = ok && !stream->HasFailed();
    }
    // An animation that has no name takes that of its file, whether reading or writing and even
    // when the operation failed.
    if (anim.mName.IsEmpty())
        anim.mName = Symbol(stream->GetFileName().FileName());
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// ---- Description --------------------------------------------------------------------------------

namespace {

// New, Delete, Construct, CopyConstruct (a move: the values go to the new animation), Destroy,
// and the object's real description (a subclass answers its own).
const MetaObjectFunctions kAnimationFunctions = {
    []() -> void * { return new (std::nothrow) Animation(); },
    [](void *p) { delete static_cast<Animation *>(p); },
    [](void *p) { new (p) Animation(); },
    [](void *d, const void *s) { new (d) Animation(std::move(*static_cast<Animation *>(const_cast<void *>(s)))); },
    [](void *p) { static_cast<Animation *>(p)->~Animation(); },
    &MetaObjectFunctionsOf<Animation>::CastToConcrete,
};

int AnimationSetRecord(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    // Only the object is checked: a null record is passed on, while the length and name operations
    // below refuse null user data.
    if (pObj == nullptr)
        return eMetaOpFail;
    static_cast<Animation *>(pObj)->SetOwnerRecord(static_cast<HandleObjectInfo *>(pUserData));
    return eMetaOpSucceed;
}

int AnimationLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = static_cast<Animation *>(pObj)->mLength;
    return eMetaOpSucceed;
}

int AnimationSetName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // The user data is a String, of which only the Symbol made from it is kept.
    static_cast<Animation *>(pObj)->mName = Symbol(*static_cast<const String *>(pUserData));
    return eMetaOpSucceed;
}

// The members' state, then each value's own state through its concrete description.
int AnimationObjectState(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    // A failure here or in one value does not end the walk: the remaining values still add their
    // state, and the result reports the failure at the end.
    bool ok = MetaOperation_ObjectStateDefault(pObj, pDesc, pContext, pUserData) != eMetaOpFail;
    for (const Ptr<AnimationValueInterfaceBase> &value : static_cast<Animation *>(pObj)->mValues) {
        if (value == nullptr)
            continue;
        // The address and the description have to belong together: both are those of the concrete
        // object, not of the base part that the list points to.
        if (PerformMetaOperation(value->GetObjectAddress(), value->GetMetaClassDescription(), nullptr,
                                 eMetaOpObjectState, &MetaOperation_ObjectStateDefault, pUserData) == eMetaOpFail)
            ok = false;
    }
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

} // namespace

// Hands an animation's values to an agent instance under the controller now playing. It first
// gathers the animations that take part, then walks their values and leaves out those the
// controller or the resource excludes.
int Animation::MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                                 void *pUserData) {
    Animation *animation = static_cast<Animation *>(pObj);
    ChoreAgentInst *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (animation == nullptr || inst == nullptr)
        return eMetaOpFail;
    // The animation alone for a voice line (held by its controller), else with the agent's
    // companion animations.
    Ptr<PlaybackController> controller = inst->mpCurrentResourceController;
    if (!controller)
        return eMetaOpFail;
    // A set, so an animation that is inserted twice still adds its values once; its Ptr entries
    // refer to the animations while their values are handed over.
    Set<Ptr<Animation>> animations;
    if (controller->TestFlags(PlaybackController::eVoice)) {
        if (HandleObjectInfo *record = animation->GetOwnerRecord())
            controller->AddHeldHandle(record);
        animations.Insert(Ptr<Animation>(animation));
    } else if (AnimationManager *manager = AnimationManager::GetOrCreate(inst->GetAgent())) {
        manager->CollectAnimations(controller.get(), animation, animations);
    } else {
        animations.Insert(Ptr<Animation>(animation));
    }
    // Every value, but constant ones under a no-pose controller and mover values of a
    // resource that keeps the agent in place.
    const bool noPose = controller->TestFlags(PlaybackController::eNoPose);
    // Without a current resource there is nothing to ask, and mover values are let through.
    const bool noMover =
        inst->mpCurrentResource != nullptr && inst->mpCurrentResource->mFlags.Test(ChoreResource::eAnimationFlag1);
    for (const Ptr<Animation> &held : animations) {
        Animation *source = held.get();
        // The comparison works because an agent instance is itself an Animation, and can therefore
        // turn up among the collected ones.
        if (source == nullptr || source == inst)
            continue; // an agent instance never adds its own mixers to themselves
        for (int32_t i = 0; i < source->mValues.GetSize(); ++i) {
            AnimationValueInterfaceBase *value = source->mValues[i].get();
            if (value == nullptr)
                continue;
            if (noPose && value->IsConstant())
                continue;
            if (noMover && value->GetKind() == AnimationManager::kMoverKind)
                continue;
            // The instance is given a Ptr to the value that the source animation holds, not a copy
            // made here.
            inst->AddAnimatedValue(controller, Ptr<AnimationValueInterfaceBase>(value));
        }
    }
    return eMetaOpSucceed;
}

void Animation::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static because the class description goes on using these member records after this function
    // has returned.
    static MetaMemberDescription sVersion, sFlags, sName, sLength, sAdditive, sValues;
    // A real object from which the member offsets are measured. mValues is described but marked as
    // not serialized, since SerializeForm stores the list itself; without the mark, the default
    // member pass would handle it too.
    const Animation probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<Animation>(pDesc)
        .Extension("anm")
        .ObjectFunctions(&kAnimationFunctions)
        .Operation<eMetaOpSetHandleObjectInfo>(&AnimationSetRecord)
        .Operation<eMetaOpAddToChoreInstance>(&Animation::MetaOperation_AddToChoreAgentInst)
        .Operation<eMetaOpGetLength>(&AnimationLength)
        .Operation<eMetaOpObjectState>(&AnimationObjectState)
        .Operation<eMetaOpSerialize>(&Animation::MetaOperation_Serialize)
        .Operation<eMetaOpSetObjectName>(&AnimationSetName)
        .Member<int32_t>(sVersion, "mVersion", OffsetOf(probe, &Animation::mVersion))
        .Member<Flags>(sFlags, "mFlags", OffsetOf(probe, &Animation::mFlags))
        .Member<Symbol>(sName, "mName", OffsetOf(probe, &Animation::mName))
        .Member<float>(sLength, "mLength", OffsetOf(probe, &Animation::mLength))
        .Member<float>(sAdditive, "mAdditiveMask", OffsetOf(probe, &Animation::mAdditiveMask))
        .Member<DCArray<Ptr<AnimationValueInterfaceBase>>>(sValues, "mValues", OffsetOf(probe, &Animation::mValues),
                                                           eMetaMemberNotSerialized);
}
