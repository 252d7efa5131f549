// The Windows C-runtime behaviours on glibc (see WinCRT.h). Numbers are scanned by our own
// grammar and only then handed to glibc's correctly rounding converters, so glibc's extensions
// (hex floats, "inf", "nan", locale decimal points) can never be reached.
#include "Platform/CRT/WinCRT.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace WinCRT {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Created once, on first use, and kept for the life of the process. It can be null if newlocale
// fails, which CLocaleScope checks for.
locale_t CLocale() {
    static locale_t sLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return sLocale;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above the largest base, 36, so any other character, the terminator included, stops
    // ScanUnsigned.
    return 99;
}

// Scans digits of the given base; returns the value saturated at 0xFFFFFFFF and whether it
// overflowed. *p ends on the first non-digit.
uint32_t ScanUnsigned(const char*& p, int base, bool& overflow, bool& anyDigit) {
    uint64_t value = 0;
    overflow = false;
    anyDigit = false;
    for (;; ++p) {
        int d = DigitValue(*p);
        if (d >= base) break;
        anyDigit = true;
        // Before each step the value is at most 0xFFFFFFFF, so multiplying by 36 at most cannot
        // overflow 64 bits. After saturation the digits are still consumed, so that the end
        // pointer lands behind the whole number.
        if (!overflow) {
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFull) overflow = true;
        }
    }
    return overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Reads sign, base prefix and digits as strtoul/strtol do. Returns false when no digit.
bool ScanInteger(const char* text, char** end, int base, bool& negative, uint32_t& magnitude,
                 bool& overflow) {
    const char* p = text;
    negative = false;
    magnitude = 0;
    overflow = false;
    // A base outside 0 and 2 to 36 converts nothing and leaves the end pointer at the start of the
    // text.
    if (base < 0 || base == 1 || base > 36) {
        if (end) *end = const_cast<char*>(text);
        return false;
    }
    while (IsSpace(*p)) ++p;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Base 0 takes the base from the prefix: "0x1F" is read as 16 and gives 31, "017" as 8 and
    // gives 15. The octal zero is not skipped, so a plain "0" still has a digit.
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) base = 16;
        else if (p[0] == '0') base = 8;
        else base = 10;
    }
    // Reached with base 16 found above or passed in, so the prefix is optional for a caller who
    // asks for 16.
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    bool anyDigit = false;
    magnitude = ScanUnsigned(p, base, overflow, anyDigit);
    if (!anyDigit) {
        // Back to the very start, before the skipped spaces and sign, which is how the caller sees
        // that nothing was converted.
        if (end) *end = const_cast<char*>(text);
        return false;
    }
    if (end) *end = const_cast<char*>(p);
    return true;
}

void AppendPadding(std::string& out, size_t count, char fill) { out.append(count, fill); }

// -1 stands for a width or precision that was not given, which differs from an explicit 0: "%.0f"
// prints no decimals, while "%f" leaves the C default of six.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    int precision = -1;
};

// Widens the exponent of an e-form number ("1e+20") to three digits ("1e+020").
void WidenExponent(std::string& text) {
    // In "1.5e+05" the digits start behind the sign and number two, so one zero goes in:
    // "1.5e+005". Three digits or more stay as they are, and a %g result without an exponent
    // returns here.
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= text.size()) return;
    size_t digits = e + 1;
    if (text[digits] == '+' || text[digits] == '-') ++digits;
    size_t count = text.size() - digits;
    if (count < 3) text.insert(digits, 3 - count, '0');
}

// Applies width to a formatted number whose sign (if any) is its first character.
void AppendPadded(std::string& out, const std::string& body, const Spec& spec, bool zeroAllowed) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (body.size() >= width) {
        // Width is a minimum: a longer text is never cut.
        out += body;
    } else if (spec.left) {
        out += body;
        AppendPadding(out, width - body.size(), ' ');
    } else if (spec.zero && zeroAllowed) {
        // Zeros go between the sign and the digits: "-1.5" in width 8 becomes "-00001.5". The '-'
        // flag was tested first, so it wins over '0'.
        size_t signLength = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        out.append(body, 0, signLength);
        AppendPadding(out, width - body.size(), '0');
        out.append(body, signLength, std::string::npos);
    } else {
        AppendPadding(out, width - body.size(), ' ');
        out += body;
    }
}

