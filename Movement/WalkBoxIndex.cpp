// The walk boxes' parts and grid (see WalkBoxIndex.h).
#include "Movement/WalkBoxIndex.h"

#include <algorithm>
#include <cmath>

#include "Movement/WalkBoxes.h"

namespace {

// A triangle whose normal leans further from the vertical than this is tried for every point:
// its footprint would run far sideways.
constexpr double kSteepNormalY = 0.2;
// The point-in-triangle test lets a point lie this much (times the edge's length) outside an
// edge; doubled for the pooled normal, which may lean a little from the face's own.
constexpr double kInsideSlack = 2.0e-5;
// Room for the float roundings of the tests, per unit of the mesh's largest coordinate.
constexpr double kRoundingRoom = 1.0e-4;
// A footprint over more cells than this share of the grid goes to the everywhere list; a line
// whose trace covers more cells than this is not served.
constexpr int32_t kMaxShareOfCells = 4;
constexpr int32_t kMaxLineCells = 256;

struct Box2 {
    double x0, z0, x1, z1;
};

} // namespace

// ---- The slot in WalkBoxes ----------------------------------------------------------------------

WalkBoxIndexSlot::~WalkBoxIndexSlot() { Reset(); }

WalkBoxIndex &WalkBoxIndexSlot::Get() {
    if (mpIndex == nullptr)
        mpIndex = new WalkBoxIndex();
    return *mpIndex;
}

void WalkBoxIndexSlot::Reset() {
    delete mpIndex;
    mpIndex = nullptr;
}

// ---- Parts --------------------------------------------------------------------------------------

const std::vector<int32_t> &WalkBoxIndex::Parts(const WalkBoxes &wb) {
    const int32_t count = wb.mTris.GetSize();
    bool current = mPartsBuilt && mParts.size() == static_cast<size_t>(count);
    for (int32_t t = 0; current && t < count; ++t)
        current = (mParts[static_cast<size_t>(t)] < 0) == wb.mTris[t].mFlags.Test(WalkBoxes::eTriBlocked);
    if (!current)
        BuildParts(wb);
    return mParts;
}

void WalkBoxIndex::BuildParts(const WalkBoxes &wb) {
    const int32_t count = wb.mTris.GetSize();
    // Joined both ways: edge lists per triangle of the connected edges between open triangles.
    std::vector<int32_t> linkStart(static_cast<size_t>(count) + 1, 0), links;
    auto open = [&](int32_t t) { return t >= 0 && t < count && !wb.mTris[t].mFlags.Test(WalkBoxes::eTriBlocked); };
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int32_t> fill;
        if (pass == 1) {
            for (int32_t t = 0; t < count; ++t)
                linkStart[static_cast<size_t>(t) + 1] += linkStart[static_cast<size_t>(t)];
            links.assign(static_cast<size_t>(linkStart[static_cast<size_t>(count)]), -1);
            fill.assign(linkStart.begin(), linkStart.end() - 1);
        }
        for (int32_t t = 0; t < count; ++t) {
            if (!open(t))
                continue;
            for (int32_t k = 0; k < 3; ++k) {
                const WalkBoxes::Edge &edge = wb.mTris[t].mEdgeInfo[k];
                const int32_t n = edge.mEdgeDest;
                if (!(edge.mEdgeFlags & WalkBoxes::eEdgeConnected) || !open(n))
                    continue;
                if (pass == 0) {
                    ++linkStart[static_cast<size_t>(t) + 1];
                    ++linkStart[static_cast<size_t>(n) + 1];
                } else {
                    links[static_cast<size_t>(fill[static_cast<size_t>(t)]++)] = n;
                    links[static_cast<size_t>(fill[static_cast<size_t>(n)]++)] = t;
                }
            }
        }
    }
    mParts.assign(static_cast<size_t>(count), -1);
    std::vector<int32_t> stack;
    int32_t parts = 0;
    for (int32_t first = 0; first < count; ++first) {
        if (!open(first) || mParts[static_cast<size_t>(first)] >= 0)
            continue;
        mParts[static_cast<size_t>(first)] = parts;
        stack.push_back(first);
        while (!stack.empty()) {
            const int32_t t = stack.back();
            stack.pop_back();
            for (int32_t i = linkStart[static_cast<size_t>(t)]; i < linkStart[static_cast<size_t>(t) + 1]; ++i) {
                const int32_t n = links[static_cast<size_t>(i)];
                if (mParts[static_cast<size_t>(n)] < 0) {
                    mParts[static_cast<size_t>(n)] = parts;
                    stack.push_back(n);
                }
            }
        }
        ++parts;
    }
    mPartsBuilt = true;
}

