// Timed text on real controllers, subtitles, sounds and agents: how long each line lasts (text,
// markup, voice, bad preferences), the order of the lines and what each line carries, the
// sequence marks, how a timed text ends (action actors, missing records, a skip, destruction),
// chore mode, and random exchanges played to the end with nothing left over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/Animation.h"
#include "Animation/Playback/AnimationManager.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Values/KeyframedValue.h"
#include "Dialog/Classic/DialogElements.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/DialogUI.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "Language/TimedText.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Sound/WavTestSupport.h"

using namespace scene_test;

namespace {

// One frame is 50 ms, so a line of 1.0 second takes 20 frames. The frame limits in the tests below
// are worked out from this.
constexpr float kTimedTextFrame = 0.05f;
// The same id registers mInstance, starts the timed texts and is expected back on each subtitle.
// It must match in all three for the instance to be told that an exchange ended.
constexpr int32_t kTimedTextInstance = 7;

// Records of the test database: id, speaker, text, voice file, lip-sync animation.
struct TimedTextLine {
    // 99 is used in the tests as an id that no record has, so it must stay free here.
    int32_t id;
    const char *prefix;
    const char *text;
    const char *voice;
    const char *lipSync;
};
// 10 and 20 characters; 20 characters inside markup; a short voiced line (1.5 s of voice); markup
// only; an action actor; a speaker without an agent; a voice file that is not there; a voice of
// no length; a line of the keeper.
constexpr TimedTextLine kTimedTextLines[] = {
    {1, "HERO", "Ten chars!", "", ""},
    {2, "HERO", "Twenty characters!!!", "", ""},
    {3, "HERO", "[whisper] Twenty characters!!! {look at KEEPER}", "", ""},
    {4, "HERO", "Hi.", "line4.wav", "line4.anm"},
    {5, "HERO", "[aside] {calm}", "", ""},
    {6, "GUARD", "Halt! Who goes there?", "", ""},
    {7, "NOBODY", "Nobody speaks.", "", ""},
    {8, "HERO", "Lost voice.", "gone.wav", ""},
    {9, "HERO", "Empty voice.", "empty.wav", ""},
    {10, "KEEPER", "Welcome, traveller.", "", ""},
};

// Every test here also checks for leftovers: TearDown expects no sounds, subtitles or controllers
// once the timed texts are gone. A new test must therefore let go of whatever it holds on a
// controller.
class TimedTexts : public SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        // Controllers left by earlier tests in the same process would otherwise be counted by the
        // check at the end of TearDown.
        PlaybackController::KillAll();
        // The output configuration is set before the sound system starts, and TearDown puts the
        // default back after the shutdown, so other tests do not inherit the loopback.
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        ASSERT_TRUE(SoundSystem::Initialize());
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        // 72000 samples for 1.5 seconds means 48000 a second. The second file exists but has no
        // length, a different case from "gone.wav", which is never put in the directory.
        mFs.mDirectory.Put("line4.wav", wav_test::SilentWav(72000)); // 1.5 s
        mFs.mDirectory.Put("empty.wav", wav_test::SilentWav(0));
        // The lip-sync animation: one agent property curve.
        auto *mouth = new KeyframedValue<float>();
        mouth->mName = Symbol("mouth");
        mouth->mFlags = AnimationManager::kFlagAgentProperty;
        // Two samples, at the start and at 1.5 seconds, make the curve as long as the voice it
        // goes with.
        for (float t : {0.0f, 1.5f}) {
            auto *s = mouth->mSamples.Emplace();
            s->mTime = t;
            s->mValue = t;
            s->mTangentMode = eTangentKnot;
        }
        mouth->UpdateReciprocals();
        auto *lipSync = new Animation();
        lipSync->mName = Symbol("line4.anm");
        lipSync->mLength = 1.5f;
        lipSync->mValues.Add(Ptr<AnimationValueInterfaceBase>(mouth));
        // Placed in the cache under its name, the animation can be found by the handle set by name
        // further down without any file behind it.
        mpCache->AddCachedObject<Animation>(String("line4.anm"), lipSync);
        LanguageDatabase database;
        for (const TimedTextLine &l : kTimedTextLines) {
            LanguageResource &line = database.mLanguageResources[l.id];
            line.SetId(l.id);
            line.SetPrefix(String(l.prefix));
            line.SetText(String(l.text));
            if (l.voice[0] != '\0')
                line.mhVoiceData.SetByName(String(l.voice));
            if (l.lipSync[0] != '\0')
                line.mhAnimation.SetByName(String(l.lipSync));
        }
        std::string body;
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, database, "lines.langdb", body));
        LanguageDatabase::SetCurrent(String("lines.langdb"));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
        // HERO speaks as "hero", KEEPER as "keeper", GUARD is an action actor; NOBODY has no agent.
        ActorAgentMapper actors;
        // GUARD gets an agent name as well as the mark of an action actor. His lines are thus left
        // out because of that mark and not for want of an agent, which is the case NOBODY covers.
        actors.SetActorAgent(String("HERO"), String("hero"));
        actors.SetActorAgent(String("KEEPER"), String("keeper"));
        actors.SetActorAgent(String("GUARD"), String("guard"));
        actors.AddActionActor(String("GUARD"));
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, actors, "actors.aam", body));
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("actors.aam"));
        Handle<PropertySet> plain = MakeProp("plain.prop", {});
        WriteScene("court.scene", [&](Scene &scene) {
            scene.AddAgent(String("hero"), plain);
            scene.AddAgent(String("keeper"), plain);
        });
        ASSERT_NE(Open("court.scene"), nullptr);
        mpHero = Agent::FindAgent(Symbol("hero"));
        ASSERT_NE(mpHero, nullptr);
        mpHeroManager = AnimationManager::GetOrCreate(mpHero);
        ASSERT_NE(mpHeroManager, nullptr);
        // The instance has to be registered before a timed text ends, because the text finds it by
        // id when it reports the end. mEndedExchanges counts those reports.
        mInstance.mInstanceID = kTimedTextInstance;
        ASSERT_TRUE(DialogManager::Get().AddRunningInstance(&mInstance));
        Subtitle::GetCreateCallbacks().AddTail(new Function1<int32_t>(&TimedTexts::OnCreate));
        Subtitle::GetBeginSequenceCallbacks().AddTail(new Function1<int32_t>(&TimedTexts::OnBegin));
        Subtitle::GetEndSequenceCallbacks().AddTail(new Function1<int32_t>(&TimedTexts::OnEnd));
        // Cleared last, so that nothing said while the fixture was built can be taken for the work
        // of a test.
        Heard().clear();
        mLog.Clear();
    }
    // The timed texts go first, while their instance, scene and controllers still exist. The
    // counts are then checked before the sound system shuts down, so a voice that was left behind
    // shows up in Sound::GetCount().
    void TearDown() override {
        DialogUI::Get().Clear();
        // The flags are global and no timed text resets them. Without this line, one test of chore
        // mode would turn all later tests to chore mode too.
        DialogUI::GetTimedTextFlags() = 0;
        // One test has already removed the instance by the time it gets here, so removing an id
        // that is not registered must do no harm.
        DialogManager::Get().RemoveRunningInstance(kTimedTextInstance);
        Subtitle::ClearAllCallbackLists();
        Subtitle::ResetSequences();
        Scene::ShutdownAll();
        PlaybackController::KillAll();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        EXPECT_EQ(Sound::GetCount(), 0) << "the voices went with their controllers";
        EXPECT_TRUE(Subtitle::GetList().IsEmpty()) << "the subtitles went with their timed texts";
        EXPECT_EQ(PlaybackController::GetCount(), 0);
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneFixture::TearDown();
    }

    static std::vector<std::string> &Heard() {
        static std::vector<std::string> sHeard;
        return sHeard;
    }
    static void OnCreate(int32_t id) { Heard().push_back("create " + std::to_string(id)); }
    static void OnBegin(int32_t id) { Heard().push_back("begin " + std::to_string(id)); }
    static void OnEnd(int32_t id) { Heard().push_back("end " + std::to_string(id)); }

    // A new line of the resource naming the record, its copy taken as a loaded line's is; its id.
    int32_t NewLine(int32_t record) {
        int32_t lineID = 0;
        LanguageResourceProxy &proxy = mResource.CreateLine(&lineID)->mLangResProxy;
        // The record id goes in before the refresh, which looks the record up by it. For 99 the
        // lookup finds nothing, which gives a line that exists but whose record is missing.
        proxy.mLangID = record;
        proxy.RefreshFromDB();
        return lineID;
    }
    // An id no line of the resource holds (the resource hands out ids from 1 up).
    int32_t MissingLineID() { return ++mNextLineID; }
    // An exchange of the records with these ids (0: a line element that names no line).
    DialogExchange *Exchange(std::initializer_list<int32_t> ids) {
        auto *exchange = new DialogExchange(&mResource);
        // The fixture owns the exchange until it is destroyed itself, after TearDown, so no timed
        // text can outlive the exchange it reads.
        mExchanges.emplace_back(exchange);
        for (int32_t id : ids) {
            // Two kinds of gap can be asked for: 99 gives a real line with a missing record, while
            // 0 gives an element whose line does not exist at all.
            const int32_t lineID = id != 0 ? NewLine(id) : MissingLineID();
            exchange->mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
        }
        return exchange;
    }
    TimedText *Start(std::initializer_list<int32_t> ids) {
        // DialogUI owns the timed text that comes back. The pointer is dead after
        // DialogUI::Get().Clear(), so a test must read what it needs before that.
        return DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>(Exchange(ids)));
    }

    // One frame in the engine's order: controllers, chores, animation managers, sounds, then the
    // periodic objects (subtitles and timed texts).
    static void Frame() {
        // As the periodic walk comes last, a timed text can react to the end of its controller
        // within the frame in which the controller stopped.
        PlaybackController::UpdateAll(kTimedTextFrame, kTimedTextFrame);
        ChoreInst::UpdateAll();
        AnimationManager::UpdateAll(-2);
        Sound::UpdateAll();
        Periodic::UpdateAll();
    }

    // What one played line looked like when it started.
    struct Played {
        int32_t record;
        // The length of the line controller, which is how long the line lasts, whether that comes
        // from its text or its voice.
        float length;
        int32_t startFrame;
        uint32_t sequenceFlags;
    };
    // The id of the timed text's current subtitle (0: none). A new line is told by its subtitle's
    // id: the next line's subtitle may be made where the one just deleted was.
    static int32_t SubtitleID(const TimedText *text) {
        return text->mpSubtitle != nullptr ? text->mpSubtitle->GetID() : 0;
    }

    // Runs frames until the timed text finishes (at most `limit`); answers the lines in order.
    std::vector<Played> PlayToEnd(TimedText *text, int32_t limit = 2000) {
        // Made for line mode, since it reads mpLineController, which is null for a text in chore
        // mode. Reaching the limit is not reported as a failure, so a caller who cares has to
        // check IsFinished() as well.
        std::vector<Played> played;
        int32_t seen = 0;
        for (int32_t frame = 1; frame <= limit && !text->IsFinished(); ++frame) {
            Frame();
            Subtitle *now = text->mpSubtitle;
            if (now != nullptr && now->GetID() != seen && now->GetControllerPtr() != nullptr) {
                LanguageResource *record = now->mhLanguageResource.GetObject();
                // The length is read in the frame the line starts, because the next line reuses
                // the same controller and overwrites it. A record of -1 stands for a subtitle
                // whose record cannot be found.
                played.push_back({record != nullptr ? record->GetId() : -1, text->mpLineController->GetLength(), frame,
                                  now->mSequenceFlags});
            }
            // Updated on every frame, so a line is noted once and not again for each frame it
            // stays up.
            seen = SubtitleID(text);
        }
        return played;
    }

    // The controller holds the lip-sync animation (what the agent plays under it holds it so).
    bool HoldsLipSync(PlaybackController *c) const {
        // Compares handle records and not names. If the animation is not in the cache there is no
        // record, and the answer is false whatever the controller holds.
        HandleObjectInfo *record = mpCache->FindCachedObjectOrEmpty(String("line4.anm")).GetHandleObjectInfo();
        for (int32_t i = 0; i < c->mHeldHandleCount; ++i)
            if (record != nullptr && c->mpHeldHandles[i] == record)
                return true;
        return false;
    }

    // Declared before mExchanges so that it is destroyed after them: each exchange was built with
    // a pointer to this resource.
    DialogResource mResource;
    std::vector<std::unique_ptr<DialogExchange>> mExchanges;
    // Starts far above the ids the resource hands out from 1 up, so an id made from it cannot meet
    // a real line.
    int32_t mNextLineID = 1000000000;
    DialogInstance mInstance;
    Agent *mpHero = nullptr;
    AnimationManager *mpHeroManager = nullptr;
};

