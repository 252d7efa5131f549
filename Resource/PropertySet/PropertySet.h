// PropertySet: the engine's key/value objects. A set maps Symbol keys to typed values
// (PropertyValue) and inherits every key it does not hold itself from an ordered list of parent
// sets, searched depth-first (a parent's own ancestors before the next parent). Sets are "prop"
// resources, loaded and saved through their records, or made at run time without a file. A
// change of a key (set, created, inherited through a new parent, removed) flags the callbacks
// registered on that key, in the set and in every set that inherits the key; the flagged
// callbacks run later, batched per set, when the game dispatches pending changes.
//
// Pieces: keys and parents (PropertySet.cpp); change callbacks, the dirty list and the
// post-load queue (PropertySetCallbacks.cpp); the "prop" file form and the type description
// (PropertySetFile.cpp); the callback kind that mirrors a key into another set
// (PropertyKeyFunction.h).
//
// Invariants:
// - no set is its own ancestor: AddParent refuses a parent whose ancestry holds the set, and a
//   set read from a file drops such a parent when it attaches; every depth-first walk also
//   marks the sets on its path and never enters one twice, so even a cycle that slipped in
//   cannot recurse without end;
// - a set's children list holds each child once, and a set holds one lock on its own record
//   exactly while it has children (so a set others inherit from is never unloaded);
// - a set is on the dirty list exactly while its change marker 0x1 is set;
// - callbacks and entries removed while callbacks run are unlinked at once but deleted only
//   when the outermost dispatch ends, and a dispatch stops touching a set that a callback
//   destroyed;
// - a destroyed set leaves every list that can reach it (dirty list, post-load queue, its
//   parents' children lists, its children's parent lists) and its record no longer names it;
// - a search through parents answered from a set's lookup cache gives what the walk gives: the
//   same record, and the same parents' records stamped with the frame (see FindCachedKey).
// Main thread only, except the post-load queue, which is per thread.
#pragma once

#include <cstdint>
#include <new>

#include "Core/Containers/DArray.h"
#include "Core/Containers/Function.h"
#include "Core/Containers/IntrusiveSet.h"
#include "Core/Containers/LinkedList.h"
#include "Core/Containers/List.h"
#include "Core/Containers/Set.h"
#include "Core/Heap.h"
#include "Core/MemoryPool.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/PropertyValue.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "Resource/ObjCache/Handle.h"

class PropertySet;

// Objects of T made with new come from T's named fixed-size pool (a class derived from T with
// another size from the heap). T names its pool and sizes: kPoolName, kPoolInitial, kPoolGrowth.
// The pool lives for the whole process, so objects released during static destruction can
// still go back to it.
template <class T> struct PooledObject {
    static MemoryPool &Pool() {
        static MemoryPool *sPool =
            new MemoryPool(T::kPoolName, static_cast<int32_t>(sizeof(T)), T::kPoolInitial, T::kPoolGrowth);
        return *sPool;
    }
    static void *operator new(size_t size, const std::nothrow_t &) noexcept {
        return size == sizeof(T) ? Pool().Alloc() : Heap::Alloc(size);
    }
    static void *operator new(size_t size) {
        void *block = operator new(size, std::nothrow);
        if (block == nullptr)
            throw std::bad_alloc();
        return block;
    }
    static void *operator new(size_t, void *address) noexcept { return address; }
    static void operator delete(void *block, size_t size) {
        if (block == nullptr)
            return;
        if (size == sizeof(T))
            Pool().Free(block);
        else
            Heap::Free(block);
    }
    static void operator delete(void *block, const std::nothrow_t &) noexcept { operator delete(block, sizeof(T)); }
    static void operator delete(void *, void *) noexcept {}
};

struct TagPropertyKeyInfoSet {
    static constexpr const char kMetaTypeName[] = "struct TagPropertyKeyInfoSet";
};

class PropertySet : public ListNode<PropertySet, 0>, public PooledObject<PropertySet> {
public:
    static constexpr const char kMetaTypeName[] = "class PropertySet";
    static constexpr const char kPoolName[] = "PropertySet";
    static constexpr int32_t kPoolInitial = 256, kPoolGrowth = 128;

