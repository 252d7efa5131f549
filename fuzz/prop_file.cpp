// Fuzz target for the "prop" reader: arbitrary bytes become property-set files in a
// memory-backed folder and are loaded by name through the object cache, as the game loads them
// (the record's load, the post-load queue, parents attached and loaded by name). The first byte
// chooses between the bytes as whole files and the bytes as bodies behind a well-formed header
// in one of the magic forms (so the fuzzer reaches the body reader through every scrambling),
// the second byte the form; a 0xFF byte splits the rest into a first file, "fuzz.prop", and a
// second one, "base.prop", that the first may name as its parent (or itself, or both in turn).
// Whatever the input, loading must end without a crash, a leak, an out-of-bounds access or an
// endless search, every search over the loaded sets must end, a set handed out must be loaded,
// and the cache must be left consistent (nothing loading, the post-load queue empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    World() {
        classes = ClassesOf({GetMetaClassDescription<PropertySet>(), GetMetaClassDescription<Flags>()});
    }
};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Every kind of search over a loaded set, each of which must end.
void Exercise(PropertySet &set) {
    const Symbol keys[] = {Symbol("a"), Symbol("speed"), Symbol(uint64_t(0x1234))};
    for (const Symbol &key : keys) {
        set.GetKeyInfo(key, false, true);
        set.GetKeyOwnerHandle(key);
        set.GetKeyDefiningSet(key);
        int value = 0;
        set.GetKeyValue(key, value, 1);
    }
    Set<Symbol> all;
    set.GetKeys(all, true);
    Set<Handle<PropertySet>> parents;
    set.GetParents(parents, true);
    set.CountDefinedKeys();
    set.SetKeyValue<int>(Symbol("touched"), 1);
    PropertySet::ProcessModifiedSets();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 2)
        return 0;
    std::string rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::string first = rest, second;
    const size_t split = rest.find('\xFF');
    if (split != std::string::npos) {
        first = rest.substr(0, split);
        second = rest.substr(split + 1);
    }
    if ((data[0] & 1) == 0) {
        const std::vector<MagicForm> &forms = AllMagicForms();
        const MagicForm &form = forms[data[1] % forms.size()];
        first = GenerateStream(form, sWorld->classes, first);
        second = GenerateStream(form, sWorld->classes, second);
    }
    MemoryDirectory &dir = sWorld->fs.mDirectory;
    dir.mbTrackInfo = (data[0] & 2) == 0;
    dir.mbDebugStrings = (data[0] & 4) == 0;
    dir.Put("fuzz.prop", first);
    dir.Put("base.prop", second);

    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<PropertySet> handle = cache.RetrieveObject("fuzz.prop", nullptr);
        PropertySet *set = handle.GetObject();
        if (set != nullptr) {
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            Check(record->IsLoaded() && !record->IsFailed() && !record->IsLoading());
            Exercise(*set);
        } else {
            Check(handle.IsFailed());
        }
        Check(PropertySet::GetPostLoadDepth() == 0);
    }
    // Everything goes again, so the next input starts from an empty cache.
    cache.ReleaseAllNonPurgeable();
    cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(cache.GetFiledCount() == 0);
    return 0;
}
