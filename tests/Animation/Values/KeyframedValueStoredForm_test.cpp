// Keyframed values in files: the stored forms our writer makes, compared with bytes assembled by
// hand from the layout table (with block words and without), the direct reader (reciprocals from
// the times, the interpolation character, the version check, counts of 0 or less, hostile
// counts, streams cut at every byte), sample arrays (appending, equality member by member),
// constants, handles (empty names, conversion, a failed read passed on), and every value type
// written and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Animation/AnimationTypeDescriptions.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace metastream_test;

namespace {

// Little-endian pieces of hand-assembled streams.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
// These helpers copy the bytes as they lie in memory, so they give little-endian output only on a
// little-endian machine.
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }
std::string F32(float v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
// The length comes first as four bytes and no terminator follows: "hi" becomes 02 00 00 00 68 69.
std::string Text(const std::string &t) { return U32(uint32_t(t.size())) + t; }
// A block: its size word (counting itself) and its contents.
std::string Block(const std::string &inside) { return U32(uint32_t(inside.size() + 4)) + inside; }

// One key as the tests write it down, filled by brace initialisation, so the order of the members
// matters. It has no reciprocal, because Track derives that from the times.
template <class T> struct Key {
    float time;
    bool interpolate;
    int32_t mode;
    T value;
};

// Builds a complete track in memory, keeping the keys in the order given. The tests use it both as
// the source of a file and as a target that already holds data.
template <class T> KeyframedValue<T> Track(const char *name, uint32_t flags, const T &minimum, const T &maximum,
                                           const std::vector<Key<T>> &keys) {
    KeyframedValue<T> track;
    track.mName = Symbol(name);
    track.mFlags = flags;
    track.mMinVal = minimum;
    track.mMaxVal = maximum;
    for (const Key<T> &k : keys) {
        auto *s = track.mSamples.Emplace();
        s->mTime = k.time;
        s->mbInterpolateToNextKey = k.interpolate;
        s->mTangentMode = k.mode;
        s->mValue = k.value;
    }
    // Needs all times in place, since each reciprocal depends on the following key.
    track.UpdateReciprocals();
    return track;
}

class KeyframedStoredForm : public resource_test::ResourceFixture {
public:
    // Writes `object` and reads the file into `back`.
    template <class V> int ReadBack(V &object, V &back, bool blocks, bool *failed) {
        // Public so that the free function RoundTrip can reach the protected Write and Read. Both
        // get the same `blocks` value, because the reader must expect the form that was written.
        return Read(Write(object, blocks), back, blocks, failed);
    }

protected:
    // The whole file our writer makes of `object` (plain, not scrambled).
    template <class V> std::string Write(V &object, bool blocks) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open("M:\\kv.bin", MetaStream::eMetaStream_Write));
        // Leaves the body as plain bytes, which the tests compare directly and edit by offset.
        stream.SetScrambled(false);
        if (!blocks)
            stream.SetStrippedForm(false, true);
        EXPECT_EQ(PerformMetaSerialize(&object, GetMetaClassDescription<V>(), nullptr, &stream), eMetaOpSucceed);
        // The stream is closed before the file is fetched from the directory, so the string
        // returned is the finished file.
        EXPECT_TRUE(stream.Close());
        return Dir().Get("kv.bin");
    }
    // Drops the header and class table and keeps what follows, so expected bytes need to cover
    // only the object's own data.
    static std::string Body(const std::string &file) {
        std::vector<GeneratedClass> classes;
        std::string body;
        EXPECT_TRUE(SplitPlainFile(file, classes, body));
        return body;
    }
    // Reads `object` from the file; answers the result and whether the stream failed.
    template <class V> int Read(const std::string &file, V &object, bool blocks, bool *failed = nullptr) {
        // Set before the stream is opened, to match the form of the file; it goes back to true
        // after the read, so that a test reading the bare form does not affect the next read.
        Dir().mbTrackInfo = blocks;
        Dir().Put("kv.bin", file);
        MetaStream stream;
        if (!stream.Open("kv.bin", MetaStream::eMetaStream_Read))
            return -1;
        // The result and the stream's failure state are reported separately, because the tests for
        // broken input check both.
        const int result = PerformMetaSerialize(&object, GetMetaClassDescription<V>(), nullptr, &stream);
        if (failed != nullptr)
            *failed = stream.HasFailed();
        Dir().mbTrackInfo = true;
        return result;
    }
    // The file with another class table and the same body.
    static std::string WithCrc(const std::string &file, MetaClassDescription *desc, uint32_t crc) {
        // Takes the file apart, changes the checksum of the class whose name matches `desc`, and
        // puts it together again. The other classes and the body stay as they were, so the version
        // is the only difference the reader meets.
        std::vector<GeneratedClass> classes;
        std::string body;
        EXPECT_TRUE(SplitPlainFile(file, classes, body));
        for (GeneratedClass &c : classes)
            if (c.mCleanName == desc->GetTypeName().c_str())
                c.mVersionCrc = crc;
        return GenerateStream(AllMagicForms()[1], classes, body);
    }
};

