// The sound script functions in a script state over a memory folder, with the sound system on
// the layer's loopback device: the extension each family gives a name, the controller a play
// makes (name, length, contribution, fade, voice-line bit), the attachment names, missing
// sounds, waiting, the pitch setter and the length of a voice line; and the controller's
// sound-group setters.
#include "tests/Scene/SceneTestSupport.h"

#include "Animation/AnimationSubsystem.h"
#include "Animation/Playback/PlaybackController.h"
#include "Platform/Audio/Fmod.h"
#include "Script/ScriptManager.h"
#include "Script/ScriptObject.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "Sound/VoiceData.h"
#include "tests/Script/ScriptRunSupport.h"
#include "tests/Sound/WavTestSupport.h"

using namespace scene_test;

namespace {

// Runs short Lua chunks against the sound, voice and controller script functions and then
// inspects, from C++, the playback controller a chunk has left behind. SetUp puts one wave file
// and one voice line in the memory folder; a test calls Run, takes the controller from the end of
// the global list with Newest and finds its sound with AttachedSound. Script results come back as
// text through Global. The script manager, controller list, sound system and output configuration
// are process-wide, so TearDown has to undo each of them before the next test starts.
class SoundScripts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallAnimationSubsystem();
        PlaybackController::KillAll();
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.channels = 1;
        configuration.manualRender = true;
        // The output configuration must be set before SoundSystem::Initialize so that the system
        // starts on the loopback device. TearDown puts the default configuration back only after
        // the system has shut down.
        FmodSetOutputConfiguration(configuration);
        ASSERT_TRUE(SoundSystem::Initialize());
        ScriptManager::SetThreadedScriptCalls(true);
        ScriptManager::SetStringResultMode(false);
        ScriptManager::AddFunctionList(&GetAudioScriptFunctions());
        ScriptManager::AddFunctionList(&GetSoundScriptFunctions());
        ScriptManager::AddFunctionList(&GetControllerScriptFunctions());
        ScriptManager::Initialize();
        ASSERT_NE(ScriptManager::GetState(), nullptr);
        mFs.mDirectory.Put("step.wav", wav_test::SilentWav(24000)); // 0.5 s
        {
            // Only these four fields are filled in and no packets are added, so the 2.5 that
            // GetVoiceLength reports later comes from the stored mLength.
            VoiceData line;
            line.mLength = 2.5f;
            line.mSampleRate = 16000;
            line.mPacketSamples = 320;
            line.mMode = 1;
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\line.vox", MetaStream::eMetaStream_Write));
            ASSERT_EQ(PerformMetaSerialize(&line, &stream), eMetaOpSucceed);
            // The stream must be closed before a test loads the line. It was written through the
            // same memory folder that the script functions read from.
            ASSERT_TRUE(stream.Close());
        }
        mLog.Clear();
    }
    void TearDown() override {
        ScriptManager::Shutdown();
        // Sounds are attached to controllers, so the controllers have to be killed before the
        // count below can be 0. A count above 0 means that something still holds a Sound after its
        // controller has gone.
        PlaybackController::KillAll();
        EXPECT_EQ(Sound::GetCount(), 0);
        ScriptManager::RemoveFunctionList(&GetSoundScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetAudioScriptFunctions());
        ScriptManager::RemoveFunctionList(&GetControllerScriptFunctions());
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneFixture::TearDown();
    }

    std::string Run(const std::string &code) { return script_test::RunChunk(ScriptManager::GetState(), code); }
    std::string Global(const char *name) { return script_test::GlobalText(ScriptManager::GetState(), name); }
    // Relies on new controllers being added at the tail of the global list. It is the right one
    // only while nothing else has made a controller since the script call.
    static PlaybackController *Newest() { return PlaybackController::GetList().GetTail(); }
    // The one Sound attached to the controller, and the name it is attached under.
    static Sound *AttachedSound(PlaybackController *c, Symbol *name) {
        // Walks the controller's attached objects and compares type descriptions, because the name
        // is what the tests want to learn. When no Sound is attached, *name is left as it was and
        // the result is null.
        for (ObjOwner::ObjData *d = c->GetFirstObjData(); d != nullptr; d = ObjOwner::GetNextObjData(d))
            if (d->mpType == GetMetaClassDescription<Sound>()) {
                *name = d->mName;
                return static_cast<Sound *>(d->mpObject);
            }
        return nullptr;
    }
};

