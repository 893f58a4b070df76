// The listing's table, names and JSON, printed as the walk goes.
#include "cli/listing.h"

#include <fmt/compile.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/text.h"

namespace vond::cli {

// Space saved, in per cent of the size; an empty member saves nothing.
std::string ratio_text(int64_t size, int64_t packed) {
    // This also keeps zero out of the division below. 1000 bytes packed to 250 give "75.0%"; a
    // member that grew from 100 to 110 gives "-10.0%".
    if (size <= 0) return "0.0%";
    return fmt::format(FMT_COMPILE("{:.1f}%"), 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(size)));
}

void print_table_head() {
    fmt::print("{:>10}  {:>10}  {:>6}  {:<6}  {:<10}  {:<8}  {}\n", "Size", "Packed", "Ratio", "Method", "Date", "Time",
               "Name");
}

namespace {

// A run of zero headers has a verdict of its own, so it counts as damage too.
bool is_damaged(const MemberReport& r) { return r.verdict != Verdict::kGood; }


}  // namespace

std::string member_label(const MemberReport& r) {
    // A run has no name to show: three headers at offset 512 read "(3 headers of zeros at offset
    // 512)".
    if (r.verdict == Verdict::kZeroRun)
        return fmt::format("({} header{} of zeros at offset {})", r.count, r.count == 1 ? "" : "s", r.offset);
    return printable(utf8_from_cp437(r.name));
}

const char* method_name(char cPackType) { return cPackType == kPackStored ? "stored" : "LZW"; }

Listing::Listing(Form form, std::string library) : form_(form), library_(std::move(library)) {
    if (form_ == Form::kTable)
        print_table_head();
    else if (form_ == Form::kJson)
        fmt::print("{{\"library\":{},\"members\":[", json_line(library_));
}

void Listing::member(const MemberReport& r) {
    const bool bad = is_damaged(r);
    if (bad) ++damaged_;
    // Sizes of a damaged member can't be trusted: they add nothing.
    const bool counted = !bad;
    if (counted) {
        size_ += r.size;
        packed_ += r.packed_size;
    }
    ++members_;
    switch (form_) {
        case Form::kBare:
            if (r.verdict != Verdict::kZeroRun) fmt::print("{}\n", list_line(printable(utf8_from_cp437(r.name))));
            break;
        case Form::kTable: {
            const std::string mark = bad ? fmt::format("  (damaged: {})", verdict_text(r.verdict)) : "";
            // A row a member: its format compiled, not parsed again for every member.
            fmt::print(FMT_COMPILE("{:>10}  {:>10}  {:>6}  {:<6}  {}  {}{}\n"), r.size, r.packed_size,
                       bad ? "-" : ratio_text(r.size, r.packed_size), method_name(r.method),
                       dos_datetime_text(r.date, r.time), member_label(r), mark);
            break;
        }
        case Form::kJson: {
            nlohmann::json m = {{"name", utf8_from_cp437(r.name)},
                                {"method", method_name(r.method)},
                                {"size", r.size},
                                {"packed", r.packed_size},
                                {"date", dos_datetime_text(r.date, r.time)},
                                {"dos_date", r.date},
                                {"dos_time", r.time},
                                {"ok", !bad}};
            if (bad) m["damage"] = verdict_text(r.verdict);
            if (r.verdict == Verdict::kZeroRun) m["count"] = r.count;
            fmt::print("{}{}", members_ > 1 ? "," : "", json_line(m));
            break;
        }
    }
}

void Listing::finish() {
    if (form_ == Form::kTable) {
        // The ratio comes from the sums, not from an average of the rows: 100 packed to 50 and 900
        // packed to 90 give 1000 and 140, so "86.0%" and not 70.
        fmt::print("{:>10}  {:>10}  {:>6}  {} member{}\n", size_, packed_, ratio_text(size_, packed_), members_,
                   members_ == 1 ? "" : "s");
    } else if (form_ == Form::kJson) {
        const nlohmann::json totals = {{"members", members_}, {"size", size_}, {"packed", packed_}, {"damaged", damaged_}};
        // Closes the members array and, after the totals, the object that the constructor opened.
        fmt::print("],\"totals\":{}}}\n", json_line(totals));
    }
}

}  // namespace vond::cli
