// The auxiliary library over the C API: argument checks and their messages, registry
// metatables, references, the 512-byte string buffer, chunk loading and library registration,
// and luaL_newstate with its small-block allocator.
// Invariant: a luaL_Buffer owns exactly `lvl` string pieces at the top of the stack while it is
// in use; nothing else may be pushed above them between buffer calls except by luaL_addvalue's
// caller, who pushes the one value to add.
#include "Script/Lua/lauxlib.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Turns a relative stack index into an absolute one; pseudo-indices stay as they are.
int AbsIndex(lua_State* L, int i) {
    return (i > 0 || i <= LUA_REGISTRYINDEX) ? i : lua_gettop(L) + i + 1;
}

int TagError(lua_State* L, int narg, int tag) {
    return luaL_typerror(L, narg, lua_typename(L, tag));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Errors and argument checks

int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
    lua_Debug ar;
    if (!lua_getstack(L, 0, &ar))  // no running function to blame
        return luaL_error(L, "bad argument #%d (%s)", narg, extramsg);
    lua_getinfo(L, "n", &ar);
    if (ar.namewhat != nullptr && std::strcmp(ar.namewhat, "method") == 0) {
        narg--;  // the receiver is not an argument the caller wrote
        if (narg == 0)
            return luaL_error(L, "calling '%s' on bad self (%s)", ar.name, extramsg);
    }
    if (ar.name == nullptr)
        ar.name = "?";
    return luaL_error(L, "bad argument #%d to '%s' (%s)", narg, ar.name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname) {
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, luaL_typename(L, narg));
    return luaL_argerror(L, narg, msg);
}

void luaL_where(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar)) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushlstring(L, "", 0);
}

int luaL_error(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]) {
    const char* name = def ? luaL_optstring(L, narg, def) : luaL_checkstring(L, narg);
    for (int i = 0; lst[i]; i++)
        if (std::strcmp(lst[i], name) == 0)
            return i;
    return luaL_argerror(L, narg, lua_pushfstring(L, "invalid option '%s'", name));
}

void luaL_checkstack(lua_State* L, int space, const char* mes) {
    if (!lua_checkstack(L, space))
        luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_checktype(lua_State* L, int narg, int t) {
    if (lua_type(L, narg) != t)
        TagError(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg) {
    if (lua_type(L, narg) == LUA_TNONE)
        luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
    const char* s = lua_tolstring(L, narg, len);
    if (!s)
        TagError(L, narg, LUA_TSTRING);
    return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
    if (lua_isnoneornil(L, narg)) {
        if (len)
            *len = def ? std::strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg) {
    lua_Number d = lua_tonumber(L, narg);
    if (d == 0 && !lua_isnumber(L, narg))  // 0 is also the "not convertible" answer
        TagError(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
    return luaL_opt(L, luaL_checknumber, narg, def);
}

lua_Integer luaL_checkinteger(lua_State* L, int narg) {
    lua_Integer d = lua_tointeger(L, narg);
    if (d == 0 && !lua_isnumber(L, narg))
        TagError(L, narg, LUA_TNUMBER);
    return d;
}

lua_Integer luaL_optinteger(lua_State* L, int narg, lua_Integer def) {
    return luaL_opt(L, luaL_checkinteger, narg, def);
}

// ---------------------------------------------------------------------------------------------
// Metatables

int luaL_newmetatable(lua_State* L, const char* tname) {
    lua_getfield(L, LUA_REGISTRYINDEX, tname);
    if (!lua_isnil(L, -1))  // the name is taken: leave the existing value
        return 0;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tname);
    return 1;
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
    void* p = lua_touserdata(L, ud);
    if (p != nullptr && lua_getmetatable(L, ud)) {
        lua_getfield(L, LUA_REGISTRYINDEX, tname);
        if (lua_rawequal(L, -1, -2)) {
            lua_pop(L, 2);
            return p;
        }
        lua_pop(L, 2);
    }
    luaL_typerror(L, ud, tname);
    return nullptr;
}

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
    if (!lua_getmetatable(L, obj))
        return 0;
    lua_pushstring(L, event);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        return 0;
    }
    lua_remove(L, -2);
    return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
    obj = AbsIndex(L, obj);
    if (!luaL_getmetafield(L, obj, event))
        return 0;
    lua_pushvalue(L, obj);
    lua_call(L, 1, 1);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Library registration

const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint) {
    lua_pushvalue(L, idx);
    for (;;) {
        const char* e = std::strchr(fname, '.');
        if (e == nullptr)
            e = fname + std::strlen(fname);
        lua_pushlstring(L, fname, static_cast<size_t>(e - fname));
        lua_rawget(L, -2);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_createtable(L, 0, (*e == '.') ? 1 : szhint);
            lua_pushlstring(L, fname, static_cast<size_t>(e - fname));
            lua_pushvalue(L, -2);
            lua_settable(L, -4);
        } else if (!lua_istable(L, -1)) {
            lua_pop(L, 2);
            return fname;  // the part that is in the way
        }
        lua_remove(L, -2);
        if (*e != '.')
            return nullptr;
        fname = e + 1;
    }
}

