// Reading the tools' input files and walking their folders. Every failure comes back as text that
// names the path and says why ("data/a.txt: Permission denied", "meshes: Is a directory"), never
// as an exception: a tool prints it and exits non-zero. (A standard stream throws from its read
// of a folder, and std::filesystem from a walk that meets a folder it may not read or a path past
// the system's limit; uncaught, either ends the tool with an abort.)
//
// The walk opens each folder relative to its parent's descriptor (openat, fdopendir), so it
// reaches entries whose whole path is longer than the system takes in one call (PATH_MAX, 4096
// bytes): the caller sees such a path and can refuse it by name. It holds one descriptor per
// level of the folder it is in. ListTree walks a tree as the engine's folder scan reads it.
//
// A path from the command line that a tool hands to the engine's file layer, whose names follow
// the original platform's rules, goes through EnginePath first, so that it names there the file
// the system names by it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Core/File/FileStore.h"

namespace tool_files {

// "PATH: the system's reason for `error`".
inline std::string Problem(const std::string &path, int error) { return path + ": " + std::strerror(error); }

// The whole file at `path` in `bytes`. False, with "PATH: reason" in `problem`, when it is missing,
// a folder, not readable or fails while it is read.
inline bool ReadFile(const std::string &path, std::string &bytes, std::string &problem) {
    bytes.clear();
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        problem = Problem(path, errno);
        return false;
    }
    struct stat info = {};
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(static_cast<size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(file, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // A folder opens for reading; its read is what fails (EISDIR).
            problem = Problem(path, errno);
            close(file);
            bytes.clear();
            return false;
        }
    }
    close(file);
    return true;
}

// Whether the file at `path` opens for reading; false with "PATH: reason" in `problem`.
inline bool CanRead(const std::string &path, std::string &problem) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        problem = Problem(path, errno);
        return false;
    }
    close(file);
    return true;
}

// Whether `path` is a folder. False with the sentence to print in `problem` when it is not:
// "cannot read PATH: reason" when it cannot be looked at, "PATH is not a folder" when it is
// missing or something else.
inline bool IsFolder(const std::filesystem::path &path, std::string &problem) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        return true;
    problem = error ? "cannot read " + Problem(path.string(), error.value()) : path.string() + " is not a folder";
    return false;
}

// `path` made absolute in `absolute`. False, with "cannot use the path \"PATH\": reason" in
// `problem`, when it cannot be (an empty path, or a relative one when the working folder is gone).
inline bool MakeAbsolute(const std::filesystem::path &path, std::filesystem::path &absolute, std::string &problem) {
    std::error_code error;
    absolute = std::filesystem::absolute(path, error);
    if (!error)
        return true;
    problem = "cannot use the path \"" + path.string() + "\": " + error.message();
    return false;
}

// A path from a tool's command line that the tool hands to the engine's file layer (which it
// writes through, and archive-tool reads archives and trees through), made absolute in `engine`
// so that the layer names by it what the system names. That layer emulates the original
// platform: '\\' separates folders there as '/' does, so a path holding one would name another
// file ("my\\proj/src" the folder "my/proj/src"), and it is refused; an archive cannot hold such a
// name either. The folders of the path (the whole path when `folder`; all but its last name
// otherwise, which may be a link the tool replaces) are resolved as the system resolves them,
// links and ".." included, so that no later tidying of the text takes a ".." after a link the
// other way. False, with the sentence to print in `problem`, when the path cannot be made
// absolute (MakeAbsolute), or it, or what it resolves to, holds a '\\': "PATH holds '\\', which
// the engine's file layer reads as a folder separator (it would name another file); it is not
// used".
inline bool EnginePath(const std::string &path, bool folder, std::filesystem::path &engine, std::string &problem) {
    std::filesystem::path absolute;
    if (!MakeAbsolute(path, absolute, problem))
        return false;
    const auto refused = [&problem](const std::string &text) {
        if (text.find('\\') == std::string::npos)
            return false;
        problem = text + " holds '\\', which the engine's file layer reads as a folder separator (it would name "
                         "another file); it is not used";
        return true;
    };
    if (refused(absolute.string()))
        return false;
    const std::filesystem::path name = absolute.filename();
    const bool whole = folder || name.empty() || name == "." || name == "..";
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(whole ? absolute : absolute.parent_path(), error);
    // A folder that cannot be looked at is left to the work that follows to report.
    engine = error ? absolute : whole ? resolved : resolved / name;
    return !refused(engine.string());
}

