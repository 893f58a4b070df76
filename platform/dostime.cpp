// DOS date and time words from and to local time.
#include "platform/dostime.h"

#include "platform/backend.h"

namespace vond::platform {

bool dos_fields_in_range(DosStamp s) {
    const int month = (s.wDate >> 5) & 0x0F, day = s.wDate & 0x1F;
    const int hour = s.wTime >> 11, minute = (s.wTime >> 5) & 0x3F, half_seconds = s.wTime & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && hour <= 23 && minute <= 59 && half_seconds <= 29;
}

DosStamp dos_stamp_from_tm(const std::tm& t) {
    if (t.tm_year < 80) return kDosEarliest;
    if (t.tm_year > 207) return kDosLatest;
    const int half_seconds = (t.tm_sec > 59 ? 59 : t.tm_sec) / 2;
    return {static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday),
            static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | half_seconds)};
}

std::tm tm_from_dos_stamp(DosStamp s) {
    std::tm t{};
    t.tm_year = (s.wDate >> 9) + 80;
    t.tm_mon = ((s.wDate >> 5) & 0x0F) - 1;
    t.tm_mday = s.wDate & 0x1F;
    t.tm_hour = s.wTime >> 11;
    t.tm_min = (s.wTime >> 5) & 0x3F;
    t.tm_sec = (s.wTime & 0x1F) * 2;
    t.tm_isdst = -1;
    return t;
}

DosStamp dos_stamp_from_time(std::time_t t) {
    std::tm local{};
    if (!backend::local_time(t, local)) return t < 0 ? kDosEarliest : kDosLatest;
    return dos_stamp_from_tm(local);
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The fields as seconds since 1970 as if they were UTC, folded over as
// mktime folds them: a 13th month is the next January, day 0 the last day of
// the month before, hour 24 the next day.
int64_t seconds_as_if_utc(const std::tm& t) {
    const int64_t months = int64_t{t.tm_year} * 12 + t.tm_mon;      // since January 1900
    const int64_t year = 1900 + (months >= 0 ? months / 12 : (months - 11) / 12);
    const int64_t month = months - (year - 1900) * 12 + 1;
    const int64_t days = days_from_civil(year, month, 1) + t.tm_mday - 1;
    return days * 86400 + int64_t{t.tm_hour} * 3600 + int64_t{t.tm_min} * 60 + t.tm_sec;
}

// The local time's offset from UTC at moment t, in seconds: what the local
// fields say less the moment itself.
bool offset_at(std::time_t t, long& offset) {
    std::tm local{};
    if (!backend::local_time(t, local)) return false;
    offset = static_cast<long>(seconds_as_if_utc(local) - t);
    return true;
}

}  // namespace

std::time_t time_from_dos_stamp(DosStamp s) {
    std::tm t = tm_from_dos_stamp(s);
    // Seconds past :59 (the words hold up to 62) count on top of :59, as
    // mktime counts a leap second.
    const int past = t.tm_sec > 59 ? t.tm_sec - 59 : 0;
    t.tm_sec -= past;
    const int64_t wanted = seconds_as_if_utc(t);
    // The zone's offsets a day either side: a change of offset near the
    // time lies between them.  The moment is the one that either offset
    // makes the time, the earlier offset's when both do (a time that
    // repeats) and when none does (a skipped time, which comes out that
    // far on).
    long before = 0, after = 0;
    // (time_t may be narrower than 64 bits: emscripten's is 32.)
    if (!offset_at(static_cast<std::time_t>(wanted - 86400), before) ||
        !offset_at(static_cast<std::time_t>(wanted + 86400), after))
        return -1;
    const auto first = static_cast<std::time_t>(wanted - before), second = static_cast<std::time_t>(wanted - after);
    auto names = [wanted](std::time_t moment) {
        long offset = 0;
        return offset_at(moment, offset) && moment + offset == wanted;
    };
    const std::time_t moment = before != after && !names(first) && names(second) ? second : first;
    return moment + past;
}

}  // namespace vond::platform