// The hash as the expected bytes need it: a name is stored as its 64-bit hash followed by a text.
const uint64_t kWalk = Symbol("walk").mCrc64;

TEST_F(KeyframedStoredForm, AFloatTrackIsStoredByteForByteAsTheTableLaysItOut) {
    KeyframedValue<float> track =
        Track<float>("walk", 0x10u, 1.0f, 3.0f, {{0.0f, true, eTangentKnot, 1.0f}, {0.5f, false, eTangentFlat, 3.0f}});
    // Each float sample takes 13 bytes: time (4), interpolation character (1), tangent mode (4)
    // and value (4). The literals 2 and 4 are the stored numbers of eTangentKnot and eTangentFlat,
    // so renumbering the enum would break existing files and this test.
    const std::string samples = F32(0.0f) + "1" + U32(2) + F32(1.0f) + F32(0.5f) + "0" + U32(4) + F32(3.0f);
    // Name (hash and its empty tool text) and flags inside the two blocks of the value parts;
    // plain-data values bare; the samples' block.
    const std::string blocked = Block(Block(U64(kWalk) + U32(0) + U32(0x10))) + F32(1.0f) + F32(3.0f) +
                                Block(U32(2) + samples);
    // The same fields in the same order without the size words. This form has 54 bytes and the
    // blocked one 66; the difference is three size words of four bytes.
    const std::string bare = U64(kWalk) + U32(0) + U32(0x10) + F32(1.0f) + F32(3.0f) + U32(2) + samples;
    for (bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "with block words" : "without");
        const std::string file = Write(track, blocks);
        // The form read below is the one just compared, so each pass checks writer and reader on
        // the same bytes.
        EXPECT_EQ(Body(file), blocks ? blocked : bare);

        KeyframedValue<float> back;
        // Starts as true, so the later check passes only if Read really reported a stream without
        // failure.
        bool failed = true;
        ASSERT_EQ(Read(file, back, blocks, &failed), eMetaOpSucceed);
        EXPECT_FALSE(failed);
        EXPECT_EQ(back.mName, Symbol("walk"));
        EXPECT_EQ(back.mFlags, 0x10u);
        EXPECT_EQ(back.mMinVal, 1.0f);
        EXPECT_EQ(back.mMaxVal, 3.0f);
        // Fatal, because the lines below index two samples.
        ASSERT_EQ(back.mSamples.mSize, 2);
        EXPECT_TRUE(back.mSamples[0].mbInterpolateToNextKey);
        EXPECT_FALSE(back.mSamples[1].mbInterpolateToNextKey);
        EXPECT_EQ(back.mSamples[0].mTangentMode, eTangentKnot);
        EXPECT_EQ(back.mSamples[1].mValue, 3.0f);
        // Derived from the times, never read: 1 / 0.5 and 1.0 for the last.
        EXPECT_EQ(back.mSamples[0].mRecipTimeToNextSample, 2.0f);
        // The last sample has no next key, so it gets the fixed 1.0.
        EXPECT_EQ(back.mSamples[1].mRecipTimeToNextSample, 1.0f);
    }
}

