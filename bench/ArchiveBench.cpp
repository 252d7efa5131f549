// Archive benchmarks, printed side by side in one run:
//  - reading a 64 MiB data-mode-2 archive entry whole with 1, 2 and 4 workers, against raw
//    parallel inflate of the very same stored blocks with the same workers ("vs_raw" is the
//    archive's throughput over the raw loop's, measured in the same run; the goal is >= 0.9);
//  - 4-byte sequential reads over a 16 MiB entry: file reads per block and reads per second;
//  - mounting an archive of 20,000 names: time per mount and heap bytes per name;
//  - mounting and checking the costliest directories the directory limits admit (the most
//    records, the largest directory of the longest names, the most folders; each out of name
//    order, with names that share long prefixes, so ordering them costs the most), beside zlib
//    inflating the same stored directory alone, and the heap the mounted table keeps.
// The archives are built once, with the engine's own builder (the costliest directories with
// zlib, as a hostile server would send them), in a temporary folder.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/File/FileMemory.h"
#include "Core/Heap.h"
#include "Core/JobManager.h"
#include "Core/Console.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "bench/BenchAnchor.h"
#include "bench/HeldWorld.h"
#include "tests/Resource/Archive/ZeroBlockArchive.h"

namespace {

constexpr uint32_t kWholeSize = 64u << 20;
constexpr uint32_t kSixteenSize = 16u << 20;
constexpr int kNameCount = 20000;

// Text-like bytes that deflate to about a third.
std::string MakeBytes(uint32_t n, uint32_t seed) {
    static const char *const words[] = {"scene ", "agent ", "chore ", "dialog ", "walk ", "the ", "light ", "prop\n",
                                        "camera ", "sound ", "voice ", "12 ", "0.5 ", "true ", "false ", "-- "};
    std::string out;
    out.reserve(n + 16);
    while (out.size() < n) {
        seed = seed * 1664525u + 1013904223u;
        out += words[seed >> 28];
    }
    out.resize(n);
    return out;
}

struct Workspace {
    std::string root;
    std::unique_ptr<FileSysBase> fileSystem;
    std::unique_ptr<DirectoryWin32> tool, data;
    String blocksPath, namesPath;

