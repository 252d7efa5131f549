// Facts about the running process and the user it runs for: the executable's path, environment
// texts, and the user's standard folders (home, configuration, data, documents) by the XDG base
// directory and user-dirs rules.
// Invariant: every folder answered is absolute and ends without a separator, or is empty when
// there is none; nothing here creates a folder except GetDocumentsFolder when asked to,
// EnsureRuntimeFolder and MakeOwnRuntimeFolder.
#pragma once

#include <string>

namespace PlatformProcess {

// The executable's full path (/proc/self/exe), or empty when the system will not tell.
std::string GetExecutablePath();
// The value of an environment variable, empty when unset.
std::string GetEnvironment(const char *name);

// $HOME when it is an absolute path, else the home folder of the user's account entry, else
// empty.
std::string GetHomeFolder();
// The user's runtime folder: $XDG_RUNTIME_DIR when set and not empty. Without it (a root shell, a
// container) the libraries the engine starts each complain (SDL's Wayland client, Qt) and make do
// with a folder of their own; instead the engine's own runtime folder (MakeOwnRuntimeFolder) is
// made and XDG_RUNTIME_DIR names it for this process and those it starts, replacing an empty
// value. Call it before any other thread may read the environment. Empty when no such folder
// could be had (the variable then stays as it was).
std::string EnsureRuntimeFolder();
// The engine's own runtime folder, the one Qt would take: $TMPDIR (else /tmp), then "runtime-"
// and the user's name (the user's number without an account entry).
std::string GetOwnRuntimeFolderPath();
// Makes that folder when it is missing, owned by the user and open to nobody else, and answers
// it when it is the user's alone: a folder, not a link, that the user owns (its mode is made 0700
// when it was not). Empty when it is not (a link, another user's folder) or cannot be made.
std::string MakeOwnRuntimeFolder();
// $XDG_CONFIG_HOME when absolute, else home + "/.config"; empty without a home.
std::string GetConfigFolder();
// $XDG_DATA_HOME when absolute, else home + "/.local/share"; empty without a home.
std::string GetDataFolder();
// The user's documents folder: XDG_DOCUMENTS_DIR of the user-dirs file in the configuration
// folder, else home + "/Documents". It must exist; with `create` a missing one is made first.
// Empty when there is none (no home, or it neither exists nor can be made).
std::string GetDocumentsFolder(bool create);

// The value of one KEY="value" line of a user-dirs file: "$HOME" at the start stands for the
// home folder; a relative value is taken relative to home; empty when the key is absent or the
// line is malformed. Exposed for tests.
std::string ParseUserDirsEntry(const std::string &content, const char *key, const std::string &home);

} // namespace PlatformProcess
