// Run-time type descriptions: one MetaClassDescription per described type (name, name hash,
// size, flags, member chain, numbered meta operations, object functions), the member records,
// the operation records and ids, and the description getter GetMetaClassDescription<T>.
// Invariants: a description carries eMetaClassInitialized exactly while it is on the global list
// (linked both ways, and entered in the hash index of the list, and in the extension index while
// it claims an extension); its mHash is the Symbol of its cleaned type name;
// within one operation list every id appears at most once; a member's chain order is its
// serialised order.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

#include "Core/Reflection/TypeName.h"

class String;
class Symbol;
struct Vector2;
class MetaClassDescription;
class MetaMemberDescription;
class SerializedVersionInfo;

// ---------------------------------------------------------------------------------------------
// Meta operations

// (object, its type, the member it was reached through or null, id-specific user data).
using MetaOperation = int (*)(void *pObj, MetaClassDescription *pObjDescription,
                              MetaMemberDescription *pContextDescription, void *pUserData);

enum MetaOpResult : int {
    eMetaOpFail = 0,
    eMetaOpSucceed = 1,
    eMetaOpNotHandled = 2, // the function did nothing; member walks count it as success
};

// Operation ids shared across subsystems; the user data of each is in MetaOperations.h. Ids that
// no part of the engine requests (2, 4, 16, 17, 29, 30, 32, 34, 36, 37, 39, 46) are still named,
// so that the types installing them spell the same number. No type installs 1, 5, 8, 33, 35,
// 38, 40, 43, 45 or 47, and none installs 21 (the default builds every version record).
enum MetaOpId : int {
    eMetaOpSetHandleObjectInfo = 0,
    eMetaOpPreloadDependantResources = 2, // answers 1 (a language resource loads its media first)
    eMetaOpAddToChoreInstance = 3,        // play the resource for a chore agent
    eMetaOpMarker4 = 4,                   // answers 1 (enum-like and editor types)
    eMetaOpConvertFrom = 6,
    eMetaOpCreateAnimMixer = 7,
    eMetaOpEquivalence = 9,
    eMetaOpFromString = 10,
    eMetaOpGetLength = 11,
    eMetaOpInterpolate = 12,
    eMetaOpLoadDependantResources = 13,
    eMetaOpIntrinsicMarker = 14, // installed on int, float and bool only; answers 1
    eMetaOpObjectState = 15,
    eMetaOpMarker16 = 16,
    eMetaOpMarker17 = 17,
    eMetaOpScriptLock = 18,
    eMetaOpScriptUnlock = 19,
    eMetaOpSerialize = 20,
    eMetaOpGetVersionInfo = 21,
    eMetaOpSetObjectName = 22,
    eMetaOpToString = 23,
    eMetaOpGetObjectName = 24,
    eMetaOpLoad = 25,
    eMetaOpUnlock = 26,
    eMetaOpLock = 27,
    eMetaOpCollectTyped = 28,
    eMetaOpRewriteHeader = 29,      // rewrite a sound file's header and sample data
    eMetaOpMarker30 = 30,           // writes 0 into the user data
    eMetaOpDlgObjIDWalk = 31,
    eMetaOpMarker32 = 32,
    eMetaOpMarker34 = 34,
    eMetaOpGetDlgObjID = 36,        // copies a dialog child's id into the user data
    eMetaOpStyleGuideWalk = 37,     // walks a style guide's palette classes and palettes
    eMetaOpAddLengthToProperties = 39,
    eMetaOpComparison = 41,
    eMetaOpArithmetic = 42,
    eMetaOpExists = 44,
    eMetaOpMarker46 = 46,
    eMetaOpCreateComputedValue = 48,
};