// --- Durations -----------------------------------------------------------------------------------

TEST_F(TimedTexts, ALineLastsItsReadingTimeOrItsVoice) {
    // 10 x 0.075 = 0.75 is below the minimum 1.0; 20 x 0.075 = 1.5; markup does not count; a voice
    // decides however short the text; a voice that is missing or lasts nothing leaves the text's.
    struct Case {
        int32_t record;
        float seconds;
    } cases[] = {{1, 1.0f}, {2, 1.5f}, {3, 1.5f}, {4, 1.5f}, {8, 1.0f}, {9, 1.0f}, {5, 1.0f}};
    for (const Case &c : cases) {
        TimedText *text = Start({c.record});
        std::vector<Played> played = PlayToEnd(text);
        ASSERT_EQ(played.size(), 1u) << c.record;
        EXPECT_FLOAT_EQ(played[0].length, c.seconds) << c.record;
        DialogUI::Get().Clear();
    }
}

// The second row gives 2.0 because a negative rate must not lower the set minimum. In the last row
// 20 x 0.01 = 0.2 is below the default minimum of 1.0, which stands in for the negative one.
TEST_F(TimedTexts, PreferencesThatAreNotNumbersOrNegativeGiveTheMinimum) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    struct Case {
        float perLetter, minimum, seconds;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
        {-1.0f, 2.0f, 2.0f},
        {0.1f, std::numeric_limits<float>::quiet_NaN(), 2.0f}, // 20 x 0.1 over the default minimum 1
        {0.01f, -3.0f, 1.0f},                                  // the default minimum
    };
    for (const Case &c : cases) {
        // Both preferences are written in every round, so no row depends on what the row before it
        // left behind.
        prefs->SetKeyValue<float>(Symbol("Timed Text Seconds Per Letter"), c.perLetter);
        prefs->SetKeyValue<float>(Symbol("Timed Text Min Seconds"), c.minimum);
        EXPECT_FLOAT_EQ(TimedText::GetTextSeconds(String("Twenty characters!!!")), c.seconds)
            << c.perLetter << " " << c.minimum;
    }
}