// Only step.wav exists in the folder, yet the controllers are named step.dsp, step.aud and
// step.vox. The extension therefore follows from the function called, whether or not the script
// wrote one, and the file is found through the other name. The length of 0.5 shows that the real
// wave was reached.
TEST_F(SoundScripts, EachFamilyGivesTheNameItsExtensionAndAttachesItsSoundByItsRule) {
    struct Case {
        const char *call;
        const char *resource;
        bool anonymous;
    };
    const Case cases[] = {
        {"c = SoundPlay('step.wav')", "step.dsp", false},
        {"c = SoundPlay('step')", "step.dsp", false},
        {"c = AudioPlay('step.wav')", "step.aud", true},
        {"c = VoicePlay('step')", "step.vox", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        const int32_t before = PlaybackController::GetCount();
        ASSERT_EQ(Run(c.call), "");
        // The count is checked before Newest is used. Without a new controller the tail would be
        // an older one, or null.
        ASSERT_EQ(PlaybackController::GetCount(), before + 1);
        ASSERT_NE(Global("c"), "nil");
        PlaybackController *made = Newest();
        EXPECT_EQ(made->mName, Symbol(c.resource));
        EXPECT_FLOAT_EQ(made->GetLength(), 0.5f) << "the resolved twin's length";
        EXPECT_EQ(made->GetContribution(), 1.0f);
        EXPECT_FALSE(made->TestFlags(PlaybackController::eVoice | PlaybackController::eFadeActive));
        Symbol name;
        Sound *sound = AttachedSound(made, &name);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(sound->GetSoundData().GetObjectName(), String(c.resource));
        // An anonymous sound is attached under a name of its own, which lets several share a
        // controller type of lookup without clashing; SoundPlay uses the empty Symbol instead.
        // SoundSetPitch depends on this difference.
        if (c.anonymous)
            EXPECT_EQ(name, sound->GetAnonName());
        else
            EXPECT_EQ(name, Symbol());
        made->Kill();
    }
}

TEST_F(SoundScripts, VolumeFadeAndTheVoiceLineFlagAreReadByPosition) {
    // The second argument is the volume and the third the fade time in seconds. With 0.5 and 2 the
    // contribution starts at 0 and heads for 0.5 over 2 seconds, so the volume shows in GetFadeTo
    // and not yet in GetContribution.
    ASSERT_EQ(Run("c = SoundPlay('step', 0.5, 2)"), "");
    PlaybackController *faded = Newest();
    EXPECT_TRUE(faded->TestFlags(PlaybackController::eFadeActive));
    EXPECT_EQ(faded->GetContribution(), 0.0f) << "a fade starts at 0";
    EXPECT_EQ(faded->GetFadeTo(), 0.5f);
    EXPECT_EQ(faded->GetFadeDuration(), 2.0f);
    // A fade time of 0 starts no fade at all, and the volume of 0.25 applies at once.
    ASSERT_EQ(Run("c = AudioPlay('step', 0.25, 0)"), "");
    EXPECT_FALSE(Newest()->TestFlags(PlaybackController::eFadeActive));
    EXPECT_EQ(Newest()->GetContribution(), 0.25f);

    struct Case {
        const char *call;
        bool voice;
        float contribution;
    };
    // Each element names Case because a range-for cannot deduce a type from bare nested braces.
    // For VoicePlay the third argument is a truth value: 2 is true in Lua, so it sets the voice
    // bit where the same position in SoundPlay would mean a two-second fade.
    for (const Case &c : {Case{"c = VoicePlay('step', 1.0, true)", true, 1.0f},
                          Case{"c = VoicePlay('step', 0.5)", false, 0.5f},
                          Case{"c = VoicePlay('step', 0.5, 2)", true, 0.5f}, // a truth, never a fade
                          Case{"c = VoicePlay('step', 1, false)", false, 1.0f}}) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(Run(c.call), "");
        EXPECT_EQ(Newest()->TestFlags(PlaybackController::eVoice), c.voice);
        EXPECT_FALSE(Newest()->TestFlags(PlaybackController::eFadeActive));
        EXPECT_EQ(Newest()->GetContribution(), c.contribution);
    }
}

