// The animation resource: files that tools/generators/anim_resources.py writes from the format's
// tables (versions 0 to 4, plain and Huffman-coded names, damaged files) loaded by name through
// the object cache and their values evaluated bit for bit against the generator's float32
// answers; our writer's bytes against the generator's; release, removal, moves, value lookup and
// the type's operations; and hostile and cut files, which must fail the load and never crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Animation/Values/BitPackedKeyTracks.h"
#include "Animation/Values/SingleValue.h"
#include "Core/Bits/HuffmanTable.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Types/TypeRegistration.h"
#include "tests/Resource/ObjCache/ResourceTestSupport.h"

using namespace metastream_test;

namespace {

// --- The generator's file ----------------------------------------------------------------------

struct Eval {
    // Index into the values of the same case, which is also the index in the loaded animation's
    // mValues.
    int mValue = 0;
    // Chooses which half of the computed value is compared: mAdditiveValue when set, mValue
    // otherwise.
    bool mbAdditive = false;
    std::vector<uint32_t> mWords; // time, contribution, components
};

// What one loaded value must show: the hash of its class, the hash of its name and its flags. All
// three are written in hexadecimal in the data file.
struct ValueLine {
    uint64_t mType = 0, mName = 0;
    uint32_t mFlags = 0;
};

struct Case {
    std::string mName;
    // Keywords without a parser of their own, with the rest of their line as text, such as
    // "header", "body", "version" or "table". A bare keyword like "fails" gets an empty text, so
    // tests look for its presence with count().
    std::map<std::string, std::string> mFields;
    std::vector<ValueLine> mValues;
    std::vector<Eval> mEvals;
};

const std::vector<Case> &Cases() {
    // Parsed once, on the first call, and constant afterwards, so references and pointers into the
    // list stay good for the whole run. If the file can't be opened the list is empty, and the
    // minimum counts in the tests catch that.
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        std::ifstream in(ANIM_RESOURCES_ANM_DATA);
        std::string line;
        Case current;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "end") {
                // A case is stored when its "end" line comes, and the collector starts afresh so
                // that fields and values do not carry over into the next case.
                all.push_back(current);
                current = Case();
            } else if (key == "case") {
                words >> current.mName;
            } else if (key == "value") {
                // The index is read to step past it; a value's position follows from the order of
                // its lines.
                int index;
                std::string type, name, flags;
                words >> index >> type >> name >> flags;
                current.mValues.push_back(
                    ValueLine{std::stoull(type, nullptr, 16), std::stoull(name, nullptr, 16), uint32_t(std::stoul(flags, nullptr, 16))});
            } else if (key == "eval") {
                Eval e;
                int additive;
                words >> e.mValue >> additive;
                e.mbAdditive = additive != 0;
                // The number of words depends on the value's type: time and contribution, then 1
                // component for a float, 3 for a vector, 4 for a quaternion or 7 for a transform.
                for (std::string w; words >> w;)
                    e.mWords.push_back(uint32_t(std::stoul(w, nullptr, 16)));
                current.mEvals.push_back(e);
            } else {
                std::string rest;
                std::getline(words, rest);
                // getline keeps the blank that follows the keyword, so the first character is
                // dropped. An empty rest is tested first, as substr(1) on an empty string throws.
                current.mFields[key] = rest.empty() ? rest : rest.substr(1);
            }
        }
        return all;
    }();
    return cases;
}

// Prefixes end in '_' where it matters. The pointers lead into the static list and need no owner.
std::vector<const Case *> CasesOf(const std::string &prefix) {
    std::vector<const Case *> found;
    for (const Case &c : Cases())
        if (c.mName.compare(0, prefix.size(), prefix) == 0)
            found.push_back(&c);
    return found;
}

const Case &CaseNamed(const std::string &name) {
    for (const Case &c : Cases())
        if (c.mName == name)
            return c;
    // An unknown name is recorded as a failure and an empty case is returned. Reading a required
    // field of that case with at() then throws, which gtest reports as a failure of the test too.
    ADD_FAILURE() << "no generated case " << name;
    static const Case none;
    return none;
}

