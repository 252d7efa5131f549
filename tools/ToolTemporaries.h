// The temporary files and folders of the tools: each goes when the tool ends, whether it
// succeeded, failed, or was stopped by SIGINT, SIGTERM or SIGHUP (a SIGKILL leaves what it
// finds). A tool stopped in the middle of the engine's code cannot tidy up from a signal handler
// (the code it interrupted may be making files at that moment), so RunGuarded runs the tool's
// work in a child process and waits for it: the parent passes those signals on to the child and,
// once the child has ended, however it ended, removes what the child recorded as its
// temporaries, then ends as the child did (the same exit status, or the same signal).
//
// Whatever the caller's signal settings, the status is the work's and the work ends with the
// parent: SIGCHLD is put back to its default before the child is made (a caller that ignores it
// would have the system reap the child, and the parent learn nothing of its end), and the child
// is killed by SIGKILL, which nothing ignores or blocks, when the parent dies before it.
//
// A child records:
// - the folders it makes for its own use (MakeFolder, in TMPDIR or beside an output), removed
//   whole;
// - the folders it writes into through the engine's file system (WatchWrites): the engine
//   writes each file under a temporary name first and renames it over the file when it is whole,
//   so a child stopped during a write leaves that temporary; one that was not there when the
//   folder was recorded, and that no live writer holds, is removed;
// - the one output file it writes that way (WatchWrite), of which only that file's temporary is
//   removed (when it was not there before and no live writer holds it): the output stays whatever
//   its name, and nothing else in its folder is touched.
// The records go into a file in memory that grows with them, so none is ever dropped; a record
// that cannot be written at all (no memory) is refused, and then what it would have let go stays.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Core/File/FileStore.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "tools/ToolFiles.h"
#include "tools/ToolOutput.h"

