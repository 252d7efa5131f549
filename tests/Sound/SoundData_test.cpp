// Sound data: names resolved to their twins, resources by name through the object cache, the
// implementation chosen by the end of the name, streams and loaded sounds by the flags, use
// counting with its refusal, statistics, and trimming of the layer's memory from the least
// recently used idle data on.
#include "Core/Heap.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/Handle.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Sound/SoundData.h"
#include "tests/Sound/SoundTestSupport.h"

namespace sound_test {
namespace {

class SoundDataTest : public SoundFixture {
protected:
    // Half a second of a 440 Hz mono tone at 48000 Hz, 24000 samples in all, which is why the
    // tests that store these bytes expect a length of 0.5.
    static std::string ShortWav() { return sound_tool::WriteWav(sound_tool::Tone(440.0, 0.5, 48000, 1, 0.5)); }
};

// Each row removes the best remaining candidate from the row before, so together they pin the
// search order: the name itself, then vox, aud, wav and mid. With only y.wav present, x.dsp has
// neither itself nor a twin and resolves to an empty name.
TEST_F(SoundDataTest, ANameResolvesToItselfElseToItsTwinsInOrder) {
    struct Case {
        std::vector<std::string> files;
        const char *name;
        const char *expected;
    };
    const Case cases[] = {
        {{"x.dsp", "x.vox"}, "x.dsp", "x.dsp"},
        {{"x.vox", "x.aud", "x.wav", "x.mid"}, "x.dsp", "x.vox"},
        {{"x.aud", "x.wav", "x.mid"}, "x.dsp", "x.aud"},
        {{"x.wav", "x.mid"}, "x.dsp", "x.wav"},
        {{"x.mid"}, "x.dsp", "x.mid"},
        {{"y.wav"}, "x.dsp", ""},
        {{"x.wav"}, "x", "x.wav"}, // a name without an extension gains one
    };
    for (const Case &c : cases) {
        // The files of one case exist only during that case. If x.vox stayed behind from the
        // second row, it would win the third, where x.aud is expected.
        for (const std::string &file : c.files)
            Put(file, "bytes");
        EXPECT_EQ(std::string(SoundData::ResolveName(String(c.name)).c_str()), c.expected) << c.name;
        for (const std::string &file : c.files)
            mFiles.mDirectory.DeleteFile(String(file.c_str()));
    }
}

TEST_F(SoundDataTest, ResourcesLoadByNameThroughTheCacheWithTheResolvedName) {
    Put("x.wav", ShortWav());
    // The handle asks for x.dsp while only x.wav exists, so the load has to go through the name
    // resolution, and the data then carries the name of the file found.
    Handle<SoundData> twin(String("x.dsp"));
    SoundData *data = twin.GetObject();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data->GetName().c_str()), "x.wav");
    EXPECT_EQ(data->GetOwnerInfo(), twin.GetHandleObjectInfo());
    // This check has to come before the length and the sound are asked for, because either request
    // may open the file on demand; no CreateImpl is called here.
    EXPECT_EQ(data->GetImpl(), nullptr) << "nothing is opened until it is used";
    EXPECT_NEAR(data->GetLength(), 0.5f, 1e-6f);
    ASSERT_NE(data->GetFmodSound(), nullptr);

    Handle<SoundData> missing(String("nowhere.wav"));
    EXPECT_EQ(missing.GetObject(), nullptr);
    EXPECT_TRUE(missing.GetHandleObjectInfo()->IsFailed());
    // The existence operation gets no object, only the class description and the name in the
    // struct, so it can be asked before anything is loaded. It follows the twins as loading does:
    // x.mid counts as existing because of x.wav.
    MetaOpExistsData exists;
    exists.mName = "x.mid";
    PerformMetaOperation(nullptr, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpExists, &exists);
    EXPECT_TRUE(exists.mbResult) << "its wav twin exists";
    exists.mName = "nowhere.ogg";
    PerformMetaOperation(nullptr, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpExists, &exists);
    EXPECT_FALSE(exists.mbResult);
    float length = 0.0f;
    EXPECT_EQ(PerformMetaOperation(data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpGetLength, &length),
              eMetaOpSucceed);
    EXPECT_NEAR(length, 0.5f, 1e-6f);
    // Starts at 7 so that the 0 checked below can only come from the operation having written it.
    int32_t zero = 7;
    EXPECT_EQ(PerformMetaOperation(data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpMarker30, &zero),
              eMetaOpSucceed);
    EXPECT_EQ(zero, 0);
}

