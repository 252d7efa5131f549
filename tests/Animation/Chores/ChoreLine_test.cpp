// Chores that play language lines ("<id>.langres" tracks of the current language database): the
// track's controller becomes a voice line of priority 10000 with one subtitle named after the
// chore, the line's lip-sync animation and its voice; silent lines and the track bits that leave
// lip sync out; the stand-alone voice of a line and its speaker's lip sync; a newer line without
// lip sync of its own falls back to its agent's "Mumble Mouth Animation" and adds the agent's
// "Phoneme Base Animation". The sound system runs
// on the layer's loopback device.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Acting/ActorAgentMapper.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Dialog/Classic/DialogInstance.h"
#include "Language/LanguageDB.h"
#include "Language/LanguageRes.h"
#include "Language/LanguageResource.h"
#include "Language/LanguageSubsystem.h"
#include "Language/Subtitle.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"
#include "tests/Sound/WavTestSupport.h"

using namespace chore_play_test;

namespace {

// Plays voice lines through chores and directly, then inspects what hangs on the resulting
// controllers: priority, flags, held animations, subtitles, sounds and nested chores. SetUp builds
// the world the tests share: a loopback sound system, a two-second voice, a lip-sync animation, a
// database of three lines and a speaker-to-agent map. Chore tests start playback, mostly through
// PlayLine, and read the results from the track's controller and from the global Subtitle and
// Sound lists. Because those lists, the current dialog instance and the agent overrides are
// global, a test that plays several chores must end one before starting the next, and TearDown
// resets the rest.
class ChoreLineTest : public ChorePlayFixture {
protected:
    void SetUp() override {
        ChorePlayFixture::SetUp();
        InstallLanguageSubsystem();
        // The output configuration has to be in place before SoundSystem::Initialize, which opens
        // the sound output; set later, it would miss the initialization that the tests depend on.
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        ASSERT_TRUE(SoundSystem::Initialize());
        mFs.mDirectory.Put("greet.wav", wav_test::SilentWav(96000)); // 2 s
        // The animation lasts as long as the voice, and the chores use the same 2.0 length. The
        // pointer is kept so that Holds can look for exactly this animation on a controller.
        mLipSync = FileAnimation("greet_line.anm", 2.0f, {Curve("mouth", {{0.0f, 0.0f}, {2.0f, 1.0f}})});
        // Lines: 2 voiced with its lip sync, 3 the same but silent, 4 without voice or animation.
        LanguageDatabase database;
        struct L {
            int32_t id;
            uint32_t flags;
            bool media;
        } lines[] = {{2, 0, true}, {3, LanguageResource::eIsSilent, true}, {4, 0, false}};
        for (const L &l : lines) {
            LanguageResource &line = database.mLanguageResources[l.id];
            line.SetId(l.id);
            line.SetPrefix(String("HERO"));
            line.SetText(String("Hello, visitor! Welcome."));
            line.SetFlags(Flags(l.flags));
            if (l.media) {
                line.mhVoiceData.SetByName(String("greet.wav"));
                line.mhAnimation.SetByName(String("greet_line.anm"));
            }
        }
        std::string body;
        // The database goes through serialization: it is written as a file and made current by
        // name, so the tests work on what was loaded, not on the local object, which ends with
        // SetUp.
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, database, "lines.langdb", body));
        LanguageDatabase::SetCurrent(String("lines.langdb"));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
        // The speaker "HERO" is the agent "hero".
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        ActorAgentMapper actors;
        actors.SetActorAgent(String("HERO"), String("hero"));
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, actors, "actors.aam", body));
        // The preference stores the name of the mapper file, not the mapper itself. A speaker is
        // thus found in steps: prefix "HERO", the file named here, then agent "hero", which is
        // also the role name the chores use.
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("actors.aam"));
        // Messages logged while setting up must not count in the tests that search the log for
        // failed loads.
        mLog.Clear();
    }
    // The order matters. The base fixture is torn down first so that its controllers let go of
    // their sounds and subtitles, and the two counts are checked before SoundSystem::Shutdown, so
    // that a sound left behind shows up instead of vanishing with the system. The dialog instance
    // ID and the name overrides are static and would otherwise carry over into the next test.
    void TearDown() override {
        DialogInstance::SetCurrentInstanceID(-1);
        DialogInstance::GetAgentNameOverrides().Clear();
        ChorePlayFixture::TearDown();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        EXPECT_EQ(Sound::GetCount(), 0) << "the sounds went with their controllers";
        EXPECT_TRUE(Subtitle::GetList().IsEmpty()) << "the subtitles went with their controllers";
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }

    // Plays a chore of one line track with the given track bits; answers the track's controller.
    PlaybackController *PlayLine(const char *line, uint32_t trackFlags, Ptr<PlaybackController> &controller) {
        // The chore has one track, so the first child of its controller is that track's
        // controller. The result is a raw pointer kept alive through the parent, so the caller
        // must hold on to the controller argument while using it. The {0} in the role is the index
        // of the track in the chore's resource list.
        ChoreResource *track = Resource(line, 2.0f);
        track->mFlags.mFlags |= trackFlags;
        Chore *chore = FileChore("greet.chore", 2.0f, {track}, {Role("hero", {0})});
        // EXPECT is used here because the ASSERT macros return without a value and so do not
        // compile in a function that returns a pointer.
        EXPECT_NE(Start(chore, controller), nullptr);
        controller->Play();
        return controller->mpFirstChild.get();
    }
    // The controller's held handles are records, not animations, so the search compares each of
    // them with the animation's owner record.
    bool Holds(PlaybackController *c, Animation *animation) const {
        for (int32_t i = 0; i < c->mHeldHandleCount; ++i)
            if (c->mpHeldHandles[i] == animation->GetOwnerRecord())
                return true;
        return false;
    }
    // Returns null both for no subtitle and for more than one, so a non-null result proves there
    // is exactly one.
    static Subtitle *OnlySubtitle() {
        return Subtitle::GetList().GetCount() == 1 ? Subtitle::GetList().GetHead() : nullptr;
    }

    Animation *mLipSync = nullptr;
};

