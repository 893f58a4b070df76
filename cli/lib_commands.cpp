// add, delete and extract: the library manager's operations with the
// tool's selection, overwrite rule, dry run and worker count.
#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "platform/file.h"

namespace vond::cli {

namespace {

bool needs(Run& run, std::size_t count, const char* what) {
    if (run.args.operands.size() >= count) return true;
    run.console.error(Exit::Usage, "", fmt::format("{} (see 'vond {} --help')", what, run.args.command));
    return false;
}

// Opens the target directory, made with its parents where it is missing
// (as unzip does).  @return its descriptor, or none (reported).
platform::Fd target_directory(Run& run, const std::string& dir) {
    platform::Fd fd(platform::open_directory(AT_FDCWD, dir.c_str()));
    if (!fd && fd.get() == -ENOENT) {
        if (const int rc = platform::make_directories(dir.c_str(), 0777); rc < 0) {
            run.console.error(Exit::Io, dir, platform::error_text(rc));
            return fd;
        }
        if (run.console.options().verbose) run.console.note(fmt::format("created {}", dir));
        fd = platform::Fd(platform::open_directory(AT_FDCWD, dir.c_str()));
    }
    if (!fd) run.console.error(Exit::Io, dir, platform::error_text(fd.get()));
    return fd;
}

// An update: LIB, then what it names (standard input read for "@-").
void update(Run& run, LibCommand command, const char* what,
            LibResult (*op)(const char*, const std::vector<std::string>&, const LibOptions&)) {
    if (!needs(run, 2, what)) return;
    std::vector<std::string> operands = run.args.operands;
    LibSession session(run, command, operands[0]);
    if (!session.take_stdin(operands, false)) return;
    const std::vector<std::string> names(operands.begin() + 1, operands.end());
    session.finish(op(operands[0].c_str(), names, session.options()));
}

}  // namespace

void cmd_add(Run& run) { update(run, LibCommand::kAdd, "add needs LIB and at least one FILE, PATTERN or @LIST", lib_add); }
void cmd_delete(Run& run) { update(run, LibCommand::kDelete, "delete needs LIB and at least one NAME", lib_delete); }

void cmd_extract(Run& run) {
    if (!needs(run, 1, "extract needs LIB")) return;
    const Args& a = run.args;
    if (a.pipe && !a.directory.empty()) {
        run.console.error(Exit::Usage, "", "-p and -d exclude each other");
        return;
    }
    std::vector<std::string> operands = a.operands;
    LibSession session(run, LibCommand::kExtract, operands[0]);
    if (!session.take_stdin(operands, true)) return;
    const std::string& lib = operands[0];
    const std::vector<std::string> patterns = session.patterns(operands, 1);
    LibOptions options = session.options();

    platform::Fd dir;
    if (!a.directory.empty()) {
        dir = target_directory(run, a.directory);
        if (!dir) return;
        options.dir_fd = dir.get();
        session.set_output_name(a.directory);
    } else if (!a.pipe) {
        session.set_output_name(".");
    }
    session.finish(a.pipe ? lib_extract_to(lib.c_str(), patterns, 1, options)
                          : lib_extract(lib.c_str(), patterns, options));
}

}  // namespace vond::cli
