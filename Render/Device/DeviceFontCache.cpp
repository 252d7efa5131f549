// The device font cache.
#include "Render/Device/DeviceFontCache.h"

namespace {

// When the list is empty, both pointers are null and the count is 0.
struct CacheList {
    DeviceFontCache::Entry *mpHead = nullptr;
    DeviceFontCache::Entry *mpTail = nullptr;
    int32_t mCount = 0;
};

CacheList &Cache() {
    static CacheList sList;
    return sList;
}

} // namespace

// The cache owns the entry it returns; callers must not delete it or use it after ReleaseAll.
DeviceFontCache::Entry *DeviceFontCache::FindOrCreate(const String &faceName, int32_t pointSize) {
    CacheList &list = Cache();
    for (Entry *e = list.mpHead; e != nullptr; e = e->mpNext)
        if (e->mPointSize == pointSize && e->mFaceName.size() == faceName.size() && e->mFaceName == faceName)
            return e;
    auto *entry = new Entry();
    entry->mFaceName = faceName;
    entry->mPointSize = pointSize;
    entry->mpPrev = list.mpTail;
    if (list.mpTail != nullptr)
        list.mpTail->mpNext = entry;
    else
        list.mpHead = entry;
    list.mpTail = entry;
    ++list.mCount;
    return entry;
}

void DeviceFontCache::ReleaseAll() {
    CacheList &list = Cache();
    while (list.mpHead != nullptr) {
        Entry *entry = list.mpHead;
        list.mpHead = entry->mpNext;
        if (list.mpHead != nullptr)
            list.mpHead->mpPrev = nullptr;
        delete entry;
    }
    // The loop has left the head null, but the tail still points at a freed entry, which the next
    // FindOrCreate would write through.
    list.mpTail = nullptr;
    list.mCount = 0;
}

int32_t DeviceFontCache::GetCount() { return Cache().mCount; }

DeviceFontCache::Entry *DeviceFontCache::GetHead() { return Cache().mpHead; }

int32_t DeviceFontCache::LogicalHeight(int32_t pointSize, int32_t dotsPerInch) {
    // MulDiv(dpi, tenths, 720): rounded half away from zero.
    const int64_t product = static_cast<int64_t>(dotsPerInch) * static_cast<int64_t>(pointSize) * 10;
    // Adding 360, half of 720, rounds to the nearest pixel: 11 points at 96 dpi give 10560, and
    // 10920 / 720 is 15.
    const int64_t rounded = product >= 0 ? (product + 360) / 720 : -((-product + 360) / 720);
    // The result is never positive: 11 and -11 points both give -15.
    return -static_cast<int32_t>(rounded < 0 ? -rounded : rounded);
}
