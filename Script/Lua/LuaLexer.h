// Lexer of the script compiler: turns chunk text into tokens for the parser.
// Invariant: `token` always holds the token the parser is looking at; `lookahead` holds at most
// one token scanned ahead (code TK_EOS when none), and every interned name or string is anchored
// in the constant lookup table of the function being compiled so the collector keeps it.
#pragma once

#include <cstdint>

#include "Script/Lua/LuaObject.h"
#include "Script/Lua/LuaZio.h"

struct LuaCompileState;

// Token codes. Single-character tokens are their character code (0 to 255).
enum LuaTokenCode : int32_t {
    TK_FIRST_RESERVED = 257,
    TK_AND = 257,
    TK_BREAK,
    TK_DO,
    TK_ELSE,
    TK_ELSEIF,
    TK_END,
    TK_FALSE,
    TK_FOR,
    TK_FUNCTION,
    TK_IF,
    TK_IN,
    TK_LOCAL,
    TK_NIL,
    TK_NOT,
    TK_OR,
    TK_REPEAT,
    TK_RETURN,
    TK_THEN,
    TK_TRUE,
    TK_UNTIL,
    TK_WHILE,  // 277
    TK_CONCAT, // 278 ".."
    TK_DOTS,   // 279 "..."
    TK_EQ,     // 280 "=="
    TK_GE,     // 281 ">="
    TK_LE,     // 282 "<="
    TK_NE,     // 283 "~="
    TK_NUMBER, // 284
    TK_NAME,   // 285
    TK_STRING, // 286
    TK_EOS     // 287
};

constexpr int kLuaReservedWordCount = TK_WHILE - TK_FIRST_RESERVED + 1; // 21

struct LuaToken {
    int32_t code = TK_EOS;
    union {
        lua_Number number;
        LuaString* string;
    };
    LuaToken() : string(nullptr) {}
};

struct LuaLexer {
    int32_t current = -1;  // current character, -1 at the end of the stream
    int32_t line = 1;      // line of the current character
    int32_t lastLine = 1;  // line of the last consumed token
    LuaToken token;        // the current token
    LuaToken lookahead;    // one token read ahead, code TK_EOS when none
    LuaCompileState* compileState = nullptr; // function being compiled
    lua_State* thread = nullptr;
    LuaStream* stream = nullptr;
    LuaBuffer* buffer = nullptr; // text of the token being read
    LuaString* source = nullptr; // chunk name
    char decimalPoint = '.';
};

// Interns the reserved words and marks them fixed; called once when a state opens.
void LuaLexerInit(lua_State* L);
void LuaLexerSetInput(lua_State* L, LuaLexer* lex, LuaStream* stream, LuaString* source);
void LuaLexerNext(LuaLexer* lex);
void LuaLexerLookahead(LuaLexer* lex);
// Interns a string and anchors it in the current function's constant lookup table.
LuaString* LuaLexerNewString(LuaLexer* lex, const char* bytes, size_t length);
// Text of a token code for messages; the result lives on the thread's stack (or is static).
const char* LuaTokenToString(LuaLexer* lex, int32_t code);
// Raise a syntax error "chunk:line: message [near 'token']"; never return.
[[noreturn]] void LuaLexerError(LuaLexer* lex, const char* message, int32_t tokenCode);
[[noreturn]] void LuaSyntaxError(LuaLexer* lex, const char* message);
