// The String helpers, mostly as tables of (input, arguments, expected) cases, plus the storage
// rule (15 characters inline, 16 from the string arena) and the number formats.
#include <gtest/gtest.h>


#include "Core/String.h"
#include "Core/StringAllocator.h"

namespace {

// One row holds a text, a pattern and the expected answer. WildcardMismatch is held to the
// opposite of the same answer.
struct WildcardCase {
    const char *text;
    const char *pattern;
    bool match;
};

// The rows fix the dialect. A '*' takes any run, even an empty one or one with dots, while '?'
// takes exactly one character and refuses a dot, so "a?c" matches "abc" but not "a.c". Brackets
// are plain characters. Rows with several stars need the matcher to go back: in "mississippi" the
// pattern "*sip*" first meets "sis", fails on its third character and must try again further on.
const WildcardCase kWildcardCases[] = {
    {"readme.txt", "*.TXT", true},
    {"abc", "a?c", true},
    {"a.c", "a?c", false},
    {"", "*", true},
    {"abc", "", false},
    {"", "", true},
    {"", "?", false},
    {"", "**", true},
    {"abc", "*", true},
    {"abc", "abc", true},
    {"ABC", "abc", true},
    {"abc", "ab", false},
    {"ab", "abc", false},
    {"abc", "a*", true},
    {"abc", "*c", true},
    {"abc", "*b*", true},
    {"abc", "*d*", false},
    {"a.b.c", "*.c", true},
    {"a.b.c", "a*c", true},
    {"a.b.c", "a?b?c", false},
    {"archive.qvarch", "*.qvarch", true},
    {"global_ep2.qvarch", "global*.qvarch", true},
    {"menu.qvarch", "global*.qvarch", false},
    {"mississippi", "*sip*", true},
    {"mississippi", "m*iss*ppi", true},
    {"mississippi", "m*x*", false},
    {"aaaaaaaaab", "*a*a*a*b", true},
    {"aaaaaaaaaa", "*a*a*a*b", false},
    {"name", "name*", true},
    {"name", "*name", true},
    {"file.", "file.*", true},
    {"file", "file.*", false},
    {"\xC4", "\xE4", false}, // bytes from 0x80 up compare exactly
    {"\xC4x", "\xC4X", true},
    {"[x]", "[?]", true},
    {"krv_splash01.d3dtx", "krv_splash*.*", true},
};

} // namespace

TEST(String, WildcardTable) {
    for (const WildcardCase &c : kWildcardCases) {
        EXPECT_EQ(String::WildcardMatch(c.text, c.pattern), c.match) << "'" << c.text << "' ~ '" << c.pattern << "'";
        EXPECT_EQ(String::WildcardMatch(String(c.text), String(c.pattern)), c.match) << c.text << " " << c.pattern;
        EXPECT_EQ(String::WildcardMismatch(String(c.text), String(c.pattern)), !c.match) << c.text << " " << c.pattern;
    }
    // A null text acts like an empty one, which "*" matches. A null pattern does not match "a",
    // just as the empty pattern does not match "abc".
    EXPECT_TRUE(String::WildcardMatch(nullptr, "*"));
    EXPECT_FALSE(String::WildcardMatch("a", nullptr));
}

TEST(String, WildcardSpanTreatsNulAsAByte) {
    // The explicit length 3 is needed because a view made from the bare literal would end at the
    // NUL. Here '?' has to match that byte.
    EXPECT_TRUE(String::WildcardMatchSpan(std::string_view("a\0b", 3), std::string_view("a?b", 3)));
    // The NUL must be neither skipped nor taken as the end of the text, so three bytes do not
    // match the two of "ab".
    EXPECT_FALSE(String::WildcardMatchSpan(std::string_view("a\0b", 3), std::string_view("ab", 2)));
}

