// Deque<T>: a ContainerInterface over a double-ended queue whose blocks come from the engine heap.
// Through the interface, elements are reached by index from the front, added only at the back,
// and never replaced in place; the engine's own code pushes and pops at both ends.
// Invariants: GetNumElements() is the element count; an index outside [0, count) reaches no
// element.
#pragma once

#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Heap.h"

#include <deque>
#include <string>
#include <utility>

template <class T> class Deque : public ContainerInterface {
    using Queue = std::deque<T, StdAllocator<T>>;

public:
    using iterator = typename Queue::iterator;
    using const_iterator = typename Queue::const_iterator;

    Deque() = default;
    Deque(const Deque &other) : ContainerInterface(), mQueue(other.mQueue) {}
    Deque(Deque &&other) noexcept : ContainerInterface(), mQueue(std::move(other.mQueue)) {}
    ~Deque() override = default;
    Deque &operator=(const Deque &other) {
        if (this != &other)
            mQueue = other.mQueue;
        return *this;
    }
    Deque &operator=(Deque &&other) noexcept {
        if (this != &other)
            mQueue = std::move(other.mQueue);
        return *this;
    }

    // ---- the engine's own interface ----------------------------------------------------------

    int32_t GetSize() const { return int32_t(mQueue.size()); }
    bool IsEmpty() const { return mQueue.empty(); }
    T &operator[](int32_t i) { return mQueue[size_t(i)]; }
    const T &operator[](int32_t i) const { return mQueue[size_t(i)]; }
    iterator begin() { return mQueue.begin(); }
    iterator end() { return mQueue.end(); }
    const_iterator begin() const { return mQueue.begin(); }
    const_iterator end() const { return mQueue.end(); }
    T &Front() { return mQueue.front(); }
    T &Back() { return mQueue.back(); }

    void PushBack(const T &value) { mQueue.push_back(value); }
    void PushBack(T &&value) { mQueue.push_back(std::move(value)); }
    void PushFront(const T &value) { mQueue.push_front(value); }
    void PushFront(T &&value) { mQueue.push_front(std::move(value)); }
    // Popping an empty queue does nothing.
    void PopFront() {
        if (!mQueue.empty())
            mQueue.pop_front();
    }
    void PopBack() {
        if (!mQueue.empty())
            mQueue.pop_back();
    }
    void Clear() { mQueue.clear(); }

    // ---- ContainerInterface ------------------------------------------------------------------

    MetaClassDescription *GetElementClassDescription() override { return ContainerMeta::ElementDescription<T>(); }
    int GetNumElements() const override { return int(mQueue.size()); }
    String GetElementName(int index) override { return IndexName(index); }
    void *GetElement(int index) override {
        if (index < 0 || index >= GetNumElements())
            return nullptr;
        return &mQueue[size_t(index)];
    }

    bool RemoveElement(int index) override {
        if (index < 0 || index >= GetNumElements())
            return false;
        mQueue.erase(mQueue.begin() + index);
        return true;
    }

    // Appends at the back (the default T when there is no value); index and key are ignored.
    bool AddElement(int, const void *, const void *value, MetaClassDescription *) override {
        if (value == nullptr) {
            mQueue.emplace_back();
        } else {
            // The value may be one of this queue's elements: copy it before the queue grows.
            T copy(*static_cast<const T *>(value));
            mQueue.push_back(std::move(copy));
        }
        return true;
    }

    bool SetElement(int, const void *, const void *, MetaClassDescription *) override { return false; }

    // ---- description ---------------------------------------------------------------------------

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sBase;
        ContainerMeta::AddContainerBase(pDesc, &sBase);
        ContainerSerializer<Deque>::Install(pDesc); // the saved form, operation 20
        // As for Set: equal queues must give equal object states, so fold the elements, not the
        // queue object's own (pointer) bytes.
        InstallMetaOperation<Deque, eMetaOpObjectState>(pDesc, &ContainerMeta::MetaOperation_ObjectState);
    }

private:
    Queue mQueue;
};

template <class T> struct MetaTypeName<Deque<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class Deque", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
