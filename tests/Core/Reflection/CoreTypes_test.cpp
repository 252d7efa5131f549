// Descriptions and operations of the core value types (Symbol, Vector2, Flags, String), and the
// value cell PropertyValue and byte buffer BinaryBuffer.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "Core/Heap.h"
#include "Core/Math/Vector2.h"
#include "Core/Reflection/BinaryBuffer.h"
#include "Core/Reflection/Flags.h"
#include "Core/Reflection/IntrinsicOps.h"
#include "Core/Reflection/MetaOperations.h"
#include "Core/Reflection/PropertyValue.h"
#include "Core/Reflection/ToolProps.h"
#include "Core/String.h"
#include "Core/Symbol.h"

namespace {

// Member lists: name, type and offset in chain order.
struct MemberRow {
    const char *name;
    MetaClassDescription *type;
    int32_t offset;
};

// Walks the member chain in step with the rows, so a missing member, an extra one or a changed
// order fails. ASSERT_NE leaves only this helper, before a null m is read; the calling test
// carries on with its next line.
void ExpectMembers(MetaClassDescription *desc, std::initializer_list<MemberRow> rows) {
    MetaMemberDescription *m = desc->mpFirstMember;
    for (const MemberRow &row : rows) {
        ASSERT_NE(m, nullptr) << row.name;
        EXPECT_STREQ(m->mpName, row.name);
        EXPECT_EQ(m->GetMemberType(), row.type) << row.name;
        EXPECT_EQ(m->mOffset, row.offset) << row.name;
        EXPECT_EQ(m->mpHostClass, desc);
        m = m->mpNextMember;
    }
    // The chain has to end with the last row, so a member added to a type also needs a row here.
    EXPECT_EQ(m, nullptr);
}

TEST(CoreTypeDescriptions, FlagsNamesAndMembers) {
    MetaClassDescription *symbol = GetMetaClassDescription<Symbol>();
    // The initialized bit is masked out; all the other bits have to match exactly.
    EXPECT_EQ(symbol->mFlags & ~uint32_t(eMetaClassInitialized), 0x400002u);
    EXPECT_EQ(symbol->GetTypeName(), String("Symbol"));
    ExpectMembers(symbol, {{"mCrc64", GetMetaClassDescription<uint64_t>(), 0}});

    MetaClassDescription *vec = GetMetaClassDescription<Vector2>();
    EXPECT_EQ(vec->mFlags & ~uint32_t(eMetaClassInitialized), 0x6u);
    ExpectMembers(vec, {{"x", GetMetaClassDescription<float>(), 0}, {"y", GetMetaClassDescription<float>(), 4}});

    MetaClassDescription *flags = GetMetaClassDescription<Flags>();
    EXPECT_EQ(flags->mFlags & ~uint32_t(eMetaClassInitialized), 0x2u);
    // The very same table pointer as int's, not merely one with equal contents.
    EXPECT_EQ(flags->mpVTable, GetMetaClassDescription<int>()->mpVTable);
    ExpectMembers(flags, {{"mFlags", GetMetaClassDescription<int>(), 0}});
    ExpectMembers(GetMetaClassDescription<ToolProps>(), {{"mbHasProps", GetMetaClassDescription<bool>(), 0}});

    MetaClassDescription *string = GetMetaClassDescription<String>();
    EXPECT_EQ(string->mFlags & ~uint32_t(eMetaClassInitialized), 0x4u);
    EXPECT_EQ(string->mHash, Symbol("String").mCrc64);
}

TEST(CoreTypeDescriptions, SymbolOperations) {
    MetaClassDescription *d = GetMetaClassDescription<Symbol>();
    Symbol a("Name"), b("NAME"), c("other");
    MetaOpEquivalenceData eq;
    eq.mpOther = &b;
    // The answer 1 only says that the operation ran; the verdict is in mbEqual. The names differ
    // in case alone and still count as equal.
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq), 1);
    EXPECT_TRUE(eq.mbEqual);
    // eq is reused with mbEqual still true from the call before, so the operation has to write
    // false itself.
    eq.mpOther = &c;
    PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq);
    EXPECT_FALSE(eq.mbEqual);

    String text("filled");
    EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpToString, &text), 1);
    EXPECT_EQ(text, String(""));

    Symbol parsed;
    String source("abc");
    EXPECT_EQ(PerformMetaOperation(&parsed, d, nullptr, eMetaOpFromString, &source), 1);
    // A fixed number rather than Symbol("abc"), so a change to the hash function itself is caught
    // too.
    EXPECT_EQ(parsed.mCrc64, 0x66501A349A0E0855ull);
    // Symbol takes a null source as "clear the value" and answers 1. The int parser answers 0 to
    // the same call and keeps its value.
    EXPECT_EQ(PerformMetaOperation(&parsed, d, nullptr, eMetaOpFromString, nullptr), 1);
    EXPECT_TRUE(parsed.IsEmpty());
    EXPECT_EQ(PerformMetaOperation(nullptr, d, nullptr, eMetaOpFromString, &source), 1);
}

