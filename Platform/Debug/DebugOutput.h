// The debugger output of the platform: where finished console lines at or below the console's
// threshold and the archive access log go (OutputDebugStringA on the original platform, standard
// error here). Invariant: every text handed to Write reaches exactly one destination, the sink
// if one is installed, otherwise stderr, whole; unchanged but for the character set of a UTF-8
// terminal.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class PlatformDebugOutput {
public:
    using Sink = void (*)(const char *text, void *context);
    // Printf formats into a buffer of this size; longer texts are cut.
    static constexpr int kPrintfBufferSize = 1024;

    // Writes the text (null does nothing) to the current destination.
    static void Write(const char *text);
    // printf-style text (Windows runtime formatting), cut to the buffer; a cut text that ended in
    // a line end keeps it, so that the next output does not run into it.
    static void Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void VPrintf(const char *format, va_list args);
    // The formatting of Printf into a caller's buffer (cut to its size, the line end kept).
    static void VFormat(char *buffer, size_t size, const char *format, va_list args);

    // Redirects the output to `sink` (null restores stderr). Tests use it to watch the output;
    // the previous sink and context are returned so that a caller can restore them.
    static void SetSink(Sink sink, void *context, Sink *previousSink = nullptr, void **previousContext = nullptr);

    // The text as a terminal that shows UTF-8 should get it. The engine's text is Latin-1 (byte b
    // is character b): each byte above 127 becomes its two-byte UTF-8 form. A text that already
    // is valid UTF-8 with characters above 127 (a path the file system handed over) is kept.
    static std::string ToUtf8Terminal(const char *text);
    // Whether standard error is a terminal whose locale (LC_ALL, LC_CTYPE, LANG) shows UTF-8:
    // there Write converts with ToUtf8Terminal; a file, a pipe or a sink gets the bytes as they are.
    static bool IsUtf8Terminal();

    PlatformDebugOutput() = delete;
};
