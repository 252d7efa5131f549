// The member lists and stored forms of the engine records whose subsystems build on them: the
// texture and its sampler state, the animation, the language line and database, the note and
// the proxy override record; their start values, copy rules and flag and value lists; the
// computed values of their handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Animation/Playback/Animation.h"
#include "Core/Containers/Map.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/PropertyValue.h"
#include "Dialog/Classic/DialogResource.h"
#include "Language/LanguageResource.h"
#include "Language/Note.h"
#include "Render/Device/K7Texture.h"
#include "Scene/Scene.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/RecordTestSupport.h"
#include "Types/TypeRegistration.h"

using namespace record_test;
using metastream_test::AppendText;
using metastream_test::AppendU32;
using metastream_test::AppendU64;

namespace {

// Pins down what each engine record lists, starts with, stores and copies. Most tests take a
// description, compare its member chain with a written-out table, then build the expected bytes by
// hand from the small helpers below and compare them with what the serialiser writes into an
// in-memory file system. A round trip into a second object shows which members survive. Version
// CRCs are worked out from member names and the CRCs of the member types, and this constant is the
// one that plain types such as bool, int and float contribute. A changed name, order or flag
// therefore shows up here before stored files stop matching.
constexpr uint32_t kPrimitiveCrc = 0x2144DF1C;

// The file system is a member of the fixture, so each test starts with its own. PlainBody and
// RoundTrip are handed it, and one test reads a written file straight out of it.
class EngineRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    ConsoleCapture mConsole;
    metastream_test::MemoryFileSystem mFs;
};

std::string Block(const std::string &content) {
    std::string out;
    AppendU32(out, static_cast<uint32_t>(content.size() + 4));
    return out + content;
}
// A text is its length followed by its characters, with no block around it. Callers add Block
// where the text is a member, and an empty text is four zero bytes.
std::string Text(const std::string &text) {
    std::string out;
    AppendText(out, text);
    return out;
}
std::string U32(uint32_t v) {
    std::string out;
    AppendU32(out, v);
    return out;
}
// Takes the float's bytes as they lie in memory. The explicit length of 4 matters, because most of
// these bytes can be zero and would end a plain C string.
std::string F32(float f) { return std::string(reinterpret_cast<const char *>(&f), 4); }

// --- Texture ----------------------------------------------------------------------------------

TEST_F(EngineRecordsTest, TheTextureListsItsMembersInChainOrder) {
    MetaClassDescription *desc = GetMetaClassDescription<K7Texture>();
    MetaClassDescription *b = GetMetaClassDescription<bool>(), *u = GetMetaClassDescription<unsigned int>(),
                         *i = GetMetaClassDescription<int>(), *s = GetMetaClassDescription<String>();
    // Rows hold the name, the flags and the type. Order and spelling both count, since the same
    // names are fed into the version CRC further down. The one row flagged 0x1,
    // mbForcePreviewRebuild, is left out of the stored form and of the CRC.
    const std::vector<MemberRow> expected = {
        {"mSamplerState", 0, GetMetaClassDescription<K7SamplerStateBlock>()},
        {"mName", 0, s},
        {"mImportName", 0, s},
        {"mToolProps", 0x20, GetMetaClassDescription<ToolProps>()},
        {"mbHasTextureData", 0, b},
        {"mbIsMipMapped", 0, b},
        {"mbEmbedMipMaps", 0, b},
        {"mNumMipLevels", 0, u},
        {"mD3DFormat", 0x40, i},
        {"mWidth", 0, u},
        {"mHeight", 0, u},
        {"mWiiForceWidth", 0, u},
        {"mWiiForceHeight", 0, u},
        {"mbWiiForceUncompressed", 0, b},
        {"mType", 0, i},
        {"mTextureDataFormats", 0, GetMetaClassDescription<Flags>()},
        {"mTplTexutreDataSize", 0, i},
        {"mTplAlphaDataSize", 0, i},
        {"mJPEGTextureDataSize", 0, i},
        {"mAlphaMode", 0x40, i},
        {"mWiiTextureFormat", 0x40, i},
        {"mbAlphaHDR", 0, b},
        {"mbEncrypted", 0, b},
        {"mDetailMapBrightness", 0, GetMetaClassDescription<float>()},
        {"mNormalMapFmt", 0, GetMetaClassDescription<ULong32>()},
        {"mbForcePreviewRebuild", 0x1, b},
    };
    // Compares the whole list at once, so a missing, added or moved member fails as surely as a
    // changed flag.
    EXPECT_EQ(Members(desc), expected);
    EXPECT_STREQ(desc->mpExt, "d3dtx");
    // The initialised bit is masked out so that only the flags of the type itself are compared.
    EXPECT_EQ(desc->mFlags & ~uint32_t(eMetaClassInitialized), 0x200000u);
    EXPECT_EQ(MetaClassDescription::FindByExtension("d3dtx"), desc);
    EXPECT_EQ(desc->mpVTable->CastToConcreteObject, nullptr);

    // Value lists, each read from the last value added.
    auto values = [&](const char *member) {
        // The value lists hang off the member and not off its type. That is how mAlphaMode and
        // mWiiTextureFormat can both be int and still have different lists. The walk starts at the
        // head, which holds the value added last, so the expected lists run backwards.
        std::vector<std::pair<std::string, int>> list;
        for (MetaEnumDescription *e = desc->GetMemberDescription(member)->mpEnumDescriptions; e != nullptr;
             e = e->mpNext)
            list.emplace_back(e->mpEnumName, e->mEnumIntValue);
        return list;
    };
    // The list includes -1, which is also the alpha mode a new texture starts with.
    EXPECT_EQ(values("mAlphaMode"), (std::vector<std::pair<std::string, int>>{
                                        {"eTxAlphaBlend", 2}, {"eTxAlphaTest", 1}, {"eTxNoAlpha", 0}, {"eTxAlphaUnkown", -1}}));
    EXPECT_EQ(values("mWiiTextureFormat"), (std::vector<std::pair<std::string, int>>{
                                               {"eTxWiiFormatRGBA24", 2}, {"eTxWiiFormatAlphaOnly", 1}, {"eTxWiiFormatDefault", 0}}));
    // This member carries the same 0x40 flag as the two above but has no named values.
    EXPECT_TRUE(values("mD3DFormat").empty());

    // The version CRC: the 25 stored members with their types' CRCs; the members' own types are
    // checked on their own: the sampler state is blocked, the tool marker is not.
    const uint32_t samplerCrc = ExpectedVersionCrc(true, {{"mData", kPrimitiveCrc}});
    const uint32_t toolCrc = ExpectedVersionCrc(false, {{"mbHasProps", kPrimitiveCrc}});
    EXPECT_EQ(VersionCrcOf(GetMetaClassDescription<K7SamplerStateBlock>()), samplerCrc);
    EXPECT_EQ(VersionCrcOf(GetMetaClassDescription<ToolProps>()), toolCrc);
    EXPECT_EQ(GetMetaClassDescription<ToolProps>()->mFlags & ~uint32_t(eMetaClassInitialized), 0x400002u);
    std::vector<std::pair<std::string, uint32_t>> crcs;
    // Walks the 26 rows above and skips one, which leaves the 25 stored members in their chain
    // order.
    for (const MemberRow &row : expected) {
        if (row.mName == "mbForcePreviewRebuild")
            continue;
        // The three record types are picked by member name and the strings by type. A string
        // counts as a blocked type without members. Whatever remains is a plain type, including
        // the float and the ULong32.
        uint32_t crc = row.mName == "mSamplerState" ? samplerCrc
                       : row.mName == "mToolProps"  ? toolCrc
                       : row.mpType == s            ? ExpectedVersionCrc(true, {})
                       : row.mName == "mTextureDataFormats"
                           ? ExpectedVersionCrc(false, {{"mFlags", kPrimitiveCrc}})
                           : kPrimitiveCrc;
        crcs.emplace_back(row.mName, crc);
    }
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrc(true, crcs));
}

