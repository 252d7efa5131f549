// Input records: the event's description and stored form, its copy and assignment rules (own
// filter storage, shared weak slot), arrays of events growing without leaving counts behind, the
// filter array's stored form, and the counted platform mapper.
#include <gtest/gtest.h>

#include "Core/Containers/DCArray.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "tests/Core/Reflection/RecordTestSupport.h"

using namespace record_test;

namespace {

// Checks what happens to an input event as it is described, created, copied, assigned, kept in a
// growing array and streamed, and when a counted platform mapper is freed. Target objects give the
// events something to refer to weakly, and the mWeakCount of their slot shows how many events hold
// it at each step. The filters are filled with made-up mapper addresses, because only the pointer
// values and the storage block matter. Each test builds its own objects, so the tests need no
// order among themselves.
struct Target : WeakPointerID {};

// Makes a distinct address for each n, for example 32 for n = 2. No mapper lives there, so the
// result may be stored and compared but never dereferenced. With n = 0 it would be null and look
// like an empty slot.
InputMapper *FakeMapper(uintptr_t n) { return reinterpret_cast<InputMapper *>(n * 16); }

TEST(InputMapperRawEvent, DescriptionListsTheFiveFieldsAndTheFilter) {
    MetaClassDescription *desc = GetMetaClassDescription<InputMapper::RawEvent>();
    MetaClassDescription *intDesc = GetMetaClassDescription<int>();
    MetaClassDescription *floatDesc = GetMetaClassDescription<float>();
    MetaClassDescription *filter = GetMetaClassDescription<DArray<InputMapper *>>();
    // The list is complete and in order, so mpObject, which is absent, is not part of the
    // described record and is not covered by its version checksum.
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{{"mKey", 0x40, intDesc},
                                                     {"mType", 0x40, intDesc},
                                                     {"mX", 0, floatDesc},
                                                     {"mY", 0, floatDesc},
                                                     {"mController", 0, intDesc},
                                                     {"mIMAPFilter", 0, filter}}));
    // The 0x40 on mKey and mType comes without enum descriptions, on those members or on the
    // others.
    for (MetaMemberDescription *m = desc->mpFirstMember; m != nullptr; m = m->mpNextMember)
        EXPECT_EQ(m->mpEnumDescriptions, nullptr) << m->mpName;
    // The event registers no operations of its own, unlike its filter array, which is checked for
    // two below.
    EXPECT_EQ(desc->mMetaOperationsList, nullptr);
    EXPECT_EQ(desc->GetTypeName(), String("InputMapper::RawEvent"));

    // The filter: "mSize" then "mCapacity", operations 20 and 15; its element is a bare pointer.
    EXPECT_EQ(MemberNames(filter), (std::vector<std::string>{"mSize", "mCapacity"}));
    EXPECT_NE(filter->GetOperation(eMetaOpSerialize), nullptr);
    EXPECT_NE(filter->GetOperation(eMetaOpObjectState), nullptr);
    // The element's description has a name but no members or operations. That fits the stored form
    // of the filter, which keeps a count and not the pointers.
    MetaClassDescription *pointer = GetMetaClassDescription<InputMapper *>();
    EXPECT_EQ(pointer->GetTypeName(), String("InputMapper*"));
    EXPECT_EQ(pointer->mpVTable, nullptr);
    EXPECT_EQ(pointer->mpFirstMember, nullptr);
    EXPECT_EQ(pointer->mMetaOperationsList, nullptr);

    // The filter's checksum is worked out first because it goes into the event's as the value for
    // mIMAPFilter. A change to the filter's description therefore changes the event's version too.
    const uint32_t filterCrc = VersionCrcOf(filter);
    EXPECT_EQ(filterCrc, ExpectedVersionCrc(true, {{"mSize", 0x2144DF1C}, {"mCapacity", 0x2144DF1C}}));
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrc(true, {{"mKey", 0x2144DF1C},
                                                            {"mType", 0x2144DF1C},
                                                            {"mX", 0x2144DF1C},
                                                            {"mY", 0x2144DF1C},
                                                            {"mController", 0x2144DF1C},
                                                            {"mIMAPFilter", filterCrc}}));
}

TEST(InputMapperRawEvent, ANewEventStartsEmpty) {
    MetaClassDescription *desc = GetMetaClassDescription<InputMapper::RawEvent>();
    // Created through the description, which returns an untyped pointer, and given back through
    // the same description at the end.
    auto *event = static_cast<InputMapper::RawEvent *>(desc->New());
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->mIMAPFilter.mSize, 0);
    EXPECT_EQ(event->mIMAPFilter.mCapacity, 0);
    EXPECT_EQ(event->mIMAPFilter.mpStorage, nullptr);
    EXPECT_EQ(event->mpObject.GetSlot(), nullptr);
    EXPECT_EQ(event->mKey, 0);
    desc->Delete(event);
}