// One installed operation. Records are static objects of the registering code (or heap records
// of run-time descriptions) and are never freed by the reflection core.
struct MetaOperationDescription {
    int32_t id = 0;
    MetaOperation mpOpFn = nullptr; // null counts as not installed
    MetaOperationDescription *mpNext = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Flags

enum MetaClassFlag : uint32_t {
    eMetaClassNotSerialized = 0x1,      // default serialiser and version records skip the type
    eMetaClassNoBlock = 0x2,            // written without a block-size prefix when a member
    eMetaClassFlag4 = 0x4,              // set on primitives, String, handles; read elsewhere
    eMetaClassFlag8 = 0x8,              // dialog records, enum wrappers, script enums; read nowhere
    eMetaClassFlag20 = 0x20,            // EnumBase only; read nowhere
    eMetaClassContainer = 0x100,        // a ContainerInterface (script binding reads it)
    eMetaClassScriptEnum = 0x200,       // a run-time description of a script enumeration
    eMetaClassHeapAllocated = 0x400,    // description and name text made on the heap at run time
    eMetaClassScriptTable = 0x800,      // script objects push a Lua table for it (Rule)
    eMetaClassNoObjectState = 0x2000,   // left out of object-state hashing
    eMetaClassEnumWrapper = 0x8000,     // a nested enum class deriving from EnumBase (with 0x8)
    eMetaClassHandle = 0x20000,         // a Handle<T>
    eMetaClassFlag100000 = 0x100000,    // the dependency loader; read nowhere
    eMetaClassDeviceResource = 0x200000, // a resource backed by the graphics device; read nowhere
    eMetaClassFlag400000 = 0x400000,    // Symbol and ToolProps; read nowhere
    eMetaClassInitialized = 0x20000000, // initialised and on the global list
};

enum MetaMemberFlag : uint32_t {
    eMetaMemberNotSerialized = 0x1,
    eMetaMemberNoBlock = 0x2,
    eMetaMemberBaseClass = 0x10,
    eMetaMemberEditorOnly = 0x20, // carried as data; nothing in the core reads it
    eMetaMemberEnum = 0x40,
    eMetaMemberValueList = 0x80,
    eMetaMemberHeapAllocated = 0x400,
    eMetaMemberFlag1000 = 0x1000, // carried as data; read nowhere
    eMetaMemberNoObjectState = 0x2000,
    eMetaMemberFlagNames = 0x40000,
    eMetaMemberTypeResolved = 0x10000000,
};

// ---------------------------------------------------------------------------------------------
// Value lists of enumeration members and bit-name lists of flag members

enum MetaEnumNodeFlag : uint32_t {
    eMetaEnumHeapAllocated = 0x400, // node and name text on the heap (new / new[])
};

struct MetaEnumDescription {
    const char *mpEnumName = nullptr;
    uint32_t mFlags = 0;
    int32_t mEnumIntValue = 0;
    MetaEnumDescription *mpNext = nullptr;
};

struct MetaFlagDescription {
    const char *mpFlagName = nullptr;
    int32_t mFlagValue = 0;
    MetaFlagDescription *mpNext = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Object functions

struct MetaObjectFunctions {
    void *(*New)() = nullptr;
    void (*Delete)(void *pObj) = nullptr;
    void (*Construct)(void *pObj) = nullptr;
    void (*CopyConstruct)(void *pDest, const void *pSrc) = nullptr;
    void (*Destroy)(void *pObj) = nullptr;
    // Polymorphic types only: replaces the pointer by the most-derived object's address and
    // writes that object's real description.
    void (*CastToConcreteObject)(void **ppObj, MetaClassDescription **ppDesc) = nullptr;
};

using MetaDescriptionGetter = MetaClassDescription *(*)();

// ---------------------------------------------------------------------------------------------

class MetaMemberDescription {
public:
    const char *mpName = nullptr;
    int32_t mOffset = 0;
    uint32_t mFlags = 0;
    MetaClassDescription *mpHostClass = nullptr;
    MetaMemberDescription *mpNextMember = nullptr;
    MetaEnumDescription *mpEnumDescriptions = nullptr; // members with eMetaMemberEnum / ValueList
    MetaFlagDescription *mpFlagDescriptions = nullptr; // members with eMetaMemberFlagNames
    MetaDescriptionGetter mpGetMemberType = nullptr;   // resolved into mpMemberDesc on first use
    MetaClassDescription *mpMemberDesc = nullptr;

    // Sets every field for a (static) member record: used by builders, which may run again
    // after MetaClassDescription::ShutdownAll cleared the record.
    void Init(const char *name, int32_t offset, MetaDescriptionGetter memberType, uint32_t flags = 0);

    // The member's type description, resolving the getter once.
    MetaClassDescription *GetMemberType();

    // Frees heap value nodes and clears static ones (shutdown).
    void ReleaseValueLists();

    // A member record on the heap (flag eMetaMemberHeapAllocated); the name is copied.
    static MetaMemberDescription *NewRuntimeMember(const char *name, int32_t offset,
                                                   MetaDescriptionGetter memberType, uint32_t flags);
    // Prepends a heap value node (copied name) to the member's value list.
    void AddRuntimeEnumValue(const char *name, int32_t value);
};

class MetaClassDescription {
public:
    // Resource extension without the dot, or null. Set it only through SetExtension, which keeps
    // the index that lookups by extension use.
    const char *mpExt = nullptr;
    const char *mpTypeInfoName = nullptr;  // raw spelled name ("class Scene"), not cleaned
    uint64_t mHash = 0;                    // Symbol of the cleaned name
    uint32_t mFlags = 0;
    uint32_t mClassSize = 0;
    SerializedVersionInfo *mpCompiledSerializedVersionInfo = nullptr; // owned, built on request
    MetaMemberDescription *mpFirstMember = nullptr;
    MetaOperationDescription *mMetaOperationsList = nullptr;
    MetaClassDescription *mpNextMetaClassDescription = nullptr;
    const MetaObjectFunctions *mpVTable = nullptr;
    // Back link of the global list, so that a lookup moves its find to the head in O(1).
    MetaClassDescription *mpPrevMetaClassDescription = nullptr;

