// Shared encodings of the interpreter: text/number conversion with the Windows runtime's rules,
// raw equality, the floating-point byte, the integer logarithm, printable chunk names, the
// message formatter, the instruction mode table and the type names.
// Invariant: numbers print with "%.14g" of the widened float and at least three exponent digits,
// and text converts to a number only when nothing but white space follows the numeral.
#include "Script/Lua/LuaObject.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaVM.h"

// The shared nil; TableRemove stores it over the last position to shorten the list.
const LuaValue kLuaNilValue{kLuaNilBits};

// Starts with "no value", the name for LUA_TNONE (-1), so tag t is found at index t + 1.
// "userdata" appears twice because light and full userdata have separate tags.
const char* const kLuaTypeNames[] = {"no value", "nil",      "boolean",  "userdata", "number", "string", "table",
                                     "function", "userdata", "thread",   "proto",    "upval"};

const uint8_t kLuaOpModes[kLuaOpcodeCount] = {
    0x60, 0x60, 0x71, 0x54, 0x60, 0x50, 0x71, 0x6C, 0x60, 0x31, // 0-9
    0x10, 0x3C, 0x54, 0x60, 0x6C, 0x60, 0x7C, 0x7C, 0x7C, 0x7C, // 10-19
    0x7C, 0x7C, 0x60, 0x60, 0x60, 0x68, 0x60, 0x22, 0xBC, 0xBC, // 20-29
    0xBC, 0xE4, 0xE4, 0x54, 0x54, 0x60, 0x10, 0x62, 0x62, 0x84, // 30-39
    0x14, 0x60, 0x00, 0x51, 0x50,                               // 40-44
};

// Parallel to kLuaOpModes: index i in both tables means opcode i, so a new or moved opcode must
// change both.
const char* const kLuaOpNames[kLuaOpcodeCount] = {
    "NOP",    "MOVE",   "LOADK",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "NOP",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "NOP", "SELF",   "NOP",       "ADD",      "SUB",
    "MUL",    "DIV",    "MOD",     "POW",      "UNM",     "NOT",      "LEN",       "CONCAT",   "NOP",
    "JMP",    "EQ",     "LT",      "LE",       "TEST",    "TESTSET",  "CALL",      "TAILCALL", "NOP",
    "RETURN", "FORLOOP", "FORPREP", "TFORLOOP", "SETLIST", "NOP",     "CLOSE",     "CLOSURE",  "VARARG",
};

namespace {
// A fixed set, so the result does not depend on the locale.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

// Writes *result only on success, so a caller's value survives a failed conversion. Text with no
// numeral at its start, including empty text, fails.
bool LuaNumberFromString(const char* text, lua_Number* result) {
    char* end;
    double d = WinCRT::StrToD(text, &end);
    if (end == text) return false;
    lua_Number n = static_cast<lua_Number>(d);
    // Stopping at an 'x' suggests hexadecimal, so the whole text is read again in base 16: "0x10"
    // gives 16. "10x" also gets here, but the second read stops at the same 'x' and the check
    // below rejects it.
    if (*end == 'x' || *end == 'X') n = static_cast<lua_Number>(WinCRT::StrToUL(text, &end, 16));
    if (*end != '\0') {
        while (IsCSpace(*end)) end++;
        // "12 " is accepted, "12 3" is not.
        if (*end != '\0') return false;
    }
    *result = n;
    return true;
}

namespace {
// The two digits of k are at offset 2 * k, which saves a division per digit pair.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
} // namespace

// Returns the number of characters written and adds no terminator. Shorter values are padded with
// zeros on the left: 7 with minDigits 3 gives "007".
int LuaWriteDecimal(char* out, uint64_t v, int minDigits) {
    // Count the digits, then write them in place from the last, two at a time.
    static const uint64_t kPowers[] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
                                       100000000ull, 1000000000ull, 10000000000ull, 100000000000ull,
                                       1000000000000ull, 10000000000000ull, 100000000000000ull,
                                       1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
                                       1000000000000000000ull, 10000000000000000000ull};
    // Digit count from the bit length: log10(2) ~ 1233 / 4096, corrected by one comparison.
    int bits = 64 - __builtin_clzll(v | 1);
    // For 999 and 1000 alike, bits is 10 and the estimate is 4; 999 is below kPowers[3], so it
    // drops to 3, while 1000 keeps 4.
    int n = ((bits * 1233) >> 12) + 1;
    // A 64-bit value can give n = 20, one past the last power, hence the bound before the lookup.
    if (n < 20 && v >= kPowers[n]) n++;
    else if (n > 1 && v < kPowers[n - 1]) n--;
    if (n < minDigits) n = minDigits;
    char* p = out + n;
    while (v >= 100) {
        unsigned pair = static_cast<unsigned>(v % 100);
        v /= 100;
        p -= 2;
        memcpy(p, kDigitPairs + 2 * pair, 2);
    }
    if (v >= 10) {
        p -= 2;
        memcpy(p, kDigitPairs + 2 * v, 2);
    } else {
        *--p = static_cast<char>('0' + v);
    }
    while (p > out) *--p = '0';
    return n;
}