void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup) {
    if (libname) {
        int size = 0;
        for (const luaL_Reg* r = l; r->name; r++)
            size++;
        luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
        lua_getfield(L, -1, libname);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            if (luaL_findtable(L, LUA_GLOBALSINDEX, libname, size) != nullptr)
                luaL_error(L, "name conflict for module '%s'", libname);
            lua_pushvalue(L, -1);
            lua_setfield(L, -3, libname);  // _LOADED[libname] = new table
        }
        lua_remove(L, -2);
        lua_insert(L, -(nup + 1));  // the library table goes below the upvalues
    }
    for (; l->name; l++) {
        for (int i = 0; i < nup; i++)
            lua_pushvalue(L, -nup);
        lua_pushcclosure(L, l->func, nup);
        lua_setfield(L, -(nup + 2), l->name);
    }
    lua_pop(L, nup);
}

void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l) {
    luaI_openlib(L, libname, l, 0);
}

const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r) {
    const size_t plen = std::strlen(p);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    const char* wild;
    while (plen > 0 && (wild = std::strstr(s, p)) != nullptr) {
        luaL_addlstring(&b, s, static_cast<size_t>(wild - s));
        luaL_addstring(&b, r);
        s = wild + plen;
    }
    luaL_addstring(&b, s);
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

// ---------------------------------------------------------------------------------------------
// String buffer

namespace {

constexpr int kBufferPieceLimit = LUA_MINSTACK / 2;

size_t BufferUsed(const luaL_Buffer* B) {
    return static_cast<size_t>(B->p - B->buffer);
}

size_t BufferFree(const luaL_Buffer* B) {
    return LUAL_BUFFERSIZE - BufferUsed(B);
}

// Pushes the block's contents as a new piece; false when the block was empty.
bool FlushBlock(luaL_Buffer* B) {
    size_t l = BufferUsed(B);
    if (l == 0)
        return false;
    lua_pushlstring(B->L, B->buffer, l);
    B->p = B->buffer;
    B->lvl++;
    return true;
}

// Merges the topmost pieces while many remain or the next one down is shorter than those
// already taken, so the stack holds few pieces and long strings are copied rarely.
void MergePieces(luaL_Buffer* B) {
    if (B->lvl <= 1)
        return;
    lua_State* L = B->L;
    int toget = 1;
    size_t toplen = lua_objlen(L, -1);
    do {
        size_t l = lua_objlen(L, -(toget + 1));
        if (B->lvl - toget + 1 >= kBufferPieceLimit || toplen > l) {
            toplen += l;
            toget++;
        } else {
            break;
        }
    } while (toget < B->lvl);
    lua_concat(L, toget);
    B->lvl = B->lvl - toget + 1;
}

} // namespace

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
    B->L = L;
    B->p = B->buffer;
    B->lvl = 0;
}

char* luaL_prepbuffer(luaL_Buffer* B) {
    if (FlushBlock(B))
        MergePieces(B);
    return B->buffer;
}

void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
    // Copy block-sized runs; the pieces pushed are the same as one character at a time.
    while (l > 0) {
        size_t room = BufferFree(B);
        if (room == 0) {
            luaL_prepbuffer(B);
            room = LUAL_BUFFERSIZE;
        }
        size_t n = l < room ? l : room;
        std::memcpy(B->p, s, n);
        B->p += n;
        s += n;
        l -= n;
    }
}

void luaL_addstring(luaL_Buffer* B, const char* s) {
    luaL_addlstring(B, s, std::strlen(s));
}

void luaL_pushresult(luaL_Buffer* B) {
    FlushBlock(B);
    lua_concat(B->L, B->lvl);
    B->lvl = 1;
}

void luaL_addvalue(luaL_Buffer* B) {
    lua_State* L = B->L;
    size_t vl;
    const char* s = lua_tolstring(L, -1, &vl);
    if (vl <= BufferFree(B)) {  // fits in the block
        std::memcpy(B->p, s, vl);
        B->p += vl;
        lua_pop(L, 1);
    } else {
        if (FlushBlock(B))
            lua_insert(L, -2);  // keep the value on top of the pieces
        B->lvl++;
        MergePieces(B);
    }
}