// Two hexadecimal digits make one byte, so "01ff" gives the bytes 1 and 255. A last digit without
// a partner is ignored.
std::string Bytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Floats are compared as 32-bit words. Unlike ==, this tells 0.0 from -0.0 and lets a NaN equal
// the same NaN.
uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float FromBits(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The header fields as they lie in the file; length and additive mask are kept as float bits so
// that the comparison stays exact.
struct Header {
    uint32_t mFlags = 0;
    uint64_t mName = 0;
    uint32_t mLength = 0, mAdditive = 0;
};
// The line holds four hexadecimal words in the order flags, name, length, additive mask. A name of
// 0 stands for an animation without one.
Header HeaderOf(const Case &c) {
    std::istringstream words(c.mFields.at("header"));
    std::string flags, name, length, additive;
    words >> flags >> name >> length >> additive;
    return Header{uint32_t(std::stoul(flags, nullptr, 16)), std::stoull(name, nullptr, 16),
                  uint32_t(std::stoul(length, nullptr, 16)), uint32_t(std::stoul(additive, nullptr, 16))};
}

// --- Evaluating a value of any generated type ------------------------------------------------------

void Flatten(float v, std::vector<float> &out) { out.push_back(v); }
void Flatten(const Vector3 &v, std::vector<float> &out) { out.insert(out.end(), {v.x, v.y, v.z}); }
void Flatten(const Quaternion &q, std::vector<float> &out) { out.insert(out.end(), {q.x, q.y, q.z, q.w}); }
// Rotation comes before translation, seven floats in x y z w, x y z order. The generator's words
// are compared by position, so this order must match theirs.
void Flatten(const Transform &t, std::vector<float> &out) {
    Flatten(t.mRot, out);
    Flatten(t.mTrans, out);
}

template <class T>
std::vector<float> Evaluate(AnimationValueInterfaceBase &value, float time, bool additive, float &contribution) {
    // T must be the value's own class, because ComputeValue takes its output as an untyped pointer
    // and can't check it. EvaluateAny makes that choice.
    ComputedValue<T> out;
    value.ComputeValue(&out, time, 1.0f);
    contribution = out.mContribution;
    std::vector<float> flat;
    Flatten(additive ? out.mAdditiveValue : out.mValue, flat);
    return flat;
}

std::vector<float> EvaluateAny(AnimationValueInterfaceBase &value, float time, bool additive, float &contribution) {
    // The class the value reports decides the template instance. A class outside these four adds a
    // failure and gives no components, so the size check in CheckCase fails as well.
    MetaClassDescription *type = value.GetValueClassDescription();
    if (type == GetMetaClassDescription<float>())
        return Evaluate<float>(value, time, additive, contribution);
    if (type == GetMetaClassDescription<Vector3>())
        return Evaluate<Vector3>(value, time, additive, contribution);
    if (type == GetMetaClassDescription<Quaternion>())
        return Evaluate<Quaternion>(value, time, additive, contribution);
    if (type == GetMetaClassDescription<Transform>())
        return Evaluate<Transform>(value, time, additive, contribution);
    ADD_FAILURE() << "unexpected value type " << type->GetTypeName();
    return {};
}

// --- The fixture -----------------------------------------------------------------------------------

class AnimationTest : public resource_test::ResourceFixture {
protected:
    // A file names its value types by hash, and only described types can be found by hash; a
    // state walks the members' own operations. The engine describes every type at start-up, so a
    // test run alone must not depend on another test having described them first.
    void SetUp() override {
        resource_test::ResourceFixture::SetUp();
        InitializeAllMetaClassDescriptions();
    }

    void TearDown() override {
        // The directory holds a plain pointer to a table that the fixture owns, so it is reset
        // before the fixture's members are destroyed.
        Dir().mpHuffmanTable = nullptr;
        resource_test::ResourceFixture::TearDown();
    }

    // A body in the plain stream envelope, as "<name>.anm", with the class table our writer gives
    // an animation (the animation and the types of its members).
    void PutFile(const std::string &name, const std::string &body) {
        // The class table is taken from an empty animation written by our own writer, on first
        // use, and kept for the later files of the test. Scrambling is turned off so that
        // SplitPlainFile can take the file apart.
        if (mClasses.empty()) {
            Animation empty;
            MetaStream stream;
            ASSERT_TRUE(stream.Open("M:\\classes.anm", MetaStream::eMetaStream_Write));
            stream.SetScrambled(false);
            ASSERT_EQ(PerformMetaSerialize(&empty, &stream), eMetaOpSucceed);
            ASSERT_TRUE(stream.Close());
            std::string unused;
            ASSERT_TRUE(SplitPlainFile(Dir().Get("classes.anm"), mClasses, unused));
            ASSERT_FALSE(mClasses.empty());
        }
        Dir().Put(name, GenerateStream(AllMagicForms()[1], mClasses, body));
    }

    Handle<Animation> Load(const std::string &name) {
        Handle<Animation> handle(Cache().RetrieveObject(String(name.c_str()), GetMetaClassDescription<Animation>()));
        // The result is dropped on purpose: asking for the object is what makes it load now, so
        // the console lines are there when the caller counts them. After a failed load the handle
        // comes back with a null object.
        handle.GetObject();
        return handle;
    }

    // A key table built from the generator's leaves (key:frequency, in first-added order).
    void InstallTable(const Case &c) {
        mTable = std::make_unique<HuffmanTable>();
        std::istringstream words(c.mFields.at("table"));
        for (std::string leaf; words >> leaf;) {
            // A leaf such as "1f:12" is split at the colon into a hexadecimal key, here 31, and a
            // decimal frequency, here 12.
            const size_t colon = leaf.find(':');
            mTable->AddKey(std::stoull(leaf.substr(0, colon), nullptr, 16), uint32_t(std::stoul(leaf.substr(colon + 1))));
        }
        // Build turns the added keys into codes, so it comes after the last AddKey and before the
        // directory hands the table to a load.
        mTable->Build();
        Dir().mpHuffmanTable = mTable.get();
    }

    // Loads one generated case and compares whatever it states. A fatal assertion ends this call
    // alone, so a loop over cases goes on with the next one, and the trace names the case that
    // failed.
    void CheckCase(const Case &c) {
        SCOPED_TRACE(c.mName);
        const std::string file = c.mName + ".anm";
        // The table must be in place before the file is loaded. A case without one leaves an
        // earlier table installed, so a case that relies on having none must not follow one that
        // has it within the same test.
        if (c.mFields.count("table"))
            InstallTable(c);
        PutFile(file, Bytes(c.mFields.at("body")));
        // Cleared right before the load so that the lines counted below belong to this file.
        mConsole.Clear();
        Handle<Animation> handle = Load(file);
        if (c.mFields.count("fails")) {
            EXPECT_EQ(handle.GetObject(), nullptr);
            EXPECT_TRUE(CountLinesContaining("Failed to load: " + file) > 0);
            return;
        }
        Animation *anim = handle.GetObject();
        ASSERT_NE(anim, nullptr);
        const Header h = HeaderOf(c);
        EXPECT_EQ(anim->mVersion, std::stoi(c.mFields.at("version")));
        EXPECT_EQ(anim->mFlags.mFlags, h.mFlags);
        // A stored name of 0 is replaced on loading by the file's name with its extension.
        EXPECT_EQ(anim->mName, h.mName != 0 ? Symbol(h.mName) : Symbol(file.c_str()));
        EXPECT_EQ(Bits(anim->mLength), h.mLength);
        EXPECT_EQ(Bits(anim->mAdditiveMask), h.mAdditive);
        // An animation loaded through the cache knows the record that owns it, the same one its
        // handle refers to.
        EXPECT_EQ(anim->GetOwnerRecord(), handle.GetHandleObjectInfo());
        ASSERT_EQ(anim->mValues.GetSize(), int32_t(c.mValues.size()));
        for (size_t i = 0; i < c.mValues.size(); ++i) {
            AnimationValueInterfaceBase *value = anim->mValues[int32_t(i)].get();
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->GetMetaClassDescription()->mHash, c.mValues[i].mType) << "value " << i;
            EXPECT_EQ(value->mName, Symbol(c.mValues[i].mName)) << "value " << i;
            EXPECT_EQ(value->mFlags, c.mValues[i].mFlags) << "value " << i;
            // Values of a version-4 file live in the value block; older ones on the heap.
            const auto *at = reinterpret_cast<const uint8_t *>(value);
            // The block is the half-open range from its start to start plus size. The null test
            // comes first, since animations of older versions have no block at all.
            const bool inBlock = anim->GetValueBlock() != nullptr && at >= anim->GetValueBlock() &&
                                 at < anim->GetValueBlock() + anim->GetValueBlockSize();
            EXPECT_EQ(inBlock, anim->mVersion >= 4) << "value " << i;
        }
        for (const Eval &e : c.mEvals) {
            AnimationValueInterfaceBase *value = anim->mValues[e.mValue].get();
            // Starts at -1 so that a value which never writes its contribution does not pass by
            // accident.
            float contribution = -1.0f;
            const std::vector<float> got = EvaluateAny(*value, FromBits(e.mWords[0]), e.mbAdditive, contribution);
            SCOPED_TRACE(testing::Message() << "value " << e.mValue << " at " << FromBits(e.mWords[0]));
            EXPECT_EQ(Bits(contribution), e.mWords[1]);
            // The two extra words are time and contribution: a transform gives 7 components
            // against 9 words. The check is fatal because the loop below indexes the words by
            // component.
            ASSERT_EQ(got.size() + 2, e.mWords.size());
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(Bits(got[k]), e.mWords[k + 2]) << "component " << k;
        }
    }

    // Owned here because the directory stores just a pointer. Installing another table frees the
    // one before.
    std::unique_ptr<HuffmanTable> mTable;
    std::vector<GeneratedClass> mClasses;
};

