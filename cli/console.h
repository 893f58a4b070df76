// Everything the tool writes to standard error: messages in the form
// "vond: error: SUBJECT: message", the progress line, and the exit status
// that the messages add up to.  Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vond::cli {

// Exit statuses.  When several apply the strongest wins: usage, then
// corrupt, then I/O, then partial.
enum class Exit : int {
    Ok = 0,
    Io = 1,       // I/O error, missing file, permission
    Usage = 2,    // usage error, refused terminal
    Corrupt = 3,  // corrupt data, bad signature, unsafe member name, failed test
    Partial = 4,  // something skipped, a pattern matched nothing, a file kept
};

// The stronger of two statuses.
Exit stronger(Exit a, Exit b);

struct ConsoleOptions {
    bool colour = false;    // escape sequences on the severity word
    bool quiet = false;     // warnings not shown (their status still counts)
    bool verbose = false;
    bool progress = false;  // a progress line may be drawn
    int columns = 80;       // width of the progress line
};

class Console {
public:
    Console(std::FILE* err, ConsoleOptions options);

    const ConsoleOptions& options() const { return options_; }

    // Prints the message (an empty subject leaves out "SUBJECT: ") and counts
    // the status.  Warnings are not printed under -q.
    void error(Exit status, std::string_view subject, std::string_view message);
    void warning(Exit status, std::string_view subject, std::string_view message);
    // A line of its own on standard error (-v notes): "vond: message".
    void note(std::string_view message);
    // Counts a status without a message.
    void count(Exit status);

    Exit status() const;

    // Redraws the progress line, at most 10 times a second: bytes done of
    // total (total < 0: unknown), the rate since the first call, and a name.
    void progress(int64_t done, int64_t total, std::string_view name);
    // Erases the progress line if one is drawn.
    void progress_end();

private:
    using Clock = std::chrono::steady_clock;
    void message(const char* severity, const char* colour, std::string_view subject,
                 std::string_view message);
    void erase_locked();

    std::FILE* err_;
    ConsoleOptions options_;
    mutable std::mutex mutex_;
    Exit status_ = Exit::Ok;
    bool drawn_ = false;       // a progress line stands on the terminal
    bool started_ = false;     // progress has been asked for since the last end
    Clock::time_point start_{}, last_draw_{};
};

// The progress line's text, at most `columns` - 1 characters so that it
// never wraps: "12.0 MiB / 40.0 MiB  3.1 MiB/s  name" (no " / total" when the
// total is unknown; the name cut at its start when room runs out).
std::string progress_text(int64_t done, int64_t total, double seconds, std::string_view name,
                          int columns);

// A byte count for people: "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string human_bytes(double bytes);

}  // namespace vond::cli