// All three files hold the same WAV bytes, so any difference in the outcome comes from the name
// alone. The ending is compared with its case: X.VOX goes to FMOD, which recognises the WAV
// content whatever the file is called, while line.vox and room.aud go to readers that cannot use
// it and end with no sound and length 0.
TEST_F(SoundDataTest, OnlyALowerCaseVoxOrAudEndingIsAnEngineReadKind) {
    Put("X.VOX", ShortWav());
    SoundData upper(String("X.VOX"));
    upper.CreateImpl();
    ASSERT_NE(upper.GetImpl(), nullptr);
    EXPECT_NE(dynamic_cast<SoundDataFmodImpl *>(upper.GetImpl()), nullptr) << "opened by the layer as a file of its own";
    EXPECT_NE(upper.GetFmodSound(), nullptr);
    EXPECT_NEAR(upper.GetLength(), 0.5f, 1e-6f);

    Put("line.vox", ShortWav());
    SoundData voice(String("line.vox"));
    voice.CreateImpl();
    EXPECT_NE(dynamic_cast<SoundDataVoxImpl *>(voice.GetImpl()), nullptr) << "left to the engine's own voice reader";
    EXPECT_EQ(voice.GetFmodSound(), nullptr) << "a WAV file is no voice line";
    EXPECT_EQ(voice.GetLength(), 0.0f);

    Put("room.aud", ShortWav());
    SoundData audio(String("room.aud"));
    audio.CreateImpl();
    EXPECT_NE(dynamic_cast<SoundDataAudImpl *>(audio.GetImpl()), nullptr) << "left to the engine's own audio reader";
    EXPECT_EQ(audio.GetFmodSound(), nullptr);
    EXPECT_EQ(audio.GetLength(), 0.0f);
}

TEST_F(SoundDataTest, FlagsChooseAStreamOrASoundLoadedIntoMemory) {
    Put("music.ogg", sound_tool::WriteOgg(sound_tool::Tone(220.0, 1.0, 48000, 1, 0.5), 0.3f));
    struct Case {
        uint32_t flags;
        bool streamed;
    };
    // Four combinations of two flags: without flags this file is streamed, the memory flag alone
    // loads it whole, and the stream flag wins when both are set.
    for (const Case &c : {Case{0, true}, Case{SoundData::eFlagLoadIntoMemory, false}, Case{SoundData::eFlagStream, true},
                          Case{SoundData::eFlagLoadIntoMemory | SoundData::eFlagStream, true}}) {
        SoundData data(String("music.ogg"));
        // The flags are set before CreateImpl because the choice between stream and loaded sound
        // is made when the sound is opened.
        data.SetFlags(c.flags);
        data.CreateImpl();
        ASSERT_NE(data.GetImpl(), nullptr);
        EXPECT_EQ(data.GetImpl()->IsStreamed(), c.streamed) << c.flags;
        ASSERT_NE(data.GetFmodSound(), nullptr);
        FMOD_MODE mode = 0;
        data.GetFmodSound()->getMode(&mode);
        EXPECT_NE(mode & FMOD_LOOP_NORMAL, 0u);
        int loops = 0;
        data.GetFmodSound()->getLoopCount(&loops);
        // In FMOD a loop count of -1 means looping without end, and it takes effect only together
        // with the loop mode checked above.
        EXPECT_EQ(loops, -1);
        EXPECT_NEAR(data.GetLength(), 1.0f, 1e-6f);
    }
}

TEST_F(SoundDataTest, AFailedDataHasLengthZeroAndNamesTheFileOnce) {
    // The ending selects the FMOD implementation, and opening then fails on the content.
    Put("noise.wav", "this is not a sound file at all, just words");
    SoundData data(String("noise.wav"));
    EXPECT_EQ(data.GetLength(), 0.0f);
    EXPECT_EQ(data.GetFmodSound(), nullptr);
    // Two calls have asked for the sound by now, yet the message may appear once only. Whole lines
    // are compared, so other console output does not disturb the count.
    int lines = 0;
    for (const auto &line : mConsole->Get())
        lines += line.text == "SoundDataFmodImpl::Open: No decoder reads \"noise.wav\"" ? 1 : 0;
    EXPECT_EQ(lines, 1);
    // A data whose opening failed must not stay in the list of loaded implementations.
    EXPECT_EQ(SoundDataImpl::GetListCount(), 0);
}

