// DateStamp conversions and description.
#include "Core/DateStamp.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

// Packs the C runtime's broken-down time into narrow fields and unpacks it with the same
// numbering, so no field is rebased either way. FromTime goes through Set, which overwrites all
// nine fields without a range check. The year keeps 8 bits counted from 1900: 2024 is stored as
// 124, and 2155 (255) is the last year that fits.
void DateStamp::Set(const std::tm &time) {
    mSec = static_cast<uint8_t>(time.tm_sec);
    mMin = static_cast<uint8_t>(time.tm_min);
    mHour = static_cast<uint8_t>(time.tm_hour);
    mMday = static_cast<uint8_t>(time.tm_mday);
    mMon = static_cast<uint8_t>(time.tm_mon);
    mYear = static_cast<uint8_t>(time.tm_year);
    mWday = static_cast<uint8_t>(time.tm_wday);
    // Day of the year runs to 365 in a leap year, too large for a byte.
    mYday = static_cast<uint16_t>(time.tm_yday);
    mIsdst = static_cast<uint8_t>(time.tm_isdst);
}

// Starting from a zeroed structure leaves 0 in whatever extra fields the platform's tm has, such
// as a zone offset.
std::tm DateStamp::Get() const {
    std::tm time{};
    time.tm_sec = mSec;
    time.tm_min = mMin;
    time.tm_hour = mHour;
    time.tm_mday = mMday;
    time.tm_mon = mMon;
    time.tm_year = mYear;
    time.tm_wday = mWday;
    time.tm_yday = mYday;
    time.tm_isdst = mIsdst;
    return time;
}

// localtime_r fills the caller's structure instead of the runtime's shared one, so a conversion on
// another thread cannot overwrite it.
DateStamp DateStamp::FromTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    DateStamp stamp;
    stamp.Set(local);
    return stamp;
}

void DateStamp::InitMetaClassDescription(MetaClassDescription *pDesc) {
    // Static, so the member records outlive this call.
    static MetaMemberDescription sSec, sMin, sHour, sMday, sMon, sYear, sWday, sYday, sIsdst;
    MetaBuilder<DateStamp>(pDesc)
        .Member<uint8_t>(sSec, "mSec", offsetof(DateStamp, mSec))
        .Member<uint8_t>(sMin, "mMin", offsetof(DateStamp, mMin))
        .Member<uint8_t>(sHour, "mHour", offsetof(DateStamp, mHour))
        .Member<uint8_t>(sMday, "mMday", offsetof(DateStamp, mMday))
        .Member<uint8_t>(sMon, "mMon", offsetof(DateStamp, mMon))
        .Member<uint8_t>(sYear, "mYear", offsetof(DateStamp, mYear))
        .Member<uint8_t>(sWday, "mWday", offsetof(DateStamp, mWday))
        .Member<uint16_t>(sYday, "mYday", offsetof(DateStamp, mYday))
        .Member<uint8_t>(sIsdst, "mIsdst", offsetof(DateStamp, mIsdst));
}
