// What the sound system's tests share: the sound system started on the layer's loopback device
// (mono, 48 kHz, rendered by hand), over a file system of one memory folder and an object cache,
// with the console recorded; sounds from the sound tool's writers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/Fmod.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Scene/SceneAudio.h"
#include "Sound/SoundSystem.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Resource/FileSystem/FileSystemFixtures.h"
#include "tools/sound-tool/SoundWriters.h"
#include "Types/TypeRegistration.h"

namespace sound_test {

// Gives each test a freshly started sound system whose output is computed on request, so samples
// can be compared exactly and without waiting for a device. SetUp resets the volumes and scene
// factors, stores the output configuration and then starts the system; TearDown shuts it down and
// checks that the layer has released its memory. In between, tests place files in the memory
// folder, play them on a group and pull samples with Render, which also moves playback forward.
// ExpectScaled then compares those samples with the source tone.
class SoundFixture : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeAllMetaClassDescriptions();
        SceneAudio::Reset();
        for (int i = 0; i < SoundSystem::eCategoryCount; ++i) {
            // Volumes set by an earlier test would otherwise carry over and scale the samples of
            // this one.
            SoundSystem::SetPreferenceVolume(i, 1.0f);
            SoundSystem::SetMixVolume(i, 1.0f);
        }
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.rate = 48000;
        configuration.channels = 1;
        configuration.manualRender = true;
        // Must come before Initialize, which opens the device from this configuration.
        FmodSetOutputConfiguration(configuration);
        // Recording begins before the start, so that lines written by Initialize are caught too.
        mConsole.emplace();
        ASSERT_TRUE(SoundSystem::Initialize());
        ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    }

    void TearDown() override {
        SoundSystem::Shutdown();
        EXPECT_EQ(SoundSystem::GetSystem(), nullptr);
        int current = -1;
        FMOD_Memory_GetStats(&current, nullptr, false);
        EXPECT_EQ(current, 0) << "the layer holds nothing after the shutdown";
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneAudio::Reset();
        mConsole.reset();
    }

    void Put(const std::string &name, const std::string &bytes) { mFiles.mDirectory.Put(name, bytes); }

    std::vector<float> Render(unsigned int frames) {
        // Filled with a value outside the range of samples, so a frame the layer failed to write
        // shows up as a mismatch and not as silence. One float per frame is enough because the
        // output is mono.
        std::vector<float> out(frames, -7.0f);
        EXPECT_EQ(SoundSystem::GetSystem()->renderLoopback(out.data(), frames), FMOD_OK);
        return out;
    }

    // Plays a layer sound of the bytes on a group.
    FMOD::Channel *PlayOn(const std::string &name, const std::string &bytes, SoundSystem::SoundCategory category) {
        Put(name, bytes);
        FMOD::Sound *sound = nullptr;
        EXPECT_EQ(SoundSystem::GetSystem()->createSound(name.c_str(), FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
        mSounds.push_back(sound);
        FMOD::Channel *channel = nullptr;
        // Started paused, so nothing can be heard on the default group before the channel is moved
        // to its own.
        EXPECT_EQ(SoundSystem::GetSystem()->playSound(FMOD_CHANNEL_FREE, sound, true, &channel), FMOD_OK);
        EXPECT_EQ(channel->setChannelGroup(SoundSystem::GetGroup(category)), FMOD_OK);
        EXPECT_EQ(channel->setPaused(false), FMOD_OK);
        return channel;
    }

    metastream_test::MemoryFileSystem mFiles;
    ObjCacheMgr mCache;
    std::optional<filesystem_test::ConsoleRecorder> mConsole;
    std::vector<FMOD::Sound *> mSounds;
};

// Compares rendered[i] with source[offset + i]: `from` skips frames of the render, `offset` is
// where the render began in the source. With from 2048 and offset 4800 the first pair is
// rendered[2048] and source[6848].
inline void ExpectScaled(const std::vector<float> &rendered, const std::vector<int16_t> &source, size_t from,
                         size_t offset, float gain, const char *what) {
    size_t failures = 0;
    for (size_t i = from; i < rendered.size(); ++i) {
        // Past the end of the source the expected value is silence, so a render may run over the
        // end of a sound.
        const float want = offset + i < source.size() ? source[offset + i] / 32768.0f * gain : 0.0f;
        // Reports the first three mismatches in detail; the rest are only counted, so a wrong
        // offset does not flood the log.
        if (std::abs(rendered[i] - want) > 1e-6f && ++failures <= 3)
            ADD_FAILURE() << what << ": sample " << i << " is " << rendered[i] << ", expected " << want;
    }
    EXPECT_EQ(failures, 0u) << what;
}

} // namespace sound_test