TEST_F(EngineRecordsTest, ANewTextureHasTheStartValues) {
    // An unusual default is set for the one New call, so that 0x1234 in the new texture can have
    // come only from the current default. It is put back before the first assertion, because a
    // failed ASSERT would leave the test and pass the changed default on to others.
    K7SamplerStateBlock::SetDefault(0x1234);
    K7Texture *texture = static_cast<K7Texture *>(GetMetaClassDescription<K7Texture>()->New());
    K7SamplerStateBlock::SetDefault(K7SamplerStateBlock::kInitialDefault);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(uint32_t(texture->mSamplerState.mData), 0x1234u);
    EXPECT_TRUE(texture->mbIsMipMapped);
    EXPECT_EQ(texture->mTextureDataFormats.mFlags, 1u);
    EXPECT_EQ(uint32_t(texture->mNormalMapFmt), 1u);
    // -1 is the unknown alpha mode, so a texture nobody has examined is not taken for one without
    // alpha, which is 0.
    EXPECT_EQ(texture->mAlphaMode, -1);
    EXPECT_FALSE(texture->mbHasTextureData);
    EXPECT_FALSE(texture->mbEmbedMipMaps);
    EXPECT_FALSE(texture->mToolProps.mbHasProps);
    EXPECT_EQ(texture->mWidth, 0u);
    EXPECT_EQ(texture->mWiiTextureFormat, 0);
    EXPECT_EQ(texture->mDetailMapBrightness, 0.0f);
    EXPECT_TRUE(texture->mName.empty());
    EXPECT_EQ(texture->GetTextureData(), nullptr);
    EXPECT_EQ(texture->GetDetailMaps().GetSize(), 0);
    EXPECT_EQ(texture->GetVideoMemorySize(), 0);
    GetMetaClassDescription<K7Texture>()->Delete(texture);
    // Made after the default was put back, so it shows the initial value again.
    K7SamplerStateBlock fresh;
    EXPECT_EQ(uint32_t(fresh.mData), 0x111u);
}

