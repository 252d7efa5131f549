// List<T>: a doubly linked list whose elements live in their own nodes {next, previous, value} on
// the engine heap, with a sentinel node and an element count. It is described and saved but is
// not a ContainerInterface. Invariant: walking next links from the sentinel visits mCount nodes
// and returns to the sentinel; an empty list's sentinel links to itself both ways.
#pragma once

#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Containers/NodeIterator.h"
#include "Core/Heap.h"

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

struct ListNodeBase {
    ListNodeBase *mpNext;
    ListNodeBase *mpPrev;
};

template <class T> class List {
public:
    struct Node : ListNodeBase {
        T mValue;
    };

    struct Steps {
        using Base = ListNodeBase;
        static Base *Next(Base *n) { return n->mpNext; }
        static Base *Prev(Base *n) { return n->mpPrev; }
    };
    template <bool IsConst> using IteratorT = NodeIterator<Node, T, Steps, IsConst>;
    using iterator = IteratorT<false>;
    using const_iterator = IteratorT<true>;

    List() { mSentinel.mpNext = mSentinel.mpPrev = &mSentinel; }
    // A copy appends a copy of every source element in order.
    List(const List &other) : List() { AppendCopies(other); }
    List(List &&other) noexcept : List() { Splice(other); }
    ~List() { Clear(); }

    List &operator=(const List &other) {
        if (this != &other) {
            Clear();
            AppendCopies(other);
        }
        return *this;
    }
    List &operator=(List &&other) noexcept {
        if (this != &other) {
            Clear();
            Splice(other);
        }
        return *this;
    }

    int32_t GetCount() const { return mCount; }
    bool IsEmpty() const { return mCount == 0; }

    iterator begin() { return iterator(mSentinel.mpNext); }
    iterator end() { return iterator(&mSentinel); }
    const_iterator begin() const { return const_iterator(mSentinel.mpNext); }
    const_iterator end() const { return const_iterator(&mSentinel); }

    T &Front() { return static_cast<Node *>(mSentinel.mpNext)->mValue; }
    T &Back() { return static_cast<Node *>(mSentinel.mpPrev)->mValue; }

    // Inserts before `position` and answers the new element's position.
    template <class... Args> iterator Emplace(iterator position, Args &&...args) {
        void *memory = Heap::Alloc(sizeof(Node));
        if (memory == nullptr)
            throw std::bad_alloc();
        Node *node = static_cast<Node *>(memory);
        try {
            ::new (static_cast<void *>(&node->mValue)) T(std::forward<Args>(args)...);
        } catch (...) {
            Heap::Free(memory);
            throw;
        }
        ListNodeBase *after = position.mpNode;
        node->mpNext = after;
        node->mpPrev = after->mpPrev;
        after->mpPrev->mpNext = node;
        after->mpPrev = node;
        ++mCount;
        return iterator(node);
    }

    template <class... Args> T &PushBack(Args &&...args) { return *Emplace(end(), std::forward<Args>(args)...); }
    template <class... Args> T &PushFront(Args &&...args) { return *Emplace(begin(), std::forward<Args>(args)...); }

    // Erases the element at `position` (the end does nothing); answers the next position.
    iterator Erase(iterator position) {
        ListNodeBase *node = position.mpNode;
        if (node == &mSentinel || node == nullptr)
            return end();
        ListNodeBase *next = node->mpNext;
        node->mpPrev->mpNext = next;
        next->mpPrev = node->mpPrev;
        --mCount;
        DeleteNode(static_cast<Node *>(node));
        return iterator(next);
    }

    void PopFront() { Erase(begin()); }
    void PopBack() {
        if (mCount > 0)
            Erase(iterator(mSentinel.mpPrev));
    }

    // Removes the first element equal to the value; answers whether one was found.
    bool Remove(const T &value) {
        for (iterator it = begin(); it != end(); ++it) {
            if (*it == value) {
                Erase(it);
                return true;
            }
        }
        return false;
    }

    void Clear() {
        ListNodeBase *node = mSentinel.mpNext;
        while (node != &mSentinel) {
            ListNodeBase *next = node->mpNext;
            DeleteNode(static_cast<Node *>(node));
            node = next;
        }
        mSentinel.mpNext = mSentinel.mpPrev = &mSentinel;
        mCount = 0;
    }

    // For a list of owned object pointers: deletes every non-null object through its (virtual)
    // destructor front to back, leaving the list empty. Each node is unlinked before its object
    // goes, so a destructor that looks at (or edits) the list never meets a dangling entry.
    void DeleteOwnedObjects() {
        static_assert(std::is_pointer_v<T>, "only a list of object pointers owns its objects");
        while (mCount > 0) {
            T object = Front();
            PopFront();
            delete object;
        }
    }

    // No class flags and no members; operation 15 runs over the elements front to back.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        ContainerSerializer<List>::Install(pDesc); // the saved form, operation 20
        InstallMetaOperation<List, eMetaOpObjectState>(pDesc, &ObjectState);
    }

private:
    static int ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        return ContainerMeta::ObjectStateOfRange(*static_cast<List *>(pObj), ContainerMeta::ElementDescription<T>(),
                                                 pUserData);
    }

    static void DeleteNode(Node *node) {
        node->mValue.~T();
        Heap::Free(node);
    }

    void AppendCopies(const List &other) {
        for (const T &value : other)
            PushBack(value);
    }

    // Takes every node of the other list; the other list is left empty.
    void Splice(List &other) {
        if (other.mCount == 0)
            return;
        mSentinel.mpNext = other.mSentinel.mpNext;
        mSentinel.mpPrev = other.mSentinel.mpPrev;
        mSentinel.mpNext->mpPrev = &mSentinel;
        mSentinel.mpPrev->mpNext = &mSentinel;
        mCount = other.mCount;
        other.mSentinel.mpNext = other.mSentinel.mpPrev = &other.mSentinel;
        other.mCount = 0;
    }

    ListNodeBase mSentinel;
    int32_t mCount = 0;
};

template <class T> struct MetaTypeName<List<T>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName("class List", {MetaTypeName<T>::Get()});
        return s.c_str();
    }
};
