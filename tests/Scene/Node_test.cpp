// Scene-graph nodes: world transforms against glm, invalidation and its listeners, attaching and
// detaching with and without the world transform kept, refused cycles, look-at, the search order
// of FindNode, destruction, and chains too deep for recursion.
#include "Scene/Node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace {

// The component order differs: glm's constructor takes w first, while Quaternion is built x, y, z,
// w in AxisAngle below. Both take four floats, so a mix-up would compile and quietly yield another
// rotation.
glm::quat G(const Quaternion &q) { return glm::quat(q.w, q.x, q.y, q.z); }
glm::vec3 G(const Vector3 &v) { return glm::vec3(v.x, v.y, v.z); }

// The tolerance is absolute and applied per component, so it suits values of modest size: near 10
// a float step is about 1e-6, which leaves room for roughly ten steps of rounding.
void NodeExpectNear(const Vector3 &ours, const glm::vec3 &theirs, const char *what) {
    EXPECT_NEAR(ours.x, theirs.x, 1e-5f) << what;
    EXPECT_NEAR(ours.y, theirs.y, 1e-5f) << what;
    EXPECT_NEAR(ours.z, theirs.z, 1e-5f) << what;
}
void NodeExpectNear(const Quaternion &ours, const glm::quat &theirs, const char *what) {
    // q and -q are one rotation.
    const float sign = (ours.w * theirs.w + ours.x * theirs.x + ours.y * theirs.y + ours.z * theirs.z) < 0 ? -1.0f : 1.0f;
    // With ours at w = 1 and theirs at w = -1, the other components being 0, the dot product is
    // -1, so sign turns theirs into 1 and the two compare as equal.
    EXPECT_NEAR(ours.x, sign * theirs.x, 1e-5f) << what;
    EXPECT_NEAR(ours.y, sign * theirs.y, 1e-5f) << what;
    EXPECT_NEAR(ours.z, sign * theirs.z, 1e-5f) << what;
    EXPECT_NEAR(ours.w, sign * theirs.w, 1e-5f) << what;
}

// The axis is normalized here because glm::angleAxis expects unit length, which lets the tests
// pass axes such as (1, 2, 3). A zero axis has no direction and must not be passed.
Quaternion AxisAngle(float x, float y, float z, float radians) {
    glm::quat q = glm::angleAxis(radians, glm::normalize(glm::vec3(x, y, z)));
    return Quaternion(q.x, q.y, q.z, q.w);
}

// Records its calls into a shared log under its tag; can remove itself when told.
struct RecordingListener : NodeListener {
    // The log is held by reference and must outlive the listener. The tests declare it first, so
    // it is destroyed last.
    RecordingListener(std::vector<std::string> &log, std::string tag) : mLog(log), mTag(std::move(tag)) {}
    void OnNodeChanged() override {
        // Logging comes before the removal, so the call in which a listener takes itself out still
        // appears in the log.
        mLog.push_back(mTag);
        if (mbStopOnCall)
            StopListening();
    }
    std::vector<std::string> &mLog;
    std::string mTag;
    bool mbStopOnCall = false;
};

// The local fields are written directly, which by itself leaves an already computed world
// transform in place. The invalidation has to follow the writes so that the next read computes
// from the new values.
void Place(Node &node, const Vector3 &position, const Quaternion &rotation) {
    node.mLocal.mTrans = position;
    node.mLocal.mRot = rotation;
    node.InvalidateGlobalTransform();
}

TEST(Node, ARootsWorldTransformIsItsLocalOne) {
    Ptr<Node> root = Node::Create();
    // The Ptr returned by Create holds the only count.
    EXPECT_EQ(root->mRefCount, 1);
    EXPECT_FALSE(root->IsGlobalValid()) << "a new node is invalid";
    // Besides checking the default rotation, this read makes the node valid. The checks after
    // Place therefore fail if the invalidation does not discard the computed transform.
    EXPECT_EQ(root->GetGlobalTransform().mRot, Quaternion::Identity());
    const Quaternion rotation = AxisAngle(1, 2, 3, 0.7f);
    Place(*root, Vector3(1, -2, 3), rotation);
    // Exact equality is fair here: a root's world transform is its local one, with no
    // multiplication that could round.
    EXPECT_EQ(root->GetGlobalPosition(), Vector3(1, -2, 3));
    EXPECT_EQ(root->GetGlobalQuaternion(), rotation);
    EXPECT_TRUE(root->IsGlobalValid());
}

