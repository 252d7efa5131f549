// The idle slots' settings records: their descriptions, object functions, stored form (bytes
// assembled here from the record layout: per transition a float time and an int32 style, then
// the int32 base priority and the 8-byte symbol), the style carried through the dummy member,
// the checksum (compared with zlib's CRC-32 over the folded bytes) and the slot-default lookup
// in the preferences.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "Animation/Idles/IdleSlotDefaults.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/MetaStream.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "GameApp/GameEngine.h"
#include "Resource/PropertySet/PropertySet.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tests/Scene/SceneTestSupport.h"
#include "Types/TypeRegistration.h"

using namespace metastream_test;

namespace {

template <class T> std::string Bytes(const T &v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); }

// One transition's stored bytes: the time, then the style.
std::string TransitionBytes(float time, int32_t style) { return Bytes(time) + Bytes(style); }

uint32_t ZlibCrc(uint32_t crc, const std::string &bytes) {
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

template <class T> uint32_t Checksum(T &object) {
    MetaOpObjectStateData data;
    EXPECT_EQ(PerformMetaOperation(&object, GetMetaClassDescription<T>(), nullptr, eMetaOpObjectState, &data),
              eMetaOpSucceed);
    return data.mCrc;
}

void ExpectDefaultTransition(const IdleTransitionSettings &t) {
    EXPECT_EQ(t.mTransitionTime, 0.25f);
    EXPECT_EQ(t.mTransitionStyle, 4);
}

class IdleSlotDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }

    // Writes the object to "M:\\<name>" with our writer; answers the whole file.
    template <class T> std::string Write(T &object, const char *name) {
        MetaStream stream;
        EXPECT_TRUE(stream.Open(String((std::string("M:\\") + name).c_str()), MetaStream::eMetaStream_Write));
        EXPECT_EQ(PerformMetaSerialize(&object, &stream), eMetaOpSucceed);
        EXPECT_TRUE(stream.Close());
        return mFs.mDirectory.Get(name);
    }
    template <class T> int Read(T &object, const char *name) {
        MetaStream stream;
        if (!stream.Open(String(name), MetaStream::eMetaStream_Read))
            return -1;
        return PerformMetaSerialize(&object, &stream);
    }

    ConsoleCapture mConsole;
    MemoryFileSystem mFs;
};

TEST_F(IdleSlotDefaultsTest, TheDescriptionsListTheStoredMembersInOrderWithTheirOperations) {
    MetaClassDescription *transition = GetMetaClassDescription<IdleTransitionSettings>();
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->mFlags & eMetaClassNotSerialized, 0u);
    std::string names;
    for (MetaMemberDescription *m = transition->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names += std::string(m->mpName) + ";";
    EXPECT_EQ(names, "mTransitionTime;mTransitionStyleDummy;");
    for (int op : {4, 15, 20, 34, 46})
        EXPECT_NE(transition->GetOperation(op), nullptr) << op;
    IdleTransitionSettings t;
    for (int op : {4, 34, 46})
        EXPECT_EQ(PerformMetaOperation(&t, transition, nullptr, op, nullptr), eMetaOpSucceed) << op;

    MetaClassDescription *slot = GetMetaClassDescription<IdleSlotDefaults>();
    ASSERT_NE(slot, nullptr);
    names.clear();
    for (MetaMemberDescription *m = slot->mpFirstMember; m != nullptr; m = m->mpNextMember)
        names += std::string(m->mpName) + ";";
    EXPECT_EQ(names, "mTransitionInDefault;mTransitionDefault;mTransitionOutDefault;mBasePriority;mSlotFriendlyName;");
    IdleSlotDefaults d;
    for (int op : {18, 19})
        EXPECT_EQ(PerformMetaOperation(&d, slot, nullptr, op, nullptr), eMetaOpSucceed) << op;
    // Both are registered under their cleaned names.
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("IdleSlotDefaults")), slot);
    EXPECT_EQ(MetaClassDescription::FindByHash(Symbol("IdleTransitionSettings")), transition);
}

