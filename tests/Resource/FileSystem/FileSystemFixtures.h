// Fixtures of the file-system tests: a temporary folder tree on disk, a console that records
// every finished line, and a file system that exists for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/ConsoleGlobal.h"
#include "Platform/File/PlatformFile.h"
#include "Platform/File/PlatformFolder.h"
#include "Resource/FileSystem/FileSysBase.h"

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

// A fresh folder below /tmp, removed with everything in it. Paths use '\\' as the engine does
// below the root: "/tmp/fs_test_x\\".
class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/fs_test_XXXXXX";
        char *made = mkdtemp(pattern);
        mRoot = made != nullptr ? std::string(made) : std::string();
    }
    ~TempTree() {
        if (!mRoot.empty())
            PlatformFolder::RemoveTree(mRoot.c_str());
    }
    // The folder's engine name: the path followed by "\\".
    String Folder(const std::string &relative = "") const {
        std::string path = mRoot + "/" + relative;
        while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();
        return String((path + "\\").c_str());
    }
    std::string Disk(const std::string &relative) const { return mRoot + "/" + relative; }
    void MakeFolder(const std::string &relative) const { PlatformFolder::MakeDirectories(Disk(relative).c_str()); }
    void Write(const std::string &relative, const std::string &bytes) const {
        size_t cut = relative.find_last_of('/');
        if (cut != std::string::npos)
            MakeFolder(relative.substr(0, cut));
        PlatformFile file;
        ASSERT_TRUE(file.Open(Disk(relative).c_str(), PlatformFile::eModeWrite)) << relative;
        ASSERT_EQ(file.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    }
    std::string Read(const std::string &relative) const {
        PlatformFile file;
        if (!file.Open(Disk(relative).c_str(), PlatformFile::eModeRead))
            return "<missing>";
        std::string out(static_cast<size_t>(file.GetSize()), '\0');
        file.Read(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }
    bool Exists(const std::string &relative) const {
        return PlatformFolder::GetEntryKindExact(Disk(relative).c_str()) != PlatformFolder::EntryKind::eNone;
    }

private:
    std::string mRoot;
};

} // namespace filesystem_test
