// Test support for the rules and the game-logic sets: the property-set fixture with the game-logic
// set made and released around each test, and agent hooks that map fake agents and agent names
// to property sets.
#pragma once

#include <map>

#include "Core/Reflection/IntrinsicOps.h"
#include "Resource/Rules/GameLogic.h"
#include "Resource/Rules/Rules.h"
#include "tests/Resource/PropertySet/PropertySetTestSupport.h"

namespace rules_test {

using namespace propertyset_test;

// Agents are the scene layer's; the tests name them by fake addresses.
inline Agent *FakeAgent(uintptr_t n) { return reinterpret_cast<Agent *>(n * 64); }

class TestAgentHooks : public GameLogicAgentHooks {
public:
    Handle<PropertySet> GetAgentProperties(Agent *agent) override {
        auto found = mByAgent.find(agent);
        return found == mByAgent.end() ? Handle<PropertySet>() : found->second;
    }
    Handle<PropertySet> FindAgentProperties(const Symbol &name) override {
        ++mLookups;
        auto found = mByName.find(name.mCrc64);
        return found == mByName.end() ? Handle<PropertySet>() : found->second;
    }
    std::map<Agent *, Handle<PropertySet>> mByAgent;
    std::map<uint64_t, Handle<PropertySet>> mByName;
    int mLookups = 0;
};

class RulesFixture : public PropertySetFixture {
protected:
    void SetUp() override {
        PropertySetFixture::SetUp();
        // Rules compare and add values through the numbers' operations 41 and 42.
        InitializeIntrinsicMetaOperations();
        GameLogicAgentHooks::Install(&mAgents);
        InitGameLogicProperties();
    }
    void TearDown() override {
        mAgents.mByAgent.clear();
        mAgents.mByName.clear();
        GameLogicAgentHooks::Install(nullptr);
        ReleaseGameLogicProperties();
        ReleaseModulePropertySets();
        PropertySetFixture::TearDown();
    }

    PropertySet &Logic() { return *GetGameLogicProperties().GetObject(); }

    TestAgentHooks mAgents;
};

} // namespace rules_test
