// The pixel grid scripts query: pixel colours and alpha-mask collisions between two textures.
// Every index is checked against its own grid; a float that cannot be a grid coordinate (huge,
// infinite, not a number) counts as outside.
#include <algorithm>
#include <cstring>

#include "Core/Containers/ArrayStorage.h"
#include "Render/Device/K7Texture.h"

namespace {

// trunc(v) for any float: far outside every grid when it cannot be represented.
int64_t Trunc(float v) {
    if (!(v > -1.0e12f && v < 1.0e12f))
        return v > 0.0f ? INT64_MAX / 4 : INT64_MIN / 4;
    return static_cast<int64_t>(v);
}

bool Opaque(uint32_t pixel) { return (pixel >> 24) != 0; }

} // namespace

bool K7Texture::SetGrid(int32_t width, int32_t height, const uint32_t *pixels) {
    const int64_t count = static_cast<int64_t>(width) * height;
    if (width < 0 || height < 0 || count > ArrayStorage::MaxSlots<uint32_t>())
        return false;
    if (count != mGrid.mSize || count > mGrid.mCapacity) {
        // A new block when the size changes, keeping the pixels that still fit.
        if (!ArrayStorage::Reallocate(mGrid.mpStorage, mGrid.mSize, mGrid.mCapacity, count))
            return false;
    }
    mGrid.mSize = static_cast<int32_t>(count);
    mGridWidth = width;
    mGridHeight = height;
    if (pixels != nullptr && count > 0)
        std::memcpy(mGrid.mpStorage, pixels, static_cast<size_t>(count) * sizeof(uint32_t));
    return true;
}

uint32_t K7Texture::GetPixel(float u, float v) const {
    const int64_t x = Trunc(static_cast<float>(mGridWidth) * u), y = Trunc(static_cast<float>(mGridHeight) * v);
    if (mGrid.mSize == 0 || x < 0 || y < 0 || x >= mGridWidth || y >= mGridHeight ||
        y * mGridWidth + x >= mGrid.mSize)
        return 0;
    return mGrid.mpStorage[y * mGridWidth + x];
}

int32_t K7Texture::CountAlphaOverlap(const K7Texture &other, const Vector2 &offset, float scale) const {
    int32_t count = 0;
    const int64_t offsetY = Trunc(offset.y);
    for (int32_t i = 0; i < other.mGridHeight; ++i) {
        // Rows add the truncated offset; columns truncate after adding it.
        const int64_t y = Trunc(static_cast<float>(i) * scale) + offsetY;
        if (y < 0 || y >= mGridHeight)
            continue;
        for (int32_t j = 0; j < other.mGridWidth; ++j) {
            const int64_t x = Trunc(offset.x + static_cast<float>(j) * scale);
            if (x < 0 || x >= mGridWidth)
                continue;
            const int64_t mine = y * mGridWidth + x, theirs = static_cast<int64_t>(i) * other.mGridWidth + j;
            if (mine < mGrid.mSize && theirs < other.mGrid.mSize && Opaque(mGrid.mpStorage[mine]) &&
                Opaque(other.mGrid.mpStorage[theirs]))
                ++count;
        }
    }
    return count;
}

int32_t K7Texture::CountAlphaOverlapInRects(const Vector2 &pos1, const Vector2 &size1, const K7Texture &other,
                                            const Vector2 &pos2, const Vector2 &size2) const {
    const K7Texture &second = other;
    if (mGrid.mSize == 0 || second.mGrid.mSize == 0 || !(size1.x > 0.0f && size1.y > 0.0f) ||
        !(size2.x > 0.0f && size2.y > 0.0f))
        return 0;
    const float left1 = pos1.x, right1 = pos1.x + size1.x, top1 = pos1.y, bottom1 = pos1.y + size1.y;
    const float left2 = pos2.x, right2 = pos2.x + size2.x, top2 = pos2.y, bottom2 = pos2.y + size2.y;
    // Strict comparisons: rectangles that only touch are sampled.
    if (left1 > right2 || left2 > right1 || top1 > bottom2 || top2 > bottom1)
        return 0;
    const float left = std::max(left1, left2), right = std::min(right1, right2);
    const float top = std::max(top1, top2), bottom = std::min(bottom1, bottom2);

    // Grid pixels per unit, and 22.10 fixed-point steps: the denser texture a quarter pixel, the
    // other by the ratio of the densities (the second one is the denser on a tie).
    const float dx1 = static_cast<float>(mGridWidth) / size1.x, dy1 = static_cast<float>(mGridHeight) / size1.y;
    const float dx2 = static_cast<float>(second.mGridWidth) / size2.x, dy2 = static_cast<float>(second.mGridHeight) / size2.y;
    auto steps = [](float d1, float d2, int64_t &s1, int64_t &s2) {
        if (d1 > d2) {
            s1 = 256;
            s2 = Trunc(1024.0f * d2 / d1);
        } else {
            s2 = 256;
            s1 = Trunc(1024.0f * d1 / d2);
        }
        // A step of nothing would never reach the end.
        s1 = std::max<int64_t>(s1, 1);
        s2 = std::max<int64_t>(s2, 1);
    };
    int64_t sx1, sx2, sy1, sy2;
    steps(dx1, dx2, sx1, sx2);
    steps(dy1, dy2, sy1, sy2);
    const int64_t x1Start = Trunc(1024.0f * dx1 * (left - pos1.x)), x1End = Trunc(1024.0f * dx1 * (right - pos1.x));
    const int64_t x2Start = Trunc(1024.0f * dx2 * (left - pos2.x));
    const int64_t y1Start = Trunc(1024.0f * dy1 * (top - pos1.y)), y1End = Trunc(1024.0f * dy1 * (bottom - pos1.y));
    const int64_t x2Limit = static_cast<int64_t>(second.mGridWidth - 1) * 1024;
    const int64_t y2Limit = static_cast<int64_t>(second.mGridHeight - 1) * 1024;

    auto opaqueAt = [](const K7Texture &t, int64_t x, int64_t y) {
        x >>= 10;
        y >>= 10;
        if (x < 0 || y < 0 || x >= t.mGridWidth || y >= t.mGridHeight || y * t.mGridWidth + x >= t.mGrid.mSize)
            return false;
        return Opaque(t.mGrid.mpStorage[y * t.mGridWidth + x]);
    };
    int32_t count = 0;
    int64_t y2 = Trunc(1024.0f * dy2 * (top - pos2.y));
    for (int64_t y1 = y1Start; y1 < y1End; y1 += sy1) {
        int64_t x2 = x2Start;
        for (int64_t x1 = x1Start; x1 < x1End; x1 += sx1) {
            if (opaqueAt(*this, x1, y1) && opaqueAt(second, x2, y2))
                ++count;
            x2 = std::min(x2 + sx2, x2Limit);
        }
        y2 = std::min(y2 + sy2, y2Limit);
    }
    return count;
}