    Workspace() {
        ConsoleOut().SetThreshold(-1);
        ConsoleOut().SetEnabled(false);
        char pattern[] = "/tmp/archive-bench-XXXXXX";
        root = mkdtemp(pattern);
        PlatformFolder::MakeDirectories((root + "/tool").c_str());
        PlatformFolder::MakeDirectories((root + "/data").c_str());
        Write("data/whole.bin", MakeBytes(kWholeSize, 1));
        Write("data/sixteen.bin", MakeBytes(kSixteenSize, 2));
        fileSystem.reset(new FileSysBase());
        tool.reset(new DirectoryWin32());
        tool->Initialize(String((root + "/tool\\").c_str()), false, 0);
        fileSystem->SetRootDirectory(FileSysBase::eRootTool, tool.get());
        data.reset(new DirectoryWin32());
        data->Initialize(String((root + "/data\\").c_str()), false, 2);
        fileSystem->SetRootDirectory(FileSysBase::eRootGameData, data.get());
        fileSystem->AddDirectory(data.get(), true);

        const String folder = data->GetName();
        blocksPath = folder + "blocks.qvarch";
        QVArchive blocks;
        blocks.SetArchivePath(blocksPath);
        blocks.SetDataMode(2);
        blocks.QueueFile(folder + "whole.bin", folder, true);
        blocks.QueueFile(folder + "sixteen.bin", folder, true);
        blocks.BuildFromQueue(nullptr);

        // 20,000 names, each a few bytes, queued as open memory files.
        namesPath = folder + "names.qvarch";
        QVArchive names;
        names.SetArchivePath(namesPath);
        std::vector<std::unique_ptr<FileMemory>> files;
        for (int i = 0; i < kNameCount; ++i) {
            files.emplace_back(new FileMemory());
            char name[64];
            std::snprintf(name, sizeof(name), "scene_%05d_agent_module.prop", i);
            files.back()->SetName(name);
            files.back()->Write(name, 8);
            names.QueueOpenFile(files.back().get(), false);
        }
        names.BuildFromQueue(nullptr);
    }
    ~Workspace() {
        fileSystem->RemoveDirectoryA(data.get());
        fileSystem->ClearRoots();
        data.reset();
        tool.reset();
        fileSystem.reset();
        PlatformFolder::RemoveTree(root.c_str());
    }
    void Write(const std::string &relative, const std::string &bytes) {
        PlatformFile file;
        file.Open((root + "/" + relative).c_str(), PlatformFile::eModeWrite);
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

// Held while the archive benchmarks run (its file system is the current one), deleted before the
// next world is made.
Workspace &Space() { return bench_world::HeldWorld<Workspace>(); }

// The stored blocks of the whole.bin entry, straight from the archive file.
struct StoredBlocks {
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t blockSize = 0;
};

StoredBlocks ReadStoredBlocks(QVArchive &archive, int32_t firstBlock, int32_t count) {
    StoredBlocks out;
    out.blockSize = static_cast<uint32_t>(archive.GetBlockSizeKB()) * 1024;
    FileInterface *file = archive.GetDataFile();
    int64_t at = archive.GetDataStart();
    for (int32_t b = 0; b < firstBlock; ++b)
        at += archive.GetBlockSize(b);
    file->Seek(static_cast<int32_t>(at), FileInterface::eSeekBegin);
    for (int32_t b = firstBlock; b < firstBlock + count; ++b) {
        std::vector<uint8_t> stored(static_cast<size_t>(archive.GetBlockSize(b)));
        file->Read(stored.data(), static_cast<uint32_t>(stored.size()));
        out.blocks.push_back(std::move(stored));
    }
    return out;
}

// Seconds for one raw parallel inflate of the blocks into `output`.
double RawInflate(JobManager &manager, const StoredBlocks &stored, std::vector<uint8_t> &output) {
    std::unique_ptr<JobSet> set(manager.CreateJobSet());
    const auto start = std::chrono::steady_clock::now();
    set->Reset(static_cast<int32_t>(stored.blocks.size()));
    for (size_t b = 0; b < stored.blocks.size(); ++b) {
        if (stored.blocks[b].size() >= stored.blockSize) {
            std::memcpy(output.data() + b * stored.blockSize, stored.blocks[b].data(), stored.blockSize);
            set->RunInline();
        } else {
            set->AddJob(stored.blocks[b].data(), static_cast<uint32_t>(stored.blocks[b].size()), output.data() + b * stored.blockSize,
                        stored.blockSize);
        }
    }
    set->Wait();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ArchiveReadWhole64MiB(benchmark::State &state) {
    Workspace &space = Space();
    JobManager_Async manager(static_cast<int32_t>(state.range(0)));
    QVArchive::SetJobManager(&manager);
    double rawSeconds = 0, archiveSeconds = 0;
    {
        QVArchive archive;
        archive.ReadHeader(space.blocksPath);
        FileInterface *file = archive.OpenFile("whole.bin", FileInterface::eModeRead);
        std::vector<uint8_t> output(kWholeSize);
        const StoredBlocks stored = ReadStoredBlocks(archive, 0, static_cast<int32_t>(kWholeSize / (64 * 1024)));
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            file->Seek(0, FileInterface::eSeekBegin);
            if (file->Read(output.data(), kWholeSize) != kWholeSize)
                state.SkipWithError("archive read failed");
            archiveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The same blocks, inflated by the same workers without the archive around them.
            state.PauseTiming();
            rawSeconds += RawInflate(manager, stored, output);
            state.ResumeTiming();
        }
        archive.CloseFile(file);
    }
    QVArchive::SetJobManager(nullptr);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWholeSize));
    state.counters["workers"] = static_cast<double>(state.range(0));
    state.counters["raw_MiB_s"] = rawSeconds > 0 ? static_cast<double>(state.iterations()) * 64.0 / rawSeconds : 0;
    state.counters["archive_MiB_s"] = archiveSeconds > 0 ? static_cast<double>(state.iterations()) * 64.0 / archiveSeconds : 0;
    state.counters["vs_raw"] = archiveSeconds > 0 ? rawSeconds / archiveSeconds : 0;
}
BENCHMARK(BM_ArchiveReadWhole64MiB)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawInflateSameBlocks64MiB(benchmark::State &state) {
    Workspace &space = Space();
    JobManager_Async manager(static_cast<int32_t>(state.range(0)));
    QVArchive archive;
    archive.ReadHeader(space.blocksPath);
    const StoredBlocks stored = ReadStoredBlocks(archive, 0, static_cast<int32_t>(kWholeSize / (64 * 1024)));
    std::vector<uint8_t> output(kWholeSize);
    for (auto _ : state)
        RawInflate(manager, stored, output);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWholeSize));
    state.counters["workers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RawInflateSameBlocks64MiB)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveFourByteReads16MiB(benchmark::State &state) {
    Workspace &space = Space();
    QVArchive archive;
    archive.ReadHeader(space.blocksPath);
    FileInterface *file = archive.OpenFile("sixteen.bin", FileInterface::eModeRead);
    uint64_t reads = 0, fileReads = 0;
    double seconds = 0;
    uint8_t word[4];
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        archive.ReleaseCache();
        file->Seek(0, FileInterface::eSeekBegin);
        const uint64_t before = archive.GetDataFileReadCount();
        uint32_t sum = 0;
        for (uint32_t n = 0; n < kSixteenSize / 4; ++n) {
            file->Read(word, 4);
            sum += word[0];
        }
        benchmark::DoNotOptimize(sum);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reads += kSixteenSize / 4;
        fileReads += archive.GetDataFileReadCount() - before;
    }
    archive.CloseFile(file);
    state.SetItemsProcessed(static_cast<int64_t>(reads));
    state.counters["blocks"] = static_cast<double>(kSixteenSize / (64 * 1024));
    state.counters["file_reads"] = static_cast<double>(fileReads) / static_cast<double>(state.iterations());
    state.counters["ns_per_read"] = reads > 0 ? seconds * 1e9 / static_cast<double>(reads) : 0;
}
BENCHMARK(BM_ArchiveFourByteReads16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveMount20kNames(benchmark::State &state) {
    Workspace &space = Space();
    int64_t bytes = 0;
    for (auto _ : state) {
        const int64_t before = Heap::GetBytesInUse();
        QVArchive *archive = new QVArchive();
        archive->ReadHeader(space.namesPath);
        state.PauseTiming();
        bytes = Heap::GetBytesInUse() - before;
        if (archive->GetFileCount() != kNameCount)
            state.SkipWithError("the names archive did not mount");
        delete archive;
        state.ResumeTiming();
    }
    state.counters["names"] = kNameCount;
    state.counters["bytes_per_name"] = static_cast<double>(bytes) / kNameCount;
}
BENCHMARK(BM_ArchiveMount20kNames)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The costliest directories the limits admit ---------------------------------------------------

// The archives, each about as large as the limits let it be (32 MiB of directory): 0, the most
// records (524,288 names of 47 bytes); 1, the longest names (8,191 of 4,080 bytes); 2, the most
// folders (65,536 of 500 bytes); all in order, so only each name's neighbour is compared
// with it. 3, the costliest disorder the ordering bound admits: 65,536 names of 43 bytes in a
// scattered order (index times an odd number, modulo a power of two), sorted at every mount. Names
// share all but their last 10 bytes, so every comparison runs through a long prefix.
struct WorstDirectories {
    static constexpr int kCases = 4;
    std::string root;
    std::unique_ptr<FileSysBase> fileSystem;
    std::unique_ptr<DirectoryWin32> data;
    String paths[kCases];
    std::string stored[kCases];
    int64_t plainSizes[kCases] = {};
    int32_t records[kCases] = {};

    WorstDirectories() {
        ConsoleOut().SetThreshold(-1);
        ConsoleOut().SetEnabled(false);
        char pattern[] = "/tmp/archive-worst-XXXXXX";
        root = mkdtemp(pattern);
        PlatformFolder::MakeDirectories((root + "/data").c_str());
        fileSystem.reset(new FileSysBase());
        data.reset(new DirectoryWin32());
        data->Initialize(String((root + "/data\\").c_str()), false, 2);
        fileSystem->SetRootDirectory(FileSysBase::eRootGameData, data.get());
        fileSystem->AddDirectory(data.get(), true);
        Make(0, 0, QVArchive::kMaxFileRecords, 47, false);
        Make(1, 0, 8191, 4080, false);
        Make(2, QVArchive::kMaxFolderRecords, 1, 500, false);
        Make(3, 0, 1 << 16, 43, true);
    }
    ~WorstDirectories() {
        fileSystem->RemoveDirectoryA(data.get());
        fileSystem->ClearRoots();
        data.reset();
        fileSystem.reset();
        PlatformFolder::RemoveTree(root.c_str());
    }
    // A name of `length` bytes: a shared prefix, then its place in 10 digits: the index, or the
    // index scattered over `span` (a power of two).
    static void Name(std::string &out, int32_t index, int32_t span, int32_t length, bool scattered) {
        const uint32_t place = scattered ? (static_cast<uint32_t>(index) * 2654435761u) & (static_cast<uint32_t>(span) - 1u)
                                         : static_cast<uint32_t>(index);
        char digits[16];
        std::snprintf(digits, sizeof(digits), "%010u", place);
        out.append(length > 10 ? static_cast<size_t>(length - 10) : 0, 'p');
        out += digits;
    }
    void Make(int which, int32_t folders, int32_t files, int32_t length, bool scattered) {
        std::string body = archive_test::Words({folders});
        body.reserve(static_cast<size_t>(QVArchive::kMaxDirectoryBytes));
        for (int32_t i = 0; i < folders; ++i) {
            archive_test::PutWord(body, length);
            Name(body, i, folders, length, scattered);
        }
        archive_test::PutWord(body, files);
        for (int32_t i = 0; i < files; ++i) {
            archive_test::PutWord(body, folders > 0 ? 1 : length);
            if (folders > 0)
                body += 'f';
            else
                Name(body, i, files, length, scattered);
            body += archive_test::Words({0, 0, 0});
        }
        if (static_cast<int64_t>(body.size()) > QVArchive::kMaxDirectoryBytes)
            std::abort();
        plainSizes[which] = static_cast<int64_t>(body.size());
        records[which] = files;
        // zlib's raw deflate at its default level, as a server would make the stream.
        stored[which] = archive_test::RawDeflate(body, Z_FINISH, Z_DEFAULT_COMPRESSION);
        paths[which] = data->GetName() + ("worst" + std::to_string(which) + ".qvarch").c_str();
        PlatformFile file;
        file.Open((root + "/data/worst" + std::to_string(which) + ".qvarch").c_str(), PlatformFile::eModeWrite);
        const std::string bytes = archive_test::DirectoryArchive(stored[which], plainSizes[which]);
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

WorstDirectories &Worst() { return bench_world::HeldWorld<WorstDirectories>(); }

void WorstCounters(benchmark::State &state, int which) {
    const WorstDirectories &worst = Worst();
    state.counters["records"] = worst.records[which];
    state.counters["plain_MiB"] = static_cast<double>(worst.plainSizes[which]) / (1 << 20);
    state.counters["stored_KiB"] = static_cast<double>(worst.stored[which].size()) / 1024;
}

void BM_ArchiveMountWorstDirectory(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    WorstDirectories &worst = Worst();
    int64_t kept = 0;
    for (auto _ : state) {
        const int64_t before = Heap::GetBytesInUse();
        QVArchive *archive = new QVArchive();
        archive->ReadHeader(worst.paths[which]);
        state.PauseTiming();
        kept = Heap::GetBytesInUse() - before;
        const bool mounted = archive->IsValid() && archive->GetFileCount() == worst.records[which];
        delete archive;
        if (!mounted) {
            state.SkipWithError("the directory did not mount");
            break;
        }
        state.ResumeTiming();
    }
    WorstCounters(state, which);
    state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
    SetAnchor(state, "BM_InflateWorstDirectory/" + std::to_string(which));
}
BENCHMARK(BM_ArchiveMountWorstDirectory)->DenseRange(0, WorstDirectories::kCases - 1)->Unit(benchmark::kMillisecond);

void BM_ArchiveCheckWorstDirectory(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    WorstDirectories &worst = Worst();
    for (auto _ : state) {
        String problem;
        if (QVArchive::Check(worst.paths[which], problem) != QVArchive::CheckResult::eSound) {
            state.SkipWithError("the directory did not pass the check");
            break;
        }
    }
    WorstCounters(state, which);
    SetAnchor(state, "BM_InflateWorstDirectory/" + std::to_string(which));
}
BENCHMARK(BM_ArchiveCheckWorstDirectory)->DenseRange(0, WorstDirectories::kCases - 1)->Unit(benchmark::kMillisecond);

// The anchor: zlib inflating the same stored directory into one buffer, nothing else.
void BM_InflateWorstDirectory(benchmark::State &state) {
    const int which = static_cast<int>(state.range(0));
    WorstDirectories &worst = Worst();
    std::vector<uint8_t> plain(static_cast<size_t>(worst.plainSizes[which]));
    for (auto _ : state) {
        z_stream stream = {};
        inflateInit2(&stream, -15);
        stream.next_in = reinterpret_cast<Bytef *>(worst.stored[which].data());
        stream.avail_in = static_cast<uInt>(worst.stored[which].size());
        stream.next_out = plain.data();
        stream.avail_out = static_cast<uInt>(plain.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("the stored directory did not inflate");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(plain.data());
    }
    WorstCounters(state, which);
}
BENCHMARK(BM_InflateWorstDirectory)->DenseRange(0, WorstDirectories::kCases - 1)->Unit(benchmark::kMillisecond);

} // namespace
