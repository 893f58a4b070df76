// add, delete and extract: the library manager's operations with the
// tool's selection, overwrite rule, dry run and worker count.
#include <fcntl.h>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "platform/file.h"

namespace vond::cli {

namespace {

// A response file on standard input can't be read by name as it stands (a
// pipe), so "@-" reads it into a memory file first and names that.
constexpr int64_t kMaxNameList = int64_t{256} << 20;

bool needs(Run& run, std::size_t count, const char* what) {
    if (run.args.operands.size() >= count) return true;
    run.console.error(Exit::Usage, "", fmt::format("{} (see 'vond {} --help')", what, run.args.command));
    return false;
}

int64_t total_size(const std::string& lib) {
    int64_t total = 0;
    LibOptions o;
    o.match = Match::kDos;
    o.report = [&](const MemberReport& r) {
        if (r.size > 0) total += r.size;
    };
    return lib_list(lib.c_str(), {"*"}, o).result == 0 ? total : -1;
}

}  // namespace

void cmd_add(Run& run) {
    if (!needs(run, 2, "add needs LIB and at least one FILE, PATTERN or @LIST")) return;
    const std::string& lib = run.args.operands[0];
    std::vector<std::string> files(run.args.operands.begin() + 1, run.args.operands.end());
    platform::Fd stdin_list;
    for (std::string& f : files) {
        if (f != "@-") continue;
        if (!stdin_list) stdin_list = platform::Fd(platform::copy_to_memory_file(0, kMaxNameList));
        if (!stdin_list) {
            run.console.error(Exit::Io, "standard input", platform::error_text(stdin_list.get()));
            return;
        }
        f = std::string("@").append(platform::fd_path(stdin_list.get()));
    }
    LibSession session(run, LibCommand::kAdd, lib);
    session.finish(lib_add(lib.c_str(), files, session.options()));
}

void cmd_delete(Run& run) {
    if (!needs(run, 2, "delete needs LIB and at least one NAME")) return;
    const std::string& lib = run.args.operands[0];
    const std::vector<std::string> names(run.args.operands.begin() + 1, run.args.operands.end());
    LibSession session(run, LibCommand::kDelete, lib);
    session.finish(lib_delete(lib.c_str(), names, session.options()));
}

void cmd_extract(Run& run) {
    if (!needs(run, 1, "extract needs LIB")) return;
    const Args& a = run.args;
    const std::string& lib = a.operands[0];
    if (a.pipe && !a.directory.empty()) {
        run.console.error(Exit::Usage, "", "-p and -d exclude each other");
        return;
    }
    const std::vector<std::string> patterns = patterns_or_all(a.operands, 1);
    LibSession session(run, LibCommand::kExtract, lib);
    if (run.console.options().progress) session.set_total(a.operands.size() == 1 ? total_size(lib) : -1);
    LibOptions options = session.options();

    platform::Fd dir;
    if (!a.directory.empty()) {
        dir = platform::Fd(platform::open_directory(AT_FDCWD, a.directory.c_str()));
        if (!dir) {
            run.console.error(Exit::Io, a.directory, platform::error_text(dir.get()));
            return;
        }
        options.dir_fd = dir.get();
        session.set_output_name(a.directory);
    } else if (!a.pipe) {
        session.set_output_name(".");
    }
    session.finish(a.pipe ? lib_extract_to(lib.c_str(), patterns, 1, options)
                          : lib_extract(lib.c_str(), patterns, options));
}

}  // namespace vond::cli
