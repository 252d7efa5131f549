// The byte parser of the benchmarks' hand-written decoders (the anchors of the stream readers):
// plain loads from a body already taken from the stream, every count and length bounded by the
// bytes left, as any reader of stored bytes must. A load past the end marks the parse failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class HandParser {
public:
    HandParser(const uint8_t *p, size_t n) : mP(p), mEnd(p + n) {}
    bool Take(void *to, size_t n) {
        if (static_cast<size_t>(mEnd - mP) < n)
            return mOk = false;
        std::memcpy(to, mP, n);
        mP += n;
        return true;
    }
    int32_t Int() {
        int32_t v = 0;
        Take(&v, 4);
        return v;
    }
    // A length that must fit in what is left; its bytes, or null.
    const uint8_t *Span(int64_t n) {
        if (n < 0 || static_cast<size_t>(mEnd - mP) < static_cast<size_t>(n)) {
            mOk = false;
            return nullptr;
        }
        const uint8_t *at = mP;
        mP += n;
        return at;
    }
    size_t Left() const { return static_cast<size_t>(mEnd - mP); }
    bool Ok() const { return mOk; }

private:
    const uint8_t *mP;
    const uint8_t *mEnd;
    bool mOk = true;
};
