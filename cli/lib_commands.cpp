// add, delete and extract: the library manager's operations with the
// tool's selection, overwrite rule, dry run and worker count.
#include <fcntl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/args.h"
#include "cli/lib_session.h"
#include "cli/listing.h"
#include "cli/text.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/terminal.h"

namespace vond::cli {

namespace {

// Turns the add, delete and extract command lines into calls of the library manager. The commands
// check the operand count and conflicting options first; then a LibSession supplies the options
// and replaces operands that are read from standard input, the library function runs, and the
// session's finish closes the run. An add to "-" goes through a temporary directory and copies the
// finished library to descriptor 1. Failures go to the run's console, which gathers the exit
// status, so the functions here just return.
bool needs(Run& run, std::size_t count, const char* what) {
    if (run.args.operands.size() >= count) return true;
    run.console.error(Exit::Usage, "", fmt::format("{} (see 'vond {} --help')", what, run.args.command));
    return false;
}

// Opens the target directory, made with its parents where it is missing
// (as unzip does).  @return its descriptor, or none (reported).
platform::Fd target_directory(Run& run, const std::string& dir) {
    platform::Fd fd(platform::open_directory(AT_FDCWD, dir.c_str()));
    // An Fd that failed to open holds the negative code. Just -ENOENT leads to making the
    // directory; a refused permission, say, falls through to the message at the end, which also
    // covers a failed second open.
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

const char* outcome_word(Outcome o) {
    switch (o) {
        case Outcome::kAdded: return "added";
        case Outcome::kReplaced: return "replaced";
        case Outcome::kDeleted: return "deleted";
        case Outcome::kFailed: return "failed";
        default: return "other";
    }
}

// --json of an update: each member, the file it came from and what was
// done, printed when the update is over.
class UpdateReport {
public:
    // The callback keeps this object's address, so the report has to stay in place while the
    // library function runs. Without --json no callback is set and finish prints nothing.
    UpdateReport(Run& run, LibSession& session) : run_(run) {
        if (!run.args.json) return;
        session.on_member([this](const MemberReport& r) {
            // The path may be null. "./notes.txt" becomes "notes.txt", and a member without a path
            // gets no "file" key.
            std::string_view path = r.path ? r.path : "";
            if (path.starts_with("./")) path.remove_prefix(2);
            nlohmann::json m = {{"name", utf8_from_cp437(r.name)}, {"outcome", outcome_word(r.outcome)}};
            if (!path.empty()) m["file"] = std::string(path);
            if (r.outcome != Outcome::kDeleted) {
                m["method"] = method_name(r.method);
                m["size"] = r.size;
                m["packed"] = r.packed_size;
            }
            members_.push_back(std::move(m));
        });
    }
    void finish(const std::string& library, const LibResult& r) {
        if (!run_.args.json) return;
        const nlohmann::json out = {{"library", library},
                                    {"dry_run", run_.args.dry_run},
                                    {"members", members_},
                                    {"ok", r.result == 0 && r.gathered > 0}};
        fmt::print("{}\n", json_line(out));
    }

private:
    Run& run_;
    nlohmann::json members_ = nlohmann::json::array();
};

// An update: LIB, then what it names (standard input read for "@-").
void update(Run& run, LibCommand command, const std::vector<std::string>& operands_given,
            LibResult (*op)(const char*, const std::vector<std::string>&, const LibOptions&)) {
    // take_stdin rewrites "@-" to the path of a memory copy that the session owns. So the operands
    // are copied, names is taken after the rewriting, and the session has to live until op
    // returns.
    std::vector<std::string> operands = operands_given;
    LibSession session(run, command, operands[0]);
    if (!session.take_stdin(operands, false)) return;
    UpdateReport report(run, session);
    const std::vector<std::string> names(operands.begin() + 1, operands.end());
    const LibResult r = op(operands[0].c_str(), names, session.options());
    // This stops the progress ticker, so it comes before the JSON is printed.
    session.finish(r);
    report.finish(operands[0], r);
}

// "-" as the library of an update: it can't be updated in place, as a pipe
// can't be read twice and written; what comes in is refused, not lost.
bool refuse_updating_stdin(Run& run) {
    constexpr int kWaitMs = 100;    // what a writer just started needs to hand over its first bytes
    // Commands other than add are refused at once, without the wait. An add is refused if input
    // shows up within 100 ms, since someone is then probably piping in an existing library.
    if (run.args.command != "add" || platform::input_waiting(0, kWaitMs)) {
        run.console.error(Exit::Usage, "-",
                          "a library on standard input can't be updated: name the library's file "
                          "('vond add - FILE...' writes a new library to standard output)");
        return true;
    }
    return false;
}

// add - FILE...: a new library written to standard output, as the update
// makes it, in a private directory that is removed again.
void add_to_stdout(Run& run) {
    if (refuse_updating_stdin(run)) return;
    if (run.args.json) {
        run.console.error(Exit::Usage, "", "--json and the library \"-\" both write to standard output");
        return;
    }
    if (!run.args.dry_run && platform::is_terminal(1)) {
        run.console.error(Exit::Usage, "standard output", "is a terminal: a library is not written to one "
                                                          "(redirect it to a file or a pipe)");
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp writes the real name over the X's, so from here on dir names the directory made. An
    // unset or empty TMPDIR means /tmp.
    std::string dir = fmt::format("{}/vond.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(dir.data())) {
        run.console.error(Exit::Io, dir, platform::error_text(-errno));
        return;
    }
    const std::string lib = dir + "/new.vnd";
    std::vector<std::string> operands = run.args.operands;
    operands[0] = lib;
    bool made_whole = false;
    {
        LibSession session(run, LibCommand::kAdd, "standard output");
        // On failure control falls out of the block instead of returning, so that the directory is
        // still removed below.
        if (session.take_stdin(operands, false)) {
            const std::vector<std::string> names(operands.begin() + 1, operands.end());
            const LibResult r = lib_add(lib.c_str(), names, session.options());
            session.finish(r);
            made_whole = r.result == 0 && r.gathered > 0;
        }
    }
    // Opened before the name is removed: the descriptor keeps the contents readable, and nothing
    // is left on disk if the copying fails. The checks wait until after the removal, and the file
    // goes before the directory because rmdir takes an empty one.
    platform::Fd made(platform::open_regular(AT_FDCWD, lib.c_str(), O_RDONLY));
    (void)platform::remove_at(AT_FDCWD, lib.c_str());
    (void)rmdir(dir.c_str());
    if (!made || !made_whole || run.args.dry_run) return;
    // Pieces of at most 65536 bytes, until a read returns 0. Just the bytes got are written, as
    // the last piece may be short.
    std::vector<char> buf(64 << 10);
    for (;;) {
        const int64_t got = platform::read_full(made.get(), buf.data(), buf.size());
        if (got < 0) {
            run.console.error(Exit::Io, "standard output", platform::error_text(static_cast<int>(got)));
            return;
        }
        if (got == 0) return;
        if (const int rc = platform::write_all(1, buf.data(), static_cast<std::size_t>(got)); rc < 0) {
            run.console.error(Exit::Io, "standard output", platform::error_text(rc));
            return;
        }
    }
}

}  // namespace

void cmd_add(Run& run) {
    if (!needs(run, 2, "add needs LIB and at least one FILE, PATTERN or @LIST")) return;
    const Args& a = run.args;
    if (!a.as_name.empty()) {
        const std::string& file = a.operands[1];
        // Exactly LIB and one FILE: "*.txt" or "@list" could stand for several files, which can't
        // share one member name.
        if (a.operands.size() != 2 || platform::has_wildcards(file.c_str()) || file.starts_with("@")) {
            run.console.error(Exit::Usage, "", "--as names the member of one FILE, named without wildcards");
            return;
        }
        if (a.short_names) {
            run.console.error(Exit::Usage, "", "--as and --short-names exclude each other");
            return;
        }
    }
    if (a.operands[0] == "-") add_to_stdout(run);
    else update(run, LibCommand::kAdd, a.operands, lib_add);
}

void cmd_delete(Run& run) {
    if (!needs(run, 2, "delete needs LIB and at least one NAME")) return;
    // For delete the refusal holds whether or not input is waiting, so "-" does not reach update
    // as a library name.
    if (run.args.operands[0] == "-" && refuse_updating_stdin(run)) return;
    update(run, LibCommand::kDelete, run.args.operands, lib_delete);
}

void cmd_extract(Run& run) {
    if (!needs(run, 1, "extract needs LIB")) return;
    const Args& a = run.args;
    if (a.pipe && !a.directory.empty()) {
        run.console.error(Exit::Usage, "", "-p and -d exclude each other");
        return;
    }
    std::vector<std::string> operands = a.operands;
    LibSession session(run, LibCommand::kExtract, operands[0]);
    // With true, a library that is "-" or a pipe is replaced by the path of a memory copy. The
    // session was built before this, so its messages keep the name the user gave.
    if (!session.take_stdin(operands, true)) return;
    const std::string& lib = operands[0];
    // With no operands after LIB this yields "*", every member.
    const std::vector<std::string> patterns = session.patterns(operands, 1);
    LibOptions options = session.options();

    // options borrows this descriptor, so its owner is declared outside the branch and stays open
    // until the extraction returns.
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
