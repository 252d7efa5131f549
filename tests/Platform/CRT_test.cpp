// Tests of the Windows C-runtime layer: decimal-only number scanning, 32-bit integer scanning,
// the formatter's exponent and size rules, the rand sequence and the millisecond clock.
#include "Platform/CRT/WinCRT.h"

#include <gtest/gtest.h>

#include <limits>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/Platform/TestLocales.h"

namespace {

// Formats without the compiler's printf checks, for the runtime's own size prefixes and for
// arguments the checks would refuse.
std::string Unchecked(const char* format, ...) {
    // The ellipsis has no format attribute, so the caller alone must match arguments to prefixes.
    // Arguments arrive after the usual variadic promotions: the 70000 given for "%hd" comes as a
    // whole int, and the formatter itself must cut it to 16 bits, 70000 - 65536 = 4464.
    va_list args;
    va_start(args, format);
    std::string out = WinCRT::VFormatString(format, args);
    va_end(args);
    return out;
}

// `consumed` counts characters from the very start of `text`, leading white space included; 0
// means that nothing was converted.
struct StrToDCase {
    const char* text;
    double value;
    size_t consumed;
};

TEST(WinCRT, StrToDAcceptsOnlyDecimal) {
    // In "  -1.5e3x" two blanks and the six characters of -1.5e3 make 8, and the x stays unread.
    // An exponent without digits is given back, so "1e+" consumes just the 1. Hexadecimal is not
    // known: "0x1A" is a zero followed by unread text.
    const StrToDCase cases[] = {
        {"12", 12.0, 2},         {"  -1.5e3x", -1500.0, 8}, {".5", 0.5, 2},
        {"5.", 5.0, 2},          {"1e", 1.0, 1},            {"1e+", 1.0, 1},
        {"0x1A", 0.0, 1},        {"0x1p4", 0.0, 1},         {"inf", 0.0, 0},
        {"nan", 0.0, 0},         {"-infinity", 0.0, 0},     {".", 0.0, 0},
        {"", 0.0, 0},            {"+.e1", 0.0, 0},          {"1E-2", 0.01, 4},
        {"\t\n 7", 7.0, 4},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        double v = WinCRT::StrToD(c.text, &end);
        // Compared without a tolerance: "1E-2" has to give the very double that the compiler makes
        // of 0.01.
        EXPECT_EQ(v, c.value) << c.text;
        // StrToD has to set `end` even when it converts nothing; it then points at the start of
        // the text, before any blanks or sign.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
}

// The players' locales the runtime's conversions are tried under: a decimal comma (German, in
// UTF-8 and Latin-1) and a Turkish 'i' (whose upper case is not 'I').
const char* const kPlayersLocales[] = {"de_DE.UTF-8", "de_DE.ISO-8859-1", "tr_TR.UTF-8"};

// Makes the locales ready before each test and keeps in `mLocales` what EnsureLocales answered,
// which the tests hand on to ProcessLocale.
class UnderPlayersLocales : public ::testing::Test {
protected:
    void SetUp() override {
        std::string problem;
        // The names repeat kPlayersLocales. One added to that array alone would be tried by the
        // tests without having been ensured here.
        mLocales = locale_test::EnsureLocales({"de_DE.UTF-8", "de_DE.ISO-8859-1", "tr_TR.UTF-8"}, problem);
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on without
        // its locales.
        ASSERT_TRUE(problem.empty()) << problem;
    }
    std::string mLocales;
};

// Every conversion of the runtime reads and writes a point, and none reads the process's locale.
TEST_F(UnderPlayersLocales, TheRuntimesNumbersKeepTheirPoint) {
    for (const char* name : kPlayersLocales) {
        SCOPED_TRACE(name);
        locale_test::ProcessLocale locale(LC_ALL, name, mLocales);
        // Without this check a locale that did not take effect would leave the point in place, and
        // the expectations below would pass without testing anything.
        ASSERT_TRUE(locale.IsSet());
        char* end = nullptr;
        EXPECT_EQ(WinCRT::StrToD("1.5", &end), 1.5);
        // A conversion that wanted a comma would stop at the point, having read 1; the end pointer
        // shows that the whole text was taken.
        EXPECT_EQ(*end, '\0');
        EXPECT_EQ(WinCRT::FormatNumber("%.14g", 0.75), "0.75");
        EXPECT_EQ(WinCRT::FormatNumber("%f", 0.5), "0.500000");
        EXPECT_EQ(WinCRT::FormatNumber("%#g", 0.75), "0.750000");
        EXPECT_EQ(WinCRT::FormatNumber("%e", -2.5), "-2.500000e+000");
        EXPECT_EQ(WinCRT::FormatString("%.2f;%g", 12.25, 0.625), "12.25;0.625");
    }
}

// In a scope the C library works as in "C"; after it, as the process's locale says again.
TEST_F(UnderPlayersLocales, TheCLocaleScopeGivesTheCLibraryTheCLocale) {
    for (const char* name : kPlayersLocales) {
        SCOPED_TRACE(name);
        locale_test::ProcessLocale locale(LC_ALL, name, mLocales);
        ASSERT_TRUE(locale.IsSet());
        char outside[32];
        // Proves the starting condition: the C library really writes a comma here, so the point
        // seen inside the scope is the scope's doing.
        std::snprintf(outside, sizeof outside, "%.1f", 0.5);
        EXPECT_STREQ(outside, "0,5") << "the locale itself has a decimal comma";
        {
            // The scope must be a named object. An unnamed temporary would end with its own
            // statement, and the lines below would run in the outer locale.
            const WinCRT::CLocaleScope inC;
            char text[32];
            std::snprintf(text, sizeof text, "%.9g", 0.25);
            EXPECT_STREQ(text, "0.25");
            float value = 0.0f;
            // Reading is checked as well as writing: with a decimal comma the scan would stop at
            // the point and give 2.
            EXPECT_EQ(std::sscanf("2.5", "%f", &value), 1);
            EXPECT_EQ(value, 2.5f);
            EXPECT_EQ(std::atof("-0.125"), -0.125);
            EXPECT_EQ(std::toupper('i'), 'I');
            EXPECT_EQ(std::tolower('I'), 'i');
            EXPECT_EQ(std::isalpha(0xE9), 0) << "a Latin-1 letter is no letter in C";
            {
                // Begins and ends at once; what matters is the state it leaves behind for the
                // lines that follow.
                const WinCRT::CLocaleScope nested;
            }
            std::snprintf(text, sizeof text, "%.1f", 0.5);
            EXPECT_STREQ(text, "0.5") << "an inner scope's end puts back the outer one's locale";
        }
        std::snprintf(outside, sizeof outside, "%.1f", 0.5);
        EXPECT_STREQ(outside, "0,5") << "the scope's end puts the thread's locale back";
    }
}

// UseCLocale undoes a library that set the process's locale from the environment.
TEST_F(UnderPlayersLocales, UseCLocalePutsTheProcessBackInC) {
    locale_test::ProcessLocale locale(LC_ALL, "de_DE.UTF-8", mLocales);
    ASSERT_TRUE(locale.IsSet());
    WinCRT::UseCLocale();
    // With a null name setlocale changes nothing and answers the current setting. For LC_ALL it is
    // plain "C" when every category is, so one left in German would show.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    EXPECT_STREQ(text, "0.5");
}

TEST(WinCRT, StrToDRoundsCorrectlyAndOverflows) {
    EXPECT_EQ(WinCRT::StrToD("0.1", nullptr), 0.1);
    // 16777217 is 2^24 + 1, which a double holds exactly but a float does not. It lies halfway
    // between 16777216 and 16777218, and the tie goes to the even one, 16777216.
    EXPECT_EQ(static_cast<float>(WinCRT::StrToD("16777217", nullptr)), 16777216.0f);
    EXPECT_TRUE(std::isinf(WinCRT::StrToD("1e999", nullptr)));
    // 1e40 fits a double, so StrToD gives a finite value; it is the narrowing to float, whose
    // largest value is about 3.4e38, that makes the infinity.
    EXPECT_EQ(static_cast<float>(WinCRT::StrToD("1e40", nullptr)), INFINITY);
}

struct StrToULCase {
    const char* text;
    int base;
    uint32_t value;
    size_t consumed;
};

TEST(WinCRT, StrToULIs32Bit) {
    // Too large a value gives 0xFFFFFFFF, yet its digits are all consumed: "100000000" in base 16
    // is 2^32 and takes 9 characters. A minus wraps, so "-1" gives the same value. Base 0 chooses
    // by prefix: "010" is octal 8, "0x10" is 16. A bare "0x" and the base 1 convert nothing.
    const StrToULCase cases[] = {
        {"0x1A", 16, 26, 4},          {"1A", 16, 26, 2},           {"ff", 16, 255, 2},
        {"FFFFFFFF", 16, 0xFFFFFFFFu, 8}, {"100000000", 16, 0xFFFFFFFFu, 9},
        {"-1", 10, 0xFFFFFFFFu, 2},   {"  42z", 10, 42, 4},        {"0x", 16, 0, 0},
        {"zz", 10, 0, 0},             {"010", 0, 8, 3},            {"0x10", 0, 16, 4},
        {"8", 8, 0, 0},               {"z", 36, 35, 1},            {"5", 1, 0, 0},
        {"99999999999", 10, 0xFFFFFFFFu, 11},
    };
    for (const auto& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(WinCRT::StrToUL(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
    }
}

TEST(WinCRT, StrToLSaturates) {
    EXPECT_EQ(WinCRT::StrToL("2147483647", nullptr, 10), INT32_MAX);
    // 2^31 is one more than an int32_t holds. Where long has 64 bits, the C library's strtol would
    // return it unchanged, so the limit has to be StrToL's own.
    EXPECT_EQ(WinCRT::StrToL("2147483648", nullptr, 10), INT32_MAX);
    EXPECT_EQ(WinCRT::StrToL("-2147483648", nullptr, 10), INT32_MIN);
    EXPECT_EQ(WinCRT::StrToL("-2147483649", nullptr, 10), INT32_MIN);
    EXPECT_EQ(WinCRT::StrToL("-17", nullptr, 10), -17);
}

struct FormatCase {
    std::string got;
    const char* want;
};

TEST(WinCRT, FormatMatchesWindowsRuntime) {
    // The exponent has at least three digits. Zero padding goes between sign and digits:
    // "-5.000e+000" is 11 characters, so width 12 adds one zero. The l prefix means 32 bits, which
    // makes 0xFFFFFFFF print as -1 and 0x1FFFFFFFF lose its upper bits. A float widened to double
    // shows its own rounding, hence 1.0000000200409e+020.
    const FormatCase cases[] = {
        {WinCRT::FormatNumber("%.14g", 1e20), "1e+020"},
        {WinCRT::FormatNumber("%.14g", static_cast<double>(1e20f)), "1.0000000200409e+020"},
        {WinCRT::FormatNumber("%.14g", static_cast<double>(0.1f)), "0.10000000149012"},
        {WinCRT::FormatNumber("%.14g", 100.0), "100"},
        {WinCRT::FormatNumber("%.14g", 1e-5), "1e-005"},
        {WinCRT::FormatNumber("%e", 12345.0), "1.234500e+004"},
        {WinCRT::FormatNumber("%E", 1e100), "1.000000E+100"},
        {WinCRT::FormatNumber("%G", 1e300), "1E+300"},
        {WinCRT::FormatNumber("%12.3e", 5.0), "  5.000e+000"},
        {WinCRT::FormatNumber("%-12.3e|", 5.0), "5.000e+000  |"},
        {WinCRT::FormatNumber("%012.3e", -5.0), "-05.000e+000"},
        {WinCRT::FormatNumber("%5.1f", static_cast<double>(0.1f)), "  0.1"},
        {WinCRT::FormatNumber("%.10f", static_cast<double>(0.1f)), "0.1000000015"},
        {WinCRT::FormatNumber("%g", INFINITY), "1.#INF"},
        {WinCRT::FormatNumber("%g", -INFINITY), "-1.#INF"},
        {WinCRT::FormatNumber("%8g", INFINITY), "  1.#INF"},
        {WinCRT::FormatString("%ld", static_cast<long>(0xFFFFFFFFul)), "-1"},
        {WinCRT::FormatString("%lu", static_cast<unsigned long>(0x1FFFFFFFFul)), "4294967295"},
        {WinCRT::FormatString("%lld", -5000000000ll), "-5000000000"},
        {Unchecked("%I64d", -5000000000ll), "-5000000000"},
        {WinCRT::FormatString("%x", 0xFFFFFFFFu), "ffffffff"},
        {WinCRT::FormatString("%05d|%-4d|%+d", 42, 7, 3), "00042|7   |+3"},
        {Unchecked("%hd", 70000), "4464"},
        {WinCRT::FormatString("%s %.2s %5s", "abc", "xyz", "q"), "abc xy     q"},
        {Unchecked("%s", static_cast<const char*>(nullptr)), "(null)"},
        {WinCRT::FormatString("%c%%%c", 'a', 'b'), "a%b"},
        {WinCRT::FormatString("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
        {WinCRT::FormatString("%p", reinterpret_cast<void*>(0x12FF7C)), "000000000012FF7C"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WinCRT, FormatNaNTexts) {
    // Negation flips the sign bit, and that alone decides between the two texts.
    double negativeNaN = -std::nan("");
    double positiveNaN = std::nan("");
    EXPECT_EQ(WinCRT::FormatNumber("%.14g", negativeNaN), "-1.#IND");
    EXPECT_EQ(WinCRT::FormatNumber("%.14g", positiveNaN), "1.#QNAN");
}

TEST(WinCRT, FormatTruncatesIntoBufferAndReportsFullLength) {
    // Six bytes hold five characters and the terminator, so "hello-12345" is cut after "hello",
    // while the answer is the full 11.
    char buffer[6];
    int n = WinCRT::Format(buffer, sizeof buffer, "%s-%d", "hello", 12345);
    EXPECT_EQ(n, 11);
    EXPECT_STREQ(buffer, "hello");
    // A null buffer of size 0 just measures the text.
    EXPECT_EQ(WinCRT::Format(nullptr, 0, "%d", 123), 3);
}

TEST(WinCRT, FormatLongTextAndHugeWidth) {
    std::string big(5000, 'x');
    // Lengths well past a small fixed buffer: 5000 characters and two brackets, 299 blanks and one
    // digit, then "1." with 200 decimals.
    EXPECT_EQ(WinCRT::FormatString("[%s]", big.c_str()).size(), 5002u);
    EXPECT_EQ(WinCRT::FormatString("%300d", 1).size(), 300u);
    EXPECT_EQ(WinCRT::FormatNumber("%.200f", 1.0).size(), 202u);
}

TEST(WinCRT, RandSequenceFromSeedOne) {
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    WinCRT::SRand(1);
    for (int want : expected) EXPECT_EQ(WinCRT::Rand(), want);
    // Unseeded, a generator starts as if seeded with 1. It keeps its own state: the ten numbers
    // just drawn from Rand do not move it on.
    WinCRT::RandomGenerator generator;
    for (int want : expected) EXPECT_EQ(generator.Next(), want);
    generator.Seed(1);
    EXPECT_EQ(generator.Next(), 41);
    for (int i = 0; i < 1000; ++i) {
        int v = generator.Next();
        EXPECT_GE(v, 0);
        EXPECT_LE(v, WinCRT::kRandMax);
    }
}

TEST(WinCRT, ClockCountsMilliseconds) {
    int32_t a = WinCRT::Clock();
    EXPECT_GE(a, 0);
    // 30 million nanoseconds are 30 ms. The lower bound of 25 leaves room for rounding, the upper
    // one for a busy machine; a clock counting microseconds would show about 30000 and fail.
    struct timespec pause = {0, 30 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    int32_t b = WinCRT::Clock();
    EXPECT_GE(b - a, 25);
    EXPECT_LT(b - a, 5000);
}

} // namespace

TEST(WinCRT, TruncToInt32TruncatesTowardZeroAndSaturatesBeyondTheRange) {
    // Doubles hold both limits exactly, so the rows can sit right on the edge: 2147483646.5 still
    // truncates, and 2147483648.0 is the first whole number to saturate. NaN gives 0. A plain cast
    // of the values out of range would be undefined.
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},
        {2.9, 2},
        {-2.9, -2},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {2147483648.0, INT32_MAX},
        {4e30, INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-2147483649.0, INT32_MIN},
        {-4e30, INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WinCRT::TruncToInt32(c.in), c.out) << c.in;
}
