// The end of a tool's standard output. A tool prints its report or listing with stdio, which
// keeps the output in a buffer and, when a write of it fails (a full disk, a file past the size
// limit, /dev/full, a pipe whose reader is gone while SIGPIPE is ignored), only marks the stream
// and goes on: left alone, such a tool ends with status 0 after a cut listing. So every tool that
// prints a result ends through Finish, which writes out what is left and tells the failure.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tool_output {

// Writes out what is left of the standard output and answers the tool's exit status: `status`
// when everything printed there was written whole; otherwise, after "TOOL: cannot write the
// standard output: reason" on standard error (the reason when the system still tells it), 1 in
// place of a 0, or `status` when it already says the work failed.
inline int Finish(const char *tool, int status) {
    const bool failedBefore = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = flushed ? 0 : errno;
    if (flushed && !failedBefore)
        return status;
    if (error != 0)
        std::fprintf(stderr, "%s: cannot write the standard output: %s\n", tool, std::strerror(error));
    else
        std::fprintf(stderr, "%s: cannot write the standard output\n", tool);
    std::fflush(stderr);
    return status != 0 ? status : 1;
}

} // namespace tool_output
