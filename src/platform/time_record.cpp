/*
 * Converts file times between three forms: the broken-down TimeRecord, the packed 32-bit DOS word
 * and the 64-bit file time. Validity checks rest on two month tables plus the Gregorian leap rule.
 * Comparisons go through ToFileTime64, so both records are first turned into UTC file times. A
 * year of 0 marks an empty record throughout.
 */
#include "platform/time_record.h"

namespace kez {

namespace {

constexpr uint32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Running totals of the non-leap month lengths; for example, March's 59 is 31 + 28.
constexpr uint32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

void ClearTime(TimeRecord& record) { record.year = 0; }

bool IsLeapYear(uint32_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
    if (month < 1 || month > 12) return 0;
    return kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

uint32_t YearDayOf(uint32_t year, uint32_t month, uint32_t day) {
    // A leap day is added only after February; for 1 March 2024 the result is 0 + 59 + 1 = 60.
    return day - 1 + kDaysBeforeMonth[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidTime(const TimeRecord& r) {
    // The range of years a file time can express as a calendar date.
    if (r.year < 1601 || r.year > 30827) return false;
    if (r.day < 1 || r.day > DaysInMonth(r.year, r.month)) return false;
    return r.hour < 24 && r.minute < 60 && r.second < 60;
}

uint64_t ToFileTime64(const TimeRecord& record) {
    uint64_t fileTime = 0;
    // An empty record gives 0 before any conversion is tried, so it sorts below every real time.
    if (record.year == 0 || !ToFileTime(record, fileTime)) return 0;
    return fileTime;
}

void UnpackDosTime(TimeRecord& record, uint32_t dosTime) {
    // Seconds are stored in two-second steps in 5 bits, so an odd second packs down one second
    // lower.
    record.second = (dosTime & 0x1F) * 2;
    record.minute = (dosTime >> 5) & 0x3F;
    record.hour = (dosTime >> 11) & 0x1F;
    record.day = (dosTime >> 16) & 0x1F;
    record.month = (dosTime >> 21) & 0x0F;
    // The top 7 bits count years from 1980, so the value reaches at most kDosTimeLastYear.
    record.year = (dosTime >> 25) + kDosTimeFirstYear;
    record.subSecond = 0;
}

uint32_t PackDosTime(const TimeRecord& r) {
    return ((r.year - kDosTimeFirstYear) << 25) | (r.month << 21) | (r.day << 16) | (r.hour << 11) |
           (r.minute << 5) | (r.second >> 1);
}

bool TimesEqual(const TimeRecord& a, const TimeRecord& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.subSecond == b.subSecond;
}

bool TimeIsLater(const TimeRecord& a, const TimeRecord& b) {
    return ToFileTime64(a) > ToFileTime64(b);
}

bool TimeIsLaterOrEqual(const TimeRecord& a, const TimeRecord& b) {
    return TimeIsLater(a, b) || TimesEqual(a, b);
}

}  // namespace kez