// ---------------------------------------------------------------------------------------------
// References

namespace {
constexpr int kFreeListSlot = 0;
}

int luaL_ref(lua_State* L, int t) {
    t = AbsIndex(L, t);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return LUA_REFNIL;
    }
    lua_rawgeti(L, t, kFreeListSlot);
    int ref = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    if (ref != 0) {  // reuse the head of the free list
        lua_rawgeti(L, t, ref);
        lua_rawseti(L, t, kFreeListSlot);
    } else {
        ref = static_cast<int>(lua_objlen(L, t)) + 1;
    }
    lua_rawseti(L, t, ref);
    return ref;
}

void luaL_unref(lua_State* L, int t, int ref) {
    if (ref < 0)
        return;
    t = AbsIndex(L, t);
    lua_rawgeti(L, t, kFreeListSlot);
    lua_rawseti(L, t, ref);  // the freed slot links to the old head
    lua_pushinteger(L, ref);
    lua_rawseti(L, t, kFreeListSlot);
}

// ---------------------------------------------------------------------------------------------
// Loading chunks

namespace {

struct WholeText {
    const char* text;
    size_t size;
};

const char* ReadWholeText(lua_State*, void* ud, size_t* size) {
    WholeText* w = static_cast<WholeText*>(ud);
    if (w->size == 0)
        return nullptr;
    *size = w->size;
    w->size = 0;
    return w->text;
}

constexpr const char* kFileLoaderKey = "_FILELOADER";

} // namespace

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
    WholeText w{buff, size};
    return lua_load(L, ReadWholeText, &w, name);
}

int luaL_loadstring(lua_State* L, const char* s) {
    return luaL_loadbuffer(L, s, std::strlen(s), s);
}

