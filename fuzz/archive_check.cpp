// Fuzz target for QVArchive::CheckFile, the check a downloaded archive must pass before it
// replaces the one in the player's folder, so its bytes come from any server. The input is a
// whole archive file (seeds: our builder's archives rewritten to every header version, 1 to 9,
// in both data modes and block sizes from 1 to 2048 KiB, plain and enciphered), written to disk
// and checked by its path as the launcher checks it. The check must give a reason exactly when
// it refuses, refuse a header that mounting accepts only for its blocks, and whatever it accepts
// must mount and read every entry whole: each entry by its place in the data stream, as its file
// reads it, and each name the directory finds through the file it opens.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArchiveFuzzCommon.h"
#include "FuzzDisk.h"

namespace {

void Check(bool condition, const char *promise) {
    if (condition)
        return;
    std::fprintf(stderr, "archive_check: broken promise: %s\n", promise);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        archive_fuzz::QuietConsole();
        return true;
    }();
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    FuzzDisk::Write("check.qvarch", bytes);
    const String path((FuzzDisk::Folder() + "check.qvarch").c_str());
    String problem;
    const bool checked = QVArchive::CheckFile(path, problem);
    Check(checked == problem.empty(), "a refusal gives its reason, an acceptance none");

    QVArchive archive;
    archive.ReadHeader(path);
    if (!checked) {
        Check(!archive.IsValid() || (problem.find("block ") == 0 && problem.find(" is damaged") != String::npos) ||
                  problem.find("the blocks would inflate to ") == 0,
              "a header mounting accepts is refused only for its blocks");
        return 0;
    }
    Check(archive.IsValid(), "what is accepted mounts");

    // Every entry through the data stream, in pieces of at most 1 MiB.
    std::vector<char> piece(1u << 20);
    for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
        const QVArchive::FileInfo &info = archive.GetEntry(i).mInfo;
        const int64_t at = static_cast<int64_t>(archive.GetDataStart()) + info.mOffset;
        Check(archive.SeekData(at, FileInterface::eSeekBegin, String()) == at, "an accepted entry's start is a position");
        for (int64_t left = info.mSize; left > 0;) {
            const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
            Check(archive.ReadData(piece.data(), want) == want, "an accepted archive's entries read whole");
            left -= want;
        }
    }
    // Each name the directory finds, through its file (a damaged name may not find itself: names
    // are looked up as they are written).
    for (int32_t i = 0; i < archive.GetFileCount(); ++i) {
        FileInterface *file = archive.OpenFile(archive.GetEntry(i).mpName, FileInterface::eModeRead);
        if (file == nullptr)
            continue;
        for (int32_t left = file->GetSize(); left > 0;) {
            const uint32_t want = static_cast<uint32_t>(std::min<int32_t>(left, static_cast<int32_t>(piece.size())));
            Check(file->Read(piece.data(), want) == want, "an accepted archive's files read whole");
            left -= static_cast<int32_t>(want);
        }
        archive.CloseFile(file);
    }
    return 0;
}
