// Version records and the three defaults that meta streams rely on: the version-record builder
// (operation 21), the member-wise serialiser with its class-table check and blocks (operation
// 20) and the resource loader (operation 25); also the table of the fewest bytes each type's
// serialiser moves, which bounds the counts that readers accept.
// Invariant: a reader that fails anywhere answers 0 and leaves the stream's error flag set; a
// failed load hands back no object.
#include "Core/Reflection/SerializedVersionInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "Core/CRC.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Reflection/SerializeCoreTypes.h"

namespace {

void ReleaseVersionInfo(SerializedVersionInfo *info) { delete info; }

MetaLoadHeartbeat sLoadHeartbeat = nullptr;
bool sReadPlans = true;

// Bumped by every change to the minimum-size table; starts at 1.
std::atomic<uint32_t> sMinimumSizeGeneration{1};

struct MinimumSizeTable {
    std::mutex mLock;
    std::unordered_map<const MetaClassDescription *, uint32_t> mSizes;
};

MinimumSizeTable &MinimumSizes() {
    static MinimumSizeTable *sTable = new MinimumSizeTable(); // lives until exit
    return *sTable;
}

// Whether the default walk skips a type reached through a member (either may say so).
bool IsSkipped(const MetaClassDescription *pDesc, const MetaMemberDescription *pMember) {
    return pDesc == nullptr || (pDesc->mFlags & eMetaClassNotSerialized) != 0 ||
           (pMember != nullptr && (pMember->mFlags & eMetaMemberNotSerialized) != 0);
}

// Nested descriptions deeper than this are counted as possibly empty.
constexpr int kMaxMinimumDepth = 8;

uint32_t MinimumSerializedSize(MetaClassDescription *pDesc, int depth) {
    if (pDesc == nullptr || (pDesc->mFlags & eMetaClassNotSerialized) != 0 || depth > kMaxMinimumDepth)
        return 0;
    {
        MinimumSizeTable &table = MinimumSizes();
        std::lock_guard<std::mutex> hold(table.mLock);
        auto found = table.mSizes.find(pDesc);
        if (found != table.mSizes.end())
            return found->second;
    }
    // A serialiser of the type's own that did not say what it moves may move nothing.
    if (pDesc->GetOperation(eMetaOpSerialize) != nullptr)
        return 0;
    uint64_t total = 0;
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        if ((m->mFlags & eMetaMemberNotSerialized) != 0)
            continue;
        total += MinimumSerializedSize(m->GetMemberType(), depth + 1);
    }
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

// Steps that are not members: a member whose type is walked by the default serialiser itself is
// inlined between an entry step (its block, the load heartbeat and its class-table entry: what
// that serialiser does before its members) and a leaving step (its block's end). The entry step's
// run covers the steps up to its leaving step, where a failed entry goes on. The stream sees
// exactly the calls the nested serialiser would make.
constexpr uint8_t kEnterStep = 0x80;
constexpr uint8_t kLeaveStep = 0x81;
// Types walked by the default serialiser are inlined this deep at most; deeper ones are called.
constexpr int kMaxInlineDepth = 8;

// Appends the steps of `pDesc`'s members, at `base` bytes into the outermost object.
void AppendWalkSteps(DArray<SerializedVersionInfo::WalkStep> &walk, MetaClassDescription *pDesc, int32_t base,
                     int depth) {
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (IsSkipped(type, m))
            continue;
        SerializedVersionInfo::WalkStep step;
        step.mpMember = m;
        step.mpType = type;
        step.mSerialize = GetSerializeOperation(type);
        step.mOffset = base + m->mOffset;
        step.mbBlocked = (type->mFlags & eMetaClassNoBlock) == 0 && (m->mFlags & eMetaMemberNoBlock) == 0;
        if (step.mSerialize == &MetaOperation_SerializeDefault && depth < kMaxInlineDepth) {
            // Its record exists before the walk runs (the entry step reads it).
            SerializedVersionInfo::Retrieve(type);
            step.mCoreKind = kEnterStep;
            const int32_t enter = walk.GetSize();
            walk.Add(step);
            AppendWalkSteps(walk, type, step.mOffset, depth + 1);
            step.mCoreKind = kLeaveStep;
            walk.Add(step);
            walk[enter].mRunSteps = walk.GetSize() - 1 - enter;
            continue;
        }
        if (!step.mbBlocked && MetaContainerSerialize::MovesPlainBytes(type, type->mClassSize))
            step.mPlainBytes = type->mClassSize;
        step.mCoreKind = static_cast<uint8_t>(CoreValueKindOf(step.mSerialize));
        step.mpPlainArray = MetaContainerSerialize::FindPlainArray(type, step.mSerialize);
        walk.Add(step);
    }
}

