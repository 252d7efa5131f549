// Effect binaries and the "k7fxb" file: a one-pass effect against bytes assembled by hand from the
// stored form (the member walk frames every member that is not plain data in a size block), the
// empty entry, round trips of packed effects loaded by name through the object cache, the state
// CRC stamped on writing, the platform rules of GetEffect and FindData, entries of classes that
// are not effect data, the variant cache, and damaged files: cut at every byte, hostile counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/K7EffectBinaryData.h"
#include "Render/Device/K7EffectManager.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Render/Device/EffectTestSupport.h"
#include "Types/TypeRegistration.h"

using namespace metastream_test;

namespace {

void AppendI32(std::string &out, int32_t v) { AppendU32(out, static_cast<uint32_t>(v)); }
void AppendFloat(std::string &out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    AppendU32(out, bits);
}
// A member in its block: the size word (counting itself), then the bytes.
std::string Block(const std::string &inside) {
    std::string out;
    AppendU32(out, static_cast<uint32_t>(4 + inside.size()));
    return out + inside;
}
std::string U32s(std::initializer_list<uint32_t> words) {
    std::string out;
    for (uint32_t w : words)
        AppendU32(out, w);
    return out;
}

class EffectFile : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeAllMetaClassDescriptions();
        K7RenderStateBlock::InitializeLayout();
        K7SamplerStateBlock::InitializeLayout();
        ASSERT_TRUE(K7EffectManager::Create());
        mConsole.Clear();
    }
    void TearDown() override {
        K7EffectManager::Shutdown();
        mCache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }

    // Writes a binary in the plain form under a name; answers the file's bytes.
    std::string Write(K7EffectBinary &binary, const char *name) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open(String("M:\\") + name, MetaStream::eMetaStream_Write));
        stream.SetScrambled(false);
        EXPECT_EQ(PerformMetaSerialize(&binary, &stream), eMetaOpSucceed);
        EXPECT_TRUE(stream.Close());
        return mFs.mDirectory.Get(name);
    }
    // Loads a binary by name through the object cache.
    Handle<K7EffectBinary> Load(const char *name) {
        return Handle<K7EffectBinary>(mCache.RetrieveObject(name, GetMetaClassDescription<K7EffectBinary>()));
    }
    // Writes "NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb" (type 0, features 0x0B, variance 0x4) and
    // a sibling file of each variance; answers the first, loaded.
    Handle<K7EffectBinary> WriteLitBinaryAndSiblings(const std::vector<uint32_t> &siblings) {
        K7EffectBinary base(0, 0x0B, 0x4);
        Write(base, "NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb");
        for (uint32_t variance : siblings) {
            K7EffectBinary sibling(0, 0x0B, variance);
            Write(sibling, K7EffectManager::GetVariantFileName(0, 0x0B, variance).c_str());
        }
        return Load("NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb");
    }
    // A console line (its text, newline left out) on a channel (null: none).
    bool Logged(std::string text, const char *channel) {
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (const filesystem_test::LoggedLine &line : mConsole.Get()) {
            std::string got = line.text;
            if (!got.empty() && got.back() == '\n')
                got.pop_back();
            if (got == text && (channel == nullptr ? line.channel.empty() : line.channel == channel))
                return true;
        }
        return false;
    }
    std::string AllLines() {
        std::string all;
        for (const filesystem_test::LoggedLine &line : mConsole.Get())
            all += "[" + line.channel + "] " + line.text + "|";
        return all;
    }

    MemoryFileSystem mFs;
    ObjCacheMgr mCache;
    filesystem_test::ConsoleRecorder mConsole;
};

