// DateStamp: a local calendar date and time in packed bytes, as the C runtime's broken-down
// local time gives it (seconds, minutes, hours, day of the month, month from 0, years since
// 1900, day of the week from Sunday = 0, day of the year from 0, daylight-saving flag). A
// described value type saved member by member in that order.
// Invariant: every field holds what the C runtime's field held, cut to the member's width.
#pragma once

#include <cstdint>
#include <ctime>

#include "Core/Reflection/MetaClassDescription.h"

struct DateStamp {
    static constexpr const char kMetaTypeName[] = "class DateStamp";

    uint8_t mSec = 0;
    uint8_t mMin = 0;
    uint8_t mHour = 0;
    uint8_t mMday = 0;
    uint8_t mMon = 0;
    uint8_t mYear = 0;
    uint8_t mWday = 0;
    uint16_t mYday = 0;
    uint8_t mIsdst = 0;

    // The fields of a broken-down time.
    void Set(const std::tm &time);
    std::tm Get() const;
    // The local time of a calendar time.
    static DateStamp FromTime(std::time_t time);

    bool operator==(const DateStamp &) const = default;

    // Members in the order above; no class flags, no operations.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);
};