// --- Order and what each line carries -------------------------------------------------------------

TEST_F(TimedTexts, LinesPlayInOrderEachOnTheLineControllerWithItsSubtitleVoiceAndLipSync) {
    TimedText *text = Start({1, 4, 2, 4, 4});
    // One controller serves all five lines, so this pointer is kept for the whole exchange, and a
    // subtitle counts as started when it sits on this very controller.
    PlaybackController *c = text->mpLineController.get();
    ASSERT_NE(c, nullptr);
    const auto *id = c->GetObjData<DialogInstance::InstanceID>(Symbol("dialog_instance"), false);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->mID, kTimedTextInstance);

    std::vector<int32_t> order;
    std::vector<int32_t> subtitleIDs;
    int32_t seen = 0;
    int32_t endedFrame = -1, frame = 0;
    bool voiceDuringLine4 = false, lipSyncDuringLine4 = false, voiceAfterLine4 = false;
    // The five lines last 1.0 + 4 x 1.5 = 7.0 seconds, or 140 frames. The limit of 200 leaves room
    // for the changes of line and still ends the loop if the text hangs.
    while (!text->IsFinished() && frame < 200) {
        const bool ending = text->mbAdvance;
        Frame();
        ++frame;
        Subtitle *now = text->mpSubtitle;
        if (now != nullptr && now->GetID() != seen && now->GetControllerPtr() == c) {
            order.push_back(now->mhLanguageResource.GetObject()->GetId());
            subtitleIDs.push_back(now->GetID());
            EXPECT_EQ(now->mhLanguageResource.GetHandleObjectInfo()->GetName(),
                      String::FromInt(order.back()) + ".langres");
            EXPECT_EQ(now->miDlgInstanceID, kTimedTextInstance);
            EXPECT_TRUE(now->mSequenceName.empty());
            // The voiced line comes up three times. If a line did not let go of the handle held
            // for the one before, the count would pass 1 here.
            EXPECT_LE(c->mHeldHandleCount, 1) << "held resources do not pile up on the line controller";
            if (endedFrame != -1) {
                EXPECT_EQ(frame, endedFrame) << "the next line starts in the walk after its controller ended";
            }
        }
        seen = SubtitleID(text);
        if (!ending && text->mbAdvance)
            endedFrame = frame;
        // Voice and lip sync are looked for while the controller plays, since a finished line may
        // already have let them go. It is enough to see each of them once during the exchange.
        if (!order.empty() && order.back() == 4 && c->TestFlags(PlaybackController::ePlaying)) {
            voiceDuringLine4 |= Sound::GetCount() == 1 && c->GetObjData<Sound>(text->mLineSoundName, false) != nullptr;
            lipSyncDuringLine4 |=
                mpHeroManager->GetControllers().Contains(Ptr<PlaybackController>(c)) && HoldsLipSync(c);
        }
        if (!order.empty() && order.back() == 2)
            voiceAfterLine4 |= Sound::GetCount() != 0;
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 2, 4, 4}));
    EXPECT_EQ(subtitleIDs.size(), 5u);
    EXPECT_NE(subtitleIDs[0], subtitleIDs[1]) << "each line has a new subtitle";
    EXPECT_TRUE(voiceDuringLine4);
    EXPECT_TRUE(c->TestFlags(0x2000)) << "a voiced line makes the controller a voice";
    EXPECT_TRUE(lipSyncDuringLine4) << "the hero's lips move under the line controller";
    EXPECT_FALSE(voiceAfterLine4) << "the earlier voice was detached before the next line";
    EXPECT_TRUE(text->IsFinished());
    EXPECT_EQ(mInstance.mEndedExchanges, 1) << "the dialog instance was told to go on once";
    std::vector<std::string> created;
    for (int32_t sid : subtitleIDs)
        created.push_back("create " + std::to_string(sid));
    // Begin and end marks go into the same list, so the creates are picked out before they are
    // compared with the subtitles seen.
    std::vector<std::string> heardCreates;
    for (const std::string &h : Heard())
        if (h.rfind("create", 0) == 0)
            heardCreates.push_back(h);
    EXPECT_EQ(heardCreates, created) << "each line was shown in turn";
}

