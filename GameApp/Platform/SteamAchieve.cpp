// The achievements layer over the Steam client library.
#include "GameApp/Platform/SteamAchieve.h"


#include "Core/Console.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace SteamAchieve {

namespace {

// The layer's existence switches the per-frame step on; it holds no data of its own.
struct SteamLayer {};

// The default loader, which SetClientLoader(nullptr) also restores.
std::unique_ptr<SteamClient> LoadInstalledClient() { return SteamClient::Load(nullptr); }

// The achievement object keeps a reference to *mClient, so it must be deleted before mClient is
// reset.
struct LayerState {
    SteamLayer *mpLayer = nullptr;
    std::unique_ptr<SteamClient> mClient; // the library's module while it is loaded
    bool mbInitialised = false;
    // Survives both Shutdown and Create, which is what limits loading to one try per process.
    bool mbLoadAttempted = false;
    SteamAchievement *mpAchievement = nullptr;
    ClientLoader mLoader = &LoadInstalledClient;
};

// Allocated on first use and deliberately never deleted, so no static destructor can remove it
// before a late Shutdown call during exit.
LayerState &State() {
    static LayerState *sState = new LayerState();
    return *sState;
}

// Not const, because received statistics overwrite m_bAchieved. Update takes the count from the
// array's size, so a new row needs no other change.
Achievement_t gAchievements[] = {{0, "ACH_WIN_ONE_GAME", "Winner", "", false, 0}};

} // namespace

// The callbacks are registered before the statistics are requested, so that the answer finds its
// receiver.
SteamAchievement::SteamAchievement(SteamClient &client, Achievement_t *achievements, int count)
    : mClient(client), mCallbackUserStatsReceived(this, &SteamAchievement::OnUserStatsReceived),
      mCallbackUserStatsStored(this, &SteamAchievement::OnUserStatsStored),
      mCallbackAchievementStored(this, &SteamAchievement::OnAchievementStored), mpAchievements(achievements),
      mAchievementCount(count) {
    mClient.RegisterCallback(&mCallbackUserStatsReceived, UserStatsReceived_t::k_iCallback);
    mClient.RegisterCallback(&mCallbackUserStatsStored, UserStatsStored_t::k_iCallback);
    mClient.RegisterCallback(&mCallbackAchievementStored, UserAchievementStored_t::k_iCallback);
    void *utils = mClient.Utils();
    // The low 24 bits of a Steam game id hold the app id, so an app id of 480 stays 480. The
    // handlers compare this with the id in each callback and drop the rest.
    mGameId = utils != nullptr ? (mClient.GetAppID(utils) & 0xFFFFFFu) : 0;
    mGameIdCopy = mGameId;
    mpUser = mClient.User();
    mpUserStats = mClient.UserStats();
    // Without a logged-on user nothing is requested here, and mbStatsValid stays false until a
    // matching callback arrives.
    if (mpUser != nullptr && mpUserStats != nullptr && mClient.BLoggedOn(mpUser))
        mClient.RequestCurrentStats(mpUserStats);
}

// Unregistering goes through mClient, so the library must still be loaded at this point.
SteamAchievement::~SteamAchievement() {
    if (mCallbackUserStatsReceived.IsRegistered())
        mClient.UnregisterCallback(&mCallbackUserStatsReceived);
    if (mCallbackUserStatsStored.IsRegistered())
        mClient.UnregisterCallback(&mCallbackUserStatsStored);
    if (mCallbackAchievementStored.IsRegistered())
        mClient.UnregisterCallback(&mCallbackAchievementStored);
}

// The first accepted answer sets mbStatsValid, which is what lets UnlockAchievement and
// ResetStatsAndAchievements act.
void SteamAchievement::OnUserStatsReceived(UserStatsReceived_t *data) {
    if (data == nullptr || data->m_nGameID != mGameId || data->m_eResult != k_EResultOK)
        return;
    mbStatsValid = true;
    for (int i = 0; i < mAchievementCount; ++i)
        mClient.GetAchievement(mpUserStats, mpAchievements[i].m_pchAchievementID, &mpAchievements[i].m_bAchieved);
}

