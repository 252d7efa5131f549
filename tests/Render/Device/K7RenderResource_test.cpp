// The render-resource list and video-memory total: tail order, the device-lost pass with what a
// pass makes waiting on the pending list, destruction from either list, and a total that is at
// every step the sum over the live resources (checked against a model kept by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "Render/Device/K7RenderResource.h"

namespace {

// A resource that records the device-lost calls it hears and can act inside one.
class Probe : public K7RenderResource {
public:
    explicit Probe(std::vector<Probe *> *heard = nullptr) : mpHeard(heard) {}
    void OnDeviceLost() override {
        ++mLostCalls;
        if (mpHeard != nullptr)
            mpHeard->push_back(this);
        if (mOnLost)
            mOnLost(this);
    }
    int mLostCalls = 0;
    std::vector<Probe *> *mpHeard;
    std::function<void(Probe *)> mOnLost;
};

// The main list from its head, restricted to the given resources (other tests' resources may
// live in the process too).
std::vector<K7RenderResource *> ListOrder(const std::vector<K7RenderResource *> &mine) {
    std::vector<K7RenderResource *> order;
    for (K7RenderResource *r = K7RenderResource::GetFirst(); r != nullptr; r = r->GetNext())
        for (K7RenderResource *m : mine)
            if (m == r)
                order.push_back(r);
    return order;
}

TEST(K7RenderResource, NewResourcesJoinTheTailAndThePassVisitsThemInOrder) {
    std::vector<Probe *> heard;
    Probe a(&heard), b(&heard), c(&heard);
    EXPECT_EQ(ListOrder({&a, &b, &c}), (std::vector<K7RenderResource *>{&a, &b, &c}));
    K7RenderResource::NotifyAllDeviceLost();
    EXPECT_EQ(heard, (std::vector<Probe *>{&a, &b, &c}));
}

TEST(K7RenderResource, WhatAPassMakesWaitsAndJoinsTheEndInOrder) {
    std::vector<Probe *> heard;
    const int32_t before = K7RenderResource::GetCount();
    Probe a(&heard), b(&heard);
    std::vector<Probe *> made;
    a.mOnLost = [&](Probe *) {
        made.push_back(new Probe(&heard));
        made.push_back(new Probe(&heard));
        EXPECT_TRUE(made[0]->IsPending());
        EXPECT_EQ(K7RenderResource::GetCount(), before + 4);
    };
    K7RenderResource::NotifyAllDeviceLost();
    // The replacements were not told, and now sit after b in the order they were made.
    EXPECT_EQ(heard, (std::vector<Probe *>{&a, &b}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_FALSE(made[0]->IsPending());
    EXPECT_EQ(ListOrder({&a, &b, made[0], made[1]}), (std::vector<K7RenderResource *>{&a, &b, made[0], made[1]}));
    // The next pass does tell them.
    heard.clear();
    a.mOnLost = nullptr;
    K7RenderResource::NotifyAllDeviceLost();
    EXPECT_EQ(heard, (std::vector<Probe *>{&a, &b, made[0], made[1]}));
    delete made[0];
    delete made[1];
    EXPECT_EQ(K7RenderResource::GetCount(), before + 2);
}

TEST(K7RenderResource, AResourceMayDestroyItselfOrAPendingOneDuringThePass) {
    std::vector<Probe *> heard;
    const int32_t before = K7RenderResource::GetCount();
    const int64_t total = K7RenderResource::GetTotalVideoMemory();
    auto *self = new Probe(&heard);
    self->SetVideoMemorySize(100);
    Probe after(&heard);
    Probe *pending = nullptr;
    self->mOnLost = [&](Probe *me) {
        pending = new Probe(&heard);
        pending->SetVideoMemorySize(7);
        // Destroyed before the pass ends: it leaves the pending list, not the main one.
        delete pending;
        delete me;
    };
    K7RenderResource::NotifyAllDeviceLost();
    EXPECT_EQ(heard, (std::vector<Probe *>{self, &after}));
    EXPECT_EQ(K7RenderResource::GetCount(), before + 1);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), total);
    EXPECT_EQ(ListOrder({&after}), (std::vector<K7RenderResource *>{&after}));
}

TEST(K7RenderResource, TheTotalIsTheSumOverLiveResourcesAtEveryStep) {
    const int64_t base = K7RenderResource::GetTotalVideoMemory();
    std::mt19937 random(1234);
    std::map<Probe *, int64_t> live;
    auto sum = [&] {
        int64_t s = base;
        for (const auto &[probe, size] : live)
            s += size;
        return s;
    };
    for (int step = 0; step < 2000; ++step) {
        const unsigned action = random() % 5;
        if (action == 0 || live.empty()) {
            live[new Probe()] = 0;
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(random() % live.size()));
            if (action == 1) {
                delete it->first;
                live.erase(it);
            } else if (action == 2) {
                // Up to 2 GiB a resource: the 64-bit total never wraps.
                const int32_t size = static_cast<int32_t>(random() % 0x7FFFFFFF);
                it->first->SetVideoMemorySize(size);
                it->second = size;
            } else if (action == 3) {
                const int32_t delta = static_cast<int32_t>(random() % 2001) - 1000;
                it->first->AddVideoMemorySize(delta);
                it->second = std::clamp<int64_t>(it->second + delta, 0, INT32_MAX);
            } else {
                // Setting the size it already has changes nothing.
                it->first->SetVideoMemorySize(static_cast<int32_t>(it->second));
            }
        }
        ASSERT_EQ(K7RenderResource::GetTotalVideoMemory(), sum()) << "step " << step;
    }
    for (auto &[probe, size] : live)
        delete probe;
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), base);
}

TEST(K7RenderResource, ANegativeSizeCountsAsNothing) {
    const int64_t base = K7RenderResource::GetTotalVideoMemory();
    Probe probe;
    probe.SetVideoMemorySize(-50);
    EXPECT_EQ(probe.GetVideoMemorySize(), 0);
    probe.SetVideoMemorySize(10);
    probe.AddVideoMemorySize(-25);
    EXPECT_EQ(probe.GetVideoMemorySize(), 0);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), base);
}

} // namespace
