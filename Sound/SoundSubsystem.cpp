// The sound system's entries in the engine's hook tables.
#include "Sound/SoundSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "GameApp/PreferenceReactions.h"
#include "Sound/MoviePlayer.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"

namespace {

void UpdateSoundSystem() { SoundSystem::Update(); }

} // namespace

void InstallSoundSubsystem() {
    EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    hooks.mpSoundSystemInitialize = &SoundSystem::Initialize;
    hooks.mpSoundSystemUpdate = &UpdateSoundSystem;
    hooks.mpSoundSystemShutdown = &SoundSystem::Shutdown;
    hooks.mpSoundSystemSetMasterMute = &SoundSystem::SetMasterMute;
    hooks.mpSoundPauseAllChannels = &Sound::PauseAll;
    // The movie players: their frame step, the pause, the heap reclaim's release, the attach.
    MoviePlayer::Install();
    PreferenceReactions reactions = PreferenceHooks::Get();
    reactions.mSetVolume = &SoundSystem::SetPreferenceVolume;
    reactions.mSetAudioMix = &SoundSystem::SetMixVolume;
    PreferenceHooks::Install(reactions);
}
