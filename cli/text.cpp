// Escapes and DOS stamps.
#include "cli/text.h"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vond::cli {

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, 0xC3 would be -61 and pass for a control character; as unsigned it
        // is 195, so UTF-8 bytes go through unchanged.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02X}", b);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string list_line(std::string_view name) {
    if (name.empty() || (name.front() != ';' && name.front() != '"')) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        out += c;
        // The name "a comes out as """a".
        if (c == '"') out += c;
    }
    return out + '"';
}

std::string dos_datetime_text(uint16_t wDate, uint16_t wTime) {
    // Seconds are stored halved, so a field of 31 shows as 62. Date 0x5A21 gives 45, 1, 1:
    // 2025-01-01.
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02} {:02}:{:02}:{:02}"), 1980 + (wDate >> 9), (wDate >> 5) & 0x0F,
                       wDate & 0x1F, wTime >> 11, (wTime >> 5) & 0x3F, (wTime & 0x1F) * 2);
}

// Indent -1 keeps it on one line; the default error handler would throw on invalid UTF-8.
std::string json_line(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace vond::cli
