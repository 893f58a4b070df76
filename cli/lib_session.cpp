// The library manager's errors, results and reports as the tool shows them.
#include "cli/lib_session.h"

#include <cerrno>

#include <fmt/format.h>

#include "cli/text.h"
#include "platform/file.h"

namespace vond::cli {

std::string cause_text(const LibErrorInfo& e) {
    if (e.error == -EFBIG && e.subject == Subject::kFile) return "larger than a member can be (2 GiB)";
    if (e.error) return platform::error_text(e.error);
    if (e.verdict != Verdict::kGood) return verdict_text(e.verdict);
    return e.message;
}

LibSession::LibSession(Run& run, LibCommand command, std::string lib)
    : run_(run), command_(command), lib_(std::move(lib)) {}

LibOptions LibSession::options() {
    LibOptions o;
    o.match = Match::kDos;
    o.overwrite = run_.args.overwrite ? Overwrite::kReplace : Overwrite::kSkip;
    o.dry_run = run_.args.dry_run;
    o.workers = run_.workers;
    o.keep_created_library = false;
    o.on_error = [this](const LibErrorInfo& e) { on_error(e); };
    o.report = [this](const MemberReport& r) { on_report(r); };
    return o;
}

void LibSession::on_error(const LibErrorInfo& e) {
    Console& con = run_.console;
    messages_ = true;
    std::string subject;
    if (e.name && *e.name) subject = utf8_from_cp437(e.name);
    else if (e.subject == Subject::kOutput) subject = output_name_;
    else subject = lib_;
    if (e.subject == Subject::kFile && subject.starts_with("./")) subject.erase(0, 2);   // of the current directory
    const std::string cause = cause_text(e);
    if (e.verdict != Verdict::kGood) ++damaged_;
    // An error, or a warning that something given was passed over.
    bool error = true;
    Exit status = e.verdict != Verdict::kGood ? Exit::Corrupt : Exit::Io;
    switch (e.number) {
        case kErrDuplicate:
            // Adding, a duplicate stops the gathering and nothing is done;
            // elsewhere the second name is merely dropped.
            error = command_ == LibCommand::kAdd;
            status = error ? Exit::Usage : Exit::Partial;
            break;
        case kErrNoMatch:
        case kErrNoFiles:
            error = false;
            status = Exit::Partial;
            break;
        case kErrSkipped:
            // A name the library holds is its damage; a name given is skipped.
            error = e.subject == Subject::kMember;
            status = error ? Exit::Corrupt : Exit::Partial;
            break;
        case kErrInvalidLib:
        case kErrDecompress:
            status = Exit::Corrupt;
            break;
        default:
            break;
    }
    if (error) con.error(status, subject, cause);
    else con.warning(status, subject, cause);
}

void LibSession::on_report(const MemberReport& r) {
    Console& con = run_.console;
    const bool dry = run_.args.dry_run;
    const char* verb = nullptr;
    switch (r.outcome) {
        case Outcome::kAdded: verb = dry ? "would add" : "added"; break;
        case Outcome::kReplaced: verb = dry ? "would replace" : "replaced"; break;
        case Outcome::kDeleted: verb = dry ? "would delete" : "deleted"; break;
        case Outcome::kExtracted: verb = dry ? "would extract" : "extracted"; break;
        case Outcome::kExists:
            con.warning(Exit::Partial, utf8_from_cp437(r.name), "exists; not overwritten (-o replaces it)");
            break;
        case Outcome::kTested:
        case Outcome::kListed:
        case Outcome::kFailed: break;
    }
    if (verb) {
        std::string_view path = r.path ? r.path : "";
        if (path.starts_with("./")) path.remove_prefix(2);   // a file of the current directory
        const std::string from = path.empty() ? "" : fmt::format(" ({})", path);
        const std::string line = fmt::format("{} {}{}", verb, printable(utf8_from_cp437(r.name)), from);
        if (dry) fmt::print("{}\n", line);
        else if (con.options().verbose) con.note(line);
    }
    if (on_member_) on_member_(r);
    if (r.size > 0) done_ += r.size;
    con.progress(done_, total_, r.name);
}

void LibSession::finish(const LibResult& r) {
    run_.console.progress_end();
    if (r.result >= 0 || messages_) return;
    // A result that no error explained.
    run_.console.error(Exit::Io, lib_, fmt::format("failed ({})", r.result));
}

std::vector<std::string> patterns_or_all(const std::vector<std::string>& operands, std::size_t from) {
    std::vector<std::string> out(operands.begin() + static_cast<std::ptrdiff_t>(std::min(from, operands.size())),
                                 operands.end());
    if (out.empty()) out.push_back("*");
    return out;
}

}  // namespace vond::cli