TEST_F(EngineRecordsTest, TheTextureStoresTwentyFiveMembersAndReadsBackEqual) {
    K7Texture texture;
    texture.mSamplerState.mData = 0xABCD;
    texture.mName = "wall.d3dtx";
    texture.mImportName = "wall.tga";
    texture.mToolProps.mbHasProps = true; // written as '0' all the same
    texture.mbHasTextureData = true;
    texture.mNumMipLevels = 5;
    texture.mD3DFormat = 0x31545844;
    texture.mWidth = 256;
    texture.mHeight = 128;
    texture.mWiiForceWidth = 7;
    texture.mType = 3;
    texture.mTextureDataFormats = Flags(0x5);
    // Sets the size member as well: the 4 in the expected bytes comes from this call.
    texture.SetTextureData("abcd", 4); // the sizes are stored, the blocks are the serialiser's
    texture.mAlphaMode = K7Texture::eTxAlphaBlend;
    texture.mWiiTextureFormat = 2;
    texture.mbEncrypted = true;
    texture.mDetailMapBrightness = 0.5f;
    texture.mNormalMapFmt = 9;
    texture.mbForcePreviewRebuild = true; // never stored

    // Follows the member list in order. Only the sampler state and the two names sit in blocks;
    // other numbers are four bare bytes, and each bool is the character 0 or 1. The second "1" is
    // mbIsMipMapped, which is true from construction and not set above. The two 2s near the end
    // are the alpha mode and the Wii format.
    std::string expected = Block(U32(0xABCD)) + Block(Text("wall.d3dtx")) + Block(Text("wall.tga")) + "0" + "1" +
                           "1" + "0" + U32(5) + U32(0x31545844) + U32(256) + U32(128) + U32(7) + U32(0) + "0" +
                           U32(3) + U32(5) + U32(4) + U32(0) + U32(0) + U32(2) + U32(2) + "0" + "1" + F32(0.5f) +
                           U32(9);
    // Then the records: the image record (no device texture, so no image: N = 0), nothing for the
    // JPEG bit (its size is 0) and nothing for the TPL size (its bit is clear).
    expected += U32(0);
    EXPECT_EQ(metastream_test::PlainBody(mFs, texture), expected);

    K7Texture read;
    // The written texture has this set to true. Clearing it here first means that false after the
    // read proves nothing was read into it.
    read.mbForcePreviewRebuild = false;
    ASSERT_TRUE(RoundTrip(mFs, texture, read));
    EXPECT_EQ(uint32_t(read.mSamplerState.mData), 0xABCDu);
    EXPECT_EQ(read.mName, texture.mName);
    EXPECT_EQ(read.mImportName, texture.mImportName);
    // The source had true, but the stored character is 0, so false comes back.
    EXPECT_FALSE(read.mToolProps.mbHasProps);
    EXPECT_EQ(read.mNumMipLevels, 5u);
    EXPECT_EQ(read.mD3DFormat, 0x31545844);
    EXPECT_EQ(read.mHeight, 128u);
    EXPECT_EQ(read.mTextureDataFormats.mFlags, 5u);
    // The size returns although the four texel bytes are not in the stream, so after a read it
    // does not show that data is present.
    EXPECT_EQ(read.mTplTexutreDataSize, 4);
    EXPECT_EQ(read.mAlphaMode, 2);
    EXPECT_TRUE(read.mbEncrypted);
    EXPECT_EQ(read.mDetailMapBrightness, 0.5f);
    EXPECT_EQ(uint32_t(read.mNormalMapFmt), 9u);
    EXPECT_FALSE(read.mbForcePreviewRebuild);
}

TEST_F(EngineRecordsTest, TextureOperationsNameMeasureAndSizeTheTexture) {
    MetaClassDescription *desc = GetMetaClassDescription<K7Texture>();
    K7Texture texture;
    String name("sky.d3dtx");
    EXPECT_EQ(PerformMetaOperation(&texture, desc, nullptr, eMetaOpSetObjectName, &name), eMetaOpSucceed);
    EXPECT_EQ(texture.mName, name);
    // Starts at 0 so that the -1 below must have been written by the operation.
    float length = 0.0f;
    EXPECT_EQ(PerformMetaOperation(&texture, desc, nullptr, eMetaOpGetLength, &length), eMetaOpSucceed);
    EXPECT_EQ(length, -1.0f);
    // Succeeds with a null argument, so this operation needs no data from its caller.
    EXPECT_EQ(PerformMetaOperation(&texture, desc, nullptr, eMetaOpAddToChoreInstance, nullptr), eMetaOpSucceed);

    ObjCacheMgr cache;
    // One byte over 2 KB, to show that the size is rounded up: (2049 + 1023) / 1024 is 3, while
    // 2048 would give 2.
    texture.SetVideoMemorySize(2049);
    // The record belongs to a different texture in the cache. It only receives the figures here,
    // and they are those of the local texture the operation runs on.
    Ptr<HandleObjectInfo> record = cache.AddCachedObject(String("sky.d3dtx"), new K7Texture());
    EXPECT_EQ(PerformMetaOperation(&texture, desc, nullptr, eMetaOpSetHandleObjectInfo, record.get()), eMetaOpSucceed);
    EXPECT_EQ(record->mVramSizeKB, 3);
    // The heap size is rounded up in the same way. The texture owns no data here, so the object
    // itself is all that counts.
    EXPECT_EQ(record->mHeapSizeKB, (sizeof(K7Texture) + 1023) / 1024);
}

