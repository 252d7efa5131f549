// The sound system: its start (groups, a second start that makes nothing, a start that goes on
// when the layer fails), the per-frame group volumes and reverb, the mute countdown, the engine
// file callbacks and the pool's memory callbacks.
#include "Core/Console.h"
#include "Core/File/FileInterface.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/PreferenceReactions.h"
#include "Platform/Debug/DebugOutput.h"
#include "Sound/ReverbPresetTable.h"
#include "Sound/SoundSubsystem.h"
#include "tests/Sound/SoundTestSupport.h"

namespace sound_test {
namespace {

// Exercises the sound system through its static calls and checks the result on the layer's own
// objects: channel groups, reverb properties, rendered samples and memory statistics. Most cases
// sit on the shared fixture, which has already started the system on a hand-rendered device; the
// plain TEST cases either need no device or make their own start and shutdown. Category volumes
// and scene factors are first stored and reach the groups at SoundSystem::Update, so those cases
// set, update and then render. The hooks, the output configuration and the debug sink are shared
// by the whole process, so cases that replace them save or reset them.
constexpr size_t kRamp = 2048;

class SoundSystemTest : public SoundFixture {};

// The buffer is zeroed, so a failed getName gives an empty name and a failed comparison instead of
// reading garbage.
std::string GroupName(FMOD::ChannelGroup *group) {
    char name[32] = {};
    EXPECT_EQ(group->getName(name, sizeof name), FMOD_OK);
    return name;
}

TEST_F(SoundSystemTest, TheGroupsAreVoiceMusicAmbientSfxInThatOrderUnderTheMaster) {
    FMOD::ChannelGroup *master = SoundSystem::GetGroup(SoundSystem::eCategoryMaster);
    ASSERT_NE(master, nullptr);
    int count = 0;
    ASSERT_EQ(master->getNumGroups(&count), FMOD_OK);
    // An ASSERT, because the loop below indexes four groups and would ask for one that does not
    // exist if there were fewer.
    ASSERT_EQ(count, 4);
    const char *expected[] = {"voice", "music", "ambient", "sfx"};
    const SoundSystem::SoundCategory categories[] = {SoundSystem::eCategoryVoice, SoundSystem::eCategoryMusic,
                                                     SoundSystem::eCategoryAmbient, SoundSystem::eCategorySound};
    for (int i = 0; i < 4; ++i) {
        FMOD::ChannelGroup *group = nullptr;
        ASSERT_EQ(master->getGroup(i, &group), FMOD_OK);
        EXPECT_EQ(GroupName(group), expected[i]);
        // Comparing pointers as well as names catches a category that is mapped to the wrong group
        // even though the groups are created in the right order.
        EXPECT_EQ(group, SoundSystem::GetGroup(categories[i]));
    }
}

TEST_F(SoundSystemTest, ASecondInitializeAnswersTrueAndCreatesNothing) {
    FMOD::System *system = SoundSystem::GetSystem();
    FMOD::ChannelGroup *music = SoundSystem::GetGroup(SoundSystem::eCategoryMusic);
    int before = 0;
    // The layer's allocated bytes are compared before and after, which catches a second set of
    // objects that the pointer checks alone would miss.
    FMOD_Memory_GetStats(&before, nullptr, true);
    EXPECT_TRUE(SoundSystem::Initialize());
    EXPECT_EQ(SoundSystem::GetSystem(), system);
    EXPECT_EQ(SoundSystem::GetGroup(SoundSystem::eCategoryMusic), music);
    int after = 0;
    FMOD_Memory_GetStats(&after, nullptr, true);
    EXPECT_EQ(after, before);
    int count = 0;
    SoundSystem::GetGroup(SoundSystem::eCategoryMaster)->getNumGroups(&count);
    EXPECT_EQ(count, 4);
}

TEST_F(SoundSystemTest, MusicAtHalfTheVolumeAndHalfTheSceneIsAQuarterAfterTheNextUpdate) {
    // Fills PreferenceHooks with the sound system's functions; the mSetVolume and mSetAudioMix
    // calls below go through these entries.
    InstallSoundSubsystem();
    const sound_tool::Pcm tone = sound_tool::Tone(330.0, 1.0, 48000, 1, 0.8);
    PlayOn("music.wav", sound_tool::WriteWav(tone), SoundSystem::eCategoryMusic);
    SoundSystem::Update();
    // The gain has been 1 since the channel started, so there is no ramp and the comparison can
    // begin at frame 0.
    ExpectScaled(Render(4800), tone.samples, 0, 0, 1.0f, "every factor 1");

    // "Volume Music" reaches the sound system through the preference reaction.
    PreferenceHooks::Get().mSetVolume(SoundSystem::eCategoryMusic, 0.5f);
    ASSERT_TRUE(SceneAudio::SetFactor(SceneAudio::eMusic, 0.5f));
    float volume = 0.0f;
    SoundSystem::GetGroup(SoundSystem::eCategoryMusic)->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f) << "not before the update";
    SoundSystem::Update();
    SoundSystem::GetGroup(SoundSystem::eCategoryMusic)->getVolume(&volume);
    // Preference 0.5 x scene 0.5 x mix 1 = 0.25. These values are exact in binary, so the test can
    // ask for equality.
    EXPECT_EQ(volume, 0.25f);
    // The channel played on from sample 4800, where the first render stopped. The mixer slides
    // from 1 to 0.25 during the first 2048 frames, which leaves 2752 frames to compare.
    ExpectScaled(Render(4800), tone.samples, kRamp, 4800, 0.25f, "a quarter");
    // The other groups stay whole.
    SoundSystem::GetGroup(SoundSystem::eCategorySound)->getVolume(&volume);
    EXPECT_EQ(volume, 1.0f);