// The buffer must hold LUAI_MAXNUMBER2STR bytes. The returned length leaves out the terminator,
// which ConcatItem relies on when it measures and copies.
int LuaFormatNumber(char* buffer, lua_Number n) {
    double d = static_cast<double>(n);
    // Integral values of at most 14 digits print as exactly those digits under "%.14g" (a float
    // that is integral converts to long long without loss); negative zero keeps its sign below.
    if (d > -1e14 && d < 1e14) {
        long long v = static_cast<long long>(d);
        // The range test above keeps the cast to long long defined and turns away NaN, which fails
        // both comparisons. Comparing the cast back with d rejects fractions.
        if (static_cast<double>(v) == d && (v != 0 || !std::signbit(d))) {
            int len = 0;
            if (v < 0) buffer[len++] = '-';
            len += LuaWriteDecimal(buffer + len, v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), 1);
            buffer[len] = '\0';
            return len;
        }
    }
    // Infinities and NaN take their spelling from the runtime's formatter, since to_chars has its
    // own.
    if (!std::isfinite(d)) return WinCRT::Format(buffer, LUAI_MAXNUMBER2STR, "%.14g", d);
    // Fourteen significant digits, correctly rounded, in the form "%.14g" chooses; only the
    // exponent needs widening to three digits.
    std::to_chars_result r = std::to_chars(buffer, buffer + LUAI_MAXNUMBER2STR - 1, d, std::chars_format::general, 14);
    int len = static_cast<int>(r.ptr - buffer);
    // to_chars writes no terminator; the size passed to it was one less to leave room for this
    // byte.
    buffer[len] = '\0';
    char* e = static_cast<char*>(memchr(buffer, 'e', static_cast<size_t>(len)));
    if (e != nullptr) {
        char* digits = e + 2; // after the sign
        int count = static_cast<int>((buffer + len) - digits);
        if (count < 3) {
            int pad = 3 - count;
            // Moves the terminator along with the digits. "e+20" has two digits, so it shifts by
            // one and becomes "e+020".
            memmove(digits + pad, digits, static_cast<size_t>(count) + 1);
            memset(digits, '0', static_cast<size_t>(pad));
            len += pad;
        }
    }
    return len;
}

// Converts in place: the cell behind obj stops being a number and becomes the string. Anything but
// a number is left alone.
bool LuaNumberToString(lua_State* L, LuaValue* obj) {
    if (!obj->IsNumber()) return false;
    char s[LUAI_MAXNUMBER2STR];
    int len = LuaFormatNumber(s, obj->Number());
    obj->SetString(LuaInternString(L, s, static_cast<size_t>(len)));
    return true;
}

// Packs a size into three mantissa bits under an exponent. Halving rounds up: 17 becomes 9 with e
// = 1, stored as (2 << 3) | 1, which stands for 9 * 2 = 18.
int LuaIntToFloatByte(unsigned int x) {
    int e = 0;
    while (x >= 16) {
        x = (x + 1) >> 1;
        e++;
    }
    if (x < 8) return static_cast<int>(x);
    return ((e + 1) << 3) | (static_cast<int>(x) - 8);
}


