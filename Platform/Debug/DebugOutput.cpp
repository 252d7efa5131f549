// Debug output to standard error, or to a sink installed by the application or a test. The
// sink is read and written under a lock so that worker threads may write while it changes.
#include "Platform/Debug/DebugOutput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include "Platform/CRT/WinCRT.h"

namespace {

struct DebugOutputState {
    std::mutex lock;
    PlatformDebugOutput::Sink sink = nullptr;
    void *context = nullptr;
};

DebugOutputState &State() {
    // Never destroyed: static destructors elsewhere may still write.
    static DebugOutputState *sState = new DebugOutputState();
    return *sState;
}

// Whether the bytes form valid UTF-8 with at least one character above 127.
bool IsUtf8BeyondAscii(const unsigned char *p) {
    bool beyond = false;
    while (*p != 0) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int follow = 0;
        uint32_t code = 0;
        if ((*p & 0xE0) == 0xC0)
            follow = 1, code = *p & 0x1Fu;
        else if ((*p & 0xF0) == 0xE0)
            follow = 2, code = *p & 0x0Fu;
        else if ((*p & 0xF8) == 0xF0)
            follow = 3, code = *p & 0x07u;
        else
            return false;
        ++p;
        for (int i = 0; i < follow; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past the last are not UTF-8.
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[follow] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        beyond = true;
    }
    return beyond;
}

bool LocaleShowsUtf8() {
    if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        const char *codeset = nl_langinfo_l(CODESET, locale);
        const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
        freelocale(locale);
        return utf8;
    }
    // A locale that is named but not installed: its name still says what the terminal shows.
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        if (value == nullptr || value[0] == '\0')
            continue;
        return strcasestr(value, "utf-8") != nullptr || strcasestr(value, "utf8") != nullptr;
    }
    return false;
}

} // namespace

std::string PlatformDebugOutput::ToUtf8Terminal(const char *text) {
    if (text == nullptr)
        return std::string();
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    if (IsUtf8BeyondAscii(bytes))
        return std::string(text);
    std::string out;
    out.reserve(std::strlen(text));
    for (const unsigned char *p = bytes; *p != 0; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

bool PlatformDebugOutput::IsUtf8Terminal() {
    static const bool sUtf8 = isatty(STDERR_FILENO) == 1 && LocaleShowsUtf8();
    return sUtf8;
}

void PlatformDebugOutput::Write(const char *text) {
    if (text == nullptr)
        return;
    DebugOutputState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.sink != nullptr) {
        state.sink(text, state.context);
        return;
    }
    if (IsUtf8Terminal())
        std::fputs(ToUtf8Terminal(text).c_str(), stderr);
    else
        std::fputs(text, stderr);
    std::fflush(stderr);
}

void PlatformDebugOutput::SetSink(Sink sink, void *context, Sink *previousSink, void **previousContext) {
    DebugOutputState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (previousSink != nullptr)
        *previousSink = state.sink;
    if (previousContext != nullptr)
        *previousContext = state.context;
    state.sink = sink;
    state.context = context;
}

void PlatformDebugOutput::Printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void PlatformDebugOutput::VFormat(char *buffer, size_t size, const char *format, va_list args) {
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    if (format == nullptr)
        return;
    // VFormat never writes past the buffer and always terminates it: a longer text is cut.
    int length = WinCRT::VFormat(buffer, size, format, args);
    const size_t formatLength = std::strlen(format);
    if (size >= 2 && length >= static_cast<int>(size) && formatLength > 0 && format[formatLength - 1] == '\n')
        buffer[size - 2] = '\n';
}

void PlatformDebugOutput::VPrintf(const char *format, va_list args) {
    if (format == nullptr)
        return;
    char buffer[kPrintfBufferSize];
    VFormat(buffer, sizeof buffer, format, args);
    Write(buffer);
}