// A one-pass effect of every record kind, made in code.
std::unique_ptr<K7EffectBinary> OnePassEffect() {
    auto binary = std::make_unique<K7EffectBinary>(21, 0, 0);
    auto *entry = new K7EffectBinaryDataHlsl_D3D();
    K7EffectBinaryDataCg::Technique *technique = entry->mTechniques.Emplace();
    technique->mTechnique = 3;
    K7EffectBinaryDataCg::Pass *pass = technique->mPasses.Emplace();
    const uint8_t vertex[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t pixel[4] = {9, 10, 11, 12};
    pass->mVertexProgram.SetData(8, vertex);
    pass->mFragmentProgram.SetData(4, pixel);
    pass->mVertexDecl.mStreamFlags = 0x3;
    pass->mVertexParameters.Add({37, 10});
    pass->mFragmentParameters.Add({108, 0});
    pass->mFragmentParameters.Add({64, 2});
    K7EffectBinaryDataCg::ConstAssignment constant;
    constant.mLocation = 5;
    constant.mValue = SArray<float, 4>{{1.0f, 2.0f, 3.0f, 4.0f}};
    pass->mVertexConstants.Add(constant);
    pass->mStateBlock = K7RenderStateBlock(0x11, 0x22, 0x33);
    pass->mStateMask = K7RenderStateBlock(0x44, 0x55, 0x66);
    K7EffectBinaryDataCg::SamplerState *sampler = entry->mSamplerState.Emplace();
    sampler->mParameter = 64;
    sampler->mStateBlock = K7SamplerStateBlock(0x112);
    sampler->mStateMask = K7SamplerStateBlock(0x00F);
    binary->AddData(entry);
    return binary;
}

TEST_F(EffectFile, AOnePassEffectIsTheStoredFormByteForByte) {
    std::unique_ptr<K7EffectBinary> binary = OnePassEffect();
    binary->mStateCrc = 0xDEADBEEFu; // writing stamps the current CRC instead
    const std::string body = PlainBody(mFs, *binary);

    std::string expected = U32s({K7EffectManager::GetStateCRC(), 1, 21, 0, 0}); // the five members
    AppendI32(expected, 1);                                                       // entry count
    // The pass: both programs (count and bytes), the streams, the parameter tables, the
    // constants (each value a fixed array in its block), the state pair (each a record holding
    // its three words in a block).
    std::string pass;
    pass += Block(U32s({8}) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    pass += Block(U32s({4}) + std::string("\x09\x0A\x0B\x0C", 4));
    pass += Block(U32s({0x3}));
    pass += Block(U32s({1, 37, 10}));
    pass += Block(U32s({2, 108, 0, 64, 2}));
    std::string value;
    for (float f : {1.0f, 2.0f, 3.0f, 4.0f})
        AppendFloat(value, f);
    pass += Block(U32s({1, 5}) + Block(value));
    pass += Block(U32s({0}));
    pass += Block(Block(U32s({0x11, 0x22, 0x33})));
    pass += Block(Block(U32s({0x44, 0x55, 0x66})));
    const std::string technique = U32s({3}) + Block(U32s({1}) + pass);
    const std::string techniques = Block(U32s({1}) + technique);
    const std::string samplers = Block(U32s({1, 64}) + Block(U32s({0x112})) + Block(U32s({0x00F})));
    // The entry: its base parts in their blocks (the data base holds the platform).
    const std::string entry = Block(Block(U32s({2})) + techniques + samplers);
    std::string inEntryBlock;
    AppendU64(inEntryBlock, Symbol("K7EffectBinaryDataHlsl_D3D").mCrc64);
    AppendU32(inEntryBlock, 0); // the Symbol's debug string: empty
    expected += Block(inEntryBlock + entry);
    EXPECT_EQ(body, expected);

    // Read back from those bytes: the same values.
    K7EffectBinary read;
    bool failed = true;
    const std::string file = Write(*binary, "one.k7fxb");
    std::vector<GeneratedClass> classes;
    std::string fileBody;
    ASSERT_TRUE(SplitPlainFile(file, classes, fileBody));
    mFs.mDirectory.Put("again.k7fxb", GenerateStream(AllMagicForms()[1], classes, expected));
    {
        MetaStream stream;
        ASSERT_TRUE(stream.Open("again.k7fxb", MetaStream::eMetaStream_Read));
        EXPECT_EQ(PerformMetaSerialize(&read, &stream), eMetaOpSucceed);
        failed = stream.HasFailed();
    }
    EXPECT_FALSE(failed);
    EXPECT_EQ(static_cast<uint32_t>(read.mStateCrc), K7EffectManager::GetStateCRC());
    EXPECT_EQ(read.mEffectType, 21);
    ASSERT_EQ(read.GetDataList().GetCount(), 1);
    auto *data = effect_test::EntryOf(read);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->mTechniques.GetSize(), 1);
    const K7EffectBinaryDataCg::Pass &p = data->mTechniques[0].mPasses[0];
    EXPECT_EQ(data->mTechniques[0].mTechnique, 3);
    EXPECT_EQ(p.mVertexProgram.mDataSize, 8);
    EXPECT_EQ(static_cast<const uint8_t *>(p.mVertexProgram.mpData)[7], 8);
    EXPECT_EQ(p.mFragmentParameters[1].mParameter, 64);
    EXPECT_EQ(p.mFragmentParameters[1].mLocation, 2);
    EXPECT_EQ(p.mVertexConstants[0].mValue[3], 4.0f);
    EXPECT_EQ(p.mStateMask, K7RenderStateBlock(0x44, 0x55, 0x66));
    EXPECT_EQ(data->mSamplerState[0].mStateBlock, K7SamplerStateBlock(0x112));
}

TEST_F(EffectFile, AnEmptyEntryIsItsPlatformAndTwoZeroCounts) {
    K7EffectBinary binary(21, 0, 0);
    binary.AddData(new K7EffectBinaryDataHlsl_D3D());
    const std::string body = PlainBody(mFs, binary);
    ASSERT_GE(body.size(), 24u + 4 + 8 + 4);
    // After the members, the count and the entry's block, Symbol and debug string: the entry.
    const std::string entry = body.substr(24 + 4 + 8 + 4);
    EXPECT_EQ(entry, Block(Block(U32s({2})) + Block(U32s({0})) + Block(U32s({0}))));
}

TEST_F(EffectFile, NewRecordsStartFromTheirDefaults) {
    K7EffectBinaryDataCg::Pass pass;
    EXPECT_EQ(pass.mStateMask, K7RenderStateBlock::GetDefault()) << "the mask of a new pass is not zero";
    EXPECT_EQ(pass.mStateBlock, K7RenderStateBlock::GetDefault());
    EXPECT_EQ(static_cast<uint32_t>(pass.mVertexDecl.mStreamFlags), 0u);
    K7EffectBinaryDataCg::SamplerState sampler;
    EXPECT_EQ(static_cast<uint32_t>(sampler.mStateBlock.mData), K7SamplerStateBlock::GetDefault());
    EXPECT_EQ(static_cast<uint32_t>(sampler.mStateMask.mData), K7SamplerStateBlock::GetDefault());
    K7EffectBinaryDataHlsl_D3D entry;
    EXPECT_EQ(entry.mPlatform, 2);
    // Only the Direct3D 9 entry class makes objects.
    EXPECT_EQ(GetMetaClassDescription<K7EffectBinaryData>()->New(), nullptr);
    EXPECT_EQ(GetMetaClassDescription<K7EffectBinaryDataCg>()->New(), nullptr);
    void *made = GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>()->New();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<K7EffectBinaryDataHlsl_D3D *>(made)->mPlatform, 2);
    GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>()->Delete(made);
    // A copy of an entry is deep.
    std::unique_ptr<K7EffectBinary> binary = OnePassEffect();
    K7EffectBinaryDataHlsl_D3D copy(*effect_test::EntryOf(*binary));
    binary.reset();
    ASSERT_EQ(copy.mTechniques.GetSize(), 1);
    EXPECT_EQ(static_cast<const uint8_t *>(copy.mTechniques[0].mPasses[0].mFragmentProgram.mpData)[0], 9);
    // The concrete description of an entry reached as its base.
    void *object = &copy;
    MetaClassDescription *desc = GetMetaClassDescription<K7EffectBinaryData>();
    desc->CallObjectFunction(&object, &desc);
    EXPECT_EQ(desc, GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>());
}