// --- Reading the generator's files ---------------------------------------------------------------

TEST_F(AnimationTest, EveryVersionLoadsTheGeneratorsValuesNamesAndFlagsAndEvaluatesToItsFloats) {
    for (int version = 0; version <= 4; ++version) {
        const auto cases = CasesOf("anm_v" + std::to_string(version) + "_");
        // A minimum count keeps the test from passing with nothing checked when the data file is
        // missing or lost its cases.
        ASSERT_GE(cases.size(), 10u) << version;
        for (const Case *c : cases)
            CheckCase(*c);
    }
}

TEST_F(AnimationTest, HuffmanCodedNamesDecodeWithTheFilesKeyTable) {
    const auto cases = CasesOf("anm_coded_");
    ASSERT_GE(cases.size(), 15u);
    for (const Case *c : cases)
        CheckCase(*c);
}

TEST_F(AnimationTest, AVersionFourFileWithoutBufferOrGroupsHasNoValuesBlockOrBuffer) {
    const Case &c = CaseNamed("anm_edge_empty");
    // Checks the case first, then loads the same name again to look at the block and the buffer,
    // which the generated fields do not describe.
    CheckCase(c);
    Handle<Animation> handle = Load("anm_edge_empty.anm");
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle->GetValueBlock(), nullptr);
    EXPECT_EQ(handle->GetValueBlockSize(), 0);
    EXPECT_EQ(handle->GetKeyBuffer(), nullptr);
}

