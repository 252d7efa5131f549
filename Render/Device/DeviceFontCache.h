// DeviceFontCache: device text fonts by face name (compared byte for byte, letter case counts)
// and point size, appended at the tail and searched from the head. No device font object is made
// on this platform: an entry keeps a null font. The render device empties the cache when it is
// released and shut down (ReleaseAll; Font::DestroyAll is the same).
#pragma once

#include <cstdint>

#include "Core/String.h"

class DeviceFontCache {
public:
    struct Entry {
        Entry *mpPrev = nullptr;
        Entry *mpNext = nullptr;
        String mFaceName;
        int32_t mPointSize = 0;
        void *mpFont = nullptr; // the device font; never made on this platform
    };

    // The first entry of that face name (byte for byte) and size; a new one at the tail when none.
    static Entry *FindOrCreate(const String &faceName, int32_t pointSize);
    // Releases and frees every entry, from the head.
    static void ReleaseAll();
    static int32_t GetCount();
    static Entry *GetHead();

    // The height a device font of `pointSize` points asks for at `dotsPerInch`: minus the pixel
    // height of pointSize x 10 tenths of a point (MulDiv rounding).
    static int32_t LogicalHeight(int32_t pointSize, int32_t dotsPerInch = 96);
};
