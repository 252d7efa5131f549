// Weak pointers: WeakPtr<T> reads null once its object is destroyed. An object that can be weakly
// referenced derives from WeakPointerID, which holds the address of its WeakPointerSlot: a
// two-word record {object, weak count} from the "WeakPointerSlot" pool, taken by the first weak
// pointer to the object. The object's destructor clears the slot's object; the last weak pointer
// to let go of a cleared slot returns it to the pool.
// Invariants: a slot's weak count is the number of WeakPtr holding it; a slot lives while its
// object lives or its weak count is above 0, and goes back to the pool exactly once.
#pragma once

#include <cstdint>
#include <utility>

class MemoryPool;
class MetaClassDescription;
class WeakPointerID;

// Sets up the description of a weak pointer type: class flag 0x1 (never stored); the object
// functions stay those of the pointer itself (a copy adds a holder, destruction drops one).
void DescribeWeakPtrType(MetaClassDescription *pDesc);

struct WeakPointerSlot {
    WeakPointerID *mpObject;
    int32_t mWeakCount;

    // The "WeakPointerSlot" pool (created on first use, kept for the whole process so that
    // objects destroyed during static destruction can still give their slots back).
    static MemoryPool &GetPool();
    // Adds one holder to the object's slot, taking a slot from the pool for its first holder.
    // Null for a null object (or when the pool has no memory).
    static WeakPointerSlot *Acquire(WeakPointerID *object);
    // Drops one holder; a slot whose object is gone goes back to the pool with its last holder.
    static void Release(WeakPointerSlot *slot);
};

class WeakPointerID {
public:
    WeakPointerID() = default;
    // A copy is a different object: weak pointers to the original do not see it.
    WeakPointerID(const WeakPointerID &) {}
    WeakPointerID &operator=(const WeakPointerID &) { return *this; }
    // Clears the slot for its holders, or returns it to the pool when it has none.
    virtual ~WeakPointerID();

    WeakPointerSlot *mpWeakPointerSlot = nullptr;
};

template <class T> class WeakPtr {
public:
    WeakPtr() = default;
    WeakPtr(T *object) : mpSlot(WeakPointerSlot::Acquire(object)) {}
    WeakPtr(const WeakPtr &other) : mpSlot(other.mpSlot) {
        if (mpSlot != nullptr)
            ++mpSlot->mWeakCount;
    }
    WeakPtr(WeakPtr &&other) noexcept : mpSlot(std::exchange(other.mpSlot, nullptr)) {}
    ~WeakPtr() { reset(); }

    // The new slot's holder is added before the old one's is dropped, so assigning a weak
    // pointer to itself (or to the same object) never lets the slot go in between.
    WeakPtr &operator=(T *object) {
        Retarget(WeakPointerSlot::Acquire(object));
        return *this;
    }
    WeakPtr &operator=(const WeakPtr &other) {
        if (other.mpSlot != nullptr)
            ++other.mpSlot->mWeakCount;
        Retarget(other.mpSlot);
        return *this;
    }
    WeakPtr &operator=(WeakPtr &&other) noexcept {
        if (this != &other)
            Retarget(std::exchange(other.mpSlot, nullptr));
        return *this;
    }

    static void InitMetaClassDescription(MetaClassDescription *pDesc) { DescribeWeakPtrType(pDesc); }

    // The field is cleared first, then the slot loses this holder.
    void reset() {
        WeakPointerSlot *old = std::exchange(mpSlot, nullptr);
        WeakPointerSlot::Release(old);
    }

    // The object, or null when there is none or it is gone.
    T *get() const {
        if (mpSlot == nullptr || mpSlot->mpObject == nullptr)
            return nullptr;
        return static_cast<T *>(mpSlot->mpObject);
    }
    T *operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

    WeakPointerSlot *GetSlot() const { return mpSlot; }

private:
    void Retarget(WeakPointerSlot *slot) {
        WeakPointerSlot *old = std::exchange(mpSlot, slot);
        WeakPointerSlot::Release(old);
    }

    WeakPointerSlot *mpSlot = nullptr;
};
