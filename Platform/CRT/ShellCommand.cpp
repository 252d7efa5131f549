// Shell commands started with posix_spawn (see ShellCommand.h). The spawn attribute carries what
// the C library's own start cannot: a mask without SIGINT, SIGTERM and SIGHUP, and the three at
// their defaults.
#include "Platform/CRT/ShellCommand.h"

#include <cerrno>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ShellCommand {
namespace {

// What the start of one command sets: the signal mask and the signals taken to their defaults.
class StartAttributes {
public:
    // `mask` is the mask the program would inherit; the quit signals are taken out of it.
    StartAttributes(const sigset_t& mask, const sigset_t& defaults) {
        mError = posix_spawnattr_init(&mAttributes);
        if (mError != 0)
            return;
        mInitialised = true;
        sigset_t childMask = mask;
        sigdelset(&childMask, SIGINT);
        sigdelset(&childMask, SIGTERM);
        sigdelset(&childMask, SIGHUP);
        mError = posix_spawnattr_setsigmask(&mAttributes, &childMask);
        if (mError == 0)
            mError = posix_spawnattr_setsigdefault(&mAttributes, &defaults);
        if (mError == 0)
            mError = posix_spawnattr_setflags(&mAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~StartAttributes() {
        if (mInitialised)
            posix_spawnattr_destroy(&mAttributes);
    }
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;

    // 0, or the error number of the set-up.
    int Error() const { return mError; }
    const posix_spawnattr_t* Get() const { return &mAttributes; }

private:
    posix_spawnattr_t mAttributes;
    bool mInitialised = false;
    int mError = 0;
};

// SIGINT, SIGTERM and SIGHUP, the signals every program starts with at their defaults.
sigset_t QuitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Starts "/bin/sh -c command"; answers 0 or an error number, as posix_spawn.
int StartShell(pid_t* pid, const char* command, const posix_spawn_file_actions_t* actions,
               const sigset_t& mask, const sigset_t& defaults) {
    StartAttributes attributes(mask, defaults);
    if (attributes.Error() != 0)
        return attributes.Error();
    char* const arguments[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command),
                               nullptr};
    return posix_spawn(pid, "/bin/sh", actions, attributes.Get(), arguments, environ);
}

// Waits for the end of `pid`, through interruptions; false with errno set when it cannot.
bool WaitFor(pid_t pid, int* status) {
    pid_t ended;
    do
        ended = waitpid(pid, status, 0);
    while (ended < 0 && errno == EINTR);
    return ended == pid;
}

// The dispositions of SIGINT and SIGQUIT before the first of the running commands set them to
// be ignored, and how many commands run: the last to end puts them back.
std::mutex gIgnoreMutex;
int gRunning = 0;
struct sigaction gSavedInterrupt;
struct sigaction gSavedQuit;

// The open pipes and their commands.
struct Pipe {
    FILE* stream;
    pid_t pid;
    Pipe* next;
};
std::mutex gPipesMutex;
Pipe* gPipes = nullptr;

int RunShell(const char* command) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t defaults = QuitSignals();
    {
        std::lock_guard<std::mutex> lock(gIgnoreMutex);
        if (gRunning++ == 0) {
            sigaction(SIGINT, &ignore, &gSavedInterrupt);
            sigaction(SIGQUIT, &ignore, &gSavedQuit);
        }
        // A SIGQUIT this process ignored stays ignored in the command.
        if (gSavedQuit.sa_handler != SIG_IGN)
            sigaddset(&defaults, SIGQUIT);
    }
    // SIGCHLD waits until the command's status is taken, so that no handler of it takes the
    // status first.
    sigset_t childEnds, callerMask;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childEnds, &callerMask);

    pid_t pid = 0;
    int status = 0;
    int error = StartShell(&pid, command, nullptr, callerMask, defaults);
    if (error == 0) {
        if (!WaitFor(pid, &status)) {
            status = -1;
            error = errno;
        }
    } else {
        // As a shell that could not run the command.
        status = 127 << 8;
    }

    {
        std::lock_guard<std::mutex> lock(gIgnoreMutex);
        if (--gRunning == 0) {
            sigaction(SIGINT, &gSavedInterrupt, nullptr);
            sigaction(SIGQUIT, &gSavedQuit, nullptr);
        }
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    if (error != 0)
        errno = error;
    return status;
}

} // namespace

int Run(const char* command) {
    if (command == nullptr)
        return RunShell("exit 0") == 0 ? 1 : 0;
    return RunShell(command);
}

FILE* OpenPipe(const char* command, const char* mode) {
    const bool reading = mode[0] == 'r' && mode[1] == '\0';
    if (!reading && !(mode[0] == 'w' && mode[1] == '\0')) {
        errno = EINVAL;
        return nullptr;
    }
    Pipe* entry = new (std::nothrow) Pipe{};
    if (entry == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        delete entry;
        return nullptr;
    }
    const int ours = reading ? ends[0] : ends[1];
    const int theirs = reading ? ends[1] : ends[0];
    FILE* stream = fdopen(ours, mode);
    if (stream == nullptr) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        delete entry;
        errno = error;
        return nullptr;
    }
    // The command's end becomes its standard input or output; its copy under its own number is
    // closed by the start. When the two numbers are one, the start keeps it open.
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error == 0) {
        error = posix_spawn_file_actions_adddup2(&actions, theirs, reading ? STDOUT_FILENO : STDIN_FILENO);
        if (error == 0) {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            error = StartShell(&entry->pid, command, &actions, mask, QuitSignals());
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    close(theirs);
    if (error != 0) {
        std::fclose(stream);
        delete entry;
        errno = error;
        return nullptr;
    }
    entry->stream = stream;
    std::lock_guard<std::mutex> lock(gPipesMutex);
    entry->next = gPipes;
    gPipes = entry;
    return stream;
}

int ClosePipe(FILE* stream) {
    Pipe* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(gPipesMutex);
        for (Pipe** link = &gPipes; *link != nullptr; link = &(*link)->next) {
            if ((*link)->stream == stream) {
                entry = *link;
                *link = entry->next;
                break;
            }
        }
    }
    if (entry == nullptr) {
        errno = ECHILD;
        return -1;
    }
    const pid_t pid = entry->pid;
    delete entry;
    // Closing our end first lets a command that reads its input to the end finish.
    const bool written = std::fclose(stream) == 0;
    const int closeError = errno;
    int status = 0;
    if (!WaitFor(pid, &status))
        return -1;
    if (status == 0 && !written) {
        errno = closeError;
        return -1;
    }
    return status;
}

} // namespace ShellCommand
