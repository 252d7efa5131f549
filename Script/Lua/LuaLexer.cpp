// Lexer of the script compiler: scans Lua 5.1 tokens from a chunk stream.
// Numerals become 32-bit floats; level-0 long brackets nest ("[[a[[b]]c]]" is one string).
// Invariant: the token buffer holds exactly the characters of the token being scanned, so an
// error "near" a name, string or number can quote what was read so far.
#include "Script/Lua/LuaLexer.h"

#include <cctype>
#include <clocale>
#include <cstring>

#include "Script/Lua/LuaCode.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaZio.h"

namespace {

// Turns a stream of characters into tokens one at a time, with a single current character deciding
// each step. LuaLexerInit must have tagged the reserved words before names are scanned, and
// LuaLexerSetInput must load the first character before LuaLexerNext or LuaLexerLookahead is
// called. Both of those go through Scan, which clears the shared buffer, picks a reader by the
// current character and returns the token code, while the reader puts a number or interned string
// in the token. Names and strings pass through LuaLexerNewString, which ties them to the function
// being compiled. Failures end in LuaLexerError, which throws instead of returning.
const char* const kTokenTexts[] = {
    "and",   "break", "do",     "else", "elseif", "end",  "false", "for",    "function",
    "if",    "in",    "local",  "nil",  "not",    "or",   "repeat", "return", "then",
    "true",  "until", "while",  "..",   "...",    "==",   ">=",    "<=",     "~=",
    "<number>", "<name>", "<string>", "<eof>",
};
// Checks the count only: 287 - 257 + 1 = 31 texts. The order must also follow the token enum,
// because texts are looked up by code - TK_FIRST_RESERVED.
static_assert(sizeof(kTokenTexts) / sizeof(kTokenTexts[0]) == TK_EOS - TK_FIRST_RESERVED + 1);

constexpr size_t kMaxTokenBuffer = 0x7FFFFFFE;
// Two below the largest int32_t, so the line counter raises an error before it can overflow.
constexpr int32_t kMaxLines = 0x7FFFFFFD;

inline void Advance(LuaLexer* lex) { lex->current = LuaStreamGetChar(lex->stream); }

inline bool IsLineEnd(int32_t c) { return c == '\n' || c == '\r'; }

// Appends one character, doubling the buffer when it is full, so a long token costs few resizes.
void Save(LuaLexer* lex, int32_t c) {
    LuaBuffer* b = lex->buffer;
    if (LuaBufferLength(b) + 1 > LuaBufferSize(b)) {
        size_t size = LuaBufferSize(b);
        if (size >= kMaxTokenBuffer)
            LuaLexerError(lex, "lexical element too long", 0);
        size_t newSize = size * 2;
        if (newSize > kMaxTokenBuffer) newSize = kMaxTokenBuffer;
        // Doubling a size of 0 would stay at 0, so the smallest buffer is 32 bytes.
        if (newSize < 32) newSize = 32;
        LuaBufferResize(lex->thread, b, newSize);
    }
    b->buffer[b->n++] = static_cast<char>(c);
}

inline void SaveAndAdvance(LuaLexer* lex) {
    Save(lex, lex->current);
    Advance(lex);
}

// Counts one line end; "\r\n" and "\n\r" are a single line end.
void IncrementLine(LuaLexer* lex) {
    int32_t old = lex->current;
    Advance(lex);
    // Only a differing second character joins the pair: "\r\n" counts once, while "\n\n" is left
    // for the next call and counts twice.
    if (IsLineEnd(lex->current) && lex->current != old) Advance(lex);
    if (++lex->line >= kMaxLines) LuaSyntaxError(lex, "chunk has too many lines");
}

// Text of a token for the "near" part of a message.
const char* TokenText(LuaLexer* lex, int32_t code) {
    switch (code) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
        // The buffer is not terminated while scanning, and the message formats it as a C string.
        Save(lex, '\0');
        return LuaBufferData(lex->buffer);
    default:
        return LuaTokenToString(lex, code);
    }
}

// The end of the stream is -1, so the sign test keeps negative values away from the character
// class functions.
bool IsDigit(int32_t c) { return c >= 0 && std::isdigit(c); }
bool IsAlnumOrUnderscore(int32_t c) { return c >= 0 && (std::isalnum(c) || c == '_'); }

