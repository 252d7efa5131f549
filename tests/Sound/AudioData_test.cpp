// Engine audio ("aud"): the header against bytes assembled from the format's table, the resave,
// the Ogg Vorbis part played by the layer against ov_read of the same bytes (each file from its
// own data offset), the failure line, cut files, the scrambled header, and the descriptions of the
// audio type and its handle.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "Animation/Chores/Chore.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "tests/Sound/SoundTestSupport.h"
#include "tools/sound-tool/VoiceWriters.h"

namespace {

using namespace sound_test;

// A read cursor over bytes it does not own: the string must outlive the OggVorbis_File opened on
// it. OggRead and OggSeek keep position between 0 and bytes->size(), so the subtraction in OggRead
// cannot wrap.
struct OggMemory {
    const std::string *bytes;
    size_t position = 0;
};
// Follows fread: copies what is left when less than asked for and returns whole items, not bytes.
// With 10 bytes left, size 4 and count 3, it copies 10 bytes and returns 2. At the end it returns
// 0, which vorbisfile takes as end of stream.
size_t OggRead(void *target, size_t size, size_t count, void *source) {
    auto &in = *static_cast<OggMemory *>(source);
    const size_t n = std::min(size * count, in.bytes->size() - in.position);
    std::memcpy(target, in.bytes->data() + in.position, n);
    in.position += n;
    return size == 0 ? 0 : n / size;
}
// Follows fseek: a target outside the bytes returns -1 and leaves the position alone. The end
// itself is a valid target, since vorbisfile seeks there to learn the stream's length.
int OggSeek(void *source, ogg_int64_t offset, int whence) {
    auto &in = *static_cast<OggMemory *>(source);
    ogg_int64_t target = offset + (whence == SEEK_CUR   ? static_cast<ogg_int64_t>(in.position)
                                   : whence == SEEK_END ? static_cast<ogg_int64_t>(in.bytes->size())
                                                        : 0);
    if (target < 0 || target > static_cast<ogg_int64_t>(in.bytes->size()))
        return -1;
    in.position = static_cast<size_t>(target);
    return 0;
}
// Together with OggSeek this makes the stream seekable for vorbisfile; ov_time_total gives an
// error instead of a length on one that is not.
long OggTell(void *source) { return static_cast<long>(static_cast<OggMemory *>(source)->position); }

// ov_read of the whole stream (16-bit little-endian signed, interleaved), and its length.
std::vector<int16_t> DecodeOgg(const std::string &ogg, double *seconds = nullptr) {
    OggMemory memory{&ogg, 0};
    OggVorbis_File file;
    std::vector<int16_t> out;
    // The close callback is null because the memory belongs to the caller. A failed open returns
    // no samples and leaves *seconds as it was.
    if (ov_open_callbacks(&memory, &file, nullptr, 0, ov_callbacks{&OggRead, &OggSeek, nullptr, &OggTell}) != 0)
        return out;
    if (seconds != nullptr)
        *seconds = ov_time_total(&file, -1);
    char buffer[4096];
    int section = 0;
    for (;;) {
        // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples. The result counts
        // bytes and may be less than the buffer holds; 0 is the end and a negative value an error,
        // and both end the decoding.
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got <= 0)
            break;
        const size_t at = out.size();
        // Bytes to samples: 4096 bytes add 2048 values, counting the channels separately.
        out.resize(at + static_cast<size_t>(got) / 2);
        std::memcpy(out.data() + at, buffer, static_cast<size_t>(got));
    }
    ov_clear(&file);
    return out;
}