TEST(CoreTypeDescriptions, Vector2EquivalenceWithinTolerance) {
    MetaClassDescription *d = GetMetaClassDescription<Vector2>();
    struct Case {
        Vector2 other;
        bool equal;
    };
    // Equal when the squared distance is below 1e-6: 0.0009 apart is equal, 0.0011 is not.
    const Case cases[] = {{Vector2(1.0f, 0.0f), true},     {Vector2(1.0f, -0.0f), true},
                          {Vector2(1.0009f, 0.0f), true},  {Vector2(1.0011f, 0.0f), false},
                          {Vector2(1.0f, 0.0011f), false}, {Vector2(NAN, 0.0f), false}};
    // Along one axis, 0.0009 squared is 8.1e-7 and passes, while 0.0011 squared is 1.21e-6 and
    // does not. With NAN the distance is NaN, which is never below the limit, so the result is
    // unequal.
    Vector2 a(1.0f, 0.0f);
    for (const Case &c : cases) {
        MetaOpEquivalenceData eq;
        eq.mpOther = &c.other;
        EXPECT_EQ(PerformMetaOperation(&a, d, nullptr, eMetaOpEquivalence, &eq), 1);
        EXPECT_EQ(eq.mbEqual, c.equal) << c.other.x << "," << c.other.y;
    }
    auto *made = static_cast<Vector2 *>(d->New());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->x, 0.0f);
    EXPECT_EQ(made->y, 0.0f);
    // An object made by New goes back through Delete of the same description.
    d->Delete(made);
}

// --- PropertyValue -------------------------------------------------------------------------