TEST_F(IdleSlotDefaultsTest, NewAndCopyGiveTheDefaultsAndCopyTheWholeRecord) {
    MetaClassDescription *slot = GetMetaClassDescription<IdleSlotDefaults>();
    auto *made = static_cast<IdleSlotDefaults *>(slot->New());
    ASSERT_NE(made, nullptr);
    ExpectDefaultTransition(made->mTransitionInDefault);
    ExpectDefaultTransition(made->mTransitionDefault);
    ExpectDefaultTransition(made->mTransitionOutDefault);
    EXPECT_EQ(made->mBasePriority, 100);
    EXPECT_EQ(made->mSlotFriendlyName, Symbol());
    made->mTransitionDefault = IdleTransitionSettings(0.75f, 3);
    made->mTransitionDefault.mTransitionStyleDummy = 9;
    made->mBasePriority = 7;
    made->mSlotFriendlyName = Symbol("Background");
    alignas(IdleSlotDefaults) unsigned char place[sizeof(IdleSlotDefaults)];
    slot->CopyConstruct(place, made);
    auto *copy = reinterpret_cast<IdleSlotDefaults *>(place);
    EXPECT_EQ(copy->mTransitionDefault.mTransitionTime, 0.75f);
    EXPECT_EQ(copy->mTransitionDefault.mTransitionStyle, 3);
    EXPECT_EQ(copy->mTransitionDefault.mTransitionStyleDummy, 9);
    EXPECT_EQ(copy->mBasePriority, 7);
    EXPECT_EQ(copy->mSlotFriendlyName, Symbol("Background"));
    slot->Destroy(copy);
    slot->Delete(made);

    auto *transition = static_cast<IdleTransitionSettings *>(GetMetaClassDescription<IdleTransitionSettings>()->New());
    ASSERT_NE(transition, nullptr);
    ExpectDefaultTransition(*transition);
    GetMetaClassDescription<IdleTransitionSettings>()->Delete(transition);
}

