// The library manager's errors, results and reports as the tool shows them.
#include "cli/lib_session.h"

#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "cli/sniff.h"
#include "cli/text.h"
#include "platform/dirsearch.h"
#include "platform/file.h"

namespace vond::cli {

std::string cause_text(const LibErrorInfo& e) {
    if (e.subject == Subject::kFile) {
        if (e.error == -EFBIG) return "larger than a member can be (2 GiB)";
        if (e.error == -EISDIR)
            return fmt::format("is a directory (members have no folders; add '{}/*')", e.name ? e.name : "DIR");
    }
    if (e.number == kErrNoMatch && e.subject == Subject::kName)
        return e.error == -ENOENT ? "matches no file" : "matches no member";
    if (e.error) return platform::error_text(e.error);
    if (e.verdict != Verdict::kGood) return verdict_text(e.verdict);
    return e.message;
}

std::string library_kind_text(const std::string& path) {
    switch (sniff(path).kind) {
        case Kind::kCompressed: return "is a compressed file: use expand";
        case Kind::kLibrary: return "is a library";
        default: return "is not a library";
    }
}

LibSession::LibSession(Run& run, LibCommand command, std::string lib)
    : run_(run), command_(command), lib_(lib == "-" ? "standard input" : std::move(lib)) {}

bool read_once(const std::string& operand) {
    if (operand == "-") return true;
    platform::FileInfo info;
    if (platform::file_info_at(platform::kCurrentDir, operand.c_str(), true, info) != 0) return false;
    return info.kind == platform::FileKind::kSpecial;
}

int copy_once_read(const std::string& operand) {
    // A library or a list in memory, at most as large as a library can be.
    constexpr int64_t kMaxCopy = int64_t{INT32_MAX} * 2;
    if (operand == "-") return platform::copy_to_memory_file(0, kMaxCopy);
    platform::Fd in(platform::open_stream(operand.c_str()));
    if (!in) return in.get();
    return platform::copy_to_memory_file(in.get(), kMaxCopy);
}

bool LibSession::take_stdin(std::vector<std::string>& operands, bool library_first) {
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const bool library = library_first && i == 0 && read_once(operands[i]);
        if (!library && operands[i] != "@-") continue;
        platform::Fd copy;
        if (library && operands[i] != "-") {
            copy = platform::Fd(copy_once_read(operands[i]));
            if (!copy) {
                run_.console.error(Exit::Io, operands[i], platform::error_text(copy.get()));
                return false;
            }
        } else if (!stdin_copy_) {
            stdin_copy_ = platform::Fd(copy_once_read("-"));
            if (!stdin_copy_) {
                run_.console.error(Exit::Io, "standard input", platform::error_text(stdin_copy_.get()));
                return false;
            }
        }
        if (copy) named_copy_ = std::move(copy);
        std::string name = library ? std::string() : std::string("@");
        name.append(platform::fd_path(library && operands[i] != "-" ? named_copy_.get() : stdin_copy_.get()));
        operands[i] = std::move(name);
    }
    return true;
}

std::vector<std::string> LibSession::patterns(const std::vector<std::string>& operands, std::size_t from) {
    std::vector<std::string> out(operands.begin() + static_cast<std::ptrdiff_t>(std::min(from, operands.size())),
                                 operands.end());
    every_member_ = out.empty();
    if (every_member_) out.push_back("*");
    return out;
}

LibOptions LibSession::options() {
    LibOptions o;
    o.match = Match::kDos;
    o.overwrite = run_.args.overwrite ? Overwrite::kReplace : Overwrite::kSkip;
    o.dry_run = run_.args.dry_run;
    o.sync = run_.args.sync;
    o.workers = run_.workers;
    o.utf8_names = true;
    o.name_lists = true;
    o.quoted_lines = true;
    o.lists_from_cwd = true;
    o.literal_names = true;
    o.short_names = run_.args.short_names;
    o.member_as = run_.args.as_name;
    // A command that ends with an error leaves every library as it was.
    o.fails_command = [this](const LibErrorInfo& e) { return judge(e).error; };
    o.on_error = error_hook();
    o.report = [this](const MemberReport& r) { on_report(r); };
    if (run_.console.options().progress) {
        o.progress = &progress_;
        if (!ticker_)
            ticker_.emplace(run_.console,
                            [this] {
                                // Nothing to draw before the core knows what it works through.
                                const int64_t total = progress_.total.load();
                                return std::pair<int64_t, int64_t>(total < 0 ? -1 : progress_.done.load(), total);
                            },
                            [this] {
                                std::lock_guard lock(name_mutex_);
                                return last_name_;
                            });
    }
    return o;
}

namespace {

// A path as messages show it: one of the current directory without "./".
std::string shown_path(std::string_view path) {
    if (path.starts_with("./")) path.remove_prefix(2);
    return std::string(path);
}

}  // namespace