template <int N> struct Bytes {
    // An array of bytes has alignment 1, so the struct is exactly N bytes with no padding, which
    // lets the tests step over the inline limit by a single byte.
    unsigned char b[N];
    // Each byte holds N, so reading N from the last byte shows that the constructor ran over the
    // whole object.
    Bytes() { std::memset(b, N, sizeof b); }
    static const char *Name() {
        // Each N has a static string of its own that lasts until the program ends, so the returned
        // pointer stays valid.
        static const std::string s = "struct ReflTestBytes" + std::to_string(N);
        return s.c_str();
    }
};
} // namespace
template <int N> struct MetaTypeName<Bytes<N>> {
    // This has to stand before the first GetMetaClassDescription<Bytes<N>>() below, and outside
    // the unnamed namespace, because a specialization belongs to the namespace of its primary
    // template.
    static const char *Get() { return Bytes<N>::Name(); }
};
namespace {

TEST(PropertyValue, InlineUpTo28BytesHeapAbove) {
    static_assert(sizeof(Bytes<28>) == 28 && sizeof(Bytes<29>) == 29);
    // Describe both types first: their names are built on first use.
    MetaClassDescription *d28 = GetMetaClassDescription<Bytes<28>>();
    MetaClassDescription *d29 = GetMetaClassDescription<Bytes<29>>();
    PropertyValue small;
    // The baseline is read after both descriptions exist, so a later difference comes from the
    // cells and not from building names.
    int64_t before = Heap::GetBytesInUse();
    ASSERT_TRUE(small.SetData(d28));
    EXPECT_TRUE(small.IsInline());
    EXPECT_EQ(Heap::GetBytesInUse(), before); // no heap block
    EXPECT_EQ(static_cast<Bytes<28> *>(small.GetData())->b[27], 28);

    PropertyValue large;
    ASSERT_TRUE(large.SetData(d29));
    EXPECT_FALSE(large.IsInline());
    EXPECT_GT(Heap::GetBytesInUse(), before);
    EXPECT_EQ(static_cast<Bytes<29> *>(large.GetData())->b[28], 29);
    large.Clear();
    small.Clear();
    // Clearing has to give back the block of the 29-byte value; the 28-byte one never took any.
    EXPECT_EQ(Heap::GetBytesInUse(), before);
    EXPECT_TRUE(large.IsEmpty());
    EXPECT_EQ(large.GetData(), nullptr);
}

TEST(PropertyValue, CopiesAssignsAndTypes) {
    PropertyValue a;
    ASSERT_TRUE(a.Set(String("a long text that lives outside the inline buffer")));
    ASSERT_NE(a.Get<String>(), nullptr);
    // Asking for a type other than the stored one gives null; the bytes are not reinterpreted.
    EXPECT_EQ(a.Get<int>(), nullptr);
    PropertyValue b(a);
    EXPECT_EQ(*b.Get<String>(), *a.Get<String>());
    // Equal text at different addresses: the copy holds a String object of its own.
    EXPECT_NE(b.Get<String>(), a.Get<String>());
    PropertyValue &alias = b;
    b = alias; // self-assignment keeps the value
    EXPECT_EQ(*b.Get<String>(), String("a long text that lives outside the inline buffer"));
    // Setting from its own value.
    ASSERT_TRUE(b.SetData(b.GetDescription(), b.GetData()));
    // The source was the cell's own object, so SetData has to copy it before destroying the old
    // value, or it would read a dead String.
    EXPECT_EQ(*b.Get<String>(), String("a long text that lives outside the inline buffer"));
    PropertyValue empty;
    b = empty;
    EXPECT_TRUE(b.IsEmpty());
    ASSERT_TRUE(b.Set(7));
    EXPECT_EQ(*b.Get<int>(), 7);
    // A type that cannot be made leaves the cell empty.
    MetaClassDescription bare;
    // The 7 held before is gone as well: a failed SetData does not fall back to the old value.
    EXPECT_FALSE(b.SetData(&bare));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_FALSE(b.SetData(nullptr));
}

TEST(PropertyValue, DescriptionObjectFunctions) {
    MetaClassDescription *d = GetMetaClassDescription<PropertyValue>();
    auto *cell = static_cast<PropertyValue *>(d->New());
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->IsEmpty());
    cell->Set(3.5f);
    // Raw storage with the right size and alignment. The object built in it ends with Destroy,
    // which frees no memory, while the one from New ends with Delete.
    alignas(PropertyValue) unsigned char place[sizeof(PropertyValue)];
    d->CopyConstruct(place, cell);
    EXPECT_EQ(*reinterpret_cast<PropertyValue *>(place)->Get<float>(), 3.5f);
    d->Destroy(place);
    d->Delete(cell);
}

// --- BinaryBuffer ---------------------------------------------------------------------------

TEST(BinaryBuffer, OwnsAndCopiesItsBytes) {
    BinaryBuffer a;
    EXPECT_EQ(a.mpData, nullptr);
    EXPECT_EQ(a.mDataSize, 0);
    ASSERT_TRUE(a.SetData(5, "hello"));
    BinaryBuffer b(a);
    ASSERT_EQ(b.mDataSize, 5);
    EXPECT_NE(b.mpData, a.mpData);
    EXPECT_EQ(std::memcmp(b.mpData, "hello", 5), 0);
    BinaryBuffer &alias = b;
    b = alias;
    EXPECT_EQ(std::memcmp(b.mpData, "hello", 5), 0);
    // Replacing with part of its own bytes.
    ASSERT_TRUE(b.SetData(3, static_cast<char *>(b.mpData) + 2));
    // The source lay inside the buffer being replaced: offset 2 of "hello" gives "llo". The new
    // bytes have to be copied out before the old block is released.
    EXPECT_EQ(std::memcmp(b.mpData, "llo", 3), 0);
    // Size 0 succeeds and leaves a null pointer, whatever the source. A negative size ends the
    // same way, with mDataSize 0 and not -4.
    EXPECT_TRUE(b.SetData(0, "x"));
    EXPECT_EQ(b.mpData, nullptr);
    EXPECT_TRUE(b.SetData(-4, "x"));
    EXPECT_EQ(b.mDataSize, 0);
    BinaryBuffer empty;
    a = empty;
    EXPECT_EQ(a.mpData, nullptr);
    EXPECT_EQ(a.mDataSize, 0);
}

} // namespace
