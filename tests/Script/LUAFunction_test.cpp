// Script callbacks: equality by function, names that reference globals, calls with engine
// values as threads or to completion, and InvalidateAll dropping every reference even while
// releases delete other callbacks of the list.
#include "tests/Script/ScriptManagerFixture.h"

#include "Core/Math/Vector3.h"

using namespace script_test;

namespace {

// A callback whose release deletes other callbacks, as property-key callbacks removed from their
// set do.
class Greedy : public LUAFunction {
public:
    explicit Greedy(const String &name) : LUAFunction(name) {}
    std::vector<LUAFunction *> mVictims;
    void ReleaseReference() override {
        LUAFunction::ReleaseReference();
        std::vector<LUAFunction *> victims;
        victims.swap(mVictims);
        for (LUAFunction *victim : victims)
            delete victim;
    }
};

} // namespace

TEST_F(ScriptManagerTest, CallbacksCompareEqualByTheFunctionTheyReference) {
    EXPECT_EQ(Run("function F() end function G() end H = F"), "");
    LUAFunction f("F"), again("F"), h("H"), g("G"), none(""), missing("Missing");
    EXPECT_NE(f.GetReference(), again.GetReference());
    EXPECT_TRUE(f.IsEqual(again));
    EXPECT_TRUE(f.IsEqual(h));
    EXPECT_FALSE(f.IsEqual(g));
    EXPECT_EQ(none.GetReference(), -1);
    EXPECT_EQ(missing.GetReference(), -1); // a nil global references nothing
    EXPECT_TRUE(none.IsEqual(missing));
    EXPECT_FALSE(f.IsEqual(none));
    Greedy greedy("F");
    EXPECT_FALSE(f.IsEqual(greedy)); // another class is never equal
    EXPECT_EQ(f.GetArgumentClassDescription(), GetMetaClassDescription<LUAFunction>());
    EXPECT_EQ(f.GetCallKind(), LUAFunction::kCallKind);
}

TEST_F(ScriptManagerTest, ACallbackFromTheStackConsumesTheMainStackTop) {
    lua_State *L = State();
    ASSERT_EQ(luaL_loadstring(L, "called = (called or 0) + 1"), 0);
    lua_pushinteger(L, 5);
    LUAFunction fromStack(1);
    EXPECT_EQ(lua_gettop(L), 1); // the top (5) went, the function stays where it was
    EXPECT_TRUE(lua_isfunction(L, 1));
    lua_settop(L, 0);
    fromStack.Call(nullptr, nullptr);
    EXPECT_EQ(Global("called"), "1");
}

TEST_F(ScriptManagerTest, CallbacksCallTheirFunctionWithTheEngineValue) {
    EXPECT_EQ(Run("function OnMove(v) moved = v.x + v.y + v.z Sleep(1) after = true end"), "");
    LUAFunction callback("OnMove");
    Vector3 v(1, 2, 3);
    callback.Call(&v, GetMetaClassDescription<Vector3>());
    EXPECT_EQ(Global("moved"), "6");
    EXPECT_EQ(Global("after"), "nil"); // it runs as a thread and sleeps
    ScriptManager::Update(1.0f);
    EXPECT_EQ(Global("after"), "true");

    ScriptManager::SetThreadedScriptCalls(false);
    EXPECT_EQ(Run("function Fails(v) moved = 'before' assert(false, 'inside callback') end"), "");
    LUAFunction failing("Fails");
    failing.Call(&v, GetMetaClassDescription<Vector3>()); // the error is dropped
    EXPECT_EQ(Global("moved"), "before");
    EXPECT_TRUE(AllLines().empty());
    EXPECT_EQ(lua_gettop(State()), 0);

    callback.SetFunctionName("");
    EXPECT_EQ(callback.GetReference(), -1);
    callback.Call(&v, GetMetaClassDescription<Vector3>()); // inert
    EXPECT_EQ(Global("moved"), "before");
}

TEST_F(ScriptManagerTest, InvalidateAllDropsEveryReferenceEvenWhenReleasesDeleteOthers) {
    EXPECT_EQ(Run("function F() end"), "");
    const int32_t before = LUAFunction::GetCount();
    auto *first = new Greedy("F");
    auto *second = new LUAFunction(String("F"));
    auto *third = new LUAFunction(String("F"));
    auto *fourth = new Greedy("F");
    auto *fifth = new LUAFunction(String("F"));
    first->mVictims = {second, third}; // the next ones, about to be visited
    fourth->mVictims = {fifth};
    EXPECT_EQ(LUAFunction::GetCount(), before + 5);
    LUAFunction::InvalidateAll();
    EXPECT_EQ(LUAFunction::GetCount(), before + 2);
    EXPECT_EQ(first->GetReference(), -1);
    EXPECT_EQ(fourth->GetReference(), -1);
    delete first;
    delete fourth;

    // A callback deleting itself from inside its own release.
    class SelfDeleting : public LUAFunction {
    public:
        explicit SelfDeleting(const String &name) : LUAFunction(name) {}
        void ReleaseReference() override {
            LUAFunction::ReleaseReference();
            delete this;
        }
    };
    new SelfDeleting("F");
    auto *last = new LUAFunction(String("F"));
    LUAFunction::InvalidateAll();
    EXPECT_EQ(last->GetReference(), -1);
    delete last;
    EXPECT_EQ(LUAFunction::GetCount(), before);
}

TEST_F(ScriptManagerTest, TheStateShutdownLeavesEveryCallbackInert) {
    EXPECT_EQ(Run("function F() fired = true end"), "");
    LUAFunction callback("F");
    ASSERT_GT(callback.GetReference(), 0);
    ScriptManager::Initialize();
    EXPECT_EQ(callback.GetReference(), -1);
    callback.Call(nullptr, nullptr);
    EXPECT_EQ(Global("fired"), "nil");
    callback.SetFunctionName("print");
    EXPECT_GT(callback.GetReference(), 0);
}