bool WalkBoxIndex::CanReach(const WalkBoxes &wb, int32_t start, int32_t goal) {
    const std::vector<int32_t> &parts = Parts(wb);
    const int32_t goalPart = parts[static_cast<size_t>(goal)];
    if (goalPart < 0)
        return false; // a blocked goal is never entered
    // The search's first moves go to the start's open neighbours (the start itself may be
    // blocked); every later move stays in the part of the move before it.
    for (int32_t k = 0; k < 3; ++k) {
        const WalkBoxes::Edge &edge = wb.mTris[start].mEdgeInfo[k];
        if ((edge.mEdgeFlags & WalkBoxes::eEdgeConnected) && parts[static_cast<size_t>(edge.mEdgeDest)] == goalPart)
            return true;
    }
    return false;
}

// ---- Grid ---------------------------------------------------------------------------------------

int32_t WalkBoxIndex::CellX(double x) const {
    const double i = std::floor((x - mX0) / mCell);
    return i < 0.0 ? 0 : i >= mNx ? mNx - 1 : static_cast<int32_t>(i);
}

int32_t WalkBoxIndex::CellZ(double z) const {
    const double j = std::floor((z - mZ0) / mCell);
    return j < 0.0 ? 0 : j >= mNz ? mNz - 1 : static_cast<int32_t>(j);
}

bool WalkBoxIndex::Served(const Vector3 &p) const {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return false;
    return mNx > 0 && p.y >= mYLow && p.y <= mYHigh;
}

