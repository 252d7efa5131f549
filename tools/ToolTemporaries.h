// The temporary files and folders of the tools: each goes when the tool ends, whether it
// succeeded, failed, or was stopped by SIGINT, SIGTERM or SIGHUP (a SIGKILL leaves what it
// finds). A tool stopped in the middle of the engine's code cannot tidy up from a signal handler
// (the code it interrupted may be making files at that moment), so RunGuarded runs the tool's
// work in a child process and waits for it: the parent passes those signals on to the child and,
// once the child has ended, however it ended, removes what the child recorded as its
// temporaries, then ends as the child did (the same exit status, or the same signal). The records
// live in a page of memory the two processes share.
//
// A child records:
// - the folders it makes for its own use (MakeFolder, in TMPDIR or beside an output), removed
//   whole;
// - the folders it writes into through the engine's file system (WatchWrites): the engine
//   writes each file under a temporary name first and renames it over the file when it is whole,
//   so a child stopped during a write leaves that temporary; one that was not there when the
//   folder was recorded, and that no live writer holds, is removed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "tools/ToolFiles.h"

namespace tool_temporaries {

namespace detail {

// The shared page: records "F<path>\0" (a folder to remove whole), "W<path>\0" (a folder whose
// new write temporaries go) and "K<path>\0" (a write temporary that was there before, which
// stays), one after the other. `used` grows only once a record is whole, so a child stopped while
// recording leaves no torn one.
struct Records {
    size_t used;
    char text[65536 - sizeof(size_t)];
};

inline Records *&Shared() {
    static Records *records = nullptr;
    return records;
}

inline volatile sig_atomic_t &Child() {
    static volatile sig_atomic_t child = 0;
    return child;
}

inline void PassOn(int signal) {
    if (Child() > 0)
        kill(static_cast<pid_t>(Child()), signal);
}

constexpr int kPassedSignals[] = {SIGINT, SIGTERM, SIGHUP};

inline void Record(char kind, const std::string &path) {
    Records *records = Shared();
    if (records == nullptr || records->used + path.size() + 2 > sizeof records->text)
        return;
    char *at = records->text + records->used;
    std::memcpy(at + 1, path.c_str(), path.size() + 1);
    at[0] = kind;
    __atomic_store_n(&records->used, records->used + path.size() + 2, __ATOMIC_RELEASE);
}

// The paths of the write temporaries (files named with the engine's temporary suffix) in `folder`.
inline std::vector<std::string> WriteTemporaries(const std::string &folder) {
    std::vector<tool_files::Entry> entries;
    std::string problem;
    std::vector<std::string> paths;
    if (!tool_files::ListFolder(folder, false, entries, problem))
        return paths;
    for (const tool_files::Entry &entry : entries)
        if (!entry.folder && DirectoryWin32::IsTemporaryName(entry.path))
            paths.push_back(folder + "/" + entry.path);
    return paths;
}

// Everything the child recorded, after its end.
inline void RemoveRecorded(const Records &records) {
    std::vector<std::string> watched, kept;
    for (size_t at = 0; at < records.used;) {
        const char kind = records.text[at];
        const std::string path = records.text + at + 1;
        at += path.size() + 2;
        std::error_code error;
        if (kind == 'F')
            std::filesystem::remove_all(path, error);
        else if (kind == 'W')
            watched.push_back(path);
        else if (kind == 'K')
            kept.push_back(path);
    }
    for (const std::string &folder : watched)
        for (const std::string &path : WriteTemporaries(folder))
            if (std::find(kept.begin(), kept.end(), path) == kept.end())
                PlatformFolder::RemoveUnclaimed(path.c_str());
}

} // namespace detail

// The folder temporaries are made in: TMPDIR when it is set, else /tmp.
inline std::string TemporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? std::string(folder) : std::string("/tmp");
}