// Techniques compare by their number and their passes, whatever their padding bytes hold: each is
// copied into memory filled beforehand with a different byte, as fresh heap memory is.
TEST_F(EffectFile, TechniquesCompareByNumberAndPassesNotPadding) {
    using Technique = K7EffectBinaryDataCg::Technique;
    auto technique = [](int32_t number, int passes) {
        Technique t;
        t.mTechnique = number;
        for (int i = 0; i < passes; ++i)
            t.mPasses.Add(K7EffectBinaryDataCg::Pass());
        return t;
    };
    struct Case {
        int32_t number;
        int passes;
        bool equal;
    };
    const Case cases[] = {{3, 0, true}, {4, 0, false}, {3, 1, false}};
    MetaClassDescription *desc = GetMetaClassDescription<Technique>();
    ASSERT_EQ(desc->mClassSize, sizeof(Technique));
    const Technique base = technique(3, 0);
    for (const Case &c : cases) {
        alignas(Technique) unsigned char mine[sizeof(Technique)], other[sizeof(Technique)];
        std::memset(mine, 0x00, sizeof mine);
        std::memset(other, 0xBE, sizeof other);
        auto *a = new (mine) Technique(base);
        auto *b = new (other) Technique(technique(c.number, c.passes));
        MetaOpEquivalenceData data;
        data.mpOther = b;
        EXPECT_EQ(PerformMetaOperation(a, desc, nullptr, eMetaOpEquivalence, &data), eMetaOpSucceed);
        EXPECT_EQ(data.mbEqual, c.equal) << c.number << " with " << c.passes << " passes";
        a->~Technique();
        b->~Technique();
    }
}

