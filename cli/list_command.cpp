// list: the members that patterns select (all without one), as the walk
// sees them, damaged ones marked.
#include <optional>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "cli/listing.h"
#include "include/vondapi.h"

namespace vond::cli {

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
