// Fuzz target for the "imap" reader: arbitrary bytes become input-mapper files in a memory-backed
// folder and are loaded by name through the object cache, as the game loads them. The first
// byte chooses between the bytes as a whole file and the bytes as a body behind a well-formed
// header in one of the magic forms (so the fuzzer reaches the body reader through every
// scrambling); the second byte chooses the form.
// Whatever the input, loading must end without a crash, a leak or an out-of-bounds access; a
// mapper handed out must be loaded, inactive, with no cached references and no callbacks; and a
// loaded mapper must survive a round of activation, events for its own codes, a dispatch and
// deactivation (no script state exists, so every function lookup finds nothing).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/Input/InputMapper.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

#include "FuzzWorld.h"

using namespace metastream_test;

namespace {

using FuzzWorld::Check;

struct World : FuzzWorld::MemoryWorld {
    std::vector<GeneratedClass> classes;
    World() {
        InitializeSerializeMetaOperations();
        classes = ClassesOf({GetMetaClassDescription<InputMapper>(), GetMetaClassDescription<InputMapper::EventMapping>(),
                             GetMetaClassDescription<DCArray<InputMapper::EventMapping>>(),
                             GetMetaClassDescription<String>()});
        InputMapper::SetInputEnabled(true);
    }
};

void Exercise(InputMapper &mapper) {
    for (int i = 0; i < mapper.GetMappingCount(); ++i) {
        const InputMapper::EventMapping &mapping = *mapper.GetMapping(i);
        Check(mapping.mFunctionRef == 0 && mapping.mCallbacks.IsEmpty());
    }
    mapper.SetActive(true);
    InputMapper::DispatchEvents();
    for (int i = 0; i < mapper.GetMappingCount() && i < 64; ++i) {
        const InputMapper::EventMapping &mapping = *mapper.GetMapping(i);
        InputMapper::PostEvent(mapping.mInputCode, mapping.mEvent, 0.5f, 0.5f, nullptr, -1,
                               (i & 1) != 0 ? &mapper : nullptr);
    }
    InputMapper::DispatchEvents();
    Check(InputMapper::GetQueuedEventCount() == 0);
    mapper.SetActive(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (!FuzzWorld::PutWholeOrBody(data, size, sWorld->classes, sWorld->Dir(), "fuzz.imap"))
        return 0;

    ObjCacheMgr &cache = sWorld->cache;
    {
        Handle<InputMapper> handle = cache.RetrieveObject("fuzz.imap", nullptr);
        InputMapper *mapper = handle.GetObject();
        if (mapper != nullptr) {
            HandleObjectInfo *record = handle.GetHandleObjectInfo();
            Check(record->IsLoaded() && !record->IsFailed() && !mapper->IsActive());
            Check(mapper->GetObjectInfo() == record);
            Exercise(*mapper);
            Check(record->mLockCount == 0);
        } else {
            Check(handle.IsFailed());
        }
    }
    FuzzWorld::ReleaseAll(cache);
    return 0;
}
