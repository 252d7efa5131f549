// Intrusive doubly linked lists: an object joins a list through a ListNode<T,N> base that holds
// its previous and next links; N tells apart several lists one class can sit in at once
// (ListNode<Camera,0>, ListNode<Camera,1>). The list neither allocates nor owns its objects.
// A list's description (class flag 0x1, operation 15) lets a described type hold one as a member.
// Invariant: the count equals the number of objects reachable from the head; an object outside
// every list has both links null, and the head's previous and the tail's next links are null.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Reflection/MetaOperations.h"

template <class T, int N = 0> class ListNode {
public:
    T *mpPrev = nullptr;
    T *mpNext = nullptr;

    ListNode() = default;
    // Copying an object must not copy its place in a list: the copy starts unlinked.
    ListNode(const ListNode &) {}
    ListNode &operator=(const ListNode &) { return *this; }
};

template <class T, int N = 0> class LinkedList {
public:
    int32_t mCount = 0;
    T *mpHead = nullptr;
    T *mpTail = nullptr;

    LinkedList() = default;
    // A list does not own its objects, and two lists cannot share them: copies start empty.
    LinkedList(const LinkedList &) {}
    LinkedList &operator=(const LinkedList &) { return *this; }

    static ListNode<T, N> &Links(T *object) { return *static_cast<ListNode<T, N> *>(object); }
    static T *Next(T *object) { return Links(object).mpNext; }
    static T *Prev(T *object) { return Links(object).mpPrev; }

    int GetCount() const { return mCount; }
    bool IsEmpty() const { return mpHead == nullptr; }
    T *GetHead() const { return mpHead; }
    T *GetTail() const { return mpTail; }

    // Whether the object sits in this list (a walk; used by assertions and tests).
    bool Contains(const T *object) const {
        for (T *o = mpHead; o != nullptr; o = Next(o))
            if (o == object)
                return true;
        return false;
    }

    // Removes the object; answers false and changes nothing when it is in no list. Only the
    // head and the tail may have a missing neighbour, so an object with a missing neighbour that
    // is neither of them is not in this list.
    bool Remove(T *object) {
        if (object == nullptr)
            return false;
        ListNode<T, N> &links = Links(object);
        if (object == mpHead) {
            mpHead = links.mpNext;
            if (mpHead != nullptr)
                Links(mpHead).mpPrev = nullptr;
            else
                mpTail = nullptr;
        } else if (object == mpTail) {
            mpTail = links.mpPrev;
            if (mpTail != nullptr)
                Links(mpTail).mpNext = nullptr;
            else
                mpHead = nullptr;
        } else if (links.mpPrev != nullptr && links.mpNext != nullptr) {
            Links(links.mpPrev).mpNext = links.mpNext;
            Links(links.mpNext).mpPrev = links.mpPrev;
        } else {
            return false;
        }
        links.mpPrev = nullptr;
        links.mpNext = nullptr;
        --mCount;
        return true;
    }

    // Inserts the object before `position`, or at the end when the position is null. An object
    // that already has links (or is this list's only member) is refused: linking it twice would
    // tie two lists together and corrupt both counts.
    bool Insert(T *position, T *object) {
        if (object == nullptr || object == position || IsLinked(object))
            return false;
        ListNode<T, N> &links = Links(object);
        if (position == nullptr) {
            links.mpPrev = mpTail;
            links.mpNext = nullptr;
            if (mpTail != nullptr)
                Links(mpTail).mpNext = object;
            else
                mpHead = object;
            mpTail = object;
        } else {
            T *before = Links(position).mpPrev;
            links.mpPrev = before;
            links.mpNext = position;
            Links(position).mpPrev = object;
            if (before != nullptr)
                Links(before).mpNext = object;
            else
                mpHead = object;
        }
        ++mCount;
        return true;
    }

    bool AddHead(T *object) { return Insert(mpHead, object); }
    bool AddTail(T *object) { return Insert(nullptr, object); }

    T *RemoveHead() {
        T *head = mpHead;
        if (head != nullptr)
            Remove(head);
        return head;
    }

    // Unlinks every object from the front and deletes it, except objects that say the list does
    // not own them (a member IsNotOwned() answering true): those are only unlinked.
    void DeleteAll() {
        while (T *object = RemoveHead()) {
            if constexpr (requires { object->IsNotOwned(); }) {
                if (object->IsNotOwned())
                    continue;
            }
            delete object;
        }
    }

    // Unlinks every object without deleting any.
    void RemoveAll() {
        while (mpHead != nullptr)
            Remove(mpHead);
    }

    // Class flag 0x1: the default walk never stores a list (its owner stores the objects in its
    // own form); operation 15 runs over the objects in list order.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->mFlags |= eMetaClassNotSerialized;
        InstallMetaOperation<LinkedList, eMetaOpObjectState>(pDesc, &ObjectState);
    }

private:
    static int ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        bool ok = true;
        for (T *object = static_cast<LinkedList *>(pObj)->mpHead; object != nullptr; object = Next(object))
            if (PerformMetaOperation(object, GetMetaClassDescription<T>(), nullptr, eMetaOpObjectState,
                                     &MetaOperation_ObjectStateDefault, pUserData) == eMetaOpFail)
                ok = false;
        return ok ? eMetaOpSucceed : eMetaOpFail;
    }

    bool IsLinked(T *object) const {
        const ListNode<T, N> &links = Links(object);
        return links.mpPrev != nullptr || links.mpNext != nullptr || object == mpHead;
    }
};

template <class T, int N> struct MetaTypeName<LinkedList<T, N>> {
    static const char *Get() {
        static const std::string count = std::to_string(N);
        static const std::string s = MetaComposeTemplateName("class LinkedList", {MetaTypeName<T>::Get(), count.c_str()});
        return s.c_str();
    }
};
