// Command-line commands: the tokenizer, the name filter and running command texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GameApp/GameEngine.h"
#include "GameApp/Window/CommandLine.h"
#include "Script/ScriptManager.h"

namespace {

// A null `delimiters` is passed on as a null set, which selects the tokenizer's default
// delimiters; an empty string would be passed as a real but empty set. The result is copied into
// standard strings so that gtest can compare and print whole lists.
std::vector<std::string> Tokens(const char *text, const char *delimiters = nullptr) {
    DCArray<String> tokens;
    String set(delimiters != nullptr ? delimiters : "");
    TokenizeCommandLine(String(text), tokens, delimiters != nullptr ? &set : nullptr);
    std::vector<std::string> out;
    for (const String &token : tokens)
        out.emplace_back(token.c_str());
    return out;
}

using ArgumentList = std::vector<std::string>;

// Rules the rows pin down: an empty pair of double quotes yields one empty token, an empty pair of
// single quotes none. A quote that is never closed stays in the token, which then runs to the end
// of the text. A quote inside a word is an ordinary character, so `a"b c"` splits at the space. A
// closing quote ends its token even without a delimiter after it.
TEST(CommandLineTokens, SplitAsTheTableSays) {
    struct Case {
        const char *text;
        ArgumentList tokens;
    };
    const Case cases[] = {
        {"a \"b c\" 'd e'", {"a", "b c", "d e"}},
        {"\"\"", {""}},
        {"''", {}},
        {"x \"y z", {"x", "\"y z"}},
        {"x 'y z", {"x", "'y z"}},
        {"", {}},
        {" ", {}},
        {" \t\r\n ", {}},
        {"Run", {"Run"}},
        {"  LoadScript   Menu/Boot.lua  ", {"LoadScript", "Menu/Boot.lua"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
        {"\" padded \"", {"padded"}},
        {"a\"b c\"", {"a\"b", "c\""}},
        {"\"one\"\"two\"", {"one", "two"}},
        {"'' x", {"x"}},
        {"\"\" x", {"", "x"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text), c.tokens) << "text: [" << c.text << "]";
}

// With "," as the only delimiter, the piece " c " still loses its spaces, and the empty piece
// between the two commas is dropped.
TEST(CommandLineTokens, OwnDelimitersSplitButTrimmingStaysTheDefaultSet) {
    EXPECT_EQ(Tokens("a,b, c ,,d", ","), (ArgumentList{"a", "b", "c", "d"}));
    EXPECT_EQ(Tokens("a b", ","), (ArgumentList{"a b"}));
}

// Parts between semicolons are alternatives matched anywhere in the name, ignoring case, and a
// part with a leading '-' vetoes: "ell;-lo" fails because "Hello" contains "lo". An exclusion
// alone matches nothing. An empty part ends the list, so "xyz;;el" never reaches "el", while a
// wholly empty filter matches.
TEST(CommandLineFilter, MatchesTheTable) {
    struct Case {
        const char *filter;
        bool match;
    };
    const Case cases[] = {
        {"ell;-lo", false}, {"xyz;el", true}, {"", true},        {";el", false}, {"el", true},
        {"-xyz", false},    {"EL", true},     {"h?llo", true},    {"el;;lo", true}, {"xyz;;el", false},
        {"-he;el", false},  {"h*o", true},    {"el;", true},      {"xyz", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchNameFilter(String("Hello"), String(c.filter)), c.match) << "filter: [" << c.filter << "]";
}

// The builder list and the start script are static and outlive a test, so both are reset here;
// otherwise the checks for an empty start script would depend on the order of the tests.
class CommandLineRun : public ::testing::Test {
protected:
    void SetUp() override { GameEngine::RegisterCommandBuilders(); }
    void TearDown() override {
        GameEngine::DeleteCommandBuilders();
        ScriptManager::SetStartScript("", false);
    }
};

TEST_F(CommandLineRun, BuildersAreRegisteredInOrder) {
    ArgumentList names;
    for (CommandBuilder *b = CommandLine::GetBuilders().GetHead(); b != nullptr;
         b = LinkedList<CommandBuilder>::Next(b))
        names.emplace_back(b->GetName().c_str());
    EXPECT_EQ(names, (ArgumentList{"Run", "LoadScript", "SetLanguageDatabase"}));
}

TEST_F(CommandLineRun, EmptyTextsFailAndUnknownCommandsDoNothing) {
    DCArray<String> results;
    EXPECT_FALSE(GameEngine::ExecuteCommandLine(nullptr, results));
    EXPECT_FALSE(GameEngine::ExecuteCommandLine("", results));
    EXPECT_TRUE(GameEngine::ExecuteCommandLine("run", results)) << "names are case-sensitive";
    EXPECT_TRUE(GameEngine::ExecuteCommandLine("Frobnicate x y", results));
    EXPECT_TRUE(GameEngine::ExecuteCommandLine("  \t ", results)) << "delimiters only name no command";
    // All the calls above share this array, so one check covers them.
    EXPECT_EQ(results.GetSize(), 0);
    EXPECT_EQ(ScriptManager::GetStartScript(), "");
}

TEST_F(CommandLineRun, LoadScriptHandsTheScriptWithBackslashes) {
    DCArray<String> results;
    // No engine runs here: the game run the command starts ends at once.
    EXPECT_TRUE(GameEngine::ExecuteCommandLine("LoadScript Menu/Boot.lua extra", results));
    // Only the first argument is used, and its slash has become a backslash.
    EXPECT_EQ(ScriptManager::GetStartScript(), "Menu\\Boot.lua");
}

TEST_F(CommandLineRun, CommandsWithoutTheirArgumentFail) {
    DCArray<String> results;
    EXPECT_FALSE(GameEngine::ExecuteCommandLine("LoadScript", results));
    // The tokenizer does deliver an empty token here, so the command itself has to treat an empty
    // name like a missing one.
    EXPECT_FALSE(GameEngine::ExecuteCommandLine("LoadScript \"\"", results));
    EXPECT_FALSE(GameEngine::ExecuteCommandLine("SetLanguageDatabase", results));
    EXPECT_EQ(ScriptManager::GetStartScript(), "");
}

// The name ends up inside a double-quoted Lua string. Unescaped, the quote in the second row would
// close that string and os.exit() would run as a statement. Control characters take three digits
// because Lua reads up to three, so a digit following in the name cannot join the escape.
TEST_F(CommandLineRun, TheLanguageDatabaseNameCannotBecomeScriptCode) {
    struct Case {
        const char *name;
        const char *line;
    };
    const Case cases[] = {
        {"english.langdb", "LanguageSetDatabase(\"english.langdb\")"},
        {"x\") os.exit() --", "LanguageSetDatabase(\"x\\\") os.exit() --\")"},
        {"a\\b", "LanguageSetDatabase(\"a\\\\b\")"},
        {"a\nb", "LanguageSetDatabase(\"a\\nb\")"},
        {"\x01", "LanguageSetDatabase(\"\\001\")"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CommandLine::MakeLanguageDatabaseLine(String(c.name)), c.line) << c.name;
    // Without a script state the line is not run, and the command still succeeds.
    DCArray<String> results;
    EXPECT_TRUE(GameEngine::ExecuteCommandLine("SetLanguageDatabase english.langdb", results));
}

TEST_F(CommandLineRun, NoCommandWantsAThreadOfItsOwn) {
    for (const char *text : {"Run", "Run ", "LoadScript x", "SetLanguageDatabase y", "Nope", "", " Run"})
        EXPECT_FALSE(GameEngine::IsCommandOnOwnThread(text)) << text;
    EXPECT_FALSE(GameEngine::IsCommandOnOwnThread(nullptr));
}

} // namespace
