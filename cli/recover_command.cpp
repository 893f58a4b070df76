// recover: what a damaged library still holds, into a directory or a new
// library, with a report of every member found and of the bytes that held
// nothing recoverable, printed as the walk goes.
#include <fcntl.h>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "cli/listing.h"
#include "cli/text.h"
#include "include/vondapi.h"
#include "platform/file.h"

namespace vond::cli {

namespace {

// The report: a line per member and per lost range, then a summary; or one
// JSON object whose members are printed as they come.
class Report {
public:
    Report(Run& run, std::string lib) : run_(run), lib_(std::move(lib)) {}

    void member(const RecoveredMember& r) {
        start();
        const std::string name = utf8_from_cp437(r.name);
        if (json()) {
            nlohmann::json m = {{"name", name},
                                {"state", recovery_name(r.state)},
                                {"as", r.written_as ? nlohmann::json(utf8_from_cp437(r.written_as)) : nlohmann::json()},
                                {"method", method_name(r.method)},
                                {"size", r.size},
                                {"had", r.had},
                                {"offset", r.offset},
                                {"end", r.end},
                                {"found", r.found_by_scan ? "scan" : "chain"},
                                {"date", dos_datetime_text(r.date, r.time)},
                                {"dos_date", r.date},
                                {"dos_time", r.time}};
            if (r.error) m["error"] = platform::error_text(r.error);
            fmt::print("{}{}", members_++ ? "," : "", json_line(m));
            return;
        }
        std::string line = fmt::format("{:<8} {}", recovery_name(r.state), printable(name));
        if (r.written_as && name != r.written_as) line += fmt::format(" as {}", printable(utf8_from_cp437(r.written_as)));
        if (r.state == Recovery::kPartial)
            line += fmt::format(": {} of {} bytes{}", r.had, r.size, r.written_as ? "" : ", left out");
        if (r.state == Recovery::kFailed) line += fmt::format(": {}", platform::error_text(r.error));
        if (r.found_by_scan) line += fmt::format(" (found by a scan, at offset {})", r.offset);
        fmt::print("{}\n", line);
    }

    void lost(const LostRange& l) {
        start();
        if (json()) {
            // The members array is still open here, and a range printed now would land inside it.
            // finish prints them all after closing it.
            lost_.push_back(l);
            return;
        }
        // The end is exclusive: a range from 100 to 150 reads "offsets 100 to 149: 50 bytes".
        fmt::print("{:<8} offsets {} to {}: {} bytes that held nothing recoverable\n", "lost", l.from, l.to - 1,
                   l.to - l.from);
    }

    void finish(const RecoverResult& r) {
        // Opens the JSON object if neither a member nor a lost range did, so that an empty result
        // is still a whole object.
        start();
        if (json()) {
            nlohmann::json lost = nlohmann::json::array();
            for (const LostRange& l : lost_) lost.push_back({{"from", l.from}, {"to", l.to}, {"bytes", l.to - l.from}});
            const nlohmann::json totals = {{"whole", r.whole},           {"partial", r.partial},
                                           {"failed", r.failed},         {"lost_ranges", r.lost_ranges},
                                           {"lost_bytes", r.lost_bytes}, {"checks_ran_out", r.checks_ran_out}};
            fmt::print("],\"lost\":{},\"totals\":{}}}\n", json_line(lost), json_line(totals));
            return;
        }
        // Quiet drops this summary only; the lines for members and lost ranges are out by now, and
        // JSON is printed in full above.
        if (run_.console.options().quiet) return;
        fmt::print("{}: {}{} member{} recovered whole, {} in part{}; {} byte range{} ({} bytes) held nothing "
                   "recoverable\n",
                   printable(lib_), r.library_header ? "" : "no library header; ", r.whole, r.whole == 1 ? "" : "s",
                   r.partial, r.failed ? fmt::format(", {} not written", r.failed) : "", r.lost_ranges,
                   r.lost_ranges == 1 ? "" : "s", r.lost_bytes);
    }

private:
    bool json() const { return run_.args.json; }
    // JSON opens with the first thing it has to say, so that a library that
    // can't be opened prints nothing on standard output.
    void start() {
        // The text form has no opening, so started_ matters to JSON alone.
        if (started_ || !json()) return;
        started_ = true;
        fmt::print("{{\"library\":{},\"members\":[", json_line(lib_));
    }

    Run& run_;
    std::string lib_;
    bool started_ = false;
    int members_ = 0;
    std::vector<LostRange> lost_;
};

}  // namespace

void cmd_recover(Run& run) {
    const Args& a = run.args;
    Console& con = run.console;
    // The two tests are equal when both -d and -o are given or neither is, so this lets through
    // exactly one of them.
    if (a.operands.size() != 1 || a.directory.empty() == a.output.empty()) {
        con.error(Exit::Usage, "", "recover needs LIB and one of -d DIR and -o NEW (see 'vond recover --help')");
        return;
    }
    const std::string& lib = a.operands[0];
    LibSession session(run, LibCommand::kRecover, lib);
    RecoverOptions o;
    o.workers = run.workers;
    o.utf8_names = true;
    // Only the error hook is taken, not the session's options, so its ticker never starts; the
    // report callback below draws the progress instead.
    o.on_error = session.error_hook();
    if (!a.directory.empty()) {
        o.directory = a.directory;
        session.set_output_name(a.directory);
    } else {
        o.library = a.output;
        session.set_output_name(a.output);
    }
    platform::FileInfo info;
    // The size is the total for the progress line, or -1 for unknown when it can't be read.
    const int64_t total = platform::file_info_at(AT_FDCWD, lib.c_str(), true, info) == 0 ? info.size : -1;
    Report report(run, lib);
    o.report = [&](const RecoveredMember& r) {
        report.member(r);
        // The offset where the member ends serves as the position reached in the library.
        con.progress(r.end, total, r.name);
    };
    o.lost = [&](const LostRange& l) { report.lost(l); };
    const RecoverResult r = lib_recover(lib.c_str(), o);
    // finish would open the JSON object, so it is left out when the library could not be opened
    // and standard output stays empty.
    if (r.result != VOND_EXTRACT_CANT_OPEN) report.finish(r);
    // With 0 gathered the session prints no dry-run line; it speaks only if the result is negative
    // and no message has explained it.
    session.finish({r.result, 0});
    // The report tells the damage; the status says that there was some.
    if (r.partial > 0 || r.lost_ranges > 0) con.count(Exit::Corrupt);
}

}  // namespace vond::cli