    enum PropertyFlag : uint32_t {
        eRuntime = 0x10,          // made at run time (CreateRuntimePropertySet)
        eNestedSet = 0x400,       // the file carries a nested set after the keys
        eNotSerializable = 0x800,
        ePostLoadQueued = 0x1000, // waiting in the post-load queue
        ePostLoadLocked = 0x2000, // its record holds a lock for that wait
        eReadingKeys = 0x8000,    // cleared while the keys of a file are read
        ePrivate = 0x10000,       // keys not imported, not adopted or written as a parent
    };
    enum ChangeMarker : uint32_t {
        eMarkQueued = 0x1,
        eMarkCallbackKeyChanged = 0x10,
        eMarkKeysAdded = 0x20,
        eMarkRemovalsPending = 0x40,
        eMarkParentRemoved = 0x200,
    };

    // One key: its flags, its Symbol and its value, a node of the set's key tree. From the pool
    // "PropertySet::KeyInfo".
    struct KeyInfo : public IntrusiveSetHook<TagPropertyKeyInfoSet>, public PooledObject<KeyInfo> {
        enum : uint32_t {
            eRemovalPending = 0x1,
            eKeep = 0x2,            // never removed as redundant
            eNoFullCallbacks = 0x4, // passed over by CallAllCallbacks
        };
        static constexpr const char kMetaTypeName[] = "struct PropertySet::KeyInfo";
        static constexpr const char kPoolName[] = "PropertySet::KeyInfo";
        static constexpr int32_t kPoolInitial = 2048, kPoolGrowth = 1024;

        uint32_t mFlags = 0;
        Symbol mKeyName;
        PropertyValue mValue;

        KeyInfo() = default;
        KeyInfo(const KeyInfo &other) : IntrusiveSetHook<TagPropertyKeyInfoSet>(), mFlags(other.mFlags),
                                         mKeyName(other.mKeyName), mValue(other.mValue) {}
        KeyInfo &operator=(const KeyInfo &) = delete;

        // Every write: clears the removal-pending flag, assigns the value (a copy of `pValue`,
        // or the type's default for null), makes a changed cache-managed set non-purgeable and
        // notifies the change.
        void SetValue(PropertySet *pSet, const void *pValue, MetaClassDescription *pType);
        const Symbol &GetIntrusiveSetKey(TagPropertyKeyInfoSet) const { return mKeyName; }

        // Members "mKeyName", "mValue"; operation 15.
        static void InitMetaClassDescription(MetaClassDescription *pDesc);
    };

    // The callbacks of one key in one set. From the pool "PropertySet::KeyCallbacks".
    struct KeyCallbacks : public ListNode<KeyCallbacks, 0>, public PooledObject<KeyCallbacks> {
        enum : uint32_t { eDirty = 0x1 };
        static constexpr const char kPoolName[] = "PropertySet::KeyCallbacks";
        static constexpr int32_t kPoolInitial = 512, kPoolGrowth = 256;
        Symbol mKey;
        uint32_t mFlags = 0;
        LinkedList<FunctionBase, 0> mCallbacks;
    };

    using KeyMap = IntrusiveSet<Symbol, KeyInfo, TagPropertyKeyInfoSet, std::less<Symbol>>;

    // The parents, in search order: a List<Handle<PropertySet>> in memory and in files (the
    // member is described as one). Every change made through it advances the key generation
    // (see FindCachedKey), so no remembered lookup outlives the parents it went through.
    class ParentList : public List<Handle<PropertySet>> {
        using Base = List<Handle<PropertySet>>;

    public:
        ParentList() = default;
        ParentList(const ParentList &other) : Base(other) {}
        ParentList &operator=(const ParentList &other) { return Assign(other); }
        ParentList &operator=(const Base &other) { return Assign(other); }
        ParentList &operator=(Base &&other) noexcept {
            ++sKeyGeneration;
            Base::operator=(std::move(other));
            return *this;
        }
        template <class... Args> iterator Emplace(iterator position, Args &&...args) {
            ++sKeyGeneration;
            return Base::Emplace(position, std::forward<Args>(args)...);
        }
        template <class... Args> Handle<PropertySet> &PushBack(Args &&...args) {
            return *Emplace(end(), std::forward<Args>(args)...);
        }
        template <class... Args> Handle<PropertySet> &PushFront(Args &&...args) {
            return *Emplace(begin(), std::forward<Args>(args)...);
        }
        iterator Erase(iterator position) {
            ++sKeyGeneration;
            return Base::Erase(position);
        }
        void PopFront() {
            ++sKeyGeneration;
            Base::PopFront();
        }
        void PopBack() {
            ++sKeyGeneration;
            Base::PopBack();
        }
        bool Remove(const Handle<PropertySet> &value) {
            ++sKeyGeneration;
            return Base::Remove(value);
        }
        void Clear() {
            ++sKeyGeneration;
            Base::Clear();
        }