TEST_F(ChoreLineTest, ALineTrackGetsAVoiceControllerASubtitleItsLipSyncAndItsVoice) {
    Ptr<PlaybackController> chore;
    PlaybackController *track = PlayLine("2.langres", 0x100 | 0x200, chore);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetPriority(), 10000);
    EXPECT_TRUE(track->TestFlags(0x2000));
    Subtitle *subtitle = OnlySubtitle();
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->GetControllerPtr(), track);
    EXPECT_EQ(subtitle->mSequenceName, String("greet.chore"));
    // The track bits 0x100 and 0x200 together come out as 3 in the subtitle's sequence flags. The
    // next test passes 0, 0x2 and 0x400 and expects 0, so those bits must not leak into this
    // field.
    EXPECT_EQ(subtitle->mSequenceFlags, 3u);
    // No dialog instance is current here, so the subtitle records -1 and, as checked at the end,
    // the controller carries no "dialog_instance" data.
    EXPECT_EQ(subtitle->miDlgInstanceID, -1);
    EXPECT_EQ(subtitle->GetPrefix(), String("HERO"));
    EXPECT_TRUE(Holds(track, mLipSync)) << "the lip-sync animation plays under the line";
    ASSERT_EQ(Sound::GetCount(), 1);
    EXPECT_EQ(Sound::GetList().GetHead()->GetPlaybackController(), track);
    EXPECT_EQ(track->GetObjData<DialogInstance::InstanceID>(Symbol("dialog_instance"), false), nullptr);
}

TEST_F(ChoreLineTest, SilentLinesAndTheNoLipSyncBitsLeaveOutWhatTheySay) {
    struct Case {
        const char *line;
        uint32_t bits;
        bool lipSync;
        bool voice;
    } cases[] = {{"3.langres", 0, false, false},
                 {"2.langres", 0x2, false, true},
                 {"2.langres", 0x400, false, true},
                 {"4.langres", 0, false, false}};
    for (const Case &c : cases) {
        mLog.Clear();
        SCOPED_TRACE(std::string(c.line) + " bits " + std::to_string(c.bits));
        Ptr<PlaybackController> chore;
        PlaybackController *track = PlayLine(c.line, c.bits, chore);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->GetPriority(), 10000);
        ASSERT_NE(OnlySubtitle(), nullptr) << "every line gets its subtitle";
        EXPECT_EQ(OnlySubtitle()->mSequenceFlags, 0u);
        EXPECT_EQ(Holds(track, mLipSync), c.lipSync);
        EXPECT_EQ(Sound::GetCount(), c.voice ? 1 : 0);
        // Missing media are looked for without a failed load.
        for (const auto &l : mLog.Get())
            EXPECT_EQ(l.text.find("Failed to load"), std::string::npos) << l.text;
        // The subtitle and sound counts are global, so leftovers from this pass would spoil the
        // next one. The chore is stopped, ended and released, and two frames run before both lists
        // are required to be empty. The track pointer must not be used after this.
        chore->Stop();
        chore->DoPlaybackEnd();
        chore = nullptr;
        Frame();
        Frame();
        ASSERT_EQ(Sound::GetCount(), 0);
        ASSERT_TRUE(Subtitle::GetList().IsEmpty());
    }
}

