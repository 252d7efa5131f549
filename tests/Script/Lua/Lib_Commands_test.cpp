// Commands that scripts start (os.execute, io.popen): the signals their programs start with while
// the calling thread blocks SIGINT, SIGTERM and SIGHUP (as the engine's threads do), the results scripts
// see, and the descriptors the programs hold.
#include "Lib_Support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// While it lives, this thread blocks exactly SIGINT, SIGTERM, SIGHUP and SIGUSR1 and, when asked,
// the process ignores SIGINT, SIGTERM and SIGHUP; what was there before comes back afterwards.
class HeldQuitSignals {
public:
    explicit HeldQuitSignals(bool ignored) : mIgnored(ignored) {
        sigset_t held;
        sigemptyset(&held);
        for (int quit : kQuits)
            sigaddset(&held, quit);
        sigaddset(&held, SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &held, &mMask);
        if (mIgnored) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            for (int i = 0; i < kQuitCount; ++i)
                sigaction(kQuits[i], &ignore, &mBefore[i]);
        }
    }
    ~HeldQuitSignals() {
        if (mIgnored)
            for (int i = 0; i < kQuitCount; ++i)
                sigaction(kQuits[i], &mBefore[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &mMask, nullptr);
    }

    static constexpr int kQuitCount = 3;
    static constexpr int kQuits[kQuitCount] = {SIGINT, SIGTERM, SIGHUP};

private:
    bool mIgnored;
    sigset_t mMask;
    struct sigaction mBefore[kQuitCount] = {};
};

// The bit of `signal` in a mask of /proc/PID/status.
constexpr uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

// The value of the hexadecimal mask `name` ("SigBlk") in the text of /proc/PID/status lines;
// all bits set when it is missing, so that no check passes by accident.
uint64_t StatusMask(const std::string& status, const std::string& name) {
    const size_t at = status.find(name + ":");
    if (at == std::string::npos)
        return ~uint64_t{0};
    return std::strtoull(status.c_str() + at + name.size() + 1, nullptr, 16);
}

// The open descriptors of this process.
int OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.';
    closedir(folder);
    return count - 1;  // the folder's own
}

class LibCommands : public LibTest {};

// The signal state that each kind of start gives its shell, as a program the shell replaces
// itself with reads it (dash clears the mask of a program it forks, not its own).
const char* const kStatusOfStartedShell[] = {
    "local p = io.popen('exec grep -E \"^Sig(Blk|Ign)\" /proc/self/status') local s = p:read('*a') p:close() "
    "return s",
    "local name = os.tmpname() "
    "os.execute('exec grep -E \"^Sig(Blk|Ign)\" /proc/self/status > ' .. name) "
    "local f = io.open(name) local s = f:read('*a') f:close() os.remove(name) return s",
};

TEST_F(LibCommands, ProgramsStartWithTheQuitSignalsUnblockedAndAtTheirDefaults) {
    for (bool ignored : {false, true}) {
        for (const char* code : kStatusOfStartedShell) {
            SCOPED_TRACE(code);
            SCOPED_TRACE(ignored ? "SIGINT, SIGTERM and SIGHUP also ignored" : "SIGINT, SIGTERM and SIGHUP blocked");
            std::string status;
            {
                HeldQuitSignals held(ignored);
                status = Run(code);
            }
            // The rest of the mask is the caller's.
            EXPECT_EQ(StatusMask(status, "SigBlk"), Bit(SIGUSR1)) << status;
            const uint64_t ignoredThere = StatusMask(status, "SigIgn");
            for (int quit : HeldQuitSignals::kQuits)
                EXPECT_EQ(ignoredThere & Bit(quit), 0u) << "signal " << quit << " ignored: " << status;
        }
    }
}