// The member walk of the default serialiser, as the description has it now.
void ResolveWalk(SerializedVersionInfo *info, MetaClassDescription *pDesc) {
    info->mWalk.Clear();
    AppendWalkSteps(info->mWalk, pDesc, 0, 0);
    // Runs of plain numbers, back to back in memory, become one step each.
    const int32_t count = info->mWalk.GetSize();
    for (int32_t first = 0; first < count;) {
        SerializedVersionInfo::WalkStep &head = info->mWalk[first];
        int32_t next = first + 1;
        if (head.mPlainBytes != 0) {
            while (next < count && info->mWalk[next].mPlainBytes != 0 &&
                   info->mWalk[next].mOffset == head.mOffset + static_cast<int32_t>(head.mPlainBytes)) {
                head.mPlainBytes += info->mWalk[next].mPlainBytes;
                ++next;
            }
            head.mRunSteps = next - first;
        }
        first = next;
    }
    // Runs of members of fixed stored size outside blocks: plain runs (whose heads stand for
    // their whole run) and bools.
    auto fixedSize = [](const SerializedVersionInfo::WalkStep &step) -> uint32_t {
        if (step.mCoreKind == kEnterStep || step.mCoreKind == kLeaveStep)
            return 0;
        if (step.mPlainBytes != 0)
            return step.mPlainBytes;
        return step.mCoreKind == static_cast<uint8_t>(CoreValueKind::eBool) && !step.mbBlocked ? 1 : 0;
    };
    for (int32_t first = 0; first < count;) {
        SerializedVersionInfo::WalkStep &head = info->mWalk[first];
        if (fixedSize(head) == 0) {
            first += head.mCoreKind == kEnterStep ? 1 : head.mRunSteps;
            continue;
        }
        uint32_t bytes = 0;
        int32_t pieces = 0, next = first;
        while (next < count && fixedSize(info->mWalk[next]) != 0) {
            bytes += fixedSize(info->mWalk[next]);
            next += info->mWalk[next].mRunSteps;
            ++pieces;
        }
        if (pieces >= 2) {
            head.mFixedBytes = bytes;
            head.mFixedSteps = next - first;
        }
        first = next;
    }
    info->mbWalkResolved = true;
}

} // namespace

SerializedVersionInfo *SerializedVersionInfo::Build(MetaClassDescription *pDesc) {
    if (pDesc == nullptr)
        return nullptr;
    if (pDesc->mpCompiledSerializedVersionInfo != nullptr)
        return pDesc->mpCompiledSerializedVersionInfo;
    InitializeSerializeMetaOperations();
    SerializedVersionInfo *info = new SerializedVersionInfo();
    // Stored before the build, so a type met again inside its own members finds a record.
    pDesc->mpCompiledSerializedVersionInfo = info;
    PerformMetaOperation(nullptr, pDesc, nullptr, eMetaOpGetVersionInfo, &MetaOperation_GetVersionInfoDefault, info);
    return info;
}

