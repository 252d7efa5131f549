// Running meta operations: the calling pattern (the type's own function, else the id's default),
// the member walk shared by most defaults, the default of every id, and the user-data records
// that the ids take. Invariant: results are 0 (failure), 1 (success) or 2 (not handled, which a
// member walk counts as success); a record whose function is null counts as missing.
#pragma once

#include <cstdint>

#include "Core/Reflection/MetaClassDescription.h"

// ---------------------------------------------------------------------------------------------
// User data of the shared ids

struct MetaOpComparisonData { // 41
    bool mbEqual = false;
    bool mbGreater = false; // this object is greater than the other
    bool mbLess = false;    // this object is less than the other
    const void *mpOther = nullptr;
};

struct MetaOpEquivalenceData { // 9
    bool mbEqual = false;
    const void *mpOther = nullptr;
};

struct MetaOpObjectStateData { // 15
    uint32_t mCrc = 0;
    bool mbTrace = false;
};

struct MetaOpConvertFromData { // 6
    const void *mpFrom = nullptr;
    MetaClassDescription *mpFromDescription = nullptr;
};

struct MetaOpInterpolateData { // 12
    float mFactor = 0.0f;
    const void *mpTarget = nullptr;
};

enum MetaArithmeticCode : int32_t { eMetaArithmeticAdd = 0, eMetaArithmeticSubtract = 1 };

struct MetaOpArithmeticData { // 42: result = value + delta (code 0) or value - delta (code 1)
    int32_t mCode = eMetaArithmeticAdd;
    const void *mpDelta = nullptr;
    void *mpResult = nullptr;
};

// 28: collects the addresses of every sub-object of a wanted type. The array grows by its
// capacity, at least 8 entries at a time, and is freed with the record.
enum MetaCollectFlag : uint32_t { eMetaCollectDerived = 0x2 };

struct MetaOpCollectTypedData {
    void **mpObjects = nullptr;
    int32_t mSize = 0;
    int32_t mCapacity = 0;
    MetaClassDescription *mpWantedType = nullptr;
    uint32_t mFlags = 0;

    MetaOpCollectTypedData() = default;
    MetaOpCollectTypedData(const MetaOpCollectTypedData &) = delete;
    MetaOpCollectTypedData &operator=(const MetaOpCollectTypedData &) = delete;
    ~MetaOpCollectTypedData();
    bool Add(void *pObj);
};

// ---------------------------------------------------------------------------------------------
// Calling pattern and member walk

// The function that runs for `id` when a type installs none (null: the caller decides, as for
// 11 and 12; callers of PerformMetaOperation then get 2).
MetaOperation GetMetaOperationDefault(int id);

// The defaults of 20 (default serialiser), 21 (version record builder), 25 (default loader)
// and 44 (existence test) belong to the meta-stream and file-system code, which install them
// here at start-up. Until then these ids answer 0. Other ids keep their built-in defaults.
bool SetMetaOperationDefault(int id, MetaOperation fn);

// Runs `id` on the object: the type's function when it has one, else `defaultFn`; with no
// function at all the answer is 2.
int PerformMetaOperation(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int id,
                         MetaOperation defaultFn, void *pUserData);
// The same with the id's own default.
int PerformMetaOperation(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int id,
                         void *pUserData);

// Runs `id` on every member (base classes included) in chain order; a member whose type lacks
// the id runs `defaultFn`, or counts as 2 when none is given. Answers 1 when every answer was
// non-zero, else 0.
int PerformOperationOnMembers(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, int id,
                              MetaOperation defaultFn, void *pUserData);

// ---------------------------------------------------------------------------------------------
// Defaults with bodies of their own

int MetaOperation_ConvertFromDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
// Equal when the bytes are, but padding: a record whose bytes hold padding (its own between or
// after its described members, or a member's) compares each described member by its own type's
// equivalence and the bytes no member covers that are not padding; any other type, its bytes.
// Padding is what a copy leaves as the fresh memory held it. Bytes no member covers count as
// padding when they can be: not at the record's start, and fewer than the alignment of what
// follows them can be (at most 8). A field left out of a description that small (a flag or a
// count before an 8-byte member) would be taken for padding: such a record describes the field or
// installs an equivalence of its own. Sets the flag and answers 0.
int MetaOperation_EquivalenceDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
// An equivalence a record installs when its bytes do not say whether two are equal (padding a copy
// leaves as fresh memory held it, a container's storage address): equal when every described
// member is, each by its own type's equivalence.
int MetaOperation_EquivalenceMemberwise(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_ObjectStateDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_ComparisonDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_ArithmeticDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_CollectTypedDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_DlgObjIDWalkDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);
int MetaOperation_GetObjectNameDefault(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext, void *pUserData);

// Writes a reflection message (already ending in "\n") to the console at level 0, no channel.
void MetaWriteConsole(const char *text);
