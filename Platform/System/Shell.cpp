// Browser start through xdg-open and host look-up through getaddrinfo.
#include "Platform/System/Shell.h"

#include <cerrno>
#include <netdb.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
        _exit(status == 0 ? 0 : 1);
    }
    int status = 0;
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

} // namespace PlatformShell
