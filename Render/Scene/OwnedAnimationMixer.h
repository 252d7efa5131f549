// OwnedAnimationMixer: the one owner of an animation mixer kept in a mesh object's instance
// record. A mixer lists its controllers' values and sits on their listener lists, so it can
// belong to one record only: copying a record gives the copy no mixer, moving it (an array that
// grows) hands the mixer over, and the record's end deletes it.
#pragma once

#include "Animation/Mixers/AnimationMixerBase.h"

class OwnedAnimationMixer {
public:
    OwnedAnimationMixer() = default;
    OwnedAnimationMixer(const OwnedAnimationMixer &) {}
    OwnedAnimationMixer &operator=(const OwnedAnimationMixer &other) {
        if (this != &other)
            Reset(nullptr);
        return *this;
    }
    OwnedAnimationMixer(OwnedAnimationMixer &&other) noexcept : mpMixer(other.mpMixer) { other.mpMixer = nullptr; }
    OwnedAnimationMixer &operator=(OwnedAnimationMixer &&other) noexcept {
        if (this != &other) {
            Reset(other.mpMixer);
            other.mpMixer = nullptr;
        }
        return *this;
    }
    ~OwnedAnimationMixer() { Reset(nullptr); }

    AnimationMixerBase *Get() const { return mpMixer; }
    explicit operator bool() const { return mpMixer != nullptr; }
    AnimationMixerBase *operator->() const { return mpMixer; }
    // Deletes the mixer held (releasing its records) and takes `mixer`.
    void Reset(AnimationMixerBase *mixer) {
        AnimationMixerBase *old = mpMixer;
        mpMixer = mixer;
        delete old;
    }

private:
    AnimationMixerBase *mpMixer = nullptr;
};
