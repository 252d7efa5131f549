// What the sound fuzz targets share: a sound data played as the game plays it, through a Sound
// under a playback controller, for 40 frames of 50 ms rendered on the loopback device, with the
// controller moved, paused and resumed, faded, looped and its sound's pitch changed on the way
// (the choices taken from the input's bytes). Afterwards the controller is killed, its Sound goes
// with it, and no Sound is left and no use of the data is counted.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"

namespace fuzz_sound {

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

// Plays `data` under a controller for 40 frames; `steer` picks the changes, one byte a frame.
inline void PlayThroughSound(const Handle<SoundData> &data, const std::string &steer) {
    SoundData *object = data.GetObject();
    if (object == nullptr || SoundSystem::GetSystem() == nullptr)
        return;
    PlaybackController *made = PlaybackController::New();
    if (made == nullptr)
        return;
    Ptr<PlaybackController> controller(made);
    const float length = object->GetLength();
    controller->SetLength(length > 0.0f ? length : 0.5f);
    auto *sound = new Sound();
    sound->SetSoundData(data);
    sound->SetPlaybackController(made);
    made->Play();
    Sound::AttachAnon(made, sound);
    static float buffer[2400];
    for (int frame = 0; frame < 40; ++frame) {
        const uint8_t choice = steer.empty() ? 0 : static_cast<uint8_t>(steer[static_cast<size_t>(frame) % steer.size()]);
        switch (choice % 9) {
        case 1: made->SetTime(static_cast<float>(choice) / 64.0f); break;
        case 2: made->Pause(); break;
        case 3: made->Play(); break;
        case 4: sound->SetPitch(static_cast<float>(choice) / 50.0f); break;
        case 5: made->SetContribution(static_cast<float>(choice % 3) * 0.5f); break;
        case 6: made->SetFlags(PlaybackController::eLooping); break;
        case 7: made->SetFlags(choice & 0x10 ? PlaybackController::eVoice : PlaybackController::eMusic); break;
        case 8: made->FadeIn(0.2f, 0); break;
        default: break;
        }
        PlaybackController::UpdateAll(0.05f, 0.05f);
        SoundSystem::Update();
        SoundSystem::GetSystem()->renderLoopback(buffer, 2400);
        if (made->TestFlags(PlaybackController::eFinished))
            break;
    }
    made->Kill();
    controller = nullptr;
    PlaybackController::UpdateAllNoTime();
    Require(Sound::GetCount() == 0);
    Require(object->GetUseCount() == 0);
}

} // namespace fuzz_sound
