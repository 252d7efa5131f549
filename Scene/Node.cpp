// The scene-graph node: lazy world transforms, listeners, attaching, look-at and searches.
#include "Scene/Node.h"

#include <atomic>
#include <cmath>
#include <vector>

// ---- Listeners ---------------------------------------------------------------------------------

NodeListener::~NodeListener() { StopListening(); }

void NodeListener::StopListening() {
    if (mpNode != nullptr)
        mpNode->RemoveListener(this);
}

void Node::AddListener(NodeListener *listener) {
    if (listener == nullptr)
        return;
    listener->StopListening();
    listener->mpNext = mpFirstListener;
    listener->mpNode = this;
    mpFirstListener = listener;
}

void Node::RemoveListener(NodeListener *listener) {
    for (NodeListener **link = &mpFirstListener; *link != nullptr; link = &(*link)->mpNext) {
        if (*link == listener) {
            *link = listener->mpNext;
            listener->mpNode = nullptr;
            listener->mpNext = nullptr;
            return;
        }
    }
}

// ---- Life --------------------------------------------------------------------------------------

Ptr<Node> Node::Create() { return Ptr<Node>(new Node()); }

void PtrModifyRefCount(Node *node, int delta) {
    node->mRefCount += delta;
    if (node->mRefCount == 0)
        delete node;
}

Node::~Node() {
    Detach(false);
    // Each child becomes a root at its old local transform.
    while (mpFirstChild != nullptr)
        mpFirstChild->Detach(false);
    while (NodeListener *listener = mpFirstListener) {
        mpFirstListener = listener->mpNext;
        listener->mpNode = nullptr;
        listener->mpNext = nullptr;
    }
    mpAgent = nullptr;
    // The attachments go with the ObjOwner base.
}

// ---- World transforms --------------------------------------------------------------------------

void Node::ComputeFromParent() {
    if (mpParent == nullptr) {
        mGlobal = mLocal;
    } else {
        mGlobal = ComposeGlobal(mpParent->mGlobal, mLocal);
    }
    // Unique across nodes: a node made later at the same address never repeats a stamp.
    static std::atomic<uint64_t> sStamps{0};
    mGlobalStamp = sStamps.fetch_add(1, std::memory_order_relaxed) + 1;
    mFlags |= eGlobalValid;
}

const Transform &Node::GetGlobalTransform() {
    // Hot path: a valid node, or one whose parent is valid (reading a tree in parent order).
    if ((mFlags & eGlobalValid) != 0)
        return mGlobal;
    if (mpParent == nullptr || mpParent->IsGlobalValid()) {
        ComputeFromParent();
        return mGlobal;
    }
    // A chain of invalid ancestors: validated top-down without recursion. Short chains are
    // gathered on the stack; a longer one (deep attachment chains are rare) on the heap.
    constexpr int kOnStack = 64;
    Node *nearest[kOnStack];
    int count = 0;
    Node *node = this;
    for (; node != nullptr && !node->IsGlobalValid() && count < kOnStack; node = node->mpParent)
        nearest[count++] = node;
    if (node == nullptr || node->IsGlobalValid()) {
        while (count > 0)
            nearest[--count]->ComputeFromParent();
        return mGlobal;
    }
    std::vector<Node *> chain(nearest, nearest + count);
    for (; node != nullptr && !node->IsGlobalValid(); node = node->mpParent)
        chain.push_back(node);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->ComputeFromParent();
    return mGlobal;
}

void Node::InvalidateGlobalTransform() {
    if ((mFlags & eGlobalValid) == 0)
        return;
    // Pre-order over the subtree along its links; an invalid node's subtree is invalid already
    // and is passed over.
    auto after = [this](Node *node) -> Node * {
        while (node != nullptr && node != this) {
            if (node->mpNextSibling != nullptr)
                return node->mpNextSibling;
            node = node->mpParent;
        }
        return nullptr;
    };
    Node *node = this;
    while (node != nullptr) {
        if (node->IsGlobalValid()) {
            node->mFlags &= ~static_cast<uint32_t>(eGlobalValid);
            // The next link is read first: a listener may remove itself.
            for (NodeListener *listener = node->mpFirstListener; listener != nullptr;) {
                NodeListener *next = listener->mpNext;
                listener->OnNodeChanged();
                listener = next;
            }
            if (node->mpFirstChild != nullptr) {
                node = node->mpFirstChild;
                continue;
            }
        }
        node = after(node);
    }
}