TEST(Node, AChildsWorldTransformIsItsParentsTimesItsOwn) {
    Ptr<Node> grand = Node::Create(), parent = Node::Create(), child = Node::Create();
    Place(*grand, Vector3(5, 0, -1), AxisAngle(0, 1, 0, 1.1f));
    Place(*parent, Vector3(0, 2, 0), AxisAngle(1, 0, 1, -0.4f));
    Place(*child, Vector3(1, 1, 1), AxisAngle(0, 0, 1, 2.0f));
    ASSERT_TRUE(parent->AttachToParent(grand.get(), false));
    ASSERT_TRUE(child->AttachToParent(parent.get(), false));
    EXPECT_EQ(child->mLocal.mTrans, Vector3(1, 1, 1)) << "without keepWorld the local transform stays";

    const glm::quat gq = G(grand->mLocal.mRot), pq = G(parent->mLocal.mRot), cq = G(child->mLocal.mRot);
    // Each level's world position is the parent's world position plus the parent's world rotation
    // applied to the local position. Rotations multiply with the ancestor on the left, so gq * pq
    // turns a vector by the parent's rotation first and by the grandparent's second.
    const glm::vec3 pWorld = G(grand->mLocal.mTrans) + gq * G(parent->mLocal.mTrans);
    const glm::vec3 cWorld = pWorld + (gq * pq) * G(child->mLocal.mTrans);
    // Read from the leaf: the invalid ancestors are brought up to date on the way.
    NodeExpectNear(child->GetGlobalPosition(), cWorld, "child position");
    NodeExpectNear(child->GetGlobalQuaternion(), gq * pq * cq, "child rotation");
    NodeExpectNear(parent->GetGlobalPosition(), pWorld, "parent position");
    EXPECT_TRUE(grand->IsGlobalValid());
}

TEST(Node, TheStampMovesWithEveryRecomputedWorldTransformAndOnlyThen) {
    Ptr<Node> parent = Node::Create(), child = Node::Create(), other = Node::Create();
    ASSERT_TRUE(child->AttachToParent(parent.get(), false));
    // Zero is the stamp of a node whose world transform has not been computed, and attaching
    // without keepWorld does not compute it.
    EXPECT_EQ(child->mGlobalStamp, 0u); // never computed
    child->GetGlobalTransform();
    other->GetGlobalTransform();
    const uint64_t first = child->mGlobalStamp;
    EXPECT_NE(first, 0u);
    EXPECT_NE(other->mGlobalStamp, first); // no two computations share a stamp
    // Reading a valid node again keeps it.
    child->GetGlobalTransform();
    EXPECT_EQ(child->mGlobalStamp, first);
    // The parent moved: the child is recomputed on its next read, with a new stamp.
    parent->mLocal.mTrans = Vector3(1, 2, 3);
    parent->InvalidateGlobalTransform();
    // Invalidating the parent has already reached the child here, before anything reads it.
    EXPECT_FALSE(child->IsGlobalValid());
    child->GetGlobalTransform();
    const uint64_t second = child->mGlobalStamp;
    EXPECT_NE(second, first);
    NodeExpectNear(child->GetGlobalPosition(), glm::vec3(1, 2, 3), "moved with its parent");
    // The child itself moved.
    child->mLocal.mTrans = Vector3(0, 1, 0);
    child->InvalidateGlobalTransform();
    child->GetGlobalTransform();
    EXPECT_NE(child->mGlobalStamp, second);
}

