// compress and expand: one compressed file per input, through the same runs
// as the file functions, written beside its final name and renamed into
// place once complete.
#include <cerrno>
#include <fcntl.h>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/sniff.h"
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

// Redraws the progress line from the input's file position while one run
// works: the run itself reports nothing until it ends.
class ProgressTicker {
public:
    ProgressTicker(Console& console, int fd, int64_t total, std::string name)
        : console_(console), fd_(fd), total_(total), name_(std::move(name)) {
        if (console_.options().progress && platform::seek(fd_, 0, SEEK_CUR) >= 0)
            thread_ = std::thread([this] { tick(); });
    }
    ~ProgressTicker() {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            wake_.notify_one();
            thread_.join();
        }
        console_.progress_end();
    }
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

private:
    void tick() {
        std::unique_lock lock(mutex_);
        do {
            // The position of the descriptor is where the buffered reads got
            // to: asking for it moves nothing.
            const int64_t at = platform::seek(fd_, 0, SEEK_CUR);
            if (at >= 0) console_.progress(at, total_, name_);
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; }));
    }

    Console& console_;
    int fd_;
    int64_t total_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Where one input's output goes.
struct Plan {
    bool to_stdout = false;
    std::string target;     // the output's name when not to standard output
};

bool plan_output(Run& run, Direction dir, const std::string& operand, Plan& plan) {
    const Args& a = run.args;
    if (a.to_stdout || (operand == "-" && a.output.empty())) {
        plan.to_stdout = true;
    } else if (!a.output.empty()) {
        plan.target = a.output;
    } else if (dir == Direction::kCompress) {
        plan.target = operand + std::string(kSuffix);
    } else if (operand.size() > kSuffix.size() && operand.ends_with(kSuffix) &&
               operand[operand.size() - kSuffix.size() - 1] != '/') {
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
    } else if (!path.empty() && sniff(path).kind != Kind::kCompressed) {
        con.error(Exit::Corrupt, shown, "not a compressed file");
    } else {
        con.error(Exit::Corrupt, shown, "corrupt compressed data");
    }
}

// How the output is to be written, decided from what stands at its name
// before anything is made.  @return false when the input is not to be
// transformed (reported).
bool open_output(Run& run, const Plan& plan, const std::string& out_name, const platform::FileInfo* input,
                 platform::Output& out) {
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
            rc = platform::Output::create_at_path(plan.target, platform::Place::kBeside, platform::new_file_mode(),
                                                  out);
            break;
    }
    if (rc < 0) {
        con.error(Exit::Io, out_name, platform::error_text(rc));
        return false;
    }
    return true;
}

// Puts a complete output in place, dated as its input.  @return false
// when it is not in place (reported).
bool commit_output(Run& run, platform::Output& out, const platform::FileInfo* input, const std::string& out_name) {
    Console& con = run.console;
    if (out.place() == platform::Place::kInPlace) {
        const int rc = out.commit(platform::Replace::kNo, false);
        if (rc < 0) con.error(Exit::Io, out_name, platform::error_text(rc));
        return rc == 0;
    }
    if (input) (void)platform::set_dos_time(out.fd(), platform::dos_stamp_of(*input));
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

    OpenFile in(bdopen(in_fd, kBRead));
    OpenFile outf(bdopen(out_fd, kBWrite));
    if (!in || !outf) {
        con.error(Exit::Io, in ? out_name : shown, platform::error_text(-ENOMEM));
        return;
    }
    const int64_t in_size = bfilelength(in.get());
    int32_t result;
    {
        ProgressTicker ticker(con, in_fd, from_stdin ? -1 : in_size, shown);
        result = dir == Direction::kCompress ? lz_compress_stream(in.get(), outf.get())
                                             : lz_expand_stream(in.get(), INT64_MAX, outf.get());
    }
    const int read_err = berror(in.get());
    const int64_t written = bfilelength(outf.get());
    in.close();
    int write_err = bflush(outf.get());
    if (outf.close() != 0 && !write_err) write_err = EIO;
    if (result < 0 || write_err) {
        report_failure(run, dir, shown, from_stdin ? "" : operand, read_err, write_err, written, out_name);
        return;
    }

    if (out && !commit_output(run, out, from_stdin ? nullptr : &in_info, out_name)) return;
    if (con.options().verbose)
        con.note(fmt::format("{} -> {}: {} -> {} bytes", shown, out_name, in_size, written));
    if (a.remove_input && !from_stdin) {
        if (const int rc = platform::remove_at(AT_FDCWD, operand.c_str()); rc < 0)
            con.error(Exit::Io, shown, fmt::format("not removed: {}", platform::error_text(rc)));
    }
}

void transform(Run& run, Direction dir) {
    const Args& a = run.args;
    std::vector<std::string> operands = a.operands;
    if (operands.empty()) operands.push_back("-");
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