TEST_F(SoundScripts, TwoAudioPlaysOfOneResourceGiveTwoNames) {
    ASSERT_EQ(Run("a = AudioPlay('step') b = AudioPlay('step')"), "");
    PlaybackController *second = Newest();
    // Both plays run in one chunk, so the controller of a is directly before that of b in the
    // list.
    PlaybackController *first = PlaybackController::GetList().Prev(second);
    Symbol one, two;
    ASSERT_NE(AttachedSound(first, &one), nullptr);
    ASSERT_NE(AttachedSound(second, &two), nullptr);
    EXPECT_NE(one, two);
}

TEST_F(SoundScripts, AMissingSoundMakesNothing) {
    const int32_t controllers = PlaybackController::GetCount();
    // c is set to 1 first, so that reading nil afterwards proves the call returned nil and not
    // that the global was never assigned.
    ASSERT_EQ(Run("c = 1 c = SoundPlay('nowhere')"), "");
    EXPECT_EQ(Global("c"), "nil");
    ASSERT_EQ(Run("c = 1 c = AudioPlay('nowhere') d = VoicePlay('nowhere', 1, true)"), "");
    EXPECT_EQ(Global("c"), "nil");
    EXPECT_EQ(Global("d"), "nil");
    // select('#', ...) counts returned values. A returned nil would count as 1, so 0 proves that
    // the function returns nothing whatsoever.
    ASSERT_EQ(Run("n = select('#', SoundPlayNoReturn('nowhere'))"), "");
    EXPECT_EQ(Global("n"), "0");
    for (const char *call : {"SoundPlayAndWait('nowhere') done = true", "AudioPlayAndWait('nowhere') done = true",
                             "VoicePlayAndWait('nowhere') done = true"}) {
        ASSERT_EQ(Run("done = false"), "");
        EXPECT_TRUE(ScriptManager::StartThreadFromString(call));
        // No Update runs between starting the thread and this check. done can be true only if the
        // thread ran through without sleeping, which it must, as there is no controller to wait
        // for.
        EXPECT_EQ(Global("done"), "true") << call << " returns at once";
    }
    EXPECT_EQ(PlaybackController::GetCount(), controllers);
    EXPECT_EQ(Sound::GetCount(), 0);
}

TEST_F(SoundScripts, TheWaitingPlaysSleepUntilTheControllerEnds) {
    ASSERT_EQ(Run("done = false"), "");
    Ptr<ScriptObject> thread = ScriptManager::StartThreadFromString("SoundPlayAndWait('step') done = true");
    ASSERT_TRUE(thread);
    PlaybackController *made = Newest();
    // The sleeping thread records the controller it waits on, and the statement after the play has
    // not run yet.
    EXPECT_EQ(thread->mpWaitController, made);
    EXPECT_EQ(Global("done"), "false");
    // The test gives up its own reference before the thread is woken and finishes.
    thread = nullptr;
    made->Kill();
    // Killing the controller ends the reason to wait; the script manager's Update is what lets the
    // thread go on to its next statement.
    ScriptManager::Update(0.1f);
    EXPECT_EQ(Global("done"), "true");
    // For a sound that exists the function still returns no values, but it does make a controller,
    // as the name check below shows.
    ASSERT_EQ(Run("n = select('#', SoundPlayNoReturn('step'))"), "");
    EXPECT_EQ(Global("n"), "0");
    EXPECT_EQ(Newest()->mName, Symbol("step.dsp"));
}

