// Callback objects: a call with one value of type T, held by owners (property-key callbacks,
// option callbacks, playback-controller listeners, console listeners) that do not know the
// concrete class. FunctionBase is the abstract base; Function1<T> calls a plain function and
// Method1<C,T,P> a member function of an object held through P (a Ptr<C>). Records come from the
// size-class memory pools. Callbacks compare equal by class and target, so a function that was
// registered twice can be found and removed.
// Invariants: a callback sits in at most one list at a time (its ListNode links); its call kind
// says how the value is handed over (the value itself, or its address), and a callback only
// ever calls its target through the signature it was created with: a kind that asks for the
// other form of hand-over makes the call do nothing rather than call through a wrong type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Ptr.h"
#include "Core/Reflection/MetaClassDescription.h"

// How a callback hands the value to its target.
enum CallbackKind : uint16_t {
    eCallbackNone = 0,
    // Plain functions.
    eCallbackValue = 1,          // f(T)
    eCallbackPointer = 2,        // f(T *)
    eCallbackConstPointer = 3,   // f(const T *)
    eCallbackConstReference = 4, // f(const T &)
    eCallbackReference = 5,      // f(T &)
    // Member functions.
    eCallbackMethodValue = 6,             // (o->*m)(T)
    eCallbackMethodPointer = 7,           // (o->*m)(T *)
    eCallbackMethodConstPointer = 8,      // (o->*m)(const T *)
    eCallbackMethodConstReference = 9,    // (o->*m)(const T &)
    eCallbackMethodReference = 10,        // (o->*m)(T &)
    eCallbackConstMethodValue = 11,       // the same five on const member functions
    eCallbackConstMethodPointer = 12,
    eCallbackConstMethodConstPointer = 13,
    eCallbackConstMethodConstReference = 14,
    eCallbackConstMethodReference = 15,
};

// Pool storage of callback records: the size-class pool that serves a record's size (the heap
// when no pool does). The pool is looked up once per record type by the caller.
namespace CallbackStorage {
// The pool for records of `size` bytes, or null when only the heap serves that size.
void *FindPool(size_t size);
void *Alloc(void *pool, size_t size, const char *tag);
void Free(void *pool, void *block, size_t size);
} // namespace CallbackStorage

class FunctionBase : public ListNode<FunctionBase, 0> {
public:
    FunctionBase() = default;
    FunctionBase(const FunctionBase &) = delete;
    FunctionBase &operator=(const FunctionBase &) = delete;
    virtual ~FunctionBase() = default;

    // The target object of a member callback (null for plain functions).
    virtual void *GetObject() const { return nullptr; }
    // Same class and same target (function, and object for member callbacks).
    virtual bool IsEqual(const FunctionBase &other) const = 0;
    // The description of the argument type T (null for the base).
    virtual MetaClassDescription *GetArgumentClassDescription() const { return nullptr; }
    // Re-targets a member callback (the object must be of the callback's class C).
    virtual void SetObject(void *) {}
    // Calls the target with the value at `value` (read as a T). The second word is carried for
    // the callers' convenience and read by no callback class.
    virtual void Call(void *value, void *unused = nullptr) { (void)value, (void)unused; }

    // A callback that belongs to someone other than the list it sits in: clearing the list
    // (LinkedList::DeleteAll) unlinks it without deleting it.
    bool IsNotOwned() const { return (mFlags & kFlagNotOwned) != 0; }
    void SetNotOwned(bool notOwned) { mFlags = notOwned ? (mFlags | kFlagNotOwned) : (mFlags & ~kFlagNotOwned); }

    uint16_t GetCallKind() const { return mCallKind; }
    // Changes how the value is handed over (see the header comment for a mismatched kind).
    void SetCallKind(uint16_t kind) { mCallKind = kind; }

    // The two forms of hand-over.
    static bool PassesValue(uint16_t kind) { return kind == eCallbackValue || kind == eCallbackMethodValue || kind == eCallbackConstMethodValue; }
    static bool PassesAddress(uint16_t kind) { return (kind >= 2 && kind <= 5) || (kind >= 7 && kind <= 10) || (kind >= 12 && kind <= 15); }

    // Records that were not made by a class of their own are freed to the engine heap.
    static void *operator new(size_t size);
    static void operator delete(void *block, size_t size);

protected:
    static constexpr uint16_t kFlagNotOwned = 0x1;

    uint16_t mCallKind = eCallbackNone;
    uint16_t mFlags = 0;
};

// Callback lists (a controller's end listeners, a dialog instance's end listeners): removes the
// first element equal to `callback` (the same object, or FunctionBase::IsEqual), deleting it
// unless it is marked as not owned by the list. Answers whether one was removed.
bool DeleteEqualCallback(LinkedList<FunctionBase, 0> &list, const FunctionBase &callback);

