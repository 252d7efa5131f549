// The Windows C-runtime behaviours the engine depends on, reproduced on top of glibc:
// decimal-only strtod, 32-bit strtoul/strtol, a printf formatter with three-digit exponents and
// a 32-bit `long`, the rand/srand generator, and clock() in milliseconds since start.
// Invariant: every function here gives the same result on every platform and in every process
// locale; nothing reads the global C locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include <locale.h>

namespace WinCRT {

// Largest value Rand() returns.
constexpr int kRandMax = 32767;
// clock() ticks per second.
constexpr int32_t kClocksPerSec = 1000;

// Decimal-only strtod: optional white space, an optional sign, digits with an optional '.',
// and an optional exponent ("e" or "E", optional sign, at least one digit). Hex floats and the
// words "inf", "nan" and "infinity" are not numbers here. On no number, *end = text and 0 is
// returned. The result is correctly rounded to double; an exponent out of range gives
// +-HUGE_VAL or 0 as the C runtime does.
double StrToD(const char* text, char** end);

// strtoul with a 32-bit unsigned result: white space, optional sign, base 0 (prefix decides),
// 2..36; base 16 accepts an "0x"/"0X" prefix. Overflow gives 0xFFFFFFFF; a leading '-' negates
// the (unsigned) result. No digits: *end = text, result 0. An invalid base gives 0 and *end = text.
uint32_t StrToUL(const char* text, char** end, int base);

// strtol with a 32-bit signed result, saturating at INT32_MIN/INT32_MAX.
int32_t StrToL(const char* text, char** end, int base);

// printf-style formatting as the Windows C runtime prints:
// - "%e", "%E", "%g", "%G" write at least three exponent digits (1e+020);
// - infinities print as "1.#INF" / "-1.#INF", NaN as "1.#QNAN" / "-1.#IND" (sign set);
// - "l" means 32 bits ("%ld" of 0xFFFFFFFF prints -1); "ll", "I64", "j", "z", "t" and "I"
//   mean 64 bits; "h" 16 bits, "hh" 8 bits;
// - "%p" prints the pointer as 16 upper-case hex digits;
// - "%n" is refused (prints nothing and consumes nothing).
// Returns the length of the full result (as C99 snprintf); writes at most size-1 characters and
// a terminating zero when size > 0.
int VFormat(char* buffer, size_t size, const char* format, va_list args);
int Format(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
std::string VFormatString(const char* format, va_list args);
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One number formatted with a single printf conversion ("%.14g", "%5.1f", "%e" ...): the
// format must hold exactly one floating conversion and nothing else.
std::string FormatNumber(const char* conversion, double value);

// Puts the whole process back in the "C" locale, in which the runtime starts and which the engine
// never leaves: every conversion the engine and its scripts make (numbers with a point both ways,
// ASCII case and character classes, string order, dates) is then the same for every player. A
// library that sets the process's locale from the environment (Qt's application object does at
// its creation) is followed by this call. What follows the player's environment reads the
// environment itself: the system language, the console's encoding, Qt's own widgets.
void UseCLocale();

// While it lives, the calling thread's C library conversions (the printf and scanf families,
// strtod and atof, the character classes and case mappings) work as in the "C" locale, whatever
// locale the process runs in: a number keeps its point under a locale whose decimal separator is
// a comma, and 'i' stays the upper case of 'I' under a Turkish one. Scopes nest; each puts back
// the thread's locale it found.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t mPrevious;
};

// The runtime's linear congruential generator. Each object holds its own state.
class RandomGenerator {
public:
    explicit RandomGenerator(uint32_t seed = 1) : mState(seed) {}
    void Seed(uint32_t seed) { mState = seed; }
    // state = state * 214013 + 2531011; result = bits 16..30 of the new state.
    int Next() {
        mState = mState * 214013u + 2531011u;
        return static_cast<int>((mState >> 16) & 0x7FFFu);
    }
    uint32_t State() const { return mState; }

private:
    uint32_t mState;
};

// The process's rand/srand. The state is per thread, as in the multithreaded runtime, and
// starts at seed 1.
int Rand();
void SRand(uint32_t seed);

// Milliseconds of wall time since the process started (the runtime's clock()).
int32_t Clock();

// A float or double truncated toward zero to an int, as a cast does, but defined everywhere:
// values beyond the int range give its nearest end and NaN gives 0 (a plain cast of them is
// undefined behaviour).
int32_t TruncToInt32(double value);

} // namespace WinCRT
