// Win32 local-time conversion through the system's file-time conversions.
#include <windows.h>

#include <cstdint>

#include "platform/time_record.h"

namespace kez {

namespace {

// Splits a 64-bit count of 100-ns ticks into the two 32-bit halves that FILETIME stores.
FILETIME ToFt(uint64_t value) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

uint64_t FromFt(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

// Turns a UTC file time into local broken-down fields; if either conversion fails, ClearTime
// clears every field.
void FromFileTime(TimeRecord& record, uint64_t fileTime) {
    const FILETIME utc = ToFt(fileTime);
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) {
        ClearTime(record);
        return;
    }
    record.year = st.wYear;
    record.month = st.wMonth;
    record.day = st.wDay;
    record.hour = st.wHour;
    record.minute = st.wMinute;
    record.second = st.wSecond;
    record.weekday = st.wDayOfWeek;
    record.yearDay = YearDayOf(record.year, record.month, record.day);
    // Zeroing the milliseconds and converting back gives the start of the local second, so the
    // difference below is the part under a second in 100-ns ticks (1234567 for .1234567 s); the
    // low words alone are enough because unsigned wrap keeps any difference below 2^32 exact.
    st.wMilliseconds = 0;
    FILETIME whole;
    if (!SystemTimeToFileTime(&st, &whole)) {
        record.subSecond = 0;
        return;
    }
    record.subSecond = local.dwLowDateTime - whole.dwLowDateTime;
}

// Works the other way: the record is read as local time to the whole second, subSecond ticks are
// added, and the sum is converted to UTC; fileTime stays 0 on any failure.
bool ToFileTime(const TimeRecord& record, uint64_t& fileTime) {
    fileTime = 0;
    // SystemTimeToFileTime leaves its output undefined for impossible dates.
    if (!IsValidTime(record)) return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(record.year);
    st.wMonth = static_cast<WORD>(record.month);
    st.wDay = static_cast<WORD>(record.day);
    st.wHour = static_cast<WORD>(record.hour);
    st.wMinute = static_cast<WORD>(record.minute);
    st.wSecond = static_cast<WORD>(record.second);
    FILETIME local;
    if (!SystemTimeToFileTime(&st, &local)) return false;
    const FILETIME withSub = ToFt(FromFt(local) + record.subSecond);
    FILETIME utc;
    if (!LocalFileTimeToFileTime(&withSub, &utc)) return false;
    fileTime = FromFt(utc);
    return true;
}

}  // namespace kez
