// Paths and the path search over walk boxes (see Path.h for the search and its rules).
#include "Movement/Path.h"

#include <new>

#include "Core/Containers/RBTree.h"
#include "Core/Heap.h"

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
using OpenSet = RBTree<SearchElement *, SearchElement *, ElementKey, SearchElement::Compare>;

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

    ElementStore elements;
    OpenSet open;
    float best = 1e8f;
    int32_t bestTri = -1;
    auto open_move = [&](int32_t from, int32_t k, const Vector3 &at, float g, SearchElement *parent) {
        const Edge &edge = mTris[from].mEdgeInfo[k];
        SearchElement *x = elements.New();
        x->mFromTri = from;
        x->mToTri = edge.mEdgeDest;
        x->mEdge = k;
        GetEdgeCrossingPoint(x->mCrossPos, from, k, r, at, e);
        x->mCostSoFar = g + (at - x->mCrossPos).Length();
        x->mEstToDest = (x->mCrossPos - e).Length();
        x->mpParent = parent;
        open.EmplaceUnique(x, x); // an equal f already open keeps its place
    };
    for (int32_t k = 0; k < 3; ++k) {
        const Edge &edge = mTris[startTri].mEdgeInfo[k];
        if ((edge.mEdgeFlags & eEdgeConnected) && !mTris[edge.mEdgeDest].mFlags.Test(eTriBlocked))
            open_move(startTri, k, s, 0.0f, nullptr);
    }

    SearchElement *found = nullptr;
    while (!open.Empty()) {
        SearchElement *x = *open.Begin();
        open.Erase(open.Begin());
        mTris[x->mFromTri].mFlags.Set(eTriVisited);
        if (best >= x->mEstToDest) {
            best = x->mEstToDest;
            bestTri = x->mToTri;
        }
        const int32_t entered = mTris[x->mFromTri].mEdgeInfo[x->mEdge].mEdgeDest;
        if (entered == goalTri) {
            found = x;
            break;
        }
        if (mTris[entered].mFlags.Test(eTriBlocked))
            continue;
        for (int32_t k = 0; k < 3; ++k) {
            const Edge &edge = mTris[entered].mEdgeInfo[k];
            if (!(edge.mEdgeFlags & eEdgeConnected))
                continue;
            const Flags &next = mTris[edge.mEdgeDest].mFlags;
            if (!next.Test(eTriBlocked | eTriVisited))
                open_move(entered, k, x->mCrossPos, x->mCostSoFar, x);
        }
    }

    if (found != nullptr) {
        AddPiece(path, found->mCrossPos, e, found->mToTri);
        for (SearchElement *y = found; y != nullptr; y = y->mpParent)
            AddPiece(path, y->mpParent != nullptr ? y->mpParent->mCrossPos : s, y->mCrossPos, y->mFromTri);
        return true;
    }
    open.Clear();
    elements.FreeAll();
    if (bestTri >= 0 && allowRepath) {
        Vector3 c;
        if (!IsPointInTri(bestTri, e, r, &c))
            return false;
        return FindPath(s, c, r, path, false);
    }
    return false;
}
