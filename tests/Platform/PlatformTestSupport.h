// Test support for the platform layer: a fresh folder below /tmp that is removed with all it
// holds, with small helpers to write, read and test files inside it, and a scope in which the
// calling thread obeys file permissions even when the tests run as root.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// While it lives, the calling thread loses the capabilities that let root read, write and change
// files regardless of their permission bits, so that read-only folders are read-only to it too.
// Capabilities belong to each thread: the rest of the process keeps them, and the destructor gives
// them back. For an ordinary user it changes nothing.
class ObeyFilePermissions {
public:
    ObeyFilePermissions() {
        if (syscall(SYS_capget, &mHeader, mSaved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        mbChanged = syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~ObeyFilePermissions() {
        if (mbChanged)
            syscall(SYS_capset, &mHeader, mSaved);
    }
    ObeyFilePermissions(const ObeyFilePermissions &) = delete;
    ObeyFilePermissions &operator=(const ObeyFilePermissions &) = delete;

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2] = {};
    bool mbChanged = false;
};

} // namespace platform_test