TEST_F(KeyframedStoredForm, AVectorTrackAndATextTrackKeepTheirValueBlocksWhereTheTableSays) {
    // The two times are only 0.00005 apart, which puts the gap below the limit for a usable
    // reciprocal.
    KeyframedValue<Vector3> vectors = Track<Vector3>(
        "walk", 0, Vector3(-1, -2, -3), Vector3(4, 5, 6),
        {{1.0f, true, eTangentSmooth, Vector3(1, 2, 3)}, {1.00005f, true, eTangentStepped, Vector3(4, 5, 6)}});
    auto v3 = [](float x, float y, float z) { return F32(x) + F32(y) + F32(z); };
    // A vector sample is 21 bytes: the 9 bytes of time, character and mode, then three bare
    // floats. The vector gets no block of its own, even in the blocked form.
    const std::string vSamples = F32(1.0f) + "1" + U32(3) + v3(1, 2, 3) + F32(1.00005f) + "1" + U32(1) + v3(4, 5, 6);
    // Hash, empty text and zero flags, 16 bytes in all. The text track further down has the same
    // name and flags, so it reuses this head.
    const std::string vHead = U64(kWalk) + U32(0) + U32(0);
    EXPECT_EQ(Body(Write(vectors, true)),
              Block(Block(vHead)) + v3(-1, -2, -3) + v3(4, 5, 6) + Block(U32(2) + vSamples));
    EXPECT_EQ(Body(Write(vectors, false)), vHead + v3(-1, -2, -3) + v3(4, 5, 6) + U32(2) + vSamples);
    for (bool blocks : {true, false}) {
        KeyframedValue<Vector3> back;
        ASSERT_EQ(Read(Write(vectors, blocks), back, blocks), eMetaOpSucceed);
        ASSERT_EQ(back.mSamples.mSize, 2);
        EXPECT_EQ(back.mSamples[1].mValue, Vector3(4, 5, 6));
        // A gap of 0.00005 is below 0.0001: the lower key holds a reciprocal of 0.
        EXPECT_EQ(back.mSamples[0].mRecipTimeToNextSample, 0.0f);
        EXPECT_EQ(back.mSamples[1].mRecipTimeToNextSample, 1.0f);
    }

    // A text is not plain data: the minimum, the maximum and every sample's value sit in blocks.
    KeyframedValue<String> texts =
        Track<String>("walk", 0, String("a"), String("bc"), {{0.0f, true, eTangentStepped, String("hi")}});
    // The part of a sample in front of its value. It is the same with and without block words;
    // only the value gains a block.
    const std::string tSample = F32(0.0f) + "1" + U32(1);
    // Blocks nest here. "hi" is 6 bytes as a text and 10 as a block; count, sample head and that
    // block make 23 bytes, so the size word around the samples is 27.
    EXPECT_EQ(Body(Write(texts, true)), Block(Block(vHead)) + Block(Text("a")) + Block(Text("bc")) +
                                            Block(U32(1) + tSample + Block(Text("hi"))));
    EXPECT_EQ(Body(Write(texts, false)), vHead + Text("a") + Text("bc") + U32(1) + tSample + Text("hi"));
    KeyframedValue<String> back;
    ASSERT_EQ(Read(Write(texts, true), back, true), eMetaOpSucceed);
    EXPECT_EQ(back.mMaxVal, String("bc"));
    ASSERT_EQ(back.mSamples.mSize, 1);
    EXPECT_EQ(back.mSamples[0].mValue, String("hi"));
}

TEST_F(KeyframedStoredForm, OnlyTheCharacterOneReadsAsInterpolating) {
    KeyframedValue<float> track = Track<float>("walk", 0, 0, 0, {{0.0f, true, 0, 0.0f}});
    std::vector<GeneratedClass> classes;
    std::string body;
    // Written without block words, so that every field in front of the interpolation character
    // lies at a fixed offset.
    ASSERT_TRUE(SplitPlainFile(Write(track, false), classes, body));
    for (char c : {'1', '0', 'x', '\0', 'T'}) {
        // Adds up to 32. The sum holds because the name's text is empty and the minimum and
        // maximum are floats; another value type would move the character.
        const size_t at = 8 + 4 + 4 + 4 + 4 + 4 + 4; // hash, text, flags, min, max, count, time
        body[at] = c;
        KeyframedValue<float> back;
        // An unknown character is no error: the read succeeds for all five and merely yields false
        // for anything but '1'.
        ASSERT_EQ(Read(GenerateStream(AllMagicForms()[1], classes, body), back, false), eMetaOpSucceed);
        // Printed as a number, since one of the characters is the zero byte and would not show in
        // the message.
        EXPECT_EQ(back.mSamples[0].mbInterpolateToNextKey, c == '1') << int(c);
    }
}