TEST_F(AnimationTest, AnUnnamedAnimationTakesItsFileNameWithoutFolders) {
    CheckCase(CaseNamed("anm_edge_unnamed"));
    Handle<Animation> handle = Load("anm_edge_unnamed.anm");
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle->mName, Symbol("anm_edge_unnamed.anm"));
}

// Checking for a failed load alone could pass for the wrong cause, so the specific message is
// looked for too. CheckCase leaves the console as it was after the load, which is why it can be
// searched afterwards.
TEST_F(AnimationTest, DamagedFilesFailTheLoadWithTheirReason) {
    struct Expected {
        const char *mCase, *mReason;
    };
    const Expected cases[] = {
        {"anm_bad_type", "a value group names no animated value type"},
        {"anm_bad_buffer", "its values read past the key buffer"},
        {"anm_bad_notable", "its value names are coded but its file has no key table"},
    };
    for (const Expected &e : cases) {
        mConsole.Clear();
        CheckCase(CaseNamed(e.mCase));
        EXPECT_TRUE(CountLinesContaining(e.mReason) > 0) << e.mCase;
    }
}

// --- Writing ---------------------------------------------------------------------------------------

TEST_F(AnimationTest, AnAnimationWeWriteEqualsTheGeneratorsBytesAndReadsBackWithItsCountReserved) {
    const auto cases = CasesOf("anm_written_");
    ASSERT_GE(cases.size(), 10u);
    for (const Case *c : cases) {
        SCOPED_TRACE(c->mName);
        const Header h = HeaderOf(*c);
        const int32_t count = std::stoi(c->mFields.at("written"));
        Animation anim;
        anim.mVersion = 1; // the writer stores the current version whatever this says
        anim.mFlags.mFlags = h.mFlags;
        anim.mName = Symbol(h.mName);
        anim.mLength = FromBits(h.mLength);
        anim.mAdditiveMask = FromBits(h.mAdditive);
        // How many values there are matters, not what they hold: the body records the count, and
        // reading it back gives an empty list with room for them.
        for (int32_t i = 0; i < count; ++i)
            anim.mValues.Emplace(new SingleValue<float>(float(i)));
        const std::string body = PlainBody(mFs, anim);
        EXPECT_EQ(body, Bytes(c->mFields.at("body")));
        EXPECT_EQ(anim.mVersion, 4);

        PutFile("written.anm", body);
        Animation back;
        MetaStream stream;
        ASSERT_TRUE(stream.Open("written.anm", MetaStream::eMetaStream_Read));
        // Read straight from a stream into a local object, without the cache. The fallback to the
        // file's name works here too, so it comes from reading and not from the cache.
        EXPECT_EQ(PerformMetaSerialize(&back, &stream), eMetaOpSucceed);
        EXPECT_FALSE(stream.HasFailed());
        EXPECT_EQ(back.mVersion, 4);
        EXPECT_EQ(back.mFlags.mFlags, h.mFlags);
        EXPECT_EQ(back.mName, h.mName != 0 ? Symbol(h.mName) : Symbol("written.anm"));
        EXPECT_EQ(Bits(back.mLength), h.mLength);
        EXPECT_EQ(Bits(back.mAdditiveMask), h.mAdditive);
        EXPECT_EQ(back.mValues.GetSize(), 0);
        // The count in the file sets the capacity while the size stays 0. Larger capacities are
        // accepted, as the array may round up.
        EXPECT_GE(back.mValues.GetCapacity(), count);
    }
}