// A pause for the tests, which stop a tool at a known point of its work: when the environment's
// ENGINE_TOOL_PAUSE is "POINT:FIFO" for this `point`, the tool opens the FIFO for reading and
// reads it to its end, so that a test that opens it for writing knows the tool is there, and
// holds it there until it closes its end.
inline void PauseForTests(const char *point) {
    const char *pause = std::getenv("ENGINE_TOOL_PAUSE");
    const size_t length = std::strlen(point);
    if (pause == nullptr || std::strncmp(pause, point, length) != 0 || pause[length] != ':')
        return;
    const int fifo = open(pause + length + 1, O_RDONLY | O_CLOEXEC);
    if (fifo < 0)
        return;
    for (;;) {
        char byte;
        const ssize_t got = read(fifo, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    close(fifo);
}

// Makes a new folder "PREFIX-XXXXXX" in `folder` and records it (see the file comment). False,
// with "cannot make a folder in FOLDER: reason" in `problem`, when it cannot be made.
inline bool MakeFolder(const std::string &folder, const std::string &prefix, std::string &made, std::string &problem) {
    std::string pattern = folder;
    while (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    pattern += "/" + prefix + "-XXXXXX";
    // No stop between the folder's making and its record: the signals wait for both.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signal : detail::kPassedSignals)
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const bool ok = mkdtemp(pattern.data()) != nullptr;
    const int error = errno;
    if (ok)
        detail::Record('F', pattern);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!ok) {
        problem = "cannot make a folder in " + tool_files::Problem(folder, error);
        return false;
    }
    made = pattern;
    return true;
}

// Records a folder the tool writes files into through the engine's file system, and the write
// temporaries already there, which are not the tool's (see the file comment).
inline void WatchWrites(const std::string &folder) {
    for (const std::string &path : detail::WriteTemporaries(folder))
        detail::Record('K', path);
    detail::Record('W', folder);
    PauseForTests("watch");
}

// Runs `work(argc, argv)` in a child process and ends as it ended, once its recorded temporaries
// are removed (see the file comment). Answers the child's exit status; when the child was ended by
// a signal, this process ends by the same signal. When no child can be made the work runs here,
// without the clean-up after a stop.
inline int RunGuarded(int argc, char **argv, int (*work)(int, char **)) {
    void *page = mmap(nullptr, sizeof(detail::Records), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return work(argc, argv);
    auto *records = static_cast<detail::Records *>(page);
    records->used = 0;
    detail::Shared() = records;
    std::fflush(nullptr);

    sigset_t passed, before;
    sigemptyset(&passed);
    for (int signal : detail::kPassedSignals)
        sigaddset(&passed, signal);
    sigprocmask(SIG_BLOCK, &passed, &before);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return work(argc, argv);
    }
    if (child == 0) {
        // The work ends with this process, also when it is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        std::exit(work(argc, argv));
    }
    detail::Child() = child;
    struct sigaction passOn = {}, saved[std::size(detail::kPassedSignals)] = {};
    passOn.sa_handler = detail::PassOn;
    sigemptyset(&passOn.sa_mask);
    for (size_t i = 0; i < std::size(detail::kPassedSignals); ++i) {
        sigaction(detail::kPassedSignals[i], &passOn, &saved[i]);
        // A signal this process was started ignoring (SIGINT of a background job) the child
        // ignores as well: it is not passed on.
        if (saved[i].sa_handler == SIG_IGN)
            sigaction(detail::kPassedSignals[i], &saved[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &passed, nullptr);
    detail::Child() = 0;
    detail::RemoveRecorded(*records);
    for (size_t i = 0; i < std::size(detail::kPassedSignals); ++i)
        sigaction(detail::kPassedSignals[i], &saved[i], nullptr);
    detail::Shared() = nullptr;
    munmap(page, sizeof(detail::Records));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::fflush(nullptr);
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        sigaction(signal, &plain, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(signal);
        return 128 + signal;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace tool_temporaries
