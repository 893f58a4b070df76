// The armed fault: one slot, counted down by every thread's system calls.
#include "platform/faults.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vond::platform::faults {

namespace {

// As VOND_FAULT names them, in the order of Call.
constexpr const char* kNames[] = {"open",   "close",  "read",  "write", "seek",     "stat",  "sync",
                                  "truncate", "lock", "chmod", "chown", "times",    "setfl", "link",
                                  "rename", "unlink", "mkdir", "readlink", "memfd", "pipe",  "random"};
// The table is indexed by the enum's value, so a call added without a name must not build; this
// checks the count, not the order.
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<std::size_t>(Call::kCount));

}  // namespace

const char* call_name(Call call) {
    const auto i = static_cast<std::size_t>(call);
    return i < static_cast<std::size_t>(Call::kCount) ? kNames[i] : nullptr;
}

#ifdef VOND_FAULTS

namespace {

struct Slot {
    std::atomic<int> call{-1};        // the armed call, or -1
    std::atomic<int64_t> left{0};     // uses until the fault, the faulting one included
    std::atomic<int> error{0}, signal{0};
    std::atomic<bool> fired{false};
};

Slot& slot() {
    static Slot s;
    return s;
}

// VOND_FAULT, read once, before the first call of the process is counted.
void arm_from_environment() {
    if (const char* armed = std::getenv("VOND_FAULT"); armed && *armed) (void)arm_from_text(armed);
}

}  // namespace

void arm(Call call, uint64_t nth, int error, int signal) {
    Slot& s = slot();
    // The slot names no call while the other fields change; the call is stored last, as it is what
    // take() compares first.
    s.call.store(-1);
    s.error.store(error);
    s.signal.store(signal);
    s.fired.store(false);
    // A count of 0, which strtoull also gives for text without digits, means the next use.
    s.left.store(static_cast<int64_t>(nth == 0 ? 1 : nth));
    s.call.store(static_cast<int>(call));
}

bool arm_from_text(const char* text) {
    const std::string s(text);
    // In "read:3:5" a is 4 and b is 6, so name is "read" and what is "5"; strtoull starts at index
    // 5 and stops at the second colon with 3. With fewer than two colons b is npos and nothing is
    // armed.
    const std::size_t a = s.find(':'), b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos) return false;
    const std::string name = s.substr(0, a), what = s.substr(b + 1);
    const uint64_t nth = std::strtoull(s.c_str() + a + 1, nullptr, 10);
    for (int i = 0; i < static_cast<int>(Call::kCount); ++i) {
        if (name != kNames[i]) continue;
        if (what.rfind("sig", 0) == 0)
            arm(static_cast<Call>(i), nth, 0, std::atoi(what.c_str() + 3));
        else
            arm(static_cast<Call>(i), nth, std::atoi(what.c_str()));
        return true;
    }
    return false;
}

void disarm() { slot().call.store(-1); }

bool fired() { return slot().fired.load(); }

int take(Call call) {
    static std::once_flag from_environment;
    std::call_once(from_environment, arm_from_environment);
    Slot& s = slot();
    if (s.call.load(std::memory_order_relaxed) != static_cast<int>(call)) return 0;
    // fetch_sub gives the value before the subtraction: armed with 3, three uses see 3, 2 and 1,
    // and only the last goes on. Later uses see 0 and below, so the fault is given once, even with
    // several threads counting.
    if (s.left.fetch_sub(1) != 1) return 0;
    s.fired.store(true);
    if (const int sig = s.signal.load(); sig > 0) {
        std::raise(sig);
        // When the signal's handler returns, 0 lets the wrapper make the call as usual.
        return 0;
    }
    return s.error.load();
}

#endif

}  // namespace vond::platform::faults