    private:
        ParentList &Assign(const Base &other) {
            ++sKeyGeneration;
            Base::operator=(other);
            return *this;
        }
    };

    // --- Fields ----------------------------------------------------------------------------
    int32_t mPropVersion = 0;
    Flags mPropertyFlags;
    uint32_t mChangeMarkers = 0;
    LinkedList<KeyCallbacks, 0> mKeyCallbacks;
    ParentList mParentList;
    DArray<PropertySet *> mChildren;
    KeyMap mKeyMap;

    // --- Life ------------------------------------------------------------------------------
    PropertySet() = default;
    // An empty set that then imports every key of the source (not its parents).
    PropertySet(const PropertySet &source);
    PropertySet &operator=(const PropertySet &) = delete;
    ~PropertySet();
    static void ConstructInPlace(void *address) { new (address) PropertySet(); }


    // --- Keys ------------------------------------------------------------------------------
    // Every read goes through here: the local key (even with its removal pending); with
    // create, a new local key; with parents, the first hit depth-first.
    KeyInfo *GetKeyInfo(const Symbol &key, bool create, bool searchParents);
    bool ExistKey(const Symbol &key, bool searchParents) { return GetKeyInfo(key, false, searchParents) != nullptr; }
    bool ExistsInParents(const Symbol &key);
    void *GetKeyValuePtr(const Symbol &key, bool searchParents);
    MetaClassDescription *GetKeyMetaClassDescription(const Symbol &key);
    void CreateKey(const Symbol &key, MetaClassDescription *pType);
    // Marks the local key for removal (it goes at the next dispatch); false when the set does
    // not hold the key itself.
    bool RemoveKey(const Symbol &key);
    bool CancelKeyRemoval(const Symbol &key);
    void PromoteKeyToLocal(const Symbol &key);
    void GetKeys(Set<Symbol> &keys, bool includeParents);
    bool HasKeysOf(PropertySet &other);
    Handle<PropertySet> GetKeyOwnerHandle(const Symbol &key);
    Handle<PropertySet> GetKeyDefiningSet(const Symbol &key);
    int CountDefinedKeys();
    void RemoveRedundantKeys();
    // Frees every key (no notification); with the flag, every callback and entry too.
    void ClearKeys(bool alsoCallbacks);
    void Clear();
    void ImportKeysFrom(PropertySet &source, bool recursive, bool addParents, const Handle<PropertySet> &filter);

    // --- Typed access ----------------------------------------------------------------------
    // Sets the key to *pValue (T's description); with `replace` false nothing happens when
    // the key exists here or in any parent. Answers whether it set the key.
    template <class T> bool SetKeyValue(const Symbol &key, const T *pValue, bool replace) {
        return SetTypedValue(key, pValue, GetMetaClassDescription<T>(), replace);
    }
    template <class T> bool SetKeyValue(const Symbol &key, const T &value) { return SetKeyValue(key, &value, true); }
    // Copies the value of a key that holds a T into `out`: locally, or with `searchMode` 1 in
    // the parents depth-first (a set whose key holds another type answers nothing and the
    // search goes on). False, leaving `out` alone, when no T is found.
    template <class T> bool GetKeyValue(const Symbol &key, T &out, int searchMode) {
        const T *found = static_cast<const T *>(FindTypedValue(key, GetMetaClassDescription<T>(), searchMode == 1, false));
        if (found == nullptr)
            return false;
        if (found != &out)
            out = *found;
        return true;
    }
    // The stored T, or null; a local key of another type answers null without searching on.
    template <class T> T *GetKeyValuePtr(const Symbol &key, bool searchParents) {
        return static_cast<T *>(FindTypedValue(key, GetMetaClassDescription<T>(), searchParents, true));
    }

    // --- Parents and children --------------------------------------------------------------
    bool AddParent(const Handle<PropertySet> &parent, bool notify);
    // Mode 0 detaches; modes 1 and 2 also remove the local keys that the parent defined.
    void RemoveParent(const Handle<PropertySet> &parent, int mode);
    void ClearParents();
    void DetachChildren();
    bool IsMyParent(const HandleBase &handle, bool recursive);
    void GetParents(Set<Handle<PropertySet>> &parents, bool recursive);
    // Whether the set is this set or one of its ancestors (reached as an object, or by a handle to
    // its own record).
    bool HasAncestor(const PropertySet *set);
    // A parent is usable when its record holds an object, or is loaded, unloaded to be loaded
    // again or known to exist (0x2C000), or is not failed and exists.
    static bool IsUsable(const HandleBase &handle);
    // After its file was read: reaches (loading) every parent and enters this set as its child.
    void AttachToParents();

