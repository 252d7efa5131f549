// Tests of the shell commands: the caller's signal state during and after a command, the wait
// statuses of commands and closed pipes and a write its command did not read (each as the C
// library's system, popen and pclose give them), and the modes and streams it refuses.
#include "Platform/CRT/ShellCommand.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void OnSignal(int) {}

// While it lives, `signal` has `handler`; the old disposition comes back afterwards.
class HeldDisposition {
public:
    HeldDisposition(int signal, void (*handler)(int)) : mSignal(signal) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigaction(mSignal, &action, &mOld);
    }
    ~HeldDisposition() { sigaction(mSignal, &mOld, nullptr); }

private:
    int mSignal;
    struct sigaction mOld = {};
};

void (*Handler(int signal))(int) {
    struct sigaction now = {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

uint64_t StatusMask(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":");
    if (at == std::string::npos)
        return ~uint64_t{0};
    return std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 16);
}

constexpr uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

std::string TempPath(const char* name) {
    return ::testing::TempDir() + "shell_command_" + std::to_string(getpid()) + "_" + name;
}

// The shell commands and the C library's, which every table of results below must hold for too.
struct Starter {
    const char* name;
    int (*run)(const char*);
    FILE* (*open)(const char*, const char*);
    int (*close)(FILE*);
};
const Starter kStarters[] = {
    {"ShellCommand", &ShellCommand::Run, &ShellCommand::OpenPipe, &ShellCommand::ClosePipe},
    {"the C library", [](const char* command) { return std::system(command); }, &popen, &pclose},
};

TEST(ShellCommand, RunIgnoresInterruptsInTheCallerOnlyWhileTheCommandRuns) {
    HeldDisposition interrupt(SIGINT, &OnSignal);
    HeldDisposition quit(SIGQUIT, &OnSignal);
    const std::string file = TempPath("caller_status");
    // The command reads the status of this process's main thread, the one running the test.
    const std::string command = "grep -E '^Sig(Blk|Ign)' /proc/$PPID/status > '" + file + "'";
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        ASSERT_EQ(starter.run(command.c_str()), 0);
        const std::string during = ReadFile(file);
        std::remove(file.c_str());
        EXPECT_EQ(StatusMask(during, "SigIgn") & (Bit(SIGINT) | Bit(SIGQUIT)), Bit(SIGINT) | Bit(SIGQUIT)) << during;
        EXPECT_EQ(StatusMask(during, "SigBlk") & Bit(SIGCHLD), Bit(SIGCHLD)) << during;
        EXPECT_EQ(Handler(SIGINT), &OnSignal);
        EXPECT_EQ(Handler(SIGQUIT), &OnSignal);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        EXPECT_EQ(sigismember(&mask, SIGCHLD), 0);
    }
}

TEST(ShellCommand, TheLastOfOverlappingCommandsPutsTheDispositionsBack) {
    HeldDisposition interrupt(SIGINT, &OnSignal);
    const std::string started = TempPath("started");
    std::remove(started.c_str());
    // The first command starts, the second starts while it runs and outlasts it.
    const std::string first = "touch '" + started + "'; sleep 0.2";
    int firstStatus = -2;
    std::thread other([&] { firstStatus = ShellCommand::Run(first.c_str()); });
    for (int i = 0; i < 1000 && access(started.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int secondStatus = ShellCommand::Run("sleep 0.4");
    other.join();
    std::remove(started.c_str());
    EXPECT_EQ(firstStatus, 0);
    EXPECT_EQ(secondStatus, 0);
    EXPECT_EQ(Handler(SIGINT), &OnSignal);
}

TEST(ShellCommand, RunStatuses) {
    struct Case {
        const char* command;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 3", 3 << 8},
        {"exit 255", 255 << 8},
        {"kill -TERM $$", SIGTERM},
        {"kill -KILL $$", SIGKILL},
    };
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        for (const Case& c : cases)
            EXPECT_EQ(starter.run(c.command), c.status) << c.command;
        EXPECT_NE(starter.run(nullptr), 0);
    }
}

TEST(ShellCommand, ClosePipeAnswersTheWaitStatus) {
    struct Case {
        const char* command;
        const char* mode;
        int status;
    };
    const Case cases[] = {
        {"exit 0", "r", 0},
        {"exit 4", "r", 4 << 8},
        {"kill -TERM $$", "r", SIGTERM},
        {"exit 6", "w", 6 << 8},
        {"cat > /dev/null", "w", 0},
    };
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        for (const Case& c : cases) {
            FILE* stream = starter.open(c.command, c.mode);
            ASSERT_NE(stream, nullptr) << c.command;
            EXPECT_EQ(starter.close(stream), c.status) << c.command;
        }
    }
}

TEST(ShellCommand, AWriteTheCommandDidNotRead) {
    // More than the pipe holds, flushed only by the close: the writes fail once the command ends.
    HeldDisposition brokenPipe(SIGPIPE, SIG_IGN);
    const std::vector<char> data(256 * 1024, 'x');
    struct Case {
        const char* command;
        int status;
        int error;
    };
    const Case cases[] = {
        {"exit 0", -1, EPIPE},  // the command succeeded: the failed write is the result
        {"exit 2", 2 << 8, 0},  // the command's failure comes first
    };
    for (const Starter& starter : kStarters) {
        SCOPED_TRACE(starter.name);
        for (const Case& c : cases) {
            FILE* stream = starter.open(c.command, "w");
            ASSERT_NE(stream, nullptr);
            std::vector<char> buffer(data.size() * 2);
            setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
            ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), stream), data.size());
            errno = 0;
            EXPECT_EQ(starter.close(stream), c.status) << c.command;
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error) << c.command;
            }
        }
    }
}

TEST(ShellCommand, RefusedModesAndStreams) {
    for (const char* mode : {"", "rw", "r+", "re", "a", "wb"}) {
        errno = 0;
        EXPECT_EQ(ShellCommand::OpenPipe("true", mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    // A stream it did not open is left open.
    FILE* other = std::tmpfile();
    ASSERT_NE(other, nullptr);
    errno = 0;
    EXPECT_EQ(ShellCommand::ClosePipe(other), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_GT(std::fputs("still open", other), 0);
    EXPECT_EQ(std::fclose(other), 0);
}

} // namespace
