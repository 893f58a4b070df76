// Messages, the progress line and the exit status.
#include "cli/console.h"

#include <fmt/format.h>

#include "cli/text.h"

namespace vond::cli {

namespace {

// Strength is not the numeric exit value: Partial is 4 as a status but ranks 1 here, so comparing
// the enum values directly would let a skipped file hide corrupt data (3).
int rank(Exit e) {
    switch (e) {
        case Exit::Ok: return 0;
        case Exit::Partial: return 1;
        case Exit::Io: return 2;
        case Exit::Corrupt: return 3;
        case Exit::Usage: return 4;
    }
    return 0;
}

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

Exit stronger(Exit a, Exit b) { return rank(b) > rank(a) ? b : a; }

Console::Console(std::FILE* err, ConsoleOptions options) : err_(err), options_(options) {}

void Console::error(Exit status, std::string_view subject, std::string_view text) {
    // count() and message() each take mutex_ themselves; it is not recursive, so it must not be
    // held here.
    count(status);
    message("error", "\x1b[1;31m", subject, text);
}

void Console::warning(Exit status, std::string_view subject, std::string_view text) {
    count(status);
    if (!options_.quiet) message("warning", "\x1b[1;33m", subject, text);
}

void Console::note(std::string_view text) {
    std::lock_guard lock(mutex_);
    erase_locked();
    fmt::print(err_, "vond: {}\n", text);
    std::fflush(err_);
}

void Console::count(Exit status) {
    std::lock_guard lock(mutex_);
    status_ = stronger(status_, status);
}

Exit Console::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void Console::message(const char* severity, const char* colour, std::string_view subject,
                      std::string_view text) {
    std::lock_guard lock(mutex_);
    // Erasing first makes the message start on a clean line; a later progress() call draws the
    // line again.
    erase_locked();
    std::string line = "vond: ";
    if (options_.colour) {
        line += fmt::format("{}{}\x1b[0m: ", colour, severity);
    } else {
        line += fmt::format("{}: ", severity);
    }
    if (!subject.empty()) line += printable(subject) + ": ";
    line += text;
    line += '\n';
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
}

void Console::progress(int64_t done, int64_t total, std::string_view name) {
    if (!options_.progress) return;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // The first call after progress_end() restarts the clock and draws at once; later calls within
    // 100 ms of the last drawing return without touching last_draw_.
    if (!started_) {
        started_ = true;
        start_ = now;
    } else if (now - last_draw_ < kRedrawEvery) {
        return;
    }
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    fmt::print(err_, "\r{}\x1b[K", progress_text(done, total, seconds, name, options_.columns));
    std::fflush(err_);
    drawn_ = true;
}

void Console::progress_end() {
    std::lock_guard lock(mutex_);
    erase_locked();
    started_ = false;
}

// The caller must hold mutex_, which guards drawn_.
void Console::erase_locked() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", err_);
    std::fflush(err_);
    drawn_ = false;
}

// Divides by 1024 until the value fits its unit: 1536 becomes 1.5 KiB. The limit of 4 keeps the
// index inside kUnits, so larger counts stay in TiB.
std::string human_bytes(double bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f} B", bytes) : fmt::format("{:.1f} {}", bytes, kUnits[unit]);
}

std::string progress_text(int64_t done, int64_t total, double seconds, std::string_view name,
                          int columns) {
    std::string text = human_bytes(static_cast<double>(done));
    if (total >= 0) text += " / " + human_bytes(static_cast<double>(total));
    // On the first drawing no time has passed, so the rate is left out rather than divided by
    // zero.
    if (seconds > 0) text += "  " + human_bytes(static_cast<double>(done) / seconds) + "/s";
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    if (!name.empty() && text.size() + 2 < room) {
        // The test above keeps this unsigned subtraction from wrapping. With 80 columns and 30
        // characters of text, room is 79 and the name's last 47 bytes are kept.
        const std::size_t left = room - text.size() - 2;
        if (name.size() > left) name = name.substr(name.size() - left);
        text += "  ";
        text += printable(name);
    }
    // Holds the width whatever length printable() returned; with columns at 1 or less the result
    // is empty.
    if (text.size() > room) text.resize(room);
    return text;
}

}  // namespace vond::cli