// The sound is attached to the controller under its own anonymous name, so voices on one
// controller do not share a key. The length is the voice's 1.5 seconds, where the text "Hi." alone
// would have given 1.0.
TEST_F(TimedTexts, TheVoiceAttachmentIsUniqueAndTheControllerPlaysExactlyTheVoiceLength) {
    TimedText *text = Start({4});
    Frame();
    PlaybackController *c = text->mpLineController.get();
    EXPECT_NE(text->mLineSoundName, Symbol());
    Sound *sound = c->GetObjData<Sound>(text->mLineSoundName, false);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetAnonName(), text->mLineSoundName);
    EXPECT_FLOAT_EQ(c->GetLength(), 1.5f);
}

// --- Sequences -------------------------------------------------------------------------------------

TEST_F(TimedTexts, TheFirstAndLastLinesWithTextBeginAndEndTheSequence) {
    struct Case {
        std::vector<int32_t> records;
        std::vector<uint32_t> flags;
    } cases[] = {
        {{1, 5, 2}, {Subtitle::eBeginsSequence, 0, Subtitle::eEndsSequence}},
        {{2}, {Subtitle::eBeginsSequence | Subtitle::eEndsSequence}},
        {{5, 1, 5}, {0, Subtitle::eBeginsSequence | Subtitle::eEndsSequence, 0}},
        // A missing record is passed over; the marks go to the line actually played.
        {{99, 1, 2}, {Subtitle::eBeginsSequence, Subtitle::eEndsSequence}},
    };
    for (const Case &c : cases) {
        DialogExchange *exchange = new DialogExchange(&mResource);
        mExchanges.emplace_back(exchange);
        // Built by hand because Exchange() takes an initializer list and the records here come
        // from a vector.
        for (int32_t id : c.records) {
            const int32_t lineID = NewLine(id);
            exchange->mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
        }
        TimedText *text = DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>(exchange));
        std::vector<Played> played = PlayToEnd(text);
        std::vector<uint32_t> flags;
        for (const Played &p : played)
            flags.push_back(p.sequenceFlags);
        // Comparing the whole list also checks how many lines were played: the exchange with 99
        // must give two entries, not three.
        EXPECT_EQ(flags, c.flags);
        DialogUI::Get().Clear();
    }
    EXPECT_TRUE(Subtitle::GetActiveSequences().IsEmpty()) << "every sequence that began ended";
}

