// compress and expand: one compressed file per input, through the file run
// of the file functions, written beside its final name and renamed into
// place once complete.
#include <cctype>
#include <cerrno>
#include <fcntl.h>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/progress.h"
#include "cli/sniff.h"
#include "io/file_run.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/terminal.h"

namespace vond::cli {

namespace {

constexpr std::string_view kSuffix = ".vz";
constexpr int kStdin = 0;
constexpr int kStdout = 1;

// Where one input's output goes.
struct Plan {
    bool to_stdout = false;
    std::string target;     // the output's name when not to standard output
};

bool has_suffix(std::string_view name) {
    if (name.size() <= kSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i)       // DOS names come in capitals: .VZ
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kSuffix[i]) return false;
    const char before = name[name.size() - kSuffix.size() - 1];
    return before != '/' && before != '\\';
}

bool plan_output(Run& run, FileWay way, const std::string& operand, Plan& plan) {
    const Args& a = run.args;
    if (a.to_stdout || a.output == "-" || (operand == "-" && a.output.empty())) {
        plan.to_stdout = true;
    } else if (!a.output.empty()) {
        plan.target = a.output;
    } else if (way == FileWay::kCompress) {
        if (has_suffix(operand) && !a.force) {
            run.console.warning(Exit::Partial, operand, "already has the .vz suffix; not compressed again (-f does)");
            return false;
        }
        plan.target = operand + std::string(kSuffix);
    } else if (has_suffix(operand)) {
        plan.target = operand.substr(0, operand.size() - kSuffix.size());
    } else {
        run.console.error(Exit::Usage, operand, "no .vz suffix: name the output with -o");
        return false;
    }
    return true;
}

// Says why a run left no output worth keeping.  @return false when it
// did (reported); true for a whole output.
bool report_failure(Run& run, FileWay way, const std::string& shown, const std::string& path, const FileOutcome& o,
                    const std::string& out_name) {
    Console& con = run.console;
    switch (o.cause) {
        case FileCause::kDone:
        case FileCause::kTrailing:
        case FileCause::kChanged:
            return true;
        case FileCause::kWriteError:
            con.error(Exit::Io, out_name, outcome_text(way, o));
            break;
        case FileCause::kReadError:
        case FileCause::kNoMemory:
        case FileCause::kTooLarge:
            con.error(Exit::Io, shown, outcome_text(way, o));
            break;
        case FileCause::kNoSignature:
            con.error(Exit::Corrupt, shown,
                      !path.empty() && sniff(path).kind == Kind::kLibrary ? "is a library: use list or extract"
                                                                          : outcome_text(way, o));
            break;
        case FileCause::kCorrupt:
            con.error(Exit::Corrupt, shown, outcome_text(way, o));
            break;
    }
    return false;
}

// How the output is to be written, decided from what stands at its name
// before anything is made.  @return false when the input is not to be
// transformed (reported).
bool open_output(Run& run, const Plan& plan, const std::string& out_name, const platform::FileInfo* input,
                 platform::Output& out) {
    // The output gets the input's permission bits, as gzip's does.
    const uint32_t mode = input ? input->mode & 0777 : platform::new_file_mode();
    Console& con = run.console;
    // A symbolic link is replaced like a file, unless it leads to a device
    // or a FIFO (/dev/stdout): that is written through the link.
    const platform::OutputDecision decided =
        platform::decide_output(AT_FDCWD, plan.target.c_str(), {run.args.force, true, true});
    if (decided.what == platform::OutputDecision::kTaken) {
        con.warning(Exit::Partial, out_name, "already exists; not overwritten (-f replaces it)");
        return false;
    }
    // Renaming over the input would be safe, but --rm would then remove
    // the only copy.
    if (decided.what == platform::OutputDecision::kBeside && input) {
        platform::FileInfo through;
        if (platform::file_info_at(AT_FDCWD, plan.target.c_str(), true, through) == 0 && through.same_file(*input)) {
            con.error(Exit::Usage, out_name, "is the input itself");
            return false;
        }
    }
    const int rc = platform::Output::open_decided(AT_FDCWD, plan.target, decided, mode, out);
    if (rc < 0) {
        con.error(Exit::Io, out_name, platform::error_text(rc));
        return false;
    }
    return true;
}

// Puts a complete output in place, with the input's very modification
// time.  @return false when it is not in place (reported).
bool commit_output(Run& run, platform::Output& out, const platform::FileInfo* input, const std::string& out_name) {
    Console& con = run.console;
    if (out.place() == platform::Place::kInPlace) {
        const int rc = out.commit(platform::Replace::kNo, false);
        if (rc < 0) con.error(Exit::Io, out_name, platform::error_text(rc));
        return rc == 0;
    }
    if (input) (void)platform::set_mtime(out.fd(), input->mtime);
    const int rc = out.commit(run.args.force ? platform::Replace::kYes : platform::Replace::kNo, true);
    if (rc == -EEXIST) {
        con.warning(Exit::Partial, out_name, "appeared meanwhile; not overwritten (-f replaces it)");
        return false;
    }
    if (rc < 0)
        con.error(Exit::Io, out_name,
                  out.placed() ? fmt::format("written, but {}", platform::error_text(rc)) : platform::error_text(rc));
    return rc == 0 || out.placed();
}

FileOutcome run_one(Console& con, FileWay way, int in_fd, int out_fd, const platform::FileInfo* input,
                    const std::string& shown) {
    const int64_t in_size = input ? input->size : -1;
    const ProgressTicker ticker(con, [in_fd, in_size] {
        // The position of the descriptor is where the buffered reads got
        // to: asking for it moves nothing.
        return std::pair<int64_t, int64_t>(platform::seek(in_fd, 0, SEEK_CUR), in_size);
    }, [&shown] { return shown; });
    return run_file(way, in_fd, input, out_fd);
}

// What is said once an output is in place, and the input's removal.
void finish_one(Run& run, const std::string& operand, const std::string& shown, const platform::FileInfo* input,
                const FileOutcome& r, const std::string& out_name) {
    Console& con = run.console;
    if (r.trailing > 0)
        con.warning(Exit::Partial, shown,
                    fmt::format("{} byte{} after the end of the compressed data, ignored", r.trailing,
                                r.trailing == 1 ? "" : "s"));
    // A file that changed as it was read: the output holds what was read.
    const bool changed = r.cause == FileCause::kChanged;
    if (changed) con.warning(Exit::Partial, shown, platform::error_text(platform::kErrChangedWhileRead));
    if (con.options().verbose)
        con.note(fmt::format("{} -> {}: {} -> {} bytes", shown, out_name, r.read, r.written));
    // A changed input is kept: the output may not be all it held.
    if (run.args.remove_input && input && !changed) {
        if (const int rc = platform::remove_at(AT_FDCWD, operand.c_str()); rc < 0)
            con.error(Exit::Io, shown, fmt::format("not removed: {}", platform::error_text(rc)));
    }
}

void transform_one(Run& run, FileWay way, const std::string& operand) {
    const Args& a = run.args;
    Console& con = run.console;
    const bool from_stdin = operand == "-";
    const std::string shown = from_stdin ? "standard input" : operand;

    Plan plan;
    if (!plan_output(run, way, operand, plan)) return;
    const std::string out_name = plan.to_stdout ? "standard output" : plan.target;
    if (way == FileWay::kExpand && from_stdin && platform::is_terminal(kStdin) && !a.force) {
        con.error(Exit::Usage, shown, "compressed data is not read from a terminal (-f forces it)");
        return;
    }
    int in_fd = kStdin;
    platform::Fd in_owner;
    platform::FileInfo in_info;
    if (!from_stdin) {
        in_owner = platform::Fd(platform::open_regular(AT_FDCWD, operand.c_str(), O_RDONLY, &in_info));
        if (!in_owner) {
            con.error(Exit::Io, shown, platform::error_text(in_owner.get()));
            return;
        }
        in_fd = in_owner.get();
        // Refused before anything is made.
        if (!report_failure(run, way, shown, operand, check_input(way, &in_info), "")) return;
    }
    // The output: standard output, a device written in place, or a new file
    // beside the target that takes its name once complete.
    int out_fd = kStdout;
    platform::Output out;
    if (!plan.to_stdout) {
        if (!open_output(run, plan, out_name, from_stdin ? nullptr : &in_info, out)) return;
        out_fd = out.fd();
    }
    if (way == FileWay::kCompress && platform::is_terminal(out_fd) && !a.force) {
        con.error(Exit::Usage, out_name, "compressed data is not written to a terminal (-f forces it)");
        return;
    }
    const platform::FileInfo* input = from_stdin ? nullptr : &in_info;
    const FileOutcome r = run_one(con, way, in_fd, out_fd, input, shown);
    if (!report_failure(run, way, shown, from_stdin ? "" : operand, r, out_name)) return;
    if (out && !commit_output(run, out, input, out_name)) return;
    finish_one(run, operand, shown, input, r, out_name);
}

void transform(Run& run, FileWay way) {
    const Args& a = run.args;
    std::vector<std::string> operands = a.operands;
    if (operands.empty()) operands.push_back("-");
    // gzip's level flags, which come through as operands: the format has one.
    for (const std::string& o : operands)
        if (o.size() == 2 && o[0] == '-' && o[1] >= '0' && o[1] <= '9') {
            run.console.error(Exit::Usage, o, "no such option: the format has one compression level");
            return;
        }
    if (!a.output.empty() && a.to_stdout) {
        run.console.error(Exit::Usage, "", "-o and -c exclude each other");
        return;
    }
    if (!a.output.empty() && operands.size() > 1) {
        run.console.error(Exit::Usage, "", "-o takes one FILE");
        return;
    }
    if (a.remove_input && a.to_stdout) {
        run.console.error(Exit::Usage, "", "--rm needs an output file (not -c)");
        return;
    }
    // Compressed files don't concatenate: a reader stops at the first
    // stream's end, so the rest would be lost.
    if (way == FileWay::kCompress && a.to_stdout && operands.size() > 1) {
        run.console.error(Exit::Usage, "", "-c takes one FILE: compressed files can't be concatenated");
        return;
    }
    for (const std::string& operand : operands) transform_one(run, way, operand);
}

}  // namespace

void cmd_compress(Run& run) { transform(run, FileWay::kCompress); }
void cmd_expand(Run& run) { transform(run, FileWay::kExpand); }

}  // namespace vond::cli
