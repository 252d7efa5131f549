// Test support for playback controllers: callbacks that write what reached them into one event
// log (and can run a test's action when called), a mixer listener that records every change it
// hears, and a fixture that starts from an empty global list, records the console and, at its
// end, kills and sweeps whatever a test left.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Containers/Function.h"
#include "Core/MemoryPool.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"

namespace controller_test {

using filesystem_test::ConsoleRecorder;
using filesystem_test::LoggedLine;

inline std::vector<std::string> &Events() {
    static std::vector<std::string> sEvents;
    return sEvents;
}

// A named callback target: logs "name" (or "name:controller" when asked) and runs its action.
class Probe {
public:
    explicit Probe(std::string name) : mName(std::move(name)) {}
    void Hit(PlaybackController *controller) {
        ++mCalls;
        mpLast = controller;
        Events().push_back(mName);
        if (mAction)
            mAction(controller);
    }
    // A callback object for one of a controller's lists (the list owns it once appended).
    FunctionBase *Callback() { return new Method1<Probe, PlaybackController, Ptr<Probe>>(this, &Probe::Hit); }
    // Appends a callback of this probe to `list` and answers it.
    FunctionBase *On(PlaybackController::CallbackList &list) {
        FunctionBase *callback = Callback();
        list.AddTail(callback);
        return callback;
    }
    // Removes this probe's callback from `list` (the list deletes it).
    bool RemoveFrom(PlaybackController::CallbackList &list) {
        Method1<Probe, PlaybackController, Ptr<Probe>> same(this, &Probe::Hit);
        return DeleteEqualCallback(list, same);
    }

    std::string mName;
    int mCalls = 0;
    PlaybackController *mpLast = nullptr;
    std::function<void(PlaybackController *)> mAction;
};

// Records each notification as "kind old->new".
class RecordingListener : public PlaybackControllerListener {
public:
    void ContributionChanged(float oldValue, float newValue) override { Add("live", oldValue, newValue); }
    void PriorityChanged(int32_t oldValue, int32_t newValue) override {
        mLog.push_back("priority " + std::to_string(oldValue) + "->" + std::to_string(newValue));
    }
    void AdditiveMixChanged(float oldValue, float newValue) override { Add("mix", oldValue, newValue); }

    std::vector<std::string> mLog;

private:
    void Add(const char *kind, float a, float b) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %g->%g", kind, a, b);
        mLog.emplace_back(text);
    }
};

// Bytes in use of every pool, in registry order (pools made meanwhile count from 0).
struct PoolCensus {
    std::vector<std::pair<std::string, size_t>> mPools;
    static PoolCensus Take() {
        PoolCensus census;
        for (MemoryPool *p = MemoryPool::GetFirstPool(); p != nullptr; p = p->GetNextPool())
            census.mPools.emplace_back(p->GetName(), p->GetBytesInUse());
        return census;
    }
    // The pools whose use differs from `before`, as "name before->now".
    std::vector<std::string> ChangedSince(const PoolCensus &before) const {
        std::vector<std::string> changed;
        for (size_t i = 0; i < mPools.size(); ++i) {
            const size_t was = i < before.mPools.size() ? before.mPools[i].second : 0;
            if (mPools[i].second != was)
                changed.push_back(mPools[i].first + " " + std::to_string(was) + "->" + std::to_string(mPools[i].second));
        }
        return changed;
    }
};

inline uint32_t FlagsOf(const PlaybackController *c) { return c->GetFlags(); }

// Another suite's fixture with an empty global list of controllers at its start and at its end.
template <class Base> class WithoutControllers : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        PlaybackController::KillAll();
        ASSERT_EQ(PlaybackController::GetCount(), 0);
    }
    void TearDown() override {
        PlaybackController::KillAll();
        EXPECT_EQ(PlaybackController::GetCount(), 0);
        Base::TearDown();
    }
};

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Events().clear();
        // Every test starts from an empty global list.
        PlaybackController::KillAll();
        ASSERT_EQ(PlaybackController::GetCount(), 0);
    }
    void TearDown() override {
        // What the test let go goes without callbacks; trees still held by their links are
        // killed (the probes outlive this).
        PlaybackController::UpdateAllNoTime();
        PlaybackController::KillAll();
        EXPECT_EQ(PlaybackController::GetCount(), 0) << "a controller is still counted after the test";
    }

    // A held controller of that length and flags.
    static Ptr<PlaybackController> Make(float length, uint32_t flags = 0) {
        Ptr<PlaybackController> c(PlaybackController::New());
        c->SetLength(length);
        c->SetFlags(flags);
        return c;
    }

    // The lines logged so far, as "level:text".
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const LoggedLine &line : mLog.Get())
            lines.push_back(std::to_string(line.level) + ":" + line.text);
        return lines;
    }

    // A probe that lives as long as the fixture (longer than any controller of the test).
    Probe &P(const std::string &name) { return mProbes.emplace_back(name); }

    ConsoleRecorder mLog;
    std::deque<Probe> mProbes;
};

} // namespace controller_test
