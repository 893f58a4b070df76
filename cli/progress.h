// The progress line while one long step works: a thread of its own redraws
// it every tenth of a second from what the work can be asked (a position, a
// counter), as the work itself reports nothing until it ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "cli/console.h"

namespace vond::cli {

class ProgressTicker {
public:
    // poll() gives the bytes done (negative: not known yet) and the total
    // (negative: unknown); name() what is being worked on.  Nothing runs
    // unless the console draws progress.
    ProgressTicker(Console& console, std::function<std::pair<int64_t, int64_t>()> poll,
                   std::function<std::string()> name);
    ~ProgressTicker();              // erases the line
    ProgressTicker(const ProgressTicker&) = delete;
    ProgressTicker& operator=(const ProgressTicker&) = delete;

private:
    void tick();

    Console& console_;
    std::function<std::pair<int64_t, int64_t>()> poll_;
    std::function<std::string()> name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vond::cli
