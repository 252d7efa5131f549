// Generating an exchange's chore from its lines: the tracks' times against the timelines that
// tools/generators/exchange_chore_times.py computes independently in single precision (after
// WinCRT::SRand of each case's seed), the agents and their actor bindings, the saved file against
// the chore writer's bytes for the same records, the two agent passes, and every warning and
// error line of the generation. Voices are 16-bit WAV files whose lengths the sound system reads
// on its loopback device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Acting/ActorAgentMapper.h"
#include "Acting/StyleGuide.h"
#include "Dialog/Classic/DialogResource.h"
#include "Dialog/Classic/ExchangeChoreGeneration.h"
#include "GameApp/GameEngine.h"
#include "Language/LanguageSubsystem.h"
#include "Platform/Audio/Fmod.h"
#include "Platform/CRT/WinCRT.h"
#include "Sound/SoundSystem.h"
#include "tests/Scene/SceneTestSupport.h"
#include "tests/Sound/WavTestSupport.h"

namespace exchange_chore_test {

// The id ties a line together: the voice is "<id>.wav", the expected track is "<id>.langres", and
// the prefix is the speaking actor's name, which need not be the agent's name.
struct ExchangeLine {
    int32_t id;
    const char *prefix;
    const char *text;
    int32_t ms; // the voice's length; -1: the database lacks the record
};
// Expected start and end of one track in seconds. A line need not have a track, so a case can hold
// fewer of these than lines; FiveLines has four.
struct ExchangeTrack {
    int32_t id;
    float start;
    float end;
};
// The order of tracks is part of the expectation: tracks[i] is compared with the chore's resource
// i, and the agents' resource indices are checked against the same positions.
struct ExchangeCase {
    const char *name;
    uint32_t seed;
    float pausePreference; // negative: the preference is absent
    std::vector<ExchangeLine> lines;
    // Used just to work out which lines should yield no agent, with an exact comparison of names.
    // The map that generation reads comes from SetUp, which registers NARRATOR, so a name listed
    // here has to be registered there as well.
    std::vector<const char *> actionActors;
    std::vector<ExchangeTrack> tracks;
    float length;
};

#include "exchange_chore_times.inc"

// Channel of most messages counted below. The warning about two actors on one agent arrives with
// an empty channel instead, so a zero count here does not cover it.
constexpr const char kChannel[] = "Dialog System";

// Tests build their input in a fixed order: UseLines makes the database current, WriteOldChore
// puts a chore file in place, and MakeExchange then reads both by id and name. The log is cleared
// last, so that counts cover the call under test alone.
class ExchangeChores : public scene_test::SceneFixture {
protected:
    // The base fixture comes first because the file directory, the cache and the log used here are
    // its own. Preferences must exist before UseActors, which stores the map's name in them, and
    // the loopback output is chosen before the sound system starts.
    void SetUp() override {
        SceneFixture::SetUp();
        InstallLanguageSubsystem();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        ASSERT_TRUE(SoundSystem::Initialize());
        UseActors({{"HERO", "hero"}, {"KEEPER", "keeper"}}, {"NARRATOR"});
        // Empty style guides for the two mapped actors.
        for (const char *name : {"hero.style", "keeper.style"}) {
            // An empty guide is enough: generation needs to find one for the actor, and a missing
            // one would add an error line to tests that expect a silent channel.
            StyleGuide guide;
            std::string body;
            ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, guide, name, body));
        }
        // Messages logged during the setup itself must not enter the tests' counts.
        mLog.Clear();
    }
    // The exchange goes first, since it holds a handle to a cached chore, and the cache is flushed
    // after it. The output configuration returns to its default once the sound system is down, and
    // the base fixture closes last.
    void TearDown() override {
        mResource.reset();
        LanguageDatabase::ReleaseCurrent();
        GameEngine::ReleasePreferences();
        mpCache->FlushAll();
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneFixture::TearDown();
    }

    // The game's actor-to-agent map ("actors.aam", named by the preference).
    void UseActors(std::initializer_list<std::pair<const char *, const char *>> actors,
                   std::initializer_list<const char *> actionActors) {
        // Builds a whole new map each time, so a second call in a test replaces the actors from
        // SetUp rather than adding to them.
        ActorAgentMapper map;
        for (const auto &[actor, agent] : actors)
            map.SetActorAgent(String(actor), String(agent));
        for (const char *action : actionActors)
            map.AddActionActor(String(action));
        std::string body;
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, map, "actors.aam", body));
        // The file keeps its name between calls, so a map already in the cache would still hold
        // the earlier actors without this reload.
        Handle<ActorAgentMapper>(String("actors.aam")).GetHandleObjectInfo()->Reload();
        GameEngine::GetPrefsSet()->SetKeyValue<String>(Symbol("Actor to Agent Map"), String("actors.aam"));
    }

    // The current language database of the lines that have a record, each with its voice
    // "<id>.wav" of that many milliseconds at 48 kHz.
    void UseLines(const std::vector<ExchangeLine> &lines) {
        LanguageDatabase db;
        for (const ExchangeLine &l : lines) {
            // With no record and no voice file, the proxy in MakeExchange has nothing to read for
            // this id.
            if (l.ms < 0)
                continue;
            // Indexing creates the record under the id; SetId then gives the record the same
            // number, so the key and the record agree.
            LanguageResource &record = db.mLanguageResources[l.id];
            record.SetId(l.id);
            record.mPrefix = l.prefix;
            record.mText = l.text;
            // 48 samples make one millisecond, so a line of 400 ms gets 19200 zero samples. Their
            // content is irrelevant, as the tests look at the length alone.
            mFs.mDirectory.Put(std::to_string(l.id) + ".wav",
                               wav_test::Pcm16Wav(std::vector<int16_t>(size_t(l.ms) * 48, 0)));
        }
        db.InvalidateIndex();
        // A database of a new name each time: making the current name current again keeps the
        // database that was read.
        const std::string name = "lines" + std::to_string(++mDatabases) + ".langdb";
        std::string body;
        ASSERT_TRUE(metastream_test::WriteBody(mFs.mDirectory, db, name.c_str(), body));
        LanguageDatabase::SetCurrent(String(name.c_str()));
        ASSERT_NE(LanguageDatabase::GetCurrent(), nullptr);
    }

    // A chore file that generation must empty first: an old speaker with a line track and an
    // animation, and a bystander with its own animation.
    void WriteOldChore(const std::string &name) {
        // Agents refer to resources by position, so the order of the names below matters: 0 is the
        // old line track, 1 the old speaker's animation and 2 the bystander's.
        Chore chore;
        chore.mName = name.c_str();
        for (const char *resName : {"9.langres", "wave.anm", "walk.anm"}) {
            auto *r = new ChoreResource();
            r->mResName = resName;
            r->mhObject.SetByName(String(resName));
            r->mBlocks.Add(ChoreResource::Block(0.0f, 2.0f, false, 1.0f, false));
            chore.AddResource(r);
        }
        auto *keeper = new ChoreAgent();
        keeper->mAgentName = "keeper";
        // A recognisable stale actor: a test that finds OLD afterwards knows that nothing rebound
        // this agent.
        keeper->mAABinding.mActorName = Symbol("OLD");
        keeper->AddResourceIndex(0);
        keeper->AddResourceIndex(1);
        chore.AddAgent(keeper);
        auto *sidekick = new ChoreAgent();
        sidekick->mAgentName = "sidekick";
        sidekick->AddResourceIndex(2);
        chore.AddAgent(sidekick);
        chore.SetLength(0.0f);
        WriteChore(chore, name);
    }
    // Writes the chore as a save writes it (the stream's default form).
    static void WriteChore(Chore &chore, const std::string &name) {
        // The M: path leads to the same directory as mFs.mDirectory, which is how a test can fetch
        // the written bytes with Get. A failed ASSERT here leaves this helper only; the calling
        // test goes on.
        MetaStream stream;
        ASSERT_TRUE(stream.Open(String(("M:\\" + name).c_str()), MetaStream::eMetaStream_Write));
        ASSERT_EQ(PerformMetaSerialize(&chore, &stream), eMetaOpSucceed);
        ASSERT_TRUE(stream.Close());
    }

    // An exchange of the lines (in order) playing the named chore ("" for none).
    DialogExchange *MakeExchange(const std::vector<ExchangeLine> &lines, const std::string &chore) {
        // Replacing the resource destroys the previous exchange with it, so a pointer from an
        // earlier call is dead after this line. The fixture owns the result; callers must not
        // delete it.
        mResource.reset(new DialogResource());
        DialogExchange *exchange = mResource->CreateExchange();
        for (const ExchangeLine &l : lines) {
            DialogLine *line = exchange->AddLine();
            // The id has to be set before the refresh, which looks it up in the current language
            // database. UseLines must therefore have run before this for a line to receive its
            // text and speaker.
            line->mLangResProxy.mLangID = l.id;
            line->mLangResProxy.RefreshFromDB();
            // A line without a record keeps its speaker in its own copy.
            if (l.ms < 0)
                line->mLangResProxy.mPrefix = l.prefix;
        }
        // With an empty name the handle stays as the exchange created it, which gives the tests
        // their case of a chore that was never set.
        if (!chore.empty())
            exchange->mhChore = Handle<Chore>(String(chore.c_str()));
        return exchange;
    }

    // Everything for one generated case; answers the exchange.
    DialogExchange *Prepare(const ExchangeCase &c) {
        // The database precedes the exchange because MakeExchange refreshes its proxies from it,
        // and the chore file exists before a handle names it.
        UseLines(c.lines);
        WriteOldChore(std::string(c.name) + ".chore");
        if (c.pausePreference >= 0.0f)
            GameEngine::GetPrefsSet()->SetKeyValue<float>(Symbol(kPauseKey), c.pausePreference);
        DialogExchange *exchange = MakeExchange(c.lines, std::string(c.name) + ".chore");
        // Seeded after the other preparation, so that the first random number drawn by generation
        // is the first of this seed. A draw in between would shift the gaps away from the expected
        // timeline.
        WinCRT::SRand(c.seed);
        mLog.Clear();
        return exchange;
    }
    // Prepare stores this key and leaves it set; a test that runs several cases has to remove it
    // between them.
    static constexpr const char *kPauseKey = "Acting-Command Pause Default Length";

    // Counts exact matches of the whole text at level 0. A null channel stands for the empty one,
    // so a message that moved to another channel or level is not counted.
    int Count(const std::string &text, const char *channel) {
        int n = 0;
        for (const auto &line : mLog.Get())
            if (line.text == text && line.level == 0 && line.channel == (channel != nullptr ? channel : ""))
                ++n;
        return n;
    }
    // Takes every level and text on the channel. Paired with Count, it shows that no message came
    // besides the expected ones.
    int CountChannel(const char *channel) {
        int n = 0;
        for (const auto &line : mLog.Get())
            n += line.channel == channel ? 1 : 0;
        return n;
    }
    // The chore as its file holds it now, read afresh.
    Chore *Reread(const std::string &name) {
        // Without the reload the handle could answer with the chore that generation has just
        // changed in memory, and a check on it would say nothing about what was saved.
        Handle<Chore> handle{String(name.c_str())};
        handle.GetHandleObjectInfo()->Reload();
        return handle.GetObject();
    }

    // Owns the exchange that MakeExchange returns, and so the lines and proxies that records in
    // the tests point to.
    std::unique_ptr<DialogResource> mResource;
    // Makes each database name in a test new: lines1.langdb, lines2.langdb and so on.
    int mDatabases = 0;
};