TEST_F(LibCommands, ProgramsEndOnTheQuitSignals) {
    // os.execute answers the wait status of a command that a signal ended.
    const ScriptCase cases[] = {
        {"return os.execute('kill -TERM $$; exit 7')", "15"},
        {"return os.execute('kill -INT $$; exit 7')", "2"},
        {"local p = io.popen('kill -TERM $$; echo survived') return p:read('*a'), p:close()", "|true"},
        {"local p = io.popen('kill -INT $$; echo survived') return p:read('*a'), p:close()", "|true"},
        {"return os.execute('kill -HUP $$; exit 7')", "1"},
        {"local p = io.popen('kill -HUP $$; echo survived') return p:read('*a'), p:close()", "|true"},
    };
    HeldQuitSignals held(false);
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibCommands, ResultsScriptsSee) {
    const ScriptCase cases[] = {
        {"return os.execute('exit 3'), os.execute('true'), os.execute('exit 300')", "3|0|44"},
        {"return os.execute('no-such-command-here 2>/dev/null')", "127"},
        {"return os.execute()", "1"},
        {"local p = io.popen('printf \"a\\\\nb\\\\n\"') return p:read('*l'), p:read('*l'), p:read('*l'), p:close()",
         "a|b|nil|true"},
        {"local p = io.popen('exit 5') return p:read('*a'), p:close(), io.type(p)", "|true|closed file"},
        {"local p = io.popen('true') p:close() return pcall(p.close, p)", "false|attempt to use a closed file"},
        {"local name = os.tmpname() local p = io.popen('cat > ' .. name, 'w') p:write('one ', 2) "
         "local closed = p:close() local f = io.open(name) local s = f:read('*a') f:close() os.remove(name) "
         "return closed, s",
         "true|one 2"},
        {"return io.popen('true', 'r+')", "nil|true: Invalid argument|22"},
    };
    EXPECT_SCRIPT_CASES(cases);
}

TEST_F(LibCommands, AFailedStartGivesTheErrorTriple) {
    // With no descriptor left for the pipe.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    FILE* probe = std::fopen("/dev/null", "r");
    ASSERT_NE(probe, nullptr);
    const int firstFree = fileno(probe);
    std::fclose(probe);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(firstFree) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::string result = Run("return io.popen('true')");
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result, "nil|true: Too many open files|24");
}

TEST_F(LibCommands, ProgramsHoldNoPipeOfAnotherCommand) {
    // The number of descriptors a program started each way holds, with and without a command's
    // pipe open beside it.
    const char* code =
        "local function counts() "
        "  local p = io.popen('ls /proc/self/fd') local piped = p:read('*a') p:close() "
        "  local name = os.tmpname() os.execute('ls /proc/self/fd > ' .. name) "
        "  local f = io.open(name) local executed = f:read('*a') f:close() os.remove(name) "
        "  return piped .. '/' .. executed "
        "end "
        "local before = counts() "
        "local w = io.popen('cat > /dev/null', 'w') local r = io.popen('cat /dev/null') "
        "local beside = counts() "
        "w:close() r:close() "
        "return before == beside or before .. ' / ' .. beside";
    const int open = OpenDescriptors();
    EXPECT_EQ(Run(code), "true");
    EXPECT_EQ(OpenDescriptors(), open);
}

TEST_F(LibCommands, CommandsFromSeveralThreads) {
    const int open = OpenDescriptors();
    constexpr int kThreads = 4;
    constexpr int kCommands = 15;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &results] {
            lua_State* state = luaL_newstate();
            luaL_openlibs(state);
            const std::string code = "local sum = 0 for i = 1, " + std::to_string(kCommands) +
                                     " do local p = io.popen('echo ' .. i * " + std::to_string(t + 1) +
                                     ") sum = sum + p:read('*n') p:close() "
                                     "sum = sum + os.execute('exit ' .. i) end return sum";
            results[t] = runtime_test::RunChunk(state, code);
            lua_close(state);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const int sum = kCommands * (kCommands + 1) / 2;
        EXPECT_EQ(results[t], std::to_string(sum * (t + 1) + sum)) << "thread " << t;
    }
    EXPECT_EQ(OpenDescriptors(), open);
}

} // namespace
