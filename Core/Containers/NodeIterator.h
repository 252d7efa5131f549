// The bidirectional iterator of the node-based containers (List<T>, the tree under Set and Map):
// a node address stepped by the container's own link rules. Invariant: the iterator only reads
// links; it is valid while its node is in its container (the end node included).
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

// Node: the container's node type, deriving from Steps::Base and holding mValue.
// Steps: static Next(Base *) and Prev(Base *) of the container.
template <class Node, class Value, class Steps, bool IsConst> class NodeIterator {
public:
    using Base = typename Steps::Base;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<IsConst, const Value *, Value *>;
    using reference = std::conditional_t<IsConst, const Value &, Value &>;

    NodeIterator() = default;
    explicit NodeIterator(const Base *node) : mpNode(const_cast<Base *>(node)) {}
    template <bool C = IsConst, class = std::enable_if_t<C>>
    NodeIterator(const NodeIterator<Node, Value, Steps, false> &other) : mpNode(other.mpNode) {}

    reference operator*() const { return static_cast<Node *>(mpNode)->mValue; }
    pointer operator->() const { return &static_cast<Node *>(mpNode)->mValue; }
    NodeIterator &operator++() {
        mpNode = Steps::Next(mpNode);
        return *this;
    }
    NodeIterator operator++(int) {
        NodeIterator old = *this;
        mpNode = Steps::Next(mpNode);
        return old;
    }
    NodeIterator &operator--() {
        mpNode = Steps::Prev(mpNode);
        return *this;
    }
    NodeIterator operator--(int) {
        NodeIterator old = *this;
        mpNode = Steps::Prev(mpNode);
        return old;
    }
    friend bool operator==(const NodeIterator &a, const NodeIterator &b) { return a.mpNode == b.mpNode; }
    friend bool operator!=(const NodeIterator &a, const NodeIterator &b) { return a.mpNode != b.mpNode; }

    Base *mpNode = nullptr;
};