// The language id of a "<id>.langres" track.
int32_t TrackId(const ChoreResource *r) { return std::atoi(r->mResName.c_str()); }

TEST_F(ExchangeChores, TracksStartWhereTheIndependentTimelinePutsThem) {
    for (const ExchangeCase *c : kAllCases) {
        SCOPED_TRACE(c->name);
        DialogExchange *exchange = Prepare(*c);
        ASSERT_TRUE(exchange->GenerateChoreContents(nullptr));
        EXPECT_EQ(CountChannel(kChannel), 0) << "every actor is mapped and has its style guide";
        // The memory pass has to come first, since the second one reloads the chore from its file.
        // Both must meet the same expectations, so a value lost in saving shows up under "as
        // saved".
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "in memory" : "as saved");
            Chore *chore = pass == 0 ? exchange->mhChore.GetObject() : Reread(std::string(c->name) + ".chore");
            ASSERT_NE(chore, nullptr);
            // An equal count also proves that the three resources from WriteOldChore are gone.
            ASSERT_EQ(chore->GetNumResources(), int(c->tracks.size()));
            for (int i = 0; i < chore->GetNumResources(); ++i) {
                const ChoreResource *r = chore->GetResource(i);
                EXPECT_EQ(r->mResName, String((std::to_string(c->tracks[i].id) + ".langres").c_str()));
                EXPECT_EQ(r->mhObject.GetObjectName(), r->mResName);
                ASSERT_EQ(r->mBlocks.GetSize(), 1);
                // Times are sums of several floats, so a few units in the last place are allowed.
                // The length below is one division and must match exactly, as in 400 ms giving
                // 0.4f.
                EXPECT_FLOAT_EQ(r->mBlocks[0].mStartTime, c->tracks[i].start) << r->mResName;
                EXPECT_FLOAT_EQ(r->mBlocks[0].mEndTime, c->tracks[i].end) << r->mResName;
                // A track lasts its voice: whole milliseconds over 1000.
                for (const ExchangeLine &l : c->lines) {
                    if (l.id == c->tracks[i].id) {
                        EXPECT_EQ(r->mResLength, float(l.ms) / 1000.0f) << r->mResName;
                    }
                }
            }
            EXPECT_FLOAT_EQ(chore->mLength, c->length);
            // One agent per speaking agent, in the order of the lines, bound to its speaker,
            // playing exactly its lines' tracks; the old bystander is gone.
            std::vector<std::string> agents;
            // Agents are expected in order of first speech, each once: KEEPER, HERO, KEEPER gives
            // keeper, hero. A line without a database record still counts, because its speaker is
            // known from the proxy's own copy.
            for (const ExchangeLine &l : c->lines) {
                bool action = false;
                for (const char *a : c->actionActors)
                    action = action || std::string(a) == l.prefix;
                // Any speaker other than HERO is taken for the keeper, so the cases may use just
                // these two names besides their action actors.
                std::string agent = std::string(l.prefix) == "HERO" ? "hero" : "keeper";
                if (!action && std::find(agents.begin(), agents.end(), agent) == agents.end())
                    agents.push_back(agent);
            }
            ASSERT_EQ(chore->GetNumAgents(), int(agents.size()));
            for (int a = 0; a < chore->GetNumAgents(); ++a) {
                const ChoreAgent *agent = chore->GetChoreAgent(a);
                EXPECT_EQ(std::string(agent->mAgentName.c_str()), agents[a]);
                const char *actor = agents[a] == "hero" ? "HERO" : "KEEPER";
                EXPECT_EQ(agent->mAABinding.mActorName, Symbol(actor));
                // The binding's agent name is the name of the chore, not that of the agent playing
                // in it.
                EXPECT_EQ(agent->mAABinding.mAgentName, Symbol(chore->mName));
                // Collects the positions of the tracks whose line this actor speaks, in ascending
                // order. An agent whose lines have no track is expected with an empty list.
                std::vector<int> expected;
                for (int i = 0; i < int(c->tracks.size()); ++i)
                    for (const ExchangeLine &l : c->lines)
                        if (l.id == c->tracks[i].id && std::string(l.prefix) == actor)
                            expected.push_back(i);
                std::vector<int> got;
                for (int i = 0; i < agent->GetNumResources(); ++i)
                    got.push_back(agent->GetResourceIndex(i));
                EXPECT_EQ(got, expected) << agents[a];
            }
        }
        // The preference outlives the exchange; left in place, it would change the pauses of a
        // following case that expects the key to be absent.
        if (c->pausePreference >= 0.0f)
            GameEngine::GetPrefsSet()->RemoveKey(Symbol(kPauseKey));
    }
}