TEST(String, PathsWithBothSeparators) {
    // Directory keeps its trailing separator, so in each row directory and file name joined give
    // the path again. A slash divides the path only when there is no backslash in it.
    struct Case {
        const char *path, *fileName, *directory, *extension;
        bool hasPath;
    } cases[] = {
        {"a/b\\c/d", "c/d", "a/b\\", "", true}, // the backslash is looked for first
        {"file", "file", "", "", false},
        {"", "", "", "", false},
        {"dir\\file.txt", "file.txt", "dir\\", "txt", true},
        {"dir/sub/file.tar.gz", "file.tar.gz", "dir/sub/", "gz", true},
        {"C:\\games\\", "", "C:\\games\\", "", true},
        {"/", "", "/", "", true},
        {".hidden", ".hidden", "", "hidden", false},
        {"dir.x\\file", "file", "dir.x\\", "x\\file", true}, // the extension is after the last '.', wherever it is
    };
    for (const Case &c : cases) {
        String p(c.path);
        EXPECT_EQ(p.FileName(), String(c.fileName)) << c.path;
        EXPECT_EQ(p.Directory(), String(c.directory)) << c.path;
        EXPECT_EQ(p.Extension(), String(c.extension)) << c.path;
        EXPECT_EQ(p.HasPath(), c.hasPath) << c.path;
    }
}

// The text after the last dot is replaced, and a dot is added when there is none: "a.b.c" becomes
// "a.b.d" and "name" becomes "name.new". A null extension still leaves the dot, giving "name.".
TEST(String, ExtensionEdits) {
    struct Case {
        const char *in;
        const char *ext;
        const char *set, *removed;
    } cases[] = {
        {"name.old", "new", "name.new", "name"},
        {"name", "new", "name.new", "name"},
        {"a.b.c", "d", "a.b.d", "a.b"},
        {"", "lua", ".lua", ""},
        {"name.", "x", "name.x", "name"},
        {"name", nullptr, "name.", "name"},
    };
    for (const Case &c : cases) {
        String s(c.in);
        EXPECT_EQ(s.SetExtension(c.ext), String(c.set)) << c.in;
        // The removal gets its own copy of the input, so it does not depend on what SetExtension
        // did to the first one.
        String r(c.in);
        EXPECT_EQ(r.RemoveExtension(), String(c.removed)) << c.in;
    }
}

TEST(String, LowerCasingChangesExactlyTheAsciiCapitalsAtEveryPlace) {
    // Every byte value at every place of texts of 0 to 40 bytes (the words of eight bytes and the
    // bytes after them): a byte from 'A' to 'Z' becomes its small letter, every other byte stays.
    for (size_t length = 0; length <= 40; ++length) {
        for (int value = 0; value < 256; ++value) {
            for (size_t at = 0; at < length; ++at) {
                // The filler is a capital, so each neighbour of the tested byte must change too. A
                // step over eight bytes that let one byte affect the next would show up here.
                std::string text(length, 'Q');
                text[at] = static_cast<char>(value);
                std::string expected = text;
                for (char &c : expected)
                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c - 'A' + 'a');
                // The length is passed explicitly because the tested byte is also 0, where a C
                // string would be cut short.
                String s(text.data(), text.size());
                s.ToLower();
                // This is an assertion that ends the test, so one faulty case does not print
                // thousands of failures.
                ASSERT_EQ(std::string(s.data(), s.size()), expected) << "length " << length << ", byte " << value << " at " << at;
            }
        }
    }
}

TEST(String, CaseFoldingTouchesOnlyAsciiLetters) {
    // The characters '@', '[', '`' and '{' are the direct neighbours of the two letter ranges and
    // catch a bound that is off by one. The escape \xD6 ends before 'R' because that is not a hex
    // digit.
    String s("Hello, W\xD6RLD @[`{ 123 \xE4");
    String lower(s), upper(s);
    lower.ToLower();
    upper.ToUpper();
    EXPECT_EQ(lower, String("hello, w\xD6rld @[`{ 123 \xE4"));
    EXPECT_EQ(upper, String("HELLO, W\xD6RLD @[`{ 123 \xE4"));
    String empty;
    EXPECT_TRUE(empty.ToLower().empty());
    EXPECT_TRUE(String("Scene").EqualsNoCase("sCENE"));
    EXPECT_FALSE(String("Scene").EqualsNoCase("Scenes"));
    // These two bytes are a capital and its small letter in Latin-1, yet they stay different
    // because only ASCII letters are folded.
    EXPECT_FALSE(String("\xC4").EqualsNoCase("\xE4"));
    EXPECT_TRUE(String().EqualsNoCase(String()));
    EXPECT_TRUE(String("The Quick Fox").ContainsNoCase("quick"));
    EXPECT_FALSE(String("The Quick Fox").ContainsNoCase("slow"));
    // An empty search text counts as found.
    EXPECT_TRUE(String("x").ContainsNoCase(""));
}

