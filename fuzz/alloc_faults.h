// Faults the system-call seam can't stand in for, in the targets that
// include this: the Nth allocation through operator new fails
// (std::bad_alloc, or null for the nothrow forms), or the Nth thread the
// process starts can't be had (pthread_create gives EAGAIN, as the kernel
// does when no thread is left, and std::thread throws std::system_error).
//
// Counted only while armed, and only on the thread that armed it unless
// every thread is to count: the operation under test is the calling
// thread's, and its workers' allocations race with it.  A guard pauses the
// count on its thread while the target's own code (a report it collects)
// runs inside the operation.
//
// Include this header in one translation unit only: it replaces the global
// allocation functions and pthread_create for the whole program.  Memory
// comes from malloc, so that a sanitizer still sees every block.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// The sanitizers' own pthread_create, which registers the thread with them;
// absent (null) in a build without one.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
    __attribute__((weak));

// Leaks are not looked for in blocks made while an allocation may fail,
// in the libFuzzer build alone (LLVMFuzzerRunDriver is libFuzzer's): there
// the linker keeps libFuzzer's copies of the standard containers' code,
// built without exceptions, and a std::bad_alloc through one of them skips
// its cleanup.  The replay of the same inputs in the test builds looks.
extern "C" void __lsan_ignore_object(const void*) __attribute__((weak));
extern "C" int LLVMFuzzerRunDriver(int*, char***, int (*)(const uint8_t*, std::size_t)) __attribute__((weak));
namespace vond::fuzz::alloc_faults {

enum class Kind : uint8_t { kNone, kAlloc, kThread };

struct State {
    std::atomic<Kind> kind{Kind::kNone};
    std::atomic<bool> every_thread{false};
    std::atomic<int64_t> left{0};       // uses until the one that fails
    std::atomic<bool> fired{false};
};

inline State& state() {
    static State s;
    return s;
}
inline thread_local bool counting_here = false;     // the thread that armed it
inline thread_local int paused = 0;

inline void arm(Kind kind, uint64_t nth, bool every_thread) {
    State& s = state();
    s.fired = false;
    s.every_thread = every_thread;
    s.left = static_cast<int64_t>(nth);
    counting_here = true;
    s.kind = kind;
}
inline void disarm() {
    state().kind = Kind::kNone;
    counting_here = false;
}
inline bool fired() { return state().fired; }

// Whether this use of `kind` is the one to fail.
inline bool take(Kind kind) {
    State& s = state();
    if (s.kind.load(std::memory_order_relaxed) != kind || paused > 0) return false;
    if (!counting_here && !s.every_thread.load(std::memory_order_relaxed)) return false;
    if (s.left.fetch_sub(1) != 1) return false;
    s.fired = true;
    return true;
}

// The target's own work inside an armed operation allocates freely.
struct Pause {
    Pause() { ++paused; }
    ~Pause() { --paused; }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
};

inline void* allocate(std::size_t n, std::size_t align, bool nothrow) {
    void* p = nullptr;
    if (!take(Kind::kAlloc)) {
        if (n == 0) n = 1;
        p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
    }
    if (p && __lsan_ignore_object && LLVMFuzzerRunDriver && state().kind.load(std::memory_order_relaxed) == Kind::kAlloc)
        __lsan_ignore_object(p);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

}  // namespace vond::fuzz::alloc_faults

// clang-format off
void* operator new(std::size_t n) { return vond::fuzz::alloc_faults::allocate(n, 0, false); }
void* operator new[](std::size_t n) { return vond::fuzz::alloc_faults::allocate(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return vond::fuzz::alloc_faults::allocate(n, 0, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return vond::fuzz::alloc_faults::allocate(n, 0, true); }
void* operator new(std::size_t n, std::align_val_t a) { return vond::fuzz::alloc_faults::allocate(n, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t n, std::align_val_t a) { return vond::fuzz::alloc_faults::allocate(n, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return vond::fuzz::alloc_faults::allocate(n, static_cast<std::size_t>(a), true); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return vond::fuzz::alloc_faults::allocate(n, static_cast<std::size_t>(a), true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// clang-format on

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = __interceptor_pthread_create
                                   ? &__interceptor_pthread_create
                                   : reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (vond::fuzz::alloc_faults::take(vond::fuzz::alloc_faults::Kind::kThread)) return EAGAIN;
    return next(thread, attr, start, arg);
}
