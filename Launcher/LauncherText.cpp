// The launcher's texts (LauncherText.h).
#include "Launcher/LauncherText.h"

#include <cstdio>
#include <vector>

#include "Core/File/FileInterface.h"
#include "Platform/CRT/WinCRT.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace LauncherText {

// The bytes need no terminating zero, since count bounds the scan. For the five bytes "ab", line
// feed, zero, "x", the scan stops at length 3 and the trim leaves "ab".
String PageText(const char *bytes, size_t count) {
    size_t length = 0;
    while (length < count && bytes[length] != '\0')
        ++length;
    String text(bytes, length);
    text.TrimTrailingNewlines();
    return text;
}

bool ReadPage(const String &name, String &text) {
    text.clear();
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr || name.empty() || !fileSystem->ExistFile(name))
        return false;
    FileInterface *file = fileSystem->OpenFile(name, FileInterface::eModeRead, 1);
    if (file == nullptr)
        return false;
    // The end position serves as the size. It stays signed so that a negative answer fails the
    // same test as an empty file, before the cast to size_t.
    const int32_t size = file->Seek(0, FileInterface::eSeekEnd);
    bool ok = size > 0 && size <= kMaxPageBytes && file->Seek(0, FileInterface::eSeekBegin) == 0;
    if (ok) {
        std::vector<char> bytes(static_cast<size_t>(size));
        // A short read counts as a failure, so a page cut off in the middle is never shown.
        ok = file->Read(bytes.data(), static_cast<uint32_t>(size)) == static_cast<uint32_t>(size);
        if (ok)
            text = PageText(bytes.data(), bytes.size());
    }
    // Success and failure both pass here to close the file, so a return added between the open and
    // this line would leave it open.
    fileSystem->CloseFile(file);
    if (!ok)
        text.clear();
    // A file that starts with a zero byte reads whole but gives no text, and is refused here.
    return ok && !text.empty();
}

// Both kinds of quote are escaped whichever one encloses the text: a'b and a line feed between
// single quotes become 'a\'b\x0A'. Other bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// intact.
String ScriptLiteral(const String &text, char quote) {
    String out;
    out.reserve(text.size() + 2);
    out += quote;
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative, pass the c < 0x20 test and
        // never equal 0xE2.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '\'' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>') {
            // Line ends would end the literal; '<' and '>' keep "</script>" out of any page that
            // puts the text into its markup.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line inside a script literal too.
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips two bytes of the three-byte sequence; the loop's own step passes the third.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

// No results give "luaResult();", a call without arguments.
String LuaResultCall(const DCArray<String> &results) {
    String call("luaResult(");
    for (int32_t i = 0; i < results.GetSize(); ++i) {
        if (i > 0)
            call += ",";
        call += ScriptLiteral(results[i], '"');
    }
    call += ");";
    return call;
}

namespace {
// "<function>( '<file>', <rest> )".
String Report(const char *function, const String &file, const String &rest) {
    // Only file is escaped here; rest goes in as it stands, so callers must pass a number or a
    // finished literal.
    String call(function);
    call += "( ";
    call += ScriptLiteral(file, '\'');
    call += ", ";
    call += rest;
    call += " )";
    return call;
}
// With a point whatever the process's locale: the page reads the call as script.
String Number(float value) { return String(WinCRT::FormatNumber("%f", static_cast<double>(value)).c_str()); }
} // namespace

String SpeedCall(const String &file, float kbps) { return Report("UpdateDownloadSpeed", file, Number(kbps)); }
String ProgressCall(const String &file, float fraction) { return Report("UpdateDownloadProgress", file, Number(fraction)); }
String ResultCall(const String &file, const String &outcome, int status) {
    return Report("UpdateDownloadResult", file, ScriptLiteral(outcome, '\'') + ", " + String::FromInt(status));
}

bool HasLocaleCookie(const String &language) { return language != String("english"); }

String LocaleOf(const String &language) {
    if (language == String("italian"))
        return String("it_IT");
    if (language == String("french"))
        return String("fr_FR");
    if (language == String("german"))
        return String("de_DE");
    if (language == String("spanish"))
        return String("es_LA");
    // A language such as "dutch" ends here although HasLocaleCookie answers true for it, so its
    // cookie value is empty.
    return String();
}

String DownloadName(const String &url) {
    // The query goes first because it may hold a '/': "files/b.zip?from=a/c" must give "b.zip",
    // not "c". Without either mark, end is npos and substr keeps the whole address.
    size_t end = url.find_first_of("?#");
    String name = url.substr(0, end).FileName();
    if (name.empty() || name == String(".") || name == String("..") || name.size() > kMaxDownloadNameBytes)
        return String();
    // A '/' can remain after a '\\' (the name is cut at the last '\\' first).
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return String();
    return name;
}

} // namespace LauncherText