TEST_F(ChoreLineTest, TheCurrentDialogInstanceNamesTheLineAndEveryAttachmentHasItsOwnName) {
    // The instance is set before the chore starts, so that both subtitles are created with 7 as
    // their instance ID.
    DialogInstance::SetCurrentInstanceID(7);
    Ptr<PlaybackController> chore;
    ChoreResource *a = Resource("2.langres", 2.0f);
    ChoreResource *b = Resource("4.langres", 2.0f);
    Chore *two = FileChore("two.chore", 2.0f, {a, b}, {Role("hero", {0, 1})});
    ASSERT_NE(Start(two, chore), nullptr);
    chore->Play();
    ASSERT_EQ(Subtitle::GetList().GetCount(), 2);
    std::set<std::string> names;
    for (Subtitle *s = Subtitle::GetList().GetHead(); s != nullptr; s = Subtitle::SubtitleList::Next(s)) {
        EXPECT_EQ(s->miDlgInstanceID, 7);
        PlaybackController *c = s->GetControllerPtr();
        ASSERT_NE(c, nullptr);
        for (ObjOwner::ObjData *d = c->GetFirstObjData(); d != nullptr; d = ObjOwner::GetNextObjData(d))
            if (d->mpType == GetMetaClassDescription<Subtitle>() || d->mpType == GetMetaClassDescription<Sound>())
                names.insert(std::to_string(d->mName.GetCRC()));
    }
    EXPECT_EQ(names.size(), 3u) << "two subtitles and one sound, each under a name of its own";
}

TEST_F(ChoreLineTest, AStandAloneVoicePlaysTheLineWithItsSpeakersLipSync) {
    ASSERT_NE(AnimationManager::GetOrCreate(mpHero), nullptr);
    LanguageResource *line = Handle<LanguageResource>(String("2.langres")).GetObject();
    ASSERT_NE(line, nullptr);
    // The returned controller belongs to the voice alone, with no chore around it. Its
    // contribution is the argument, 0.5, its length is that of the two-second sound, and its name
    // is the voice file's and not the line's.
    Ptr<PlaybackController> voice = line->PlayVoice(0.5f);
    ASSERT_TRUE(voice);
    EXPECT_TRUE(voice->TestFlags(0x2000));
    EXPECT_TRUE(voice->TestFlags(PlaybackController::ePlaying));
    EXPECT_FLOAT_EQ(voice->GetLength(), 2.0f);
    EXPECT_FLOAT_EQ(voice->GetContribution(), 0.5f);
    EXPECT_EQ(voice->mName, Symbol("greet.wav"));
    ASSERT_EQ(Sound::GetCount(), 1);
    EXPECT_EQ(Sound::GetList().GetHead()->GetPlaybackController(), voice.get());
    voice->Stop();
    voice->DoPlaybackEnd();
    voice = nullptr;
    Frame();

    // A line without a voice plays nothing.
    LanguageResource *mute = Handle<LanguageResource>(String("4.langres")).GetObject();
    ASSERT_NE(mute, nullptr);
    EXPECT_FALSE(mute->PlayVoice(1.0f));

    // The speaker: the prefix's agent, or the classic runtime's override of it.
    Ptr<PlaybackController> c = NewController();
    EXPECT_TRUE(LanguageResource::ApplyLipsyncAnimation(line, String(), c.get()));
    // The override is keyed by the agent name that the map yields, "hero", and not by the prefix
    // "HERO". The speaker is now resolved as HERO, hero, nobody, and since no such agent exists
    // the call that succeeded just above fails.
    DialogInstance::GetAgentNameOverrides()[String("hero")] = String("nobody");
    EXPECT_FALSE(LanguageResource::ApplyLipsyncAnimation(line, String(), c.get())) << "no agent of that name";
    EXPECT_FALSE(LanguageResource::ApplyLipsyncAnimation(mute, String(), c.get()));
    c->DoPlaybackEnd();
}

