// Fonts. So far the device side of them: the cache of device font objects, which the render
// device empties before every reset and at shutdown (fonts are made again on demand afterwards).
#pragma once

class Font {
public:
    // Releases every cached device font object and frees its record.
    static void DestroyAll();

    Font() = delete;
};
