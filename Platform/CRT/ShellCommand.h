// Shell commands as the C library's system(), popen() and pclose() run them, with one difference:
// the program starts with SIGINT, SIGTERM and SIGHUP unblocked and at their default dispositions.
// The engine blocks the three in every thread and waits for them on one of its own; the C library
// starts its programs without running fork handlers, so they would inherit them blocked and
// neither Ctrl+C, SIGTERM nor a closed terminal would end them.
// Invariant: every other part of the start is the C library's: "/bin/sh -c COMMAND" with this
// process's environment, the rest of the calling thread's signal mask, the same results and errno
// values; a pipe's end in this process is close-on-exec, so no program started from here or
// elsewhere holds another command's pipe open.
#pragma once

#include <cstdio>

namespace ShellCommand {

// system(): runs the command and answers its wait status; 127 << 8 (as a shell ending with 127)
// with errno set when the shell could not be started, -1 when its end could not be waited for.
// No command answers whether a shell can be run: nonzero when it can. While the command runs the
// caller ignores SIGINT and SIGQUIT and the calling thread blocks SIGCHLD, as system() does.
// Thread-safe.
int Run(const char* command);

// popen(): the command's standard output ("r") or standard input ("w") as a stream; null with
// errno set when it cannot be started (EINVAL for any other mode). Thread-safe.
FILE* OpenPipe(const char* command, const char* mode);

// pclose(): closes a stream of OpenPipe, waits for its command and answers its wait status; -1
// with errno set when the wait fails, or when writing out the stream failed and the command
// ended with 0. -1 with ECHILD, leaving the stream open, for a stream OpenPipe did not make.
// Thread-safe.
int ClosePipe(FILE* stream);

} // namespace ShellCommand