TEST_F(ExchangeChores, TheFiveLineExchangeAfterSeedOneMatchesItsWorkedNumbers) {
    // The worked example: tracks at 0, 3.2, 4.0 + the first gap of seed 1 (rand 41) and that
    // plus the 1.0 s line and its 1.0 s inner pause.
    ASSERT_EQ(kFiveLines.tracks.size(), 4u);
    // A random gap is a quarter second plus up to a tenth, scaled by the largest CRT random
    // number, 32767. A draw of 41 gives about 0.250125 s, so the third track starts near 4.250125
    // and the fourth near 6.250125.
    const float gap = 0.25f + 0.1f * 41.0f / 32767.0f;
    EXPECT_FLOAT_EQ(kFiveLines.tracks[0].start, 0.0f);
    EXPECT_FLOAT_EQ(kFiveLines.tracks[1].start, 3.2f);
    // The table is checked against the hand-worked numbers before the generated chore is. Floats
    // between 4 and 8 lie about 4.8e-7 apart, so this tolerance admits roughly two steps of
    // rounding.
    EXPECT_NEAR(kFiveLines.tracks[2].start, 4.0f + gap, 1e-6f);
    EXPECT_NEAR(kFiveLines.tracks[3].start, 6.0f + gap, 1e-6f);
    DialogExchange *exchange = Prepare(kFiveLines);
    ASSERT_TRUE(exchange->GenerateChoreContents(nullptr));
    Chore *chore = exchange->mhChore.GetObject();
    ASSERT_NE(chore, nullptr);
    ASSERT_EQ(chore->GetNumResources(), 4);
    EXPECT_NEAR(chore->GetResource(2)->mBlocks[0].mStartTime, 4.0f + gap, 1e-6f);
    // The chore ends half a second after the last track starts: 6.5 plus the gap, about 6.750125
    // s.
    EXPECT_NEAR(chore->mLength, 6.5f + gap, 1e-6f);
}