// --- Values: release, removal, lookup, moves --------------------------------------------------------

// A value that counts its destructions.
struct CountedValue final : AnimationValueInterfaceBase {
    // Flags of 0 mean that the animation owns the value. The counter belongs to the test and must
    // outlive the value, so the tests declare it first.
    explicit CountedValue(int *deaths, const char *name = "v", uint32_t flags = 0) : mpDeaths(deaths) {
        mName = Symbol(name);
        mFlags = flags;
    }
    ~CountedValue() override { ++*mpDeaths; }
    MetaClassDescription *GetValueClassDescription() override { return ::GetMetaClassDescription<float>(); }
    // Left empty because these tests look at ownership and lookup and do not evaluate the value.
    void ComputeValue(void *, float, float) override {}
    int *mpDeaths;
};

TEST(AnimationValues, ReleaseDestroysOwnedValuesSparesUnownedOnesAndEmptiesEverything) {
    int deaths = 0;
    // Lives on the stack, so deleting it would be an error. It is declared before the animation
    // and thus still exists when the animation is destroyed.
    CountedValue spared(&deaths, "spared", Animation::kFlagNotOwned);
    Animation anim;
    anim.mLength = 3.0f;
    anim.mValues.Emplace(new CountedValue(&deaths, "a"));
    anim.mValues.Emplace(&spared);
    // A flag bit other than kFlagNotOwned must not spare a value. This one is destroyed along with
    // "a", which makes the two deaths expected below.
    anim.mValues.Emplace(new CountedValue(&deaths, "b", 0x10000));
    anim.ReleaseValues();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(spared.mName, Symbol("spared")); // alive and untouched
    EXPECT_EQ(anim.mValues.GetSize(), 0);
    EXPECT_EQ(anim.mLength, 0.0f);
    EXPECT_EQ(anim.GetValueBlock(), nullptr);
    EXPECT_EQ(anim.GetValueBlockSize(), 0);
    EXPECT_EQ(anim.GetKeyBuffer(), nullptr);
}