    // A negative scene factor leaves the old one.
    EXPECT_FALSE(SceneAudio::SetFactor(SceneAudio::eSFX, -1.0f));
    // The mix volume is a third factor beside preference and scene: 1 x 1 x 0.5 = 0.5. Had the
    // refused -1 been stored, the product would be -0.5.
    PreferenceHooks::Get().mSetAudioMix(SoundSystem::eCategorySound, 0.5f);
    SoundSystem::Update();
    SoundSystem::GetGroup(SoundSystem::eCategorySound)->getVolume(&volume);
    EXPECT_EQ(volume, 0.5f);
}

TEST_F(SoundSystemTest, MuteForThreeFramesSilencesThreeUpdatesAndTheFourthIsHeard) {
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 2.0, 48000, 1, 0.5);
    PlayOn("sfx.wav", sound_tool::WriteWav(tone), SoundSystem::eCategorySound);
    ASSERT_FALSE(SoundSystem::IsMasterMuted());
    SoundSystem::MuteForFrames(3);
    // Advances through the muted blocks too, because a muted channel keeps playing. The fourth
    // block is therefore expected at sample 14400 of the tone, not at its beginning.
    size_t at = 0;
    for (int update = 1; update <= 4; ++update) {
        SoundSystem::Update();
        const bool heard = update == 4;
        EXPECT_EQ(SoundSystem::IsMasterMuted(), !heard) << "update " << update;
        // The ramp is skipped in each block, since the gain slides down in the first and up again
        // in the fourth.
        ExpectScaled(Render(4800), tone.samples, kRamp, at, heard ? 1.0f : 0.0f, heard ? "heard" : "muted");
        at += 4800;
    }
    // -1 is the value of a countdown that is not running; 0 would still be a countdown.
    EXPECT_EQ(SoundSystem::GetMuteCountdown(), -1);
}

TEST_F(SoundSystemTest, TheMuteCountdownKeepsTheLongerAndRestoresTheSavedMute) {
    // Muted before the countdown begins, so that its end has to restore true. A countdown that
    // simply unmuted at its end would pass the case above but fail here.
    SoundSystem::SetMasterMute(true);
    SoundSystem::MuteForFrames(2);
    SoundSystem::MuteForFrames(1); // shorter: the running countdown stays
    EXPECT_EQ(SoundSystem::GetMuteCountdown(), 2);
    SoundSystem::MuteForFrames(5);
    EXPECT_EQ(SoundSystem::GetMuteCountdown(), 5);
    // A countdown of N silences N updates and ends in the one after, so a countdown of 5 needs six
    // updates.
    for (int i = 0; i < 6; ++i)
        SoundSystem::Update();
    EXPECT_TRUE(SoundSystem::IsMasterMuted()) << "the saved mute comes back";
    // A direct mute ends any countdown.
    SoundSystem::MuteForFrames(3);
    // No update runs between the two calls, so the countdown is dropped by SetMasterMute itself
    // and cannot later bring back the mute it had saved.
    SoundSystem::SetMasterMute(false);
    EXPECT_EQ(SoundSystem::GetMuteCountdown(), -1);
    EXPECT_FALSE(SoundSystem::IsMasterMuted());
}

