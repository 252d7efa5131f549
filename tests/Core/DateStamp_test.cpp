// Date stamps: the nine members in order with their widths, the stored form (one byte each and
// two for the day of the year, in member order) and the conversion from a broken-down time.
#include <gtest/gtest.h>

#include "Core/DateStamp.h"
#include "tests/Core/Reflection/RecordTestSupport.h"

using namespace record_test;

namespace {

// Three tests hold one record class to its fixed form. The first compares the reflected member
// rows and version checksum with hand-written ones, the second carries a filled stamp through Set,
// the saved bytes, a reload and Get, and the third compares FromTime with the C library's own
// conversion.
TEST(DateStamp, MembersInTheirOrderAndWidths) {
    MetaClassDescription *desc = GetMetaClassDescription<DateStamp>();
    MetaClassDescription *u8 = GetMetaClassDescription<unsigned char>();
    MetaClassDescription *u16 = GetMetaClassDescription<unsigned short>();
    EXPECT_EQ(Members(desc), (std::vector<MemberRow>{{"mSec", 0, u8},
                                                     {"mMin", 0, u8},
                                                     {"mHour", 0, u8},
                                                     {"mMday", 0, u8},
                                                     {"mMon", 0, u8},
                                                     {"mYear", 0, u8},
                                                     {"mWday", 0, u8},
                                                     {"mYday", 0, u16},
                                                     {"mIsdst", 0, u8}}));
    std::vector<std::pair<std::string, uint32_t>> crcs;
    // Each name is paired with the same constant, mYday included, although it is the one 16-bit
    // member.
    for (const char *name : {"mSec", "mMin", "mHour", "mMday", "mMon", "mYear", "mWday", "mYday", "mIsdst"})
        crcs.emplace_back(name, 0x2144DF1C);
    EXPECT_EQ(VersionCrcOf(desc), ExpectedVersionCrc(true, crcs));
}

TEST(DateStamp, SavesMemberByMemberAndReadsBackEqual) {
    metastream_test::MemoryFileSystem fs;
    std::tm time{};
    time.tm_sec = 59;
    time.tm_min = 30;
    time.tm_hour = 23;
    time.tm_mday = 31;
    time.tm_mon = 11;
    time.tm_year = 124;
    time.tm_wday = 2;
    // tm_year counts from 1900, so 124 is the leap year 2024, whose last day is number 365 counted
    // from 0. That is too large for one byte.
    time.tm_yday = 365;
    time.tm_isdst = 1;
    DateStamp stamp, read;
    stamp.Set(time);
    // 365 is 0x016D and is stored low byte first as 6D 01, so nine members make ten bytes.
    EXPECT_EQ(metastream_test::PlainBody(fs, stamp), std::string("\x3B\x1E\x17\x1F\x0B\x7C\x02\x6D\x01\x01", 10));
    ASSERT_TRUE(RoundTrip(fs, stamp, read));
    EXPECT_EQ(read, stamp);
    EXPECT_EQ(read.Get().tm_yday, 365);
}

TEST(DateStamp, TakesTheLocalTimeOfACalendarTime) {
    const std::time_t when = 1700000000;
    std::tm local{};
    // The expected fields use the machine's own time zone, so the test holds in any zone.
    localtime_r(&when, &local);
    DateStamp stamp = DateStamp::FromTime(when);
    EXPECT_EQ(stamp.mMin, local.tm_min);
    EXPECT_EQ(stamp.mYday, local.tm_yday);
    EXPECT_EQ(stamp.mYear, local.tm_year);
}

} // namespace
