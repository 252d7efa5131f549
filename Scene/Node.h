// Node: one place in the scene graph. Every agent has one, every skeleton bone is one; cameras,
// lights and movers read and write the node of their agent. A node keeps its transform relative
// to its parent (local) and a cached world transform (global) that is recomputed on demand once
// invalidated; listeners (NodeListener) hear when the global transform becomes invalid. A node is
// also an ObjOwner: the modules of its agent hang on it as typed attachments.
//
// Nodes are counted through Ptr<Node> (the agent, bone holders, temporary lookups); the node is
// deleted when its count reaches 0, after detaching its parent, children and listeners. Parent,
// child, sibling and listener links hold no count. Nodes come from the pool "Node".
//
// Invariants: a valid node (flag bit 0) has valid ancestors, an invalid node has invalid
// descendants, so invalidation stops at the first invalid node and costs one flag test when the
// subtree is invalid already; the tree never holds a cycle: a node is never attached below
// itself (AttachToParent refuses it). Walks of the tree follow its links instead of recursing, so
// a deep chain of attachments costs no stack. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/ObjOwner.h"
#include "Core/Containers/Ptr.h"
#include "Core/Math/Transform.h"
#include "Core/Symbol.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/NodePtr.h"

class Agent;
class Node;

// An observer of one node's global transform. Cameras and lights derive from it.
class NodeListener {
public:
    NodeListener() = default;
    NodeListener(const NodeListener &) = delete;
    NodeListener &operator=(const NodeListener &) = delete;
    // Removes the listener from its node.
    virtual ~NodeListener();

    // Called when the listened-to node's global transform becomes invalid.
    virtual void OnNodeChanged() {}
    // Removes the listener from its node, if any.
    void StopListening();

    Node *mpNode = nullptr;
    NodeListener *mpNext = nullptr;
};

class Node : public ObjOwner, public PooledObject<Node> {
public:
    static constexpr const char kMetaTypeName[] = "class Node";
    static constexpr const char kPoolName[] = "Node";
    static constexpr int32_t kPoolInitial = 5120, kPoolGrowth = 0;

    enum Flag : uint32_t { eGlobalValid = 0x1 };

    Symbol mName;
    uint32_t mFlags = 0;
    Transform mLocal;  // rotation and position relative to the parent
    Transform mGlobal; // cached world rotation and position
    // Taken from a process-wide count each time mGlobal is recomputed (0: never computed): a
    // holder of something made from the world transform keeps the stamp beside it and knows,
    // while the node is valid and the stamp equal, that it still holds.
    uint64_t mGlobalStamp = 0;
    int32_t mRefCount = 0;
    Ptr<Agent> mpAgent; // counts nothing: the agent's count hook is empty
    Node *mpParent = nullptr;
    Node *mpFirstChild = nullptr;
    Node *mpPrevSibling = nullptr;
    Node *mpNextSibling = nullptr;
    NodeListener *mpFirstListener = nullptr;

    // A root with identity transforms, invalid, unnamed; the pointer holds its only count.
    static Ptr<Node> Create();

    // The world transform of a node with local transform `local` under a parent whose world
    // transform is `parentGlobal`: the one arithmetic every world transform is made with, so a
    // pose computed beside the tree agrees with it bit for bit.
    static Transform ComposeGlobal(const Transform &parentGlobal, const Transform &local) {
        Transform global;
        global.mTrans = parentGlobal.mTrans + parentGlobal.mRot * local.mTrans;
        global.mRot = parentGlobal.mRot * local.mRot;
        return global;
    }

    // The world transform, recomputed first when invalid.
    const Transform &GetGlobalTransform();
    const Vector3 &GetGlobalPosition() { return GetGlobalTransform().mTrans; }
    const Quaternion &GetGlobalQuaternion() { return GetGlobalTransform().mRot; }
    // Marks this node and its subtree invalid and tells their listeners (newest listener first,
    // node before children, children in child order); nothing when this node is invalid already.
    void InvalidateGlobalTransform();

    // Makes this node the first child of `parent` (detaching it from its old parent first, with
    // the same keepWorld). Without keepWorld the local transform stays (the node moves with the
    // parent); with it the world transform stays. Refused (false, nothing changes) when the
    // parent is this node or lies below it, or is null.
    bool AttachToParent(Node *parent, bool keepWorld);
    // Leaves the parent; with keepWorld the world transform becomes the local one.
    void Detach(bool keepWorld);
    // Turns the node (no roll) to face a world position.
    void LookAtPosition(const Vector3 &target);
    // The first node named `name` in pre-order from this node: the node, its subtree, then its
    // later siblings and their subtrees.
    Node *FindNode(const Symbol &name);
    // Whether `node` is reached by the same walk as FindNode.
    bool ContainsNode(const Node *node);
    // False when `node` is this node or one of its ancestors.
    bool IsNotInParentChain(const Node *node) const;
    // Moves every child of this node under `node` (not keeping world transforms), then attaches
    // `node` here. Refused when `node` is this node or lies below it.
    bool InsertBelow(Node *node);

    void SetAgent(Agent *agent) { mpAgent = agent; }
    Agent *GetAgent() const { return mpAgent.get(); }

    // Pushes the listener at the head of this node's list (taking it from its old node first).
    void AddListener(NodeListener *listener);
    void RemoveListener(NodeListener *listener);

    bool IsGlobalValid() const { return (mFlags & eGlobalValid) != 0; }

private:
    friend void PtrModifyRefCount(Node *node, int delta);
    Node() = default;
    ~Node() override;

    void LinkAsFirstChild(Node *parent);
    void UnlinkFromParent();
    // Computes the global transform of a node whose parent is valid (or that is a root).
    void ComputeFromParent();
    // The next node of the FindNode walk after `node`, staying inside the walk started at this.
    Node *NextInWalk(Node *node) const;
};

