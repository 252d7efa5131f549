// Fuzz target for the launcher's page-text step: the input is the file "index.html" of a
// launcher folder in a memory-backed folder (FuzzDisk.h), mounted in the engine's file system
// as the launcher mounts its folder, and read through it as the launcher reads a page
// (LauncherText::ReadPage). Whatever the bytes, nothing may crash, leak or read outside its
// buffers, and the answer keeps its promises, checked against a plain reference from the rules:
// the page text is the bytes up to the first zero byte without trailing line ends; a page with
// no text is not shown (false, empty text). The text then goes through the script literal the
// launcher would put it in, which must hold no unescaped quote or line end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Core/Console.h"
#include "FuzzDisk.h"
#include "Launcher/LauncherText.h"
#include "Resource/FileSystem/DirectoryWin32.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "FuzzWorld.h"

namespace {

void Check(bool condition, const char *promise) {
    if (condition)
        return;
    std::fprintf(stderr, "launcher_page: broken promise: %s\n", promise);
    std::abort();
}

struct World {
    FileSysBase fileSystem;
    DirectoryWin32 folder;
    World() {
        FuzzWorld::QuietConsole();
        folder.Initialize(String(FuzzDisk::Folder().c_str()), false, 0);
        fileSystem.AddDirectory(&folder, false);
    }
};

std::string Reference(const std::string &bytes) {
    std::string text = bytes.substr(0, bytes.find('\0'));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World *sWorld = new World();
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    FuzzDisk::Write("index.html", bytes);
    sWorld->folder.RefreshNameCache();
    String text;
    const bool shown = LauncherText::ReadPage(String("index.html"), text);
    const std::string expected = Reference(bytes);
    Check(shown == !expected.empty(), "a page is shown exactly when it has text");
    Check(std::string(text.data(), text.size()) == (shown ? expected : std::string()), "the page text");
    const String literal = LauncherText::ScriptLiteral(text, '"');
    Check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', "a literal is quoted");
    bool escaped = false;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (escaped) {
            escaped = false;
            continue;
        }
        Check(c != '"' && c != '\'' && c != '\n' && c != '\r' && c != '\0', "nothing ends the literal early");
        escaped = c == '\\';
    }
    Check(!escaped, "the literal does not end inside an escape");
    return 0;
}