// --- Ends ------------------------------------------------------------------------------------------

TEST_F(TimedTexts, AnExchangeOfActionActorsOnlyFinishesOnItsFirstFrame) {
    TimedText *text = Start({6, 6});
    // Lines of action actors are left out when the timed text is made, so they are not counted.
    // With none left, the first frame finishes the text, and the instance is still told.
    EXPECT_EQ(text->mLineCount, 0);
    Frame();
    EXPECT_TRUE(text->IsFinished());
    EXPECT_EQ(mInstance.mEndedExchanges, 1);
}

TEST_F(TimedTexts, MissingRecordsAndLinesArePassedOverAndASpeakerWithoutAgentIsStillShown) {
    // All five are counted, unlike the lines of action actors, because missing ones are found out
    // when their turn comes. Two are then played: record 7, whose speaker has no agent, and record
    // 1.
    TimedText *text = Start({99, 0, 7, 99, 1});
    EXPECT_EQ(text->mLineCount, 5);
    std::vector<Played> played = PlayToEnd(text);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].record, 7);
    EXPECT_EQ(played[1].record, 1);
    EXPECT_TRUE(text->IsFinished());
    EXPECT_EQ(mInstance.mEndedExchanges, 1);
}

// The first line lasts 1.5 seconds, or 30 frames. Finishing in fewer than 10 shows that the skip
// cut it short, and the empty list of lines shows why the other two do not follow.
TEST_F(TimedTexts, ASkipFinishesAfterTheCurrentLine) {
    TimedText *text = Start({2, 1, 1});
    Frame();
    Frame();
    ASSERT_NE(text->mpSubtitle->GetControllerPtr(), nullptr);
    // The id is taken now because the subtitle may be gone by the time the end mark is looked for.
    const int32_t subtitle = text->mpSubtitle->GetID();
    // The classic runtime's skip: the lines emptied and the subtitle marked done.
    text->Skip();
    EXPECT_TRUE(text->mLines.IsEmpty());
    EXPECT_TRUE(text->mpSubtitle->mbDone);
    int32_t frames = 0;
    while (!text->IsFinished() && frames < 100) {
        Frame();
        ++frames;
    }
    EXPECT_TRUE(text->IsFinished());
    EXPECT_LT(frames, 10) << "the done line jumps to its end";
    EXPECT_EQ(mInstance.mEndedExchanges, 1);
    EXPECT_TRUE(Subtitle::GetActiveSequences().IsEmpty()) << "the sequence ended with the skipped line";
    // The skipped line was not the last of the exchange, yet the end must come from its subtitle.
    // Otherwise the sequence it began would stay active.
    EXPECT_NE(std::find(Heard().begin(), Heard().end(), "end " + std::to_string(subtitle)), Heard().end());
}

