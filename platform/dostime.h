// DOS date and time words and their conversion to and from local time.  The
// conversions touch no file; the calls that read or set a file's stamp are in
// platform/file.h.
#pragma once

#include <cstdint>
#include <ctime>

namespace vond::platform {

// The DOS packing of a moment in local time, two-second resolution:
//   wDate: bits 15..9 year - 1980 (0..127), 8..5 month (1..12), 4..0 day (1..31)
//   wTime: bits 15..11 hour (0..23), 10..5 minute (0..59), 4..0 second / 2 (0..29)
struct DosStamp {
    uint16_t wDate;
    uint16_t wTime;
    bool operator==(const DosStamp&) const = default;
};

inline constexpr DosStamp kDosEarliest{0x0021, 0x0000};  // 1980-01-01 00:00:00
inline constexpr DosStamp kDosLatest{0xFF9F, 0xBF7D};    // 2107-12-31 23:59:58

// True when every field of the words is within its range above (month 1 to
// 12, day 1 to 31, hour up to 23, minute up to 59, second / 2 up to 29); the
// day is not held against the month's length.  Words out of range are what
// bytes that never were a stamp mostly give.
bool dos_fields_in_range(DosStamp s);

// A broken-down local time (as from localtime_r) to DOS words.  Seconds round
// down to the even second (a leap second 60 counts as 58); years before 1980
// give kDosEarliest, years after 2107 kDosLatest.  The fields are taken to be
// normalised: a day, hour or minute out of its range is not mended.
DosStamp dos_stamp_from_tm(const std::tm& t);

// DOS words to a broken-down local time with tm_isdst -1: whether daylight
// saving applies is for the zone to say.  The fields are what the words say,
// even when they name no real day (day 0, month 13): time_from_dos_stamp
// folds those over as mktime does.
std::tm tm_from_dos_stamp(DosStamp s);

// A moment to the DOS words of its local time; a moment that localtime_r
// cannot break down (far outside any DOS year) clamps by its sign.
DosStamp dos_stamp_from_time(std::time_t t);

// DOS words to the moment they name in local time.  A valid pair that names a
// local time that exists gives a moment that dos_stamp_from_time turns back
// into the same pair; a time skipped by a daylight-saving change comes out as
// mktime moves it (an hour on); a time that repeats when daylight saving
// ends is its first moment (mktime's choice depends on its last call).  The
// zone is the one localtime_r read once for the process (tzset() reads it
// again), where mktime looks at the zone's file at every call.  -1 when the
// zone can't tell the time.
std::time_t time_from_dos_stamp(DosStamp s);

}  // namespace vond::platform