TEST_F(KeyframedStoredForm, AnotherVersionOfTheTypeGoesToTheMemberWalk) {
    KeyframedValue<float> track = Track<float>("walk", 0, 0, 0, {{0.0f, true, 0, 1.0f}, {0.25f, true, 0, 2.0f}});
    const std::string file = Write(track, true);
    MetaClassDescription *desc = GetMetaClassDescription<KeyframedValue<float>>();
    // The version the writer put into the class table; the second half of the test needs it to
    // make a different one.
    const uint32_t crc = GetSerializedVersionInfo(desc)->mVersionCrc;

    // The current version: read directly (the reciprocal 4.0 comes from the times; the walk
    // never sets it).
    KeyframedValue<float> direct;
    ASSERT_EQ(Read(file, direct, true), eMetaOpSucceed);
    // The gap is 0.25, so a reciprocal of 1 / 0.25 = 4.0 is the sign that the direct reader ran.
    EXPECT_EQ(direct.mSamples[0].mRecipTimeToNextSample, 4.0f);

    // Another version: the walk takes the stream and refuses a layout it does not know.
    ConsoleCapture console;
    KeyframedValue<float> other;
    bool failed = false;
    // Flipping the lowest bit gives a checksum that is certain to differ from the current one,
    // whatever its value.
    EXPECT_EQ(Read(WithCrc(file, desc, crc ^ 1u), other, true, &failed), eMetaOpFail);
    EXPECT_TRUE(failed);
    int remaps = 0;
    // rfind with position 0 matches only at the start of a line, so the phrase in the middle of
    // another message is not counted.
    for (const std::string &line : console.Get())
        remaps += line.rfind("Need to remap ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(remaps, 1);
    // The refused layout leaves no half-read samples in the target.
    EXPECT_EQ(other.mSamples.mSize, 0);
}

TEST_F(KeyframedStoredForm, ACountOfZeroOrLessLeavesTheSamplesAndAHostileCountFails) {
    // An empty track ends with its count, which lets the test replace the count and append bytes
    // after it.
    KeyframedValue<float> empty = Track<float>("walk", 0, 0, 0, {});
    const std::string file = Write(empty, false);
    std::vector<GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(SplitPlainFile(file, classes, body));
    // The count lies at offset 24: hash 8, text length 4, flags 4, minimum 4 and maximum 4. The
    // check below confirms that it is the last field of the body.
    const size_t countAt = 8 + 4 + 4 + 4 + 4;
    ASSERT_EQ(body.size(), countAt + 4);
    for (int32_t count : {0, -1, -100000}) {
        std::string b = body;
        std::memcpy(&b[countAt], &count, 4);
        // The target already holds one sample and another name. After the read the sample is still
        // there but the name is "walk", so the fields before the count were read and only the
        // samples were skipped.
        KeyframedValue<float> back = Track<float>("x", 0, 0, 0, {{0.5f, true, 1, 7.0f}});
        bool failed = true;
        EXPECT_EQ(Read(GenerateStream(AllMagicForms()[1], classes, b), back, false, &failed), eMetaOpSucceed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(back.mSamples.mSize, 1) << count;
        EXPECT_EQ(back.mSamples[0].mValue, 7.0f);
        EXPECT_EQ(back.mName, Symbol("walk"));
    }
    // Counts the bytes left cannot hold fail the read with a message, before anything is made.
    for (int32_t count : {1, 2, 0x7FFFFFFF}) {
        std::string b = body;
        std::memcpy(&b[countAt], &count, 4);
        b += F32(0.0f) + "1" + U32(0); // one sample short of its value
        ConsoleCapture console;
        KeyframedValue<float> back;
        bool failed = false;
        EXPECT_EQ(Read(GenerateStream(AllMagicForms()[1], classes, b), back, false, &failed), eMetaOpFail);
        EXPECT_TRUE(failed);
        EXPECT_EQ(back.mSamples.mSize, 0) << count;
        // A capacity of 0 shows that no storage was reserved for the claimed samples, which a size
        // of 0 alone would not prove.
        EXPECT_EQ(back.mSamples.mCapacity, 0) << count;
    }
}

TEST_F(KeyframedStoredForm, NaNTimesAndUnknownTangentModesReadAndAnswer) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The middle time is NaN, so both gaps next to it are NaN as well. The modes 77 and -3 lie
    // outside the named tangent modes.
    KeyframedValue<float> track =
        Track<float>("walk", 0, 0, 0, {{0.0f, true, 77, 1.0f}, {nan, true, -3, 2.0f}, {1.0f, true, 2, 3.0f}});
    KeyframedValue<float> back;
    ASSERT_EQ(ReadBack(track, back, true, nullptr), eMetaOpSucceed);
    ASSERT_EQ(back.mSamples.mSize, 3);
    // Unknown modes are kept as stored and not replaced by a default.
    EXPECT_EQ(back.mSamples[0].mTangentMode, 77);
    EXPECT_EQ(back.mSamples[1].mTangentMode, -3);
    // A gap that is not a number is not above 0.0001: reciprocal 0.
    EXPECT_EQ(back.mSamples[0].mRecipTimeToNextSample, 0.0f);
    EXPECT_EQ(back.mSamples[1].mRecipTimeToNextSample, 0.0f);
    EXPECT_EQ(back.mSamples[2].mRecipTimeToNextSample, 1.0f);
    // Asks before, between and after the keys and at a NaN time. Only the contribution is checked:
    // the evaluation has to finish and give a full weight, while the value itself is left open.
    for (float time : {-1.0f, 0.5f, nan, 2.0f}) {
        ComputedValue<float> out;
        back.ComputeValue(&out, time, 1.0f);
        EXPECT_EQ(out.mContribution, 1.0f);
    }
}

TEST_F(KeyframedStoredForm, AStreamCutAtAnyByteFailsWithoutHarm) {
    // A text track has lengths inside its data, so the cuts fall within length words and
    // characters as well as within plain numbers.
    KeyframedValue<String> track = Track<String>("walk", 3, String("lo"), String("hi"),
                                                 {{0.0f, true, 2, String("one")}, {1.0f, false, 4, String("two")}});
    for (bool blocks : {true, false}) {
        const std::string file = Write(track, blocks);
        std::vector<GeneratedClass> classes;
        std::string body;
        ASSERT_TRUE(SplitPlainFile(file, classes, body));
        // Stops one byte short of the full size, since the complete body would be read
        // successfully.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            KeyframedValue<String> back;
            bool failed = false;
            // Only the body is shortened; the class table is intact, so the failure has to come
            // from reading the value. Each cut gets a new target, which keeps the reads
            // independent.
            EXPECT_EQ(Read(GenerateStream(AllMagicForms()[1], classes, body.substr(0, cut)), back, blocks, &failed),
                      eMetaOpFail)
                << cut;
            EXPECT_TRUE(failed) << cut;
        }
    }
}

