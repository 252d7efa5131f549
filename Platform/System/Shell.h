// The desktop's services a game asks for: opening a web page in the user's browser, and whether
// a host name can be looked up (the test of being online).
// Invariant: OpenURL and Execute never wait for the browser and never passes the text through a shell.
#pragma once

#include <string>

namespace PlatformShell {

// Hands the address to xdg-open in a process of its own. False when it could not be started or
// the text is not an address (empty, or starting with '-', which a program would read as an
// option).
bool OpenURL(const std::string &url);
// Whether the name resolves to an address.
bool CanResolveHost(const std::string &host);

// Starts a program or opens a document without waiting for it, as a desktop shell does. With no
// operation or "open", an executable file runs with the parameters (split at blanks, never
// through a shell) and anything else is handed to xdg-open; other operations hand the file to
// xdg-open. The folder, when given, is the program's working folder. Answers a value above 32
// when the program started; otherwise 0 with the errno value of the failure in `errorNumber`.
// The show value is accepted for the callers' sake; a desktop window manager places windows.
int Execute(const char *operation, const char *file, const char *parameters, const char *folder, int show,
            int &errorNumber);

} // namespace PlatformShell
