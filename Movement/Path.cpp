// Paths and the path search over walk boxes (see Path.h for the search and its rules).
#include "Movement/Path.h"

#include <cstring>
#include <new>
#include <vector>

#include "Core/Containers/RBTree.h"
#include "Core/Heap.h"
#include "Movement/WalkBoxIndex.h"

// ---- Pieces and paths -----------------------------------------------------------------------------

void PathSegment::GetPosAtDistance(Vector3 &out, float distance) const {
    if (mLength == 0.0f) {
        out = distance <= 0.0f ? mStart : mEnd;
        return;
    }
    float f = distance / mLength;
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    out = mStart + (mEnd - mStart) * f;
}

void Path::Clear() {
    mTriSet.Clear();
    mSegments.DeleteAll();
}

float Path::GetLength() const {
    float length = 0.0f;
    for (PathBase *piece = mSegments.GetHead(); piece != nullptr; piece = LinkedList<PathBase, 0>::Next(piece))
        length += piece->GetLength();
    return length;
}

void Path::GetPosAtDistance(Vector3 &out, float distance) const {
    PathBase *piece = mSegments.GetHead();
    if (piece == nullptr) {
        out = Vector3(0.0f, 0.0f, 0.0f);
        return;
    }
    for (; piece != nullptr; piece = LinkedList<PathBase, 0>::Next(piece)) {
        const float length = piece->GetLength();
        if (!(length < distance)) {
            piece->GetPosAtDistance(out, distance);
            return;
        }
        distance -= length;
    }
    mSegments.GetTail()->GetEndPos(out);
}

bool Path::ReachesDestination() const { return (mEndPos - mActualEndPos).Length() < 0.01f; }

// ---- The search -----------------------------------------------------------------------------------

namespace {

// The elements of one search: taken from the heap in blocks, all freed together when the search
// ends (an element stays reachable as a parent until then).
class ElementStore {
public:
    ElementStore() = default;
    ElementStore(const ElementStore &) = delete;
    ElementStore &operator=(const ElementStore &) = delete;
    ~ElementStore() { FreeAll(); }

    SearchElement *New() {
        if (mpBlock == nullptr || mUsed == kPerBlock) {
            void *memory = Heap::Alloc(sizeof(Block));
            if (memory == nullptr)
                throw std::bad_alloc();
            Block *block = static_cast<Block *>(memory);
            block->mpNext = mpBlock;
            mpBlock = block;
            mUsed = 0;
        }
        return ::new (static_cast<void *>(&mpBlock->mElements[mUsed++])) SearchElement();
    }
    void FreeAll() {
        while (mpBlock != nullptr) {
            Block *next = mpBlock->mpNext;
            Heap::Free(mpBlock);
            mpBlock = next;
        }
        mUsed = 0;
    }

private:
    static constexpr int kPerBlock = 256;
    struct Block {
        Block *mpNext;
        SearchElement mElements[kPerBlock];
    };
    Block *mpBlock = nullptr;
    int mUsed = 0;
};

struct ElementKey {
    SearchElement *const &operator()(SearchElement *const &e) const { return e; }
};

// The open set, two ways with one order: smallest f first, and an element whose f equals one
// already open is dropped. Both answer false from Insert when they cannot keep that promise.

// A balanced tree, as the order is written down: its comparisons alone decide what is equal, which
// is what decides for an f that is not a number.
class TreeOpenSet {
public:
    bool Insert(SearchElement *x) {
        mTree.EmplaceUnique(x, x);
        return true;
    }
    bool Empty() const { return mTree.Empty(); }
    SearchElement *PopFirst() {
        SearchElement *x = *mTree.Begin();
        mTree.Erase(mTree.Begin());
        return x;
    }

private:
    RBTree<SearchElement *, SearchElement *, ElementKey, SearchElement::Compare> mTree;
};

// A binary heap by f beside a hash set of the f values it holds (equal numbers are equal bits
// once -0 is made +0). It takes no f that is not a number: such a search is left to the tree.
class HeapOpenSet {
public:
    HeapOpenSet() : mSlots(kFirstSlots, kEmpty), mMask(kFirstSlots - 1) {}

