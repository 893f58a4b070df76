// add, delete and extract: the library manager's operations with the
// tool's selection, overwrite rule, dry run and worker count.
#include <cerrno>
#include <fcntl.h>
#include <cstring>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "platform/file.h"
#include "platform/fsat.h"
#include "platform/memfile.h"

namespace vond::cli {

namespace {

// A response file on standard input can't be read by name as it stands (a
// pipe), so "@-" reads it into a memory file first and names that.
constexpr long long kMaxNameList = 256LL << 20;

bool needs(Run& run, std::size_t count, const char* what) {
    if (run.args.operands.size() >= count) return true;
    run.console.error(Exit::Usage, "", fmt::format("{} (see 'vond {} --help')", what, run.args.command));
    return false;
}

int64_t total_size(const std::string& lib) {
    std::vector<tagModuleHeader> headers;
    if (lib_table_of_contents(lib.c_str(), headers) < 0) return -1;
    int64_t total = 0;
    for (const tagModuleHeader& h : headers) total += h.dwSize;
    return total;
}

}  // namespace

void cmd_add(Run& run) {
    if (!needs(run, 2, "add needs LIB and at least one FILE, PATTERN or @LIST")) return;
    const std::string& lib = run.args.operands[0];
    std::vector<std::string> files(run.args.operands.begin() + 1, run.args.operands.end());
    int stdin_list = -1;
    for (std::string& f : files) {
        if (f != "@-") continue;
        if (stdin_list < 0) stdin_list = platform::memory_file_from(0, kMaxNameList);
        if (stdin_list < 0) {
            run.console.error(Exit::Io, "standard input", "the list of names can't be read");
            return;
        }
        f = fmt::format("@{}", platform::descriptor_path(stdin_list));
    }
    LibSession session(run, LibCommand::kAdd, lib);
    session.finish(lib_add(lib.c_str(), files, session.options()));
    if (stdin_list >= 0) platform::file_close(stdin_list);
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
    LibSession session(run, LibCommand::kExtract, lib, patterns);
    if (run.console.options().progress) session.set_total(a.operands.size() == 1 ? total_size(lib) : -1);
    LibOptions options = session.options();

    int dir_fd = -1;
    if (!a.directory.empty()) {
        dir_fd = platform::open_dir_at(AT_FDCWD, a.directory.c_str());
        if (dir_fd < 0) {
            run.console.error(Exit::Io, a.directory, std::strerror(errno));
            return;
        }
        options.dir_fd = dir_fd;
    }
    const LibResult r = a.pipe ? lib_extract_to(lib.c_str(), patterns, 1, options)
                               : lib_extract(lib.c_str(), patterns, options);
    session.finish(r);
    if (r.result != -1 && r.result != -2 && a.operands.size() > 1) session.warn_unmatched(patterns);
    if (dir_fd >= 0) platform::file_close(dir_fd);
}

}  // namespace vond::cli