// Whether the engine's file layer, writing a file at `path` (absolute), writes that very file.
// The layer finds a name missing as spelled under any case of it, as the original platform
// does: a folder holding "crate.d3dmesh" and no "Crate.d3dmesh" would have the one replaced for
// the other. False, with "PATH would replace NAME beside it, the same name to the engine's file
// layer; it is not written" in `problem`, when that is so.
inline bool IsOwnSpelling(const std::filesystem::path &path, std::string &problem) {
    struct stat info = {};
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT)
        return true;
    const std::string name = path.filename().string();
    DIR *folder = opendir(path.parent_path().c_str());
    if (folder == nullptr)
        return true;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string other;
    while (const dirent *entry = readdir(folder)) {
        const std::string candidate = entry->d_name;
        if (candidate.size() == name.size() &&
            std::equal(candidate.begin(), candidate.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
            other = candidate;
            break;
        }
    }
    closedir(folder);
    if (other.empty())
        return true;
    problem = path.string() + " would replace " + other + " beside it, the same name to the engine's file layer; it is not written";
    return false;
}

// Whether `path` is a folder whose names can be read. False with the sentence to print in
// `problem` when it is not: IsFolder's, or "cannot read PATH: reason" for a folder that does not
// open (one the user may not read).
inline bool IsReadableFolder(const std::filesystem::path &path, std::string &problem) {
    if (!IsFolder(path, problem))
        return false;
    const int handle = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        problem = "cannot read " + Problem(path.string(), errno);
        return false;
    }
    close(handle);
    return true;
}

// What a file mode names, for a message: "a folder", "a character device", "a FIFO", ...
inline std::string KindOf(mode_t mode) {
    return S_ISREG(mode)    ? "a regular file"
           : S_ISDIR(mode)  ? "a folder"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
                            : "something else";
}

// Whether a tool may put an output file at `name` in the folder open as `folder` (AT_FDCWD: `name`
// is a path), said as `shown`: nothing is there, a regular file, or a link to one or to nothing
// (a dangling link), which the output replaces (WriteFileIn: the link itself, never what it leads
// to). False, with "SHOWN is a character device, not a regular file; it is not written" (or
// "SHOWN is a link to a folder, not to a regular file; ...") in `problem`, when something else is
// there or is led to: a device, a FIFO or a socket is neither written through nor replaced (a
// FIFO without a reader would hold the tool forever), and a folder is not replaced. A name that
// cannot be looked at is left to the write to report.
inline bool IsReplaceableIn(int folder, const std::string &name, const std::string &shown, std::string &problem) {
    struct stat info = {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(info.st_mode))
        return true;
    if (!S_ISLNK(info.st_mode)) {
        problem = shown + " is " + KindOf(info.st_mode) + ", not a regular file; it is not written";
        return false;
    }
    if (fstatat(folder, name.c_str(), &info, 0) != 0 || S_ISREG(info.st_mode))
        return true;
    problem = shown + " is a link to " + KindOf(info.st_mode) + ", not to a regular file; it is not written";
    return false;
}

// IsReplaceableIn for the output file at `path`, said as `path`.
inline bool IsReplaceableOutput(const std::string &path, std::string &problem) {
    return IsReplaceableIn(AT_FDCWD, path, path, problem);
}

// Puts `bytes` in the folder open as `folder` as the file `name` (a bare name), replacing what is
// there: the bytes go to a new file of that folder first, "NAME.mstmp" (or "NAME.N.mstmp" when
// that name is taken), named as the engine names the temporaries of its writes so that the
// tools' clean-up after a stop (tools/ToolTemporaries.h, WatchWrites) and the engine's sweep know
// it, and locked until it is in place, as the engine claims its own; once whole it is renamed
// over `name`. So no name but `name` is walked, a link at `name` is replaced and never written
// through, a file linked elsewhere (a hard link) is left as it was, and a failed write leaves what
// was there. What IsReplaceableOutput refuses at `name` is refused here too. False, with the
// sentence to print in `problem` ("cannot write SHOWN: reason", `shown` being how the caller
// names the file), when any step fails.
inline bool WriteFileIn(int folder, const std::string &name, const std::string &bytes, const std::string &shown,
                        std::string &problem) {
    if (!IsReplaceableIn(folder, name, shown, problem))
        return false;
    std::string temporary;
    int file = -1;
    for (int attempt = 0; file < 0 && attempt < 100; ++attempt) {
        temporary = name + (attempt == 0 ? std::string() : "." + std::to_string(attempt)) + FileStore::kTemporarySuffix;
        // O_EXCL: nothing that is there, a link included, is opened; such a name is passed over.
        file = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0) {
        problem = "cannot write " + Problem(shown, errno);
        return false;
    }
    // The lock is the claim that keeps every sweeper off the temporary; a second descriptor holds
    // it until the file is in place.
    flock(file, LOCK_EX);
    const int claim = fcntl(file, F_DUPFD_CLOEXEC, 0);
    int error = 0;
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t put = write(file, bytes.data() + done, bytes.size() - done);
        if (put > 0)
            done += static_cast<size_t>(put);
        else if (put == 0)
            error = EIO;
        else if (errno != EINTR)
            error = errno;
    }
    if (close(file) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlinkat(folder, temporary.c_str(), 0);
    if (claim >= 0)
        close(claim);
    if (error == 0)
        return true;
    problem = "cannot write " + Problem(shown, error);
    return false;
}