    bool Insert(SearchElement *x) {
        const float f = x->F();
        if (f != f)
            return false;
        if (!AddKey(Bits(f)))
            return true; // an equal f is open
        mHeap.push_back(Entry{f, x});
        std::push_heap(mHeap.begin(), mHeap.end(), Later());
        return true;
    }
    bool Empty() const { return mHeap.empty(); }
    SearchElement *PopFirst() {
        std::pop_heap(mHeap.begin(), mHeap.end(), Later());
        const Entry first = mHeap.back();
        mHeap.pop_back();
        RemoveKey(Bits(first.f));
        return first.x;
    }

private:
    struct Entry {
        float f;
        SearchElement *x;
    };
    struct Later {
        bool operator()(const Entry &a, const Entry &b) const { return a.f > b.f; }
    };
    static constexpr size_t kFirstSlots = 256;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu; // a not-a-number pattern: never a key

    static uint32_t Bits(float f) {
        f += 0.0f; // -0 to +0
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits;
    }
    size_t Home(uint32_t key) const { return static_cast<size_t>((key * 0x9E3779B1u) >> 7) & mMask; }
    // Whether h lies in the cyclic range (i, j].
    static bool Between(size_t i, size_t h, size_t j) { return i <= j ? (i < h && h <= j) : (i < h || h <= j); }

    bool AddKey(uint32_t key) {
        if ((mUsed + 1) * 2 > mSlots.size())
            Grow();
        size_t i = Home(key);
        for (; mSlots[i] != kEmpty; i = (i + 1) & mMask)
            if (mSlots[i] == key)
                return false;
        mSlots[i] = key;
        ++mUsed;
        return true;
    }
    void RemoveKey(uint32_t key) {
        size_t i = Home(key);
        while (mSlots[i] != key)
            i = (i + 1) & mMask;
        // Later keys of the run move back into the hole unless their home lies after it.
        for (size_t j = (i + 1) & mMask; mSlots[j] != kEmpty; j = (j + 1) & mMask)
            if (!Between(i, Home(mSlots[j]), j)) {
                mSlots[i] = mSlots[j];
                i = j;
            }
        mSlots[i] = kEmpty;
        --mUsed;
    }
    void Grow() {
        std::vector<uint32_t> old(mSlots.size() * 2, kEmpty);
        old.swap(mSlots);
        mMask = mSlots.size() - 1;
        mUsed = 0;
        for (uint32_t key : old)
            if (key != kEmpty)
                AddKey(key);
    }

