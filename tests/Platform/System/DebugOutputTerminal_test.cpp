// The debug output on a terminal: the engine's Latin-1 text reaches a UTF-8 terminal as UTF-8,
// while a file, a pipe or a terminal of another character set gets the bytes as they are. The
// expected UTF-8 comes from iconv converting the same bytes from ISO-8859-1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Debug/DebugOutput.h"

namespace {

std::string Latin1ToUtf8ByIconv(const std::string &latin1) {
    iconv_t converter = iconv_open("UTF-8", "ISO-8859-1");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
    std::string in = latin1;
    std::vector<char> out(in.size() * 2 + 1);
    char *from = in.data(), *to = out.data();
    size_t left = in.size(), room = out.size();
    EXPECT_NE(iconv(converter, &from, &left, &to, &room), static_cast<size_t>(-1));
    iconv_close(converter);
    return std::string(out.data(), static_cast<size_t>(to - out.data()));
}

TEST(DebugOutputTerminal, LatinOneTextBecomesUtf8AndUtf8TextStays) {
    for (const std::string &latin1 : {std::string("Gr\xfc\xdf dich, Besucher!"), std::string("caf\xe9 \xa0\xbf\xff"),
                                     std::string("only ascii\n"), std::string(""), std::string("\xc3("),
                                     std::string("\xc3\xbc is \xfc")}) {
        SCOPED_TRACE(latin1);
        EXPECT_EQ(PlatformDebugOutput::ToUtf8Terminal(latin1.c_str()), Latin1ToUtf8ByIconv(latin1));
    }
    // Already UTF-8 (a path the file system gave, a script's own UTF-8): kept byte for byte.
    for (const char *utf8 : {"/home/j\xc3\xbcrgen/Spiele\n", "\xe2\x82\xac 5", "\xf0\x9f\x8e\xb2"})
        EXPECT_EQ(PlatformDebugOutput::ToUtf8Terminal(utf8), std::string(utf8));
    EXPECT_EQ(PlatformDebugOutput::ToUtf8Terminal(nullptr), "");
}

// The child's part: a fresh process (its terminal test not yet made) writes the greeting.
TEST(DebugOutputTerminal, ChildWritesTheGreeting) {
    if (std::getenv("KRV_TEST_WRITE_GREETING") == nullptr)
        GTEST_SKIP() << "run by the terminal test in a process of its own";
    PlatformDebugOutput::Write("Gr\xfc\xdf dich\n");
}

// Runs this test program's child part with its standard error on a terminal (or a pipe) under
// the given locale, and answers what it wrote there.
std::string ChildOutput(bool terminal, const char *locale) {
    int reader = -1, writer = -1;
    if (terminal) {
        if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0)
            return "openpty failed";
    } else {
        int ends[2];
        if (pipe(ends) != 0)
            return "pipe failed";
        reader = ends[0], writer = ends[1];
    }
    const pid_t child = fork();
    if (child == 0) {
        close(reader);
        dup2(writer, STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        setenv("KRV_TEST_WRITE_GREETING", "1", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_CTYPE");
        setenv("LANG", locale, 1);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=DebugOutputTerminal.ChildWritesTheGreeting";
        char *argv[] = {self, filter, nullptr};
        execv(self, argv);
        _exit(127);
    }
    close(writer);
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // end of the pipe, or EIO once the terminal's last writer is gone
    }
    close(reader);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

TEST(DebugOutputTerminal, AUtf8TerminalGetsUtf8AndEverythingElseTheBytes) {
    struct Case {
        bool terminal;
        const char *locale;
        const char *expected;
    };
    for (const Case &c : {Case{true, "C.UTF-8", "Gr\xc3\xbc\xc3\x9f dich"}, Case{false, "C.UTF-8", "Gr\xfc\xdf dich"},
                          Case{true, "C", "Gr\xfc\xdf dich"}}) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal " : "pipe ") + c.locale);
        const std::string text = ChildOutput(c.terminal, c.locale);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        if (c.terminal && std::string(c.locale) == "C.UTF-8") {
            EXPECT_EQ(text.find("Gr\xfc"), std::string::npos) << text;
        }
    }
}

} // namespace
