// Fuzz target for the meta-stream reader through the file paths a game uses: the input becomes a
// file in a real folder (read through FileWin32: buffer refills, deciphering on each refill,
// skips, direct reads of large values, a start offset) or in a memory directory (read in place),
// and one or two objects of any described type (containers nested three deep included) are read
// from the same stream. See MetaFuzz::FileOf for the input's layout: a well-formed header in any
// of the magic forms around the fuzzed body, optionally after a padding object of about 64 KB so
// that the buffer's end falls inside the fuzzed bytes, or the input as the whole file.
// Whatever the input, reading must end without a crash, a leak or an out-of-bounds access, and
// a read that answers success must leave the stream without the error flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "FuzzDisk.h"
#include "FuzzMetaTypes.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "FuzzWorld.h"

namespace {

// The disk folder and a memory directory in one file system; the memory one is asked first.
struct Fixture {
    metastream_test::MemoryFileSystem &mMemory;
    DirectoryWin32 mDisk;
    Fixture() : mMemory(MetaFuzz::Files()), mDisk(String(FuzzDisk::Folder().c_str()), false) {
        FuzzWorld::QuietConsole();
        mMemory.mFileSystem.AddDirectory(&mDisk, false);
        MetaFuzz::AllClasses();
    }
};

void CheckRead(int result, const MetaStream &stream) {
    if (result == eMetaOpSucceed && stream.HasFailed())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture *sFixture = new Fixture();
    if (size < MetaFuzz::kHeaderBytes)
        return 0;
    const uint8_t flags = data[0];
    const std::string file = MetaFuzz::FileOf(data, size);
    // The top bit of the type byte chooses the memory directory (read in place).
    const bool inMemory = (data[2] & 0x80) != 0;
    const char *name = inMemory ? "mem.stream" : "disk.stream";
    if (inMemory) {
        sFixture->mMemory.mDirectory.mbTrackInfo = (flags & MetaFuzz::eNoTrackInfo) == 0;
        sFixture->mMemory.mDirectory.mbDebugStrings = (flags & MetaFuzz::eNoDebugStrings) == 0;
        sFixture->mMemory.mDirectory.Put(name, file);
    } else {
        FuzzDisk::Write(name, file);
    }

    const std::vector<MetaFuzz::Entry> &types = MetaFuzz::Types();
    MetaStream stream;
    if (stream.Open(name, MetaStream::eMetaStream_Read, MetaFuzz::StartOffset(flags, data[5]))) {
        if ((flags & (MetaFuzz::ePadding | MetaFuzz::eWholeFile)) == MetaFuzz::ePadding) {
            BinaryBuffer padding;
            CheckRead(PerformMetaSerialize(&padding, &stream), stream);
        }
        CheckRead(types[(data[2] & 0x7F) % types.size()].mRead(stream), stream);
        if ((flags & MetaFuzz::eSecondObject) != 0)
            CheckRead(types[data[3] % types.size()].mRead(stream), stream);
    }
    stream.Close();
    return 0;
}