// Holds only the flags that change the number's own text. Width, '-' and '0' are left out because
// AppendFloat must pad after the exponent is widened; AppendInteger adds them itself.
std::string SpecFlags(const Spec& spec) {
    std::string flags = "%";
    if (spec.plus) flags += '+';
    if (spec.space) flags += ' ';
    if (spec.alt) flags += '#';
    return flags;
}

void AppendFloat(std::string& out, const Spec& spec, char conversion, double value) {
    std::string body;
    // Infinities and NaNs are spelled here, before snprintf could print glibc's names. The
    // precision is ignored, and a NaN's sign bit chooses between "-1.#IND" and "1.#QNAN". Zero
    // padding is turned off, so "%08f" pads these with spaces.
    if (std::isinf(value) || std::isnan(value)) {
        bool negative = std::signbit(value);
        if (negative) body = "-";
        else if (spec.plus) body = "+";
        else if (spec.space) body = " ";
        if (std::isinf(value)) body += "1.#INF";
        else body += negative ? "1.#IND" : "1.#QNAN";
        AppendPadded(out, body, spec, false);
        return;
    }
    if (conversion == 'F') conversion = 'f';
    std::string fmt = SpecFlags(spec);
    if (spec.precision >= 0) {
        fmt += '.';
        fmt += std::to_string(spec.precision);
    }
    fmt += conversion;
    // Keeps the decimal point a '.' for both snprintf calls below, whatever locale the thread has.
    const CLocaleScope inC;
    char small[128];
    int n = snprintf(small, sizeof small, fmt.c_str(), value);
    if (n < 0) return;
    // snprintf answers the full length even when it had to cut. A large value under %f, such as
    // 1e300 with its 301 digits before the point, does not fit and is rendered again; the extra
    // byte holds the terminator and is then trimmed.
    if (static_cast<size_t>(n) < sizeof small) {
        body.assign(small, static_cast<size_t>(n));
    } else {
        body.resize(static_cast<size_t>(n) + 1);
        snprintf(body.data(), body.size(), fmt.c_str(), value);
        body.resize(static_cast<size_t>(n));
    }
    // %a is left out because its hex digits may contain an 'e' that starts no exponent. Widening
    // comes before padding, so the added digit counts towards the width.
    if (conversion == 'e' || conversion == 'E' || conversion == 'g' || conversion == 'G') WidenExponent(body);
    AppendPadded(out, body, spec, true);
}

enum class Size { Default, Char, Short, Long32, Long64 };