    // First-use set-up: stores the name, its hash, sets eMetaClassInitialized and joins the
    // head of the global list. Size, functions, extension, flags, operations and members are
    // the caller's (the getter's) to set afterwards.
    void Initialize(const char *typeInfoName);
    bool IsInitialized() const { return (mFlags & eMetaClassInitialized) != 0; }

    String GetTypeName() const;  // cleaned; empty when there is no name
    Symbol GetTypeSymbol() const; // computed anew; equals mHash
    bool IsHash(uint64_t hash) const { return mHash == hash; }

    static String CleanTypeName(const String &name);
    static String MapLegacyTypeName(const String &name);
    // The same rules on plain text (used before any String exists and by the two above).
    static std::string CleanTypeNameText(const char *name);
    static std::string MapLegacyTypeNameText(const char *name);

    // Global list lookups; a hit moves the description to the head of the list. Lookup by
    // hash goes through an index of the list, so it costs the same wherever the type sits.
    static MetaClassDescription *FindByHash(uint64_t hash);
    static MetaClassDescription *FindByHash(const Symbol &symbol);
    // By extension the answer is the claimant nearest the head (case ignored), else the sound
    // type for the file kinds it plays; the index of claimants keeps it from walking the list.
    static MetaClassDescription *FindByExtension(const char *ext);
    // Claims the extension (null: none) for this type; the text must outlive the description.
    void SetExtension(const char *ext);
    // The description that once was stored under a name whose hash is given, for the few types
    // this engine used to write under another name (files written then still name them so);
    // null for any other hash. Meta streams ask it for a class-table hash no description has.
    static MetaClassDescription *FindByFormerHash(uint64_t hash);
    static MetaClassDescription *GetFirstDescription(); // head of the global list

    bool IsDerivedFrom(MetaClassDescription *pBase);
    void *CastToBase(void *pObj, MetaClassDescription *pBase);
    MetaMemberDescription *GetMemberDescription(const char *name);
    MetaMemberDescription *GetMemberDescription(const String &name);
    // Appends a member to the chain and makes this description its host.
    void AddMember(MetaMemberDescription *pMember);

    // Object-function wrappers: nothing (or null) when the table or the entry is missing.
    void *New();
    void Delete(void *pObj);
    void Construct(void *pObj);
    void CopyConstruct(void *pDest, const void *pSrc);
    void Destroy(void *pObj);
    void CallObjectFunction(void **ppObj, MetaClassDescription **ppDesc); // CastToConcreteObject

    // Operations: lookup moves the found record to the head; the first install of an id wins.
    MetaOperation GetOperation(int id);
    void InstallOperation(MetaOperationDescription *pRecord);
    // Whether a record of the id is on the list (its function may be null); the list's order
    // is left as it is.
    bool HasOperation(int id) const;

    // Frees the version record and the members' heap data; clears static members.
    void ReleaseOwnedData();
    // Releases every description on the global list (process shutdown): heap descriptions are
    // freed, static ones cleared to zero so that their getters initialise them again.
    static void ShutdownAll();

    // A description made on the heap at run time (flag eMetaClassHeapAllocated; the name text
    // is copied), initialised and on the global list. ShutdownAll frees it.
    static MetaClassDescription *NewRuntimeDescription(const char *typeInfoName);

