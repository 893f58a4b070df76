// The library manager's errors, results and reports as the tool shows them.
#include "cli/lib_session.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/dirsearch.h"

namespace vond::cli {

LibSession::LibSession(Run& run, LibCommand command, std::string lib, std::vector<std::string> names)
    : run_(run), command_(command), lib_(std::move(lib)), names_(std::move(names)) {}

LibOptions LibSession::options() {
    LibOptions o;
    o.match = Match::kDos;
    o.overwrite = run_.args.overwrite ? Overwrite::kReplace : Overwrite::kSkip;
    o.dry_run = run_.args.dry_run;
    o.workers = run_.workers;
    o.on_error = [this](int errnum, const char* message, const char* name) { on_error(errnum, message, name); };
    o.report = [this](const MemberReport& r) { on_report(r); };
    return o;
}

void LibSession::on_error(int errnum, const char* message, const char* name) {
    Console& con = run_.console;
    messages_ = true;
    // Errors of the library as a whole carry no name: the library is meant.
    const std::string subject = name ? name : lib_;
    const bool walking = command_ == LibCommand::kExtract || command_ == LibCommand::kTest;
    switch (errnum) {
        case kErrDuplicate:
            // Adding, a duplicate stops the gathering and nothing is done;
            // elsewhere the second name is merely dropped.
            if (command_ == LibCommand::kAdd) con.error(Exit::Usage, subject, message);
            else con.warning(Exit::Partial, subject, message);
            break;
        case kErrNoMatch:
        case kErrNoFiles:
            con.warning(Exit::Partial, subject, message);
            break;
        case kErrSkipped: {
            // A name of the command line that can't be a member's is dropped;
            // in a walk over a library, a member's own name that is unsafe.
            const bool given = std::find(names_.begin(), names_.end(), subject) != names_.end();
            if (walking && !given) {
                con.error(Exit::Corrupt, subject, fmt::format("{} (unsafe member name)", message));
            } else {
                con.warning(Exit::Partial, subject, message);
                dropped_.push_back(subject);
            }
            break;
        }
        case kErrInvalidLib:
        case kErrDecompress:
            con.error(Exit::Corrupt, subject, message);
            break;
        default:
            con.error(Exit::Io, subject, message);
            break;
    }
}

void LibSession::on_report(const MemberReport& r) {
    Console& con = run_.console;
    const bool dry = run_.args.dry_run;
    seen_.push_back({r.name, r.size, r.outcome});
    const char* verb = nullptr;
    switch (r.outcome) {
        case Outcome::kAdded: verb = dry ? "would add" : "added"; break;
        case Outcome::kReplaced: verb = dry ? "would replace" : "replaced"; break;
        case Outcome::kDeleted: verb = dry ? "would delete" : "deleted"; break;
        case Outcome::kExtracted: verb = dry ? "would extract" : "extracted"; break;
        case Outcome::kExists:
            con.warning(Exit::Partial, r.name, "exists; not overwritten (-o replaces it)");
            break;
        case Outcome::kTested:
        case Outcome::kFailed: break;
    }
    if (verb) {
        std::string_view path = r.path ? r.path : "";
        if (path.starts_with("./")) path.remove_prefix(2);   // a file of the current directory
        const std::string from = path.empty() ? "" : fmt::format(" ({})", path);
        const std::string line = fmt::format("{} {}{}", verb, r.name, from);
        if (dry) fmt::print("{}\n", line);
        else if (con.options().verbose) con.note(line);
    }
    done_ += r.size;
    con.progress(done_, total_, r.name);
}

void LibSession::finish(const LibResult& r) {
    run_.console.progress_end();
    if (r.result >= 0 || messages_) return;
    // A result that no error explained (the core reports some only so).
    Console& con = run_.console;
    switch (r.result) {
        case -4: con.error(Exit::Io, lib_, "can be neither opened nor created"); break;
        case -6:
        case -2: con.error(Exit::Corrupt, lib_, lib_error_message(kErrInvalidLib)); break;
        default: con.error(Exit::Io, lib_, fmt::format("failed ({})", r.result)); break;
    }
}

void LibSession::warn_unmatched(const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
        if (std::find(dropped_.begin(), dropped_.end(), p) != dropped_.end()) continue;   // told already
        bool matched = false;
        for (const Seen& s : seen_)
            if (platform::dos_match(p.c_str(), s.name.c_str())) {
                matched = true;
                break;
            }
        if (!matched) run_.console.warning(Exit::Partial, p, lib_error_message(kErrNoMatch));
    }
}

std::vector<std::string> patterns_or_all(const std::vector<std::string>& operands, std::size_t from) {
    std::vector<std::string> out(operands.begin() + static_cast<std::ptrdiff_t>(std::min(from, operands.size())),
                                 operands.end());
    if (out.empty()) out.push_back("*");
    return out;
}

}  // namespace vond::cli
