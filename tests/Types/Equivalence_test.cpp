// The equivalence of the registered records against copies whose padding differs: a copy leaves
// padding as the fresh memory held it, so padding must never decide whether two records are
// equal. The padded records' padding comes from the compiler's layout (offsetof, sizeof); the walk
// over every registered type takes it from the descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Animation/Chores/ChoreResource.h"
#include "Core/DateStamp.h"
#include "Core/Heap.h"
#include "Core/Reflection/MetaOperations.h"
#include "Dialog/Graph/DlgRecords.h"
#include "Render/Device/D3DMesh.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/Types/RegisteredTypes.h"
#include "Types/TypeRegistration.h"

using namespace typereg_test;

namespace record_equivalence_test {

using Stretches = std::vector<std::pair<size_t, size_t>>; // [begin, end) byte ranges

bool Equivalent(void *a, const void *b, MetaClassDescription *d) {
    MetaOpEquivalenceData data;
    data.mpOther = b;
    PerformMetaOperation(a, d, nullptr, eMetaOpEquivalence, &data);
    return data.mbEqual;
}

void Fill(void *object, const Stretches &stretches, unsigned char fill) {
    for (auto [begin, end] : stretches)
        std::memset(static_cast<unsigned char *>(object) + begin, fill, end - begin);
}

// A copy of `original` made in memory that held 0xFF, then the stretches of the original written
// with 0x00 and those of the copy with 0xA5; whether the two are still equivalent. The stretches'
// bytes are put back before the objects go.
bool EquivalentWithOtherBytesIn(MetaClassDescription *d, void *original, const Stretches &stretches) {
    void *copy = Heap::Alloc(d->mClassSize);
    std::memset(copy, 0xFF, d->mClassSize);
    d->CopyConstruct(copy, original);
    std::vector<unsigned char> originalBytes(static_cast<unsigned char *>(original),
                                             static_cast<unsigned char *>(original) + d->mClassSize);
    std::vector<unsigned char> copyBytes(static_cast<unsigned char *>(copy),
                                         static_cast<unsigned char *>(copy) + d->mClassSize);
    Fill(original, stretches, 0x00);
    Fill(copy, stretches, 0xA5);
    const bool equivalent = Equivalent(copy, original, d);
    for (auto [begin, end] : stretches) {
        std::memcpy(static_cast<unsigned char *>(original) + begin, originalBytes.data() + begin, end - begin);
        std::memcpy(static_cast<unsigned char *>(copy) + begin, copyBytes.data() + begin, end - begin);
    }
    d->Destroy(copy);
    Heap::Free(copy);
    return equivalent;
}

// The largest alignment something of `n` bytes, or at offset `n`, can have (at most 8).
size_t AlignmentBound(size_t n) {
    size_t a = 1;
    while (a < 8 && n % (a * 2) == 0)
        a *= 2;
    return a;
}

// The stretches of a record that no described member covers and that can only be padding: not at
// the start, and shorter than the alignment of what follows them can be.
Stretches PaddingOf(MetaClassDescription *d) {
    std::vector<std::pair<size_t, size_t>> members; // [offset, end), in offset order
    for (MetaMemberDescription *m = d->mpFirstMember; m != nullptr; m = m->mpNextMember) {
        MetaClassDescription *type = m->GetMemberType();
        if (type == nullptr)
            return {};
        members.emplace_back(size_t(m->mOffset), size_t(m->mOffset) + type->mClassSize);
    }
    std::sort(members.begin(), members.end());
    Stretches padding;
    size_t covered = 0;
    auto gap = [&](size_t end, size_t nextSize) {
        const size_t alignment = std::min({AlignmentBound(end), AlignmentBound(nextSize), AlignmentBound(d->mClassSize)});
        if (end > covered && covered > 0 && end - covered < alignment)
            padding.emplace_back(covered, end);
    };
    for (auto [begin, end] : members) {
        gap(begin, end - begin);
        covered = std::max(covered, end);
    }
    if (!members.empty())
        gap(d->mClassSize, d->mClassSize);
    return padding;
}

class RecordEquivalence : public ::testing::Test {
protected:
    void SetUp() override { InitializeAllMetaClassDescriptions(); }
    ConsoleCapture mConsole;
};

// The records with padding that containers hold and property sets keep: a copy is equivalent to
// its original whatever their padding holds.
TEST_F(RecordEquivalence, APaddedRecordIsEquivalentToACopyWhosePaddingDiffers) {
    using Palette = D3DMesh::PaletteEntry;
    using Skinning = D3DMesh::SkinningEntry;
    using Element = DlgSequenceElemInstanceData;
    using Block = ChoreResource::Block;
    struct Case {
        MetaClassDescription *type;
        Stretches padding;
    };
    const Case cases[] = {
        {GetMetaClassDescription<Palette>(), {{offsetof(Palette, mSkeletonIndex) + sizeof(int32_t), sizeof(Palette)}}},
        {GetMetaClassDescription<Element>(),
         {{offsetof(Element, miCurNumUsesRemaining) + sizeof(int32_t), sizeof(Element)}}},
        {GetMetaClassDescription<Skinning>(),
         {{offsetof(Skinning, mBoneIndex) + sizeof(Skinning::mBoneIndex), sizeof(Skinning)}}},
        {GetMetaClassDescription<Block>(),
         {{offsetof(Block, mbLoopingBlock) + sizeof(bool), offsetof(Block, mScale)},
          {offsetof(Block, mbSelected) + sizeof(bool), sizeof(Block)}}},
        {GetMetaClassDescription<DateStamp>(),
         {{offsetof(DateStamp, mWday) + sizeof(uint8_t), offsetof(DateStamp, mYday)},
          {offsetof(DateStamp, mIsdst) + sizeof(uint8_t), sizeof(DateStamp)}}},
    };
    for (const Case &c : cases) {
        const std::string name = c.type->GetTypeName().c_str();
        ASSERT_FALSE(c.padding.empty()) << name;
        for (auto [begin, end] : c.padding)
            ASSERT_LT(begin, end) << name << ": the layout has the padding the case names";
        EXPECT_EQ(PaddingOf(c.type), c.padding) << name << ": the description shows the same padding";
        void *original = c.type->New();
        ASSERT_NE(original, nullptr) << name;
        EXPECT_TRUE(EquivalentWithOtherBytesIn(c.type, original, c.padding)) << name;
        c.type->Delete(original);
    }
}

// Every registered type that can be made and copied: writing other bytes into the padding of a
// copy and of its original never changes whether they are equivalent.
TEST_F(RecordEquivalence, PaddingNeverDecidesForAnyRegisteredType) {
    int padded = 0;
    for (MetaClassDescription *d : ListedDescriptions()) {
        if (!CanMake(d) || d->mpVTable->CopyConstruct == nullptr)
            continue;
        const Stretches padding = PaddingOf(d);
        if (padding.empty())
            continue;
        // Some abstract entry classes make nothing by design (their New answers null); they are
        // listed once another test reached them.
        void *original = d->New();
        if (original == nullptr)
            continue;
        ++padded;
        const std::string name = d->GetTypeName().c_str();
        EXPECT_EQ(EquivalentWithOtherBytesIn(d, original, padding), EquivalentWithOtherBytesIn(d, original, {}))
            << name;
        d->Delete(original);
    }
    EXPECT_GE(padded, 20);
}

} // namespace record_equivalence_test