TEST_F(ChoreLineTest, ANewerLineWithAnAliasSoundsTheAliasWhileItsSubtitleKeepsItsOwnRecord) {
    const uint32_t own = MakeLanguageResID(1, 1, 1), alias = MakeLanguageResID(1, 1, 2);
    LanguageDB db;
    LanguageResLocal variant;
    variant.mPrefix = "HERO";
    variant.mText = "Hello, visitor! Welcome.";
    // The first record has no voice or animation of its own and even carries eNoAnim. The lip sync
    // and sound expected below can therefore come only through the alias, and the flag on the
    // first record must not suppress them.
    LanguageRes &first = db.mLanguageResources[ULong32(own)];
    first.mID = own;
    first.mIDAlias = alias;
    first.mLocalData.Add(variant);
    first.mFlags.Set(LanguageRes::eNoAnim);
    LanguageRes &second = db.mLanguageResources[ULong32(alias)];
    second.mID = alias;
    second.mLocalData.Add(variant);
    second.mhVoiceData.SetByName(String("greet.wav"));
    second.mhAnimation.SetByName(String("greet_line.anm"));
    const String name = first.GetResourceName();

    Ptr<PlaybackController> chore;
    PlaybackController *track = PlayLine(name.c_str(), 0, chore);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->GetPriority(), 10000);
    Subtitle *subtitle = OnlySubtitle();
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(subtitle->mhLanguageRes.GetHandleObjectInfo(), nullptr);
    EXPECT_EQ(subtitle->mhLanguageRes.GetObjectName(), name) << "the subtitle keeps its own record";
    // The newer and the older kind of line have separate handles in a subtitle; for a newer line
    // the older one stays null.
    EXPECT_TRUE(subtitle->mhLanguageResource.IsNull());
    EXPECT_TRUE(Holds(track, mLipSync)) << "the alias's lip sync";
    EXPECT_EQ(Sound::GetCount(), 1) << "the alias's voice";
    // The records live in the local db, so the chore is ended and two frames run while it still
    // exists.
    chore->Stop();
    chore->DoPlaybackEnd();
    chore = nullptr;
    Frame();
    Frame();
}