TEST_F(TimedTexts, ADestroyedTimedTextLeavesNoCallbackAndItsControllerEndsAlone) {
    TimedText *text = Start({4, 1});
    Frame();
    // This count keeps the controller alive after the timed text is deleted, so its callbacks and
    // flags can still be read.
    Ptr<PlaybackController> c = text->mpLineController;
    const int32_t callbacks = c->mStopCallbacks.GetCount();
    ASSERT_GE(callbacks, 3) << "the timed text's, the subtitle's and the lip sync's";
    DialogUI::Get().Clear();
    // The third callback belongs to the lip sync. It has to stay, because the animation goes on
    // playing on the controller until the end.
    EXPECT_EQ(c->mStopCallbacks.GetCount(), callbacks - 2) << "the timed text's and its subtitle's went";
    EXPECT_TRUE(Subtitle::GetList().IsEmpty());
    // 60 frames are 3 seconds, well past the 1.5 seconds of the voice, so the controller reaches
    // its end by itself.
    for (int i = 0; i < 60; ++i)
        Frame();
    EXPECT_TRUE(c->TestFlags(PlaybackController::eFinished)) << "the controller ended without it";
    EXPECT_EQ(mInstance.mEndedExchanges, 0);
    c = nullptr;
}

TEST_F(TimedTexts, ATimedTextDeletedInTheFrameItsControllerStopsLeavesNothingBehind) {
    TimedText *text = Start({1});
    Frame();
    PlaybackController *c = text->mpLineController.get();
    // A stop callback that runs before the timed text's deletes it.
    struct Deleter {
        void OnStop(PlaybackController *) { DialogUI::Get().Clear(); }
    } deleter;
    // Put at the head so that it runs before the timed text's own callback. That one is thus
    // removed from the list while the list is being walked, which the walk has to survive.
    c->mStopCallbacks.AddHead(new Method1<Deleter, PlaybackController, Ptr<Deleter>>(&deleter, &Deleter::OnStop));
    // The line takes 20 frames and the limit is 40. From here on the test asks DialogUI and does
    // not touch its old pointer, since the text is deleted inside one of these frames.
    for (int i = 0; i < 40 && !DialogUI::Get().GetTimedTexts().IsEmpty(); ++i)
        Frame();
    EXPECT_TRUE(DialogUI::Get().GetTimedTexts().IsEmpty());
    Frame();
    EXPECT_EQ(mInstance.mEndedExchanges, 0);
}

TEST_F(TimedTexts, ADialogInstanceThatEndsWhileALinePlaysIsNotTold) {
    TimedText *text = Start({1});
    Frame();
    // mInstance itself lives on in the fixture, so its counter can still be read. The text must
    // look the id up when it ends, find nothing and finish all the same.
    DialogManager::Get().RemoveRunningInstance(kTimedTextInstance);
    PlayToEnd(text);
    EXPECT_TRUE(text->IsFinished());
    EXPECT_EQ(mInstance.mEndedExchanges, 0);
}

// --- Chore mode ------------------------------------------------------------------------------------

