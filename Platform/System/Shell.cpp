// Browser start through xdg-open and host look-up through getaddrinfo.
#include "Platform/System/Shell.h"

#include <cerrno>
#include <string>
#include <vector>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts desktop programs through a short-lived child process and tests whether a host name
// resolves. OpenURL and Execute both fork, let the child call posix_spawnp and report through its
// exit status, and wait for that child alone. Their result therefore tells whether the start
// worked, not what the started program did afterwards.
extern char **environ;

namespace PlatformShell {

bool OpenURL(const std::string &url) {
    if (url.empty() || url[0] == '-')
        return false;
    // A short-lived child starts the opener and ends at once, so no zombie is left behind and
    // the game never waits for the browser.
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        pid_t opener;
        char *const arguments[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url.c_str()), nullptr};
        int status = posix_spawnp(&opener, "xdg-open", nullptr, nullptr, arguments, environ);
        // _exit skips the exit handlers and the unflushed output copied from the parent, which
        // would otherwise run or be written twice.
        _exit(status == 0 ? 0 : 1);
    }
    int status = 0;
    // A signal can interrupt the wait with EINTR; it is then repeated, so the child is still
    // reaped.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CanResolveHost(const std::string &host) {
    if (host.empty())
        return false;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    freeaddrinfo(result);
    return true;
}

namespace {

// A bare name such as "tool" fails here and goes to xdg-open; "./tool" can run directly if it is
// executable.
bool ShellIsExecutableFile(const std::string &file) {
    return file.find('/') != std::string::npos && access(file.c_str(), X_OK) == 0;
}

} // namespace

int Execute(const char *operation, const char *file, const char *parameters, const char *folder, int show,
            int &errorNumber) {
    (void)show;
    errorNumber = 0;
    const std::string target = file != nullptr ? file : "";
    if (target.empty()) {
        errorNumber = ENOENT;
        return 0;
    }
    const std::string verb = operation != nullptr ? operation : "";
    std::vector<std::string> words;
    if ((verb.empty() || verb == "open") && ShellIsExecutableFile(target)) {
        words.push_back(target);
        const std::string text = parameters != nullptr ? parameters : "";
        size_t at = 0;
        // Runs of blanks separate words and quotes mean nothing special: "-w  640" adds "-w" and
        // "640".
        while (at < text.size()) {
            const size_t start = text.find_first_not_of(" \t", at);
            if (start == std::string::npos)
                break;
            const size_t end = text.find_first_of(" \t", start);
            words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end == std::string::npos ? text.size() : end;
        }
    } else {
        words = {"xdg-open", target};
    }
    // These pointers refer to the text inside words, so words must not change until the spawn is
    // done.
    std::vector<char *> arguments;
    for (std::string &word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const std::string workingFolder = folder != nullptr ? folder : "";
    // As OpenURL: a short-lived child starts the program and ends at once with the errno of the
    // start (0 for success), so the game never waits and no zombie is left.
    pid_t child = fork();
    if (child < 0) {
        errorNumber = errno;
        return 0;
    }
    if (child == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!workingFolder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
        pid_t started;
        int status = posix_spawnp(&started, arguments[0], &actions, nullptr, arguments.data(), environ);
        // An exit status carries only 8 bits, so an error from 1 to 255 passes unchanged and any
        // other becomes EINVAL. A missing program gives ENOENT (2): the child exits with 2 and the
        // parent stores 2 in errorNumber.
        _exit(status > 0 && status < 256 ? status : (status == 0 ? 0 : EINVAL));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            errorNumber = errno;
            return 0;
        }
    }
    // A child ended by a signal has no exit status to read, so ECHILD stands for that failure.
    if (!WIFEXITED(status)) {
        errorNumber = ECHILD;
        return 0;
    }
    if (WEXITSTATUS(status) != 0) {
        errorNumber = WEXITSTATUS(status);
        return 0;
    }
    // The shell's success values lie above 32.
    return 42;
}

} // namespace PlatformShell