// The argument is narrowed to its Windows size first and then always printed through "ll", so one
// format string serves every size. `args` is a reference so that the caller's list moves on past
// the value taken.
void AppendInteger(std::string& out, const Spec& spec, Size size, char conversion, va_list& args) {
    std::string fmt = SpecFlags(spec);
    if (spec.left) fmt += '-';
    if (spec.zero) fmt += '0';
    if (spec.width >= 0) fmt += std::to_string(spec.width);
    if (spec.precision >= 0) {
        fmt += '.';
        fmt += std::to_string(spec.precision);
    }
    fmt += "ll";
    fmt += conversion;
    char buffer[128];
    bool isSigned = conversion == 'd' || conversion == 'i';
    uint64_t raw;
    switch (size) {
    case Size::Long64: raw = va_arg(args, unsigned long long); break;
    // An 'l' argument is fetched as the unsigned long that was passed, whatever its width here,
    // and then cut to 32 bits, the size of a Windows long.
    case Size::Long32: raw = static_cast<uint32_t>(va_arg(args, unsigned long)); break;
    // Char and short arguments reach a variadic call promoted to int, so they are fetched as int
    // and narrowed below.
    default: raw = static_cast<unsigned int>(va_arg(args, unsigned int)); break;
    }
    int n;
    if (isSigned) {
        long long v;
        // The casts restore the sign at the right width: %hhd of 200 prints -56, and %hd of 40000
        // prints -25536.
        switch (size) {
        case Size::Long64: v = static_cast<long long>(raw); break;
        case Size::Char: v = static_cast<signed char>(raw & 0xFF); break;
        case Size::Short: v = static_cast<int16_t>(raw & 0xFFFF); break;
        default: v = static_cast<int32_t>(static_cast<uint32_t>(raw)); break;
        }
        n = snprintf(buffer, sizeof buffer, fmt.c_str(), v);
    } else {
        unsigned long long v;
        // Masking drops the sign bits that promotion added: %hhx of -1 prints ff rather than
        // ffffffff.
        switch (size) {
        case Size::Long64: v = raw; break;
        case Size::Char: v = raw & 0xFF; break;
        case Size::Short: v = raw & 0xFFFF; break;
        default: v = raw & 0xFFFFFFFFull; break;
        }
        n = snprintf(buffer, sizeof buffer, fmt.c_str(), v);
    }
    if (n > 0) {
        if (static_cast<size_t>(n) < sizeof buffer) {
            out.append(buffer, static_cast<size_t>(n));
        } else {
            // Only a huge width or precision gets here: render it again at full size.
            std::string big(static_cast<size_t>(n) + 1, '\0');
            if (isSigned)
                snprintf(big.data(), big.size(), fmt.c_str(), static_cast<long long>(raw));
            else
                snprintf(big.data(), big.size(), fmt.c_str(), static_cast<unsigned long long>(raw));
            big.resize(static_cast<size_t>(n));
            out += big;
        }
    }
}

// Takes a length rather than relying on a terminator, so %c can pass a single character, even
// '\0', and %s a text cut by its precision. Padding is spaces only; the '0' flag has no effect.
void AppendText(std::string& out, const Spec& spec, const char* text, size_t length) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (!spec.left && length < width) AppendPadding(out, width - length, ' ');
    out.append(text, length);
    if (spec.left && length < width) AppendPadding(out, width - length, ' ');
}

int ReadNumber(const char*& p) {
    long value = 0;
    while (IsDigit(*p)) {
        // Stops growing at 100000000, so the largest result is 999999999 and fits an int. Further
        // digits are still consumed, or they would be taken for the conversion. No digits at all
        // give 0.
        if (value < 100000000) value = value * 10 + (*p - '0');
        ++p;
    }
    return static_cast<int>(value);
}

