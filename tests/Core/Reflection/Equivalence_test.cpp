// The default equivalence of described records: the padding between and after described members
// never decides (a copy leaves it as the fresh memory held it, so two equal records may differ
// there), bytes the description leaves out that cannot be padding still do, and a record holding
// padding compares each member by its own type's equivalence. The padding of each record is taken
// from the compiler's layout (offsetof, sizeof).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/String.h"

namespace equivalence_test {

// An 8-byte id and a count: 4 bytes of padding after the count.
struct IdAndCount {
    uint64_t mId = 0;
    int32_t mCount = 0;

    static constexpr const char kMetaTypeName[] = "struct IdAndCount";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sId, sCount;
        sId.Init("mId", offsetof(IdAndCount, mId), &GetMetaClassDescription<uint64_t>);
        sCount.Init("mCount", offsetof(IdAndCount, mCount), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sId);
        pDesc->AddMember(&sCount);
    }
};

// A count, a flag and a number: 3 bytes of padding between the flag and the number.
struct CountFlagNumber {
    int32_t mCount = 0;
    bool mbFlag = false;
    float mNumber = 0.0f;

    static constexpr const char kMetaTypeName[] = "struct CountFlagNumber";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sCount, sFlag, sNumber;
        // Described out of layout order: the stored order is the description's own.
        sNumber.Init("mNumber", offsetof(CountFlagNumber, mNumber), &GetMetaClassDescription<float>);
        sCount.Init("mCount", offsetof(CountFlagNumber, mCount), &GetMetaClassDescription<int32_t>);
        sFlag.Init("mbFlag", offsetof(CountFlagNumber, mbFlag), &GetMetaClassDescription<bool>);
        for (MetaMemberDescription *m : {&sNumber, &sCount, &sFlag})
            pDesc->AddMember(m);
    }
};

// Two padded records side by side: the outer record has no padding of its own.
struct TwoIds {
    IdAndCount mFirst;
    IdAndCount mSecond;

    static constexpr const char kMetaTypeName[] = "struct TwoIds";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sFirst, sSecond;
        sFirst.Init("mFirst", offsetof(TwoIds, mFirst), &GetMetaClassDescription<IdAndCount>);
        sSecond.Init("mSecond", offsetof(TwoIds, mSecond), &GetMetaClassDescription<IdAndCount>);
        pDesc->AddMember(&sFirst);
        pDesc->AddMember(&sSecond);
    }
};

// Text and a flag: the padding after the flag; the text's own bytes are its storage's.
struct TextAndFlag {
    String mText;
    bool mbFlag = false;

    static constexpr const char kMetaTypeName[] = "struct TextAndFlag";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sText, sFlag;
        sText.Init("mText", offsetof(TextAndFlag, mText), &GetMetaClassDescription<String>);
        sFlag.Init("mbFlag", offsetof(TextAndFlag, mbFlag), &GetMetaClassDescription<bool>);
        pDesc->AddMember(&sText);
        pDesc->AddMember(&sFlag);
    }
};

// Two counts described and an address left out: 8 bytes no member covers, too many for padding.
struct CountsAndAddress {
    int32_t mA = 0;
    int32_t mB = 0;
    const void *mpAddress = nullptr;

    static constexpr const char kMetaTypeName[] = "struct CountsAndAddress";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sA, sB;
        sA.Init("mA", offsetof(CountsAndAddress, mA), &GetMetaClassDescription<int32_t>);
        sB.Init("mB", offsetof(CountsAndAddress, mB), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sA);
        pDesc->AddMember(&sB);
    }
};

// An address left out at the start, then a count and its padding.
struct AddressThenCount {
    const void *mpAddress = nullptr;
    int32_t mCount = 0;

    static constexpr const char kMetaTypeName[] = "struct AddressThenCount";
    static void InitMetaClassDescription(MetaClassDescription *pDesc) {
        static MetaMemberDescription sCount;
        sCount.Init("mCount", offsetof(AddressThenCount, mCount), &GetMetaClassDescription<int32_t>);
        pDesc->AddMember(&sCount);
    }
};

// Room for a record whose bytes start as `fill`, padding included.
template <class T> struct Slot {
    alignas(T) unsigned char mBytes[sizeof(T)];
    T *mpObject = nullptr;

    explicit Slot(unsigned char fill) {
        std::memset(mBytes, fill, sizeof mBytes);
        mpObject = new (mBytes) T;
    }
    ~Slot() { mpObject->~T(); }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    T &operator*() { return *mpObject; }
    T *operator->() { return mpObject; }
    // Writes `fill` over bytes [begin, end), which hold only padding.
    void FillPadding(size_t begin, size_t end, unsigned char fill) {
        std::memset(reinterpret_cast<unsigned char *>(mpObject) + begin, fill, end - begin);
    }
};

template <class T> bool Equivalent(T &a, T &b) {
    MetaOpEquivalenceData data;
    data.mpOther = &b;
    PerformMetaOperation(&a, GetMetaClassDescription<T>(), nullptr, eMetaOpEquivalence, &data);
    return data.mbEqual;
}

constexpr size_t kIdAndCountPadding = offsetof(IdAndCount, mCount) + sizeof(int32_t);

