// Keyframed tracks of all eighteen value types, evaluated before, at, inside and after their keys
// for the 25 pairs of tangent modes, against answers computed independently: the float, vector,
// colour, translation, integer, boolean, text, handle, phoneme and vertex-sample answers by
// tools/generators/keyframed_curves.py (NumPy float32, compared bit for bit), the rotations by
// glm from the shape of the answer the generator gives (within 1e-6).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "Animation/Chores/AnimOrChore.h"
#include "Animation/Chores/Chore.h"
#include "Animation/LipSync/PhonemeKey.h"
#include "Animation/LipSync/PhonemeTable.h"
#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Animation/Values/KeyframedValue.h"
#include "Animation/Values/ScriptEnum.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Device/K7Texture.h"
#include "Sound/SoundData.h"
#include "keyframed_curves.inc"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace keyframed_curves;

namespace {

// Copies the bytes instead of casting the pointer, which would break the aliasing rules of C++.
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 differ, and a NaN equals
// itself when its bits match.
uint32_t ToBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

Vector3 VectorOf(const uint32_t (&v)[3]) { return Vector3(FromBits(v[0]), FromBits(v[1]), FromBits(v[2])); }
// The four words go to the constructor in table order, so table and constructor must agree on the
// order of the components.
Quaternion RotationKey(int k) {
    const uint32_t *q = kRotationKeys[k];
    return Quaternion(FromBits(q[0]), FromBits(q[1]), FromBits(q[2]), FromBits(q[3]));
}

// A four-key track with the generator's times, the modes A, B, A, B and the reciprocals set.
template <class T> KeyframedValue<T> MakeTrack(const std::vector<T> &keys, int a, int b) {
    // `keys` must hold at least kKeyCount values, because the loop indexes it without a check.
    KeyframedValue<T> track;
    // Alternating the modes lets one track show both orders of a pair: the first and third
    // intervals run from mode A to mode B, the second from B to A.
    const int modes[kKeyCount] = {a, b, a, b};
    for (int k = 0; k < kKeyCount; ++k) {
        auto *sample = track.mSamples.Emplace();
        sample->mTime = FromBits(kKeyTimes[k]);
        sample->mTangentMode = modes[k];
        sample->mValue = keys[k];
    }
    // Must come after the loop, as the reciprocals are worked out from the times of neighbouring
    // keys.
    track.UpdateReciprocals();
    return track;
}

// Runs every pair and time; check(pair, time, answer) compares one answer. Each answer also comes
// with contribution 1.0 and an untouched additive field.
template <class T, class Check> void RunTable(const std::vector<T> &keys, Check check) {
    for (int p = 0; p < kPairCount; ++p) {
        // One track serves all times of a pair, so an evaluation that changed the track would
        // spoil the answers after it.
        KeyframedValue<T> track = MakeTrack(keys, kPairs[p][0], kPairs[p][1]);
        for (int t = 0; t < kTimeCount; ++t) {
            SCOPED_TRACE("modes " + std::to_string(kPairs[p][0]) + "," + std::to_string(kPairs[p][1]) + " time " +
                         std::to_string(FromBits(kTimes[t])));
            // A new result for each time, so nothing left from the previous evaluation can pass a
            // check.
            ComputedValue<T> out;
            // The last argument is 0.25, yet contribution and blend factor are both expected to be
            // 1.0.
            track.ComputeValue(&out, FromBits(kTimes[t]), 0.25f);
            EXPECT_EQ(out.mContribution, 1.0f);
            EXPECT_EQ(out.mBlendFactor, 1.0f);
            // The check gets table indices, not the time itself, so it can look up its expected
            // answer directly.
            check(p, t, out.mValue);
        }
    }
}

TEST(KeyframedCurves, FloatsEqualTheFloat32ReferenceBitForBit) {
    std::vector<float> keys;
    for (uint32_t k : kFloatKeys)
        keys.push_back(FromBits(k));
    // The compared numbers are bit patterns, so the float is added to the message to make a
    // failure readable.
    RunTable<float>(keys, [](int p, int t, float v) { EXPECT_EQ(ToBits(v), kFloatExpected[p][t]) << v; });
}

TEST(KeyframedCurves, VectorsEqualTheFloat32ReferenceBitForBit) {
    std::vector<Vector3> keys;
    for (const auto &k : kVectorKeys)
        keys.push_back(VectorOf(k));
    RunTable<Vector3>(keys, [](int p, int t, const Vector3 &v) {
        EXPECT_EQ(ToBits(v.x), kVectorExpected[p][t][0]);
        EXPECT_EQ(ToBits(v.y), kVectorExpected[p][t][1]);
        EXPECT_EQ(ToBits(v.z), kVectorExpected[p][t][2]);
    });
}

TEST(KeyframedCurves, ColorsEqualTheFloat32ReferenceBitForBit) {
    std::vector<Color> keys;
    for (const auto &k : kColorKeys)
        keys.push_back(Color(FromBits(k[0]), FromBits(k[1]), FromBits(k[2]), FromBits(k[3])));
    RunTable<Color>(keys, [](int p, int t, const Color &c) {
        EXPECT_EQ(ToBits(c.r), kColorExpected[p][t][0]);
        EXPECT_EQ(ToBits(c.g), kColorExpected[p][t][1]);
        EXPECT_EQ(ToBits(c.b), kColorExpected[p][t][2]);
        EXPECT_EQ(ToBits(c.a), kColorExpected[p][t][3]);
    });
}

TEST(KeyframedCurves, IntegersAndBooleansEqualTheReference) {
    RunTable<int>(std::vector<int>(std::begin(kIntKeys), std::end(kIntKeys)),
                  [](int p, int t, int v) { EXPECT_EQ(v, kIntExpected[p][t]); });
    // MakeTrack reads the packed std::vector<bool> through a const reference, which yields plain
    // bool values and not proxy objects.
    RunTable<bool>(std::vector<bool>(std::begin(kBoolKeys), std::end(kBoolKeys)),
                   [](int p, int t, bool v) { EXPECT_EQ(v, kBoolExpected[p][t]); });
}

// --- Rotations against glm ---------------------------------------------------------------------

glm::dquat Glm(const Quaternion &q) { return glm::dquat(q.w, q.x, q.y, q.z); }
glm::dquat GlmKey(int k) { return Glm(RotationKey(k)); }
// An outer point of a curve: a key, or the reflection Line(key from, key to, 2).
glm::dquat GlmOuter(int code) {
    // Codes of 0 and above are key indices; negative ones pack two key numbers.
    if (code >= 0)
        return GlmKey(code);
    // Undoes the packing -1 - (8 * from + to). For code -20, v is 19, so from is 19 / 8 = 2 and to
    // is 19 % 8 = 3: key 2 is carried through key 3 and as far again beyond it. The scheme needs
    // key numbers below 8.
    const int v = -1 - code;
    return glm::slerp(GlmKey(v / 8), GlmKey(v % 8), 2.0);
}

// The expected rotation of a shape, and whether it must match exactly (a key's value).
glm::dquat ExpectedRotation(const RotationShape &s, bool &exact) {
    // Only kind 0 is exact, since there the answer is a stored key and no arithmetic takes place.
    exact = s.mKind == 0;
    if (s.mKind == 0)
        return GlmKey(s.mA);
    // The parameter is stored as float32 bits but used as a double, so the reference adds little
    // rounding of its own.
    const double u = FromBits(s.mU);
    if (s.mKind == 1)
        return glm::slerp(GlmKey(s.mA), GlmKey(s.mB), u); // a straight segment is not normalised
    // Only the curve clamps its parameter to 0..1; the straight segment above uses it as stored.
    const double c = u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u;
    const glm::dquat p0 = GlmOuter(s.mOuter0), p1 = GlmKey(s.mA), p2 = GlmKey(s.mB), p3 = GlmOuter(s.mOuter3);
    // A Catmull-Rom curve built from nested slerps, with p0 to p3 at parameters -1, 0, 1 and 2.
    // Each slerp maps c to its own span: for c = 0.5 the first row uses 1.5, 0.5 and -0.5, the
    // second 0.75 and 0.25, and the last 0.5. At c = 0 the result is p1 and at c = 1 it is p2, so
    // the curve passes through both keys.
    const glm::dquat a1 = glm::slerp(p0, p1, c + 1.0), a2 = glm::slerp(p1, p2, c), a3 = glm::slerp(p2, p3, c - 1.0);
    const glm::dquat b1 = glm::slerp(a1, a2, (c + 1.0) / 2.0), b2 = glm::slerp(a2, a3, c / 2.0);
    return glm::normalize(glm::slerp(b1, b2, c));
}

// Compares signed components, so a quaternion and its negative count as different although they
// describe the same turn.
void ExpectRotation(const Quaternion &q, const RotationShape &shape) {
    bool exact = false;
    const glm::dquat e = ExpectedRotation(shape, exact);
    if (exact) {
        // Compares with the key itself, not the glm value, so that the match has to be exact.
        EXPECT_EQ(q, RotationKey(shape.mA));
        return;
    }
    EXPECT_NEAR(q.x, e.x, 1e-6);
    EXPECT_NEAR(q.y, e.y, 1e-6);
    EXPECT_NEAR(q.z, e.z, 1e-6);
    EXPECT_NEAR(q.w, e.w, 1e-6);
}

TEST(KeyframedCurves, RotationsEqualTheGlmReference) {
    std::vector<Quaternion> keys;
    for (int k = 0; k < kKeyCount; ++k)
        keys.push_back(RotationKey(k));
    RunTable<Quaternion>(keys, [](int p, int t, const Quaternion &q) { ExpectRotation(q, kRotationShapes[p][t]); });
}

TEST(KeyframedCurves, TransformsTurnLikeRotationsAndMoveLikeVectors) {
    std::vector<Transform> keys;
    for (int k = 0; k < kKeyCount; ++k) {
        Transform key;
        key.mRot = RotationKey(k);
        key.mTrans = VectorOf(kTranslationKeys[k]);
        keys.push_back(key);
    }
    // Rotation and translation are checked against separate tables, with the rotation sharing the
    // shapes of the pure rotation test. A failure therefore shows which half of the transform went
    // wrong.
    RunTable<Transform>(keys, [](int p, int t, const Transform &v) {
        ExpectRotation(v.mRot, kRotationShapes[p][t]);
        EXPECT_EQ(ToBits(v.mTrans.x), kTranslationExpected[p][t][0]);
        EXPECT_EQ(ToBits(v.mTrans.y), kTranslationExpected[p][t][1]);
        EXPECT_EQ(ToBits(v.mTrans.z), kTranslationExpected[p][t][2]);
    });
}

// --- Texts, records and handles: the answer is one of the keys -------------------------------

template <class T> void ExpectKeyIndex(const std::vector<T> &keys, const T &value, int index) {
    // A fatal failure leaves this helper only, which keeps a negative index from reaching the
    // vector below.
    ASSERT_GE(index, 0);
    EXPECT_TRUE(value == keys[index]) << "expected key " << index;
}

TEST(KeyframedCurves, TextsAndScriptEnumsSwitchLikeTheReference) {
    // One distinct text for each key, so that equality with keys[index] identifies a single key.
    std::vector<String> texts = {String("zero"), String("one"), String("two"), String("three")};
    RunTable<String>(texts, [&](int p, int t, const String &v) { ExpectKeyIndex(texts, v, kSwitchExpected[p][t]); });
    std::vector<ScriptEnum> enums;
    for (const String &text : texts)
        enums.emplace_back(text);
    RunTable<ScriptEnum>(enums,
                         [&](int p, int t, const ScriptEnum &v) { ExpectKeyIndex(enums, v, kSwitchExpected[p][t]); });
}

TEST(KeyframedCurves, PhonemeKeysHoldTheEarlierKeyOrGiveTheDefault) {
    std::vector<PhonemeKey> keys;
    // The four numbers are the same in all keys; only the symbol tells them apart.
    for (const char *name : {"AA", "EE", "MM", "FV"})
        keys.emplace_back(Symbol(name), 0.1f, 0.2f, 0.3f, 0.9f);
    RunTable<PhonemeKey>(keys, [&](int p, int t, const PhonemeKey &v) {
        // kDefault is a marker and not a key number, so it must be dealt with before the value is
        // used as an index.
        if (kPhonemeExpected[p][t] == kDefault)
            EXPECT_TRUE(v == PhonemeKey::GetDefault());
        else
            ExpectKeyIndex(keys, v, kPhonemeExpected[p][t]);
    });
}

class KeyframedHandleCurves : public resource_test::ResourceFixture {
protected:
    // Retrieves one handle for each key from the fixture's cache, named by number and extension:
    // "key0.chore", "key1.chore" and so on.
    template <class X> std::vector<Handle<X>> Keys(const char *extension) {
        std::vector<Handle<X>> keys(kKeyCount);
        for (int k = 0; k < kKeyCount; ++k)
            keys[k] = Cache().RetrieveObject(String(("key" + std::to_string(k) + "." + extension).c_str()),
                                             GetMetaClassDescription<X>());
        return keys;
    }
    template <class X> void RunHandles(const char *extension) {
        SCOPED_TRACE(GetMetaTypeName<X>());
        std::vector<Handle<X>> keys = Keys<X>(extension);
        // Null handles could not be told apart, and the index checks below would then prove
        // nothing, so a null key ends the run for this type.
        for (const Handle<X> &key : keys)
            ASSERT_FALSE(key.IsNull());
        RunTable<Handle<X>>(keys, [&](int p, int t, const Handle<X> &v) {
            ExpectKeyIndex(keys, v, kHandleExpected[p][t]);
        });
    }
};

TEST_F(KeyframedHandleCurves, HandleTracksGiveTheKeyTheRulesName) {
    RunHandles<Chore>("chore");
    RunHandles<D3DMesh>("d3dmesh");
    RunHandles<PhonemeTable>("ptable");
    RunHandles<SoundData>("wav");
    RunHandles<K7Texture>("d3dtx");
}

TEST_F(KeyframedHandleCurves, AnimationOrChoreChoicesSwitchLikeTheReference) {
    std::vector<Handle<Animation>> animations = Keys<Animation>("anm");
    std::vector<Handle<Chore>> chores = Keys<Chore>("chore");
    // Each choice starts with both handles at their defaults and gets just one of them, so
    // neighbouring keys differ in kind as well as in name.
    std::vector<AnimOrChore> keys(kKeyCount);
    for (int k = 0; k < kKeyCount; ++k) {
        // Even keys name animations, odd ones chores.
        if (k % 2 == 0)
            keys[k].mhAnim = animations[k];
        else
            keys[k].mhChore = chores[k];
    }
    RunTable<AnimOrChore>(keys,
                          [&](int p, int t, const AnimOrChore &v) { ExpectKeyIndex(keys, v, kSwitchExpected[p][t]); });
}

// --- Vertex samples --------------------------------------------------------------------------

template <class S> std::vector<S> SampleKeys(const uint32_t (&source)[kKeyCount][kVerts][3]) {
    std::vector<S> keys;
    for (int k = 0; k < kKeyCount; ++k) {
        // Every key gets a record of its own, which the reference count check in RunSamples relies
        // on.
        K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator);
        record->Resize(kVerts);
        for (int v = 0; v < kVerts; ++v)
            record->SetVector(v, VectorOf(source[k][v]));
        keys.emplace_back(record);
    }
    return keys;
}

