// Command-line commands, the tokenizer and the name filter (see CommandLine.h).
#include "GameApp/Window/CommandLine.h"

#include <cstdio>
#include <cstring>

#include "Core/Console.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "Script/ScriptManager.h"

namespace {

// The list object is created on the first call and is itself not deleted, so it can be used from
// static constructors and destructors alike. DeleteCommandBuilders removes only the builders in
// it.
LinkedList<CommandBuilder> &Builders() {
    static LinkedList<CommandBuilder> *sBuilders = new LinkedList<CommandBuilder>();
    return *sBuilders;
}

const char kDefaultDelimiters[] = " \t\n\r";

// The first argument, when there is one that is not empty.
const String *FirstArgument(const DCArray<String> &arguments, const char *command) {
    if (arguments.GetSize() < 1 || arguments[0].empty()) {
        ConsoleOut(0) << "The command \"" << command << "\" needs an argument.\n";
        return nullptr;
    }
    // The result points into the caller's array, so it is valid only as long as that array lives
    // and is not changed.
    return &arguments[0];
}

// A count of String::npos takes everything from `from` to the end. Trimming comes after the cut,
// so a piece made of blanks comes back empty, and the caller decides whether an empty token
// counts.
String Trimmed(const String &text, size_t from, size_t count) {
    String token = text.substr(from, count);
    token.Trim();
    return token;
}

// The search starts at the head and the first equal name wins, so a second builder appended under
// a name already in use would not be reached.
CommandBuilder *FindBuilder(const String &name) {
    for (CommandBuilder *builder = Builders().GetHead(); builder != nullptr;
         builder = LinkedList<CommandBuilder>::Next(builder))
        if (builder->GetName() == name)
            return builder;
    return nullptr;
}

} // namespace

// --- Commands ---------------------------------------------------------------------------------

bool Cmd_GameEngineRun::Execute(const DCArray<String> &) {
    GameEngine::RunCommand(nullptr);
    return true;
}

bool Cmd_LoadScript::Execute(const DCArray<String> &arguments) {
    const String *script = FirstArgument(arguments, "LoadScript");
    if (script == nullptr)
        return false;
    ScriptManager::SetStartScript(*script, false);
    GameEngine::RunCommand(nullptr);
    return true;
}

bool Cmd_SetLanguageDatabase::Execute(const DCArray<String> &arguments) {
    const String *name = FirstArgument(arguments, "SetLanguageDatabase");
    if (name == nullptr)
        return false;
    // The result list of the script line is not wanted.
    (void)ScriptManager::ExecuteCommand(CommandLine::MakeLanguageDatabaseLine(*name));
    return true;
}

namespace CommandLine {

const LinkedList<CommandBuilder> &GetBuilders() { return Builders(); }

// Builds the line byte by byte so that the name stays inside the quotes: a"b becomes
// LanguageSetDatabase("a\"b"), and a tab becomes \009.
String MakeLanguageDatabaseLine(const String &name) {
    String line("LanguageSetDatabase(\"");
    // The loop variable is unsigned so that bytes from 128 up, as in UTF-8 names, are not negative
    // and do not fall under the "below 32" test. They are copied unchanged.
    for (unsigned char c : name) {
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '"':
            line += "\\\"";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        default:
            if (c < 32 || c == 127) {
                char escaped[8];
                // The three digits are fixed because a decimal escape in a Lua string takes up to
                // three: byte 1 followed by the character 2 gives \0012, which reads back as the
                // same two characters. With the backslash and the final zero this needs five of
                // the eight bytes.
                std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
                line += escaped;
            } else {
                line += static_cast<char>(c);
            }
            break;
        }
    }
    line += "\")";
    return line;
}

} // namespace CommandLine

// --- The engine's command entry points ------------------------------------------------------------

void GameEngine::RegisterCommandBuilders() {
    Builders().AddTail(new CommandBuilder_Typed<Cmd_GameEngineRun>("Run"));
    Builders().AddTail(new CommandBuilder_Typed<Cmd_LoadScript>("LoadScript"));
    Builders().AddTail(new CommandBuilder_Typed<Cmd_SetLanguageDatabase>("SetLanguageDatabase"));
}

void GameEngine::DeleteCommandBuilders() {
    // RemoveHead unlinks a builder before it is deleted, so the list at no time holds a dead node.
    // An empty list ends the loop at once.
    while (CommandBuilder *builder = Builders().RemoveHead())
        delete builder;
}