int MetaOperation_GetVersionInfoDefault(void *, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData) {
    auto *info = static_cast<SerializedVersionInfo *>(pUserData);
    if (info == nullptr || pDesc == nullptr)
        return eMetaOpFail;
    if (IsSkipped(pDesc, pContext))
        return eMetaOpNotHandled;
    info->mTypeSymbol = Symbol(pDesc->mHash);
    info->mSize = pDesc->mClassSize;
    info->mbBlocked = (pDesc->mFlags & eMetaClassNoBlock) == 0;
    const uint8_t blockedFold[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t plainFold[4] = {0, 0, 0, 0};
    uint32_t crc = CRC32(info->mVersionCrc, info->mbBlocked ? blockedFold : plainFold, 4);
    for (MetaMemberDescription *m = pDesc->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (IsSkipped(type, m))
            continue;
        SerializedVersionInfo::MemberDesc member;
        member.mName = m->mpName != nullptr ? m->mpName : "";
        member.mTypeSymbol = Symbol(type->mHash);
        member.mSize = type->mClassSize;
        member.mbBlocked = (type->mFlags & eMetaClassNoBlock) == 0 && (m->mFlags & eMetaMemberNoBlock) == 0;
        SerializedVersionInfo *memberInfo = SerializedVersionInfo::Retrieve(type);
        member.mVersionCrc = memberInfo != nullptr ? memberInfo->mVersionCrc : 0;
        crc = CRC32(crc, member.mName.data(), member.mName.size());
        const uint8_t memberCrc[4] = {uint8_t(member.mVersionCrc), uint8_t(member.mVersionCrc >> 8),
                                      uint8_t(member.mVersionCrc >> 16), uint8_t(member.mVersionCrc >> 24)};
        crc = CRC32(crc, memberCrc, 4);
        info->mMembers.Add(member);
    }
    info->mVersionCrc = crc;
    return eMetaOpSucceed;
}

namespace {

// The class-table check of the default serialiser on a reading stream: the type's entry must be
// there and carry the running program's version CRC. A failed stream is not checked again.
bool CheckReadVersion(MetaStream *stream, MetaClassDescription *pDesc, const SerializedVersionInfo *info) {
    if (stream->HasFailed())
        return false;
    MetaStream::ClassEntry *entry = stream->GetVersionInfo(pDesc);
    if (entry == nullptr) {
        stream->SetFailed();
        ConsoleOut(0, nullptr) << "(\"" << stream->GetFileName() << "\") " << "Version information \""
                               << pDesc->GetTypeName() << "\" not found.\n";
        return false;
    }
    if (entry->mVersionCrc != info->mVersionCrc) {
        ConsoleOut(0, nullptr) << "Need to remap " << stream->GetFullName() << "\n";
        stream->SetFailed();
        return false;
    }
    return true;
}

// The member walk of the default serialiser over one object, after the class-table check.
int SerializeMembers(void *pObj, MetaClassDescription *pDesc, SerializedVersionInfo *info, MetaStream *stream,
                     bool useBlocks) {
    if (pObj == nullptr)
        return eMetaOpFail;
    if (!info->mbWalkResolved)
        ResolveWalk(info, pDesc);
    bool ok = true;
    const bool writing = stream->IsWrite();
    const bool byPlan = !writing && sReadPlans;
    const SerializedVersionInfo::WalkStep *const end = info->mWalk.end();
    for (const SerializedVersionInfo::WalkStep *next = info->mWalk.begin(); next != end;) {
        const SerializedVersionInfo::WalkStep &step = *next;
        if (byPlan && step.mFixedSteps != 0) {
            // Taking the run's bytes at once is what reading them member by member from the
            // span would do.
            if (const uint8_t *bytes = stream->TakeHeldBytes(step.mFixedBytes)) {
                const SerializedVersionInfo::WalkStep *const stop = next + step.mFixedSteps;
                for (const SerializedVersionInfo::WalkStep *piece = next; piece != stop; piece += piece->mRunSteps) {
                    char *member = static_cast<char *>(pObj) + piece->mOffset;
                    if (piece->mPlainBytes != 0) {
                        std::memcpy(member, bytes, piece->mPlainBytes);
                        bytes += piece->mPlainBytes;
                    } else {
                        *reinterpret_cast<bool *>(member) = *bytes++ == '1';
                    }
                }
                next = stop;
                continue;
            }
        }
        if (step.mCoreKind == kEnterStep) {
            // What the inlined type's own default serialiser does before its members.
            if (useBlocks && step.mbBlocked)
                stream->BeginBlock();
            if (sLoadHeartbeat != nullptr)
                sLoadHeartbeat();
            SerializedVersionInfo *inner = SerializedVersionInfo::Retrieve(step.mpType);
            if (writing) {
                stream->AddVersionInfo(inner);
            } else if (!CheckReadVersion(stream, step.mpType, inner)) {
                // It reads none of its members; the walk goes on at its block's end.
                ok = false;
                next += step.mRunSteps;
                continue;
            }
            ++next;
            continue;
        }
        if (step.mCoreKind == kLeaveStep) {
            if (useBlocks && step.mbBlocked)
                stream->EndBlock();
            ++next;
            continue;
        }
        next += step.mRunSteps;
        void *member = static_cast<char *>(pObj) + step.mOffset;
        // Hot path, specialised on purpose: numbers move as their bytes, a whole run at once.
        if (step.mPlainBytes != 0) {
            if (writing)
                stream->WriteBytes(member, step.mPlainBytes);
            else if (stream->ReadBytes(member, step.mPlainBytes) != step.mPlainBytes)
                ok = false;
            continue;
        }
        bool blocked = useBlocks && step.mbBlocked;
        if (byPlan && blocked && step.mCoreKind == static_cast<uint8_t>(CoreValueKind::eString) &&
            stream->ReadExactBlockedString(*static_cast<String *>(member)))
            continue;
        if (blocked)
            stream->BeginBlock();
        int result;
        // The core values move here, exactly as their operation 20 would move them.
        switch (static_cast<CoreValueKind>(step.mCoreKind)) {
        case CoreValueKind::eString: result = stream->SerializeString(*static_cast<String *>(member)); break;
        case CoreValueKind::eBool: result = SerializeBoolValue(*stream, *static_cast<bool *>(member)); break;
        case CoreValueKind::eSymbol:
            result = SerializeSymbolValue(*stream, *static_cast<Symbol *>(member), step.mpType);
            break;
        default:
            result = step.mpPlainArray != nullptr
                         ? MetaContainerSerialize::SerializePlainArray(member, *step.mpPlainArray, stream)
                         : MetaContainerSerialize::kNotMoved;
            if (result == MetaContainerSerialize::kNotMoved)
                result = step.mSerialize(member, step.mpType, step.mpMember, stream);
            break;
        }
        if (blocked)
            stream->EndBlock();
        if (result == eMetaOpFail)
            ok = false;
    }
    // A read that failed anywhere (a short read inside a member counts) fails the object.
    if (stream->IsRead() && stream->HasFailed())
        ok = false;
    return ok ? eMetaOpSucceed : eMetaOpFail;
}

// The start both default serialisers share: the load heartbeat, the arguments and the skip rule.
// Answers the stream to go on with, or null with the result to return in `result`.
MetaStream *BeginDefaultSerialize(MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData,
                                  int &result) {
    if (sLoadHeartbeat != nullptr)
        sLoadHeartbeat();
    auto *stream = static_cast<MetaStream *>(pUserData);
    if (stream == nullptr || pDesc == nullptr) {
        result = eMetaOpFail;
        return nullptr;
    }
    if (IsSkipped(pDesc, pContext)) {
        result = eMetaOpNotHandled;
        return nullptr;
    }
    return stream;
}

// Operation 20 for objects whose type's class-table entry was checked once for the whole run
// (GetSerializeOperationForRun): the default serialiser less that check.
int SerializeDefaultVersionChecked(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    int result = eMetaOpFail;
    MetaStream *stream = BeginDefaultSerialize(pDesc, pContext, pUserData, result);
    if (stream == nullptr)
        return result;
    if (stream->HasFailed())
        return eMetaOpFail;
    return SerializeMembers(pObj, pDesc, SerializedVersionInfo::Retrieve(pDesc), stream, stream->HasTrackInfo());
}

} // namespace

int MetaOperation_SerializeDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData) {
    int result = eMetaOpFail;
    MetaStream *stream = BeginDefaultSerialize(pDesc, pContext, pUserData, result);
    if (stream == nullptr)
        return result;
    SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    if (stream->IsWrite()) {
        stream->AddVersionInfo(info);
    } else {
        // A stream that already failed has nothing trustworthy left to read.
        if (!CheckReadVersion(stream, pDesc, info))
            return eMetaOpFail;
    }
    return SerializeMembers(pObj, pDesc, info, stream, stream->HasTrackInfo());
}

