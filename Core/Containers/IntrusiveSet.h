// Intrusive ordered sets on Boost.Intrusive's red-black tree: the records themselves are the tree
// nodes through an IntrusiveSetHook<Tag> base (three words: parent link with the colour in its
// lowest bit, left, right). The set's header is three words too and holds no count. A set never
// owns its records. Hooks unlink themselves when their record is destroyed, so a record that dies
// while still in a set leaves no dangling node behind.
// Invariant: the records of a set ascend by their keys under Compare, keys are unique, and a
// record outside every set has an unlinked hook.
#pragma once

#include "Core/Containers/ContainerMeta.h"

#include <boost/intrusive/set.hpp>

#include <functional>
#include <string>

template <class Tag>
using IntrusiveSetHook =
    boost::intrusive::set_base_hook<boost::intrusive::tag<Tag>, boost::intrusive::link_mode<boost::intrusive::auto_unlink>,
                                    boost::intrusive::optimize_size<true>>;

// How a set reaches a record's key: a record type specialises this (or provides a member
// GetIntrusiveSetKey(Tag) const) for each set it can join.
template <class Key, class T, class Tag> struct IntrusiveSetKeyOf {
    using type = Key;
    const Key &operator()(const T &record) const { return record.GetIntrusiveSetKey(Tag{}); }
};

template <class Key, class T, class Tag, class Compare = std::less<Key>> class IntrusiveSet {
    using Hook = IntrusiveSetHook<Tag>;
    using Tree = boost::intrusive::set<T, boost::intrusive::base_hook<Hook>, boost::intrusive::constant_time_size<false>,
                                       boost::intrusive::key_of_value<IntrusiveSetKeyOf<Key, T, Tag>>,
                                       boost::intrusive::compare<Compare>>;

public:
    using iterator = typename Tree::iterator;
    using const_iterator = typename Tree::const_iterator;

    IntrusiveSet() = default;
    // Copying a key set gives an empty set: the records can sit in one set only.
    IntrusiveSet(const IntrusiveSet &) {}
    IntrusiveSet &operator=(const IntrusiveSet &other) {
        if (this != &other)
            UnlinkAll();
        return *this;
    }
    ~IntrusiveSet() { UnlinkAll(); }

    iterator begin() { return mTree.begin(); }
    iterator end() { return mTree.end(); }
    const_iterator begin() const { return mTree.begin(); }
    const_iterator end() const { return mTree.end(); }

    bool IsEmpty() const { return mTree.empty(); }
    // The number of records (a walk: the header keeps no count).
    int GetSize() const { return int(mTree.size()); }

    // Links the record unless its key is present or it already sits in a set; answers whether
    // it was linked.
    bool Insert(T &record) {
        if (static_cast<Hook &>(record).is_linked())
            return false;
        return mTree.insert(record).second;
    }

    T *Find(const Key &key) {
        iterator it = mTree.find(key);
        return it == mTree.end() ? nullptr : &*it;
    }
    const T *Find(const Key &key) const {
        const_iterator it = mTree.find(key);
        return it == mTree.end() ? nullptr : &*it;
    }

    // Unlinks the record when it sits in this set; answers whether it did.
    bool Remove(T &record) {
        if (!static_cast<Hook &>(record).is_linked())
            return false;
        iterator it = mTree.find(IntrusiveSetKeyOf<Key, T, Tag>()(record));
        if (it == mTree.end() || &*it != &record)
            return false;
        mTree.erase(it);
        return true;
    }

    // Unlinks a record from whatever set holds it.
    static void Unlink(T &record) { static_cast<Hook &>(record).unlink(); }

    // Unlinks every record; none is destroyed.
    void UnlinkAll() { mTree.clear(); }

    // Class flag 0x1 (the default serialisation stores nothing for a key set); operation 15
    // runs over the records in ascending key order through the record type's description.
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->mFlags |= eMetaClassNotSerialized;
        InstallMetaOperation<IntrusiveSet, eMetaOpObjectState>(pDesc, &ObjectState);
    }

private:
    static int ObjectState(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        return ContainerMeta::ObjectStateOfRange(static_cast<IntrusiveSet *>(pObj)->mTree, GetMetaClassDescription<T>(),
                                                 pUserData);
    }

    Tree mTree;
};

template <class Key, class T, class Tag, class Compare> struct MetaTypeName<IntrusiveSet<Key, T, Tag, Compare>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName(
            "class IntrusiveSet",
            {MetaTypeName<Key>::Get(), MetaTypeName<T>::Get(), MetaTypeName<Tag>::Get(), MetaTypeName<Compare>::Get()});
        return s.c_str();
    }
};
