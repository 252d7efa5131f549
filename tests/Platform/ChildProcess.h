// Programs a test starts (the engine, an X server, a download server, a case of the test program
// itself) as children that end with the test program: the kernel sends each a signal when the
// thread that started it ends, so a test program killed from outside (a time-out, Ctrl+C,
// SIGKILL) leaves no engine or X server running. SIGKILL by default; an X server is asked with
// SIGTERM, on which it removes its display lock and socket.
//
// The signal comes when the starting *thread* ends, not the process: start a child from a
// thread that outlives it (a test's own thread, never a helper thread that returns first).
// Between fork and exec the child makes only async-signal-safe calls; everything it needs is
// prepared before the fork.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

namespace platform_test {

struct ChildOptions {
    // The child's whole environment as "NAME=value" entries; empty keeps this process's.
    std::vector<std::string> environment;
    // The child's working folder; empty keeps this process's.
    std::string folder;
    // A file, created or emptied, that takes the child's standard output and error.
    std::string outputFile;
    // A descriptor that takes the child's standard output and error (when no file is named).
    int outputDescriptor = -1;
    // Standard output or standard error to /dev/null.
    bool quietOutput = false;
    bool quietErrors = false;
    // Descriptors of this process the child must not hold.
    std::vector<int> closeInChild;
    // What the child receives when the starting thread ends.
    int endSignal = SIGKILL;
    // The user (and group) the program runs as, with no supplementary groups; -1 keeps this
    // process's. Changing it takes root: a test that runs as root makes a read fail for the
    // program by running it as an ordinary user (such as "nobody", 65534), whom the permission
    // bits stop. The program is opened before the change, so that user need not reach the folder
    // it lies in (only its own permission bits must let others run it).
    int user = -1;
};

// In a child that failed before its program ran: tells the parent why, and ends.
[[noreturn]] inline void FailChild(int report, int error) {
    ssize_t written = write(report, &error, sizeof error);
    (void)written;
    _exit(127);
}

// Starts `arguments` (the program's path first; no search of PATH). Answers the child's id, or
// -1 with errno set when it could not be started (the fork, a redirection, the working folder or
// the program itself failed), in which case no child is left.
inline pid_t StartChild(const std::vector<std::string> &arguments, const ChildOptions &options = {}) {
    if (arguments.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> argumentCopies = arguments;
    std::vector<std::string> environmentCopies = options.environment;
    std::vector<char *> argv, envp;
    for (std::string &argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string &entry : environmentCopies)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char **childEnvironment = options.environment.empty() ? environ : envp.data();
    const char *folder = options.folder.empty() ? nullptr : options.folder.c_str();
    const char *outputFile = options.outputFile.empty() ? nullptr : options.outputFile.c_str();
    const std::vector<int> &closeInChild = options.closeInChild;

    // The child writes errno here when it fails before its program runs; a successful exec
    // closes the pipe (close-on-exec) and the parent reads nothing.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        close(report[0]);
        // The parent may have died between the fork and this call: then no signal will come.
        if (prctl(PR_SET_PDEATHSIG, options.endSignal) != 0)
            FailChild(report[1], errno);
        if (getppid() != parent)
            _exit(127);
        // The test program's threads may block or catch signals; the child starts with none
        // blocked, and the end signal and the usual stops at their defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int stop : {SIGTERM, SIGINT, SIGHUP})
            sigaction(stop, &byDefault, nullptr);
        for (int descriptor : closeInChild)
            close(descriptor);
        int output = options.outputDescriptor;
        if (outputFile != nullptr) {
            output = open(outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (output < 0)
                FailChild(report[1], errno);
        }
        if (output >= 0 && (dup2(output, 1) < 0 || dup2(output, 2) < 0))
            FailChild(report[1], errno);
        if (options.quietOutput || options.quietErrors) {
            const int nothing = open("/dev/null", O_WRONLY);
            if (nothing < 0 || (options.quietOutput && dup2(nothing, 1) < 0) ||
                (options.quietErrors && dup2(nothing, 2) < 0))
                FailChild(report[1], errno);
        }
        if (folder != nullptr && chdir(folder) != 0)
            FailChild(report[1], errno);
        if (options.user >= 0) {
            const int program = open(argv[0], O_RDONLY | O_CLOEXEC);
            if (program < 0 || setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user)) != 0 ||
                setuid(static_cast<uid_t>(options.user)) != 0)
                FailChild(report[1], errno);
            fexecve(program, argv.data(), childEnvironment);
            FailChild(report[1], errno);
        }
        execve(argv[0], argv.data(), childEnvironment);
        FailChild(report[1], errno);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        waitpid(child, nullptr, 0);
        errno = error;
        return -1;
    }
    return child;
}

// Runs `arguments` as StartChild starts them and waits for the end: the wait status, or -1 (with
// errno set) when the program could not be started.
inline int RunChild(const std::vector<std::string> &arguments, const ChildOptions &options = {}) {
    const pid_t child = StartChild(arguments, options);
    if (child < 0)
        return -1;
    int status = -1;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// While it lives, a process orphaned below this one (one that a child forked and left running when
// it ended) becomes this process's child instead of init's, so that a test can check on it, signal
// it and wait for it. The one named in `orphan` is killed and waited for at the end unless the
// test waited for it and cleared the name.
class OrphanKeeper {
public:
    OrphanKeeper() : mbOn(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
    ~OrphanKeeper() {
        if (orphan > 0 && kill(orphan, SIGKILL) == 0)
            waitpid(orphan, nullptr, 0);
        if (mbOn)
            prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    OrphanKeeper(const OrphanKeeper &) = delete;
    OrphanKeeper &operator=(const OrphanKeeper &) = delete;
    bool IsOn() const { return mbOn; }

    pid_t orphan = 0;

private:
    bool mbOn;
};

} // namespace platform_test