    std::vector<Entry> mHeap;
    std::vector<uint32_t> mSlots;
    size_t mMask;
    size_t mUsed = 0;
};

// What one pass of the search needs and what it learns.
struct SearchEnds {
    int32_t startTri, goalTri;
    Vector3 s, e;
    float r;
};
struct SearchOutcome {
    SearchElement *found = nullptr;
    int32_t bestTri = -1; // the entered triangle whose crossing came closest to the goal
};

// The search loop over an open set; false when the open set gave up (the caller then runs it
// again over the tree).
template <class Open>
bool Explore(WalkBoxes &wb, const SearchEnds &ends, ElementStore &elements, Open &open, SearchOutcome &outcome) {
    auto &tris = wb.mTris;
    float best = 1e8f;
    auto open_move = [&](int32_t from, int32_t k, const Vector3 &at, float g, SearchElement *parent) {
        SearchElement *x = elements.New();
        x->mFromTri = from;
        x->mToTri = tris[from].mEdgeInfo[k].mEdgeDest;
        x->mEdge = k;
        wb.GetEdgeCrossingPoint(x->mCrossPos, from, k, ends.r, at, ends.e);
        x->mCostSoFar = g + (at - x->mCrossPos).Length();
        x->mEstToDest = (x->mCrossPos - ends.e).Length();
        x->mpParent = parent;
        return open.Insert(x); // an equal f already open keeps its place
    };
    for (int32_t k = 0; k < 3; ++k) {
        const WalkBoxes::Edge &edge = tris[ends.startTri].mEdgeInfo[k];
        if ((edge.mEdgeFlags & WalkBoxes::eEdgeConnected) && !tris[edge.mEdgeDest].mFlags.Test(WalkBoxes::eTriBlocked))
            if (!open_move(ends.startTri, k, ends.s, 0.0f, nullptr))
                return false;
    }
    while (!open.Empty()) {
        SearchElement *x = open.PopFirst();
        tris[x->mFromTri].mFlags.Set(WalkBoxes::eTriVisited);
        if (best >= x->mEstToDest) {
            best = x->mEstToDest;
            outcome.bestTri = x->mToTri;
        }
        const int32_t entered = tris[x->mFromTri].mEdgeInfo[x->mEdge].mEdgeDest;
        if (entered == ends.goalTri) {
            outcome.found = x;
            return true;
        }
        if (tris[entered].mFlags.Test(WalkBoxes::eTriBlocked))
            continue;
        for (int32_t k = 0; k < 3; ++k) {
            const WalkBoxes::Edge &edge = tris[entered].mEdgeInfo[k];
            if (!(edge.mEdgeFlags & WalkBoxes::eEdgeConnected))
                continue;
            if (!tris[edge.mEdgeDest].mFlags.Test(WalkBoxes::eTriBlocked | WalkBoxes::eTriVisited))
                if (!open_move(entered, k, x->mCrossPos, x->mCostSoFar, x))
                    return false;
        }
    }
    return true;
}

void AddPiece(Path &path, const Vector3 &from, const Vector3 &to, int32_t tri) {
    auto *piece = new PathSegment();
    piece->mTri = tri;
    piece->mStart = from;
    piece->mEnd = to;
    piece->UpdateLength();
    path.mSegments.AddHead(piece);
    path.mTriSet.Insert(tri);
}

// The containing triangle of p (radius 0), or of its nearest walkable position; -1 for none.
int32_t LocateEnd(const WalkBoxes &wb, const Vector3 &p, float r, Vector3 &snapped) {
    snapped = p;
    int32_t tri = wb.FindTri(p);
    if (tri < 0) {
        wb.GetNearestWalkablePos(p, r, snapped, false, -1.0f);
        tri = wb.FindTri(snapped);
    }
    return tri;
}

} // namespace

bool WalkBoxes::FindPath(const Vector3 &start, const Vector3 &end, float r, Path &path, bool allowRepath) {
    path.Clear();
    for (Tri &tri : mTris)
        tri.mFlags.Clear(eTriVisited);
    path.mStartPos = start;
    path.mEndPos = end;

    Vector3 s, e;
    const int32_t startTri = LocateEnd(*this, start, r, s);
    const int32_t goalTri = LocateEnd(*this, end, r, e);
    if (startTri < 0 || goalTri < 0)
        return false;
    path.mActualStartPos = s;
    path.mActualEndPos = e;
    if (startTri == goalTri) {
        AddPiece(path, s, e, startTri);
        return true;
    }

    // A goal of another part is never entered: without the retry there is nothing to learn.
    if (!allowRepath && !Index().CanReach(*this, startTri, goalTri))
        return false;

    const SearchEnds ends{startTri, goalTri, s, e, r};
    ElementStore elements;
    SearchOutcome outcome;
    HeapOpenSet heap;
    if (!Explore(*this, ends, elements, heap, outcome)) {
        // An f that is not a number: the search starts over on the tree, whose comparisons
        // decide what such a number equals.
        for (Tri &tri : mTris)
            tri.mFlags.Clear(eTriVisited);
        elements.FreeAll();
        outcome = SearchOutcome();
        TreeOpenSet tree;
        Explore(*this, ends, elements, tree, outcome);
    }
    SearchElement *const found = outcome.found;
    const int32_t bestTri = outcome.bestTri;

    if (found != nullptr) {
        AddPiece(path, found->mCrossPos, e, found->mToTri);
        for (SearchElement *y = found; y != nullptr; y = y->mpParent)
            AddPiece(path, y->mpParent != nullptr ? y->mpParent->mCrossPos : s, y->mCrossPos, y->mFromTri);
        return true;
    }
    elements.FreeAll();
    if (bestTri >= 0 && allowRepath) {
        Vector3 c;
        if (!IsPointInTri(bestTri, e, r, &c))
            return false;
        return FindPath(s, c, r, path, false);
    }
    return false;
}
