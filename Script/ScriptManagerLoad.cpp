// Script loading: the engine's luaL_loadfile (a script file read through the file system from its
// enciphered twin, whole 8-byte blocks deciphered, the rest as it is; the plain file when the
// twin is missing, so that people writing a game can edit plain scripts), loading and running a
// whole script, the pending start script, the project script and the system file.
// Invariant: every file opened here is closed and every buffer given back on every path; a
// reader never trusts the file's size beyond the bytes it actually read.
#include <cerrno>

#include "Core/Blowfish.h"
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "Core/File/FileScratch.h"
#include "Platform/File/PlatformError.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptInternal.h"
#include "Script/ScriptManager.h"

namespace {

const Blowfish &DataCipher() {
    static const Blowfish *spCipher = [] {
        auto *cipher = new Blowfish();
        cipher->Init();
        return cipher;
    }();
    return *spCipher;
}

struct WholeBuffer {
    const char *mpBytes;
    size_t mSize;
    bool mbDone;
};

const char *ReadWholeBuffer(lua_State *, void *data, size_t *size) {
    auto *buffer = static_cast<WholeBuffer *>(data);
    if (buffer->mbDone) {
        *size = 0;
        return nullptr;
    }
    buffer->mbDone = true;
    *size = buffer->mSize;
    return buffer->mpBytes;
}

// Opens a script for reading: the enciphered twin first, then the plain file.
FileInterface *OpenScript(FileSysBase *fs, const char *name, bool &enciphered) {
    if (fs == nullptr)
        return nullptr;
    PlatformError::SetLast(0);
    enciphered = true;
    if (FileInterface *twin = fs->OpenFile(ScriptManager::GetEncipheredName(name), FileInterface::eModeRead, 1))
        return twin;
    enciphered = false;
    return fs->OpenFile(name, FileInterface::eModeRead, 1);
}

// The platform's text for the failure of the last open; a name no folder or archive holds
// never reached the platform and reads as a missing file.
std::string OpenFailureText() {
    const int error = PlatformError::GetLast();
    return PlatformError::Describe(error != 0 ? error : ENOENT);
}

} // namespace

String ScriptManager::GetEncipheredName(const String &name) {
    String twin = name;
    twin.SetExtension("lenc");
    return twin;
}

bool ScriptManager::HasEncipheredScript(const String &name) {
    FileSysBase *fs = FileSysBase::GetInstance();
    return fs != nullptr && !name.empty() && fs->ExistFile(GetEncipheredName(name));
}

int ScriptManager::LoadScriptFile(lua_State *L, const char *name) {
    if (name == nullptr)
        name = ""; // standard input is never read: a missing name fails like a missing file
    const int top = lua_gettop(L);
    lua_pushfstring(L, "@%s", name);
    FileSysBase *fs = FileSysBase::GetInstance();
    bool enciphered = false;
    FileInterface *file = OpenScript(fs, name, enciphered);
    if (file == nullptr) {
        lua_pushfstring(L, "cannot read %s: %s", name, OpenFailureText().c_str());
        lua_remove(L, top + 1);
        return LUA_ERRFILE;
    }
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->CheckLoadBudget();
    const int32_t size = file->GetSize();
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    FileScratchArea buffer(n + 1);
    const uint32_t read = buffer.Data() != nullptr ? file->Read(buffer.Data(), static_cast<uint32_t>(n)) : 0;
    fs->CloseFile(file);
    if (buffer.Data() == nullptr || read != n) {
        lua_pushfstring(L, "cannot read %s: %s", name, buffer.Data() == nullptr ? "not enough memory" : "short read");
        lua_remove(L, top + 1);
        return LUA_ERRFILE;
    }
    char *bytes = reinterpret_cast<char *>(buffer.Data());
    if (enciphered)
        DataCipher().DecryptBuffer(bytes, Blowfish::WholeBlockBytes(n));
    bytes[n] = '\0';
    WholeBuffer whole{bytes, n, false};
    const int status = lua_load(L, &ReadWholeBuffer, &whole, name);
    lua_remove(L, top + 1);
    return status;
}

bool ScriptManager::DoLoad(const String &name) {
    lua_State *M = GetState();
    if (M == nullptr || !MayRunScripts())
        return false;
    ScriptInternal::ManagerData &data = ScriptInternal::Data();
    bool ran = false;
    ScriptInternal::RunProtected(M, [&](lua_State *L) {
        if (luaL_loadfile(L, name.c_str()) == 0) {
            if (lua_pcall(L, 0, LUA_MULTRET, 0) == 0) {
                ran = true;
            } else {
                size_t length = 0;
                const char *message = lua_tolstring(L, -1, &length);
                ConsoleBase &console = ConsoleOut(0);
                console << "ScriptManager::DoLoad( " << name << " ) Error: ";
                console.Write(message != nullptr ? message : "", message != nullptr ? length : 0);
                console << "\n";
            }
        }
        lua_settop(L, 0);
        // Raw reads: a globals metatable that objects to unknown names must not cut these short.
        lua_pushstring(L, "OnSetupAgent");
        lua_rawget(L, LUA_GLOBALSINDEX);
        data.mAgentSetupCallbacks.Add(luaL_ref(L, LUA_GLOBALSINDEX));
        lua_pushstring(L, "qvSetErrorOnGlobalCreation");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pcall(L, 0, 0, 0);
        lua_settop(L, 0);
    });
    if (!ran) {
        ScriptOutput(0) << "ScriptManager::DoLoad:\"" << name << "\" failed to load.\n";
        return false;
    }
    data.mCurrentScriptName = name;
    return true;
}

void ScriptManager::SetStartScript(const String &name, bool loaded) {
    ScriptInternal::Data().mPendingStartScript = name;
    ScriptInternal::Data().mbPendingLoaded = loaded;
}

const String &ScriptManager::GetStartScript() { return ScriptInternal::Data().mPendingStartScript; }

const String &ScriptManager::GetCurrentScriptName() { return ScriptInternal::Data().mCurrentScriptName; }

void ScriptManager::SetCurrentScriptName(const String &name) { ScriptInternal::Data().mCurrentScriptName = name; }

const DCArray<int> &ScriptManager::GetAgentSetupCallbacks() { return ScriptInternal::Data().mAgentSetupCallbacks; }

void ScriptManager::AddAgentSetupCallback(lua_State *L, int index) {
    lua_checkstack(L, 2);
    if (index >= 1 && index <= lua_gettop(L))
        lua_pushvalue(L, index);
    else
        lua_pushnil(L);
    ScriptInternal::Data().mAgentSetupCallbacks.Add(luaL_ref(L, LUA_GLOBALSINDEX));
}

void ScriptManager::LoadProjectScript() {
    auto read = GetScriptHooks().mpGetPreferenceString;
    String script;
    if (read == nullptr || !read(Symbol("Project Script"), script))
        return;
    Initialize();
    if (!script.empty())
        DoLoad(script);
}

void ScriptManager::RunSystemFile() {
    lua_State *M = GetState();
    auto read = GetScriptHooks().mpGetPreferenceString;
    String file;
    if (M == nullptr || !MayRunScripts() || read == nullptr || !read(Symbol("LUA System File"), file) || file.empty())
        return;
    if (!HasEncipheredScript(file))
        return;
    // A failing system file is dropped silently.
    ScriptInternal::RunProtected(M, [&file](lua_State *L) {
        lua_getfield(L, LUA_GLOBALSINDEX, "qvDoSystemFile");
        lua_pushstring(L, file.c_str());
        lua_pcall(L, 1, 0, 0);
    });
}