TEST(Node, AttachingWithKeepWorldKeepsTheWorldTransform) {
    Ptr<Node> parent = Node::Create(), node = Node::Create();
    Place(*parent, Vector3(3, -4, 2), AxisAngle(1, 1, 0, 0.9f));
    Place(*node, Vector3(-1, 7, 0.5f), AxisAngle(0, 1, 1, -1.3f));
    // This is a copy, so it keeps the old values while the node is attached and detached below.
    const Transform before = node->GetGlobalTransform();
    ASSERT_TRUE(node->AttachToParent(parent.get(), true));
    NodeExpectNear(node->GetGlobalPosition(), G(before.mTrans), "position kept");
    NodeExpectNear(node->GetGlobalQuaternion(), G(before.mRot), "rotation kept");
    // The local transform is the world one seen from the parent.
    const glm::quat inverse = glm::inverse(G(parent->mLocal.mRot));
    NodeExpectNear(node->mLocal.mTrans, inverse * (G(before.mTrans) - G(parent->mLocal.mTrans)), "local position");

    // Detaching with keepWorld keeps it as well; without it the node falls back to its local.
    node->Detach(true);
    EXPECT_EQ(node->mpParent, nullptr);
    NodeExpectNear(node->GetGlobalPosition(), G(before.mTrans), "after detach");
    // After Detach(true) the local transform equals the world one, so a second detach from there
    // would show nothing. Attaching again makes the local relative to the parent, and
    // Detach(false) must then expose that value as the world position.
    ASSERT_TRUE(node->AttachToParent(parent.get(), true));
    const Vector3 local = node->mLocal.mTrans;
    node->Detach(false);
    EXPECT_EQ(node->GetGlobalPosition(), local);
}

// Under a, the local (1, 0, 0) lies at world (11, 0, 0). Moving to b, which sits at (0, 10, 0)
// with a quarter turn about z, needs the local (-10, -11, 0): the turn makes it (11, -10, 0), and
// adding b's position gives (11, 0, 0) again. No Detach is needed in between.
TEST(Node, AttachingANodeThatHasAParentMovesItWithTheSameRule) {
    Ptr<Node> a = Node::Create(), b = Node::Create(), node = Node::Create();
    Place(*a, Vector3(10, 0, 0), Quaternion::Identity());
    Place(*b, Vector3(0, 10, 0), AxisAngle(0, 0, 1, 1.5707964f));
    Place(*node, Vector3(1, 0, 0), Quaternion::Identity());
    ASSERT_TRUE(node->AttachToParent(a.get(), false));
    NodeExpectNear(node->GetGlobalPosition(), glm::vec3(11, 0, 0), "under a");
    ASSERT_TRUE(node->AttachToParent(b.get(), true));
    EXPECT_EQ(a->mpFirstChild, nullptr) << "it left its old parent";
    EXPECT_EQ(b->mpFirstChild, node.get());
    NodeExpectNear(node->GetGlobalPosition(), glm::vec3(11, 0, 0), "world kept through the move");
}

TEST(Node, ChildrenAreListedNewestFirst) {
    Ptr<Node> parent = Node::Create(), a = Node::Create(), b = Node::Create(), c = Node::Create();
    a->AttachToParent(parent.get(), false);
    b->AttachToParent(parent.get(), false);
    c->AttachToParent(parent.get(), false);
    // Each attach puts the child at the head of the parent's list, so attaching a, b, c gives c,
    // b, a.
    EXPECT_EQ(parent->mpFirstChild, c.get());
    EXPECT_EQ(c->mpNextSibling, b.get());
    EXPECT_EQ(b->mpNextSibling, a.get());
    EXPECT_EQ(a->mpNextSibling, nullptr);
    EXPECT_EQ(a->mpPrevSibling, b.get());
    // Taking out the middle child has to relink both neighbours, c forward to a and a back to c.
    b->Detach(false);
    EXPECT_EQ(c->mpNextSibling, a.get());
    EXPECT_EQ(a->mpPrevSibling, c.get());
}

TEST(Node, AParentAtOrBelowTheNodeIsRefused) {
    Ptr<Node> top = Node::Create(), middle = Node::Create(), leaf = Node::Create();
    middle->AttachToParent(top.get(), false);
    leaf->AttachToParent(middle.get(), false);
    EXPECT_FALSE(top->AttachToParent(leaf.get(), false));
    EXPECT_FALSE(top->AttachToParent(top.get(), true));
    // A null parent is refused with false; making a node a root is done through Detach.
    EXPECT_FALSE(middle->AttachToParent(nullptr, false));
    EXPECT_EQ(top->mpParent, nullptr) << "nothing changed";
    EXPECT_EQ(leaf->mpParent, middle.get());
    // The chain includes the node itself, so the answer is false for an ancestor and for the node,
    // and true for a descendant.
    EXPECT_FALSE(leaf->IsNotInParentChain(top.get()));
    EXPECT_FALSE(leaf->IsNotInParentChain(leaf.get()));
    EXPECT_TRUE(top->IsNotInParentChain(leaf.get()));
    // Moving a node sideways is fine.
    Ptr<Node> other = Node::Create();
    EXPECT_TRUE(other->AttachToParent(leaf.get(), false));
    // The chain is now top, middle, leaf, other, so this refusal depends on climbing past the
    // immediate parent: other leads to leaf, and leaf to middle.
    EXPECT_FALSE(middle->AttachToParent(other.get(), false));
}

