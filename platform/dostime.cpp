// DOS date and time words from and to local time.
#include "platform/dostime.h"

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
    if (!localtime_r(&t, &local)) return t < 0 ? kDosEarliest : kDosLatest;
    return dos_stamp_from_tm(local);
}

std::time_t time_from_dos_stamp(DosStamp s) {
    std::tm t = tm_from_dos_stamp(s);
    return std::mktime(&t);
}

}  // namespace vond::platform