// Long-bracket level at a "[" or "]": the count of "=" when the same bracket follows them,
// otherwise -(count) - 1. Leaves the current character after the "=" run.
int32_t BracketLevel(LuaLexer* lex) {
    int32_t count = 0;
    int32_t bracket = lex->current;
    SaveAndAdvance(lex);
    while (lex->current == '=') {
        SaveAndAdvance(lex);
        count++;
    }
    // For example "[[" gives 0, "[==[" gives 2, "[x" gives -1 and "[=x" gives -2. A lone bracket
    // is thus told apart from a broken long delimiter.
    return lex->current == bracket ? count : -count - 1;
}

void ReplaceChar(LuaBuffer* b, char from, char to) {
    char* p = LuaBufferData(b);
    for (size_t i = LuaBufferLength(b); i-- > 0;)
        if (p[i] == from) p[i] = to;
}

// Gathers greedily and leaves judgement to the conversion: "3x" or "1..2" is collected whole and
// then rejected as one malformed number, not split into several tokens. The letters of "0x1F" come
// in through the last loop.
void ReadNumeral(LuaLexer* lex, LuaToken* out) {
    while (IsDigit(lex->current) || lex->current == '.') SaveAndAdvance(lex);
    if (lex->current == 'e' || lex->current == 'E') {
        SaveAndAdvance(lex);
        // A sign belongs to the numeral only straight after the exponent letter, so "1e-5" is one
        // token but "1-5" stops at the minus.
        if (lex->current == '+' || lex->current == '-') SaveAndAdvance(lex);
    }
    while (IsAlnumOrUnderscore(lex->current)) SaveAndAdvance(lex);
    Save(lex, '\0');
    ReplaceChar(lex->buffer, '.', lex->decimalPoint);
    lua_Number value = 0;
    if (!LuaNumberFromString(LuaBufferData(lex->buffer), &value)) {
        // Retry with the decimal point of the process locale, as a host may have changed it.
        char old = lex->decimalPoint;
        const lconv* conv = std::localeconv();
        // The point found is kept in the lexer, so later numerals of this chunk are converted with
        // it at the first try.
        lex->decimalPoint = (conv && conv->decimal_point && conv->decimal_point[0])
                                ? conv->decimal_point[0] : '.';
        ReplaceChar(lex->buffer, old, lex->decimalPoint);
        if (!LuaNumberFromString(LuaBufferData(lex->buffer), &value)) {
            // Puts the dot back so that the message quotes the numeral as it was written.
            ReplaceChar(lex->buffer, lex->decimalPoint, '.');
            LuaLexerError(lex, "malformed number", TK_NUMBER);
        }
    }
    out->number = value;
}

// Reads a long string (out != null) or long comment of level `level`; the current character
// is the second opening bracket.
void ReadLongString(LuaLexer* lex, LuaToken* out, int32_t level) {
    int32_t nesting = 0;
    SaveAndAdvance(lex);
    // A line end right after the opening bracket is counted but not saved, so it does not become
    // part of the string.
    if (IsLineEnd(lex->current)) IncrementLine(lex);
    for (;;) {
        switch (lex->current) {
        case -1:
            LuaLexerError(lex, out ? "unfinished long string" : "unfinished long comment", TK_EOS);
        case ']':
            // On a mismatch the character after the "=" run is still unread, so in "]=]]" at level
            // 0 the second "]" can itself start the closing bracket.
            if (BracketLevel(lex) == level) {
                SaveAndAdvance(lex);
                // Only level 0 counts nesting: in "[[a[[b]]c]]" the first "]]" takes nesting from
                // 1 to 0 and the second to -1, which ends the string. Higher levels end at their
                // first matching bracket.
                if (level > 0 || --nesting < 0) goto done;
            }
            break;
        case '[':
            if (BracketLevel(lex) == level) {
                SaveAndAdvance(lex);
                nesting++;
            }
            break;
        case '\n':
        case '\r':
            // Every form of line end is stored as a single '\n', so the string's value does not
            // depend on the file's line ends.
            Save(lex, '\n');
            IncrementLine(lex);
            // Comment text is never used, and clearing it at each line keeps bracket runs from
            // piling up in the buffer.
            if (!out) LuaBufferReset(lex->buffer);
            break;
        default:
            if (out) SaveAndAdvance(lex);
            else Advance(lex);
        }
    }
done:
    if (out) {
        // Each delimiter is two brackets plus the "=" run. For "[==[ab]==]" skip is 4 and the
        // buffer holds 10 characters, leaving 10 - 8 = 2 for "ab".
        size_t skip = static_cast<size_t>(level) + 2;
        out->string = LuaLexerNewString(lex, LuaBufferData(lex->buffer) + skip,
                                        LuaBufferLength(lex->buffer) - 2 * skip);
    }
}