void WalkBoxIndex::BuildGrid(const WalkBoxes &wb) {
    mGridBuilt = true;
    mNx = mNz = 0;
    mCellStart.assign(1, 0);
    mCellTris.clear();
    mEverywhere.clear();
    const int32_t count = wb.mTris.GetSize();
    if (count == 0)
        return;

    // The served heights and the size of the numbers.
    double yMin = 0.0, yMax = 0.0, largest = 0.0;
    bool first = true;
    for (int32_t t = 0; t < count; ++t)
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3 &c = wb.CornerPos(t, k);
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z))
                return; // no grid: every query looks at every triangle
            yMin = first ? c.y : std::min(yMin, double(c.y));
            yMax = first ? c.y : std::max(yMax, double(c.y));
            largest = std::max({largest, std::fabs(double(c.x)), std::fabs(double(c.y)), std::fabs(double(c.z))});
            first = false;
        }
    const double margin = std::max(2.0, yMax - yMin);
    mYLow = yMin - margin;
    mYHigh = yMax + margin;
    const double room = kRoundingRoom * (1.0 + largest + margin);

    // Each triangle's footprint, or the everywhere list.
    std::vector<Box2> footprints(static_cast<size_t>(count));
    std::vector<bool> everywhere(static_cast<size_t>(count), false);
    Box2 all{0, 0, 0, 0};
    bool any = false;
    for (int32_t t = 0; t < count; ++t) {
        const WalkBoxes::Tri &tri = wb.mTris[t];
        const int32_t normal = tri.mNormal;
        if (tri.mFlags.Test(WalkBoxes::eTriDegenerate) || normal < 0 || normal >= wb.mNormals.GetSize()) {
            everywhere[static_cast<size_t>(t)] = true;
            continue;
        }
        const Vector3 &n = wb.mNormals[normal];
        double minEdge = 1e300;
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3 &a = wb.CornerPos(t, k), &b = wb.CornerPos(t, k + 1);
            const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
            minEdge = std::min(minEdge, std::sqrt(dx * dx + dy * dy + dz * dz));
            const double c[3] = {a.x, a.y, a.z};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
        }
        if (!(std::fabs(double(n.y)) >= kSteepNormalY) || !(minEdge > 0.0) || !std::isfinite(n.x) ||
            !std::isfinite(n.z)) {
            everywhere[static_cast<size_t>(t)] = true;
            continue;
        }
        // Near a sharp corner the widened edges meet further out than their own widening.
        double sharpest = 1.0;
        for (int32_t k = 0; k < 3; ++k) {
            const Vector3 &a = wb.CornerPos(t, k), &b = wb.CornerPos(t, k + 1), &c = wb.CornerPos(t, k + 2);
            const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
            const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
            const double cosine = (ux * vx + uy * vy + uz * vz) /
                                  (std::sqrt(ux * ux + uy * uy + uz * uz) * std::sqrt(vx * vx + vy * vy + vz * vz));
            sharpest = std::min(sharpest, std::sqrt(std::max(0.0, (1.0 - cosine) / 2.0))); // sin(angle / 2)
        }
        if (!(sharpest > 0.0)) {
            everywhere[static_cast<size_t>(t)] = true;
            continue;
        }
        const double tolerance = kInsideSlack / minEdge / sharpest + room;
        for (int i = 0; i < 3; ++i) {
            lo[i] -= tolerance;
            hi[i] += tolerance;
        }
        // A point p of the served heights lies in the triangle's prism when p = q + n s for a
        // point q of the (widened) triangle: s runs over these values.
        const double s1 = (mYLow - hi[1]) / n.y, s2 = (mYHigh - lo[1]) / n.y;
        const double sLow = std::min(s1, s2), sHigh = std::max(s1, s2);
        const Box2 box{lo[0] + std::min(n.x * sLow, n.x * sHigh), lo[2] + std::min(n.z * sLow, n.z * sHigh),
                       hi[0] + std::max(n.x * sLow, n.x * sHigh), hi[2] + std::max(n.z * sLow, n.z * sHigh)};
        footprints[static_cast<size_t>(t)] = box;
        all = any ? Box2{std::min(all.x0, box.x0), std::min(all.z0, box.z0), std::max(all.x1, box.x1),
                         std::max(all.z1, box.z1)}
                  : box;
        any = true;
    }

    if (any) {
        // About one triangle's area a cell.
        const double width = std::max(all.x1 - all.x0, 1e-6), depth = std::max(all.z1 - all.z0, 1e-6);
        mCell = std::max(std::sqrt(width * depth / double(count)), 1e-6);
        mCell = std::max({mCell, width / 2047.0, depth / 2047.0});
        mX0 = all.x0;
        mZ0 = all.z0;
        mNx = static_cast<int32_t>(std::ceil(width / mCell)) + 1;
        mNz = static_cast<int32_t>(std::ceil(depth / mCell)) + 1;
    } else {
        mX0 = mZ0 = 0.0;
        mCell = 1.0;
        mNx = mNz = 1;
    }
    const int64_t cells = int64_t(mNx) * mNz;
    const int64_t wide = std::max<int64_t>(64, cells / kMaxShareOfCells);
    std::vector<int32_t> counts(static_cast<size_t>(cells) + 1, 0);
    for (int32_t t = 0; t < count; ++t) {
        if (everywhere[static_cast<size_t>(t)])
            continue;
        const Box2 &b = footprints[static_cast<size_t>(t)];
        const int32_t i0 = CellX(b.x0), i1 = CellX(b.x1), j0 = CellZ(b.z0), j1 = CellZ(b.z1);
        if (int64_t(i1 - i0 + 1) * (j1 - j0 + 1) > wide) {
            everywhere[static_cast<size_t>(t)] = true;
            continue;
        }
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i)
                ++counts[static_cast<size_t>(j) * static_cast<size_t>(mNx) + static_cast<size_t>(i) + 1];
    }
    mCellStart.assign(static_cast<size_t>(cells) + 1, 0);
    for (int64_t c = 0; c < cells; ++c)
        mCellStart[static_cast<size_t>(c) + 1] = mCellStart[static_cast<size_t>(c)] + counts[static_cast<size_t>(c) + 1];
    mCellTris.assign(static_cast<size_t>(mCellStart[static_cast<size_t>(cells)]), -1);
    std::vector<int32_t> fill(mCellStart.begin(), mCellStart.end() - 1);
    for (int32_t t = 0; t < count; ++t) {
        if (everywhere[static_cast<size_t>(t)]) {
            mEverywhere.push_back(t);
            continue;
        }
        const Box2 &b = footprints[static_cast<size_t>(t)];
        for (int32_t j = CellZ(b.z0); j <= CellZ(b.z1); ++j)
            for (int32_t i = CellX(b.x0); i <= CellX(b.x1); ++i)
                mCellTris[static_cast<size_t>(fill[static_cast<size_t>(j) * static_cast<size_t>(mNx) + static_cast<size_t>(i)]++)] = t;
    }
}

