// TlsPtr<T>: a registered thread-bound value. Each thread that uses a TlsPtr gets its own value,
// created on its first use and deleted when that thread ends (or when the TlsPtr itself is
// destroyed, for every thread still holding one).
// Invariant: a thread only ever sees the value it created; starting a thread touches no other
// thread's values (values are never shared, cleared or leaked across threads).
#pragma once

#include <functional>

class TlsPtrBase {
public:
    TlsPtrBase();
    virtual ~TlsPtrBase();
    TlsPtrBase(const TlsPtrBase &) = delete;
    TlsPtrBase &operator=(const TlsPtrBase &) = delete;

    virtual void *CreateValue() = 0;
    virtual void DeleteValue(void *value) = 0;

    // The registry of live TlsPtr values, in order of construction.
    static int GetRegisteredCount();
    static TlsPtrBase *GetFirst();
    TlsPtrBase *GetNext() const { return mpNext; }

protected:
    // The calling thread's value, created on first use.
    void *GetValue();
    // The calling thread's value, or null when it has none yet.
    void *PeekValue() const;
    // Deletes the calling thread's value; its next use creates a fresh one.
    void DeleteCurrentValue();
    // Visits the value of every thread that has one (under the registry lock).
    void ForEachValue(const std::function<void(void *)> &visit);
    // Deletes every thread's value and leaves the registry. Each TlsPtr<T> calls this from its
    // own destructor, while its DeleteValue can still run.
    void Unregister();

private:
    friend struct TlsThreadTable;
    int mSlot = -1;
    TlsPtrBase *mpPrev = nullptr;
    TlsPtrBase *mpNext = nullptr;
};

template <class T> class TlsPtr : public TlsPtrBase {
public:
    TlsPtr() = default;
    ~TlsPtr() override { Unregister(); }

    void *CreateValue() override { return new T(); }
    void DeleteValue(void *value) override { delete static_cast<T *>(value); }

    T *Get() { return static_cast<T *>(GetValue()); }
    T *Peek() const { return static_cast<T *>(PeekValue()); }
    T *operator->() { return Get(); }
    T &operator*() { return *Get(); }
    void Reset() { DeleteCurrentValue(); }
    void ForEach(const std::function<void(T &)> &visit) {
        ForEachValue([&visit](void *value) { visit(*static_cast<T *>(value)); });
    }
};