TEST(AnimationValues, RemoveValueClosesTheGapAndDestroysOnlyOwnedValues) {
    int deaths = 0;
    CountedValue unowned(&deaths, "u", Animation::kFlagNotOwned);
    CountedValue stranger(&deaths, "s");
    auto *a = new CountedValue(&deaths, "a");
    auto *b = new CountedValue(&deaths, "b");
    Animation anim;
    anim.mValues.Emplace(a);
    anim.mValues.Emplace(&unowned);
    anim.mValues.Emplace(b);
    anim.RemoveValue(&stranger); // not listed: nothing
    EXPECT_EQ(anim.mValues.GetSize(), 3);
    // The owned value is destroyed and the two behind it move up with their order kept: unowned to
    // index 0, b to index 1.
    anim.RemoveValue(a);
    EXPECT_EQ(deaths, 1);
    ASSERT_EQ(anim.mValues.GetSize(), 2);
    EXPECT_EQ(anim.mValues[0].get(), &unowned);
    EXPECT_EQ(anim.mValues[1].get(), b);
    // Taken out of the list but not destroyed, so the count of deaths stays at 1. The b that
    // remains still belongs to the animation.
    anim.RemoveValue(&unowned);
    EXPECT_EQ(deaths, 1);
    ASSERT_EQ(anim.mValues.GetSize(), 1);
    EXPECT_EQ(anim.mValues[0].get(), b);
}

TEST(AnimationValues, FindValueMatchesNameTypeAndSignedKindAndKindZeroIgnoresKinds) {
    int deaths = 0;
    Animation anim;
    auto *plain = new CountedValue(&deaths, "Bone", 0x03000000);
    // The kind is the top byte read as a signed number: 0x80000000 has the byte 0x80, which is
    // -128. The table below asks for both 0x80 and -128 and expects this value each time.
    auto *high = new CountedValue(&deaths, "Bone", 0x80000000u);
    auto *vector = new SingleValue<Vector3>(Vector3(1, 2, 3));
    vector->mName = Symbol("Bone");
    vector->mFlags = 0x04000000;
    anim.mValues.Emplace(plain);
    anim.mValues.Emplace(high);
    anim.mValues.Emplace(vector);
    struct Row {
        const char *mName;
        MetaClassDescription *mpType;
        int mKind;
        AnimationValueInterfaceBase *mpExpected;
    };
    // A null type matches any class and kind 0 any kind, so the first row gets the first value
    // listed. Asking for Vector3 with kind 3 finds nothing: the one vector has kind 4, and the
    // value of kind 3 is a float.
    const Row rows[] = {
        {"Bone", nullptr, 0, plain},
        {"Bone", nullptr, 3, plain},
        {"Bone", nullptr, 0x80, high},
        {"Bone", nullptr, -128, high},
        {"Bone", nullptr, 4, vector},
        {"Bone", GetMetaClassDescription<Vector3>(), 0, vector},
        {"Bone", GetMetaClassDescription<Vector3>(), 3, nullptr},
        {"Bone", nullptr, 5, nullptr},
        {"Other", nullptr, 0, nullptr},
    };
    for (const Row &r : rows)
        EXPECT_EQ(anim.FindValue(Symbol(r.mName), r.mpType, r.mKind), r.mpExpected) << r.mName << " " << r.mKind;
}

TEST(AnimationValues, MovingTakesNameLengthValuesAndBlocksButNotFlagsVersionOrAdditiveMask) {
    int deaths = 0;
    auto *value = new CountedValue(&deaths);
    Animation source;
    source.mFlags.mFlags = 0x55;
    source.mVersion = 3;
    source.mName = Symbol("walk");
    source.mLength = 2.5f;
    source.mAdditiveMask = 0.75f;
    source.mValues.Emplace(value);
    {
        // The type's copy function is a move, as the object cache and the subclasses use it.
        alignas(Animation) unsigned char storage[sizeof(Animation)];
        // The copy is constructed in raw, suitably aligned memory, so nothing destroys it on its
        // own. The Destroy call below ends its life without freeing the stack storage.
        GetMetaClassDescription<Animation>()->CopyConstruct(storage, &source);
        auto *moved = reinterpret_cast<Animation *>(storage);
        EXPECT_EQ(moved->mName, Symbol("walk"));
        EXPECT_EQ(moved->mLength, 2.5f);
        ASSERT_EQ(moved->mValues.GetSize(), 1);
        EXPECT_EQ(moved->mValues[0].get(), value);
        // Flags, version and additive mask hold a new animation's defaults, not the source's 0x55,
        // 3 and 0.75.
        EXPECT_EQ(moved->mFlags.mFlags, 0u);
        EXPECT_EQ(moved->mVersion, 0);
        EXPECT_EQ(moved->mAdditiveMask, 0.0f);
        // The source must give its list up. If both animations kept the value, it would be
        // destroyed twice.
        EXPECT_EQ(source.mValues.GetSize(), 0);
        EXPECT_EQ(source.GetValueBlock(), nullptr);
        EXPECT_EQ(source.GetKeyBuffer(), nullptr);
        GetMetaClassDescription<Animation>()->Destroy(moved);
    }
    EXPECT_EQ(deaths, 1); // the value went with the moved animation, once
}

