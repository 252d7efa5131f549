// SerializedVersionInfo: the version record of a described type, whose 32-bit version CRC sums up
// the type's serialised layout (blocked or not, then each serialised member's name and its type's
// own version CRC). Meta streams list the CRC of every type they hold, and a reader accepts a
// type's data only when the stored CRC equals the running program's.
// Also here: the default serialiser (operation 20), the default version-record builder
// (operation 21), the default resource loader (operation 25) and the start-up step that installs
// them together with the serialisers of the core types.
// Invariants: a description owns at most one record, built once on first request and stored in
// the description before its members are visited (so a type reached again while its own record
// is being built sees a record, never an endless recursion); the CRC never depends on offsets,
// sizes or type names.
#pragma once

#include <cstdint>

#include "Core/Containers/DArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/String.h"
#include "Core/Symbol.h"

class MetaStream;

class SerializedVersionInfo {
public:
    struct MemberDesc {
        String mName;
        Symbol mTypeSymbol;
        bool mbBlocked = false;
        uint32_t mSize = 0;
        uint32_t mVersionCrc = 0;
    };

    String mFileName; // empty in every record this system builds
    Symbol mTypeSymbol;
    uint32_t mVersionCrc = 0;
    uint32_t mSize = 0;
    bool mbBlocked = false;
    DArray<MemberDesc> mMembers;

    // The default member walk, resolved once per type (a hot path, specialised on purpose): per
    // serialised member its offset, description, type and the serialiser its type runs (the
    // type's own operation 20, else the default walk), so walking an object makes no lookups.
    // Descriptions install their operations when they are set up, before their first record is
    // built, and never replace them; the resolution holds for the record's life.
    // A run of unblocked number members that lie back to back in the object moves as one piece
    // of mPlainBytes bytes (their stream form is their memory bytes, in member order); the run's
    // first step carries it and the run covers mRunSteps steps. A member whose serialiser is the
    // core one of String, bool or Symbol is moved by the walk itself (mCoreKind), and an array of
    // numbers straight through its access record (mpPlainArray), without the call.
    struct WalkStep {
        MetaMemberDescription *mpMember = nullptr;
        MetaClassDescription *mpType = nullptr;
        MetaOperation mSerialize = nullptr;
        const MetaContainerSerialize::PlainArrayAccess *mpPlainArray = nullptr;
        int32_t mOffset = 0;
        bool mbBlocked = false; // in a block when the file keeps block sizes
        uint8_t mCoreKind = 0;  // a CoreValueKind
        uint32_t mPlainBytes = 0;
        int32_t mRunSteps = 1;
        // Reading by plan: a step that starts two or more back-to-back members of fixed stored
        // size outside blocks (plain runs and bools) carries their mFixedBytes stored bytes and
        // the mFixedSteps steps they cover; when the stream's span holds them all they are
        // taken at once.
        uint32_t mFixedBytes = 0;
        int32_t mFixedSteps = 0;
    };
    DArray<WalkStep> mWalk;
    bool mbWalkResolved = false;
    // The type's operation 20 (its own, else the default walk), looked up once.
    MetaOperation mSerialize = nullptr;
    // Whether arrays of the type move as plain bytes, and the mark generation it was worked
    // out under (0: not yet).
    bool mbPlainBytes = false;
    uint32_t mPlainGeneration = 0;
    // GetMinimumSerializedSize's answer for the type, and the size table's generation it was
    // worked out under (0: none yet).
    uint32_t mMinimumBytes = 0;
    uint32_t mMinimumGeneration = 0;

    // The description's record, built on the first call (operation 21 of the type, else the
    // default builder). Null only for a null description. Every serialiser asks: once built,
    // the answer is one load.
    static SerializedVersionInfo *Retrieve(MetaClassDescription *pDesc) {
        if (pDesc != nullptr && pDesc->mpCompiledSerializedVersionInfo != nullptr)
            return pDesc->mpCompiledSerializedVersionInfo;
        return Build(pDesc);
    }

