// Map<K,V>: the engine's only keyed container, a ContainerInterface over a red-black tree of
// {key, value} nodes on the engine heap, ascending by key under Compare. A key already present
// keeps its node and value on insertion; the subscript inserts a default value for a new key.
// Generic code walks a map node by node through its cursor, and names each element by its key's
// text (the key type's operation 23).
// Invariants: those of RBTree (unique ascending keys; the count is the node count); an index
// outside [0, count) reaches no element; a cursor of this map holds one of its nodes.
#pragma once

#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Containers/RBTree.h"

#include <functional>
#include <string>
#include <utility>

template <class K, class V, class Compare = std::less<K>> class Map : public ContainerInterface {
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<const K, V>;

private:
    struct KeyOf {
        const K &operator()(const value_type &entry) const { return entry.first; }
    };
    using Tree = RBTree<value_type, K, KeyOf, Compare>;

public:
    using iterator = typename Tree::iterator;
    using const_iterator = typename Tree::const_iterator;

    Map() = default;
    Map(const Map &other) : ContainerInterface(), mTree(other.mTree) {}
    Map(Map &&other) noexcept : ContainerInterface(), mTree(std::move(other.mTree)) {}
    ~Map() override = default;
    Map &operator=(const Map &other) {
        mTree = other.mTree;
        return *this;
    }
    Map &operator=(Map &&other) noexcept {
        mTree = std::move(other.mTree);
        return *this;
    }

    // ---- the engine's own interface ----------------------------------------------------------

    int32_t GetSize() const { return mTree.Count(); }
    bool IsEmpty() const { return mTree.Empty(); }
    iterator begin() { return mTree.Begin(); }
    iterator end() { return mTree.End(); }
    const_iterator begin() const { return mTree.Begin(); }
    const_iterator end() const { return mTree.End(); }

    iterator Find(const K &key) { return mTree.Find(key); }
    const_iterator Find(const K &key) const { return mTree.Find(key); }
    iterator LowerBound(const K &key) { return mTree.LowerBound(key); }
    bool Contains(const K &key) const { return mTree.Find(key) != mTree.End(); }

    // The value under the key, or null when the key is absent.
    V *GetValue(const K &key) {
        iterator it = mTree.Find(key);
        return it == mTree.End() ? nullptr : &it->second;
    }
    const V *GetValue(const K &key) const {
        const_iterator it = mTree.Find(key);
        return it == mTree.End() ? nullptr : &it->second;
    }

    // The value under the key; a new key gets a default value, inserted at its lower bound.
    V &operator[](const K &key) {
        iterator it = mTree.LowerBound(key);
        if (it == mTree.End() || mTree.GetCompare()(key, it->first))
            it = mTree.EmplaceBefore(it, std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
        return it->second;
    }

    // The same as the subscript; a key above every present key (keys arriving in ascending
    // order, as those of a stored map do) goes in at the end without a descent from the root.
    V &AtKeyAppending(const K &key) {
        iterator last = mTree.Last();
        if (last != mTree.End() && mTree.GetCompare()(last->first, key))
            return mTree.EmplaceBefore(mTree.End(), std::piecewise_construct, std::forward_as_tuple(key),
                                       std::forward_as_tuple())
                ->second;
        return (*this)[key];
    }

    // Inserts unless the key is present (a present key keeps its value).
    std::pair<iterator, bool> Insert(const K &key, const V &value) { return mTree.EmplaceUnique(key, key, value); }
    std::pair<iterator, bool> Insert(const K &key, V &&value) { return mTree.EmplaceUnique(key, key, std::move(value)); }

    bool Remove(const K &key) { return mTree.EraseKey(key); }
    iterator Erase(iterator position) { return mTree.Erase(position); }
    void Clear() { mTree.Clear(); }

    // Room for `count` more entries in one block (see RBTree::ReserveNodes); the bytes an entry
    // takes there.
    void ReserveNodes(int32_t count) { mTree.ReserveNodes(count); }
    static constexpr size_t kNodeBytes = sizeof(typename Tree::Node);

    // ---- ContainerInterface ------------------------------------------------------------------

    MetaClassDescription *GetElementClassDescription() override { return ContainerMeta::ElementDescription<V>(); }
    int GetNumElements() const override { return mTree.Count(); }

    // The key's text; empty for an index outside the map.
    String GetElementName(int index) override {
        const value_type *entry = EntryAt(index);
        return entry == nullptr ? String() : KeyName(*entry);
    }
    void *GetElement(int index) override {
        value_type *entry = EntryAt(index);
        return entry == nullptr ? nullptr : &entry->second;
    }

    // A map's cursor holds a node and steps node by node.
    ContainerIterator CreateIterator() override { return ContainerCursor::New(mTree.Begin().mpNode); }
    bool IteratorNext(ContainerIterator iterator) override {
        if (iterator == nullptr)
            return false;
        void *&word = ContainerCursor::Word(iterator);
        auto *node = static_cast<RBTreeNodeBase *>(word);
        if (!mTree.IsEnd(node))
            node = RBTreeAlgorithms::next_node(node);
        if (!mTree.IsEnd(node)) {
            word = node;
            return true;
        }
        ContainerCursor::Free(iterator);
        return false;
    }
    void IteratorGetElementName(String &out, ContainerIterator iterator) override {
        const value_type *entry = CursorEntry(iterator);
        out = entry == nullptr ? String() : KeyName(*entry);
    }
    void *IteratorGetElement(ContainerIterator iterator) override {
        value_type *entry = CursorEntry(iterator);
        return entry == nullptr ? nullptr : &entry->second;
    }
    void *IteratorGetKey(ContainerIterator iterator) override {
        value_type *entry = CursorEntry(iterator);
        return entry == nullptr ? nullptr : const_cast<K *>(&entry->first);
    }

    bool IsKeyed() override { return true; }
    void *GetKey(int index) override {
        value_type *entry = EntryAt(index);
        return entry == nullptr ? nullptr : const_cast<K *>(&entry->first);
    }
    MetaClassDescription *GetKeyClassDescription() override { return ContainerMeta::ElementDescription<K>(); }

    bool RemoveElement(int index) override {
        if (index < 0 || index >= mTree.Count())
            return false;
        mTree.Erase(mTree.Walk(index));
        return true;
    }

    bool AddElement(int index, const void *key, const void *value, MetaClassDescription *valueDescription) override {
        return SetElement(index, key, value, valueDescription);
    }

    // The value under the key (the default key when none is given) becomes the given value, or
    // the default value; the key is inserted first when absent. The index is ignored.
    bool SetElement(int, const void *key, const void *value, MetaClassDescription *) override {
        if (key == nullptr)
            return Assign(K(), value);
        return Assign(*static_cast<const K *>(key), value);
    }

    // ---- description ---------------------------------------------------------------------------

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sBase;
        ContainerMeta::AddContainerBase(pDesc, &sBase);
        ContainerSerializer<Map>::Install(pDesc); // the saved form, operation 20
        InstallMetaOperation<Map, eMetaOpObjectState>(pDesc, &ContainerMeta::MetaOperation_ObjectState);
        InstallMetaOperation<Map, eMetaOpEquivalence>(pDesc, &ContainerMeta::MetaOperation_Equivalence);
    }

private:
    value_type *EntryAt(int index) {
        if (index < 0 || index >= mTree.Count())
            return nullptr;
        return &*mTree.Walk(index);
    }
    value_type *CursorEntry(ContainerIterator iterator) {
        if (iterator == nullptr)
            return nullptr;
        auto *node = static_cast<RBTreeNodeBase *>(ContainerCursor::Word(iterator));
        return mTree.IsEnd(node) ? nullptr : &Tree::NodeValue(node);
    }
    String KeyName(const value_type &entry) {
        return ContainerMeta::KeyText(&entry.first, GetKeyClassDescription());
    }
    bool Assign(const K &key, const void *value) {
        // The value may live in this map; nodes never move, so the address stays good while
        // the key's node is found or made.
        V &slot = (*this)[key];
        if (value != nullptr)
            slot = *static_cast<const V *>(value);
        else
            slot = V();
        return true;
    }

    Tree mTree;
};

template <class K, class V, class Compare> struct MetaTypeName<Map<K, V, Compare>> {
    static const char *Get() {
        static const std::string s = MetaComposeTemplateName(
            "class Map", {MetaTypeName<K>::Get(), MetaTypeName<V>::Get(), MetaTypeName<Compare>::Get()});
        return s.c_str();
    }
};