TEST_F(SoundDataTest, AStreamUsedMoreThanTwiceIsRefusedWithTheLineAndCountsNothing) {
    Put("x.ogg", sound_tool::WriteOgg(sound_tool::Tone(220.0, 1.0, 48000, 1, 0.5), 0.3f));
    SoundData data(String("x.ogg"));
    data.CreateImpl();
    ASSERT_TRUE(data.GetImpl()->IsStreamed());
    EXPECT_TRUE(data.BeginUse());
    EXPECT_TRUE(data.BeginUse());
    // Clears what opening and the two accepted uses may have written, so that the single line
    // expected below belongs to the refusal.
    mConsole->Clear();
    EXPECT_FALSE(data.BeginUse());
    EXPECT_EQ(data.GetUseCount(), 2);
    ASSERT_EQ(mConsole->Get().size(), 1u);
    // The line ends at its "\n"; the recorder keeps the text before it.
    EXPECT_EQ(mConsole->Get()[0].text, "Sound \"x.ogg\" is streamed multiple times!");
    EXPECT_EQ(mConsole->Get()[0].level, 0);
    // Only the two counted uses end.
    data.EndUse(false);
    data.EndUse(false);
    EXPECT_EQ(data.GetUseCount(), 0);
    // A caller may end a use that was refused. The count is already 0 here and has to stay there;
    // at -1 the next use would bring it only to 0 and the data would look idle while playing.
    data.EndUse(false); // the end of the refused use
    EXPECT_EQ(data.GetUseCount(), 0) << "never below 0";
    EXPECT_NE(data.GetImpl(), nullptr) << "music stays loaded until trimming reaches it";
}

TEST_F(SoundDataTest, AVoiceLinesLastUseUnloadsItUnlessKept) {
    Put("line.wav", ShortWav());
    SoundData data(String("line.wav"));
    data.CreateImpl();
    ASSERT_NE(data.GetImpl(), nullptr);
    EXPECT_TRUE(data.BeginUse());
    // Passing true asks for unloading at the last use: the count falls from 1 to 0, the
    // implementation goes and the list is empty. With false, as in the stream test, the data stays
    // loaded.
    data.EndUse(true);
    EXPECT_EQ(data.GetImpl(), nullptr);
    EXPECT_EQ(SoundDataImpl::GetListCount(), 0);
    // Unloading is not final; the same data can be opened again.
    data.CreateImpl();
    EXPECT_TRUE(data.BeginUse());
    // The flag is set while the use is running, which shows that it is consulted when the use
    // ends.
    data.SetFlags(SoundData::eFlagKeep);
    data.EndUse(true);
    EXPECT_NE(data.GetImpl(), nullptr);
}

TEST_F(SoundDataTest, StatisticsAddOneAndTheLength) {
    Put("x.wav", ShortWav());
    SoundData data(String("x.wav"));
    PropertySet stats;
    EXPECT_EQ(PerformMetaOperation(&data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpAddLengthToProperties,
                                   &stats),
              eMetaOpSucceed);
    int32_t count = 0;
    float seconds = 0.0f;
    ASSERT_TRUE(stats.GetKeyValue<int32_t>(Symbol("Number of Sounds"), count, 1));
    ASSERT_TRUE(stats.GetKeyValue<float>(Symbol("Sound Length"), seconds, 1));
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(seconds, 0.5f, 1e-6f);
    // A second run on the same property set adds to the stored values instead of replacing them: 1
    // + 1 sounds and 0.5 + 0.5 seconds.
    PerformMetaOperation(&data, GetMetaClassDescription<SoundData>(), nullptr, eMetaOpAddLengthToProperties, &stats);
    stats.GetKeyValue<int32_t>(Symbol("Number of Sounds"), count, 1);
    stats.GetKeyValue<float>(Symbol("Sound Length"), seconds, 1);
    EXPECT_EQ(count, 2);
    EXPECT_NEAR(seconds, 1.0f, 1e-6f);
}

// The keep flag holds off unloading at the last use and by trimming, but not the destructor. The
// inner scope ends the data's life before the list is counted again.
TEST_F(SoundDataTest, DestroyingAKeptDataStillReleasesItsSound) {
    Put("x.wav", ShortWav());
    {
        SoundData data(String("x.wav"));
        data.CreateImpl();
        data.SetFlags(SoundData::eFlagKeep);
        EXPECT_EQ(SoundDataImpl::GetListCount(), 1);
    }
    EXPECT_EQ(SoundDataImpl::GetListCount(), 0);
}

