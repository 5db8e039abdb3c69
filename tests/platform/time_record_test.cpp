#include "platform/time_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kez {
namespace {

TimeRecord Make(uint32_t year, uint32_t month, uint32_t day, uint32_t hour = 0,
                uint32_t minute = 0, uint32_t second = 0, uint32_t subSecond = 0) {
    TimeRecord r;
    r.year = year;
    r.month = month;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
    r.subSecond = subSecond;
    return r;
}

std::string Show(const TimeRecord& r) {
    return std::to_string(r.year) + "-" + std::to_string(r.month) + "-" + std::to_string(r.day) +
           " " + std::to_string(r.hour) + ":" + std::to_string(r.minute) + ":" +
           std::to_string(r.second) + "." + std::to_string(r.subSecond);
}

TEST(TimeRecord, DosTimeFieldsAndRoundTrip) {
    struct Case {
        uint32_t dos;
        TimeRecord fields;
    };
    const Case cases[] = {
        {0, Make(1980, 0, 0)},  // month and day 0 are kept as stored
        {(25u << 25) | (6u << 21) | (7u << 16) | (8u << 11) | (9u << 5) | 5u,
         Make(2005, 6, 7, 8, 9, 10)},
        {0xFFFFFFFFu, Make(2107, 15, 31, 31, 63, 62)},  // every field at its bit maximum
        {(20u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u,
         Make(2000, 12, 31, 23, 59, 58)},
    };
    for (const Case& c : cases) {
        TimeRecord r;
        r.subSecond = 123;  // cleared by the unpacking
        r.weekday = 4;      // left alone by it
        UnpackDosTime(r, c.dos);
        EXPECT_TRUE(TimesEqual(r, c.fields)) << std::hex << c.dos << " gave " << Show(r);
        EXPECT_EQ(r.weekday, 4u);
        EXPECT_EQ(PackDosTime(r), c.dos) << std::hex << c.dos;
    }
    // Every valid date at several times of day survives unpacking and packing.
    for (uint32_t year = 1980; year <= 2107; year++) {
        for (uint32_t month = 1; month <= 12; month++) {
            for (uint32_t day = 1; day <= DaysInMonth(year, month); day++) {
                for (const TimeRecord& t : {Make(year, month, day, 0, 0, 0),
                                            Make(year, month, day, 13, 37, 44),
                                            Make(year, month, day, 23, 59, 58)}) {
                    const uint32_t dos = PackDosTime(t);
                    TimeRecord back;
                    UnpackDosTime(back, dos);
                    ASSERT_TRUE(TimesEqual(back, t)) << Show(t);
                    ASSERT_EQ(PackDosTime(back), dos) << Show(t);
                }
            }
        }
    }
    // The odd second is lost (two-second resolution); subSecond is dropped.
    EXPECT_EQ(PackDosTime(Make(2005, 6, 7, 8, 9, 11, 9999999)),
              PackDosTime(Make(2005, 6, 7, 8, 9, 10)));
}

TEST(TimeRecord, CalendarRules) {
    struct LeapCase {
        uint32_t year;
        bool leap;
    };
    for (const LeapCase& c : {LeapCase{1900, false}, LeapCase{2000, true}, LeapCase{2004, true},
                              LeapCase{2005, false}, LeapCase{2100, false}, LeapCase{1600, true}})
        EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;

    struct DayCase {
        uint32_t year, month, day, yearDay;
    };
    const DayCase days[] = {
        {2005, 1, 1, 0}, {2005, 3, 1, 59}, {2004, 3, 1, 60}, {2004, 2, 29, 59},
        {2004, 12, 31, 365}, {2005, 12, 31, 364}, {1900, 3, 1, 59}, {2000, 3, 1, 60},
    };
    for (const DayCase& c : days)
        EXPECT_EQ(YearDayOf(c.year, c.month, c.day), c.yearDay)
            << c.year << "-" << c.month << "-" << c.day;

    EXPECT_EQ(DaysInMonth(2004, 2), 29u);
    EXPECT_EQ(DaysInMonth(1900, 2), 28u);
    EXPECT_EQ(DaysInMonth(2005, 4), 30u);
    EXPECT_EQ(DaysInMonth(2005, 0), 0u);
    EXPECT_EQ(DaysInMonth(2005, 13), 0u);
}

TEST(TimeRecord, ImpossibleTimesCountAsAbsent) {
    const TimeRecord impossible[] = {
        Make(1980, 0, 0),           // DOS time 0
        Make(2005, 0, 10),          // month 0
        Make(2005, 6, 0),           // day 0
        Make(2005, 13, 1),          // month 13
        Make(2005, 2, 29),          // not a leap year
        Make(2005, 4, 31),          // April has 30 days
        Make(2005, 6, 7, 24),       // hour 24
        Make(2005, 6, 7, 31, 0),    // hour 31 (DOS bits allow it)
        Make(2005, 6, 7, 8, 60),    // minute 60
        Make(2005, 6, 7, 8, 9, 62), // second 62 (DOS bits allow it)
        Make(1600, 12, 31),         // before file times begin
    };
    const TimeRecord valid = Make(2004, 2, 29, 23, 59, 58);
    uint64_t validTime = 0;
    ASSERT_TRUE(ToFileTime(valid, validTime));
    EXPECT_NE(validTime, 0u);
    TimeRecord cleared = valid;
    ClearTime(cleared);
    for (const TimeRecord& r : impossible) {
        uint64_t fileTime = 0x1234567890ABCDEFull;
        EXPECT_FALSE(IsValidTime(r)) << Show(r);
        EXPECT_FALSE(ToFileTime(r, fileTime)) << Show(r);
        EXPECT_EQ(fileTime, 0u) << Show(r);
        EXPECT_EQ(ToFileTime64(r), 0u) << Show(r);
        EXPECT_TRUE(TimeIsLater(valid, r)) << Show(r);
        EXPECT_FALSE(TimeIsLater(r, valid)) << Show(r);
        EXPECT_FALSE(TimeIsLater(r, cleared)) << Show(r);
    }
    EXPECT_EQ(ToFileTime64(cleared), 0u);
}

TEST(TimeRecord, Comparisons) {
    const TimeRecord base = Make(2005, 6, 7, 8, 9, 10, 100);
    TimeRecord cleared = base;
    ClearTime(cleared);
    TimeRecord otherWeekday = base;
    otherWeekday.weekday = 5;
    otherWeekday.yearDay = 300;
    struct Case {
        const char* what;
        TimeRecord a, b;
        bool equal, later, laterOrEqual;
    };
    const Case cases[] = {
        {"same", base, base, true, false, true},
        {"weekday and yearDay are not compared", base, otherWeekday, true, false, true},
        {"set against cleared", base, cleared, false, true, true},
        {"cleared against set", cleared, base, false, false, false},
        {"sub-second later", Make(2005, 6, 7, 8, 9, 10, 101), base, false, true, true},
        {"sub-second earlier", Make(2005, 6, 7, 8, 9, 10, 99), base, false, false, false},
        {"a year earlier", Make(2004, 6, 7, 8, 9, 10, 100), base, false, false, false},
        {"a day later", Make(2005, 6, 8, 8, 9, 10, 100), base, false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimesEqual(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(TimeIsLater(c.a, c.b), c.later) << c.what;
        EXPECT_EQ(TimeIsLaterOrEqual(c.a, c.b), c.laterOrEqual) << c.what;
    }
}

TEST(TimeRecord, FileTimeRoundTripKeepsSubSeconds) {
    // Midday in mid-month, far from any daylight-saving change in any zone.
    const uint64_t whole = 127626053500000000ull;  // 2005-06-07 08:09:10 UTC
    const uint64_t winter = 127502640000000000ull;  // 2005-01-15 12:00:00 UTC
    for (const uint64_t fileTime : {whole, whole + 15000000, whole + 1, winter + 9999999}) {
        TimeRecord r;
        FromFileTime(r, fileTime);
        EXPECT_EQ(r.subSecond, static_cast<uint32_t>(fileTime % 10000000)) << fileTime;
        EXPECT_EQ(r.yearDay, YearDayOf(r.year, r.month, r.day)) << fileTime;
        uint64_t back = 0;
        ASSERT_TRUE(ToFileTime(r, back)) << Show(r);
        EXPECT_EQ(back, fileTime) << Show(r);
        EXPECT_EQ(ToFileTime64(r), fileTime) << Show(r);
    }
    // A file time beyond any calendar date gives no time rather than a made-up one.
    TimeRecord huge = Make(2005, 6, 7);
    FromFileTime(huge, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(huge.year, 0u);

    // 1.5 seconds past a whole second: half a second below it, one second more above.
    TimeRecord a, b;
    FromFileTime(a, whole);
    FromFileTime(b, whole + 15000000);
    EXPECT_EQ(b.subSecond, 5000000u);
    EXPECT_EQ(b.second, (a.second + 1) % 60);
    EXPECT_TRUE(TimeIsLater(b, a));
}

#ifndef _WIN32
// Sets the process time zone for one test and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

TEST(TimeRecord, LocalTimeFollowsTheTimeZoneRules) {
    struct Case {
        const char* zone;
        uint64_t fileTime;
        TimeRecord local;
        uint32_t weekday, yearDay;
    };
    const char* kUtc = "UTC0";
    const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
    const Case cases[] = {
        {kUtc, 127626053500000000ull, Make(2005, 6, 7, 8, 9, 10), 2, 157},
        {kUtc, 127226160000000000ull, Make(2004, 3, 1, 12, 0, 0), 1, 60},
        {kCentral, 127626053500000000ull, Make(2005, 6, 7, 10, 9, 10), 2, 157},   // summer +2
        {kCentral, 127502640000000000ull, Make(2005, 1, 15, 13, 0, 0), 6, 14},    // winter +1
        {kCentral, 125911583980000000ull, Make(2000, 1, 1, 0, 59, 58), 6, 0},     // new year
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        TimeRecord r;
        FromFileTime(r, c.fileTime);
        EXPECT_TRUE(TimesEqual(r, c.local)) << c.zone << ": " << Show(r);
        EXPECT_EQ(r.weekday, c.weekday) << c.zone << ": " << Show(r);
        EXPECT_EQ(r.yearDay, c.yearDay) << c.zone << ": " << Show(r);
        EXPECT_EQ(ToFileTime64(c.local), c.fileTime) << c.zone << ": " << Show(c.local);
    }
    // The DOS time of an archive is local: the same word is an hour apart in UTC
    // between the zones.
    TimeRecord dos;
    UnpackDosTime(dos, PackDosTime(Make(2005, 1, 15, 13, 0, 0)));
    uint64_t utc = 0, central = 0;
    {
        ScopedTimeZone zone(kUtc);
        utc = ToFileTime64(dos);
    }
    {
        ScopedTimeZone zone(kCentral);
        central = ToFileTime64(dos);
    }
    EXPECT_EQ(utc - central, 3600ull * 10000000ull);
}

// What mktime (tm_isdst -1) makes of the record, as the conversion did before it kept
// its own guess of the offset.
uint64_t MktimeFileTime(const TimeRecord& r) {
    tm local{};
    local.tm_year = static_cast<int>(r.year) - 1900;
    local.tm_mon = static_cast<int>(r.month) - 1;
    local.tm_mday = static_cast<int>(r.day);
    local.tm_hour = static_cast<int>(r.hour);
    local.tm_min = static_cast<int>(r.minute);
    local.tm_sec = static_cast<int>(r.second);
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    return static_cast<uint64_t>(static_cast<int64_t>(seconds) + 11644473600) * 10000000ull + r.subSecond;
}

// Local times convert to exactly what mktime gives, also where it depends on the time
// converted before: an hour that occurs twice when the clocks go back (taken with the
// offset of the previous time, summer or winter), an hour that never occurs, and a
// change of zone in between. Each record is converted, then given to mktime directly,
// which starts from the same remembered offset.
TEST(TimeRecord, LocalTimeConversionGivesMktimesResults) {
    const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
    const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";
    struct Step {
        const char* zone;
        TimeRecord local;
    };
    const TimeRecord summer = Make(2005, 7, 1, 12, 0, 0);
    const TimeRecord winter = Make(2005, 12, 1, 12, 0, 0);
    const TimeRecord twice = Make(2005, 10, 30, 2, 30, 0);   // 02:30 CEST and 02:30 CET
    const TimeRecord never = Make(2005, 3, 27, 2, 30, 0);    // the clocks jump 02:00 -> 03:00
    const Step steps[] = {
        {kCentral, summer}, {kCentral, twice},  {kCentral, winter}, {kCentral, twice},
        {kCentral, never},  {kCentral, twice},  {kCentral, summer}, {kCentral, never},
        {kCentral, summer}, {kEastern, summer}, {kEastern, Make(2005, 11, 6, 1, 30, 0)},
        {kEastern, winter}, {kEastern, Make(2005, 11, 6, 1, 30, 0)}, {kCentral, twice},
    };
    int distinct = 0;
    uint64_t first = 0;
    for (const Step& step : steps) {
        ScopedTimeZone zone(step.zone);
        uint64_t ours = 0;
        ASSERT_TRUE(ToFileTime(step.local, ours)) << step.zone << ": " << Show(step.local);
        EXPECT_EQ(ours, MktimeFileTime(step.local)) << step.zone << ": " << Show(step.local);
        if (step.zone == kCentral && TimesEqual(step.local, twice)) {
            if (first == 0) first = ours;
            if (ours != first) distinct++;
        }
    }
    // The twice-occurring hour really came out both ways, so the cases above tell.
    EXPECT_GT(distinct, 0);

    // A year of times 37 minutes apart in each zone, through both clock changes.
    for (const char* z : {kCentral, kEastern}) {
        ScopedTimeZone zone(z);
        for (uint64_t t = 127482048000000000ull; t < 127797408000000000ull; t += 37ull * 60 * 10000000) {
            TimeRecord r;
            FromFileTime(r, t);
            uint64_t ours = 0;
            ASSERT_TRUE(ToFileTime(r, ours));
            ASSERT_EQ(ours, MktimeFileTime(r)) << z << ": " << Show(r);
        }
    }
}
#endif

}  // namespace
}  // namespace kez