TEST_F(TimedTexts, ChoreModePlaysAGeneratedChoreOfTheLinesBackToBack) {
    // The mode is chosen when a timed text is made, so the switch is set before AddTimedText
    // below.
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    DialogExchange *exchange = Exchange({1, 6, 4, 99, 10});
    // The chore: lines 1, 4 and 10 kept, the action actor's and the missing
    // one left out; one chore agent per speaking agent.
    Handle<Chore> handle = TimedText::CreateChore(Ptr<DialogExchange>(exchange));
    Chore *chore = handle.GetObject();
    ASSERT_NE(chore, nullptr);
    ASSERT_EQ(chore->GetNumResources(), 3);
    // 10 letters (the minimum 1.0), the 1.5 s voice, 19 letters (19 x 0.075 = 1.425).
    const float starts[] = {0.0f, 1.0f, 2.5f}, lengths[] = {1.0f, 1.5f, 1.425f};
    const char *names[] = {"1.langres", "4.langres", "10.langres"};
    // The blocks lie back to back: each starts where the one before it ends, 0.0 + 1.0 = 1.0 and
    // then 1.0 + 1.5 = 2.5. The last ends at 2.5 + 1.425 = 3.925, which is the length of the
    // chore.
    for (int i = 0; i < 3; ++i) {
        ChoreResource *r = chore->GetResource(i);
        EXPECT_EQ(r->mResName, String(names[i]));
        EXPECT_FLOAT_EQ(r->mResLength, lengths[i]);
        ASSERT_EQ(r->mBlocks.GetSize(), 1);
        EXPECT_FLOAT_EQ(r->mBlocks[0].mStartTime, starts[i]);
        EXPECT_FLOAT_EQ(r->mBlocks[0].mEndTime, starts[i] + lengths[i]);
    }
    EXPECT_FLOAT_EQ(chore->mLength, 3.925f);
    ASSERT_EQ(chore->GetNumAgents(), 2);
    EXPECT_EQ(chore->GetChoreAgent(0)->mAgentName, String("hero"));
    EXPECT_EQ(chore->GetChoreAgent(0)->mResources.GetSize(), 2);
    EXPECT_EQ(chore->GetChoreAgent(1)->mAgentName, String("keeper"));
    EXPECT_EQ(handle.GetHandleObjectInfo()->GetName(), String());
    EXPECT_EQ(chore->GetOwnerInfo(), handle.GetHandleObjectInfo());
    // A chore made directly by CreateChore is the test's to delete. Its owner entry points to the
    // handle's record, so it is cleared before the handle lets that record go.
    chore->SetOwnerInfo(nullptr);
    handle.Clear();
    delete chore;

    TimedText *text = DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>(exchange));
    ASSERT_TRUE(text->IsChoreMode());
    PlaybackController *c = text->mpChoreController.get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(text->mpLineController.get(), nullptr);
    // The same bit that the subtitles look for on their topmost controller, where it lets silent
    // lines show.
    EXPECT_TRUE(c->TestFlags(0x400000));
    EXPECT_EQ(c->GetPriority(), 9900);
    Chore *playing = c->GetObjData<Chore>(Symbol("TimedText-generated chore"), false);
    ASSERT_NE(playing, nullptr);
    // Which line shows when: one subtitle at a time, in order, each of the instance.
    std::vector<int32_t> shown;
    bool voiced = false, lipSync = false;
    int32_t frames = 0;
    while (!text->IsFinished() && frames < 200) {
        Frame();
        ++frames;
        int32_t visible = 0;
        // In chore mode the lines have their subtitles on controllers of their own, so the whole
        // list is walked, and those with a live contribution above zero count as visible.
        for (Subtitle *s = Subtitle::GetList().GetHead(); s != nullptr; s = Subtitle::SubtitleList::Next(s)) {
            PlaybackController *line = s->GetControllerPtr();
            if (line == nullptr || !(line->GetLiveContribution() > 0.0f))
                continue;
            ++visible;
            EXPECT_EQ(s->miDlgInstanceID, kTimedTextInstance);
            const int32_t id = s->mhLanguageResource.GetObject()->GetId();
            // A line stays up for many frames. Noting an id only when it differs from the last one
            // leaves the order of the lines.
            if (shown.empty() || shown.back() != id)
                shown.push_back(id);
            if (id == 4) {
                voiced |= Sound::GetCount() >= 1 && line->TestFlags(0x2000);
                lipSync |= HoldsLipSync(line);
            }
        }
        // No two blocks overlap, so two visible subtitles would mean that a line stayed up past
        // its end. None at all is allowed, at the start and the end.
        EXPECT_LE(visible, 1) << "frame " << frames;
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{1, 4, 10}));
    EXPECT_TRUE(voiced);
    EXPECT_TRUE(lipSync);
    EXPECT_TRUE(text->IsFinished());
    EXPECT_EQ(mInstance.mEndedExchanges, 1);
    // 3.925 s of chore at 50 ms frames, and a few frames to start and end.
    EXPECT_GE(frames, 79);
    // 3.925 / 0.05 = 78.5, so at least 79 frames are needed. The upper bound allows five more.
    EXPECT_LE(frames, 84);
    DialogUI::Get().Clear();
    EXPECT_EQ(playing->GetOwnerInfo(), nullptr) << "destruction clears the chore's owner entry";
}

TEST_F(TimedTexts, ChoreModeWithoutKeptLinesFinishesAtOnceAndTheSwitchKeepsRunningTextsAsTheyAre) {
    // Started before the switch is set, and must stay in line mode to its end although the flag
    // changes after its first frame.
    TimedText *lines = Start({1, 2});
    Frame();
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    // An action actor and a missing record leave nothing to put in a chore, so no controller is
    // made, and one frame later the text is finished.
    TimedText *empty = Start({6, 99});
    EXPECT_TRUE(empty->IsChoreMode());
    EXPECT_EQ(empty->mpChoreController.get(), nullptr);
    Frame();
    EXPECT_TRUE(empty->IsFinished());
    EXPECT_FALSE(lines->IsChoreMode());
    std::vector<Played> rest = PlayToEnd(lines);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().record, 2) << "the line-mode text plays its second line";
    // One report from each text, including the one that had nothing to play.
    EXPECT_EQ(mInstance.mEndedExchanges, 2);
    EXPECT_FALSE(Logged("zero length"));
}