// The copy owns duplicates of what the source owns, so both can go without anything being
// released twice (the sanitizer checks), and the copy counts no video memory of its own.
TEST_F(EngineRecordsTest, TextureCopiesOwnDuplicatesAndNeverShare) {
    // The counts are global, so the test remembers where they stood and compares differences.
    const int32_t resources = K7RenderResource::GetCount();
    const int64_t vram = K7RenderResource::GetTotalVideoMemory();
    auto *source = new K7Texture();
    source->mName = "source";
    source->SetTextureData("texels", 6);
    source->SetAlphaData("a", 1);
    source->SetJPEGData("jpeg", 4);
    // Makes a grid of one word without initial contents; the next line fills it in.
    source->SetGrid(1, 1, nullptr);
    source->mGrid[0] = 7;
    source->mBuffers[0].SetData(3, "xyz");
    auto *child = new K7Texture();
    child->mName = "mip";
    // The source takes over the child, and the detail map below as well. The test never deletes
    // them itself.
    source->SetBumpmapLookupChild(child);
    source->AddDetailMap(0.5f, new K7Texture());
    source->SetVideoMemorySize(4096);
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), vram + 4096);

    auto *copy = new K7Texture(*source);
    EXPECT_EQ(copy->mName, String("source"));
    EXPECT_EQ(copy->mTplTexutreDataSize, 6);
    // Checked with ASSERT because the memcmp below would read through a null pointer.
    ASSERT_NE(copy->GetTextureData(), nullptr);
    EXPECT_NE(copy->GetTextureData(), source->GetTextureData());
    EXPECT_EQ(std::memcmp(copy->GetTextureData(), "texels", 6), 0);
    EXPECT_EQ(copy->mJPEGTextureDataSize, 4);
    // The child is copied as a whole texture of its own, so the address differs while the name is
    // the same.
    EXPECT_NE(copy->GetBumpmapLookupChild(), child);
    EXPECT_EQ(copy->GetBumpmapLookupChild()->mName, String("mip"));
    EXPECT_EQ(copy->GetBumpmapChild(), nullptr);
    ASSERT_EQ(copy->GetDetailMaps().GetSize(), 1);
    // GetValue returns the address of the stored pointer, so both sides are dereferenced once more
    // to compare the textures themselves.
    EXPECT_NE(*copy->GetDetailMaps().GetValue(0.5f), *source->GetDetailMaps().GetValue(0.5f));
    EXPECT_NE(copy->mBuffers[0].mpData, source->mBuffers[0].mpData);
    EXPECT_EQ(copy->mGrid[0], 7u);
    EXPECT_EQ(copy->mGridWidth, 1);
    EXPECT_EQ(copy->GetVideoMemorySize(), 0);
    // The total stays at one share of 4096. Had the copy taken the figure over, it would stand at
    // 8192.
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), vram + 4096);

    // Assignment: the target's own data goes, the word array keeps a large enough block.
    K7Texture target;
    // Five by two gives ten words, more than the single word of the source, so the assignment has
    // room to reuse the block.
    target.SetGrid(5, 2, nullptr);
    // The address is kept to show afterwards that the array was not allocated anew.
    const uint32_t *block = target.mGrid.mpStorage;
    target.SetTextureData("old", 3);
    target.AddDetailMap(1.0f, new K7Texture());
    target = *source;
    EXPECT_EQ(target.mGrid.mpStorage, block);
    EXPECT_EQ(target.mGrid.mSize, 1);
    EXPECT_EQ(target.mTplTexutreDataSize, 6);
    // The target had one map at 1.0 and the source one at 0.5. A size of 1 together with an entry
    // at 0.5 shows that the old one was replaced and not merged.
    EXPECT_EQ(target.GetDetailMaps().GetSize(), 1);
    EXPECT_NE(target.GetDetailMaps().GetValue(0.5f), nullptr);
    const K7Texture &targetItself = target; // through a reference: the compiler sees no self-assignment to warn of
    target = targetItself; // itself: nothing changes
    EXPECT_EQ(target.mTplTexutreDataSize, 6);

    // The source goes first, so the copy would be left with freed data if it had shared anything.
    delete source;
    EXPECT_EQ(copy->mTplTexutreDataSize, 6);
    delete copy;
    // Deleting the source gives back its 4096 bytes. The copy and the target never added any, so
    // the total is where it began.
    EXPECT_EQ(K7RenderResource::GetTotalVideoMemory(), vram);
    EXPECT_EQ(K7RenderResource::GetCount(), resources + 3); // the target with its child and variant
}

TEST_F(EngineRecordsTest, ContainersOfTexturesCopyWholeTexturesAndAVariantMapDeletesNothing) {
    Map<int32_t, K7Texture> textures;
    textures[1].SetTextureData("one", 3);
    // Copies the texture by value into a second entry, so removing entry 1 must leave the three
    // bytes of entry 2 in place.
    textures[2] = textures[1];
    textures.Remove(1);
    ASSERT_NE(textures.GetValue(2), nullptr);
    EXPECT_EQ(textures.GetValue(2)->mTplTexutreDataSize, 3);

    K7Texture alive;
    {
        // The map holds a plain pointer to a local variable. If its destructor deleted the values,
        // it would try to free an object that was never on the heap.
        Map<float, K7Texture *> variants;
        variants[0.25f] = &alive;
    }
    // Writing to the texture after the map has gone would touch released memory if the map had
    // destroyed it.
    alive.mName = "still here";
    EXPECT_EQ(alive.mName, String("still here"));
}

