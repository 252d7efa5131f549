// Fuzz target for the "chore" reader: the input becomes "fuzz.chore" in a folder on disk
// (fuzz/FuzzDisk.h) and is loaded by name through the object cache, as the game loads chores:
// the dependency list loads what it names, embedded objects (chores inside chores included) get
// records of their own. A chore handed out gets SetLength(0), is written by our writer and read
// back, and the two must agree on their counts; afterwards the cache is flushed and the unheld
// records freed, so no record of the chore or of its embedded objects is left.
//
// Input: [0] bit 0: the rest is a chore body behind a header whose class table lists the types a
// chore is read through (tools/demo-pack/ChoreBody.h), else the rest is the whole file. Seeds:
// tools/generators/anim_resources.py chore-seeds (the generator's chores and the demo's).
//
// Whatever the input: no crash, leak or access out of bounds; a loaded chore's counts equal its
// lists, every agent index names a resource, and what our writer writes reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreResource.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "FuzzDisk.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/demo-pack/ChoreBody.h"
#include "Types/TypeRegistration.h"

namespace {

struct World {
    metastream_test::MemoryFileSystem memory;
    DirectoryWin32 disk;
    ObjCacheMgr cache;
    World() : disk(String(FuzzDisk::Folder().c_str()), false) {
        // Messages about rejected input are expected; keep them off the debug output.
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        memory.mFileSystem.AddDirectory(&disk, false);
    }
};

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckWhole(const Chore &chore) {
    Check(chore.mNumResources == chore.GetNumResources());
    Check(chore.mNumAgents == chore.GetNumAgents());
    for (int a = 0; a < chore.GetNumAgents(); ++a) {
        const ChoreAgent &agent = *chore.GetChoreAgent(a);
        Check(agent.GetChore() == &chore);
        for (int i = 0; i < agent.GetNumResources(); ++i)
            Check(agent.GetResourceIndex(i) >= 0 && agent.GetResourceIndex(i) < chore.GetNumResources());
    }
    for (int r = 0; r < chore.GetNumResources(); ++r)
        Check(chore.GetResource(r)->GetChore() == &chore);
}

// A property set whose stored flags mark it not serializable is skipped by the writer ("Cannot
// serialize"), so a chore holding one writes a file that does not read back; the round trip is
// asked only of chores whose sets and embedded objects can all be written.
bool Writable(const PropertySet &set) { return (set.mPropertyFlags.mFlags & PropertySet::eNotSerializable) == 0; }

bool Writable(const Chore &chore) {
    if (!Writable(chore.mEditorProps))
        return false;
    for (int r = 0; r < chore.GetNumResources(); ++r) {
        const ChoreResource &resource = *chore.GetResource(r);
        if (!Writable(resource.mResourceProperties))
            return false;
        if (resource.mbEmbedded && resource.mhObject.GetHandleObjectInfo() != nullptr) {
            const HandleObjectInfo *record = resource.mhObject.GetHandleObjectInfo();
            if (record->mpObject != nullptr && record->GetType() == GetMetaClassDescription<PropertySet>() &&
                !Writable(*static_cast<const PropertySet *>(record->mpObject)))
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    FuzzDisk::Write("fuzz.chore", (data[0] & 1) != 0 ? chore_body::WrapBody(rest) : rest);
    {
        Handle<Chore> handle(String("fuzz.chore"));
        if (Chore *chore = handle.GetObject()) {
            CheckWhole(*chore);
            chore->SetLength(0.0f);
            Check(!(chore->mLength < 0.0f));
            if (Writable(*chore)) {
                MetaStream out;
                Check(out.Open(String("M:\\again.chore"), MetaStream::eMetaStream_Write));
                Check(PerformMetaSerialize(chore, &out) == eMetaOpSucceed);
                Check(out.Close());
                // Only the first read loads the dependencies; the copy reads them as known records.
                auto *again = new Chore();
                MetaStream in;
                Check(in.Open(String("M:\\again.chore"), MetaStream::eMetaStream_Read));
                Check(PerformMetaSerialize(again, &in) == eMetaOpSucceed);
                CheckWhole(*again);
                Check(again->GetNumResources() == chore->GetNumResources());
                Check(again->GetNumAgents() == chore->GetNumAgents());
                delete again;
            }
        }
        sWorld->cache.FlushHandle(handle);
    }
    sWorld->cache.FlushAll();
    HandleObjectInfo::FreeUnusedRecords();
    Check(!sWorld->cache.FindCachedObject(String("fuzz.chore")));
    return 0;
}
