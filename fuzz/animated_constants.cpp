// Fuzz target for the stored forms of constant animated values: the input becomes a file in a real
// folder (read through FileWin32: buffer refills, skips) behind a well-formed header whose class
// table lists every constant type, or is the whole file, and one or two constants of any type
// (the packed vector and rotation, SingleValue<T> of every value type) are read from it through
// their Serialize slot, as an animation's reader reads them, then evaluated into a computed-value
// holder of their value type, absolute and additive. See AnimatedConstantTypes.h for the input.
// Whatever the input, reading must end without a crash, a leak or an out-of-bounds access, and a
// read that answers success must leave the stream without its error flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AnimatedConstantTypes.h"
#include "Core/Console.h"
#include "Core/Reflection/MetaOperations.h"
#include "FuzzDisk.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Types/TypeRegistration.h"

using namespace AnimatedConstantsFuzz;

namespace {

// The disk folder and a memory directory (for the class table) in one file system.
struct Fixture {
    metastream_test::MemoryFileSystem mMemory;
    DirectoryWin32 mDisk;
    Fixture() : mDisk(String(FuzzDisk::Folder().c_str()), false) {
        // Messages about rejected input are expected; keep them off the debug output.
        ConsoleOut().SetThreshold(-1);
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
    auto *value = static_cast<AnimationValueInterfaceBase *>(object);
    const bool failedBefore = stream.HasFailed();
    AnimationLoadContext context;
    context.mpStream = &stream;
    if (value->Serialize(context, 0) == eMetaOpSucceed && !failedBefore && stream.HasFailed())
        std::abort();
    for (uint32_t flags : {0u, AnimationValueInterfaceBase::kFlagAdditive}) {
        value->mFlags = flags;
        ComputedValueBase *holder = nullptr;
        PerformMetaOperation(nullptr, value->GetValueClassDescription(), nullptr, eMetaOpCreateComputedValue, &holder);
        if (holder == nullptr)
            continue;
        value->ComputeValue(holder->GetComputedValue(), 0.5f, 1.0f);
        if (holder->HasContribution() == ((flags & AnimationValueInterfaceBase::kFlagAdditive) != 0))
            std::abort(); // a constant weighs 1.0 absolute and 0 additive
        delete holder;
    }
    description->Delete(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture *sFixture = new Fixture();
    if (size < kHeaderBytes)
        return 0;
    FuzzDisk::Write("constant.stream", FileOf(sFixture->mMemory, data, size));
    const std::vector<Entry> &types = Types();
    MetaStream stream;
    if (stream.Open("constant.stream", MetaStream::eMetaStream_Read)) {
        ReadOne(types[data[2] % types.size()], stream);
        if ((data[0] & eSecondObject) != 0)
            ReadOne(types[data[3] % types.size()], stream);
    }
    stream.Close();
    return 0;
}
