// Behaviour shared by every directory kind: flags, children, tree search, mounting, listing.
#include "Resource/FileSystem/FileSys_Directory.h"
#include "Resource/FileSystem/MountGeneration.h"

#include <algorithm>

#include "Core/File/FileInterface.h"
#include "Platform/File/PlatformError.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/FileSystem/LiveFileSystems.h"

namespace {

// One registered kind of mountable file. The factory pointer is the entry's identity when it is
// unregistered. The pattern is kept as a pointer and not copied, so its text must outlive the
// registration, as a string literal does.
struct MountEntry {
    const char *mpPattern;
    FileSys_Directory::MountFactory mFactory;
    bool mbSkipMounted;
};

// The list is built on the first call, so code that registers a factory during static
// initialisation finds it ready whatever order the source files are initialised in.
std::vector<MountEntry, StdAllocator<MountEntry>> &MountFactories() {
    static std::vector<MountEntry, StdAllocator<MountEntry>> factories;
    return factories;
}

String LowerCopy(const String &text) {
    String lower(text);
    lower.ToLower();
    return lower;
}

} // namespace

namespace mount_generation {
namespace {
// Goes up when a directory's name, disabled state or child list changes. A caller that remembers
// the value and later reads a different one knows that results found in between may be out of
// date.
uint64_t sGeneration = 1;
} // namespace
uint64_t Get() { return sGeneration; }
void Advance() { ++sGeneration; }
} // namespace mount_generation

FileSys_Directory::FileSys_Directory() = default;

FileSys_Directory::FileSys_Directory(const String &name) : mName(name) {}

// Outside references go first, then the parent's link, and the children last. An owned child is
// deleted while this object's members still exist, and its parent pointer is already null by then,
// so its own destructor does not call back into this list.
FileSys_Directory::~FileSys_Directory() {
    // No root, search-list link or thread's current directory of any live file system may keep
    // this address; where this was current, that file system's game data root becomes current.
    live_file_systems::ForgetEverywhere(this);
    if (mpParent != nullptr)
        mpParent->DetachChild(this);
    ReleaseChildren();
}

void FileSys_Directory::Initialize(const String &name, bool scanSubdirectories, uint32_t flags) {
    SetName(name);
    // The flags are stored before the scan so that an overriding scan can read them, and SetFlags
    // afterwards hands them to the children the scan added. The disabled bit comes from the old
    // word: with 0x8 stored and 0x42 passed, the result is 0x4A.
    mFlags = (flags & ~eFlagDisabled) | (mFlags & eFlagDisabled);
    if (scanSubdirectories)
        ScanSubdirectories();
    SetFlags(flags);
}

String FileSys_Directory::GetName() { return mName; }
void FileSys_Directory::SetName(const String &name) {
    mName = name;
    // Resolved paths are built from this name, so a rename counts as a change just as a moved
    // child does.
    mount_generation::Advance();
}
String FileSys_Directory::GetFullName() { return mName; }

// An empty filter matches every directory. A name that does not match leaves only that directory's
// bit alone, and the recursion still goes on to its children.
void FileSys_Directory::SetDisabled(bool disabled, bool recursive, const String &filter) {
    mount_generation::Advance();
    if (filter.empty() || GetName().ContainsNoCase(filter)) {
        if (disabled)
            mFlags |= eFlagDisabled;
        else
            mFlags &= ~eFlagDisabled;
    }
    if (recursive)
        for (const Child &child : mChildren)
            child.mpDirectory->SetDisabled(disabled, recursive, filter);
}

bool FileSys_Directory::IsDisabled() { return (mFlags & eFlagDisabled) != 0; }
void FileSys_Directory::ScanSubdirectories() {}
void FileSys_Directory::Purge() {}
void FileSys_Directory::EndFind() {}
bool FileSys_Directory::HasAvailableSpace() { return true; }
bool FileSys_Directory::TakesWrittenFiles() { return true; }
bool FileSys_Directory::IsUnreadableArchive() { return false; }

