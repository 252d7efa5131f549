// Vertex-sample buffers: counting and release to the pool, resizing, blending (weights, growth,
// offsets, empty sources), normalising, copy-on-write of sample values, and allocators that give
// nothing.
#include <gtest/gtest.h>

#include <vector>

#include "Animation/Mixers/K7VertexBufferSample.h"
#include "Core/MemoryPool.h"

namespace {

// Resize comes first because SetVector writes to samples that must already exist. The record is
// returned without a holder; the caller hands it to a sample value, which takes the first
// reference and gives it back to the pool in the end.
K7VertexSampleDataBase *Record(std::initializer_list<Vector3> points, IK7Allocator *allocator = &gK7HeapAllocator) {
    K7VertexSampleDataBase *record = K7VertexSampleDataBase::CreateEmpty(allocator);
    record->Resize(static_cast<int32_t>(points.size()));
    int32_t i = 0;
    for (const Vector3 &p : points)
        record->SetVector(i++, p);
    return record;
}

// Searches the linked list of pools by name and returns null when there is none. The test below
// makes a record before it asks, so that the pool has been used by then.
MemoryPool *RecordPool() {
    for (MemoryPool *pool = MemoryPool::GetFirstPool(); pool != nullptr; pool = pool->GetNextPool())
        if (std::string(pool->GetName()) == "K7VertexSampleDataBase")
            return pool;
    return nullptr;
}

// Copying a sample value shares the record and adds a reference. The inner block drops the second
// reference, which must leave the record alive; Clear drops the last one, and the pool then has
// exactly one block less in use.
TEST(K7VertexSampleDataBase, TheLastReferenceReturnsTheRecordToItsPool) {
    K7PositionSample first(Record({Vector3(1, 2, 3)}));
    MemoryPool *pool = RecordPool();
    ASSERT_NE(pool, nullptr);
    const size_t inUse = pool->GetBytesInUse();
    {
        K7PositionSample second = first;
        EXPECT_EQ(first.GetSampleData()->GetRefCount(), 2);
        EXPECT_EQ(second.GetSampleData(), first.GetSampleData());
    }
    EXPECT_EQ(first.GetSampleData()->GetRefCount(), 1);
    first.Clear();
    EXPECT_EQ(pool->GetBytesInUse(), inUse - static_cast<size_t>(pool->GetBlockSize()));
}

// Runs one record through 0, 2, 4 and 1 samples and then a refused size, checking after each step
// what was kept.
TEST(K7VertexSampleDataBase, ResizeKeepsWhatFitsAndZeroFillsTheRest) {
    K7PositionSample value(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    K7VertexSampleDataBase *r = value.GetSampleData();
    EXPECT_TRUE(r->Resize(0)); // the count already: nothing, not even a block
    EXPECT_EQ(r->GetNumVerts(), 0);
    // Three floats of 4 bytes each; the size of a sample is set even while there are none.
    EXPECT_EQ(r->GetVertSize(), 12);
    ASSERT_TRUE(r->Resize(2));
    r->SetVector(0, Vector3(1, 2, 3));
    r->SetVector(1, Vector3(4, 5, 6));
    // Kept to show that resizing to the present count does not move the samples.
    const void *block = r->GetItem(0);
    EXPECT_TRUE(r->Resize(2));
    EXPECT_EQ(r->GetItem(0), block);
    ASSERT_TRUE(r->Resize(4));
    EXPECT_EQ(r->GetVector(1), Vector3(4, 5, 6));
    EXPECT_EQ(r->GetVector(3), Vector3(0, 0, 0));
    ASSERT_TRUE(r->Resize(1));
    EXPECT_EQ(r->GetVector(0), Vector3(1, 2, 3));
    // A negative count is refused, and the sample the record held before is still counted.
    EXPECT_FALSE(r->Resize(-1));
    EXPECT_EQ(r->GetNumVerts(), 1);
}

// The steps build on one another, so their order matters. Each blend gives v + t(w - v), and a
// target shorter than the source first grows with zeros.
TEST(K7VertexSampleDataBase, BlendsWeighGrowAndLeaveEmptySourcesAlone) {
    K7PositionSample target(Record({Vector3(0, 0, 0)}));
    const K7PositionSample source(Record({Vector3(2, 4, 6), Vector3(8, 8, 8)}));
    // The pointer stays good through all the blends: growing replaces the block of samples inside
    // the record, not the record.
    K7VertexSampleDataBase *t = target.GetSampleData();
    t->LerpPositions(*source.GetSampleData(), 0.0f);
    EXPECT_EQ(t->GetNumVerts(), 2); // grown, unchanged
    EXPECT_EQ(t->GetVector(0), Vector3(0, 0, 0));
    EXPECT_EQ(t->GetVector(1), Vector3(0, 0, 0));
    // The first sample goes halfway from zero to (2, 4, 6). The result (1, 2, 3) is not of unit
    // length: blending normals does not normalise them, which is left to NormalizeAll.
    t->LerpNormals(*source.GetSampleData(), 0.5f);
    EXPECT_EQ(t->GetVector(0), Vector3(1, 2, 3));
    // The factor is not clamped: in x, 1 + 2 * (2 - 1) = 3.
    t->LerpPositions(*source.GetSampleData(), 2.0f); // extrapolates
    EXPECT_EQ(t->GetVector(0), Vector3(3, 6, 9));
    const K7PositionSample empty(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
    t->LerpPositions(*empty.GetSampleData(), 0.5f);
    EXPECT_EQ(t->GetNumVerts(), 2);
    EXPECT_EQ(t->GetVector(0), Vector3(3, 6, 9));
    // A blend at an offset writes only samples that exist: the record grows to cover them.
    t->LerpPositions(*source.GetSampleData(), 1.0f, 1);
    ASSERT_EQ(t->GetNumVerts(), 3);
    EXPECT_EQ(t->GetVector(1), Vector3(2, 4, 6));
    EXPECT_EQ(t->GetVector(2), Vector3(8, 8, 8));
    EXPECT_EQ(t->GetVector(0), Vector3(3, 6, 9));
}

// A value set to the blend of two buffers holds what a copy of the first blended toward the second
// holds: in one pass when both hold as many samples, by the copy and the blend otherwise (the
// second longer grows the value, a missing second leaves the copy). Expected samples are
// v + t(w - v) worked out here, a grown sample blending from zero.
TEST(K7VertexSampleDataBase, SetToLerpIsTheCopyThenTheBlend) {
    struct Case {
        const char *what;
        std::vector<Vector3> from, to;
        // Tells a value without any record from one whose record has no samples; an empty list in
        // to could mean either.
        bool toMissing;
        std::vector<Vector3> held; // what the value held before
        float t;
        std::vector<Vector3> want;
    };
    // Worked through for the first row at t = 0.25: the z of the second sample is 6 + 0.25 * (4 -
    // 6) = 5.5. In the second row the value held three samples and must end with one, not keep the
    // two old ones at the end.
    const std::vector<Case> cases = {
        {"as many samples", {Vector3(0, 0, 0), Vector3(2, 4, 6)}, {Vector3(2, 2, 2), Vector3(4, 4, 4)}, false, {},
         0.25f, {Vector3(0.5f, 0.5f, 0.5f), Vector3(2.5f, 4.0f, 5.5f)}},
        {"over a longer buffer it held", {Vector3(1, 1, 1)}, {Vector3(3, 5, 7)}, false,
         {Vector3(9, 9, 9), Vector3(9, 9, 9), Vector3(9, 9, 9)}, 0.5f, {Vector3(2, 3, 4)}},
        {"the second longer", {Vector3(0, 0, 0)}, {Vector3(4, 8, 12), Vector3(1, 1, 1)}, false, {}, 0.5f,
         {Vector3(2, 4, 6), Vector3(0.5f, 0.5f, 0.5f)}},
        {"no second buffer", {Vector3(1, 2, 3), Vector3(4, 5, 6)}, {}, true, {Vector3(7, 7, 7)}, 0.5f,
         {Vector3(1, 2, 3), Vector3(4, 5, 6)}},
        {"extrapolated", {Vector3(1, 0, -1)}, {Vector3(2, 0, -3)}, false, {}, 2.0f, {Vector3(3, 0, -5)}},
    };
    for (const Case &c : cases) {
        K7PositionSample from(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
        from.GetSampleData()->Resize(static_cast<int32_t>(c.from.size()));
        for (size_t i = 0; i < c.from.size(); ++i)
            from.GetSampleData()->SetVector(static_cast<int32_t>(i), c.from[i]);
        K7PositionSample to;
        if (!c.toMissing) {
            to = K7PositionSample(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
            to.GetSampleData()->Resize(static_cast<int32_t>(c.to.size()));
            for (size_t i = 0; i < c.to.size(); ++i)
                to.GetSampleData()->SetVector(static_cast<int32_t>(i), c.to[i]);
        }
        // When the row has nothing held, the value starts without a record, and SetToLerp has to
        // provide one.
        K7PositionSample out;
        if (!c.held.empty()) {
            out = K7PositionSample(K7VertexSampleDataBase::CreateEmpty(&gK7HeapAllocator));
            out.GetSampleData()->Resize(static_cast<int32_t>(c.held.size()));
            for (size_t i = 0; i < c.held.size(); ++i)
                out.GetSampleData()->SetVector(static_cast<int32_t>(i), c.held[i]);
        }
        // Fatal, as is the count check after it, because the loop below reads samples that would
        // not exist if either failed.
        ASSERT_TRUE(out.SetToLerp(from, to, c.t)) << c.what;
        ASSERT_EQ(out.GetSampleData()->GetNumVerts(), static_cast<int32_t>(c.want.size())) << c.what;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(out.GetSampleData()->GetVector(static_cast<int32_t>(i)), c.want[i]) << c.what << " " << i;
        // The inputs keep their own samples.
        EXPECT_NE(out.GetSampleData(), from.GetSampleData()) << c.what;
        EXPECT_EQ(from.GetSampleData()->GetVector(0), c.from[0]) << c.what;
    }
}

// The square of 1e-21 is 1e-42, below the normal range of float, and a zero vector would mean a
// division by zero. Such vectors are left as they are and not turned into noise or NaN, so callers
// cannot count on unit length for every sample.
TEST(K7VertexSampleDataBase, NormalizeAllLeavesTinyVectorsAlone) {
    K7NormalSample normals(Record({Vector3(0, 2, 0), Vector3(1e-21f, 0, 0), Vector3(0, 0, 0)}));
    normals.GetSampleData()->NormalizeAll();
    EXPECT_EQ(normals.GetSampleData()->GetVector(0), Vector3(0, 1, 0));
    EXPECT_EQ(normals.GetSampleData()->GetVector(1), Vector3(1e-21f, 0, 0));
    EXPECT_EQ(normals.GetSampleData()->GetVector(2), Vector3(0, 0, 0));
}

// Three cases: a value without a record gets an empty one on the heap allocator, a sole owner
// keeps its record and thus its pointer, and a sharer gets a copy. Call this before writing
// through a value that may be shared.
TEST(K7VertexSampleDataBase, MakeUniqueCopiesOnlyWhatIsShared) {
    K7PositionSample none;
    ASSERT_TRUE(none.MakeUnique());
    ASSERT_TRUE(none.HasSampleData());
    EXPECT_EQ(none.GetSampleData()->GetRefCount(), 1);
    EXPECT_EQ(none.GetSampleData()->GetNumVerts(), 0);
    EXPECT_EQ(none.GetSampleData()->GetVertSize(), 12);
    EXPECT_EQ(none.GetSampleData()->GetAllocator(), &gK7HeapAllocator);

    K7PositionSample owner(Record({Vector3(1, 1, 1)}));
    K7VertexSampleDataBase *alone = owner.GetSampleData();
    ASSERT_TRUE(owner.MakeUnique());
    EXPECT_EQ(owner.GetSampleData(), alone);

    K7PositionSample shared = owner;
    ASSERT_TRUE(shared.MakeUnique());
    EXPECT_NE(shared.GetSampleData(), alone);
    EXPECT_EQ(owner.GetSampleData(), alone);
    // The sharer gave up its reference when it took the copy, so the owner is alone again.
    EXPECT_EQ(alone->GetRefCount(), 1);
    shared.GetSampleData()->SetVector(0, Vector3(9, 9, 9));
    EXPECT_EQ(alone->GetVector(0), Vector3(1, 1, 1));
    EXPECT_EQ(shared.GetSampleData()->GetVector(0), Vector3(9, 9, 9));
}

// The allocator serves the samples and not the record, which is why CreateEmpty still gives a
// usable record here. A failed Resize reports false and leaves the count at 0, so the count does
// not promise memory that is missing.
TEST(K7VertexSampleDataBase, AnAllocatorThatGivesNothingLeavesTheRecordEmpty) {
    K7PositionSample value(K7VertexSampleDataBase::CreateEmpty(&gK7NullAllocator));
    EXPECT_FALSE(value.GetSampleData()->Resize(4));
    EXPECT_EQ(value.GetSampleData()->GetNumVerts(), 0);
    const K7PositionSample source(Record({Vector3(1, 1, 1)}));
    // The blend would have to grow the target from 0 to 1 sample. When that fails it must write
    // nothing, since there is no block to write to.
    value.GetSampleData()->LerpPositions(*source.GetSampleData(), 0.5f);
    EXPECT_EQ(value.GetSampleData()->GetNumVerts(), 0);
}

} // namespace