namespace tool_temporaries {

namespace detail {

// The records: "F<path>\0" (a folder to remove whole), "W<path>\0" (a folder whose new write
// temporaries go), "K<path>\0" (a write temporary that was there before, which stays) and
// "T<path>\0" (the write temporary of one output file, which goes), one after the other in a file
// in memory (`file`) that both processes hold. `used`, in a page the two share, counts the bytes
// of whole records: it grows only once a record is written, so a child stopped while recording
// leaves no torn one.
struct Ledger {
    size_t *used = nullptr;
    int file = -1;
};

inline Ledger &Shared() {
    static Ledger ledger;
    return ledger;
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

// Appends a record. True once it is written whole, and also where nothing is recorded (the work
// runs unguarded, so nothing is removed after it); false when the record could not be written.
inline bool Record(char kind, const std::string &path) {
    Ledger &ledger = Shared();
    if (ledger.used == nullptr)
        return true;
    std::string record;
    record.reserve(path.size() + 2);
    record += kind;
    record += path;
    record += '\0';
    const size_t at = *ledger.used;
    for (size_t done = 0; done < record.size();) {
        const ssize_t wrote = pwrite(ledger.file, record.data() + done, record.size() - done, static_cast<off_t>(at + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    __atomic_store_n(ledger.used, at + record.size(), __ATOMIC_RELEASE);
    return true;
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

// Everything the child recorded (the first `used` bytes of `file`), after its end.
inline void RemoveRecorded(int file, size_t used) {
    std::string text(used, '\0');
    size_t got = 0;
    while (got < used) {
        const ssize_t read = pread(file, text.data() + got, used - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    // Only whole records: what could not be read back is not acted on.
    text.resize(got);
    std::vector<std::string> watched;
    std::set<std::string> kept;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos)
            break;
        const char kind = text[at];
        const std::string path = text.substr(at + 1, end - at - 1);
        at = end + 1;
        std::error_code error;
        if (kind == 'F')
            std::filesystem::remove_all(path, error);
        else if (kind == 'W')
            watched.push_back(path);
        else if (kind == 'K')
            kept.insert(path);
        else if (kind == 'T')
            PlatformFolder::RemoveUnclaimed(path.c_str());
    }
    for (const std::string &folder : watched)
        for (const std::string &path : WriteTemporaries(folder))
            if (kept.count(path) == 0)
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
// with "cannot make a folder in FOLDER: reason" in `problem`, when it cannot be made, or cannot
// be recorded (it is then removed again: a folder not recorded would outlive a stop).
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
    bool ok = mkdtemp(pattern.data()) != nullptr;
    int error = errno;
    if (ok && !detail::Record('F', pattern)) {
        error = errno;
        rmdir(pattern.c_str());
        ok = false;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!ok) {
        problem = "cannot make a folder in " + tool_files::Problem(folder, error);
        return false;
    }
    made = pattern;
    return true;
}

// Records a folder the tool writes files into through the engine's file system, and the write
// temporaries already there, which are not the tool's (see the file comment). When a record cannot
// be written the folder is not recorded, so nothing there is removed.
inline void WatchWrites(const std::string &folder) {
    bool ok = true;
    for (const std::string &path : detail::WriteTemporaries(folder))
        ok = ok && detail::Record('K', path);
    if (ok)
        detail::Record('W', folder);
    PauseForTests("watch");
}

// Records the one file `output` (a path) that a tool writes through the engine's file system: the
// temporary its write makes beside it is removed after the work, unless it was there already or a
// live writer holds it. Nothing else in its folder is looked at: neither another's file nor the
// output itself, which stays whatever its name, even one that ends as a temporary's does.
inline void WatchWrite(const std::string &output) {
    const std::string temporary = output + FileStore::kTemporarySuffix;
    struct stat info = {};
    if (lstat(temporary.c_str(), &info) != 0 && errno == ENOENT)
        detail::Record('T', temporary);
    PauseForTests("watch");
}

// Runs `work(argc, argv)` in a child process and ends as it ended, once its recorded temporaries
// are removed (see the file comment). Answers the child's exit status; when the child was ended by
// a signal, this process ends by the same signal. When no child can be made the work runs here,
// without the clean-up after a stop. Either way the work's standard output is written out before
// its end, and a failure to write it whole fails the tool (tools/ToolOutput.h).
inline int RunGuarded(int argc, char **argv, int (*work)(int, char **)) {
    const char *slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char *tool = argc > 0 ? (slash != nullptr ? slash + 1 : argv[0]) : "tool";
    // Ignored, SIGCHLD would have the system reap the child (and the work's own children) before
    // anyone could wait for them.
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(SIGCHLD, &plain, nullptr);

    void *page = mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return tool_output::Finish(tool, work(argc, argv));
    const int file = memfd_create("tool-temporaries", MFD_CLOEXEC);
    if (file < 0) {
        munmap(page, sizeof(size_t));
        return tool_output::Finish(tool, work(argc, argv));
    }
    auto *used = static_cast<size_t *>(page);
    *used = 0;
    detail::Shared() = detail::Ledger{used, file};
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
        detail::Shared() = detail::Ledger{};
        close(file);
        munmap(page, sizeof(size_t));
        return tool_output::Finish(tool, work(argc, argv));
    }
    if (child == 0) {
        // The work ends with this process, however it dies: SIGKILL is neither ignored nor
        // blocked, whatever the caller passed on. A parent already gone sends nothing.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        std::exit(tool_output::Finish(tool, work(argc, argv)));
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
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    const int waitError = waited < 0 ? errno : 0;
    sigprocmask(SIG_BLOCK, &passed, nullptr);
    detail::Child() = 0;
    detail::RemoveRecorded(file, __atomic_load_n(used, __ATOMIC_ACQUIRE));
    for (size_t i = 0; i < std::size(detail::kPassedSignals); ++i)
        sigaction(detail::kPassedSignals[i], &saved[i], nullptr);
    detail::Shared() = detail::Ledger{};
    close(file);
    munmap(page, sizeof(size_t));
    if (waited < 0) {
        // Nothing says how the work ended: never a success.
        std::fprintf(stderr, "%s: the end of the work is unknown: %s\n", tool, std::strerror(waitError));
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::fflush(nullptr);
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
