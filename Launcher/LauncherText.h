// The launcher's texts, apart from any window: the page text read from a launcher file, the
// script calls the launcher makes into its page, the locale cookie's value for a language and
// the file name a download lands under. Nothing here needs Qt, so the fuzz targets and the
// tests reach each step on its own.
//
// Invariants: every engine text that goes into a page call goes in as a script string literal
// (quotes, backslashes, line ends and other control characters escaped), so no text a server or
// a script gives can end the literal and run as script; a text without such characters comes out
// exactly as the page expects it ("UpdateDownloadSpeed( 'file', 0.500000 )"). A download name is
// never empty, ".", "..", longer than a file name may be, or holding a separator or a control
// character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Containers/DCArray.h"
#include "Core/String.h"

namespace LauncherText {

// Page files larger than this are refused (a page is a few kilobytes; this bounds the read).
constexpr int32_t kMaxPageBytes = 16 * 1024 * 1024;
// The longest file name a download may land under (the usual limit of a name in a folder).
constexpr size_t kMaxDownloadNameBytes = 255;

// The page text of a page file's bytes: up to the first zero byte, without trailing line ends.
String PageText(const char *bytes, size_t count);

// Reads the page file `name` through the engine's file system into `text`. False (with `text`
// empty) when the file system holds no such file, when it is empty (or holds nothing before a
// zero byte), or larger than kMaxPageBytes, or cannot be read whole.
bool ReadPage(const String &name, String &text);

// `text` as a script string literal between `quote` characters (' or ").
String ScriptLiteral(const String &text, char quote);

// "luaResult(" then each result as a literal in double quotes, "," between two, then ");".
String LuaResultCall(const DCArray<String> &results);
// "UpdateDownloadSpeed( '<file>', <%f> )" and "UpdateDownloadProgress( '<file>', <%f> )".
String SpeedCall(const String &file, float kbps);
String ProgressCall(const String &file, float fraction);
// "UpdateDownloadResult( '<file>', '<outcome>', <status> )": how a download ended (the words of
// K7DownloadManager::downloadFinished) and the server's HTTP status (0 without an answer).
String ResultCall(const String &file, const String &outcome, int status);

// Whether a game language gets a "locale" cookie (every language but "english"), and its value:
// "it_IT", "fr_FR", "de_DE", "es_LA", else empty.
bool HasLocaleCookie(const String &language);
String LocaleOf(const String &language);

// The name a download of `url` lands under in the user folder: the address without its query
// ("?...") and fragment ("#..."), then the part after its last '\\' (else its last '/').
// Empty when that name may not be used: empty, ".", "..", longer than kMaxDownloadNameBytes, or
// holding a control character or a separator (a "/" left after the last "\\").
String DownloadName(const String &url);

} // namespace LauncherText