    // The key generation: advanced whenever any set gains or loses a key, changes its parents, is
    // read from a file or is destroyed. Whatever a caller remembers about sets (a set's address,
    // a key's record) holds while it is unchanged.
    static uint64_t GetKeyGeneration() { return sKeyGeneration; }

    // A set read only for its keys (a scratch copy): its read does not attach it to the parents
    // its file names.
    void SetReadForKeysOnly(bool on) { mbDiscardAfterRead = on; }

    // --- Records ---------------------------------------------------------------------------
    Handle<PropertySet> GetHandle();
    HandleObjectInfo *GetOwnRecord() const { return mpOwnRecord; }
    // The set keeps the first record it is given; see the source.
    void SetHandleObjectInfo(HandleObjectInfo *record);
    static Handle<PropertySet> GetHandleByName(PropertySet *set, const String &name);
    // The record's name, or the empty String.
    const String &GetName() const;

    // --- Callbacks (PropertySetCallbacks.cpp) ----------------------------------------------
    // The set owns the callbacks it is given: it deletes them when they are removed or when it
    // is cleared or destroyed.
    bool AddKeyCallback(const Symbol &key, FunctionBase *callback);
    // Typed helpers: a Function1<T> calling `fn` with the value (call kind 1) or with a const
    // reference to it (kind 4).
    template <class T> bool AddKeyCallback(const Symbol &key, void (*fn)(T)) {
        return AddKeyCallback(key, new Function1<T>(fn));
    }
    template <class T> bool AddKeyCallback(const Symbol &key, void (*fn)(const T &)) {
        return AddKeyCallback(key, new Function1<T>(fn));
    }
    // A Method1<C, T, Ptr<C>> calling the member function `fn` of `target` with the key's value:
    // by value (call kind 6), by reference (9) or by address (7), as the function takes it.
    template <class C, class T, class Fn> bool AddCallback(const Symbol &key, C *target, Fn fn) {
        return AddKeyCallback(key, new Method1<C, T, Ptr<C>>(target, fn));
    }
    // Deletes the first callback of the key that `callback` calls equal.
    bool RemoveKeyCallback(const Symbol &key, const FunctionBase &callback);
    void RemoveAllCallbacks(const void *owner);
    bool HasKeyCallback(const Symbol &key, const FunctionBase *callback);
    void NotifyKeyChanged(PropertySet *origin, const Symbol &key);
    void MarkModified(uint32_t markers);
    static void ProcessModifiedSets();
    void ProcessModified(bool withChildren);
    void CallAllCallbacks(int mode);
    void CallCallbacksOf(const void *owner, int mode);
    static LinkedList<PropertySet, 0> &GetDirtyList();
    static constexpr int kMaxDispatchPasses = 10;

    // --- Post-load queue -------------------------------------------------------------------
    static void BeginPostLoad();
    static void EndPostLoad();
    static int32_t GetPostLoadDepth();

    // --- Meta operations (PropertySetFile.cpp) ---------------------------------------------
    static int MetaOperation_Serialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                       void *pUserData);
    static int MetaOperation_Load(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                                  void *pUserData);
    // Extension "prop"; members "mPropVersion", "mPropertyFlags", "mParentList", "mKeyMap"
    // (the last skipped by the default walk); operations 20, 0, 25, 22.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    // One running dispatch (PropertySetCallbacks.cpp).
    struct DispatchFrame;

