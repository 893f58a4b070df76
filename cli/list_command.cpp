// list: the table of contents, whole or the members that patterns select.
#include <fmt/format.h>

#include "cli/args.h"
#include "cli/listing.h"
#include "cli/text.h"
#include "platform/dirsearch.h"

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
    const std::string& lib = a.operands[0];
    std::vector<tagModuleHeader> headers;
    const int32_t n = lib_table_of_contents(lib.c_str(), headers);
    if (n == -4) {
        con.error(Exit::Io, lib, lib_error_message(kErrCantOpen));
        return;
    }
    if (n < 0) {
        con.error(n == -6 ? Exit::Corrupt : Exit::Io, lib,
                  lib_error_message(n == -6 ? kErrInvalidLib : kErrNoMemory));
        return;
    }

    const std::vector<std::string> patterns(a.operands.begin() + 1, a.operands.end());
    std::vector<tagModuleHeader> shown;
    std::vector<bool> used(patterns.size(), false);
    for (const tagModuleHeader& h : headers) {
        const std::string name = member_name(h);
        bool selected = patterns.empty();
        for (std::size_t i = 0; i < patterns.size(); ++i)
            if (platform::dos_match(patterns[i].c_str(), name.c_str())) selected = used[i] = true;
        if (selected) shown.push_back(h);
    }
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (!used[i]) con.warning(Exit::Partial, patterns[i], lib_error_message(kErrNoMatch));

    if (a.json) {
        fmt::print("{}\n", listing_json(lib, shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (a.bare) {
        for (const tagModuleHeader& h : shown) fmt::print("{}\n", printable(utf8_from_cp437(member_name(h))));
    } else {
        fmt::print("{}", listing_table(shown));
    }
}

}  // namespace vond::cli