TEST(String, TrimAndCharacterRemovalTable) {
    // The columns differ in what they count as space. Trim takes spaces, tabs and line ends from
    // both sides, TrimTrailingNewlines only line ends at the back, and RemoveSpaces only the space
    // character, wherever it is. StripForFileName also drops characters such as ':' and '*' but
    // leaves both path separators.
    struct Case {
        const char *in, *trim, *trimNewlines, *noSpaces, *fileSafe, *escaped, *underscores, *backslashes;
    } cases[] = {
        {" \tx y\r\n", "x y", " \tx y", "\txy\r\n", "\txy\r\n", " \tx y\r\n", "_\tx_y\r\n", " \tx y\r\n"},
        {"   ", "", "   ", "", "", "   ", "___", "   "},
        {"", "", "", "", "", "", "", ""},
        {"a\\b/c", "a\\b/c", "a\\b/c", "a\\b/c", "a\\b/c", "a\\\\b/c", "a\\b/c", "a\\b\\c"},
        {"line\n\r\n", "line", "line", "line\n\r\n", "line\n\r\n", "line\n\r\n", "line\n\r\n", "line\n\r\n"},
        {"C:<x>\"*?.txt", "C:<x>\"*?.txt", "C:<x>\"*?.txt", "C:<x>\"*?.txt", "Cx.txt", "C:<x>\"*?.txt", "C:<x>\"*?.txt",
         "C:<x>\"*?.txt"},
        {"\n\nmid\n", "mid", "\n\nmid", "\n\nmid\n", "\n\nmid\n", "\n\nmid\n", "\n\nmid\n", "\n\nmid\n"},
    };
    // Each call starts from a fresh String, so no edit works on the result of another.
    for (const Case &c : cases) {
        EXPECT_EQ(String(c.in).Trim(), String(c.trim)) << c.in;
        EXPECT_EQ(String(c.in).TrimTrailingNewlines(), String(c.trimNewlines)) << c.in;
        EXPECT_EQ(String(c.in).RemoveSpaces(), String(c.noSpaces)) << c.in;
        EXPECT_EQ(String(c.in).StripForFileName(), String(c.fileSafe)) << c.in;
        EXPECT_EQ(String(c.in).EscapeBackslashes(), String(c.escaped)) << c.in;
        EXPECT_EQ(String(c.in).SpacesToUnderscores(), String(c.underscores)) << c.in;
        EXPECT_EQ(String(c.in).SlashesToBackslashes(), String(c.backslashes)) << c.in;
    }
    // The argument is a set of characters and not a word. Every 'a' and 'n' goes, leaving "b";
    // removing the word "an" would leave "ba".
    EXPECT_EQ(String("banana").RemoveChars("an"), String("b"));
    EXPECT_EQ(String("banana").RemoveChars(""), String("banana"));
    EXPECT_EQ(String("banana").RemoveChars(nullptr), String("banana"));
}

