// list: the members that patterns select (all without one), as the walk
// sees them, damaged ones marked.
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "cli/listing.h"
#include "cli/compressed_probe.h"
#include "cli/sniff.h"
#include "cli/text.h"
#include "include/vondapi.h"
#include "platform/file.h"

namespace vond::cli {

namespace {

// A compressed file's line: its expanded size (one expansion to nowhere),
// its own size, the ratio and its date, as a member's would be.
void list_compressed(Run& run, const std::string& path, const std::string& shown) {
    const Args& a = run.args;
    Console& con = run.console;
    if (a.operands.size() > 1) {
        con.error(Exit::Usage, shown, "is a compressed file: it has no members to select");
        return;
    }
    const CompressedProbe p = probe_compressed(path);
    if (p.error || p.corrupt) {
        con.error(p.error ? Exit::Io : Exit::Corrupt, shown,
                  p.error ? platform::error_text(p.error) : p.why);
        return;
    }
    if (a.bare) {
        fmt::print("{}\n", printable(shown));
    } else if (a.json) {
        const nlohmann::json item = {{"file", shown},          {"kind", "compressed"},
                                     {"size", p.size},         {"packed", p.length},
                                     {"date", dos_datetime_text(p.stamp.wDate, p.stamp.wTime)},
                                     {"dos_date", p.stamp.wDate}, {"dos_time", p.stamp.wTime}};
        fmt::print("{}\n", json_line(item));
    } else {
        print_table_head();
        fmt::print("{:>10}  {:>10}  {:>6}  {:<6}  {}  {}\n", p.size, p.length, ratio_text(p.size, p.length), "LZW",
                   dos_datetime_text(p.stamp.wDate, p.stamp.wTime), printable(shown));
    }
    if (p.trailing > 0)
        con.warning(Exit::Partial, shown, fmt::format("{} byte{} after the end of the compressed data", p.trailing,
                                                     p.trailing == 1 ? "" : "s"));
}

}  // namespace

void cmd_list(Run& run) {
    const Args& a = run.args;
    Console& con = run.console;
    if (a.operands.empty()) {
        con.error(Exit::Usage, "", "list needs LIB (see 'vond list --help')");
        return;
    }
    if (a.bare && a.json) {
        con.error(Exit::Usage, "", "-1 and --json exclude each other");
        return;
    }
    std::vector<std::string> operands = a.operands;
    LibSession session(run, LibCommand::kList, operands[0]);
    if (!session.take_stdin(operands, true)) return;
    const std::string& lib = operands[0];
    if (sniff(lib).kind == Kind::kCompressed) {
        list_compressed(run, lib, session.library());
        return;
    }
    // The listing starts with the first member: a library that can't be
    // opened prints nothing on standard output.
    std::optional<Listing> listing;
    const Listing::Form form = a.json ? Listing::Form::kJson : a.bare ? Listing::Form::kBare : Listing::Form::kTable;
    auto start = [&] {
        if (!listing) listing.emplace(form, session.library());
    };
    session.on_member([&](const MemberReport& r) {
        start();
        listing->member(r);
    });
    const LibResult r = lib_list(lib.c_str(), session.patterns(operands, 1), session.options());
    if (r.result == VOND_EXTRACT_CANT_OPEN || r.result == VOND_EXTRACT_NOT_LIBRARY) {
        session.finish(r);
        return;
    }
    start();
    listing->finish();
    session.finish(r);
    if (listing->damaged() > 0)
        con.error(Exit::Corrupt, session.library(),
                  fmt::format("{} damaged member{} (marked in the listing)", listing->damaged(),
                              listing->damaged() == 1 ? "" : "s"));
}

}  // namespace vond::cli