TEST_F(AnimationTest, MovingALoadedAnimationTakesItsValueBlockAndKeyBuffer) {
    // Version 4 is needed here, as older files put their values on the heap and have no value
    // block to move.
    const Case &c = *CasesOf("anm_v4_").front();
    PutFile("moved.anm", Bytes(c.mFields.at("body")));
    MetaStream stream;
    ASSERT_TRUE(stream.Open("moved.anm", MetaStream::eMetaStream_Read));
    Animation loaded;
    ASSERT_EQ(PerformMetaSerialize(&loaded, &stream), eMetaOpSucceed);
    const uint8_t *block = loaded.GetValueBlock();
    const int32_t size = loaded.GetValueBlockSize();
    const uint8_t *buffer = loaded.GetKeyBuffer();
    ASSERT_NE(block, nullptr);
    Animation moved(std::move(loaded));
    // Equal addresses show that the block itself changed hands. The listed values lie inside it,
    // so a copy at another address would leave them pointing into the old one.
    EXPECT_EQ(moved.GetValueBlock(), block);
    EXPECT_EQ(moved.GetValueBlockSize(), size);
    EXPECT_EQ(moved.GetKeyBuffer(), buffer);
    EXPECT_EQ(moved.mValues.GetSize(), int32_t(c.mValues.size()));
    // Reading the moved-from object is intended: it must be left empty so that its destruction
    // does not free what the new owner holds.
    EXPECT_EQ(loaded.GetValueBlock(), nullptr);
    EXPECT_EQ(loaded.GetValueBlockSize(), 0);
    EXPECT_EQ(loaded.mValues.GetSize(), 0);
}

// --- Operations -------------------------------------------------------------------------------------

TEST_F(AnimationTest, OperationsAnswerLengthSetNameRecordAndAStateThatFollowsTheValues) {
    const Case &c = *CasesOf("anm_v3_").front();
    PutFile("ops.anm", Bytes(c.mFields.at("body")));
    Handle<Animation> handle = Load("ops.anm");
    Animation *anim = handle.GetObject();
    ASSERT_NE(anim, nullptr);
    MetaClassDescription *type = GetMetaClassDescription<Animation>();
    float length = -1.0f;
    // The operation writes through an untyped pointer, which for this one must be a float. The
    // answer is compared with the file's length bit by bit.
    EXPECT_EQ(PerformMetaOperation(anim, type, nullptr, eMetaOpGetLength, nullptr, &length), eMetaOpSucceed);
    EXPECT_EQ(Bits(length), HeaderOf(c).mLength);
    String name("renamed");
    // Takes a String and stores its symbol, replacing the name read from the file.
    EXPECT_EQ(PerformMetaOperation(anim, type, nullptr, eMetaOpSetObjectName, nullptr, &name), eMetaOpSucceed);
    EXPECT_EQ(anim->mName, Symbol("renamed"));
    Ptr<HandleObjectInfo> record = anim->GetHandleInfo();
    EXPECT_EQ(record.get(), handle.GetHandleObjectInfo());

    MetaOpObjectStateData before, after;
    PerformMetaOperation(anim, type, nullptr, eMetaOpObjectState, &MetaOperation_ObjectStateDefault, &before);
    ASSERT_GT(anim->mValues.GetSize(), 0);
    // Renaming a single value changes no member of the animation itself, so a different checksum
    // means the state walk went into the values.
    anim->mValues[0]->mName = Symbol("changed");
    PerformMetaOperation(anim, type, nullptr, eMetaOpObjectState, &MetaOperation_ObjectStateDefault, &after);
    EXPECT_NE(before.mCrc, after.mCrc) << "the state covers the values";

    Animation bare;
    // An animation that was not loaded through the cache has no record and answers with null.
    EXPECT_EQ(bare.GetHandleInfo().get(), nullptr);
}