// The search goes on behind the inserted text. With "a" replaced by "aa", the three letters of
// "aaa" give six and the loop ends, where a search through the new text would find matches for
// ever. Likewise "aaaa" with "aa" to "a" gives "aa" and is not reduced further. A null replacement
// acts as an empty one.
TEST(String, ReplaceAllNeverSearchesInsertedText) {
    struct Case {
        const char *in, *from, *to, *out;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},
        {"abcabc", "abc", "", ""},
        {"x.y.z", ".", "\\.", "x\\.y\\.z"},
        {"hello", "l", "L", "heLLo"},
        {"hello", "", "X", "hello"}, // an empty pattern matches nothing
        {"", "a", "b", ""},
        {"aaaa", "aa", "a", "aa"},
        {"abc", "abc", nullptr, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(String(c.in).ReplaceAll(c.from, c.to), String(c.out)) << c.in << " " << c.from;
}

TEST(String, RemoveDelimitedTable) {
    // With collapse set, the spaces on both sides of a removed part become one, or two after a
    // full stop: "End. [nod] Next" gives "End.  Next". A space on one side only is kept. An
    // opening delimiter pairs with the first closing one after it, so "[a [b] c]" loses "[a [b]"
    // and keeps " c]". Unpaired delimiters stay.
    struct Case {
        const char *in;
        bool collapse;
        const char *out;
    } cases[] = {
        {"Say [smile] hello", true, "Say hello"},
        {"End. [nod] Next", true, "End.  Next"},
        {"Say [smile] hello", false, "Say  hello"},
        {"a [x] b [y] c", true, "a b c"},
        {"[x] start", true, " start"},
        {"end [x]", true, "end "},
        {"a   [x]   b", true, "a b"},
        {"End.   [x]   Next", true, "End.  Next"},
        {"no delimiters", true, "no delimiters"},
        {"close ] before [ open", true, "close ] before [ open"},
        {"unclosed [x", true, "unclosed [x"},
        {"[a][b]", true, ""},
        {"", true, ""},
        {"nested [a [b] c] d", true, "nested c] d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(String(c.in).RemoveDelimited("[", "]", c.collapse), String(c.out)) << "'" << c.in << "'";
    // Of a close delimiter of several characters only its first character is removed.
    EXPECT_EQ(String("a <<x>> b").RemoveDelimited("<<", ">>", false), String("a > b"));
    // A null or empty delimiter leaves the text as it is, even with collapse set.
    EXPECT_EQ(String("a [x] b").RemoveDelimited(nullptr, "]", true), String("a [x] b"));
    EXPECT_EQ(String("a [x] b").RemoveDelimited("[", "", true), String("a [x] b"));
}

TEST(String, StartsAndEndsWith) {
    // The two functions differ on empty text: an empty string does not end with "", but below it
    // does start with "".
    EXPECT_FALSE(String("").EndsWith(""));
    EXPECT_TRUE(String("abc").EndsWith(""));
    EXPECT_TRUE(String("abc").EndsWith("bc"));
    EXPECT_FALSE(String("abc").EndsWith("abcd"));
    // The ending must be compared at the back. A search that stopped at the first "abc", at index
    // 0, would give the wrong answer.
    EXPECT_TRUE(String("abcabc").EndsWith("abc"));
    EXPECT_TRUE(String("").StartsWith(""));
    EXPECT_TRUE(String("abc").StartsWith("ab"));
    EXPECT_FALSE(String("abc").StartsWith("bc"));
    EXPECT_FALSE(String("ab").StartsWith("abc"));
    EXPECT_TRUE(String("hello").Contains("ell"));
    // Contains respects case, unlike ContainsNoCase.
    EXPECT_FALSE(String("hello").Contains("ELL"));
}

TEST(String, NumberFormats) {
    EXPECT_EQ(String::FromInt(0), String("0"));
    // The smallest int is written as a difference because 2147483648 does not fit an int, and
    // negating it would give a wider type.
    EXPECT_EQ(String::FromInt(-2147483647 - 1), String("-2147483648"));
    EXPECT_EQ(String::FromUnsigned(4294967295u), String("4294967295"));
    EXPECT_EQ(String::FromUInt64(18446744073709551615ull), String("18446744073709551615"));
    EXPECT_EQ(String::FromFloat(1.5f), String("1.500000"));
    EXPECT_EQ(String::FromFloat(-0.25f), String("-0.250000"));
    // The whole part of 1e30 has 31 digits; with the point and six decimals that makes 38
    // characters. A short fixed buffer would cut such a number.
    EXPECT_EQ(String::FromFloat(1e30f).size(), 38u); // "%f" of a large float: all its digits
    String s("n=");
    // The append calls return the string, so they chain, and they add no separator: "n=", "-5" and
    // "7" give "n=-57".
    s.AppendInt(-5).AppendUnsigned(7u);
    EXPECT_EQ(s, String("n=-57"));
}

TEST(String, CrcOfText) {
    EXPECT_EQ(String("abc").ComputeCrc32(true), 0x352441C2u);
    // The argument says whether case counts. With false the letters are folded to small ones
    // first, so "ABC" gives the value of "abc".
    EXPECT_EQ(String("ABC").ComputeCrc32(false), 0x352441C2u);
    EXPECT_NE(String("ABC").ComputeCrc32(true), 0x352441C2u);
    EXPECT_EQ(String().ComputeCrc32(true), 0u);
    EXPECT_EQ(String().ComputeCrc32(false), 0u);
    // This is the well-known check value of the common CRC-32 for these nine digits, which ties
    // the function to that standard.
    EXPECT_EQ(String("123456789").ComputeCrc32(true), 0xCBF43926u);
}

TEST(String, ConcatenationForms) {
    String a("left"), b("right");
    EXPECT_EQ(a + b, String("leftright"));
    EXPECT_EQ(a + "-", String("left-"));
    EXPECT_EQ("-" + b, String("-right"));
    EXPECT_EQ(a + '!', String("left!"));
    // This line and the two after it put a temporary on the right, on the left and on both sides,
    // which may select different overloads.
    EXPECT_EQ(a + String("tmp"), String("lefttmp"));
    EXPECT_EQ(String("tmp") + b, String("tmpright"));
    EXPECT_EQ(String("x") + String("y"), String("xy"));
    // A null C string acts as empty text. The cast selects the const char * form.
    EXPECT_EQ(a + static_cast<const char *>(nullptr), a);
    EXPECT_EQ(String(static_cast<const char *>(nullptr)), String());
    EXPECT_EQ(a, String("left")); // operands unchanged
}

TEST(String, FifteenCharactersStayInlineSixteenTakeTheArena) {
    // Warm the arena so that its creation does not disturb the figures.
    { String warm(40, 'w'); }
    // The figure is read after the warming string is gone, so it holds none of that string's bytes
    // while the arena already exists.
    const uint32_t before = StringAllocator::GetBytesInUse();
    {
        String inlineText(15, 'x');
        EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
        // A capacity equal to the inline one shows that 15 characters fill the built-in buffer
        // without leaving it.
        EXPECT_EQ(inlineText.capacity(), String::kInlineCapacity);
        String longText(16, 'y');
        EXPECT_GT(StringAllocator::GetBytesInUse(), before);
        EXPECT_TRUE(StringAllocator::Contains(longText.data()));
        EXPECT_FALSE(StringAllocator::Contains(inlineText.data()));
    }
    EXPECT_EQ(StringAllocator::GetBytesInUse(), before);
}

TEST(String, SelfOperationsAndEmbeddedNul) {
    String s("abc");
    const String &alias = s;
    // Through the alias, source and target are the same object, so the assignment must not clear
    // the text before copying it.
    s = alias;
    EXPECT_EQ(s, String("abc"));
    // The text being appended lies in the buffer being extended, so the length to copy must be
    // fixed before the string grows.
    s += s;
    EXPECT_EQ(s, String("abcabc"));
    // The view carries its length, so the NUL and the 'b' behind it are kept; the same literal as
    // a C string would give one character.
    String n(std::string_view("a\0b", 3));
    EXPECT_EQ(n.size(), 3u);
    EXPECT_EQ(n.ComputeCrc32(true), String(std::string_view("a\0b", 3)).ComputeCrc32(true));
    // The checksum must cover the bytes behind the NUL. If it stopped there, it would equal that
    // of "a".
    EXPECT_NE(n.ComputeCrc32(true), String("a").ComputeCrc32(true));
}
