// Fuzz target for writing and reading meta streams together: the input's body is read as an
// object of one described type (byte 1 picks it from MetaFuzz::Types) from a plain stream; when
// that read succeeds, the object is written (scrambled or plain, byte 0), read back into a fresh
// object and written again. Both reads of the written file must succeed and the two written
// files must be identical: whatever the writer puts down, the reader takes back unchanged.
// Reads go through the file's bytes in place or, with bit 1 of byte 0, only through Read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "FuzzMetaTypes.h"
#include "FuzzWorld.h"

namespace {

metastream_test::MemoryFileSystem &Files() {
    static metastream_test::MemoryFileSystem *sFiles = [] {
        FuzzWorld::QuietConsole();
        MetaFuzz::AllClasses();
        return &MetaFuzz::Files();
    }();
    return *sFiles;
}

// Reads `from` as one object of `entry`'s type and writes it to `to`; false when the read did
// not succeed.
bool Copy(const MetaFuzz::Entry &entry, const char *from, const char *to, bool scrambled, bool mustRead) {
    MetaStream in;
    if (!in.Open(from, MetaStream::eMetaStream_Read)) {
        if (mustRead)
            std::abort();
        return false;
    }
    MetaStream out;
    if (!out.Open(to, MetaStream::eMetaStream_Write))
        std::abort();
    out.SetScrambled(scrambled);
    const bool read = entry.mReadThenWrite(in, out) == eMetaOpSucceed && !in.HasFailed();
    if (mustRead && !read)
        std::abort();
    if (!read) {
        out.mErrorFlags |= MetaStream::eMetaStreamFailed; // nothing is written over `to`
        out.Close();
        return false;
    }
    if (!out.Close())
        std::abort();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    metastream_test::MemoryFileSystem &files = Files();
    if (size < 2)
        return 0;
    const bool scrambled = (data[0] & 1) != 0;
    files.mDirectory.mbMappedReads = (data[0] & 2) == 0;
    const std::vector<MetaFuzz::Entry> &types = MetaFuzz::Types();
    const MetaFuzz::Entry &entry = types[data[1] % types.size()];
    const std::string body(reinterpret_cast<const char *>(data) + 2, size - 2);
    files.mDirectory.Put("input.bin", metastream_test::GenerateStream(metastream_test::AllMagicForms()[1],
                                                                      MetaFuzz::AllClasses(), body));
    if (!Copy(entry, "input.bin", "M:\\first.bin", scrambled, false))
        return 0;
    Copy(entry, "first.bin", "M:\\second.bin", scrambled, true);
    if (files.mDirectory.Get("first.bin") != files.mDirectory.Get("second.bin"))
        std::abort();
    return 0;
}