TEST_F(KeyframedStoredForm, ReadingASampleArrayAppendsToTheSamplesItHolds) {
    using Samples = DCArray<KeyframedValue<int>::Sample>;
    Samples stored;
    // Only time and value are set. The expected bytes therefore also fix the defaults of a new
    // sample: interpolation on, stored as "1", and tangent mode 0.
    for (int i = 0; i < 3; ++i) {
        auto *s = stored.Emplace();
        s->mTime = float(i);
        s->mValue = 10 + i;
    }
    // The count, then each sample's time, interpolation, mode and value.
    const std::string file = Write(stored, false);
    std::string expected = U32(3);
    for (int i = 0; i < 3; ++i)
        expected += F32(float(i)) + "1" + U32(0) + U32(uint32_t(10 + i));
    EXPECT_EQ(Body(file), expected);

    Samples target;
    // One sample is in place before the read. The three stored ones follow it, so index 3 holds
    // the last of them, with value 12 and time 2.0.
    auto *held = target.Emplace();
    held->mValue = 99;
    ASSERT_EQ(Read(file, target, false), eMetaOpSucceed);
    ASSERT_EQ(target.mSize, 4);
    EXPECT_EQ(target[0].mValue, 99);
    EXPECT_EQ(target[3].mValue, 12);
    EXPECT_EQ(target[3].mTime, 2.0f);
}

// Operation 9 of a sample array.
template <class T> bool ArraysEqual(DCArray<typename KeyframedValue<T>::Sample> &a,
                                    DCArray<typename KeyframedValue<T>::Sample> &b) {
    // The answer starts as false, so an operation that never wrote its result could not pass for
    // equality.
    MetaOpEquivalenceData data{false, &b};
    EXPECT_EQ(PerformMetaOperation(&a, GetMetaClassDescription<DCArray<typename KeyframedValue<T>::Sample>>(), nullptr,
                                   eMetaOpEquivalence, &data),
              eMetaOpSucceed);
    return data.mbEqual;
}

TEST_F(KeyframedStoredForm, SampleArraysCompareMemberByMember) {
    // Equal texts in separate storage compare equal; another text does not.
    KeyframedValue<String> a = Track<String>("t", 0, String(), String(), {{0.0f, true, 2, String("same text")}});
    KeyframedValue<String> b = Track<String>("t", 0, String(), String(), {{0.0f, true, 2, String("same text")}});
    // Makes sure the two texts do not share storage; otherwise the equality below might rest on
    // the pointer and not on the characters.
    ASSERT_NE(a.mSamples[0].mValue.data(), b.mSamples[0].mValue.data());
    EXPECT_TRUE(ArraysEqual<String>(a.mSamples, b.mSamples));
    b.mSamples[0].mValue = String("other text");
    EXPECT_FALSE(ArraysEqual<String>(a.mSamples, b.mSamples));

    // Only the reciprocal differs: unequal.
    KeyframedValue<float> f = Track<float>("t", 0, 0, 0, {{0.0f, true, 2, 1.0f}, {1.0f, true, 2, 1.0f}});
    // A copy is equal in every member, so each later difference is one the test makes itself.
    KeyframedValue<float> g = f;
    EXPECT_TRUE(ArraysEqual<float>(f.mSamples, g.mSamples));
    // The times 0.0 and 1.0 gave a reciprocal of 1.0. Changing it by hand, without touching the
    // times, shows that the derived member takes part in the comparison.
    g.mSamples[0].mRecipTimeToNextSample = 0.5f;
    EXPECT_FALSE(ArraysEqual<float>(f.mSamples, g.mSamples));
    // Other lengths, and two empty arrays.
    g.mSamples.RemoveElement(1);
    EXPECT_FALSE(ArraysEqual<float>(f.mSamples, g.mSamples));
    // Two arrays without elements have nothing that could differ, so they count as equal.
    DCArray<KeyframedValue<float>::Sample> none1, none2;
    EXPECT_TRUE(ArraysEqual<float>(none1, none2));

    // Handles of the same resource held separately compare equal.
    Handle<SoundData> s1(String("step.wav")), s2(String("step.wav")), s3(String("jump.wav"));
    // The minimum and maximum are default handles; only the samples are compared.
    KeyframedValue<Handle<SoundData>> h1 = Track<Handle<SoundData>>("h", 0, {}, {}, {{0.0f, true, 1, s1}});
    KeyframedValue<Handle<SoundData>> h2 = Track<Handle<SoundData>>("h", 0, {}, {}, {{0.0f, true, 1, s2}});
    EXPECT_TRUE(ArraysEqual<Handle<SoundData>>(h1.mSamples, h2.mSamples));
    h2.mSamples[0].mValue = s3;
    EXPECT_FALSE(ArraysEqual<Handle<SoundData>>(h1.mSamples, h2.mSamples));
}

