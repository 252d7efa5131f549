// WalkBoxIndex: what the walk-box queries and the path search derive from the mesh to avoid
// looking at every triangle. Never stored and never copied (a copy of the walk boxes makes its
// own when first asked); dropped by Build, by every edit and by WalkBoxes::InvalidateIndex, and
// made again from the mesh as it is by the next query that needs it.
//
// Parts: the connected parts of the open triangles (neither disabled nor degenerate), joined
// across connected edges as if every edge led both ways. A search can only enter triangles of
// the part of one of the start's open neighbours, so a goal of another part (or a blocked goal)
// is out of reach. The parts follow the blocked flags as they are: the search compares them with
// its record before it trusts it (the script functions and tools set the flags directly).
//
// Grid: a grid of cells over the floor plane (x, z). A point can lie in a triangle, in the
// sense of the point-in-triangle test (the point projected along the triangle's pooled normal),
// only within the triangle's footprint: its own extent in x and z, widened by the test's
// tolerance and by how far the normal carries points of the served heights sideways. Each
// triangle is listed in every cell its footprint meets; triangles whose footprint would cover
// much of the grid (steep or degenerate ones, or tiny edges) are tried for every point instead.
// A point above or below the served heights (the mesh's own heights with a margin) is not
// served: the queries then look at every triangle as before. Candidates come in ascending index
// order, so the first triangle found is the first in index order.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Math/Vector3.h"

class WalkBoxes;

class WalkBoxIndex {
public:
    // ---- Parts ----------------------------------------------------------------------------------

    // The part of each triangle, -1 for a blocked one; rebuilt when the blocked flags changed
    // since it was made (one pass over the triangles, which the search makes anyway).
    const std::vector<int32_t> &Parts(const WalkBoxes &wb);
    // Whether a search from triangle `start` can ever enter triangle `goal` (start != goal).
    bool CanReach(const WalkBoxes &wb, int32_t start, int32_t goal);

    // ---- Grid -----------------------------------------------------------------------------------

    // Calls visit(t) for the triangles that may contain p, in ascending index order, until it
    // answers true; false when p is not served (the caller then tries every triangle).
    template <class Visit> bool ForEachNear(const WalkBoxes &wb, const Vector3 &p, Visit visit);
    // The triangles that the line through p along dir may meet within reach of an exact hit of
    // the ray projection, ascending (valid until the next call); null when the line is not served
    // (too flat, too long a trace over the grid, or not finite).
    const std::vector<int32_t> *LineCandidates(const WalkBoxes &wb, const Vector3 &p, const Vector3 &dir);

private:
    void BuildParts(const WalkBoxes &wb);
    void BuildGrid(const WalkBoxes &wb);
    bool Served(const Vector3 &p) const;
    int32_t CellX(double x) const;
    int32_t CellZ(double z) const;

    bool mPartsBuilt = false;
    std::vector<int32_t> mParts;

    bool mGridBuilt = false;
    double mX0 = 0.0, mZ0 = 0.0, mCell = 1.0;
    int32_t mNx = 0, mNz = 0;
    double mYLow = 0.0, mYHigh = 0.0;       // the served heights
    std::vector<int32_t> mCellStart;        // per cell, where its triangles start in mCellTris
    std::vector<int32_t> mCellTris;         // ascending within each cell
    std::vector<int32_t> mEverywhere;       // tried for every served point, ascending
    std::vector<int32_t> mLine;             // the last line's candidates
};

template <class Visit> bool WalkBoxIndex::ForEachNear(const WalkBoxes &wb, const Vector3 &p, Visit visit) {
    if (!mGridBuilt)
        BuildGrid(wb);
    if (!Served(p))
        return false;
    const int32_t *a = nullptr, *aEnd = nullptr;
    const double x = p.x, z = p.z;
    if (x >= mX0 && z >= mZ0 && x < mX0 + mCell * mNx && z < mZ0 + mCell * mNz) {
        const size_t cell = static_cast<size_t>(CellZ(z)) * static_cast<size_t>(mNx) + static_cast<size_t>(CellX(x));
        a = mCellTris.data() + mCellStart[cell];
        aEnd = mCellTris.data() + mCellStart[cell + 1];
    }
    const int32_t *b = mEverywhere.data(), *bEnd = b + mEverywhere.size();
    while (a != aEnd || b != bEnd) {
        int32_t t;
        if (b == bEnd || (a != aEnd && *a < *b))
            t = *a++;
        else
            t = *b++;
        if (visit(t))
            return true;
    }
    return true;
}
