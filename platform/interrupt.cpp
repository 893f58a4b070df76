// The removal registry and its signal handler.  The handler only loads
// lock-free atomics and calls unlink, signal and raise, which are
// async-signal-safe.
#include "platform/interrupt.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace vond::platform {

namespace {

constexpr int kSlots = 64;
std::atomic<const char*> g_names[kSlots];
static_assert(std::atomic<const char*>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_and_die(int sig) {
    for (auto& slot : g_names)
        if (const char* name = slot.load()) unlink(name);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction sa {};
            sa.sa_handler = remove_and_die;
            sigemptyset(&sa.sa_mask);
            for (int other : kSignals) sigaddset(&sa.sa_mask, other);
            // A signal that the process was started to ignore stays ignored.
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaction(sig, &sa, nullptr);
        }
    });
}

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(std::string path) : path_(std::move(path)) {
    install_once();
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (g_names[i].compare_exchange_strong(expected, path_.c_str())) {
            slot_ = i;
            return;
        }
    }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    if (slot_ >= 0) g_names[slot_].store(nullptr);
}

}  // namespace vond::platform