TEST_F(EffectFile, PackedEffectsReloadEqualByName) {
    auto binaries = effect_test::Pack("effect NormalMap3Lights features 0x7F\ntechnique 0\n" +
                                      effect_test::TexturedPass(3) + "technique 3\n" + effect_test::TexturedPass(2) +
                                      "sampler sDiffuseMap AddressU 0\nsampler sDiffuseMap SRGB 1\n");
    ASSERT_EQ(binaries.size(), 1u);
    K7EffectBinary &original = *binaries[0];
    original.mStateCrc = 7;
    Write(original, "NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb");
    Handle<K7EffectBinary> handle = Load("NormalMap3Lights_SKN_BMP_ENV_SCM_LGT_AMB_SPC.k7fxb");
    K7EffectBinary *loaded = handle.GetObject();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(loaded->mStateCrc), K7EffectManager::GetStateCRC());
    EXPECT_EQ(loaded->mVersion, 1);
    EXPECT_EQ(loaded->mEffectType, 0);
    EXPECT_EQ(static_cast<uint32_t>(loaded->mEffectFeatures), 0x7Fu);
    EXPECT_EQ(loaded->GetOwner(), handle.GetHandleObjectInfo());
    const K7EffectBinaryDataHlsl_D3D *a = effect_test::EntryOf(original), *b = effect_test::EntryOf(*loaded);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->mTechniques.GetSize(), b->mTechniques.GetSize());
    for (int t = 0; t < a->mTechniques.GetSize(); ++t) {
        EXPECT_EQ(a->mTechniques[t].mTechnique, b->mTechniques[t].mTechnique);
        ASSERT_EQ(a->mTechniques[t].mPasses.GetSize(), b->mTechniques[t].mPasses.GetSize());
        for (int p = 0; p < a->mTechniques[t].mPasses.GetSize(); ++p) {
            const K7EffectBinaryDataCg::Pass &x = a->mTechniques[t].mPasses[p], &y = b->mTechniques[t].mPasses[p];
            ASSERT_EQ(x.mVertexProgram.mDataSize, y.mVertexProgram.mDataSize);
            EXPECT_EQ(std::memcmp(x.mVertexProgram.mpData, y.mVertexProgram.mpData, size_t(x.mVertexProgram.mDataSize)), 0);
            ASSERT_EQ(x.mFragmentProgram.mDataSize, y.mFragmentProgram.mDataSize);
            EXPECT_EQ(std::memcmp(x.mFragmentProgram.mpData, y.mFragmentProgram.mpData, size_t(x.mFragmentProgram.mDataSize)), 0);
            EXPECT_EQ(static_cast<uint32_t>(y.mVertexDecl.mStreamFlags), 0x3u);
            ASSERT_EQ(y.mFragmentParameters.GetSize(), 2);
            EXPECT_EQ(y.mFragmentParameters[1].mParameter, 64);
            EXPECT_EQ(y.mStateMask, K7RenderStateBlock(0, 0, 0));
        }
    }
    ASSERT_EQ(b->mSamplerState.GetSize(), 1);
    EXPECT_EQ(b->mSamplerState[0].mParameter, 64);
    EXPECT_EQ(b->mSamplerState[0].mStateMask.GetField(K7SamplerStateBlock::eAddressU), 0xFu);
    EXPECT_EQ(b->mSamplerState[0].mStateMask.GetField(K7SamplerStateBlock::eSRGB), 1u);
    EXPECT_EQ(b->mSamplerState[0].mStateBlock.GetField(K7SamplerStateBlock::eSRGB), 1u);
    EXPECT_EQ(b->mSamplerState[0].mStateBlock.GetField(K7SamplerStateBlock::eAddressU), 0u);
    // Written again, the bytes are the same.
    EXPECT_EQ(PlainBody(mFs, *loaded), PlainBody(mFs, original));
}