TEST_F(KeyframedStoredForm, AConstantKeepsItsValueButNotItsNameOrFlags) {
    SingleValue<Vector3> constant(Vector3(1, 2, 3));
    // Name and flags are given values that differ from the defaults, so the checks at the end can
    // show that they were not stored.
    constant.mName = Symbol("walk");
    constant.mFlags = 0x10000;
    const std::string file = Write(constant, true);
    // Just the 12 bytes of the vector. There is no name, no flags and no size word, although the
    // file was written with block words switched on.
    EXPECT_EQ(Body(file), F32(1) + F32(2) + F32(3));
    SingleValue<Vector3> back;
    ASSERT_EQ(Read(file, back, true), eMetaOpSucceed);
    EXPECT_EQ(back.mValue, Vector3(1, 2, 3));
    // The target keeps the name and flags it was constructed with, because the file has nothing to
    // put there.
    EXPECT_EQ(back.mName, Symbol());
    EXPECT_EQ(back.mFlags, 0u);
}

TEST_F(KeyframedStoredForm, HandlesReadTheirNameConvertAndPassOnAFailedRead) {
    Handle<SoundData> step(String("step.wav"));
    const std::string file = Write(step, true);
    // A handle is stored as the name of its resource alone, here 4 length bytes and 8 characters,
    // again without a size word in the blocked form.
    EXPECT_EQ(Body(file), Text("step.wav"));

    // An empty stored name leaves the handle as it was.
    Handle<SoundData> kept(String("kept.wav"));
    // The class table names the handle type, so the stream is accepted and only the empty text
    // decides the outcome.
    Dir().Put("empty.bin", GenerateStream(AllMagicForms()[1], {ClassOf(GetMetaClassDescription<Handle<SoundData>>())},
                                          Text("")));
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("empty.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&kept, GetMetaClassDescription<Handle<SoundData>>(), nullptr, &stream),
                  eMetaOpSucceed);
    }
    // The read itself succeeded, so an empty name counts as valid input that changes nothing.
    EXPECT_EQ(kept.GetObjectName(), String("kept.wav"));

    // A name the stream cannot hold: the read fails and the handle stays.
    Dir().Put("short.bin", GenerateStream(AllMagicForms()[1], {ClassOf(GetMetaClassDescription<Handle<SoundData>>())},
                                          U32(40) + "abc"));
    {
        // The text claims 40 characters but only 3 follow, so the failure comes from reading the
        // string and has to travel up through the handle's own operation.
        MetaStream stream;
        ASSERT_TRUE(stream.Open("short.bin", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&kept, GetMetaClassDescription<Handle<SoundData>>(), nullptr, &stream),
                  eMetaOpFail);
    }
    EXPECT_EQ(kept.GetObjectName(), String("kept.wav"));

    // A sound handle (of a record the cache does not list yet) becomes a mesh handle of the same
    // name; a text becomes the handle it names.
    Handle<SoundData> line(HandleObjectInfo::Create(String("line.wav"), GetMetaClassDescription<SoundData>(), nullptr));
    Handle<D3DMesh> mesh;
    // The conversion gets the source object together with the description of its type, which is
    // how one operation can accept both handles and texts.
    MetaOpConvertFromData from{&line, GetMetaClassDescription<Handle<SoundData>>()};
    EXPECT_EQ(PerformMetaOperation(&mesh, GetMetaClassDescription<Handle<D3DMesh>>(), nullptr, eMetaOpConvertFrom,
                                   &from),
              eMetaOpSucceed);
    EXPECT_EQ(mesh.GetObjectName(), String("line.wav"));
    // The name is taken over but the type is not: the result is described as a mesh, not as a
    // sound.
    EXPECT_EQ(mesh.GetTypeDescription(), GetMetaClassDescription<D3DMesh>());
    const String name("crate.d3dmesh");
    MetaOpConvertFromData text{&name, GetMetaClassDescription<String>()};
    // Uses the mesh handle that already names "line.wav", so the check below also shows that a
    // conversion replaces an earlier name.
    EXPECT_EQ(PerformMetaOperation(&mesh, GetMetaClassDescription<Handle<D3DMesh>>(), nullptr, eMetaOpConvertFrom,
                                   &text),
              eMetaOpSucceed);
    EXPECT_EQ(mesh.GetObjectName(), String("crate.d3dmesh"));
}