// Walks the format once, copying plain runs whole and reading each directive in the order flags,
// width, precision, size, conversion. Arguments must be fetched in exactly that order, because a
// '*' takes its int ahead of the value itself.
void FormatInto(std::string& out, const char* format, va_list& args) {
    for (const char* p = format; *p;) {
        if (*p != '%') {
            const char* run = p;
            while (*p && *p != '%') ++p;
            out.append(run, static_cast<size_t>(p - run));
            continue;
        }
        // Remembers the '%', so that an unknown or unfinished directive can be printed as it was
        // written.
        const char* directive = p++;
        Spec spec;
        // Flags may come in any order and repeat. The '0' must be taken here, before the width, so
        // "%08d" means zero padding and width 8.
        for (;; ++p) {
            if (*p == '-') spec.left = true;
            else if (*p == '+') spec.plus = true;
            else if (*p == ' ') spec.space = true;
            else if (*p == '#') spec.alt = true;
            else if (*p == '0') spec.zero = true;
            else break;
        }
        if (*p == '*') {
            int w = va_arg(args, int);
            // A negative '*' width means left alignment with the positive width, so -6 acts like
            // "%-6".
            if (w < 0) { spec.left = true; w = -w; }
            spec.width = w;
            ++p;
        } else if (IsDigit(*p)) {
            spec.width = ReadNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int prec = va_arg(args, int);
                // A negative '*' precision counts as not given.
                spec.precision = prec < 0 ? -1 : prec;
                ++p;
            } else {
                // A '.' without digits means precision 0, so "%.s" prints nothing.
                spec.precision = ReadNumber(p);
            }
        }
        Size size = Size::Default;
        bool longDouble = false;
        // Longer prefixes are tested before shorter ones: a lone 'I' matched first would leave the
        // "64" of "I64" to be read as the conversion. A lone 'I', 'j', 'z' and 't' all take 64
        // bits.
        if (p[0] == 'h' && p[1] == 'h') { size = Size::Char; p += 2; }
        else if (p[0] == 'h') { size = Size::Short; ++p; }
        else if (p[0] == 'l' && p[1] == 'l') { size = Size::Long64; p += 2; }
        else if (p[0] == 'l') { size = Size::Long32; ++p; }
        else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { size = Size::Long64; p += 3; }
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { size = Size::Long32; p += 3; }
        else if (p[0] == 'I' || p[0] == 'j' || p[0] == 'z' || p[0] == 't') { size = Size::Long64; ++p; }
        else if (p[0] == 'L') { longDouble = true; ++p; }
        char conversion = *p;
        if (conversion == '\0') {
            // A lone '%' at the end prints as it stands.
            out.append(directive);
            return;
        }
        // Steps past the conversion only once it is known not to be the terminator, so that p
        // cannot run off the end of the format.
        ++p;
        switch (conversion) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
            AppendInteger(out, spec, size, conversion, args);
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
            // A long double must be fetched at its own size to keep the argument list in step. It
            // is then printed with double's precision, which is all a Windows long double has.
            double v = longDouble ? static_cast<double>(va_arg(args, long double)) : va_arg(args, double);
            AppendFloat(out, spec, conversion, v);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            AppendText(out, spec, &c, 1);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            size_t length = spec.precision >= 0 ? strnlen(s, static_cast<size_t>(spec.precision)) : strlen(s);
            AppendText(out, spec, s, length);
            break;
        }
        case 'p': {
            // 16 upper-case digits without "0x", as Windows prints a 64-bit pointer; 24 bytes hold
            // them and the terminator.
            char buffer[24];
            snprintf(buffer, sizeof buffer, "%016llX",
                     static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            AppendText(out, spec, buffer, strlen(buffer));
            break;
        }
        case '%':
            out += '%';
            break;
        case 'n':
            break; // refused: writing through a caller pointer from a format is never wanted
        default:
            // An unknown conversion is copied from its '%' through the conversion character: "%5y"
            // prints as "%5y".
            out.append(directive, static_cast<size_t>(p - directive));
            break;
        }
    }
}

// Taken when this unit's globals are initialised; Clock counts from here.
const auto kProcessStart = std::chrono::steady_clock::now();
// Each thread has its own generator, so SRand affects the numbers of the calling thread only and
// Rand needs no lock.
thread_local RandomGenerator tRandom;

} // namespace

double StrToD(const char* text, char** end) {
    const char* p = text;
    while (IsSpace(*p)) ++p;
    // The sign belongs to the number handed on, the leading spaces do not.
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (IsDigit(*p)) { ++p; digits = true; }
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) { ++p; digits = true; }
    }
    // One digit on either side of the point is enough: "5." and ".5" are numbers, while "." and
    // "-" are not and put the end pointer back at the start.
    if (!digits) {
        if (end) *end = const_cast<char*>(text);
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        // The exponent is tried on a second pointer and taken only if it has a digit. "2e+"
        // therefore gives 2 with the end pointer on the 'e'.
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (IsDigit(*q)) {
            while (IsDigit(*q)) ++q;
            p = q;
        }
    }
    // The copy holds just the scanned characters, so strtod_l cannot read on into forms the scan
    // refused: "0x10" gives 0, with the end pointer on the 'x'.
    std::string number(start, static_cast<size_t>(p - start));
    double value = strtod_l(number.c_str(), nullptr, CLocale());
    if (end) *end = const_cast<char*>(p);
    return value;
}

// Sets the locale of the whole process, whereas CLocaleScope changes only the calling thread's.
void UseCLocale() { std::setlocale(LC_ALL, "C"); }

