// Set<T>: the engine's reflected ordered set, a ContainerInterface over a red-black tree of
// elements on the engine heap, ascending under Compare (the key type's less-than). Inserting a
// value already present keeps the existing element. Index-based access walks from the first
// element, so walking a set through its index cursor costs quadratic time.
// Invariants: those of RBTree (unique, ascending elements; the count is the node count); an
// index outside [0, count) reaches no element.
#pragma once

#include "Core/Containers/ContainerInterface.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/SerializeContainers.h"
#include "Core/Containers/RBTree.h"

#include <functional>
#include <string>
#include <utility>

template <class T, class Compare = std::less<T>> class Set : public ContainerInterface {
    struct Identity {
        const T &operator()(const T &value) const { return value; }
    };
    using Tree = RBTree<T, T, Identity, Compare>;

public:
    using value_type = T;
    using iterator = typename Tree::const_iterator; // elements are keys: never edited in place
    using const_iterator = typename Tree::const_iterator;

    Set() = default;
    Set(const Set &other) : ContainerInterface(), mTree(other.mTree) {}
    Set(Set &&other) noexcept : ContainerInterface(), mTree(std::move(other.mTree)) {}
    ~Set() override = default;
    Set &operator=(const Set &other) {
        mTree = other.mTree;
        return *this;
    }
    Set &operator=(Set &&other) noexcept {
        mTree = std::move(other.mTree);
        return *this;
    }

    // ---- the engine's own interface ----------------------------------------------------------

    int32_t GetSize() const { return mTree.Count(); }
    bool IsEmpty() const { return mTree.Empty(); }
    const_iterator begin() const { return mTree.Begin(); }
    const_iterator end() const { return mTree.End(); }

    // Answers whether the value was inserted (false when it was already present).
    bool Insert(const T &value) { return mTree.EmplaceUnique(value, value).second; }
    bool Insert(T &&value) {
        const T &key = value;
        return mTree.EmplaceUnique(key, std::move(value)).second;
    }
    // Insert for values that mostly come in ascending order (a stored set's): one after the last
    // element goes in at the end after that one comparison (and `appended` says so when given);
    // any other as Insert puts it.
    bool InsertAppending(T &&value, bool *appended = nullptr) {
        auto last = mTree.Last();
        const bool after = last == mTree.End() || mTree.GetCompare()(*last, value);
        if (appended != nullptr)
            *appended = after;
        if (after) {
            mTree.EmplaceBefore(mTree.End(), std::move(value));
            return true;
        }
        return Insert(std::move(value));
    }
    bool Contains(const T &value) const { return mTree.Find(value) != mTree.End(); }
    const_iterator Find(const T &value) const { return mTree.Find(value); }
    const_iterator LowerBound(const T &value) const { return mTree.LowerBound(value); }
    bool Remove(const T &value) { return mTree.EraseKey(value); }
    const_iterator Erase(const_iterator position) {
        return mTree.Erase(typename Tree::iterator(position.mpNode));
    }
    void Clear() { mTree.Clear(); }

    // Room for `count` more elements in one block (see RBTree::ReserveNodes); the bytes an
    // element takes there.
    void ReserveNodes(int32_t count) { mTree.ReserveNodes(count); }
    static constexpr size_t kNodeBytes = sizeof(typename Tree::Node);

    friend bool operator==(const Set &a, const Set &b) {
        if (a.GetSize() != b.GetSize())
            return false;
        const_iterator x = a.begin(), y = b.begin();
        for (; x != a.end(); ++x, ++y)
            if (a.mTree.GetCompare()(*x, *y) || a.mTree.GetCompare()(*y, *x))
                return false;
        return true;
    }

    // ---- ContainerInterface ------------------------------------------------------------------

    MetaClassDescription *GetElementClassDescription() override { return ContainerMeta::ElementDescription<T>(); }
    int GetNumElements() const override { return mTree.Count(); }
    String GetElementName(int index) override { return IndexName(index); }
    void *GetElement(int index) override {
        if (index < 0 || index >= mTree.Count())
            return nullptr;
        return &*mTree.Walk(index);
    }

    bool RemoveElement(int index) override {
        if (index < 0 || index >= mTree.Count())
            return false;
        mTree.Erase(mTree.Walk(index));
        return true;
    }

    // Inserts the value (the default T when there is none); index and key are ignored.
    bool AddElement(int, const void *, const void *value, MetaClassDescription *) override {
        if (value == nullptr)
            return Insert(T());
        return Insert(*static_cast<const T *>(value));
    }

    // A set's elements are its keys: they cannot be replaced in place.
    bool SetElement(int, const void *, const void *, MetaClassDescription *) override { return false; }

    // ---- description ---------------------------------------------------------------------------

    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sBase;
        ContainerMeta::AddContainerBase(pDesc, &sBase);
        ContainerSerializer<Set>::Install(pDesc); // the saved form, operation 20
        // Element by element on purpose: the container base would fold the first bytes of the
        // set object itself, which on this platform are pointer bits that differ on every run.
        InstallMetaOperation<Set, eMetaOpObjectState>(pDesc, &ContainerMeta::MetaOperation_ObjectState);
    }

private:
    Tree mTree;
};

template <class T, class Compare> struct MetaTypeName<Set<T, Compare>> {
    static const char *Get() {
        static const std::string s =
            MetaComposeTemplateName("class Set", {MetaTypeName<T>::Get(), MetaTypeName<Compare>::Get()});
        return s.c_str();
    }
};