// WriteFileIn for the file at `path`, in the folder the path names (links on the way to that
// folder followed: it is the folder the caller named).
inline bool WriteOutputFile(const std::string &path, const std::string &bytes, std::string &problem) {
    const std::filesystem::path file(path);
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") {
        problem = "cannot write " + Problem(path, EISDIR);
        return false;
    }
    const std::string parent = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    const int folder = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        problem = "cannot write " + Problem(path, errno);
        return false;
    }
    const bool ok = WriteFileIn(folder, name, bytes, path, problem);
    close(folder);
    return ok;
}

// A tool's output file argument `path`, which the tool writes through the engine's file layer,
// made absolute in `absolute` (EnginePath), after the checks that come before anything is written
// (EnginePath, IsReplaceableOutput, IsOwnSpelling). False with the sentence to print in `problem`
// when one fails.
inline bool PrepareOutput(const std::string &path, std::filesystem::path &absolute, std::string &problem) {
    return EnginePath(path, false, absolute, problem) && IsReplaceableOutput(absolute.string(), problem) &&
           IsOwnSpelling(absolute, problem);
}

// Whether a tool may make or fill an output folder at `path`: nothing is there, or a folder (or a
// link to one). False, with "PATH is a character device, not a folder; it is not written" in
// `problem`, when something else is there, which is never removed to make room.
inline bool IsFolderOutput(const std::string &path, std::string &problem) {
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return true;
    problem = path + " is " + KindOf(info.st_mode) + ", not a folder; it is not written";
    return false;
}

// One entry found by ListFolder or ListTree.
struct Entry {
    std::string path; // relative to the listed folder, '/' between its names
    bool folder;      // a folder; else a regular file
    // The file or folder it is (a link's, the one it leads to), to tell one reached by two paths.
    dev_t device = 0;
    ino_t inode = 0;
    // ListTree only. A hidden folder (its name starts with '.'), which the walk does not enter:
    // `filesBelow` counts the regular files below it when `counted` (it could be read whole),
    // else `problem` says why not.
    bool hidden = false;
    bool counted = false;
    size_t filesBelow = 0;
    std::string problem = {};
    // ListTree only. A loop of links, which the walk does not enter: a link to a folder that
    // holds it (or a folder reached again below itself), or a link that leads round in a circle
    // (then `folder` is false).
    bool loop = false;
};

namespace detail {

// How a walk goes: into subfolders or not, and whether it sees the tree as the engine's folder
// scan does (ListTree). `open` holds the identities of the folders it is in, outermost first.
struct Walk {
    bool recursive = false;
    bool asEngine = false;
    std::vector<std::pair<dev_t, ino_t>> open;
};

// The regular files below the folder `name` of the folder open as `parent`, added to `count`
// (links to files count, links to folders are not entered). False, with the system's error in
// `error`, when any folder below cannot be opened or read.
inline bool CountFiles(int parent, const char *name, size_t &count, int &error) {
    const int handle = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = handle >= 0 ? fdopendir(handle) : nullptr;
    if (stream == nullptr) {
        error = errno;
        if (handle >= 0)
            close(handle);
        return false;
    }
    std::vector<std::string> folders;
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            struct stat info = {};
            if (fstatat(dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                const bool link = S_ISLNK(info.st_mode);
                if (link && fstatat(dirfd(stream), entry->d_name, &info, 0) != 0)
                    info.st_mode = 0;
                if (S_ISREG(info.st_mode))
                    ++count;
                else if (S_ISDIR(info.st_mode) && !link)
                    folders.emplace_back(entry->d_name);
            }
        }
        errno = 0;
    }
    error = errno;
    bool whole = error == 0;
    for (size_t i = 0; whole && i < folders.size(); ++i)
        whole = CountFiles(dirfd(stream), folders[i].c_str(), count, error);
    closedir(stream);
    return whole;
}