TEST_F(EffectFile, WithoutEntriesThereIsNoEffect) {
    K7EffectBinary binary(21, 0, 0);
    Write(binary, "Simple.k7fxb");
    Handle<K7EffectBinary> handle = Load("Simple.k7fxb");
    ASSERT_NE(handle.GetObject(), nullptr);
    EXPECT_EQ(handle.GetObject()->GetDataList().GetCount(), 0);
    EXPECT_EQ(handle.GetObject()->GetEffect(), nullptr);
    EXPECT_TRUE(Logged("Shader 21 does not support this platform.\n", nullptr));
    EXPECT_EQ(handle.GetObject()->GetPassCount(), 0);
    EXPECT_EQ(handle.GetObject()->Begin(), 0);
    EXPECT_FALSE(handle.GetObject()->UsesParameterGroup(0));
    EXPECT_TRUE(handle.GetObject()->UsesSpecialParameters()) << "type 21";
}

TEST_F(EffectFile, OnlyAnEntryOfThisPlatformMakesTheEffect) {
    K7EffectBinary binary(39, 0, 0);
    auto *other = new K7EffectBinaryDataHlsl_D3D();
    other->mPlatform = 1;
    binary.AddData(other);
    MetaClassDescription *hlsl = GetMetaClassDescription<K7EffectBinaryDataHlsl_D3D>();
    EXPECT_EQ(binary.FindData(hlsl, 1), other) << "platform 1 matches any entry";
    EXPECT_EQ(binary.FindData(hlsl, 2), nullptr);
    EXPECT_EQ(binary.FindDataByPlatform(1), other);
    EXPECT_EQ(binary.FindDataOfClass(hlsl), other);
    EXPECT_EQ(binary.GetEffect(), nullptr);
    EXPECT_TRUE(Logged("Shader 39 does not support this platform.\n", nullptr));
    // Written and read, the entry keeps its platform.
    Write(binary, "FX_Simple.k7fxb");
    Handle<K7EffectBinary> handle = Load("FX_Simple.k7fxb");
    ASSERT_NE(handle.GetObject(), nullptr);
    ASSERT_NE(handle.GetObject()->FindData(hlsl, 1), nullptr);
    EXPECT_EQ(handle.GetObject()->FindData(hlsl, 1)->mPlatform, 1);
    binary.RemoveData(hlsl);
    EXPECT_EQ(binary.GetDataList().GetCount(), 0);
}

// A file of two entries whose first entry's class is given by name, the second a real entry.
std::string TwoEntryBody(const std::string &firstBody, const std::string &firstClass, const std::string &realEntry) {
    std::string body = U32s({0, 1, 21, 0, 0});
    AppendI32(body, 2);
    std::string first;
    AppendU64(first, Symbol(firstClass.c_str()).mCrc64);
    AppendU32(first, 0);
    body += Block(first + firstBody);
    return body + realEntry;
}

TEST_F(EffectFile, EntriesOfOtherClassesAreSkippedAndTheRestLoads) {
    K7EffectBinary binary(21, 0, 0);
    binary.AddData(new K7EffectBinaryDataHlsl_D3D());
    const std::string file = Write(binary, "template.k7fxb");
    std::vector<GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(SplitPlainFile(file, classes, body));
    const std::string realEntry = body.substr(24); // after the five members and the count
    // An unknown class, a registered type that is no effect data, and the data classes no
    // object is made of.
    for (const char *name : {"K7EffectBinaryDataCg_PS3", "Scene", "PropertySet", "K7EffectBinaryData",
                             "K7EffectBinaryDataCg"}) {
        SCOPED_TRACE(name);
        mConsole.Clear();
        mFs.mDirectory.Put("Simple.k7fxb",
                           GenerateStream(AllMagicForms()[1], classes, TwoEntryBody(U32s({7, 7, 7}), name, realEntry)));
        Handle<K7EffectBinary> handle = Load("Simple.k7fxb");
        ASSERT_NE(handle.GetObject(), nullptr);
        EXPECT_EQ(handle.GetObject()->GetDataList().GetCount(), 1);
        EXPECT_NE(effect_test::EntryOf(*handle.GetObject()), nullptr);
        EXPECT_TRUE(Logged("In Effect Simple, Unrecognized K7EffectData ''\n", "Render"));
        mCache.FlushAll();
    }
}

