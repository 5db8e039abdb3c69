// POSIX local-time conversion: localtime_r and mktime with the process's TZ rules, so a
// UTC file time and its local record convert back and forth consistently (daylight
// saving time is taken at the moment itself).
#include <time.h>

#include <cstdint>

#include "platform/time_record.h"

namespace kez {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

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
    tm local{};
    local.tm_year = static_cast<int>(record.year) - 1900;
    local.tm_mon = static_cast<int>(record.month) - 1;
    local.tm_mday = static_cast<int>(record.day);
    local.tm_hour = static_cast<int>(record.hour);
    local.tm_min = static_cast<int>(record.minute);
    local.tm_sec = static_cast<int>(record.second);
    local.tm_isdst = -1;
    local.tm_wday = -1;  // mktime sets it only on success (-1 is also a valid result)
    const time_t seconds = mktime(&local);
    if (local.tm_wday < 0) return false;
    const int64_t since1601 = static_cast<int64_t>(seconds) + kSecondsFrom1601To1970;
    if (since1601 < 0) return false;
    fileTime = static_cast<uint64_t>(since1601) * kTicksPerSecond + record.subSecond;
    return true;
}

}  // namespace kez