void ReadString(LuaLexer* lex, int32_t delimiter, LuaToken* out) {
    SaveAndAdvance(lex);
    // Only the quote that opened the string closes it, so the other kind may appear inside without
    // an escape.
    while (lex->current != delimiter) {
        switch (lex->current) {
        case -1:
            LuaLexerError(lex, "unfinished string", TK_EOS);
        case '\n':
        case '\r':
            LuaLexerError(lex, "unfinished string", TK_STRING);
        case '\\': {
            int32_t c;
            Advance(lex); // the backslash is not kept
            switch (lex->current) {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            case '\n':
            case '\r':
                Save(lex, '\n');
                IncrementLine(lex);
                continue;
            case -1:
                continue; // the loop reports the unfinished string
            default:
                if (!IsDigit(lex->current)) {
                    SaveAndAdvance(lex); // the character stands for itself
                    continue;
                }
                c = 0;
                // Takes at most three decimal digits: "\065" gives 65, and "\1234" gives 123
                // followed by an ordinary '4'. A value such as 300 does not fit a byte and is
                // refused below.
                for (int i = 0; i < 3 && IsDigit(lex->current); i++) {
                    c = 10 * c + (lex->current - '0');
                    Advance(lex);
                }
                if (c > 255) LuaLexerError(lex, "escape sequence too large", TK_STRING);
                Save(lex, c);
                continue;
            }
            Save(lex, c);
            Advance(lex);
            continue;
        }
        default:
            SaveAndAdvance(lex);
        }
    }
    SaveAndAdvance(lex);
    // Drops the two quotes kept in the buffer for error messages. The length is passed explicitly,
    // so a zero byte from "\0" does not cut the string short.
    out->string = LuaLexerNewString(lex, LuaBufferData(lex->buffer) + 1,
                                    LuaBufferLength(lex->buffer) - 2);
}

// "=", "<", ">" or "~" alone, or followed by "=" as a two-character token.
int32_t OptionalEquals(LuaLexer* lex, int32_t single, int32_t withEquals) {
    Advance(lex);
    if (lex->current != '=') return single;
    Advance(lex);
    return withEquals;
}

int32_t Scan(LuaLexer* lex, LuaToken* out) {
    LuaBufferReset(lex->buffer);
    for (;;) {
        switch (lex->current) {
        // Line ends need their own case ahead of the white space test in the default branch, which
        // would skip them without counting the line.
        case '\n':
        case '\r':
            IncrementLine(lex);
            continue;
        case '-': {
            Advance(lex);
            if (lex->current != '-') return '-';
            Advance(lex);
            if (lex->current == '[') {
                int32_t level = BracketLevel(lex);
                // BracketLevel saved the comment's opening characters. They are dropped here, and
                // a negative level falls through to the skip to the end of the line.
                LuaBufferReset(lex->buffer);
                if (level >= 0) {
                    ReadLongString(lex, nullptr, level);
                    LuaBufferReset(lex->buffer);
                    continue;
                }
            }
            while (!IsLineEnd(lex->current) && lex->current != -1) Advance(lex);
            continue;
        }
        case '[': {
            int32_t level = BracketLevel(lex);
            if (level >= 0) {
                ReadLongString(lex, out, level);
                return TK_STRING;
            }
            if (level == -1) return '[';
            LuaLexerError(lex, "invalid long string delimiter", TK_STRING);
        }
        case '=':
            return OptionalEquals(lex, '=', TK_EQ);
        case '<':
            return OptionalEquals(lex, '<', TK_LE);
        case '>':
            return OptionalEquals(lex, '>', TK_GE);
        case '~':
            return OptionalEquals(lex, '~', TK_NE);
        case '"':
        case '\'':
            ReadString(lex, lex->current, out);
            return TK_STRING;
        case '.':
            // The dot is saved before the next character is known, so for ".5" ReadNumeral
            // continues with a buffer that already holds the dot.
            SaveAndAdvance(lex);
            if (lex->current == '.') {
                SaveAndAdvance(lex);
                if (lex->current == '.') {
                    SaveAndAdvance(lex);
                    return TK_DOTS;
                }
                return TK_CONCAT;
            }
            if (!IsDigit(lex->current)) return '.';
            ReadNumeral(lex, out);
            return TK_NUMBER;
        case -1:
            return TK_EOS;
        default: {
            int32_t c = lex->current;
            if (std::isspace(c)) {
                Advance(lex);
                continue;
            }
            if (std::isdigit(c)) {
                ReadNumeral(lex, out);
                return TK_NUMBER;
            }
            if (std::isalpha(c) || c == '_') {
                do {
                    SaveAndAdvance(lex);
                } while (IsAlnumOrUnderscore(lex->current));
                LuaString* s = LuaLexerNewString(lex, LuaBufferData(lex->buffer),
                                                 LuaBufferLength(lex->buffer));
                uint8_t reserved = s->reserved;
                // LuaLexerInit stored index + 1, so "and" with 1 yields 257, which is TK_AND.
                if (reserved > 0) return 256 + reserved;
                out->string = s;
                return TK_NAME;
            }
            Advance(lex);
            return c;
        }
        }
    }
}

} // namespace

