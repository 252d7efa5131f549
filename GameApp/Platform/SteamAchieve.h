// Achievements through the Steam client library. Nothing is loaded until the scripts ask for
// outside platforms (StartExternalPlatforms creates the layer); the first frame after that tries
// the library once per process, and when the client is running the layer requests the player's
// statistics, runs the library's callbacks every frame and stores changed achievements,
// retrying a refused store on the next frame. Without the library, or with the client not
// running, the console says "Steam not running. \n" once and every operation answers false or
// does nothing. A restart of the engine never tries the library again.
// Invariants: main thread only; the achievement object exists only while the library is
// initialised; every registered callback is unregistered before its object goes.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Steam/SteamClient.h"

namespace SteamAchieve {

using CCallbackBase = SteamCallbackBase;

// Callback data as the library delivers it.
struct UserStatsReceived_t {
    static constexpr int k_iCallback = 1101;
    uint64_t m_nGameID;
    int32_t m_eResult;
    uint64_t m_steamIDUser;
};
struct UserStatsStored_t {
    static constexpr int k_iCallback = 1102;
    uint64_t m_nGameID;
    int32_t m_eResult;
};
struct UserAchievementStored_t {
    static constexpr int k_iCallback = 1103;
    uint64_t m_nGameID;
    bool m_bGroupAchievement;
    char m_rgchAchievementName[128];
    uint32_t m_nCurProgress;
    uint32_t m_nMaxProgress;
};
static_assert(sizeof(UserStatsReceived_t) == 24 && sizeof(UserStatsStored_t) == 16 &&
                  sizeof(UserAchievementStored_t) == 152,
              "the library reads these sizes");

// Result codes the layer tests.
constexpr int32_t k_EResultOK = 1;
constexpr int32_t k_EResultInvalidParam = 8;

// A registration of one member function for one callback id.
template <class Owner, class Param, bool GameServer> class CCallback final : public CCallbackBase {
public:
    using Handler = void (Owner::*)(Param *);
    CCallback(Owner *owner, Handler handler) : mpOwner(owner), mHandler(handler) {
        if (GameServer)
            m_nCallbackFlags |= kGameServer;
    }
    void Run(void *param) override { (mpOwner->*mHandler)(static_cast<Param *>(param)); }
    void Run(void *param, bool, uint64_t) override { Run(param); }
    int GetCallbackSizeBytes() override { return static_cast<int>(sizeof(Param)); }

private:
    Owner *mpOwner;
    Handler mHandler;
};

struct Achievement_t {
    int32_t m_eAchievementID;
    const char *m_pchAchievementID;
    char m_rgchName[128];
    char m_rgchDescription[256];
    bool m_bAchieved;
    int32_t m_iIconImage;
};

class SteamAchievement {
public:
    SteamAchievement(SteamClient &client, Achievement_t *achievements, int count);
    ~SteamAchievement();
    SteamAchievement(const SteamAchievement &) = delete;
    SteamAchievement &operator=(const SteamAchievement &) = delete;

    void OnUserStatsReceived(UserStatsReceived_t *data);
    void OnUserStatsStored(UserStatsStored_t *data);
    void OnAchievementStored(UserAchievementStored_t *data);

    bool IsStatsValid() const { return mbStatsValid; }
    bool IsStoreNeeded() const { return mbStoreNeeded; }
    void SetStoreNeeded(bool needed) { mbStoreNeeded = needed; }
    uint64_t GetGameId() const { return mGameId; }
    void *GetUserStats() const { return mpUserStats; }
    const Achievement_t &GetAchievement(int index) const { return mpAchievements[index]; }
    int GetAchievementCount() const { return mAchievementCount; }

private:
    SteamClient &mClient;
    CCallback<SteamAchievement, UserStatsReceived_t, false> mCallbackUserStatsReceived;
    CCallback<SteamAchievement, UserStatsStored_t, false> mCallbackUserStatsStored;
    CCallback<SteamAchievement, UserAchievementStored_t, false> mCallbackAchievementStored;
    uint64_t mGameId = 0;
    uint64_t mGameIdCopy = 0;
    Achievement_t *mpAchievements;
    int mAchievementCount;
    bool mbStatsValid = false;
    void *mpUser = nullptr;
    void *mpUserStats = nullptr;
    bool mbStoreNeeded = false;
};

// Opens the library; the default opens the installed one, tests install a stand-in.
using ClientLoader = std::unique_ptr<SteamClient> (*)();
void SetClientLoader(ClientLoader loader);

void Create();
void Update();
void Shutdown();
bool UnlockAchievement(const char *apiName);
void ResetStatsAndAchievements(bool achievementsToo);
void StoreStatsIfNeeded();

// State for callers and tests.
bool HasLayer();
bool IsInitialised();
bool WasLoadAttempted();
SteamAchievement *GetAchievementObject();
// Forgets that the library was tried, so that a test can try again; never used by the game.
void ForgetLoadAttemptForTesting();

} // namespace SteamAchieve