TEST(InputMapperRawEvent, ACopyHasItsOwnFilterAndSharesTheWeakSlot) {
    Target target;
    InputMapper::RawEvent event;
    event.mKey = 13;
    event.mX = 2.5f;
    event.mController = 1;
    // Reserves room for eight before two are added, so that capacity and size differ and the copy
    // can be checked for both.
    event.mIMAPFilter.GrowBy(8);
    event.mIMAPFilter.Add(FakeMapper(1));
    event.mIMAPFilter.Add(FakeMapper(2));
    event.mpObject = &target;
    {
        InputMapper::RawEvent copy(event);
        EXPECT_EQ(copy.mKey, 13);
        EXPECT_EQ(copy.mX, 2.5f);
        EXPECT_EQ(copy.mController, 1);
        EXPECT_EQ(copy.mIMAPFilter.mSize, 2);
        EXPECT_EQ(copy.mIMAPFilter.mCapacity, 8);
        // The pointers in the two blocks are equal but the blocks are not, so a change to one
        // event's filter leaves the other's alone.
        EXPECT_NE(copy.mIMAPFilter.mpStorage, event.mIMAPFilter.mpStorage);
        EXPECT_EQ(copy.mIMAPFilter[1], FakeMapper(2));
        EXPECT_EQ(copy.mpObject.GetSlot(), event.mpObject.GetSlot());
        // One count for each event that refers to the target. The copy's destructor takes its
        // count back at the end of this block.
        EXPECT_EQ(event.mpObject.GetSlot()->mWeakCount, 2);
    }
    EXPECT_EQ(event.mpObject.GetSlot()->mWeakCount, 1);
}

TEST(InputMapperRawEvent, AssignmentKeepsALargeEnoughFilterBlock) {
    Target a, b;
    InputMapper::RawEvent source, target;
    // The source has room for 3 and uses 1, while the target has room for 10 and uses 2. The
    // assignment therefore has to shrink the size without giving up the larger block.
    source.mIMAPFilter.GrowBy(3);
    source.mIMAPFilter.Add(FakeMapper(5));
    source.mType = 4;
    source.mpObject = &a;
    target.mIMAPFilter.GrowBy(10);
    target.mIMAPFilter.Add(FakeMapper(7));
    target.mIMAPFilter.Add(FakeMapper(8));
    target.mpObject = &b;
    // Remembered so that the check after the assignment can tell a reused block from a new one of
    // equal capacity.
    InputMapper *const *block = target.mIMAPFilter.mpStorage;
    WeakPointerSlot *oldSlot = target.mpObject.GetSlot();
    EXPECT_EQ(oldSlot->mWeakCount, 1);

    target = source;
    EXPECT_EQ(target.mType, 4);
    EXPECT_EQ(target.mIMAPFilter.mCapacity, 10);
    EXPECT_EQ(target.mIMAPFilter.mpStorage, block);
    EXPECT_EQ(target.mIMAPFilter.mSize, 1);
    EXPECT_EQ(target.mIMAPFilter[0], FakeMapper(5));
    EXPECT_EQ(target.mpObject.get(), &a);
    // Source and target now share the slot of a; the target no longer refers to b.
    EXPECT_EQ(source.mpObject.GetSlot()->mWeakCount, 2);

    // A smaller filter gives way to one of the source's capacity.
    InputMapper::RawEvent small;
    small.mIMAPFilter.GrowBy(2);
    // Capacity decides here, not size: the single element would fit into the 2 slots, yet the
    // block is replaced by one of 10, the capacity that target kept above.
    small = target;
    EXPECT_EQ(small.mIMAPFilter.mCapacity, 10);
    EXPECT_EQ(small.mIMAPFilter.mSize, 1);
    const auto &smallItself = small; // through a reference: the compiler sees no self-assignment to warn of
    small = smallItself; // assigning an event to itself changes nothing
    EXPECT_EQ(small.mIMAPFilter.mSize, 1);
    // The three holders are source, target and small. Assigning small to itself has neither added
    // a count nor lost one.
    EXPECT_EQ(source.mpObject.GetSlot()->mWeakCount, 3);
}

