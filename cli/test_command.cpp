// test: every compressed file and library member decoded to nowhere; which
// of the two a file is, its signature tells.
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "cli/sniff.h"
#include "cli/text.h"
#include "io/lzfile.h"
#include "platform/file.h"
#include "platform/fsat.h"

namespace vond::cli {

namespace {

struct Tally {
    int files = 0, members = 0, failed = 0;
    nlohmann::json items = nlohmann::json::array();
};

void say_ok(Run& run, const std::string& item, bool ok) {
    if (run.console.options().verbose && !run.args.json) fmt::print("{}: {}\n", printable(item), ok ? "OK" : "FAILED");
}

// Expands a compressed file into the null device.  @return its size, or -1
// (reported).
int64_t test_compressed(Run& run, const std::string& path) {
    Console& con = run.console;
    const int in_fd = platform::file_open_read(path.c_str());
    const int null_fd = platform::open_null_sink();
    BFILE* in = in_fd >= 0 ? bdopen(in_fd, kBRead) : nullptr;
    BFILE* out = null_fd >= 0 ? bdopen(null_fd, kBWrite) : nullptr;
    int64_t size = -1;
    if (in && out) {
        const int32_t r = lz_expand_stream(in, INT64_MAX, out);
        if (r >= 0) size = r;
        else if (berror(in)) con.error(Exit::Io, path, "read failed");
        else con.error(Exit::Corrupt, path, "corrupt compressed data");
    } else {
        con.error(Exit::Io, path, in ? "no null device" : std::strerror(errno));
    }
    if (in) bclose(in);
    if (out) bclose(out);
    if (in_fd >= 0) platform::file_close(in_fd);
    if (null_fd >= 0) platform::file_close(null_fd);
    return size;
}

void test_library(Run& run, const std::string& path, Tally& tally) {
    LibSession session(run, LibCommand::kTest, path);
    const LibResult r = lib_test(path.c_str(), {"*"}, session.options());
    session.finish(r);
    nlohmann::json members = nlohmann::json::array();
    bool all_ok = r.result == 0;
    for (const LibSession::Seen& s : session.seen()) {
        const bool ok = s.outcome == Outcome::kTested;
        ++tally.members;
        if (!ok) ++tally.failed;
        all_ok = all_ok && ok;
        say_ok(run, fmt::format("{}: {}", path, s.name), ok);
        members.push_back({{"name", utf8_from_cp437(s.name)}, {"ok", ok}, {"size", s.size}});
    }
    // A library that can't be walked to its end is a failure of its own.
    if (r.result != 0 && session.seen().empty()) ++tally.failed;
    tally.items.push_back({{"file", path}, {"kind", "library"}, {"ok", all_ok}, {"members", std::move(members)}});
}

}  // namespace

void cmd_test(Run& run) {
    Console& con = run.console;
    if (run.args.operands.empty()) {
        con.error(Exit::Usage, "", "test needs at least one FILE or LIB (see 'vond test --help')");
        return;
    }
    Tally tally;
    for (const std::string& path : run.args.operands) {
        const Sniffed what = sniff(path);
        switch (what.kind) {
            case Kind::kCompressed: {
                const int64_t size = test_compressed(run, path);
                ++tally.files;
                if (size < 0) ++tally.failed;
                say_ok(run, path, size >= 0);
                nlohmann::json item = {{"file", path}, {"kind", "compressed"}, {"ok", size >= 0}};
                if (size >= 0) item["size"] = size;
                tally.items.push_back(std::move(item));
                break;
            }
            case Kind::kLibrary:
                test_library(run, path, tally);
                break;
            case Kind::kOther:
                ++tally.failed;
                con.error(Exit::Corrupt, path, "neither a compressed file nor a library");
                tally.items.push_back({{"file", path}, {"kind", "unknown"}, {"ok", false}});
                break;
            case Kind::kUnreadable:
                ++tally.failed;
                con.error(Exit::Io, path, what.err ? std::strerror(what.err) : "not a regular file");
                tally.items.push_back({{"file", path}, {"kind", "unreadable"}, {"ok", false}});
                break;
        }
    }
    if (run.args.json) {
        const nlohmann::json out = {{"files", std::move(tally.items)},
                                    {"totals", {{"files", tally.files}, {"members", tally.members}, {"failed", tally.failed}}}};
        fmt::print("{}\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else if (!con.options().verbose && !con.options().quiet) {
        fmt::print("{} compressed file{} and {} member{} tested: {}\n", tally.files, tally.files == 1 ? "" : "s",
                   tally.members, tally.members == 1 ? "" : "s",
                   tally.failed == 0 ? "all OK" : fmt::format("{} failed", tally.failed));
    }
}

}  // namespace vond::cli