// --- Animation --------------------------------------------------------------------------------

TEST_F(EngineRecordsTest, TheAnimationStoresItsVersionFirstAndNotItsValues) {
    MetaClassDescription *desc = GetMetaClassDescription<Animation>();
    // The version comes first, so a reader knows it before any other member. The values carry the
    // 0x1 flag and are therefore not part of the member walk.
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{
                                 {"mVersion", 0, GetMetaClassDescription<int>()},
                                 {"mFlags", 0, GetMetaClassDescription<Flags>()},
                                 {"mName", 0, GetMetaClassDescription<Symbol>()},
                                 {"mLength", 0, GetMetaClassDescription<float>()},
                                 {"mAdditiveMask", 0, GetMetaClassDescription<float>()},
                                 {"mValues", 0x1, GetMetaClassDescription<DCArray<Ptr<AnimationValueInterfaceBase>>>()},
                             }));
    EXPECT_STREQ(desc->mpExt, "anm");
    // Here the expected CRC is worked out from the chain of the description itself, whose members
    // were compared just above.
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrcFromChain(desc));
    EXPECT_EQ(GetMetaClassDescription<DCArray<Ptr<AnimationValueInterfaceBase>>>()->GetTypeName(),
              String("DCArray<Ptr<AnimationValueInterfaceBase>>"));

    Animation animation, read;
    animation.mVersion = 4;
    animation.mFlags = Flags(0x10);
    animation.mName = Symbol("walk");
    animation.mLength = 2.5f;
    animation.mAdditiveMask = 1.0f;
    std::string expected = U32(4) + U32(0x10);
    // A Symbol is stored as its 64-bit hash and then a debug text, which is empty here and so
    // takes four zero bytes.
    AppendU64(expected, Symbol("walk").mCrc64);
    expected += U32(0) + F32(2.5f) + F32(1.0f); // the Symbol's empty debug text, length, mask
    // The count is written after the listed members, in a block of its own: 8 is its four size
    // bytes plus the four bytes of the count.
    expected += U32(8) + U32(0);                  // the block of the value count (no values)
    EXPECT_EQ(metastream_test::PlainBody(mFs, animation), expected);
    ASSERT_TRUE(RoundTrip(mFs, animation, read));
    EXPECT_EQ(read.mVersion, 4);
    EXPECT_EQ(read.mFlags.mFlags, 0x10u);
    EXPECT_EQ(read.mName, Symbol("walk"));
    EXPECT_EQ(read.mLength, 2.5f);

    // The animation answers its own description; copying one moves it (name, length, values).
    void *object = &animation;
    MetaClassDescription *concrete = nullptr;
    // Both arguments are passed by address because the call may change them. The description
    // starts as null, so it must be filled in by the call.
    desc->CallObjectFunction(&object, &concrete);
    EXPECT_EQ(concrete, desc);
    Animation moved(std::move(animation));
    EXPECT_EQ(moved.mLength, 2.5f);
    EXPECT_EQ(moved.mName, Symbol("walk"));
}

TEST_F(EngineRecordsTest, AnimationAndSoundHandlesMakeComputedValuesThatTakeTheirResource) {
    // Declared before the handles so that it outlives them; the names given to them become records
    // in this cache.
    ObjCacheMgr cache;
    for (MetaClassDescription *desc :
         {GetMetaClassDescription<Handle<Animation>>(), GetMetaClassDescription<Handle<SoundData>>()}) {
        SCOPED_TRACE(desc->GetTypeName().c_str());
        EXPECT_EQ(desc->mFlags & ~uint32_t(eMetaClassInitialized), 0x20004u);
        ComputedValueBase *made = nullptr;
        ASSERT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpCreateComputedValue, &made), eMetaOpSucceed);
        ASSERT_NE(made, nullptr);
        EXPECT_FALSE(made->HasContribution());
        // GetValue is untyped. The cast relies on the value being a handle, which both
        // descriptions in the loop guarantee.
        HandleBase &value = *static_cast<HandleBase *>(made->GetValue());
        // The animation type is given for the sound handle too. Only the name is looked at
        // afterwards, so the type does not matter here.
        value.SetByName(String("run.anm"), GetMetaClassDescription<Animation>());
        HandleBase out;
        // The weight passed is 1, but nothing has been contributed to the value. A blended number
        // would stay unchanged in that case, whereas a handle cannot be blended.
        made->ApplyTo(&out, 1.0f); // contribution 0: the handle is taken all the same
        EXPECT_EQ(out.GetObjectName(), String("run.anm"));
        delete made;
    }
}

