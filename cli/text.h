// Member names and DOS stamps as text for people and for JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/cp437.h"

namespace vond::cli {

using platform::utf8_from_cp437;

// Text safe to print on a terminal: control characters (below 0x20, and
// 0x7F) become "\xNN", so that a name from a hostile library can't move the
// cursor or change colours.
std::string printable(std::string_view text);

// A name as a line of a response file ("@LIST") gives it back: as it
// stands, or, when it begins with ';' (a comment) or '"', between quotes with
// each '"' in it doubled.
std::string list_line(std::string_view name);

// The DOS words as "YYYY-MM-DD HH:MM:SS", field by field as they say (a
// month 0 or 13 shows as such).
std::string dos_datetime_text(uint16_t wDate, uint16_t wTime);

// A JSON value on one line, as the listings print it: bytes that are no
// UTF-8 become U+FFFD rather than stopping the listing.
std::string json_line(const nlohmann::json& j);

}  // namespace vond::cli