TEST_F(EffectFile, TheVariantCache) {
    // Type 0 with features 0x0B; siblings with two lights and with detail level 1 exist.
    K7EffectBinary base(0, 0x0B, 0x4);
    K7EffectBinary twoLights(0, 0x0B, 0x2);
    K7EffectBinary detail(0, 0x0B, 0x100002);
    for (K7EffectBinary *b : {&base, &twoLights, &detail})
        Write(*b, K7EffectManager::GetVariantFileName(b->mEffectType, b->mEffectFeatures, b->mEffectVariance).c_str());
    Handle<K7EffectBinary> handle = Load("NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb");
    K7EffectBinary *binary = handle.GetObject();
    ASSERT_NE(binary, nullptr);
    mConsole.Clear();
    // Its own variance, bits the type does not allow, and invalid combinations answer itself.
    for (uint32_t variance : {0x4u, 0x4u | 0x400000u | 0x80000000u, 0x6u, 0x200000u}) {
        Handle<K7EffectBinary> self = binary->GetVariant(variance);
        EXPECT_EQ(self.GetObject(), binary) << std::hex << variance;
    }
    EXPECT_EQ(binary->GetVariantCacheSize(), 0);
    EXPECT_TRUE(mConsole.Get().empty()) << AllLines();
    // A sibling that exists is loaded and cached.
    Handle<K7EffectBinary> sibling = binary->GetVariant(0x2);
    ASSERT_NE(sibling.GetObject(), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(sibling->mEffectVariance), 0x2u);
    EXPECT_EQ(binary->GetVariantCacheSize(), 1);
    EXPECT_EQ(binary->GetVariant(0x2 | 0x40000000u).GetObject(), sibling.GetObject());
    EXPECT_EQ(binary->GetVariant(0x100002).GetObject()->mEffectVariance, 0x100002u);
    EXPECT_EQ(binary->GetVariantCacheSize(), 2);
    // One that does not exist is asked for again each time, with the loader's message.
    mConsole.Clear();
    EXPECT_EQ(binary->GetVariant(0x0).GetObject(), nullptr);
    EXPECT_EQ(binary->GetVariantCacheSize(), 2);
    EXPECT_TRUE(Logged("Failed to load effect NormalMap3Lights_SKN_BMP_LGT.k7fxb\n", nullptr));
    // "_0LGT" drops the bump map from the sibling's features.
    mConsole.Clear();
    EXPECT_EQ(binary->GetVariant(0x8).GetObject(), nullptr);
    EXPECT_TRUE(Logged("Failed to load effect NormalMap3Lights_SKN_LGT_0LGT.k7fxb\n", nullptr));
    // On a type that allows no variance every request is the binary itself.
    K7EffectBinary simple(21, 0, 0);
    Write(simple, "Simple.k7fxb");
    Handle<K7EffectBinary> simpleHandle = Load("Simple.k7fxb");
    EXPECT_EQ(simpleHandle->GetVariant(0x3FFFFF).GetObject(), simpleHandle.GetObject());
    EXPECT_EQ(simpleHandle->GetVariantCacheSize(), 0);
}

// Answers to recent requests: more siblings than a binary remembers, asked in turn with bits the
// type does not allow, each answer its own; and when the binary's identity changes the answers
// follow it (its own variance answers the binary itself).
TEST_F(EffectFile, RepeatedVariantRequestsKeepTheirAnswers) {
    const std::vector<uint32_t> siblings = {0x2, 0x100002, 0x0, 0x1, 0x80000, 0x10};
    Handle<K7EffectBinary> handle = WriteLitBinaryAndSiblings(siblings);
    K7EffectBinary *binary = handle.GetObject();
    ASSERT_NE(binary, nullptr);
    for (int round = 0; round < 3; ++round)
        for (uint32_t variance : siblings)
            for (uint32_t extra : {0x0u, 0x40000000u}) {
                Handle<K7EffectBinary> found = binary->GetVariant(variance | extra);
                ASSERT_NE(found.GetObject(), nullptr) << std::hex << variance;
                EXPECT_EQ(static_cast<uint32_t>(found->mEffectVariance), variance)
                    << std::hex << variance << " " << round;
                EXPECT_NE(found.GetObject(), binary);
            }
    EXPECT_EQ(binary->GetVariantCacheSize(), 6);
    Handle<K7EffectBinary> twoLights = binary->GetVariant(0x2);
    binary->mEffectVariance = 0x2;
    EXPECT_EQ(binary->GetVariant(0x2).GetObject(), binary);
    binary->mEffectVariance = 0x4;
    EXPECT_EQ(binary->GetVariant(0x2).GetObject(), twoLights.GetObject());
    binary->mEffectFeatures = 0x0F; // a specular colour map without specular: nothing is valid
    EXPECT_EQ(binary->GetVariant(0x2).GetObject(), binary);
    binary->mEffectFeatures = 0x0B;
    EXPECT_EQ(binary->GetVariant(0x10).GetObject()->mEffectVariance, 0x10u);
}

