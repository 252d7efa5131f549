// Fuzz target for reading a whole mounted archive. A valid archive (plain or in deflate
// blocks, chosen by the first byte) has the rest of the input XORed over it from a position the
// second byte chooses, so damage lands in the header, the directory or the blocks; then each
// name the directory can be asked for is opened once and read through the block cache in pieces
// whose sizes and seeks come from the input.
// Reads must never return more than asked, never crash, and never touch memory outside the
// caller's buffer or the archive's own. The same bytes as a file on disk then go through
// QVArchive::CheckFile (what a download's archive must pass before it lands), which must accept
// exactly what mounting accepts and whose blocks all inflate within its bound: an archive it
// accepts mounts, and reads every entry whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveFuzzCommon.h"
#include "FuzzDisk.h"

using namespace archive_fuzz;

namespace {

void Check(bool condition, const char *promise) { archive_fuzz::Check(condition, "archive_read", promise); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::vector<std::string> archives = [] {
        QuietConsole();
        std::string text;
        for (int i = 0; text.size() < 20000; ++i)
            text += "line " + std::to_string(i) + " of some archived text\n";
        std::string noise;
        uint32_t state = 12345;
        for (int i = 0; i < 6000; ++i) {
            state = state * 1103515245u + 12345u;
            noise += static_cast<char>(state >> 24);
        }
        const std::vector<std::pair<std::string, std::string>> files = {{"noise.bin", noise}, {"small.txt", "tiny"}, {"text.txt", text}};
        return std::vector<std::string>{MakeArchive(files, 1, 64), MakeArchive(files, 2, 1), MakeArchive(files, 2, 4)};
    }();
    if (size < 3)
        return 0;
    std::string bytes = archives[data[0] % archives.size()];
    const size_t start = (static_cast<size_t>(data[1]) * bytes.size()) / 256;
    for (size_t i = 3; i < size && start + i - 3 < bytes.size(); ++i)
        bytes[start + i - 3] = static_cast<char>(bytes[start + i - 3] ^ data[i]);
    QVArchive archive;
    MountBytes(archive, bytes);
    const uint32_t piece = 1u + static_cast<uint32_t>(data[2]) * 97u;
    std::vector<char> buffer(piece + 16);
    for (int32_t i : EntriesOfDistinctLookups(archive)) {
        FileInterface *file = archive.OpenFile(archive.GetEntry(i).mpName, FileInterface::eModeRead);
        if (file == nullptr)
            continue;
        int32_t steps = 0;
        for (uint32_t got; (got = file->Read(buffer.data(), piece)) > 0 && steps < 4096; ++steps)
            if (got > piece)
                __builtin_trap();
        file->Seek(static_cast<int32_t>(data[2]) - 128, FileInterface::eSeekEnd);
        file->Read(buffer.data(), piece);
        file->Seek(-static_cast<int32_t>(data[1]), FileInterface::eSeekBegin);
        if (file->Read(buffer.data(), piece) != 0 && data[1] != 0)
            __builtin_trap();
        archive.CloseFile(file);
    }

    FuzzDisk::Write("check.qvarch", bytes);
    String problem;
    const bool checked = QVArchive::CheckFile(String((FuzzDisk::Folder() + "check.qvarch").c_str()), problem);
    Check(checked == problem.empty(), "a refusal gives its reason, an acceptance none");
    if (!checked) {
        // Only its blocks may refuse an archive that mounts: a damaged one, or more than the
        // check inflates.
        Check(!archive.IsValid() || RefusedForItsBlocks(problem),
              "a header mounting accepts is accepted");
        return 0;
    }
    Check(archive.IsValid(), "what is accepted mounts");
    Check(EveryEntryReadsWhole(archive), "an accepted archive's entries read whole");
    return 0;
}