TEST(InputMapperRawEvent, GrowingAnArrayOfEventsLeavesNoExtraCounts) {
    Target target;
    DCArray<InputMapper::RawEvent> events;
    {
        // The original event lives only in this block, so the counts checked afterwards belong to
        // the array's elements alone.
        InputMapper::RawEvent event;
        event.mpObject = &target;
        // The array starts empty, so it must grow during these nine additions and move events that
        // already hold a weak count.
        for (int i = 0; i < 9; ++i) {
            event.mKey = i;
            events.Add(event);
        }
    }
    ASSERT_EQ(events.GetSize(), 9);
    // Exactly one count per element. A higher number would mean that growing left counts of the
    // old storage behind.
    EXPECT_EQ(events[0].mpObject.GetSlot()->mWeakCount, 9);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(events[i].mKey, i);
        EXPECT_EQ(events[i].mpObject.get(), &target);
    }
    // The element's weak count goes with it, from 9 to 8, and the others move down in order, so
    // the event with key 1 is now first.
    events.RemoveElement(0);
    EXPECT_EQ(events[0].mpObject.GetSlot()->mWeakCount, 8);
    EXPECT_EQ(events[0].mKey, 1);
}

TEST(InputMapperRawEvent, SavesItsMembersAndItsFilterCount) {
    metastream_test::MemoryFileSystem fs;
    InputMapper::RawEvent event, read;
    // The members get different values, so one that is skipped or read into another's place shows
    // up after the round trip.
    event.mKey = 0x41;
    event.mType = 2;
    event.mX = 1.0f;
    event.mY = -1.0f;
    event.mController = 3;
    event.mIMAPFilter.Add(FakeMapper(1));
    event.mIMAPFilter.Add(FakeMapper(2));
    ASSERT_TRUE(RoundTrip(fs, event, read));
    EXPECT_EQ(read.mKey, 0x41);
    EXPECT_EQ(read.mType, 2);
    EXPECT_EQ(read.mX, 1.0f);
    EXPECT_EQ(read.mY, -1.0f);
    EXPECT_EQ(read.mController, 3);
    // The filter's pointers cannot be stored: it comes back with its count of empty slots.
    EXPECT_EQ(read.mIMAPFilter.mSize, 2);
    EXPECT_EQ(read.mIMAPFilter[0], nullptr);
}

TEST(InputMapperRawEvent, AFilterReadIntoAnEmptyArrayGrowsOnce) {
    metastream_test::MemoryFileSystem fs;
    DArray<InputMapper *> filter, read;
    for (uintptr_t i = 1; i <= 5; ++i)
        filter.Add(FakeMapper(i));
    ASSERT_TRUE(RoundTrip(fs, filter, read));
    EXPECT_EQ(read.mSize, 5);
    // The capacity equals the count read, so the array was sized once for all five instead of
    // growing in steps.
    EXPECT_EQ(read.mCapacity, 5);
    // An empty filter is the 4 bytes of its count.
    DArray<InputMapper *> empty;
    EXPECT_EQ(metastream_test::PlainBody(fs, empty), std::string(4, '\0'));
}

TEST(PlatformInputMapper, TheLastCountedReleaseFreesTheMapper) {
    MetaClassDescription *pair = GetMetaClassDescription<PlatformInputMapper::EventMapping>();
    MetaClassDescription *intDesc = GetMetaClassDescription<int>();
    EXPECT_EQ(Members(pair), (std::vector<MemberRow>{{"mPlatformInputCode", 0, intDesc}, {"mInputCode", 0, intDesc}}));
    // A pair made through its description must start with both codes at zero.
    auto *made = static_cast<PlatformInputMapper::EventMapping *>(pair->New());
    EXPECT_EQ(made->mPlatformInputCode, 0);
    EXPECT_EQ(made->mInputCode, 0);
    pair->Delete(made);

    // Create returns a mapper that nobody counts yet: with first and second holding it, mRefCount
    // is 2 and not 3. Until first takes it, nothing would free it.
    PlatformInputMapper *mapper = PlatformInputMapper::Create();
    // Gives the mapper array storage of its own, so the final release has more to free than the
    // object itself.
    mapper->mEventMappings.Add(PlatformInputMapper::EventMapping{0x20, 7});
    Ptr<PlatformInputMapper> first(mapper);
    {
        Ptr<PlatformInputMapper> second(first);
        EXPECT_EQ(mapper->mRefCount, 2);
    }
    EXPECT_EQ(mapper->mRefCount, 1);
    // From here on the raw pointer mapper dangles and must not be used.
    first = nullptr; // frees the mapper (the sanitizer reports a leak otherwise)
}

} // namespace
