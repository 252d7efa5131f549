// File-system benchmarks: opening by name over a folder of 10k files once the folder has been
// read (no folder read per open), and sequential read throughput of a disk file against
// `cat file > /dev/null`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

// A folder of files made once for the whole run and removed at exit.
class BenchFolder {
public:
    BenchFolder() {
        char pattern[] = "/tmp/engine_file_bench_XXXXXX";
        char *made = mkdtemp(pattern);
        mPath = made != nullptr ? made : "";
    }
    ~BenchFolder() {
        if (!mPath.empty())
            PlatformFolder::RemoveTree(mPath.c_str());
    }
    const std::string &Path() const { return mPath; }

private:
    std::string mPath;
};

BenchFolder &ManyFiles() {
    static BenchFolder folder;
    static bool made = false;
    if (!made) {
        made = true;
        for (int i = 0; i < 10000; ++i) {
            PlatformFile file;
            std::string name = folder.Path() + "/Resource_" + std::to_string(i) + ".Prop";
            if (file.Open(name.c_str(), PlatformFile::eModeWrite))
                file.Write("data", 4);
        }
    }
    return folder;
}

BenchFolder &BigFile() {
    static BenchFolder folder;
    static bool made = false;
    if (!made) {
        made = true;
        PlatformFile file;
        if (file.Open((folder.Path() + "/big.bin").c_str(), PlatformFile::eModeWrite)) {
            std::vector<char> chunk(1 << 20, 'b');
            for (int i = 0; i < 64; ++i)
                file.Write(chunk.data(), static_cast<uint32_t>(chunk.size()));
        }
    }
    return folder;
}

void BM_OpenByNameIn10kFolder(benchmark::State &state) {
    BenchFolder &folder = ManyFiles();
    std::string working = PlatformFolder::GetCurrentDirectory();
    FileSysBase fileSystem;
    DirectoryWin32 directory(String((folder.Path() + "/").c_str()), false);
    fileSystem.AddDirectory(&directory, true);
    std::vector<String> names;
    for (int i = 0; i < 10000; i += 7)
        names.push_back(String(("resource_" + std::to_string(i) + ".prop").c_str()));
    // The first lookup reads the folder; the measured opens must not.
    fileSystem.ExistFile(names[0]);
    const int readsBefore = directory.GetNameCacheReads();
    size_t next = 0;
    for (auto _ : state) {
        FileInterface *file = fileSystem.OpenFile(names[next], FileInterface::eModeRead, 1);
        benchmark::DoNotOptimize(file);
        fileSystem.CloseFile(file);
        next = (next + 1) % names.size();
    }
    state.counters["folder_reads"] = directory.GetNameCacheReads() - readsBefore;
    state.SetItemsProcessed(state.iterations());
    PlatformFolder::ChangeDirectory(working.c_str());
}
BENCHMARK(BM_OpenByNameIn10kFolder)->Unit(benchmark::kMicrosecond);

void BM_SequentialReadFileWin32(benchmark::State &state) {
    BenchFolder &folder = BigFile();
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    std::vector<char> buffer(chunk);
    int64_t bytes = 0;
    for (auto _ : state) {
        FileWin32 file;
        if (!file.Open(String((folder.Path() + "/big.bin").c_str()), FileInterface::eModeRead, 1)) {
            state.SkipWithError("cannot open");
            break;
        }
        for (;;) {
            uint32_t got = file.Read(buffer.data(), chunk);
            bytes += got;
            if (got < chunk)
                break;
        }
        file.Close();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SequentialReadFileWin32)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequentialReadCatToDevNull(benchmark::State &state) {
    BenchFolder &folder = BigFile();
    std::string command = "cat '" + folder.Path() + "/big.bin' > /dev/null";
    int64_t bytes = 0;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cat failed");
            break;
        }
        bytes += 64 << 20;
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SequentialReadCatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
