// Test support for the platform layer: a fresh folder below /tmp that is removed with all it
// holds, with small helpers to write, read and test files inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/File/PlatformFolder.h"

namespace platform_test {

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/platform_test_XXXXXX";
        char *made = mkdtemp(pattern);
        mRoot = made != nullptr ? std::string(made) : std::string();
    }
    ~TempTree() {
        if (!mRoot.empty())
            PlatformFolder::RemoveTree(mRoot.c_str());
    }
    std::string Disk(const std::string &relative) const { return mRoot + "/" + relative; }
    void MakeFolder(const std::string &relative) const { PlatformFolder::MakeDirectories(Disk(relative).c_str()); }
    void Write(const std::string &relative, const std::string &bytes) const {
        size_t cut = relative.find_last_of('/');
        if (cut != std::string::npos)
            MakeFolder(relative.substr(0, cut));
        std::ofstream out(Disk(relative), std::ios::binary);
        out << bytes;
    }
    std::string Read(const std::string &relative) const {
        std::ifstream in(Disk(relative), std::ios::binary);
        if (!in)
            return "<missing>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string &relative) const {
        return PlatformFolder::GetEntryKindExact(Disk(relative).c_str()) != PlatformFolder::EntryKind::eNone;
    }

private:
    std::string mRoot;
};

} // namespace platform_test
