// compress and expand: one compressed file per input, through the same runs
// as the file functions, written beside its final name and renamed into
// place once complete.
#include <cctype>
#include <cerrno>
#include <climits>
#include <fcntl.h>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/progress.h"
#include "cli/sniff.h"
#include "include/vondapi.h"
#include "io/bfile.h"
#include "io/lzfile.h"
#include "platform/file.h"
#include "platform/output.h"
#include "platform/terminal.h"

namespace vond::cli {

namespace {

constexpr std::string_view kSuffix = ".vz";
constexpr int kStdin = 0;
constexpr int kStdout = 1;

enum class Direction { kCompress, kExpand };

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

bool plan_output(Run& run, Direction dir, const std::string& operand, Plan& plan) {
    const Args& a = run.args;
    if (a.to_stdout || a.output == "-" || (operand == "-" && a.output.empty())) {
        plan.to_stdout = true;
    } else if (!a.output.empty()) {
        plan.target = a.output;
    } else if (dir == Direction::kCompress) {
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

// Tells why a run failed, from what the records and the input say.
void report_failure(Run& run, Direction dir, const std::string& shown, const std::string& path, int read_err,
                    int write_err, int64_t written, const std::string& out_name) {
    Console& con = run.console;
    if (write_err) {
        con.error(Exit::Io, out_name, platform::error_text(-write_err));
    } else if (read_err) {
        con.error(Exit::Io, shown, platform::error_text(-read_err));
    } else if (written >= INT32_MAX) {
        con.error(Exit::Io, shown,
                  dir == Direction::kCompress ? "compressed data would reach 2 GiB, the format's limit"
                                              : "expands to 2 GiB or more, the format's limit");
    } else if (dir == Direction::kCompress) {
        con.error(Exit::Io, shown, "compression failed");
    } else if (const Kind kind = path.empty() ? Kind::kCompressed : sniff(path).kind; kind != Kind::kCompressed) {
        con.error(Exit::Corrupt, shown,
                  kind == Kind::kLibrary ? "is a library: use list or extract" : "not a compressed file");
    } else {
        con.error(Exit::Corrupt, shown, "corrupt compressed data");
    }
}

// How the output is to be written, decided from what stands at its name
// before anything is made.  @return false when the input is not to be
// transformed (reported).
bool open_output(Run& run, const Plan& plan, const std::string& out_name, const platform::FileInfo* input,
                 platform::Output& out) {
    // The output gets the input's permission bits, as gzip's does.
    const uint32_t mode = input ? input->mode & 0777 : platform::new_file_mode();
    Console& con = run.console;
    platform::FileInfo at;
    if (const int rc = platform::file_info_at(AT_FDCWD, plan.target.c_str(), false, at); rc < 0) {
        con.error(Exit::Io, out_name, platform::error_text(rc));
        return false;
    }
    // A symbolic link is replaced like a file, unless it leads to a device
    // or a FIFO (/dev/stdout): that is written through the link.
    platform::FileInfo through = at;
    if (at.kind == platform::FileKind::kSymlink)
        if (const int rc = platform::file_info_at(AT_FDCWD, plan.target.c_str(), true, through); rc < 0)
            through = at;
    int rc = 0;
    switch (through.kind) {
        case platform::FileKind::kDirectory:
            con.error(Exit::Io, out_name, platform::error_text(-EISDIR));
            return false;
        case platform::FileKind::kOther:
            con.error(Exit::Io, out_name, platform::error_text(platform::kErrNotRegular));
            return false;
        case platform::FileKind::kSpecial:
            rc = platform::Output::open_in_place_at_path(plan.target, through,
                                                         at.kind == platform::FileKind::kSymlink, out);
            break;
        case platform::FileKind::kMissing:
        case platform::FileKind::kRegular:
        case platform::FileKind::kSymlink:
            if (at.kind != platform::FileKind::kMissing) {
                if (!run.args.force) {
                    con.warning(Exit::Partial, out_name, "already exists; not overwritten (-f replaces it)");
                    return false;
                }
                // Renaming over the input would be safe, but --rm would then
                // remove the only copy.
                if (input && through.same_file(*input)) {
                    con.error(Exit::Usage, out_name, "is the input itself");
                    return false;
                }
            }
            rc = platform::Output::create_at_path(plan.target, platform::Place::kBeside, mode, out);
            break;
    }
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

// The largest file the format lets expand again: the expanded size is a
// signed 32-bit count.
constexpr int64_t kMaxExpanded = INT32_MAX;

// What one run gave.
struct RunResult {
    int32_t result = VOND_FAILED;
    int read_err = 0, write_err = 0;
    int64_t written = 0;
    int64_t read = 0;           // the input's bytes taken
    int64_t trailing = 0;       // expand: bytes after the compressed data
    bool too_large = false;     // compress: the input went on past kMaxExpanded
};

RunResult run_one(Console& con, Direction dir, int in_fd, int out_fd, int64_t in_size, const std::string& shown) {
    RunResult r;
    OpenFile in(bdopen_input(in_fd, in_size));
    OpenFile outf(bdopen(out_fd, kBWrite));
    if (!in || !outf) {
        r.read_err = ENOMEM;
        return r;
    }
    {
        const ProgressTicker ticker(con, [in_fd, in_size] {
            // The position of the descriptor is where the buffered reads got
            // to: asking for it moves nothing.
            return std::pair<int64_t, int64_t>(platform::seek(in_fd, 0, SEEK_CUR), in_size);
        }, [&shown] { return shown; });
        r.result = dir == Direction::kCompress ? lz_compress_stream(in.get(), outf.get(), INT32_MAX, kMaxExpanded)
                                               : lz_expand_stream(in.get(), INT64_MAX, outf.get());
    }
    r.read = btell(in.get());
    r.too_large = dir == Direction::kCompress && r.read > kMaxExpanded;
    r.read_err = berror(in.get());
    if (dir == Direction::kExpand && r.result >= 0) {
        // Whatever follows the compressed data, counted as it is read.
        uint8_t rest[65536];
        for (std::size_t got; (got = bread(in.get(), rest, sizeof rest)) > 0;) r.trailing += static_cast<int64_t>(got);
        r.read_err = berror(in.get());
    }
    r.written = bfilelength(outf.get());
    r.write_err = bflush(outf.get());
    if (outf.close() != 0 && !r.write_err) r.write_err = EIO;
    return r;
}

// What is said once an output is in place, and the input's removal.
void finish_one(Run& run, Direction dir, const std::string& operand, const std::string& shown,
                const platform::FileInfo* input, int in_fd, const RunResult& r, const std::string& out_name) {
    Console& con = run.console;
    if (r.trailing > 0)
        con.warning(Exit::Partial, shown,
                    fmt::format("{} byte{} after the end of the compressed data, ignored", r.trailing,
                                r.trailing == 1 ? "" : "s"));
    // A file that changed as it was read: the output holds what was read.
    platform::FileInfo after;
    const bool changed = input && platform::file_info(in_fd, after) == 0 &&
                         platform::changed_while_read(*input, after, dir == Direction::kCompress ? r.read : -1);
    if (changed) con.warning(Exit::Partial, shown, platform::error_text(platform::kErrChangedWhileRead));
    if (con.options().verbose)
        con.note(fmt::format("{} -> {}: {} -> {} bytes", shown, out_name, r.read, r.written));
    // A changed input is kept: the output may not be all it held.
    if (run.args.remove_input && input && !changed) {
        if (const int rc = platform::remove_at(AT_FDCWD, operand.c_str()); rc < 0)
            con.error(Exit::Io, shown, fmt::format("not removed: {}", platform::error_text(rc)));
    }
}

void transform_one(Run& run, Direction dir, const std::string& operand) {
    const Args& a = run.args;
    Console& con = run.console;
    const bool from_stdin = operand == "-";
    const std::string shown = from_stdin ? "standard input" : operand;

    Plan plan;
    if (!plan_output(run, dir, operand, plan)) return;
    const std::string out_name = plan.to_stdout ? "standard output" : plan.target;
    if (dir == Direction::kExpand && from_stdin && platform::is_terminal(kStdin) && !a.force) {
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
        // Refused before anything is written: what it would compress to
        // could never be expanded again.
        if (dir == Direction::kCompress && in_info.size > kMaxExpanded) {
            con.error(Exit::Io, shown, "larger than a compressed file can hold (2 GiB)");
            return;
        }
    }
    // The output: standard output, a device written in place, or a new file
    // beside the target that takes its name once complete.
    int out_fd = kStdout;
    platform::Output out;
    if (!plan.to_stdout) {
        if (!open_output(run, plan, out_name, from_stdin ? nullptr : &in_info, out)) return;
        out_fd = out.fd();
    }
    if (dir == Direction::kCompress && platform::is_terminal(out_fd) && !a.force) {
        con.error(Exit::Usage, out_name, "compressed data is not written to a terminal (-f forces it)");
        return;
    }
    const RunResult r = run_one(con, dir, in_fd, out_fd, from_stdin ? -1 : in_info.size, shown);
    if (r.too_large) {
        con.error(Exit::Io, shown, "larger than a compressed file can hold (2 GiB)");
        return;
    }
    if (r.result < 0 || r.write_err || r.read_err) {
        report_failure(run, dir, shown, from_stdin ? "" : operand, r.read_err, r.write_err, r.written, out_name);
        return;
    }
    if (out && !commit_output(run, out, from_stdin ? nullptr : &in_info, out_name)) return;
    finish_one(run, dir, operand, shown, from_stdin ? nullptr : &in_info, in_fd, r, out_name);
}

void transform(Run& run, Direction dir) {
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
    if (dir == Direction::kCompress && a.to_stdout && operands.size() > 1) {
        run.console.error(Exit::Usage, "", "-c takes one FILE: compressed files can't be concatenated");
        return;
    }
    for (const std::string& operand : operands) transform_one(run, dir, operand);
}

}  // namespace

void cmd_compress(Run& run) { transform(run, Direction::kCompress); }
void cmd_expand(Run& run) { transform(run, Direction::kExpand); }

}  // namespace vond::cli