// uselocale answers the thread's previous locale, which the destructor puts back. If the C locale
// could not be created, mPrevious stays null and the thread's locale is left alone at both ends.
CLocaleScope::CLocaleScope() : mPrevious(CLocale() != nullptr ? uselocale(CLocale()) : nullptr) {}

CLocaleScope::~CLocaleScope() {
    if (mPrevious != nullptr)
        uselocale(mPrevious);
}

uint32_t StrToUL(const char* text, char** end, int base) {
    bool negative, overflow;
    uint32_t magnitude;
    if (!ScanInteger(text, end, base, negative, magnitude, overflow)) return 0;
    // Overflow wins over the sign: a magnitude too large gives 0xFFFFFFFF even behind a '-'.
    if (overflow) return 0xFFFFFFFFu;
    // A minus wraps round modulo 2^32 as in strtoul, so "-5" gives 4294967291.
    return negative ? 0u - magnitude : magnitude;
}

int32_t StrToL(const char* text, char** end, int base) {
    bool negative, overflow;
    uint32_t magnitude;
    if (!ScanInteger(text, end, base, negative, magnitude, overflow)) return 0;
    if (negative) {
        // The negative range reaches one further than the positive: "-2147483648" has magnitude
        // 0x80000000, passes this test and converts exactly. Anything larger is clamped.
        if (overflow || magnitude > 0x80000000u) return INT32_MIN;
        return static_cast<int32_t>(0u - magnitude);
    }
    if (overflow || magnitude > 0x7FFFFFFFu) return INT32_MAX;
    return static_cast<int32_t>(magnitude);
}

int VFormat(char* buffer, size_t size, const char* format, va_list args) {
    // Every console line passes through here: the text is built in a buffer the thread keeps, so
    // a line no longer than the longest before it takes nothing from the heap. A buffer grown by
    // an unusually long text is given back rather than held for good.
    constexpr size_t kKeptCapacity = 4096;
    thread_local std::string tOut;
    std::string& out = tOut;
    out.clear();
    va_list copy;
    // FormatInto takes the list by reference. Where va_list is an array type, the parameter `args`
    // has decayed to a pointer and could not bind to it; a local copy can, and the caller's list
    // is not advanced.
    va_copy(copy, args);
    FormatInto(out, format, copy);
    va_end(copy);
    // A null buffer or size 0 only measures. Otherwise the result is cut to fit and always
    // terminated: ten characters into size 8 leave seven and the '\0'.
    if (size > 0 && buffer) {
        size_t n = out.size() < size - 1 ? out.size() : size - 1;
        memcpy(buffer, out.data(), n);
        buffer[n] = '\0';
    }
    // The full length, even when the buffer received less, so a caller detects a cut by comparing
    // it with `size`. It is read before the swap below, which empties `out`.
    const int length = static_cast<int>(out.size());
    if (out.capacity() > kKeptCapacity) std::string().swap(out);
    return length;
}

int Format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = VFormat(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string VFormatString(const char* format, va_list args) {
    std::string out;
    va_list copy;
    va_copy(copy, args);
    FormatInto(out, format, copy);
    va_end(copy);
    return out;
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormatString(format, args);
    va_end(args);
    return out;
}

// `conversion` is a whole format string and must consume exactly one double.
std::string FormatNumber(const char* conversion, double value) { return FormatString(conversion, value); }

int Rand() { return tRandom.Next(); }
void SRand(uint32_t seed) { tRandom.Seed(seed); }

// Wall time in milliseconds, as Windows' clock() counts, not the processor time glibc's would
// give. The steady clock keeps it unaffected by changes to the system time.
int32_t Clock() {
    auto elapsed = std::chrono::steady_clock::now() - kProcessStart;
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

int32_t TruncToInt32(double value) {
    // Only NaN differs from itself. It is answered first because both range tests below would be
    // false for it.
    if (!(value == value))
        return 0;
    // Converting a double outside the int32 range is undefined in C++, so both ends are clamped
    // before the cast. What remains is cut towards zero: -2.9 gives -2.
    if (value <= -2147483648.0)
        return INT32_MIN;
    if (value >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace WinCRT
