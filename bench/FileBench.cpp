// File-system benchmarks: opening by name over a folder of 10k files once the folder has been
// read (no folder read per open), against its anchor, a plain open+close of the same files by
// full path, in the same run; and sequential read throughput of a disk file against
// `cat file > /dev/null`.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "bench/HeldWorld.h"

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

// Every seventh file of the 10k folder: the names the engine asks for (another case than on
// disk) and the full paths a plain open uses.
struct OpenNames {
    std::vector<String> mAsked;
    std::vector<std::string> mOnDisk;
};

const OpenNames &NamesOf(const BenchFolder &folder) {
    static OpenNames names = [&folder] {
        OpenNames made;
        for (int i = 0; i < 10000; i += 7) {
            made.mAsked.push_back(String(("resource_" + std::to_string(i) + ".prop").c_str()));
            made.mOnDisk.push_back(folder.Path() + "/Resource_" + std::to_string(i) + ".Prop");
        }
        return made;
    }();
    return names;
}

// The file system over the 10k folder, its folder already read.
struct MountedFolder {
    bench_world::WorldGate mGate; // first: the held world goes before this file system is made
    FileSysBase mFileSystem;
    DirectoryWin32 mDirectory;
    explicit MountedFolder(const BenchFolder &folder) : mDirectory(String((folder.Path() + "/").c_str()), false) {
        mFileSystem.AddDirectory(&mDirectory, true);
        mFileSystem.ExistFile(NamesOf(folder).mAsked[0]);
    }
};

bool EngineOpenClose(FileSysBase &fileSystem, const String &name) {
    FileInterface *file = fileSystem.OpenFile(name, FileInterface::eModeRead, 1);
    benchmark::DoNotOptimize(file);
    return file != nullptr && fileSystem.CloseFile(file);
}

bool PlainOpenClose(const std::string &path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(descriptor);
    return descriptor >= 0 && ::close(descriptor) == 0;
}

void BM_OpenByNameIn10kFolder(benchmark::State &state) {
    BenchFolder &folder = ManyFiles();
    const OpenNames &names = NamesOf(folder);
    std::string working = PlatformFolder::GetCurrentDirectory();
    MountedFolder mounted(folder);
    const int readsBefore = mounted.mDirectory.GetNameCacheReads();
    size_t next = 0;
    for (auto _ : state) {
        if (!EngineOpenClose(mounted.mFileSystem, names.mAsked[next])) {
            state.SkipWithError("open failed");
            break;
        }
        next = (next + 1) % names.mAsked.size();
    }
    // The measured opens must not read the folder again nor move the process.
    state.counters["folder_reads"] = mounted.mDirectory.GetNameCacheReads() - readsBefore;
    state.counters["process_cwd_moved"] = PlatformFolder::GetCurrentDirectory() != working;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenByNameIn10kFolder)->Unit(benchmark::kMicrosecond);

// The anchor: open(2) and close(2) of the same files by their full paths.
void BM_PlainOpenCloseIn10kFolder(benchmark::State &state) {
    const OpenNames &names = NamesOf(ManyFiles());
    size_t next = 0;
    for (auto _ : state) {
        if (!PlainOpenClose(names.mOnDisk[next])) {
            state.SkipWithError("open failed");
            break;
        }
        next = (next + 1) % names.mOnDisk.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainOpenCloseIn10kFolder)->Unit(benchmark::kMicrosecond);

// Both in alternating rounds of 256 opens, so drift of the machine hits both alike; the
// counters give each one's time per open and the ratio engine / plain (the goal: at most 1.3).
void BM_OpenByNameAgainstPlainOpen(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    BenchFolder &folder = ManyFiles();
    const OpenNames &names = NamesOf(folder);
    MountedFolder mounted(folder);
    constexpr size_t kRound = 256;
    double engineSeconds = 0, plainSeconds = 0;
    size_t opens = 0, next = 0;
    for (auto _ : state) {
        const size_t first = next;
        Clock::time_point start = Clock::now();
        for (size_t i = 0; i < kRound; ++i)
            EngineOpenClose(mounted.mFileSystem, names.mAsked[(first + i) % names.mAsked.size()]);
        Clock::time_point middle = Clock::now();
        for (size_t i = 0; i < kRound; ++i)
            PlainOpenClose(names.mOnDisk[(first + i) % names.mOnDisk.size()]);
        Clock::time_point end = Clock::now();
        engineSeconds += std::chrono::duration<double>(middle - start).count();
        plainSeconds += std::chrono::duration<double>(end - middle).count();
        opens += kRound;
        next = (first + kRound) % names.mAsked.size();
    }
    if (opens > 0 && plainSeconds > 0) {
        state.counters["engine_ns"] = engineSeconds * 1e9 / static_cast<double>(opens);
        state.counters["plain_ns"] = plainSeconds * 1e9 / static_cast<double>(opens);
        state.counters["ratio"] = engineSeconds / plainSeconds;
    }
}
BENCHMARK(BM_OpenByNameAgainstPlainOpen)->Unit(benchmark::kMillisecond);

// A file one folder below a scanned root, the common case of the game data tree: the search
// passes the root and finds the file in a child.
void BM_OpenByNameInScannedSubfolder(benchmark::State &state) {
    static BenchFolder tree;
    static bool made = false;
    if (!made) {
        made = true;
        PlatformFolder::MakeDirectory((tree.Path() + "/Sub").c_str());
        for (int i = 0; i < 100; ++i) {
            PlatformFile file;
            if (file.Open((tree.Path() + "/Sub/File_" + std::to_string(i) + ".dat").c_str(), PlatformFile::eModeWrite))
                file.Write("data", 4);
        }
    }
    bench_world::ReleaseHeldWorld(); // no other world's files beside this one's
    FileSysBase fileSystem;
    DirectoryWin32 root(String((tree.Path() + "/").c_str()), true);
    fileSystem.AddDirectory(&root, true);
    std::vector<String> names;
    for (int i = 0; i < 100; ++i)
        names.push_back(String(("file_" + std::to_string(i) + ".DAT").c_str()));
    fileSystem.ExistFile(names[0]);
    size_t next = 0;
    for (auto _ : state) {
        if (!EngineOpenClose(fileSystem, names[next])) {
            state.SkipWithError("open failed");
            break;
        }
        next = (next + 1) % names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenByNameInScannedSubfolder)->Unit(benchmark::kMicrosecond);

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