const std::vector<int32_t> *WalkBoxIndex::LineCandidates(const WalkBoxes &wb, const Vector3 &p, const Vector3 &dir) {
    if (!mGridBuilt)
        BuildGrid(wb);
    std::vector<int32_t> &out = mLine;
    out.clear();
    if (mNx == 0 || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(dir.x) ||
        !std::isfinite(dir.y) || !std::isfinite(dir.z) || dir.y == 0.0f)
        return nullptr;
    // An exact hit lies on a triangle, so within the served heights: the line's trace over the
    // floor plane between them, widened for the roundings of the meeting points.
    const double toLow = (mYLow - p.y) / dir.y, toHigh = (mYHigh - p.y) / dir.y;
    const double ax = p.x + dir.x * toLow, az = p.z + dir.z * toLow;
    const double bx = p.x + dir.x * toHigh, bz = p.z + dir.z * toHigh;
    const double room = kRoundingRoom * (1.0 + std::max({std::fabs(ax), std::fabs(az), std::fabs(bx), std::fabs(bz),
                                                          std::fabs(double(p.x)), std::fabs(double(p.y)),
                                                          std::fabs(double(p.z))}));
    const double x0 = std::min(ax, bx) - room, x1 = std::max(ax, bx) + room;
    const double z0 = std::min(az, bz) - room, z1 = std::max(az, bz) + room;
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(z0) || !std::isfinite(z1))
        return nullptr;
    const bool meetsGrid = x1 >= mX0 && z1 >= mZ0 && x0 < mX0 + mCell * mNx && z0 < mZ0 + mCell * mNz;
    if (meetsGrid) {
        const int32_t i0 = CellX(x0), i1 = CellX(x1), j0 = CellZ(z0), j1 = CellZ(z1);
        if (int64_t(i1 - i0 + 1) * (j1 - j0 + 1) > kMaxLineCells)
            return nullptr;
        for (int32_t j = j0; j <= j1; ++j)
            for (int32_t i = i0; i <= i1; ++i) {
                const size_t cell = static_cast<size_t>(j) * static_cast<size_t>(mNx) + static_cast<size_t>(i);
                out.insert(out.end(), mCellTris.begin() + mCellStart[cell], mCellTris.begin() + mCellStart[cell + 1]);
            }
    }
    out.insert(out.end(), mEverywhere.begin(), mEverywhere.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return &out;
}
