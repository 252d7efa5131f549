// Command-line commands: a command text names one command by its first token and gives it the
// other tokens as arguments. Each command class has a named factory (a CommandBuilder) on one
// process-wide list that start-up fills and shutdown empties. Three commands exist: "Run" runs
// the game, "LoadScript" runs it with another boot script, "SetLanguageDatabase" selects a
// language database through a script line. The same module holds the tokenizer that splits
// command texts and the ';'-separated name filter.
//
// Tokens: split at the delimiters (" \t\n\r" by default); text between double quotes or between
// single quotes is one token (an empty pair of double quotes gives an empty token, an empty pair
// of single quotes none); an unterminated quote keeps the quote and takes the rest of the text;
// every token is trimmed of " \t\r\n".
//
// Sound behaviour where the reference was unsafe: "LoadScript" and "SetLanguageDatabase" fail
// (the caller shows the command in its "Command Line Error" box) when their argument is
// missing or empty instead of reading past the argument list, and "SetLanguageDatabase" puts its
// argument into the script line as an escaped string literal, so the argument can never become
// script code.
//
// Invariants: builders are only appended while the engine starts and deleted together at
// shutdown; a created command is deleted by the code that created it; main thread only.
#pragma once

#include "Core/Containers/DCArray.h"
#include "Core/Containers/LinkedList.h"
#include "Core/String.h"

class GameEngineCommand : public ListNode<GameEngineCommand> {
public:
    GameEngineCommand() = default;
    GameEngineCommand(const GameEngineCommand &) = delete;
    GameEngineCommand &operator=(const GameEngineCommand &) = delete;
    virtual ~GameEngineCommand() { mResults.Clear(); }

    virtual bool Execute(const DCArray<String> &arguments) = 0;

    bool mRunOnOwnThread = false;
    DCArray<String> mResults;
};

class CommandBuilder : public ListNode<CommandBuilder> {
public:
    explicit CommandBuilder(const String &name) : mCommandName(name) {}
    CommandBuilder(const CommandBuilder &) = delete;
    CommandBuilder &operator=(const CommandBuilder &) = delete;
    virtual ~CommandBuilder() = default;

    virtual String GetName() const { return mCommandName; }
    // A new command (the caller deletes it).
    virtual GameEngineCommand *Create() = 0;

    String mCommandName;
};

template <class T> class CommandBuilder_Typed : public CommandBuilder {
public:
    explicit CommandBuilder_Typed(const String &name) : CommandBuilder(name) {}
    GameEngineCommand *Create() override { return new T(); }
};

// "Run": runs the game (GameEngine::RunCommand with no command text).
class Cmd_GameEngineRun : public GameEngineCommand {
public:
    bool Execute(const DCArray<String> &arguments) override;
};

// "LoadScript" SCRIPT: the boot script becomes SCRIPT, then the game runs.
class Cmd_LoadScript : public GameEngineCommand {
public:
    bool Execute(const DCArray<String> &arguments) override;
};

// "SetLanguageDatabase" NAME: runs the script line LanguageSetDatabase("NAME").
class Cmd_SetLanguageDatabase : public GameEngineCommand {
public:
    bool Execute(const DCArray<String> &arguments) override;
};

namespace CommandLine {

// The builder list (head first).
const LinkedList<CommandBuilder> &GetBuilders();
// The script line of "SetLanguageDatabase" for a database name (the name escaped).
String MakeLanguageDatabaseLine(const String &name);

} // namespace CommandLine

// Appends the tokens of `text` to `tokens`; null delimiters mean " \t\n\r".
void TokenizeCommandLine(const String &text, DCArray<String> &tokens, const String *delimiters = nullptr);
// Whether `name` passes the ';'-separated filter list: an empty list passes everything; an item
// starting with '-' excludes names containing the rest, any other item includes names containing
// it (case-insensitive, '*' and '?' wildcards); an empty item ends the list.
bool MatchNameFilter(const String &name, const String &filterList);
