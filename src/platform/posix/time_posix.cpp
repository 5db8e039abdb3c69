// POSIX local-time conversion: localtime_r and mktime with the process's TZ rules, so a
// UTC file time and its local record convert back and forth consistently (daylight
// saving time is taken at the moment itself).
#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/time_record.h"

namespace kez {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// Local to UTC: mktime reads the time-zone rules again on every call (a file-system
// look-up per extracted file), while localtime_r uses the rules already loaded. mktime
// first tries the UTC offset its previous call found and keeps that result when it
// converts back to the very fields asked for; so does LocalToUtc, with the offset kept
// here (only this file calls mktime), and only on a miss (a zone change, a time in a
// gap, the first call) does mktime run. The results are mktime's, also for a time that
// occurs twice when the clocks go back.
constexpr int64_t kNoOffset = INT64_MIN;
std::atomic<int64_t> lastUtcMinusLocal{kNoOffset};

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool SameFields(const tm& local, const tm& asked) {
    return local.tm_year == asked.tm_year && local.tm_mon == asked.tm_mon &&
           local.tm_mday == asked.tm_mday && local.tm_hour == asked.tm_hour &&
           local.tm_min == asked.tm_min && local.tm_sec == asked.tm_sec;
}

// The UTC seconds of a valid local time, as mktime with tm_isdst -1 gives them; false
// where mktime fails.
bool LocalToUtc(const TimeRecord& record, int64_t& seconds) {
    tm asked{};
    asked.tm_year = static_cast<int>(record.year) - 1900;
    asked.tm_mon = static_cast<int>(record.month) - 1;
    asked.tm_mday = static_cast<int>(record.day);
    asked.tm_hour = static_cast<int>(record.hour);
    asked.tm_min = static_cast<int>(record.minute);
    asked.tm_sec = static_cast<int>(record.second);
    // The fields read as if they were UTC.
    const int64_t asUtc = DaysFromCivil(record.year, record.month, record.day) * 86400 +
                          record.hour * 3600 + record.minute * 60 + record.second;
    const int64_t offset = lastUtcMinusLocal.load(std::memory_order_relaxed);
    if (offset != kNoOffset) {
        const time_t guess = static_cast<time_t>(asUtc + offset);
        tm local{};
        if (localtime_r(&guess, &local) != nullptr && SameFields(local, asked)) {
            seconds = guess;
            return true;
        }
    }
    tm local = asked;
    local.tm_isdst = -1;
    local.tm_wday = -1;  // mktime sets it only on success (-1 is also a valid result)
    const time_t result = mktime(&local);
    if (local.tm_wday < 0) {
        lastUtcMinusLocal.store(kNoOffset, std::memory_order_relaxed);
        return false;
    }
    seconds = static_cast<int64_t>(result);
    // mktime starts from this offset next time when it found the time asked for.
    lastUtcMinusLocal.store(SameFields(local, asked) ? seconds - asUtc : kNoOffset,
                            std::memory_order_relaxed);
    return true;
}

}  // namespace

void FromFileTime(TimeRecord& record, uint64_t fileTime) {
    const time_t seconds =
        static_cast<time_t>(static_cast<int64_t>(fileTime / kTicksPerSecond) -
                            kSecondsFrom1601To1970);
    tm local{};
    // Beyond 30827 (file times from 2^63 on) the other platform has no calendar date.
    if (fileTime > 0x7FFFFFFFFFFFFFFFull || localtime_r(&seconds, &local) == nullptr ||
        local.tm_year + 1900 < 1 || local.tm_year + 1900 > 30827) {
        ClearTime(record);
        return;
    }
    record.year = static_cast<uint32_t>(local.tm_year + 1900);
    record.month = static_cast<uint32_t>(local.tm_mon + 1);
    record.day = static_cast<uint32_t>(local.tm_mday);
    record.hour = static_cast<uint32_t>(local.tm_hour);
    record.minute = static_cast<uint32_t>(local.tm_min);
    // A leap second shows as 60 on some systems; a file time has none.
    record.second = static_cast<uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    record.weekday = static_cast<uint32_t>(local.tm_wday);
    record.yearDay = YearDayOf(record.year, record.month, record.day);
    record.subSecond = static_cast<uint32_t>(fileTime % kTicksPerSecond);
}

bool ToFileTime(const TimeRecord& record, uint64_t& fileTime) {
    fileTime = 0;
    if (!IsValidTime(record)) return false;
    int64_t seconds = 0;
    if (!LocalToUtc(record, seconds)) return false;
    const int64_t since1601 = seconds + kSecondsFrom1601To1970;
    if (since1601 < 0) return false;
    fileTime = static_cast<uint64_t>(since1601) * kTicksPerSecond + record.subSecond;
    return true;
}

}  // namespace kez
