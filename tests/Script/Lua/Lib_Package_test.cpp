// Package library: require through preload and the exact-name script searcher, loading once,
// true for modules that return nothing, loop detection, missing modules, module/seeall and the
// package table's fixed fields.
#include "Lib_Support.h"

#include <map>
#include <string>

namespace {

// Scripts served by name to luaL_loadfile, counting reads.
std::map<std::string, std::string> gScripts;
std::map<std::string, int> gReads;

// Stands in for reading a file and keeps the loader's contract: one value is left on the stack,
// either the compiled chunk or an error message, and the status tells which. A null name is looked
// up as empty text.
int MapLoader(lua_State* L, const char* filename) {
    std::string name = filename ? filename : "";
    auto it = gScripts.find(name);
    if (it == gScripts.end()) {
        lua_pushfstring(L, "cannot read %s: No such file or directory", name.c_str());
        return LUA_ERRFILE;
    }
    // Counted before compiling, so a script with a syntax error counts as read too.
    gReads[name]++;
    // The name goes in without a leading '@' or '=', which is why syntax errors show it as [string
    // "broken"].
    return luaL_loadbuffer(L, it->second.data(), it->second.size(), name.c_str());
}

// Replaces file access by the two maps above, so a test puts a script into gScripts, calls require
// through Run, and checks the returned text or the count in gReads. MapLoader looks the name up at
// each call, so scripts can be added after SetUp.
class LibPackage : public LibTest {
protected:
    void SetUp() override {
        // The base class creates L, which luaL_setfileloader needs below.
        LibTest::SetUp();
        // The maps are globals and outlive a single test, unlike the Lua state, so they are
        // emptied here.
        gScripts.clear();
        gReads.clear();
        luaL_setfileloader(L, MapLoader);
    }
};

// The second require must return the very table stored in package.loaded, and the empty gReads
// shows that the file loader was not reached.
TEST_F(LibPackage, PreloadIsUsedWithoutTouchingFiles) {
    Run("package.preload.pre = function(name) return {name = name} end");
    EXPECT_EQ(Run("return require('pre').name, require('pre') == package.loaded.pre"), "pre|true");
    EXPECT_TRUE(gReads.empty());
}

// 'silent' raises the global loads each time it runs, so 1 after two requires proves a single run.
// 'valued' receives the module name through '...'.
TEST_F(LibPackage, ScriptFileIsLoadedOnceAndNothingStoresTrue) {
    gScripts["silent"] = "loads = (loads or 0) + 1";
    gScripts["valued"] = "local name = ... return {n = name}";
    EXPECT_EQ(Run("return require('silent'), require('silent'), loads"), "true|true|1");
    EXPECT_EQ(gReads["silent"], 1);
    EXPECT_EQ(Run("return package.loaded.silent"), "true");
    EXPECT_EQ(Run("return require('valued').n"), "valued");
}

// A script that can't be read or compiled ends the search with an error naming module and file; it
// is not reported as "not found".
TEST_F(LibPackage, MissingModuleNamesTheFile) {
    EXPECT_EQ(Run("require('absent')"),
              "error: error loading module 'absent' from file 'absent':\n\t"
              "cannot read absent: No such file or directory");
    gScripts["broken"] = "x = = 1";
    EXPECT_EQ(Run("require('broken')"),
              "error: error loading module 'broken' from file 'broken':\n\t"
              "[string \"broken\"]:1: unexpected symbol near '='");
}

TEST_F(LibPackage, NoSearcherFindsAndLoops) {
    // The replaced loaders stay in place for the next Run, as both use the same state. A searcher
    // that returns a string adds it to the "not found" message.
    Run("package.loaders = {function(n) return '\\n\\tnot here' end}");
    EXPECT_EQ(Run("require('nothing')"), "error: test:1: module 'nothing' not found:\n\tnot here");
    Run("package.loaders = 5");
    EXPECT_EQ(Run("require('x')"), "error: test:1: 'package.loaders' must be a table");
}

// The inner require runs while the outer one is still loading the same name. The text is searched
// for instead of compared whole, because a position may stand in front of it.
TEST_F(LibPackage, RequireLoopIsReported) {
    gScripts["selfish"] = "require('selfish')";
    std::string r = Run("require('selfish')");
    EXPECT_NE(r.find("loop or previous error loading module 'selfish'"), std::string::npos) << r;
}

TEST_F(LibPackage, ModuleAndSeeall) {
    // module switches the chunk to the new module's table, so area and kind become its fields;
    // package.seeall keeps type and print reachable from there.
    gScripts["shapes"] = "module(..., package.seeall) function area(w, h) return w * h end kind = type(print)";
    EXPECT_EQ(Run("require('shapes') return shapes.area(3, 4), shapes.kind, shapes._NAME, shapes._M == shapes"),
              "12|function|shapes|true");
    // _PACKAGE is the name up to and including its last dot. It can be read without a prefix
    // because module has already switched the chunk's environment.
    EXPECT_EQ(Run("module('a.b.c') return _PACKAGE"), "a.b.");
    // With conflict holding a number, 'conflict.sub' has no table to go into.
    Run("conflict = 1");
    EXPECT_EQ(Run("module('conflict.sub')"), "error: test:1: name conflict for module 'conflict.sub'");
}

TEST_F(LibPackage, FixedFields) {
    EXPECT_EQ(Run("return #package.loaders, package.config"), "2|\\\n;\n?\n!\n-");
    EXPECT_EQ(Run("return package.loaded == debug.getregistry()._LOADED, type(package.preload)"), "true|table");
    EXPECT_EQ(Run("return loadlib == package.loadlib, type(package.path), type(package.cpath)"), "true|string|string");
    EXPECT_EQ(Run("return (package.path:find('!', 1, true))"), "nil");  // '!' became the executable's folder
    // The third result tells the stages apart: 'open' when the library can't be loaded, 'init'
    // when it loads but lacks the symbol. The message is left out, as its wording belongs to the
    // system's loader.
    EXPECT_EQ(Run("local f, msg, where = package.loadlib('/nonexistent/lib.so', 'f') return f, where"), "nil|open");
    EXPECT_EQ(Run("local f, msg, where = package.loadlib('libm.so.6', 'no_such_symbol_here') return f, where"), "nil|init");
    EXPECT_EQ(Run("return type(package.loadlib('libm.so.6', 'cos'))"), "function");
}

} // namespace
