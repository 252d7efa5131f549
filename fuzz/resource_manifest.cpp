// Fuzz target for the resource manifest reader: arbitrary bytes become a manifest file in a
// memory-backed folder of the file system, and the script function ResourceLoadManifest reads it
// through a meta stream and preloads every name it holds through the object cache, as a game
// does at start-up. The folder also holds two small prop files (one inheriting from the other)
// and a rules file, so names that the fuzzer spells right reach real loads. The first byte
// chooses how the input becomes a file (FuzzStreamInput.h), around a manifest that
// ResourceSaveManifest wrote. Whatever the input, the call must end without a crash, a leak or an
// out-of-bounds read, raise no script error, and leave the cache empty for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/Rules.h"
#include "Script/Lua/lauxlib.h"
#include "Script/ScriptManager.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "Types/TypeRegistration.h"

#include "FuzzStreamInput.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void WriteFile(const char *name, const std::function<int(MetaStream &)> &write) {
    MetaStream stream;
    Check(stream.Open(String((std::string("M:\\") + name).c_str()), MetaStream::eMetaStream_Write));
    Check(write(stream) == eMetaOpSucceed);
    Check(stream.Close());
}

// Runs a line of script; a script error is a failure.
void Run(const char *line) {
    lua_State *L = ScriptManager::GetState();
    Check(luaL_loadstring(L, line) == 0 && lua_pcall(L, 0, 0, 0) == 0);
    lua_settop(L, 0);
}

void Empty(ObjCacheMgr &cache) {
    PropertySet::ProcessModifiedSets();
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
}

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    std::string sampleBody;

    World() {
        InitializeAllMetaClassDescriptions();
        ScriptManager::AddFunctionList(&GetResourceScriptFunctions());
        ScriptManager::Initialize();
        Check(ScriptManager::GetState() != nullptr);
        WriteFile("base.prop", [](MetaStream &stream) {
            PropertySet set;
            set.SetKeyValue<int>(Symbol("K"), 1);
            return PerformMetaSerialize(&set, &stream);
        });
        WriteFile("child.prop", [this](MetaStream &stream) {
            PropertySet set;
            set.AddParent(Handle<PropertySet>(cache.RetrieveObject(String("base.prop"), nullptr)), false);
            set.SetKeyValue<float>(Symbol("F"), 2.0f);
            return PerformMetaSerialize(&set, &stream);
        });
        WriteFile("quests.rules", [](MetaStream &stream) {
            Rules rules;
            rules.AddRule(String("door"));
            return PerformMetaSerialize(&rules, &stream);
        });
        Empty(cache);
        // The sample: what the function writes for a cache holding those three records.
        {
            HandleBase held[] = {cache.RetrieveObject(String("child.prop"), nullptr),
                                 cache.RetrieveObject(String("quests.rules"), nullptr),
                                 cache.RetrieveObject(String("base.prop"), nullptr)};
            Run("ResourceSaveManifest('sample.manifest')");
        }
        const std::string plain = "ERTM" + DescrambleVersion3(fs.mDirectory.Get("sample.manifest"));
        Check(SplitPlainFile(plain, classes, sampleBody));
        fs.mDirectory.DeleteFile(String("sample.manifest"));
        Empty(cache);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzStreamInput::Put(data, size, sWorld->classes, sWorld->sampleBody, sWorld->fs.mDirectory, "fuzz.manifest"))
        return 0;
    Run("ResourceLoadManifest('fuzz.manifest')");
    Check(PropertySet::GetPostLoadDepth() == 0);
    Empty(sWorld->cache);
    Check(sWorld->cache.GetFiledCount() == 0);
    return 0;
}