// The classic dialog resource's handle is registered at start-up for the script layer's
// resource arguments: an empty handle is stored as an empty name and reads back empty; a named
// one reads back as the cache record of that name with the dialog resource's type.
TEST_F(EngineRecordsTest, TheDialogResourceHandleIsRegisteredAndStoresItsName) {
    MetaClassDescription *desc = MetaClassDescription::FindByHash(Symbol("Handle<DialogResource>"));
    ASSERT_NE(desc, nullptr);
    // Finding the entry by name and getting it by type must lead to the same object.
    EXPECT_EQ(desc, GetMetaClassDescription<Handle<DialogResource>>());
    EXPECT_EQ(desc->mFlags & ~uint32_t(eMetaClassInitialized), 0x20004u);

    ObjCacheMgr cache;
    Handle<DialogResource> empty, emptyRead;
    // An empty name is just its length, so the stored form is four zero bytes.
    EXPECT_EQ(metastream_test::PlainBody(mFs, empty), std::string(4, '\0'));
    ASSERT_TRUE(RoundTrip(mFs, empty, emptyRead));
    EXPECT_TRUE(emptyRead.IsNull());

    Handle<DialogResource> named, namedRead;
    named.SetByName(String("intro.dlg"), GetMetaClassDescription<DialogResource>());
    std::string body;
    // There is no block around the name when the handle is stored on its own. As a member of the
    // language line below, the same kind of text does get one.
    AppendText(body, "intro.dlg");
    EXPECT_EQ(metastream_test::PlainBody(mFs, named), body);
    ASSERT_TRUE(RoundTrip(mFs, named, namedRead));
    EXPECT_EQ(namedRead.GetObjectName(), String("intro.dlg"));
    ASSERT_NE(namedRead.GetHandleObjectInfo(), nullptr);
    // Both handles name the same object in the same cache, so reading must find the existing
    // record and not add a second.
    EXPECT_EQ(namedRead.GetHandleObjectInfo(), named.GetHandleObjectInfo()) << "one record for one name";
    EXPECT_EQ(namedRead.GetHandleObjectInfo()->GetType(), GetMetaClassDescription<DialogResource>());
}

// --- Language records -------------------------------------------------------------------------

TEST_F(EngineRecordsTest, TheLanguageLineListsItsMembersAndItsFlagNames) {
    MetaClassDescription *desc = GetMetaClassDescription<LanguageResource>();
    MetaClassDescription *s = GetMetaClassDescription<String>(), *b = GetMetaClassDescription<bool>();
    // The lip-sync pointer is described by the shared Ptr<PtrBase> type, not by the animation it
    // points to. It is listed without the 0x1 flag, yet the stored lines further down hold nothing
    // for it.
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{
                                 {"mId", 0, GetMetaClassDescription<int>()},
                                 {"mPrefix", 0, s},
                                 {"mText", 0, s},
                                 {"mhAnimation", 0, GetMetaClassDescription<Handle<Animation>>()},
                                 {"mhVoiceData", 0, GetMetaClassDescription<Handle<SoundData>>()},
                                 {"mShared", 0, b},
                                 {"mAllowSharing", 0, b},
                                 {"mbNoAnim", 0, b},
                                 {"mpLipsyncAnimation", 0, GetMetaClassDescription<Ptr<PtrBase>>()},
                                 {"mFlags", 0x40000, GetMetaClassDescription<Flags>()},
                             }));
    std::vector<std::pair<std::string, int>> names;
    // Flag names hang off the member like the value lists do, and they too are read from the last
    // one added, so the bits run from 16 down to 1.
    for (MetaFlagDescription *f = desc->GetMemberDescription("mFlags")->mpFlagDescriptions; f != nullptr; f = f->mpNext)
        names.emplace_back(f->mpFlagName, f->mFlagValue);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, int>>{
                         {"Is Silent", 16}, {"Is Voiced", 8}, {"Hide Subtitles", 4}, {"Lipsync ignore text", 2}, {"Synthesized", 1}}));
    EXPECT_STREQ(desc->mpExt, "langres");
    EXPECT_EQ(desc->New(), nullptr); // lines exist only inside a database
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrcFromChain(desc));

    MetaClassDescription *database = GetMetaClassDescription<LanguageDatabase>();
    MetaClassDescription *lines = GetMetaClassDescription<Map<int32_t, LanguageResource>>();
    EXPECT_EQ(Members(database), (std::vector<MemberRow>{{"mLanguageResources", 0, lines}}));
    EXPECT_STREQ(database->mpExt, "langdb");
    using LineMap = Map<int32_t, LanguageResource>;
    // The alias is needed because a comma between template arguments would be taken by the macro
    // as a separator between its own arguments.
    EXPECT_EQ(GetMetaClassDescription<LineMap>()->GetTypeName(), String("Map<int,LanguageResource,less<int>>"));
    for (int id : {eMetaOpSerialize, eMetaOpObjectState, eMetaOpEquivalence})
        EXPECT_NE(GetMetaClassDescription<LineMap>()->GetOperation(id), nullptr) << id;
}