// Three sounds of 4.5 MiB each loaded into memory: 13.5 MiB, above the 12 MiB at which trimming
// begins.
class SoundTrimTest : public SoundFixture {
protected:
    // The tone lasts 4718592 / 96000 = 49.152 seconds, since 48000 mono samples of 2 bytes make
    // 96000 bytes a second. The sounds are opened in the order a, b, c, which makes mData[0] the
    // least recently used at the start of each test.
    void SetUp() override {
        SoundFixture::SetUp();
        // 4.5 MiB of mono 16-bit samples.
        const sound_tool::Pcm pcm = sound_tool::Tone(50.0, 4.5 * 1024 * 1024 / 96000.0, 48000, 1, 0.1);
        const std::string wav = sound_tool::WriteWav(pcm);
        for (const char *name : {"a.wav", "b.wav", "c.wav"}) {
            Put(name, wav);
            mData.push_back(std::make_unique<SoundData>(String(name)));
            mData.back()->SetFlags(SoundData::eFlagLoadIntoMemory);
            mData.back()->CreateImpl();
            ASSERT_NE(mData.back()->GetFmodSound(), nullptr) << name;
        }
    }
    void TearDown() override {
        // The data must go before the fixture is taken down, so that their sounds are released
        // while what the fixture set up still stands. Left to the member's destructor, that would
        // happen only after TearDown.
        mData.clear();
        SoundFixture::TearDown();
    }
    static int InUse() {
        int current = 0;
        // The figure covers everything FMOD has allocated, not just the three sounds. The blocking
        // argument is true to favour an exact figure over a quick one, as the tests compare
        // differences of it.
        FMOD_Memory_GetStats(&current, nullptr, true);
        return current;
    }
    std::vector<std::unique_ptr<SoundData>> mData;
};

TEST_F(SoundTrimTest, UnloadsTheOldestIdleDataFirstAndStopsBelowTwelveMiB) {
    ASSERT_GT(InUse(), static_cast<int>(SoundSystem::kTrimThreshold));
    const int before = InUse();
    const int freed = SoundSystem::Update();
    EXPECT_EQ(mData[0]->GetImpl(), nullptr) << "the oldest goes";
    EXPECT_NE(mData[1]->GetImpl(), nullptr);
    EXPECT_NE(mData[2]->GetImpl(), nullptr);
    EXPECT_LT(InUse(), static_cast<int>(SoundSystem::kTrimThreshold));
    EXPECT_EQ(freed, before - InUse());
    EXPECT_GE(freed, 4 * 1024 * 1024);
}

TEST_F(SoundTrimTest, AUseMovesADataToTheEndOfTheList) {
    // One use that leaves the data loaded changes the order from a, b, c to b, c, a, so the trim
    // takes b and stops at about 9 MiB.
    EXPECT_TRUE(mData[0]->BeginUse());
    mData[0]->EndUse(false);
    SoundSystem::TrimMemory(false);
    EXPECT_NE(mData[0]->GetImpl(), nullptr) << "used last";
    EXPECT_EQ(mData[1]->GetImpl(), nullptr) << "now the least recently used";
}

// A forced trim ignores the threshold: after a.wav only about 9 MiB remain, and b.wav goes all the
// same. A running use still protects c.wav, until it ends and the second forced trim takes it.
TEST_F(SoundTrimTest, AForcedTrimUnloadsAllThreeAndADataInUseNever) {
    EXPECT_TRUE(mData[2]->BeginUse());
    SoundSystem::TrimMemory(true);
    EXPECT_EQ(mData[0]->GetImpl(), nullptr);
    EXPECT_EQ(mData[1]->GetImpl(), nullptr);
    EXPECT_NE(mData[2]->GetImpl(), nullptr) << "in use";
    mData[2]->EndUse(false);
    SoundSystem::TrimMemory(true);
    EXPECT_EQ(mData[2]->GetImpl(), nullptr);
    EXPECT_EQ(SoundDataImpl::GetListCount(), 0);
}

TEST_F(SoundTrimTest, AKeptDataIsPassedOver) {
    // The flag is added to the existing ones so that the memory flag survives. The data keeps its
    // place at the front, so the trim has to step over it and go on to b.wav rather than stop
    // there.
    mData[0]->SetFlags(mData[0]->GetFlags() | SoundData::eFlagKeep);
    SoundSystem::TrimMemory(false);
    EXPECT_NE(mData[0]->GetImpl(), nullptr);
    EXPECT_EQ(mData[1]->GetImpl(), nullptr);
    EXPECT_NE(mData[2]->GetImpl(), nullptr);
}

TEST_F(SoundTrimTest, BelowTheThresholdATrimOnlyReadsTheStatisticsAndAsksTheHeapForNothing) {
    // The first trim does the real work, from about 13.5 MiB to about 9, so that the second finds
    // nothing to do.
    SoundSystem::TrimMemory(false);
    ASSERT_LT(InUse(), static_cast<int>(SoundSystem::kTrimThreshold));
    // Read after the first trim and the memory check, so that only the idle trim lies between the
    // two readings of this thread's heap calls.
    const uint64_t calls = Heap::GetThreadCallCount();
    EXPECT_EQ(SoundSystem::TrimMemory(false), 0);
    EXPECT_EQ(Heap::GetThreadCallCount(), calls);
}

} // namespace
} // namespace sound_test
