// The start-up registration: the time from no descriptions to every description built
// (InitializeAllMetaClassDescriptions after MetaClassDescription::ShutdownAll; it sits on the path
// to the first frame), and lookups with every type registered: by type-name hash (how a stream
// finds a stored type) and by file extension (how the cache finds a resource's type), found and
// not found. The registration cycle runs in a child process, since shutting the descriptions
// down would free the run-time descriptions other benchmarks of this program hold.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Core/Reflection/MetaClassDescription.h"
#include "Types/TypeRegistration.h"

namespace {

// One cycle in a forked child: a warm-up shutdown and start-up (so the child has its own copy of
// every page the registration writes), a shutdown, then the timed start-up.
// Answers the timed seconds, or a negative number when the child could not run.
double TimedRegistrationInChild() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1.0;
    pid_t child = fork();
    if (child < 0)
        return -1.0;
    if (child == 0) {
        close(pipeEnds[0]);
        MetaClassDescription::ShutdownAll();
        InitializeAllMetaClassDescriptions();
        MetaClassDescription::ShutdownAll();
        auto start = std::chrono::steady_clock::now();
        InitializeAllMetaClassDescriptions();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ssize_t written = write(pipeEnds[1], &seconds, sizeof seconds);
        _exit(written == sizeof seconds ? 0 : 1);
    }
    close(pipeEnds[1]);
    double seconds = -1.0;
    if (read(pipeEnds[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1.0;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return seconds;
}

void BM_TypeRegistration_FullStartUp(benchmark::State &state) {
    int descriptions = 0;
    InitializeAllMetaClassDescriptions();
    for (MetaClassDescription *d = MetaClassDescription::GetFirstDescription(); d != nullptr;
         d = d->mpNextMetaClassDescription)
        ++descriptions;
    for (auto _ : state) {
        double seconds = TimedRegistrationInChild();
        if (seconds < 0) {
            state.SkipWithError("the child process could not run");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["descriptions_listed"] = descriptions;
}
BENCHMARK(BM_TypeRegistration_FullStartUp)->UseManualTime()->Unit(benchmark::kMicrosecond);

struct Registered {
    std::vector<uint64_t> hashes;
    std::vector<std::string> extensions;
    Registered() {
        InitializeAllMetaClassDescriptions();
        for (MetaClassDescription *d = MetaClassDescription::GetFirstDescription(); d != nullptr;
             d = d->mpNextMetaClassDescription) {
            if ((d->mFlags & eMetaClassHeapAllocated) != 0)
                continue; // other benchmarks' run-time types
            hashes.push_back(d->mHash);
            if (d->mpExt != nullptr)
                extensions.emplace_back(d->mpExt);
        }
    }
};

const Registered &GetRegistered() {
    static const Registered registered;
    return registered;
}

void BM_TypeRegistration_FindByHash(benchmark::State &state) {
    const Registered &r = GetRegistered();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MetaClassDescription::FindByHash(r.hashes[i]));
        if (++i == r.hashes.size())
            i = 0;
    }
    state.counters["types"] = double(r.hashes.size());
}
BENCHMARK(BM_TypeRegistration_FindByHash);

void BM_TypeRegistration_FindByExtension(benchmark::State &state) {
    const Registered &r = GetRegistered();
    if (r.extensions.empty()) {
        state.SkipWithError("no registered type has an extension");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MetaClassDescription::FindByExtension(r.extensions[i].c_str()));
        if (++i == r.extensions.size())
            i = 0;
    }
    state.counters["extensions"] = double(r.extensions.size());
}
BENCHMARK(BM_TypeRegistration_FindByExtension);

// An extension no type has: the whole list is walked, then the sound names are tried.
void BM_TypeRegistration_FindByExtensionMissing(benchmark::State &state) {
    GetRegistered();
    for (auto _ : state)
        benchmark::DoNotOptimize(MetaClassDescription::FindByExtension("nosuchext"));
}
BENCHMARK(BM_TypeRegistration_FindByExtensionMissing);

} // namespace