bool GameEngine::ExecuteCommandLine(const char *text, DCArray<String> &results) {
    // Cleared before any check, so a call that returns early leaves no results of an earlier
    // command behind.
    results.Clear();
    if (text == nullptr || text[0] == '\0')
        return false;
    DCArray<String> tokens;
    TokenizeCommandLine(String(text), tokens, nullptr);
    // A text of delimiters only names no command: nothing to run, nothing failed.
    if (tokens.GetSize() == 0)
        return true;
    // Conversion runs on finished tokens, the command name and quoted text included. The argument
    // db/en reaches its command as db\en, and MakeLanguageDatabaseLine then doubles that
    // backslash.
    for (String &token : tokens)
        token.SlashesToBackslashes();
    // An unknown name is not a failure: the answer is true with empty results, so true alone does
    // not prove that a command ran.
    CommandBuilder *builder = FindBuilder(tokens[0]);
    if (builder == nullptr)
        return true;
    DCArray<String> arguments;
    for (int32_t i = 1; i < tokens.GetSize(); ++i)
        arguments.Add(tokens[i]);
    GameEngineCommand *command = builder->Create();
    bool ok = command->Execute(arguments);
    // The results belong to the command, so they must be copied before it is deleted. They are
    // handed over even when Execute failed.
    results = command->mResults;
    delete command;
    return ok;
}

bool GameEngine::IsCommandOnOwnThread(const char *text) {
    if (text == nullptr)
        return false;
    const char *space = std::strchr(text, ' ');
    String name = space != nullptr ? String(text, static_cast<size_t>(space - text)) : String(text);
    if (name.empty())
        return false;
    CommandBuilder *builder = FindBuilder(name);
    if (builder == nullptr)
        return false;
    // The flag belongs to the command and not to its builder, so a command is made just to read it
    // and deleted without being executed.
    GameEngineCommand *command = builder->Create();
    bool own = command->mRunOnOwnThread;
    delete command;
    return own;
}

// --- Tokenizer and name filter ----------------------------------------------------------------------

void TokenizeCommandLine(const String &text, DCArray<String> &tokens, const String *delimiters) {
    const char *set = delimiters != nullptr ? delimiters->c_str() : kDefaultDelimiters;
    // The terminating zero is never a delimiter, so positions at the end stop every scan.
    auto isDelimiter = [set](char c) { return c != '\0' && std::strchr(set, c) != nullptr; };
    const size_t length = text.size();
    if (length == 0)
        return;
    size_t pos = 0;
    for (;;) {
        // Stops on the last character even if it is a delimiter. With the default set, trimming
        // then makes that last piece empty and it is dropped, so "a" followed by two blanks gives
        // one token.
        while (pos < length && isDelimiter(text[pos]) && pos + 1 < length)
            ++pos;
        const char c = pos < length ? text[pos] : '\0';
        if (c == '"' || c == '\'') {
            // Only the same kind of quote closes the token, so the other kind may stand inside:
            // 'say "hi"' gives say "hi" with its double quotes.
            size_t end = text.find(c, pos + 1);
            if (end == String::npos) {
                String token = Trimmed(text, pos, String::npos);
                if (!token.empty())
                    tokens.Add(token);
                return;
            }
            String token = Trimmed(text, pos + 1, end - pos - 1);
            // An empty pair of double quotes is an empty argument; of single quotes, nothing.
            if (c == '"' || !token.empty())
                tokens.Add(token);
            pos = end + 1;
            if (pos > length)
                return;
            continue;
        }
        // The character at pos already belongs to the token, so the scan starts behind it. A quote
        // matters only at the start of a token: a"b c" splits into a"b and c".
        size_t end = String::npos;
        for (size_t i = pos + 1; i < length; ++i) {
            if (isDelimiter(text[i])) {
                end = i;
                break;
            }
        }
        if (end == String::npos) {
            if (pos < length) {
                String token = Trimmed(text, pos, String::npos);
                if (!token.empty())
                    tokens.Add(token);
            }
            return;
        }
        String token = Trimmed(text, pos, end - pos);
        if (!token.empty())
            tokens.Add(token);
        pos = end + 1;
    }
}

bool MatchNameFilter(const String &name, const String &filterList) {
    if (filterList.empty())
        return true;
    // An including item only sets the result and the scan goes on, because a later item may still
    // exclude the name. With "door;-old", door_new passes, door_old matches the first item but is
    // refused by the second, and window matches nothing and fails.
    bool result = false;
    String rest = filterList;
    for (;;) {
        if (rest.empty())
            return result;
        size_t cut = rest.find(';');
        String item = cut == String::npos ? rest : rest.substr(0, cut);
        rest = cut == String::npos ? String() : rest.substr(cut + 1);
        if (item.empty())
            return result;
        bool exclude = item[0] == '-';
        if (exclude)
            item.erase(0, 1);
        // The stars on both sides turn the item into a "contains" test. A lone "-" leaves an empty
        // item and so the pattern "**", which matches each name and therefore refuses it.
        String pattern = "*" + item + "*";
        if (String::WildcardMatch(name, pattern)) {
            if (exclude)
                return false;
            result = true;
        }
        if (cut == String::npos)
            return result;
    }
}