TEST_F(ExchangeChores, TheSavedFileIsTheChoreWritersBytesForTheSameRecords) {
    DialogExchange *exchange = Prepare(kFiveLines);
    ASSERT_TRUE(exchange->GenerateChoreContents(nullptr));
    // The same chore built directly from the independent timeline.
    Chore expected;
    expected.mName = "FiveLines.chore";
    // The keeper is added before the hero because generation creates agents in the order they
    // first speak. Another order would change the bytes even with equal contents.
    auto *keeper = new ChoreAgent();
    keeper->mAgentName = "keeper";
    keeper->mAABinding.mActorName = Symbol("KEEPER");
    keeper->mAABinding.mAgentName = Symbol("FiveLines.chore");
    auto *hero = new ChoreAgent();
    hero->mAgentName = "hero";
    hero->mAABinding.mActorName = Symbol("HERO");
    hero->mAABinding.mAgentName = Symbol("FiveLines.chore");
    // Resources go in by timeline order, so the loop index is also the resource index given to the
    // agent. Track 22 is the hero's; the others belong to the keeper.
    for (size_t i = 0; i < kFiveLines.tracks.size(); ++i) {
        const ExchangeTrack &t = kFiveLines.tracks[i];
        auto *r = new ChoreResource();
        r->mVersion = 1;
        r->mResName = (std::to_string(t.id) + ".langres").c_str();
        r->mhObject.SetByName(r->mResName);
        // The voice's length is kept in the resource apart from its block's times, and it has to
        // be filled in for the bytes to agree.
        for (const ExchangeLine &l : kFiveLines.lines) {
            if (l.id == t.id)
                r->mResLength = float(l.ms) / 1000.0f;
        }
        r->mBlocks.Add(ChoreResource::Block(t.start, t.end, false, 1.0f, false));
        ASSERT_TRUE(expected.AddResource(r));
        (t.id == 22 ? hero : keeper)->AddResourceIndex(int(i));
    }
    ASSERT_TRUE(expected.AddAgent(keeper));
    ASSERT_TRUE(expected.AddAgent(hero));
    expected.mLength = kFiveLines.length;
    WriteChore(expected, "expected.chore");
    const std::string saved = mFs.mDirectory.Get("FiveLines.chore");
    // Two empty strings would compare equal, so the saved file is first shown to have content.
    ASSERT_FALSE(saved.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
    EXPECT_TRUE(saved == mFs.mDirectory.Get("expected.chore"));
}

TEST_F(ExchangeChores, PreparingClearsTheNamedAgentsBindingAndLineTracksIgnoringCase) {
    // Two kinds of case difference are tried: the record says "keeper" for the agent "Keeper", and
    // one of its line tracks ends in ".LANGRES". The animation at index 1 is shared by both
    // agents, which tests that removal renumbers each agent's list.
    Chore chore;
    chore.mName = "prep.chore";
    for (const char *name : {"1.langres", "wave.anm", "2.LANGRES", "3.langres"}) {
        auto *r = new ChoreResource();
        r->mResName = name;
        chore.AddResource(r);
    }
    auto *keeper = new ChoreAgent();
    keeper->mAgentName = "Keeper";
    keeper->mAABinding.mActorName = Symbol("KEEPER");
    keeper->mAABinding.mAgentName = Symbol("x");
    for (int i : {0, 1, 2})
        keeper->AddResourceIndex(i);
    chore.AddAgent(keeper);
    auto *sidekick = new ChoreAgent();
    sidekick->mAgentName = "sidekick";
    sidekick->mAABinding.mActorName = Symbol("SIDEKICK");
    sidekick->AddResourceIndex(1);
    sidekick->AddResourceIndex(3);
    chore.AddAgent(sidekick);
    WriteChore(chore, "prep.chore");
    // The exchange has no lines; the pass takes the agents to prepare from the records it is
    // handed.
    DialogExchange *exchange = MakeExchange({}, "prep.chore");
    DCArray<DialogExchange::LineInfo> records;
    records.Emplace()->mAgentName = "keeper";
    exchange->PrepChoreAgents(records);
    Chore *prepared = exchange->mhChore.GetObject();
    ASSERT_NE(prepared, nullptr);
    // Resources 0 and 2 are removed, so wave.anm moves from 1 to 0 and 3.langres from 3 to 1. The
    // latter is a line track too, but it survives because no record names its agent.
    ASSERT_EQ(prepared->GetNumResources(), 2);
    EXPECT_EQ(prepared->GetResource(0)->mResName, String("wave.anm"));
    EXPECT_EQ(prepared->GetResource(1)->mResName, String("3.langres"));
    const ChoreAgent *k = prepared->GetChoreAgent(0);
    EXPECT_EQ(k->mAABinding.mActorName, Symbol());
    EXPECT_EQ(k->mAABinding.mAgentName, Symbol());
    // The keeper held 0, 1 and 2; what remains is the animation, under its new index 0.
    ASSERT_EQ(k->GetNumResources(), 1);
    EXPECT_EQ(k->GetResourceIndex(0), 0);
    const ChoreAgent *s = prepared->GetChoreAgent(1);
    EXPECT_EQ(s->mAABinding.mActorName, Symbol("SIDEKICK")) << "an agent no record names keeps its binding";
    ASSERT_EQ(s->GetNumResources(), 2);
    // The sidekick's 1 and 3 become 0 and 1. Indices left unadjusted would point at the wrong
    // resource or past the end.
    EXPECT_EQ(s->GetResourceIndex(0), 0);
    EXPECT_EQ(s->GetResourceIndex(1), 1);
}

TEST_F(ExchangeChores, ABadChoreHandleStopsEveryPassWithItsLine) {
    UseLines({{21, "HERO", "Hello.", 400}});
    // Two ways for a handle to be bad: no name at all, and a name for which there is no file.
    struct Case {
        const char *chore;
    } cases[] = {{""}, {"ghost.chore"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chore);
        DialogExchange *exchange = MakeExchange({{21, "HERO", "Hello.", 400}}, c.chore);
        // Cleared once per case, not between the calls, so the final count of three sums up all
        // four of them.
        mLog.Clear();
        EXPECT_FALSE(exchange->GenerateChoreContents(nullptr));
        EXPECT_EQ(Count("DialogExchange::GenerateChoreContentsError, GenerateChore called with invalid chore handle",
                        kChannel),
                  1);
        DCArray<DialogExchange::LineInfo> records;
        records.Emplace()->mAgentName = "hero";
        exchange->PrepChoreAgents(records);
        EXPECT_EQ(Count("DialogExchange::PrepChoreAgents Error - PrepChoreAgents called with a bad chore handle",
                        kChannel),
                  1);
        exchange->AutoActChoreAgents(records);
        EXPECT_EQ(Count("DialogExchange::AutoActChoreAgents: Error, called with invalid chore handle", kChannel), 1);
        // This is the overload that takes line records. It reports failure through its result
        // alone, whereas the passes before it each log a line.
        EXPECT_FALSE(exchange->GenerateChoreContents(records)) << "the line pass ends at once";
        EXPECT_EQ(CountChannel(kChannel), 3) << "the line pass says nothing";
    }
    EXPECT_FALSE(mFs.mDirectory.Has("ghost.chore")) << "nothing is saved";
}

TEST_F(ExchangeChores, WarningsAndErrorsOfTheLineRecordsEachInAFixture) {
    const std::string gen = "DialogExchange::GenerateChoreContents";
    // A handle with a name but no file behind it: the style map does have an entry for the actor,
    // yet it leads to no guide.
    StyleGuideRef ghost;
    ghost.mhStyleGuide.SetByName(String("ghost.style"));
    StyleGuideRef real;
    real.mhStyleGuide.SetByName(String("hero.style"));
    // Each case reaches a different message. STRANGER has neither map entry nor guide and logs two
    // lines; HERO is mapped, so just the bad handle is reported; the empty speaker is given a real
    // guide, which leads past the missing-guide error to the one about the map entry.
    struct Case {
        const char *what;
        ExchangeLine line;
        bool ghostStyle; // the style map gives the actor a guide that does not exist
        bool emptyStyle; // the style map gives the empty actor a guide
        std::vector<std::pair<std::string, const char *>> lines; // text, channel
        const char *agent;
    } cases[] = {
        {"an actor without a map entry and without a guide",
         {21, "STRANGER", "Who goes there?", 400},
         false,
         false,
         {{"Warning: no actor to agent map set up for agent \"stranger\"", kChannel},
          {gen + ": Error, Unable to locate style guide for actor stranger.", kChannel}},
         "stranger"},
        {"a style map entry whose guide does not exist",
         {22, "HERO", "Hello.", 400},
         true,
         false,
         {{gen + ": Error, Style guide handle is not set for actor hero.  Cannot process line b/c agent is unknown.",
           kChannel}},
         "hero"},
        {"a guide for a line without a speaker",
         {23, "", "Somebody speaks.", 400},
         false,
         true,
         {{"Warning: no actor to agent map set up for agent \"\"", kChannel},
          {gen + ": Error, Style guide for actor  unknown due to lack of actor/agent map entry.  Cannot process "
                 "line b/c agent is unknown.",
           kChannel}},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UseLines({c.line});
        const std::string name = "case" + std::to_string(c.line.id) + ".chore";
        WriteOldChore(name);
        DialogExchange *exchange = MakeExchange({c.line}, name);
        // Keys are actor names in lower case, so the line's "HERO" is looked up as "hero".
        Map<String, StyleGuideRef> styles;
        if (c.ghostStyle)
            styles[String("hero")] = ghost;
        if (c.emptyStyle)
            styles[String("")] = real;
        mLog.Clear();
        // The messages only report: the line keeps its record, its track and its agent.
        EXPECT_TRUE(exchange->GenerateChoreContents(&styles));
        for (const auto &[text, channel] : c.lines)
            EXPECT_EQ(Count(text, channel), 1) << text;
        // The total equals the number of listed messages, so an extra message on the channel fails
        // the case.
        EXPECT_EQ(CountChannel(kChannel), int(c.lines.size()));
        Chore *chore = Reread(name);
        ASSERT_NE(chore, nullptr);
        // The old keeper and sidekick are both gone, and the one agent left is the line's own,
        // even when its name is empty.
        ASSERT_EQ(chore->GetNumAgents(), 1);
        EXPECT_EQ(std::string(chore->GetChoreAgent(0)->mAgentName.c_str()), c.agent);
        ASSERT_EQ(chore->GetNumResources(), 1);
        EXPECT_EQ(chore->GetResource(0)->mResName, String((std::to_string(c.line.id) + ".langres").c_str()));
        // The binding keeps the speaker as the line spells it, while the agent made for an
        // unmapped actor has the name in lower case: STRANGER is bound to "stranger".
        EXPECT_EQ(chore->GetChoreAgent(0)->mAABinding.mActorName, Symbol(c.line.prefix));
    }
}

TEST_F(ExchangeChores, TwoActorsOnOneAgentBindTheFirstAndWarnOnceForTheSecond) {
    // Replaces the map from SetUp with one that sends both KEEPER and GUARD to the agent "keeper".
    UseActors({{"HERO", "hero"}, {"KEEPER", "keeper"}, {"GUARD", "keeper"}}, {"NARRATOR"});
    // The third line returns to the first actor. It must neither rebind the agent nor repeat the
    // warning, which is why exactly one is expected.
    const std::vector<ExchangeLine> lines = {
        {21, "KEEPER", "Halt.", 300}, {22, "GUARD", "Who goes there?", 300}, {23, "KEEPER", "Pass.", 300}};
    UseLines(lines);
    WriteOldChore("gate.chore");
    // The guard's guide is the keeper's.
    Map<String, StyleGuideRef> styles;
    // SetUp writes guides for hero and keeper alone. This entry supplies one for the guard, and
    // the zero count on the dialog channel depends on it.
    styles[String("guard")].mhStyleGuide.SetByName(String("keeper.style"));
    DialogExchange *exchange = MakeExchange(lines, "gate.chore");
    mLog.Clear();
    ASSERT_TRUE(exchange->GenerateChoreContents(&styles));
    EXPECT_EQ(Count("Warning - In Chore \"gate.chore\", Chore agent \"keeper\" is associated with more than one actor: "
                    "\"KEEPER\" and \"GUARD\".  Chore will use \"KEEPER\".",
                    nullptr),
              1);
    EXPECT_EQ(CountChannel(kChannel), 0);
    Chore *chore = Reread("gate.chore");
    ASSERT_NE(chore, nullptr);
    ASSERT_EQ(chore->GetNumAgents(), 1);
    EXPECT_EQ(chore->GetChoreAgent(0)->mAABinding.mActorName, Symbol("KEEPER"));
    // The guard's track stays with the shared agent: the conflict affects the binding, not which
    // lines are played.
    EXPECT_EQ(chore->GetChoreAgent(0)->GetNumResources(), 3);
}

TEST_F(ExchangeChores, LinesOfActionActorsOnlyEmptyTheChoreAndSaveNothing) {
    // The second speaker is written in lower case and must still be recognised as the registered
    // NARRATOR.
    const std::vector<ExchangeLine> lines = {{24, "NARRATOR", "Night falls.", 700}, {25, "narrator", "Cold.", 300}};
    UseLines(lines);
    WriteOldChore("narration.chore");
    const std::string before = mFs.mDirectory.Get("narration.chore");
    DialogExchange *exchange = MakeExchange(lines, "narration.chore");
    mLog.Clear();
    EXPECT_TRUE(exchange->GenerateChoreContents(nullptr));
    // Looks at the chore in memory on purpose. The file still holds the old agents and tracks, so
    // a reload would bring them back.
    Chore *chore = exchange->mhChore.GetObject();
    ASSERT_NE(chore, nullptr);
    EXPECT_EQ(chore->GetNumAgents(), 0);
    EXPECT_EQ(chore->GetNumResources(), 0);
    EXPECT_EQ(mFs.mDirectory.Get("narration.chore"), before) << "no passes, no save";
    EXPECT_EQ(CountChannel(kChannel), 0);
}

TEST_F(ExchangeChores, ALineWhoseAgentTheChoreLacksBindsNothing) {
    UseLines({{21, "HERO", "Hello.", 400}});
    WriteOldChore("lack.chore");
    DialogExchange *exchange = MakeExchange({{21, "HERO", "Hello.", 400}}, "lack.chore");
    // The record is made by hand and given to the binding pass directly. PrepChoreAgents does not
    // run, so the chore still has its old agents and the stale binding.
    DCArray<DialogExchange::LineInfo> records;
    DialogExchange::LineInfo *record = records.Emplace();
    record->mAgentName = "nobody";
    // The record borrows the proxy from the exchange's line, so the exchange must stay alive while
    // the records are in use.
    record->mpTextProxy = &exchange->GetLine(0)->mLangResProxy;
    mLog.Clear();
    exchange->AutoActChoreAgents(records);
    EXPECT_EQ(CountChannel(kChannel), 0);
    // The warning about several actors has no channel, so the count above would miss it and the
    // text is searched for instead.
    EXPECT_FALSE(mLog.Contains("Warning - In Chore"));
    Chore *chore = exchange->mhChore.GetObject();
    ASSERT_NE(chore, nullptr);
    EXPECT_EQ(chore->FindAgent(String("nobody")), -1);
    // Agent 0 is the old keeper. Its unchanged binding shows that an unknown agent name did not
    // fall through to an existing agent.
    EXPECT_EQ(chore->GetChoreAgent(0)->mAABinding.mActorName, Symbol("OLD"));
}

} // namespace exchange_chore_test
