// test: every compressed file and library member decoded to nowhere; which
// of the two a file is, its signature tells.  Results are printed as they
// come, JSON too, so memory stays the same whatever the files hold.
#include <fcntl.h>

#include <climits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/compressed_probe.h"
#include "cli/lib_session.h"
#include "cli/listing.h"
#include "cli/sniff.h"
#include "cli/text.h"
#include "platform/file.h"

namespace vond::cli {

namespace {

// The results, printed as they come: -v lines or JSON items.
class Tally {
public:
    explicit Tally(Run& run) : run_(run) {
        if (json()) fmt::print("{{\"files\":[");
    }

    bool json() const { return run_.args.json; }

    // One compressed file or one library, opened in the JSON output; the
    // members of a library follow, then close().
    void open_item(const nlohmann::json& item) {
        if (!json()) return;
        nlohmann::json head = item;
        head.erase("members");
        std::string text = json_line(head);
        text.pop_back();                    // the closing brace: members follow
        fmt::print("{}{},\"members\":[", items_++ ? "," : "", text);
        members_in_item_ = 0;
        item_failures_ = 0;
    }
    void close_item(bool ok, const std::string& problem) {
        if (!json()) return;
        fmt::print("],\"ok\":{}", ok ? "true" : "false");
        if (!problem.empty()) fmt::print(",\"damage\":{}", json_line(problem));
        fmt::print("}}");
    }

    void file(const std::string& path, const nlohmann::json& item, bool ok) {
        ++files_;
        other(path, item, ok);
    }
    // A file that is neither: failed, and no compressed file either.
    void other(const std::string& path, const nlohmann::json& item, bool ok) {
        if (!ok) ++failed_;
        say(path, ok);
        if (json()) fmt::print("{}{}", items_++ ? "," : "", json_line(item));
    }

    void member(const std::string& lib, const MemberReport& r) {
        const bool ok = r.outcome == Outcome::kTested;
        ++members_;
        if (!ok) {
            ++failed_;
            ++item_failures_;
        }
        const std::string name = utf8_from_cp437(r.name);
        say(fmt::format("{}: {}", lib, member_label(r)), ok);
        if (!json()) return;
        nlohmann::json m = {{"name", name}, {"ok", ok}, {"size", r.size}};
        if (!ok && r.verdict != Verdict::kGood) m["damage"] = verdict_text(r.verdict);
        if (!ok && r.error) m["error"] = platform::error_text(r.error);
        fmt::print("{}{}", members_in_item_++ ? "," : "", json_line(m));
    }

    // A library that failed as a whole, not by a member of it (damage after
    // its last member, or one that could not be opened or read).
    void library_failed() {
        if (item_failures_ == 0) ++failed_;
    }

    void finish() {
        const Console& con = run_.console;
        if (json()) {
            const nlohmann::json totals = {{"files", files_}, {"members", members_}, {"failed", failed_}};
            fmt::print("],\"totals\":{}}}\n", json_line(totals));
        } else if (!con.options().verbose && !con.options().quiet) {
            fmt::print("{} compressed file{} and {} member{} tested: {}\n", files_, files_ == 1 ? "" : "s", members_,
                       members_ == 1 ? "" : "s", failed_ == 0 ? "all OK" : fmt::format("{} failed", failed_));
        }
    }

private:
    void say(const std::string& item, bool ok) {
        if (run_.console.options().verbose && !json()) fmt::print("{}: {}\n", printable(item), ok ? "OK" : "FAILED");
    }

    Run& run_;
    int files_ = 0, members_ = 0, failed_ = 0;
    int items_ = 0, members_in_item_ = 0, item_failures_ = 0;
};

// Expands a compressed file into the null device, then checks that nothing
// follows its stream.  @return whether it passed (failures reported).
bool test_compressed(Run& run, const std::string& path, const std::string& shown, nlohmann::json& item) {
    Console& con = run.console;
    const CompressedProbe p = probe_compressed(path);
    if (p.error) {
        con.error(Exit::Io, shown, platform::error_text(p.error));
        return false;
    }
    if (p.corrupt) {
        con.error(Exit::Corrupt, shown, p.why);
        return false;
    }
    item["size"] = p.size;
    if (p.trailing > 0) {
        item["trailing"] = p.trailing;
        con.warning(Exit::Partial, shown, fmt::format("{} byte{} after the end of the compressed data", p.trailing,
                                                     p.trailing == 1 ? "" : "s"));
    }
    return true;
}

void test_library(Run& run, const std::string& path, const std::string& shown, Tally& tally) {
    LibSession session(run, LibCommand::kTest, shown);
    tally.open_item({{"file", shown}, {"kind", "library"}});
    session.on_member([&](const MemberReport& r) { tally.member(shown, r); });
    const LibResult r = lib_test(path.c_str(), session.patterns({}, 0), session.options());
    session.finish(r);
    // What the library's members did not show: damage after them, a
    // library that could not be opened or read.
    const bool ok = r.result == 0;
    if (!ok) tally.library_failed();
    tally.close_item(ok, session.library_problem());
}

}  // namespace

void cmd_test(Run& run) {
    Console& con = run.console;
    if (run.args.operands.empty()) {
        con.error(Exit::Usage, "", "test needs at least one FILE or LIB (see 'vond test --help')");
        return;
    }
    Tally tally(run);
    platform::Fd stdin_copy, copy;
    for (const std::string& operand : run.args.operands) {
        // Standard input, a pipe or a device is read into memory first: it
        // can't be read twice by its name.
        std::string path = operand;
        const std::string shown = operand == "-" ? "standard input" : operand;
        if (read_once(operand)) {
            platform::Fd& held = operand == "-" ? stdin_copy : copy;
            if (!held || operand != "-") held = platform::Fd(copy_once_read(operand));
            if (!held) {
                con.error(Exit::Io, shown, platform::error_text(held.get()));
                continue;
            }
            (void)platform::seek(held.get(), 0, SEEK_SET);
            path = platform::fd_path(held.get());
        }
        const Sniffed what = sniff(path);
        switch (what.kind) {
            case Kind::kCompressed: {
                nlohmann::json item = {{"file", shown}, {"kind", "compressed"}};
                const bool ok = test_compressed(run, path, shown, item);
                item["ok"] = ok;
                tally.file(shown, item, ok);
                break;
            }
            case Kind::kLibrary:
                test_library(run, path, shown, tally);
                break;
            case Kind::kOther:
                con.error(Exit::Corrupt, shown, "neither a compressed file nor a library");
                tally.other(shown, {{"file", shown}, {"kind", "unknown"}, {"ok", false}}, false);
                break;
            case Kind::kUnreadable:
                con.error(Exit::Io, shown, platform::error_text(what.err));
                tally.other(shown, {{"file", shown}, {"kind", "unreadable"}, {"ok", false}}, false);
                break;
        }
    }
    tally.finish();
}

}  // namespace vond::cli
