// The intrinsic operations: printing and parsing as the original C runtime does, comparison and
// bit-pattern equivalence, object-state CRCs, conversions, interpolation and arithmetic, and the
// once-per-type warnings of the comparison and arithmetic defaults.
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "Core/CRC.h"
#include "Core/Reflection/EnumBase.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"
#include "Core/Symbol.h"
#include "ConsoleCapture.h"

namespace {

// The helpers send every operation through PerformMetaOperation with the type's own description,
// so a test covers the lookup of the operation as well as its result.
class IntrinsicOps : public ::testing::Test {
protected:
    // Runs before each test, so any of them can run alone. Repeating it is harmless because the
    // first installation of each id stays, which MarkerAndInstallOrder checks.
    void SetUp() override { InitializeIntrinsicMetaOperations(); }

    // Hands back the raw answer, since the tests tell apart 1, 0 and eMetaOpNotHandled.
    template <class T> static int Run(T &obj, int id, void *userData) {
        return PerformMetaOperation(&obj, GetMetaClassDescription<T>(), nullptr, id, userData);
    }
    template <class T> static String Print(T value) {
        // Starts with a known text, so an operation that answers 1 without writing anything is
        // noticed.
        String out("unchanged");
        EXPECT_EQ(Run(value, eMetaOpToString, &out), 1) << GetMetaTypeName<T>();
        return out;
    }
    // `start` is the value before parsing, chosen to differ from what a write would give.
    // Parse<int>("abc", 5) returns 0, so the 5 was overwritten; Parse<uint64_t>("12", 77u) returns
    // 77, so nothing was stored.
    template <class T> static T Parse(const char *text, T start = T()) {
        String in(text);
        EXPECT_EQ(Run(start, eMetaOpFromString, &in), 1) << text;
        return start;
    }
    // mpOther points at the parameter b, which is gone once this returns, so callers may read only
    // the flags of the result.
    template <class T> static MetaOpComparisonData Compare(T a, T b, int *answer = nullptr) {
        MetaOpComparisonData data;
        data.mpOther = &b;
        int r = Run(a, eMetaOpComparison, &data);
        if (answer != nullptr)
            *answer = r;
        return data;
    }
    template <class T> static bool Equivalent(T a, T b) {
        MetaOpEquivalenceData data;
        data.mpOther = &b;
        // The answer is ignored on purpose: the byte-wise default sets the flag and still answers
        // 0.
        Run(a, eMetaOpEquivalence, &data);
        return data.mbEqual;
    }
};

TEST_F(IntrinsicOps, PrintingFollowsTheOriginalRuntime) {
    EXPECT_EQ(Print(4294967295u), String("-1"));              // unsigned int through "%d"
    EXPECT_EQ(Print(ULong32(4294967295u)), String("-1"));     // unsigned long through "%ld"
    EXPECT_EQ(Print(Long32(-123)), String("-123"));
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest int has no
    // plain literal.
    EXPECT_EQ(Print(int(-2147483647 - 1)), String("-2147483648"));
    EXPECT_EQ(Print(static_cast<unsigned char>(250)), String("250"));
    EXPECT_EQ(Print(static_cast<unsigned short>(65535)), String("65535"));
    // The 64-bit type prints as unsigned, unlike the 32-bit unsigned types above.
    EXPECT_EQ(Print(std::numeric_limits<uint64_t>::max()), String("18446744073709551615"));
    EXPECT_EQ(Print(true), String("True"));
    EXPECT_EQ(Print(false), String("False"));
    EXPECT_EQ(Print(1.5f), String("1.500000"));
    EXPECT_EQ(Print(String("as is")), String("as is"));
    // char, short and double print nothing: the default fails and leaves the text alone.
    for (MetaClassDescription *d : {GetMetaClassDescription<char>(), GetMetaClassDescription<short>(), GetMetaClassDescription<double>()}) {
        String out("unchanged");
        // One zeroed double is large enough to serve as the object for char, short and double
        // alike.
        double storage = 0;
        EXPECT_EQ(PerformMetaOperation(&storage, d, nullptr, eMetaOpToString, &out), 0);
        EXPECT_EQ(out, String("unchanged"));
    }
}

TEST_F(IntrinsicOps, BoolParsesOnlySixSpellings) {
    for (const char *yes : {"true", "1", "True", "TRUE", "t", "T"})
        EXPECT_TRUE(Parse<bool>(yes)) << yes;
    // The value starts as true, so false has to be written. Spaces are not trimmed and mixed case
    // such as "TRUe" does not match.
    for (const char *no : {"yes", " true", "TRUe", "true ", "2", "", "false", "on"})
        EXPECT_FALSE(Parse<bool>(no, true)) << no;
}

TEST_F(IntrinsicOps, NumbersParseAsTheRuntimeReadsThem) {
    // Leading spaces are skipped and reading stops at the first character that is no digit.
    EXPECT_EQ(Parse<int>("  -12abc"), -12);
    EXPECT_EQ(Parse<int>("abc", 5), 0);
    EXPECT_EQ(Parse<int>("99999999999"), 2147483647); // 32-bit saturation
    EXPECT_EQ(Parse<unsigned int>("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(Parse<float>("2.5"), 2.5f);
    EXPECT_EQ(Parse<float>("0x10"), 0.0f); // decimal only
    EXPECT_EQ(Parse<float>("inf"), 0.0f);
    // The full unsigned range is kept; saturating as int does would give 2147483647.
    EXPECT_EQ(uint32_t(Parse<ULong32>("4294967295")), 0xFFFFFFFFu);
    EXPECT_EQ(Parse<String>("text"), String("text"));
    // The 64-bit integer keeps its value.
    EXPECT_EQ(Parse<uint64_t>("12", 77u), 77u);
    // No String given: nothing parsed, failure.
    int x = 3;
    // Unlike Symbol, which clears itself when no String is given.
    EXPECT_EQ(Run(x, eMetaOpFromString, nullptr), 0);
    EXPECT_EQ(x, 3);
}

TEST_F(IntrinsicOps, ComparisonBySignAndFloatingPoint) {
    // Read as signed, 0xFFFFFFFF would be -1 and less than 1, so this fails if the unsigned type
    // is compared as signed.
    MetaOpComparisonData r = Compare<ULong32>(0xFFFFFFFFu, 1u);
    EXPECT_TRUE(r.mbGreater);
    EXPECT_FALSE(r.mbLess);
    r = Compare<Long32>(-1, 1);
    EXPECT_TRUE(r.mbLess);
    // As signed bytes 200 would be -56 and come out less than 100.
    r = Compare<unsigned char>(200, 100);
    EXPECT_TRUE(r.mbGreater);
    // Needs a signed char: as an unsigned byte -100 would be 156 and come out greater.
    r = Compare<char>(-100, 100);
    EXPECT_TRUE(r.mbLess);
    // Comparison treats the two zeros as equal, while the equivalence operation keeps them apart
    // by their sign bit.
    r = Compare<float>(0.0f, -0.0f);
    EXPECT_TRUE(r.mbEqual);
    float nan = std::numeric_limits<float>::quiet_NaN();
    int answer = 0;
    // NaN has no order, so all three flags stay false although the operation ran and answered 1.
    // Callers cannot infer "less" from "neither equal nor greater".
    r = Compare<float>(nan, nan, &answer);
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(r.mbEqual || r.mbGreater || r.mbLess);
    r = Compare<double>(1.0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(r.mbEqual || r.mbGreater || r.mbLess);
}

// A type no other test has seen, so its warning is new in this process (tests may repeat).
MetaClassDescription *FreshType(const char *stem) {
    static int sCount = 0;
    // The counter is shared by all stems and never reset, so a repeated run gets new names:
    // ReflTestCompareA1 and ReflTestCompareB2 first, then numbers from where the count stands.
    std::string name = std::string("class ") + stem + std::to_string(++sCount);
    MetaClassDescription *d = MetaClassDescription::NewRuntimeDescription(name.c_str());
    // Matches the four-byte int objects the tests pass with this description. No operations are
    // installed on it, so the defaults answer.
    d->mClassSize = 4;
    return d;
}

TEST_F(IntrinsicOps, ComparisonDefaultWarnsOncePerType) {
    // bool and unsigned int have no comparison of their own: the default answers 0.
    int answer = -1;
    Compare<bool>(true, false, &answer);
    EXPECT_EQ(answer, 0);
    Compare<unsigned int>(1, 2, &answer);
    EXPECT_EQ(answer, 0);

    MetaClassDescription *a = FreshType("ReflTestCompareA");
    MetaClassDescription *b = FreshType("ReflTestCompareB");
    // Starts after the bool and unsigned int calls above, whose own warnings would otherwise upset
    // the count of two lines.
    ConsoleCapture capture;
    int x = 0, y = 1;
    // The two types take turns, so remembering only the last type warned about would not be
    // enough: that would print six lines instead of two.
    for (int i = 0; i < 3; ++i) {
        MetaOpComparisonData data;
        data.mpOther = &y;
        EXPECT_EQ(PerformMetaOperation(&x, a, nullptr, eMetaOpComparison, &data), 0);
        EXPECT_EQ(PerformMetaOperation(&x, b, nullptr, eMetaOpComparison, &data), 0);
    }
    // The expected line uses the name held by the description, since that can differ from the text
    // it was created with, as the "unsignedshort" row further down shows.
    EXPECT_EQ(capture.Count("Need to implement MetaOperation_Comparison for \"" + std::string(a->GetTypeName().c_str()) + "\""), 1);
    EXPECT_EQ(capture.Count("Need to implement MetaOperation_Comparison for \"" + std::string(b->GetTypeName().c_str()) + "\""), 1);
    EXPECT_EQ(capture.Get().size(), 2u);
}

TEST_F(IntrinsicOps, EquivalenceComparesBitPatterns) {
    EXPECT_FALSE(Equivalent(0.0f, -0.0f));
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(Equivalent(nan, nan));
    EXPECT_TRUE(Equivalent(2.0, 2.0));
    EXPECT_FALSE(Equivalent(0.0, -0.0));
    EXPECT_TRUE(Equivalent(String("abc"), String("abc")));
    EXPECT_FALSE(Equivalent(String("abc"), String("abcd")));
    // The strings differ only behind an embedded zero byte, so the comparison has to go by length
    // and not stop at the first zero.
    EXPECT_FALSE(Equivalent(String(std::string_view("a\0b", 3)), String(std::string_view("a\0c", 3))));
    EXPECT_TRUE(Equivalent(ULong32(5), ULong32(5)));
    // unsigned int has no equivalence: the byte-wise default sets the flag and answers 0.
    unsigned int a = 9, b = 9;
    MetaOpEquivalenceData data;
    data.mpOther = &b;
    EXPECT_EQ(Run(a, eMetaOpEquivalence, &data), 0);
    EXPECT_TRUE(data.mbEqual);
}

TEST_F(IntrinsicOps, ObjectStateIsTheCrcOfTheBytes) {
    MetaOpObjectStateData state;
    int zero = 0;
    EXPECT_EQ(Run(zero, eMetaOpObjectState, &state), 1);
    EXPECT_EQ(state.mCrc, 0x2144DF1Cu); // CRC-32 of four zero bytes
    MetaOpObjectStateData text;
    String abc("abc");
    EXPECT_EQ(Run(abc, eMetaOpObjectState, &text), 1);
    // The CRC-32 of the three letters alone: neither a length nor a terminator is mixed in.
    EXPECT_EQ(text.mCrc, 0x352441C2u);
    // Running value continues.
    MetaOpObjectStateData running;
    // mCrc is input as well as output. Seeding it with the CRC of "ab" and adding "c" gives the
    // value of "abc" in one go, so an operation must continue from it and not restart at 0.
    running.mCrc = CRC32(0, "ab", 2);
    String c("c");
    Run(c, eMetaOpObjectState, &running);
    EXPECT_EQ(running.mCrc, 0x352441C2u);
    // unsigned int has none: the default walks its (no) members and changes nothing.
    MetaOpObjectStateData none;
    unsigned int u = 7;
    EXPECT_EQ(Run(u, eMetaOpObjectState, &none), 1);
    EXPECT_EQ(none.mCrc, 0u);
}

// An enumeration wrapper described the engine's way.
struct EnumTest : EnumBase {
    int32_t mVal = 0;
    static constexpr const char kMetaTypeName[] = "class EnumReflTest";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        // The description's chain links to these objects, so they are static and outlive this
        // call.
        static MetaMemberDescription sBase, sVal;
        sBase.Init("Baseclass_EnumBase", 0, &GetMetaClassDescription<EnumBase>, eMetaMemberBaseClass);
        sVal.Init("mVal", offsetof(EnumTest, mVal), &GetMetaClassDescription<int>, eMetaMemberEnum);
        pDesc->AddMember(&sBase);
        pDesc->AddMember(&sVal);
        // The only operation installed for this type by hand; it is what lets the wrapper take an
        // int in the Conversions test.
        InstallMetaOperation<EnumTest, eMetaOpConvertFrom>(pDesc, &EnumBase::MetaOperation_ConvertFrom);
    }
};

// The operation is looked up on the target type, and the source's description tells it which rule
// applies. With no matching rule the answer is 0 and `to` keeps its value.
template <class To, class From> int Convert(To &to, const From &from) {
    MetaOpConvertFromData data;
    data.mpFrom = &from;
    data.mpFromDescription = GetMetaClassDescription<From>();
    return PerformMetaOperation(&to, GetMetaClassDescription<To>(), nullptr, eMetaOpConvertFrom, &data);
}

TEST_F(IntrinsicOps, Conversions) {
    ULong32 ul;
    EXPECT_EQ(Convert(ul, int(-1)), 1);
    EXPECT_EQ(uint32_t(ul), 0xFFFFFFFFu);
    int i = 0;
    // The top bit is carried over unchanged, so i turns negative here; the check casts back to
    // compare bits.
    EXPECT_EQ(Convert(i, Flags(0x80000001u)), 1);
    EXPECT_EQ(uint32_t(i), 0x80000001u);
    EXPECT_EQ(Convert(i, 7u), 1);
    EXPECT_EQ(i, 7);
    EnumTest e;
    e.mVal = 42;
    EXPECT_EQ(Convert(i, e), 1);
    EXPECT_EQ(i, 42);
    // And back: the wrapper takes an int; from a float no rule applies.
    EXPECT_EQ(Convert(e, int(-3)), 1);
    EXPECT_EQ(e.mVal, -3);
    EXPECT_EQ(Convert(e, 2.0f), 0);
    EXPECT_EQ(e.mVal, -3);
    short s = 0;
    // Only the low 16 bits fit: 0x12345 becomes 0x2345.
    EXPECT_EQ(Convert(s, int(0x12345)), 1);
    EXPECT_EQ(s, 0x2345);
    String text("keep");
    EXPECT_EQ(Convert(text, int(3)), 0);
    EXPECT_EQ(text, String("keep"));
    float f = 1.0f;
    EXPECT_EQ(Convert(f, int(3)), 0); // no rule covers it
    EXPECT_EQ(f, 1.0f);
    Flags flags;
    EXPECT_EQ(Convert(flags, int(0x30)), 1);
    EXPECT_EQ(flags.mFlags, 0x30u);
    Symbol sym;
    // The Symbol is made from the text with case ignored, so "Abc" and "abc" give the same one.
    EXPECT_EQ(Convert(sym, String("Abc")), 1);
    EXPECT_EQ(sym, Symbol("abc"));
    // Missing source: failure, nothing read.
    MetaOpConvertFromData empty;
    EXPECT_EQ(PerformMetaOperation(&i, GetMetaClassDescription<int>(), nullptr, eMetaOpConvertFrom, &empty), 0);
}

// `value` is both the starting point and the place of the result, so consecutive calls go on from
// where the last one ended.
template <class T> void Interpolate(T &value, const T &target, float factor) {
    MetaOpInterpolateData data;
    data.mFactor = factor;
    data.mpTarget = &target;
    EXPECT_EQ(PerformMetaOperation(&value, GetMetaClassDescription<T>(), nullptr, eMetaOpInterpolate, &data), 1);
}

TEST_F(IntrinsicOps, Interpolation) {
    float f = 0.0f;
    Interpolate(f, 10.0f, 0.25f);
    EXPECT_EQ(f, 2.5f);
    int i = 0;
    // 10 * 0.29 is about 2.9, which is cut to 2 and not rounded to 3.
    Interpolate(i, 10, 0.29f);
    EXPECT_EQ(i, 2); // truncated product
    bool b = false;
    // A bool cannot be blended: it keeps its value below factor 0.5 and takes the target from 0.5
    // on.
    Interpolate(b, true, 0.49f);
    EXPECT_FALSE(b);
    Interpolate(b, true, 0.5f);
    EXPECT_TRUE(b);
    String s("from");
    Interpolate(s, String("to"), 0.75f);
    EXPECT_EQ(s, String("to"));
    ULong32 ul(10);
    // Going down from 10 to 0 needs a step of -5. Taken in unsigned 32-bit arithmetic, 0 - 10
    // would be 4294967286 and spoil the result.
    Interpolate(ul, ULong32(0), 0.5f);
    EXPECT_EQ(uint32_t(ul), 5u);
}

// `start` is what the result holds before the call, so a test can see whether it was written. The
// answer has to be 1 even for a code the operation does not know.
template <class T> T Arith(T value, T delta, int code, T start = T()) {
    T result = start;
    MetaOpArithmeticData data;
    data.mCode = code;
    data.mpDelta = &delta;
    data.mpResult = &result;
    EXPECT_EQ(PerformMetaOperation(&value, GetMetaClassDescription<T>(), nullptr, eMetaOpArithmetic, &data), 1);
    return result;
}

TEST_F(IntrinsicOps, ArithmeticWrapsInTheValueType) {
    // 250 + 10 is 260, which wraps by 256 to 4.
    EXPECT_EQ(Arith<unsigned char>(250, 10, eMetaArithmeticAdd), 4);
    EXPECT_EQ(Arith<short>(-32768, 1, eMetaArithmeticSubtract), 32767);
    // Signed overflow is undefined in C++, so the operation cannot simply subtract two ints; the
    // wrap has to come from unsigned or wider arithmetic.
    EXPECT_EQ(Arith<int>(-2147483647 - 1, 1, eMetaArithmeticSubtract), 2147483647);
    EXPECT_EQ(uint32_t(Arith<ULong32>(0, 1, eMetaArithmeticSubtract)), 0xFFFFFFFFu);
    EXPECT_EQ(Arith<float>(1.5f, 0.25f, eMetaArithmeticAdd), 1.75f);
    // The delta is taken from the value, not the other way round: 1 - 3 is -2.
    EXPECT_EQ(Arith<double>(1.0, 3.0, eMetaArithmeticSubtract), -2.0);
    EXPECT_EQ(Arith<int>(5, 1, 2, 99), 99); // unknown code: result untouched
}

TEST_F(IntrinsicOps, ArithmeticDefaultWarnsOncePerType) {
    MetaClassDescription *type = FreshType("ReflTestArithmetic");
    ConsoleCapture capture;
    for (int i = 0; i < 4; ++i) {
        // 7 is neither the sum 3 nor the difference -1, so any write to the result would show.
        int value = 1, delta = 2, result = 7;
        MetaOpArithmeticData data;
        data.mpDelta = &delta;
        data.mpResult = &result;
        EXPECT_EQ(PerformMetaOperation(&value, type, nullptr, eMetaOpArithmetic, &data), 0);
        EXPECT_EQ(result, 7);
    }
    EXPECT_EQ(capture.Count("Need to implement MetaOperation_Arithmetic for \"" + std::string(type->GetTypeName().c_str()) + "\""), 1);
    EXPECT_EQ(capture.Get().size(), 1u);
    // String has no arithmetic either.
    String value("x"), delta("y"), result;
    MetaOpArithmeticData data;
    data.mpDelta = &delta;
    data.mpResult = &result;
    EXPECT_EQ(PerformMetaOperation(&value, GetMetaClassDescription<String>(), nullptr, eMetaOpArithmetic, &data), 0);
}

TEST_F(IntrinsicOps, MarkerAndInstallOrder) {
    int i = 0;
    // int answers the marker with 1, while double, though it has operations of its own, reports it
    // as not handled.
    EXPECT_EQ(Run(i, eMetaOpIntrinsicMarker, nullptr), 1);
    double d = 0;
    EXPECT_EQ(Run(d, eMetaOpIntrinsicMarker, nullptr), eMetaOpNotHandled);
    // Registering again changes nothing: the first installation of each id stays.
    MetaOperation before = GetMetaClassDescription<int>()->GetOperation(eMetaOpToString);
    InitializeIntrinsicMetaOperations();
    EXPECT_EQ(GetMetaClassDescription<int>()->GetOperation(eMetaOpToString), before);
}

TEST_F(IntrinsicOps, DescriptionsOfTheIntrinsicTypes) {
    struct Row {
        MetaClassDescription *desc;
        uint32_t size;
        const char *name;
    } rows[] = {
        {GetMetaClassDescription<bool>(), 1, "bool"},
        {GetMetaClassDescription<char>(), 1, "char"},
        {GetMetaClassDescription<unsigned short>(), 2, "unsignedshort"},
        {GetMetaClassDescription<int>(), 4, "int"},
        {GetMetaClassDescription<Long32>(), 4, "long"},
        {GetMetaClassDescription<ULong32>(), 4, "unsignedlong"},
        {GetMetaClassDescription<uint64_t>(), 8, "unsigned__int64"},
        {GetMetaClassDescription<float>(), 4, "float"},
        {GetMetaClassDescription<double>(), 8, "double"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.desc->mClassSize, r.size) << r.name;
        // Only bits 0x2 and 0x4 are looked at here; both have to be set, whatever the other flags
        // are.
        EXPECT_EQ(r.desc->mFlags & 0x6u, 0x6u) << r.name;
        // Names are stored without spaces, so "unsigned short" is found as "unsignedshort", and
        // the lookup by hash below needs that spelling.
        EXPECT_EQ(r.desc->GetTypeName(), String(r.name));
        EXPECT_EQ(MetaClassDescription::FindByHash(Symbol(r.name)), r.desc) << r.name;
    }
    // New zero-constructs.
    auto *n = static_cast<int *>(GetMetaClassDescription<int>()->New());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(*n, 0);
    GetMetaClassDescription<int>()->Delete(n);
    // String has bit 0x4 but not 0x2, which sets it apart from every type in the rows above.
    EXPECT_EQ(GetMetaClassDescription<String>()->mFlags & 0x6u, 0x4u);
}

} // namespace
