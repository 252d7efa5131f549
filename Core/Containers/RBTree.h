// The balanced search tree under Set<T> and Map<K,V>: a red-black tree of nodes on the engine
// heap, rebalanced by Boost.Intrusive's red-black algorithms. The header node marks the end; its
// parent link is the root, its left link the smallest node and its right link the largest.
// A tree told how many nodes are coming (ReserveNodes, as a reader of a stored set or map is) takes
// them from one block instead of one heap block each; a block's node that is erased waits on a
// spare list for the next insertion, and the blocks go back when the tree is cleared or destroyed.
// Invariants: keys are unique and ascend under the comparator from first to last node; mCount is
// the number of nodes; an empty tree's header links to itself on both sides and has no root; every
// spare node lies in one of the tree's blocks and holds no value.
#pragma once

#include "Core/Containers/NodeIterator.h"
#include "Core/Heap.h"

#include <boost/intrusive/rbtree_algorithms.hpp>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

// The links: parent, then the left (0) and right (1) children, indexable so that a descent picks
// its next node by the comparison's result instead of by a hard-to-predict branch.
struct RBTreeNodeBase {
    RBTreeNodeBase *mpParent;
    RBTreeNodeBase *mpChild[2];
    int32_t mColour;
};

struct RBTreeNodeTraits {
    using node = RBTreeNodeBase;
    using node_ptr = RBTreeNodeBase *;
    using const_node_ptr = const RBTreeNodeBase *;
    using color = int32_t;

    static node_ptr get_parent(const_node_ptr n) { return n->mpParent; }
    static void set_parent(node_ptr n, node_ptr p) { n->mpParent = p; }
    static node_ptr get_left(const_node_ptr n) { return n->mpChild[0]; }
    static void set_left(node_ptr n, node_ptr l) { n->mpChild[0] = l; }
    static node_ptr get_right(const_node_ptr n) { return n->mpChild[1]; }
    static void set_right(node_ptr n, node_ptr r) { n->mpChild[1] = r; }
    static color get_color(const_node_ptr n) { return n->mColour; }
    static void set_color(node_ptr n, color c) { n->mColour = c; }
    static color black() { return 1; }
    static color red() { return 0; }
};

using RBTreeAlgorithms = boost::intrusive::rbtree_algorithms<RBTreeNodeTraits>;

