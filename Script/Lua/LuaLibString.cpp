// The string library: byte, char, dump, find, format, gmatch, gsub, len, lower, match, rep,
// reverse, sub, upper, and the metatable that lets every string index the `string` table.
// Patterns are matched by a backtracking matcher that recurses only where the pattern asks for
// a choice (repetitions, optional items, captures) and stops at a nesting depth of 200 with
// "pattern too complex", so no pattern can exhaust the C stack. string.format prints through
// the Windows runtime formatter (three-digit exponents) and truncates integer conversions to
// 32 bits.
// Invariant: the matcher never reads outside [src_init, src_end] of the subject nor past the
// end of the pattern, and at most 32 captures are ever recorded.
#include <cctype>
#include <charconv>
#include <ctype.h>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Platform/CRT/WinCRT.h"
#include "Script/Lua/LuaObject.h"
#include "Script/Lua/lauxlib.h"
#include "Script/Lua/lualib.h"

namespace {

using uchar = unsigned char;

// A negative position counts from the end; results below 0 become 0.
ptrdiff_t RelativePosition(ptrdiff_t pos, size_t len) {
    if (pos < 0)
        pos += static_cast<ptrdiff_t>(len) + 1;
    return pos >= 0 ? pos : 0;
}

// ---------------------------------------------------------------------------------------------
// Simple functions

int StrLen(lua_State* L) {
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushinteger(L, static_cast<lua_Integer>(l));
    return 1;
}

int StrSub(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t start = RelativePosition(luaL_checkinteger(L, 2), l);
    ptrdiff_t end = RelativePosition(luaL_optinteger(L, 3, -1), l);
    if (start < 1)
        start = 1;
    if (end > static_cast<ptrdiff_t>(l))
        end = static_cast<ptrdiff_t>(l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, static_cast<size_t>(end - start + 1));
    else
        lua_pushliteral(L, "");
    return 1;
}

int StrReverse(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (l--)
        luaL_addchar(&b, s[l]);
    luaL_pushresult(&b);
    return 1;
}

template <int (*Map)(int)>
int StrMapBytes(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < l; i++)
        luaL_addchar(&b, Map(static_cast<uchar>(s[i])));
    luaL_pushresult(&b);
    return 1;
}

int ToLower(int c) { return std::tolower(c); }
int ToUpper(int c) { return std::toupper(c); }

// The largest result string.rep builds; beyond it the request fails with a message instead of
// exhausting memory.
constexpr size_t kMaxRepResult = 0x7FFFFFFF;

int StrRep(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    int n = luaL_checkint(L, 2);
    if (n <= 0 || l == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (l > kMaxRepResult / static_cast<size_t>(n))
        return luaL_error(L, "resulting string too large");
    const size_t total = l * static_cast<size_t>(n);
    // One block of the final size, filled by doubling copies: linear time, no piece merging.
    char* out = static_cast<char*>(lua_newuserdata(L, total));
    std::memcpy(out, s, l);
    size_t done = l;
    while (done < total) {
        size_t chunk = done < total - done ? done : total - done;
        std::memcpy(out + done, out, chunk);
        done += chunk;
    }
    lua_pushlstring(L, out, total);
    lua_remove(L, -2);
    return 1;
}

int StrByte(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    ptrdiff_t posi = RelativePosition(luaL_optinteger(L, 2, 1), l);
    ptrdiff_t pose = RelativePosition(luaL_optinteger(L, 3, static_cast<lua_Integer>(posi)), l);
    if (posi <= 0)
        posi = 1;
    if (pose > static_cast<ptrdiff_t>(l))
        pose = static_cast<ptrdiff_t>(l);
    if (posi > pose)
        return 0;  // empty range
    ptrdiff_t n = pose - posi + 1;
    if (pose == INT32_MAX || n > INT32_MAX)  // the count would not fit
        return luaL_error(L, "string slice too long");
    luaL_checkstack(L, static_cast<int>(n), "string slice too long");
    for (ptrdiff_t i = 0; i < n; i++)
        lua_pushinteger(L, static_cast<uchar>(s[posi + i - 1]));
    return static_cast<int>(n);
}

int StrChar(lua_State* L) {
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        int c = luaL_checkint(L, i);
        luaL_argcheck(L, static_cast<uchar>(c) == c, i, "invalid value");
        luaL_addchar(&b, static_cast<uchar>(c));
    }
    luaL_pushresult(&b);
    return 1;
}