// A call of a plain function with a T.
template <class T> class Function1 : public FunctionBase {
public:
    using ValueFn = void (*)(T);
    using PointerFn = void (*)(T *);
    using ConstPointerFn = void (*)(const T *);
    using ConstReferenceFn = void (*)(const T &);
    using ReferenceFn = void (*)(T &);

    explicit Function1(ValueFn fn) { Set(reinterpret_cast<GenericFn>(fn), eCallbackValue); }
    explicit Function1(PointerFn fn) { Set(reinterpret_cast<GenericFn>(fn), eCallbackPointer); }
    explicit Function1(ConstPointerFn fn) { Set(reinterpret_cast<GenericFn>(fn), eCallbackConstPointer); }
    explicit Function1(ConstReferenceFn fn) { Set(reinterpret_cast<GenericFn>(fn), eCallbackConstReference); }
    explicit Function1(ReferenceFn fn) { Set(reinterpret_cast<GenericFn>(fn), eCallbackReference); }

    bool IsEqual(const FunctionBase &other) const override {
        const Function1 *same = dynamic_cast<const Function1 *>(&other);
        return same != nullptr && same->mpFunction == mpFunction;
    }

    MetaClassDescription *GetArgumentClassDescription() const override {
        return GetMetaClassDescription<std::remove_cv_t<T>>();
    }

    void Call(void *value, void * = nullptr) override {
        if (mpFunction == nullptr)
            return;
        T *v = static_cast<T *>(value);
        if (mCallKind == eCallbackValue && mSignature == eCallbackValue) {
            if (v != nullptr) {
                // The function gets its own copy (a String copy, a set copy, a handle that
                // refers to the same resource), never the caller's object.
                T copy(*v);
                reinterpret_cast<ValueFn>(mpFunction)(std::move(copy));
            }
            return;
        }
        // Plain functions take kind 1 (the value) and kinds 2 to 5 (its address) only.
        if (mCallKind < eCallbackPointer || mCallKind > eCallbackReference || mSignature == eCallbackValue)
            return;
        switch (mSignature) {
        case eCallbackPointer: reinterpret_cast<PointerFn>(mpFunction)(v); break;
        case eCallbackConstPointer: reinterpret_cast<ConstPointerFn>(mpFunction)(v); break;
        case eCallbackConstReference:
            if (v != nullptr)
                reinterpret_cast<ConstReferenceFn>(mpFunction)(*v);
            break;
        case eCallbackReference:
            if (v != nullptr)
                reinterpret_cast<ReferenceFn>(mpFunction)(*v);
            break;
        default: break;
        }
    }

    static void *operator new(size_t size) {
        return CallbackStorage::Alloc(size == sizeof(Function1) ? Pool() : nullptr, size, "Function1");
    }
    static void operator delete(void *block, size_t size) {
        CallbackStorage::Free(size == sizeof(Function1) ? Pool() : nullptr, block, size);
    }

private:
    using GenericFn = void (*)();

    void Set(GenericFn fn, uint16_t kind) {
        mpFunction = fn;
        mSignature = kind;
        mCallKind = kind;
    }
    static void *Pool() {
        static void *spPool = CallbackStorage::FindPool(sizeof(Function1));
        return spPool;
    }

    GenericFn mpFunction = nullptr;
    uint16_t mSignature = eCallbackNone; // the kind the function was created with
};