int luaL_loadplainfile(lua_State* L, const char* filename) {
    if (filename == nullptr) {
        lua_pushliteral(L, "cannot read stdin: reading the standard input is not supported");
        return LUA_ERRFILE;
    }
    FILE* f = std::fopen(filename, "rb");
    if (f == nullptr) {
        lua_pushfstring(L, "cannot open %s: %s", filename, std::strerror(errno));
        return LUA_ERRFILE;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    const int readErrno = errno;
    std::fclose(f);
    if (failed) {
        lua_pushfstring(L, "cannot read %s: %s", filename, std::strerror(readErrno));
        return LUA_ERRFILE;
    }
    size_t skip = 0;
    if (!text.empty() && text[0] == '#') {  // a "#!" line for the shell is no Lua
        skip = text.find('\n');
        skip = (skip == std::string::npos) ? text.size() : skip;  // keep the newline: lines stay right
    }
    // lua_load is protected, and errors unwind as exceptions, so `text` is always released.
    lua_pushfstring(L, "@%s", filename);
    int status = luaL_loadbuffer(L, text.data() + skip, text.size() - skip, lua_tostring(L, -1));
    lua_remove(L, -2);  // chunk name
    return status;
}

luaL_FileLoader luaL_setfileloader(lua_State* L, luaL_FileLoader loader) {
    lua_getfield(L, LUA_REGISTRYINDEX, kFileLoaderKey);
    luaL_FileLoader previous = nullptr;
    if (lua_isuserdata(L, -1))
        previous = *static_cast<luaL_FileLoader*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (loader == nullptr) {
        lua_pushnil(L);
    } else {
        auto* slot = static_cast<luaL_FileLoader*>(lua_newuserdata(L, sizeof(luaL_FileLoader)));
        *slot = loader;
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kFileLoaderKey);
    return previous;
}

int luaL_loadfile(lua_State* L, const char* filename) {
    lua_getfield(L, LUA_REGISTRYINDEX, kFileLoaderKey);
    luaL_FileLoader loader = luaL_loadplainfile;
    if (lua_isuserdata(L, -1))
        loader = *static_cast<luaL_FileLoader*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return loader(L, filename);
}

// ---------------------------------------------------------------------------------------------
// A state over the C heap

namespace {

// The allocator of luaL_newstate: small blocks (the bulk of script objects: strings, tables,
// closures, upvalues, short vectors) come from 16 KiB pages of one block size each, larger
// blocks from the C heap. A page keeps a bitmap of its free blocks in its header (one bit per
// 16-byte granule, set where a free block starts), and a request takes the lowest free block of
// its size's current page. So blocks are handed out in address order, whatever order the
// collector freed them in: the new objects of a script lie one after the other, and the sweep,
// which walks objects from the newest, meets them in falling address order, which the
// processor fetches ahead. Neither allocating nor freeing reads or writes the block itself (no
// free-list link), so a block the sweep frees costs a bit in a page header, not a write into
// memory that is no longer in use. Pages are cut from 512 KiB slabs of the C heap. It relies
// on the interpreter passing each block's true size when resizing or freeing it. The heap
// counts its live blocks plus one reference held by luaL_newstate while it creates the state,
// and releases its slabs and itself when the count reaches zero, which lua_close's last free
// does.
class SmallBlockHeap {
public:
    static constexpr size_t kGranule = 16; // every block keeps the C heap's 16-byte alignment
    static constexpr size_t kMaxSmall = 512;
    static constexpr size_t kClasses = kMaxSmall / kGranule + 1;
    static constexpr size_t kPageBytes = 16 * 1024; // pages are aligned to their size
    static constexpr size_t kPageGranules = kPageBytes / kGranule;
    static constexpr size_t kMapWords = kPageGranules / 64;
    static constexpr size_t kSlabPages = 32;

    static SmallBlockHeap* Create() {
        void* mem = std::malloc(sizeof(SmallBlockHeap));
        return mem ? new (mem) SmallBlockHeap() : nullptr;
    }

    static bool IsSmall(size_t n) { return n <= kMaxSmall; }
    static size_t ClassOf(size_t n) { return (n + kGranule - 1) / kGranule; }

    void* Allocate(size_t n) {
        void* p = IsSmall(n) ? AllocateSmall(ClassOf(n)) : std::malloc(n);
        if (p != nullptr) mLive++;
        return p;
    }

    void Release(void* p, size_t n) {
        if (IsSmall(n)) FreeSmall(p, ClassOf(n));
        else std::free(p);
        Unref();
    }

    void* Resize(void* p, size_t osize, size_t nsize) {
        if (!IsSmall(osize) && !IsSmall(nsize)) return std::realloc(p, nsize);
        if (IsSmall(osize) && IsSmall(nsize) && ClassOf(osize) == ClassOf(nsize)) return p;
        void* q = Allocate(nsize);
        if (q == nullptr) return nullptr; // the old block stays valid
        std::memcpy(q, p, osize < nsize ? osize : nsize);
        Release(p, osize);
        return q;
    }

    void Unref() {
        if (--mLive == 0) Destroy();
    }

    // The common cases without any call: a small block from its size's current page, and a
    // small block given back while others stay alive. Both return false when the general path
    // must run.
    bool TryAllocateFromList(size_t n, void** out) {
        if (!IsSmall(n)) return false;
        Page* page = mCurrent[ClassOf(n)];
        if (page == nullptr) return false;
        void* p = TakeLowest(page);
        if (p == nullptr) return false;
        mLive++;
        *out = p;
        return true;
    }
    bool TryReleaseToList(void* p, size_t n) {
        if (!IsSmall(n) || mLive <= 1) return false;
        FreeSmall(p, ClassOf(n));
        mLive--;
        return true;
    }

    // Every case of the allocator function (kept out of line so the fast paths stay small).
    __attribute__((noinline)) void* General(void* ptr, size_t osize, size_t nsize) {
        if (nsize == 0) {
            if (ptr != nullptr) Release(ptr, osize);
            return nullptr;
        }
        if (ptr == nullptr) return Allocate(nsize);
        return Resize(ptr, osize, nsize);
    }

private:
    // The header at the start of each page.
    struct Page {
        Page* nextPartial; // the next page of this size with free blocks
        uint32_t cls;
        uint32_t scan;  // no free block starts in a bitmap word below this one
        bool listed;    // the size's current page or on its list of pages with free blocks
        uint64_t freeMap[kMapWords];
    };
    static constexpr size_t kFirstGranule = (sizeof(Page) + kGranule - 1) / kGranule;

    SmallBlockHeap() = default;

    static Page* PageOf(void* p) { return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(p) & ~(kPageBytes - 1)); }

    // The lowest free block of a page, or null when it has none.
    void* TakeLowest(Page* page) {
        for (uint32_t w = page->scan; w < kMapWords; w++) {
            const uint64_t bits = page->freeMap[w];
            if (bits == 0) continue;
            page->freeMap[w] = bits & (bits - 1);
            page->scan = w;
            const size_t granule = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
            char* p = reinterpret_cast<char*>(page) + granule * kGranule;
            Unpoison(p, page->cls * kGranule);
            return p;
        }
        page->scan = kMapWords;
        return nullptr;
    }

    void* AllocateSmall(size_t cls) {
        for (;;) {
            if (Page* page = mCurrent[cls]) {
                if (void* p = TakeLowest(page)) return p;
                page->listed = false; // full: a free in it lists it again
            }
            Page* next = mPartial[cls];
            if (next == nullptr) break;
            mPartial[cls] = next->nextPartial;
            mCurrent[cls] = next;
        }
        Page* page = NewPage(cls);
        mCurrent[cls] = page;
        return page != nullptr ? TakeLowest(page) : nullptr;
    }

    void FreeSmall(void* p, size_t cls) {
        Page* page = PageOf(p);
        const size_t granule = (reinterpret_cast<uintptr_t>(p) & (kPageBytes - 1)) / kGranule;
        const uint32_t w = static_cast<uint32_t>(granule / 64);
        page->freeMap[w] |= uint64_t(1) << (granule % 64);
        if (w < page->scan) page->scan = w;
        if (!page->listed) {
            page->listed = true;
            page->nextPartial = mPartial[cls];
            mPartial[cls] = page;
        }
        Poison(p, cls * kGranule);
    }

    Page* NewPage(size_t cls) {
        if (mNextPage == mSlabEnd && !NewSlab()) return nullptr;
        Page* page = new (mNextPage) Page();
        mNextPage += kPageBytes;
        page->nextPartial = nullptr;
        page->cls = static_cast<uint32_t>(cls);
        page->scan = 0;
        page->listed = true;
        for (size_t g = kFirstGranule; g + cls <= kPageGranules; g += cls)
            page->freeMap[g / 64] |= uint64_t(1) << (g % 64);
        Poison(reinterpret_cast<char*>(page) + kFirstGranule * kGranule, kPageBytes - kFirstGranule * kGranule);
        return page;
    }

    // Pages are cut from slabs of kSlabPages, taken from the C heap one at a time (one large
    // block rather than an aligned block per page, which would leave the C heap a gap beside
    // each page). A slab is linked through its first bytes; its pages start at the first page
    // boundary after them.
    bool NewSlab() {
        char* slab = static_cast<char*>(std::malloc((kSlabPages + 1) * kPageBytes));
        if (slab == nullptr) return false;
        *reinterpret_cast<char**>(slab) = mSlabs;
        mSlabs = slab;
        const uintptr_t first = (reinterpret_cast<uintptr_t>(slab) + sizeof(char*) + kPageBytes - 1) & ~(kPageBytes - 1);
        mNextPage = reinterpret_cast<char*>(first);
        mSlabEnd = mNextPage + kSlabPages * kPageBytes;
        return true;
    }

    void Destroy() {
        char* slab = mSlabs;
        while (slab != nullptr) {
            char* next = *reinterpret_cast<char**>(slab);
            Unpoison(slab, (kSlabPages + 1) * kPageBytes);
            std::free(slab);
            slab = next;
        }
        this->~SmallBlockHeap();
        std::free(this);
    }

    // Under the address sanitizer, free blocks are poisoned so that use after free of a script
    // object is still caught.
    static void Poison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(p, n);
#else
        (void)p;
        (void)n;
#endif
    }
    static void Unpoison(void* p, size_t n) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(p, n);
#else
        (void)p;
        (void)n;
#endif
    }

    Page* mCurrent[kClasses] = {};
    Page* mPartial[kClasses] = {};
    char* mSlabs = nullptr;
    char* mNextPage = nullptr; // the next page of the newest slab to hand out
    char* mSlabEnd = nullptr;
    size_t mLive = 1; // luaL_newstate's reference
};

void* HeapAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    SmallBlockHeap* heap = static_cast<SmallBlockHeap*>(ud);
    if (ptr == nullptr) {
        void* p;
        if (heap->TryAllocateFromList(nsize, &p)) return p;
    } else if (nsize == 0 && heap->TryReleaseToList(ptr, osize)) {
        return nullptr;
    }
    return heap->General(ptr, osize, nsize);
}

int DefaultPanic(lua_State* L) {
    const char* msg = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", msg ? msg : "?");
    std::fflush(stderr);
    return 0;
}

} // namespace

lua_State* luaL_newstate() {
    SmallBlockHeap* heap = SmallBlockHeap::Create();
    if (heap == nullptr)
        return nullptr;
    lua_State* L = lua_newstate(HeapAlloc, heap);
    heap->Unref(); // from here on the state's blocks keep the heap alive
    if (L)
        lua_atpanic(L, DefaultPanic);
    return L;
}
