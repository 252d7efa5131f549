// Folder services the file system needs of the system: enumeration with Windows patterns,
// creating and removing folders, access bits, file times, copying and deleting files, removing
// a dead writer's leftovers, syncing a folder, and the process's working folder (which the
// engine reads but never changes: its current folder is its own, per thread). Paths may use '\\' or '/' and any case of the names on disk.
// Invariant: every failing call records its error with PlatformError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PlatformFolder {

struct Entry {
    std::string mName;
    bool mbDirectory = false;
    // Neither a folder nor a regular file: a FIFO, a socket or a device, which holds no stored
    // data and never opens as a file (PlatformFile). A link counts as what it leads to.
    bool mbSpecial = false;
    // Dot-files stand in for the hidden attribute of Windows; "." and ".." are not hidden.
    bool mbHidden = false;
};

// Every entry of a folder whose name matches a Windows pattern, "." and ".." included (as the
// system's own search gives them), sorted by lower-case name so that results do not depend on
// the order the folder stores them in. False when the folder cannot be read.
bool List(const std::string &folder, const char *pattern, std::vector<Entry> &out);

bool IsDirectory(const char *path);
// What an exactly spelled path names (separators translated, no case matching, no folder
// read): one stat call. eFile is a regular file; eOther is anything else that is there (a FIFO,
// a socket, a device), which no file open accepts.
enum class EntryKind { eNone, eFile, eDirectory, eOther };
EntryKind GetEntryKindExact(const char *path);
// The device and inode of a folder, to recognise one folder reached by two paths.
bool GetIdentity(const char *path, uint64_t &device, uint64_t &inode);
bool Exists(const char *path);
// Creates one folder; false (error recorded) when it exists or cannot be made.
bool MakeDirectory(const char *path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool MakeDirectories(const char *path);
// Removes the folder and everything below it. False when anything could not be removed.
bool RemoveTree(const char *path);
// chdir(2). The engine never calls it: the process's working folder is shared by every thread.
bool ChangeDirectory(const char *path);
// The working folder with a trailing '/'.
std::string GetCurrentDirectory();
// access(): mode 2 asks for writing, 4 for reading, 0 for existence.
bool Access(const char *path, int mode);
// Sets the owner's write and read permission bits.
bool SetPermissions(const char *path, bool writable, bool readable);
// Last-write and creation times as Windows file times (100 ns units since 1601-01-01).
bool GetFileTimes(const char *path, uint64_t &lastWrite, uint64_t &creation);
// Copies a file, replacing the target. The copy goes to a temporary name first and is renamed
// into place, so a failed copy never leaves a torn target.
bool CopyFile(const char *from, const char *to);
// Deletes one file (never a folder).
bool DeleteFile(const char *path);
// Renames a file, replacing the target.
bool RenameFile(const char *from, const char *to);
// Removes a file left behind by a writer that died, exactly as spelled: only when no live
// writer claims it (PlatformFile::OpenClaimed). False when it was claimed, missing or could
// not be removed.
bool RemoveUnclaimed(const char *nativePath);
// A handle on a folder that files can be opened relative to (PlatformFile::OpenExact): the
// system then walks one name instead of the whole path. -1 when the folder cannot be opened.
// The handle keeps naming the folder it opened, even when that folder is renamed or removed.
int OpenHandle(const char *nativeFolder);
void CloseHandle(int handle);
// Pushes the folder's own entries (names made, renamed or removed in it) to the disk, so a
// rename survives a power loss.
bool Sync(const char *folder);

} // namespace PlatformFolder
