// DOS date and time words: both directions on a table of moments, the clamps
// at both ends, and exact round trips through time_t in local time, also in a
// zone with daylight saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/dostime.h"

namespace vond::platform {
namespace {

std::tm make_tm(int year, int mon, int day, int h, int m, int s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

struct Case {
    const char* what;
    std::tm local;
    DosStamp words;
    bool exact;     // the words say exactly `local` back
};

const Case kCases[] = {
    {"first moment", make_tm(1980, 1, 1, 0, 0, 0), {0x0021, 0x0000}, true},
    {"last moment", make_tm(2107, 12, 31, 23, 59, 58), {0xFF9F, 0xBF7D}, true},
    {"every field distinct", make_tm(2001, 2, 3, 4, 5, 6), {0x2A43, 0x20A3}, true},
    {"leap day", make_tm(2024, 2, 29, 12, 30, 0), {0x585D, 0x63C0}, true},
    {"odd second rounds down", make_tm(1999, 12, 31, 23, 59, 59), {0x279F, 0xBF7D}, false},
    {"leap second", make_tm(2016, 12, 31, 23, 59, 60), {0x499F, 0xBF7D}, false},
    {"year before 1980", make_tm(1979, 12, 31, 23, 59, 59), kDosEarliest, false},
    {"long before", make_tm(1900, 6, 15, 12, 0, 0), kDosEarliest, false},
    {"year after 2107", make_tm(2108, 1, 1, 0, 0, 0), kDosLatest, false},
    {"long after", make_tm(3000, 6, 15, 12, 0, 0), kDosLatest, false},
};

TEST(DosTime, FromBrokenDownTime) {
    for (const Case& c : kCases) {
        const DosStamp got = dos_stamp_from_tm(c.local);
        EXPECT_EQ(got.wDate, c.words.wDate) << c.what;
        EXPECT_EQ(got.wTime, c.words.wTime) << c.what;
    }
}

TEST(DosTime, ToBrokenDownTime) {
    for (const Case& c : kCases) {
        if (!c.exact) continue;
        const std::tm t = tm_from_dos_stamp(c.words);
        EXPECT_EQ(t.tm_year, c.local.tm_year) << c.what;
        EXPECT_EQ(t.tm_mon, c.local.tm_mon) << c.what;
        EXPECT_EQ(t.tm_mday, c.local.tm_mday) << c.what;
        EXPECT_EQ(t.tm_hour, c.local.tm_hour) << c.what;
        EXPECT_EQ(t.tm_min, c.local.tm_min) << c.what;
        EXPECT_EQ(t.tm_sec, c.local.tm_sec) << c.what;
        EXPECT_EQ(t.tm_isdst, -1) << c.what;
    }
}

// Each field at both ends of its range and one step past it.
TEST(DosTime, FieldsInRange) {
    const struct {
        uint16_t date, time;
        bool in_range;
    } cases[] = {
        {0x0021, 0x0000, true},     // 1980-01-01 00:00:00
        {0xFF9F, 0xBF7D, true},     // 2107-12-31 23:59:58
        {0x0020, 0x0000, false},    // day 0
        {0x0001, 0x0000, false},    // month 0
        {0x01A1, 0x0000, false},    // month 13
        {0x0021, 0xC000, false},    // hour 24
        {0x0021, 0x0780, false},    // minute 60
        {0x0021, 0x001E, false},    // second 60
        {0x0000, 0x0000, false},    // no stamp at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos_fields_in_range({c.date, c.time}), c.in_range) << std::hex << c.date << " " << c.time;
}

// Sets TZ for the scope and puts the old value back.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

// POSIX rules, so no zone database is needed.  In the second zone 02:00..03:00
// is skipped on the last Sunday of March and repeats on the last Sunday of
// October.
constexpr const char* kUtc = "UTC0";
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

class ZoneTest : public ::testing::TestWithParam<const char*> {
protected:
    ScopedZone zone_{GetParam()};
};

int days_in(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// 0 = Sunday (Sakamoto's method).
int weekday(int y, int m, int d) {
    static const int kOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + kOffset[m - 1] + d) % 7;
}

bool is_skipped_day(const char* zone, int y, int m, int d) {
    return zone == kCet && m == 3 && d + 7 > 31 && weekday(y, m, d) == 0;
}

// Every valid date at four times, 02:30 among them (it repeats on the day
// daylight saving ends, and must still come back as 02:30), then every valid
// time word on a few dates.
TEST_P(ZoneTest, ValidPairsRoundTripExactly) {
    const uint16_t times[] = {0x0000, 0x13C0 /* 02:30:00 */, 0x6000 /* 12:00:00 */, 0xBF7D};
    for (int year = 1980; year <= 2107; ++year)
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= days_in(year, month); ++day)
                for (uint16_t w : times) {
                    if (w == 0x13C0 && is_skipped_day(GetParam(), year, month, day)) continue;
                    const DosStamp s{static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day), w};
                    const std::time_t t = time_from_dos_stamp(s);
                    ASSERT_NE(t, -1) << year << "-" << month << "-" << day;
                    ASSERT_EQ(dos_stamp_from_time(t), s) << year << "-" << month << "-" << day << " " << w;
                }

    for (uint16_t date : {uint16_t(0x0021), uint16_t(0x2A43), uint16_t(0xFF9F)})
        for (int h = 0; h < 24; ++h)
            for (int m = 0; m < 60; ++m)
                for (int s2 = 0; s2 < 30; ++s2) {
                    const DosStamp s{date, static_cast<uint16_t>(h << 11 | m << 5 | s2)};
                    ASSERT_EQ(dos_stamp_from_time(time_from_dos_stamp(s)), s) << date << " " << s.wTime;
                }
}

TEST_P(ZoneTest, MomentsOutsideTheRangeClamp) {
    EXPECT_EQ(dos_stamp_from_time(0), kDosEarliest);                    // 1970
    EXPECT_EQ(dos_stamp_from_time(-86400LL * 365 * 100), kDosEarliest);
    EXPECT_EQ(dos_stamp_from_time(4354819200LL + 86400 * 2), kDosLatest);  // 2108-01-02
    EXPECT_EQ(dos_stamp_from_time(INT64_MAX), kDosLatest);               // beyond localtime_r
    EXPECT_EQ(dos_stamp_from_time(INT64_MIN), kDosEarliest);
    // One second before the first DOS moment, and the first DOS moment.
    const std::time_t first = time_from_dos_stamp(kDosEarliest);
    EXPECT_EQ(dos_stamp_from_time(first - 1), kDosEarliest);
    EXPECT_EQ(dos_stamp_from_time(first), kDosEarliest);
    EXPECT_EQ(dos_stamp_from_time(first + 2), (DosStamp{0x0021, 0x0001}));
}

// Against mktime, which folds fields over as the words allow (day 0, month
// 13, hour 24, minute 60, second 62) and then asks the zone, on dates of
// every kind, near the changes of daylight saving among them: the same
// moment, except where a local time repeats; there both name it, and ours
// is the first.
TEST_P(ZoneTest, MomentsAreMktimesOwnOrTheFirstOfTwo) {
    for (int year : {1980, 2000, 2021, 2107})
        for (int month = 0; month < 16; ++month)
            for (int day = 0; day < 32; ++day)
                for (int hour : {0, 1, 2, 3, 23, 24, 31})
                    for (int minute : {0, 30, 59, 63})
                        for (int half : {0, 29, 31}) {
                            const DosStamp s{static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day),
                                             static_cast<uint16_t>(hour << 11 | minute << 5 | half)};
                            std::tm t = tm_from_dos_stamp(s);
                            const std::time_t theirs = std::mktime(&t);
                            const std::time_t ours = time_from_dos_stamp(s);
                            if (ours == theirs) continue;
                            std::tm a{}, b{};
                            ASSERT_TRUE(localtime_r(&ours, &a) && localtime_r(&theirs, &b));
                            ASSERT_LT(ours, theirs) << year << "-" << month << "-" << day << " " << hour << ":" << minute;
                            ASSERT_TRUE(a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_mday == b.tm_mday)
                                << year << "-" << month << "-" << day << " " << hour << ":" << minute;
                        }
}

TEST(DosTime, RepeatedLocalTimeIsItsFirstMoment) {
    ScopedZone zone(kCet);
    // 2021-10-31 02:30:00 comes twice there: at 00:30 UTC and at 01:30 UTC.
    const DosStamp twice{41 << 9 | 10 << 5 | 31, 2 << 11 | 30 << 5};
    EXPECT_EQ(time_from_dos_stamp(twice), 1635640200);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest, ::testing::Values(kUtc, kCet),
                         [](const ::testing::TestParamInfo<const char*>& p) { return p.index == 0 ? "Utc" : "DaylightSaving"; });

TEST(DosTime, SkippedLocalTimeMovesOnAnHour) {
    ScopedZone zone(kCet);
    // 2021-03-28 02:30:00 does not exist there; mktime makes it 03:30:00.
    const uint16_t date = 41 << 9 | 3 << 5 | 28;
    const DosStamp skipped{date, 2 << 11 | 30 << 5};
    EXPECT_EQ(dos_stamp_from_time(time_from_dos_stamp(skipped)), (DosStamp{date, 3 << 11 | 30 << 5}));
}

}  // namespace
}  // namespace vond::platform