TEST(Node, InvalidationTellsListenersNewestFirstAndStopsAtInvalidNodes) {
    std::vector<std::string> log;
    Ptr<Node> root = Node::Create(), first = Node::Create(), second = Node::Create(), leaf = Node::Create();
    first->AttachToParent(root.get(), false);
    second->AttachToParent(root.get(), false); // children: second, first
    leaf->AttachToParent(first.get(), false);
    RecordingListener older(log, "root-older"), newer(log, "root-newer"), onFirst(log, "first"),
        onSecond(log, "second"), onLeaf(log, "leaf");
    root->AddListener(&older);
    root->AddListener(&newer);
    first->AddListener(&onFirst);
    second->AddListener(&onSecond);
    leaf->AddListener(&onLeaf);
    // Both reads are needed to make all four nodes valid. Reading the leaf covers leaf, first and
    // root, while second lies on another branch and would otherwise be passed over.
    leaf->GetGlobalTransform();
    second->GetGlobalTransform();

    root->InvalidateGlobalTransform();
    // A node's own listeners are called before those of its descendants. The children follow list
    // order, so second comes before first although it was attached later.
    EXPECT_EQ(log, (std::vector<std::string>{"root-newer", "root-older", "second", "first", "leaf"}));

    // Everything is invalid now: invalidating again calls nobody, not even below.
    log.clear();
    // Stopping at an invalid node is sound because reading a node also validates its ancestors, so
    // a valid node is not expected below an invalid one.
    root->InvalidateGlobalTransform();
    EXPECT_TRUE(log.empty());

    // Reading the leaf validates its chain (root, first, leaf) but not the other child, whose
    // subtree the next invalidation passes over.
    leaf->GetGlobalTransform();
    log.clear();
    // Second has not been read since the first invalidation, so even a direct call on it tells
    // nobody.
    second->InvalidateGlobalTransform();
    EXPECT_TRUE(log.empty());
    root->InvalidateGlobalTransform();
    EXPECT_EQ(log, (std::vector<std::string>{"root-newer", "root-older", "first", "leaf"}));
}

TEST(Node, AListenerMayRemoveItselfWhileCalled) {
    std::vector<std::string> log;
    Ptr<Node> node = Node::Create();
    RecordingListener a(log, "a"), b(log, "b"), c(log, "c");
    node->AddListener(&a);
    node->AddListener(&b);
    node->AddListener(&c);
    b.mbStopOnCall = true;
    // The node must be valid before each invalidation, or no listener would be called.
    node->GetGlobalTransform();
    node->InvalidateGlobalTransform();
    // That a still follows b shows the walk survives the current entry unlinking itself, so it
    // cannot depend on b's link after the call returns.
    EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(b.mpNode, nullptr);
    log.clear();
    node->GetGlobalTransform();
    node->InvalidateGlobalTransform();
    EXPECT_EQ(log, (std::vector<std::string>{"c", "a"}));
    // A listener added to another node leaves its first node.
    Ptr<Node> other = Node::Create();
    // The links live in the listener itself (mpNode, mpNext), so it can be in one node's list at a
    // time. With b gone and a moved away, c is the only entry left on the first node.
    other->AddListener(&a);
    EXPECT_EQ(a.mpNode, other.get());
    EXPECT_EQ(node->mpFirstListener, &c);
    EXPECT_EQ(c.mpNext, nullptr);
}

TEST(Node, LookingAtAPositionTurnsTheForwardAxisToIt) {
    Ptr<Node> parent = Node::Create(), node = Node::Create();
    Place(*parent, Vector3(2, 1, -3), AxisAngle(0, 1, 0, 0.8f));
    Place(*node, Vector3(0, 1, 4), AxisAngle(1, 0, 0, 1.0f));
    node->AttachToParent(parent.get(), false);
    const Vector3 target(-5, 3, 2);
    // The target is in world space while the node's rotation is stored relative to its parent. The
    // parent is both moved and turned so that confusing the two spaces would fail the check.
    node->LookAtPosition(target);
    const glm::vec3 from = G(node->GetGlobalPosition());
    const glm::vec3 forward = G(node->GetGlobalQuaternion()) * glm::vec3(0, 0, 1);
    NodeExpectNear(Vector3(forward.x, forward.y, forward.z), glm::normalize(G(target) - from), "faces the target");
    const glm::vec3 right = G(node->GetGlobalQuaternion()) * glm::vec3(1, 0, 0);
    const glm::vec3 worldRight = G(parent->GetGlobalQuaternion()) * glm::vec3(1, 0, 0);
    // The parent turns only about y, so its x axis stays level and worldRight.y is 0. The check
    // therefore asks that the node's own x axis be level too.
    EXPECT_NEAR(right.y - worldRight.y, 0.0f, 1e-5f) << "no roll: the node's x axis stays in the parent's plane";
}