void SteamAchievement::OnUserStatsStored(UserStatsStored_t *data) {
    if (data == nullptr || data->m_nGameID != mGameId || data->m_eResult != k_EResultInvalidParam)
        return;
    // A value broke a constraint and was reverted: read the achievement states again.
    UserStatsReceived_t again{};
    // A made-up answer with the right game id and an OK result passes the handler's checks; the
    // user id stays 0, which the handler does not read.
    again.m_nGameID = mGameId;
    again.m_eResult = k_EResultOK;
    OnUserStatsReceived(&again);
}

void SteamAchievement::OnAchievementStored(UserAchievementStored_t *) {}

// Has an effect only before Update has made its one attempt.
void SetClientLoader(ClientLoader loader) { State().mLoader = loader != nullptr ? loader : &LoadInstalledClient; }

// Repeated calls change nothing until Shutdown has removed the layer.
void Create() {
    LayerState &state = State();
    if (state.mpLayer == nullptr) {
        state.mpLayer = new SteamLayer();
        state.mClient.reset();
        state.mbInitialised = false;
    }
}

void Update() {
    LayerState &state = State();
    if (state.mpLayer == nullptr)
        return;
    if (!state.mbLoadAttempted) {
        // Marked before the loader runs, so a failure is not tried again every frame.
        state.mbLoadAttempted = true;
        state.mClient = state.mLoader();
        // The library may change the current folder; the project folder is current again after.
        if (FileSysBase *fileSystem = FileSysBase::GetInstance())
            fileSystem->SetCurrentRootDirectory(FileStore::eRootProject);
        // The achievement object is built only after Init succeeds, since its constructor already
        // calls into the library. On failure the module is dropped and later frames do nothing.
        if (state.mClient != nullptr && state.mClient->Init()) {
            state.mbInitialised = true;
            state.mpAchievement = new SteamAchievement(*state.mClient, gAchievements,
                                                       static_cast<int>(sizeof(gAchievements) / sizeof(gAchievements[0])));
        } else {
            ConsoleOut(3) << "Steam not running. \n";
            state.mClient.reset();
        }
    }
    if (state.mbInitialised) {
        // Callbacks run first, so the store works with the state they leave behind.
        state.mClient->RunCallbacks();
        StoreStatsIfNeeded();
    }
}

// The flag becomes the opposite of the result: an accepted store clears it, a refused one keeps it
// set for the next Update.
void StoreStatsIfNeeded() {
    LayerState &state = State();
    SteamAchievement *achievement = state.mpAchievement;
    if (achievement != nullptr && achievement->IsStoreNeeded())
        achievement->SetStoreNeeded(!state.mClient->StoreStats(achievement->GetUserStats()));
}

// True means that the unlock was passed on and a store is due at the next Update, not that the
// store has succeeded.
bool UnlockAchievement(const char *apiName) {
    LayerState &state = State();
    SteamAchievement *achievement = state.mpAchievement;
    if (achievement == nullptr || !achievement->IsStatsValid() || apiName == nullptr)
        return false;
    state.mClient->SetAchievement(achievement->GetUserStats(), apiName);
    achievement->SetStoreNeeded(true);
    return true;
}

void ResetStatsAndAchievements(bool achievementsToo) {
    LayerState &state = State();
    SteamAchievement *achievement = state.mpAchievement;
    if (achievement != nullptr && achievement->IsStatsValid())
        state.mClient->ResetAllStats(achievement->GetUserStats(), achievementsToo);
}

// The order matters: the achievement object unregisters its callbacks through the client, so it
// goes before the client is released. mbLoadAttempted is kept, so a later Create gives a layer
// that stays idle.
void Shutdown() {
    LayerState &state = State();
    if (state.mpLayer == nullptr)
        return;
    delete state.mpAchievement;
    state.mpAchievement = nullptr;
    if (state.mbInitialised) {
        state.mClient.reset();
        state.mbInitialised = false;
    }
    delete state.mpLayer;
    state.mpLayer = nullptr;
}

// True even when the library failed to load; IsInitialised tells whether it is in use.
bool HasLayer() { return State().mpLayer != nullptr; }
bool IsInitialised() { return State().mbInitialised; }
bool WasLoadAttempted() { return State().mbLoadAttempted; }
// Null until Update has initialised the library, and again after Shutdown, so callers must not
// keep the pointer.
SteamAchievement *GetAchievementObject() { return State().mpAchievement; }
void ForgetLoadAttemptForTesting() { State().mbLoadAttempted = false; }

} // namespace SteamAchieve