// A call of a member function of C with a T, on an object held through P.
template <class C, class T, class P = Ptr<C>> class Method1 : public FunctionBase {
public:
    using ValueFn = void (C::*)(T);
    using PointerFn = void (C::*)(T *);
    using ConstPointerFn = void (C::*)(const T *);
    using ConstReferenceFn = void (C::*)(const T &);
    using ReferenceFn = void (C::*)(T &);
    using ConstValueFn = void (C::*)(T) const;
    using ConstPointerConstFn = void (C::*)(T *) const;
    using ConstConstPointerFn = void (C::*)(const T *) const;
    using ConstConstReferenceFn = void (C::*)(const T &) const;
    using ConstReferenceConstFn = void (C::*)(T &) const;

    Method1(C *target, ValueFn fn) : mTarget(target) { Set(fn, eCallbackMethodValue); }
    Method1(C *target, PointerFn fn) : mTarget(target) { Set(fn, eCallbackMethodPointer); }
    Method1(C *target, ConstPointerFn fn) : mTarget(target) { Set(fn, eCallbackMethodConstPointer); }
    Method1(C *target, ConstReferenceFn fn) : mTarget(target) { Set(fn, eCallbackMethodConstReference); }
    Method1(C *target, ReferenceFn fn) : mTarget(target) { Set(fn, eCallbackMethodReference); }
    Method1(C *target, ConstValueFn fn) : mTarget(target) { Set(fn, eCallbackConstMethodValue); }
    Method1(C *target, ConstPointerConstFn fn) : mTarget(target) { Set(fn, eCallbackConstMethodPointer); }
    Method1(C *target, ConstConstPointerFn fn) : mTarget(target) { Set(fn, eCallbackConstMethodConstPointer); }
    Method1(C *target, ConstConstReferenceFn fn) : mTarget(target) { Set(fn, eCallbackConstMethodConstReference); }
    Method1(C *target, ConstReferenceConstFn fn) : mTarget(target) { Set(fn, eCallbackConstMethodReference); }
    ~Method1() override { mTarget = nullptr; }

    void *GetObject() const override { return static_cast<void *>(TargetAddress()); }
    void SetObject(void *object) override { mTarget = static_cast<C *>(object); }

    // Same class, same member function (address, and this-adjustment when the address is not
    // null) and the same target object. Call kinds are not compared.
    bool IsEqual(const FunctionBase &other) const override {
        const Method1 *same = dynamic_cast<const Method1 *>(&other);
        if (same == nullptr || same->TargetAddress() != TargetAddress())
            return false;
        Words a = MethodWords(), b = same->MethodWords();
        if (a.address != b.address)
            return false;
        return a.address == 0 || a.adjustment == b.adjustment;
    }

    MetaClassDescription *GetArgumentClassDescription() const override {
        return GetMetaClassDescription<std::remove_cv_t<T>>();
    }

    // The vptr check is off here: it tests the object after the member pointer's this-adjustment
    // against C, which wrongly fails for a member of a base class reached through C.
    __attribute__((no_sanitize("vptr"))) void Call(void *value, void * = nullptr) override {
        C *target = TargetAddress();
        if (target == nullptr || MethodWords().address == 0 || mCallKind < eCallbackMethodValue ||
            mCallKind > eCallbackConstMethodReference)
            return;
        const bool valueSignature = PassesValue(mSignature);
        if (PassesValue(mCallKind) != valueSignature)
            return; // the kind asks for a hand-over the target was not made for
        T *v = static_cast<T *>(value);
        if ((valueSignature || IsReferenceSignature()) && v == nullptr)
            return;
        switch (mSignature) {
        case eCallbackMethodValue: (target->*Get<ValueFn>())(*v); break;
        case eCallbackMethodPointer: (target->*Get<PointerFn>())(v); break;
        case eCallbackMethodConstPointer: (target->*Get<ConstPointerFn>())(v); break;
        case eCallbackMethodConstReference: (target->*Get<ConstReferenceFn>())(*v); break;
        case eCallbackMethodReference: (target->*Get<ReferenceFn>())(*v); break;
        case eCallbackConstMethodValue: (target->*Get<ConstValueFn>())(*v); break;
        case eCallbackConstMethodPointer: (target->*Get<ConstPointerConstFn>())(v); break;
        case eCallbackConstMethodConstPointer: (target->*Get<ConstConstPointerFn>())(v); break;
        case eCallbackConstMethodConstReference: (target->*Get<ConstConstReferenceFn>())(*v); break;
        case eCallbackConstMethodReference: (target->*Get<ConstReferenceConstFn>())(*v); break;
        default: break;
        }
    }

    const P &GetTarget() const { return mTarget; }

    static void *operator new(size_t size) {
        return CallbackStorage::Alloc(size == sizeof(Method1) ? Pool() : nullptr, size, "Method1");
    }
    static void operator delete(void *block, size_t size) {
        CallbackStorage::Free(size == sizeof(Method1) ? Pool() : nullptr, block, size);
    }

private:
    // A member-function pointer is two words on this ABI: the function's address (or its
    // virtual-table offset plus one) and the this-adjustment.
    struct Words {
        uintptr_t address;
        ptrdiff_t adjustment;
    };
    static_assert(sizeof(ValueFn) == sizeof(Words), "member function pointers are two words");
    static_assert(sizeof(ConstReferenceConstFn) == sizeof(Words), "member function pointers are two words");

    template <class Fn> void Set(Fn fn, uint16_t kind) {
        static_assert(sizeof(Fn) == sizeof(mMethod));
        std::memcpy(mMethod, &fn, sizeof fn);
        mSignature = kind;
        mCallKind = kind;
    }
    template <class Fn> Fn Get() const {
        Fn fn;
        std::memcpy(&fn, mMethod, sizeof fn);
        return fn;
    }
    Words MethodWords() const {
        Words w;
        std::memcpy(&w, mMethod, sizeof w);
        return w;
    }
    bool IsReferenceSignature() const {
        return mSignature == eCallbackMethodConstReference || mSignature == eCallbackMethodReference ||
               mSignature == eCallbackConstMethodConstReference || mSignature == eCallbackConstMethodReference;
    }
    C *TargetAddress() const { return static_cast<C *>(mTarget); }
    static void *Pool() {
        static void *spPool = CallbackStorage::FindPool(sizeof(Method1));
        return spPool;
    }

    alignas(Words) unsigned char mMethod[sizeof(Words)] = {};
    uint16_t mSignature = eCallbackNone;
    P mTarget;
};
