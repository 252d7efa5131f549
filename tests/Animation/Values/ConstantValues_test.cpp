// Constant values: the answer at any time, the stored forms of SingleValue<T> for every value type
// (round trips and short streams), the packed vector word (codes, ranges, the escape, refused
// words) and the packed rotation word (words assembled from the bit table, the identity, signs,
// and 10,000 random rotations against the quantisation steps), and their descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "Animation/AnimationTypeDescriptions.h"
#include "Animation/Chores/AnimOrChore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/ScriptEnum.h"
#include "Animation/Values/SingleQuaternionValue.h"
#include "Animation/Values/SingleValue.h"
#include "Animation/Values/SingleVector3Value.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"

using namespace metastream_test;

// Every helper makes its own memory file system and lets it go before the next one is made (the
// file system in use is the one made last).
namespace {

// Copies the four bytes in the machine's own order, so a stream that reads the body gets back the
// same number.
std::string Word(uint32_t w) { return std::string(reinterpret_cast<const char *>(&w), 4); }
// Twelve bytes, x first: the form in which a plain vector follows the escape word of the packed
// vector.
std::string Floats(float x, float y, float z) {
    const float v[3] = {x, y, z};
    return std::string(reinterpret_cast<const char *>(v), 12);
}

// Reads a value of type V from a plain stream whose body is `body`; answers the result.
template <class V> int Read(const std::string &body, V &value, bool *failed = nullptr) {
    // The folder lives for this one call only. `value` is the caller's own object, so a test can
    // set it first and see what a failed read leaves in it.
    MemoryFileSystem fs;
    return ReadPlainBody(fs, body, value, failed);
}

// Each target starts with 9.0 (or a vector of sevens) in the field the flag does not choose, so a
// write into the wrong field shows. The plain form gives contribution 1 and the additive form
// gives 0.
TEST(ConstantValues, AConstantAnswersItsValueAtEveryTimeIntoTheFieldItsFlagChooses) {
    SingleValue<float> value(3.5f);
    EXPECT_TRUE(value.IsConstant());
    EXPECT_FALSE(value.IsEmpty());
    // The minimum lies above the maximum: a constant has no keys, so the pair spans no time.
    EXPECT_EQ(value.GetMinKeyTime(), 10000.0f);
    EXPECT_EQ(value.GetMaxKeyTime(), 0.0f);
    EXPECT_EQ(value.GetValueClassDescription(), GetMetaClassDescription<float>());
    // Before zero, at zero and far beyond any track. The last argument is 0 here, yet the
    // contribution still comes out as 1.
    for (float time : {-1.0f, 0.0f, 1e9f}) {
        ComputedValue<float> out;
        out.mAdditiveValue = 9.0f;
        value.ComputeValue(&out, time, 0.0f);
        EXPECT_EQ(out.mValue, 3.5f);
        EXPECT_EQ(out.mAdditiveValue, 9.0f);
        EXPECT_EQ(out.mContribution, 1.0f);
    }
    // Only the flag changes between the two halves. The same object now leaves mValue alone and
    // fills mAdditiveValue.
    value.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<float> additive;
    additive.mValue = 9.0f;
    value.ComputeValue(&additive, 0.5f, 1.0f);
    EXPECT_EQ(additive.mAdditiveValue, 3.5f);
    EXPECT_EQ(additive.mValue, 9.0f);
    EXPECT_EQ(additive.mContribution, 0.0f);

    // Both transform weights alike.
    SingleValue<Transform> pose;
    // A computed transform carries a second weight for its rotation, and a constant has to set
    // both.
    ComputedValue<Transform> posed;
    pose.ComputeValue(&posed, 0.0f, 1.0f);
    EXPECT_EQ(posed.mContribution, 1.0f);
    EXPECT_EQ(posed.mRotationContribution, 1.0f);
    EXPECT_EQ(posed.mValue.mRot, Quaternion::Identity());

    // The packed vector: an additive one fills the additive field with contribution 0.
    SingleVector3Value vector;
    vector.mValue = Vector3(1, 2, 3);
    vector.mFlags = AnimationValueInterfaceBase::kFlagAdditive;
    ComputedValue<Vector3> moved;
    moved.mValue = Vector3(7, 7, 7);
    vector.ComputeValue(&moved, 0.0f, 1.0f);
    EXPECT_EQ(moved.mAdditiveValue, Vector3(1, 2, 3));
    EXPECT_EQ(moved.mValue, Vector3(7, 7, 7));
    EXPECT_EQ(moved.mContribution, 0.0f);
    // `moved` still holds the sevens and contribution 0 from the additive call, so both checks
    // below can pass only if this call writes them.
    vector.mFlags = 0;
    vector.ComputeValue(&moved, 0.0f, 1.0f);
    EXPECT_EQ(moved.mValue, Vector3(1, 2, 3));
    EXPECT_EQ(moved.mContribution, 1.0f);
}

// The start values are not all zeros: a rotation starts with w = 1, the identity, and a colour
// with its fourth component at 1.
TEST(ConstantValues, NewValuesHoldTheStartValues) {
    EXPECT_EQ(SingleValue<Quaternion>().mValue, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(SingleValue<Color>().mValue, Color(0, 0, 0, 1));
    EXPECT_EQ(SingleValue<Vector3>().mValue, Vector3(0, 0, 0));
    EXPECT_EQ(SingleValue<int>().mValue, 0);
    EXPECT_TRUE(SingleValue<PhonemeKey>().mValue == PhonemeKey::GetDefault());
    EXPECT_FALSE(SingleValue<K7PositionSample>().mValue.HasSampleData());
    // Through the descriptions' New, as a loader makes them.
    auto *rotation = static_cast<SingleQuaternionValue *>(GetMetaClassDescription<SingleQuaternionValue>()->New());
    // ASSERT stops the test on null, as the lines below read through the pointer. What New made
    // goes back through Delete of the same description.
    ASSERT_NE(rotation, nullptr);
    EXPECT_EQ(rotation->mValue, Quaternion(0, 0, 0, 1));
    EXPECT_TRUE(rotation->mName.IsEmpty());
    EXPECT_EQ(rotation->mFlags, 0u);
    GetMetaClassDescription<SingleQuaternionValue>()->Delete(rotation);
    auto *vector = static_cast<SingleVector3Value *>(GetMetaClassDescription<SingleVector3Value>()->New());
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->mValue, Vector3(0, 0, 0));
    GetMetaClassDescription<SingleVector3Value>()->Delete(vector);
}

// --- SingleValue<T> stored forms -----------------------------------------------------------------

// The whole plain file our writer makes for an object (magic, class table, body).
template <class V> std::string WriteFile(MemoryFileSystem &fs, V &object) {
    // Written under the M: path, the file is found in the memory folder by its bare name. On
    // failure the text "<failed>" is returned, which the caller has to compare before using the
    // bytes.
    MetaStream stream;
    if (!stream.Open("M:\\value.bin", MetaStream::eMetaStream_Write))
        return "<failed>";
    stream.SetScrambled(false);
    // The order matters: Close runs only after a successful serialisation, and the bytes are
    // fetched from the folder only once Close has succeeded.
    if (PerformMetaSerialize(&object, &stream) == eMetaOpFail || !stream.Close())
        return "<failed>";
    return fs.mDirectory.Get("value.bin");
}

// Puts the file into the folder and reads it through the full header, unlike Read, which takes a
// bare body. It answers -1 when the file does not open, and `failed` is then left untouched.
template <class V> int ReadFile(MemoryFileSystem &fs, const std::string &file, V &object, bool *failed = nullptr) {
    fs.mDirectory.Put("value.bin", file);
    MetaStream stream;
    if (!stream.Open("value.bin", MetaStream::eMetaStream_Read))
        return -1;
    const int result = PerformMetaSerialize(&object, &stream);
    if (failed != nullptr)
        *failed = stream.HasFailed();
    return result;
}

// Writes a SingleValue<T>, reads it into a fresh one and compares with ==, then repeats the read
// with the last byte missing. T therefore needs an operator== that compares the whole value.
template <class T> void ExpectRoundTrip(const T &value, const char *what) {
    SCOPED_TRACE(what);
    MemoryFileSystem fs;
    SingleValue<T> source(value);
    // Name and flags get values that differ from those of a new object. Had they been stored, the
    // empty name and zero flags expected of `read` would not hold.
    source.mName = Symbol("not stored");
    source.mFlags = 0x10000;
    const std::string file = WriteFile(fs, source);
    ASSERT_NE(file, "<failed>");
    SingleValue<T> read;
    // Starts as true so that a read which never reaches the stream's state, such as a failed open,
    // is caught as well.
    bool failed = true;
    EXPECT_EQ(ReadFile(fs, file, read, &failed), eMetaOpSucceed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(read.mValue == value);
    EXPECT_TRUE(read.mName.IsEmpty()); // the value only, not its name or flags
    EXPECT_EQ(read.mFlags, 0u);
    // Every byte counts: the file cut short fails, whatever the value's own reader said, and the
    // value stays as it was.
    SingleValue<T> shortRead(value);
    // `shortRead` starts with the value itself, so a reader that cleared it or left something else
    // there would show in the next check.
    EXPECT_EQ(ReadFile(fs, file.substr(0, file.size() - 1), shortRead), eMetaOpFail);
    EXPECT_TRUE(shortRead.mValue == value);
}

TEST(ConstantValues, EverySingleValueStoresItsValueAloneAndAShortStreamFails) {
    ExpectRoundTrip<bool>(true, "bool");
    ExpectRoundTrip<int>(-123456, "int");
    ExpectRoundTrip<float>(2.75f, "float");
    ExpectRoundTrip<Vector3>(Vector3(1, -2, 3), "Vector3");
    ExpectRoundTrip<Color>(Color(0.1f, 0.2f, 0.3f, 0.4f), "Color");
    ExpectRoundTrip<Quaternion>(Quaternion(0.5f, -0.5f, 0.5f, 0.5f), "Quaternion, four plain floats");
    {
        // The pose is compared part by part, so it does not go through ExpectRoundTrip. Its
        // rotation has length 1: 0.36 + 0.64.
        Transform pose;
        pose.mRot = Quaternion(0, 0.6f, 0, 0.8f);
        pose.mTrans = Vector3(4, 5, 6);
        SingleValue<Transform> poseValue(pose);
        MemoryFileSystem fs;
        const std::string poseFile = WriteFile(fs, poseValue);
        SingleValue<Transform> poseRead;
        EXPECT_EQ(ReadFile(fs, poseFile, poseRead), eMetaOpSucceed);
        EXPECT_EQ(poseRead.mValue.mRot, pose.mRot);
        EXPECT_EQ(poseRead.mValue.mTrans, pose.mTrans);
    }
    ExpectRoundTrip<String>(String("a text"), "String");
    ExpectRoundTrip<ScriptEnum>(ScriptEnum(String("eWalk")), "ScriptEnum");
    ExpectRoundTrip<PhonemeKey>(PhonemeKey(Symbol("MM"), 0.1f, 0.2f, 0.3f, 0.4f), "PhonemeKey");
}

TEST(ConstantValues, AFloatFromTwoBytesFailsAndKeepsTheValue) {
    SingleValue<float> value(5.0f);
    // Half a float. The length is given explicitly, so the body is these two bytes and no
    // terminator.
    EXPECT_EQ(Read(std::string("\x01\x02", 2), value), eMetaOpFail);
    EXPECT_EQ(value.mValue, 5.0f);
    SingleValue<Vector3> empty;
    EXPECT_EQ(Read(std::string(), empty), eMetaOpFail);
}

// --- The packed vector ------------------------------------------------------------------------

uint32_t PackedVector(uint32_t range, uint32_t x, uint32_t y, uint32_t z) {
    // x takes bits 0 to 9, y 10 to 19, z 20 to 29 and the range bits 30 and 31. Each code must
    // stay below 1024, or it spills into its neighbour.
    return range << 30 | z << 20 | y << 10 | x;
}

// A code k stands for k x 2R / 1023 - R, with R = 1, 1.5 or 2 for ranges 0, 1 and 2. Code 0 gives
// -R and 1023 gives R, so the word of range 1 with codes 1023, 0, 1023 is (1.5, -1.5, 1.5).
TEST(ConstantValues, PackedVectorWordsDecodeByTheirRange) {
    struct Case {
        uint32_t word;
        Vector3 expected;
    } cases[] = {
        {0x00000000u, Vector3(-1, -1, -1)},
        {0x3FFFFFFFu, Vector3(1, 1, 1)},
        {PackedVector(2, 0, 1023, 0), Vector3(-2, 2, -2)},
        {PackedVector(1, 1023, 0, 1023), Vector3(1.5f, -1.5f, 1.5f)},
        {PackedVector(2, 1023, 1023, 0), Vector3(2, 2, -2)},
    };
    for (const Case &c : cases) {
        SingleVector3Value value;
        EXPECT_EQ(Read(Word(c.word), value), eMetaOpSucceed) << std::hex << c.word;
        EXPECT_EQ(value.mValue, c.expected) << std::hex << c.word;
    }
    // Code 511 lies just below the middle: -R / 1023.
    for (uint32_t range : {0u, 1u, 2u}) {
        const float r = range == 0 ? 1.0f : range == 1 ? 1.5f : 2.0f;
        SingleVector3Value value;
        // 511 x 2 - 1023 = -1 and 512 x 2 - 1023 = 1, so the two middle codes straddle zero and no
        // code gives exactly 0. These values are not round, hence the tolerance below.
        ASSERT_EQ(Read(Word(PackedVector(range, 511, 512, 511)), value), eMetaOpSucceed);
        EXPECT_NEAR(value.mValue.x, -r / 1023.0f, 1e-6f);
        EXPECT_NEAR(value.mValue.y, r / 1023.0f, 1e-6f);
    }
}

TEST(ConstantValues, TheEscapeWordReadsAPlainVectorAndOtherWordsOfRangeThreeFail) {
    SingleVector3Value value;
    // With all bits set, the word has range 3 and every code at 1023. It holds no vector itself
    // but announces three plain floats, which may lie far outside the packed ranges.
    EXPECT_EQ(Read(Word(0xFFFFFFFFu) + Floats(12.5f, -3.0f, 1e6f), value), eMetaOpSucceed);
    EXPECT_EQ(value.mValue, Vector3(12.5f, -3.0f, 1e6f));
    // The escape without its twelve bytes fails.
    SingleVector3Value cut;
    // Eight bytes are enough for x and y, but z is missing.
    EXPECT_EQ(Read(Word(0xFFFFFFFFu) + std::string(8, '\0'), cut), eMetaOpFail);
    // All three have range 3 in their top bits without being the escape; 0xFFFFFFFE differs from
    // it in the lowest bit alone. The target has to keep its start value.
    for (uint32_t word : {0xC0000000u, 0xFFFFFFFEu, 0xDEADBEEFu}) {
        SingleVector3Value refused;
        EXPECT_EQ(Read(Word(word), refused), eMetaOpFail) << std::hex << word;
        EXPECT_EQ(refused.mValue, Vector3(0, 0, 0));
    }
    SingleVector3Value shortWord;
    EXPECT_EQ(Read(std::string("\x00\x00", 2), shortWord), eMetaOpFail);
}

TEST(ConstantValues, APackedVectorIsWrittenAsTheEscapeAndReadsBackExactly) {
    MemoryFileSystem fs;
    SingleVector3Value source;
    // None of these components fits a packed word exactly: -7.25 is beyond the widest range of 2,
    // and 3e-9 is far smaller than the least step from zero, R / 1023.
    source.mValue = Vector3(0.1f, -7.25f, 3e-9f);
    const std::string body = PlainBody(fs, source);
    ASSERT_EQ(body.substr(0, 4), Word(0xFFFFFFFFu));
    EXPECT_EQ(body.substr(4), Floats(0.1f, -7.25f, 3e-9f));
    SingleVector3Value read;
    // Equality is exact here, with no tolerance, because the floats travel unpacked.
    EXPECT_EQ(ReadPlainBody(fs, body, read), eMetaOpSucceed);
    EXPECT_EQ(read.mValue, source.mValue);
}

// --- The packed rotation ----------------------------------------------------------------------

uint32_t PackedRotation(bool negX, bool negY, bool negZ, uint32_t c, uint32_t n) {
    // Bits 0 to 2 hold the signs, bits 3 to 13 the angle code c (0 to 2047), and bits 14 to 31 the
    // direction number n. A word with c = 1 and nothing else is 8.
    return (negX ? 1u : 0u) | (negY ? 2u : 0u) | (negZ ? 4u : 0u) | c << 3 | n << 14;
}

// The rotation a word stands for, from the bit table in double precision.
Quaternion Decoded(bool negX, bool negY, bool negZ, uint32_t c, uint32_t e, uint32_t g) {
    // The direction table covers one octant. Row e has 2e + 1 columns g, so the rows before it
    // hold e x e entries and n = e x e + g. The signs then mirror the direction into the other
    // octants.
    const double pi = 3.14159265358979323846;
    // c stores the square root of 1 - w, not w itself: c = 0 gives w = 1 and c = 2047 gives w = 0.
    // A negative w cannot be expressed.
    const double s = c / 2047.0, w = 1.0 - s * s;
    // Row 0 points straight up at 90 degrees and row 510 lies level at 0. Row 255 gives 255 / 510
    // x 90 = 45 degrees.
    const double pitch = (510.0 - e) / 510.0 * 90.0 * pi / 180.0;
    // Column g runs from 0 to 2e across a quarter turn. Row 0 has a single column, and the test on
    // e avoids dividing by zero there.
    const double yaw = e > 0 ? g / (2.0 * e) * 90.0 * pi / 180.0 : 0.0;
    // The vector part gets the length that makes the whole quaternion a unit one for this w.
    const double length = std::sqrt(1.0 - w * w);
    double x = std::sin(yaw) * std::cos(pitch) * length, y = std::sin(pitch) * length,
           z = std::cos(yaw) * std::cos(pitch) * length;
    x = negX ? -x : x;
    y = negY ? -y : y;
    z = negZ ? -z : z;
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    return Quaternion(float(x / norm), float(y / norm), float(z / norm), float(w / norm));
}

// Compares component by component, so q and -q count as different although they are the same
// rotation. The decoder's choice of sign is thus checked too.
void ExpectNear(const Quaternion &a, const Quaternion &b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
    EXPECT_NEAR(a.w, b.w, tolerance);
}

// The cases include the edges of the table: row 0, the first column (g = 0), the last column of a
// row (17, 34) and the very last entry (510, 1020).
TEST(ConstantValues, PackedRotationWordsAssembledByHandDecodeToTheTablesRotation) {
    struct Case {
        bool negX, negY, negZ;
        uint32_t c, e, g;
    } cases[] = {
        {false, false, false, 1023, 255, 100}, {true, false, true, 2047, 510, 510}, {false, true, false, 1, 0, 0},
        {true, true, true, 300, 17, 34},       {false, false, true, 2000, 400, 0},  {true, false, false, 1500, 510, 1020},
    };
    for (const Case &k : cases) {
        SingleQuaternionValue value;
        // The decoder has to split n again: 255 x 255 + 100 = 65125, whose root rounds down to 255
        // and leaves 100. Row 256 begins only at 65536.
        const uint32_t word = PackedRotation(k.negX, k.negY, k.negZ, k.c, k.e * k.e + k.g);
        ASSERT_EQ(Read(Word(word), value), eMetaOpSucceed);
        ExpectNear(value.mValue, Decoded(k.negX, k.negY, k.negZ, k.c, k.e, k.g), 2e-6f);
    }
    // c = 2047 is a half-turn: w = 0.
    SingleQuaternionValue half;
    // Direction 0 is row 0, straight up, so the whole vector part falls on y.
    Read(Word(PackedRotation(false, false, false, 2047, 0)), half);
    EXPECT_EQ(half.mValue.w, 0.0f);
    EXPECT_NEAR(half.mValue.y, 1.0f, 1e-6f);
    // c = 0 is the identity, whatever the other bits.
    for (uint32_t word : {0u, 0xFFFFC007u, 0x12340005u, 0xFFFFC000u}) {
        SingleQuaternionValue identity;
        // Starts as a half-turn about x, so a decoder that returned without writing would be
        // noticed. Two of the words carry n = 262143, past the last table entry 261120, so with c
        // = 0 the direction must not matter.
        identity.mValue = Quaternion(1, 0, 0, 0);
        ASSERT_EQ(Read(Word(word), identity), eMetaOpSucceed);
        EXPECT_EQ(identity.mValue, Quaternion::Identity()) << std::hex << word;
    }
}

// Answers the word that writing q produces. A rotation takes four bytes, with no escape form.
// Writing may normalise the value in place, but that touches the local copy and not the caller's
// q.
uint32_t Encode(const Quaternion &q) {
    MemoryFileSystem fs;
    SingleQuaternionValue value;
    value.mValue = q;
    const std::string body = PlainBody(fs, value);
    EXPECT_EQ(body.size(), 4u);
    uint32_t word = 0;
    std::memcpy(&word, body.data(), 4);
    return word;
}

TEST(ConstantValues, EncodingKeepsTheIdentityTheTurnAboutUpAndTheNegation) {
    EXPECT_EQ(Encode(Quaternion::Identity()), 0u);
    const Quaternion q(0.3f, -0.5f, 0.1f, 0.8f);
    // Both signs describe one rotation, and the word has no room for a negative w, so the writer
    // has to turn them into the same form first.
    EXPECT_EQ(Encode(q), Encode(-q));
    // A turn about the up axis: direction row 0, the y sign after the w flip.
    const Quaternion up(0.0f, std::sin(0.4f), 0.0f, std::cos(0.4f));
    EXPECT_EQ(Encode(up) >> 14, 0u);
    EXPECT_EQ(Encode(up) & 7u, 0u);
    const Quaternion down(0.0f, -std::sin(0.4f), 0.0f, std::cos(0.4f));
    EXPECT_EQ(Encode(down) >> 14, 0u);
    EXPECT_EQ(Encode(down) & 7u, 2u);
    // -down has a positive y and a negative w. Bit 1 must come from y after the flip to positive
    // w; taken before it, the sign would be lost.
    EXPECT_EQ(Encode(-down) & 7u, 2u);
    // A zero quaternion is normalised to the identity first; writing keeps the normalised value.
    EXPECT_EQ(Encode(Quaternion(0, 0, 0, 0)), 0u);
    {
        MemoryFileSystem fs;
        SingleQuaternionValue scaled;
        scaled.mValue = Quaternion(0, 0, 0, 4);
        // Called for its effect on `scaled`: the length of 4 is gone from the object itself after
        // writing.
        PlainBody(fs, scaled);
        EXPECT_EQ(scaled.mValue, Quaternion::Identity());
    }
    // Every word stays within the direction table.
    EXPECT_LE(Encode(Quaternion(0.5f, 0.0f, 0.5f, 0.0f)) >> 14, 261120u);
}

TEST(ConstantValues, RandomRotationsRoundTripWithinTheQuantisationSteps) {
    // A fixed seed repeats the same rotations on each run with a given library, so the index in
    // the trace is enough to find a failing one again.
    std::mt19937 random(77);
    std::normal_distribution<double> normal;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 10000; ++i) {
        // Four independent normal values, scaled to length 1, spread evenly over all rotations.
        double q[4] = {normal(random), normal(random), normal(random), normal(random)};
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (double &c : q)
            c /= n;
        // Brings q to the half with w >= 0, the one the decoder answers in. Without it the
        // comparisons of w and of the signs below would fail for about half of the samples.
        if (q[3] < 0)
            for (double &c : q)
                c = -c;
        const uint32_t word = Encode(Quaternion(float(q[0]), float(q[1]), float(q[2]), float(q[3])));
        SingleQuaternionValue value;
        ASSERT_EQ(Read(Word(word), value), eMetaOpSucceed);
        const Quaternion &r = value.mValue;
        SCOPED_TRACE(std::to_string(i));
        // Compares the quantity that c stores, where the steps are even: one step is 1 / 2047. In
        // w itself the step would vary with the angle.
        EXPECT_NEAR(std::sqrt(1.0 - r.w), std::sqrt(1.0 - q[3]), 1.0 / 2047.0 + 1e-5);
        const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        const double decodedLength = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
        if (length < 1e-2 || decodedLength < 1e-2)
            continue; // the direction of a near-identity rotation is not defined
        // Absolute values fold the direction into the table's octant, and the signs are checked
        // separately below. One row is 90 / 510, about 0.18 degrees.
        const double pitch = std::asin(std::fabs(q[1]) / length) * 180.0 / pi;
        const double decodedPitch = std::asin(std::fabs(r.y) / decodedLength) * 180.0 / pi;
        EXPECT_NEAR(decodedPitch, pitch, 90.0 / 510.0 + 1e-3);
        // The yaw step depends on the row, so the row is taken back from the word: the root of n,
        // rounded down.
        const uint32_t e = static_cast<uint32_t>(std::floor(std::sqrt(double(word >> 14))));
        // Row 0 has no yaw step, and close to the pole a small change of direction swings the yaw
        // widely. The allowed error 90 / (2e) is 45 degrees in row 1 but only about 0.09 in row
        // 510.
        if (e > 0 && std::cos(pitch * pi / 180.0) > 1e-2) {
            const double yaw = std::atan2(std::fabs(q[0]), std::fabs(q[2])) * 180.0 / pi;
            const double decodedYaw = std::atan2(std::fabs(r.x), std::fabs(r.z)) * 180.0 / pi;
            EXPECT_NEAR(decodedYaw, yaw, 90.0 / (2.0 * e) + 1e-2);
        }
        for (int c = 0; c < 3; ++c) {
            const float component = c == 0 ? r.x : c == 1 ? r.y : r.z;
            // A component near zero may be rounded to zero and lose its sign, so signs are
            // compared only where both values are clearly away from it.
            if (std::fabs(q[c]) > 1e-2 && std::fabs(component) > 1e-3) {
                EXPECT_EQ(component < 0.0f, q[c] < 0.0) << "sign of component " << c;
            }
        }
    }
}

TEST(ConstantValues, AShortRotationWordFailsAndKeepsTheValue) {
    SingleQuaternionValue value;
    value.mValue = Quaternion(0, 1, 0, 0);
    // The first byte alone would already give c = 1, so decoding the three bytes present would
    // change the value.
    EXPECT_EQ(Read(std::string("\x08\x00\x00", 3), value), eMetaOpFail);
    EXPECT_EQ(value.mValue, Quaternion(0, 1, 0, 0));
}

// --- Descriptions -------------------------------------------------------------------------------

TEST(ConstantValues, DescriptionsCarryTheBaseAloneAndCopiesKeepNameAndFlags) {
    InitializeAnimationMetaClassDescriptions(MetaRegistrationPhase::eTypes);
    for (MetaClassDescription *d : {GetMetaClassDescription<SingleVector3Value>(),
                                    GetMetaClassDescription<SingleQuaternionValue>(),
                                    GetMetaClassDescription<SingleValue<float>>()}) {
        SCOPED_TRACE(d->GetTypeName().c_str());
        // Masks out the initialised bit, which may or may not be set by now; any other flag fails
        // the test.
        EXPECT_EQ(d->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
        // The lines below read through this pointer, so the test has to stop here if it is null.
        ASSERT_NE(d->mpFirstMember, nullptr);
        EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_AnimationValueInterfaceBase");
        EXPECT_EQ(d->mpFirstMember->mFlags & eMetaMemberBaseClass, uint32_t(eMetaMemberBaseClass));
        EXPECT_EQ(d->mpFirstMember->GetMemberType(), GetMetaClassDescription<AnimationValueInterfaceBase>());
        EXPECT_EQ(d->mpFirstMember->mpNextMember, nullptr);
        EXPECT_NE(d->GetOperation(eMetaOpSerialize), nullptr);
    }
    EXPECT_EQ(GetMetaClassDescription<SingleValue<Handle<D3DMesh>>>()->GetTypeName(),
              String("SingleValue<Handle<D3DMesh>>"));

    SingleVector3Value source;
    source.mName = Symbol("position");
    source.mFlags = 0x4010000u;
    source.mValue = Vector3(1, 2, 3);
    // Raw, aligned memory without an object: CopyConstruct builds the copy in place. It must
    // therefore end with Destroy, which runs on the storage without freeing it.
    alignas(SingleVector3Value) unsigned char storage[sizeof(SingleVector3Value)];
    MetaClassDescription *d = GetMetaClassDescription<SingleVector3Value>();
    d->CopyConstruct(storage, &source);
    auto *copy = reinterpret_cast<SingleVector3Value *>(storage);
    EXPECT_EQ(copy->mName, Symbol("position"));
    EXPECT_EQ(copy->mFlags, 0x4010000u);
    EXPECT_EQ(copy->mValue, Vector3(1, 2, 3));
    // The concrete object behind a base pointer, through the sixth object function.
    void *object = static_cast<AnimationValueInterfaceBase *>(copy);
    MetaClassDescription *found = GetMetaClassDescription<AnimationValueInterfaceBase>();
    // Both arguments go in and come out: the call starts with the base pointer and the base
    // description and replaces them with the concrete object and its own description.
    found->CallObjectFunction(&object, &found);
    EXPECT_EQ(found, d);
    EXPECT_EQ(object, static_cast<void *>(copy));
    d->Destroy(storage);
}

} // namespace