TEST_F(EngineRecordsTest, ADatabaseStoresItsLinesInIdOrderAndKeepsTheirFlags) {
    ObjCacheMgr cache;
    LanguageDatabase database, read;
    LanguageResource &second = database.mLanguageResources[20];
    second.mId = 20;
    second.mText = "Hello";
    LanguageResource &first = database.mLanguageResources[10];
    first.mId = 10;
    first.mPrefix = "GUYBRUSH";
    first.mText = "I'm a mighty pirate.";
    first.mhAnimation.SetByName(String("line10.anm"));
    first.mhVoiceData.SetByName(String("line10.wav"));
    first.mShared = true;
    first.mbNoAnim = true;
    first.mAllowSharing = false; // a line allows sharing unless it says otherwise
    // Voiced is 8 and hidden subtitles 4, so the stored number is 12.
    first.mFlags = Flags(LanguageResource::eIsVoiced | LanguageResource::eHideSubtitles);
    first.mpLipsyncAnimation = new Animation(); // never stored; the line owns and deletes it

    // The map: its count, then per id in ascending order the id and the line's members (inside a
    // container a line carries no blocks of its own; its texts and handles are blocked members).
    std::string line10 = U32(10) + Block(Text("GUYBRUSH")) + Block(Text("I'm a mighty pirate.")) +
                         Block(Text("line10.anm")) + Block(Text("line10.wav")) + "1" + "0" + "1" + U32(12);
    // Unset texts and handles are not skipped: each still takes a block holding a zero length. The
    // "1" between the zeros is mAllowSharing, left at its default of true.
    std::string line20 = U32(20) + Block(Text("")) + Block(Text("Hello")) + Block(Text("")) + Block(Text("")) +
                         "0" + "1" + "0" + U32(0);
    // Each id appears twice, first as the key of the map and then as the first member of the line.
    // The outer block belongs to the map, which is a member of the database.
    EXPECT_EQ(metastream_test::PlainBody(mFs, database), Block(U32(2) + U32(10) + line10 + U32(20) + line20));

    ASSERT_TRUE(RoundTrip(mFs, database, read));
    ASSERT_EQ(read.mLanguageResources.GetSize(), 2);
    const LanguageResource &back = *read.mLanguageResources.GetValue(10);
    EXPECT_EQ(back.mPrefix, String("GUYBRUSH"));
    EXPECT_EQ(back.mText, first.mText);
    EXPECT_EQ(back.mhAnimation.GetObjectName(), String("line10.anm"));
    EXPECT_EQ(back.mhVoiceData.GetObjectName(), String("line10.wav"));
    EXPECT_TRUE(back.mShared);
    EXPECT_FALSE(back.mAllowSharing);
    EXPECT_TRUE(back.mbNoAnim);
    EXPECT_EQ(back.mFlags.mFlags, 12u);
    // The written line had an animation here. The pointer comes back null, so it has to be
    // supplied again after loading.
    EXPECT_EQ(back.mpLipsyncAnimation.get(), nullptr);
    EXPECT_EQ(read.mLanguageResources.GetValue(20)->mText, String("Hello"));
}

TEST_F(EngineRecordsTest, TheNoteStoresItsIdBasesAndNameButNotItsEntries) {
    MetaClassDescription *desc = GetMetaClassDescription<Note>();
    // The two id bases come before the note's own members and are marked 0x10. The entries carry
    // 0x1 and so drop out of the version CRC below.
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{
                                 {"Baseclass_UID::Generator", 0x10, GetMetaClassDescription<UID::Generator>()},
                                 {"Baseclass_UID::Owner", 0x10, GetMetaClassDescription<UID::Owner>()},
                                 {"mEntries", 0x1, GetMetaClassDescription<DCArray<Ptr<Note::Entry>>>()},
                                 {"mName", 0, GetMetaClassDescription<String>()},
                             }));
    EXPECT_STREQ(desc->mpExt, "note");
    EXPECT_EQ(desc->mFlags & ~uint32_t(eMetaClassInitialized), 0u);
    EXPECT_EQ(desc->mpVTable->CastToConcreteObject, nullptr);
    // The two marker operations succeed with neither an object nor data, so success is all they
    // report.
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpMarker4, nullptr), eMetaOpSucceed);
    EXPECT_EQ(PerformMetaOperation(nullptr, desc, nullptr, eMetaOpMarker32, nullptr), eMetaOpSucceed);
    // Each base counts as a blocked type with one plain member, and the blocks in the stored bytes
    // below agree with that.
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrc(true, {{"Baseclass_UID::Generator",
                                                             ExpectedVersionCrc(true, {{"miNextUniqueID", kPrimitiveCrc}})},
                                                            {"Baseclass_UID::Owner",
                                                             ExpectedVersionCrc(true, {{"miUniqueID", kPrimitiveCrc}})},
                                                            {"mName", VersionCrcOf(GetMetaClassDescription<String>())}}));

    Note note, read;
    note.miNextUniqueID = 5;
    // Takes the second base, whose address normally differs from that of the note; the resolving
    // step below relies on this.
    UID::Owner &owner = note;
    owner.miUniqueID = 3;
    note.mName = "todo";
    // A null entry is added on purpose. The array has one element, yet the count written is 0.
    note.mEntries.Add(Ptr<Note::Entry>());
    EXPECT_EQ(metastream_test::PlainBody(mFs, note), Block(U32(5)) + Block(U32(3)) + Block(Text("todo")) + U32(0))
        << "the entry count follows; a missing entry is not stored";
    ASSERT_TRUE(RoundTrip(mFs, note, read));
    EXPECT_EQ(read.miNextUniqueID, 5);
    EXPECT_EQ(read.miUniqueID, 3);
    EXPECT_EQ(read.mName, String("todo"));
    EXPECT_EQ(read.mEntries.GetSize(), 0);

    // Either id base of a note resolves to the whole note.
    void *object = &owner;
    // Starts from the base pointer and the base's description, as a caller who knows nothing of
    // notes would. The call replaces both, so the pointer is moved back to the start of the note
    // and the description becomes the note's.
    MetaClassDescription *concrete = GetMetaClassDescription<UID::Owner>();
    concrete->CallObjectFunction(&object, &concrete);
    EXPECT_EQ(object, static_cast<void *>(&note));
    EXPECT_EQ(concrete, desc);

    Note copy(note);
    EXPECT_EQ(copy.mName, String("todo"));
    // The copy keeps the same id; it does not draw a new one.
    EXPECT_EQ(copy.miUniqueID, 3);
}

