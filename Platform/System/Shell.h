// The desktop's services a game asks for: opening a web page in the user's browser, and whether
// a host name can be looked up (the test of being online).
// Invariant: OpenURL never waits for the browser and never passes the text through a shell.
#pragma once

#include <string>

namespace PlatformShell {

// Hands the address to xdg-open in a process of its own. False when it could not be started or
// the text is not an address (empty, or starting with '-', which a program would read as an
// option).
bool OpenURL(const std::string &url);
// Whether the name resolves to an address.
bool CanResolveHost(const std::string &host);

} // namespace PlatformShell