bool FileSys_Directory::HoldsUnreadableArchive() {
    // A disabled directory hides its whole subtree, even children whose own disabled bit is clear.
    if (IsDisabled())
        return false;
    if (IsUnreadableArchive())
        return true;
    for (const Child &child : mChildren)
        if (child.mpDirectory->HoldsUnreadableArchive())
            return true;
    return false;
}

FileInterface *FileSys_Directory::OpenFileBySymbol(const Symbol &, int) { return nullptr; }
bool FileSys_Directory::GetFileTimes(const String &, FileTimes &) { return false; }
bool FileSys_Directory::PrefetchFile(const String &, int32_t) { return false; }
bool FileSys_Directory::FindFileBySymbol(SymbolLookup &) { return false; }

// The answer of kinds that cannot rename. The non-zero last error lets a caller that cleared it
// beforehand, as ReplaceFile does, see that the step was refused.
bool FileSys_Directory::RenameFile(const String &, const String &) {
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetLastError(1);
    return false;
}

// The object is deleted even when Close fails, so the pointer is dead after the call whatever the
// answer. The answer reports only whether Close succeeded.
bool FileSys_Directory::CloseFile(FileInterface *file) {
    if (file == nullptr)
        return false;
    bool closed = file->Close();
    delete file;
    return closed;
}

FileSys_Directory *FileSys_Directory::GetChild(int index) const {
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    return mChildren[static_cast<size_t>(index)].mpDirectory;
}

// Inserting a child that already has a parent moves it, and the new entry takes its ownership from
// this call alone, whatever the old entry said.
void FileSys_Directory::InsertChild(size_t index, FileSys_Directory *child, bool owned) {
    if (child == nullptr || child == this)
        return;
    // A directory sits in one child list only; moving it detaches it from the old parent.
    if (child->mpParent != nullptr)
        child->mpParent->DetachChild(child);
    // Detaching may have shortened this same list. Moving the first of three children to index 3
    // leaves two entries, so the index is cut to 2, which is the end.
    if (index > mChildren.size())
        index = mChildren.size();
    mChildren.insert(mChildren.begin() + static_cast<std::ptrdiff_t>(index), Child{child, owned});
    child->mpParent = this;
    mount_generation::Advance();
}

// Removes the link together with its ownership mark and deletes nothing. A child that is not in
// the list changes nothing.
void FileSys_Directory::DetachChild(FileSys_Directory *child) {
    for (size_t i = 0; i < mChildren.size(); ++i) {
        if (mChildren[i].mpDirectory == child) {
            mChildren.erase(mChildren.begin() + static_cast<std::ptrdiff_t>(i));
            child->mpParent = nullptr;
            mount_generation::Advance();
            return;
        }
    }
}

void FileSys_Directory::ReleaseChildren() {
    std::vector<Child, StdAllocator<Child>> children;
    // The member list is emptied before any child is deleted, so code reached from a child's
    // destructor finds no half-deleted entries here. Children that are not owned are only left
    // without a parent.
    children.swap(mChildren);
    mount_generation::Advance();
    for (const Child &child : children) {
        child.mpDirectory->mpParent = nullptr;
        if (child.mbOwned)
            delete child.mpDirectory;
    }
}

void FileSys_Directory::AddChild(FileSys_Directory *child, bool atFront) {
    InsertChild(atFront ? 0 : mChildren.size(), child, false);
}

namespace {
// The position AddChildSorted gives a name: before the first child whose lower-case name is
// greater than or equal to it (so an equal name goes in front of the existing one).
template <class Children> size_t SortedPosition(const Children &children, const String &name) {
    // With children "a.zip" and "C.zip", the name "B.zip" gets index 1, because "c.zip" is the
    // first that is not less than "b.zip". An equal name placed in front is also searched first.
    const String lower = LowerCopy(name);
    for (size_t i = 0; i < children.size(); ++i)
        if (!(LowerCopy(children[i].mpDirectory->GetName()) < lower))
            return i;
    return children.size();
}
} // namespace