int MetaOperation_LoadDefault(void *, MetaClassDescription *pDesc, MetaMemberDescription *, void *pUserData) {
    auto *request = static_cast<MetaOpLoadData *>(pUserData);
    if (request == nullptr || pDesc == nullptr)
        return eMetaOpFail;
    request->mpObject = nullptr;
    request->mbResult = false;
    MetaStream stream;
    if (!stream.Open(request->mFileName, MetaStream::eMetaStream_Read, 0))
        return stream.HasFailed() ? eMetaOpFail : eMetaOpSucceed;
    int32_t start = stream.GetPosition();
    void *object = pDesc->New();
    int read = eMetaOpFail;
    if (object == nullptr) {
        stream.SetFailed("no memory for the object being loaded");
    } else {
        read = PerformMetaSerialize(object, pDesc, nullptr, &stream);
    }
    // The file holds one object: bytes left behind it were meant for a reader of another form.
    if (read != eMetaOpFail && !stream.HasFailed() && stream.GetBytesLeft() > 0) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "%u bytes after the object were not read", stream.GetBytesLeft());
        stream.SetFailed(reason);
    }
    request->mHeapBytes = stream.GetPosition() - start;
    stream.Close();
    // A serialiser that answered failure read the object only in part, even when the stream
    // itself is fine (a value it could not place): such an object is not handed out either.
    if (stream.HasFailed() || read == eMetaOpFail) {
        // A half-read object is never handed out as loaded.
        if (object != nullptr)
            pDesc->Delete(object);
        return eMetaOpFail;
    }
    request->mpObject = object;
    request->mbResult = true;
    return eMetaOpSucceed;
}