// The folder open as `handle` (which this takes), whose path is `shown` and relative path
// `relative` ("" for the listed folder itself).
inline bool ListOpenFolder(int handle, const std::string &shown, const std::string &relative, Walk &walk,
                           std::vector<Entry> &entries, std::string &problem) {
    // The names are read whole and the stream closed before any subfolder is opened: one
    // descriptor stays open per level.
    const int listing = dup(handle);
    DIR *stream = listing >= 0 ? fdopendir(listing) : nullptr;
    if (stream == nullptr) {
        problem = Problem(shown, errno);
        if (listing >= 0)
            close(listing);
        close(handle);
        return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int readError = errno;
    closedir(stream);
    if (readError != 0) {
        problem = Problem(shown, readError);
        close(handle);
        return false;
    }
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (size_t i = 0; ok && i < names.size(); ++i) {
        const std::string &name = names[i];
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const std::string where = shown + "/" + name;
        struct stat info = {};
        if (fstatat(handle, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            problem = Problem(where, errno);
            ok = false;
            break;
        }
        const bool link = S_ISLNK(info.st_mode);
        if (link) {
            // A link counts as the file it leads to; one that leads nowhere is passed over. One
            // that leads round in a circle is passed over too, but the engine's view names it (it
            // reads the name as a file's). A link to a folder is followed in the engine's view, as
            // the engine's folder scan follows it; otherwise it is passed over, so no walk leaves
            // the tree.
            if (fstatat(handle, name.c_str(), &info, 0) != 0) {
                if (errno == ELOOP && walk.asEngine) {
                    Entry circle{path, false};
                    circle.loop = true;
                    entries.push_back(circle);
                    continue;
                }
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                    continue;
                problem = Problem(where, errno);
                ok = false;
                break;
            }
            if (S_ISDIR(info.st_mode) && !walk.asEngine)
                continue;
        }
        Entry found{path, S_ISDIR(info.st_mode)};
        found.device = info.st_dev;
        found.inode = info.st_ino;
        if (S_ISREG(info.st_mode)) {
            entries.push_back(found);
        } else if (S_ISDIR(info.st_mode)) {
            if (walk.asEngine && name[0] == '.') {
                // The engine's folder scan passes over a hidden folder: it is counted (as far as it
                // can be read), never walked.
                found.hidden = true;
                int error = 0;
                found.counted = CountFiles(handle, name.c_str(), found.filesBelow, error);
                if (!found.counted)
                    found.problem = std::strerror(error);
                entries.push_back(found);
                continue;
            }
            if (walk.asEngine && std::find(walk.open.begin(), walk.open.end(), std::make_pair(info.st_dev, info.st_ino)) !=
                                     walk.open.end()) {
                // A folder that holds itself: the tree would have no end.
                found.loop = true;
                entries.push_back(found);
                continue;
            }
            entries.push_back(found);
            if (!walk.recursive)
                continue;
            const int child = openat(handle, name.c_str(), O_RDONLY | O_DIRECTORY | (link ? 0 : O_NOFOLLOW) | O_CLOEXEC);
            if (child < 0) {
                problem = Problem(where, errno);
                ok = false;
                break;
            }
            walk.open.emplace_back(info.st_dev, info.st_ino);
            ok = ListOpenFolder(child, where, path, walk, entries, problem);
            walk.open.pop_back();
        }
    }
    close(handle);
    return ok;
}

// Opens `folder` and walks it as `walk` says.
inline bool ListFrom(const std::string &folder, Walk &walk, std::vector<Entry> &entries, std::string &problem) {
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info = {};
    if (handle < 0 || fstat(handle, &info) != 0) {
        problem = Problem(folder, errno);
        if (handle >= 0)
            close(handle);
        return false;
    }
    walk.open.emplace_back(info.st_dev, info.st_ino);
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    return ListOpenFolder(handle, shown, "", walk, entries, problem);
}

} // namespace detail

// The folders and regular files in `folder` (and, when `recursive`, in every folder below it),
// appended to `entries`: each folder's entries in the byte order of their names, a folder before
// what it holds. A symbolic link counts as the regular file it leads to; links to folders are
// not followed, and links that lead nowhere, devices, pipes and sockets are passed over. False,
// with "PATH: reason" in `problem` (the path as `folder` names it, followed by the entry's), when
// a folder cannot be opened or read or an entry cannot be looked at.
inline bool ListFolder(const std::string &folder, bool recursive, std::vector<Entry> &entries, std::string &problem) {
    detail::Walk walk;
    walk.recursive = recursive;
    return detail::ListFrom(folder, walk, entries, problem);
}

// The tree below `folder` as the engine's folder scan sees it, appended to `entries` as
// ListFolder(folder, true) lists it, but for three things. A link to a folder is followed, and
// what lies below it is listed below the link's path. A hidden folder (its name starts with '.',
// a link to a folder so named too) is listed, marked `hidden`, but not entered: what the walk
// cannot read in it fails nothing. A loop of links is listed, marked `loop`, and not entered: a
// folder reached again below itself (through a link to a folder that holds it), and a link that
// leads round in a circle. False, as ListFolder is, when a folder it enters cannot be opened or
// read or an entry cannot be looked at.
inline bool ListTree(const std::string &folder, std::vector<Entry> &entries, std::string &problem) {
    detail::Walk walk;
    walk.recursive = true;
    walk.asEngine = true;
    return detail::ListFrom(folder, walk, entries, problem);
}

} // namespace tool_files