template <class S> void RunSamples(const uint32_t (&source)[kKeyCount][kVerts][3],
                                   const uint32_t (&expected)[kPairCount][kTimeCount][kVerts][3]) {
    // These samples outlive the tracks made inside RunTable, so they can be inspected once all
    // evaluations are over.
    std::vector<S> keys = SampleKeys<S>(source);
    RunTable<S>(keys, [&](int p, int t, const S &v) {
        // A fatal failure here leaves only the lambda: this answer is abandoned, and the remaining
        // times and pairs still run.
        ASSERT_TRUE(v.HasSampleData());
        // The vertex count has to match before the loop reads vertices by index.
        ASSERT_EQ(v.GetSampleData()->GetNumVerts(), kVerts);
        for (int i = 0; i < kVerts; ++i) {
            const Vector3 s = v.GetSampleData()->GetVector(i);
            EXPECT_EQ(ToBits(s.x), expected[p][t][i][0]);
            EXPECT_EQ(ToBits(s.y), expected[p][t][i][1]);
            EXPECT_EQ(ToBits(s.z), expected[p][t][i][2]);
        }
    });
    // No evaluation changed a key: each still holds its own samples, unshared.
    for (int k = 0; k < kKeyCount; ++k) {
        K7VertexSampleDataBase *record = keys[k].GetSampleData();
        ASSERT_NE(record, nullptr);
        // The tracks and results of RunTable are gone by now, so a count of 1 shows that each
        // reference they took was given back.
        EXPECT_EQ(record->GetRefCount(), 1);
        ASSERT_EQ(record->GetNumVerts(), kVerts);
        // Twelve bytes are three floats with no padding, which is what lets the next check compare
        // the whole buffer at once.
        EXPECT_EQ(record->GetVertSize(), 12);
        // `source` is a reference to an array, so sizeof(source[k]) covers all vertices of the
        // key: kVerts times 12 bytes.
        EXPECT_EQ(std::memcmp(record->GetItem(0), source[k], sizeof(source[k])), 0);
    }
}

TEST(KeyframedCurves, VertexSamplesEqualTheFloat32ReferenceAndKeysStayAsTheyWere) {
    RunSamples<K7PositionSample>(kPositionKeys, kPositionExpected);
    RunSamples<K7NormalSample>(kNormalKeys, kNormalExpected);
}

} // namespace