void LuaLexerInit(lua_State* L) {
    for (int i = 0; i < kLuaReservedWordCount; i++) {
        LuaString* s = LuaInternString(L, kTokenTexts[i], std::strlen(kTokenTexts[i]));
        // The reserved tag lives in the interned string itself, so that object must outlive
        // collections; a string interned anew would scan as a plain name.
        LuaStringFix(s);
        s->reserved = static_cast<uint8_t>(i + 1);
    }
}

void LuaLexerSetInput(lua_State* L, LuaLexer* lex, LuaStream* stream, LuaString* source) {
    lex->decimalPoint = '.';
    lex->thread = L;
    lex->lookahead.code = TK_EOS;
    lex->stream = stream;
    lex->compileState = nullptr;
    lex->line = 1;
    lex->lastLine = 1;
    lex->source = source;
    // The caller must have set the buffer already; only its size is set here.
    LuaBufferResize(L, lex->buffer, 32);
    Advance(lex);
}

void LuaLexerNext(LuaLexer* lex) {
    lex->lastLine = lex->line;
    if (lex->lookahead.code != TK_EOS) {
        lex->token = lex->lookahead;
        lex->lookahead.code = TK_EOS;
    } else {
        lex->token.code = Scan(lex, &lex->token);
    }
}

void LuaLexerLookahead(LuaLexer* lex) {
    // Overwrites the lookahead slot, so call it only when no token is waiting there; a pending one
    // would be lost.
    lex->lookahead.code = Scan(lex, &lex->lookahead);
}

LuaString* LuaLexerNewString(LuaLexer* lex, const char* bytes, size_t length) {
    LuaString* s = LuaInternString(lex->thread, bytes, length);
    if (lex->compileState) {
        LuaTable* anchors = lex->compileState->constants;
        LuaValue* slot = LuaTableSetString(lex->thread, anchors, s);
        if (slot->IsNil()) slot->SetBoolean(1); // a constant keeps its index; others get true
        // The table may already be black while the string is still white, and without the barrier
        // the running cycle could free the string.
        LuaBarrierTableObject(lex->thread, anchors, s);
    }
    return s;
}

const char* LuaTokenToString(LuaLexer* lex, int32_t code) {
    if (code < TK_FIRST_RESERVED) {
        // Control characters would be unreadable in a message, so code 1 is shown as "char(1)".
        if (std::iscntrl(code)) return LuaPushFormat(lex->thread, "char(%d)", code);
        return LuaPushFormat(lex->thread, "%c", code);
    }
    if (code > TK_EOS) return "?";
    return kTokenTexts[code - TK_FIRST_RESERVED];
}

void LuaLexerError(LuaLexer* lex, const char* message, int32_t tokenCode) {
    char name[80];
    LuaChunkId(name, LuaStringText(lex->source), sizeof(name));
    const char* text = LuaPushFormat(lex->thread, "%s:%d: %s", name, lex->line, message);
    if (tokenCode) LuaPushFormat(lex->thread, "%s near '%s'", text, TokenText(lex, tokenCode));
    LuaThrow(lex->thread, LUA_ERRSYNTAX);
}

void LuaSyntaxError(LuaLexer* lex, const char* message) {
    LuaLexerError(lex, message, lex->token.code);
}