// Writes the low byte first whatever the host's order, and exactly sizeof(T) bytes, so the type
// argument sets the field's width: 17 as uint32_t gives 11 00 00 00, 16 as uint16_t gives 10 00
// (hex).
template <class T> void AppendLe(std::string &out, T value) {
    for (size_t i = 0; i < sizeof value; ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

// Copies instead of casting the pointer, as the offset need not be aligned. The caller makes sure
// that four bytes exist at that offset.
int32_t ReadI32(const std::string &bytes, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Counts lines equal to the whole text; a line that merely contains it does not count.
template <class Lines> size_t CountLines(const Lines &lines, const std::string &text) {
    size_t n = 0;
    for (const auto &line : lines)
        n += line.text == text ? 1 : 0;
    return n;
}

class AudioDataTest : public SoundFixture {
protected:
    // A mono tone at 48000 samples per second. The header test's format fields and the sample
    // counts in the playback tests rest on these two numbers: 0.4 s is 19200 samples.
    std::string Ogg(double hz, double seconds) {
        return sound_tool::WriteOgg(sound_tool::Tone(hz, seconds, 48000, 1, 0.5), 0.4f);
    }
};

TEST_F(AudioDataTest, TheHeaderIsTheMembersTheFormatAndTwoZerosThenTheOggRaw) {
    const std::string ogg = Ogg(440.0, 1.0);
    ASSERT_TRUE(sound_tool::WriteAud(ogg, "birds.ogg", String("birds.aud")));
    const std::string file = mFiles.mDirectory.Get("birds.aud");

    // mFilename (a structured member: its block's size word, then the String), mLength, the
    // format fields in the stored order, two zeros, then the Ogg bytes.
    std::string body;
    // The block's size word counts itself: 4 for the word, 4 for the String's length and 9 for
    // "birds.ogg" make 17.
    AppendLe<uint32_t>(body, 4 + 4 + 9);
    AppendLe<uint32_t>(body, 9);
    body += "birds.ogg";
    float length = 1.0f;
    uint32_t lengthBits;
    // The float goes in by its bit pattern, since AppendLe shifts an integer value; passing 1.0f
    // itself would store the integer 1.
    std::memcpy(&lengthBits, &length, 4);
    AppendLe<uint32_t>(body, lengthBits);
    AppendLe<uint16_t>(body, 1);          // channels
    AppendLe<uint16_t>(body, 16);         // bits per sample
    AppendLe<uint32_t>(body, 48000);      // rate
    // 48000 samples of 2 bytes each; the block align below is those same 2 bytes, one channel of
    // 16 bits.
    AppendLe<uint32_t>(body, 96000);      // bytes per second
    AppendLe<uint16_t>(body, 2);          // block align
    AppendLe<uint16_t>(body, 1);          // format tag
    AppendLe<int32_t>(body, 0);
    AppendLe<int32_t>(body, 0);
    body += ogg;
    // Stops the test before the count at byte 4 is read from a file too short to hold it.
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 4), "ERTM");
    // The body starts after 8 fixed bytes and 12 bytes for each entry counted at byte 4; a count
    // of 3 would put it at 44. Comparing inside EXPECT_TRUE keeps the binary Ogg out of a failure
    // message.
    EXPECT_TRUE(file.substr(8 + 12 * static_cast<size_t>(ReadI32(file, 4))) == body);

    std::unique_ptr<AudioData> back(AudioData::Load(String("birds.aud")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mFilename, String("birds.ogg"));
    EXPECT_FLOAT_EQ(back->mLength, 1.0f);
    EXPECT_EQ(back->mFormat.mChannels, 1);
    EXPECT_EQ(back->mFormat.mBitsPerSample, 16);
    EXPECT_EQ(back->mFormat.mSamplesPerSec, 48000u);
    EXPECT_EQ(back->mFormat.mAvgBytesPerSec, 96000u);
    EXPECT_EQ(back->mFormat.mBlockAlign, 2);
    EXPECT_EQ(back->mFormat.mFormatTag, 1);
    // Not one of the fields assembled above, so the 18 does not come from a field of its own in
    // the file.
    EXPECT_EQ(back->mFormat.mExtraSize, 18);
    // The Ogg part is the file's tail, so whatever precedes it is the header's length.
    EXPECT_EQ(back->GetDataOffset(), static_cast<int32_t>(file.size() - ogg.size()));
    EXPECT_EQ(back->GetDataSize(), static_cast<int32_t>(ogg.size()));
}

TEST_F(AudioDataTest, AResaveKeepsEveryByteAfterTheHeader) {
    const std::string ogg = Ogg(440.0, 0.5);
    ASSERT_TRUE(sound_tool::WriteAud(ogg, "a.ogg", String("a.aud")));
    std::unique_ptr<AudioData> audio(AudioData::Load(String("a.aud")));
    ASSERT_NE(audio, nullptr);
    // The name grows from 5 to 29 characters, so the header gets 24 bytes longer and the Ogg bytes
    // have to move back by as much.
    audio->mFilename = String("a much longer source name.ogg");
    EXPECT_EQ(PerformMetaOperation(audio.get(), GetMetaClassDescription<AudioData>(), nullptr, eMetaOpRewriteHeader,
                                   nullptr),
              eMetaOpSucceed);
    const std::string file = mFiles.mDirectory.Get("a.aud");
    // The offset is asked of the object that did the rewrite. Had it kept the old value, the tail
    // would begin 24 bytes early, inside the new header.
    EXPECT_EQ(file.substr(static_cast<size_t>(audio->GetDataOffset())), ogg);
    std::unique_ptr<AudioData> back(AudioData::Load(String("a.aud")));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mFilename, String("a much longer source name.ogg"));
    EXPECT_EQ(back->GetDataOffset(), audio->GetDataOffset());
}

// The stored names have 5 and 30 characters, so the two Ogg parts start 25 bytes apart; an offset
// taken from one file would miss the start of the other's stream.
TEST_F(AudioDataTest, FilesWithHeadersOfDifferentLengthsEachPlayTheirOwnOgg) {
    const std::string first = Ogg(440.0, 0.4), second = Ogg(660.0, 0.4);
    ASSERT_TRUE(sound_tool::WriteAud(first, "a.ogg", String("short.aud")));
    ASSERT_TRUE(sound_tool::WriteAud(second, "a considerably longer name.ogg", String("long.aud")));
    struct Case {
        const char *name;
        const std::string *ogg;
    };
    for (const Case &c : {Case{"short.aud", &first}, Case{"long.aud", &second}}) {
        SCOPED_TRACE(c.name);
        double seconds = 0.0;
        const std::vector<int16_t> want = DecodeOgg(*c.ogg, &seconds);
        // Guards the comparison below, which needs a reference at least as long as the 19000
        // samples rendered.
        ASSERT_GT(want.size(), 19000u);
        for (uint32_t flags : {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(0)}) {
            // Each flag value gets its own SoundData, with the flags set before the sound is asked
            // for; IsStreamed below confirms which way it was opened.
            SoundData data{String(c.name)};
            data.SetFlags(flags);
            FMOD::Sound *sound = data.GetFmodSound();
            ASSERT_NE(sound, nullptr);
            EXPECT_NE(dynamic_cast<SoundDataAudImpl *>(data.GetImpl()), nullptr);
            EXPECT_EQ(data.GetImpl()->IsStreamed(), flags == 0);
            // The tolerance is just over a millisecond, room for a length held in whole
            // milliseconds.
            EXPECT_NEAR(data.GetLength(), seconds, 0.0011);
            // 7 is neither of the expected answers, 0 and -1, so a call that fails to write the
            // count cannot pass.
            int loops = 7;
            sound->getLoopCount(&loops);
            EXPECT_EQ(loops, 0) << "0.4 s plays once";
            FMOD::Channel *channel = nullptr;
            ASSERT_EQ(SoundSystem::GetSystem()->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
            ExpectScaled(Render(19000), want, 0, 0, 1.0f, c.name);
            // Stopped before the next pass, whose render would otherwise mix this channel in.
            channel->stop();
        }
    }
}

TEST_F(AudioDataTest, ALongSoundLoopsAndAPartThatIsNotOggIsNamed) {
    ASSERT_TRUE(sound_tool::WriteAud(Ogg(440.0, 1.0), "x.ogg", String("loop.aud")));
    SoundData loop{String("loop.aud")};
    ASSERT_NE(loop.GetFmodSound(), nullptr);
    int loops = 7;
    loop.GetFmodSound()->getLoopCount(&loops);
    // In FMOD -1 means looping without end, against the 0 of the 0.4 s sounds in the test above.
    EXPECT_EQ(loops, -1);

    // The header is valid and only what follows it is not Ogg, so the failure has to come from
    // opening the sound, not from loading the header.
    AudioData header;
    header.mFilename = String("x.ogg");
    header.mLength = 1.0f;
    ASSERT_TRUE(header.Save(String("words.aud"), "these words are not an Ogg Vorbis stream at all"));
    SoundData words{String("words.aud")};
    EXPECT_EQ(words.GetFmodSound(), nullptr);
    EXPECT_EQ(words.GetLength(), 0.0f);
    // The line appears once although both the sound and its length were asked for: the second
    // request adds no second line.
    EXPECT_EQ(CountLines(mConsole->Get(), "SoundDataAudImpl::OpenFailed to create words.aud"), 1u);
}

TEST_F(AudioDataTest, AHeaderCutShortIsRefusedWithALineNamingTheFile) {
    ASSERT_TRUE(sound_tool::WriteAud(Ogg(440.0, 0.2), "x.ogg", String("whole.aud")));
    const std::string file = mFiles.mDirectory.Get("whole.aud");
    std::unique_ptr<AudioData> whole(AudioData::Load(String("whole.aud")));
    ASSERT_NE(whole, nullptr);
    // Every length from an empty file to one byte short of the full header, so each field boundary
    // and each place inside a field is tried.
    for (size_t cut = 0; cut < static_cast<size_t>(whole->GetDataOffset()); ++cut) {
        Put("cut.aud", file.substr(0, cut));
        // The console keeps the lines of earlier cuts, which name the same file; only those added
        // from here on count for this one.
        const size_t before = mConsole->Get().size();
        std::unique_ptr<AudioData> audio(AudioData::Load(String("cut.aud")));
        EXPECT_EQ(audio, nullptr) << cut;
        const auto &lines = mConsole->Get();
        size_t naming = 0;
        for (size_t i = before; i < lines.size(); ++i)
            naming += lines[i].text.find("cut.aud") != std::string::npos ? 1 : 0;
        EXPECT_GE(naming, 1u) << cut;
    }
    // Cut inside the Ogg part: the header loads; the layer plays what there is, or nothing.
    for (size_t cut = static_cast<size_t>(whole->GetDataOffset()); cut < file.size(); cut += 97) {
        // The first of these cuts leaves no Ogg bytes at all, and later ones keep 97 more each
        // time. The check asks only for a length that is not negative, as a cut stream may open or
        // fail.
        Put("cut.aud", file.substr(0, cut));
        SoundData data{String("cut.aud")};
        data.SetFlags(SoundData::eFlagLoadIntoMemory);
        EXPECT_GE(data.GetLength(), 0.0f);
    }
}

TEST_F(AudioDataTest, AScrambledHeaderWithRawOggAfterItReadsBack) {
    const std::string ogg = Ogg(440.0, 0.4);
    ASSERT_TRUE(sound_tool::WriteAud(ogg, "x.ogg", String("plain.aud")));
    const std::string plain = mFiles.mDirectory.Get("plain.aud");
    const size_t data = plain.size() - ogg.size();
    std::vector<metastream_test::GeneratedClass> classes;
    std::string body;
    // Only the header part is split; the Ogg bytes are not part of the meta stream and are put
    // back unscrambled behind the new header.
    ASSERT_TRUE(metastream_test::SplitPlainFile(plain.substr(0, data), classes, body));
    const std::string scrambled =
        metastream_test::GenerateStream(metastream_test::AllMagicForms().back(), classes, body) + ogg;
    Put("scrambled.aud", scrambled);
    std::unique_ptr<AudioData> audio(AudioData::Load(String("scrambled.aud")));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->mFilename, String("x.ogg"));
    // Measured from the scrambled file, not the plain one, because the two headers need not have
    // the same length.
    EXPECT_EQ(audio->GetDataOffset(), static_cast<int32_t>(scrambled.size() - ogg.size()));
    SoundData sound{String("scrambled.aud")};
    sound.SetFlags(SoundData::eFlagLoadIntoMemory);
    ASSERT_NE(sound.GetFmodSound(), nullptr);
    FMOD::Channel *channel = nullptr;
    ASSERT_EQ(SoundSystem::GetSystem()->playSound(FMOD_CHANNEL_FREE, sound.GetFmodSound(), false, &channel), FMOD_OK);
    // 4800 samples lie well within the 19200 that the tone decodes to.
    ExpectScaled(Render(4800), DecodeOgg(ogg), 0, 0, 1.0f, "scrambled header");
    channel->stop();
}

// --- The descriptions -------------------------------------------------------------------------------

TEST_F(AudioDataTest, ANameOrAnotherHandleConvertsToAnAudioHandleOfThatName) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<AudioData>>();
    // From a String: whether or not such a resource exists.
    ASSERT_TRUE(sound_tool::WriteAud(Ogg(440.0, 0.2), "x.ogg", String("there.aud")));
    // Only there.aud has a file; greet.aud shows that the conversion needs just the name.
    for (const char *name : {"greet.aud", "there.aud"}) {
        SCOPED_TRACE(name);
        const String text(name);
        Handle<AudioData> audio;
        MetaOpConvertFromData convert;
        convert.mpFrom = &text;
        convert.mpFromDescription = GetMetaClassDescription<String>();
        EXPECT_EQ(PerformMetaOperation(&audio, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
        EXPECT_EQ(audio.GetObjectName(), text);
        EXPECT_EQ(audio.GetTypeDescription(), GetMetaClassDescription<AudioData>());
    }
    // From another handle: the target of the same name as an AudioData (the cache holds one type
    // per name, so the source's record is an AudioData's too).
    Handle<AudioData> source{String("there.aud")};
    Handle<AudioData> audio;
    MetaOpConvertFromData convert;
    convert.mpFrom = &source;
    // The conversion is told the source's type by this description alone; the source variable
    // itself is declared as an audio handle.
    convert.mpFromDescription = GetMetaClassDescription<Handle<Chore>>();
    EXPECT_EQ(PerformMetaOperation(&audio, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
    EXPECT_EQ(audio.GetObjectName(), String("there.aud"));
    EXPECT_EQ(audio.GetTypeDescription(), GetMetaClassDescription<AudioData>());
    // Anything else goes to the default conversion, which refuses an int.
    const int32_t number = 5;
    convert.mpFrom = &number;
    convert.mpFromDescription = GetMetaClassDescription<int32_t>();
    EXPECT_EQ(PerformMetaOperation(&audio, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpFail);
    // Both handles let go of their records before the cache is flushed.
    audio = Handle<AudioData>();
    source = Handle<AudioData>();
    mCache.FlushAll();
}

TEST_F(AudioDataTest, AChoreHandleConvertsToAnAudioHandleOfTheChoresName) {
    MetaClassDescription *desc = GetMetaClassDescription<Handle<AudioData>>();
    // A real chore handle: the cache holds its name as a chore, with or without a file behind it.
    Put("greet.chore", "not read");
    for (const char *name : {"greet.chore", "missing.chore"}) {
        SCOPED_TRACE(name);
        const Handle<Chore> chore{String(name)};
        // A handle made from a name is not null even when no file exists, which is the case for
        // missing.chore.
        ASSERT_FALSE(chore.IsNull());
        ASSERT_EQ(chore.GetTypeDescription(), GetMetaClassDescription<Chore>());
        Handle<AudioData> audio;
        MetaOpConvertFromData convert;
        convert.mpFrom = &chore;
        convert.mpFromDescription = GetMetaClassDescription<Handle<Chore>>();
        EXPECT_EQ(PerformMetaOperation(&audio, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
        EXPECT_FALSE(audio.IsNull());
        EXPECT_EQ(audio.GetObjectName(), String(name));
        EXPECT_EQ(audio.GetTypeDescription(), GetMetaClassDescription<AudioData>());
        EXPECT_EQ(audio.GetObject(), nullptr) << "a chore's file is no audio: nothing loads";
        // The chore's own record is untouched, and the cache still answers the name as the chore.
        EXPECT_EQ(chore.GetTypeDescription(), GetMetaClassDescription<Chore>());
        // A new chore handle of this name must reach the same record as the first, which shows
        // that the conversion did not replace the cache's entry.
        EXPECT_EQ(Handle<Chore>{String(name)}.GetHandleObjectInfo(), chore.GetHandleObjectInfo());
        // The same from the chore's name as text.
        const String text(name);
        Handle<AudioData> fromText;
        convert.mpFrom = &text;
        convert.mpFromDescription = GetMetaClassDescription<String>();
        EXPECT_EQ(PerformMetaOperation(&fromText, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
        EXPECT_EQ(fromText.GetObjectName(), String(name));
        EXPECT_EQ(fromText.GetTypeDescription(), GetMetaClassDescription<AudioData>());
    }
    // An empty chore handle gives the empty audio handle.
    const Handle<Chore> none;
    // Starts with a name, so that IsNull below proves the conversion cleared the handle; a handle
    // empty from the start would pass even if nothing were done.
    Handle<AudioData> audio{String("was.aud")};
    MetaOpConvertFromData convert;
    convert.mpFrom = &none;
    convert.mpFromDescription = GetMetaClassDescription<Handle<Chore>>();
    EXPECT_EQ(PerformMetaOperation(&audio, desc, nullptr, eMetaOpConvertFrom, &convert), eMetaOpSucceed);
    EXPECT_TRUE(audio.IsNull());
    mCache.FlushAll();
}

TEST_F(AudioDataTest, AnEmptyStoredNameLeavesTheHandleEmpty) {
    std::string body;
    // A stored name is a length word and its characters, so a lone zero is the empty name.
    AppendLe<uint32_t>(body, 0);
    Handle<AudioData> audio;
    EXPECT_EQ(metastream_test::ReadPlainBody(mFiles, body, audio), eMetaOpSucceed);
    EXPECT_TRUE(audio.IsNull());
    std::string named;
    AppendLe<uint32_t>(named, 5);
    named += "a.aud";
    EXPECT_EQ(metastream_test::ReadPlainBody(mFiles, named, audio), eMetaOpSucceed);
    EXPECT_EQ(audio.GetObjectName(), String("a.aud"));
    EXPECT_EQ(audio.GetTypeDescription(), GetMetaClassDescription<AudioData>());
}

// The members are filled by hand with no file behind them, so the copy can only get its values
// from the source. mFilename and mFileName are separate members differing in one letter's case;
// their different values would expose a mix-up.
TEST_F(AudioDataTest, ACopyKeepsBothStringsTheLengthAndTheFormat) {
    AudioData source;
    source.mFilename = String("birds.ogg");
    source.mLength = 6.0f;
    source.mFormat.mChannels = 2;
    source.mFormat.mBitsPerSample = 16;
    source.mFormat.mSamplesPerSec = 44100;
    source.mFormat.mAvgBytesPerSec = 176400;
    source.mFormat.mBlockAlign = 4;
    source.mFormat.mFormatTag = 1;
    source.mFormat.mExtraSize = 18;
    source.mFileName = String("courtyard_ambience.aud");
    source.mDataOffset = 77;
    source.mDataSize = 1234;
    MetaClassDescription *desc = GetMetaClassDescription<AudioData>();
    // Raw storage with the type's size and alignment: CopyConstruct builds the object in place, so
    // no AudioData may exist there beforehand.
    alignas(AudioData) unsigned char storage[sizeof(AudioData)];
    desc->CopyConstruct(storage, &source);
    auto *copy = reinterpret_cast<AudioData *>(storage);
    EXPECT_EQ(copy->mFilename, String("birds.ogg"));
    EXPECT_EQ(copy->mFileName, String("courtyard_ambience.aud"));
    EXPECT_EQ(copy->mLength, 6.0f);
    EXPECT_EQ(copy->mFormat.mChannels, 2);
    EXPECT_EQ(copy->mFormat.mSamplesPerSec, 44100u);
    EXPECT_EQ(copy->mFormat.mAvgBytesPerSec, 176400u);
    EXPECT_EQ(copy->mFormat.mBlockAlign, 4);
    EXPECT_EQ(copy->mFormat.mExtraSize, 18);
    EXPECT_EQ(copy->GetDataOffset(), 77);
    EXPECT_EQ(copy->GetDataSize(), 1234);
    // The array's end of scope runs no AudioData destructor, so it is called by hand to release
    // the copied Strings.
    copy->~AudioData();
    // A std::string cannot be built from a null pointer; with the check a missing extension
    // compares as empty text and fails the test normally.
    EXPECT_EQ(desc->mpExt != nullptr ? std::string(desc->mpExt) : std::string(), "aud");
}

} // namespace
