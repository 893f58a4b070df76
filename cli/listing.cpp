// The listing's table and JSON.
#include "cli/listing.h"

#include <fmt/format.h>

#include "cli/text.h"

namespace vond::cli {

namespace {

// Space saved, in per cent of the size; an empty member saves nothing.
std::string ratio_text(int64_t size, int64_t packed) {
    if (size <= 0) return "0.0%";
    return fmt::format("{:.1f}%", 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(size)));
}

}  // namespace

const char* method_name(char cPackType) { return cPackType == kPackStored ? "stored" : "LZW"; }

std::string listing_table(const std::vector<tagModuleHeader>& members) {
    std::string out = fmt::format("{:>10}  {:>10}  {:>6}  {:<6}  {:<10}  {:<8}  {}\n", "Size", "Packed",
                                  "Ratio", "Method", "Date", "Time", "Name");
    int64_t size = 0, packed = 0;
    for (const tagModuleHeader& h : members) {
        const std::string stamp = dos_datetime_text(h.usDate, h.usTime);
        out += fmt::format("{:>10}  {:>10}  {:>6}  {:<6}  {}  {}\n", h.dwSize, h.dwPackedSize,
                           ratio_text(h.dwSize, h.dwPackedSize), method_name(h.cPackType), stamp,
                           printable(utf8_from_cp437(member_name(h))));
        size += h.dwSize;
        packed += h.dwPackedSize;
    }
    out += fmt::format("{:>10}  {:>10}  {:>6}  {} member{}\n", size, packed, ratio_text(size, packed),
                       members.size(), members.size() == 1 ? "" : "s");
    return out;
}

nlohmann::json listing_json(const std::string& library, const std::vector<tagModuleHeader>& members) {
    nlohmann::json list = nlohmann::json::array();
    int64_t size = 0, packed = 0;
    for (const tagModuleHeader& h : members) {
        list.push_back({{"name", utf8_from_cp437(member_name(h))},
                        {"method", method_name(h.cPackType)},
                        {"size", h.dwSize},
                        {"packed", h.dwPackedSize},
                        {"date", dos_datetime_text(h.usDate, h.usTime)},
                        {"dos_date", h.usDate},
                        {"dos_time", h.usTime}});
        size += h.dwSize;
        packed += h.dwPackedSize;
    }
    return {{"library", library},
            {"members", std::move(list)},
            {"totals", {{"members", members.size()}, {"size", size}, {"packed", packed}}}};
}

}  // namespace vond::cli
