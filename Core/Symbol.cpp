// Symbol hashing. The C-text form measures the text first (the C library's strlen is vectorised)
// and then hashes it eight bytes at a time, folding case inside the word, so no lower-cased
// copy is ever made.
#include "Core/Symbol.h"

#include <cstring>

#include "Core/String.h"

Symbol::Symbol(const String &text) : mCrc64(CRC64FoldCase(0, text.data(), text.size())) {}

Symbol &Symbol::Concat(const String &text) {
    mCrc64 = CRC64FoldCase(mCrc64, text.data(), text.size());
    return *this;
}

uint64_t Symbol::HashText(uint64_t crc, const char *text) {
    if (text == nullptr)
        return crc;
    return CRC64FoldCase(crc, text, std::strlen(text));
}

const String &Symbol::EmptyString() {
    // Never destroyed, so it stays valid for static destructors that print Symbols.
    static const String *sEmpty = new String();
    return *sEmpty;
}
