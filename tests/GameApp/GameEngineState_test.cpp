// The engine state record: what a new record holds, its console published on request, and the
// order in which it lets go (the preferences' lock before the cache is destroyed).
#include <gtest/gtest.h>

#include "Core/ConsoleGlobal.h"
#include "GameApp/GameEngineState.h"

namespace {

TEST(GameEngineState, ANewRecordIsEmptyAndOwnsTheProcessWideCache) {
    ASSERT_EQ(ObjCacheMgr::GetInstance(), nullptr);
    {
        GameEngineState state;
        EXPECT_EQ(GameEngineState::GetInstance(), &state);
        EXPECT_EQ(ObjCacheMgr::GetInstance(), &state.mObjCache);
        EXPECT_EQ(state.mCommandArguments.GetSize(), 0);
        EXPECT_TRUE(state.mDirectories.IsEmpty());
        EXPECT_EQ(state.mpFileSystem, nullptr);
        EXPECT_TRUE(state.mhPrefs.IsNull());
        EXPECT_TRUE(state.mhGamePrefs.IsNull());
        EXPECT_TRUE(state.mConsole.IsEnabled());
        EXPECT_NE(GetGlobalConsole(), &state.mConsole);
        state.PublishConsole();
        EXPECT_EQ(GetGlobalConsole(), &state.mConsole);
    }
    EXPECT_EQ(GameEngineState::GetInstance(), nullptr);
    EXPECT_EQ(ObjCacheMgr::GetInstance(), nullptr);
    EXPECT_EQ(GetGlobalConsole(), nullptr);
}

TEST(GameEngineState, ThePreferencesLockIsGivenBackBeforeTheCacheGoes) {
    GameEngineState *state = new GameEngineState();
    PropertySet *prefs = new PropertySet();
    Ptr<HandleObjectInfo> record = state->mObjCache.AddCachedObject(String("prefs.prop"), prefs);
    state->mhPrefs = HandleBase(record.get());
    EXPECT_EQ(record->mLockCount, 1);
    state->mhGamePrefs = HandleBase(record.get());
    state->mCommandArguments.Add(String("-run"));
    state->mDirectories.PushBack(nullptr);
    delete state; // handles released, the cache destroyed: nothing is left locked or leaked
    EXPECT_EQ(record->mLockCount, 0);
}

} // namespace