// Value: what a node holds (T for a set, std::pair<const K, V> for a map). KeyOfValue maps a
// value to its key; Compare is the key type's less-than.
template <class Value, class Key, class KeyOfValue, class Compare> class RBTree {
public:
    struct Node : RBTreeNodeBase {
        Value mValue;
    };

    struct Steps {
        using Base = RBTreeNodeBase;
        static Base *Next(Base *n) { return RBTreeAlgorithms::next_node(n); }
        static Base *Prev(Base *n) { return RBTreeAlgorithms::prev_node(n); }
    };
    template <bool IsConst> using IteratorT = NodeIterator<Node, Value, Steps, IsConst>;
    using iterator = IteratorT<false>;
    using const_iterator = IteratorT<true>;

    RBTree() { RBTreeAlgorithms::init_header(&mHead); }
    RBTree(const RBTree &other) : mCompare(other.mCompare) {
        RBTreeAlgorithms::init_header(&mHead);
        CopyFrom(other);
    }
    RBTree(RBTree &&other) noexcept : mCompare(other.mCompare) {
        RBTreeAlgorithms::init_header(&mHead);
        Swap(other);
    }
    ~RBTree() { Clear(); }

    RBTree &operator=(const RBTree &other) {
        if (this != &other) {
            Clear();
            mCompare = other.mCompare;
            CopyFrom(other);
        }
        return *this;
    }
    RBTree &operator=(RBTree &&other) noexcept {
        if (this != &other) {
            Clear();
            Swap(other);
        }
        return *this;
    }

    void Swap(RBTree &other) noexcept {
        RBTreeAlgorithms::swap_tree(&mHead, &other.mHead);
        std::swap(mCount, other.mCount);
        std::swap(mCompare, other.mCompare);
        std::swap(mpBlocks, other.mpBlocks);
        std::swap(mpSpare, other.mpSpare);
    }

    // Room for `count` more nodes in one block, taken by the next insertions. Nothing happens for
    // a count below 2 or when the heap has no such block (the nodes then come one by one).
    void ReserveNodes(int32_t count) {
        if (count < 2)
            return;
        const size_t bytes = kBlockHeader + static_cast<size_t>(count) * sizeof(Node);
        void *memory = Heap::Alloc(bytes);
        if (memory == nullptr)
            return;
        NodeBlock *block = static_cast<NodeBlock *>(memory);
        block->mpNext = mpBlocks;
        block->mBytes = bytes;
        mpBlocks = block;
        // The spare list keeps the block's order, so insertions walk its memory forward.
        char *first = static_cast<char *>(memory) + kBlockHeader;
        for (int32_t i = count - 1; i >= 0; --i) {
            auto *spare = reinterpret_cast<RBTreeNodeBase *>(first + static_cast<size_t>(i) * sizeof(Node));
            spare->mpParent = mpSpare;
            mpSpare = spare;
        }
    }

    int32_t Count() const { return mCount; }
    bool Empty() const { return mCount == 0; }

    iterator Begin() { return iterator(mHead.mpChild[0]); }
    iterator End() { return iterator(&mHead); }
    const_iterator Begin() const { return const_iterator(mHead.mpChild[0]); }
    const_iterator End() const { return const_iterator(&mHead); }

    const RBTreeNodeBase *Head() const { return &mHead; }
    // The node of the greatest key; the end when the tree is empty.
    iterator Last() { return mCount == 0 ? End() : iterator(mHead.mpChild[1]); }

    // Lower bound: the first node whose key is not less than the key; the end when none.
    // Hot path: the descent picks the next link with a select rather than a branch, since
    // random keys make the branch unpredictable.
    iterator LowerBound(const Key &key) const {
        const RBTreeNodeBase *bound = &mHead;
        const RBTreeNodeBase *node = mHead.mpParent;
        while (node != nullptr) {
            const bool less = mCompare(KeyOfValue()(NodeValue(node)), key);
            bound = less ? bound : node;
            node = node->mpChild[less];
        }
        return iterator(bound);
    }

    iterator Find(const Key &key) const {
        iterator it = LowerBound(key);
        if (it.mpNode == &mHead || mCompare(key, KeyOfValue()(NodeValue(it.mpNode))))
            return iterator(&mHead);
        return it;
    }

    // Inserts a value built from args under `key` unless the key is present; answers the node
    // holding the key and whether it was inserted. A present key keeps its node and value.
    template <class... Args> std::pair<iterator, bool> EmplaceUnique(const Key &key, Args &&...args) {
        // One descent to the leaf where the key belongs; the only node that can hold an equal
        // key is then the in-order predecessor of that position.
        RBTreeNodeBase *parent = &mHead;
        RBTreeNodeBase *node = mHead.mpParent;
        bool linkLeft = true;
        while (node != nullptr) {
            parent = node;
            linkLeft = mCompare(key, KeyOfValue()(NodeValue(node)));
            node = node->mpChild[!linkLeft];
        }
        RBTreeNodeBase *predecessor = parent;
        bool checkPredecessor = true;
        if (linkLeft) {
            if (parent == mHead.mpChild[0]) // leftmost, or the header of an empty tree
                checkPredecessor = false;
            else
                predecessor = RBTreeAlgorithms::prev_node(parent);
        }
        if (checkPredecessor && !mCompare(KeyOfValue()(NodeValue(predecessor)), key))
            return {iterator(predecessor), false};
        Node *fresh = NewNode(std::forward<Args>(args)...);
        typename RBTreeAlgorithms::insert_commit_data commit;
        commit.link_left = linkLeft;
        commit.node = parent;
        RBTreeAlgorithms::insert_unique_commit(&mHead, fresh, commit);
        ++mCount;
        return {iterator(fresh), true};
    }

    // Inserts a new node just before `position`, which must be the lower bound of its key.
    template <class... Args> iterator EmplaceBefore(iterator position, Args &&...args) {
        Node *node = NewNode(std::forward<Args>(args)...);
        RBTreeAlgorithms::insert_before(&mHead, position.mpNode, node);
        ++mCount;
        return iterator(node);
    }

    // Erases the node at `position` (the end does nothing); answers the next position.
    iterator Erase(iterator position) {
        if (position.mpNode == &mHead || position.mpNode == nullptr)
            return End();
        iterator next = position;
        ++next;
        RBTreeAlgorithms::erase(&mHead, position.mpNode);
        --mCount;
        DeleteNode(static_cast<Node *>(position.mpNode));
        return next;
    }

    bool EraseKey(const Key &key) {
        iterator it = Find(key);
        if (it == End())
            return false;
        Erase(it);
        return true;
    }

    void Clear() {
        RBTreeAlgorithms::clear_and_dispose(&mHead, [this](RBTreeNodeBase *n) { DeleteNode(static_cast<Node *>(n)); });
        mCount = 0;
        mpSpare = nullptr;
        while (mpBlocks != nullptr) {
            NodeBlock *next = mpBlocks->mpNext;
            Heap::Free(mpBlocks);
            mpBlocks = next;
        }
    }

    // The node reached by stepping i times from the first node, stopping at the end; a negative
    // i takes no step. This is how index-based callers reach a tree.
    iterator Walk(int i) const {
        const RBTreeNodeBase *n = mHead.mpChild[0];
        for (int step = 0; step < i && n != &mHead; ++step)
            n = RBTreeAlgorithms::next_node(const_cast<RBTreeNodeBase *>(n));
        return iterator(n);
    }

    bool IsEnd(const RBTreeNodeBase *n) const { return n == &mHead; }

    static Value &NodeValue(RBTreeNodeBase *n) { return static_cast<Node *>(n)->mValue; }
    static const Value &NodeValue(const RBTreeNodeBase *n) { return static_cast<const Node *>(n)->mValue; }

    const Compare &GetCompare() const { return mCompare; }

private:
    // A block of reserved nodes: this header, then the nodes.
    struct NodeBlock {
        NodeBlock *mpNext;
        size_t mBytes;
    };
    static_assert(alignof(Node) <= alignof(std::max_align_t), "the heap's blocks must suit a node");
    static constexpr size_t kBlockHeader = (sizeof(NodeBlock) + alignof(Node) - 1) / alignof(Node) * alignof(Node);

    bool InBlock(const Node *node) const {
        for (const NodeBlock *block = mpBlocks; block != nullptr; block = block->mpNext) {
            const char *at = reinterpret_cast<const char *>(node), *base = reinterpret_cast<const char *>(block);
            if (at >= base + kBlockHeader && at < base + block->mBytes)
                return true;
        }
        return false;
    }

    template <class... Args> Node *NewNode(Args &&...args) {
        void *memory;
        if (mpSpare != nullptr) {
            memory = mpSpare;
            mpSpare = mpSpare->mpParent;
        } else {
            memory = Heap::Alloc(sizeof(Node));
            if (memory == nullptr)
                throw std::bad_alloc();
        }
        Node *node = static_cast<Node *>(memory);
        try {
            ::new (static_cast<void *>(&node->mValue)) Value(std::forward<Args>(args)...);
        } catch (...) {
            ReleaseNode(node);
            throw;
        }
        return node;
    }

    void DeleteNode(Node *node) {
        node->mValue.~Value();
        ReleaseNode(node);
    }
    // The memory of a node without a value: back to the spare list or to the heap.
    void ReleaseNode(Node *node) {
        if (mpBlocks != nullptr && InBlock(node)) {
            node->mpParent = mpSpare;
            mpSpare = node;
        } else {
            Heap::Free(node);
        }
    }

    // Copies the source tree node by node, keeping its shape and colours. The algorithm's clone
    // is only for a source with nodes: for an empty one it would make the header its own root.
    void CopyFrom(const RBTree &other) {
        if (other.mHead.mpParent == nullptr) {
            RBTreeAlgorithms::clear_and_dispose(&mHead, [this](RBTreeNodeBase *n) { DeleteNode(static_cast<Node *>(n)); });
            mCount = 0;
            return;
        }
        RBTreeAlgorithms::clone(
            &other.mHead, &mHead,
            [this](const RBTreeNodeBase *n) -> RBTreeNodeBase * { return NewNode(NodeValue(n)); },
            [this](RBTreeNodeBase *n) { DeleteNode(static_cast<Node *>(n)); });
        mCount = other.mCount;
    }

    RBTreeNodeBase mHead;
    int32_t mCount = 0;
    [[no_unique_address]] Compare mCompare{};
    NodeBlock *mpBlocks = nullptr;
    RBTreeNodeBase *mpSpare = nullptr; // linked through mpParent
};
