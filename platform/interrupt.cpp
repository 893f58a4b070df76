// The registry and its signal handler.  The handler touches only lock-free
// atomics and calls fstat, fstatat, unlinkat, signal and raise, which are
// async-signal-safe.  Slots come in blocks that are never freed, so the
// handler can walk them while other threads add blocks.
#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vond::platform {

enum SlotState : int { kFree, kBusy, kActive };

struct Slot {
    std::atomic<int> state{kFree};
    int dir_fd = -1;
    int fd = -1;
    char name[256] = {};
};

namespace {

constexpr int kBlockSlots = 64;

struct Block {
    Slot slots[kBlockSlots];
    std::atomic<Block*> next{nullptr};
};

Block g_first;
std::atomic<int> g_holds{0};
std::atomic<int> g_deferred{0};
// Set once the process is being ended (a signal, the exit hook): from then
// on no thread starts to make a file, so that the removal misses none.
std::atomic<bool> g_closing{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Block*>::is_always_lock_free);

// Every signal that ends a process by default and can be caught, as a
// command may meet it: a reader of the tool's output that goes away
// (SIGPIPE), a file size limit (SIGXFSZ), an abort.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGABRT};

void remove_registered() {
    for (Block* b = &g_first; b; b = b->next.load()) {
        for (Slot& s : b->slots) {
            if (s.state.load() != kActive) continue;
            struct stat mine, there;
            if (fstat(s.fd, &mine) == 0 && fstatat(s.dir_fd, s.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
                unlinkat(s.dir_fd, s.name, 0);
        }
    }
}

// Ends a hold; the last one raises a signal that came meanwhile.
void release_hold() {
    if (g_holds.fetch_sub(1) == 1)
        if (const int sig = g_deferred.load(); sig != 0) std::raise(sig);
}

// Closing first, holds after (and a hold the other way round): either the
// handler sees the hold and leaves the signal to it, or the hold sees the
// closing and makes nothing.
// The signal raised again is blocked until the handler returns, so the
// handler does return once, after its removals: errno is kept for the code
// it interrupted, as every handler must.
extern "C" void on_interrupt(int sig) {
    const int saved_errno = errno;
    g_deferred.store(sig);
    g_closing.store(true);
    if (g_holds.load() == 0) {              // else a file is being made: its maker raises the signal again
        remove_registered();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    errno = saved_errno;
}

extern "C" void on_process_exit() {
    g_closing.store(true);
    remove_registered();
}

Slot* claim() {
    for (Block* b = &g_first;; ) {
        for (Slot& s : b->slots) {
            int expected = kFree;
            if (s.state.load() == kFree && s.state.compare_exchange_strong(expected, kBusy)) return &s;
        }
        Block* next = b->next.load();
        if (!next) {
            auto* fresh = new Block;
            if (b->next.compare_exchange_strong(next, fresh)) next = fresh;
            else delete fresh;          // another thread linked one first: use that
        }
        b = next;
    }
}

}  // namespace

void install_interrupt_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction old {};
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            struct sigaction sa {};
            sa.sa_handler = on_interrupt;
            // No SA_RESTART: a call the signal interrupts returns, so that the
            // handler runs (a sanitizer's runtime runs it only then); every
            // call of ours is retried on EINTR anyway.
            sa.sa_flags = 0;
            sigemptyset(&sa.sa_mask);
            for (int other : kSignals) sigaddset(&sa.sa_mask, other);
            sigaction(sig, &sa, nullptr);
        }
        // A way out through exit() (an error path, a library's abort of
        // the command) removes them as well.
        std::atexit(on_process_exit);
    });
}

// The holds this thread has open: only its outermost one may back off (an
// inner one belongs to a file its outer one is making).
static thread_local int t_holds = 0;

SignalHold::SignalHold() {
    g_holds.fetch_add(1);
    if (t_holds++ == 0 && g_closing.load()) {
        // The process is being ended: this thread makes nothing more and
        // waits for the end (which the last hold's raise may bring).
        --t_holds;
        release_hold();
        for (;;) pause();
    }
}

SignalHold::~SignalHold() {
    --t_holds;
    release_hold();
}

Registration::Registration(Registration&& o) noexcept : slot_(std::exchange(o.slot_, nullptr)) {}

Registration& Registration::operator=(Registration&& o) noexcept {
    if (this != &o) {
        drop();
        slot_ = std::exchange(o.slot_, nullptr);
    }
    return *this;
}

bool Registration::add(int dir_fd, const char* name, int fd) {
    drop();
    const std::size_t len = std::strlen(name);
    if (len >= sizeof Slot::name) return false;
    Slot* s = claim();
    s->dir_fd = dir_fd;
    s->fd = fd;
    std::memcpy(s->name, name, len + 1);
    s->state.store(kActive);
    slot_ = s;
    return true;
}

void Registration::drop() {
    if (slot_) std::exchange(slot_, nullptr)->state.store(kFree);
}

}  // namespace vond::platform
