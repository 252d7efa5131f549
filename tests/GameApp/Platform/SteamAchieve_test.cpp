// Achievements: nothing is loaded before the scripts ask, one load attempt per process, "Steam
// not running" without the library, and with a library (a stand-in built by the tests, called
// through the same entry points and callback layout as the real one) the statistics request,
// the callbacks, unlocking and the stores retried until accepted.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "GameApp/Platform.h"
#include "GameApp/Platform/SteamAchieve.h"
#include "tests/GameApp/GameAppTestSupport.h"

using gameapp_test::EngineFixture;

namespace {

// The stand-in library's state, as it declares it.
struct StubState {
    bool initResult;
    bool loggedOn;
    bool storeResult;
    uint32_t appId;
    int requestStats;
    int stores;
    int shutdowns;
    std::vector<void *> callbacks;
    std::vector<int> sizes;
    std::vector<std::string> unlocked;
};

// The test holds the stand-in open itself, so that its state outlives the engine's handle.
StubState *Stub() {
    static void *sModule = dlopen(STEAM_STUB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (sModule == nullptr)
        return nullptr;
    auto control = reinterpret_cast<StubState *(*)()>(dlsym(sModule, "StubControl"));
    return control != nullptr ? control() : nullptr;
}

std::unique_ptr<SteamClient> LoadStub() { return SteamClient::LoadFrom(STEAM_STUB_LIBRARY, nullptr); }
std::unique_ptr<SteamClient> LoadNothing() { return nullptr; }

class Achievements : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        SteamAchieve::Shutdown();
        SteamAchieve::ForgetLoadAttemptForTesting();
        SteamAchieve::SetClientLoader(&LoadNothing);
    }
    void TearDown() override {
        SteamAchieve::Shutdown();
        SteamAchieve::SetClientLoader(nullptr);
        EngineFixture::TearDown();
    }
    int NotRunningLines() {
        int n = 0;
        for (const auto &line : mConsole.Get())
            n += line.text == "Steam not running. " && line.level == 3;
        return n;
    }
};

TEST_F(Achievements, NothingIsLoadedBeforeTheScriptsAskForOutsidePlatforms) {
    EXPECT_FALSE(mpPlatform->UnlockAchievement("ACH_WIN_ONE_GAME"));
    SteamAchieve::Update();
    EXPECT_FALSE(SteamAchieve::WasLoadAttempted());
    EXPECT_FALSE(SteamAchieve::HasLayer());
}

TEST_F(Achievements, WithoutTheClientTheConsoleSaysSoOnceAndEverythingAnswersFalse) {
    mpPlatform->StartExternalPlatforms();
    mpPlatform->StartExternalPlatforms();
    EXPECT_TRUE(SteamAchieve::HasLayer());
    SteamAchieve::Update();
    SteamAchieve::Update();
    EXPECT_TRUE(SteamAchieve::WasLoadAttempted());
    EXPECT_FALSE(SteamAchieve::IsInitialised());
    EXPECT_EQ(NotRunningLines(), 1);
    EXPECT_FALSE(mpPlatform->UnlockAchievement("ACH_WIN_ONE_GAME"));
    mpPlatform->ResetStatsAndAchievements(true);
    // A new platform (an engine restart) never tries again, even with a library now present.
    delete mpPlatform;
    mpPlatform = new Platform_PC();
    Platform::SetInstance(mpPlatform);
    SteamAchieve::SetClientLoader(&LoadStub);
    mpPlatform->StartExternalPlatforms();
    SteamAchieve::Update();
    EXPECT_FALSE(SteamAchieve::IsInitialised());
    EXPECT_EQ(NotRunningLines(), 1);
}