TEST(Node, LookingAtItsOwnPositionLeavesTheIdentity) {
    Ptr<Node> node = Node::Create();
    Place(*node, Vector3(4, 5, 6), AxisAngle(0, 1, 0, 1.0f));
    // The direction to the target has zero length and cannot be normalized. The result is the
    // identity, not the rotation of 1 radian set before.
    node->LookAtPosition(Vector3(4, 5, 6));
    EXPECT_EQ(node->mLocal.mRot, Quaternion::Identity());
}

TEST(Node, ADestroyedParentLeavesItsChildrenAsRootsAtTheirLocalTransforms) {
    std::vector<std::string> log;
    Ptr<Node> parent = Node::Create(), a = Node::Create(), b = Node::Create();
    Place(*parent, Vector3(100, 0, 0), AxisAngle(0, 0, 1, 0.5f));
    Place(*a, Vector3(1, 2, 3), AxisAngle(1, 0, 0, 0.3f));
    Place(*b, Vector3(-1, 0, 0), Quaternion::Identity());
    a->AttachToParent(parent.get(), false);
    b->AttachToParent(parent.get(), false);
    RecordingListener onParent(log, "parent");
    parent->AddListener(&onParent);
    // This gives a a world transform computed under the parent, near x = 100. Destroying the
    // parent must invalidate it, or the position read below would be stale; b was never read and
    // covers the other case.
    a->GetGlobalTransform();
    // The node goes although two children are still attached, so children hold no count on their
    // parent.
    parent.reset(); // the last count: the node goes
    EXPECT_EQ(onParent.mpNode, nullptr) << "its listeners are let go";
    EXPECT_EQ(a->mpParent, nullptr);
    EXPECT_EQ(b->mpParent, nullptr);
    EXPECT_EQ(a->GetGlobalPosition(), Vector3(1, 2, 3));
    // Exact equality works because the same AxisAngle call produces the same floats and a root's
    // rotation is not multiplied by anything.
    EXPECT_EQ(a->GetGlobalQuaternion(), AxisAngle(1, 0, 0, 0.3f));
    EXPECT_EQ(b->GetGlobalPosition(), Vector3(-1, 0, 0));
}

TEST(Node, CountsDecideTheNodesLife) {
    std::vector<std::string> log;
    RecordingListener listener(log, "x");
    Ptr<Node> first = Node::Create();
    // The listener outlives the node, and its mpNode is cleared when the node is destroyed, so the
    // test can observe the destruction without touching the node's memory.
    first->AddListener(&listener);
    {
        Ptr<Node> second = first;
        EXPECT_EQ(first->mRefCount, 2);
        // Only first's count is dropped. The second Ptr still holds the node until the end of this
        // block.
        first.reset();
        EXPECT_EQ(listener.mpNode, second.get()) << "one count keeps it";
    }
    EXPECT_EQ(listener.mpNode, nullptr);
}