TEST_F(SoundSystemTest, TheMasterGroupsVolumeAndPause) {
    // The master's volume and pause are read back without an Update in between, unlike the
    // category volumes, which wait for one.
    SoundSystem::SetMasterVolume(0.5f);
    EXPECT_EQ(SoundSystem::GetMasterVolume(), 0.5f);
    SoundSystem::SetMasterPaused(true);
    EXPECT_TRUE(SoundSystem::IsMasterPaused());
    SoundSystem::SetMasterPaused(false);
    EXPECT_FALSE(SoundSystem::IsMasterPaused());
}

TEST_F(SoundSystemTest, TheSceneReverbPresetIsSetEachUpdateAndAPresetOutsideTheTableChangesNothing) {
    FMOD_REVERB_PROPERTIES now;
    SoundSystem::Update();
    SoundSystem::GetSystem()->getReverbProperties(&now);
    EXPECT_EQ(now.Environment, -1) << "preset 0, Off";
    // Preset indexes run one ahead of the layer's environment numbers because index 0 is Off:
    // preset 9 gives environment 8.
    ASSERT_TRUE(SceneAudio::SetReverbPreset(9));
    SoundSystem::Update();
    SoundSystem::GetSystem()->getReverbProperties(&now);
    EXPECT_EQ(now.Environment, 8);
    EXPECT_EQ(now.DecayTime, ReverbPresetTable::Get(9)->mProperties.DecayTime);
    EXPECT_STREQ(ReverbPresetTable::Get(9)->mpName, "Cave");
    // Valid presets are 0 to 26, so 27 and -1 are the nearest values outside on either side.
    EXPECT_FALSE(SceneAudio::SetReverbPreset(27));
    EXPECT_FALSE(SceneAudio::SetReverbPreset(-1));
    SoundSystem::Update();
    SoundSystem::GetSystem()->getReverbProperties(&now);
    // Still the environment of preset 9: the refused calls neither cleared the stored preset nor
    // moved it to the nearest valid one.
    EXPECT_EQ(now.Environment, 8);
}

TEST(ReverbPresetTableTest, HasTheTwentySevenNamesInOrder) {
    const char *names[] = {"Off",       "Generic",    "Padded Cell", "Room",        "Bathroom",   "Living Room",
                           "Stone Room", "Auditorium", "Concert Hall", "Cave",      "Arena",      "Hangar",
                           "Carpeted Hallway", "Hallway", "Stone Corridor", "Alley", "Forest",     "City",
                           "Mountains", "Quarry",     "Plain",       "Parking Lot", "Sewer Pipe", "Underwater",
                           "Drugged",   "Dizzy",      "Psychotic"};
    for (int i = 0; i < 27; ++i) {
        ASSERT_NE(ReverbPresetTable::Get(i), nullptr);
        EXPECT_STREQ(ReverbPresetTable::Get(i)->mpName, names[i]);
        // Off has environment -1, Generic 0 and Psychotic, the last, 25. A row inserted or moved
        // in the table breaks this relation as well as the name.
        EXPECT_EQ(ReverbPresetTable::Get(i)->mProperties.Environment, i - 1);
    }
    // One past the end answers null, so callers can detect a bad index without knowing the table's
    // size.
    EXPECT_EQ(ReverbPresetTable::Get(27), nullptr);
}

