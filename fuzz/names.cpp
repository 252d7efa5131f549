// Fuzz target for name handling: the input (up to its first NUL, after one mode byte) is a name
// that is case-folded, hashed, split as a path and looked up in a real folder with Windows name
// rules, and each answer is checked against a plain reference written here from the rules:
// - case folding touches 'A'..'Z' / 'a'..'z' only; a Symbol, the case-blind CRC-32 and
//   EqualsNoCase do not see case, and a Symbol continued over the rest of a text is the
//   Symbol of the whole text;
// - String::FileName / Directory / Extension and PlatformPath::SplitQuery cut where their
//   rules say and lose nothing;
// - in a folder of fixed entries (names with '*', '?', dots, spaces, bytes from 0x80 up, a
//   hidden file, a subfolder), ContainsFile answers for a name of any case or for a pattern that
//   matches an entry, OpenFile (directly, through the file system's search and by Symbol) opens
//   exactly the files whose names equal the name without regard to case.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Core/String.h"
#include "Core/Symbol.h"
#include "FuzzDisk.h"
#include "Platform/File/PlatformPath.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "FuzzWorld.h"

namespace {

void Check(bool condition, const char *promise, const std::string &name) {
    if (condition)
        return;
    std::fprintf(stderr, "names: broken promise: %s (name \"%s\")\n", promise, name.c_str());
    std::abort();
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string Folded(std::string_view text, char (*fold)(char)) {
    std::string out(text);
    for (char &c : out)
        c = fold(c);
    return out;
}

bool SameNoCase(std::string_view a, std::string_view b) { return Folded(a, Lower) == Folded(b, Lower); }

// The folder rules' pattern match, from their definition: '*' any run, '?' one character,
// without regard to case, and a trailing ".*" may be dropped (again and again).
bool GlobReference(std::string_view p, std::string_view n) {
    std::vector<std::vector<char>> match(p.size() + 1, std::vector<char>(n.size() + 1, 0));
    match[0][0] = 1;
    for (size_t i = 1; i <= p.size(); ++i) {
        match[i][0] = p[i - 1] == '*' && match[i - 1][0];
        for (size_t j = 1; j <= n.size(); ++j) {
            if (p[i - 1] == '*')
                match[i][j] = match[i - 1][j] || match[i][j - 1];
            else
                match[i][j] = (p[i - 1] == '?' || Lower(p[i - 1]) == Lower(n[j - 1])) && match[i - 1][j - 1];
        }
    }
    return match[p.size()][n.size()] != 0;
}

bool PatternReference(std::string_view p, std::string_view n) {
    if (GlobReference(p, n))
        return true;
    return p.size() >= 2 && p.substr(p.size() - 2) == ".*" && PatternReference(p.substr(0, p.size() - 2), n);
}

struct Entry {
    const char *name;
    bool folder;
};
const Entry kEntries[] = {
    {"Alpha.TXT", false},   {"beta.lua", false},    {"x*", false},          {"a?b", false},
    {".hidden", false},     {"MiXeD.Case.Name", false}, {"noext", false},   {"trailing.", false},
    {"dots..x", false},     {"Sub", true},          {"UPPER.BIN", false},   {"space name.txt", false},
    {"\xC3\xA9t\xC3\xA9.txt", false}, {"\xC3\x89T\xC3\x89.txt", false}, {"Folder.lua", true},
    {"long_name_with_many_characters_0123456789.data", false},
};

struct Fixture {
    FileSysBase mFileSystem;
    DirectoryWin32 mFolder;
    std::string mPath;
    Fixture() : mPath(FuzzDisk::Folder() + "names/") {
        FuzzWorld::QuietConsole();
        PlatformFolder::MakeDirectory(mPath.c_str());
        for (const Entry &e : kEntries) {
            if (e.folder) {
                PlatformFolder::MakeDirectory((mPath + e.name).c_str());
            } else {
                PlatformFile file;
                if (!file.OpenExact((mPath + e.name).c_str(), PlatformFile::eModeWrite))
                    std::abort();
                file.Write(e.name, 1);
            }
        }
        mFolder.Initialize(String(mPath.c_str()), false, 0);
        mFileSystem.AddDirectory(&mFolder, true);
    }
};

void CheckFolding(const std::string &name) {
    const String text(name.c_str());
    String lower(text), upper(text);
    lower.ToLower();
    upper.ToUpper();
    Check(std::string(lower.c_str()) == Folded(name, Lower), "ToLower folds ASCII letters only", name);
    Check(std::string(upper.c_str()) == Folded(name, Upper), "ToUpper folds ASCII letters only", name);
    Check(text.EqualsNoCase(lower) && text.EqualsNoCase(upper) && lower.EqualsNoCase(upper), "EqualsNoCase", name);
    Check(PlatformPath::EqualNoCase(name, upper.c_str()), "PlatformPath::EqualNoCase", name);
    Check(PlatformPath::ToLowerAscii(name) == Folded(name, Lower), "ToLowerAscii", name);
    Check(Symbol(text) == Symbol(lower) && Symbol(text) == Symbol(upper), "a Symbol ignores case", name);
    Check(Symbol(text) == Symbol(name.c_str()), "a Symbol of a String and of its text agree", name);
    Check(text.ComputeCrc32(false) == lower.ComputeCrc32(false), "the case-blind CRC ignores case", name);
    Check(text.ComputeCrc32(true) == String(name.c_str()).ComputeCrc32(true), "the raw CRC", name);
    const size_t cut = name.size() / 2;
    Symbol joined(String(name.substr(0, cut).c_str()));
    joined.Concat(name.c_str() + cut);
    Check(joined == Symbol(text), "a Symbol continues over the rest of a text", name);
}

void CheckSplitting(const std::string &name) {
    const String text(name.c_str());
    const size_t back = name.rfind('\\');
    const size_t cut = back != std::string::npos ? back : name.rfind('/');
    const std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
    const std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    Check(std::string(text.FileName().c_str()) == file, "FileName is after the last '\\\\', else the last '/'", name);
    Check(std::string(text.Directory().c_str()) == folder, "Directory is up to that separator", name);
    const size_t dot = name.rfind('.');
    Check(std::string(text.Extension().c_str()) == (dot == std::string::npos ? "" : name.substr(dot + 1)),
          "Extension is after the last '.'", name);
    std::string queryFolder, pattern;
    PlatformPath::SplitQuery(name, queryFolder, pattern);
    Check(queryFolder + pattern == name && pattern.find_first_of("\\/") == std::string::npos,
          "SplitQuery cuts at the last separator", name);
    const std::string native = PlatformPath::ToSeparators(name.c_str());
    Check(native.size() == name.size() && native.find('\\') == std::string::npos, "ToSeparators", name);
}

void CheckLookup(Fixture &fixture, const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\/") != std::string::npos)
        return;
    const bool pattern = name.find_first_of("*?") != std::string::npos;
    bool contained = false;
    const Entry *file = nullptr;
    for (const Entry &e : kEntries) {
        contained |= pattern ? PatternReference(name, e.name) : SameNoCase(name, e.name);
        if (!e.folder && SameNoCase(name, e.name))
            file = &e;
    }
    Check(fixture.mFolder.ContainsFile(String(name.c_str())) == contained, "ContainsFile", name);
    FileInterface *opened = fixture.mFolder.OpenFile(String(name.c_str()), FileInterface::eModeRead);
    Check((opened != nullptr) == (file != nullptr), "OpenFile opens exactly the files of that name", name);
    if (opened != nullptr) {
        Check(std::string(opened->GetName().c_str()) == fixture.mPath + file->name, "the file has its disk name", name);
        char byte = 0;
        Check(opened->Read(&byte, 1) == 1 && byte == file->name[0], "the file's bytes", name);
        fixture.mFolder.CloseFile(opened);
    }
    opened = fixture.mFileSystem.OpenFile(String(name.c_str()), FileInterface::eModeRead, 1);
    Check((opened != nullptr) == (file != nullptr), "the search opens exactly the files of that name", name);
    fixture.mFileSystem.CloseFile(opened);
    FileSys_Directory::SymbolLookup lookup;
    lookup.mSymbol = Symbol(name.c_str());
    const bool bySymbol = fixture.mFolder.FindFileBySymbol(lookup);
    Check(bySymbol == (file != nullptr && file->name[0] != '.'), "FindFileBySymbol finds visible files", name);
    if (bySymbol)
        Check(std::string(lookup.mName.c_str()) == file->name, "by Symbol, with its disk name", name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Fixture *sFixture = new Fixture();
    if (size == 0 || size > 600)
        return 0;
    std::string name(reinterpret_cast<const char *>(data) + 1, size - 1);
    name = name.substr(0, name.find('\0'));
    CheckFolding(name);
    CheckSplitting(name);
    // The lookups cost system calls: only for one input in four (by the mode byte), and every
    // so often the name cache is dropped so both its fill and its answers are checked.
    if ((data[0] & 3) == 0) {
        if ((data[0] & 4) != 0)
            sFixture->mFolder.RefreshNameCache();
        CheckLookup(*sFixture, name);
    }
    return 0;
}
