// Fuzz target for the stored forms of animated values: the input becomes a file in a real folder
// (read through FileWin32: buffer refills, skips) behind a well-formed header whose class table
// lists every listed type, or is the whole file, and one or two values of any family and type
// (the packed vector and rotation, SingleValue<T> and KeyframedValue<T> of every value type, the
// chore-handle track) are read from it through their Serialize slot, as an animation's reader
// reads them, then evaluated at a few times into a computed-value holder of their value type,
// absolute and additive. See AnimatedValueTypes.h for the input.
// Whatever the input, reading must end without a crash, a leak or an out-of-bounds access, and a
// read that answers success must leave the stream without its error flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AnimatedValueTypes.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "FuzzDisk.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Types/TypeRegistration.h"
#include "FuzzWorld.h"

using namespace AnimatedValuesFuzz;

namespace {

// The disk folder and a memory directory (for the class table) in one file system.
struct Fixture {
    metastream_test::MemoryFileSystem mMemory;
    DirectoryWin32 mDisk;
    Fixture() : mDisk(String(FuzzDisk::Folder().c_str()), false) {
        FuzzWorld::QuietConsole();
        InitializeAllMetaClassDescriptions();
        mMemory.mFileSystem.AddDirectory(&mDisk, false);
        AllClasses(mMemory);
    }
};

void ReadOne(const Entry &entry, MetaStream &stream) {
    MetaClassDescription *description = entry.mDescription();
    void *object = description->New();
    if (object == nullptr)
        return;
    // The value interface is not first in every family (a keyframed value starts with its key
    // interface): the description finds it.
    auto *value = static_cast<AnimationValueInterfaceBase *>(
        description->CastToBase(object, GetMetaClassDescription<AnimationValueInterfaceBase>()));
    if (value == nullptr)
        std::abort();
    const bool failedBefore = stream.HasFailed();
    AnimationLoadContext context;
    context.mpStream = &stream;
    if (value->Serialize(context, 0) == eMetaOpSucceed && !failedBefore && stream.HasFailed())
        std::abort();
    // A constant weighs 1.0 absolute and 0 additive; a keyframed value the same once it has keys.
    for (uint32_t flags : {0u, AnimationValueInterfaceBase::kFlagAdditive}) {
        value->mFlags = flags;
        for (float time : {-1.0f, 0.25f, 0.5f, 1e9f}) {
            ComputedValueBase *holder = nullptr;
            PerformMetaOperation(nullptr, value->GetValueClassDescription(), nullptr, eMetaOpCreateComputedValue,
                                 &holder);
            if (holder == nullptr)
                continue;
            value->ComputeValue(holder->GetComputedValue(), time, 1.0f);
            if (!value->IsEmpty() &&
                holder->HasContribution() == ((flags & AnimationValueInterfaceBase::kFlagAdditive) != 0))
                std::abort();
            delete holder;
        }
    }
    description->Delete(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture *sFixture = new Fixture();
    if (size < kHeaderBytes)
        return 0;
    FuzzDisk::Write("value.stream", FileOf(sFixture->mMemory, data, size));
    const std::vector<Entry> &types = Types();
    MetaStream stream;
    if (stream.Open("value.stream", MetaStream::eMetaStream_Read)) {
        ReadOne(types[data[2] % types.size()], stream);
        if ((data[0] & eSecondObject) != 0)
            ReadOne(types[data[3] % types.size()], stream);
    }
    stream.Close();
    return 0;
}