// The property set and its key record, described by the resource layer, as the core member
// lists give them: the default walk alone stores no keys.
TEST_F(EngineRecordsTest, ThePropertySetAndItsKeyRecordListTheirMembers) {
    MetaClassDescription *set = GetMetaClassDescription<PropertySet>();
    EXPECT_EQ(MemberNames(set), (std::vector<std::string>{"mPropVersion", "mPropertyFlags", "mParentList", "mKeyMap"}));
    // Only this one bit is tested, so other flags on the member may change without failing here.
    EXPECT_EQ(set->GetMemberDescription("mKeyMap")->mFlags & eMetaMemberNotSerialized, uint32_t(eMetaMemberNotSerialized));
    for (int id : {eMetaOpSerialize, eMetaOpSetObjectName, eMetaOpSetHandleObjectInfo, eMetaOpLoad})
        EXPECT_NE(set->GetOperation(id), nullptr) << id;
    MetaClassDescription *key = GetMetaClassDescription<PropertySet::KeyInfo>();
    EXPECT_EQ(Members(key), (std::vector<MemberRow>{{"mKeyName", 0, GetMetaClassDescription<Symbol>()},
                                                    {"mValue", 0, GetMetaClassDescription<PropertyValue>()}}));
    EXPECT_NE(key->GetOperation(eMetaOpObjectState), nullptr);

    PropertySet keys;
    // One key is set so that there is something the default walk could have stored.
    keys.SetKeyValue<int>(Symbol("a"), 1);
    MetaStream stream;
    ASSERT_TRUE(stream.Open("M:\\walk.bin", MetaStream::eMetaStream_Write));
    // Scrambling is turned off so that the bytes in the file can be compared directly.
    stream.SetScrambled(false);
    // Calls the default walk itself. Going through PerformMetaOperation would pick the set's own
    // serialise operation, which is not what is measured here.
    ASSERT_NE(MetaOperation_SerializeDefault(&keys, set, nullptr, &stream), eMetaOpFail);
    ASSERT_TRUE(stream.Close());
    // The directory is asked for the bare file name, without the drive used to open it. The stream
    // was closed first, so the file is complete.
    const std::string file = mFs.mDirectory.Get("walk.bin");
    uint32_t classes;
    // The number of classes stands four bytes into the file, and each class takes 12 bytes after
    // it. The body therefore starts at 8 + 12 * classes, for example at 32 with two classes.
    std::memcpy(&classes, file.data() + 4, 4);
    // Version, flags and the (empty) parent list in its block: nothing of the key.
    EXPECT_EQ(file.substr(8 + 12 * size_t(classes)), U32(0) + U32(0) + Block(U32(0)));
}

TEST_F(EngineRecordsTest, TheProxyOverrideRecordStoresNothing) {
    MetaClassDescription *desc = GetMetaClassDescription<LanguageResourceProxy::ModRes>();
    EXPECT_EQ(desc->mpFirstMember, nullptr);
    LanguageResourceProxy::ModRes record;
    record.mFirst = "a";
    record.mSecond = "b";
    EXPECT_EQ(metastream_test::PlainBody(mFs, record), std::string());
    // The record describes no members, so a description could not list what to copy. The texts are
    // carried over by the type's own copy constructor.
    LanguageResourceProxy::ModRes copy(record);
    EXPECT_EQ(copy.mSecond, String("b"));
}

TEST_F(EngineRecordsTest, ThePendingSceneAdditionStoresNothing) {
    MetaClassDescription *desc = GetMetaClassDescription<Scene::AddSceneInfo>();
    // Without members there is nothing to walk, so the filled-in record below gives an empty body
    // and not empty strings.
    EXPECT_EQ(desc->mpFirstMember, nullptr);
    EXPECT_EQ(desc->GetTypeName(), String("Scene::AddSceneInfo"));
    Scene::AddSceneInfo record;
    record.mSceneName = "harbor.scene";
    record.mEntryCommand = "Harbor()";
    EXPECT_EQ(metastream_test::PlainBody(mFs, record), std::string());
    void *made = desc->New();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(static_cast<Scene::AddSceneInfo *>(made)->mSceneName.empty());
    // Ends the object but keeps its memory, so that the copy can be built in the same place.
    // Building over a live object would leave its strings unreleased.
    desc->Destroy(made);
    desc->CopyConstruct(made, &record);
    EXPECT_EQ(static_cast<Scene::AddSceneInfo *>(made)->mEntryCommand, String("Harbor()"));
    // Ends the copy and gives back the memory that New obtained, so the one allocation is freed
    // once.
    desc->Delete(made);
}

} // namespace