TEST_F(SoundScripts, SoundSetPitchReachesOnlyASoundUnderTheEmptyName) {
    ASSERT_EQ(Run("s = SoundPlay('step') a = AudioPlay('step')"), "");
    PlaybackController *audio = Newest();
    PlaybackController *sfx = PlaybackController::GetList().Prev(audio);
    // The sound is looked up on the controller under the empty name. s has one there and goes to
    // 1.5; the sound of a is attached under its anonymous name, so it stays at 1.0. nil and a
    // string are no controllers and are passed over without a script error.
    ASSERT_EQ(Run("SoundSetPitch(s, 1.5) SoundSetPitch(a, 1.5) SoundSetPitch(nil, 2) SoundSetPitch('step', 2)"), "");
    Symbol name;
    EXPECT_EQ(AttachedSound(sfx, &name)->GetPitch(), 1.5f);
    EXPECT_EQ(AttachedSound(audio, &name)->GetPitch(), 1.0f);
}

TEST_F(SoundScripts, GetVoiceLengthNeedsTheFilesExtension) {
    // Unlike VoicePlay, this function adds no extension: 'line' finds nothing and gives 0 although
    // line.vox exists. nil gives 0 too, with no script error.
    ASSERT_EQ(Run("a = GetVoiceLength('line.vox') b = GetVoiceLength('line') c = GetVoiceLength(nil)"), "");
    EXPECT_EQ(Global("a"), "2.5");
    EXPECT_EQ(Global("b"), "0");
    EXPECT_EQ(Global("c"), "0");
}

// A voice line is one resource whoever asks first: its length is the same before and after a
// play, and a play after the question still makes a controller of the line's length.
TEST_F(SoundScripts, GetVoiceLengthAndTheVoicePlaysShareTheLine) {
    // The order inside the chunk matters: the first question loads the line, the play then uses
    // it, and the last question comes while the controller exists. The capitals check that the
    // name lookup ignores case.
    ASSERT_EQ(Run("a = GetVoiceLength('line.vox') c = VoicePlay('line') b = GetVoiceLength('LINE.VOX') "
                  "l = ControllerGetLength(c)"),
              "");
    EXPECT_EQ(Global("a"), "2.5") << "asked before any play";
    EXPECT_EQ(Global("l"), "2.5") << "the play after the question";
    EXPECT_EQ(Global("b"), "2.5") << "asked after a play, the name in capitals";
    // 0 covers both a file of another kind and a name with no voice line behind it; line.aud is
    // not replaced by line.vox.
    ASSERT_EQ(Run("step = GetVoiceLength('step.wav') none = GetVoiceLength('line.aud')"), "");
    EXPECT_EQ(Global("step"), "0") << "a sound that is no voice line";
    EXPECT_EQ(Global("none"), "0");
}

TEST_F(SoundScripts, AVoiceLinePlayedFirstStillAnswersItsLength) {
    // Here the play is the first to ask for the line, the reverse of the order in the test above.
    ASSERT_EQ(Run("c = VoicePlay('line') a = GetVoiceLength('line.vox')"), "");
    EXPECT_EQ(Global("a"), "2.5");
}

TEST_F(SoundScripts, TheControllerSoundGroupSettersSetAndClearTheirBits) {
    ASSERT_EQ(Run("c = SoundPlay('step')"), "");
    PlaybackController *made = Newest();
    struct Case {
        const char *call;
        uint32_t bit;
    };
    for (const Case &c : {Case{"ControllerSetVoice", PlaybackController::eVoice},
                          Case{"ControllerSetMusic", PlaybackController::eMusic},
                          Case{"ControllerSetAmbient", PlaybackController::eAmbient}}) {
        // All three setters work on the same controller, and each bit is cleared again before the
        // next one is tried.
        ASSERT_EQ(Run(std::string(c.call) + "(c, true)"), "");
        EXPECT_TRUE(made->TestFlags(c.bit)) << c.call;
        ASSERT_EQ(Run(std::string(c.call) + "(c, false)"), "");
        EXPECT_FALSE(made->TestFlags(c.bit)) << c.call;
    }
}

} // namespace