// --- Every value type ------------------------------------------------------------------------

K7PositionSample PositionsOf(int i) {
    // Two vertices in which `i` changes one component each: for i = 1 they are (1, 1, 2) and (3,
    // -1, 4).
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(2);
    record->SetVector(0, Vector3(float(i), 1, 2));
    record->SetVector(1, Vector3(3, float(-i), 4));
    return K7PositionSample(record);
}
// A single vertex of unit length: (0, 1, 0) for i = 0 and (0, 0, 1) otherwise.
K7NormalSample NormalsOf(int i) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
    record->Resize(1);
    record->SetVector(0, Vector3(0, i == 0 ? 1.0f : 0.0f, i == 0 ? 0.0f : 1.0f));
    return K7NormalSample(record);
}

// Declared without a general body, so a value type that has no specialisation below fails to link
// instead of being tested with a meaningless value. Indices 0 and 1 must give different values, or
// a reader that mixed up samples would go unnoticed.
template <class T> T Make(int i);
template <> bool Make<bool>(int i) { return (i & 1) != 0; }
// Gives -7 and 993, so that a negative number is stored as well.
template <> int Make<int>(int i) { return 1000 * i - 7; }
template <> float Make<float>(int i) { return 0.5f + float(i); }
template <> Color Make<Color>(int i) { return Color(0.25f * float(i), 0.5f, 0.75f, 1.0f); }
template <> Vector3 Make<Vector3>(int i) { return Vector3(float(i), -1.5f, 2.25f); }
template <> Quaternion Make<Quaternion>(int i) {
    // The second rotation has unit length, as 0.36 + 0.64 = 1.
    return i == 0 ? Quaternion::Identity() : Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
}
// Built from the rotation and vector values, whose specialisations must come first: C++ does not
// allow a specialisation to follow its first use.
template <> Transform Make<Transform>(int i) {
    Transform t;
    t.mRot = Make<Quaternion>(i);
    t.mTrans = Make<Vector3>(i);
    return t;
}
// Index 0 is the empty text, so a minimum and two of the three samples are stored with length 0.
template <> String Make<String>(int i) { return String(i == 0 ? "" : "walk_cycle"); }
template <> ScriptEnum Make<ScriptEnum>(int i) { return ScriptEnum(String(i == 0 ? "calm" : "angry")); }
template <> PhonemeKey Make<PhonemeKey>(int i) {
    return PhonemeKey(Symbol(i == 0 ? "AA" : "MM"), 0.1f, 0.2f * float(i), 0.3f, 0.9f);
}
// Index 0 leaves both handles at their defaults, which covers a choice that names nothing.
template <> AnimOrChore Make<AnimOrChore>(int i) {
    AnimOrChore a;
    if (i != 0)
        a.mhChore = Handle<Chore>(String("wave.chore"));
    return a;
}
template <> Handle<D3DMesh> Make<Handle<D3DMesh>>(int i) { return Handle<D3DMesh>(String(i ? "b.d3dmesh" : "a.d3dmesh")); }
template <> Handle<PhonemeTable> Make<Handle<PhonemeTable>>(int i) {
    return Handle<PhonemeTable>(String(i ? "b.ptable" : "a.ptable"));
}
template <> Handle<SoundData> Make<Handle<SoundData>>(int i) { return Handle<SoundData>(String(i ? "b.wav" : "a.wav")); }
template <> Handle<K7Texture> Make<Handle<K7Texture>>(int i) {
    return Handle<K7Texture>(String(i ? "b.d3dtx" : "a.d3dtx"));
}
template <> Handle<Chore> Make<Handle<Chore>>(int i) { return Handle<Chore>(String(i ? "b.chore" : "a.chore")); }
template <> K7PositionSample Make<K7PositionSample>(int i) { return PositionsOf(i); }
template <> K7NormalSample Make<K7NormalSample>(int i) { return NormalsOf(i); }