int DumpWriter(lua_State*, const void* p, size_t size, void* ud) {
    luaL_addlstring(static_cast<luaL_Buffer*>(ud), static_cast<const char*>(p), size);
    return 0;
}

int StrDump(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (lua_dump(L, DumpWriter, &b) != 0)
        luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pattern matching

constexpr int kMaxCaptures = 32;
constexpr int kMaxMatchDepth = 200;
constexpr ptrdiff_t kCaptureOpen = -1;
constexpr ptrdiff_t kCapturePosition = -2;
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";

struct MatchState {
    const char* src_init;  // subject start
    const char* src_end;   // subject end (one past the last byte)
    const char* p_end;     // pattern end
    lua_State* L;
    int level;  // captures in use
    int depth;  // current nesting of Match
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

const char* Match(MatchState* ms, const char* s, const char* p);

int CheckCaptureIndex(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCaptureOpen)
        return luaL_error(ms->L, "invalid capture index");
    return l;
}

int InnermostOpenCapture(MatchState* ms) {
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == kCaptureOpen)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the single-character class that starts at p.
const char* ClassEnd(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEscape:
        if (p == ms->p_end)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        do {  // the first character of the set belongs to it, even ']'
            if (p == ms->p_end)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < ms->p_end)
                p++;  // an escaped character, ']' included
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// Character classes through the C library's classification table of the current locale. The
// table is read directly: the C++ <cctype> functions are out-of-line calls, and class tests are
// the matcher's innermost loop (a hot path).
bool IsInClass(int c, unsigned short bits) {
    return ((*__ctype_b_loc())[c] & bits) != 0;
}

bool MatchClass(int c, int cl) {
    const bool upper = cl >= 'A' && cl <= 'Z';
    bool res;
    switch (upper ? cl + ('a' - 'A') : cl) {
    case 'a': res = IsInClass(c, _ISalpha); break;
    case 'c': res = IsInClass(c, _IScntrl); break;
    case 'd': res = (c >= '0' && c <= '9'); break;
    case 'l': res = IsInClass(c, _ISlower); break;
    case 'p': res = IsInClass(c, _ISpunct); break;
    case 's': res = IsInClass(c, _ISspace); break;
    case 'u': res = IsInClass(c, _ISupper); break;
    case 'w': res = IsInClass(c, _ISalnum); break;
    case 'x': res = IsInClass(c, _ISxdigit); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    return upper ? !res : res;
}

// p points at '[', ec at the closing ']'.
bool MatchSet(int c, const char* p, const char* ec) {
    bool found = true;
    if (*(p + 1) == '^') {
        found = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            if (MatchClass(c, static_cast<uchar>(*p)))
                return found;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<uchar>(*(p - 2)) <= c && c <= static_cast<uchar>(*p))
                return found;
        } else if (static_cast<uchar>(*p) == c) {
            return found;
        }
    }
    return !found;
}

bool SingleMatch(int c, const char* p, const char* ep) {
    switch (*p) {
    case '.': return true;
    case kEscape: return MatchClass(c, static_cast<uchar>(*(p + 1)));
    case '[': return MatchSet(c, p, ep - 1);
    default: return static_cast<uchar>(*p) == c;
    }
}

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
    if (p + 1 >= ms->p_end)
        luaL_error(ms->L, "unbalanced pattern");
    if (s >= ms->src_end || *s != *p)
        return nullptr;
    const int open = *p;
    const int close = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        if (*s == close) {
            if (--cont == 0)
                return s + 1;
        } else if (*s == open) {
            cont++;
        }
    }
    return nullptr;
}

// The classification bits of a letter class ("%a", "%W" ...) that the C library's table
// answers; 0 for the other classes. *negate is set for the upper-case (complement) forms.
unsigned short TableClassBits(int cl, bool* negate) {
    *negate = cl >= 'A' && cl <= 'Z';
    switch (*negate ? cl + ('a' - 'A') : cl) {
    case 'a': return _ISalpha;
    case 'c': return _IScntrl;
    case 'l': return _ISlower;
    case 'p': return _ISpunct;
    case 's': return _ISspace;
    case 'u': return _ISupper;
    case 'w': return _ISalnum;
    case 'x': return _ISxdigit;
    default: return 0;
    }
}

