// The broken-down local time between the two forms in which file times arrive: the
// 32-bit DOS date-and-time word of archive headers and the platform file time (100 ns
// units since 1 January 1601, UTC). Year 0 means that the record holds no time.
#pragma once

#include <cstdint>

namespace kez {

struct TimeRecord {
    uint32_t year = 0;       // full year (2005); 0: no time
    uint32_t month = 0;      // 1 to 12
    uint32_t day = 0;        // 1 to 31
    uint32_t hour = 0;       // 0 to 23
    uint32_t minute = 0;     // 0 to 59
    uint32_t second = 0;     // 0 to 59
    uint32_t subSecond = 0;  // below one second, in 100 ns units
    uint32_t weekday = 0;    // 0 (Sunday) to 6; set only by FromFileTime
    uint32_t yearDay = 0;    // day of the year from 0; set only by FromFileTime
};

// The file time of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// Marks the record as holding no time (year 0).
void ClearTime(TimeRecord& record);
// Fills every field from a UTC file time, converted to local time by the platform's
// time-zone rules. A file time the platform cannot convert clears the record.
void FromFileTime(TimeRecord& record, uint64_t fileTime);
// The UTC file time of the local time in `record` (subSecond added). Returns false and
// sets `fileTime` to 0 when the record holds no time or an impossible date (month or day
// 0, 31 April, 25 o'clock, second 60 or more, a year the platform cannot represent).
bool ToFileTime(const TimeRecord& record, uint64_t& fileTime);
// The UTC file time, or 0 when the record holds no time or cannot be converted.
uint64_t ToFileTime64(const TimeRecord& record);
// Fills year to second from a DOS date and time (subSecond 0; weekday and yearDay are
// left as they were). Fields are taken as stored, impossible ones included.
// The years a DOS date holds: 7 bits counted from the first.
inline constexpr uint32_t kDosTimeFirstYear = 1980;
inline constexpr uint32_t kDosTimeLastYear = kDosTimeFirstYear + 127;

void UnpackDosTime(TimeRecord& record, uint32_t dosTime);
// The DOS date and time of the record; fields are packed unchecked, subSecond dropped.
uint32_t PackDosTime(const TimeRecord& record);
// Year, month, day, hour, minute, second and subSecond are equal.
bool TimesEqual(const TimeRecord& a, const TimeRecord& b);
// ToFileTime64(a) > ToFileTime64(b); a record without a time counts as 0.
bool TimeIsLater(const TimeRecord& a, const TimeRecord& b);
// TimeIsLater(a, b) or TimesEqual(a, b).
bool TimeIsLaterOrEqual(const TimeRecord& a, const TimeRecord& b);
// Gregorian leap year.
bool IsLeapYear(uint32_t year);
// Days in `month` (1 to 12) of `year`; 0 for a month outside 1 to 12.
uint32_t DaysInMonth(uint32_t year, uint32_t month);
// Day of the year counted from 0 (1 January is 0). Precondition: month 1 to 12.
uint32_t YearDayOf(uint32_t year, uint32_t month, uint32_t day);
// True when year (1601 to 30827), month, day, hour, minute and second form a real time.
bool IsValidTime(const TimeRecord& record);

}  // namespace kez