// A newer line's mouth: its own lip sync when it has one, else the agent's "Mumble Mouth
// Animation" (its animation, else its chore played inside the track); the agent's "Phoneme Base
// Animation" (animation, else chore) joins either. A silent line and the no-lip-sync bits take
// none of them, and a line without lip sync whose agent has no mumble takes only the base.
TEST_F(ChoreLineTest, ANewerLineWithoutLipSyncMumblesAndEveryLineGetsItsPhonemeBase) {
    Animation *mumble = FileAnimation("mumble.anm", 2.0f, {Curve("mouth", {{0.0f, 0.0f}, {2.0f, 1.0f}})});
    Animation *base = FileAnimation("base.anm", 2.0f, {Curve("jaw", {{0.0f, 0.0f}, {2.0f, 1.0f}})});
    // The animation the two chores play.
    FileAnimation("mumble_nested.anm", 2.0f, {Curve("lips", {{0.0f, 0.0f}, {2.0f, 1.0f}})});
    // Both chores play an animation separate from mumble.anm and base.anm, so a chore case cannot
    // pass for an animation case: Holds looks for those two, and the nested chores are told apart
    // by name.
    FileChore("mumble.chore", 2.0f, {Resource("mumble_nested.anm", 2.0f)}, {Role("hero", {0})});
    FileChore("base.chore", 2.0f, {Resource("mumble_nested.anm", 2.0f)}, {Role("hero", {0})});

    const uint32_t talking = MakeLanguageResID(1, 1, 1), mute = MakeLanguageResID(1, 1, 2),
                   quiet = MakeLanguageResID(1, 1, 3);
    LanguageDB db;
    LanguageResLocal variant;
    variant.mPrefix = "HERO";
    variant.mText = "Hello, visitor! Welcome.";
    LanguageRes &withLipSync = db.mLanguageResources[ULong32(talking)];
    withLipSync.mID = talking;
    withLipSync.mLocalData.Add(variant);
    withLipSync.mhVoiceData.SetByName(String("greet.wav"));
    withLipSync.mhAnimation.SetByName(String("greet_line.anm"));
    // This record has a voice but no animation, which is what makes it fall back to the mumble.
    LanguageRes &without = db.mLanguageResources[ULong32(mute)];
    without.mID = mute;
    without.mLocalData.Add(variant);
    without.mhVoiceData.SetByName(String("greet.wav"));
    LanguageRes &silent = db.mLanguageResources[ULong32(quiet)];
    silent.mID = quiet;
    silent.mLocalData.Add(variant);
    silent.mFlags.Set(LanguageRes::eIsSilent);
    const String withName = withLipSync.GetResourceName(), withoutName = without.GetResourceName(),
                 silentName = silent.GetResourceName();

    enum Mouth { eNone, eAnim, eChore };
    // The two Mouth fields say what the agent is given before the pass, the five bools what the
    // track must then hold. In the third row, for example, the agent has a mumble chore and no
    // base, so mumbleChore alone is true. The line is a reference, so the name strings must
    // outlive the table.
    struct Case {
        const char *label;
        const String &line;
        uint32_t bits;
        Mouth mumbleGiven, baseGiven;
        bool lipSync, mumbleAnim, mumbleChore, baseAnim, baseChore;
    } cases[] = {
        {"own lip sync beats the mumble", withName, 0, eAnim, eAnim, true, false, false, true, false},
        {"no lip sync: the mumble animation", withoutName, 0, eAnim, eAnim, false, true, false, true, false},
        {"no lip sync: the mumble chore", withoutName, 0, eChore, eNone, false, false, true, false, false},
        {"the base's chore when it has no animation", withName, 0, eNone, eChore, true, false, false, false, true},
        {"no lip sync, no mumble: only the base", withoutName, 0, eNone, eAnim, false, false, false, true, false},
        {"silent: nothing", silentName, 0, eAnim, eAnim, false, false, false, false, false},
        {"bit 0x2: nothing", withoutName, 0x2, eAnim, eAnim, false, false, false, false, false},
        {"bit 0x400: nothing", withName, 0x400, eAnim, eAnim, false, false, false, false, false},
    };
    PropertySet *props = mpHero->GetProperties();
    ASSERT_NE(props, nullptr);
    // Removing the key first keeps the value of an earlier pass from surviving. For eNone the key
    // stays absent altogether, instead of holding an empty AnimOrChore.
    auto give = [&](const char *key, Mouth mouth, const char *anim, const char *chore) {
        props->RemoveKey(Symbol(key));
        AnimOrChore value;
        if (mouth == eAnim)
            value.SetAnimation(Handle<Animation>(String(anim)));
        else if (mouth == eChore)
            value.SetChore(Handle<Chore>(String(chore)));
        if (mouth != eNone)
            props->SetKeyValue<AnimOrChore>(Symbol(key), value);
        // A removal takes effect at the next dispatch of the sets' changes.
        PropertySet::ProcessModifiedSets();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The properties must be settled before PlayLine, because the mouth is chosen from them
        // when the line starts.
        give("Mumble Mouth Animation", c.mumbleGiven, "mumble.anm", "mumble.chore");
        give("Phoneme Base Animation", c.baseGiven, "base.anm", "base.chore");
        Ptr<PlaybackController> chore;
        PlaybackController *track = PlayLine(c.line.c_str(), c.bits, chore);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(Holds(track, mLipSync), c.lipSync);
        EXPECT_EQ(Holds(track, mumble), c.mumbleAnim);
        EXPECT_EQ(Holds(track, base), c.baseAnim);
        // A chore plays inside the track as a nested instance of its own.
        std::set<std::string> nestedChores;
        // The object pointer in the attached data carries no type of its own, so the type is
        // compared before the cast to ChoreInst.
        for (ObjOwner::ObjData *d = track->GetFirstObjData(); d != nullptr; d = ObjOwner::GetNextObjData(d))
            if (d->mpType == GetMetaClassDescription<ChoreInst>())
                if (Chore *played = static_cast<ChoreInst *>(d->mpObject)->GetChore())
                    nestedChores.insert(played->mName.c_str());
        EXPECT_EQ(nestedChores.count("mumble.chore"), c.mumbleChore ? 1u : 0u);
        EXPECT_EQ(nestedChores.count("base.chore"), c.baseChore ? 1u : 0u);
        // The two counts look for known names only; this check also catches a nested chore of some
        // other name.
        EXPECT_EQ(nestedChores.empty(), !c.mumbleChore && !c.baseChore);
        chore->Stop();
        chore->DoPlaybackEnd();
        chore = nullptr;
        Frame();
        Frame();
    }
    // The keys sit on the hero's own property set, so they are taken off again, and the dispatch
    // that follows makes the removal take effect.
    props->RemoveKey(Symbol("Mumble Mouth Animation"));
    props->RemoveKey(Symbol("Phoneme Base Animation"));
    PropertySet::ProcessModifiedSets();
}

} // namespace
