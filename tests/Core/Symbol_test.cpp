// Symbol hashing: the known values, case folding limited to ASCII capitals, continuation, and
// the text-less nature of a Symbol.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <unordered_set>

#include "Core/String.h"
#include "Core/Symbol.h"

// The hashes are pinned as numbers, so a change to the polynomial, the starting value or the
// folding shows up here even if all Symbols still agree with each other.
TEST(Symbol, KnownValues) {
    EXPECT_EQ(Symbol("abc").mCrc64, 0x66501A349A0E0855ull);
    EXPECT_EQ(Symbol("ABC").mCrc64, 0x66501A349A0E0855ull);
    EXPECT_EQ(Symbol("aBc").mCrc64, 0x66501A349A0E0855ull);
    EXPECT_EQ(Symbol("a").mCrc64, 0x548F120162451C62ull);
    EXPECT_EQ(Symbol("123456789").mCrc64, 0x6C40DF5F0B497347ull);
}

TEST(Symbol, EmptyTextIsTheEmptySymbol) {
    EXPECT_EQ(Symbol("").mCrc64, 0u);
    EXPECT_EQ(Symbol(""), kEmptySymbol);
    EXPECT_EQ(Symbol(static_cast<const char *>(nullptr)), kEmptySymbol);
    EXPECT_EQ(Symbol(String()), kEmptySymbol);
    EXPECT_TRUE(Symbol().IsEmpty());
    Symbol s("x");
    s.Clear();
    EXPECT_TRUE(s.IsEmpty());
}

TEST(Symbol, TextAndStringFormsAgree) {
    const char *names[] = {"Windowed", "Gamma Correct", "module_camera.prop", "a", "0123456789abcdefXYZ_long_name_here"};
    for (const char *name : names) {
        EXPECT_EQ(Symbol::SymbolFromText(name), Symbol::SymbolFromString(String(name))) << name;
        // Starting HashBytes from 0 over the bytes without the terminator must give what the
        // constructor gives.
        EXPECT_EQ(Symbol(name).GetCRC(), Symbol::HashBytes(0, name, std::strlen(name))) << name;
    }
}

TEST(Symbol, ConcatContinuesTheHash) {
    // Appending "c" to the hash of "ab" must equal hashing "abc" in one go, which works only if no
    // final step closes the hash.
    Symbol s("ab");
    s.Concat("c");
    EXPECT_EQ(s, Symbol("abc"));
    Symbol t("DlgContext");
    t.Concat(String("12"));
    EXPECT_EQ(t, Symbol("dlgcontext12"));
    Symbol u;
    u.Concat("Hello").Concat(", ").Concat("WORLD");
    EXPECT_EQ(u, Symbol("hello, world"));
    // A null text adds nothing and leaves the hash as it was.
    EXPECT_EQ(Symbol("x").Concat(nullptr), Symbol("x"));
}

TEST(Symbol, HighBytesHashUnchangedSoTheirCaseCounts) {
    // 0xC4 / 0xE4 are an upper/lower pair in Latin-1: they must stay different.
    EXPECT_NE(Symbol("\xC4rger"), Symbol("\xE4rger"));
    // Only 'A'..'Z' fold: '@' and '[' sit next to them and must not.
    EXPECT_NE(Symbol("@"), Symbol("`"));
    // '[' is 0x5B and '{' is 0x7B, so folding by setting bit 0x20 without a range check would make
    // them equal.
    EXPECT_NE(Symbol("["), Symbol("{"));
    EXPECT_EQ(Symbol("\xC4Z"), Symbol("\xC4z"));
}

TEST(Symbol, CompareOrderAndCopy) {
    Symbol a("a"), b("b");
    // The order is that of the hash numbers, not of the alphabet.
    EXPECT_EQ(a < b, a.mCrc64 < b.mCrc64);
    EXPECT_NE(a, b);
    Symbol c;
    c.Copy(a);
    EXPECT_EQ(c, a);
    std::map<Symbol, int> byName{{Symbol("Alpha"), 1}, {Symbol("beta"), 2}};
    EXPECT_EQ(byName.at(Symbol("ALPHA")), 1);
    // "one" and "ONE" fold to the same key, so three entries leave two.
    std::unordered_set<Symbol> set{Symbol("one"), Symbol("ONE"), Symbol("two")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Symbol, EmptyStringIsSharedAndEmpty) {
    EXPECT_TRUE(Symbol::EmptyString().empty());
    EXPECT_EQ(&Symbol::EmptyString(), &Symbol::EmptyString());
}