LibSession::Judgement LibSession::judge(const LibErrorInfo& e) const {
    Judgement j{true, e.verdict != Verdict::kGood ? Exit::Corrupt : Exit::Io, cause_text(e)};
    const char* name = e.name ? e.name : "";
    switch (e.number) {
        case kErrDuplicate:
            // Adding, a name twice fails the command; elsewhere the second
            // name is merely dropped.
            j.error = command_ == LibCommand::kAdd;
            j.status = j.error ? Exit::Usage : Exit::Partial;
            if (e.first && e.again) j.cause = fmt::format("same member name as {}", shown_path(e.first));
            break;
        case kErrNoMatch:
        case kErrNoFiles:
            // A file named that is not there is missing; a pattern that
            // matches nothing, or a name no member has, is passed over.
            j.error = e.error == -ENOENT && !platform::has_wildcards(name);
            if (j.error) j.cause = platform::error_text(-ENOENT);
            j.status = j.error ? Exit::Io : Exit::Partial;
            break;
        case kErrSkipped:
            // A name the library holds is its damage; a name given is skipped.
            j.error = e.subject == Subject::kMember;
            j.status = j.error ? Exit::Corrupt : Exit::Partial;
            break;
        case kErrCantOpen:
            // A directory named where files are gathered is passed over.
            if (e.subject == Subject::kFile && e.error == -EISDIR && !e.origin) {
                j.error = false;
                j.status = Exit::Partial;
            }
            // The library a command reads or deletes from is not there (an
            // add would make it; recovery reads any file).
            if (e.subject == Subject::kLibrary && e.error == -ENOENT && command_ != LibCommand::kAdd &&
                command_ != LibCommand::kRecover)
                j.cause = "no such library";
            break;
        case kErrInvalidLib:
            if (!e.name && e.verdict == Verdict::kGood) j.cause = library_kind_text(lib_);
            j.status = Exit::Corrupt;
            break;
        case kErrDecompress:
            j.status = Exit::Corrupt;
            break;
        case kErrFatal:
            if (run_.args.dry_run) j.cause = "the update would fail; nothing was written";
            break;
        case kWarnChanged:          // added as it was read
            j.error = false;
            j.status = Exit::Partial;
            break;
        default:
            break;
    }
    // Left out, as it must be: nothing lost.
    if (e.error == platform::kErrIsTheLibrary) j.error = false;
    return j;
}

void LibSession::on_error(const LibErrorInfo& e) {
    Console& con = run_.console;
    std::string subject;
    // Members' names are code page 437; names of files and names given are
    // the UTF-8 they were found or typed as.
    if (e.name && *e.name)
        subject = e.subject == Subject::kMember || e.member_named ? printable(utf8_from_cp437(e.name)) : e.name;
    else if (e.subject == Subject::kOutput) subject = output_name_;
    else subject = lib_;
    if (e.subject == Subject::kFile && subject.starts_with("./")) subject.erase(0, 2);   // of the current directory
    if (e.origin) subject = fmt::format("{}: {}", e.origin, subject);         // which line of which list
    // Every member of a library that has none: nothing was asked for that
    // is not there.
    if (every_member_ && e.number == kErrNoMatch && e.subject == Subject::kName && e.name &&
        std::string_view(e.name) == "*")
        return;
    if (e.error == platform::kErrIsTheLibrary) {    // left out, as it must be: nothing lost
        if (con.options().verbose) con.note(fmt::format("{}: left out: it is the library itself", subject));
        return;
    }
    messages_ = true;
    const Judgement j = judge(e);
    if (e.verdict != Verdict::kGood) ++damaged_;
    if (e.subject == Subject::kLibrary) library_problem_ = cause_text(e);
    // Two files for one member name: the second, and the first it meets.
    if (e.number == kErrDuplicate && e.first && e.again)
        subject = e.origin ? fmt::format("{}: {}", e.origin, shown_path(e.again)) : shown_path(e.again);
    if (j.error) con.error(j.status, subject, j.cause);
    else con.warning(j.status, subject, j.cause);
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
    if (verb && dry) ++would_[static_cast<int>(r.outcome)];
    if (verb) {
        std::string_view path = r.path ? r.path : "";
        if (path.starts_with("./")) path.remove_prefix(2);   // a file of the current directory
        const std::string from = path.empty() ? "" : fmt::format(" ({})", path);
        const std::string line = fmt::format("{} {}{}", verb, printable(utf8_from_cp437(r.name)), from);
        if (dry && !run_.args.json) fmt::print("{}\n", line);
        else if (con.options().verbose) con.note(line);
    }
    if (on_member_) on_member_(r);
    std::string name = printable(utf8_from_cp437(r.name));
    if (run_.console.options().progress) con.progress(progress_.done.load(), progress_.total.load(), name);
    std::lock_guard lock(name_mutex_);
    last_name_ = std::move(name);
}

void LibSession::finish(const LibResult& r) {
    ticker_.reset();
    if (run_.args.dry_run && !run_.args.json && r.result == 0 && r.gathered > 0) say_dry_run();
    if (r.result >= 0 || messages_) return;
    // A result that no error explained.
    run_.console.error(Exit::Io, lib_, fmt::format("failed ({})", r.result));
}

void LibSession::say_dry_run() const {
    auto count = [this](Outcome o) { return would_[static_cast<int>(o)]; };
    auto members = [](int n) { return fmt::format("{} member{}", n, n == 1 ? "" : "s"); };
    std::string what;
    switch (command_) {
        case LibCommand::kAdd:
            what = fmt::format("would add {} and replace {}", members(count(Outcome::kAdded)),
                               members(count(Outcome::kReplaced)));
            break;
        case LibCommand::kDelete: what = fmt::format("would delete {}", members(count(Outcome::kDeleted))); break;
        case LibCommand::kExtract:
            what = fmt::format("would extract {}", members(count(Outcome::kExtracted)));
            break;
        default: return;
    }
    fmt::print("{}; nothing was written\n", what);
}


}  // namespace vond::cli