// ---- Tree --------------------------------------------------------------------------------------

void Node::LinkAsFirstChild(Node *parent) {
    mpParent = parent;
    mpPrevSibling = nullptr;
    mpNextSibling = parent->mpFirstChild;
    if (mpNextSibling != nullptr)
        mpNextSibling->mpPrevSibling = this;
    parent->mpFirstChild = this;
}

void Node::UnlinkFromParent() {
    if (mpPrevSibling != nullptr)
        mpPrevSibling->mpNextSibling = mpNextSibling;
    else
        mpParent->mpFirstChild = mpNextSibling;
    if (mpNextSibling != nullptr)
        mpNextSibling->mpPrevSibling = mpPrevSibling;
    mpParent = nullptr;
    mpPrevSibling = nullptr;
    mpNextSibling = nullptr;
}

void Node::Detach(bool keepWorld) {
    if (mpParent == nullptr)
        return;
    Transform world;
    if (keepWorld)
        world = GetGlobalTransform();
    UnlinkFromParent();
    InvalidateGlobalTransform();
    if (!keepWorld)
        return; // the local transform is now the world transform
    mLocal.mTrans = world.mTrans;
    InvalidateGlobalTransform();
    mLocal.mRot = world.mRot;
    InvalidateGlobalTransform();
}

bool Node::AttachToParent(Node *parent, bool keepWorld) {
    // A parent at or below this node would close a cycle, and every walk up or down the tree
    // would then run forever.
    if (parent == nullptr || !parent->IsNotInParentChain(this))
        return false;
    if (mpParent != nullptr)
        Detach(keepWorld);
    Transform world;
    if (keepWorld)
        world = GetGlobalTransform();
    LinkAsFirstChild(parent);
    InvalidateGlobalTransform();
    if (!keepWorld)
        return true;
    const Transform &parentWorld = parent->GetGlobalTransform();
    const Quaternion inverse = parentWorld.mRot.Conjugate();
    mLocal.mTrans = inverse * (world.mTrans - parentWorld.mTrans);
    InvalidateGlobalTransform();
    mLocal.mRot = inverse * world.mRot;
    InvalidateGlobalTransform();
    return true;
}

bool Node::InsertBelow(Node *node) {
    if (node == nullptr || !node->IsNotInParentChain(this))
        return false;
    while (mpFirstChild != nullptr)
        mpFirstChild->AttachToParent(node, false);
    return node->AttachToParent(this, false);
}

void Node::LookAtPosition(const Vector3 &target) {
    Vector3 local = target;
    if (mpParent != nullptr) {
        const Transform &parentWorld = mpParent->GetGlobalTransform();
        local = parentWorld.mRot.Conjugate() * (target - parentWorld.mTrans);
    }
    Vector3 direction = local - mLocal.mTrans;
    const float length = std::sqrt(Vector3::Dot(direction, direction));
    if (length >= 1e-20f)
        direction = direction / length;
    Quaternion rotation = Quaternion::Identity();
    rotation.SetDirection(direction); // leaves the identity for a direction it cannot use
    mLocal.mRot = rotation;
    InvalidateGlobalTransform();
}

bool Node::IsNotInParentChain(const Node *node) const {
    for (const Node *n = this; n != nullptr; n = n->mpParent)
        if (n == node)
            return false;
    return true;
}

Node *Node::NextInWalk(Node *node) const {
    if (node->mpFirstChild != nullptr)
        return node->mpFirstChild;
    // The walk covers this node's later siblings too, so it ends on climbing back to its parent.
    const Node *stop = mpParent;
    while (node != nullptr && node != stop) {
        if (node->mpNextSibling != nullptr)
            return node->mpNextSibling;
        node = node->mpParent;
    }
    return nullptr;
}

Node *Node::FindNode(const Symbol &name) {
    for (Node *node = this; node != nullptr; node = NextInWalk(node))
        if (node->mName == name)
            return node;
    return nullptr;
}

bool Node::ContainsNode(const Node *target) {
    for (Node *node = this; node != nullptr; node = NextInWalk(node))
        if (node == target)
            return true;
    return false;
}