TEST_F(SoundSystemTest, FileCallbacksAnswerNotFoundAndAShortReadWithItsBytes) {
    unsigned int size = 0;
    void *handle = nullptr;
    EXPECT_EQ(SoundSystem::FileOpen("missing.wav", &size, &handle, nullptr), FMOD_ERR_FILE_NOTFOUND);
    // A null name gets the same answer as a missing file and must not be dereferenced.
    EXPECT_EQ(SoundSystem::FileOpen(nullptr, &size, &handle, nullptr), FMOD_ERR_FILE_NOTFOUND);
    // Each byte is the digit of its own offset, so the bytes read below show exactly where the
    // read began.
    Put("ten.bin", "0123456789");
    ASSERT_EQ(SoundSystem::FileOpen("ten.bin", &size, &handle, nullptr), FMOD_OK);
    EXPECT_EQ(size, 10u);
    char buffer[16] = {};
    unsigned int got = 0;
    EXPECT_EQ(SoundSystem::FileRead(handle, buffer, 4, &got, nullptr), FMOD_OK);
    EXPECT_EQ(got, 4u);
    // The position counts from the start of the file. After the 4 bytes already read, a relative
    // seek by 7 would land on 11, past the end.
    EXPECT_EQ(SoundSystem::FileSeek(handle, 7, nullptr), FMOD_OK);
    // Eight bytes are asked for at offset 7 of 10, so three remain. The callback delivers them,
    // reports 3 and answers end of file in the same call; a caller that ignored the count on this
    // answer would lose the tail.
    EXPECT_EQ(SoundSystem::FileRead(handle, buffer, 8, &got, nullptr), FMOD_ERR_FILE_EOF);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(SoundSystem::FileClose(handle, nullptr), FMOD_OK);
    // The layer opens sounds through them.
    FMOD::Sound *sound = nullptr;
    EXPECT_EQ(SoundSystem::GetSystem()->createSound("missing.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FILE_NOTFOUND);
}

TEST(SoundSystemErrors, ReportErrorFormatsTheCode) {
    // The code is printed as eight upper-case hexadecimal digits padded with zeros: 23 is 0x17. A
    // negative code appears as its 32-bit two's complement pattern.
    EXPECT_STREQ(SoundSystem::ReportError(23), "FMOD_ERR(0x00000017)");
    EXPECT_STREQ(SoundSystem::ReportError(-1), "FMOD_ERR(0xFFFFFFFF)");
}

// Collects debug output in a function-local static, so Sink needs no context pointer. The text
// outlives each use and has to be cleared before a new capture.
struct DebugCapture {
    static std::string &Text() {
        static std::string text;
        return text;
    }
    static void Sink(const char *text, void *) { Text() += text; }
};

TEST_F(SoundSystemTest, APoolWithoutRoomFailsTheAllocationAndTheNextUpdateTrimsForced) {
    DebugCapture::Text().clear();
    PlatformDebugOutput::Sink previousSink = nullptr;
    void *previousContext = nullptr;
    // The previous sink and its context are kept and put back straight after the call, so the
    // capture holds the output of that one call and the exact comparison below is possible.
    PlatformDebugOutput::SetSink(&DebugCapture::Sink, nullptr, &previousSink, &previousContext);
    // One byte more than the whole pool cannot fit, whatever the layer has already taken from it.
    void *tooBig = SoundSystem::FmodAlloc(SoundSystem::kPoolSize + 1);
    PlatformDebugOutput::SetSink(previousSink, previousContext);
    EXPECT_EQ(tooBig, nullptr);
    EXPECT_EQ(DebugCapture::Text(), "FMOD has run out of memory!\n");
    EXPECT_TRUE(SoundSystem::IsOutOfMemory());
    SoundSystem::Update();
    // The failed allocation leaves a flag behind, and the next Update acts on it and clears it.
    EXPECT_FALSE(SoundSystem::IsOutOfMemory());
    // The system callback of the layer reports the same.
    DebugCapture::Text().clear();
    PlatformDebugOutput::SetSink(&DebugCapture::Sink, nullptr, &previousSink, &previousContext);
    EXPECT_EQ(SoundSystem::FmodMemoryCallback(nullptr, FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED, nullptr, nullptr),
              FMOD_OK);
    PlatformDebugOutput::SetSink(previousSink, previousContext);
    EXPECT_EQ(DebugCapture::Text(), "FMOD has run out of memory!\n");
    EXPECT_TRUE(SoundSystem::IsOutOfMemory());
    // A block that fits comes from the pool and goes back.
    void *block = SoundSystem::FmodAlloc(1000);
    ASSERT_NE(block, nullptr);
    // The block may move when it grows, so the returned pointer replaces the old one and is the
    // one to free.
    block = SoundSystem::FmodRealloc(block, 5000);
    ASSERT_NE(block, nullptr);
    SoundSystem::FmodFree(block);
    // The flag belongs to the system whose pool failed: a restarted system's first update trims
    // only above the threshold.
    ASSERT_TRUE(SoundSystem::IsOutOfMemory());
    // No Update has run since the callback raised the flag, so it is Shutdown that has to clear
    // it.
    SoundSystem::Shutdown();
    EXPECT_FALSE(SoundSystem::IsOutOfMemory());
    ASSERT_TRUE(SoundSystem::Initialize());
    EXPECT_FALSE(SoundSystem::IsOutOfMemory());
}

TEST_F(SoundSystemTest, TheLayersSoundsComeFromThePool) {
    // A sound too large for the pool fails, and the layer hears the failure.
    const sound_tool::Pcm big = sound_tool::Tone(100.0, 170.0, 48000, 1, 0.1); // 16 MB of samples
    Put("big.wav", sound_tool::WriteWav(big));
    FMOD::Sound *sound = nullptr;
    // The pool's null must travel back through the layer as a memory error: 170 s x 48000 samples
    // x 2 bytes is 16,320,000 bytes.
    EXPECT_EQ(SoundSystem::GetSystem()->createSound("big.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_MEMORY);
    EXPECT_TRUE(SoundSystem::IsOutOfMemory());
    // A smaller one fits.
    Put("small.wav", sound_tool::WriteWav(sound_tool::Tone(100.0, 1.0, 48000, 1, 0.1)));
    // The failed load must have given back whatever it took; this sound needs 96,000 bytes of
    // samples.
    EXPECT_EQ(SoundSystem::GetSystem()->createSound("small.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    EXPECT_EQ(sound->release(), FMOD_OK);
}

TEST(SoundSystemStart, AFailingOutputStillAnswersTrueWithALineAndFallsBackToTheLoopbackDevice) {
    InitializeAllMetaClassDescriptions();
    metastream_test::MemoryFileSystem files;
    // Made before Initialize, since the lines checked below are written during the start.
    filesystem_test::ConsoleRecorder console;
    FmodOutputConfiguration broken;
    broken.kind = FmodOutputConfiguration::Kind::eLoopback;
    broken.rate = 0; // no device renders at 0 Hz
    FmodSetOutputConfiguration(broken);
    // A start without a usable device still answers true, so the engine can run on in silence. The
    // first attempt fails at getDriverCaps, and a second one on the loopback device succeeds.
    EXPECT_TRUE(SoundSystem::Initialize());
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    EXPECT_TRUE(console.Contains("SoundSystem::Initialize: System::getDriverCaps answered FMOD_ERR(0x0000003B)"));
    EXPECT_TRUE(console.Contains("SoundSystem::Initialize: trying again on the loopback device"));
    EXPECT_TRUE(console.Contains("no sound device"));
    FMOD_CAPS caps = FMOD_CAPS_NONE;
    EXPECT_EQ(SoundSystem::GetSystem()->getDriverCaps(0, &caps, nullptr, nullptr, nullptr), FMOD_OK);
    EXPECT_EQ(caps, FMOD_CAPS_OUTPUT_EMULATED);
    EXPECT_NE(SoundSystem::GetGroup(SoundSystem::eCategorySound), nullptr);
    // The fall-back was for this start: the next one looks for the configured output again.
    EXPECT_EQ(FmodGetOutputConfiguration().rate, 0);
    SoundSystem::Shutdown();
    FmodSetOutputConfiguration(FmodOutputConfiguration());
    // Calls without a system do nothing.
    SoundSystem::SetMasterMute(true);
    // Without a system the setter is ignored and the getters answer neutral values: not muted,
    // volume 1.
    EXPECT_FALSE(SoundSystem::IsMasterMuted());
    EXPECT_EQ(SoundSystem::GetMasterVolume(), 1.0f);
    SoundSystem::Shutdown();
}

TEST(SoundSystemHooks, InstallingFillsTheEngineEntriesAndKeepsTheOtherReactions) {
    PreferenceReactions before = PreferenceHooks::Get();
    PreferenceReactions other;
    // A captureless lambda converts to a function pointer, which serves here as a marker that can
    // be recognised after the install.
    other.mSetScaledFrameBufferFactor = [](float) {};
    PreferenceHooks::Install(other);
    InstallSoundSubsystem();
    const EngineSubsystemHooks &hooks = EngineSubsystems::Get();
    EXPECT_EQ(hooks.mpSoundSystemInitialize, &SoundSystem::Initialize);
    EXPECT_EQ(hooks.mpSoundSystemShutdown, &SoundSystem::Shutdown);
    EXPECT_EQ(hooks.mpSoundSystemSetMasterMute, &SoundSystem::SetMasterMute);
    EXPECT_NE(hooks.mpSoundSystemUpdate, nullptr);
    EXPECT_EQ(PreferenceHooks::Get().mSetVolume, &SoundSystem::SetPreferenceVolume);
    EXPECT_EQ(PreferenceHooks::Get().mSetAudioMix, &SoundSystem::SetMixVolume);
    // InstallSoundSubsystem has to read the installed reactions, change its own two and put the
    // set back. Installing a fresh set would wipe out this entry.
    EXPECT_EQ(PreferenceHooks::Get().mSetScaledFrameBufferFactor, other.mSetScaledFrameBufferFactor);
    PreferenceHooks::Install(before);
    EngineSubsystems::Reset();
}

} // namespace
} // namespace sound_test
