// Fuzz target for QVArchive::Check, the check a downloaded archive must pass before it
// replaces the one in the player's folder, so its bytes come from any server. The input is a
// whole archive file (seeds: our builder's archives rewritten to every header version, 1 to 9,
// in both data modes and block sizes from 1 to 2048 KiB, plain and enciphered), written to disk
// and checked by its path as the launcher checks it. The check must give a reason exactly when
// it refuses, call an archive too costly to check only for a bound (its blocks' inflation, the
// directory's limits), refuse a header that mounting accepts only for its blocks, and whatever it
// accepts must mount and read every entry whole: each entry by its place in the data stream, as
// its file reads it, and each name once through the file the directory opens, one of that name's
// entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ArchiveFuzzCommon.h"
#include "FuzzDisk.h"

using archive_fuzz::Check;

namespace {

// Whether the check's reason is one of a bound's: the blocks' inflation, a directory limit, or the
// ordering of a directory out of order. (A damaged directory's reasons may quote a stored name,
// which could read like anything, but never start and end as these do.)
bool PastABound(const String &problem) {
    const std::string text = problem.c_str();
    auto starts = [&](const char *prefix) { return text.rfind(prefix, 0) == 0; };
    const std::string limit = " an archive may hold";
    const bool namesALimit = text.size() > limit.size() && text.compare(text.size() - limit.size(), limit.size(), limit) == 0;
    return starts("the blocks would inflate to ") || starts("ordering the directory's names, which are out of order, ") ||
           (namesALimit && (starts("the directory is ") || starts("the directory lists ") || starts("a folder name of ") ||
                            starts("file record ")));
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
    const QVArchive::CheckResult result = QVArchive::Check(path, problem);
    const bool checked = result == QVArchive::CheckResult::eSound;
    Check(checked == problem.empty(), "archive_check", "a refusal gives its reason, an acceptance none");
    Check((result == QVArchive::CheckResult::eTooCostly) == PastABound(problem), "archive_check",
          "only a bound (the blocks' inflation, the directory's limits) refuses an archive as too costly to check");

    QVArchive archive;
    archive.ReadHeader(path);
    if (!checked) {
        Check(!archive.IsValid() || archive_fuzz::RefusedForItsBlocks(problem), "archive_check",
              "a header mounting accepts is refused only for its blocks");
        return 0;
    }
    Check(archive.IsValid(), "archive_check", "what is accepted mounts");
    Check(archive_fuzz::EveryEntryReadsWhole(archive), "archive_check", "an accepted archive's entries read whole");
    return 0;
}
