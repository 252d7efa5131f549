// The launcher's texts on their own: the page text of a page file's bytes, the calls into the
// page with their exact texts and their escaping, the locale of each language, and the name a
// download lands under.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "Launcher/LauncherText.h"
#include "tests/Platform/TestLocales.h"

namespace {

// Copies by length, not up to a terminator, so a zero byte inside a result shows up as a
// difference instead of cutting the compared text short.
std::string S(const String &text) { return std::string(text.data(), text.size()); }

TEST(LauncherText, PageTextStopsAtTheFirstZeroByteAndDropsTrailingLineEnds) {
    // Rows holding a zero byte give their length, because a string made from the bare literal
    // would end there: 8 bytes of markup, the zero and 8 more make 17. Only line ends at the end
    // go: "a\nb\n" keeps its inner one, and a text of nothing but line ends becomes empty.
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"<p>a</p>", "<p>a</p>"},
        {"<p>a</p>\r\n\n\r\n", "<p>a</p>"},
        {std::string("<p>a</p>\0<script>", 17), "<p>a</p>"},
        {std::string("\0abc", 4), ""},
        {"\n\n", ""},
        {"a\nb\n", "a\nb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(LauncherText::PageText(c.bytes.data(), c.bytes.size())), c.text) << c.bytes;
}

TEST(LauncherText, LuaResultsGoBackAsOneCallWithEachResultQuoted) {
    DCArray<String> two;
    two.Add(String("1"));
    two.Add(String("2"));
    EXPECT_EQ(S(LauncherText::LuaResultCall(two)), "luaResult(\"1\",\"2\");");
    // No results still make a call, with an empty argument list.
    EXPECT_EQ(S(LauncherText::LuaResultCall(DCArray<String>())), "luaResult();");
    DCArray<String> failed;
    failed.Add(String("FAILED"));
    EXPECT_EQ(S(LauncherText::LuaResultCall(failed)), "luaResult(\"FAILED\");");
    // A result cannot end its literal early.
    DCArray<String> quoted;
    // Unescaped, the first quote would close the literal and evil() would run as a statement of
    // its own, while the last backslash would swallow the closing quote.
    quoted.Add(String("a\"); evil(); (\"b\\"));
    EXPECT_EQ(S(LauncherText::LuaResultCall(quoted)), "luaResult(\"a\\\"); evil(); (\\\"b\\\\\");");
}

TEST(LauncherText, ReportsKeepTheirExactTextsForPlainAddresses) {
    EXPECT_EQ(S(LauncherText::SpeedCall(String("http://127.0.0.1:8000/extras.qvarch"), 40.0f)),
              "UpdateDownloadSpeed( 'http://127.0.0.1:8000/extras.qvarch', 40.000000 )");
    // 0.5, 40 and -1 are exact in binary, so the six decimals can be compared as text. The
    // negative progress below goes through as it is, not clamped to 0.
    EXPECT_EQ(S(LauncherText::ProgressCall(String("URL"), 0.5f)), "UpdateDownloadProgress( 'URL', 0.500000 )");
    EXPECT_EQ(S(LauncherText::ProgressCall(String("URL"), -1.0f)), "UpdateDownloadProgress( 'URL', -1.000000 )");
    EXPECT_EQ(S(LauncherText::SpeedCall(String("it's"), 0.0f)), "UpdateDownloadSpeed( 'it\\'s', 0.000000 )");
    EXPECT_EQ(S(LauncherText::ResultCall(String("http://127.0.0.1:8000/extras.qvarch"), String("done"), 206)),
              "UpdateDownloadResult( 'http://127.0.0.1:8000/extras.qvarch', 'done', 206 )");
    EXPECT_EQ(S(LauncherText::ResultCall(String("URL"), String("cut"), 0)), "UpdateDownloadResult( 'URL', 'cut', 0 )");
    // Both the address and the result text are escaped; otherwise this text would end the call and
    // begin one to y.
    EXPECT_EQ(S(LauncherText::ResultCall(String("a'b"), String("x'); y('"), -1)),
              "UpdateDownloadResult( 'a\\'b', 'x\\'); y(\\'', -1 )");
}

// The page reads the calls as script: a number keeps its point under a player's locale whose
// decimal separator is a comma (the numbers alone, LC_NUMERIC, is enough to change it).
TEST(LauncherText, ReportsCarryAPointUnderADecimalCommaLocale) {
    std::string problem;
    const std::string locales = locale_test::EnsureLocales({"de_DE.UTF-8", "tr_TR.UTF-8"}, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    for (const char *name : {"de_DE.UTF-8", "tr_TR.UTF-8"}) {
        for (int category : {LC_ALL, LC_NUMERIC}) {
            SCOPED_TRACE(std::string(name) + (category == LC_ALL ? " (all)" : " (numbers)"));
            locale_test::ProcessLocale locale(category, name, locales);
            // With the locale not set, numbers would keep their point anyway and the checks below
            // would pass without testing anything.
            ASSERT_TRUE(locale.IsSet());
            // With a decimal comma the script would read 0,500000 as two arguments, 0 and 500000.
            EXPECT_EQ(S(LauncherText::ProgressCall(String("extras.qvarch"), 0.5f)),
                      "UpdateDownloadProgress( 'extras.qvarch', 0.500000 )");
            EXPECT_EQ(S(LauncherText::SpeedCall(String("extras.qvarch"), 12.25f)),
                      "UpdateDownloadSpeed( 'extras.qvarch', 12.250000 )");
        }
    }
}

TEST(LauncherText, LiteralsEscapeWhatWouldEndThemOrTheScript) {
    // Angle brackets become hex escapes so that </script> cannot close the element around the
    // call. E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older script engines take as line
    // ends inside a literal. Other bytes above ASCII pass unchanged, even FF FE, which is not
    // valid UTF-8.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text 123", "'plain text 123'"},
        {"a'b", "'a\\'b'"},
        {"a\"b", "'a\\\"b'"},
        {"a\\b", "'a\\\\b'"},
        {"line\nnext\r", "'line\\x0Anext\\x0D'"},
        {std::string("zero\0byte", 9), "'zero\\x00byte'"},
        {"</script>", "'\\x3C/script\\x3E'"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "'\\u2028\\u2029'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {"\xFF\xFE", "'\xFF\xFE'"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(LauncherText::ScriptLiteral(String(c.in.data(), c.in.size()), '\'')), c.out) << c.in;
}

TEST(LauncherText, EachLanguageHasItsLocale) {
    // The two answers are independent: only the exact lower-case "english" goes without a cookie,
    // while "polish", "English" and the empty name have one with an empty locale.
    const struct {
        const char *language;
        bool cookie;
        const char *locale;
    } cases[] = {
        {"english", false, ""}, {"italian", true, "it_IT"}, {"french", true, "fr_FR"}, {"german", true, "de_DE"},
        {"spanish", true, "es_LA"}, {"polish", true, ""}, {"English", true, ""}, {"", true, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LauncherText::HasLocaleCookie(String(c.language)), c.cookie) << c.language;
        EXPECT_EQ(S(LauncherText::LocaleOf(String(c.language))), c.locale) << c.language;
    }
}

TEST(LauncherText, DownloadNamesAreTheAddressFileNameOrNothing) {
    // One byte over the longest name accepted; substr(1) below makes the 255 that still pass, the
    // usual limit for a file name on Linux.
    const std::string longName(256, 'n');
    // The query and fragment are cut off before the name is looked for, or "?token=1&x=/y" would
    // give "y". A backslash separates too, but a slash after one gives nothing. Percent escapes
    // are not decoded, so "%2e%2e" stays an ordinary name while ".." is refused.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"http://h/a/extras.qvarch", "extras.qvarch"},
        {"http://h/extras.qvarch?token=1&x=/y", "extras.qvarch"},
        {"http://h/extras.qvarch#part/2", "extras.qvarch"},
        {"http://h/a\\b.zip", "b.zip"},
        {"http://h/dir/", ""},
        {"http://h/.", ""},
        {"http://h/..", ""},
        {"http://h/..?x", ""},
        {"http://h/a\\b/c.zip", ""},
        {"http://h/" + longName, ""},
        {"http://h/" + longName.substr(1), longName.substr(1)},
        {std::string("http://h/a\0b", 12), ""},
        {"http://h/tab\tname", ""},
        {"", ""},
        {"name.bin", "name.bin"},
        {"http://h/%2e%2e", "%2e%2e"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(LauncherText::DownloadName(String(c.url.data(), c.url.size()))), c.name) << c.url;
}

} // namespace