// Longest run of the class first, then shorter ones while the rest fails.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    bool negate = false;
    unsigned short bits = (*p == kEscape) ? TableClassBits(static_cast<uchar>(p[1]), &negate) : 0;
    if (bits != 0) {
        // The same test as MatchClass, with the class looked up once for the whole run.
        const unsigned short* table = *__ctype_b_loc();
        const ptrdiff_t avail = ms->src_end - s;
        while (i < avail && ((table[static_cast<uchar>(s[i])] & bits) != 0) != negate)
            i++;
    } else {
        while (s + i < ms->src_end && SingleMatch(static_cast<uchar>(s[i]), p, ep))
            i++;
    }
    while (i >= 0) {
        const char* res = Match(ms, s + i, ep + 1);
        if (res)
            return res;
        i--;
    }
    return nullptr;
}

// Shortest run first.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = Match(ms, s, ep + 1);
        if (res != nullptr)
            return res;
        if (s < ms->src_end && SingleMatch(static_cast<uchar>(*s), p, ep))
            s++;
        else
            return nullptr;
    }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    if (ms->level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
        ms->level--;  // undo the capture
    return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
    int l = InnermostOpenCapture(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = Match(ms, s, p);
    if (res == nullptr)
        ms->capture[l].len = kCaptureOpen;
    return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
    l = CheckCaptureIndex(ms, l);
    size_t len = static_cast<size_t>(ms->capture[l].len);
    if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Counts one level of nesting for the lifetime of a Match call.
struct DepthGuard {
    explicit DepthGuard(MatchState* ms) : mState(ms) {
        if (++ms->depth > kMaxMatchDepth)
            luaL_error(ms->L, "pattern too complex");
    }
    ~DepthGuard() { mState->depth--; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    MatchState* mState;
};

// Matches pattern p against the subject from s; returns the end of the match or null. Plain
// items loop in place; only choices recurse.
const char* Match(MatchState* ms, const char* s, const char* p) {
    DepthGuard guard(ms);
    for (;;) {
        if (p == ms->p_end)
            return s;
        switch (*p) {
        case '(':
            if (p + 1 < ms->p_end && *(p + 1) == ')')
                return StartCapture(ms, s, p + 2, kCapturePosition);
            return StartCapture(ms, s, p + 1, kCaptureOpen);
        case ')':
            return EndCapture(ms, s, p + 1);
        case kEscape:
            if (p + 1 < ms->p_end) {
                if (*(p + 1) == 'b') {
                    s = MatchBalance(ms, s, p + 2);
                    if (s == nullptr)
                        return nullptr;
                    p += 4;
                    continue;
                }
                if (*(p + 1) == 'f') {  // frontier
                    p += 2;
                    if (p >= ms->p_end || *p != '[')
                        luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                    const char* ep = ClassEnd(ms, p);
                    int previous = (s == ms->src_init) ? 0 : static_cast<uchar>(*(s - 1));
                    int current = (s < ms->src_end) ? static_cast<uchar>(*s) : 0;
                    if (MatchSet(previous, p, ep - 1) || !MatchSet(current, p, ep - 1))
                        return nullptr;
                    p = ep;
                    continue;
                }
                if (std::isdigit(static_cast<uchar>(*(p + 1)))) {  // back reference
                    s = MatchCapture(ms, s, static_cast<uchar>(*(p + 1)));
                    if (s == nullptr)
                        return nullptr;
                    p += 2;
                    continue;
                }
            }
            break;  // an ordinary class such as %d
        case '$':
            if (p + 1 == ms->p_end)  // only the last '$' anchors
                return (s == ms->src_end) ? s : nullptr;
            break;
        default:
            break;
        }
        const char* ep = (*p != kEscape && *p != '[') ? p + 1 : ClassEnd(ms, p);
        bool m = s < ms->src_end && SingleMatch(static_cast<uchar>(*s), p, ep);
        char suffix = (ep < ms->p_end) ? *ep : '\0';
        switch (suffix) {
        case '?': {
            if (m) {
                const char* res = Match(ms, s + 1, ep + 1);
                if (res != nullptr)
                    return res;
            }
            p = ep + 1;
            continue;
        }
        case '*':
            return MaxExpand(ms, s, p, ep);
        case '+':
            return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
            return MinExpand(ms, s, p, ep);
        default:
            if (!m)
                return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

void PrepareMatch(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p) {
    ms->L = L;
    ms->src_init = s;
    ms->src_end = s + ls;
    // Patterns end at their first zero byte, like C strings; "%z" stands for the zero byte.
    ms->p_end = p + std::strlen(p);
    ms->level = 0;
    ms->depth = 0;
}

void ResetMatch(MatchState* ms) {
    ms->level = 0;
    ms->depth = 0;
}

// The first item of an unanchored pattern, when every match must begin with one character of
// it: a single-character class (not '.') used once or repeated with '+', after any opening
// captures. A search then attempts a match only where that item accepts the character; the
// other positions would fail at their first character without side effects, so skipping them
// changes no result, no count and no error. Patterns that start otherwise, or malformed ones
// (left for the matcher to report), have none.
struct FirstItem {
    const char* p = nullptr; // the class, up to ep
    const char* ep = nullptr;
    unsigned short tableBits = 0; // for the letter classes: the C library's classification bits
    bool negate = false;
};

FirstItem FindFirstItem(const char* p, const char* pEnd) {
    FirstItem none;
    while (p < pEnd && *p == '(') {
        if (p + 1 < pEnd && p[1] == ')')
            return none;  // a position capture
        p++;
    }
    if (p >= pEnd)
        return none;
    const char* ep;
    switch (*p) {
    case ')':
    case '.':
        return none;
    case kEscape:
        if (p + 1 >= pEnd || p[1] == 'b' || p[1] == 'f' || (p[1] >= '0' && p[1] <= '9'))
            return none;
        ep = p + 2;
        break;
    case '[': {
        // The set's end as ClassEnd finds it (a zero byte stands where the pattern ends).
        const char* q = p + 1;
        if (q < pEnd && *q == '^')
            q++;
        do {
            if (q >= pEnd)
                return none;
            if (*(q++) == kEscape && q < pEnd)
                q++;
        } while (q >= pEnd || *q != ']');
        ep = q + 1;
        break;
    }
    case '$':
        if (p + 1 == pEnd)
            return none;  // the end anchor
        ep = p + 1;
        break;
    default:
        ep = p + 1;
        break;
    }
    if (ep < pEnd && (*ep == '*' || *ep == '-' || *ep == '?'))
        return none;  // the item may match nothing
    FirstItem item;
    item.p = p;
    item.ep = ep;
    if (*p == kEscape)
        item.tableBits = TableClassBits(static_cast<uchar>(p[1]), &item.negate);
    return item;
}

// The first position at or after s where the first item accepts the character (end if none).
const char* SkipToPossibleStart(const FirstItem& item, const char* s, const char* end) {
    if (item.tableBits != 0) {
        const unsigned short* table = *__ctype_b_loc();
        while (s < end && ((table[static_cast<uchar>(*s)] & item.tableBits) != 0) == item.negate)
            s++;
        return s;
    }
    while (s < end && !SingleMatch(static_cast<uchar>(*s), item.p, item.ep))
        s++;
    return s;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0)  // no captures: the whole match
            lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));
        else
            luaL_error(ms->L, "invalid capture index");
        return;
    }
    ptrdiff_t l = ms->capture[i].len;
    if (l == kCaptureOpen)
        luaL_error(ms->L, "unfinished capture");
    if (l == kCapturePosition)
        lua_pushinteger(ms->L, static_cast<lua_Integer>(ms->capture[i].init - ms->src_init + 1));
    else
        lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
    int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++)
        PushOneCapture(ms, i, s, e);
    return nlevels;
}

const char* FindBytes(const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0)
        return s1;
    if (l2 > l1)
        return nullptr;
    const char* last = s1 + (l1 - l2);
    const uchar first = static_cast<uchar>(*s2);
    while (s1 <= last) {
        const void* hit = std::memchr(s1, first, static_cast<size_t>(last - s1) + 1);
        if (hit == nullptr)
            return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (std::memcmp(at + 1, s2 + 1, l2 - 1) == 0)
            return at;
        s1 = at + 1;
    }
    return nullptr;
}