TEST_F(IdleSlotDefaultsTest, TheSavedBytesAreTheRecordLayoutAndReadBackToTheDefaults) {
    // What our writer stores: each transition in a block (its size counts itself), the priority,
    // the symbol's 8 bytes and its empty tool text.
    IdleSlotDefaults saved;
    const std::string block = Bytes(int32_t(12));
    const std::string expected = block + TransitionBytes(0.25f, 4) + block + TransitionBytes(0.25f, 4) + block +
                                 TransitionBytes(0.25f, 4) + Bytes(int32_t(100)) + Bytes(uint64_t(0)) +
                                 Bytes(int32_t(0));
    EXPECT_EQ(PlainBody(mFs, saved), expected);

    IdleSlotDefaults own;
    own.mTransitionInDefault = IdleTransitionSettings(0.5f, 3);
    own.mTransitionDefault = IdleTransitionSettings(1.25f, 2);
    own.mTransitionOutDefault = IdleTransitionSettings(-1.0f, 1);
    own.mBasePriority = -99999;
    own.mSlotFriendlyName = Symbol("Background");
    const std::string ownExpected = block + TransitionBytes(0.5f, 3) + block + TransitionBytes(1.25f, 2) + block +
                                    TransitionBytes(-1.0f, 1) + Bytes(int32_t(-99999)) +
                                    Bytes(Symbol("Background").mCrc64) + Bytes(int32_t(0));
    EXPECT_EQ(PlainBody(mFs, own), ownExpected);

    // Written and read back through whole files.
    Write(saved, "defaults.bin");
    IdleSlotDefaults loaded;
    loaded.mTransitionInDefault = IdleTransitionSettings(9.0f, 2);
    loaded.mTransitionOutDefault = IdleTransitionSettings(8.0f, 3);
    loaded.mBasePriority = 5;
    loaded.mSlotFriendlyName = Symbol("x");
    EXPECT_EQ(Read(loaded, "defaults.bin"), eMetaOpSucceed);
    ExpectDefaultTransition(loaded.mTransitionInDefault);
    ExpectDefaultTransition(loaded.mTransitionDefault);
    ExpectDefaultTransition(loaded.mTransitionOutDefault);
    EXPECT_EQ(loaded.mBasePriority, 100);
    EXPECT_EQ(loaded.mSlotFriendlyName, Symbol());

    const std::string ownFile = Write(own, "own.bin");
    IdleSlotDefaults ownLoaded;
    EXPECT_EQ(Read(ownLoaded, "own.bin"), eMetaOpSucceed);
    EXPECT_EQ(ownLoaded.mTransitionInDefault.mTransitionTime, 0.5f);
    EXPECT_EQ(ownLoaded.mTransitionInDefault.mTransitionStyle, 3);
    EXPECT_EQ(ownLoaded.mTransitionDefault.mTransitionStyle, 2);
    EXPECT_EQ(ownLoaded.mTransitionOutDefault.mTransitionTime, -1.0f);
    EXPECT_EQ(ownLoaded.mTransitionOutDefault.mTransitionStyle, 1);
    EXPECT_EQ(ownLoaded.mBasePriority, -99999);
    EXPECT_EQ(ownLoaded.mSlotFriendlyName, Symbol("Background"));

    // A file without block sizes and tool texts holds the bare layout: per transition the time
    // and the style, the priority, the symbol's 8 bytes.
    const std::string bare = TransitionBytes(0.75f, 3) + TransitionBytes(2.0f, 2) + TransitionBytes(0.125f, 4) +
                             Bytes(int32_t(250)) + Bytes(Symbol("Idle Slot").mCrc64);
    mFs.mDirectory.Put("bare.bin", ownFile.substr(0, ownFile.size() - ownExpected.size()) + bare);
    mFs.mDirectory.mbTrackInfo = false;
    mFs.mDirectory.mbDebugStrings = false;
    IdleSlotDefaults bareLoaded;
    EXPECT_EQ(Read(bareLoaded, "bare.bin"), eMetaOpSucceed);
    EXPECT_EQ(bareLoaded.mTransitionInDefault.mTransitionTime, 0.75f);
    EXPECT_EQ(bareLoaded.mTransitionInDefault.mTransitionStyle, 3);
    EXPECT_EQ(bareLoaded.mTransitionDefault.mTransitionTime, 2.0f);
    EXPECT_EQ(bareLoaded.mTransitionDefault.mTransitionStyle, 2);
    EXPECT_EQ(bareLoaded.mTransitionOutDefault.mTransitionTime, 0.125f);
    EXPECT_EQ(bareLoaded.mTransitionOutDefault.mTransitionStyle, 4);
    EXPECT_EQ(bareLoaded.mBasePriority, 250);
    EXPECT_EQ(bareLoaded.mSlotFriendlyName, Symbol("Idle Slot"));
}

// Built over memory that holds other bytes, a new record's dummy is its style, never what was
// there before: a copy of a new record reads no unset value.
TEST_F(IdleSlotDefaultsTest, ANewRecordStartsItsDummyAsItsStyle) {
    alignas(IdleSlotDefaults) unsigned char memory[sizeof(IdleSlotDefaults)];
    std::memset(memory, 0x5A, sizeof memory);
    auto *defaults = new (memory) IdleSlotDefaults;
    for (const IdleTransitionSettings *t :
         {&defaults->mTransitionInDefault, &defaults->mTransitionDefault, &defaults->mTransitionOutDefault})
        EXPECT_EQ(t->mTransitionStyleDummy, 4);
    defaults->~IdleSlotDefaults();
    std::memset(memory, 0x5A, sizeof memory);
    auto *settings = new (memory) IdleTransitionSettings(0.5f, 3);
    EXPECT_EQ(settings->mTransitionStyleDummy, 3);
    settings->~IdleTransitionSettings();
}