// A request the binary answers itself (its own variance, bits it does not allow, an invalid
// combination) is remembered beside the siblings: its record is named at once afterwards, for up
// to four such variances, and forgotten when the binary's identity changes.
TEST_F(EffectFile, AnswersThatAreTheBinaryItselfAreRememberedToo) {
    K7EffectBinary base(0, 0x0B, 0x4);
    Write(base, "NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb");
    Handle<K7EffectBinary> handle = Load("NormalMap3Lights_SKN_BMP_LGT_1LGT.k7fxb");
    K7EffectBinary *binary = handle.GetObject();
    ASSERT_NE(binary, nullptr);
    HandleObjectInfo *own = handle.GetHandleObjectInfo();
    const uint32_t selves[] = {0x4u, 0x4u | 0x400000u, 0x6u, 0x200000u};
    for (uint32_t variance : selves)
        EXPECT_EQ(binary->GetRecentVariantRecord(variance), nullptr) << "not asked yet";
    for (uint32_t variance : selves)
        EXPECT_EQ(binary->GetVariant(variance).GetObject(), binary) << std::hex << variance;
    for (int round = 0; round < 2; ++round)
        for (uint32_t variance : selves) {
            EXPECT_EQ(binary->GetRecentVariantRecord(variance), own) << std::hex << variance;
            EXPECT_EQ(binary->GetVariant(variance).GetObject(), binary) << std::hex << variance;
        }
    EXPECT_EQ(binary->GetVariantCacheSize(), 0);
    // A fifth takes the place of the first asked.
    EXPECT_EQ(binary->GetVariant(0x4u | 0x80000000u).GetObject(), binary);
    EXPECT_EQ(binary->GetRecentVariantRecord(0x4u | 0x80000000u), own);
    EXPECT_EQ(binary->GetRecentVariantRecord(0x4u), nullptr);
    EXPECT_EQ(binary->GetRecentVariantRecord(0x6u), own);
    // Its identity changes: none is named at once any longer, and the answers follow the new one.
    binary->mEffectVariance = 0x6;
    EXPECT_EQ(binary->GetRecentVariantRecord(0x6u), nullptr);
    EXPECT_EQ(binary->GetVariant(0x6u).GetObject(), binary);
    EXPECT_EQ(binary->GetRecentVariantRecord(0x6u), own);
    binary->mEffectVariance = 0x4;
    EXPECT_EQ(binary->GetRecentVariantRecord(0x6u), nullptr);
}

