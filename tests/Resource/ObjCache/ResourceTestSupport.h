// Test support for handles, records, the object cache and property sets: hooks whose figures a
// test sets (frames, memory, clock, video memory, device), hooks that record what the cache
// asked of the script runtime and the movie player, a console that records every line with its
// level and channel, a small described resource type ("tres" files), and a fixture that mounts a
// memory folder, installs all of that and makes a fresh object cache for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

namespace resource_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::LoggedLine;

constexpr uint64_t kMiB = 1024 * 1024;

// Figures the test sets; the cache reads them through the probe.
class TestMemoryProbe : public ResourceMemoryProbe {
public:
    uint64_t GetHeapBytesInUse() override { return mInUse; }
    uint64_t GetHeapBudget() override { return mBudget; }
    double GetSeconds() override { return mNow; }
    uint64_t mInUse = 100 * kMiB;
    uint64_t mBudget = 512 * kMiB;
    double mNow = 1000.0;
};

class TestRenderHooks : public ResourceRenderHooks {
public:
    int32_t GetVramBudget() override { return mBudget; }
    int32_t GetVramInUse() override { return mInUse; }
    void RequestRelease(uint32_t bytes) override { mReleaseRequests.push_back(bytes); }
    bool IsDeviceReady() override { return mbDeviceReady; }
    int32_t mBudget = 0;
    int32_t mInUse = 0;
    bool mbDeviceReady = false;
    std::vector<uint32_t> mReleaseRequests;
};

class TestScriptHooks : public ResourceScriptHooks {
public:
    void CheckMemory(int32_t code) override { mCheckMemoryCodes.push_back(code); }
    void ExecuteCommand(const String &line, DCArray<String> &) override {
        mCommands.emplace_back(line.c_str());
        mSwitchDuringCommand.push_back(GetCommandLineSwitch());
        if (mOnCommand)
            mOnCommand();
    }
    std::vector<int32_t> mCheckMemoryCodes;
    std::vector<std::string> mCommands;
    std::vector<bool> mSwitchDuringCommand;
    std::function<void()> mOnCommand;
};

class TestMovieHooks : public ResourceMovieHooks {
public:
    void ReleaseFinishedMovies() override { ++mReleases; }
    int mReleases = 0;
};

class TestAppHooks : public ResourceAppHooks {
public:
    HandleBase *GetPrefs() override { return mpPrefs; }
    bool SavePreferences(bool force) override {
        ++mSaves;
        mbLastForce = force;
        return mbSaveResult;
    }
    bool HasGameData() override { return mbGameData; }
    HandleBase *mpPrefs = nullptr;
    bool mbGameData = true;
    int mSaves = 0;
    bool mbLastForce = false;
    bool mbSaveResult = true;
};

// A small resource type stored in "tres" files: two members through the default walk. It
// counts its live objects and records the operations the records run on it.
struct TestResource {
    int32_t mValue = 0;
    String mText;

    // Bookkeeping (not serialised).
    HandleObjectInfo *mpRecord = nullptr;
    int mLocks = 0;
    int mUnlocks = 0;
    String mGivenName;

    TestResource() { ++Live(); }
    TestResource(const TestResource &o) : mValue(o.mValue), mText(o.mText) { ++Live(); }
    ~TestResource() { --Live(); }
    static int &Live() {
        static int sLive = 0;
        return sLive;
    }

    static constexpr const char kMetaTypeName[] = "class TestResource";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        pDesc->SetExtension("tres");
        static MetaMemberDescription sValue, sText;
        sValue.Init("mValue", offsetof(TestResource, mValue), &GetMetaClassDescription<int32_t>);
        sText.Init("mText", offsetof(TestResource, mText), &GetMetaClassDescription<String>);
        pDesc->AddMember(&sValue);
        pDesc->AddMember(&sText);
        InstallMetaOperation<TestResource, eMetaOpSetHandleObjectInfo>(pDesc, &SetRecord);
        InstallMetaOperation<TestResource, eMetaOpLock>(pDesc, &Lock);
        InstallMetaOperation<TestResource, eMetaOpUnlock>(pDesc, &Unlock);
        InstallMetaOperation<TestResource, eMetaOpSetObjectName>(pDesc, &SetName);
    }
    static int SetRecord(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        static_cast<TestResource *>(pObj)->mpRecord = static_cast<HandleObjectInfo *>(pUserData);
        return eMetaOpSucceed;
    }
    static int Lock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
        ++static_cast<TestResource *>(pObj)->mLocks;
        return eMetaOpSucceed;
    }
    static int Unlock(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *) {
        ++static_cast<TestResource *>(pObj)->mUnlocks;
        return eMetaOpSucceed;
    }
    static int SetName(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
        static_cast<TestResource *>(pObj)->mGivenName = *static_cast<const String *>(pUserData);
        return eMetaOpSucceed;
    }
};

// A memory folder mounted as the game-data root, all hooks installed with test figures, a
// console that records lines, and a fresh object cache.
class ResourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResourceMemoryProbe::Install(&mProbe);
        ResourceRenderHooks::Install(&mRender);
        // The script runtime installs its own hooks when it is linked in: they come back after.
        mpScriptBefore = &ResourceScriptHooks::Get();
        ResourceScriptHooks::Install(&mScript);
        ResourceMovieHooks::Install(&mMovies);
        ResourceAppHooks::Install(&mApp);
        mApp.SetFrameIndex(100);
        mApp.SetRenderFrameIndex(50);
        GetMetaClassDescription<TestResource>();
        mpCache = new ObjCacheMgr();
    }
    void TearDown() override {
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfo::FreeUnusedRecords();
        ResourceAppHooks::Install(nullptr);
        ResourceMovieHooks::Install(nullptr);
        ResourceScriptHooks::Install(mpScriptBefore);
        ResourceRenderHooks::Install(nullptr);
        ResourceMemoryProbe::Install(nullptr);
    }

    ObjCacheMgr &Cache() { return *mpCache; }
    metastream_test::MemoryDirectory &Dir() { return mFs.mDirectory; }

    // Writes a "tres" file through a meta stream (the engine's own writer).
    bool WriteResource(const std::string &name, int32_t value, const char *text) {
        TestResource resource;
        resource.mValue = value;
        resource.mText = text;
        MetaStream stream;
        if (!stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write))
            return false;
        if (PerformMetaSerialize(&resource, &stream) != eMetaOpSucceed)
            return false;
        return stream.Close();
    }

    // Lines logged since the last Clear with this text (the '\n' removed).
    int CountLines(const std::string &text, const char *channel = nullptr, int level = -1) {
        int n = 0;
        for (const LoggedLine &line : mConsole.Get())
            if (line.text == text && (channel == nullptr || line.channel == channel) && (level < 0 || line.level == level))
                ++n;
        return n;
    }

    // Lines logged since the last Clear that hold the fragment.
    int CountLinesContaining(const std::string &fragment) {
        int n = 0;
        for (const LoggedLine &line : mConsole.Get())
            n += line.text.find(fragment) != std::string::npos ? 1 : 0;
        return n;
    }

    ConsoleRecorder mConsole;
    metastream_test::MemoryFileSystem mFs;
    TestMemoryProbe mProbe;
    TestRenderHooks mRender;
    TestScriptHooks mScript;
    ResourceScriptHooks *mpScriptBefore = nullptr;
    TestMovieHooks mMovies;
    TestAppHooks mApp;
    ObjCacheMgr *mpCache = nullptr;
};

} // namespace resource_test