int LuaLog2(unsigned int x) {
    // floor(log2(0)) is taken as -1 so that the ceiling logarithm of 1 is 0.
    if (x == 0) return -1;
    // __builtin_clz is undefined for 0, so the test above must come first. For 10 it counts 28
    // zeros, giving 3.
    return 31 - __builtin_clz(x);
}

// The first character picks the form: '=' shows the rest as it is, '@' marks a file name, and
// anything else is source text, shown by its first line.
void LuaChunkId(char* out, const char* source, size_t bufflen) {
    if (bufflen == 0) return;
    if (*source == '=') {
        strncpy(out, source + 1, bufflen - 1);
        // strncpy adds no terminator when the name fills the space.
        out[bufflen - 1] = '\0';
        return;
    }
    if (*source == '@') {
        source++;
        size_t l = strlen(source);
        size_t room = bufflen - 8;
        // A long path loses its beginning, because its end tells files apart. With a 60-byte
        // buffer the last 52 characters follow the "...".
        if (l > room) {
            snprintf(out, bufflen, "...%s", source + l - room);
        } else {
            snprintf(out, bufflen, "%s", source);
        }
        return;
    }
    size_t len = strcspn(source, "\n\r");
    size_t room = bufflen - 17;
    if (len > room) len = room;
    // True when the text was shortened or when more lines follow, so "x=1\ny=2" shows as [string
    // "x=1..."].
    bool cut = source[len] != '\0';
    snprintf(out, bufflen, "[string \"%.*s%s\"]", static_cast<int>(len), source, cut ? "..." : "");
}

namespace {
void PushText(lua_State* L, const char* s, size_t len) {
    L->top->SetString(LuaInternString(L, s, len));
    LuaIncrTop(L);
}
} // namespace

// Pushes the pieces on the Lua stack and joins them at the end. For "x=%d" these are "", "x=", the
// number and an empty tail: n is 3, n + 1 pieces are joined, and dropping n slots leaves the
// result on top.
const char* LuaFormatMessage(lua_State* L, const char* fmt, va_list argp) {
    int n = 1;
    PushText(L, "", 0);
    for (;;) {
        const char* e = strchr(fmt, '%');
        if (e == nullptr) break;
        PushText(L, fmt, static_cast<size_t>(e - fmt));
        switch (e[1]) {
        case 's': {
            const char* s = va_arg(argp, const char*);
            // strlen needs a real string, so a null argument gets a visible placeholder.
            if (s == nullptr) s = "(null)";
            PushText(L, s, strlen(s));
            break;
        }
        case 'c': {
            char buff[1] = {static_cast<char>(va_arg(argp, int))};
            PushText(L, buff, 1);
            break;
        }
        case 'd':
            // Pushed as a number; its text is made when the pieces are joined.
            L->top->SetNumber(static_cast<lua_Number>(va_arg(argp, int)));
            LuaIncrTop(L);
            break;
        case 'f':
            L->top->SetNumber(static_cast<lua_Number>(va_arg(argp, double)));
            LuaIncrTop(L);
            break;
        case 'p': {
            char buff[4 * sizeof(void*) + 8];
            int len = WinCRT::Format(buff, sizeof buff, "%p", va_arg(argp, void*));
            PushText(L, buff, static_cast<size_t>(len));
            break;
        }
        case '%': PushText(L, "%", 1); break;
        default: {
            char buff[2] = {'%', e[1]};
            // An unknown conversion is copied as written and takes no argument from argp. Widths
            // are not understood either: "%5d" comes out unchanged.
            PushText(L, buff, e[1] == '\0' ? 1 : 2);
            if (e[1] == '\0') {
                // A lone '%' ends the format.
                n += 2;
                fmt = e + 1;
                goto done;
            }
            break;
        }
        }
        n += 2;
        fmt = e + 2;
    }
    // Pushed even when empty, because the n + 1 below counts it.
    PushText(L, fmt, strlen(fmt));
done:
    LuaConcat(L, n + 1, static_cast<int>(L->top - L->base) - 1);
    L->top -= n;
    return LuaStringText((L->top - 1)->String());
}

// The message stays on the stack top, and the returned pointer refers to that string's own bytes,
// so use it before popping the string.
const char* LuaPushFormat(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = LuaFormatMessage(L, fmt, argp);
    va_end(argp);
    return msg;
}