    // The owner of version records (the meta-stream code) says how they are freed.
    using VersionInfoReleaser = void (*)(SerializedVersionInfo *);
    static void SetVersionInfoReleaser(VersionInfoReleaser releaser);
};

// Installs `fn` under `Id` on `pDesc` through a record private to (Owner, Id). Owner names the
// described type, so a record is never shared between two descriptions.
// An id the description already has keeps its function, and the record is left untouched (it may
// be the one that is linked).
template <class Owner, int Id> inline void InstallMetaOperation(MetaClassDescription *pDesc, MetaOperation fn) {
    static MetaOperationDescription sRecord;
    if (pDesc->HasOperation(Id))
        return;
    sRecord.id = Id;
    sRecord.mpOpFn = fn;
    pDesc->InstallOperation(&sRecord);
}

// ---------------------------------------------------------------------------------------------
// Object functions generated from a type's constructors and destructor.

template <class T> struct MetaObjectFunctionsOf {
    static void *New() { return new (std::nothrow) T(); }
    static void Delete(void *p) { delete static_cast<T *>(p); }
    static void Construct(void *p) { new (p) T(); }
    static void CopyConstruct(void *d, const void *s) { new (d) T(*static_cast<const T *>(s)); }
    static void Destroy(void *p) { static_cast<T *>(p)->~T(); }
    // Polymorphic roots answer their object's real description through this virtual function.
    static void CastToConcrete(void **pp, MetaClassDescription **ppDesc) {
        if (*pp == nullptr)
            return;
        T *o = static_cast<T *>(*pp);
        *ppDesc = o->GetObjectMetaClassDescription();
        *pp = dynamic_cast<void *>(o);
    }

    static constexpr bool kCanNew = std::is_default_constructible_v<T> && !std::is_abstract_v<T>;
    static constexpr MetaObjectFunctions Make() {
        MetaObjectFunctions f;
        if constexpr (kCanNew) {
            f.New = &New;
            f.Construct = &Construct;
        }
        if constexpr (std::is_copy_constructible_v<T> && !std::is_abstract_v<T>)
            f.CopyConstruct = &CopyConstruct;
        if constexpr (std::is_destructible_v<T>) {
            f.Delete = &Delete;
            f.Destroy = &Destroy;
        }
        if constexpr (std::is_polymorphic_v<T> && requires(T *o) { o->GetObjectMetaClassDescription(); })
            f.CastToConcreteObject = &CastToConcrete;
        return f;
    }
    static constexpr MetaObjectFunctions sTable = Make();
};

// ---------------------------------------------------------------------------------------------
// The description getter. The first call initialises the description, records size and object
// functions, then runs the type's builder, the static member
//     static void InitMetaClassDescription(MetaClassDescription *pDesc);
// when the type has one (it sets flags, extension, members and operations; it may replace the
// object-function table). Member types are given as getters (&GetMetaClassDescription<M>) and
// resolved lazily, so builders never recurse. Builtins and the foreign core types (String,
// Symbol) have out-of-line specialisations declared below, so every translation unit uses the
// same one.
// The first-use steps every getter shares: name, hash and list entry, size, object functions.
template <class T> void MetaInitializeDescriptionOf(MetaClassDescription *pDesc) {
    pDesc->Initialize(GetMetaTypeName<T>());
    pDesc->mClassSize = sizeof(T);
    pDesc->mpVTable = &MetaObjectFunctionsOf<T>::sTable;
}

template <class T> MetaClassDescription *GetMetaClassDescription() {
    static MetaClassDescription sDesc;
    if (!sDesc.IsInitialized()) {
        MetaInitializeDescriptionOf<T>(&sDesc);
        // A raw pointer (the element of a map or array of addresses) is described by its name
        // and size alone: no object functions, no members, no operations.
        if constexpr (std::is_pointer_v<T>)
            sDesc.mpVTable = nullptr;
        else if constexpr (requires { T::InitMetaClassDescription(&sDesc); })
            T::InitMetaClassDescription(&sDesc);
    }
    return &sDesc;
}

template <> MetaClassDescription *GetMetaClassDescription<bool>();
template <> MetaClassDescription *GetMetaClassDescription<char>();
template <> MetaClassDescription *GetMetaClassDescription<signed char>();
template <> MetaClassDescription *GetMetaClassDescription<unsigned char>();
template <> MetaClassDescription *GetMetaClassDescription<short>();
template <> MetaClassDescription *GetMetaClassDescription<unsigned short>();
template <> MetaClassDescription *GetMetaClassDescription<int>();
template <> MetaClassDescription *GetMetaClassDescription<unsigned int>();
template <> MetaClassDescription *GetMetaClassDescription<Long32>();
template <> MetaClassDescription *GetMetaClassDescription<ULong32>();
template <> MetaClassDescription *GetMetaClassDescription<long>();               // "__int64"
template <> MetaClassDescription *GetMetaClassDescription<unsigned long>();      // "unsigned __int64"
template <> MetaClassDescription *GetMetaClassDescription<long long>();          // same as long
template <> MetaClassDescription *GetMetaClassDescription<unsigned long long>(); // same as unsigned long
template <> MetaClassDescription *GetMetaClassDescription<float>();
template <> MetaClassDescription *GetMetaClassDescription<double>();
template <> MetaClassDescription *GetMetaClassDescription<String>();
template <> MetaClassDescription *GetMetaClassDescription<Symbol>();
template <> MetaClassDescription *GetMetaClassDescription<Vector2>();
