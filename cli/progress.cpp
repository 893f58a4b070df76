// The progress line's thread.
#include "cli/progress.h"

namespace vond::cli {

// Redraws the progress line from a thread that lives as long as the object. The thread holds
// mutex_ except while it waits, so a stop takes effect between redraws; the destructor joins it
// before erasing the line, which therefore can't be drawn again.
ProgressTicker::ProgressTicker(Console& console, std::function<std::pair<int64_t, int64_t>()> poll,
                               std::function<std::string()> name)
    : console_(console), poll_(std::move(poll)), name_(std::move(name)) {
    if (console_.options().progress) thread_ = std::thread([this] { tick(); });
}

ProgressTicker::~ProgressTicker() {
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

void ProgressTicker::tick() {
    std::unique_lock lock(mutex_);
    // The body comes before the wait, so the line appears at once.
    do {
        const auto [done, total] = poll_();
        if (done >= 0) console_.progress(done, total, name_());
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; }));
}

}  // namespace vond::cli