TEST_F(Achievements, TheInstalledLibraryIsSearchedAndItsAbsenceIsExplained) {
    std::string why;
    EXPECT_EQ(SteamClient::Load(&why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(SteamClient::LoadFrom("/nonexistent/libsteam_api.so", &why), nullptr);
}

TEST_F(Achievements, WithTheClientStatisticsArriveAndUnlocksAreStored) {
    StubState *stub = Stub();
    ASSERT_NE(stub, nullptr);
    SteamAchieve::SetClientLoader(&LoadStub);
    mpPlatform->StartExternalPlatforms();
    SteamAchieve::Update(); // loads; the stand-in delivers the statistics at once
    ASSERT_TRUE(SteamAchieve::IsInitialised());
    EXPECT_EQ(stub->requestStats, 1) << "the player is logged on: statistics requested";
    EXPECT_EQ(stub->sizes, (std::vector<int>{24, 16, 152}));
    SteamAchieve::SteamAchievement *object = SteamAchieve::GetAchievementObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetGameId(), 0x345678u);
    EXPECT_TRUE(object->IsStatsValid());
    EXPECT_TRUE(object->GetAchievement(0).m_bAchieved);
    EXPECT_STREQ(object->GetAchievement(0).m_pchAchievementID, "ACH_WIN_ONE_GAME");

    // A refused store is tried again every frame until it is accepted.
    stub->storeResult = false;
    EXPECT_TRUE(mpPlatform->UnlockAchievement("ANY_NAME"));
    ASSERT_EQ(stub->unlocked.size(), 1u);
    EXPECT_EQ(stub->unlocked[0], "ANY_NAME");
    SteamAchieve::Update();
    SteamAchieve::Update();
    EXPECT_EQ(stub->stores, 2);
    EXPECT_TRUE(object->IsStoreNeeded());
    stub->storeResult = true;
    SteamAchieve::Update();
    SteamAchieve::Update();
    EXPECT_EQ(stub->stores, 3);
    EXPECT_FALSE(object->IsStoreNeeded());

    // Shutting the layer down unregisters every callback and ends the library.
    SteamAchieve::Shutdown();
    EXPECT_TRUE(stub->callbacks.empty());
    EXPECT_EQ(stub->shutdowns, 1);
}

// A client that delivers what the test says, for the callback rules.
class FakeClient : public SteamClient {
public:
    bool Init() override { return true; }
    void RunCallbacks() override {}
    void RegisterCallback(SteamCallbackBase *callback, int id) override {
        callback->SetRegistration(true, id);
        mCallbacks.push_back(callback);
    }
    void UnregisterCallback(SteamCallbackBase *callback) override {
        callback->SetRegistration(false, 0);
        ++mUnregistered;
    }
    void *User() override { return this; }
    void *UserStats() override { return this; }
    void *Utils() override { return this; }
    bool BLoggedOn(void *) override { return mbLoggedOn; }
    bool RequestCurrentStats(void *) override { return ++mRequests > 0; }
    bool GetAchievement(void *, const char *, bool *achieved) override {
        ++mReads;
        *achieved = false;
        return true;
    }
    bool SetAchievement(void *, const char *) override { return true; }
    bool StoreStats(void *) override { return true; }
    bool ResetAllStats(void *, bool achievementsToo) override {
        mResets.push_back(achievementsToo);
        return true;
    }
    uint32_t GetAppID(void *) override { return 0xAB000042; }
    std::vector<SteamCallbackBase *> mCallbacks;
    bool mbLoggedOn = false;
    int mRequests = 0;
    int mReads = 0;
    std::vector<bool> mResets;
    int mUnregistered = 0;
};

TEST(AchievementCallbacks, OnlyTheGamesOwnSuccessfulStatisticsCount) {
    FakeClient client;
    SteamAchieve::Achievement_t table[] = {{0, "ACH_WIN_ONE_GAME", "Winner", "", false, 0}};
    {
        SteamAchieve::SteamAchievement object(client, table, 1);
        EXPECT_EQ(client.mRequests, 0) << "not logged on: nothing requested";
        ASSERT_EQ(client.mCallbacks.size(), 3u);
        EXPECT_EQ(client.mCallbacks[0]->GetCallbackId(), 1101);
        EXPECT_EQ(client.mCallbacks[1]->GetCallbackId(), 1102);
        EXPECT_EQ(client.mCallbacks[2]->GetCallbackId(), 1103);
        EXPECT_EQ(object.GetGameId(), 0x42u);

        SteamAchieve::UserStatsReceived_t other{0x43, 1, 0};
        client.mCallbacks[0]->Run(&other);
        EXPECT_FALSE(object.IsStatsValid()) << "another game's statistics";
        SteamAchieve::UserStatsReceived_t failed{0x42, 2, 0};
        client.mCallbacks[0]->Run(&failed);
        EXPECT_FALSE(object.IsStatsValid());
        SteamAchieve::UserStatsReceived_t mine{0x42, 1, 0};
        client.mCallbacks[0]->Run(&mine);
        EXPECT_TRUE(object.IsStatsValid());
        EXPECT_EQ(client.mReads, 1);

        // A store that broke a constraint (result 8) reads the states again; others do not.
        SteamAchieve::UserStatsStored_t stored{0x42, 1};
        client.mCallbacks[1]->Run(&stored);
        EXPECT_EQ(client.mReads, 1);
        stored.m_eResult = 8;
        client.mCallbacks[1]->Run(&stored);
        EXPECT_EQ(client.mReads, 2);
        SteamAchieve::UserAchievementStored_t achievement{};
        client.mCallbacks[2]->Run(&achievement);
        EXPECT_EQ(client.mCallbacks[0]->GetCallbackSizeBytes(), 24);
    }
    EXPECT_EQ(client.mUnregistered, 3) << "every registration is removed with the object";
}

} // namespace
