// Paths over walk boxes: the straight pieces a walk is made of, the path that owns them, and the
// search element of WalkBoxes::FindPath.
//
// The search is A* whose nodes are edge crossings: an element stands for stepping from a triangle
// into its neighbour at a point of their shared edge (kept r from the edge's ends). g is the
// route's length to that point, h the straight distance on to the goal. The open set is ordered
// by f = g + h with unique keys, so an element whose f equals one already open is dropped (kept
// on purpose: paths rely on the first route of a tie); it is a binary heap beside a hash set of
// the open f values, and a search meeting an f that is not a number starts over on a balanced
// tree, whose comparisons decide what such a number equals. Triangles are closed by their
// eTriVisited flag, which stays set after the search. When the open set runs dry the search may
// retry once toward the point of the triangle whose crossing came closest to the goal.
//
// A search without the retry whose goal lies in another part of the open triangles than the
// start's neighbours (WalkBoxIndex.h) answers false at once: it could not enter the goal, and
// closes no triangle. With the retry the first pass still runs dry over the start's part, since
// the triangle it retries toward is the one its crossings came closest to the goal in.
//
// Invariants: a path's pieces run from mActualStartPos to mActualEndPos, each piece starting where
// the previous one ended; mTriSet holds exactly the pieces' triangles.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/Set.h"
#include "Core/Math/Vector3.h"
#include "Movement/WalkBoxes.h"
#include "Resource/ObjCache/Handle.h"

// One piece of a path.
class PathBase : public ListNode<PathBase, 0> {
public:
    virtual ~PathBase() = default;
    virtual void GetStartPos(Vector3 &out) const = 0;
    virtual void GetEndPos(Vector3 &out) const = 0;
    virtual float GetLength() const = 0;
    virtual void GetPosAtDistance(Vector3 &out, float distance) const = 0;
};

// A straight piece inside one triangle.
class PathSegment : public PathBase {
public:
    int32_t mTri = -1;
    float mLength = 0.0f;
    Vector3 mStart;
    Vector3 mEnd;

    void GetStartPos(Vector3 &out) const override { out = mStart; }
    void GetEndPos(Vector3 &out) const override { out = mEnd; }
    float GetLength() const override { return mLength; }
    // mStart + (mEnd - mStart) * f, f = distance / mLength clamped to [0, 1]; a piece of no length
    // answers mStart up to 0 and mEnd beyond.
    void GetPosAtDistance(Vector3 &out, float distance) const override;
    void UpdateLength() { mLength = (mEnd - mStart).Length(); }
};

class Path {
public:
    Handle<WalkBoxes> mhWalkBoxes; // set by the path's user, not by the search
    LinkedList<PathBase, 0> mSegments;
    Set<int> mTriSet;
    Vector3 mStartPos;
    Vector3 mEndPos;
    Vector3 mActualStartPos;
    Vector3 mActualEndPos;

    Path() = default;
    ~Path() { mSegments.DeleteAll(); }
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    // Empties the triangle set and deletes every piece; the positions stay.
    void Clear();
    float GetLength() const;
    // The position at that distance along the pieces; the last piece's end past them, (0, 0, 0)
    // without pieces.
    void GetPosAtDistance(Vector3 &out, float distance) const;
    // Whether the search's end lies less than 0.01 from the end asked for.
    bool ReachesDestination() const;
};

// One open move of the search.
struct SearchElement {
    int32_t mFromTri = -1;
    int32_t mToTri = -1;
    int32_t mEdge = -1;
    float mCostSoFar = 0.0f;
    float mEstToDest = 0.0f;
    SearchElement *mpParent = nullptr;
    Vector3 mCrossPos;

    float F() const { return mCostSoFar + mEstToDest; }
    // Orders by f, smaller first; equal f is the same key.
    struct Compare {
        bool operator()(const SearchElement *a, const SearchElement *b) const { return a->F() < b->F(); }
    };
};