    static constexpr const char kMetaTypeName[] = "class SerializedVersionInfo";

private:
    static SerializedVersionInfo *Build(MetaClassDescription *pDesc);
};

// The record of a description (the same as SerializedVersionInfo::Retrieve).
inline SerializedVersionInfo *GetSerializedVersionInfo(MetaClassDescription *pDesc) {
    return SerializedVersionInfo::Retrieve(pDesc);
}

// The user data of operation 25: the resource record fills the name and reads the rest.
struct MetaOpLoadData {
    String mFileName;
    int32_t mHeapBytes = 0;   // out: stream bytes the object occupied
    void *mpObject = nullptr; // out: the new object (the caller owns it)
    bool mbResult = false;    // out: the file opened and an object was made
};

// Default of operation 21 (user data: the record to fill). Answers 2 for a type or member that
// is not serialised, else 1.
int MetaOperation_GetVersionInfoDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                        void *pUserData);
// Default of operation 20 (user data: the MetaStream): the member walk with blocks and the
// class-table check. Answers 0 when anything failed, 2 for what is not serialised, else 1.
int MetaOperation_SerializeDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                   void *pUserData);
// Default of operation 25 (user data: MetaOpLoadData). Answers 0 when the stream failed or the
// object's serialiser answered failure (no object is handed out then), else 1.
int MetaOperation_LoadDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                              void *pUserData);

// The serialiser of a type: its own operation 20, else the default walk; looked up once per type
// and kept in its record (a null description answers the default, which fails).
MetaOperation GetSerializeOperation(MetaClassDescription *pDesc);
// The serialiser to run on many objects of one type in a row (the elements of a container) on
// this stream: GetSerializeOperation's answer, except that a reading stream whose class table
// accepts the type's version (the check the default serialiser makes per object, which cannot
// change while the stream reads) gets the default walk without that per-object check.
MetaOperation GetSerializeOperationForRun(MetaClassDescription *pDesc, MetaStream *pStream);

// Reading by plan: the default serialiser reads a run of fixed-size members from the stream's span
// at once, and a text in a block that holds exactly it in one step, instead of member by member
// (the plan being the type's resolved walk: offsets, sizes and the walks of nested records). On
// by default; off, every member is read step by step. Both read the same objects and fail alike.
void SetMetaReadPlans(bool enabled);
bool GetMetaReadPlans();

// Runs operation 20 on an object with the stream as user data (the type's own, else the default).
int PerformMetaSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, MetaStream *pStream);
template <class T> int PerformMetaSerialize(T *pObj, MetaStream *pStream) {
    return PerformMetaSerialize(pObj, GetMetaClassDescription<T>(), nullptr, pStream);
}

// Installs the defaults of operations 20, 21 and 25, the version-record releaser, and the
// serialisers of the builtins, String, Symbol, DebugString, Flags, BinaryBuffer, ToolProps and
// the math values. Runs once; later calls return at once. Every MetaStream calls it when it is
// made, so serialising never meets an uninstalled default.
void InitializeSerializeMetaOperations();

// The object cache's load heartbeat: the default serialiser calls it once per object before
// anything else, so long loads keep the cache's budget and loading display going. Null (the
// start) calls nothing.
using MetaLoadHeartbeat = void (*)();
void SetMetaLoadHeartbeat(MetaLoadHeartbeat heartbeat);

// The fewest bytes an object of the type can occupy in a stream (0 when it may occupy none or
// the serialiser is not known). Readers bound a count of such objects by the bytes left.
uint32_t GetMinimumSerializedSize(MetaClassDescription *pDesc);
// Records that the type's operation 20 always moves at least `bytes` bytes (0 clears it).
void SetMinimumSerializedSize(MetaClassDescription *pDesc, uint32_t bytes);
