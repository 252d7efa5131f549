// Fixtures of the file-system tests: a temporary folder tree on disk, a console that records
// every finished line, and a file system that exists for one test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/ConsoleGlobal.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "tests/Platform/PlatformTestSupport.h"

namespace filesystem_test {

struct LoggedLine {
    std::string text;
    std::string channel;
    int level;
};

// Installs itself as the global console and keeps every finished line.
class ConsoleRecorder {
public:
    ConsoleRecorder() {
        Lines().clear();
        mpPrevious = GetGlobalConsole();
        SetGlobalConsole(&mConsole);
        mConsole.AddListener(new Function1<TextBuffer::Line>(&ConsoleRecorder::Record));
    }
    ~ConsoleRecorder() {
        mConsole.flush();
        SetGlobalConsole(mpPrevious);
    }
    const std::vector<LoggedLine> &Get() {
        mConsole.flush();
        return Lines();
    }
    void Clear() {
        mConsole.flush();
        Lines().clear();
    }
    bool Contains(const std::string &fragment) {
        for (const LoggedLine &line : Get())
            if (line.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    // How many finished lines read exactly `text`.
    int Count(const std::string &text) {
        int n = 0;
        for (const LoggedLine &line : Get())
            n += line.text == text ? 1 : 0;
        return n;
    }

private:
    static std::vector<LoggedLine> &Lines() {
        static std::vector<LoggedLine> lines;
        return lines;
    }
    static void Record(const TextBuffer::Line &line) {
        Lines().push_back(LoggedLine{std::string(line.GetText(), line.GetTextLength()),
                                     line.GetChannel() != nullptr ? line.GetChannel() : "", line.GetLevel()});
    }
    ConsoleBase mConsole;
    ConsoleBase *mpPrevious;
};

// A fresh folder below /tmp, removed with everything in it (the platform tests' tree), that
// also names its folders as the engine does below the root: "/tmp/platform_test_x\\", and
// whose writes fail the test when the bytes do not reach the disk.
class TempTree : public platform_test::TempTree {
public:
    // The folder's engine name: the path followed by "\\".
    String Folder(const std::string &relative = "") const {
        std::string path = Disk(relative);
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        return String((path + "\\").c_str());
    }
    void Write(const std::string &relative, const std::string &bytes) const {
        platform_test::TempTree::Write(relative, bytes);
        ASSERT_EQ(Read(relative), bytes) << relative;
    }
};

} // namespace filesystem_test
