// Line-text markup: delimited spans and their inner texts, exact stripping, display stripping with
// the spaces around a span collapsed, key/value items and hidden line ids with their messages,
// and hostile texts (unbalanced and nested delimiters, 100 KB lines).
#include <gtest/gtest.h>

#include "Acting/LineText.h"
#include "tests/Acting/ActingTestSupport.h"

namespace {

using namespace acting_test;

// Turns the ranges into pairs that compare directly with brace lists. Both ends are inclusive and
// cover the delimiters: in "a [b] [c" the span is 2 to 4, from the opening bracket to the closing
// one.
std::vector<std::pair<int, int>> RangesOf(const char *text, const char *open, const char *close) {
    DCArray<Range> ranges;
    FindDelimitedRanges(text, ranges, open, close);
    std::vector<std::pair<int, int>> out;
    for (const Range &r : ranges)
        out.emplace_back(r.min, r.max);
    return out;
}

TEST(LineTextTest, SpansRunFromAnOpenToTheFirstCloseAfterIt) {
    using V = std::vector<std::pair<int, int>>;
    EXPECT_EQ(RangesOf("a [b] [c", "[", "]"), (V{{2, 4}})) << "a span left open is dropped";
    EXPECT_EQ(RangesOf("[a [b] c]", "[", "]"), (V{{0, 5}})) << "an open inside a span is text";
    EXPECT_EQ(RangesOf("x<TAG>y</tag>z", "<tag>", "</TAG>"), (V{{1, 12}})) << "letter case ignored";
    EXPECT_EQ(RangesOf("] [] [x]", "[", "]"), (V{{2, 3}, {5, 7}}));
    EXPECT_EQ(RangesOf("no spans", "[", "]"), V{});
    // A null or an empty opener matches nothing, rather than matching at every position.
    EXPECT_EQ(RangesOf("[a]", nullptr, "]"), V{});
    EXPECT_EQ(RangesOf("[a]", "", "]"), V{});
}

TEST(LineTextTest, InnerTextsComeWithTheirRanges) {
    DCArray<String> texts;
    DCArray<Range> ranges;
    GetDelimitedStrings(String("{look at BOB} hi {pause 1}{}"), texts, "{", "}", &ranges);
    ASSERT_EQ(texts.GetSize(), 3);
    EXPECT_EQ(texts[0], String("look at BOB"));
    EXPECT_EQ(texts[1], String("pause 1"));
    EXPECT_EQ(texts[2], String(""));
    ASSERT_EQ(ranges.GetSize(), 3);
    // The second span starts at the brace at 17 and ends at the one at 25, so its inner text
    // "pause 1" is characters 18 to 24. The ranges include the delimiters; the texts do not.
    EXPECT_EQ(ranges[1], Range(17, 25));
    // The array still holds three texts from the call above. A size of 1 afterwards shows that the
    // results replace old content, and that the range argument may be left out.
    GetDelimitedStrings(String("<<a>>"), texts, "<<", ">>");
    ASSERT_EQ(texts.GetSize(), 1);
    EXPECT_EQ(texts[0], String("a"));
}

TEST(LineTextTest, ExactStrippingLeavesTheSpacesAsTheyAre) {
    // The spaces on both sides of {x} stay, which leaves two between a and b and one at the end.
    EXPECT_EQ(StripDelimitedText(String("a {x} b {y}"), "{", "}"), String("a  b "));
    EXPECT_EQ(StripDelimitedText(String("a {x} b"), nullptr, "}"), String("a {x} b"));
    DCArray<Range> ranges;
    // Ranges are inclusive, so 0 to 1 takes "ab" and 4 to 5 takes "ef", leaving "cdg".
    ranges.Add(Range(0, 1));
    ranges.Add(Range(4, 5));
    EXPECT_EQ(ActingCommandSequence::StripText(String("abcdefg"), ranges), String("cdg"));
    ranges.Add(Range(40, 50)); // outside the text: left out
    // The minimum lies above the maximum, so this range removes nothing either.
    ranges.Add(Range(9, 3));
    EXPECT_EQ(ActingCommandSequence::StripText(String("abcdefg"), ranges), String("cdg"));
}

TEST(LineTextTest, DisplayStrippingCollapsesTheSpacesAroundASpan) {
    struct Case {
        const char *text;
        const char *shown;
    };
    // Spaces on both sides of a span shrink to one, or to two after a full stop; spaces on one
    // side only keep their single space. Spaces left at the start or end of the text go. In "a {b
    // {c} d} e" the span closes at the first brace, so "{b {c}" is removed and "d}" stays as text.
    const Case cases[] = {
        {"Hello {nod} there", "Hello there"},
        {"Hello   {nod}   there", "Hello there"},
        {"Done. {nod} Next", "Done.  Next"},
        {"Done.   {nod}   Next", "Done.  Next"},
        {"Done.{nod} Next", "Done. Next"},
        {"A{x}B", "AB"},
        {"A {x}B", "A B"},
        {"[aside] Hello", "Hello"},
        {"Hi [a] {b} there", "Hi there"},
        {"Bye {wave}  ", "Bye"},
        {"  {a}{b}  ", ""},
        {"a } b { c", "a } b { c"},
        {"a {b {c} d} e", "a d} e"},
        {"{unclosed", "{unclosed"},
        {"[note]{nod}", ""},
    };
    for (const Case &c : cases) {
        String text(c.text);
        StripTextMarkup(text);
        EXPECT_EQ(text, String(c.shown)) << c.text;
    }
    String brackets("Hi [a] {b} there");
    StripBracketMarkup(brackets);
    EXPECT_EQ(brackets, String("Hi {b} there"));
    // Only the braces' spans go here, but the space at the end of the text is dropped too,
    // although no span touches it.
    String braces("Hi [a] {b} there ");
    StripBraceMarkup(braces);
    EXPECT_EQ(braces, String("Hi [a] there"));
}

TEST(LineTextTest, KeyValueItemsSplitAtTheFirstColon) {
    struct Case {
        const char *item;
        bool ok;
        const char *key;
        const char *value;
    };
    // A colon in first place fails, yet the value is still filled in, as ":42" shows. Spaces
    // before the colon count as a key that trims to nothing, so "  :x" succeeds with an empty key.
    const Case cases[] = {
        {"id:42", true, "id", "42"},         {" id : 42 ", true, "id", "42"},   {"a : b : c", true, "a", "b : c"},
        {":42", false, "", "42"},           {"id:", false, "id", ""},          {"nocolon", false, "", ""},
        {"  :x", true, "", "x"},            {":", false, "", ""},
    };
    for (const Case &c : cases) {
        // Both outputs start with a leftover value to show that they are overwritten even when the
        // split fails: "nocolon" must leave two empty strings.
        String key("old"), value("old");
        EXPECT_EQ(SplitKeyValue(String(c.item), key, value), c.ok) << c.item;
        EXPECT_EQ(key, String(c.key)) << c.item;
        EXPECT_EQ(value, String(c.value)) << c.item;
    }
    EXPECT_EQ(JoinKeyValue(String("id"), String("42")), String("id:42"));
}

TEST_F(ActingFixture, HiddenLineIdsReadTheirOneItem) {
    struct Case {
        const char *text;
        int32_t id;
    };
    // -1 is the answer for no id, whereas 0 is a real id and must not be taken for a failed
    // conversion. Digits followed by letters convert up to the first letter, so "12abc" gives 12.
    for (const Case &c : {Case{"[id:42] Hello", 42}, Case{"Hello [ID: 7 ]", 7}, Case{"[id:0]", 0}, Case{"[id: 0 ]", 0},
                          Case{"no id here", -1}, Case{"[other:5]", -1}, Case{"[id:-3]", -3}, Case{"[id:12abc]", 12}})
        EXPECT_EQ(GetHiddenLineID(String(c.text), String("id"), "[", "]"), c.id) << c.text;
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(GetHiddenLineID(String("[id:1]"), String("id"), nullptr, "]"), -1);
    EXPECT_EQ(GetHiddenLineID(String("[id:1]"), String(""), "[", "]"), -1);

    // The two keys differ in letter case but count as the same one, so neither id is chosen.
    EXPECT_EQ(GetHiddenLineID(String("[id:1] and [Id:2]"), String("id"), "[", "]"), -1);
    EXPECT_EQ(Count("Error, line text \"[id:1] and [Id:2]\" has more than one hidden ID", 0, "Dialog System"), 1);
    EXPECT_EQ(GetHiddenLineID(String("[id:abc]"), String("id"), "[", "]"), -1);
    EXPECT_EQ(Count("Error, cannot convert id from line text \"[id:abc]\" to a valid integer", 0, "Dialog System"), 1);
    // Counts lines on every channel, unlike Lines(), which skips those of "Dialog System". Two in
    // total means that the lookups before the two errors logged nothing at all.
    EXPECT_EQ(mLog.Get().size(), 2u);
}

TEST(LineTextTest, HostileTextsEndWithoutHarm) {
    // 100 KB of commands, and 100 KB of openers that never close.
    std::string many;
    // Each piece is four characters, so the loop ends at exactly 102400 characters and 25600
    // commands.
    while (many.size() < 100 * 1024)
        many += "{a} ";
    String text(many.c_str());
    DCArray<String> texts;
    GetDelimitedStrings(text, texts, "{", "}");
    EXPECT_EQ(texts.GetSize(), int32_t(many.size() / 4));
    StripTextMarkup(text);
    EXPECT_EQ(text, String(""));
    String openers(std::string(100 * 1024, '{').c_str());
    StripTextMarkup(openers);
    // Without a closing brace there is no span, so the text keeps its full length.
    EXPECT_EQ(openers.size(), 100u * 1024u);
    EXPECT_EQ(StripDelimitedText(String(std::string(100 * 1024, '[').c_str()), "[", "]").size(), 100u * 1024u);
    String nested("{{{{}}}}");
    GetDelimitedStrings(nested, texts, "{", "}");
    ASSERT_EQ(texts.GetSize(), 1);
    // The span runs from the first opener to the first closer at 4, so the three openers between
    // them are inner text. The closers that remain have no opener and yield no further span.
    EXPECT_EQ(texts[0], String("{{{"));
}

} // namespace