MetaOperation GetSerializeOperation(MetaClassDescription *pDesc) {
    SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    if (info == nullptr)
        return &MetaOperation_SerializeDefault;
    if (info->mSerialize == nullptr) {
        MetaOperation own = pDesc->GetOperation(eMetaOpSerialize);
        info->mSerialize = own != nullptr ? own : &MetaOperation_SerializeDefault;
    }
    return info->mSerialize;
}

MetaOperation GetSerializeOperationForRun(MetaClassDescription *pDesc, MetaStream *pStream) {
    MetaOperation fn = GetSerializeOperation(pDesc);
    if (fn != &MetaOperation_SerializeDefault || pStream == nullptr || !pStream->IsRead() || pStream->HasFailed() ||
        IsSkipped(pDesc, nullptr))
        return fn;
    const MetaStream::ClassEntry *entry = pStream->GetVersionInfo(pDesc);
    SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    if (entry == nullptr || info == nullptr || entry->mVersionCrc != info->mVersionCrc)
        return fn; // each object reports the mismatch as it always has
    return &SerializeDefaultVersionChecked;
}

int PerformMetaSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                         MetaStream *pStream) {
    return GetSerializeOperation(pDesc)(pObj, pDesc, pContext, pStream);
}

void InitializeSerializeMetaOperations() {
    // Descriptions can be released and built again (shutdown of the type registry); the
    // serialiser of int tells whether this step's installations are still in place.
    static MetaClassDescription *sProbe = nullptr;
    static MetaOperation sProbeFn = nullptr;
    if (sProbe != nullptr && sProbe->IsInitialized() && sProbe->GetOperation(eMetaOpSerialize) == sProbeFn &&
        sProbeFn != nullptr)
        return;
    SetMetaOperationDefault(eMetaOpSerialize, &MetaOperation_SerializeDefault);
    SetMetaOperationDefault(eMetaOpGetVersionInfo, &MetaOperation_GetVersionInfoDefault);
    SetMetaOperationDefault(eMetaOpLoad, &MetaOperation_LoadDefault);
    MetaClassDescription::SetVersionInfoReleaser(&ReleaseVersionInfo);
    InstallCoreTypeSerializers();
    sProbe = GetMetaClassDescription<int>();
    sProbeFn = sProbe->GetOperation(eMetaOpSerialize);
}

void SetMetaLoadHeartbeat(MetaLoadHeartbeat heartbeat) { sLoadHeartbeat = heartbeat; }

void SetMetaReadPlans(bool enabled) { sReadPlans = enabled; }

bool GetMetaReadPlans() { return sReadPlans; }

uint32_t GetMinimumSerializedSize(MetaClassDescription *pDesc) {
    // Every container read asks: the answer is kept in the type's record (which lives exactly
    // as long as the description) and holds until the table changes.
    SerializedVersionInfo *info = SerializedVersionInfo::Retrieve(pDesc);
    if (info == nullptr)
        return 0;
    const uint32_t generation = sMinimumSizeGeneration.load(std::memory_order_acquire);
    if (info->mMinimumGeneration != generation) {
        info->mMinimumBytes = MinimumSerializedSize(pDesc, 0);
        info->mMinimumGeneration = generation;
    }
    return info->mMinimumBytes;
}

void SetMinimumSerializedSize(MetaClassDescription *pDesc, uint32_t bytes) {
    if (pDesc == nullptr)
        return;
    MinimumSizeTable &table = MinimumSizes();
    std::lock_guard<std::mutex> hold(table.mLock);
    if (bytes == 0)
        table.mSizes.erase(pDesc);
    else
        table.mSizes[pDesc] = bytes;
    // Generation 0 is never current: it marks a record that has not kept an answer yet.
    if (sMinimumSizeGeneration.fetch_add(1, std::memory_order_acq_rel) + 1 == 0)
        sMinimumSizeGeneration.store(1, std::memory_order_release);
}