TEST_F(IdleSlotDefaultsTest, SavingOverwritesTheDummyWithTheStyle) {
    for (int32_t dummy : {0, 4, -7, 123456}) {
        IdleTransitionSettings t(0.5f, 3);
        t.mTransitionStyleDummy = dummy;
        EXPECT_EQ(PlainBody(mFs, t), TransitionBytes(0.5f, 3)) << dummy;
        EXPECT_EQ(t.mTransitionStyleDummy, 3) << dummy;
        EXPECT_EQ(t.mTransitionStyle, 3);
    }
}

TEST_F(IdleSlotDefaultsTest, AFailedReadStillCopiesTheDummyIntoTheStyle) {
    IdleTransitionSettings saved(0.5f, 3);
    const std::string file = Write(saved, "one.bin");
    ASSERT_GT(file.size(), 8u);
    // The file cut at every byte: every read fails, and the style is always the dummy as the
    // walk left it, never a value the walk did not carry.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        mFs.mDirectory.Put("cut.bin", file.substr(0, cut));
        IdleTransitionSettings read(2.0f, 7);
        read.mTransitionStyleDummy = 7;
        const int result = Read(read, "cut.bin");
        EXPECT_NE(result, eMetaOpSucceed) << cut;
        EXPECT_EQ(read.mTransitionStyle, read.mTransitionStyleDummy) << cut;
    }
    // A body whose style is cut after two bytes: the stream clears what it could not read, and
    // the style is what the dummy holds then (the two bytes read, the rest cleared), not the
    // style the record had before.
    const std::string body = PlainBody(mFs, saved);
    ASSERT_EQ(body, TransitionBytes(0.5f, 3));
    mFs.mDirectory.Put("short.bin", file.substr(0, file.size() - 2));
    IdleTransitionSettings shortRead(2.0f, 0x70007);
    EXPECT_EQ(Read(shortRead, "short.bin"), eMetaOpFail);
    EXPECT_EQ(shortRead.mTransitionTime, 0.5f);
    EXPECT_EQ(shortRead.mTransitionStyleDummy, shortRead.mTransitionStyle);
    EXPECT_EQ(shortRead.mTransitionStyle, 3);
    // The whole file reads back the style.
    IdleTransitionSettings whole(2.0f, 7);
    EXPECT_EQ(Read(whole, "one.bin"), eMetaOpSucceed);
    EXPECT_EQ(whole.mTransitionStyle, 3);
    EXPECT_EQ(whole.mTransitionTime, 0.5f);
}

TEST_F(IdleSlotDefaultsTest, TheChecksumFoldsTheStyleThenTheTimeButNeverTheDummy) {
    IdleTransitionSettings t(0.5f, 3);
    t.mTransitionStyleDummy = 11;
    const uint32_t expected = ZlibCrc(ZlibCrc(0, Bytes(int32_t(3))), Bytes(0.5f));
    EXPECT_EQ(Checksum(t), expected);
    t.mTransitionStyleDummy = -400;
    EXPECT_EQ(Checksum(t), expected);
    t.mTransitionStyle = 4;
    EXPECT_NE(Checksum(t), expected);
    EXPECT_EQ(Checksum(t), ZlibCrc(ZlibCrc(0, Bytes(int32_t(4))), Bytes(0.5f)));

    // The whole record folds its transitions in member order through their own checksum.
    IdleSlotDefaults d;
    const uint32_t before = Checksum(d);
    d.mTransitionOutDefault.mTransitionStyleDummy = 77;
    EXPECT_EQ(Checksum(d), before);
    d.mTransitionOutDefault.mTransitionStyle = 2;
    EXPECT_NE(Checksum(d), before);
    MetaOpObjectStateData three;
    for (IdleTransitionSettings *s : {&d.mTransitionInDefault, &d.mTransitionDefault, &d.mTransitionOutDefault})
        PerformMetaOperation(s, GetMetaClassDescription<IdleTransitionSettings>(), nullptr, eMetaOpObjectState, &three);
    uint32_t manual = ZlibCrc(0, Bytes(int32_t(4)) + Bytes(0.25f) + Bytes(int32_t(4)) + Bytes(0.25f) +
                                     Bytes(int32_t(2)) + Bytes(0.25f));
    EXPECT_EQ(three.mCrc, manual);
}

