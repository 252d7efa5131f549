// Fuzz target for the script loader's road: scripts read by name through the file system from
// their enciphered twin (".lenc": the engine's data cipher over the whole 8-byte blocks, the rest
// plain) or, when a name has no twin, from the plain file, compiled (text or precompiled chunks)
// and run in the engine's script state by ScriptManager::DoLoad, loading each other with dofile,
// loadfile and require as the demo game's scripts do, then a few frames of the script manager.
// The input is a set of files (FuzzRecords.h) in a game folder on disk; each record's kind picks
// one of the names below. Flag bit 0: the bytes of a ".lenc" record are the plain script and
// are enciphered here as the demo's packer does; otherwise they are the twin's stored bytes.
// Scripts run under the budget of ScriptFuzzBudget.h; io, os, debug and native libraries are out
// of reach, and the file loaders take bare names only, so a script reads nothing but the folder.
// (The engine's "error" only reports; the checks raise their errors with assert.)
// Whatever the input, nothing may crash or leak, no error may escape into engine code, and the
// shutdown must leave no script object behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Blowfish.h"
#include "Core/Console.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaRegistration.h"
#include "FuzzDisk.h"
#include "FuzzRecords.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptFuzzBudget.h"
#include "FuzzWorld.h"

namespace {

// The demo game's script names, each plain and as its twin: the boot script runs a file with
// dofile and names a module with require, whose plain file is named exactly like the module.
const char *const kNames[] = {"_boot.lua", "_boot.lenc", "demo_world.lua", "demo_world.lenc", "demo_story", "demo_story.lenc"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// What a script may not reach. The loaders keep their road through the engine's loader but take
// bare names only (the checks use functions taken before any script runs).
const char kPrelude[] =
    "io = nil os = nil debug = nil collectgarbage = nil gcinfo = nil newproxy = nil string.rep = nil "
    "package.loadlib = nil package.cpath = '' "
    "local find, assert0, dofile0, loadfile0, search0, type0 = string.find, assert, dofile, loadfile, package.loaders[2], type "
    "local function bare(n) assert0(type0(n) == 'string' and not find(n, '[/\\\\:]'), 'bare names only') return n end "
    "package.loaders = { package.loaders[1], function(n) return search0(bare(n)) end } "
    "dofile = function(n) return dofile0(bare(n)) end "
    "loadfile = function(n) return loadfile0(bare(n)) end";

struct World {
    FileSysBase fileSystem;
    World() {
        FuzzWorld::QuietConsole();
        const MetaSubsystemRegistration core[] = {&InitializeCoreMetaClassDescriptions};
        RunMetaRegistrations(core);
    }
};

bool EndsWith(const std::string &text, const char *suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    const std::string root = FuzzDisk::Folder() + "scripts/";
    PlatformFolder::RemoveTree(root.c_str());
    PlatformFolder::MakeDirectories(root.c_str());
    for (FuzzRecords::Record &record : FuzzRecords::Split(data, size, 2 * kNameCount)) {
        const std::string name = kNames[record.mKind % kNameCount];
        if ((data[0] & 1) != 0 && EndsWith(name, ".lenc")) {
            Blowfish cipher;
            cipher.Init();
            cipher.EncryptBuffer(record.mBytes.data(), Blowfish::WholeBlockBytes(record.mBytes.size()));
        }
        FuzzDisk::Write("scripts/" + name, record.mBytes);
    }
    FileSysBase &fileSystem = sWorld->fileSystem;
    DirectoryWin32 *folder = new DirectoryWin32();
    folder->Initialize(String(root.c_str()), false, 0);
    fileSystem.SetRootDirectory(FileSysBase::eRootGameData, folder);
    fileSystem.AddDirectory(folder, true);

    ScriptManager::SetThreadedScriptCalls(true);
    ScriptManager::Initialize();
    lua_State *L = ScriptManager::GetState();
    if (L == nullptr)
        std::abort();
    if (luaL_dostring(L, kPrelude) != 0)
        std::abort();
    lua_settop(L, 0);
    ScriptFuzzBudget::Start(L);
    ScriptManager::HasEncipheredScript("_boot.lua");
    ScriptManager::DoLoad("_boot.lua");
    for (int frame = 0; frame < 3 && ScriptManager::GetState() != nullptr; ++frame)
        ScriptManager::Update(0.5f);
    if (lua_State *M = ScriptManager::GetState())
        if (lua_gettop(M) != 0)
            std::abort(); // the loader left something behind on the main stack
    ScriptManager::Shutdown();
    if (ScriptObject::sLiveCount != 0 || ScriptManager::GetMappedObjectCount() != 0)
        std::abort();

    fileSystem.RemoveDirectoryA(folder);
    delete folder;
    fileSystem.ClearRoots();
    return 0;
}