// Tries the reflected equivalence operation first and then the type's own operator==; either one
// is enough. The const_cast is needed because the operation takes a non-const object.
template <class T> bool Same(const T &a, const T &b) {
    MetaOpEquivalenceData data{false, &b};
    PerformMetaOperation(const_cast<T *>(&a), GetMetaClassDescription<T>(), nullptr, eMetaOpEquivalence,
                         &MetaOperation_EquivalenceDefault, &data);
    return data.mbEqual || a == b;
}
// Compares the rotation and the translation directly, without going through the reflected
// operation.
bool Same(const Transform &a, const Transform &b) { return a.mRot == b.mRot && a.mTrans == b.mTrans; }
// Compares vertex buffers by content, since a buffer read from a file is a different record from
// the one written. Two samples without data are equal; one with and one without are not.
template <class D, class A> bool Same(const K7VertexBufferSample<D, A> &a, const K7VertexBufferSample<D, A> &b) {
    if (a.HasSampleData() != b.HasSampleData())
        return false;
    if (!a.HasSampleData())
        return true;
    if (a.GetSampleData()->GetNumVerts() != b.GetSampleData()->GetNumVerts())
        return false;
    // The counts were found equal above, so the index is valid in both buffers.
    for (int32_t v = 0; v < a.GetSampleData()->GetNumVerts(); ++v)
        if (!(a.GetSampleData()->GetVector(v) == b.GetSampleData()->GetVector(v)))
            return false;
    return true;
}

// Writes a track of one value type in both forms and compares every stored part after reading. It
// takes the fixture as a parameter because, as a free template, it has no file directory of its
// own.
template <class T> void RoundTrip(KeyframedStoredForm &fixture) {
    SCOPED_TRACE(GetMetaClassDescription<KeyframedValue<T>>()->GetTypeName().c_str());
    // The uneven times 0.0, 0.5 and 2.0 give the reciprocals 2.0, 1 / 1.5 and 1.0, so a reader
    // that used the wrong neighbour would be caught.
    KeyframedValue<T> track = Track<T>("value", 0x4000010u, Make<T>(0), Make<T>(1),
                                       {{0.0f, true, eTangentKnot, Make<T>(0)},
                                        {0.5f, false, eTangentSmooth, Make<T>(1)},
                                        {2.0f, true, eTangentFlat, Make<T>(0)}});
    for (bool blocks : {true, false}) {
        KeyframedValue<T> back;
        bool failed = true;
        // A fatal failure leaves only this call, so the remaining value types are still tested.
        ASSERT_EQ(fixture.ReadBack(track, back, blocks, &failed), eMetaOpSucceed) << blocks;
        EXPECT_FALSE(failed);
        EXPECT_EQ(back.mName, track.mName);
        EXPECT_EQ(back.mFlags, track.mFlags);
        EXPECT_TRUE(Same(back.mMinVal, track.mMinVal));
        EXPECT_TRUE(Same(back.mMaxVal, track.mMaxVal));
        ASSERT_EQ(back.mSamples.mSize, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back.mSamples[i].mTime, track.mSamples[i].mTime);
            // Exact equality is fair here: the times are stored as whole floats, so the reader
            // derives the reciprocals from the same numbers as the writer's track.
            EXPECT_EQ(back.mSamples[i].mRecipTimeToNextSample, track.mSamples[i].mRecipTimeToNextSample);
            EXPECT_EQ(back.mSamples[i].mbInterpolateToNextKey, track.mSamples[i].mbInterpolateToNextKey);
            EXPECT_EQ(back.mSamples[i].mTangentMode, track.mSamples[i].mTangentMode);
            EXPECT_TRUE(Same(back.mSamples[i].mValue, track.mSamples[i].mValue)) << i;
        }
    }
}

// Each line needs a Make specialisation and a usable Same. A new value type for keyframed tracks
// should get both and a line here.
TEST_F(KeyframedStoredForm, EveryValueTypeAndTheChoreTrackReadBackEqual) {
    RoundTrip<AnimOrChore>(*this);
    RoundTrip<bool>(*this);
    RoundTrip<Color>(*this);
    RoundTrip<float>(*this);
    RoundTrip<Handle<D3DMesh>>(*this);
    RoundTrip<Handle<PhonemeTable>>(*this);
    RoundTrip<Handle<SoundData>>(*this);
    RoundTrip<Handle<K7Texture>>(*this);
    RoundTrip<int>(*this);
    RoundTrip<PhonemeKey>(*this);
    RoundTrip<Quaternion>(*this);
    RoundTrip<ScriptEnum>(*this);
    RoundTrip<String>(*this);
    RoundTrip<K7PositionSample>(*this);
    RoundTrip<K7NormalSample>(*this);
    RoundTrip<Transform>(*this);
    RoundTrip<Vector3>(*this);
    RoundTrip<Handle<Chore>>(*this);
}

} // namespace