TEST_F(TimedTexts, TheScriptSwitchIsNeverCleared) {
    // Starts out clear because TearDown sets the flags back to 0 after each test.
    EXPECT_FALSE(TimedText::UsesCreateChores());
    DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
    EXPECT_TRUE(TimedText::UsesCreateChores());
    EXPECT_EQ(DialogUI::GetTimedTextFlags(), TimedText::CreateChoresFlag);
}

// --- Bad input ---------------------------------------------------------------------------------

TEST_F(TimedTexts, ALongExchangeAndAnEmptyOneFinish) {
    DialogExchange *exchange = new DialogExchange(&mResource);
    mExchanges.emplace_back(exchange);
    // Missing records and markup-only lines take turns, so a gap has to be passed over before each
    // of the 500 lines that play.
    for (int32_t i = 0; i < 1000; ++i) {
        const int32_t lineID = NewLine((i % 2 == 0) ? 99 : 5);
        exchange->mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
    }
    TimedText *text = DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>(exchange));
    EXPECT_EQ(text->mLineCount, 1000);
    // -1 means that no line of the exchange has any text, so no line can begin or end a sequence.
    EXPECT_EQ(text->miFirstTextLine, -1);
    // 500 markup-only lines of 1 s each.
    std::vector<Played> played = PlayToEnd(text, 500 * 25);
    EXPECT_EQ(played.size(), 500u);
    EXPECT_TRUE(text->IsFinished());
    // A null exchange is accepted: the text finishes on its first frame, and CreateChore answers
    // with an empty handle.
    TimedText *none = DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>());
    Frame();
    EXPECT_TRUE(none->IsFinished());
    EXPECT_FALSE(TimedText::CreateChore(Ptr<DialogExchange>()).GetHandleObjectInfo());
}

TEST_F(TimedTexts, RandomExchangesPlayToTheEndWithNothingLeftOver) {
    // The seed is fixed and the numbers are taken with % straight from the generator, whose output
    // the standard defines. A failing round therefore comes back the same on each run and with
    // each standard library.
    std::mt19937 random(78);
    const int32_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99, 0};
    int32_t finished = 0;
    for (int32_t round = 0; round < 200; ++round) {
        // The first 150 rounds run in line mode and the last 50 in chore mode.
        if (round == 150)
            DialogUI::GetTimedTextFlags() |= TimedText::CreateChoresFlag;
        // A few timed texts at once, of 0 to 5 random lines each.
        const int32_t count = 1 + static_cast<int32_t>(random() % 3);
        std::vector<TimedText *> texts;
        for (int32_t t = 0; t < count; ++t) {
            DialogExchange *exchange = new DialogExchange(&mResource);
            mExchanges.emplace_back(exchange);
            const int32_t lines = static_cast<int32_t>(random() % 6);
            for (int32_t l = 0; l < lines; ++l) {
                const int32_t id = ids[random() % std::size(ids)];
                const int32_t lineID = id != 0 ? NewLine(id) : MissingLineID();
                exchange->mElems.Add(DialogExchange::ExchangeElem{lineID, DialogExchange::eLine});
            }
            texts.push_back(DialogUI::Get().AddTimedText(kTimedTextInstance, Ptr<DialogExchange>(exchange)));
        }
        // Some rounds are cut short by deleting everything mid-line.
        const bool cut = random() % 5 == 0;
        // The longest exchange is five lines of 1.5 seconds, or 150 frames, so a round that uses
        // all 400 has hung. A cut round stops after 10 frames, half a second in, before even the
        // shortest line can end.
        for (int32_t frame = 0; frame < 400; ++frame) {
            bool all = true;
            for (TimedText *t : texts)
                all &= t->IsFinished();
            if (all || (cut && frame == 10))
                break;
            Frame();
        }
        // As the classic runtime releases an instance's texts: generated chores end with them.
        for (TimedText *t : texts) {
            // Counted before Clear(), which deletes the timed texts and leaves the pointers in
            // this list dead.
            finished += t->IsFinished() ? 1 : 0;
            if (t->mpChoreController)
                t->mpChoreController->DoPlaybackEnd();
        }
        DialogUI::Get().Clear();
        for (int i = 0; i < 3; ++i)
            Frame();
        EXPECT_TRUE(Subtitle::GetList().IsEmpty()) << round;
    }
    // Some 400 texts are started, on average two a round, and about a fifth of the rounds are cut.
    // The bound makes sure that most of the texts really did play to their end.
    EXPECT_GT(finished, 300);
    // 2.5 seconds is longer than any single line, so line controllers that lost their text in a
    // cut round can run out and take their voices with them before the sounds are counted.
    for (int i = 0; i < 50; ++i)
        Frame();
    EXPECT_EQ(Sound::GetCount(), 0);
    PlaybackController::KillAll();
    EXPECT_EQ(PlaybackController::GetCount(), 0);
}

} // namespace