// Two records alike but for their padding (0x00 in one, 0xFF in the other), then `change` applied
// to the second: whether they are equivalent.
template <class T> bool AfterChange(const std::function<void(T &)> &set, const std::function<void(T &)> &change,
                                    const std::function<void(Slot<T> &, unsigned char)> &padding) {
    Slot<T> a(0x00), b(0xFF);
    set(*a);
    set(*b);
    padding(a, 0x00);
    padding(b, 0xFF);
    change(*b);
    return Equivalent(*a, *b);
}

class EquivalenceDefault : public ::testing::Test {
protected:
    void SetUp() override { InitializeIntrinsicMetaOperations(); }
};

TEST_F(EquivalenceDefault, PaddingNeverDecidesAndEveryDescribedMemberDoes) {
    auto idPadding = [](Slot<IdAndCount> &s, unsigned char fill) {
        s.FillPadding(kIdAndCountPadding, sizeof(IdAndCount), fill);
    };
    auto setId = [](IdAndCount &r) {
        r.mId = 0x1122334455667788u;
        r.mCount = 7;
    };
    auto flagPadding = [](Slot<CountFlagNumber> &s, unsigned char fill) {
        s.FillPadding(offsetof(CountFlagNumber, mbFlag) + 1, offsetof(CountFlagNumber, mNumber), fill);
    };
    auto setFlag = [](CountFlagNumber &r) {
        r.mCount = 3;
        r.mbFlag = true;
        r.mNumber = 2.5f;
    };
    auto twoPadding = [](Slot<TwoIds> &s, unsigned char fill) {
        for (size_t record : {offsetof(TwoIds, mFirst), offsetof(TwoIds, mSecond)})
            s.FillPadding(record + kIdAndCountPadding, record + sizeof(IdAndCount), fill);
    };
    auto setTwo = [](TwoIds &r) {
        r.mFirst.mId = 1;
        r.mFirst.mCount = 2;
        r.mSecond.mId = 3;
        r.mSecond.mCount = 4;
    };
    auto textPadding = [](Slot<TextAndFlag> &s, unsigned char fill) {
        s.FillPadding(offsetof(TextAndFlag, mbFlag) + 1, sizeof(TextAndFlag), fill);
    };
    auto setText = [](TextAndFlag &r) {
        r.mText = "the same words in storage of their own";
        r.mbFlag = true;
    };
    struct Case {
        std::string name;
        std::function<bool()> equivalent;
        bool expected;
    };
    const Case cases[] = {
        {"id and count alike", [&] { return AfterChange<IdAndCount>(setId, [](IdAndCount &) {}, idPadding); }, true},
        {"another count",
         [&] { return AfterChange<IdAndCount>(setId, [](IdAndCount &r) { r.mCount = 8; }, idPadding); }, false},
        {"another id",
         [&] { return AfterChange<IdAndCount>(setId, [](IdAndCount &r) { r.mId ^= 1u << 20; }, idPadding); }, false},
        {"count, flag and number alike",
         [&] { return AfterChange<CountFlagNumber>(setFlag, [](CountFlagNumber &) {}, flagPadding); }, true},
        {"another flag",
         [&] { return AfterChange<CountFlagNumber>(setFlag, [](CountFlagNumber &r) { r.mbFlag = false; }, flagPadding); },
         false},
        {"another number",
         [&] { return AfterChange<CountFlagNumber>(setFlag, [](CountFlagNumber &r) { r.mNumber = 2.75f; }, flagPadding); },
         false},
        {"two padded records alike", [&] { return AfterChange<TwoIds>(setTwo, [](TwoIds &) {}, twoPadding); }, true},
        {"the second record's count",
         [&] { return AfterChange<TwoIds>(setTwo, [](TwoIds &r) { r.mSecond.mCount = 5; }, twoPadding); }, false},
        {"the same text in other storage",
         [&] { return AfterChange<TextAndFlag>(setText, [](TextAndFlag &) {}, textPadding); }, true},
        {"other text",
         [&] { return AfterChange<TextAndFlag>(setText, [](TextAndFlag &r) { r.mText = "other words"; }, textPadding); },
         false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.equivalent(), c.expected) << c.name;
}

// Bytes no member covers that could not be padding (too many for the alignment that follows, or
// at the record's start) hold something the description leaves out, and still decide.
TEST_F(EquivalenceDefault, BytesTheDescriptionLeavesOutThatCannotBePaddingStillDecide) {
    int here = 0, there = 0;
    {
        Slot<CountsAndAddress> a(0x00), b(0xFF);
        a->mA = b->mA = 1;
        a->mB = b->mB = 2;
        a->mpAddress = b->mpAddress = &here;
        EXPECT_TRUE(Equivalent(*a, *b));
        b->mpAddress = &there;
        EXPECT_FALSE(Equivalent(*a, *b)) << "the address after the counts";
    }
    {
        Slot<AddressThenCount> a(0x00), b(0xFF);
        a->mpAddress = b->mpAddress = &here;
        a->mCount = b->mCount = 9;
        const size_t padding = offsetof(AddressThenCount, mCount) + sizeof(int32_t);
        a.FillPadding(padding, sizeof(AddressThenCount), 0x00);
        b.FillPadding(padding, sizeof(AddressThenCount), 0xFF);
        EXPECT_TRUE(Equivalent(*a, *b)) << "the padding after the count";
        b->mpAddress = &there;
        EXPECT_FALSE(Equivalent(*a, *b)) << "the address at the start";
    }
}

} // namespace equivalence_test