// The answer serial stands for every answer the binary names at once: it stays while each one
// named stays (asking again, a new variance taking a free place), moves when one is forgotten (a full
// list taking a new variance, the identity followed), reads otherwise while the identity is
// written in place and comes back with it, and is never another binary's, even one made at the
// same address.
TEST_F(EffectFile, TheAnswerSerialMovesWithEveryAnswerForgotten) {
    Handle<K7EffectBinary> handle = WriteLitBinaryAndSiblings({0x2, 0x0, 0x1, 0x10, 0x80000});
    K7EffectBinary *binary = handle.GetObject();
    ASSERT_NE(binary, nullptr);
    // What the answers were when `serial` was read, to hold against what they are now.
    auto answers = [binary] {
        std::vector<HandleObjectInfo *> named;
        for (uint32_t variance : {0x2u, 0x0u, 0x1u, 0x10u, 0x80000u, 0x4u, 0x6u})
            named.push_back(binary->GetRecentVariantRecord(variance));
        return named;
    };
    ASSERT_NE(binary->GetVariant(0x2).GetObject(), nullptr);
    uint64_t serial = binary->GetAnswerSerial();
    std::vector<HandleObjectInfo *> named = answers();
    struct Step {
        const char *what;
        std::function<void()> act;
        bool moves;
    };
    const std::vector<Step> steps = {
        {"the same variance again", [&] { binary->GetVariant(0x2); }, false},
        {"a second variance in a free place", [&] { binary->GetVariant(0x0); }, false},
        {"its own variance", [&] { binary->GetVariant(0x4); }, false},
        {"a third and a fourth", [&] { binary->GetVariant(0x1), binary->GetVariant(0x10); }, false},
        {"a fifth, which forgets the first", [&] { binary->GetVariant(0x80000); }, true},
        {"the first again, which forgets the second", [&] { binary->GetVariant(0x2); }, true},
        {"the identity written in place", [&] { binary->mEffectVariance = ULong32(0x6u); }, true},
        {"and written back", [&] { binary->mEffectVariance = ULong32(0x4u); }, true},
        {"written again, then followed", [&] {
             binary->mEffectVariance = ULong32(0x6u);
             binary->GetVariant(0x6);
         }, true},
    };
    for (const Step &step : steps) {
        step.act();
        const uint64_t now = binary->GetAnswerSerial();
        const std::vector<HandleObjectInfo *> nowNamed = answers();
        EXPECT_EQ(now != serial, step.moves) << step.what;
        // A serial that stayed promises every answer named before (more may have come).
        if (now == serial)
            for (size_t i = 0; i < named.size(); ++i)
                if (named[i] != nullptr) {
                    EXPECT_EQ(nowNamed[i], named[i]) << step.what << " " << i;
                }
        serial = now;
        named = nowNamed;
    }
    // Written in place, the serial reads otherwise; back, it is the one it was.
    const uint64_t followed = binary->GetAnswerSerial();
    binary->mEffectFeatures = ULong32(0x0Fu);
    EXPECT_NE(binary->GetAnswerSerial(), followed);
    binary->mEffectFeatures = ULong32(0x0Bu);
    EXPECT_EQ(binary->GetAnswerSerial(), followed);

    // Binaries made one after another at the same address never share a serial.
    std::vector<uint64_t> seen{followed};
    alignas(K7EffectBinary) unsigned char place[sizeof(K7EffectBinary)];
    for (int i = 0; i < 3; ++i) {
        auto *made = new (place) K7EffectBinary(0, 0x0B, 0x4);
        const uint64_t madeSerial = made->GetAnswerSerial();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), madeSerial), 0) << i;
        seen.push_back(madeSerial);
        made->~K7EffectBinary();
    }
}

TEST_F(EffectFile, DamagedFilesFailWithoutHarm) {
    auto binaries = effect_test::Pack("effect FX_Color\ntechnique 0\n" + effect_test::TexturedPass(3) +
                                      "sampler sDiffuseMap Filtered 0\n");
    const std::string file = Write(*binaries[0], "template.k7fxb");
    std::vector<GeneratedClass> classes;
    std::string body;
    ASSERT_TRUE(SplitPlainFile(file, classes, body));
    const int32_t threshold = ConsoleOut().GetThreshold();
    ConsoleOut().SetThreshold(-1);
    // Cut at every byte: only the whole body loads.
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        mFs.mDirectory.Put("FX_Color.k7fxb", GenerateStream(AllMagicForms()[1], classes, body.substr(0, cut)));
        EXPECT_EQ(Load("FX_Color.k7fxb").GetObject() != nullptr, cut == body.size()) << cut;
        mCache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
    // Counts and sizes far larger than the file: the entry count (after the five members), the
    // entry's block, and the technique count (after the entry's block, Symbol, debug string,
    // the two base-part blocks, the platform and the techniques' block).
    const size_t offsets[] = {20, 24, 24 + 4 + 8 + 4 + 4 + 4 + 4 + 4};
    for (size_t offset : offsets) {
        std::string bad = body;
        const uint32_t huge = 0x7FFFFFF0u;
        std::memcpy(bad.data() + offset, &huge, 4);
        mFs.mDirectory.Put("FX_Color.k7fxb", GenerateStream(AllMagicForms()[1], classes, bad));
        EXPECT_EQ(Load("FX_Color.k7fxb").GetObject(), nullptr) << offset;
        mCache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
    }
    ConsoleOut().SetThreshold(threshold);
}

} // namespace