void FileSys_Directory::AddChildSorted(FileSys_Directory *child) {
    if (child == nullptr)
        return;
    InsertChild(SortedPosition(mChildren, child->GetName()), child, false);
}

// Null is accepted because a mount factory returns it to skip a name.
void FileSys_Directory::AddOwnedChild(FileSys_Directory *child, bool sorted) {
    if (child == nullptr)
        return;
    InsertChild(sorted ? SortedPosition(mChildren, child->GetName()) : mChildren.size(), child, true);
}

Set<String> FileSys_Directory::GetChildNames() {
    Set<String> names;
    for (const Child &child : mChildren)
        names.Insert(child.mpDirectory->GetName());
    return names;
}

void FileSys_Directory::RegisterMountFactory(const char *pattern, MountFactory factory, bool skipMounted) {
    if (pattern == nullptr || factory == nullptr)
        return;
    // A factory has at most one entry. Registering it again replaces its pattern and moves it to
    // the end of the mounting order.
    UnregisterMountFactory(factory);
    MountFactories().push_back(MountEntry{pattern, factory, skipMounted});
}

void FileSys_Directory::UnregisterMountFactory(MountFactory factory) {
    auto &factories = MountFactories();
    factories.erase(std::remove_if(factories.begin(), factories.end(),
                                   [factory](const MountEntry &e) { return e.mFactory == factory; }),
                    factories.end());
}

void FileSys_Directory::MountArchives() {
    MakeCurrent();
    // A copy: a factory may register further kinds while mounting.
    const auto factories = MountFactories();
    for (const MountEntry &entry : factories) {
        Set<String> found;
        for (String name = FindFirstMatch(entry.mpPattern); !name.empty(); name = FindNextMatch(entry.mpPattern)) {
            // For a directory named "Data\" and a found "x.zip", the path looked up is
            // "Data\x.zip\". The plain joining relies on the directory's name ending in a
            // separator.
            if (entry.mbSkipMounted && FindDirectory(GetName() + name + "\\") != nullptr)
                continue;
            found.Insert(name);
        }
        // The search is finished before any factory runs, so a factory that searches this
        // directory itself cannot disturb a listing in progress.
        EndFind();
        for (const String &name : found)
            AddOwnedChild(entry.mFactory(*this, name), true);
    }
    // Old and new children alike, so subfolders and the archives themselves are searched.
    std::vector<FileSys_Directory *, StdAllocator<FileSys_Directory *>> children;
    // The pointers are copied so that the recursion below does not walk the member list while
    // mounting may change it.
    for (const Child &child : mChildren)
        children.push_back(child.mpDirectory);
    for (FileSys_Directory *child : children)
        child->MountArchives();
}

// Depth first: this directory, then each child's subtree in list order, so an earlier child hides
// a later one holding the same name. Only a hit below a child is made current by this code; a hit
// here returns directly.
Ptr<FileSys_Directory> FileSys_Directory::FindDirectoryOfFile(const String &name) {
    if (IsDisabled())
        return nullptr;
    if (ContainsFile(name))
        return this;
    for (size_t i = 0; i < mChildren.size(); ++i) {
        Ptr<FileSys_Directory> found = mChildren[i].mpDirectory->FindDirectoryOfFile(name);
        if (found != nullptr) {
            if (FileSysBase *fileSystem = FileSysBase::GetInstance())
                fileSystem->SetCurrentDirectory(found.get());
            return found;
        }
    }
    return nullptr;
}

FileInterface *FileSys_Directory::OpenFileInTree(const String &name, int mode, FileSys_Directory *&holder) {
    Ptr<FileSys_Directory> found = FindDirectoryOfFile(name);
    holder = found.get();
    return holder != nullptr ? holder->OpenFile(name, mode) : nullptr;
}