int FindOrMatch(lua_State* L, bool find) {
    size_t l1, l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    ptrdiff_t init = RelativePosition(luaL_optinteger(L, 3, 1), l1) - 1;
    if (init < 0)
        init = 0;
    else if (static_cast<size_t>(init) > l1)
        init = static_cast<ptrdiff_t>(l1);
    if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        const char* s2 = FindBytes(s + init, l1 - static_cast<size_t>(init), p, l2);
        if (s2) {
            lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + 1));
            lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + static_cast<ptrdiff_t>(l2)));
            return 2;
        }
    } else {
        MatchState ms;
        bool anchor = (*p == '^');
        if (anchor)
            p++;
        const char* s1 = s + init;
        PrepareMatch(&ms, L, s, l1, p);
        const FirstItem first = anchor ? FirstItem() : FindFirstItem(p, ms.p_end);
        do {
            if (first.p != nullptr) {
                s1 = SkipToPossibleStart(first, s1, ms.src_end);
                if (s1 == ms.src_end)
                    break;  // the item needs a character
            }
            ResetMatch(&ms);
            const char* e = Match(&ms, s1, p);
            if (e != nullptr) {
                if (find) {
                    lua_pushinteger(L, static_cast<lua_Integer>(s1 - s + 1));
                    lua_pushinteger(L, static_cast<lua_Integer>(e - s));
                    return PushCaptures(&ms, nullptr, nullptr) + 2;
                }
                return PushCaptures(&ms, s1, e);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

int StrFind(lua_State* L) {
    return FindOrMatch(L, true);
}

int StrMatch(lua_State* L) {
    return FindOrMatch(L, false);
}

int GmatchStep(lua_State* L) {
    size_t ls;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    PrepareMatch(&ms, L, s, ls, p);
    // The position is kept exactly (a light userdata holding the offset): as a float number it
    // would round above 2^24 bytes and an empty match there would repeat forever.
    const auto start = reinterpret_cast<uintptr_t>(lua_touserdata(L, lua_upvalueindex(3)));
    const FirstItem first = (*p == '^') ? FirstItem() : FindFirstItem(p, ms.p_end);
    for (const char* src = s + start; src <= ms.src_end; src++) {
        if (first.p != nullptr) {
            src = SkipToPossibleStart(first, src, ms.src_end);
            if (src == ms.src_end)
                break;  // the item needs a character
        }
        ResetMatch(&ms);
        const char* e = Match(&ms, src, p);
        if (e != nullptr) {
            ptrdiff_t next = e - s;
            if (e == src)
                next++;  // an empty match moves on by one byte
            lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(next)));
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0;
}

int StrGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushlightuserdata(L, nullptr);  // offset 0
    lua_pushcclosure(L, GmatchStep, 3);
    return 1;
}

// Appends the replacement text for a string repl, expanding %0..%9 and %x.
void AddReplacementText(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    size_t l;
    const char* news = lua_tolstring(ms->L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kEscape) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;  // a '%' at the very end takes the terminating zero byte, as it always has
        if (!std::isdigit(static_cast<uchar>(news[i]))) {
            luaL_addchar(b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else {
            PushOneCapture(ms, news[i] - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        AddReplacementText(ms, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = PushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        PushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        break;
    }
    if (!lua_toboolean(L, -1)) {  // nil or false keeps the matched text
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

int StrGsub(lua_State* L) {
    size_t srcl;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    int tr = lua_type(L, 3);
    int maxN = luaL_optint(L, 4, static_cast<int>(srcl) + 1);
    bool anchor = (*p == '^');
    if (anchor)
        p++;
    luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                  "string/function/table expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    PrepareMatch(&ms, L, src, srcl, p);
    const FirstItem first = anchor ? FirstItem() : FindFirstItem(p, ms.p_end);
    int n = 0;
    while (n < maxN) {
        if (first.p != nullptr) {
            const char* next = SkipToPossibleStart(first, src, ms.src_end);
            luaL_addlstring(&b, src, static_cast<size_t>(next - src));  // kept as they are
            src = next;
            if (src == ms.src_end)
                break;  // the item needs a character
        }
        ResetMatch(&ms);
        const char* e = Match(&ms, src, p);
        if (e != nullptr) {
            n++;
            AddReplacement(&ms, &b, src, e);
        }
        if (e != nullptr && e > src)
            src = e;
        else if (src < ms.src_end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor)
            break;
    }
    luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// format

constexpr size_t kMaxFlags = 5;
// "%" + flags + two width digits + "." + two precision digits + conversion + zero
constexpr size_t kMaxDirective = 1 + kMaxFlags + 2 + 1 + 2 + 1 + 1;
constexpr size_t kFormatItemSize = 512;

// Direct formatting of the common directives, with the text the runtime formatter gives
// (WinCRT::Format): plain and padded integers, hexadecimal and octal, padded strings, and
// finite numbers in f, e and g form with at least three exponent digits. Anything else (the
// '#' flag, signs on integers, integer precision, infinities and NaN) takes the formatter.
struct Directive {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;      // 0 when absent
    int precision = -1; // -1 when absent
};

// Writes body padded to the width as the formatter pads: left-justified with spaces, or with
// zeros after the sign when allowed, else right-justified with spaces. Returns the length.
int PadInto(char* out, const char* body, int len, const Directive& d, bool zeroAllowed) {
    int pad = d.width > len ? d.width - len : 0;
    char* o = out;
    if (pad == 0) {
        std::memcpy(o, body, static_cast<size_t>(len));
        return len;
    }
    if (d.left) {
        std::memcpy(o, body, static_cast<size_t>(len));
        std::memset(o + len, ' ', static_cast<size_t>(pad));
    } else if (d.zero && zeroAllowed) {
        int sign = (len > 0 && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
        std::memcpy(o, body, static_cast<size_t>(sign));
        std::memset(o + sign, '0', static_cast<size_t>(pad));
        std::memcpy(o + sign + pad, body + sign, static_cast<size_t>(len - sign));
    } else {
        std::memset(o, ' ', static_cast<size_t>(pad));
        std::memcpy(o + pad, body, static_cast<size_t>(len));
    }
    return len + pad;
}

// Digits of v in the base (8, 10 or 16), upper-case hexadecimal when asked; returns the length.
int UnsignedDigits(char* out, uint32_t v, unsigned base, bool upper) {
    if (base == 10) return LuaWriteDecimal(out, v, 1);
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned shift = base == 16 ? 4 : 3;
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v & (base - 1)];
        v >>= shift;
    } while (v != 0);
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    return n;
}

// "%.Nf" of a float (held widened in v) for N <= 9 and |v| < 2^32, without the sign: the
// exact value times 10^N rounded to an integer, ties to even (as the formatter rounds the exact
// binary value), then the point set before the last N digits. -1 outside that range.
int FixedDigits(char* out, double v, int precision) {
    if (precision > 9 || !(std::fabs(v) < 4294967296.0)) return -1;
    float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    int exponent = static_cast<int>((bits >> 23) & 0xFF);
    uint64_t mantissa = bits & 0x7FFFFF;
    if (exponent != 0) mantissa |= 0x800000;
    else exponent = 1; // subnormal
    int shift = 150 - exponent; // v = mantissa / 2^shift
    static const uint32_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
    uint64_t scaled = mantissa * kPowers[precision]; // below 2^54
    uint64_t r;
    if (shift <= 0) {
        r = scaled << -shift; // |v| < 2^32 keeps this below 2^62
    } else if (shift >= 64) {
        r = 0; // below 2^-10: rounds to zero
    } else {
        r = scaled >> shift;
        uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
        uint64_t half = uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (r & 1))) r++;
    }
    char digits[24];
    int n = LuaWriteDecimal(digits, r, precision + 1);
    int whole = n - precision;
    std::memcpy(out, digits, static_cast<size_t>(whole));
    if (precision == 0) return whole;
    out[whole] = '.';
    std::memcpy(out + whole + 1, digits + whole, static_cast<size_t>(precision));
    return n + 1;
}

// An integer directive without sign flags, '#' or precision; -1 when it needs the formatter.
int FormatIntegerDirect(char* out, const Directive& d, char conversion, uint32_t bits) {
    if (d.plus || d.space || d.alt || d.precision >= 0) return -1;
    char body[16];
    int len;
    if (conversion == 'd' || conversion == 'i') {
        int32_t v = static_cast<int32_t>(bits);
        uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        len = 0;
        if (v < 0) body[len++] = '-';
        len += UnsignedDigits(body + len, magnitude, 10, false);
    } else {
        unsigned base = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
        len = UnsignedDigits(body, bits, base, conversion == 'X');
    }
    return PadInto(out, body, len, d, true);
}

// A finite number in f, e, E, g or G form; -1 when it needs the formatter.
int FormatFloatDirect(char* out, const Directive& d, char conversion, double v) {
    if (d.alt || !std::isfinite(v)) return -1;
    int precision = d.precision >= 0 ? d.precision : 6;
    char body[160];
    int len = 0;
    if (!std::signbit(v)) {
        if (d.plus) body[len++] = '+';
        else if (d.space) body[len++] = ' ';
    }
    if (conversion == 'f') {
        int n = FixedDigits(body + len + (std::signbit(v) ? 1 : 0), v, precision);
        if (n >= 0) {
            if (std::signbit(v)) body[len++] = '-';
            return PadInto(out, body, len + n, d, true);
        }
    }
    std::chars_format form = (conversion == 'f')                       ? std::chars_format::fixed
                             : (conversion == 'e' || conversion == 'E') ? std::chars_format::scientific
                                                                        : std::chars_format::general;
    std::to_chars_result r = std::to_chars(body + len, body + sizeof body - 4, v, form, precision);
    if (r.ec != std::errc()) return -1;
    len = static_cast<int>(r.ptr - body);
    if (conversion != 'f') {
        char* e = static_cast<char*>(std::memchr(body, 'e', static_cast<size_t>(len)));
        if (e != nullptr) {
            if (conversion == 'E' || conversion == 'G') *e = 'E';
            char* digits = e + 2; // after the exponent's sign
            int count = static_cast<int>(body + len - digits);
            if (count < 3) {
                int widen = 3 - count;
                std::memmove(digits + widen, digits, static_cast<size_t>(count));
                std::memset(digits, '0', static_cast<size_t>(widen));
                len += widen;
            }
        }
    }
    return PadInto(out, body, len, d, true);
}

void AddQuoted(lua_State* L, luaL_Buffer* b, int arg) {
    size_t l;
    const char* s = luaL_checklstring(L, arg, &l);
    luaL_addchar(b, '"');
    while (l--) {
        switch (*s) {
        case '"':
        case '\\':
        case '\n':
            luaL_addchar(b, '\\');
            luaL_addchar(b, *s);
            break;
        case '\r':
            luaL_addlstring(b, "\\r", 2);
            break;
        case '\0':
            luaL_addlstring(b, "\\000", 4);
            break;
        default:
            luaL_addchar(b, *s);
            break;
        }
        s++;
    }
    luaL_addchar(b, '"');
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9'; // the "C" locale's digits
}

// Copies one directive's flags, width and precision into `form` (after its '%') and reads them
// into `d`; returns the conversion character's position.
const char* ScanDirective(lua_State* L, const char* strfrmt, char* form, Directive* d) {
    const char* p = strfrmt;
    for (;; p++) {
        if (*p == '-') d->left = true;
        else if (*p == '+') d->plus = true;
        else if (*p == ' ') d->space = true;
        else if (*p == '#') d->alt = true;
        else if (*p == '0') d->zero = true;
        else break;
    }
    if (static_cast<size_t>(p - strfrmt) > kMaxFlags)
        luaL_error(L, "invalid format (repeated flags)");
    if (IsDecimalDigit(*p))
        d->width = *p++ - '0';
    if (IsDecimalDigit(*p))
        d->width = d->width * 10 + (*p++ - '0');  // at most two width digits
    if (*p == '.') {
        p++;
        d->precision = 0;
        if (IsDecimalDigit(*p))
            d->precision = *p++ - '0';
        if (IsDecimalDigit(*p))
            d->precision = d->precision * 10 + (*p++ - '0');  // at most two precision digits
    }
    if (IsDecimalDigit(*p))
        luaL_error(L, "invalid format (width or precision too long)");
    *(form++) = '%';
    std::memcpy(form, strfrmt, static_cast<size_t>(p - strfrmt) + 1);
    form[p - strfrmt + 1] = '\0';
    return p;
}

// The float truncated toward zero; values without a 32-bit (64-bit) integer give the
// runtime's "integer indefinite" value, as the x86 conversion does.
int32_t TruncateTo32(lua_Number n) {
    double d = std::trunc(static_cast<double>(n));
    if (!(d >= -2147483648.0 && d <= 2147483647.0))
        return INT32_MIN;
    return static_cast<int32_t>(d);
}

uint32_t TruncateLow32Of64(lua_Number n) {
    double d = std::trunc(static_cast<double>(n));
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return 0;  // 0x8000000000000000 has zero low bits
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
}

int StrFormat(lua_State* L) {
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    const char* strfrmt_end = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmt_end) {
        if (*strfrmt != '%') {
            luaL_addchar(&b, *strfrmt++);
            continue;
        }
        if (*++strfrmt == '%') {
            luaL_addchar(&b, *strfrmt++);
            continue;
        }
        char form[kMaxDirective + 1];
        char buff[kFormatItemSize];
        int written = 0;
        ++arg;
        Directive directive;
        strfrmt = ScanDirective(L, strfrmt, form, &directive);
        const char conversion = *strfrmt++;
        switch (conversion) {
        case 'c':
            written = WinCRT::Format(buff, sizeof buff, form, static_cast<int>(TruncateTo32(luaL_checknumber(L, arg))));
            break;
        case 'd':
        case 'i': {
            int v = static_cast<int>(TruncateTo32(luaL_checknumber(L, arg)));
            written = FormatIntegerDirect(buff, directive, conversion, static_cast<uint32_t>(v));
            if (written < 0) written = WinCRT::Format(buff, sizeof buff, form, v);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            unsigned int v = static_cast<unsigned int>(TruncateLow32Of64(luaL_checknumber(L, arg)));
            written = FormatIntegerDirect(buff, directive, conversion, v);
            if (written < 0) written = WinCRT::Format(buff, sizeof buff, form, v);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': {
            double v = static_cast<double>(luaL_checknumber(L, arg));
            written = FormatFloatDirect(buff, directive, conversion, v);
            if (written < 0) written = WinCRT::Format(buff, sizeof buff, form, v);
            break;
        }
        case 'q':
            AddQuoted(L, &b, arg);
            continue;
        case 's': {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            if (std::strchr(form, '.') == nullptr && l >= 100) {
                // too long to format: the whole string, width and flags ignored
                lua_pushvalue(L, arg);
                luaL_addvalue(&b);
                continue;
            }
            if (std::strchr(form, '.') == nullptr && std::memchr(s, '\0', l) == nullptr) {
                // Padded to the width with spaces (no precision, under 100 bytes): as the
                // formatter does, flags other than '-' change nothing.
                written = PadInto(buff, s, static_cast<int>(l), directive, false);
                break;
            }
            written = WinCRT::Format(buff, sizeof buff, form, s);
            break;
        }
        case '\0':
            // The format ends (or holds a zero byte) where the option belongs: no byte to show.
            return luaL_error(L, "invalid option '%%' to 'format'");
        default:
            return luaL_error(L, "invalid option '%%%c' to 'format'", conversion);
        }
        if (written < 0)
            written = 0;
        if (static_cast<size_t>(written) >= sizeof buff)
            written = static_cast<int>(sizeof buff) - 1;
        luaL_addlstring(&b, buff, static_cast<size_t>(written));
    }
    luaL_pushresult(&b);
    return 1;
}

const luaL_Reg kStringFunctions[] = {
    {"byte", StrByte},
    {"char", StrChar},
    {"dump", StrDump},
    {"find", StrFind},
    {"format", StrFormat},
    {"gfind", StrGmatch},
    {"gmatch", StrGmatch},
    {"gsub", StrGsub},
    {"len", StrLen},
    {"lower", StrMapBytes<ToLower>},
    {"match", StrMatch},
    {"rep", StrRep},
    {"reverse", StrReverse},
    {"sub", StrSub},
    {"upper", StrMapBytes<ToUpper>},
    {nullptr, nullptr},
};

} // namespace

int luaopen_string(lua_State* L) {
    luaL_register(L, LUA_STRLIBNAME, kStringFunctions);
    lua_getfield(L, -1, "gmatch");
    lua_setfield(L, -2, "gfind");
    // Every string indexes the string table through the shared string metatable.
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    return 1;
}