private:
    friend struct KeyInfo;

    // Marks a set as being on the current walk's path for the mark's life; `entered` is false when
    // the set already was (the walk must then not go into it again). Each kind of walk has its own
    // mark (the parents' direction by default).
    struct SearchMark {
        PropertySet *mpSet;
        bool PropertySet::*mpFlag;
        bool entered;
        explicit SearchMark(PropertySet *set, bool PropertySet::*flag = &PropertySet::mbOnSearchPath)
            : mpSet(set), mpFlag(flag), entered(!(set->*flag)) {
            if (entered)
                mpSet->*mpFlag = true;
        }
        ~SearchMark() {
            if (entered)
                mpSet->*mpFlag = false;
        }
        SearchMark(const SearchMark &) = delete;
        SearchMark &operator=(const SearchMark &) = delete;
    };

    // The depth-first walk every search shares: calls visit(parentHandle, parentSet) for each
    // usable parent that can be reached, in list order, until one answers true (then answers
    // true). Marks this set on the walk's path; a set already on it answers false at once.
    template <class Visit> bool VisitParents(Visit visit) {
        SearchMark mark(this);
        if (!mark.entered)
            return false;
        ParentWalk walk;
        for (Handle<PropertySet> &parent : mParentList) {
            if (!IsUsable(parent))
                continue;
            if (auto *set = static_cast<PropertySet *>(parent.GetObject()); set != nullptr && visit(parent, *set))
                return true;
        }
        return false;
    }

    // Counts the walks toward the parents under way: while one runs, sets carry its path marks
    // and a remembered lookup may not stand for a fresh one.
    struct ParentWalk {
        ParentWalk() { ++sParentWalks; }
        ~ParentWalk() { --sParentWalks; }
        ParentWalk(const ParentWalk &) = delete;
        ParentWalk &operator=(const ParentWalk &) = delete;
    };

    // What GetKeyInfo(key, false, true) answers, from the set's lookup cache (PropertySet.cpp):
    // false when the cache cannot answer and the walk must run. Always inlined into its two
    // callers: compiled in a batch with the library's other files, the compiler kept it out of
    // line, and the call with its register saves doubled the cost of a remembered search.
    [[gnu::always_inline]] inline bool FindCachedKey(const Symbol &key, KeyInfo *&found);
    bool FindUncachedKey(const Symbol &key, KeyInfo *&found);
    bool CanUseKeyCache() const { return sParentWalks == 0 && !mParentList.IsEmpty(); }
    struct KeyLookupCache;
    KeyLookupCache *LayOutKeyLookupPath();
    void DropKeyLookupCache();

    bool SetTypedValue(const Symbol &key, const void *pValue, MetaClassDescription *pType, bool replace);
    void *FindTypedValue(const Symbol &key, MetaClassDescription *pType, bool searchParents, bool stopAtLocal);
    // The set that holds the key as seen from here (this set or the nearest ancestor), and
    // the handle that reached it (null handle when it is this set).
    PropertySet *FindKeyOwner(const Symbol &key, HandleBase *pReachedBy);
    PropertySet *FindDefiningSet(const Symbol &key, HandleBase *pReachedBy);
    void AddChild(PropertySet *child, HandleObjectInfo *childsParentRecord);
    // Leaves a parent (as RemoveParent mode 0 does) that is named by its address and record.
    void DetachFromParent(PropertySet *parent, const HandleObjectInfo *parentRecord);
    void RemoveChild(PropertySet *child);
    bool HasChild(const PropertySet *child) const;
    void FreeKey(KeyInfo *key);
    KeyCallbacks *FindCallbacks(const Symbol &key);
    void DropEntry(KeyCallbacks *entry);
    void DeleteAllCallbacks();
    void RemovePendingKeys();
    // The passes of a dispatch; false when a callback destroyed the set.
    bool RunPasses(DispatchFrame &frame, bool allFirst, int mode, const void *owner, bool skipNoFull);
    void LeavePostLoadQueue();
    // After its file was read: attaches the set to its parents now (outside any load) or
    // queues it until the outermost load ends.
    void AttachOrQueueAfterRead();
    // Tells the running dispatches that this set is being destroyed.
    void LeaveDispatches();

    HandleObjectInfo *mpOwnRecord = nullptr;
    bool mbHoldsRecordCount = false; // the set counts its record (one not managed by the cache)
    // Path marks of the walks, one per direction, so a walk of one kind inside another (a
    // parent search inside a notification of children) is never refused by the other's mark.
    bool mbOnSearchPath = false; // a walk toward the parents is inside this set
    bool mbNotifying = false;    // a notification toward the children is inside this set
    bool mbImporting = false;    // an import is reading this set
    bool mbDispatching = false;  // this set's callbacks are being dispatched
    bool mbDiscardAfterRead = false; // a scratch set read only to skip its bytes
    KeyLookupCache *mpKeyLookupCache = nullptr; // made at the first search through parents

    // Advanced whenever any set gains or loses a key, changes its parents, is read from a file
    // or is destroyed: a lookup cache of another generation starts over.
    static inline uint64_t sKeyGeneration = 1;
    static inline int32_t sParentWalks = 0;
};


// Makes a set that lives without a file under the name (or gives the usable set of that name),
// marks its record non-purgeable and answers its handle. The null handle when no cache exists.
Handle<PropertySet> CreateRuntimePropertySet(const String &name);