// --- Bad input -------------------------------------------------------------------------------------

TEST_F(AnimationTest, AFileCutAtEveryByteFailsToLoad) {
    // Three versions with different layouts are covered.
    for (const char *prefix : {"anm_v4_0", "anm_v2_1", "anm_v0_2"}) {
        const Case &c = CaseNamed(prefix);
        const std::string body = Bytes(c.mFields.at("body"));
        // Cuts run from an empty body to one byte short of the whole. The intact body is left out
        // since it would load. The class table and envelope stay complete, so the failure comes
        // from the animation's own data.
        for (size_t cut = 0; cut < body.size(); ++cut) {
            const std::string file = "cut" + std::to_string(cut) + ".anm";
            PutFile(file, body.substr(0, cut));
            Handle<Animation> handle = Load(file);
            EXPECT_EQ(handle.GetObject(), nullptr) << prefix << " cut at " << cut;
        }
    }
}

std::string U32(uint32_t v) {
    std::string out;
    AppendU32(out, v);
    return out;
}

TEST_F(AnimationTest, HostileCountsSizesAndVersionsFailTheLoad) {
    // The member walk of a version v animation, then a block of the given data.
    auto file = [](int32_t version, const std::string &data) {
        std::string body = U32(uint32_t(version)) + U32(0) + std::string(8, '\x01') + U32(0) + U32(0) + U32(0);
        // The stored block size includes its own four bytes: 12 bytes of data are announced as 16.
        // The sizes are kept right so that the damage lies in the data and not in the block around
        // it.
        return body + U32(uint32_t(data.size() + 4)) + data;
    };
    // A valid class hash lets the reader accept the group's type and get as far as the damaged
    // field.
    std::string group;
    AppendU64(group, GetMetaClassDescription<SingleValue<float>>()->mHash);
    const std::string oneFloat = U32(0x3f800000);
    struct Row {
        const char *mLabel;
        std::string mBody;
    };
    // Literals containing zero bytes are given with their length, as the string would otherwise
    // stop at the first zero. Rows that announce too much back it with little data: the group of
    // many values says 0xffff, that is 65535, and carries the four bytes of one float.
    const Row rows[] = {
        {"huge count", file(4, U32(0x7fffffff) + U32(0) + U32(0))},
        {"negative count", file(4, U32(0xffffffff))},
        {"huge buffer", file(4, U32(1) + U32(0x7fffffff) + U32(1) + group + std::string("\x01\x00\x00\x00", 4) + oneFloat)},
        {"negative buffer", file(4, U32(1) + U32(0x80000000) + U32(0))},
        {"huge group count", file(4, U32(1) + U32(0) + U32(0x10000000) + group + std::string("\x01\x00\x00\x00", 4))},
        {"group of many values", file(4, U32(1) + U32(0) + U32(1) + group + std::string("\xff\xff\x00\x00", 4) + oneFloat)},
        {"old huge value count", file(3, U32(1) + U32(1) + group + U32(0x7fffffff) + oneFloat)},
        {"version 5", file(5, U32(1) + U32(0) + U32(0))},
        {"version -1", file(-1, U32(1) + U32(0))},
        {"flags past the end", file(3, U32(40) + U32(1) + group + U32(1) + oneFloat + U32(0))},
        {"names past the end", file(2, U32(40) + U32(1) + group + U32(1) + oneFloat + std::string("\x00\x00", 2))},
        {"coded names without a table", file(2, U32(1) + U32(1) + group + U32(1) + oneFloat + std::string("\x01\x00\x05", 3))},
    };
    int n = 0;
    for (const Row &r : rows) {
        mConsole.Clear();
        // A new name per row, hostile1.anm and up, ties the failure line to its own file and keeps
        // the rows apart in the cache.
        const std::string name = "hostile" + std::to_string(++n) + ".anm";
        PutFile(name, r.mBody);
        Handle<Animation> handle = Load(name);
        EXPECT_EQ(handle.GetObject(), nullptr) << r.mLabel;
        EXPECT_TRUE(CountLinesContaining("Failed to load: " + name) > 0) << r.mLabel;
    }
}

} // namespace
