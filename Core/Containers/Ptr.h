// Ptr<T>: the engine's pointer to a shared object. It is a plain address whose copy, assignment
// and release call the pointee type's count hook, PtrModifyRefCount(T *, int delta), so types that
// keep a use count see their holders and types that do not pay nothing. A type gets a hook by
// declaring a PtrModifyRefCount overload for itself next to it (found by argument-dependent
// lookup); every other type uses the do-nothing fallback below. Counts are plain integers, main
// thread only.
// Invariant: a non-null Ptr holds exactly one count (+1 taken when it took the address, -1 given
// when it lets go), and the hook runs only for non-null addresses.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

// Fallback hook: types without a use count. A type's own overload (exact or through a base class)
// always ranks above this conversion to void *.
inline void PtrModifyRefCount(const volatile void *, int) {}

class MetaClassDescription;

// The common element type under which every Ptr<T> is described (class flag 0x1: pointers are
// never serialised).
class PtrBase {
public:
    static constexpr const char kMetaTypeName[] = "class PtrBase";
};

// Sets up the description of a pointer type: class flag 0x1 and no object functions.
void DescribePtrType(MetaClassDescription *pDesc);

template <class T> class Ptr {
public:
    using element_type = T;

    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Taking an address counts it.
    Ptr(T *object) : mpObject(object) { AddRef(object); }
    Ptr(const Ptr &other) : mpObject(other.mpObject) { AddRef(mpObject); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ptr(const Ptr<U> &other) : mpObject(other.get()) {
        AddRef(mpObject);
    }
    // Moving hands the count over without touching it.
    Ptr(Ptr &&other) noexcept : mpObject(std::exchange(other.mpObject, nullptr)) {}
    ~Ptr() { reset(); }

    // The new object's +1 comes first, then the store, then the old object's -1: assigning a
    // pointer to itself never lets its object's count reach zero in between.
    Ptr &operator=(T *object) {
        AddRef(object);
        T *old = mpObject;
        mpObject = object;
        Release(old);
        return *this;
    }
    Ptr &operator=(const Ptr &other) { return *this = other.mpObject; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U *, T *>>> Ptr &operator=(const Ptr<U> &other) {
        return *this = other.get();
    }
    Ptr &operator=(Ptr &&other) noexcept {
        if (this != &other) {
            T *old = mpObject;
            mpObject = std::exchange(other.mpObject, nullptr);
            Release(old);
        }
        return *this;
    }
    Ptr &operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    // The field is cleared first, then the old object gets its -1, so a hook that deletes the
    // object (and with it, perhaps, this pointer's owner) never sees a stale address here.
    void reset() {
        T *old = mpObject;
        mpObject = nullptr;
        Release(old);
    }

    static void InitMetaClassDescription(MetaClassDescription *pDesc) { DescribePtrType(pDesc); }

    T *get() const { return mpObject; }
    T *operator->() const { return mpObject; }
    T &operator*() const { return *mpObject; }
    explicit operator bool() const { return mpObject != nullptr; }
    operator T *() const { return mpObject; }

    // Keys of ordered containers compare by address.
    friend bool operator<(const Ptr &a, const Ptr &b) { return std::less<const T *>()(a.mpObject, b.mpObject); }
    friend bool operator==(const Ptr &a, const Ptr &b) { return a.mpObject == b.mpObject; }
    friend bool operator==(const Ptr &a, std::nullptr_t) { return a.mpObject == nullptr; }

private:
    static void AddRef(T *object) {
        if (object != nullptr)
            PtrModifyRefCount(object, 1);
    }
    static void Release(T *object) {
        if (object != nullptr)
            PtrModifyRefCount(object, -1);
    }

    T *mpObject = nullptr;
};
