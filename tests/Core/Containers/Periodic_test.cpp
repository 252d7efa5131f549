// The per-frame objects: newest first, each once a frame, and a walk that survives objects
// leaving (themselves or others) and joining during a call; the shell's frame runs the list.
#include "Core/Containers/Periodic.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gCalls;

class Recorder : public Periodic {
public:
    explicit Recorder(std::string name) : mName(std::move(name)) {}
    void PeriodicCall() override {
        gCalls.push_back(mName);
        if (mOnCall)
            mOnCall();
    }
    std::string mName;
    std::function<void()> mOnCall;
};

class PeriodicTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        mBaseCount = Periodic::GetList().GetCount();
    }
    void TearDown() override { EXPECT_EQ(Periodic::GetList().GetCount(), mBaseCount) << "an object stayed listed"; }
    // The calls of one frame made by this test's objects.
    static std::vector<std::string> Frame() {
        gCalls.clear();
        Periodic::UpdateAll();
        return gCalls;
    }
    int mBaseCount = 0;
};

using Names = std::vector<std::string>;

TEST_F(PeriodicTest, NewestRunsFirstOncePerFrameAndLeavesWithItsDestructor) {
    auto a = std::make_unique<Recorder>("a");
    auto b = std::make_unique<Recorder>("b");
    auto c = std::make_unique<Recorder>("c");
    EXPECT_EQ(Periodic::GetList().GetCount(), mBaseCount + 3);
    EXPECT_EQ(Periodic::GetList().GetHead(), c.get());
    EXPECT_EQ(Frame(), (Names{"c", "b", "a"}));
    EXPECT_EQ(Frame(), (Names{"c", "b", "a"}));
    b.reset();
    EXPECT_EQ(Frame(), (Names{"c", "a"}));
    // A copy is an object of its own, newest of all.
    Recorder copy(*a);
    copy.mName = "copy";
    EXPECT_EQ(Frame(), (Names{"copy", "c", "a"}));
}

TEST_F(PeriodicTest, ObjectsLeavingDuringACallAreNotCalledAndTheWalkGoesOn) {
    auto a = std::make_unique<Recorder>("a");
    auto b = std::make_unique<Recorder>("b");
    auto c = std::make_unique<Recorder>("c");
    auto d = std::make_unique<Recorder>("d");
    // d (first) deletes c, the walk's next object; b deletes itself.
    d->mOnCall = [&] { c.reset(); };
    b->mOnCall = [&] { b.reset(); };
    EXPECT_EQ(Frame(), (Names{"d", "b", "a"}));
    EXPECT_EQ(Periodic::GetList().GetCount(), mBaseCount + 2);
    // The last one deleting the first: the walk ends.
    d->mOnCall = nullptr;
    a->mOnCall = [&] { d.reset(); };
    EXPECT_EQ(Frame(), (Names{"d", "a"}));
    a->mOnCall = nullptr;
    EXPECT_EQ(Frame(), (Names{"a"}));
}

TEST_F(PeriodicTest, ObjectsJoiningDuringACallWaitForTheNextFrame) {
    auto a = std::make_unique<Recorder>("a");
    auto b = std::make_unique<Recorder>("b");
    std::unique_ptr<Recorder> late;
    a->mOnCall = [&] {
        if (!late)
            late = std::make_unique<Recorder>("late");
    };
    EXPECT_EQ(Frame(), (Names{"b", "a"}));
    EXPECT_EQ(Frame(), (Names{"late", "b", "a"}));
}

TEST_F(PeriodicTest, AWalkInsideACallKeepsTheOuterWalksPlace) {
    auto a = std::make_unique<Recorder>("a");
    auto b = std::make_unique<Recorder>("b");
    auto c = std::make_unique<Recorder>("c");
    bool nested = false;
    // c runs the list again (once) and b leaves during that inner walk: the outer walk, whose next
    // object was b, goes on with a.
    c->mOnCall = [&] {
        if (nested)
            return;
        nested = true;
        b->mOnCall = [&] { b.reset(); };
        Periodic::UpdateAll();
    };
    EXPECT_EQ(Frame(), (Names{"c", "c", "b", "a", "a"}));
}

} // namespace