// root
// +- a            (a's subtree: a1 -> a11)
// |  +- a1
// |     +- a11
// +- b            b is a's later sibling (attached first: children are listed newest first)
//    +- b1
TEST(Node, FindNodeSearchesTheSubtreeThenTheLaterSiblings) {
    Ptr<Node> root = Node::Create(), a = Node::Create(), a1 = Node::Create(), a11 = Node::Create(), b = Node::Create(),
              b1 = Node::Create();
    // The names and nodes arrays are matched by index, so their order must stay the same.
    const char *names[] = {"root", "a", "a1", "a11", "b", "b1"};
    Node *nodes[] = {root.get(), a.get(), a1.get(), a11.get(), b.get(), b1.get()};
    for (int i = 0; i < 6; ++i)
        nodes[i]->mName = Symbol(names[i]);
    b->AttachToParent(root.get(), false);
    a->AttachToParent(root.get(), false);
    a1->AttachToParent(a.get(), false);
    a11->AttachToParent(a1.get(), false);
    b1->AttachToParent(b.get(), false);

    EXPECT_EQ(a->FindNode(Symbol("a11")), a11.get());
    // The node was named "b1", so finding it as "B1" shows that Symbol comparison ignores case.
    EXPECT_EQ(a->FindNode(Symbol("B1")), b1.get()) << "a later sibling's subtree is searched too";
    // The search does not climb: b is a sibling of a1's parent, not of a1, so its subtree stays
    // out of reach.
    EXPECT_EQ(a1->FindNode(Symbol("b1")), nullptr) << "a1 has no later sibling";
    EXPECT_EQ(b->FindNode(Symbol("a")), nullptr) << "an earlier sibling is not searched";
    EXPECT_EQ(b->FindNode(Symbol("root")), nullptr);
    EXPECT_EQ(root->FindNode(Symbol("b1")), b1.get());
    EXPECT_EQ(root->FindNode(Symbol("nobody")), nullptr);
    // ContainsNode covers the same range as FindNode, so a counts as containing b1 although b1
    // lies under its later sibling.
    EXPECT_TRUE(a->ContainsNode(b1.get()));
    EXPECT_TRUE(a->ContainsNode(a.get()));
    EXPECT_FALSE(b->ContainsNode(a11.get()));
    EXPECT_FALSE(a11->ContainsNode(root.get()));
}

TEST(Node, InsertBelowPutsANodeBetweenAParentAndItsChildren) {
    Ptr<Node> parent = Node::Create(), a = Node::Create(), b = Node::Create(), middle = Node::Create();
    a->AttachToParent(parent.get(), false);
    b->AttachToParent(parent.get(), false); // b, a
    // The parent's list is b, a. Moving b first and then a, each to the head of middle's list,
    // leaves a, b under middle, and middle becomes the parent's only child.
    ASSERT_TRUE(parent->InsertBelow(middle.get()));
    EXPECT_EQ(parent->mpFirstChild, middle.get());
    EXPECT_EQ(middle->mpNextSibling, nullptr);
    EXPECT_EQ(middle->mpFirstChild, a.get()) << "moved first child first, so the order reverses";
    EXPECT_EQ(a->mpNextSibling, b.get());
    EXPECT_FALSE(middle->InsertBelow(parent.get())) << "a node above cannot go below";
    EXPECT_FALSE(middle->InsertBelow(middle.get()));
}

TEST(Node, AChainTooDeepForRecursionStillWorks) {
    constexpr int kDepth = 100000;
    // Built from the leaf up (each new node becomes the parent of the chain so far), so every
    // attach checks a parent chain of one node.
    std::vector<Ptr<Node>> chain;
    chain.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i) {
        chain.push_back(Node::Create());
        chain.back()->mLocal.mTrans = Vector3(1, 0, 0);
        if (i > 0) {
            // Here chain[i - 1] is the top of the chain so far. Building from the root down would
            // make the cycle check climb 1 + 2 + ... + 99999 nodes, about five billion steps.
            ASSERT_TRUE(chain[i - 1]->AttachToParent(chain[i].get(), false));
        }
    }
    Node *root = chain.back().get(), *leaf = chain.front().get();
    // Every node adds 1 along x, so the leaf is at 100000. Whole numbers of this size are exact in
    // a float, which allows an exact comparison.
    EXPECT_EQ(leaf->GetGlobalPosition().x, static_cast<float>(kDepth));
    root->mLocal.mTrans = Vector3(2, 0, 0);
    root->InvalidateGlobalTransform();
    EXPECT_FALSE(leaf->IsGlobalValid());
    // The root now adds 2 and the other 99999 nodes add 1 each, giving 100001.
    EXPECT_EQ(leaf->GetGlobalPosition().x, static_cast<float>(kDepth + 1));
    EXPECT_EQ(root->FindNode(Symbol("nothing")), nullptr);
    EXPECT_FALSE(root->AttachToParent(leaf, false)) << "the cycle check climbs the whole chain";
    // Popping from the back destroys the root first, and its single child then becomes the next
    // root, so the chain is taken down one node at a time. The raw root and leaf pointers must not
    // be used from here on.
    while (!chain.empty())
        chain.pop_back();
}

} // namespace