FileStore::ReplaceResult FileSys_Directory::ReplaceFile(const String &name, const String &temporary,
                                                        const FileStore::ContentWriter &write) {
    FileInterface *disk = OpenFile(temporary, FileInterface::eModeWrite);
    if (disk == nullptr)
        return FileStore::eCannotOpen;
    disk->SetDirectory(this);
    const bool written = write(disk);
    // The file is closed before either result is tested, so a failed write still releases it
    // before the temporary is deleted. A failed close counts as a failed write.
    const bool closed = CloseFile(disk);
    if (!written || !closed) {
        DeleteFile(temporary);
        return FileStore::eCannotWrite;
    }
    // One rename puts the whole new file in place of the old one; until it succeeds the old
    // file is untouched.
    PlatformError::SetLast(0);
    // Both error records are cleared so that an error read after a failed rename is not one left
    // over from earlier work.
    if (FileSysBase *fileSystem = FileSysBase::GetInstance())
        fileSystem->SetLastError(0);
    if (!RenameFile(temporary, name)) {
        DeleteFile(temporary);
        return FileStore::eCannotRename;
    }
    return FileStore::eReplaced;
}

// A name "a.txt" held by the directory "Data\" becomes "Data\a.txt". When no directory holds it,
// the name is left unchanged.
bool FileSys_Directory::ResolvePath(String &name) {
    Ptr<FileSys_Directory> directory = FindDirectoryOfFile(name);
    if (directory == nullptr)
        return false;
    name = directory->GetName() + name;
    return true;
}

// Names are lower-cased and cut to the file name, so the same file in several directories gives
// one entry. An empty name ends the search.
void FileSys_Directory::GetFileNames(Set<String> &names, const String &pattern) {
    if (IsDisabled())
        return;
    for (String name = FindFirstMatch(pattern); !name.empty(); name = FindNextMatch(pattern)) {
        name.ToLower();
        names.Insert(name.FileName());
    }
    EndFind();
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i].mpDirectory->GetFileNames(names, pattern);
}

// The first directory to offer a file name keeps it, in the order FindDirectoryOfFile searches.
// "A.txt" in "Data\" is stored under "a.txt" with the path "Data\a.txt".
void FileSys_Directory::GetFilesRecursive(Map<String, String> &files, const String &pattern) {
    if (IsDisabled())
        return;
    for (String name = FindFirstMatch(pattern); !name.empty(); name = FindNextMatch(pattern)) {
        name.ToLower();
        String key = name.FileName();
        if (!files.Contains(key))
            files.Insert(key, GetName() + name);
    }
    EndFind();
    for (size_t i = 0; i < mChildren.size(); ++i)
        mChildren[i].mpDirectory->GetFilesRecursive(files, pattern);
}

// Overwrites the flags of the whole subtree, but each directory keeps its own disabled bit: a
// child at 0x8 given 0x2 ends at 0xA.
void FileSys_Directory::SetFlags(uint32_t flags) {
    mFlags = (flags & ~eFlagDisabled) | (mFlags & eFlagDisabled);
    for (const Child &child : mChildren)
        child.mpDirectory->SetFlags(flags);
}

bool FileSys_Directory::IsRetryOnError() { return (mFlags & eFlagRetryOnError) != 0; }
bool FileSys_Directory::IsUserStorage() { return (mFlags & eFlagUserStorage) != 0; }
bool FileSys_Directory::IsFlag40Set() { return (mFlags & eFlag40) != 0; }

// The tests run in priority order and one value is returned, not a combination: flags 0x6 give 2,
// and 0x44 gives 4.
int32_t FileSys_Directory::GetFileOpenFlags() {
    if (mFlags & eFlagRetryOnError)
        return 2;
    if (mFlags & eFlagUserStorage)
        return 4;
    if (mFlags & eFlag40)
        return 64;
    return 1;
}

// True asks for a retry, which needs both the retry flag here and a media error reported by the
// file system. Without a live file system the answer is false.
bool FileSys_Directory::HandleError() {
    if (!(mFlags & eFlagRetryOnError))
        return false;
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    return fileSystem != nullptr && fileSystem->IsMediaError();
}