// The slot-default lookup over the live preferences.
class IdleSlotLookupTest : public scene_test::SceneFixture {
protected:
    void SetUp() override {
        SceneFixture::SetUp();
        ASSERT_TRUE(GameEngine::CreateLivePreferences());
        mpPrefs = GameEngine::GetPrefsSet();
        ASSERT_NE(mpPrefs, nullptr);
    }
    void TearDown() override {
        GameEngine::ReleasePreferences();
        SceneFixture::TearDown();
    }
    PropertySet *mpPrefs = nullptr;
};

TEST_F(IdleSlotLookupTest, SlotNumbersReadTheirOwnKeys) {
    struct Case {
        int32_t slot;
        const char *key;
    };
    const Case cases[] = {
        {1, "Idle Defaults: Background Slot"}, {2, "Idle Defaults: Idle Slot 1"}, {3, "Idle Defaults: Idle Slot 2"},
        {7, "Idle Defaults: Idle Slot 6"},     {11, "Idle Defaults: Idle Slot 10"},
    };
    for (const Case &c : cases) {
        IdleSlotDefaults d;
        d.mBasePriority = 1000 + c.slot;
        mpPrefs->SetKeyValue<IdleSlotDefaults>(Symbol(c.key), d);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(IdleSlotDefaults::GetSlotKey(c.slot), Symbol(c.key));
        IdleSlotDefaults *found = IdleSlotDefaults::FindForSlot(c.slot);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->mBasePriority, 1000 + c.slot);
    }
    // Slots without a key, whatever the preferences hold.
    for (int32_t slot : {0, 12, -1, 1000})
        EXPECT_EQ(IdleSlotDefaults::FindForSlot(slot), nullptr) << slot;
    // A slot whose key is missing.
    mpPrefs->RemoveKey(Symbol("Idle Defaults: Idle Slot 6"));
    PropertySet::ProcessModifiedSets();
    EXPECT_EQ(IdleSlotDefaults::FindForSlot(7), nullptr);
}

TEST_F(IdleSlotLookupTest, AKeyHoldingAnotherTypeOrNoPreferencesAnswerNothing) {
    mpPrefs->SetKeyValue<int32_t>(Symbol("Idle Defaults: Idle Slot 3"), 5);
    mpPrefs->SetKeyValue<String>(Symbol("Idle Defaults: Background Slot"), String("fast"));
    EXPECT_EQ(IdleSlotDefaults::FindForSlot(4), nullptr);
    EXPECT_EQ(IdleSlotDefaults::FindForSlot(1), nullptr);
    // A value in a parent set of the preferences is found.
    Handle<PropertySet> parent = CreateRuntimePropertySet(String("idle_parent.prop"));
    ASSERT_FALSE(parent.IsNull());
    IdleSlotDefaults d;
    d.mTransitionDefault = IdleTransitionSettings(0.9f, 3);
    parent->SetKeyValue<IdleSlotDefaults>(Symbol("Idle Defaults: Idle Slot 4"), d);
    ASSERT_TRUE(mpPrefs->AddParent(parent, false));
    IdleSlotDefaults *found = IdleSlotDefaults::FindForSlot(5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->mTransitionDefault.mTransitionTime, 0.9f);
    // Without preferences nothing is found.
    GameEngine::ReleasePreferences();
    EXPECT_EQ(IdleSlotDefaults::FindForSlot(5), nullptr);
}

} // namespace
