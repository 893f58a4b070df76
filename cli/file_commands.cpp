// compress and expand: one compressed file per input, through the same runs
// as the file functions, written beside its final name and renamed into
// place once complete.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/sniff.h"
#include "io/bfile.h"
#include "io/lzfile.h"
#include "platform/file.h"
#include "platform/fsat.h"
#include "platform/tempout.h"
#include "platform/terminal.h"

namespace vond::cli {

namespace {

constexpr std::string_view kSuffix = ".vz";
constexpr int kStdin = 0;
constexpr int kStdout = 1;

enum class Direction { kCompress, kExpand };

// Closes a descriptor of ours on every way out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) platform::file_close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int fd) { fd_ = fd; }

private:
    int fd_;
};

// Redraws the progress line from the input's file position while one run
// works: the run itself reports nothing until it ends.
class ProgressTicker {
public:
    ProgressTicker(Console& console, int fd, int64_t total, std::string name)
        : console_(console), fd_(fd), total_(total), name_(std::move(name)) {
        if (console_.options().progress && platform::file_seek(fd_, 0, 1) >= 0)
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
            const int64_t at = platform::file_seek(fd_, 0, 1);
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
void report_failure(Run& run, Direction dir, const std::string& shown, const std::string& path,
                    bool read_failed, bool write_failed, int64_t written, const std::string& out_name) {
    Console& con = run.console;
    if (write_failed) {
        con.error(Exit::Io, out_name, "write failed");
    } else if (read_failed) {
        con.error(Exit::Io, shown, "read failed");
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
    Fd in_owner;
    if (!from_stdin) {
        in_fd = platform::file_open_read(operand.c_str());
        if (in_fd == platform::kOpenNotRegular) {
            con.error(Exit::Io, shown, "not a regular file");
            return;
        }
        if (in_fd < 0) {
            con.error(Exit::Io, shown, std::strerror(errno));
            return;
        }
        in_owner.reset(in_fd);
    }

    // The output: standard output, a device written in place, or a new file
    // beside the target that takes its name once complete.
    int out_fd = kStdout;
    Fd out_owner;
    std::unique_ptr<platform::TempOutput> temp;
    if (!plan.to_stdout) {
        switch (platform::output_kind(plan.target.c_str())) {
            case platform::OutputKind::kDirectory:
                con.error(Exit::Io, out_name, "is a directory");
                return;
            case platform::OutputKind::kOther:
                out_fd = platform::file_open_write(plan.target.c_str());
                if (out_fd < 0) {
                    con.error(Exit::Io, out_name, std::strerror(errno));
                    return;
                }
                out_owner.reset(out_fd);
                break;
            case platform::OutputKind::kRegular:
                if (!a.force) {
                    con.warning(Exit::Partial, out_name, "already exists; not overwritten (-f replaces it)");
                    return;
                }
                // Renaming over the input would be safe, but --rm would then
                // remove the only copy.
                if (platform::same_file_at(in_fd, AT_FDCWD, plan.target.c_str())) {
                    con.error(Exit::Usage, out_name, "is the input itself");
                    return;
                }
                [[fallthrough]];
            case platform::OutputKind::kMissing: {
                int err = 0;
                temp = platform::TempOutput::create_beside(plan.target, err);
                if (!temp) {
                    con.error(Exit::Io, out_name, std::strerror(err));
                    return;
                }
                out_fd = temp->fd();
                break;
            }
        }
    }
    if (dir == Direction::kCompress && platform::is_terminal(out_fd) && !a.force) {
        con.error(Exit::Usage, out_name, "compressed data is not written to a terminal (-f forces it)");
        return;
    }

    BFILE* in = bdopen(in_fd, kBRead);
    BFILE* out = bdopen(out_fd, kBWrite);
    if (!in || !out) {
        if (in) bclose(in);
        if (out) bclose(out);
        con.error(Exit::Io, in ? out_name : shown, in ? "can't be written" : "can't be read");
        return;
    }
    const int64_t in_size = bfilelength(in);
    int32_t result;
    {
        ProgressTicker ticker(con, in_fd, from_stdin ? -1 : in_size, shown);
        result = dir == Direction::kCompress ? lz_compress_stream(in, out)
                                             : lz_expand_stream(in, INT64_MAX, out);
    }
    const bool read_failed = berror(in) != 0;
    uint16_t wDate = 0, wTime = 0;
    const bool dated = !from_stdin && bgetftime(in, &wDate, &wTime) == 0;
    const int64_t written = bfilelength(out);
    bclose(in);
    const bool write_failed = bclose(out) != 0;
    if (result < 0 || write_failed) {
        report_failure(run, dir, shown, from_stdin ? "" : operand, read_failed, write_failed, written,
                       out_name);
        return;
    }

    if (temp) {
        if (dated) platform::file_set_dos_time(temp->fd(), {wDate, wTime});
        const int err = temp->commit(a.force);
        if (err == EEXIST) {
            con.warning(Exit::Partial, out_name, "appeared meanwhile; not overwritten (-f replaces it)");
            return;
        }
        if (err != 0) {
            con.error(Exit::Io, out_name, std::strerror(err));
            return;
        }
    }
    if (con.options().verbose)
        con.note(fmt::format("{} -> {}: {} -> {} bytes", shown, out_name, in_size, written));
    if (a.remove_input && !from_stdin) {
        if (const int err = platform::remove_file(operand.c_str()); err != 0)
            con.error(Exit::Io, shown, fmt::format("not removed: {}", std::strerror(err)));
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
